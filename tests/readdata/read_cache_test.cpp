/*
 * Checks ReadCache, which merges reads from several BAM inputs and hands them out by window,
 * against samtools output and small handwritten SAM files. A walk calls setContig, then
 * moveWindow, then getReads for each step; unplaced reads come through fillUnmapped and
 * getAllReads instead. Reads and samtools lines are both reduced to sorted text keys, so that two
 * sets can be compared without regard to order. The SplitInputs tests share a fixture that cuts
 * one BAM into one file per read group, which makes the cache merge them again. Tests that need
 * samtools are skipped when it is not on PATH.
 */
#include "readdata/read_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "readdata/read_filter.h"
#include "readdata/read_group_modifier.h"
#include "tests/readdata/bamimpl/bam_test_util.h"

namespace {

using bamtest::dataPath;
using bamtest::run;

const char kFixture[] = "two_groups.bam";
const uint32_t kStep = 1000;

// name, flag, contig, 1-based position, mapq, CIGAR, read group: the
// columns of the peer's text that identify a read.
std::string keyOf(Read* r, const SamHeader& h) {
  // A negative tid and an empty CIGAR both print as "*", which is what samtools writes in those
  // columns.
  const char* contig = r->tid >= 0 ? h.contigs[static_cast<size_t>(r->tid)].name : "*";
  std::string cigar = r->nCigar ? r->cigarString() : "*";
  // The signed cast turns a position stored as 0xffffffff back into -1, so that adding 1 gives the
  // 0 that SAM uses for no position. Widening to 64 bits first keeps the addition from
  // overflowing.
  return std::string(r->name) + "\t" + std::to_string(r->flag) + "\t" + contig + "\t" +
         std::to_string(static_cast<int64_t>(static_cast<int32_t>(r->pos)) + 1) + "\t" + std::to_string(r->mapq) +
         "\t" + cigar + "\t" + (r->readGroup ? r->readGroup->id : "");
}

std::vector<std::string> peerKeys(const std::string& bam, const char* region) {
  // The region goes into the shell command unquoted: an empty one selects the whole file, "chr1
  // chr2" selects two contigs, and a region with shell characters must bring its own quotes. In
  // awk, optional tags start at column 12, and substr from 6 drops the "RG:Z:" prefix.
  std::string cmd = "samtools view " + bam + " " + region +
                    " | awk -F'\\t' '{rg=\"\"; for(i=12;i<=NF;i++) if ($i ~ /^RG:Z:/) rg=substr($i,6);"
                    " print $1\"\\t\"$2\"\\t\"$3\"\\t\"$4\"\\t\"$5\"\\t\"$6\"\\t\"rg}'";
  std::vector<std::string> keys = bamtest::lines(run(cmd));
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Owns the opened inputs and keeps a parallel list of raw pointers for ReadCache. It has to
// outlive the caches built on those pointers, so tests declare it before the cache.
struct Inputs {
  std::vector<std::unique_ptr<BAMHandle>> owned;
  std::vector<BAMHandle*> handles;
  void open(const std::string& path) {
    owned.emplace_back(openReadInput(path, nullptr, true));
    handles.push_back(owned.back().get());
  }
};

// Walks one contig range in steps, keeping each read once: at the step that
// holds its start.
void walkRange(ReadCache& cache, const char* contig, uint32_t start, uint32_t end, std::vector<std::string>& keys) {
  // A failed ASSERT returns from this function only, and needs a void return type; that is why the
  // keys go out through a parameter.
  ASSERT_NE(cache.setContig(contig), nullptr);
  for (uint32_t s = start; s < end; s += kStep) {
    // The last step is cut to the range: 0 to 2500 is walked as 0-1000, 1000-2000 and 2000-2500.
    const uint32_t e = std::min(s + kStep, end);
    cache.moveWindow(s, e);
    std::list<Read*> reads;
    cache.getReads(s, e, 0, reads);
    uint32_t last = 0;
    for (Read* r : reads) {
      EXPECT_GE(r->pos, last);  // merged in position order
      last = r->pos;
      // A read covering 990 to 1010 overlaps two steps, but its start lies only in 0-1000, so it
      // is counted there and passed over in the next.
      if (r->pos >= s && r->pos < e) keys.push_back(keyOf(r, *cache.header()));
    }
  }
}

std::vector<std::string> walkAll(ReadCache& cache) {
  std::vector<std::string> keys;
  // Goes through the contigs of the merged header, so reads without a contig are not part of the
  // result.
  for (const Contig& c : cache.header()->contigs) walkRange(cache, c.name, 0, c.end, keys);
  std::sort(keys.begin(), keys.end());
  return keys;
}

class SplitInputs : public testing::Test {
 protected:
  // A skip or a failed assertion here also keeps the test body from running, so the bodies can
  // rely on both inputs being open.
  void SetUp() override {
    if (!onPath("samtools")) GTEST_SKIP() << "samtools not on PATH";
    original_ = dataPath(kFixture);
    bool ok = false;
    // In the split pattern, %! stands for the read group ID, which yields demo1.bam and demo2.bam
    // in the scratch directory. Both are indexed because the tests fetch by region.
    run("cd " + dir_.file("") + " && samtools split -f '%!.bam' " + original_ + " && samtools index demo1.bam && "
        "samtools index demo2.bam",
        &ok);
    ASSERT_TRUE(ok);
    inputs_.open(dir_.file("demo1.bam"));
    inputs_.open(dir_.file("demo2.bam"));
  }

  // Declared before inputs_ and so destroyed after it: the handles are gone by the time the
  // directory object is.
  ScratchDir dir_;
  std::string original_;
  Inputs inputs_;
};

TEST_F(SplitInputs, WalkInStepsYieldsTheOriginalReadsOnce) {
  ReadCache cache(inputs_.handles);
  ASSERT_EQ(cache.header()->readGroups.size(), 2u);
  EXPECT_EQ(cache.totalIndexedReads(), 5803);
  ASSERT_EQ(checkContigOrder(*cache.header(), cache.header()->contigs, false), 0);
  std::vector<std::string> ours = walkAll(cache);
  std::vector<std::string> theirs = peerKeys(original_, "");
  // The walk visits contigs only, so unplaced reads are removed from the samtools side. The tabs
  // pin three whole columns: contig "*", position 0, mapping quality 0. An unmapped read placed at
  // its mate's position has a contig and stays in.
  theirs.erase(std::remove_if(theirs.begin(), theirs.end(),
                              [](const std::string& k) { return k.find("\t*\t0\t") != std::string::npos; }),
               theirs.end());
  EXPECT_EQ(ours.size(), theirs.size());
  EXPECT_EQ(ours, theirs);

  // The unplaced reads, in batches.
  EXPECT_EQ(cache.setContig("NO_COOR"), nullptr);
  std::vector<std::string> unplaced;
  int batches = 0;
  // A return of zero ends the loop. With 300 reads and a limit of 70 there are four full batches
  // and one of 20.
  while (int n = cache.fillUnmapped(70)) {
    EXPECT_LE(n, 70);
    ++batches;
    std::list<Read*> reads;
    // The count equals this batch alone, so each fill must replace the reads of the one before.
    EXPECT_EQ(cache.getAllReads(0, reads), n);
    for (Read* r : reads) unplaced.push_back(keyOf(r, *cache.header()));
  }
  std::sort(unplaced.begin(), unplaced.end());
  EXPECT_EQ(batches, 5);  // 300 reads
  // The inner single quotes reach the shell and stop it from expanding the star; samtools takes
  // that region as the reads without a position.
  EXPECT_EQ(unplaced, peerKeys(original_, "'*'"));
}

TEST_F(SplitInputs, ClonesOnDisjointShardsGiveTheSameReads) {
  ReadCache main(inputs_.handles);
  // The walk with a single cache is the reference that the threaded result must match.
  std::vector<std::string> single = walkAll(main);
  struct Shard {
    const char* contig;
    uint32_t start, end;
  };
  std::vector<Shard> shards;
  // A contig of 60000 bases gives 0-25000, 25000-50000 and 50000-60000. A read across a shard
  // border is kept only by the shard holding its start, through the rule in walkRange.
  for (const Contig& c : main.header()->contigs)
    for (uint32_t s = 0; s < c.end; s += 25000) shards.push_back({c.name, s, std::min(c.end, s + 25000)});
  std::vector<std::string> all;
  std::mutex lock;
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    // Cloning happens on this thread, and the clone is then moved into the closure, so each worker
    // has a cache of its own and none touches main.
    std::unique_ptr<ReadCache> clone(main.clone(nullptr));
    workers.emplace_back([&, w, c = std::move(clone)]() {
      std::vector<std::string> keys;
      // Worker 1 takes shards 1, 5, 9 and so on. The list is complete before the first thread
      // starts and is only read afterwards, so it needs no lock.
      for (size_t k = static_cast<size_t>(w); k < shards.size(); k += 4)
        walkRange(*c, shards[k].contig, shards[k].start, shards[k].end, keys);
      // Keys are gathered locally, so the lock is held just for one append per worker.
      std::lock_guard<std::mutex> g(lock);
      all.insert(all.end(), keys.begin(), keys.end());
    });
  }
  for (std::thread& t : workers) t.join();
  // Workers finish in varying order; sorting makes the result comparable with the sorted single
  // walk.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, single);
}

TEST_F(SplitInputs, ReplaceReadGroupRewritesHeaderAndReads) {
  Inputs one;
  one.open(original_);
  // The doubled backslash passes a backslash followed by a t, while the header line expected below
  // holds a real tab: the modifier does the conversion.
  std::vector<ReadHeaderModifier*> modifiers{new ReadGroupModifier("demo2=ID:fresh\\tSM:OTHER", 0)};
  ReadCache cache(one.handles, std::move(modifiers));
  const SamHeader& h = *cache.header();
  EXPECT_EQ(h.rgLines, (std::vector<std::string>{"@RG\tID:demo1\tSM:DEMO\tLB:lib1\tPL:ILLUMINA",
                                                 "@RG\tID:fresh\tSM:OTHER"}));
  std::vector<std::string> ours = walkAll(cache);
  std::vector<std::string> theirs = peerKeys(original_, "chr1 chr2");
  // The six characters compared include the tab, so only a whole read group column of demo2
  // matches. Replacing the last five leaves the tab in place, and the size check keeps the offset
  // from wrapping on short keys.
  for (std::string& k : theirs)
    if (k.size() > 6 && k.compare(k.size() - 6, 6, "\tdemo2") == 0) k.replace(k.size() - 5, 5, "fresh");
  // Renaming demo2 to fresh can change the order of keys that differ only in their last column, so
  // they are sorted again.
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours, theirs);

