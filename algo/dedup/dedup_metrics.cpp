/*
 * Keeps the arithmetic and the file formats of the duplicate metrics. Counters are written either
 * as a final table, with a library size estimate per library, or as a partial text file that names
 * each non-zero counter. Partial files are read back with strict checks and then added to running
 * totals, with libraries matched by name. The partial writer and reader must agree on line order,
 * since the checksum covers every byte before its own line and the end line comes right after it.
 */
#include "algo/dedup/dedup_metrics.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include <boost/math/tools/roots.hpp>

#include "algo/algo.h"
#include "algo/text_output.h"
#include "base/exception.h"
#include "base/url_mask.h"
#include "readdata/crc32.h"
#include "readdata/part_ranges.h"
#include "readdata/text_part_marks.h"

// Order must follow the counter indexes, since find() returns the position as the index. The names
// are also stored in partial files, so renaming one makes existing parts unreadable to a merge.
const char* const DedupCounters::kNames[kCount] = {
    "chimeric_paired", "duped",   "duped_chimeric_paired",   "duped_paired", "duped_unpaired",
    "isize_errors",    "optical_dup", "paired",              "reads",        "r_errors",
    "secondary_supplementary", "u_errors", "unmapped",        "unpaired",     "qcfail"};

// Returns -1 for an unknown name, which readPartialCounts() turns into an error.
int DedupCounters::find(const char* name) {
  for (int i = 0; i < kCount; ++i)
    if (!strcmp(kNames[i], name)) return i;
  return -1;
}

DedupCounters& DedupCounters::operator+=(const DedupCounters& o) {
  for (size_t i = 0; i < values.size(); ++i) values[i] += o.values[i];
  return *this;
}

// Bin 0 takes values up to min, and bin k those above min + (k-1) * binsize up to min + k *
// binsize. With min 0 and binsize 10, 25 goes to bin 3 and 30 also. Values over max share the last
// bin, while highest keeps the value before capping.
void LocusStat::add(double v) {
  highest = std::max(highest, v);
  const double w = std::min(v, max);
  double j = std::ceil((w - min) / binsize);
  // Written as a negated test so that NaN, like a negative result, lands in bin 0 before the cast
  // to an unsigned index.
  if (!(j > 0)) j = 0;
  const size_t k = static_cast<size_t>(j);
  if (bins.size() < k + 1) bins.resize(k + 1, 0);
  ++bins[k];
}

LocusStat& LocusStat::operator+=(const LocusStat& a) {
  // Bins can be added by index only if both histograms start at the same value and have the same
  // width; anything else aborts the program.
  if (!(a.min == min && a.binsize == binsize)) {
    fprintf(stderr, "Internal check failed: a.min == min && a.binsize == binsize\n");
    abort();
  }
  // Bins grow on demand, so the two histograms may differ in length.
  if (bins.size() < a.bins.size()) bins.resize(a.bins.size(), 0);
  for (size_t i = 0; i < a.bins.size(); ++i) bins[i] += a.bins[i];
  highest = std::max(highest, a.highest);
  return *this;
}

uint64_t LocusStat::total() const {
  uint64_t t = 0;
  for (int32_t b : bins) t += static_cast<uint64_t>(b);
  return t;
}

// Estimates how many distinct pairs a library holds from n examined pairs, u of them unique. It
// solves u/X = 1 - exp(-n/X) for X, using y = X/n as the unknown. For n 1000 and u 632 the root is
// y = 0.9995, which gives 1000. Returns 0 where no estimate exists, including when there are no
// duplicates, and -1 when the bracket fails.
int64_t estimateLibrarySize(int64_t n, int64_t u) {
  // U = 0 (every pair a duplicate) leaves no equation to solve.
  if (n <= 0 || u >= n || u <= 0) return 0;
  const double c = static_cast<double>(u) / static_cast<double>(n);
  auto f = [c](double y) { return c / y - 1 + std::exp(-1 / y); };
  // The bounds have opposite signs for c between 0 and 1: f(c) is exp(-1/c), above zero, and at
  // -1/ln(c) f is c - c ln(c) - 1, below zero. For c = 0.632 the bracket is 0.632 to about 2.18.
  double lo = c;
  double hi = -1 / std::log(c);
  // Bisection needs a sign change, which rounding can destroy when c is very close to 1.
  if (f(lo) <= 0 || f(hi) >= 0) {
    fprintf(stderr, "range (%f, %f) doesn't bracket a root for c = %f\n", lo, hi, c);
    return -1;
  }
  auto tol = [](double a, double b) { return b - a <= 1e-10; };
  std::uintmax_t iterations = std::numeric_limits<std::uintmax_t>::max();
  auto root = boost::math::tools::bisect(f, lo, hi, tol, iterations);
  // The root is relative to n, so the middle of the final interval is scaled back to pairs.
  return static_cast<int64_t>(std::rint(static_cast<double>(n) * (root.first + root.second) / 2));
}

