/*
 * Writes small VCF files, compresses and indexes them with the bgzip and tabix tools, and checks
 * what a VCFCache returns or which error it throws. Work on a cache follows one order: setContig
 * picks the contig, load brings a window of records into memory, and query returns those of the
 * loaded records that overlap a range. Statistics appear on stderr when a cache is destroyed, so
 * some tests destroy it on purpose and parse that line. Bad files are made either by damaging
 * bytes after indexing or by handing over a broken index. The last groups read files from the test
 * data directory, with indexes made by another library.
 */
#include "readdata/vcf_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "readdata/fa_handle.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_record.h"
#include "vcf_test_util.h"
#include "test_paths.h"

namespace {

// The cache reads its settings once per process, at its first construction:
// statistics on, and a largest block small enough to overflow in a test.
// No other test of this executable depends on these two.
const bool kSettingsMade = [] {
  // This initializer runs before the tests construct a cache, and the last argument replaces a
  // value already in the environment. statsOf needs the statistics line, and the too-long line
  // test needs the 256K limit.
  setenv("VCFCACHE_DUMPSTAT", "1", 1);
  setenv("MAX_VCF_RECORD_SIZE", "256K", 1);
  return true;
}();

const char kHeader[] =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=1,length=100000>\n"
    "##contig=<ID=2,length=50000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";

// pos1 is 1-based as in the file, while the cache reports 0-based half-open spans: line("1", 10)
// comes back as "9-10". The end is the start plus the length of ref, unless info carries an END.
std::string line(const char* chrom, int pos1, const std::string& ref = "A", const std::string& info = ".") {
  return std::string(chrom) + "\t" + std::to_string(pos1) + "\t.\t" + ref + "\tC\t.\t.\t" + info + "\tGT\t0/1\n";
}

// text with the byte at `at` made a NUL.
std::string withNul(std::string text, size_t at) {
  // Replacing a byte keeps the length, so the offsets in an index built from the clean text still
  // fit.
  text[at] = '\0';
  return text;
}

// The text of the records a query returns: "pos-end" per record.
std::string spans(VCFCache& cache, int32_t start, int32_t end) {
  std::vector<VCFCache::Event*> out;
  // query returns only what an earlier load brought in. It does not read the file, so an empty
  // result can also mean that the range was never loaded.
  cache.query(start, end, out);
  std::string s;
  for (auto* e : out) s += std::to_string(e->pos) + "-" + std::to_string(e->end) + " ";
  return s;
}

struct Stat {
  unsigned long fills, seeks, records, skipped, dropped, fetched;
};

// Destroys the cache and reads back its statistics line.
Stat statsOf(std::unique_ptr<VCFCache>& cache) {
  // The line is printed by the destructor, so the capture has to begin before the reset. The
  // caller's pointer is null afterwards and needs a new cache before it is used again.
  testing::internal::CaptureStderr();
  cache.reset();
  std::string err = testing::internal::GetCapturedStderr();
  // Zeroed first, so a line that is missing or doesn't parse yields zeros rather than
  // indeterminate values.
  Stat s{};
  size_t at = err.find("stat: ");
  EXPECT_NE(at, std::string::npos) << err;
  if (at != std::string::npos) {
    EXPECT_EQ(std::sscanf(err.c_str() + at, "stat: %lu/%lu fills/seeks %lu/%lu/%lu/%lu records/skipped/dropped/fetched",
                          &s.fills, &s.seeks, &s.records, &s.skipped, &s.dropped, &s.fetched),
              6)
        << err;
  }
  return s;
}

class VCFCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test bodies from running, so they may call both tools without
    // checking for them.
    if (!vcftest::onPath("bgzip") || !vcftest::onPath("tabix")) GTEST_SKIP() << "bgzip/tabix not on PATH";
  }
  // Returns the path of the compressed file, whose .tbi lies next to it. The body lines have to be
  // in order of contig and position, as tabix requires.
  std::string make(const std::string& name, const std::string& body, const char* header = kHeader) {
    std::string p = vcftest::bgzipAndIndex(dir_, name, header + body);
    EXPECT_FALSE(p.empty());
    return p;
  }
  // Only constructs the cache and returns the message it threw, or an empty text if the file
  // opened.
  std::string openError(const std::string& path) {
    try {
      VCFCache cache(path, GenomeIndex::Param());
    } catch (const RuntimeError& e) {
      return e.what();
    }
    return "";
  }
  vcftest::ScratchDir dir_;
};