  // The rewritten tag travels with the read into output records.
  ASSERT_NE(cache.setContig("chr1"), nullptr);
  // walkAll left the cache at the end of the last contig, hence the fresh setContig before this
  // window.
  cache.moveWindow(0, 5000);
  std::list<Read*> reads;
  ASSERT_GT(cache.getReads(0, 5000, 0, reads), 0);
  std::unique_ptr<BamRecord, BamRecordFree> rec(newBamRecord());
  for (Read* r : reads) {
    EXPECT_STREQ(r->contigName(), "chr1");
    // One record is refilled for each read, so its contents must be checked before the next pass.
    ASSERT_EQ(r->toRecord(rec.get()), 0);
    EXPECT_STREQ(bam1_aux_str(bam1_aux_get(rec.get(), "RG")), r->readGroup->id);
  }
}

// Drops every read of one read group and counts what it saw.
class DropGroup : public ReadFilter {
 public:
  // Keeps the pointer and not a copy, so the text must outlive the filter and its clones; the test
  // passes a string literal.
  explicit DropGroup(const char* id) : ReadFilter("DropGroup"), id_(id) {}
  Read* apply(Read* read) override {
    // Counted before the decision, so dropped reads are included. Returning null is what drops a
    // read.
    ++seen;
    return std::strcmp(read->readGroup->id, id_) == 0 ? nullptr : read;
  }
  // Returning true asks for default BI and BD values, which the window test sees through getBI.
  bool readGroupInfo(const ReadGroupRecord*) override { return true; }
  // A clone starts its own count at zero.
  ReadFilter* clone(FAHandle*) override { return new DropGroup(id_); }
  int seen = 0;

