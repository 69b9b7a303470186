#include "algo/onco/tnfilter/tn_filter_algo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/onco/veverazerava2/veverazerava2_algo.h"
#include "base/coop/thread_coop.h"
#include "readdata/vcf_field_iterator.h"
#include "somatic_clustering_test_util.h"

namespace {

class StatsFile {
 public:
  explicit StatsFile(const std::string& text) {
    char name[] = "/tmp/tn_filter_stats_XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    FILE* f = fdopen(fd, "w");
    fputs(text.c_str(), f);
    fclose(f);
  }
  ~StatsFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(CallableCount, WholeLinesAndItsStatuses) {
  const std::string longName(1000, 'x');
  struct Case {
    std::string text;
    CallableStatus text_status;
    std::string value;
    CallableStatus count_status;
    uint64_t count;
  };
  const Case cases[] = {
      {"statistic\tvalue\ncallable\t59945\n", CallableStatus::kRead, "59945", CallableStatus::kRead, 59945},
      // A long line is one line: its tail is no "callable" line of its own.
      {"statistic\tvalue\n" + longName + "callable\t7\ncallable\t8\n", CallableStatus::kRead, "8",
       CallableStatus::kRead, 8},
      {"statistic\tvalue\ncallable\t1\ncallable\t2\n", CallableStatus::kRead, "1", CallableStatus::kRead, 1},
      {"statistic\tvalue\n", CallableStatus::kMissing, "", CallableStatus::kMissing, 0},
      {"callable\t5\n", CallableStatus::kMissing, "", CallableStatus::kMissing, 0},  // the first line is the header
      {"statistic\tvalue\ncallable\tabc\n", CallableStatus::kRead, "abc", CallableStatus::kInvalid, 0},
      {"statistic\tvalue\ncallable\t12.5\r\n", CallableStatus::kRead, "12.5", CallableStatus::kInvalid, 0},
      {"statistic\tvalue\ncallable\t-3\n", CallableStatus::kRead, "-3", CallableStatus::kInvalid, 0},
      {"statistic\tvalue\ncallable\t\n", CallableStatus::kRead, "", CallableStatus::kInvalid, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const StatsFile file(c.text);
    std::string value = "unset";
    EXPECT_EQ(readCallableText(file.path(), value), c.text_status);
    if (c.text_status == CallableStatus::kRead) {
      EXPECT_EQ(value, c.value);
    }
    uint64_t count = 0;
    EXPECT_EQ(readCallableCount(file.path(), count), c.count_status);
    EXPECT_EQ(count, c.count);
  }
  std::string value;
  EXPECT_EQ(readCallableText("/nonexistent/x.stats", value), CallableStatus::kCannotOpen);
  EXPECT_EQ(somaticStatsPath("calls.vcf.gz"), "calls.vcf.gz.stats");
}

TEST(TNFilterAlgo, DefaultFiltersAreTheNineteenKeysInByteOrder) {
  const std::set<std::string>& keys = TNFilterAlgo::defaultFilters();
  ASSERT_EQ(keys.size(), 19u);
  EXPECT_EQ(*keys.begin(), "base_qual");
  EXPECT_EQ(*keys.rbegin(), "weak_evidence");
}

// Kept answers read back to the bit, lists of zeros without their values and
// a filter's repeated lists by number; a list too long for its row byte, or
// more distinct row parts than their numbers hold, drops the chunk.
TEST(TNFilterAlgo, KeptAnswersReadBackToTheBit) {
  const double nan = std::nan("");
  const double otherNan = std::bit_cast<double>(std::bit_cast<uint64_t>(nan) | 1);
  // Records of three lists each; the same lists come again in later rows.
  const std::vector<std::vector<std::vector<double>>> records = {
      {{}, {0.0}, {0.0, 0.0, 0.0}},
      {{-0.0}, {0.0, 0.25}, {nan}},
      {{1e-300, 0.0}, {0.5}, {}},
      {{-0.0}, {0.0, 0.25}, {otherNan}},  // a NaN's bits are its own
      {{0.5}, {0.0, 0.25}, {nan}},        // a list seen by another filter only
      {{-0.0}, {0.0, 0.25}, {nan}},  // three repeats
      {{-0.0}, {0.0, 0.25}, {nan}},  // the row before, again
  };
  TNFilterAlgo::KeptPredictions kept;
  for (const auto& lists : records) {
    for (const std::vector<double>& p : lists) kept.append(p);
    kept.endRecord();
  }
  EXPECT_TRUE(kept.complete);
  EXPECT_EQ(kept.rows.size(), records.size());
  ASSERT_EQ(kept.partTables.size(), 1u);
  EXPECT_EQ(kept.partTables[0].size(), 6 * TNFilterAlgo::KeptPredictions::kPart);  // the last row is kept once
  // Values: -0.0; 0.0, 0.25; NaN; 1e-300, 0.0; 0.5; the other NaN; 0.5 for
  // the first filter; and ten repeats, a byte each.
  EXPECT_EQ(kept.data.size(), 9u * sizeof(double) + 10);
  std::vector<std::vector<double>> got(3, {9.0, 9.0, 9.0, 9.0});  // lists being reused
  size_t at = 0;
  for (size_t r = 0; r < records.size(); ++r) {
    at = kept.readRow(r, at, [&got](size_t slot) -> std::vector<double>& { return got.at(slot); });
    for (size_t slot = 0; slot < 3; ++slot) {
      const std::vector<double>& want = records[r][slot];
      ASSERT_EQ(got[slot].size(), want.size()) << r << " " << slot;
      for (size_t k = 0; k < want.size(); ++k)
        EXPECT_EQ(std::bit_cast<uint64_t>(got[slot][k]), std::bit_cast<uint64_t>(want[k])) << r << " " << slot << " " << k;
    }
  }
  EXPECT_EQ(at, kept.data.size());

  kept.append(std::vector<double>(TNFilterAlgo::KeptPredictions::kLongest, 0.5));
  kept.append({});
  kept.append({});
  kept.endRecord();
  EXPECT_TRUE(kept.complete);
  kept.append(std::vector<double>(TNFilterAlgo::KeptPredictions::kLongest + 1, 0.0));
  EXPECT_FALSE(kept.complete);

  // Distinct rows of three lists, each of 0 to 63 zeros or one value.
  TNFilterAlgo::KeptPredictions many;
  const std::vector<double> one = {0.5};
  for (size_t r = 0; r <= TNFilterAlgo::KeptPredictions::kMaxParts && many.complete; ++r) {
    for (size_t slot = 0, code = r; slot < 3; ++slot, code /= 65)
      many.append(code % 65 == 64 ? one : std::vector<double>(code % 65, 0.0));
    many.endRecord();
    if (r < TNFilterAlgo::KeptPredictions::kMaxParts) {
      ASSERT_TRUE(many.complete) << r;
    }
  }
  EXPECT_FALSE(many.complete);
}

// Kept lines are copies that stay where they were put while more come, a
// line longer than a block included, and go when released; the next chunk's
// start in the room left, which stays theirs when the first go.
TEST(TNFilterAlgo, KeptLinesStayPut) {
  const std::string longInfo(TNFilterAlgo::KeptLines::kBlockSize + 10, 'A');
  const std::vector<std::string> texts = {"c1\t5\t.\tA\tC\t.\t.\tDP=3", "c1\t9\trs1\tG\tT\t30\tPASS\tX=" + longInfo,
                                          "c1\t12\t.\tT\tA\t.\t.\tDP=4\tGT\t0/1"};
  TNFilterAlgo::KeptLines lines;
  std::vector<const char*> first;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& t : texts) {
      std::string text = t;  // the cache's line, gone after the append
      VCFCacheEvent ev;
      ASSERT_EQ(ev.parse(text.data()), 0);
      lines.append(ev);
      text.assign(text.size(), 'x');
    }
    if (round == 0)
      for (const VCFCacheEvent& ev : lines.events) first.push_back(ev.line);
  }
  ASSERT_EQ(lines.events.size(), 9u);
  for (size_t k = 0; k < first.size(); ++k) EXPECT_EQ(lines.events[k].line, first[k]);
  for (size_t k = 0; k < lines.events.size(); ++k) {
    const VCFCacheEvent& ev = lines.events[k];
    EXPECT_STREQ(ev.line, "c1");
    EXPECT_STREQ(ev.column(VCFCacheEvent::kRef), k % 3 == 1 ? "G" : k % 3 == 0 ? "A" : "T");
    if (k % 3 == 1) {
      EXPECT_EQ(std::string(ev.column(VCFCacheEvent::kInfo)), "X=" + longInfo);
    }
    if (k % 3 == 2) {
      EXPECT_STREQ(ev.column(VCFCacheEvent::kSamples), "0/1");
    }
  }
  EXPECT_GE(lines.bytes(), 3 * longInfo.size());

