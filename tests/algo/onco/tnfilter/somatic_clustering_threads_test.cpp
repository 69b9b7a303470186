// The clustering model shared by walkers: read from many threads at once
// (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "algo/onco/tnfilter/somatic_clustering.h"
#include "algo/onco/tnfilter/somatic_clustering_test_util.h"
#include "base/coop/thread_coop.h"

namespace {

using namespace somatic_clustering_test;

// The questions the filters ask, one per indel length from -20 to 20.
std::vector<double> answers(SomaticClustering& model) {
  std::vector<double> out;
  for (int len = -20; len <= 20; ++len) {
    SomaticDatum d;
    d.tumorLogOdds = 5.0 + len;
    d.altCount = 20 + len;
    d.depth = 60;
    d.indelLength = len;
    out.push_back(model.log_variant_prior(len));
    out.push_back(model.probability_of_sequencing_error(d));
  }
  return out;
}

TEST(SomaticClusteringThreads, SharedModelAnswersEightThreadsWithoutChanging) {
  SomaticClustering model(1e6);
  addRecoveryData(model, {{300, 0.3}}, 30, 5);
  model.learn(kContigs);
  model.setShared(true);
  const size_t priors = model.logVariantPriors().size();

  // Expected answers from a copy, which inserts what it is asked for.
  SomaticClustering reference = model;
  const std::vector<double> want = answers(reference);

  std::vector<std::vector<double>> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&model, &got, t] {
      for (int round = 0; round < 20; ++round) got[t] = answers(model);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::vector<double>& g : got) EXPECT_EQ(g, want);
  EXPECT_EQ(model.logVariantPriors().size(), priors);
  EXPECT_GT(reference.logVariantPriors().size(), priors);
}

// Learning on a pool's tasks, with indels longer than the priors hold (their
// priors are inserted as the data are met): the same clusters and priors, to
// the bit, as learning on one thread.
TEST(SomaticClusteringThreads, PooledLearnWithLongIndelsMatchesSerial) {
  SomaticClustering serial(1e6), pooled(1e6);
  thread_coop pool;
  for (int i = 0; i < 3; ++i) pool.spawn([] {});
  for (SomaticClustering* m : {&serial, &pooled}) {
    addRecoveryData(*m, {{300, 0.3}, {200, 0.1}}, 400, 11);
    for (int i = 0; i < 200; ++i) {
      const std::string alt(i % 2 ? 16 : 1, 'C');
      const char* ref = i % 2 ? "A" : "AGGGGGGGGGGGGG";
      m->accumulate(makeCall("chr1", 100000 + 10 * i, ref, {alt.c_str()}, {"70", std::to_string(10 + i % 30)},
                             {"12.5"}),
                    kTumor, {0.0}, {0.0});
    }
  }
  serial.learn(kContigs);
  pooled.learn(kContigs, &pool);
  pool.join();
  ASSERT_EQ(serial.clusters().size(), pooled.clusters().size());
  for (size_t c = 0; c < serial.clusters().size(); ++c) {
    EXPECT_EQ(serial.clusters()[c].alpha, pooled.clusters()[c].alpha);
    EXPECT_EQ(serial.clusters()[c].beta, pooled.clusters()[c].beta);
    EXPECT_EQ(serial.clusters()[c].logWeight, pooled.clusters()[c].logWeight);
  }
  EXPECT_EQ(serial.logVariantPriors(), pooled.logVariantPriors());
  EXPECT_TRUE(serial.logVariantPriors().count(15) && serial.logVariantPriors().count(-13));
}

}  // namespace
