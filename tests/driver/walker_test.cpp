#include "driver/walker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/coop/thread_coop.h"
#include "driver/driver_options.h"
#include "driver/sharder.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/fa_handle.h"
#include "readdata/read_cache.h"
#include "test_paths.h"
#include "tests/driver/recording_algo.h"

namespace {

const char kChr1[] = "chr1";
const char kChr2[] = "chr2";
const char kChr3[] = "chr3";
const char kNoCoor[] = "NO_COOR";

// Restores the process-wide progress level.
struct ProgressLevel {
  explicit ProgressLevel(int level) : saved(progressLevel) { progressLevel = level; }
  ~ProgressLevel() { progressLevel = saved; }
  int saved;
};

struct Outcome {
  std::string log;
  std::vector<Shard> merged;
  std::string runLog;
  int peakUnmerged = 0;
};

// One traversal with a recording algo on a pool of opts.threadCount workers.
Outcome traverse(DriverOptions opts, const std::vector<Contig>& contigs, const RecorderSettings& settings) {
  std::map<std::string, uint32_t> index;
  for (uint32_t i = 0; i < contigs.size(); ++i) index[contigs[i].name] = i;
  thread_coop pool;
  for (int i = 0; i < opts.threadCount; ++i) pool.spawn([] {});
  AlgoContext context;
  context.pool = &pool;
  RecordingAlgo algo(&context, settings);
  Outcome out;
  int status = runTraversal(opts, contigs, index, nullptr, {&algo}, &pool, out.runLog);
  pool.join();
  EXPECT_EQ(status, -1);
  EXPECT_EQ(algo.liveEngines(), 0);  // every engine went back to its algo
  out.log = algo.log();
  out.merged = algo.merged();
  out.peakUnmerged = algo.peakUnmerged();
  return out;
}

// Every base of the contigs once, in steps of step bases from each contig's start.
std::string everyBase(const std::vector<Contig>& contigs, uint32_t step) {
  std::string log;
  for (const Contig& c : contigs)
    for (uint32_t s = c.start; s < c.end; s += step)
      log += std::string(c.name) + ":" + std::to_string(s) + "-" + std::to_string(std::min(s + step, c.end)) + "\n";
  return log;
}

// A window over no inputs: walkers need a reference or reads, and the
// recording engines look at the window it was moved to.
class EmptyCache {
 public:
  EmptyCache() : cache_(std::make_unique<ReadCache>()) {}
  ReadCache* get() { return cache_.get(); }

