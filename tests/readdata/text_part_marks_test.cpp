#include "readdata/text_part_marks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "readdata/crc32.h"
#include "scratch_dir.h"

namespace {

const std::string kMarkedHeader = "##title\ncontig\tposition\n";
const std::string kMarkedRows = "chr1\t10\nchr1\t20\nchr2\t5\n";

PartRanges markedJobRanges() {
  PartRanges r;
  EXPECT_TRUE(rangesOfShards({"chr1:1001-8000,chr2,NO_COOR"}, {{"chr1", 8000}, {"chr2", 300}}, r));
  return r;
}

// A part written as a job writes it: header, marks, rows in two writes.
std::string writeMarked(const ScratchDir& dir, bool marked, const std::string& output = std::string()) {
  const std::string path = dir.file(marked ? "marked.txt" : "plain.txt");
  FILE* f = fopen(path.c_str(), "w");
  MarkedTextWriter w;
  w.reset(f, marked);
  EXPECT_TRUE(w.write(kMarkedHeader));
  EXPECT_TRUE(w.writeMarks(markedJobRanges(), output));
  EXPECT_TRUE(w.write(kMarkedRows.substr(0, 8)));
  EXPECT_TRUE(w.write(kMarkedRows.substr(8)));
  EXPECT_TRUE(w.finish());
  fclose(f);
  return slurp(path);
}

std::vector<std::string> markedLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const size_t to = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, to - at));
    at = to;
  }
  return lines;
}

struct MarkedRead {
  bool marked;
  std::string damage;
  std::string ranges;
  std::string data;  // the lines not taken as marks
  int markLines;
  std::string output;
};

MarkedRead readMarked(const std::string& text) {
  TextPartMarkReader r(2);
  MarkedRead out;
  for (const std::string& line : markedLines(text))
    if (!r.take(line.data(), line.size())) out.data += line;
  out.marked = r.marked();
  out.damage = r.damage();
  out.ranges = r.ranges().known ? r.ranges().text() : "";
  out.markLines = r.markLines();
  out.output = r.output();
  return out;
}

}  // namespace

// A job's part: its ranges and the CRC-32 of every byte but the checksum
// line, after its header lines; any other output is written as it is.
TEST(TextPartMarks, JobPartCarriesRangesAndChecksum) {
  ScratchDir dir;
  const std::string part = writeMarked(dir, true);
  const std::vector<std::string> lines = markedLines(part);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[2], "#SHARDS chr1:1001-8000,chr2:1-300,NO_COOR\n");
  EXPECT_EQ(lines[3], "#CONTIGS chr1:8000,chr2:300\n");
  ASSERT_EQ(lines[4].size(), 16u);
  EXPECT_EQ(lines[4].substr(0, 7), "#CRC32 ");
  const std::string others = lines[0] + lines[1] + lines[2] + lines[3] + kMarkedRows;
  char want[9];
  snprintf(want, sizeof want, "%08x", fastCrc32(0, others.data(), others.size()));
  EXPECT_EQ(lines[4].substr(7, 8), want);

  const MarkedRead r = readMarked(part);
  EXPECT_TRUE(r.marked);
  EXPECT_EQ(r.damage, "");
  EXPECT_EQ(r.ranges, "chr1:1001-8000,chr2:1-300,NO_COOR");
  EXPECT_EQ(r.markLines, 3);
  EXPECT_EQ(r.data, kMarkedHeader + kMarkedRows);

  EXPECT_EQ(r.output, "");
  EXPECT_EQ(writeMarked(dir, false), kMarkedHeader + kMarkedRows);
  const MarkedRead plain = readMarked(kMarkedHeader + kMarkedRows);
  EXPECT_FALSE(plain.marked);
  EXPECT_EQ(plain.damage, "");
  EXPECT_EQ(plain.ranges, "");
  EXPECT_EQ(plain.markLines, 0);
}

// What the part is (its output and samples) stands before the checksum,
// which covers it; a part without it (an earlier version's) reads as before.
TEST(TextPartMarks, JobPartNamesItsOutput) {
  ScratchDir dir;
  const std::string output = "stdcov_out\ttumor_sample=T\tnormal_sample=N";
  const std::string part = writeMarked(dir, true, output);
  const std::vector<std::string> lines = markedLines(part);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[4], "#OUTPUT " + output + "\n");
  const MarkedRead r = readMarked(part);
  EXPECT_EQ(r.damage, "");
  EXPECT_EQ(r.output, output);
  EXPECT_EQ(r.markLines, 4);
  EXPECT_EQ(r.data, kMarkedHeader + kMarkedRows);
  std::string other = part;
  other.replace(other.find("tumor_sample=T"), 14, "tumor_sample=N");
  EXPECT_EQ(readMarked(other).damage,
            "its bytes do not match its \"#CRC32\" line: the file was cut short or changed after its job wrote it");
}