TEST_F(VCFCacheTest, OpenChecksFormatAndIndex) {
  std::string v41 = make("v41", line("1", 10), "##fileformat=VCFv4.1\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
  EXPECT_EQ(openError(v41), "");

  std::string v33 = dir_.file("v33.vcf");
  vcftest::writeFile(v33, "##fileformat=VCFv3.3\n");
  // An empty .idx can't be loaded, and the next file has no index at all, yet both are expected to
  // fail on their format. The format line is therefore checked before the index.
  vcftest::writeFile(v33 + ".idx", "");
  std::string other = dir_.file("other.vcf");
  vcftest::writeFile(other, "#CHROM\tPOS\n");
  std::string empty = dir_.file("empty.vcf");
  vcftest::writeFile(empty, "");
  std::string unindexed = dir_.file("unindexed.vcf");
  vcftest::writeFile(unindexed, std::string(kHeader) + line("1", 5));
  std::string missing = dir_.file("missing.vcf");

  EXPECT_EQ(openError(v33), "Error: Unsupported format v3.3 for vcf file " + v33 + "\n");
  EXPECT_EQ(openError(other), "Error: Unrecognized format for vcf file " + other + "\n");
  EXPECT_EQ(openError(empty), "Error: Empty vcf file " + empty + "\n");
  // tabix indexes only compressed files: the way out is compressing first.
  EXPECT_EQ(openError(unindexed), "Error: Failed to load index for " + unindexed + " (compress and index it: bgzip -c " +
                                      unindexed + " > " + unindexed + ".gz && tabix -p vcf " + unindexed +
                                      ".gz, then give " + unindexed + ".gz)\n");
  EXPECT_EQ(openError(missing), "Error: Failed to open vcf file " + missing + ": No such file or directory\n");

  // A header line holding a NUL byte: refused at the opening, whether or not
  // the algo reads the header.
  const std::string nulHeader =
      vcftest::bgzipAndIndex(dir_, "nul_header", withNul(kHeader, 36) + line("1", 10));
  // The first header line takes 21 bytes with its newline, so byte 36 is the 16th of the second
  // line, the "l" of "length". The message gives that 1-based place.
  ASSERT_FALSE(nulHeader.empty());
  EXPECT_EQ(openError(nulHeader), "Error: Corrupted vcf file " + nulHeader +
                                      " at line 2 \"##contig=<ID=1,<NUL>ength=100000>\": the line holds a NUL byte, at "
                                      "byte 16\n");
}

TEST_F(VCFCacheTest, QueryOverlapsUseEnd) {
  std::string body = line("1", 91, std::string(20, 'A')) +      // [90, 110)
                     line("1", 91, std::string(10, 'A')) +      // [90, 100)
                     line("1", 150) +                           // [149, 150)
                     line("1", 180, "A", "SVTYPE=DEL;END=5000") + // [179, 5000)
                     line("1", 250) + line("1", 3000) + line("2", 5);
  std::string path = make("q", body);
  VCFCache cache(path, GenomeIndex::Param());
  cache.setContig("1");
  cache.load(100, 200);
  // The window is half-open: the record ending at 110 overlaps it, while the one ending exactly at
  // 100 doesn't. The record at 249 starts after it.
  EXPECT_EQ(spans(cache, 100, 200), "90-110 149-150 179-5000 ");
  // Past the deletion's start, it stays because it ends beyond the window.
  cache.load(2000, 2100);
  EXPECT_EQ(spans(cache, 2000, 2100), "179-5000 ");
  cache.load(2500, 3100);
  EXPECT_EQ(spans(cache, 2500, 3100), "179-5000 2999-3000 ");

  cache.setContig("2");
  cache.load(0, 100);
  EXPECT_EQ(spans(cache, 0, 100), "4-5 ");
  // A contig the file doesn't have is no error: load finds nothing and the query is empty, as it
  // is with no contig set.
  cache.setContig("unknown");
  cache.load(0, 100);
  EXPECT_EQ(spans(cache, 0, 100), "");
  cache.setContig(nullptr);
  EXPECT_EQ(spans(cache, 0, 100), "");
}

TEST_F(VCFCacheTest, NearbyWindowsReadOnFarOnesSeek) {
  std::string body;
  // Records stand every 97 bases from 0, so the first at or after 1000 is 11 * 97 = 1067, and
  // after 2500 it is 26 * 97 = 2522.
  for (int p = 1; p <= 20000; p += 97) body += line("1", p);
  std::string path = make("seek", body);
  auto cache = std::make_unique<VCFCache>(path, GenomeIndex::Param());
  cache->setContig("1");
  cache->load(1000, 2000);
  EXPECT_EQ(spans(*cache, 1000, 1100), "1067-1068 ");
  cache->load(2500, 3000);  // within the minimum skip: reads on
  EXPECT_EQ(spans(*cache, 2500, 2600), "2522-2523 ");
  Stat s = statsOf(cache);
  // Two loads but one seek: the second window is close enough that the cache reads forward to it.
  EXPECT_EQ(s.fills, 2u);
  EXPECT_EQ(s.seeks, 1u);

  cache = std::make_unique<VCFCache>(path, GenomeIndex::Param());
  cache->setContig("1");
  cache->load(1000, 2000);
  cache->load(10000, 11000);  // far: through the index
  EXPECT_EQ(spans(*cache, 10000, 10100), "10088-10089 ");
  cache->load(5000, 6000);  // backwards: restarts the window
  EXPECT_EQ(spans(*cache, 5000, 5100), "5044-5045 ");
  // The backward load replaced the earlier windows, so positions before 5000 are no longer in
  // memory even though the file has records there.
  EXPECT_EQ(spans(*cache, 0, 4000), "");
  s = statsOf(cache);
  EXPECT_EQ(s.fills, 3u);
  // The first load, the far jump and the step back each need a seek.
  EXPECT_EQ(s.seeks, 3u);
}

TEST_F(VCFCacheTest, CopiesReadOnTheirOwnAndReportToThePrimary) {
  std::string body;
  for (int p = 1; p <= 5000; p += 10) body += line("1", p);
  std::string path = make("copy", body);
  auto primary = std::make_unique<VCFCache>(path, GenomeIndex::Param());
  std::vector<std::string> seen(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread makes its own copy and writes only its own element of seen, so no lock is
      // needed. The primary must outlive the copies, as they add their counts to it.
      VCFCache copy(*primary);
      copy.setContig("1");
      for (int s = t * 1000; s < t * 1000 + 1000; s += 100) {
        // Windows of 100 bases follow each other without overlap, so a record returned twice or
        // left out at a border would change the joined text.
        copy.load(s, s + 100);
        seen[t] += spans(copy, s, s + 100);
      }
    });
  }
  // Joining also guarantees that the copies are destroyed, so their counts have arrived before the
  // primary prints its statistics.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    std::string expected;
    for (int p = t * 1000; p < t * 1000 + 1000; p += 10) expected += std::to_string(p) + "-" + std::to_string(p + 1) + " ";
    EXPECT_EQ(seen[t], expected) << t;
  }
  Stat s = statsOf(primary);
  // Four threads times ten windows times ten records.
  EXPECT_EQ(s.fetched, 400u);
}

