// Segment calls and the segment table: the gain, loss or neutral call of each
// segment, the table written per sample, read back over the same probes, and
// the merge of neighbouring neutral segments.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "algo/copynumber/cnv_debug.h"
#include "algo/copynumber/panel_text.h"
#include "algo/copynumber/segments.h"
#include "algo/text_output.h"
#include "base/exception.h"
#include "base/string_util.h"

namespace {

size_t sz(int i) { return static_cast<size_t>(i); }

// The sample standard deviation (denominator n - 1); NaN below two values.
double sampleSD(const std::vector<double>& v, double mean) {
  // Below two values the divisor n - 1 would be zero or wrap around, as size() is unsigned.
  if (v.size() < 2) return std::nan("");
  double ss = 0;
  for (double x : v) ss += (x - mean) * (x - mean);
  return std::sqrt(ss / static_cast<double>(v.size() - 1));
}

// An empty vector gives NaN instead of dividing by zero. callSegments relies on this: with no
// neutral candidates mu is NaN, every later comparison with it fails, and the spread ends as NaN,
// which is handled there.
double meanOf(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? std::nan("") : s / static_cast<double>(v.size());
}

const char* callText(int call) { return call > 0 ? "+" : call < 0 ? "-" : "0"; }

// Leading and trailing white space dropped.
std::string trimmed(const char* line) {
  const char* b = line;
  while (*b && std::isspace(static_cast<unsigned char>(*b))) ++b;
  const char* e = b + std::strlen(b);
  while (e > b && std::isspace(static_cast<unsigned char>(e[-1]))) --e;
  return std::string(b, e);
}

// Empty fields are kept, so a tab pair in the middle of a row still counts as a field, and an
// empty string gives one empty field. The field count in readTable is therefore also the test that
// refuses blank lines.
std::vector<std::string> splitTabs(const std::string& s) {
  std::vector<std::string> fields;
  size_t from = 0;
  for (size_t at; (at = s.find('\t', from)) != std::string::npos; from = at + 1) fields.push_back(s.substr(from, at - from));
  fields.push_back(s.substr(from));
  return fields;
}

}  // namespace

// The spread is measured in two passes. The first takes the mean and deviation of all probes in
// candidate segments, the second repeats the deviation over the values near that mean, so that a
// few extreme probes do not widen the neutral band. Segment means are ratios, hence the log2
// wherever they are compared. Only the call of each segment is changed.
void Segments::callSegments(double outlierCutoff, double neutralThreshold) {
  // The caller's values: the working ones may have been smoothed.
  const double* source = source_ ? source_ : values_.get();
  std::vector<double> neutral;
  for (const auto& seg : segments_) {
    // The negated test also leaves out a segment whose mean is NaN. A mean of 0 has log2 of minus
    // infinity and stays a candidate when the cutoff is finite.
    if (!(std::log2(seg->mean) < outlierCutoff)) continue;
    for (int i = seg->start; i < seg->end; ++i) neutral.push_back(source[sz(i)]);
  }
  const double mu = meanOf(neutral);
  const double sd1 = sampleSD(neutral, mu);
  std::vector<double> kept;
  // The comparison is strict, so when all candidates are equal sd1 is 0 and nothing is kept. A NaN
  // sd1, from fewer than two candidates, keeps nothing either.
  for (double v : neutral)
    if (std::fabs(v - mu) < neutralThreshold * sd1) kept.push_back(v);
  double sd2 = sampleSD(kept, meanOf(kept));
  if (cnvDebug == 2)
    std::fputs(printfString("Neutral count %d with mean %g and variance %g.\n", static_cast<int>(neutral.size()), mu, sd1)
                   .c_str(),
               stderr);
  // Without this replacement both comparisons in the loop below would be false for NaN, and every
  // segment would come out neutral.
  if (std::isnan(sd2)) {
    std::fprintf(stderr,
                 "Warning: %s: fewer than two values of neutral segments to measure their spread; segments are called "
                 "by the sign of their mean.\n",
                 name_.c_str());
    sd2 = 0;
  }
  if (cnvDebug) std::fprintf(stderr, "Filtering threshold to call variant: %g.\n", sd2);
  for (auto& seg : segments_) {
    const double l = std::log2(seg->mean);
    // A log2 mean exactly on the limit is neutral. With sd2 = 0.2, a mean of 1.2 has log2 0.263
    // and is called +1, while 0.9 has log2 -0.152 and is called 0.
    seg->call = l < -sd2 ? -1 : l > sd2 ? 1 : 0;
  }
}