 private:
  const char* id_;
};

TEST_F(SplitInputs, WindowMovesFillsAndFilters) {
  Inputs one;
  one.open(original_);
  ReadCache cache(one.handles);
  // The typed pointer is kept so that the count can still be read once the cache holds the filter.
  auto* filter = new DropGroup("demo2");
  std::vector<ReadFilter*> filters{filter};
  cache.setFilters(std::move(filters));
  ASSERT_NE(cache.setContig("chr1"), nullptr);
  cache.moveWindow(1000, 2000);
  const int64_t skippedFirst = one.handles[0]->stats().skipped;  // the fetch state's own
  const int64_t takenFirst = cache.readsTaken();
  // A read dropped by the filter still counts as taken, so the two counts agree here while fewer
  // reads come out of getReads below.
  EXPECT_EQ(filter->seen, takenFirst);
  std::list<Read*> reads;
  cache.getReads(1000, 2000, 0, reads);
  for (Read* r : reads) {
    EXPECT_STREQ(r->readGroup->id, "demo1");
    EXPECT_NE(r->getBI(), nullptr);  // the filter asked for default BI/BD
  }
  EXPECT_LT(reads.size(), static_cast<size_t>(takenFirst));
  cache.moveWindow(2500, 3000);  // reads on from 2000 through the gap
  EXPECT_EQ(cache.filledEnd(), 3000u);
  EXPECT_GT(one.handles[0]->stats().skipped, skippedFirst);
  reads.clear();
  // Windows are half-open: a range ending exactly at 2500 shares no base with the window
  // 2500-3000, and one starting at 3000 lies past it.
  EXPECT_EQ(cache.getReads(0, 2500, 0, reads), 0);   // ends at the window start
  EXPECT_EQ(cache.getReads(3000, 4000, 0, reads), 0);  // starts at the filled end
  cache.moveWindow(20000, 21000);  // seeks
  reads.clear();
  cache.getReads(20000, 21000, 0, reads);
  for (Read* r : reads) EXPECT_GE(r->end, 20000u);
  // The vector form hands out the same reads in the same order.
  std::vector<Read*> inVector;
  EXPECT_EQ(cache.getReads(20000, 21000, 0, inVector), static_cast<int>(reads.size()));
  // Compares the pointers themselves, so both forms must hand out the same Read objects and not
  // equal copies.
  EXPECT_TRUE(std::equal(inVector.begin(), inVector.end(), reads.begin(), reads.end()));
  EXPECT_EQ(cache.getReads(0, 2500, 0, inVector), 0);
  cache.moveWindow(500, 1000);  // backward: from scratch
  EXPECT_EQ(cache.filledEnd(), 1000u);

  ReadCacheTuning saved = readCacheTuning();
  // The tuning is shared by the whole process, so it is saved and put back below. With a minimum
  // fill of 10000, asking for 0-100 fills up to 10000.
  readCacheTuning().minFillSize = 10000;
  ReadCache wide(one.handles);
  wide.setContig("chr1");
  wide.moveWindow(0, 100);
  EXPECT_EQ(wide.filledEnd(), 10000u);
  const int64_t taken = wide.readsTaken();
  wide.moveWindow(100, 200);
  // The window 100-200 lies inside what is already filled, so moving there takes no further reads.
  EXPECT_EQ(wide.readsTaken(), taken);
  readCacheTuning() = saved;
  // An unknown contig returns null and also leaves the cache empty, with nothing remaining from
  // chr1.
  EXPECT_EQ(wide.setContig("nope"), nullptr);
  EXPECT_EQ(wide.cachedReads(), 0u);
}

