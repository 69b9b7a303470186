/*
 * Tests the BAM output of haplotypes and realigned reads, from building single records to joining
 * files. Part writers made from a main writer queue records, flush what is settled and close; the
 * main writer then merges the parts in shard order, holding back records that a later part could
 * still precede. Closing the main writer drains its queue, and only commit gives the output its
 * final name. The tests after that check HapRead and RealignedRead, whose toRecord fills the
 * records that get pushed.
 */
#include "algo/vcall/hap_bam_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "base/exception.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/bamimpl/bam_test_util.h"
#include "readdata/output_sam_header.h"
#include "readdata/sam_header.h"
#include "test_paths.h"

namespace {

using bamtest::run;

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A record of the callers' form: 10M at pos with the region tags.
BamRecord* makeRecord(int32_t tid, int32_t pos, const char* name, unsigned regionStart, unsigned regionEnd,
                      int hap, int readIndex = -1) {
  BamRecord* b = newBamRecord();
  // A CIGAR word holds the length above the low four bits and the operation in them.
  const uint32_t cigar = 10u << 4 | kCigarM;
  const uint8_t quals[10] = {30, 30, 30, 30, 30, 30, 30, 30, 30, 30};
  // A negative readIndex makes a haplotype record: flag 64 and no ZR tag. Reads get flag 0 and
  // both tags.
  EXPECT_EQ(bam1_build(b, name, static_cast<int>(std::strlen(name)), readIndex < 0 ? 64 : 0, tid, pos, pos + 10, 60,
                       1, &cigar, -1, -1, 0, 10, "ACGTACGTAC", quals, 0, nullptr),
            0);
  char tag[64];
  std::snprintf(tag, sizeof tag, "A%u_%u_H%d", regionStart, regionEnd, hap);
  // The length includes the terminating zero, which belongs to a Z tag's value.
  EXPECT_EQ(bam1_aux_append(b, "ZH", 'Z', static_cast<int>(std::strlen(tag)) + 1, tag), 0);
  if (readIndex >= 0) {
    std::snprintf(tag, sizeof tag, "A%u_%u_H%d_R%d", regionStart, regionEnd, hap, readIndex);
    EXPECT_EQ(bam1_aux_append(b, "ZR", 'Z', static_cast<int>(std::strlen(tag)) + 1, tag), 0);
  }
  // Tests either wrap the returned record in a unique_ptr or hand it to push and do not touch it
  // again.
  return b;
}

// A record of read with the callers' region tags.
BamRecord* taggedRecord(Read& read, unsigned regionStart, unsigned regionEnd, int hap, int readIndex) {
  BamRecord* b = newBamRecord();
  EXPECT_EQ(read.toRecord(b), 0);
  char tag[64];
  std::snprintf(tag, sizeof tag, "A%u_%u_H%d", regionStart, regionEnd, hap);
  EXPECT_EQ(bam1_aux_append(b, "ZH", 'Z', static_cast<int>(std::strlen(tag)) + 1, tag), 0);
  // As in makeRecord, only reads get ZR, so a reader can tell the two kinds apart by that tag.
  if (readIndex >= 0) {
    std::snprintf(tag, sizeof tag, "A%u_%u_H%d_R%d", regionStart, regionEnd, hap, readIndex);
    EXPECT_EQ(bam1_aux_append(b, "ZR", 'Z', static_cast<int>(std::strlen(tag)) + 1, tag), 0);
  }
  return b;
}

// The bounds go into the ZH and ZR tags, which lets a test count records per region after merging.
// start also places the records.
struct Region {
  int32_t tid;
  unsigned start, end;
};

class HapBamWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this buffer, so it has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/hapbam_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The writers' header is built from this existing BAM, so the contig numbers 0 and 1 used
    // below refer to its contigs.
    input_.reset(openReadInput(std::string(QV_TESTS_DIR) + "/algo/data/range.bam", nullptr, false));
    header_ = std::make_unique<SamHeader>(std::vector<BAMHandle*>{input_.get()}, std::vector<ReadHeaderModifier*>{}, 1);
    output_ = std::make_unique<OutputSamHeader>(header_.get());
    // Turns up as the @PG line that the merge test looks for.
    addProgramRecord(*output_, "quorvale-HapTest", "driver --algo HapTest", "");
    readGroup_.id = "1";
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Writes one part the way an engine does: before each region everything
  // more than `margin` behind its start is flushed; each region gets two
  // haplotypes and three reads, pushed out of order.
  std::string writePart(HapBamWriter& main, const std::string& name, const std::vector<Region>& regions) {
    HapBamWriter part(main);
    EXPECT_TRUE(part.isPart());
    EXPECT_EQ(part.header(), main.header());
    const std::string p = path(name);
    part.open(p.c_str());
    for (const Region& r : regions) {
      // start is unsigned, so subtracting 50 from a smaller value would wrap to a huge position;
      // such regions flush at 0 instead.
      part.flush(r.start < 50 ? 0 : static_cast<int32_t>(r.start - 50));
      const int32_t s = static_cast<int32_t>(r.start);
      // One read realigned to haplotype 1 and haplotype 0 as a HapRead.
      std::string bases = "TACGTACGTACG";
      std::vector<uint8_t> quals(bases.size(), 25);
      Cigar readCigar("12M");
      Read source;
      source.name = "readC";
      source.seq = bases.data();
      source.qual = quals.data();
      source.seqLen = 12;
      source.tid = r.tid;
      // The read starts one base before the aligned part: the clip below drops the first and last
      // of its 12 bases, which leaves ACGTACGTAC at s + 30.
      source.pos = static_cast<uint32_t>(s + 29);
      source.end = source.pos + 12;
      source.cigar = readCigar.data();
      source.nCigar = 1;
      source.mapq = 50;
      source.mtid = r.tid;  // the haplotype's mate contig comes from here
      source.readGroup = &readGroup_;
      ReadClip clip{};
      clip.read = &source;
      clip.queryStart = 1;
      clip.queryEnd = 11;
      clip.refStart = source.pos + 1;
      clip.refEnd = source.pos + 11;
      // The cigar is relative to the start given here, and 1 is the haplotype number, matching the
      // H1 in the tag.
      RealignedRead realigned(clip, s + 30, Cigar("10M"), 1, false);
      // Pushed first although it lies furthest right: the records arrive at s + 30, s, s + 5, s
      // and s + 5, so the writer has to sort them.
      part.push(taggedRecord(realigned, r.start, r.end, 1, 2));
      Haplotype hap;
      hap.bases = "ACGTACGTAC";
      hap.len = 10;
      hap.genomeLoc = GenomeLoc{s, s + 10, nullptr};
      hap.cigar = Cigar("10M");
      HapRead hapRead(hap, source);
      part.push(taggedRecord(hapRead, r.start, r.end, 0, -1));
      part.push(makeRecord(r.tid, s + 5, "readA", r.start, r.end, 0, 0));
      part.push(makeRecord(r.tid, s, "HAPLOTYPE", r.start, r.end, 1));
      part.push(makeRecord(r.tid, s + 5, "readB", r.start, r.end, -1, 1));
    }
    // Close writes whatever the flushes left queued; only then is the part complete and ready to
    // be merged.
    part.close();
    EXPECT_EQ(part.queued(), 0u);
    return p;
  }

