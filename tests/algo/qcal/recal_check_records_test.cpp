#include "algo/qcal/recal_check_records.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// A first-layout line: fields 0..26 as below, then the expected arrays from
// field 27 (and filler up to 39).
std::string checkLine(const std::string& vectors, int c, const std::string& field27, const std::string& cigar = "4,M") {
  std::vector<std::string> f = {"read1", "x", "x", "x", "x", "ACGT", "10", "20", "x", "30,31,32,33", "false",
                                cigar, "10", "21", std::to_string(c), "t4", "abc", "t6", "x", "true", "t9", "false",
                                "true"};
  for (const std::string& v : splitFields(vectors, ';')) f.push_back(v);
  f.push_back("3,M,2,I");
  f.push_back(field27);
  while (f.size() < 33) f.push_back("9,9,9");
  // From 33 on: four byte arrays and three double lists of 3 entries (e = k + 22).
  for (int j = 0; j < 4; ++j) f.push_back(std::to_string(j) + ",1,2");
  for (int j = 0; j < 3; ++j) f.push_back("0.5,1.5," + std::to_string(j));
  std::string line;
  for (size_t i = 0; i < f.size(); ++i) line += (i ? "\t" : "") + f[i];
  return line + "\n";
}

// Reads one record of line; what it printed on standard output goes to printed.
bool readOne(const std::string& line, int32_t offset, RecalCheckRecord& r, std::string* printed = nullptr) {
  std::istringstream in(line);
  double seconds = 0;
  testing::internal::CaptureStdout();
  const bool ok = readRecalCheckRecord(in, 0, 10, offset, r, seconds);
  const std::string out = testing::internal::GetCapturedStdout();
  if (printed) *printed = out;
  return ok;
}

}  // namespace