TEST_F(VCFCacheTest, LongLinesGrowTheBlocks) {
  std::string longRef(40000, 'A');  // well past one 16 KiB block
  // The short records around the long one show that lines before and after it survive the growth
  // of the block. The long one spans 19 to 19 + 40000 = 40019.
  std::string body = line("1", 10) + line("1", 20, longRef) + line("1", 100000 - 30);
  std::string path = make("long", body);
  VCFCache cache(path, GenomeIndex::Param());
  cache.setContig("1");
  cache.load(0, 100000);
  EXPECT_EQ(spans(cache, 0, 100000), "9-10 19-40019 99969-99970 ");
  VCFRecord r;
  VCFHeader h;
  std::vector<VCFCache::Event*> out;
  cache.query(19, 20, out);
  ASSERT_EQ(out.size(), 1u);
  // The event was fetched before the header is read, and its text is still needed by copyVCFRecord
  // afterwards, so reading the header must not disturb loaded blocks.
  cache.readHeader(h);
  copyVCFRecord(*out[0], h, r);
  EXPECT_EQ(r.ref.length, 40000);

  // Past the largest block (256 KiB here) a line cannot be read.
  std::string tooLong = make("toolong", line("1", 10, std::string(300000, 'C')));
  VCFCache big(tooLong, GenomeIndex::Param());
  big.setContig("1");
  try {
    big.load(0, 100);
    FAIL() << "expected an error";
  } catch (const RuntimeError& e) {
    // Only the beginning and end of the message are compared, which leaves the limit it prints
    // unchecked.
    EXPECT_TRUE(std::string(e.what()).starts_with("Error: Cannot handle vcf lines longer than ")) << e.what();
    EXPECT_TRUE(std::string(e.what()).ends_with(" in file " + tooLong + "\n")) << e.what();
  }
}