  std::string dir_;
  // Declared in order of dependence: header_ is built on input_ and output_ on header_ through raw
  // pointers. Members are destroyed in reverse, so the users go first.
  std::unique_ptr<BAMHandle> input_;
  std::unique_ptr<SamHeader> header_;
  std::unique_ptr<OutputSamHeader> output_;
  ReadGroupRecord readGroup_;
};

// Contig decides first, then position, then strand, then name: z at 99 precedes a at 100, and
// position 100 on contig 0 precedes position 0 on contig 1.
TEST(BamRecordOrderTest, OrdersByPositionStrandThenName) {
  std::unique_ptr<BamRecord, BamRecordFree> a(makeRecord(0, 100, "b", 0, 1, 0, 0));
  std::unique_ptr<BamRecord, BamRecordFree> b(makeRecord(0, 100, "a", 0, 1, 0, 0));
  std::unique_ptr<BamRecord, BamRecordFree> c(makeRecord(0, 99, "z", 0, 1, 0, 0));
  std::unique_ptr<BamRecord, BamRecordFree> d(makeRecord(1, 0, "a", 0, 1, 0, 0));
  BamRecordOrder less;
  EXPECT_TRUE(less(b.get(), a.get()));
  EXPECT_TRUE(less(c.get(), b.get()));
  EXPECT_TRUE(less(a.get(), d.get()));
  b->flag |= 0x10;  // reverse strand goes after forward at one position
  EXPECT_TRUE(less(a.get(), b.get()));
  a->mpos = 5;
  // The copy differs only in mate position, so that field alone must break the tie. Checking both
  // directions shows the order is strict.
  std::unique_ptr<BamRecord, BamRecordFree> a2(bam1_dup(a.get()));
  a2->mpos = 6;
  EXPECT_TRUE(less(a.get(), a2.get()));
  EXPECT_FALSE(less(a2.get(), a.get()));
}