TEST_F(SplitInputs, MovingForwardFreesReadsNobodyFetched) {
  // A walk that only moves the window holds what a walk that also fetches
  // holds: the reads behind the window go either way.
  // Clones: each reads its own copy of the inputs.
  ReadCache main(inputs_.handles);
  std::unique_ptr<ReadCache> fetchingClone(main.clone(nullptr));
  std::unique_ptr<ReadCache> movingClone(main.clone(nullptr));
  ReadCache& fetching = *fetchingClone;
  ReadCache& moving = *movingClone;
  const Contig* chr1 = fetching.setContig("chr1");
  ASSERT_NE(chr1, nullptr);
  ASSERT_NE(moving.setContig("chr1"), nullptr);
  const uint32_t end = chr1->end;
  size_t most = 0;
  for (uint32_t s = 0; s < end; s += kStep) {
    const uint32_t e = std::min(s + kStep, end);
    fetching.moveWindow(s, e);
    moving.moveWindow(s, e);
    std::vector<Read*> reads;
    fetching.getReads(s, e, 0, reads);
    // Checked at every step, so a difference is reported where it first appears and not only at
    // the end of the contig.
    ASSERT_EQ(moving.cachedReads(), fetching.cachedReads()) << "step at " << s;
    most = std::max(most, moving.cachedReads());
  }
  // Equal counts alone would also hold if both caches kept everything. Taking more than four times
  // the peak number held shows that reads are in fact released.
  EXPECT_GT(moving.readsTaken(), static_cast<int64_t>(4 * most));
}

