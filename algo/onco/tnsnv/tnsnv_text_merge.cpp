// TNsnv's --merge --merge_txt: the call-statistics or coverage-track parts of
// --shard jobs joined into the text one run writes. Each part is checked and
// copied in one pass, so a part given through a pipe (<(zcat part.gz)) is
// read once, what is checked is what is copied, and no part is held in
// memory; the parts are copied in the order given and, where their rows
// show another order, copied again in that order.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/onco/tnsnv/tnsnv_algo.h"
#include "base/exception.h"
#include "base/line_buffer.h"
#include "base/output_file.h"
#include "base/run_files.h"
#include "base/string_util.h"
#include "base/tempfile.h"
#include "readdata/merge_output_check.h"
#include "readdata/part_ranges.h"
#include "readdata/text_part_marks.h"
#include "readdata/vcf_part_scan.h"

namespace {

using FileCloser = std::unique_ptr<FILE, decltype(&fclose)>;

[[noreturn]] void textMergeError(const std::string& algo, const char* what, const std::string& path, int err) {
  throw RuntimeError(algo + what + path + ", " + strerror(err));
}

// Where the rows of a merged coverage track have got to: the contig and the
// 1-based position the next row stands for.
struct TrackEnd {
  std::string contig;
  long next = -1;  // -1 before the first fixedStep line
};

// The rows of a text part: per contig, in file order, its first and last
// row's 1-based position.
struct TextPartRows {
  struct Contig {
    std::string name;
    long first;
    long last;
  };
  std::vector<Contig> contigs;
};

// Parts whose rows no order fits: how they come to be, and the mend.
const char kOrderHint[] =
    "; where no row links two parts, a merge keeps the order they are named in: name the parts of every merge in "
    "shard order";

// The order in which the text parts are written (indexes into rows). The
// parts carry no contig list, so only their rows order them: the parts with
// rows of one contig go by position (two whose rows interleave overlap), and
// a part whose rows run from one contig into the next links the two. Runs of
// parts so linked share no contig, and nothing orders them: they keep the
// order they are named in, each where its first named part stands. Throws
// RuntimeError naming the parts where no order fits their rows: a contig's
// rows would be split by another's, or the links run in a circle.
std::vector<size_t> orderTextParts(const std::string& name, const std::vector<std::string>& paths,
                                   const std::vector<TextPartRows>& rows) {
  constexpr size_t kNone = SIZE_MAX;
  std::vector<size_t> next(rows.size(), kNone);
  std::vector<size_t> previous(rows.size(), kNone);
  std::map<std::string, std::vector<std::pair<size_t, size_t>>> holders;  // contig -> (part, its contig)
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t k = 0; k < rows[i].contigs.size(); ++k) holders[rows[i].contigs[k].name].emplace_back(i, k);
  for (const auto& [contig, parts] : holders) {
    if (parts.size() < 2) continue;
    std::vector<VcfPartPlace> places(parts.size());
    for (size_t j = 0; j < parts.size(); ++j) {
      const TextPartRows::Contig& c = rows[parts[j].first].contigs[parts[j].second];
      VcfPartPlace& p = places[j];
      p.path = paths[parts[j].first];
      p.hasLines = p.occupies = true;
      // No record text: two parts with a row at one place overlap.
      p.first = {0, contig, static_cast<int32_t>(c.first), {}};
      p.last = {0, contig, static_cast<int32_t>(c.last), {}};
      p.start = p.first;
    }
    const std::vector<size_t> byPosition = orderVcfParts(name, places, false);
    for (size_t j = 0; j + 1 < byPosition.size(); ++j) {
      const auto [a, inA] = parts[byPosition[j]];
      const auto [b, inB] = parts[byPosition[j + 1]];
      const std::vector<TextPartRows::Contig>& ca = rows[a].contigs;
      const std::vector<TextPartRows::Contig>& cb = rows[b].contigs;
      // b's rows of the contig continue a's: a must end there, b begin there.
      if (inA + 1 < ca.size())
        throw RuntimeError(formatErrorMessage(
            "%s: Partial files %s and %s disagree on the order of contigs %s and %s: %s has rows of %s after %s:%ld, "
            "and %s the rows of %s from %s:%ld%s\n",
            name.c_str(), paths[a].c_str(), paths[b].c_str(), contig.c_str(), ca[inA + 1].name.c_str(),
            paths[a].c_str(), ca[inA + 1].name.c_str(), contig.c_str(), ca[inA].last, paths[b].c_str(), contig.c_str(),
            contig.c_str(), cb[inB].first, kOrderHint));
      if (inB > 0)
        throw RuntimeError(formatErrorMessage(
            "%s: Partial files %s and %s disagree on the order of contigs %s and %s: %s has rows of %s before %s:%ld, "
            "and %s the rows of %s up to %s:%ld%s\n",
            name.c_str(), paths[a].c_str(), paths[b].c_str(), cb[inB - 1].name.c_str(), contig.c_str(),
            paths[b].c_str(), cb[inB - 1].name.c_str(), contig.c_str(), cb[inB].first, paths[a].c_str(),
            contig.c_str(), contig.c_str(), ca[inA].last, kOrderHint));
      next[a] = b;
      previous[b] = a;
    }
  }
  // A run of linked parts begins with a part that nothing continues; parts
  // left over link in a circle.
  std::vector<bool> onRun(rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    if (previous[i] == kNone)
      for (size_t p = i; p != kNone; p = next[p]) onRun[p] = true;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (onRun[i]) continue;
    std::vector<std::string> named;
    std::vector<std::string> contigs = {rows[i].contigs.front().name};
    std::string says;
    size_t p = i;
    do {
      const std::vector<TextPartRows::Contig>& c = rows[p].contigs;
      named.push_back(paths[p]);
      if (c.size() > 1) {
        says += (says.empty() ? "" : ", ") + paths[p] + " has rows of " + c.back().name + " after " + c.front().name;
        if (next[p] != i) contigs.push_back(c.back().name);
      }
      p = next[p];
    } while (p != i);
    throw RuntimeError(formatErrorMessage("%s: Partial files %s disagree on the order of contigs %s: %s%s\n",
                                          name.c_str(), joinAsList(named).c_str(), joinAsList(contigs).c_str(), says.c_str(),
                                          kOrderHint));
  }
  std::vector<size_t> order;
  std::vector<bool> placed(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    if (placed[i]) continue;
    size_t head = i;
    while (previous[head] != kNone) head = previous[head];
    for (size_t p = head; p != kNone; p = next[p]) {
      order.push_back(p);
      placed[p] = true;
    }
  }
  return order;
}