TEST_F(HapBamWriterTest, FlushWritesOnlyWhatCannotBeOvertaken) {
  HapBamWriter main(*header_, *output_, {});
  HapBamWriter part(main);
  const std::string p = path("part.bam");
  part.open(p.c_str());
  // Pushed in descending order, so the queue and not the call order has to bring r1 out first.
  part.push(makeRecord(0, 200, "r2", 200, 300, 0, 0));
  part.push(makeRecord(0, 100, "r1", 100, 200, 0, 0));
  part.flush(100);  // below the smallest position: nothing
  EXPECT_EQ(part.queued(), 2u);
  // Writes r1 at 100 and keeps r2 at 200. A flush position is a promise that nothing before it
  // will be pushed later.
  part.flush(150);
  EXPECT_EQ(part.queued(), 1u);
  // A record exactly at the last flush position is still allowed, since only records before 150
  // have gone out.
  part.push(makeRecord(0, 150, "r3", 150, 250, 0, 0));
  part.close();
  EXPECT_EQ(part.queued(), 0u);

  std::unique_ptr<BAMHandle> in(openReadInput(p, nullptr, false));
  ASSERT_EQ(in->rewind(), 0);
  // The same record is passed by address to successive reads and freed once after the loop.
  BamRecord* rec = nullptr;
  std::vector<std::string> names;
  while (in->readRecord(&rec) > 0) names.push_back(bam1_qname(rec));
  freeBamRecord(rec);
  EXPECT_EQ(names, (std::vector<std::string>{"r1", "r3", "r2"}));
  EXPECT_FALSE(exists(p + ".bai"));  // parts carry no index
}