// Every line removed and every cut at a line end leaves a part whose marks
// say it is damaged; only a cut to the header lines (or less) reads as a
// part without marks, as a merged or earlier part.
TEST(TextPartMarks, CutOrLineLostIsDamage) {
  ScratchDir dir;
  const std::vector<std::string> lines = markedLines(writeMarked(dir, true));
  for (size_t k = 0; k < lines.size(); ++k) {
    std::string cut, removed;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i < k) cut += lines[i];
      if (i != k) removed += lines[i];
    }
    const MarkedRead c = readMarked(cut);
    if (k <= 2) {
      EXPECT_FALSE(c.marked) << k;
      EXPECT_EQ(c.damage, "") << k;
    } else {
      EXPECT_NE(c.damage, "") << "cut after line " << k;
    }
    EXPECT_NE(readMarked(removed).damage, "") << "line " << k + 1 << " removed";
  }
  EXPECT_EQ(readMarked(lines[0] + lines[1] + lines[2] + lines[3]).damage,
            "it has its \"#SHARDS\" line but no \"#CRC32\" line after it: the file was cut short or changed after its "
            "job wrote it");
  std::string shortened;
  for (size_t i = 0; i + 1 < lines.size(); ++i) shortened += lines[i];
  EXPECT_EQ(readMarked(shortened).damage,
            "its bytes do not match its \"#CRC32\" line: the file was cut short or changed after its job wrote it");
}

// Every single-bit flip is damage, or (a flip of a mark's '#') leaves a line
// that is taken as data, which the part's own reader refuses as a row.
TEST(TextPartMarks, EveryBitFlipIsCaught) {
  ScratchDir dir;
  const std::string part = writeMarked(dir, true);
  for (size_t bit = 0; bit < part.size() * 8; ++bit) {
    std::string flipped = part;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    const MarkedRead r = readMarked(flipped);
    if (r.damage.empty()) {
      EXPECT_NE(r.data, kMarkedHeader + kMarkedRows) << "bit " << bit;
      EXPECT_NE(r.data.find("SHARDS"), std::string::npos) << "bit " << bit;
    }
  }
}

// Marks out of order, repeated, unknown or unreadable are named.
TEST(TextPartMarks, MalformedMarksAreNamed) {
  const std::string shards = "#SHARDS chr1:1-10\n";
  const std::string contigs = "#CONTIGS chr1:10\n";
  const std::string crc = "#CRC32 0123abcd\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {contigs + shards + crc, "line 3 is a \"#CONTIGS\" line where its \"#SHARDS\" line belongs"},
      {shards + shards + contigs + crc, "line 4 repeats its \"#SHARDS\" line"},
      {shards + "#NOTE x\n" + contigs + crc,
       "line 4, after the header lines, is none of the \"#SHARDS\", \"#CONTIGS\", \"#OUTPUT\" and \"#CRC32\" lines a "
       "job's part carries there"},
      {shards + contigs + crc + "#OUTPUT x\n", "line 6 is a \"#OUTPUT\" line after its \"#CRC32\" line"},
      {"#SHARDS chr9:1-10\n" + contigs + crc, "its \"#SHARDS\" and \"#CONTIGS\" lines give no shard ranges"},
      {shards + contigs + "#CRC32 0123ABCD\n", "line 5 is not \"#CRC32\" and eight hexadecimal digits"},
      {shards + contigs + "#CRC32 0123abc\n", "line 5 is not \"#CRC32\" and eight hexadecimal digits"},
  };
  for (const auto& [marks, damage] : cases) {
    const MarkedRead r = readMarked(kMarkedHeader + marks + kMarkedRows);
    EXPECT_TRUE(r.marked) << marks;
    EXPECT_EQ(r.damage, damage) << marks;
    EXPECT_EQ(r.data, kMarkedHeader + kMarkedRows) << marks;
  }
  // A comment line among the rows is a row: the reader of the part judges it.
  EXPECT_EQ(readMarked(kMarkedHeader + kMarkedRows + shards).data, kMarkedHeader + kMarkedRows + shards);
}