// A file rewritten after indexing, with the same byte layout, so the index
// still points at whole lines.
std::string loadError(const std::string& path, const std::vector<std::pair<int, int>>& windows) {
  try {
    // The windows are loaded in order on one cache, so a later one meets the state left by those
    // before it. The text returned is that of the first failure, including one from opening the
    // file.
    VCFCache cache(path, GenomeIndex::Param());
    cache.setContig("1");
    for (auto [s, e] : windows) cache.load(s, e);
  } catch (const RuntimeError& e) {
    return e.what();
  }
  return "";
}

TEST_F(VCFCacheTest, BadDataLines) {
  std::string body = line("1", 1000) + line("1", 1500) + line("1", 2500) + line("1", 2600);
  // Each replacement has the length of the line it replaces, 26 bytes for a four-digit position.
  // In the NUL row, index 17 is the INFO dot, reported as byte 18. Some rows use two windows so
  // that the bad line is met by a later load on the same cache.
  const struct {
    const char* name;
    std::string from, to;
    std::vector<std::pair<int, int>> windows;
    const char* message;
  } cases[] = {
      {"another contig", line("1", 1500), line("X", 1500), {{0, 3000}}, "Error: Corrupted index for %s\n"},
      {"unsorted", line("1", 2500), line("1", 1100), {{0, 1200}, {1300, 2000}}, "Error: Unsorted vcf file %s\n"},
      {"empty line", line("1", 2500), std::string(line("1", 2500).size() - 1, '\n') + "\n", {{0, 3000}},
       "Error: Corrupted vcf file %s at record \"\"\n"},
      // Left out of a tabix index, so only the reader can see them.
      {"POS dot", line("1", 1500), "1\t.\trs15\tA\tC\t.\t.\t.\tGT\t0/1\n", {{0, 1100}, {2400, 2700}},
       "Error: Invalid POS \".\" in vcf file %s at record \"1 . rs15 A C . . . GT 0/1\"\n"},
      {"POS empty", line("1", 1500), "1\t\trs150\tA\tC\t.\t.\t.\tGT\t0/1\n", {{0, 3000}},
       "Error: Invalid POS \"\" in vcf file %s at record \"1  rs150 A C . . . GT 0/1\"\n"},
      {"no column after POS", line("1", 1500), "1\t1500" + std::string(line("1", 1500).size() - 7, 'x') + "\n",
       {{0, 3000}}, "Error: Corrupted vcf file %s at record \"1 1500xxxxxxxxxxxxxxxxxxx\"\n"},
      // Read as a C string, the line would end at the NUL: without FORMAT and samples.
      {"a NUL in INFO", line("1", 1500), withNul(line("1", 1500), 17), {{0, 3000}},
       "Error: Corrupted vcf file %s at record \"1 1500 . A C . . <NUL> GT 0/1\": the line holds a NUL byte, at byte "
       "18\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The index is made from the good body, and only then is the data replaced. Running tabix on
    // the changed text would refuse it or leave lines out.
    std::string path = make("bad" + std::to_string(n++), body);
    std::string changed = std::string(kHeader) + body;
    changed.replace(changed.find(c.from), c.from.size(), c.to);
    // A replacement of another length would shift the lines after it, and the case would then test
    // a wrong offset instead of its bad line.
    ASSERT_EQ(changed.size(), std::string(kHeader).size() + body.size());
    std::string plain = path.substr(0, path.size() - 3);
    vcftest::writeFile(plain, changed);
    // Overwrites the .gz but not its .tbi. The whole text fits one BGZF block, so an index offset
    // is just a place in the decompressed text and stays valid however the block compresses.
    ASSERT_EQ(std::system(("bgzip -f " + plain).c_str()), 0);
    char expected[512];
    std::snprintf(expected, sizeof expected, c.message, path.c_str());
    EXPECT_EQ(loadError(path, c.windows), expected) << c.name;
  }

  // Data that stops inside a line.
  std::string cut = dir_.file("cut.vcf");
  std::string text = std::string(kHeader) + body;
  // Drops just the final newline. Here the index is built from the cut text, so only the data is
  // wrong.
  vcftest::writeFile(cut, text.substr(0, text.size() - 1));
  ASSERT_EQ(std::system(("bgzip -f " + cut + " && tabix -f -p vcf " + cut + ".gz").c_str()), 0);
  EXPECT_EQ(loadError(cut + ".gz", {{0, 3000}}), "Error: Truncated vcf file " + cut + ".gz\n");
  // A NUL byte after the last newline: the same, and the NUL named.
  vcftest::writeFile(cut, text + std::string(1, '\0'));
  ASSERT_EQ(std::system(("bgzip -f " + cut + " && tabix -f -p vcf " + cut + ".gz").c_str()), 0);
  EXPECT_EQ(loadError(cut + ".gz", {{0, 3000}}),
            "Error: Truncated vcf file " + cut + ".gz at its last line \"<NUL>\": the line holds a NUL byte, at byte 1\n");
}

TEST_F(VCFCacheTest, FirstRecordAndHeader) {
  std::string path = make("first", line("2", 7, "AC") + line("2", 9));
  VCFCache cache(path, GenomeIndex::Param());
  cache.setContig("2");
  cache.load(0, 5);  // the handle is somewhere inside the file
  VCFHeader h;
  std::vector<char> buffer;
  VCFCache::Event* e = cache.readFirstRecord(h, buffer);
  ASSERT_NE(e, nullptr);
  // The cache ends each column with a NUL in place of the tab, so the line read as a C string is
  // its CHROM column alone.
  EXPECT_STREQ(e->line, "2");
  EXPECT_EQ(e->pos, 6);
  EXPECT_EQ(e->end, 8);
  EXPECT_EQ(h.samples, std::vector<std::string>{"S1"});
  // Reading goes on where it stood.
  cache.load(5, 20);
  // readFirstRecord goes back to the start of the file. Had it moved the cache's own place or
  // dropped its records, one of these two would be missing or come twice.
  EXPECT_EQ(spans(cache, 0, 20), "6-8 8-9 ");

  std::string none = make("none", "");
  VCFCache noData(none, GenomeIndex::Param());
  // A file with a header but no records gives null, not an error.
  EXPECT_EQ(noData.readFirstRecord(h, buffer), nullptr);
}

// A CRLF file's CR is no part of its records' last column.
TEST_F(VCFCacheTest, CrlfLinesEndBeforeTheCr) {
  std::string text = std::string(kHeader) + line("1", 10) + line("1", 20, "AG");
  // Inserting at the newline moves it one place on, so the next search starts two bytes further.
  // Starting one byte further would find the same newline again and never end.
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
  std::string path = vcftest::bgzipAndIndex(dir_, "crlf", text);
  ASSERT_FALSE(path.empty());
  VCFCache cache(path, GenomeIndex::Param());
  VCFHeader h;
  std::vector<char> buffer;
  const VCFCache::Event* first = cache.readFirstRecord(h, buffer);
  ASSERT_NE(first, nullptr);
  // The sample is the last column, so a CR left on the line would show up here as part of the
  // genotype. The header's last sample name has the same risk.
  EXPECT_STREQ(first->column(VCFCacheEvent::kSamples), "0/1");
  EXPECT_EQ(h.samples, std::vector<std::string>{"S1"});
  cache.setContig("1");
  cache.load(0, 100);
  std::vector<VCFCache::Event*> events;
  cache.query(0, 100, events);
  ASSERT_EQ(events.size(), 2u);
  for (const VCFCache::Event* e : events) EXPECT_STREQ(e->column(VCFCacheEvent::kSamples), "0/1");
  // Position 20 with the two bases "AG" covers [19, 21).
  EXPECT_EQ(events[1]->end, 21);
}

TEST_F(VCFCacheTest, ContigLengthsComeFromTheHeader) {
  const char header[] =
      "##fileformat=VCFv4.2\n"
      "##contig=<ID=1,length=1000,assembly=a>\n"
      "##contig=<ID=9,length=5,assembly=b>\n"
      "##contig=<ID=2,length=2000,assembly=b>\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  std::string path = make("lengths", line("1", 3) + line("2", 4), header);
  VCFCache cache(path, GenomeIndex::Param());
  // Group "a" names contig 1, group "b" names 9 and 2: one indexed contig
  // each, so the first group in name order wins.
  const std::vector<Contig>& contigs = cache.contigs();
  ASSERT_EQ(contigs.size(), 2u);
  EXPECT_STREQ(contigs[0].name, "1");
  EXPECT_EQ(contigs[0].end, 1000u);
  EXPECT_STREQ(contigs[1].name, "2");
  // Contig 2 is indexed but belongs to group "b", and lengths are not mixed between groups, so its
  // length stays 0 for unknown. Contig 9 has a length but no records and is not listed.
  EXPECT_EQ(contigs[1].end, 0u);
}

TEST(VCFCacheContigs, HeaderAgainstReference) {
  std::vector<Contig> ref = {{"1", 0, 1000}, {"2", 0, 2000}};
  std::map<std::string, uint32_t> refIndex = {{"1", 0}, {"2", 1}};
  // strict matters only for a contig that the reference lacks. A different length fails either
  // way, a contig without a length is not compared, and a header sharing no contig with the
  // reference gets a warning but passes. A header without contig lines passes even when strict.
  const struct {
    const char* contigLines;
    bool strict;
    bool ok;
    const char* stderrHas;
  } cases[] = {
      {"##contig=<ID=1,length=1000>\n##contig=<ID=3,length=5>\n", false, true, ""},
      {"##contig=<ID=1,length=1000>\n##contig=<ID=3,length=5>\n", true, false,
       "Contig 3 from the vcf file %s is not present in the reference\n"},
      {"##contig=<ID=1,length=999>\n", false, false, "Contig 1 has a different size in the vcf file %s than in the reference\n"},
      {"##contig=<ID=1>\n##contig=<ID=2>\n", true, true, ""},
      {"##contig=<ID=7>\n", false, true, "Warning: Contigs in the vcf file %s do not match any contigs in the reference\n"},
      {"", true, true, ""},
  };
  if (!vcftest::onPath("bgzip") || !vcftest::onPath("tabix")) GTEST_SKIP();
  vcftest::ScratchDir dir;
  std::string path = vcftest::bgzipAndIndex(dir, "c", std::string(kHeader) + line("1", 5));
  // One cache serves all rows: the header to check is passed in separately, and the cache supplies
  // the file name for the messages.
  VCFCache cache(path, GenomeIndex::Param());
  for (const auto& c : cases) {
    std::string text = std::string("##fileformat=VCFv4.2\n") + c.contigLines + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    std::string hp = dir.file("h.vcf");
    vcftest::writeFile(hp, text);
    VCFHeader h;
    std::unique_ptr<IOHandle> in(openIOHandle(hp.c_str(), "r"));
    (void)h.read(in.get());
    testing::internal::CaptureStderr();
    EXPECT_EQ(cache.checkHeaderContigs(h, ref, refIndex, c.strict), c.ok) << c.contigLines;
    std::string err = testing::internal::GetCapturedStderr();
    char expected[512];
    std::snprintf(expected, sizeof expected, c.stderrHas, path.c_str());
    // An empty stderrHas is found in any text, so those rows check only the returned value.
    EXPECT_NE(err.find(expected), std::string::npos) << c.contigLines << err;
  }
}

TEST_F(VCFCacheTest, CheckVcfContigsAgainstAFasta) {
  std::string fa = dir_.file("ref.fa");
  vcftest::writeFile(fa, ">1\nACGTACGTAC\n>2\nACGTA\n");
  // Written by hand, so it must match the bytes above: ">1" and its newline put the first sequence
  // at offset 3, and its 10 bases, their newline and the next name line put the second at 3 + 11 +
  // 3 = 17.
  vcftest::writeFile(fa + ".fai", "1\t10\t3\t10\t11\n2\t5\t17\t5\t6\n");
  FAHandle ref(fa.c_str());
  std::string good = make("good", line("1", 1), "##fileformat=VCFv4.2\n##contig=<ID=1,length=10>\n##contig=<ID=2,length=5>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
  std::string bad = make("bad", line("1", 1), "##fileformat=VCFv4.2\n##contig=<ID=1,length=11>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
  // Without a reference there is nothing to compare, so even the file with the wrong length
  // passes.
  EXPECT_TRUE(checkVcfContigs(nullptr, bad.c_str(), true));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(checkVcfContigs(&ref, good.c_str(), true));
  // The header says 11 and the reference has 10, which is refused although strict is off.
  EXPECT_FALSE(checkVcfContigs(&ref, bad.c_str(), false));
  testing::internal::GetCapturedStderr();
}

TEST_F(VCFCacheTest, BlockSizeOverride) {
  std::string path = make("bs", line("1", 10));
  auto cache = std::make_unique<VCFCache>(path, GenomeIndex::Param());
  // The size is raised to the next power of two, 2^17 here. It is set before the first load, while
  // no block is in use.
  cache->setCacheBlockSize(100000);  // -> 131072
  cache->setContig("1");
  cache->load(0, 100);
  EXPECT_EQ(spans(*cache, 0, 100), "9-10 ");
  testing::internal::CaptureStderr();
  cache.reset();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" 131072/1/"), std::string::npos) << err;
}

}  // namespace

