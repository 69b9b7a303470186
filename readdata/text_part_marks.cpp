#include "readdata/text_part_marks.h"

#include <cstring>

#include "readdata/crc32.h"

namespace {

constexpr size_t kDigits = 8;
const char* const kMarkNames[3] = {"\"#SHARDS\"", "\"#CONTIGS\"", "\"#CRC32\""};
const char* const kMarks[3] = {kShardsMark, kContigsMark, kChecksumMark};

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

bool MarkedTextWriter::writeMarks(const PartRanges& ranges) {
  if (out_ == nullptr || !marked_) return true;
  if (!write(std::string(kShardsMark) + ranges.text() + "\n" + kContigsMark + ranges.contigsText() + "\n"))
    return false;
  checksumAt_ = ftell(out_);
  if (checksumAt_ < 0) return false;
  // The checksum line itself is not counted.
  const std::string placeholder = std::string(kChecksumMark) + std::string(kDigits, '0') + "\n";
  return fwrite(placeholder.data(), 1, placeholder.size(), out_) == placeholder.size();
}

bool MarkedTextWriter::finish() {
  if (out_ == nullptr || checksumAt_ < 0) return true;
  char digits[kDigits + 1];
  snprintf(digits, sizeof digits, "%08x", crc_);
  return fflush(out_) == 0 && fseek(out_, checksumAt_ + static_cast<long>(strlen(kChecksumMark)), SEEK_SET) == 0 &&
         fwrite(digits, 1, kDigits, out_) == kDigits && fflush(out_) == 0 && fseek(out_, 0, SEEK_END) == 0;
}

void TextPartMarkReader::fail(const std::string& cause) {
  if (damage_.empty()) damage_ = cause;
}

bool TextPartMarkReader::take(const char* line, size_t n) {
  const int number = ++lines_;
  if (number <= headerLines_ || !inMarks_ || n == 0 || line[0] != '#') {
    if (number > headerLines_) inMarks_ = false;
    crc_ = fastCrc32(crc_, line, n);
    return false;
  }
  ++markLines_;
  const std::string at = "line " + std::to_string(number);
  int which = -1;
  for (int k = 0; k < 3; ++k)
    if (strncmp(line, kMarks[k], strlen(kMarks[k])) == 0) which = k;
  if (which < 0) {
    fail(at + ", after the header lines, is none of the " + kMarkNames[0] + ", " + kMarkNames[1] + " and " +
         kMarkNames[2] + " lines a job's part carries there");
  } else if (which < next_) {
    fail(at + " repeats its " + std::string(kMarkNames[which]) + " line");
  } else if (which > next_) {
    fail(at + " is a " + std::string(kMarkNames[which]) + " line where its " + kMarkNames[next_] + " line belongs");
  }
  if (which != 2) crc_ = fastCrc32(crc_, line, n);
  if (which < 0 || which != next_) {
    next_ = 3;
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
  } else if (value.size() != kDigits || !readHex(value.c_str(), written_) || line[n - 1] != '\n') {
    fail(at + " is not " + kMarkNames[2] + " and eight hexadecimal digits");
  }
  return true;
}

std::string TextPartMarkReader::damage() const {
  if (!damage_.empty()) return damage_;
  if (next_ == 0) return {};
  if (next_ < 3)
    return "it has its " + std::string(kMarkNames[0]) + " line but no " + kMarkNames[next_] +
           " line after it: the file was cut short or changed after its job wrote it";
  if (crc_ != written_)
    return "its bytes do not match its " + std::string(kMarkNames[2]) +
           " line: the file was cut short or changed after its job wrote it";
  return {};
}