  TNFilterAlgo::KeptLines next;
  next.follow(lines);
  std::string text = texts[2];
  VCFCacheEvent ev;
  ASSERT_EQ(ev.parse(text.data()), 0);
  next.append(ev);
  EXPECT_EQ(next.blockBytes, 0u);
  EXPECT_EQ(next.events[0].line, lines.events.back().line + texts[2].size() + 1);
  lines.release();
  EXPECT_TRUE(lines.events.empty());
  EXPECT_TRUE(lines.complete);
  EXPECT_STREQ(next.events[0].column(VCFCacheEvent::kSamples), "0/1");
}

// The beta-binomial refits on pool tasks give the clusters of the serial run
// to the bit, over two learn calls as the algo makes them.
TEST(SomaticClusteringPool, SameClustersAsSerial) {
  using namespace somatic_clustering_test;
  SomaticClustering serial(1e6), pooled(1e6);
  thread_coop pool;
  for (int i = 0; i < 3; ++i) pool.spawn([] {});
  for (int call = 0; call < 2; ++call) {
    addRecoveryData(serial, {{300, 0.3}, {200, 0.1}}, 400, 7 + call);
    addRecoveryData(pooled, {{300, 0.3}, {200, 0.1}}, 400, 7 + call);
    serial.learn(kContigs);
    pooled.learn(kContigs, &pool);
  }
  pool.join();
  ASSERT_EQ(serial.clusters().size(), pooled.clusters().size());
  ASSERT_GE(serial.clusters().size(), 2u);  // both beta-binomial clusters
  EXPECT_NE(serial.clusters()[0].beta, 1.0);  // refitted
  for (size_t c = 0; c < serial.clusters().size(); ++c) {
    EXPECT_EQ(serial.clusters()[c].alpha, pooled.clusters()[c].alpha);
    EXPECT_EQ(serial.clusters()[c].beta, pooled.clusters()[c].beta);
    EXPECT_EQ(serial.clusters()[c].logWeight, pooled.clusters()[c].logWeight);
  }
  EXPECT_EQ(serial.logVariantPriors(), pooled.logVariantPriors());
}

}  // namespace