namespace {

std::string dataPath(const char* name) { return std::string(QV_TEST_DATA) + "/" + name; }

// Data lines of a VCF text on one contig.
std::string fileLines(const std::string& text, const std::string& contig) {
  std::string out;
  for (size_t p = 0, n; p < text.size(); p = n + 1) {
    // The text must end in a newline, because p moves on from the newline found. Adding the tab to
    // the contig name keeps "1" from matching lines of contig "10".
    n = text.find('\n', p);
    std::string l = text.substr(p, n - p + 1);
    if (l[0] != '#' && l.compare(0, contig.size() + 1, contig + "\t") == 0) out += l;
  }
  return out;
}

std::string cachedLines(VCFCache& cache, const char* contig) {
  cache.setContig(contig);
  // The window is longer than any human chromosome, so the whole contig is loaded at once.
  cache.load(0, 300000000);
  std::vector<VCFCache::Event*> out;
  cache.query(0, 300000000, out);
  std::string s;
  for (auto* e : out) {
    // The columns are separated by NULs, so the length has to be given: a plain C string would
    // stop after CHROM. Turning the NULs back into tabs restores the line as it stands in the
    // file.
    std::string l(e->line, e->columnOffset[VCFCacheEvent::kLineEnd]);
    std::replace(l.begin(), l.end(), '\0', '\t');
    s += l + "\n";
  }
  return s;
}

// Indexes written by another library: a plain VCF with its .idx and a bgzipped
// one with its .tbi.
TEST(VCFCacheForeignIndexes, ReadsEveryRecord) {
  std::string plain = dataPath("test1.vcf");
  VCFCache idx(plain, GenomeIndex::Param());
  std::string text = vcftest::readFile(plain);
  EXPECT_EQ(cachedLines(idx, "1"), fileLines(text, "1"));
  EXPECT_EQ(cachedLines(idx, "2"), fileLines(text, "2"));

  // From here on bgzip is needed to decompress the expected text. The plain file above needs no
  // tool.
  if (!vcftest::onPath("bgzip")) GTEST_SKIP();
  std::string gz = dataPath("4featuresHG38Header.vcf.gz");
  VCFCache tbi(gz, GenomeIndex::Param());
  std::string lines = cachedLines(tbi, "chr6");
  EXPECT_EQ(lines, fileLines(vcftest::run("bgzip -dc " + gz), "chr6"));
  // Without this count, two empty texts would also compare equal.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4);
  // The index knows no lengths; the header does.
  const std::vector<Contig>& contigs = tbi.contigs();
  ASSERT_EQ(contigs.size(), 1u);
  EXPECT_STREQ(contigs[0].name, "chr6");
  EXPECT_EQ(contigs[0].end, 170805979u);

  // A pre-4 file with a valid index is refused by its format line.
  std::string old = dataPath("vcfexample.vcf.gz");
  try {
    VCFCache cache(old, GenomeIndex::Param());
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Unrecognized format for vcf file " + old + "\n");
  }
}

TEST(VCFCacheForeignIndexes, TruncatedBgzfFails) {
  vcftest::ScratchDir dir;
  std::string cut = dir.file("cut.vcf.gz");
  vcftest::writeFile(cut, vcftest::readFile(dataPath("vcfexample.vcf.truncated.gz")));
  // The index is that of the complete file, so it points at data beyond the cut.
  vcftest::writeFile(cut + ".tbi", vcftest::readFile(dataPath("vcfexample.vcf.gz.tbi")));
  testing::internal::CaptureStderr();
  try {
    VCFCache cache(cut, GenomeIndex::Param());
    // Opening and loading share one try block, since the reader may meet the cut in either step.
    cache.setContig("20");
    cache.load(0, 2000000);
    ADD_FAILURE() << "a truncated file was read";
  } catch (const RuntimeError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Error: Failed to read vcf file " + cut)) << e.what();
  }
  // Ends the capture and drops the text: the message under test is the one in the exception.
  testing::internal::GetCapturedStderr();
}

}  // namespace

