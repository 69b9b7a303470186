#include "algo/amplicon/amplicon_table.h"

#include <gtest/gtest.h>

#include "amplicon_test_util.h"
#include "test_paths.h"

using amptest::ScratchDir;

namespace {

struct Loaded {
  bool ok;
  std::string messages;
  std::vector<Amplicon> amplicons;
  AmpliconIndex index;
};

Loaded load(const std::string& path) {
  Loaded l;
  testing::internal::CaptureStderr();
  l.ok = loadAmpliconTable(path.c_str(), l.amplicons, l.index);
  l.messages = testing::internal::GetCapturedStderr();
  return l;
}

Loaded loadText(const std::string& text) {
  ScratchDir dir;
  amptest::writeText(dir.file("t.bed"), text);
  return load(dir.file("t.bed"));
}

const char* kRow = "chr1\t1000\t1150\tamp1\t0\t+\t1020\t1130\n";

}  // namespace

TEST(AmpliconTable, LinesAndMessages) {
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    size_t rows;
    std::string messages;
  };
  const Case cases[] = {
      {"headers, comments, blanks, CRLF", std::string("track name=x\nbrowser position chr1\n# c\n\n  \r\n") +
                                              "chr1 1000 1150 amp1 0 + 1020 1130\r\nchr1\t2000\t2150\ta2\t0\t-\t2020\t2130\r\n",
       true, 2, ""},
      {"runs of blanks", "chr1   1000 1150  amp1 0 +    1020 1130\n", true, 1, ""},
      {"two tabs stop the split", "chr1\t\t1000\t1150\tamp1\t0\t+\t1020\t1130\n", false, 0, "Failed to parse line 1\n"},
      {"seven fields", "# h\nchr1 1000 1150 amp1 0 + 1020\n", false, 0, "Failed to parse line 2\n"},
      {"nine fields", "chr1 1000 1150 amp1 0 + 1020 1130 x\n", false, 0, "Failed to parse line 1\n"},
      {"insert before PCR start", "chr1 1000 1150 amp1 0 + 990 1130\n", false, 0, "insert start < PCR start at line 1\n"},
      {"insert past PCR end", "chr1 1000 1150 amp1 0 + 1020 1160\n", false, 0, "PCR end < insert end at line 1\n"},
      {"PCR and insert reversed", "chr1 1150 1000 a 0 + 1130 1020\n", false, 0,
       "PCR start > PCR end at line 1\ninsert end < insert start at line 1\ninsert start < PCR start at line 1\n"
       "PCR end < insert end at line 1\n"},
      {"primers of length 0", "chr1 1000 1150 amp1 0 + 1000 1150\n", true, 1, ""},
      {"duplicate keeps the text", std::string(kRow) + "chr1 1000 1150 other 9 - 1030 1100\n", false, 2,
       "Duplictated amplicon at line 2\n"},
      // A field that is no number gives its own message and no follow-on.
      {"not numbers", "chr1 x1 1150 a 0 + 0x10 12abc\n", false, 0,
       "Invalid PCR start value x1 at line 1\nInvalid insert start value 0x10 at line 1\n"
       "Invalid insert end value 12abc at line 1\n"},
      {"negative", "chr1 -5 1150 a 0 + 1020 1130\n", false, 0, "Invalid PCR start value -5 at line 1\n"},
      {"rows after an error are not kept", std::string("chr1 1 2 a\n") + kRow, false, 0, "Failed to parse line 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded l = loadText(c.text);
    EXPECT_EQ(l.ok, c.ok);
    EXPECT_EQ(l.amplicons.size(), c.rows);
    EXPECT_EQ(l.messages, c.messages);
  }
}

TEST(AmpliconTable, BlanksAndTabsGiveTheSameRow) {
  for (const char* text : {"chr1 1000 1150 amp1 0 + 1020 1130\n", "chr1    1000 1150 amp1 0  + 1020 1130\n",
                           "chr1\t1000\t1150\tamp1\t0\t+\t1020\t1130\n"}) {
    Loaded l = loadText(text);
    ASSERT_TRUE(l.ok) << l.messages;
    ASSERT_EQ(l.amplicons.size(), 1u);
    const Amplicon& a = l.amplicons[0];
    EXPECT_EQ(a.contig, "chr1");
    EXPECT_EQ(a.pcrStart, 1000u);
    EXPECT_EQ(a.pcrEnd, 1150u);
    EXPECT_EQ(a.name, "amp1");
    EXPECT_EQ(a.score, "0");
    EXPECT_EQ(a.strand, "+");
    EXPECT_EQ(a.insertStart, 1020u);
    EXPECT_EQ(a.insertEnd, 1130u);
    EXPECT_EQ(a.id, 0);
  }
}

TEST(AmpliconTable, TwelveBadLinesStopAtTen) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "chr1 1 2\n";
  Loaded l = loadText(text);
  EXPECT_FALSE(l.ok);
  std::string expected;
  for (int i = 1; i <= 10; ++i) expected += "Failed to parse line " + std::to_string(i) + "\n";
  EXPECT_EQ(l.messages, expected);
}

TEST(AmpliconTable, PositionIndexKeepsTableOrder) {
  // b and c share a PCR start; an amplicon's start entry precedes its end entry.
  Loaded l = loadText("chr2 500 700 a 0 + 520 680\nchr1 100 300 b 0 + 120 280\nchr1 100 250 c 0 + 110 240\n"
                      "chr1 250 400 d 0 + 260 390\n");
  ASSERT_TRUE(l.ok) << l.messages;
  ASSERT_EQ(l.index.size(), 2u);
  std::vector<std::pair<uint32_t, std::string>> got;
  for (const auto& [pos, a] : l.index["chr1"]) got.emplace_back(pos, a->name);
  const std::vector<std::pair<uint32_t, std::string>> want = {{100, "b"}, {100, "c"}, {250, "c"}, {250, "d"},
                                                              {300, "b"}, {400, "d"}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(l.amplicons[3].id, 3);
}

TEST(AmpliconTable, BgzipCopyLoadsLikeThePlainFile) {
  Loaded plain = load(QV_TEST_DATA + "/table.bed");
  Loaded packed = load(QV_TEST_DATA + "/table.bed.gz");
  ASSERT_TRUE(plain.ok) << plain.messages;
  ASSERT_TRUE(packed.ok) << packed.messages;
  ASSERT_EQ(plain.amplicons.size(), packed.amplicons.size());
  for (size_t i = 0; i < plain.amplicons.size(); ++i) {
    EXPECT_EQ(plain.amplicons[i].contig, packed.amplicons[i].contig);
    EXPECT_EQ(plain.amplicons[i].pcrStart, packed.amplicons[i].pcrStart);
    EXPECT_EQ(plain.amplicons[i].insertEnd, packed.amplicons[i].insertEnd);
  }
}

TEST(AmpliconTable, OpenAndReadFailures) {
  Loaded missing = load("/nonexistent/t.bed");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.messages, "Failed to open file /nonexistent/t.bed: No such file or directory\n");
  // A bgzip file cut short fails with the read message, never as a good table.
  ScratchDir dir;
  std::ifstream in(QV_TEST_DATA + "/table.bed.gz", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  amptest::writeText(dir.file("cut.bed.gz"), bytes.substr(0, bytes.size() / 2));
  Loaded cut = load(dir.file("cut.bed.gz"));
  EXPECT_FALSE(cut.ok);
  EXPECT_NE(cut.messages.find("Failed to read file at line "), std::string::npos) << cut.messages;
}
