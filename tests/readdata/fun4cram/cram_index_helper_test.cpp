// The index builder of CRAM outputs: which files it writes, the .crai lines,
// the slice numbers of its .bai, and giving up the .bai alone.
#include "readdata/fun4cram/cram_index_helper.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/exception.h"
#include "tests/readdata/scratch_dir.h"

namespace {

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// gzread gives 0 at the end and -1 on an error, and both end the loop, so a missing or damaged
// file shows up as short or empty text that fails the caller's comparison.
std::string gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  std::string text;
  char buf[4096];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  gzclose(f);
  return text;
}

// Gives the message of a thrown Exception, or an empty string when f returns normally. Exceptions
// of other types pass through and fail the test.
std::string what(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

TEST(CramIndexHelperTest, IndexFileNames) {
  ScratchDir dir;
  const std::string out = dir.file("o.cram");
  struct Case {
    const char* name;
    std::string crai, bai;
  };
  // Each row holds the name asked for and the .crai and .bai paths expected from it, relative to
  // the scratch directory. An empty path means that index is not written.
  const Case cases[] = {
      {"x.bai", "", "x.bai"},
      {"x.crai", "x.crai", ""},
      {"x.CRAI", "", ""},  // refused below: the tests are case-sensitive
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty name must stay empty: dir.file would turn it into the path of the directory.
    const std::string name = c.name[0] != '\0' ? dir.file(c.name) : "";
    if (std::string(c.name) == "x.CRAI") {
      // The constructor itself throws, so this row has no builder to save.
      EXPECT_NE(what([&] { CramIndexHelper h(out, 1, name.c_str()); }).find("Invalid cram index file name " + name),
                std::string::npos);
      continue;
    }
    CramIndexHelper h(out, 1, name.c_str());
    EXPECT_EQ(h.craiPath(), c.crai.empty() ? "" : dir.file(c.crai));
    EXPECT_EQ(h.baiPath(), c.bai.empty() ? "" : dir.file(c.bai));
    h.save();
    EXPECT_EQ(exists(dir.file("x.crai")), !c.crai.empty());
    EXPECT_EQ(exists(dir.file("x.bai")), !c.bai.empty());
    // Later rows look for the same two names, so leftovers would count as their output. remove
    // returns false for an absent file and does not throw.
    std::filesystem::remove(dir.file("x.crai"));
    std::filesystem::remove(dir.file("x.bai"));
  }
  // A null name leaves the choice to the defaults, which give both files, while the empty name
  // above gives neither. The variable can change that choice, so the check runs just when it is
  // unset.
  if (getenv("CRAM_INDEX_OUTPUT_FORMAT") == nullptr) {
    CramIndexHelper h(out, 1, nullptr);
    EXPECT_EQ(h.craiPath(), out + ".crai");
    EXPECT_EQ(h.baiPath(), out + ".bai");
  }
  // Parts are joined by copying containers, never by merging builders.
  CramIndexHelper h(out, 1, "");
  EXPECT_EQ(what([&] { h.merge(h, 0); }), "CramIndexHelper::merge not implemented");
  EXPECT_EQ(what([&] { h.merge_one(h, 0, 0, false); }), "CramIndexHelper::merge_one not implemented");
}

TEST(CramIndexHelperTest, EntriesBecomeCraiLinesAndBaiSlices) {
  ScratchDir dir;
  const std::string out = dir.file("o.cram");
  // The fields follow the .crai columns: reference, start, span, container offset, slice offset,
  // slice size. Starts are 0-based here and 1-based in the file, so the unplaced start -1 is
  // written as 0.
  const std::vector<CraiEntry> entries = {
      {0, 99, 50, 1000, 10, 300},   // the line reads start + 1
      {0, 20000, 50, 1000, 310, 300},  // same container, next slice: slice 1
      {1, 0, 100, 5000, 10, 200},
      {1, 150, 20, 5000, 10, 200},  // a second run of the same slice
      {-1, -1, 1, 9000, 10, 100},
  };
  {
    // A name selects one format, so two builders take the same entries. The .crai one first gets
    // 1030 filler entries.
    CramIndexHelper crai(out, 2, dir.file("o.cram.crai").c_str());
    CramIndexHelper bai(out, 2, dir.file("o.cram.bai").c_str());
    // More than one batch of 1024.
    for (int i = 0; i < 1030; ++i) crai.addEntry({0, i, 10, 77, 10, 20});
    for (const CraiEntry& e : entries) {
      crai.addEntry(e);
      bai.addEntry(e);
    }
    // Both builders must be saved inside the block, because one destroyed unsaved removes its
    // file.
    crai.save();
    bai.save();
  }
  const std::string text = gunzip(dir.file("o.cram.crai"));
  EXPECT_EQ(text.substr(0, 16), "0\t1\t10\t77\t10\t20\n");
  // The filler entry with i = 1029 becomes start 1030 and is followed directly by the five
  // entries, so order is kept across the batch boundary.
  EXPECT_NE(text.find("0\t1030\t10\t77\t10\t20\n0\t100\t50\t1000\t10\t300\n0\t20001\t50\t1000\t310\t300\n"
                      "1\t1\t100\t5000\t10\t200\n1\t151\t20\t5000\t10\t200\n-1\t0\t1\t9000\t10\t100\n"),
            std::string::npos);

  BamIndex index(out, "0");
  std::vector<BamIndexChunk> chunks;
  index.query(0, 20000, 20050, chunks);
  ASSERT_FALSE(chunks.empty());
  // A position is the container's byte offset times 65536 plus the slice number: 1000 * 65536 + 1
  // = 65536001 for the slice at offset 310.
  EXPECT_EQ(chunks[0].begin, uint64_t{1000} * 65536 + 1);
  chunks.clear();
  index.query(0, 99, 120, chunks);
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks[0].begin, uint64_t{1000} * 65536);
  chunks.clear();
  index.query(1, 150, 160, chunks);
  ASSERT_FALSE(chunks.empty());
  // Both runs on reference 1 have slice offset 10, so the slice number stays 0.
  EXPECT_EQ(chunks[0].begin, uint64_t{5000} * 65536);
}

