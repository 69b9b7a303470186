/*
 * Tests the Gaussian mixture model against reference tables, planted clusters and replayed random
 * draws. Data is built as Datum values owned by a DataSet, and the models work on pointers into
 * it. A positive model is trained and evaluated first; the negative model's evaluation then turns
 * the stored likelihood into a log odds, and the culprit step compares the two models. Many
 * expectations rest on the exact order of draws, so a copied or equally seeded generator repeats
 * what the model drew. Adding, dropping or reordering a draw breaks those tests even where the
 * statistics stay right.
 */
#include "algo/vqsr/gaussian_mixture_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "base/java_random.h"

namespace {
#include "algo/vqsr/data/mlstep_refs.inc"
#include "algo/vqsr/data/sklearn_refs.inc"

struct DataSet {
  std::vector<Datum> items;
  // The pointers lead into items, so items must not grow while they are in use.
  std::vector<Datum*> ptrs() {
    std::vector<Datum*> p;
    for (Datum& d : items) p.push_back(&d);
    return p;
  }
};

// Marks each value as present; tests set missing flags afterwards.
Datum makeDatum(const std::vector<double>& x) {
  Datum d;
  d.resize(x.size());
  d.x = x;
  d.missing.assign(x.size(), false);
  return d;
}

// Three planted Gaussians (weights 0.5, 0.3, 0.2), standardised columns.
// Noise is the Irwin-Hall sum of 12 uniforms, which needs no logarithm.
struct Planted {
  DataSet data;
  std::vector<std::vector<double>> means;  // standardised
  std::vector<double> weights{0.5, 0.3, 0.2};
};

// The same n, d and seed give the same data, because the draws follow a fixed order: one for the
// component, then twelve for each column.
Planted makePlanted(int n, int d, int64_t seed) {
  JavaUtil::Random r(seed);
  std::vector<std::vector<double>> centres(3, std::vector<double>(d));
  for (int j = 0; j < d; ++j) {
    // For three columns the centres are (-4, 4, -4), (6, 1, 1) and (7, -6, 3), before
    // standardising.
    centres[0][j] = (j % 2 ? 4.0 : -4.0);
    centres[1][j] = (j == 0 ? 6.0 : 1.0);
    centres[2][j] = (j % 3 == 1 ? -6.0 : 3.0) + (j == 0 ? 4 : 0);
  }
  double scale[3] = {1.0, 0.7, 1.3};
  Planted p;
  std::vector<int> label;
  for (int i = 0; i < n; ++i) {
    double u = r.nextDouble();
    // The cut points are running sums of the weights: 0.5, then 0.5 + 0.3 = 0.8.
    int k = u < 0.5 ? 0 : u < 0.8 ? 1 : 2;
    std::vector<double> x(d);
    double prev = 0;
    for (int j = 0; j < d; ++j) {
      // Twelve uniforms have mean 6 and variance 1, so starting at -6 gives noise centred on zero
      // with unit variance.
      double z = -6;
      for (int t = 0; t < 12; ++t) z += r.nextDouble();
      x[j] = centres[k][j] + scale[k] * (z + 0.4 * prev);  // correlated neighbours
      prev = z;
    }
    p.data.items.push_back(makeDatum(x));
    label.push_back(k);
  }
  for (int j = 0; j < d; ++j) {
    double mean = 0, sq = 0;
    for (auto& it : p.data.items) mean += it.x[j];
    mean /= n;
    for (auto& it : p.data.items) sq += (it.x[j] - mean) * (it.x[j] - mean);
    double sd = std::sqrt(sq / n);
    for (auto& it : p.data.items) it.x[j] = (it.x[j] - mean) / sd;
    // The centres go through the same shift and scale as their column, or they could not be
    // compared with fitted means.
    for (int k = 0; k < 3; ++k) centres[k][j] = (centres[k][j] - mean) / sd;
  }
  p.means = centres;
  return p;
}

VarCalParam defaults() { return VarCalParam(); }

// Owns the threads and joins them on destruction. Models keep only the raw pointer from get(), so
// a Pool must be declared before the models that use it.
class Pool {
 public:
  explicit Pool(int threads) {
    for (int i = 0; i < threads; ++i) pool_.spawn([] {});
  }
  ~Pool() { pool_.join(); }
  thread_coop* get() { return &pool_; }

