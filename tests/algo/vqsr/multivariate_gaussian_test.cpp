/*
 * Tests one Gaussian component of the mixture model, plain and Bayesian, from random start to text
 * dump. Reference tables check the density, inverse and normalisers after the matching prepare
 * call, which has to follow the setting of mean and sigma. A second generator with the same seed
 * replays the random draws to pin their number and order. The remaining tests cover the raising of
 * the diagonal when sigma does not factorise, the M step from accumulators through means to sigma,
 * and the exact dump format.
 */
#include "algo/vqsr/multivariate_gaussian.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/java_random.h"

namespace {
#include "algo/vqsr/data/component_refs.inc"

// The flat values are row by row: element (i, j) is at i * d + j, so with d = 3 element (1, 2) is
// flat[5].
void setSigma(MultivariateGaussian& g, const std::vector<double>& flat) {
  int d = g.dimension();
  for (int i = 0; i < d; ++i) {
    for (int j = 0; j < d; ++j) g.mutableSigma()(i, j) = flat[i * d + j];
  }
}

// The tolerance is relative for large values and absolute below 1. With rel = 1e-12, a wanted -50
// allows an error of 5e-11, while a wanted 0.001 allows 1e-12. A NaN fails, because the comparison
// is then false.
void expectClose(double got, double want, double rel, const std::string& what) {
  EXPECT_LE(std::fabs(got - want), rel * std::max(1.0, std::fabs(want))) << what << ": " << got << " vs " << want;
}

TEST(MultivariateGaussian, DensityInverseAndNormalisersMatchScipy) {
  int index = 0;
  for (const ComponentRef& ref : kComponentRefs) {
    std::string tag = "case " + std::to_string(index++) + " D=" + std::to_string(ref.d);
    MultivariateGaussian g(ref.d);
    g.mutableMu() = ref.mu;
    setSigma(g, ref.sigma);
    g.prepareForEvaluation();
    expectClose(g.densityLog10(ref.x.data()), ref.logpdf10, 1e-12, tag + " density");
    for (int i = 0; i < ref.d * ref.d; ++i) {
      expectClose(g.sigmaInverse().data()[i], ref.inverse[i], 1e-12, tag + " inverse");
    }
    BayesianMultivariateGaussian b(ref.d, ref.hpA, ref.hpB, ref.hpLambda);
    setSigma(b, ref.sigma);
    // Here the inverse is expected to come out multiplied by hpA, unlike the plain component
    // above, whose inverse is compared unscaled.
    b.prepareForExpectation(ref.sumLambda);
    expectClose(b.cachedDenomLog10(), ref.variational, 1e-10, tag + " variational");
    for (int i = 0; i < ref.d * ref.d; ++i) {
      expectClose(b.sigmaInverse().data()[i], ref.inverse[i] * ref.hpA, 1e-12, tag + " scaled inverse");
    }
  }
}

TEST(MultivariateGaussian, RandomDrawsTakeTheirStepsInOrder) {
  JavaUtil::Random r(5), replay(5);
  MultivariateGaussian g(1);
  g.randomizeMean(r);
  EXPECT_EQ(g.mu()[0], replay.nextDouble() * 8.0 - 4.0);
  g.randomizeSigma(r);  // D = 1: one nextDouble, one nextBoolean
  double u = replay.nextDouble();
  bool negate = replay.nextBoolean();
  // The magnitude lies from 0.55 up to 1.8. Squaring hides the sign, so it is the state comparison
  // below that proves the boolean was really drawn.
  double l = (negate ? -1 : 1) * (u * 1.25 + 0.55);
  EXPECT_EQ(g.sigma()(0, 0), l * l);
  EXPECT_EQ(r.state(), replay.state());

  MultivariateGaussian g3(3);
  g3.randomizeSigma(r);  // six elements, column by column
  // A 3 x 3 triangle with its diagonal has 3 * 4 / 2 = 6 elements, each taking one double and then
  // one boolean.
  for (int i = 0; i < 6; ++i) {
    replay.nextDouble();
    replay.nextBoolean();
  }
  EXPECT_EQ(r.state(), replay.state());
  const SquareMatrix& s = g3.sigma();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(s(i, j), s(j, i));
  }
}