namespace {

// Both the writer and readPartialCounts() use this prefix; a part whose first line lacks it is
// refused.
constexpr char kCommandLinePrefix[] = "#QuorvaleCommandLine: ";
constexpr char kEndLine[] = "#END";
// The first columns of the metrics table's header, which no part holds.
constexpr char kTableHeader[] = "LIBRARY\tUNPAIRED_READS_EXAMINED\t";

// The checksum line of a partial counter file: the CRC-32 of every byte
// before it.
std::string checksumLine(const std::string& before) {
  // Eight zero-padded hex digits and the terminator. The fixed width matters because the reader
  // compares the line as text.
  char digits[9];
  snprintf(digits, sizeof digits, "%08x", fastCrc32(0, before.data(), before.size()));
  return kChecksumMark + std::string(digits);
}

void printTable(FILE* f, const std::vector<DedupCounters>& counters, const std::vector<std::string>& libraries) {
  // The QC-fail column appears only if some library has such reads. Header and rows test the same
  // flag, so their columns stay aligned.
  bool qcfail = false;
  for (const DedupCounters& c : counters) qcfail |= c[DedupCounters::kQcfail] != 0;
  fputs(qcfail ? "LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tQCFAIL_READS\tSECONDARY_OR_SUPPLEMENTARY_RDS\t"
                 "UNMAPPED_READS\tUNPAIRED_READ_DUPLICATES\tREAD_PAIR_DUPLICATES\tREAD_PAIR_OPTICAL_DUPLICATES\t"
                 "PERCENT_DUPLICATION\tESTIMATED_LIBRARY_SIZE\n"
               : "LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tSECONDARY_OR_SUPPLEMENTARY_RDS\t"
                 "UNMAPPED_READS\tUNPAIRED_READ_DUPLICATES\tREAD_PAIR_DUPLICATES\tREAD_PAIR_OPTICAL_DUPLICATES\t"
                 "PERCENT_DUPLICATION\tESTIMATED_LIBRARY_SIZE\n",
        f);
  // These keep the values of the last row for the histogram, which is printed only when there is a
  // single row.
  int64_t size = 0;
  int64_t pairs = 0;
  int64_t unique = 0;
  for (size_t i = 0; i < counters.size(); ++i) {
    const DedupCounters& c = counters[i];
    const std::string name = i < libraries.size() && !libraries[i].empty() ? libraries[i] : "Unknown Library";
    const auto v = [&c](int k) { return static_cast<long>(c[k]); };
    // The paired counters count reads, so they are halved to give pairs, but the optical counter
    // is used as it is. With 2000 paired reads, 400 of them duplicates, and 50 optical: p is 1000,
    // unique is 800, and the estimate gets n = 950 and u = 800.
    const long p = v(DedupCounters::kPaired) / 2;
    const long examined = v(DedupCounters::kPaired) + v(DedupCounters::kUnpaired);
    // A fraction in spite of its column name: 400 duplicates among 2000 examined reads print as
    // 0.200000. With no examined reads it is 0, which avoids a division by zero.
    const double percent = examined ? static_cast<double>(v(DedupCounters::kDuped)) / static_cast<double>(examined) : 0;
    pairs = p;
    unique = p - v(DedupCounters::kDupedPaired) / 2;
    size = estimateLibrarySize(p - v(DedupCounters::kOpticalDup), unique);
    if (qcfail)
      fprintf(f, "%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%f\t%lld\n", name.c_str(), v(DedupCounters::kUnpaired), p,
              v(DedupCounters::kQcfail), v(DedupCounters::kSecondarySupplementary), v(DedupCounters::kUnmapped),
              v(DedupCounters::kDupedUnpaired), v(DedupCounters::kDupedPaired) / 2, v(DedupCounters::kOpticalDup),
              percent, static_cast<long long>(size));
    else
      fprintf(f, "%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%f\t%lld\n", name.c_str(), v(DedupCounters::kUnpaired), p,
              v(DedupCounters::kSecondarySupplementary), v(DedupCounters::kUnmapped), v(DedupCounters::kDupedUnpaired),
              v(DedupCounters::kDupedPaired) / 2, v(DedupCounters::kOpticalDup), percent, static_cast<long long>(size));
  }
  // Projects the gain in unique pairs from x times the sequencing, relative to the present. With
  // size 1000, 1000 pairs and 632 unique, x = 1 gives about 1.0 and x = 2 about 1.37. A size of at
  // least 1 rules out the 0 and -1 results and implies that unique is above zero.
  if (counters.size() == 1 && size >= 1) {
    fputs("\n#HISTOGRAM\nBIN\tVALUE\n", f);
    const double s = static_cast<double>(size);
    for (int x = 1; x <= 100; ++x)
      fprintf(f, "%.1f\t%f\n", static_cast<double>(x),
              s * (1 - std::exp(-x * static_cast<double>(pairs) / s)) / static_cast<double>(unique));
  }
}

}  // namespace