// Shards whose region windows overlap across the shard edge: every region of
// every part is written once, the file is sorted and indexed across part
// boundaries and contigs, and the parts are gone. Regions of a part start
// at or after the shard start; their records up to 50 before (writePart's
// margin).
TEST_F(HapBamWriterTest, PartsMergeIntoOneSortedIndexedBam) {
  const std::string out = path("hap.bam");
  {
    // The writer lives in its own block, so it is finished and destroyed before the file is read
    // back.
    HapBamWriter main(*header_, *output_, {});
    main.open(out.c_str());
    // Shards [0, 350), [350, 650), [650, 1000) on contig 0, then two on contig 1.
    struct Part {
      std::string name;
      std::vector<Region> regions;
      // Regions of the next shard start at or after this, and their records at most 50 before it.
      // merge is therefore given shardEnd - 50, for instance 300 after p0, as the earliest
      // position a later part may bring.
      int32_t shardEnd;
    };
    const std::vector<Part> parts{
        {"p0.bam", {{0, 100, 200}, {0, 300, 400}}, 350},
        // Starts before the last region of p0 ends: its records sort among p0's.
        {"p1.bam", {{0, 350, 450}, {0, 400, 500}, {0, 600, 700}}, 650},
        {"p2.bam", {}, 1000},
        // Same numbers on the next contig are other regions.
        {"p3.bam", {{1, 100, 200}, {1, 300, 400}}, 350},
        {"p4.bam", {{1, 360, 460}, {1, 450, 550}}, 1000},
    };
    // Parts must be merged in shard order, because records before the announced position are
    // written and cannot be preceded any more.
    for (const Part& part : parts) {
      const std::string p = writePart(main, part.name, part.regions);
      main.merge(p.c_str(), part.shardEnd - 50);
      // A successful merge deletes the part file.
      EXPECT_FALSE(exists(p)) << p;
    }
    main.close();
    EXPECT_EQ(main.queued(), 0u);
    // Until commit, the finished data is not visible under the output's name.
    EXPECT_FALSE(exists(out)) << "named before its commit";
    main.commit();
  }
  ASSERT_TRUE(exists(out + ".bai"));

  // Read back with our own reader: each region's five records exactly once.
  std::map<std::string, int> perTag;
  std::vector<std::pair<int32_t, int32_t>> order;
  {
    std::unique_ptr<BAMHandle> in(openReadInput(out, nullptr, false));
    ASSERT_EQ(in->rewind(), 0);
    BamRecord* rec = nullptr;
    while (in->readRecord(&rec) > 0) {
      const char* zh = bam1_aux_str(bam1_aux_get(rec, "ZH"));
      ASSERT_NE(zh, nullptr);
      const uint8_t* zr = bam1_aux_get(rec, "ZR");
      // Reads of one haplotype share ZH, so ZR with the read number is the key where present;
      // haplotype records have just ZH. The contig prefix keeps A100_200 on contig 0 apart from
      // the same numbers on contig 1.
      ++perTag[std::to_string(rec->tid) + ":" + (zr ? bam1_aux_str(zr) : zh)];
      order.emplace_back(rec->tid, rec->pos);
    }
    freeBamRecord(rec);
  }
  // Pairs compare contig first and then position, which is the sort order an index needs.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  std::map<std::string, int> regions;
  for (const auto& [tag, n] : perTag) {
    EXPECT_EQ(n, 1) << tag;
    // Cuts a key such as 0:A100_200_H0_R0 back to 0:A100_200, so the count per region is two
    // haplotypes plus three reads.
    ++regions[tag.substr(0, tag.find("_H"))];
  }
  const std::map<std::string, int> expected{{"0:A100_200", 5}, {"0:A300_400", 5}, {"0:A350_450", 5},
                                            {"0:A400_500", 5}, {"0:A600_700", 5}, {"1:A100_200", 5},
                                            {"1:A300_400", 5}, {"1:A360_460", 5}, {"1:A450_550", 5}};
  EXPECT_EQ(regions, expected);

  // The checks above do not need samtools and have already run; only those below are skipped.
  if (!onPath("samtools")) GTEST_SKIP() << "samtools not on PATH";
  EXPECT_EQ(std::system(("samtools quickcheck " + out).c_str()), 0);
  EXPECT_NE(run("samtools view -H " + out).find("@PG\tID:quorvale-HapTest"), std::string::npos);
  // Its index agrees with a full scan, contig by contig.
  std::map<std::string, int> scanned;
  for (const std::string& line : lines(run("samtools view " + out + " | cut -f3"))) ++scanned[line];
  std::map<std::string, int> indexed;
  for (const std::string& line : lines(run("samtools idxstats " + out))) {
    std::istringstream f(line);
    std::string name, length;
    int mapped = 0;
    f >> name >> length >> mapped;
    // idxstats also lists contigs without records, which the scan never meets, so zero counts are
    // left out before comparing.
    if (mapped) indexed[name] = mapped;
  }
  EXPECT_EQ(indexed, scanned);
  // Five regions on the first contig with five records each.
  EXPECT_EQ(scanned["CHROMOSOME_I"], 25);
  // Positions 301-400 are one-based and cover the regions starting at 300 and 360, with five
  // records each; those at 100 and 450 lie outside.
  EXPECT_EQ(run("samtools view -c " + out + " CHROMOSOME_II:301-400"), "10\n");
  // Haplotype and realigned-read records as an independent reader sees them.
  const std::string hapLine = run("samtools view " + out + " CHROMOSOME_I:601-610 | grep -m1 ZH:Z:A600_700_H0");
  // Position 600 prints as 601, the mate is the record itself, and a base quality of 40 prints as
  // I, which is 40 + 33.
  EXPECT_EQ(hapLine.rfind("HAPLOTYPE\t64\tCHROMOSOME_I\t601\t60\t10M\t=\t601\t0\tACGTACGTAC\tIIIIIIIIII\t", 0), 0u)
      << hapLine;
  const std::string readLine = run("samtools view " + out + " CHROMOSOME_I:631-640 | grep -m1 ^readC");
  // Start 600 + 30 prints as 631, and mapping quality 50 comes from the source read. Its base
  // quality 25 prints as a colon, 25 + 33 = 58.
  EXPECT_EQ(readLine.rfind("readC\t0\tCHROMOSOME_I\t631\t50\t10M\t", 0), 0u) << readLine;
  EXPECT_NE(readLine.find("\tACGTACGTAC\t::::::::::\t"), std::string::npos) << readLine;
  EXPECT_NE(readLine.find("RG:Z:1"), std::string::npos) << readLine;
}