namespace {

// An index that cannot be loaded (wrong magic, unknown version, cut short)
// refuses the file with the reader's message.
TEST(VCFCacheBadIndex, Refused) {
  vcftest::ScratchDir dir;
  std::string idx = dataPath("test1.vcf.idx");
  std::string goodIdx = vcftest::readFile(idx);
  std::string gzTbi = vcftest::readFile(dataPath("4featuresHG38Header.vcf.gz.tbi"));
  std::string badVersion = goodIdx;
  badVersion[4] = 99;  // the .idx layout type word follows its 4-byte magic
  const struct {
    const char* data;
    const char* index;
    std::string indexBytes;
  } cases[] = {
      {"test1.vcf", ".idx", "not an index at all"},
      {"test1.vcf", ".idx", badVersion},
      {"test1.vcf", ".idx", goodIdx.substr(0, goodIdx.size() / 2)},
      {"4featuresHG38Header.vcf.gz", ".tbi", gzTbi.substr(0, 20)},
      {"4featuresHG38Header.vcf.gz", ".tbi", "BGZF:TBI\x02"},  // another tabix version, compressed below
  };
  int n = 0;
  for (const auto& c : cases) {
    // The running number keeps the copies apart, and the original name stays at the end because
    // the hint depends on whether the path ends in .gz.
    std::string name = std::to_string(n++) + "_" + c.data;
    std::string path = dir.file(name);
    vcftest::writeFile(path, vcftest::readFile(dataPath(c.data)));
    if (c.indexBytes.starts_with("BGZF:")) {
      // "BGZF:" is only a marker of this table and is removed before compressing. The 64 zero
      // bytes make the file long enough that it is refused for its magic and not for being cut
      // short.
      std::string raw = c.indexBytes.substr(5) + std::string(64, '\0');
      vcftest::writeFile(path + ".raw", raw);
      ASSERT_EQ(std::system(("bgzip -c " + path + ".raw > " + path + c.index).c_str()), 0);
    } else {
      vcftest::writeFile(path + c.index, c.indexBytes);
    }
    testing::internal::CaptureStderr();
    try {
      VCFCache cache(path, GenomeIndex::Param());
      ADD_FAILURE() << "loaded " << path;
    } catch (const RuntimeError& e) {
      // A damaged index is made again like a missing one.
      std::string hint = path.ends_with(".gz") ? " (make it with: tabix -p vcf " + path + ")"
                                               : " (compress and index it: bgzip -c " + path + " > " + path +
                                                     ".gz && tabix -p vcf " + path + ".gz, then give " + path + ".gz)";
      EXPECT_EQ(std::string(e.what()), "Error: Failed to load index for " + path + hint + "\n");
    }
    testing::internal::GetCapturedStderr();
  }
}

}  // namespace