// The number of attempts follows the dimension. For d = 3 and -0.00015 the element goes to
// -0.00005 and then 0.00005, and the third attempt succeeds. For d = 2 the same two raises use up
// both attempts, so the answer is false although the raised matrix can be inverted.
TEST(MultivariateGaussian, RegularisationAttempts) {
  struct Case {
    int d;
    double last;       // the last diagonal element; the others are 1
    bool ok;           // regularize's answer
    bool throws;       // invertSigma still fails
    double lastAfter;  // the element after the raises
  } cases[] = {
      {3, 0.5, true, false, 0.5},                 // factorises at once
      {3, -0.00015, true, false, -0.00015 + 2e-4},  // two raises, third attempt succeeds
      {2, -0.00015, false, false, -0.00015 + 2e-4}, // two raises, no third attempt; inverse decides
      {2, -0.00025, false, true, -0.00025 + 2e-4},  // still indefinite: Singular matrix
  };
  for (const Case& c : cases) {
    MultivariateGaussian g(c.d);
    for (int i = 0; i < c.d; ++i) g.mutableSigma()(i, i) = 1;
    g.mutableSigma()(c.d - 1, c.d - 1) = c.last;
    if (c.throws) {
      try {
        g.regularize(0.0001);
        ADD_FAILURE() << "no exception";
      } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "Singular matrix");
      }
    } else {
      EXPECT_EQ(g.regularize(0.0001), c.ok) << c.d << " " << c.last;
    }
    // This also runs after the exception, so the raises must remain in sigma. The small tolerance
    // is there because adding 1e-4 twice may round differently from adding 2e-4 once.
    EXPECT_NEAR(g.sigma()(c.d - 1, c.d - 1), c.lastAfter, 1e-15);
  }
}

TEST(MultivariateGaussian, MStepWithoutResponsibilityKeepsThePriors) {
  const int d = 2;
  BayesianMultivariateGaussian g(d, 20.0, 1.0, 0.001);
  std::vector<double> priorMean(d, 0.0);
  SquareMatrix priorScatter(d);
  for (int i = 0; i < d; ++i) priorScatter(i, i) = 0.005;
  // A non-zero start shows that combineMeans replaces the mean instead of keeping it.
  g.mutableMu() = {1.0, 2.0};
  g.resetAccumulators(3, false);
  g.combineMeans(3, priorMean, 1.0);
  g.combineSigma(3, priorMean, priorScatter, false, 1.0, 0.001, 20.0);
  // With no responsibility at all, probSum is 1e-10 and not zero, and the same 1e-10 shows up in
  // each hyper-parameter below.
  EXPECT_EQ(g.probSum(), 1e-10);
  EXPECT_EQ(g.mu(), std::vector<double>(d, 0.0));
  EXPECT_EQ(g.sigma()(0, 0), 0.005);
  EXPECT_EQ(g.sigma()(0, 1), 0.0);
  EXPECT_EQ(g.hpA(), 20.0 + 1e-10);
  EXPECT_EQ(g.hpB(), 1.0 + 1e-10);
  EXPECT_EQ(g.hpLambda(), 0.001 + 1e-10);
  // The final form: shrinkage 0 gives the plain weighted mean.
  g.resetAccumulators(1, true);
  g.chunkProbSum(0) = 2.0;
  g.chunkWeightedSum(0)[0] = 3.0;
  g.chunkWeightedSum(0)[1] = -1.0;
  g.combineMeans(1, priorMean, 0.0);
  g.combineSigma(1, priorMean, SquareMatrix(d), true, 0, 0, 0);
  // The means are 3 / 2 and -1 / 2 exactly. A divisor of 2 + 1e-10 would already fail this
  // comparison, so the small term must stay out of the final means.
  EXPECT_EQ(g.mu(), (std::vector<double>{1.5, -0.5}));
  EXPECT_EQ(g.hpA(), 20.0 + 1e-10);  // the final step leaves the hyper-parameters
}

TEST(MultivariateGaussian, DumpText) {
  BayesianMultivariateGaussian g(2, 20.5, 1.5, 0.25);
  g.mutableMu() = {1.25, -0.5};
  g.mutableSigma()(0, 0) = 2;
  g.mutableSigma()(0, 1) = g.mutableSigma()(1, 0) = 0.5;
  g.mutableSigma()(1, 1) = 1;
  g.setProbSum(3);
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  g.dump(out, "    ");
  // The stream must be closed before text and size are read, since open_memstream updates them on
  // flush or close. The buffer then belongs to the caller, who frees it.
  fclose(out);
  EXPECT_EQ(std::string(text, size),
            "    hp_a = 20.5, hp_b = 1.5, hp_lambda = 0.25, probSum = 3, cachedDenomLog10 = 0, det = 1.75\n"
            "    mu = [ 1.250000\t-0.500000 ]\n"
            "    sigma = 2.000000\t0.500000\n"
            "            0.500000\t1.000000\n");
  free(text);
  // A pivoting LU negates the factors of swapped rows: det of [[0,1],[1,0]] is -1.
  MultivariateGaussian swap(2);
  swap.mutableSigma()(0, 1) = swap.mutableSigma()(1, 0) = 1;
  out = open_memstream(&text, &size);
  swap.dump(out, "");
  fclose(out);
  EXPECT_NE(std::string(text, size).find("det = -1\n"), std::string::npos) << text;
  free(text);
}

}  // namespace