// The main writer holds back only what a later part can still sort before:
// records of earlier contigs go at once, those of the part's contig once
// both the part's next record and laterStart are past them.
TEST_F(HapBamWriterTest, MergeHoldsBackOnlyWhatALaterPartCanOvertake) {
  HapBamWriter main(*header_, *output_, {{"output_index_file", ""}});
  const std::string out = path("hap.bam");
  main.open(out.c_str());
  // Builds a closed part from bare contig and position pairs and names each record after its
  // position, so the final order can be read from the names. The region tags are the same
  // throughout, as nothing here looks at them.
  auto part = [&](const std::string& name, const std::vector<std::pair<int32_t, int32_t>>& records) {
    HapBamWriter w(main);
    const std::string p = path(name);
    w.open(p.c_str());
    for (const auto& [tid, pos] : records) w.push(makeRecord(tid, pos, ("r" + std::to_string(pos)).c_str(), 0, 1, 0, 0));
    w.close();
    return p;
  };
  main.merge(part("p0.bam", {{0, 100}, {0, 300}, {0, 420}}).c_str(), 400);
  EXPECT_EQ(main.queued(), 1u);  // 420 waits: the next shard may start records at 400
  // 410 belongs before the 420 still held from p0, so both must pass through one queue. With 950
  // announced, 420 and 900 are settled too and nothing stays behind.
  main.merge(part("p1.bam", {{0, 410}, {0, 900}}).c_str(), 950);
  EXPECT_EQ(main.queued(), 0u);
  main.merge(part("p2.bam", {{0, 990}}).c_str(), 1950);
  EXPECT_EQ(main.queued(), 0u);
  // 2000 is past the announced 1990, so a later part could still bring something before it.
  main.merge(part("p3.bam", {{0, 2000}}).c_str(), 1990);
  EXPECT_EQ(main.queued(), 1u);
  // An empty part changes nothing; the next contig's first record lets the
  // last contig's records go.
  main.merge(part("p4.bam", {}).c_str(), 3950);
  EXPECT_EQ(main.queued(), 1u);
  main.merge(part("p5.bam", {{1, 5}, {1, 60}}).c_str(), 50);
  // What remains is position 60 on contig 1: the held 2000 is on an earlier contig and 5 is before
  // 50, so both are written.
  EXPECT_EQ(main.queued(), 1u);
  // Close writes the last held record, r60, without waiting for another part.
  main.close();
  main.commit();
  EXPECT_EQ(main.queued(), 0u);
  EXPECT_FALSE(exists(out + ".bai"));

  std::unique_ptr<BAMHandle> in(openReadInput(out, nullptr, false));
  ASSERT_EQ(in->rewind(), 0);
  BamRecord* rec = nullptr;
  std::vector<std::string> names;
  while (in->readRecord(&rec) > 0) names.push_back(std::to_string(rec->tid) + ":" + bam1_qname(rec));
  freeBamRecord(rec);
  EXPECT_EQ(names, (std::vector<std::string>{"0:r100", "0:r300", "0:r410", "0:r420", "0:r900", "0:r990", "0:r2000",
                                             "1:r5", "1:r60"}));
}

// One main writer takes several failing merges in a row, so a failed merge must leave it able to
// make further parts. The errors have to name the file at fault.
TEST_F(HapBamWriterTest, UnreadablePartsAndWriteErrors) {
  HapBamWriter main(*header_, *output_, {});
  const std::string out = path("hap.bam");
  main.open(out.c_str());

  const std::string missing = path("missing.bam");
  try {
    main.merge(missing.c_str(), 0);
    FAIL() << "merged a missing part";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to read " + missing + ": No such file or directory"),
              std::string::npos)
        << e.what();
  }

  const std::string garbage = path("garbage.bam");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // merge opens the file.
  std::ofstream(garbage) << "this is not a BAM file\n";
  testing::internal::CaptureStderr();
  try {
    main.merge(garbage.c_str(), 0);
    FAIL() << "merged a file that is not BAM";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to read " + garbage), std::string::npos) << e.what();
  }
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(exists(garbage));  // the part of a failed merge stays

  // A truncated part: its records up to the cut may be written, then it fails.
  const std::string whole = writePart(main, "whole.bam", {{0, 100, 200}});
  struct stat st {};
  ASSERT_EQ(stat(whole.c_str(), &st), 0);
  // Forty bytes is more than the 28-byte empty block that ends a BGZF file, so the cut reaches
  // real data and does not merely remove the end marker.
  ASSERT_EQ(truncate(whole.c_str(), st.st_size - 40), 0);
  testing::internal::CaptureStderr();
  try {
    main.merge(whole.c_str(), 0);
    FAIL() << "merged a truncated part";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to read " + whole + ": "), std::string::npos) << e.what();
  }
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(exists(whole));

  // A failed write names the output and the system's text.
  if (exists("/dev/full")) {
    HapBamWriter part(main);
    part.open("/dev/full");
    // Writes to /dev/full fail with ENOSPC. open and these pushes are outside the try, so the test
    // also relies on the error surfacing in close and not earlier.
    for (int i = 0; i < 2000; ++i) part.push(makeRecord(0, i, "r", 0, 10, 0, i));
    try {
      part.close();
      FAIL() << "close on a full device succeeded";
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find("Failed to write to /dev/full: "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(std::strerror(ENOSPC)), std::string::npos) << e.what();
    }
  }
}