TEST(ReadCacheTest, UnknownAndMissingReadGroupsFailNamingTheFile) {
  if (!onPath("samtools")) GTEST_SKIP() << "samtools not on PATH";
  ScratchDir dir;
  const std::string sam = dir.file("in.sam");
  spill(sam,
        "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:1000\n@RG\tID:g\tSM:s\n"
        "r1\t0\tc1\t10\t60\t5M\t*\t0\t0\tACGTA\tIIIII\tRG:Z:g\n"
        "r2\t0\tc1\t20\t60\t5M\t*\t0\t0\tACGTA\tIIIII\tRG:Z:other\n"
        "r3\t0\tc1\t30\t60\t5M\t*\t0\t0\tACGTA\tIIIII\n");
  bool ok = false;
  run("cd " + dir.file("") + " && samtools view -b -o in.bam in.sam && samtools index in.bam", &ok);
  ASSERT_TRUE(ok);
  Inputs in;
  in.open(dir.file("in.bam"));
  ReadCache cache(in.handles);
  cache.setContig("c1");
  try {
    // In 0-based terms r1 starts at 9, r2 at 19 and r3 at 29. The window 0-25 therefore reaches
    // r2, whose group is not in the header, but not r3.
    cache.moveWindow(0, 25);
    FAIL() << "accepted";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Read r2 from " + dir.file("in.bam") +
                                         " has a readgroup other not present in the BAM header\n");
  }
  ReadCache again(in.handles);
  again.setContig("c1");
  try {
    // r2 covers 19 to 24 and so ends before this window; the first read to fail is r3, which has
    // no RG tag. A new cache is used because the first one threw partway through its fill.
    again.moveWindow(25, 100);
    FAIL() << "accepted";
  } catch (const RuntimeError& e) {
    const std::string path = dir.file("in.bam");
    EXPECT_EQ(std::string(e.what()), "Error: Read r3 from " + path +
                                         " has no readgroup: reads take their sample from their read group; give "
                                         "them one with: samtools addreplacerg -m orphan_only -R <ID of their @RG> "
                                         "-o with_rg.bam " + path + ", then samtools index with_rg.bam\n");
  }
}

