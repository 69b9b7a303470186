/*
 * Writes the comment-line marks and the CRC-32 of a text part, reads them back, and parses the
 * contig and position of its rows. A writer goes through reset, write for the header lines,
 * writeMarks, write for the rows and then finish, which goes back to fill in the checksum. The
 * reader gets the lines in file order through take, which steps next_ along the expected marks,
 * and damage gives the verdict after the last line. Both sides leave the checksum line out of the
 * CRC, so their sums agree on an unchanged file.
 */
#include "readdata/text_part_marks.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "readdata/crc32.h"

namespace {

constexpr size_t kDigits = 8;
constexpr int kMarkCount = 4;
constexpr int kOutputIndex = 2;
constexpr int kChecksumIndex = 3;
const char* const kMarkNames[kMarkCount] = {"\"#SHARDS\"", "\"#CONTIGS\"", "\"#OUTPUT\"", "\"#CRC32\""};
const char* const kMarks[kMarkCount] = {kShardsMark, kContigsMark, kOutputMark, kChecksumMark};

// Takes exactly eight lower-case digits, the form finish prints with %08x; a capital or an early
// NUL fails. Eight times four bits fill the 32-bit value, so the shift loses nothing.
bool readHex(const char* text, uint32_t& value) {
  value = 0;
  for (size_t i = 0; i < kDigits; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return true;
}

}  // namespace

// The contig runs to the first space: "fixedStep chrom=chr1 start=101 step=1" gives chr1 and 101.
// Text after " step=1" is not looked at, so a line end may follow. On false, start may already be
// overwritten while contig is untouched.
bool parseFixedStep(const char* line, std::string& contig, long& start) {
  static const char kPrefix[] = "fixedStep chrom=";
  if (strncmp(line, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* c = line + sizeof kPrefix - 1;
  const char* space = strchr(c, ' ');
  if (space == nullptr || strncmp(space, " start=", 7) != 0) return false;
  char* after = nullptr;
  errno = 0;
  start = strtol(space + 7, &after, 10);
  if (errno != 0 || after == space + 7 || start < 1 || start > INT32_MAX || strncmp(after, " step=1", 7) != 0) return false;
  contig.assign(c, static_cast<size_t>(space - c));
  return true;
}

bool parseCallStatsRow(const char* line, std::string& contig, long& position) {
  const char* tab = strchr(line, '\t');
  if (tab == nullptr || tab == line) return false;
  char* after = nullptr;
  errno = 0;
  position = strtol(tab + 1, &after, 10);
  // The number must end at a tab or the line's end, so "12x" is refused instead of being read as
  // 12.
  if (errno != 0 || after == tab + 1 || position < 1 || position > INT32_MAX || (*after != '\t' && *after != '\n' && *after != '\0'))
    return false;
  contig.assign(line, static_cast<size_t>(tab - line));
  return true;
}

void MarkedTextWriter::reset(FILE* out, bool marked) {
  *this = MarkedTextWriter();
  out_ = out;
  marked_ = marked;
}

bool MarkedTextWriter::write(const void* data, size_t n) {
  if (out_ == nullptr || n == 0) return true;
  if (marked_) crc_ = fastCrc32(crc_, data, n);
  return fwrite(data, 1, n, out_) == n;
}

bool MarkedTextWriter::writeMarks(const PartRanges& ranges, const std::string& output) {
  if (out_ == nullptr || !marked_) return true;
  std::string marks = std::string(kShardsMark) + ranges.text() + "\n" + kContigsMark + ranges.contigsText() + "\n";
  if (!output.empty()) marks += kOutputMark + output + "\n";
  if (!write(marks)) return false;
  // The offset is kept for finish; the eight zeros written next hold the place, so the digits can
  // be overwritten without moving the rows.
  checksumAt_ = ftell(out_);
  if (checksumAt_ < 0) return false;
  // The checksum line itself is not counted.
  const std::string placeholder = std::string(kChecksumMark) + std::string(kDigits, '0') + "\n";
  return fwrite(placeholder.data(), 1, placeholder.size(), out_) == placeholder.size();
}

// Call it after the last row, since a later write changes crc_ but not the digits in the file. A
// checksum line at byte 60 has its digits at 67, behind the seven characters of "#CRC32 ".
bool MarkedTextWriter::finish() {
  if (out_ == nullptr || checksumAt_ < 0) return true;
  char digits[kDigits + 1];
  snprintf(digits, sizeof digits, "%08x", crc_);
  return fflush(out_) == 0 && fseek(out_, checksumAt_ + static_cast<long>(strlen(kChecksumMark)), SEEK_SET) == 0 &&
         fwrite(digits, 1, kDigits, out_) == kDigits && fflush(out_) == 0 && fseek(out_, 0, SEEK_END) == 0;
}

// The first cause stays: a misplaced mark makes the ones after it look wrong as well.
void TextPartMarkReader::fail(const std::string& cause) {
  if (damage_.empty()) damage_ = cause;
}

bool TextPartMarkReader::take(const char* line, size_t n) {
  const int number = ++lines_;
  if (number <= headerLines_ || !inMarks_ || n == 0 || line[0] != '#') {
    // The first line that is no comment closes the marks for good, so a later '#' line counts as
    // data.
    if (number > headerLines_) inMarks_ = false;
    crc_ = fastCrc32(crc_, line, n);
    return false;
  }
  ++markLines_;
  const std::string at = "line " + std::to_string(number);
  int which = -1;
  for (int k = 0; k < kMarkCount; ++k)
    if (strncmp(line, kMarks[k], strlen(kMarks[k])) == 0) which = k;
  // A part of an earlier version has no output line.
  if (which == kChecksumIndex && next_ == kOutputIndex) next_ = kChecksumIndex;
  if (which < 0) {
    fail(at + ", after the header lines, is none of the " + kMarkNames[0] + ", " + kMarkNames[1] + ", " +
         kMarkNames[2] + " and " + kMarkNames[3] + " lines a job's part carries there");
  } else if (which == kOutputIndex && which < next_ && !outputTaken_) {
    fail(at + " is a " + std::string(kMarkNames[which]) + " line after its " + kMarkNames[kChecksumIndex] + " line");
  } else if (which < next_) {
    fail(at + " repeats its " + std::string(kMarkNames[which]) + " line");
  } else if (which > next_) {
    fail(at + " is a " + std::string(kMarkNames[which]) + " line where its " + kMarkNames[next_] + " line belongs");
  }
  if (which != kChecksumIndex) crc_ = fastCrc32(crc_, line, n);
  // Past a wrong mark no order is expected any more; the recorded cause already decides what
  // damage returns.
  if (which < 0 || which != next_) {
    next_ = kMarkCount;
    return true;
  }
  ++next_;
  const size_t prefix = strlen(kMarks[which]);
  // The text after the prefix, without its line end.
  std::string value(line + prefix, n - prefix);
  if (!value.empty() && value.back() == '\n') value.pop_back();
  if (which == 0) {
    shards_ = value;
  } else if (which == 1) {
    if (!parseRanges(shards_, value, ranges_))
      fail("its " + std::string(kMarkNames[0]) + " and " + kMarkNames[1] + " lines give no shard ranges");
  } else if (which == kOutputIndex) {
    output_ = value;
    outputTaken_ = true;
  } else if (value.size() != kDigits || !readHex(value.c_str(), written_) || line[n - 1] != '\n') {
    fail(at + " is not " + kMarkNames[kChecksumIndex] + " and eight hexadecimal digits");
  }
  return true;
}

std::string TextPartMarkReader::damage() const {
  if (!damage_.empty()) return damage_;
  if (next_ == 0) return {};
  // next_ tells how far the marks came. At 2 the missing line is named as the checksum, because
  // the output line may be absent.
  if (next_ < kMarkCount)
    return "it has its " + std::string(kMarkNames[0]) + " line but no " +
           kMarkNames[next_ == kOutputIndex ? kChecksumIndex : next_] +
           " line after it: the file was cut short or changed after its job wrote it";
  if (crc_ != written_)
    return "its bytes do not match its " + std::string(kMarkNames[kChecksumIndex]) +
           " line: the file was cut short or changed after its job wrote it";
  return {};
}