// An output that never got closed (or committed) does not stay behind
// looking finished, and an earlier output and its index stay as they were.
TEST_F(HapBamWriterTest, UnclosedMainOutputIsRemoved) {
  const std::string out = path("hap.bam");
  {
    HapBamWriter main(*header_, *output_, {});
    main.open(out.c_str());
    main.merge(writePart(main, "p0.bam", {{0, 100, 200}}).c_str(), 250);
  }
  EXPECT_FALSE(exists(out));
  // Stands for the result of a previous run, which must survive a new run that does not reach
  // commit.
  std::ofstream(out) << "earlier";
  std::ofstream(out + ".bai") << "earlier index";
  // The first pass destroys the writer while still open, the second after close but before commit;
  // neither may replace the earlier files.
  for (const bool closed : {false, true}) {
    {
      HapBamWriter main(*header_, *output_, {});
      main.open(out.c_str());
      main.merge(writePart(main, "p0.bam", {{0, 100, 200}}).c_str(), 250);
      if (closed) main.close();
    }
    std::ifstream file(out), index(out + ".bai");
    std::string text, indexText;
    std::getline(file, text);
    std::getline(index, indexText);
    EXPECT_EQ(text, "earlier") << closed;
    EXPECT_EQ(indexText, "earlier index") << closed;
    // An uncommitted output must not leave a working file either, that is, one whose name starts
    // with .hap.bam.
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".hap.bam")) << entry.path();
  }
}

// --- Reads ------------------------------------------------------------------------

struct ReadFixture {
  // read points into these three buffers, so they must live as long as it does. A copy of the
  // fixture would still have a read that points into the original.
  std::string bases;
  std::vector<uint8_t> quals;
  std::vector<uint32_t> cigar;
  Read read;

  // quals takes its size from the member bases, so bases has to be declared before it.
  ReadFixture(uint32_t pos, const char* cigarText, const char* seq) : bases(seq), quals(bases.size()) {
    // Qualities count up from 10, so a value reveals which base it belongs to: 12 is the base at
    // index 2.
    for (size_t i = 0; i < quals.size(); ++i) quals[i] = static_cast<uint8_t>(10 + i);
    cigar = Cigar(cigarText);
    read.name = "read1";
    read.seq = bases.data();
    read.qual = quals.data();
    read.seqLen = static_cast<int32_t>(bases.size());
    read.tid = 0;
    read.pos = pos;
    // The end is exclusive and counts reference bases only, so clips and insertions do not move
    // it.
    read.end = pos + static_cast<uint32_t>(bam1_ref_length_of(cigar));
    read.cigar = cigar.data();
    read.nCigar = static_cast<int32_t>(cigar.size());
    read.mapq = 33;
    // Flag, mate position and template length have distinctive values, so the tests can see
    // whether a record took them from the read.
    read.flag = 0x63;
    read.mtid = 0;
    read.mpos = 500;
    read.isize = 420;
  }
  // Sums the lengths of operations that use up reference: 3M2I3M2D3M gives 3 + 3 + 2 + 3 = 11.
  static int64_t bam1_ref_length_of(const std::vector<uint32_t>& c) {
    int64_t n = 0;
    for (uint32_t w : c)
      if (cigarConsumesRef(w & 0xf)) n += w >> 4;
    return n;
  }
  // Query and reference ranges are half-open. The clip points at this fixture's read and must not
  // outlive it.
  ReadClip clip(int32_t qs, int32_t qe, uint32_t rs, uint32_t re) {
    ReadClip c{};
    c.read = &read;
    c.queryStart = qs;
    c.queryEnd = qe;
    c.refStart = rs;
    c.refEnd = re;
    return c;
  }
};