 private:
  std::unique_ptr<ReadCache> cache_;
};

struct OrderCase {
  const char* name;
  int threads;
  uint32_t shardSize;
  int32_t groupRefLen;
  int32_t inter;
  int32_t intra;
};

const OrderCase kOrderCases[] = {
    {"OneThread", 1, 1000000, 1, kStealRandomGroup, kStealLast},
    {"TwoThreads", 2, 1000000, 1, kStealRandomGroup, kStealLast},
    {"EightThreads", 8, 1000000, 1, kStealRandomGroup, kStealLast},
    {"TwoThreadsSmallShards", 2, 1000, 1, kStealRandomGroup, kStealLast},
    {"EightThreadsSmallShards", 8, 1000, 1, kStealRandomGroup, kStealLast},
    {"GroupsOfThreeMillion", 2, 1000000, 3000000, kStealRandomGroup, kStealLast},
    {"SmallShardsInGroups", 8, 1000, 3000000, kStealRandomGroup, kStealLast},
    {"LeastFirst", 4, 1000, 3000000, kStealLeast, kStealFirst},
    {"LeastLast", 4, 1000, 3000000, kStealLeast, kStealLast},
    {"MostFirst", 4, 1000, 3000000, kStealMost, kStealFirst},
    {"MostRandom", 4, 1000, 3000000, kStealMost, kStealRandomInGroup},
    {"RandomRandom", 4, 1000, 3000000, kStealRandomGroup, kStealRandomInGroup},
};

class WalkerOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(WalkerOrder, MergedLogIsEveryBaseOnceInGenomeOrder) {
  ProgressLevel quiet(0);
  const OrderCase& c = GetParam();
  std::vector<Contig> contigs = {{kChr1, 0, 2500000}, {kChr2, 0, 1200000}, {kChr3, 0, 100}, {kNoCoor, 0, 0}};
  EmptyCache cache;
  DriverOptions opts;
  opts.threadCount = c.threads;
  opts.shardSize = c.shardSize;
  opts.groupRefLen = c.groupRefLen;
  opts.groupRefGap = c.groupRefLen > 1 ? 1000 : 1;
  opts.interPolicy = c.inter;
  opts.intraPolicy = c.intra;
  opts.readCache = cache.get();
  RecorderSettings settings;
  settings.wantsNoCoor = true;
  Outcome out = traverse(opts, contigs, settings);
  EXPECT_EQ(out.log, everyBase(contigs, 1000));
  ASSERT_FALSE(out.merged.empty());
  EXPECT_STREQ(out.merged.back().contig, kNoCoor);
  EXPECT_TRUE(std::is_sorted(out.merged.begin(), out.merged.end(), [](const Shard& a, const Shard& b) {
    return a.group != b.group ? a.group < b.group : a.index < b.index;
  }));
  EXPECT_EQ(out.runLog, "contig: 4 intervals 3700100 bases\n");
}

INSTANTIATE_TEST_SUITE_P(Walker, WalkerOrder, testing::ValuesIn(kOrderCases),
                         [](const testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

// Real reads: every placed read is seen once, at the step holding its start,
// and the unplaced ones arrive in batches, merged last.
TEST(WalkerReads, EveryReadOnceForAnyThreadCountAndShardSize) {
  ProgressLevel quiet(0);
  const std::string bam = std::string(QV_TESTS_DIR) + "/readdata/data/two_groups.bam";
  std::string first;
  for (int threads : {1, 2, 8}) {
    for (uint32_t shardSize : {1000u, 1000000u}) {
      std::unique_ptr<BAMHandle> input(openReadInput(bam, nullptr, true));
      ReadCache cache({input.get()});
      std::vector<Contig> contigs = cache.header()->contigs;
      contigs.push_back({kNoCoor, 0, 0});
      DriverOptions opts;
      opts.threadCount = threads;
      opts.shardSize = shardSize;
      opts.readCache = &cache;
      RecorderSettings settings;
      settings.wantsNoCoor = true;
      settings.countReads = true;
      Outcome out = traverse(opts, contigs, settings);
      if (first.empty()) {
        first = out.log;
        int64_t placed = 0;
        int64_t unplaced = 0;
        std::istringstream lines(first);
        for (std::string line; std::getline(lines, line);) {
          size_t at = line.find(" reads ");
          if (at != std::string::npos) placed += std::stoll(line.substr(at + 7));
          if (line.rfind("NO_COOR batch ", 0) == 0) unplaced += std::stoll(line.substr(14));
        }
        EXPECT_EQ(placed, 5503);
        EXPECT_EQ(unplaced, 300);
        EXPECT_EQ(first.substr(first.size() - 18), "NO_COOR batch 300\n");
      }
      EXPECT_EQ(out.log, first) << threads << " threads, shards of " << shardSize;
    }
  }
}

// Tight queue, randomly slow engines and merges that need the pool: the
// walkers keep waiting on one another, yet every run ends with the same log.
TEST(WalkerBackPressure, CapacityOneSameLogEveryRun) {
  ProgressLevel quiet(0);
  std::vector<Contig> contigs = {{kChr1, 0, 40000}, {kChr2, 0, 20500}, {kNoCoor, 0, 0}};
  const std::string expected = everyBase(contigs, 1000);
  for (int run = 0; run < 50; ++run) {
    EmptyCache cache;
    DriverOptions opts;
    opts.threadCount = 4;
    opts.shardSize = 1000;
    opts.schedulerCapacity = 1;
    opts.memoryCapacity = 1;
    opts.readCache = cache.get();
    RecorderSettings settings;
    settings.wantsNoCoor = true;
    settings.maxSleepMicros = 400;
    settings.mergeUsesPool = true;
    Outcome out = traverse(opts, contigs, settings);
    ASSERT_EQ(out.log, expected) << "run " << run;
    ASSERT_STREQ(out.merged.back().contig, kNoCoor);
  }
}

// A slow first shard holds the output back: the walkers that run ahead wait
// once a few shards per thread are finished, instead of queueing the rest of
// the genome, whatever --scheduler_capacity allows; and once it is in, the
// walkers wait for the output thread to catch up rather than run on. The
// log is unchanged.
TEST(WalkerBackPressure, FinishedShardsBoundedByThreadCount) {
  ProgressLevel quiet(0);
  std::vector<Contig> contigs = {{kChr1, 0, 120000}, {kNoCoor, 0, 0}};
  EmptyCache cache;
  DriverOptions opts;
  opts.threadCount = 4;
  opts.shardSize = 1000;
  opts.readCache = cache.get();
  RecorderSettings settings;
  settings.slowAt = 0;
  settings.slowMillis = 300;
  settings.mergeUsesPool = true;  // a slower output thread, which needs the waiting walkers
  Outcome out = traverse(opts, contigs, settings);
  EXPECT_EQ(out.log, everyBase(contigs, 1000));
  // Held in the queue (the bound plus one per walker that handed in while it
  // was full) and made but not handed in yet (one per walker).
  const int held = static_cast<int>(kHeldShardsPerThread) * opts.threadCount;
  const int bound = held + 2 * opts.threadCount;
  EXPECT_LE(out.peakUnmerged, bound);
  EXPECT_GE(out.peakUnmerged, held);  // the slow shard did hold the rest back
}

// Windows handed to the read cache: the shard's steps plus the margins the
// engines ask for, never outside the contig.
TEST(WalkerWindow, StepsCoverTheEnginesWindowInsideTheContig) {
  ProgressLevel quiet(0);
  std::vector<Contig> contigs = {{kChr1, 0, 25000}, {kChr2, 0, 5050}, {kNoCoor, 0, 0}};
  for (uint32_t widen : {0u, 100u, 7000u}) {
    EmptyCache cache;
    DriverOptions opts;
    opts.threadCount = 2;
    opts.shardSize = 10000;
    opts.readCache = cache.get();
    RecorderSettings settings;
    settings.widen = widen;
    Outcome out = traverse(opts, contigs, settings);  // the engines check each step's window
    EXPECT_EQ(out.log, everyBase(contigs, 1000)) << "widen " << widen;
  }
}

TEST(WalkerNoCoor, SkippedShardPassesThroughTheQueueUnseen) {
  ProgressLevel quiet(0);
  std::vector<Contig> contigs = {{kChr1, 0, 3000}, {kNoCoor, 0, 0}};
  for (bool wants : {true, false}) {
    EmptyCache cache;
    DriverOptions opts;
    opts.threadCount = 2;
    opts.shardSize = 1000;
    opts.skipNoCoor = wants;  // an algo that ignores them skips them anyway
    opts.readCache = cache.get();
    RecorderSettings settings;
    settings.wantsNoCoor = wants;
    Outcome out = traverse(opts, contigs, settings);
    EXPECT_EQ(out.log, everyBase(contigs, 1000));
    ASSERT_EQ(out.merged.size(), 3u);
    EXPECT_STREQ(out.merged.back().contig, kChr1);
  }
}

TEST(WalkerReference, EachWalkerReadsThroughItsOwnCopy) {
  ProgressLevel quiet(0);
  FAHandle reference((std::string(QV_TEST_DATA) + "/xx.fa").c_str());
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> positions;
  reference.getContigs(contigs, positions);
  contigs.push_back({kNoCoor, 0, 0});
  DriverOptions opts;
  opts.threadCount = 2;
  opts.shardSize = 10;
  opts.traverseStep = 7;
  opts.reference = &reference;
  Outcome out = traverse(opts, contigs, RecorderSettings());
  EXPECT_EQ(out.log,
            "xx:0-7\nxx:7-10\nxx:10-17\nxx:17-20\nyy:0-7\nyy:7-10\nyy:10-17\nyy:17-20\n"
            "zz:0-7\nzz:7-10\nzz:10-17\nzz:17-20\nzz:20-27\nzz:27-30\n");
}

// Lines that start with prefix and hold every one of parts, in order.
int countLines(const std::string& text, const std::string& prefix, const std::vector<std::string>& parts) {
  int n = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    size_t at = prefix.size();
    bool all = true;
    for (const std::string& part : parts) {
      at = line.find(part, at);
      if (at == std::string::npos) {
        all = false;
        break;
      }
      at += part.size();
    }
    n += all;
  }
  return n;
}

TEST(WalkerProgress, OneLinePerFivePercentOrPerShard) {
  std::vector<Contig> contigs = {{kChr1, 0, 100000}, {kNoCoor, 0, 0}};
  const std::vector<std::string> progressParts = {"% @chr1:", ", elapsed ", "s, est remaining ", "s, peak mem ",
                                                  "MB, user ", "s, sys ", "s, output queue size "};
  const std::vector<std::string> shardParts = {": chr1:", " rcv'd at ", " s, finished in ", " s, 0 reads, mem = ",
                                               "M, timestamp "};
  for (int level : {0, 1, 2}) {
    ProgressLevel set(level);
    EmptyCache cache;
    DriverOptions opts;
    opts.threadCount = 1;
    opts.shardSize = 1000;
    opts.readCache = cache.get();
    testing::internal::CaptureStderr();
    traverse(opts, contigs, RecorderSettings());
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLines(text, "progress ", progressParts), level == 0 ? 0 : 20) << text;
    EXPECT_EQ(countLines(text, "progress 100% @chr1:99001, ", {}), level == 0 ? 0 : 1);
    EXPECT_EQ(countLines(text, "", shardParts), level == 2 ? 100 : 0);
    if (level == 2) {
      // Seconds and their fraction run together: "12:00:00" and 0.123 give "12:00:000.123".
      size_t at = text.find("timestamp ");
      ASSERT_NE(at, std::string::npos);
      std::string stamp = text.substr(at + 10, text.find('\n', at) - at - 10);
      EXPECT_EQ(stamp.size(), 24u) << stamp;
      EXPECT_EQ(stamp.substr(19, 2), "0.") << stamp;
    }
  }
}

TEST(WalkerSetUp, ZeroStepIsRefusedBeforeAnyThreadStarts) {
  DriverOptions opts;
  opts.threadCount = 1;
  opts.traverseStep = 0;
  std::map<std::string, uint32_t> index;
  std::string log;
  EXPECT_THROW(runTraversal(opts, {}, index, nullptr, {}, nullptr, log), InvalidArgument);
}

// Failures end the process with status 255 and the message, even while the
// other walkers wait on a full queue.
class WalkerDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  static void run(int threads, RecorderSettings settings, bool withCache = true, uint32_t capacity = 1000000) {
    ProgressLevel quiet(0);
    std::vector<Contig> contigs = {{kChr1, 0, 60000}, {kNoCoor, 0, 0}};
    EmptyCache cache;
    DriverOptions opts;
    opts.threadCount = threads;
    opts.shardSize = 1000;
    opts.schedulerCapacity = capacity;
    if (withCache) opts.readCache = cache.get();
    traverse(opts, contigs, settings);
  }
};

TEST_F(WalkerDeathTest, EngineThatThrowsEndsTheRun) {
  RecorderSettings settings;
  settings.throwAt = 5000;
  EXPECT_EXIT(run(2, settings), testing::ExitedWithCode(255), "Recorder: engine failed at chr1:5000\n");
}

TEST_F(WalkerDeathTest, EngineThatThrowsWhileOthersWaitOnTheQueue) {
  RecorderSettings settings;
  settings.throwAt = 0;  // the frontier's own shard: everyone else piles up behind it
  settings.throwDelayMillis = 100;
  EXPECT_EXIT(run(4, settings, true, 1), testing::ExitedWithCode(255), "Recorder: engine failed at chr1:0\n");
}

TEST_F(WalkerDeathTest, MergeThatThrowsEndsTheRun) {
  RecorderSettings settings;
  settings.throwInMerge = true;
  EXPECT_EXIT(run(2, settings), testing::ExitedWithCode(255), "Recorder: merge failed\n");
}

TEST_F(WalkerDeathTest, NeitherReadsNorReference) {
  EXPECT_EXIT(run(1, RecorderSettings(), false), testing::ExitedWithCode(255), "No read input or reference file set\n");
}

}  // namespace