TEST(CramIndexHelperTest, PositionBeyondTheBaiCostsOnlyTheBai) {
  ScratchDir dir;
  const std::string out = dir.file("o.cram");
  testing::internal::CaptureStderr();
  {
    CramIndexHelper both(out, 1, nullptr);
    if (both.baiPath().empty() || both.craiPath().empty()) GTEST_SKIP() << "CRAM_INDEX_OUTPUT_FORMAT set";
    both.addEntry({0, 10, 10, 100, 10, 50});
    // Past 2^29, where a BAI has no bins.
    both.addEntry({0, 600000000, 10, 200, 10, 50});
    // An entry after the failing one shows that the .crai goes on growing once the .bai is given
    // up.
    both.addEntry({0, 600000100, 10, 300, 10, 50});
    both.save();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Read alignments are out of range for bam index. Skip generating " + out + ".bai\n"),
            std::string::npos)
      << err;
  EXPECT_FALSE(exists(out + ".bai"));
  EXPECT_EQ(gunzip(out + ".crai"), "0\t11\t10\t100\t10\t50\n0\t600000001\t10\t200\t10\t50\n"
                                   "0\t600000101\t10\t300\t10\t50\n");
}

TEST(CramIndexHelperTest, UnsavedBuilderLeavesNoIndex) {
  ScratchDir dir;
  const std::string crai = dir.file("o.cram.crai");
  {
    CramIndexHelper h(dir.file("o.cram"), 1, crai.c_str());
    h.addEntry({0, 10, 10, 100, 10, 50});
    // The file is already there before save, so the destructor has something to remove.
    EXPECT_TRUE(exists(crai));
  }
  EXPECT_FALSE(exists(crai));
  EXPECT_NE(what([&] { CramIndexHelper h(dir.file("o.cram"), 1, dir.file("no/such.crai").c_str()); })
                .find("Failed to open file " + dir.file("no/such.crai") + ", No such file or directory"),
            std::string::npos);
}

}  // namespace