// The lines before a text part's marks: a table's title and column header,
// a track's track line.
int headerLinesOf(int kind) { return kind == 2 ? 1 : 2; }

// A part as the pass left it in the spool: its header lines, and the bytes
// of its rows there, after the fixedStep line that opens them (kept here, as
// whether the output takes it depends on the part before it).
struct SpooledPart {
  bool hasLines = false;
  std::string header;
  std::string firstStep;  // empty: the rows open with no fixedStep line
  std::string stepContig;
  long stepStart = 0;
  int64_t rowsFrom = 0;
  int64_t rowsTo = 0;
  TrackEnd end;  // of its own rows
};

// Writes parts to out in order, as one run writes them: the header lines of
// the first part with lines, each part's rows, and a part's first fixedStep
// line only where its rows do not continue the part's before it (or every
// block is named). open and close frame the copy of a part's rows.
class TextPartWriter {
 public:
  TextPartWriter(FILE* out, bool verbose) : out_(out), verbose_(verbose) {}

  // False on a write error (errno tells).
  [[nodiscard]] bool open(const SpooledPart& p) {
    if (!p.hasLines) return true;
    if (!written_ && !put(p.header)) return false;
    const bool keep = !p.firstStep.empty() && (!written_ || verbose_ || p.stepContig != track_.contig ||
                                               p.stepStart != track_.next);
    written_ = true;
    return !keep || put(p.firstStep);
  }
  void close(const SpooledPart& p) {
    if (p.end.next >= 0) track_ = p.end;
  }