// Writes to the caller's TextOutput if held is given, and otherwise to a local one. The mode
// decides between partial text and final table; both start with the same command line entry.
void writeDedupMetrics(const std::string& path, const std::vector<DedupCounters>& counters,
                       const std::vector<std::string>& libraries, uint32_t mode, const std::string& commandLine,
                       const PartRanges& ranges, TextOutput* held) {
  TextOutput own;
  TextOutput& out = held != nullptr ? *held : own;
  if (int err = out.tryOpen(path)) {
    char buf[256];
    snprintf(buf, sizeof buf, "Failed to open file %s for write, %s\n", path.c_str(), strerror(err));
    throw RuntimeError(buf);
  }
  FILE* f = out.stream();
  const std::string first = kCommandLinePrefix + maskUrlCredentials(commandLine) + "\n";
  if (mode == kModeShardedTraversal) {
    // The reader of earlier versions skips the range, checksum and end
    // lines; a merge checks the ranges, the checksum shows every byte before
    // it unchanged, and the last line shows the file whole.
    std::string text = first;
    // Unknown ranges write neither line, and the reader accepts a part that has neither.
    if (ranges.known) text += kShardsMark + ranges.text() + "\n" + kContigsMark + ranges.contigsText() + "\n";
    // One line per counter row, even without a name, because the reader takes a library's index
    // from the order of these lines.
    for (size_t i = 0; i < counters.size(); ++i) text += "#LIBRARY " + (i < libraries.size() ? libraries[i] : "") + "\n";
    // Zero counters are left out, and a missing line reads back as zero. A line such as "0 duped
    // 12" gives library 0 twelve duplicates.
    for (size_t i = 0; i < counters.size(); ++i)
      for (int k = 0; k < DedupCounters::kCount; ++k)
        if (counters[i][k])
          text += std::to_string(i) + " " + DedupCounters::kNames[k] + " " + std::to_string(counters[i][k]) + "\n";
    // The right side is built before it is appended, so the checksum covers the text up to and
    // including the newline before its own line.
    text += checksumLine(text) + "\n" + kEndLine + "\n";
    fwrite(text.data(), 1, text.size(), f);
  } else {
    fwrite(first.data(), 1, first.size(), f);
    printTable(f, counters, libraries);
  }
  if (held != nullptr)
    out.complete("Dedup");
  else
    out.finish("Dedup");
}

