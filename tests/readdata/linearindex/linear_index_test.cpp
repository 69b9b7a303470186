/*
 * Checks the .idx index in its two layouts, fixed-width bins and intervals of records, from
 * building in memory to the bytes on disk and the answers to queries. A contig index takes its
 * start offset first, then records in order, each with the offset at which it ends, and startBin
 * closes it before it is registered and saved. Some tests read single fields out of the saved
 * bytes, and others patch a hand-written file to provoke each load error. The round-trip tests
 * compare query results with a plain filter over the same records, for a single pass, for appended
 * parts and for indexes from another tool.
 */
#include "readdata/linearindex/linear_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <memory>

#include "readdata/index_fixture.h"
#include "readdata/scratch_dir.h"
#include "test_paths.h"

namespace {

using namespace index_fixture;
using Chunk = GenomeIndex::Chunk;
using Chunks = std::vector<Chunk>;

// The non-empty format makes this the parameter set of a writer; readers in these tests use a
// default Param.
GenomeIndex::Param params(bool partial = false, bool gvcf = false) {
  GenomeIndex::Param p;
  p.format = "vcf";
  p.partial = partial;
  p.gvcf = gvcf;
  return p;
}

std::unique_ptr<LinearChrIndex> linearContig(int32_t width = 8000) {
  return std::make_unique<LinearChrIndex>("chr1", width);
}

// The third argument of add is where the record ends, so each record begins at the offset given
// before it. With bins of 8,000 the records fall into bins 0, 1 and 3 and begin at 0, 100 and 200.
// startBin adds the closing entry, 250.
TEST(LinearChrIndex, BinsHoldTheFirstRecordAtOrAfterThem) {
  auto ci = linearContig();
  ci->setOffset(0);
  ci->add(0, 1, 100);
  ci->add(10000, 10001, 200);
  ci->add(25000, 25010, 250);
  ci->startBin();
  EXPECT_EQ(ci->endOffset(), 250);
  EXPECT_EQ(ci->firstBin(), 0);
  // Bin 2 holds no record and takes the next record's offset.
  EXPECT_EQ(ci->bins(), (std::vector<int64_t>{0, 100, 200, 200, 250}));
  // From the last record: 25010 - 25000.
  EXPECT_EQ(ci->longestFeature(), 10);
  EXPECT_EQ(ci->count(), 3);
}

// A query gives one chunk, from the offset of the bin that holds start minus the longest feature
// to the end of the contig. The subtraction catches records that begin in an earlier bin and reach
// into the region. The query end does not shorten the chunk, so the caller still has to filter
// records.
TEST(LinearChrIndex, QueryRunsFromTheBinToTheContigEnd) {
  auto ci = linearContig();
  ci->setOffset(1000);
  ci->add(80000, 80100, 1100);  // firstBin 10, longest feature 100
  ci->add(90000, 90001, 1200);
  ci->startBin();
  ASSERT_EQ(ci->firstBin(), 10);
  // Entry 0 stands for bin 10, not bin 0: 80000 / 8000 = 10. Bin 11 holds the record at 90000, and
  // the closing entry takes the place of bin 12.
  ASSERT_EQ(ci->bins(), (std::vector<int64_t>{1000, 1100, 1200}));
  // Worked through: 88500 - 100 = 88400 is in bin 11, 96100 - 100 = 96000 is the start of bin 12,
  // and 104100 - 100 = 104000 is bin 13, for which there is no entry. For 50 the subtraction would
  // go below zero and must not wrap.
  struct Case {
    uint32_t start;
    bool found;
    Chunk chunk;
  } cases[] = {
      {0, true, {1000, 1200}},            // before firstBin: from the first entry
      {88500, true, {1100, 1200}},        // 88500 - 100 in bin 11
      {96100, true, {1200, 1200}},        // the closing entry: an empty chunk at the end
      {104100, false, {}},                // beyond every entry
      {50, true, {1000, 1200}},           // start within the longest feature
  };
  for (const Case& c : cases) {
    Chunks chunks;
    EXPECT_EQ(ci->query(c.start, c.start + 10, chunks), c.found) << c.start;
    EXPECT_EQ(chunks, c.found ? Chunks{c.chunk} : Chunks{}) << c.start;
  }
}

TEST(LinearChrIndex, OptimizeRegroupsBinsByTheDensity) {
  // 100 bins of 10 records each, 10,000 bytes per bin: m = 10.
  auto build = [](int32_t width) {
    auto ci = linearContig(width);
    ci->setOffset(0);
    int64_t offset = 0;
    for (uint32_t b = 0; b < 100; ++b)
      for (uint32_t i = 0; i < 10; ++i) ci->add(b * width + i, b * width + i + 1, offset += 1000);
    ci->startBin();
    return ci;
  };
  auto ci = build(8000);
  ci->optimize(100.0);
  // Ten old bins go into each new one: 100 bins become 10 plus the closing entry, and new bin j
  // begins at j * 10 * 10,000 bytes.
  EXPECT_EQ(ci->binWidth(), 80000);
  ASSERT_EQ(ci->bins().size(), 11u);
  for (size_t j = 0; j < 10; ++j) EXPECT_EQ(ci->bins()[j], int64_t(j) * 100000);
  EXPECT_EQ(ci->bins().back(), 1000000);

  auto untouched = build(8000);
  untouched->optimize(0.0);  // partial outputs
  EXPECT_EQ(untouched->bins().size(), 101u);
  // The same records in bins of 128,000 keep their width and all 101 entries, though the argument
  // is the one that regrouped the narrow bins.
  auto gvcf = build(128000);
  gvcf->optimize(100.0);
  EXPECT_EQ(gvcf->binWidth(), 128000);
  EXPECT_EQ(gvcf->bins().size(), 101u);
}

// A merged file's index may have wider bins (its writer regrouped them): each
// bin appended takes the offset of the other's bin that holds its start.
TEST(LinearChrIndex, AppendsAnIndexOfWiderBins) {
  auto ci = linearContig();
  ci->setOffset(0);
  ci->add(100, 101, 50);
  ci->startBin();
  // Bins of 24,000 put 30000 in bin 1 and 50000 in bin 2. Their records begin at 0 and 10, and 20
  // closes the contig.
  auto wide = linearContig(24000);
  wide->setOffset(0);
  wide->add(30000, 30001, 10);  // bin 1
  wide->add(50000, 50001, 20);  // bin 2
  wide->startBin();
  ASSERT_EQ(wide->firstBin(), 1);
  ASSERT_EQ(wide->bins(), (std::vector<int64_t>{0, 10, 20}));
  // The empty map means one constant shift by the end offset reached so far, so 0, 10 and 20
  // become 50, 60 and 70. The receiving index keeps its own bin width.
  ci->addIndex(*wide, OffsetMap());  // appended at offset 50
  EXPECT_EQ(ci->binWidth(), 8000);
  EXPECT_EQ(ci->count(), 3);
  // Bins 2 to 8 of 8,000 (starts 16,000 to 64,000) from the wide bins 1 and 2,
  // their offsets shifted by 50.
  EXPECT_EQ(ci->bins(), (std::vector<int64_t>{0, 50, 50, 50, 50, 50, 60, 60, 60}));
  // The shifted end of the appended index, 50 + 20.
  EXPECT_EQ(ci->endOffset(), 70);
  // With a longest feature of 1, 29999 falls into bin 3 and 49999 into bin 6, whose offsets are 50
  // and 60.
  for (uint32_t start : {30000u, 50000u}) {
    Chunks chunks;
    ASSERT_TRUE(ci->query(start, start + 1, chunks)) << start;
    EXPECT_EQ(chunks.front().begin, start == 30000 ? 50 : 60) << start;
  }
}

TEST(IntervalTreeChrIndex, ClosesAnIntervalEvery600Records) {
  IntervalTreeChrIndex ci("chr1");
  ci.setOffset(10);
  // One record short of a full interval, so the tree must still be empty; the next add is the
  // 600th and closes it.
  for (uint32_t i = 0; i < 599; ++i) ci.add(i * 10, i * 10 + 5, 20 + i);
  EXPECT_TRUE(ci.tree().empty());
  ci.add(5990, 5995, 619);
  ASSERT_EQ(ci.tree().size(), 1u);
  // Closing the contig right after a full interval adds one with no records: it repeats the
  // coordinates and has an empty offset range at the end.
  ci.startBin();
  ASSERT_EQ(ci.tree().size(), 2u);
  const Interval& full = ci.tree().intervals()[0];
  EXPECT_EQ(full.start, 0u);
  EXPECT_EQ(full.end, 5995u);
  EXPECT_EQ(full.recordCount, 600);
  EXPECT_EQ(full.startOffset, 10);
  EXPECT_EQ(full.endOffset, 619);
  const Interval& closing = ci.tree().intervals()[1];
  EXPECT_EQ(closing.start, 0u);
  EXPECT_EQ(closing.end, 5995u);
  EXPECT_EQ(closing.recordCount, 0);
  EXPECT_EQ(closing.startOffset, 619);
  EXPECT_EQ(closing.endOffset, 619);
}

// The whole text has to be "2"; null, empty, other numbers and even "22" fall back to the linear
// layout.
TEST(VcfIndexType, OnlyTwoSelectsTheIntervalTree) {
  for (const char* v : {"1", "0", "3", "abc", "", "22"}) EXPECT_EQ(parseVcfIndexType(v), LinearIndex::kLinear) << v;
  EXPECT_EQ(parseVcfIndexType(nullptr), LinearIndex::kLinear);
  EXPECT_EQ(parseVcfIndexType("2"), LinearIndex::kIntervalTree);
  // Read once: every index of the process has the same layout.
  LinearIndex a(GenomeIndex::Param{}), b(GenomeIndex::Param{});
  EXPECT_EQ(a.type(), b.type());
}

// Bytes of a small file in either layout, as we save it.
struct SavedIdx {
  ScratchDir dir;
  // The path of the data file; bytes below holds the content of the .idx file saved beside it.
  std::string data;
  std::string bytes;
};

// Stores two records 9,000 apart, the first taking offsets 0 to 100 and the second 100 to 300. It
// returns void because ASSERT_TRUE needs that, and a failed save leaves bytes empty.
void saveOneContig(SavedIdx& s, int32_t type, uint32_t firstStart) {
  s.data = s.dir.file("d.vcf");
  // As long as the last record's end offset, so the index and the data agree.
  spill(s.data, std::string(300, 'x'));
  LinearIndex index(params(true), type);
  auto* ci = index.newContigIndex("chr1");
  ci->setOffset(0);
  ci->add(firstStart, firstStart + 1, 100);
  ci->add(firstStart + 9000, firstStart + 9001, 300);
  ci->startBin();
  index.addContigIndex(ci);
  ASSERT_TRUE(index.saveIndices(s.data.c_str()));
  s.bytes = slurp(s.data + ".idx");
}

// Copies the bytes out because fields that follow variable-length strings need not be aligned.
int32_t le32(const std::string& b, size_t at) {
  uint32_t v;
  memcpy(&v, b.data() + at, 4);
  return static_cast<int32_t>(v);
}
int64_t le64(const std::string& b, size_t at) {
  int64_t v;
  memcpy(&v, b.data() + at, 8);
  return v;
}

TEST(LinearIndexFile, LinearBlockRepeatsTheFirstOffsetBeforeFirstBin) {
  SavedIdx s;
  saveOneContig(s, LinearIndex::kLinear, 80000);
  // The block follows "chr1\0" at the end of the header.
  size_t at = s.bytes.find(std::string("chr1\0", 5), s.bytes.find("DICT:chr1") + 10);
  ASSERT_NE(at, std::string::npos);
  at += 5;
  // The block holds five 32-bit fields (bin width, n, longest feature, one more, record count) and
  // then n + 1 offsets of 64 bits, hence the base of 20 and the step of 8.
  EXPECT_EQ(le32(s.bytes, at), 8000);
  int32_t n = le32(s.bytes, at + 4);
  // The file has no field for the first bin, so the offsets must start at bin 0: 10 leading bins
  // plus 3 entries make 13 offsets, and n is one less.
  EXPECT_EQ(n, 10 + 3 - 1);  // firstBin + entries - 1
  EXPECT_EQ(le32(s.bytes, at + 16), 2);
  for (int k = 0; k <= 10; ++k) EXPECT_EQ(le64(s.bytes, at + 20 + 8 * k), 0) << k;
  EXPECT_EQ(le64(s.bytes, at + 20 + 8 * 11), 100);
  EXPECT_EQ(le64(s.bytes, at + 20 + 8 * 12), 300);
  EXPECT_EQ(at + 20 + 8 * 13, s.bytes.size());

  LinearIndex back(GenomeIndex::Param{});
  ASSERT_TRUE(back.loadIndices(s.data.c_str()));
  auto* ci = dynamic_cast<LinearChrIndex*>(back.getContigIndex("chr1"));
  ASSERT_NE(ci, nullptr);
  // The leading repeats come back as ordinary entries, so the loaded index starts at bin 0 with 13
  // of them, yet covers the same offsets.
  EXPECT_EQ(ci->firstBin(), 0);
  EXPECT_EQ(ci->bins().size(), 13u);
  EXPECT_EQ(ci->startOffset(), 0);
  EXPECT_EQ(ci->endOffset(), 300);
  EXPECT_EQ(back.total(), 2);
}

TEST(LinearIndexFile, IntervalStartsAreOneBasedOnDisk) {
  SavedIdx s;
  saveOneContig(s, LinearIndex::kIntervalTree, 99);
  // The dictionary property also ends in this name, so the search goes from the back to find the
  // contig's own block.
  size_t at = s.bytes.rfind(std::string("chr1\0", 5)) + 5;
  EXPECT_EQ(le32(s.bytes, at), 1);
  EXPECT_EQ(le32(s.bytes, at + 4), 100);     // start + 1
  EXPECT_EQ(le32(s.bytes, at + 8), 9100);    // end
  EXPECT_EQ(le64(s.bytes, at + 12), 0);      // start offset
  // The file stores a size where memory holds an end offset: 300 - 0.
  EXPECT_EQ(le32(s.bytes, at + 20), 300);    // size

  LinearIndex back(GenomeIndex::Param{});
  ASSERT_TRUE(back.loadIndices(s.data.c_str()));
  EXPECT_EQ(back.type(), LinearIndex::kIntervalTree);
  auto* ci = dynamic_cast<IntervalTreeChrIndex*>(back.getContigIndex("chr1"));
  ASSERT_NE(ci, nullptr);
  // Loading takes the 1 off again, back to the zero-based start.
  EXPECT_EQ(ci->tree().intervals()[0].start, 99u);
  Chunks chunks;
  // The interval covers [99, 9100), so 9099 is its last position. Queries that begin at 9100 or
  // end at 99 only touch it and find nothing.
  EXPECT_TRUE(ci->query(9099, 9100, chunks));
  EXPECT_EQ(chunks, (Chunks{{0, 300}}));
  chunks.clear();
  EXPECT_FALSE(ci->query(9100, 20000, chunks));
  EXPECT_FALSE(ci->query(0, 99, chunks));
}

TEST(LinearIndexFile, HeaderKeepsSizeTimeAndDictionary) {
  ScratchDir dir;
  std::string data = dir.file("x.vcf");
  spill(data, "0123456789");
  LinearIndex index(params(), LinearIndex::kLinear);
  std::string c1 = "chrA", c2 = "chrB";
  index.setContigs({{c1.c_str(), 0, 5000}, {c2.c_str(), 0, 7000}});
  auto* ci = index.newContigIndex("chrA");
  ci->setOffset(0);
  ci->add(5, 6, 10);
  ci->startBin();
  index.addContigIndex(ci);
  ASSERT_TRUE(index.saveIndices(data.c_str()));
  struct stat st;
  ASSERT_EQ(stat(data.c_str(), &st), 0);

  LinearIndex back(GenomeIndex::Param{});
  testing::internal::CaptureStderr();
  ASSERT_TRUE(back.loadIndices(data.c_str()));
  // A fresh index must load without a warning about its age.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(back.indexedFile(), data);
  EXPECT_EQ(back.fileSize(), 10);
  // Stored in milliseconds, while stat gives seconds.
  EXPECT_EQ(back.fileTime(), int64_t(st.st_mtime) * 1000);
  EXPECT_EQ(back.version(), 3);
  ASSERT_EQ(back.properties().size(), 2u);
  EXPECT_EQ(back.properties()[1], (std::pair<std::string, std::string>{"DICT:chrB", "7000"}));
  // Dictionary contigs come first, in dictionary order, even without an index.
  ASSERT_EQ(back.contigs().size(), 2u);
  EXPECT_STREQ(back.contigs()[1].name, "chrB");
  EXPECT_EQ(back.getContigIndex("chrB"), nullptr);

  // A data file that cannot be opened: both fields unknown, and no size check.
  LinearIndex again(params(), LinearIndex::kLinear);
  std::string gone = dir.file("gone.vcf");
  ASSERT_TRUE(again.saveIndices(gone.c_str()));
  std::string bytes = slurp(gone + ".idx");
  // Three 4-byte fields make 12 bytes, followed by the data path with its terminator; the size
  // comes next and the time 8 bytes later.
  size_t at = 12 + gone.size() + 1;
  EXPECT_EQ(le64(bytes, at), 4294967295);
  EXPECT_EQ(le64(bytes, at + 8), 4294967295);
  // The file now exists with a real size that differs from the stored one, and loading must still
  // succeed because the stored value means unknown.
  spill(gone, "now it has some bytes");
  LinearIndex loaded(GenomeIndex::Param{});
  EXPECT_TRUE(loaded.loadIndices(gone.c_str()));
}

TEST(LinearIndexFile, OutdatedIndexOnlyWarns) {
  ScratchDir dir;
  std::string data = dir.file("x.vcf");
  spill(data, "0123456789");
  LinearIndex index(params(), LinearIndex::kLinear);
  ASSERT_TRUE(index.saveIndices(data.c_str()));
  struct utimbuf later {0, 0};
  // Moves the data file's time 100 seconds ahead, which makes the index old without having to
  // wait.
  later.modtime = time(nullptr) + 100;
  ASSERT_EQ(utime(data.c_str(), &later), 0);
  LinearIndex back(GenomeIndex::Param{});
  testing::internal::CaptureStderr();
  EXPECT_TRUE(back.loadIndices(data.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: outdated index file " + data + ".idx\n");

  // A stored time with milliseconds above the file's whole second is current.
  std::string bytes = slurp(data + ".idx");
  // The extra 8 steps over the size field to the time.
  size_t at = 12 + data.size() + 1 + 8;
  // Half a second past the file's time as stat reports it, so comparing the two must not raise the
  // warning.
  int64_t ms = int64_t(later.modtime) * 1000 + 500;
  memcpy(bytes.data() + at, &ms, 8);
  spill(data + ".idx", bytes);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(back.loadIndices(data.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A version-2 header with a sequence dictionary, written by hand.
std::string version2File(const std::string& indexed, int64_t size) {
  std::string b;
  auto i32 = [&](int32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
  auto i64 = [&](int64_t v) { b.append(reinterpret_cast<const char*>(&v), 8); };
  // Appends one byte more than the length, which writes the terminating zero that ends each string
  // in the file.
  auto str = [&](const std::string& s) { b.append(s.c_str(), s.size() + 1); };
  b += "TIDX";
  i32(1);
  i32(2);
  str(indexed);
  i64(size);
  i64(4294967295);
  str("");
  i32(0x8000);
  i32(2);
  str("chr1");
  i32(1000);
  str("chr2");
  i32(2000);
  // One block for two dictionary entries: chr1 is known by name and length but has no index of its
  // own.
  i32(1);  // contigs
  str("chr2");
  i32(8000);
  i32(0);  // n: n + 1 offsets follow
  i32(1);  // longest feature
  i32(0);
  i32(1);  // records
  i64(0);
  return b;
}

TEST(LinearIndexFile, OldDictionaryBecomesProperties) {
  ScratchDir dir;
  std::string data = dir.file("v2.vcf");
  spill(data, "abc");
  spill(data + ".idx", version2File(data, 3));
  LinearIndex index(GenomeIndex::Param{});
  ASSERT_TRUE(index.loadIndices(data.c_str()));
  // Loading turns the old header into the current form: version 3, no flags, and the dictionary as
  // DICT properties, which is what a later save writes.
  EXPECT_EQ(index.version(), 3);
  EXPECT_EQ(index.flags(), 0);
  ASSERT_EQ(index.properties().size(), 2u);
  EXPECT_EQ(index.properties()[0], (std::pair<std::string, std::string>{"DICT:chr1", "1000"}));
  ASSERT_EQ(index.contigs().size(), 2u);
  EXPECT_NE(index.getContigIndex("chr2"), nullptr);

  ASSERT_TRUE(index.saveIndices(data.c_str()));
  std::string bytes = slurp(data + ".idx");
  EXPECT_EQ(le32(bytes, 8), 3);
  // Fixed fields 12, path and terminator, size and time 16, an empty string 1 and the flags 4 lead
  // to the property count.
  size_t at = 12 + data.size() + 1 + 16 + 1 + 4;
  EXPECT_EQ(le32(bytes, at), 2) << "property count";
}

TEST(LinearIndexFile, BadFilesFailWithTheirMessage) {
  ScratchDir dir;
  std::string data = dir.file("b.vcf");
  spill(data, "abc");
  // The stored size, 3, matches the data, so a patched copy fails for its patched field and not
  // for a size mismatch.
  const std::string good = version2File(data, 3);
  std::string idx = data + ".idx";
  // Offsets into the good file: the contig block starts after the dictionary.
  size_t block = good.size() - (5 + 4 * 5 + 8);
  auto patch32 = [&](size_t at, int32_t v) {
    std::string b = good;
    memcpy(b.data() + at, &v, 4);
    return b;
  };
  // Two prefixes, because the message tells whether the header or the contig blocks failed.
  std::string loadIndices = "Failed to load indices from index file " + idx + ": ";
  std::string loadHeader = "Failed to load header from index file " + idx + ": ";
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"TIDY" + good.substr(4), "File " + idx + " is not an index file\n"},
      {patch32(4, 3), "File " + idx + " is not an index file\n"},
      {good.substr(0, 2), loadHeader + "file truncated\n"},
      {good.substr(0, 30), loadHeader + "file truncated\n"},
      {patch32(12 + data.size() + 1 + 16 + 1 + 4, -1), loadHeader + "invalid sequence dictionary size\n"},
      {patch32(block - 4, -5), loadIndices + "invalid contig count\n"},
      {patch32(block + 5, 0), loadIndices + "invalid bin width\n"},
      {patch32(block + 5, -8000), loadIndices + "invalid bin width\n"},
      {patch32(block + 9, -1), loadIndices + "invalid bin count\n"},
      // A huge count in a short file: a short read, not a huge allocation.
      {patch32(block + 9, 0x7fffffff), loadIndices + "file truncated\n"},
      {patch32(block - 4, 0x7fffffff), loadIndices + "file truncated\n"},
      {good.substr(0, good.size() - 3), loadIndices + "file truncated\n"},
      {good.substr(0, block - 4) + std::string("\2\0\0\0", 4) + good.substr(block) + good.substr(block),
       loadIndices + "contig chr2 is listed twice\n"},
      {[&] {
         // Two contigs each claim 0x7fffffff records. One such count fits in 32 signed bits, but
         // the sum of two does not.
         std::string b = patch32(block + 21, 0x7fffffff);
         std::string second = b.substr(block);
         // Renames the second copy to chr3; with the same name it would be the duplicate-contig
         // case again.
         second[3] = '3';
         return b.substr(0, block - 4) + std::string("\2\0\0\0", 4) + b.substr(block) + second;
       }(),
       loadIndices + "invalid record count\n"},
  };
  for (const Case& c : cases) {
    spill(idx, c.bytes);
    LinearIndex index(GenomeIndex::Param{});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(index.loadIndices(data.c_str()));
    // Compares the whole output, so a second message or a warning would fail the row too.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  // Every prefix of a good file fails cleanly.
  for (size_t n = 0; n < good.size(); ++n) {
    spill(idx, good.substr(0, n));
    LinearIndex index(GenomeIndex::Param{});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(index.loadIndices(data.c_str())) << n;
    // A refusal must also say why, wherever the file is cut, the empty file included.
    EXPECT_NE(testing::internal::GetCapturedStderr(), "") << n;
  }

  spill(idx, good);
  // One byte more than the header records. Unlike an outdated time, which only warns, a different
  // size makes loading fail.
  spill(data, "abcd");
  LinearIndex index(GenomeIndex::Param{});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(index.loadIndices(data.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "File size mismatch in index header " + idx + "\n");

  std::remove(idx.c_str());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(index.loadIndices(data.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to open index file " + idx + ": No such file or directory\n");
}

// This layout stores a size beside each start offset, and the difference of two BGZF virtual
// offsets is not a byte count. The ".gz" name alone is enough for the refusal, since no data file
// exists here, and no .idx file may be left behind.
TEST(LinearIndexFile, IntervalTreeRefusesCompressedData) {
  ScratchDir dir;
  std::string data = dir.file("c.vcf.gz");
  LinearIndex index(params(), LinearIndex::kIntervalTree);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(index.saveIndices(data.c_str()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot index BGZF-compressed data"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(data + ".idx"));
}

TEST(LinearIndexFile, UnwritablePlaceFails) {
  LinearIndex index(params(), LinearIndex::kLinear);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(index.saveIndices("/nonexistent-dir/x.vcf"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to create index file /nonexistent-dir/x.vcf.idx: No such file or directory\n");
}

const std::vector<ContigSpec> kContigs = {{"chr1", 3000000}, {"chr2", 1500000}, {"chrM", 16569}};

// The parameter is the layout, so the test below runs once for each.
class LinearIndexLayouts : public testing::TestWithParam<int32_t> {};

// Written in one pass and from three appended parts, in both layouts, saved,
// loaded and queried: every answer equals the plain filter.
TEST_P(LinearIndexLayouts, RoundTripAndPartsQueryAlike) {
  ScratchDir dir;
  auto records = makeRecords(kContigs, 700, 11);
  auto regions = randomRegions(kContigs, records, 200, 12);
  std::string onePass = dir.file("one.vcf"), parts = dir.file("parts.vcf");
  {
    LinearIndex index(params(), GetParam());
    writeIndexedFile(onePass, index, kContigs, records);
  }
  {
    LinearIndex index(params(), GetParam());
    // The cuts ignore contig borders and give parts of unequal size, so a contig may be spread
    // over two parts and has to be joined on appending.
    size_t third = records.size() / 3;
    writeFromParts(parts, index, kContigs, records, {0, third, 2 * third + 5, records.size()});
  }
  // With identical data files, a difference in the queries below can only come from the indexes.
  ASSERT_EQ(slurp(onePass), slurp(parts));
  LinearIndex a(GenomeIndex::Param{}), b(GenomeIndex::Param{});
  ASSERT_TRUE(a.loadIndices(onePass.c_str()));
  ASSERT_TRUE(b.loadIndices(parts.c_str()));
  EXPECT_EQ(a.type(), GetParam());
  EXPECT_EQ(b.type(), GetParam());
  // Loaded interval trees count intervals, and merged parts repeat their last ones.
  if (GetParam() == LinearIndex::kLinear) {
    EXPECT_EQ(a.total(), b.total());
  }
  ASSERT_EQ(a.contigs().size(), 3u);
  EXPECT_EQ(a.contigs()[0].end, 0u) << "lengths are not kept from the dictionary";
  // Both indexes are held to the filter's answer and not just to each other, so an error common to
  // both would still show.
  for (const Region& r : regions) {
    auto expected = bruteForce(records, r.chrom, r.start, r.end);
    EXPECT_EQ(queryKeys(a, onePass, r.chrom, r.start, r.end), expected) << r.text();
    EXPECT_EQ(queryKeys(b, parts, r.chrom, r.start, r.end), expected) << r.text();
  }
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, LinearIndexLayouts,
                         testing::Values(LinearIndex::kLinear, LinearIndex::kIntervalTree));

// Indexes written by another tool load and answer queries.
TEST(LinearIndexFile, ForeignIndexesLoadAndQuery) {
  for (const char* name : {"baseVariants.vcf", "test1.vcf"}) {
    std::string data = std::string(QV_TEST_DATA) + "/" + name;
    std::vector<Record> records;
    std::set<std::string> chroms;
    std::string text = slurp(data);
    for (size_t at = 0; at < text.size();) {
      size_t nl = text.find('\n', at);
      std::string line = text.substr(at, nl - at);
      at = nl + 1;
      if (line.empty() || line[0] == '#') continue;
      // Builds the expected records straight from the VCF columns: the position becomes a
      // zero-based start, and the end is the start plus the length of the reference allele.
      auto fields = splitByTab(line);
      uint32_t start = static_cast<uint32_t>(std::stoul(fields[1])) - 1;
      records.push_back({fields[0], start, start + static_cast<uint32_t>(fields[3].size()), fields[2], line});
      chroms.insert(fields[0]);
    }
    LinearIndex index(GenomeIndex::Param{});
    testing::internal::CaptureStderr();  // the copies are newer than their indexes
    bool loaded = index.loadIndices(data.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded) << err;
    EXPECT_EQ(index.type(), LinearIndex::kLinear);
    for (const std::string& chrom : chroms) {
      // The starts and lengths run from single bases to spans wider than a contig, and include
      // places far beyond the records, where the right answer may be empty.
      for (uint32_t start : {0u, 150u, 199u, 283u, 1000u, 50000u, 10000000u}) {
        for (uint32_t len : {1u, 5u, 300u, 100000000u}) {
          auto expected = bruteForce(records, chrom, start, start + len);
          EXPECT_EQ(queryKeys(index, data, chrom, start, start + len), expected)
              << name << " " << chrom << ":" << start << "+" << len;
        }
      }
    }
  }
}

}  // namespace

// A file saved under a temporary name and renamed: its index records the
// name the file ends up with, never the temporary one.
TEST(LinearIndexFile, RecordsTheNameGivenForTheData) {
  ScratchDir dir;
  const std::string data = dir.file("out_Ab12Cd.vcf");
  spill(data, std::string(300, 'x'));
  // The empty entry covers the default, where the index records the path it was saved for.
  for (const std::string& recorded : {std::string(), dir.file("out.vcf")}) {
    LinearIndex index(params(true), LinearIndex::kLinear);
    auto* ci = index.newContigIndex("chr1");
    ci->setOffset(0);
    ci->add(10, 11, 100);
    ci->startBin();
    index.addContigIndex(ci);
    // Has to come before the save, which writes the name into the header.
    if (!recorded.empty()) index.recordDataName(recorded);
    ASSERT_TRUE(index.saveIndices(data.c_str()));
    LinearIndex loaded(params(true), LinearIndex::kLinear);
    // No file exists under the recorded name, yet loading works, because the index is found from
    // the path passed in and not from the name stored in it.
    ASSERT_TRUE(loaded.loadIndices(data.c_str()));
    EXPECT_EQ(loaded.indexedFile(), recorded.empty() ? data : recorded);
  }
}