// The two headers break several rules at once: different lengths for c1, a sort order other than
// coordinate, a group without SM, a missing @HD line, and one group ID with differing attributes.
// The constructor must write a line for each to stderr and throw only after the last.
TEST(ReadCacheTest, CraftedInputHeadersFailOnceAfterEveryLine) {
  if (!onPath("samtools")) GTEST_SKIP() << "samtools not on PATH";
  ScratchDir dir;
  spill(dir.file("a.sam"), "@HD\tVN:1.6\tSO:queryname\n@SQ\tSN:c1\tLN:1000\n@RG\tID:g\n");
  spill(dir.file("b.sam"), "@SQ\tSN:c1\tLN:900\n@RG\tID:g\tSM:s\n");
  bool ok = false;
  // The --no-PG option stops samtools from adding a program line, so the headers stay as written.
  run("cd " + dir.file("") + " && samtools view --no-PG -b -o a.bam a.sam && samtools view --no-PG -b -o b.bam b.sam",
      &ok);
  ASSERT_TRUE(ok);
  Inputs in;
  in.owned.emplace_back(openReadInput(dir.file("a.bam"), nullptr, false));
  in.owned.emplace_back(openReadInput(dir.file("b.bam"), nullptr, false));
  for (auto& h : in.owned) in.handles.push_back(h.get());
  testing::internal::CaptureStderr();
  std::string what;
  try {
    ReadCache cache(in.handles);
  } catch (const RuntimeError& e) {
    // The message is saved so that the capture can be ended outside the handler. If nothing is
    // thrown, it stays empty and the last check fails.
    what = e.what();
  }
  const std::string a = dir.file("a.bam"), b = dir.file("b.bam");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Incompatible contig length (c1) among input BAM files\n"
            "Error: BAM file " + a + " is not sorted by coordinate\n"
            "Error: Readgroup g from BAM file " + a +
                " has no SM tag: reads take their sample from their read group's SM; give it one with: samtools "
                "addreplacerg -m orphan_only -w -r ID:g -r SM:name -o with_rg.bam " + a +
                ", then samtools index with_rg.bam\n"
            "Error: The header line (@HD) is missing in BAM file " + b + "\n"
            "Readgroup g with different attributes is present in multiple bam files: " + a + ", " + b + ".\n");
  EXPECT_EQ(what, "Error: Invalid input BAM files");
}

TEST(ReadCacheTest, WindowEdges) {
  if (!onPath("samtools")) GTEST_SKIP() << "samtools not on PATH";
  ScratchDir dir;
  // SAM positions are 1-based and the cache's are 0-based, so the positions 501, 991, 1501 and
  // 2001 below become 500, 990, 1500 and 2000.
  const std::string head = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:5000\n@RG\tID:g\tSM:s\n";
  // A zero-length read at 500 (0-based), a read ending at 1000, a read whose
  // mate has no contig, and one read present in both inputs.
  spill(dir.file("a.sam"), head +
                               "zero\t0\tc1\t501\t60\t5I\t*\t0\t0\tACGTA\tIIIII\tRG:Z:g\n"
                               "ends\t0\tc1\t991\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:g\n"
                               "same\t0\tc1\t2001\t60\t5M\t*\t0\t0\tACGTA\tIIIII\tRG:Z:g\n");
  spill(dir.file("b.sam"), head +
                               "lone\t1\tc1\t1501\t60\t5M\t*\t0\t0\tACGTA\tIIIII\tRG:Z:g\n"
                               "same\t0\tc1\t2001\t60\t5M\t*\t0\t0\tACGTA\tIIIII\tRG:Z:g\n");
  bool ok = false;
  run("cd " + dir.file("") + " && for f in a b; do samtools view --no-PG -b -o $f.bam $f.sam && samtools index $f.bam; "
      "done",
      &ok);
  ASSERT_TRUE(ok);
  Inputs in;
  in.open(dir.file("a.bam"));
  in.open(dir.file("b.bam"));
  ReadCache cache(in.handles);
  ASSERT_NE(cache.setContig("c1"), nullptr);
  cache.moveWindow(500, 1000);
  std::list<Read*> reads;
  // An insertion of five bases covers no reference, yet the read must still be found by a query
  // for the single base at 500.
  ASSERT_EQ(cache.getReads(500, 501, 0, reads), 1);
  EXPECT_STREQ(reads.front()->name, "zero");
  // The read named "ends" covers 990 to 1000 with its end exclusive, so it does not reach into a
  // window starting at 1000.
  cache.moveWindow(1000, 3000);
  reads.clear();
  cache.getReads(2500, 3000, 0, reads);  // evicts what ends at or before 1000 on the way
  EXPECT_TRUE(reads.empty());
  reads.clear();
  // The earlier query for 2500-3000 must not have discarded reads that are still in the window:
  // one at 1500 and the two at 2000 remain.
  ASSERT_EQ(cache.getReads(1000, 3000, 0, reads), 3);
  auto it = reads.begin();
  EXPECT_STREQ((*it)->name, "lone");
  // The mate's missing contig becomes -1 and must not affect the read's own contig, which is the
  // first in the header.
  EXPECT_EQ((*it)->mtid, -1);
  EXPECT_EQ((*it)->tid, 0);
  ++it;
  EXPECT_EQ((*it)->inputIndex, 0);  // the tie goes to the first input
  EXPECT_EQ((*++it)->inputIndex, 1);
}

