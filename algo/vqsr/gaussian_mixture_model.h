// The Gaussian mixture model of variant recalibration: random init refined
// by k-means, variational-Bayes EM, a final maximum-likelihood step, then
// evaluation (log10 likelihood, VQSLOD) with Monte-Carlo marginalisation of
// missing values, and culprits. Every pass runs in chunks of `partsize` data
// on the pool, partials combined in chunk order, so results never depend on
// the number of threads.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "algo/vqsr/datum.h"
#include "algo/vqsr/mixture_kernels.h"
#include "algo/vqsr/multivariate_gaussian.h"
#include "algo/vqsr/var_cal_param.h"

class thread_coop;
namespace JavaUtil {
class Random;
}

// Runs fn(c, begin, end) for every chunk of at most partsize of n items, as
// pool tasks when a pool is given, else in order on this thread; waits for
// all and rethrows the first failure in chunk order. Returns the chunk count.
int runChunked(thread_coop* pool, size_t n, int partsize, const std::function<void(int, size_t, size_t)>& fn);
int chunkCount(size_t n, int partsize);

class GaussianMixtureModel {
 public:
  // Throws InvalidArgument for max_iter or iter_for_marginal below 1, or a
  // partsize below 1. The generator is shared, not owned.
  GaussianMixtureModel(int numGaussians, int numAnnotations, const VarCalParam& params, JavaUtil::Random* random);
  virtual ~GaussianMixtureModel() = default;

  thread_coop* pool = nullptr;  // null: every pass runs on the calling thread

  // Throws std::domain_error ("Singular matrix", "Failed matrix inverse").
  void train(const std::vector<Datum*>& data);
  // negative = false: lod := log10 likelihood; true: lod becomes the VQSLOD.
  // Read usable() afterwards.
  void evaluate(const std::vector<Datum*>& data, bool negative);
  void dump(FILE* out) const;

  bool usable() const { return usable_.load(std::memory_order_relaxed); }
  int numGaussians() const { return numGaussians_; }
  int numAnnotations() const { return numAnnotations_; }
  const VarCalParam& params() const { return params_; }
  const BayesianMultivariateGaussian& gaussian(int k) const { return *gaussians_[k]; }
  const std::vector<double>& mixtureWeightLog10() const { return mixtureWeightLog10_; }
  using Responsibilities = std::vector<std::vector<double, DefaultInitAllocator<double>>>;
  const Responsibilities& responsibilities() const { return responsibilities_; }
  // EM iterations and k-means assignment passes of the last train.
  int emIterations() const { return emIterations_; }
  int kmeansIterations() const { return kmeansIterations_; }
  Responsibilities& mutableResponsibilities() { return responsibilities_; }

  // log10 of the mixture density at the datum's values (marginalised over
  // its missing values with draws from random).
  double datumLikelihoodLog10(Datum& datum, JavaUtil::Random& random) const;
  double marginalLikelihoodLog10(Datum& datum, JavaUtil::Random& random) const;
  // The mixture of the one-dimensional marginals of annotation a; NaN when
  // it is missing.
  double annotationLikelihoodLog10(const Datum& datum, int a) const;

  // Steps of train, exposed for tests.
  void randomInit(const std::vector<Datum*>& data);
  void expectation(const std::vector<Datum*>& data);
  void maximization(const std::vector<Datum*>& data, bool finalStep);
  double updateMixtureWeights();
  void finalizeModel(const std::vector<Datum*>& data);

 private:
  // The passes over the data's values copied into rows of D doubles (train
  // copies them once for all its passes).
  std::unique_ptr<double[]> packRows(const std::vector<Datum*>& data) const;
  void randomInitRows(const std::vector<Datum*>& data, const double* rows);
  void expectationRows(const double* rows, size_t n);
  void maximizationRows(const double* rows, size_t n, bool finalStep);
  // True when some row's component changed; keeps the chunk partials of the
  // update.
  bool kmeansAssign(const double* rows, size_t n, std::vector<int32_t>& assigned);
  // True when an emptied component drew a fresh mean.
  bool kmeansUpdate();
  std::vector<const MultivariateGaussian*> components() const;
  double datumLikelihoodLog10(Datum& datum, JavaUtil::Random& random, const ComponentLanes& lanes,
                              LaneScratch& scratch) const;
  double marginalLikelihoodLog10(Datum& datum, JavaUtil::Random& random, const ComponentLanes& lanes,
                                 LaneScratch& scratch) const;

  int numGaussians_;
  int numAnnotations_;
  VarCalParam params_;
  std::vector<double> priorMean_;
  SquareMatrix priorScatter_;
  std::vector<std::unique_ptr<BayesianMultivariateGaussian>> gaussians_;
  std::vector<double> mixtureWeightLog10_;
  Responsibilities responsibilities_;
  bool ready_ = false;
  int emIterations_ = 0;
  int kmeansIterations_ = 0;
  std::vector<AlignedArray<int64_t>> kmeansCounts_;  // per chunk, K
  std::vector<AlignedDoubles> kmeansSums_;           // per chunk, K x D
  std::atomic<bool> usable_{true};
  JavaUtil::Random* random_;
};

// Each datum's culprit: the first annotation with the lowest positive minus
// negative marginal log10 likelihood; -1 when every annotation is missing.
void computeCulprits(const std::vector<Datum*>& data, const GaussianMixtureModel& positive,
                     const GaussianMixtureModel& negative);