 private:
  bool put(const std::string& text) { return fwrite(text.data(), 1, text.size(), out_) == text.size(); }

  FILE* out_;
  bool verbose_;
  bool written_ = false;  // a part with lines came before
  TrackEnd track_;
};

// What a part's "#OUTPUT" mark says, for a message: "stdcov_out, tumor_sample=T, normal_sample=N".
std::string describedOutput(const std::string& mark) {
  std::string text = mark;
  for (size_t at = 0; (at = text.find('\t', at)) != std::string::npos;) text.replace(at, 1, ", ");
  return text;
}

}  // namespace

std::string TNsnv::textPartOutputMark(int slot) const {
  return std::string(kOutputOptions[slot]) + "\ttumor_sample=" + samples_.tumorName +
         "\tnormal_sample=" + samples_.normalName;
}

void TNsnv::mergeTextParts() {
  refuseRepeatedParts(name_, mergePartials_);
  // The pass writes into the output's temporary file; an output written in
  // place (a pipe, /dev/stdout) gets the rows only once every part is
  // checked, from a scratch file in the temporary folder.
  const bool inPlace = writtenInPlace(outputPath_);
  TextOutput out;
  std::string spoolPath;
  FileCloser scratch(nullptr, &fclose);
  struct ScratchRemover {
    std::string path;
    ~ScratchRemover() {
      if (!path.empty()) unlink(path.c_str());
    }
  } scratchRemover;
  if (inPlace) {
    spoolPath = scratchRemover.path = tempfile(partFolder(context_->tempDir, outputPath_), outputPath_, 0);
    scratch.reset(fopen(spoolPath.c_str(), "w+"));
    if (scratch == nullptr) textMergeError(name_, ": Failed to open file ", spoolPath, errno);
  } else if (const int err = out.tryOpen(outputPath_)) {
    textMergeError(name_, ": Failed to open file ", outputPath_, err);
  }
  FILE* spool = inPlace ? scratch.get() : out.stream();
  if (!inPlace) spoolPath = out.writePath();
  auto spoolFailed = [&] { textMergeError(name_, ": Failed to write to file ", outputPath_, errno); };

  // The first line of the first part that has one tells a coverage track
  // from a call-statistics table; every part must then be of that kind.
  int kind = 0;  // 0 unknown, 1 call statistics, 2 coverage track
  LineBuffer line;
  std::string contig;
  std::vector<TextPartRows> rows(mergePartials_.size());
  std::vector<SpooledPart> spooled(mergePartials_.size());
  // The column header that the output takes from the first table part, and
  // the part; every other part has the same, and every row its columns.
  std::string header;
  const std::string* headerPart = nullptr;
  long columns = 0;
  // The ranges each part carries; the output it says it is part of, and the
  // first part that says so.
  std::vector<RangedPart> ranged(mergePartials_.size());
  std::string outputMark;
  const std::string* outputMarkPart = nullptr;
  TextPartWriter given(spool, settings_.verbose_wiggle_file);
  for (size_t i = 0; i < mergePartials_.size(); ++i) {
    const std::string& path = mergePartials_[i];
    FileCloser in(fopen(path.c_str(), "r"), &fclose);
    if (in == nullptr) textMergeError(name_, ": Failed to open file ", path, errno);
    // Only a table's own two header lines may be dropped: a part of another
    // kind would lose two real lines.
    auto notATable = [&] {
      return RuntimeError(name_ + ": " + path + " does not begin with the two call statistics header lines");
    };
    auto badLine = [&](int lineNumber, const std::string& what) {
      return RuntimeError(name_ + ": " + path + ": line " + std::to_string(lineNumber) + ": " + what);
    };
    TextPartRows& part = rows[i];
    SpooledPart& spooledPart = spooled[i];
    // The rows of a part are in genome order: a contig's rows together, in
    // position order (a locus may have several).
    auto row = [&](int lineNumber, long position) {
      if (part.contigs.empty() || part.contigs.back().name != contig) {
        for (const TextPartRows::Contig& c : part.contigs)
          if (c.name == contig)
            throw badLine(lineNumber, "a row of contig " + contig + " after rows of contig " +
                                          part.contigs.back().name + ", out of order");
        part.contigs.push_back({contig, position, position});
      } else if (position < part.contigs.back().last) {
        throw badLine(lineNumber, "a row at " + contig + ":" + std::to_string(position) + " after " + contig + ":" +
                                      std::to_string(part.contigs.back().last) + ", out of order");
      }
      part.contigs.back().last = position;
    };
    TrackEnd track;
    TextPartMarkReader marks;
    bool inRows = false;
    int lines = 0;
    for (ssize_t n; (n = line.read(in.get())) >= 0; ++lines) {
      // A cut last line would run into the next part's first row.
      if (line.data[n - 1] != '\n') throw badLine(lines + 1, "has no line end: the file is cut short");
      if (lines == 0 && kind == 0) kind = strcmp(line.data, kCoverageTrackLine) == 0 ? 2 : 1;
      if (lines == 0) marks = TextPartMarkReader(headerLinesOf(kind));
      if (marks.take(line.data, static_cast<size_t>(n))) continue;
      long position = 0;
      bool opensRows = false;  // a fixedStep line that opens the part's rows
      if (kind == 1) {
        if (lines == 0 && strncmp(line.data, kCallStatsTitle, sizeof kCallStatsTitle - 1) != 0) throw notATable();
        if (lines == 1 && headerPart == nullptr) {
          if (strcmp(line.data, kCallStatsHeader) != 0) throw notATable();
          header = line.data;
          headerPart = &path;
          columns = std::count(header.begin(), header.end(), '\t') + 1;
        } else if (lines == 1 && header != line.data) {
          throw RuntimeError(name_ + ": line 2 of " + path + ", the column header, differs from line 2 of " +
                             *headerPart + ": the parts of a merge come from runs of one table");
        }
        if (lines >= 2) {
          // A lost line end joins two rows into one.
          const long fields = std::count(line.data, line.data + n, '\t') + 1;
          if (fields != columns)
            throw badLine(lines + 1, "a row of " + std::to_string(fields) + " columns, where the header has " +
                                         std::to_string(columns));
          if (!parseCallStatsRow(line.data, contig, position))
            throw badLine(lines + 1, "a call statistics row that does not begin with a contig and a position");
          row(lines + 1, position);
        }
      } else if (lines == 0) {
        // Each part of a track opens with the track line; only the first stays.
        if (strcmp(line.data, kCoverageTrackLine) != 0)
          throw badLine(1, "a coverage track part does not begin with its track line");
      } else if (parseFixedStep(line.data, contig, position)) {
        opensRows = !inRows;
        track.contig = contig;
        track.next = position;
      } else {
        if (track.next < 0) throw badLine(lines + 1, "a coverage row before any fixedStep line");
        contig = track.contig;
        row(lines + 1, track.next++);
      }
      // Into the spool as the parts come, in the order given.
      if (lines < headerLinesOf(kind)) {
        spooledPart.header.append(line.data, static_cast<size_t>(n));
        continue;
      }
      if (!inRows) {
        inRows = true;
        if (opensRows) {
          spooledPart.firstStep.assign(line.data, static_cast<size_t>(n));
          spooledPart.stepContig = contig;
          spooledPart.stepStart = position;
        }
        spooledPart.hasLines = true;
        if (!given.open(spooledPart)) spoolFailed();
        spooledPart.rowsFrom = ftello(spool);
        if (spooledPart.rowsFrom < 0) spoolFailed();
        if (opensRows) continue;
      }
      if (fwrite(line.data, 1, static_cast<size_t>(n), spool) != static_cast<size_t>(n)) spoolFailed();
    }
    if (ferror(in.get())) textMergeError(name_, ": Failed to read file ", path, errno);
    if (kind == 1 && lines == 1) throw notATable();
    // An empty part contributes nothing; but a job writes the header lines
    // into its part before any row, so this one's rows may be lost.
    if (lines == 0)
      fprintf(stderr,
              "Warning: %s: partial file %s is empty and contributes nothing; a job's part holds at least its "
              "header lines, so if the job that wrote it failed, run that job again and merge anew\n",
              name_.c_str(), path.c_str());
    // A part of only its header lines (and marks).
    if (lines > 0 && !inRows) {
      spooledPart.hasLines = true;
      if (!given.open(spooledPart)) spoolFailed();
      spooledPart.rowsFrom = ftello(spool);
    }
    spooledPart.rowsTo = ftello(spool);
    if (spooledPart.rowsFrom < 0 || spooledPart.rowsTo < 0) spoolFailed();
    spooledPart.end = track;
    given.close(spooledPart);
    // A job's part is whole when its bytes match its checksum.
    const std::string damage = marks.damage();
    if (!damage.empty()) throw RuntimeError(name_ + ": " + path + ": " + damage + "; run that job again");
    // The parts of one output of jobs of the same samples.
    if (!marks.output().empty() && outputMarkPart == nullptr) {
      outputMark = marks.output();
      outputMarkPart = &path;
    } else if (!marks.output().empty() && marks.output() != outputMark) {
      throw RuntimeError(formatErrorMessage(
          "%s: Partial files %s and %s are parts of different outputs: %s is the part of %s, %s of %s; merge the parts "
          "of each output of jobs run with the same samples on their own\n",
          name_.c_str(), outputMarkPart->c_str(), path.c_str(), outputMarkPart->c_str(),
          describedOutput(outputMark).c_str(), path.c_str(), describedOutput(marks.output()).c_str()));
    }
    ranged[i] = {path, marks.ranges(), {}, false};
  }

  // A part or a group no part given holds, named first by mistake, is not
  // written over.
  MergeOutputKind own;
  own.textStart = kind == 2 ? kCoverageTrackLine : kCallStatsTitle;
  refuseOutputThatIsAPart(name_, outputPath_, ranged, kind == 2 ? "part*.wig" : "part*.txt", own);
  (void)checkPartRanges(name_, ranged);
  const std::vector<size_t> order = orderTextParts(name_, mergePartials_, rows);
  // Parts without lines add nothing wherever they stand.
  std::vector<size_t> withLines = order;
  std::erase_if(withLines, [&](size_t i) { return !spooled[i].hasLines; });
  if (!inPlace && std::ranges::is_sorted(withLines)) {
    if (const int err = out.close()) textMergeError(name_, ": Failed to close file ", outputPath_, err);
    out.commit();
    return;
  }
  // The parts again, in their order, from the spool.
  if (fflush(spool) != 0) spoolFailed();
  FileCloser from(fopen(spoolPath.c_str(), "r"), &fclose);
  if (from == nullptr) textMergeError(name_, ": Failed to open file ", spoolPath, errno);
  TextOutput ordered;
  if (const int err = ordered.tryOpen(outputPath_)) textMergeError(name_, ": Failed to open file ", outputPath_, err);
  TextPartWriter writer(ordered.stream(), settings_.verbose_wiggle_file);
  std::vector<char> buffer(65536);
  for (size_t i : order) {
    const SpooledPart& p = spooled[i];
    if (!writer.open(p)) textMergeError(name_, ": Failed to write to file ", outputPath_, errno);
    if (fseeko(from.get(), p.rowsFrom, SEEK_SET) != 0) textMergeError(name_, ": Failed to read file ", spoolPath, errno);
    for (int64_t left = p.rowsTo - p.rowsFrom; left > 0;) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
      if (fread(buffer.data(), 1, want, from.get()) != want)
        textMergeError(name_, ": Failed to read file ", spoolPath, ferror(from.get()) ? errno : EIO);
      if (fwrite(buffer.data(), 1, want, ordered.stream()) != want)
        textMergeError(name_, ": Failed to write to file ", outputPath_, errno);
      left -= static_cast<int64_t>(want);
    }
    writer.close(p);
  }
  if (const int err = ordered.close()) textMergeError(name_, ": Failed to close file ", outputPath_, err);
  ordered.commit();
}