namespace {

// Blocks that fall behind the window take exactly their own events with them,
// even when the next block starts at the same position: a stale event would
// point at text that a later fill overwrites.
TEST(VCFCacheBlocks, TrimmedBlocksTakeTheirEvents) {
  if (!vcftest::onPath("bgzip") || !vcftest::onPath("tabix")) GTEST_SKIP();
  std::string body;
  for (int i = 0; i < 1000; ++i) body += line("1", 1000);  // [999, 1000), many blocks
  // Starts at 999 like the thousand before it but reaches 50000, so it must stay while its
  // neighbours are dropped. Telling them apart by start position alone would not work.
  body += line("1", 1000, "A", "END=50000");
  for (int p = 1002; p < 3000; ++p) body += line("1", p);
  vcftest::ScratchDir dir;
  std::string path = vcftest::bgzipAndIndex(dir, "same", std::string(kHeader) + body);
  VCFCache cache(path, GenomeIndex::Param());
  cache.setContig("1");
  // Fills blocks with the records at 999, so that the next load has blocks to drop and use again.
  cache.load(0, 1000);
  cache.load(1000, 3000);  // drops the blocks of short records, refills from the free list
  std::vector<VCFCache::Event*> out;
  cache.query(999, 3000, out);
  // Positions 1002 to 2999 give 1998 records, and the long one makes 1999.
  ASSERT_GT(out.size(), 1998u);
  for (auto* e : out) {
    ASSERT_STREQ(e->line, "1");
    // POS is the NUL-terminated text just before ID.
    const char* posText = e->line + 2;
    ASSERT_EQ(std::atoi(posText) - 1, e->pos);
  }
}

}  // namespace