TEST(ReadCacheTest, UnreadableHeaderFailsAtOnce) {
  ScratchDir dir;
  const std::string bam = dir.file("cut.bam");
  // Forty bytes cut the file off early. Either the opener or the cache may be the one to notice,
  // so opening has its own try block and a refusal there skips the test.
  spill(bam, slurp(dataPath(kFixture)).substr(0, 40));
  std::unique_ptr<BAMHandle> h;
  try {
    h.reset(openReadInput(bam, nullptr, false));
  } catch (const RuntimeError&) {
    GTEST_SKIP() << "the opener already refuses the file";
  }
  std::vector<BAMHandle*> inputs{h.get()};
  try {
    ReadCache cache(inputs);
    FAIL() << "accepted";
  } catch (const RuntimeError& e) {
    // rfind with position 0 tests for a prefix only; the reason after the colon is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Error: Failed to read " + bam + ": ", 0), 0u) << e.what();
  }
}

}  // namespace

namespace {

// Moves every other read 25 bases right, as primer clipping does.
class ShiftRight : public ReadFilter {
 public:
  ShiftRight() : ReadFilter("ShiftRight") {}
  Read* apply(Read* read) override {
    // The counter starts at 0, so the first read moves and the second stays: starts of 100 and 110
    // become 125 and 110, out of order. Position and end move together, which keeps the span
    // unchanged.
    if (odd_++ % 2 == 0) {
      read->pos += 25;
      read->end += 25;
    }
    return read;
  }
  ReadFilter* clone(FAHandle*) override { return new ShiftRight; }

 private:
  int odd_ = 0;
};

}  // namespace

// A read moved past its neighbours is still handed out at the step that
// holds its new start: the cache keeps position order.
TEST(ReadCacheTest, ReadsMovedRightByAFilterStaySorted) {
  Inputs one;
  one.open(dataPath(kFixture));
  ReadCache cache(one.handles);
  std::vector<ReadFilter*> filters{new ShiftRight};
  cache.setFilters(std::move(filters));
  ASSERT_NE(cache.setContig("chr1"), nullptr);
  int64_t handedOut = 0;
  for (uint32_t s = 0; s < 60000; s += kStep) {
    cache.moveWindow(s, s + kStep);
    std::list<Read*> reads;
    cache.getReads(s, s + kStep, 0, reads);
    uint32_t last = 0;
    for (Read* r : reads) {
      EXPECT_GE(r->pos, last);
      last = r->pos;
      if (r->pos >= s && r->pos < s + kStep) ++handedOut;
    }
  }
  // Guards the next check, which would also hold if no read had been seen at all.
  EXPECT_GT(handedOut, 100);
  // This filter drops nothing, so each read taken must be handed out at exactly one step. One lost
  // or repeated because of its shift would upset the balance.
  EXPECT_EQ(handedOut, cache.readsTaken());
}