// Reads the whole part into memory, checks its frame and checksum, then parses it line by line.
// Any defect throws InvalidArgument, so a caller gets a complete part or nothing.
PartialCounts readPartialCounts(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) throw InvalidArgument("Dedup: cannot open file " + path + ", " + strerror(errno));
  std::unique_ptr<FILE, int (*)(FILE*)> closer(file, fclose);
  struct stat st;
  // A folder opens but reads nothing.
  if (fstat(fileno(file), &st) != 0) throw InvalidArgument("Dedup: cannot open file " + path + ", " + strerror(errno));
  if (S_ISDIR(st.st_mode)) throw InvalidArgument("Dedup: cannot open file " + path + ", " + strerror(EISDIR));
  std::string text;
  char buf[65536];
  for (size_t got; (got = fread(buf, 1, sizeof buf, file)) > 0;) text.append(buf, got);
  if (ferror(file)) throw InvalidArgument("Dedup: cannot read file " + path + ", " + strerror(errno));

  auto unreadable = [&path](const std::string& cause) { return InvalidArgument("Dedup: cannot read file " + path + ": " + cause); };
  auto lineText = [](size_t n) { return "line " + std::to_string(n); };
  if (text.empty())
    throw unreadable("the file is empty; a partial counter file begins with its \"" + std::string(kCommandLinePrefix) + "\" line");
  if (text.compare(0, strlen(kCommandLinePrefix), kCommandLinePrefix) != 0)
    throw unreadable("its first line is not the \"" + std::string(kCommandLinePrefix) + "\" line a partial counter file begins with");
  // The parsing loop relies on this: since the text ends in a newline, its search for the end of a
  // line always succeeds.
  if (text.back() != '\n') {
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    throw unreadable(lineText(lines) + " has no line end: the file is cut short");
  }

  // The checksum first: a damaged part is named as damaged, whatever line
  // the damage reached.
  const std::string damaged = "the file was changed after its job wrote it";
  // The leading newline restricts the match to the start of a line, and searching backwards finds
  // the last such line.
  const size_t checksumAt = text.rfind(std::string("\n") + kChecksumMark);
  if (checksumAt != std::string::npos) {
    // Keeps the newline at checksumAt, since the writer's checksum included it.
    const std::string before = text.substr(0, checksumAt + 1);
    if (text.compare(checksumAt + 1, text.find('\n', checksumAt + 1) - checksumAt - 1, checksumLine(before)) != 0)
      throw unreadable("its bytes do not match its \"" + std::string(kChecksumMark, strlen(kChecksumMark) - 1) +
                       "\" line: " + damaged);
  }

  PartialCounts part;
  std::string shards, contigs;
  bool hasShards = false, hasContigs = false, hasLibrary = false;
  size_t endLine = 0, checksumLineAt = 0;
  size_t number = 1;
  for (size_t from = text.find('\n') + 1; from < text.size(); ++number) {
    const size_t to = text.find('\n', from);
    const std::string line = text.substr(from, to - from);
    from = to + 1;
    const size_t n = number + 1;
    if (endLine != 0) throw unreadable(lineText(n) + " follows the \"" + kEndLine + "\" line");
    if (line == kEndLine) {
      endLine = n;
      continue;
    }
    // from already points past this line, so the test holds only for the line found above: with
    // checksumAt 100 and a line of 15 characters, from must be 117.
    if (line.starts_with(kChecksumMark)) {
      // Checked above; counter lines after it would go unchecked.
      if (from != checksumAt + 2 + line.size())
        throw unreadable(lineText(n) + " is a \"#CRC32\" line other than the one before its \"" + kEndLine + "\" line: " +
                         damaged);
      checksumLineAt = n;
      continue;
    }
    const bool shardsLine = line.starts_with(kShardsMark);
    if (shardsLine || line.starts_with(kContigsMark)) {
      bool& seen = shardsLine ? hasShards : hasContigs;
      if (seen) throw unreadable(lineText(n) + " repeats its \"" + line.substr(0, line.find(' ')) + "\" line");
      seen = true;
      (shardsLine ? shards : contigs) = line.substr(strlen(shardsLine ? kShardsMark : kContigsMark));
      continue;
    }
    // Removes only the one blank the writer adds, so a name that itself begins with a blank
    // survives. The position in part.names is the index that the counter lines use.
    if (line.compare(0, 8, "#LIBRARY") == 0) {
      // The whole rest of the line: library names may hold blanks.
      std::string name = line.substr(8);
      if (!name.empty() && name[0] == ' ') name.erase(0, 1);
      part.names.push_back(name);
      // The digest gathers library and counter lines only, so parts with the same data but
      // different command lines have equal digests.
      part.digest += line + "\n";
      hasLibrary = true;
      continue;
    }
    // Other lines starting with # are ignored. An empty line is not, and fails below as a bad
    // counter line.
    if (!line.empty() && line[0] == '#') continue;
    // "<library index> <counter> <value>", as written.
    std::string notCounter = lineText(n) + " is not a counter line \"<library index> <counter> <value>\"";
    if (line.starts_with(kTableHeader))
      notCounter += ": " + finalTableGivenAsPart("metrics table");
    const char* p = line.c_str();
    char* end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, so an old value must
    // be reset first.
    errno = 0;
    const long index = strtol(p, &end, 10);
    // Library indexes come from an outside file: bounded, never negative.
    if (end == p || index < 0 || index > 65535 || errno == ERANGE) throw unreadable(notCounter);
    p = end;
    while (*p == ' ' || *p == '\t') ++p;
    const char* nameStart = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
    const std::string counter(nameStart, p);
    while (*p == ' ' || *p == '\t') ++p;
    const char* valueStart = p;
    errno = 0;
    const unsigned long long value = strtoull(valueStart, &end, 10);
    // Requires a digit first, because strtoull would accept "-1" and turn it into a huge unsigned
    // value.
    if (counter.empty() || *valueStart < '0' || *valueStart > '9' || errno == ERANGE) throw unreadable(notCounter);
    for (p = end; *p == ' ' || *p == '\t'; ++p) {
    }
    if (*p != '\0') throw unreadable(notCounter);
    const int k = DedupCounters::find(counter.c_str());
    if (k < 0)
      throw InvalidArgument("Dedup: cannot merge file " + path + ": " + lineText(n) + " names counter " + counter +
                            ", which Dedup does not count");
    if (part.counters.size() <= static_cast<size_t>(index)) part.counters.resize(static_cast<size_t>(index) + 1);
    // Adds instead of assigning, so repeated lines for one counter sum up.
    part.counters[static_cast<size_t>(index)][k] += value;
    part.digest += line + "\n";
    // Explicit zero lines do not make a part count as holding data.
    part.holdsData |= value != 0;
  }
  if (!hasLibrary) throw unreadable("it has no \"#LIBRARY\" line");
  // Range lines come only with an end line, so its absence here means that the tail is missing.
  if ((hasShards || hasContigs) && endLine == 0)
    throw unreadable("its last line is not \"" + std::string(kEndLine) + "\": the file is cut short");
  if ((hasShards || hasContigs) && !parseRanges(shards, contigs, part.ranges))
    throw unreadable("its \"#SHARDS\" and \"#CONTIGS\" lines give no shard ranges");
  // A part of an earlier version carries none of the lines after its command
  // line; one that carries some carries its checksum right before its end.
  if ((hasShards || hasContigs || endLine != 0 || checksumLineAt != 0) &&
      (checksumLineAt == 0 || endLine != checksumLineAt + 1))
    throw unreadable(std::string(checksumLineAt == 0 ? "it has no" : "its last line but one is not its") + " \"" +
                     std::string(kChecksumMark, strlen(kChecksumMark) - 1) + "\" line before its \"" + kEndLine +
                     "\" line: " + damaged + ", or written by an earlier version that wrote none; run its job again");
  return part;
}

// Adds one part to the running totals, growing both vectors as needed. With totals named {A, B}
// and a part named {B, A}, the part's row 0 is added to row 1 and its row 1 to row 0.
void addPartialCounts(const PartialCounts& part, std::vector<DedupCounters>& counters,
                      std::vector<std::string>& names) {
  // By name: jobs that named their inputs, or a BAM's read groups, in another
  // order number the same libraries otherwise. A counter beyond the file's
  // named libraries keeps its index.
  for (size_t i = 0; i < std::max(part.names.size(), part.counters.size()); ++i) {
    size_t at = i;
    if (i < part.names.size()) {
      at = static_cast<size_t>(std::find(names.begin(), names.end(), part.names[i]) - names.begin());
      // With one name but three counter rows, a new library goes to row 3, and names grows to four
      // entries with empty ones between.
      if (at == names.size()) {
        // After any unnamed totals: their rows keep their places.
        at = std::max(names.size(), counters.size());
        names.resize(at + 1);
        names[at] = part.names[i];
      }
    }
    // Runs even when the part has no counters for this library, so that the library still gets a
    // row of zeros.
    if (counters.size() <= at) counters.resize(at + 1);
    if (i < part.counters.size()) counters[at] += part.counters[i];
  }
}