TEST(HapReadTest, RecordOfAHaplotype) {
  ReadFixture t(1000, "10M", "ACGTACGTAC");
  ReadGroupRecord rg;
  rg.id = "rg1";
  t.read.readGroup = &rg;
  Haplotype h;
  h.bases = "ACGTTACG";
  h.len = 8;
  h.genomeLoc = GenomeLoc{1010, 1017, "CHROMOSOME_I"};
  // Uses 8 query bases but 7 of the reference, which agrees with the length of the bases and with
  // 1010 to 1017.
  h.cigar = Cigar("3M1I4M");
  HapRead hr(h, t.read);
  std::unique_ptr<BamRecord, BamRecordFree> rec(newBamRecord());
  ASSERT_EQ(hr.toRecord(rec.get()), 0);
  EXPECT_STREQ(bam1_qname(rec.get()), "HAPLOTYPE");
  // These values belong to the haplotype and not to the read behind it: 64 instead of 0x63,
  // mapping quality 60 instead of 33, and the haplotype's own start as mate position instead of
  // 500. The contig does come from the read.
  EXPECT_EQ(rec->flag, 64u);
  EXPECT_EQ(rec->mapq, 60u);
  EXPECT_EQ(rec->pos, 1010);
  EXPECT_EQ(rec->mpos, 1010);
  EXPECT_EQ(rec->isize, 0);
  EXPECT_EQ(rec->tid, 0);
  EXPECT_EQ(rec->mtid, 0);
  EXPECT_EQ(rec->l_qseq, 8);
  EXPECT_EQ(rec->n_cigar, 3u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bam1_qual(rec.get())[i], 40);
  // Zero-filled with one spare character, so the 8 bases form a terminated string.
  char bases[9] = {};
  bam1_get_seq(rec.get(), bases, false);
  EXPECT_STREQ(bases, "ACGTTACG");
  EXPECT_EQ(bam1_aux_get(rec.get(), "RG"), nullptr);  // haplotypes carry no read group tag
  // The object still carries the read's group, although the record gets no tag for it.
  EXPECT_EQ(hr.readGroup, &rg);
}

TEST(RealignedReadTest, RealignedToAHaplotype) {
  ReadFixture t(90, "12M", "AACCGGTTAACC");
  ReadGroupRecord rg;
  rg.id = "rg7";
  t.read.readGroup = &rg;
  ReadClip clip = t.clip(2, 5, 92, 95);
  // A leading deletion has no read bases to anchor it, so it is dropped and the start moves past
  // it: 100 + 2 = 102, and 3M ends at 105.
  RealignedRead rr(clip, 100, Cigar("2D3M"), 3, false);
  EXPECT_EQ(rr.pos, 102u);
  EXPECT_EQ(rr.end, 105u);
  EXPECT_EQ(rr.cigarString(), "3M");
  EXPECT_EQ(rr.hapIndex, 3);
  EXPECT_EQ(rr.seqLen, 3);
  EXPECT_EQ(std::string(rr.seq, 3), "CCG");
  // Quality 12 belongs to base 2, so the qualities are shifted together with the sequence.
  EXPECT_EQ(rr.qual[0], 12);
  // The constructor rewrites the caller's clip to fit the new read: query 2 to 5 becomes 0 to 3
  // and the reference range becomes 102 to 105. A clip can therefore not be reused for the
  // original read, which is why a fresh one is made below.
  EXPECT_EQ(clip.queryStart, 0);
  EXPECT_EQ(clip.queryEnd, 3);
  EXPECT_EQ(clip.refStart, 102u);
  EXPECT_EQ(clip.refEnd, 105u);

  std::unique_ptr<BamRecord, BamRecordFree> rec(newBamRecord());
  ASSERT_EQ(rr.toRecord(rec.get()), 0);
  EXPECT_STREQ(bam1_aux_str(bam1_aux_get(rec.get(), "RG")), "rg7");
  // Flag and mate position are still those of the original read.
  EXPECT_EQ(rec->flag, 0x63u);
  EXPECT_EQ(rec->mpos, 500);

  // Hard clips first (the bases outside the clip): the deletion after them
  // still moves the start.
  ReadClip hardClipped = t.clip(2, 5, 92, 95);
  // Two bases lie before the clip and 12 - 5 = 7 after it, which gives the 2H and 7H.
  RealignedRead afterClips(hardClipped, 100, Cigar("2H2D3M7H"), 1, false);
  EXPECT_EQ(afterClips.pos, 102u);
  EXPECT_EQ(afterClips.end, 105u);
  EXPECT_EQ(afterClips.cigarString(), "2H3M7H");
  // End insertions inside hard clips become soft clips.
  ReadClip inside = t.clip(2, 8, 92, 95);
  // Here the clip holds six bases, 1 + 3 + 2, and 12 - 8 = 4 remain behind it.
  RealignedRead clippedEnds(inside, 100, Cigar("2H1I3M2I4H"), 1, true);
  EXPECT_EQ(clippedEnds.cigarString(), "2H1S3M2S4H");

  ReadFixture u(90, "8M", "AACCGGTT");
  ReadClip whole = u.clip(0, 8, 90, 98);
  RealignedRead ends(whole, 200, Cigar("2I5M1I"), 0, true);
  EXPECT_EQ(ends.cigarString(), "2S5M1S");
  // Insertions use no reference, so turning them into soft clips leaves the start at 200 and the
  // end at 205.
  EXPECT_EQ(ends.pos, 200u);
  EXPECT_EQ(ends.end, 205u);
  std::unique_ptr<BamRecord, BamRecordFree> noRg(newBamRecord());
  ASSERT_EQ(ends.toRecord(noRg.get()), 0);
  EXPECT_EQ(bam1_aux_get(noRg.get(), "RG"), nullptr);
}

