#include "readdata/merge_output_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "base/exception.h"
#include "base/line_buffer.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/bgzfhandle/bgzf_block.h"
#include "readdata/bgzfhandle/bgzf_handle.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/output_sam_header.h"
#include "readdata/text_part_marks.h"
#include "readdata/vcf_part_scan.h"

namespace {

using Closer = std::unique_ptr<FILE, decltype(&fclose)>;

// A "#CONTIGS" line of a reference of 10^6 scaffolds fits well within.
constexpr size_t kLongestMarkLine = size_t{64} << 20;
// The lines a part's range lines may follow: a table's title and column
// header, a track line, Dedup's command line.
constexpr int kLinesBeforeMarks = 2;

bool regularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The next line of in, its line end dropped; false at the end, on a read
// error or past kLongestMarkLine bytes.
bool readLine(FILE* in, std::string& line) {
  line.clear();
  char chunk[65536];
  while (fgets(chunk, sizeof chunk, in) != nullptr) {
    line += chunk;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      return true;
    }
    if (line.size() > kLongestMarkLine) return false;
  }
  return !line.empty() && !ferror(in);
}

// The first bytes of the file's data, decompressed when it is BGZF.
std::string dataStart(const std::string& path, bool& compressed) {
  compressed = isBgzfFile(path.c_str());
  std::unique_ptr<IOHandle> in(openIOHandle(path.c_str(), "r"));
  if (!in) return {};
  if (compressed) in.reset(new BGZFHandle(in.release(), -1));
  char head[4096];
  size_t got = 0;
  while (got < sizeof head) {
    const int64_t n = in->read(head + got, static_cast<int64_t>(sizeof head - got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return std::string(head, got);
}

// The IDs of a VCF header's command-line lines, in order, but a job's
// ranges line, which is no algo's (a merge leaves it out of its output);
// job tells whether the header has one.
std::vector<std::string> commandLineIds(const std::string& path, bool& job) {
  std::vector<std::string> ids;
  job = false;
  std::unique_ptr<IOHandle> in(openIOHandleByName(path.c_str(), "r"));
  LineBuffer line;
  std::string id;
  while (in && in->getline(&line.data, &line.capacity, '\n') > 0 && std::strncmp(line.data, "##", 2) == 0) {
    if (std::strncmp(line.data, kShardJobLinePrefix, sizeof kShardJobLinePrefix - 1) == 0)
      job = true;
    else if (std::strncmp(line.data, kCommandLineLinePrefix, sizeof kCommandLineLinePrefix - 1) == 0 &&
             structuredLineValue(line.data, "ID", id))
      ids.push_back(id);
  }
  return ids;
}

// A VCF-kind part or group: the command-line line of algo (or the only
// one), else that of any algo that records ranges.
RecordedRanges vcfRanges(const std::string& path, const std::string& algo) {
  RecordedRanges out;
  const std::vector<std::string> ids = commandLineIds(path, out.job);
  out.ranges = vcfFileRanges(path, algo);
  for (size_t i = 0; i < ids.size() && !out.ranges.known; ++i)
    if (ids[i] != algo) out.ranges = vcfFileRanges(path, ids[i]);
  out.part = out.ranges.known || out.job;
  if (out.job && !out.ranges.known) out.sign = "its ShardJob header line, which a --shard job writes in a VCF part";
  return out;
}

// A BAM or CRAM part names no ranges, only that it is one.
RecordedRanges alignmentRanges(const std::string& path) {
  RecordedRanges out;
  try {
    std::unique_ptr<BAMHandle> in(openReadInput(path, nullptr, false));
    const BamHeader* header = in->header();
    if (header == nullptr || header->text == nullptr) return out;
    const std::string_view text(header->text, header->l_text);
    const std::string ending = std::string(" ") + kShardedBamOutputWord;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view line = text.substr(at, end - at);
      at = end + 1;
      const size_t cl = line.find("\tCL:");
      if (!line.starts_with("@PG\t") || cl == std::string_view::npos) continue;
      std::string_view command = line.substr(cl + 4);
      command = command.substr(0, command.find('\t'));
      if (command.ends_with(ending)) {
        out.part = true;
        out.sign = std::string("its @PG command line ends in ") + kShardedBamOutputWord +
                   ", which a --shard job writes in a BAM part";
        return out;
      }
    }
  } catch (const Exception&) {
    // Not an alignment file after all: no part.
  }
  return out;
}

// A text or table part: its range lines after its first lines.
RecordedRanges textRanges(const std::string& path) {
  RecordedRanges out;
  Closer in(fopen(path.c_str(), "r"), &fclose);
  if (!in) return out;
  std::string line;
  for (int n = 0; n <= kLinesBeforeMarks && readLine(in.get(), line); ++n) {
    if (!line.starts_with(kShardsMark)) continue;
    out.part = true;
    out.sign = "its \"#SHARDS\" line, which a --shard job writes in a text part";
    const std::string shards = line.substr(std::strlen(kShardsMark));
    if (readLine(in.get(), line) && line.starts_with(kContigsMark))
      (void)parseRanges(shards, line.substr(std::strlen(kContigsMark)), out.ranges);
    break;
  }
  return out;
}

// A binary partial count file: its trailer, the last bytes of the file
// (tail), at its magic bytes at.
bool readTrailer(const std::string& tail, size_t at, std::string& spans, std::string& contigs) {
  const auto* p = reinterpret_cast<const unsigned char*>(tail.data());
  size_t from = at + sizeof kBinaryPartTrailer;
  if (from + 4 > tail.size()) return false;
  const uint32_t spansLength = bgzf_detail::get32(p + from);
  from += 4;
  if (spansLength > tail.size() - from || tail.size() - from - spansLength < 4) return false;
  spans.assign(tail, from, spansLength);
  from += spansLength;
  const uint32_t contigsLength = bgzf_detail::get32(p + from);
  from += 4;
  // The checksum ends the file.
  if (tail.size() - from < 4 || contigsLength != tail.size() - from - 4) return false;
  contigs.assign(tail, from, contigsLength);
  return true;
}

RecordedRanges trailerRanges(const std::string& path) {
  RecordedRanges out;
  Closer in(fopen(path.c_str(), "rb"), &fclose);
  struct stat st;
  if (!in || fstat(fileno(in.get()), &st) != 0) return out;
  const int64_t size = st.st_size;
  // Tails of growing length: a trailer names every contig of the reference.
  for (int64_t want : {int64_t{1} << 16, int64_t{1} << 20, int64_t{1} << 24, int64_t{kLongestMarkLine}}) {
    const int64_t n = std::min(want, size);
    std::string tail(static_cast<size_t>(n), '\0');
    if (fseeko(in.get(), size - n, SEEK_SET) != 0 || fread(tail.data(), 1, tail.size(), in.get()) != tail.size())
      return out;
    std::string spans, contigs;
    for (size_t at = tail.rfind(kBinaryPartTrailer, std::string::npos, sizeof kBinaryPartTrailer);
         at != std::string::npos && at > 0;
         at = tail.rfind(kBinaryPartTrailer, at - 1, sizeof kBinaryPartTrailer)) {
      if (!readTrailer(tail, at, spans, contigs)) continue;
      out.part = true;
      out.sign = "its trailer, which a --shard job writes in a partial count file";
      if (!spans.empty()) (void)parseRanges(spans, contigs, out.ranges);
      return out;
    }
    if (n == size) break;
  }
  return out;
}

// The line a call-statistics table or a coverage track begins with, when
// the file at path is one; else empty.
std::string textStartOf(const std::string& path) {
  Closer in(fopen(path.c_str(), "r"), &fclose);
  char first[sizeof kCoverageTrackLine] = {};
  if (!in || fgets(first, sizeof first, in.get()) == nullptr) return {};
  if (std::strncmp(first, kCallStatsTitle, sizeof kCallStatsTitle - 1) == 0) return kCallStatsTitle;
  if (std::strcmp(first, kCoverageTrackLine) == 0) return kCoverageTrackLine;
  return {};
}

// The first row of a call-statistics table or a coverage track at a place
// that held does not hold, as "contig:pos"; empty when every row lies in
// held.
std::string firstRowOutside(const std::string& path, const HeldByName& held) {
  Closer in(fopen(path.c_str(), "r"), &fclose);
  if (!in) return {};
  LineBuffer line;
  ssize_t n = line.read(in.get());
  if (n <= 0) return {};
  const bool table = std::strncmp(line.data, kCallStatsTitle, sizeof kCallStatsTitle - 1) == 0;
  std::string contig;
  long position = 0;
  // A track's block of rows: its contig, first position and row count.
  std::string blockContig;
  long blockStart = 0, blockRows = 0;
  auto blockOutside = [&]() -> std::string {
    if (blockRows == 0) return {};
    const auto start = static_cast<uint32_t>(blockStart - 1);
    const auto end = static_cast<uint32_t>(std::min<long>(blockStart - 1 + blockRows, UINT32_MAX));
    const uint32_t at = held.firstNotHeld(blockContig, start, end);
    return at < end ? blockContig + ":" + std::to_string(at + 1) : std::string();
  };
  for (long lines = 1; (n = line.read(in.get())) > 0; ++lines) {
    if (line.data[0] == '#') continue;  // a part's marks
    if (table) {
      if (lines >= 2 && parseCallStatsRow(line.data, contig, position) &&
          held.firstNotHeld(contig, static_cast<uint32_t>(position - 1), static_cast<uint32_t>(position)) <
              static_cast<uint32_t>(position))
        return contig + ":" + std::to_string(position);
    } else if (parseFixedStep(line.data, contig, position)) {
      std::string outside = blockOutside();
      if (!outside.empty()) return outside;
      blockContig = contig;
      blockStart = position;
      blockRows = 0;
    } else if (blockStart > 0) {
      ++blockRows;
    }
  }
  return blockOutside();
}

// The algos whose command-line lines a VCF's header has: what the merge's
// own output shares with its parts, whatever else in the header (a GVCF's
// blocks) changed between runs; empty when it cannot be read.
std::set<std::string> commandLineAlgos(const std::string& path) {
  bool job = false;
  const std::vector<std::string> ids = commandLineIds(path, job);
  return std::set<std::string>(ids.begin(), ids.end());
}

}  // namespace

RecordedRanges recordedRanges(const std::string& path, const std::string& algo) {
  if (!regularFile(path)) return {};
  bool compressed = false;
  const std::string start = dataStart(path, compressed);
  if (start.starts_with("##fileformat=VCF")) return vcfRanges(path, algo);
  if ((compressed && start.starts_with(std::string_view("BAM\1", 4))) || start.starts_with("CRAM"))
    return alignmentRanges(path);
  if (compressed) return {};
  // Text (no NUL byte where it begins), else binary.
  if (start.find('\0') == std::string::npos) return textRanges(path);
  return trailerRanges(path);
}

void refuseOutputThatIsAPart(const std::string& name, const std::string& outputPath,
                             const std::vector<RangedPart>& parts, const std::string& glob,
                             const MergeOutputKind& own) {
  if (!regularFile(outputPath)) return;
  const std::string remedy = ": the merge would write over it. Name the merged output first, then the parts (a glob "
                             "such as " + glob + " can put a part first); to write over it on purpose, remove it first\n";
  const RecordedRanges recorded = recordedRanges(outputPath, name);
  HeldByName byParts;
  bool allKnown = !parts.empty();
  for (const RangedPart& p : parts) {
    byParts.add(p.ranges);
    allKnown &= p.ranges.known;
  }
  if (recorded.part && !recorded.ranges.known)
    throw RuntimeError(formatErrorMessage("%s: Output file %s is a job's part of a sharded run (%s)%s", name.c_str(),
                                          outputPath.c_str(), recorded.sign.c_str(), remedy.c_str()));
  if (recorded.part) {
    const std::vector<std::string> missing = byParts.notHeld(recorded.ranges);
    HeldByName byOutput;
    byOutput.add(recorded.ranges);
    std::vector<std::string> extra;
    for (const RangedPart& p : parts)
      for (std::string& s : byOutput.notHeld(p.ranges)) extra.push_back(std::move(s));
    const bool sameRanges = allKnown && missing.empty() && extra.empty();
    // A job's part is never a merge's own output: no header to compare.
    const bool sameHeader = sameRanges && !recorded.job && !own.vcfPart.empty() &&
                            commandLineAlgos(outputPath) == commandLineAlgos(own.vcfPart);
    const std::string kind = sameHeader && own.recordKind ? own.recordKind(outputPath) : std::string();
    const std::string partKind = sameHeader && own.recordKind ? own.recordKind(own.vcfPart) : std::string();
    // The same merge written again over its own output, which names no job.
    if (sameHeader && !recorded.job && (kind.empty() || partKind.empty() || kind == partKind)) return;
    std::string cause;
    if (!missing.empty())
      cause = ", which no part given holds";
    else if (!allKnown)
      cause = ", and not every part given carries ranges to compare it with";
    else if (!extra.empty())
      cause = ", less than the parts given hold (they hold " + joinShown(extra, "ranges") + " too)";
    else if (recorded.job)
      cause = ", as the parts given do, but it is a job's part (its header names the ranges of the job that wrote "
              "it), which no merge writes";
    else if (own.vcfPart.empty())
      cause = ", as the parts given do, but no output of this merge records ranges";
    else if (!sameHeader)
      cause = ", as the parts given do, but it carries the command lines of other algos than theirs (no output of "
              "this merge)";
    else
      cause = ", as the parts given do, but it holds " + kind + " lines where they hold " + partKind +
              " lines (no output of this merge)";
    std::vector<std::string> spans;
    for (const PartRanges::Span& s : recorded.ranges.spans) spans.push_back(recorded.ranges.spanText(s));
    throw RuntimeError(formatErrorMessage(
        "%s: Output file %s holds %s of a sharded run (a job's part, or an earlier merge's output)%s%s", name.c_str(),
        outputPath.c_str(), joinShown(missing.empty() ? spans : missing, "ranges").c_str(), cause.c_str(),
        remedy.c_str()));
  }
  // Texts record no ranges: a merged group's rows tell.
  const std::string start = textStartOf(outputPath);
  if (start.empty()) return;
  if (start != own.textStart)
    throw RuntimeError(formatErrorMessage(
        "%s: Output file %s is a %s (a merged group of parts, or a run's whole output), which this merge does not "
        "write%s",
        name.c_str(), outputPath.c_str(), start == kCallStatsTitle ? "call-statistics table" : "coverage track",
        remedy.c_str()));
  if (!allKnown) return;
  const std::string row = firstRowOutside(outputPath, byParts);
  if (!row.empty())
    throw RuntimeError(formatErrorMessage(
        "%s: Output file %s holds a row at %s, which no part given holds (an earlier merge's output, or a run's "
        "whole output)%s",
        name.c_str(), outputPath.c_str(), row.c_str(), remedy.c_str()));
}
