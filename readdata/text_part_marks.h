// The marks of a text part that a --shard job writes (a table or a wiggle
// track): comment lines right after the part's header lines that name the
// job's ranges, as a merge checks them, which output of which job the part
// is, and a CRC-32 of the part's other bytes:
//   #SHARDS chr1:1-5000
//   #CONTIGS chr1:8000,chr2:4000
//   #OUTPUT stdcov_out	tumor_sample=TUMOR	normal_sample=NORMAL
//   #CRC32 1c291ca3
// Readers of tables and of wiggle tracks skip comment lines, and those before
// the first data line the most reliably (some track readers take every line
// after the first fixedStep line as a value). The checksum covers every byte
// of the file but its own line, so a part cut at a line end, with a line lost
// or glued, or with a byte changed is told from a whole one. A merge leaves
// the marks out: what it writes, like a run without --shard, carries none.
// Parts of an earlier version carry no "#OUTPUT" line.
//
// Also the two kinds of text part themselves, which a merge's output check
// reads too: their first lines, and the contig and position their rows name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "readdata/part_ranges.h"

// The beginnings of the mark lines, in the order they stand.
inline constexpr char kShardsMark[] = "#SHARDS ";
inline constexpr char kContigsMark[] = "#CONTIGS ";
inline constexpr char kOutputMark[] = "#OUTPUT ";
inline constexpr char kChecksumMark[] = "#CRC32 ";

// The first line of a call-statistics table (its title, the algo's name
// follows) and the track line of a coverage track.
inline constexpr char kCallStatsTitle[] = "##quorvle ";
inline constexpr char kCoverageTrackLine[] = "track type=wiggle_0 name=SomaticCoverage\n";

// Reads "fixedStep chrom=C start=S step=1" into contig and start; false when
// the line is not one.
bool parseFixedStep(const char* line, std::string& contig, long& start);
// Reads the contig and the 1-based position that begin a call-statistics
// row; false when the row has none.
bool parseCallStatsRow(const char* line, std::string& contig, long& position);

// Writes a text output through its stream: a job's part with its marks and
// the CRC-32 of every byte written through it, which finish writes into the
// checksum line; any other output as it is.
class MarkedTextWriter {
 public:
  // out: the open output, or null (nothing written). marked: a job's part,
  // whose bytes count toward its checksum from the first.
  void reset(FILE* out, bool marked);

  // False on a write error (errno tells).
  [[nodiscard]] bool write(const void* data, size_t n);
  [[nodiscard]] bool write(const std::string& text) { return write(text.data(), text.size()); }

  // After the header lines of a marked part: the range lines, the output
  // line when output is given (what the part is, tab-separated, no line
  // end), and the checksum line whose digits finish fills in. The stream
  // must be able to seek back (a regular file): the checksum stands before
  // the rows it covers. Does nothing for other outputs.
  [[nodiscard]] bool writeMarks(const PartRanges& ranges, const std::string& output = std::string());

  // Fills in the checksum line and leaves the stream at its end; does nothing
  // without marks. False on a seek or write error (errno tells).
  [[nodiscard]] bool finish();

 private:
  FILE* out_ = nullptr;
  bool marked_ = false;
  long checksumAt_ = -1;  // where the checksum line begins
  uint32_t crc_ = 0;
};

// Reads the marks of a text part from its lines, taken in file order.
class TextPartMarkReader {
 public:
  // headerLines: the lines before the marks (two for a table with a title
  // line, one for a track).
  explicit TextPartMarkReader(int headerLines = 0) : headerLines_(headerLines) {}

  // The next line, its line end included. True when it stands where the
  // marks stand and begins with '#': a mark, or a damaged one, which no data
  // line is.
  bool take(const char* line, size_t n);

  // Whether the part carries marks (any of the mark lines).
  bool marked() const { return next_ > 0 || !damage_.empty(); }
  // The text of its "#OUTPUT" line; empty without one (an earlier version's
  // part).
  const std::string& output() const { return output_; }
  // The job's ranges, once the range lines have been taken and parse;
  // unknown otherwise.
  const PartRanges& ranges() const { return ranges_; }
  // How many lines the marks take, from line headerLines (0-based) on.
  int markLines() const { return markLines_; }

  // After the last line: empty when the part carries no marks, or carries
  // them all (the output line may be missing) and its bytes match its
  // checksum; else what is wrong, to follow "<file>: " in a message.
  std::string damage() const;

 private:
  void fail(const std::string& cause);

  int headerLines_;
  int lines_ = 0;
  int markLines_ = 0;
  bool inMarks_ = true;  // until the first line after the header that is no comment
  int next_ = 0;         // the mark expected next: 0 shards, 1 contigs, 2 output, 3 checksum, 4 none
  std::string shards_;
  std::string output_;
  bool outputTaken_ = false;
  PartRanges ranges_;
  uint32_t crc_ = 0;
  uint32_t written_ = 0;  // the checksum the part carries
  std::string damage_;
};