struct ClipCase {
  const char* what;
  const char* cigar;
  const char* seq;
  // Half-open query and reference ranges of the clip; both are needed because they decide how
  // soft-clipped bases at the ends are treated.
  int32_t qs, qe;
  uint32_t rs, re;
  bool softClipEnds;
  const char* expectedCigar;
  uint32_t expectedPos, expectedEnd;
};

// This constructor gets no new alignment: it cuts the read's own cigar down to the clip, and the
// haplotype index stays -1.
TEST(RealignedReadTest, ClippedToARegion) {
  // With 5S10M and query 2 mapped to 97, three clipped bases lie in front of 100 and join the
  // match as 13M. In 10M5S, an end of 113 at query 13 does the same at the tail, while 110 at
  // query 15 keeps 5S. For the indels, query 1 to 9 takes 2M, 2I, 3M and, past the deletion, 1M;
  // on the reference that is 2 + 3 + 2 + 1 = 8, from 101 to 109.
  const ClipCase cases[] = {
      {"inside a match", "10M", "ACGTACGTAC", 2, 8, 102, 108, false, "6M", 102, 108},
      {"leading soft clip left out", "5S10M", "ACGTACGTACGTACG", 5, 15, 100, 110, false, "10M", 100, 110},
      {"leading soft clip taken as aligned", "5S10M", "ACGTACGTACGTACG", 2, 15, 97, 110, false, "13M", 97, 110},
      {"trailing soft clip mapped to the end", "10M5S", "ACGTACGTACGTACG", 0, 13, 100, 113, false, "13M", 100, 113},
      {"trailing soft clip kept", "10M5S", "ACGTACGTACGTACG", 0, 15, 100, 110, false, "10M5S", 100, 110},
      {"indels inside", "3M2I3M2D3M", "ACGTACGTACG", 1, 9, 101, 109, false, "2M2I3M2D1M", 101, 109},
      {"hard clips dropped", "2H10M3H", "ACGTACGTAC", 0, 10, 100, 110, false, "10M", 100, 110},
      {"end insertion soft-clipped", "2I8M", "ACGTACGTAC", 0, 10, 100, 108, true, "2S8M", 100, 108},
      {"end insertion kept", "2I8M", "ACGTACGTAC", 0, 10, 100, 108, false, "2I8M", 100, 108},
  };
  for (const ClipCase& c : cases) {
    ReadFixture f(100, c.cigar, c.seq);
    RealignedRead rr(c.softClipEnds, f.clip(c.qs, c.qe, c.rs, c.re));
    EXPECT_EQ(rr.cigarString(), c.expectedCigar) << c.what;
    EXPECT_EQ(rr.pos, c.expectedPos) << c.what;
    EXPECT_EQ(rr.end, c.expectedEnd) << c.what;
    EXPECT_EQ(rr.hapIndex, -1) << c.what;
    EXPECT_EQ(rr.seqLen, c.qe - c.qs) << c.what;
    // Compares pointers, not text: the result refers into the original read's bases without
    // copying, so it is usable only while they exist.
    EXPECT_EQ(rr.seq, f.read.seq + c.qs) << c.what;
    EXPECT_EQ(rr.qual[0], 10 + c.qs) << c.what;
  }
}

}  // namespace
