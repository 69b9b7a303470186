// Readers of the text records that check recalibration results against
// expected values record by record, and the difference accumulator. Nothing
// in the toolkit calls them; the tests are their users.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// Fields of text between delimiters; consecutive delimiters give empty
// fields, a delimiter at the very end no empty last field.
std::vector<std::string> splitFields(const std::string& text, char delimiter);
// n comma-separated integers as bytes (atoi, low 8 bits); false when the
// text has fewer than n fields.
bool parseByteList(const std::string& text, int n, std::vector<uint8_t>& out);
// n comma-separated doubles (atof); false when the text has fewer fields.
bool parseDoubleList(std::vector<double>& out, const std::string& text, int n);
// Takes up to n characters of line from position, continuing on the next
// lines of the stream (each line break taken as one "\n") until n are taken;
// line and position end where the field ended.
void readWrappedField(std::string& out, std::istream& in, std::string& line, size_t n, size_t& position);

// A CIGAR of the check records: codes 1 (M, =, X), 2 (I), 4 (D), 16 (S).
struct CheckCigar {
  std::vector<int32_t> ops, lens;
  bool clippedStart = false;  // an H as the first item
  bool clippedEnd = false;    // an H as the last item
};

struct RecalCheckRecord {
  std::string name;
  std::string bases;
  int32_t a = 0, b = 0, c = 0;
  std::vector<uint8_t> quals, insQuals, delQuals;  // indel qualities as Phred + 33
  CheckCigar cigar, secondCigar;
  std::string text4, text5, text6, text9;
  bool flag8 = false, flag10 = false, flag11 = false;
  std::vector<std::vector<int32_t>> vectors;  // fields k+12 .. k+14
  bool limit = false;
  bool expected = false;
  std::vector<uint8_t> expectedBytes[4];
  std::vector<double> expectedDoubles[3];
};

// The first layout: one tab-separated line. False at the end of the stream,
// when counter is not below limit, or for a malformed record (an unknown
// CIGAR letter prints "Error: unrecognized CIGAR operator " with the item
// and the line). offset is added to B in the limit test; the processor time
// spent is added to seconds.
bool readRecalCheckRecord(std::istream& in, int64_t counter, int64_t limit, int32_t offset, RecalCheckRecord& out,
                          double& seconds);

struct RecalBlockRecord {
  std::string bases;  // field 0; its length is the read length
  std::string name;
  std::string perBase[3];  // the second and third with 33 added to every character
  int32_t leadingN = 0, trimmedLength = 0;
  bool flag1 = false, flag3 = false, flag4 = false;
  std::string text2;
  std::string tail[3];
};

// The second layout, whose per-base fields may run over several lines.
bool readRecalBlockRecord(std::istream& in, int64_t counter, int64_t limit, RecalBlockRecord& out, double& seconds);

// Counts a disagreement when exactly one of a and b is set; for a set a
// counts the record and, with compare, sums |X - expected|, |Y - ...|,
// |Z - ...| over the n values (expected holds 3n). Releases the record's
// arrays.
void addRecalCheckDifferences(int64_t& disagreements, bool a, bool b, int64_t& records, const double* expected,
                              bool compare, int n, RecalCheckRecord& record, double sums[3], const double* x,
                              const double* y, const double* z, double& seconds);