void Segments::writeTable(const std::string& path, const std::string& sampleName,
                          const std::vector<std::string>& contigOrder) const {
  TextOutput out;
  // The commit comes only after the whole table is written; an exception on the way skips it.
  writeTable(path, sampleName, contigOrder, out);
  out.commit();
}

void Segments::writeTable(const std::string& path, const std::string& sampleName,
                          const std::vector<std::string>& contigOrder, TextOutput& out) const {
  FILE* f = openText(out, path);
  std::fputs("Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n", f);
  std::map<std::string, size_t> firstOf;
  // try_emplace leaves an existing entry alone, so each contig maps to its first segment. The
  // inner loop below walks on from there and counts on a contig's segments being adjacent.
  for (size_t i = 0; i < segments_.size(); ++i) firstOf.try_emplace(probes_[sz(segments_[i]->start)].contig, i);
  for (const std::string& contig : contigOrder) {
    auto it = firstOf.find(contig);
    // A contig of contigOrder without segments adds no row, and a contig that has segments but is
    // absent from contigOrder is not written.
    if (it == firstOf.end()) continue;
    for (size_t i = it->second; i < segments_.size() && contig == probes_[sz(segments_[i]->start)].contig; ++i) {
      const Segment& s = *segments_[i];
      const SegmentProbe& first = probes_[sz(s.start)];
      const SegmentProbe& last = probes_[sz(s.end) - 1];
      // Positions change from 0-based half-open to 1-based closed: a segment whose first probe
      // starts at 99 and whose last ends at 200 is written as 100 and 200. readTable subtracts the
      // 1 again.
      std::fputs(printfString("%s\t%s\t%d\t%d\t%d\t%f\t%s\n", sampleName.c_str(), first.contig,
                              static_cast<int>(first.start + 1), static_cast<int>(last.end), s.count, s.mean,
                              callText(s.call))
                     .c_str(),
                 f);
    }
  }
  out.complete(name_);
}