TEST(RecalCheckRecords, Splitting) {
  EXPECT_EQ(splitFields("a,,b,", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(splitFields(",a", ','), (std::vector<std::string>{"", "a"}));
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(parseByteList("1,300,-1", 3, bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 44, 255}));
  EXPECT_FALSE(parseByteList("1,2", 3, bytes));
  std::vector<double> doubles;
  EXPECT_TRUE(parseDoubleList(doubles, "0.5,2,x", 3));
  EXPECT_EQ(doubles, (std::vector<double>{0.5, 2, 0}));
  EXPECT_FALSE(parseDoubleList(doubles, "0.5", 2));
}

TEST(RecalCheckRecords, WrappedFieldOverThreeLines) {
  std::istringstream in("CDE\nFG\nHIJ rest\n");
  std::string line = "xxAB", out;
  size_t position = 2;
  readWrappedField(out, in, line, 11, position);  // AB, CDE, FG, H and three line breaks
  EXPECT_EQ(out, "AB\nCDE\nFG\nH");
  EXPECT_EQ(line, "HIJ rest");
  EXPECT_EQ(position, 1u);
  std::istringstream empty("");
  std::string l2 = "ABCDEF";
  size_t p2 = 1;
  readWrappedField(out, empty, l2, 3, p2);
  EXPECT_EQ(out, "BCD");
  EXPECT_EQ(p2, 4u);
}

TEST(RecalCheckRecords, FirstLayout) {
  RecalCheckRecord r;
  std::string printed;
  // All vectors zero: the expected arrays start at field k + 16.
  ASSERT_TRUE(readOne(checkLine("0,0;0;0", 30, "5,6,7"), 0, r, &printed));
  // Field k + 2 (21) differs from B (20): the four numbers go to standard output.
  EXPECT_EQ(printed, "10\t10\t21\t20\n");
  EXPECT_EQ(r.name, "read1");
  EXPECT_EQ(r.quals, (std::vector<uint8_t>{30, 31, 32, 33}));
  EXPECT_EQ(r.insQuals, std::vector<uint8_t>(4, 78));
  EXPECT_EQ(r.cigar.ops, std::vector<int32_t>{1});
  EXPECT_EQ(r.secondCigar.ops, (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(r.expected);
  EXPECT_EQ(r.expectedBytes[0], (std::vector<uint8_t>{5, 6, 7}));
  EXPECT_TRUE(r.flag8 && !r.flag10 && r.flag11);
  EXPECT_EQ(r.vectors.size(), 3u);
  // Non-zero vectors, field k + 16 not "true", not at the limit: from field k + 22.
  ASSERT_TRUE(readOne(checkLine("1;0;0", 30, "no"), 0, r));
  EXPECT_TRUE(r.expected);
  EXPECT_FALSE(r.limit);
  EXPECT_EQ(r.expectedBytes[3], (std::vector<uint8_t>{3, 1, 2}));
  EXPECT_EQ(r.expectedDoubles[2], (std::vector<double>{0.5, 1.5, 2}));
  // At the limit (C < offset + B + the final insertion of the second CIGAR) or with "true": none.
  for (const std::string& line : {checkLine("1;0;0", 21, "no"), checkLine("1;0;0", 30, "true")}) {
    ASSERT_TRUE(readOne(line, 0, r));
    EXPECT_FALSE(r.expected);
  }
  ASSERT_TRUE(readOne(checkLine("1;0;0", 21, "no"), -5, r));
  EXPECT_FALSE(r.limit);
  // The limit on records, the end of the stream, an unknown CIGAR letter.
  double seconds = 0;
  std::istringstream more(checkLine("0;0;0", 30, "1,2,3"));
  EXPECT_FALSE(readRecalCheckRecord(more, 10, 10, 0, r, seconds));
  std::istringstream none("");
  EXPECT_FALSE(readRecalCheckRecord(none, 0, 10, 0, r, seconds));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(readOne(checkLine("0;0;0", 30, "1,2,3", "4,Q"), 0, r));
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Error: unrecognized CIGAR operator 4,Q,read1\t", 0), 0u);
}

TEST(RecalCheckRecords, BlockLayout) {
  // Read length 5; the second per-base field wraps over three lines, the last tail field over two.
  std::istringstream in(
      "ACGTA\tread9\tAAAAA\t!!\n"
      "\"\n"
      "\t!!!!!\tNNACGTNN\ttrue\tsome\tfalse\ttrue\tCCCCC\tGGGGG\tTT\n"
      "TT\n");
  RecalBlockRecord r;
  double seconds = 0;
  ASSERT_TRUE(readRecalBlockRecord(in, 0, 1, r, seconds));
  EXPECT_EQ(r.bases, "ACGTA");
  EXPECT_EQ(r.name, "read9");
  EXPECT_EQ(r.perBase[0], "AAAAA");
  EXPECT_EQ(r.perBase[1], "BB+C+");  // "!!\n\"\n" with 33 added
  EXPECT_EQ(r.perBase[2], "BBBBB");
  EXPECT_EQ(r.leadingN, 2);
  EXPECT_EQ(r.trimmedLength, 4);
  EXPECT_TRUE(r.flag1 && !r.flag3 && r.flag4);
  EXPECT_EQ(r.text2, "some");
  EXPECT_EQ(r.tail[0], "CCCCC");
  EXPECT_EQ(r.tail[1], "GGGGG");
  EXPECT_EQ(r.tail[2], "TT\nTT");
  EXPECT_FALSE(readRecalBlockRecord(in, 1, 1, r, seconds));
}

TEST(RecalCheckRecords, Differences) {
  RecalCheckRecord record;
  record.quals = {1, 2};
  record.expectedBytes[0] = {1};
  const double expected[6] = {1, 2, 3, 4, 5, 6};
  const double x[2] = {1.5, 2}, y[2] = {3, 3}, z[2] = {5, 8};
  double sums[3] = {9, 9, 9}, seconds = 0;
  int64_t disagreements = 0, records = 0;
  addRecalCheckDifferences(disagreements, true, false, records, expected, true, 2, record, sums, x, y, z, seconds);
  EXPECT_EQ(disagreements, 1);
  EXPECT_EQ(records, 1);
  EXPECT_DOUBLE_EQ(sums[0], 0.5);
  EXPECT_DOUBLE_EQ(sums[1], 1.0);
  EXPECT_DOUBLE_EQ(sums[2], 2.0);
  EXPECT_TRUE(record.quals.empty() && record.expectedBytes[0].empty());
  addRecalCheckDifferences(disagreements, true, true, records, expected, false, 2, record, sums, x, y, z, seconds);
  EXPECT_EQ(disagreements, 1);
  EXPECT_EQ(records, 2);
  EXPECT_EQ(sums[0], 0.0);
  addRecalCheckDifferences(disagreements, false, true, records, expected, true, 2, record, sums, x, y, z, seconds);
  EXPECT_EQ(disagreements, 2);
  EXPECT_EQ(records, 2);
}