 private:
  thread_coop pool_;
};

TEST(GaussianMixtureModel, FinalStepIsTheWeightedMeanAndCovariance) {
  DataSet data;
  // The reference data is stored row by row, kMlD values to a datum.
  for (int i = 0; i < kMlN; ++i) data.items.push_back(makeDatum({kMlData + i * kMlD, kMlData + (i + 1) * kMlD}));
  VarCalParam p = defaults();
  p.partsize = 37;
  JavaUtil::Random r(1);
  GaussianMixtureModel m(kMlK, kMlD, p, &r);
  auto& resp = m.mutableResponsibilities();
  // Responsibilities are stored by component, kMlN values for each, and are set by hand so that
  // the maximisation step is tested without an expectation step before it.
  for (int k = 0; k < kMlK; ++k) resp[k].assign(kMlResp + k * kMlN, kMlResp + (k + 1) * kMlN);
  m.maximization(data.ptrs(), true);
  for (int k = 0; k < kMlK; ++k) {
    const auto& g = m.gaussian(k);
    // probSum adds up kMlN responsibilities, so its tolerance grows with their number.
    EXPECT_NEAR(g.probSum(), kMlProbSums[k], 1e-12 * kMlN);
    for (int j = 0; j < kMlD; ++j) EXPECT_NEAR(g.mu()[j], kMlMeans[k * kMlD + j], 1e-12);
    for (int i = 0; i < kMlD * kMlD; ++i) EXPECT_NEAR(g.sigma().data()[i], kMlCovs[k * kMlD * kMlD + i], 1e-12);
  }
}

// QV_GMM_DUMP=path writes the data and our state after k-means for
// make_gmm_refs.py sklearn.
TEST(GaussianMixtureModel, AgreesWithSklearnAndThePlantedTruth) {
  const char* dumpPath = getenv("QV_GMM_DUMP");
  FILE* dump = dumpPath ? fopen(dumpPath, "w") : nullptr;
  for (const SklearnRef& ref : kSklearnRefs) {
    const int d = ref.d, k = 3, n = 50000;
    SCOPED_TRACE("D=" + std::to_string(d));
    Planted planted = makePlanted(n, d, 1000 + d);
    auto data = planted.data.ptrs();
    // Run to convergence: the default weight tolerance may stop the loop
    // while a mean still moves.
    VarCalParam p = defaults();
    p.prob_tol = 1e-9;
    p.max_iter = 1000;
    // Seeds whose k-means start puts one mean in each cluster: from two in
    // one cluster variational EM lets a component die, which is no fault.
    const int64_t seed = d == 3 ? 47382912 : 47382911;
    // Both generators start from one seed, so the k-means state written to the dump is the one
    // that training would start from.
    JavaUtil::Random r(seed), initRandom(seed);
    if (dump) {
      GaussianMixtureModel init(k, d, p, &initRandom);
      init.randomInit(data);
      fprintf(dump, "D %d %d %d\n", d, n, k);
      for (Datum* x : data) {
        // Seventeen significant digits let a double be read back exactly.
        for (int j = 0; j < d; ++j) fprintf(dump, "%.17g ", x->x[j]);
        fputc('\n', dump);
      }
      for (int c = 0; c < k; ++c) {
        for (int j = 0; j < d; ++j) fprintf(dump, "%.17g ", init.gaussian(c).mu()[j]);
        fputc('\n', dump);
      }
      for (int c = 0; c < k; ++c) {
        for (int i = 0; i < d; ++i) {
          for (int j = 0; j < d; ++j) fprintf(dump, "%.17g ", init.gaussian(c).sigma()(i, j));
          fputc('\n', dump);
        }
      }
    }
    // A dump run skips the comparisons, so outdated reference tables cannot make it fail.
    if (dump) continue;  // making the references
    GaussianMixtureModel m(k, d, p, &r);
    m.train(data);
    for (int c = 0; c < k; ++c) {
      const auto& g = m.gaussian(c);
      // Components are compared index by index without matching. That works only because the
      // references start from the same k-means state and so keep the same component order.
      for (int j = 0; j < d; ++j) EXPECT_NEAR(g.mu()[j], ref.means[c * d + j], 0.02) << "component " << c;
      for (int i = 0; i < d * d; ++i) {
        EXPECT_NEAR(g.sigma().data()[i], ref.covariances[c * d * d + i], 0.02) << "component " << c;
      }
      // Weights are kept as log10, hence the power before comparing.
      EXPECT_NEAR(std::pow(10.0, m.mixtureWeightLog10()[c]), ref.weights[c], 0.01) << "component " << c;
      // Both fits against the planted truth: the nearest planted mean.
      int best = 0;
      // The order of fitted components need not follow the planted one, so the closest planted
      // mean decides which truth applies.
      double bestDist = 1e300;
      for (int t = 0; t < 3; ++t) {
        double dist = g.squaredDistance(planted.means[t].data());
        if (dist < bestDist) {
          bestDist = dist;
          best = t;
        }
      }
      for (int j = 0; j < d; ++j) {
        EXPECT_NEAR(g.mu()[j], planted.means[best][j], 0.05);
        EXPECT_NEAR(ref.means[c * d + j], planted.means[best][j], 0.05);
      }
      EXPECT_NEAR(std::pow(10.0, m.mixtureWeightLog10()[c]), planted.weights[best], 0.02);
      EXPECT_NEAR(ref.weights[c], planted.weights[best], 0.02);
    }
  }
  if (dump) fclose(dump);
}

TEST(GaussianMixtureModel, SingleComponent) {
  Planted planted = makePlanted(500, 2, 3);
  auto data = planted.data.ptrs();
  JavaUtil::Random r(9);
  GaussianMixtureModel m(1, 2, defaults(), &r);
  m.train(data);
  // Exact equality is intended: a lone component has weight 1, whose log10 is 0, and takes full
  // responsibility for each datum.
  EXPECT_EQ(m.mixtureWeightLog10()[0], 0.0);
  for (double v : m.responsibilities()[0]) EXPECT_EQ(v, 1.0);
}

TEST(GaussianMixtureModel, EmptiedComponentGetsAFreshMeanAfterTheCombine) {
  DataSet data;
  // With all points at the origin, the starting mean nearer to it wins every point and the other
  // component is left empty. A partsize of 3 cuts the ten points into several chunks, so emptiness
  // can be judged only once their sums are combined.
  for (int i = 0; i < 10; ++i) data.items.push_back(makeDatum({0.0, 0.0}));
  VarCalParam p = defaults();
  p.kmeans_iter = 1;
  p.partsize = 3;
  JavaUtil::Random r(11), replay(11);
  GaussianMixtureModel m(2, 2, p, &r);
  m.randomInit(data.ptrs());
  double m0[2], m1[2];
  // Repeats the starting means in the order the model draws them: both coordinates of component 0,
  // then those of component 1, each in [-4, 4).
  for (double& v : m0) v = replay.nextDouble() * 8 - 4;
  for (double& v : m1) v = replay.nextDouble() * 8 - 4;
  // On equal distances component 0 takes the points, so component 1 is the loser.
  int loser = m0[0] * m0[0] + m0[1] * m0[1] <= m1[0] * m1[0] + m1[1] * m1[1] ? 1 : 0;
  EXPECT_EQ(m.gaussian(1 - loser).mu(), std::vector<double>(2, 0.0));
  // The braces fix left-to-right evaluation, so the next two draws become the coordinates in
  // order. An extra draw for an empty chunk would shift them.
  std::vector<double> fresh{replay.nextDouble() * 8 - 4, replay.nextDouble() * 8 - 4};
  EXPECT_EQ(m.gaussian(loser).mu(), fresh);
}

// Counts EM iterations from the debug log, so it depends on the wording of the "iter" lines and of
// the two model headings.
int iterationsRun(int minIter, int maxIter, double probTol) {
  Planted planted = makePlanted(300, 2, 5);
  VarCalParam p = defaults();
  p.min_iter = minIter;
  p.max_iter = maxIter;
  p.prob_tol = probTol;
  p.debug = 1;
  JavaUtil::Random r(13);
  GaussianMixtureModel m(2, 2, p, &r);
  testing::internal::CaptureStderr();
  m.train(planted.data.ptrs());
  std::string err = testing::internal::GetCapturedStderr();
  int n = 0;
  // The leading newline accepts only matches at the start of a line; stepping pos forward keeps
  // the search from finding the same one again.
  for (size_t pos = 0; (pos = err.find("\niter ", pos)) != std::string::npos; ++pos) ++n;
  EXPECT_NE(err.find("Model after random init\nGaussianMixtureModel: \nGaussians["), std::string::npos);
  EXPECT_NE(err.find("Model after EM\n"), std::string::npos);
  return n;
}

TEST(GaussianMixtureModel, ConvergenceLoop) {
  // A tolerance of 1e9 is met at once, so the count then shows min_iter. In the last case max_iter
  // 4 ends the loop although min_iter 5 has not been reached.
  struct Case {
    int minIter, maxIter;
    double tol;
    int iterations;
  } cases[] = {
      {2, 150, 1e9, 2},  // min_iter holds the loop for one iteration
      {1, 150, 1e9, 1},
      {2, 3, 0.0, 3},    // never converges: max_iter
      {5, 4, 1e9, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(iterationsRun(c.minIter, c.maxIter, c.tol), c.iterations) << c.minIter;
}

// A positive and a negative model over the same standardised data.
struct TwoModels {
  Planted planted;
  // Both models keep a pointer to this generator, so it is declared before them and destroyed
  // after them, and the struct must stay where it was built.
  JavaUtil::Random random{47382911};
  std::unique_ptr<GaussianMixtureModel> pos, neg;
  // Positive trains before negative, and both draw from one generator, so swapping the calls would
  // change both fits.
  TwoModels(int n, int d, VarCalParam p, thread_coop* pool) : planted(makePlanted(n, d, 21)) {
    pos = std::make_unique<GaussianMixtureModel>(4, d, p, &random);
    neg = std::make_unique<GaussianMixtureModel>(2, d, p, &random);
    pos->pool = neg->pool = pool;
    auto data = planted.data.ptrs();
    pos->train(data);
    // Simply the first quarter in generation order; nothing is ranked by score here.
    std::vector<Datum*> worst(data.begin(), data.begin() + n / 4);
    neg->train(worst);
  }
};

TEST(GaussianMixtureModel, InfiniteLikelihoodOfEitherModelGetsTheSubstituteLod) {
  TwoModels t(400, 2, defaults(), nullptr);
  Datum d = makeDatum({0.1, 0.2});
  d.prior = 1;
  // An infinite lod left by the positive pass must be replaced by a finite one above -4000 and at
  // most -2000, whichever its sign.
  for (double lod : {-INFINITY, INFINITY}) {
    d.lod = lod;
    t.neg->evaluate({&d}, true);
    EXPECT_GT(d.lod, -4000.0);
    EXPECT_LE(d.lod, -2000.0);
  }
  // A missing value far off the negative model: the marginal's plain densities underflow, its
  // likelihood is -inf, and a finite positive lod would become +inf.
  Datum far = makeDatum({1e3, 0.0});
  far.missing = {false, true};
  JavaUtil::Random probe(0);
  // Confirms the premise first: if this likelihood were finite, the checks below would not
  // exercise the substitute.
  ASSERT_EQ(t.neg->datumLikelihoodLog10(far, probe), -INFINITY);
  far.lod = -3;
  t.neg->evaluate({&far}, true);
  EXPECT_GT(far.lod, -4000.0);
  EXPECT_LE(far.lod, -2000.0);
  d.lod = -3;  // finite: lod + prior - negative likelihood
  JavaUtil::Random any(0);
  double l = t.neg->datumLikelihoodLog10(d, any);
  t.neg->evaluate({&d}, true);
  // Exact equality needs this grouping, prior minus likelihood before adding the lod, as another
  // order may round differently.
  EXPECT_EQ(d.lod, -3 + (1 - l));
}

TEST(GaussianMixtureModel, MissingValuesAreMarginalisedByDraws) {
  TwoModels t(400, 3, defaults(), nullptr);
  for (int mode : {0, 1}) {
    VarCalParam p = defaults();
    p.iter_for_marginal_mode = mode;
    p.consistent = 1;  // draws from the model's own generator, no seeding draw
    JavaUtil::Random r(77);
    GaussianMixtureModel m(3, 3, p, &r);
    m.train(t.planted.data.ptrs());
    Datum d = makeDatum({0.3, 0.0, -0.2});
    d.missing = {false, true, true};
    // Copied after training and before evaluation, so it stands exactly where the model's next
    // draw begins.
    JavaUtil::Random replay = r;
    m.evaluate({&d}, false);
    // Replay: mode 0 draws 20 for value 1, then 20 for value 2 (value 1
    // keeping its last draw); other modes draw both values 2 x 20 times.
    Datum probe = makeDatum({0.3, 0.0, -0.2});
    double sum = 0;
    int n = 0;
    JavaUtil::Random unused(0);
    auto score = [&] {
      // Likelihoods are averaged on the plain scale and only the mean goes back to log10;
      // averaging the logs would give another result.
      sum += std::pow(10.0, m.datumLikelihoodLog10(probe, unused));
      ++n;
    };
    if (mode == 0) {
      // The first 20 scores keep value 2 at its stored 0.0, and the next 20 keep value 1 at its
      // twentieth draw.
      for (int a : {1, 2}) {
        for (int i = 0; i < 20; ++i) {
          probe.x[a] = replay.nextGaussian();
          score();
        }
      }
    } else {
      for (int i = 0; i < 40; ++i) {
        probe.x[1] = replay.nextGaussian();
        probe.x[2] = replay.nextGaussian();
        score();
      }
    }
    EXPECT_EQ(n, 40);
    EXPECT_NEAR(d.lod, std::log10(sum / n), 1e-12) << "mode " << mode;
    EXPECT_EQ(d.x, probe.x);  // the last draws stay in the datum
    // Equal states show that the model made neither more nor fewer draws than the replay.
    EXPECT_EQ(r.state(), replay.state());
  }
}

TEST(GaussianMixtureModel, Culprits) {
  // Columns 0 and 1 equal: their marginals tie and the first wins.
  DataSet data;
  JavaUtil::Random g(3);
  for (int i = 0; i < 600; ++i) {
    double a = g.nextGaussian(), b = g.nextGaussian();
    data.items.push_back(makeDatum({a, a, b}));
  }
  JavaUtil::Random r(5);
  GaussianMixtureModel pos(2, 3, defaults(), &r), neg(1, 3, defaults(), &r);
  auto all = data.ptrs();
  pos.train(all);
  neg.train(std::vector<Datum*>(all.begin(), all.begin() + 100));

  // Covers an extreme value in either direction, the same values with one column missing, and a
  // datum with nothing to blame.
  struct Case {
    std::vector<double> x;
    std::vector<bool> missing;
  } cases[] = {
      {{2.5, 2.5, 0.0}, {false, false, false}},
      {{0.0, 0.0, 3.0}, {false, false, false}},
      {{2.5, 2.5, 0.0}, {true, false, false}},
      {{0.0, 0.0, 3.0}, {false, false, true}},
      {{0.0, 0.0, 0.0}, {true, true, true}},
  };
  for (const Case& c : cases) {
    Datum d = makeDatum(c.x);
    d.missing = c.missing;
    computeCulprits({&d}, pos, neg);
    // Recomputes the culprit independently: the present column with the smallest positive minus
    // negative likelihood. The strict comparison keeps the earlier column on a tie, and -1 remains
    // when all are missing.
    int want = -1;
    double best = 0;
    for (int a = 0; a < 3; ++a) {
      if (c.missing[a]) {
        EXPECT_TRUE(std::isnan(pos.annotationLikelihoodLog10(d, a)));
        continue;
      }
      double diff = pos.annotationLikelihoodLog10(d, a) - neg.annotationLikelihoodLog10(d, a);
      if (want < 0 || diff < best) {
        want = a;
        best = diff;
      }
    }
    EXPECT_EQ(d.culprit, want);
  }
  Datum tie = makeDatum({2.0, 2.0, 0.0});
  computeCulprits({&tie}, pos, neg);
  EXPECT_NE(tie.culprit, 1);
}

// Everything a run produces, bit for bit.
struct Outcome {
  std::vector<double> values;
  std::vector<int> culprits;
  // Compares doubles exactly. A NaN among the values would make even identical runs unequal.
  bool operator==(const Outcome&) const = default;
};

// The order matters: the negative pass reads the lod written by the positive one, and both leave
// draws in the missing values that the culprit step then finds.
Outcome runAll(thread_coop* pool, int partsize, int consistent) {
  VarCalParam p = defaults();
  p.partsize = partsize;
  p.consistent = consistent;
  TwoModels t(3000, 3, p, pool);
  auto data = t.planted.data.ptrs();
  // Every seventh datum loses one value, the column rotating: datum 0 loses column 0, datum 7
  // column 1, datum 14 column 2.
  for (size_t i = 0; i < data.size(); i += 7) data[i]->missing[i % 3] = true;
  t.pos->evaluate(data, false);
  t.neg->evaluate(data, true);
  computeCulprits(data, *t.pos, *t.neg);
  Outcome o;
  for (auto* m : {t.pos.get(), t.neg.get()}) {
    for (int k = 0; k < m->numGaussians(); ++k) {
      const auto& g = m->gaussian(k);
      o.values.insert(o.values.end(), g.mu().begin(), g.mu().end());
      // Nine entries, for the 3 x 3 covariance of the three columns used here.
      o.values.insert(o.values.end(), g.sigma().data(), g.sigma().data() + 9);
      o.values.push_back(m->mixtureWeightLog10()[k]);
    }
  }
  for (Datum* d : data) {
    o.values.push_back(d->lod);
    o.culprits.push_back(d->culprit);
  }
  return o;
}

TEST(GaussianMixtureModel, ResultsDoNotDependOnThreads) {
  // 3000 data in parts of 256 make twelve chunks, the last with 184, so there is enough to share
  // among eight threads.
  Outcome serial = runAll(nullptr, 256, 0);
  for (int threads : {1, 2, 8}) {
    Pool pool(threads);
    EXPECT_TRUE(runAll(pool.get(), 256, 0) == serial) << threads << " threads";
  }
  EXPECT_FALSE(runAll(nullptr, 1000, 0) == serial);  // the chunk generators follow partsize
}

TEST(GaussianMixtureModel, ConsistentEvaluationIsSerial) {
  Pool pool(4);
  VarCalParam p = defaults();
  p.partsize = 100;
  p.consistent = 1;
  TwoModels t(1000, 3, p, pool.get());
  auto data = t.planted.data.ptrs();
  for (size_t i = 0; i < data.size(); i += 5) data[i]->missing[1] = true;
  // Taken after the missing flags are set but before evaluation, which overwrites missing values
  // with its draws.
  std::vector<Datum> copy = t.planted.data.items;
  JavaUtil::Random replay = t.random;
  t.pos->evaluate(data, false);
  // One generator passes through the data in index order, so a datum scored out of turn in the
  // pool would take other draws and fail the exact match.
  for (size_t i = 0; i < copy.size(); ++i) {
    ASSERT_EQ(data[i]->lod, t.pos->datumLikelihoodLog10(copy[i], replay)) << i;
  }
}

TEST(GaussianMixtureModel, DegenerateInputs) {
  VarCalParam p = defaults();
  p.max_iter = 20;
  struct Case {
    const char* name;
    std::vector<std::vector<double>> rows;
  } cases[] = {
      {"no data", {}},
      {"fewer data than components", {{0.5, 1.0}, {-0.5, 0.2}}},
      {"identical rows", std::vector<std::vector<double>>(50, {1.0, -1.0})},
      {"constant column", {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}}},
      {"a NaN value", {{0, 1}, {NAN, 2}, {1, 3}, {2, 1}, {1, 1}}},
  };
  // Either outcome is accepted: training and evaluation finish with each probSum at 1e-10 or more,
  // or a domain_error reports a singular matrix. Any other exception fails the test.
  for (const Case& c : cases) {
    DataSet data;
    for (const auto& row : c.rows) data.items.push_back(makeDatum(row));
    JavaUtil::Random r(1);
    GaussianMixtureModel m(3, 2, p, &r);
    try {
      m.train(data.ptrs());
      m.evaluate(data.ptrs(), false);
      for (int k = 0; k < 3; ++k) EXPECT_GE(m.gaussian(k).probSum(), 1e-10) << c.name;
    } catch (const std::domain_error& e) {
      EXPECT_STREQ(e.what(), "Singular matrix") << c.name;
    }
  }
  // Sets one field at a time to zero through a member pointer; the constructor itself must refuse
  // it, before any training.
  for (int32_t VarCalParam::*field : {&VarCalParam::max_iter, &VarCalParam::iter_for_marginal,
                                      &VarCalParam::partsize}) {
    VarCalParam bad = defaults();
    bad.*field = 0;
    JavaUtil::Random r(1);
    EXPECT_THROW(GaussianMixtureModel(2, 2, bad, &r), InvalidArgument);
  }
}

}  // namespace