// Rows claim probes strictly in order: next is the first probe not yet claimed, and each row takes
// the following Num_Probes of them. The rows must therefore follow probe order, and their
// positions serve only to check the match.
std::unique_ptr<Segments> Segments::readTable(const std::string& sampleName, const std::string& path,
                                              std::vector<SegmentProbe> probeList, const double* values) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) throw InvalidArgument("Failed to open file segment file.");
  // The file is closed on every way out, including the throws below.
  std::unique_ptr<FILE, int (*)(FILE*)> file(f, std::fclose);
  auto object = std::make_unique<Segments>(std::move(probeList), values);
  const int n = object->probeCount();
  int next = 0;
  char line[1000];
  long lineNumber = 0;
  bool lineStart = true;
  // The ill-formed text names no file: the file and line follow it.
  auto illFormed = [&](const std::string& why) {
    return RuntimeError("CNV result file  is ill-formed. " + path + ", line " + std::to_string(lineNumber) + ": " +
                        why);
  };
  // Lines of up to 999 characters, as before. The buffer is prefilled with
  // newlines so that the length read is known and a NUL byte, which would cut
  // the row short, is seen: the first newline is the line's own when the
  // terminator follows it, else it is the fill after the terminator.
  while (true) {
    std::memset(line, '\n', sizeof line);
    if (!std::fgets(line, sizeof line, f)) break;
    // A piece that continues an overlong line does not raise the number, so messages count real
    // lines of the file.
    if (lineStart) ++lineNumber;
    const char* nl = static_cast<const char*>(std::memchr(line, '\n', sizeof line));
    const size_t at = nl != nullptr ? static_cast<size_t>(nl - line) : sizeof line;
    const bool ownNewline = at + 1 < sizeof line && line[at + 1] == '\0';
    // Three cases: "ab" with its newline has the newline at 2 and the terminator at 3, so the
    // length is 3. A last line "ab" without one has the terminator at 2 and the fill at 3, so the
    // length is 2. A full buffer without any newline holds 999 characters.
    const size_t length = ownNewline ? at + 1 : at == sizeof line ? sizeof line - 1 : at - 1;
    lineStart = ownNewline;
    if (std::memchr(line, '\0', length) != nullptr) throw illFormed("the line holds a NUL byte");
    if (line[0] == '#' || std::strncmp(line, "Sample", 6) == 0) continue;
    // Trimming drops trailing tabs too, so a row whose last field is empty comes out with fewer
    // than seven fields and is refused.
    const std::vector<std::string> fields = splitTabs(trimmed(line));
    if (fields.size() != 7)
      throw illFormed(std::to_string(fields.size()) + " tab-separated fields, 7 expected (Sample, Chromosome, Start, "
                      "End, Num_Probes, Segment_Mean, Segment_Call)");
    if (fields[0] != sampleName) throw RuntimeError("Sample name of the CNV result file does not match.");
    const unsigned long start = std::strtoul(fields[2].c_str(), nullptr, 0);
    const unsigned long end = std::strtoul(fields[3].c_str(), nullptr, 0);
    const long count = std::strtol(fields[4].c_str(), nullptr, 10);
    const double mean = std::strtod(fields[5].c_str(), nullptr);
    const int call = fields[6] == "+" ? 1 : fields[6] == "-" ? -1 : 0;
    // A row past the probe list (or of no probe) cannot match any locus.
    const bool inList = count >= 1 && count <= n - next;
    const SegmentProbe* first = inList ? &object->probes_[sz(next)] : nullptr;
    const SegmentProbe* last = inList ? &object->probes_[sz(next) + static_cast<size_t>(count) - 1] : nullptr;
    if (!inList || fields[1] != first->contig || static_cast<int64_t>(start) - 1 != first->start ||
        static_cast<int64_t>(end) != last->end)
      throw RuntimeError("Interval list contig/start/end locus does not match those in the CNV result file.");
    const int stop = next + static_cast<int>(count);
    auto seg = std::make_unique<Segment>(fields[1], next, stop, object.get());
    seg->call = call;
    // The mean is rounded to single precision on its way in, so 1.1 is stored as about 1.10000002.
    seg->mean = static_cast<float>(mean);
    object->segments_.push_back(std::move(seg));
    next = stop;
  }
  return object;
}

void Segments::mergeNeutral() {
  // The index stays put after a merge, so the grown segment is compared with its next neighbour
  // and a whole neutral run collapses into one: calls 0, 0, 0, + become 0, +.
  for (size_t i = 0; i + 1 < segments_.size();) {
    Segment& a = *segments_[i];
    Segment& b = *segments_[i + 1];
    if (a.contig != b.contig || a.call != 0 || b.call != 0) {
      ++i;
      continue;
    }
    // The new buffer starts as zeros, which is what remains in the part of a segment that has no
    // working copy.
    auto work = std::make_unique<double[]>(sz(a.count + b.count));
    if (a.work) std::copy(a.work.get(), a.work.get() + a.count, work.get());
    if (b.work) std::copy(b.work.get(), b.work.get() + b.count, work.get() + a.count);
    a.work = std::move(work);
    // b refers to the element erased below, so its end and count have to be taken first. a.count
    // must also keep its old value until both copies are made, being the offset of b's values.
    a.end = b.end;
    a.count += b.count;
    segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  }
}
