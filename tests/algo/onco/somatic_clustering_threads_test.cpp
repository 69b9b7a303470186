// The clustering model shared by walkers: read from many threads at once
// (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "algo/onco/somatic_clustering.h"
#include "algo/onco/somatic_clustering_test_util.h"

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

}  // namespace
