/*
 * Fits a mixture of multivariate Gaussians to annotation vectors and scores data against it.
 * Training copies the data into one flat row array, seeds the components by k-means, then
 * alternates an expectation step, which fills the shared responsibilities, with a maximization
 * step, which reads them, so both must see the same rows in the same order. Work is cut into
 * chunks sized by the parameters, not by the thread count, and each task writes only its own slots
 * or data. Scoring takes two passes: the positive model stores a likelihood in each datum, and the
 * negative model's pass turns it into VQSLOD.
 */
#include "algo/vqsr/gaussian_mixture_model.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <future>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "base/java_random.h"
#include "base/log10_math.h"

namespace {

// Half of log10(e): turns the exponent -z*z/2 of a normal density into log10 units. For z = 2 the
// term is -4 * 0.21715 = -0.8686.
constexpr double kHalfLog10E = 0.21714724095162588;
constexpr double kSqrtTwoPi = 2.5066282746310002;

// A buffer of K doubles: on the stack for the usual handful of components.
class KBuffer {
 public:
  // The pointer may refer to the object's own stack array, so a copied buffer would still point
  // into its source; pass it by reference, as the helpers below do. Stack values start
  // uninitialised and must be written before they are read.
  explicit KBuffer(int k) {
    if (k > kStack) heap_.resize(k);
    p_ = k > kStack ? heap_.data() : stack_;
  }
  double& operator[](int i) { return p_[i]; }

 private:
  static constexpr int kStack = 32;
  double stack_[kStack];
  std::vector<double> heap_;
  double* p_;
};

// m, the first maximum of v[0..k), and the sum of 10^(v - m).
std::pair<double, double> shiftedSum(KBuffer& v, int k) {
  // Needs k >= 1, which the model's constructor guarantees for the number of Gaussians.
  double m = v[0];
  for (int i = 1; i < k; ++i) {
    if (v[i] > m) m = v[i];
  }
  double s = 0;
  for (int i = 0; i < k; ++i) s += powerOfTen(v[i] - m);
  return {m, s};
}

// Shifting by the maximum keeps the largest term at 1, so tiny likelihoods do not all underflow.
// For {-400, -401}, 10^-400 is no longer a double, but m = -400 and s = 1.1 give -399.9586.
double logSumLog10(KBuffer& v, int k) {
  auto [m, s] = shiftedSum(v, k);
  return m + std::log10(s);
}

}  // namespace

// Division rounded up: n = 10 with partsize 4 gives 9 / 4 + 1 = 3, and n = 8 gives 2. For n = 0
// the quotient -1 / partsize truncates to 0, so the answer is one empty chunk, except with
// partsize 1, where it is 0.
int chunkCount(size_t n, int partsize) {
  return static_cast<int>((static_cast<int64_t>(n) - 1) / partsize + 1);
}

// Calls fn(chunk, begin, end) for each chunk; with n = 10 and partsize 4 the last call is fn(2, 8,
// 10). Without a pool the chunks run in order on the calling thread, which callers sharing one
// random generator depend on. With a pool the order is open, so fn may write only to places owned
// by its chunk or its rows.
int runChunked(thread_coop* pool, size_t n, int partsize, const std::function<void(int, size_t, size_t)>& fn) {
  const int chunks = chunkCount(n, partsize);
  auto range = [n, partsize](int c) {
    size_t begin = static_cast<size_t>(c) * partsize;
    return std::make_pair(begin, std::min(n, begin + static_cast<size_t>(partsize)));
  };
  if (!pool) {
    for (int c = 0; c < chunks; ++c) {
      auto [b, e] = range(c);
      fn(c, b, e);
    }
    return chunks;
  }
  std::vector<std::future<void>> futures;
  futures.reserve(chunks);
  for (int c = 0; c < chunks; ++c) {
    futures.push_back(pool->submit([&fn, c, range] {
      auto [b, e] = range(c);
      fn(c, b, e);
    }));
  }
  // Every task is waited for before any get(): the tasks hold fn by reference, and a get() that
  // rethrows early would leave this function while others still use it.
  for (auto& f : futures) {
    pool->runTasks(0);
    f.wait();
  }
  for (auto& f : futures) f.get();
  return chunks;
}

// The mixture starts with equal weights, log10(1/K) each. The generator is kept by pointer and
// used by later training and evaluation, so it has to outlive the model.
GaussianMixtureModel::GaussianMixtureModel(int numGaussians, int numAnnotations, const VarCalParam& params,
                                           JavaUtil::Random* random)
    : numGaussians_(numGaussians),
      numAnnotations_(numAnnotations),
      params_(params),
      priorMean_(numAnnotations, 0.0),
      priorScatter_(numAnnotations),
      mixtureWeightLog10_(numGaussians, std::log10(1.0 / numGaussians)),
      responsibilities_(numGaussians),
      random_(random) {
  if (numGaussians < 1) throw InvalidArgument("GaussianMixtureModel: the number of Gaussians must be at least 1");
  // The final step needs the responsibilities of one E-step, the marginal
  // likelihood at least one draw.
  if (params.max_iter < 1) throw InvalidArgument("GaussianMixtureModel: max_iter must be at least 1");
  if (params.iter_for_marginal < 1) throw InvalidArgument("GaussianMixtureModel: iter_for_marginal must be at least 1");
  // partsize is a divisor in chunkCount.
  if (params.partsize < 1) throw InvalidArgument("GaussianMixtureModel: partsize must be at least 1");
  for (int i = 0; i < numAnnotations; ++i) priorScatter_(i, i) = 1.0 / 200.0;
  for (int k = 0; k < numGaussians; ++k) {
    gaussians_.push_back(std::make_unique<BayesianMultivariateGaussian>(numAnnotations, params.prior_counts,
                                                                        params.shrinkage, params.dirichlet));
  }
}

std::vector<const MultivariateGaussian*> GaussianMixtureModel::components() const {
  std::vector<const MultivariateGaussian*> c;
  for (const auto& g : gaussians_) c.push_back(g.get());
  return c;
}

// Lays the data out row by row, datum i at [i * D, i * D + D); values of x beyond D are left out.
// The lengths are checked first so that the parallel copy cannot read past a short x. The rows are
// a snapshot: later changes to x do not reach them.
std::unique_ptr<double[]> GaussianMixtureModel::packRows(const std::vector<Datum*>& data) const {
  const size_t D = static_cast<size_t>(numAnnotations_);
  for (const Datum* d : data) {
    if (d->x.size() < D) throw InvalidArgument("GaussianMixtureModel: a datum has fewer values than annotations");
  }
  // Not zeroed: each chunk task touches its own pages first, in parallel.
  std::unique_ptr<double[]> rows(new double[std::max<size_t>(data.size() * D, 1)]);
  runChunked(pool, data.size(), params_.partsize, [&](int, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) std::copy_n(data[i]->x.data(), D, rows.get() + i * D);
  });
  return rows;
}

// One k-means assignment pass. Each chunk counts and sums its rows per component in its own arrays
// and moves them into slot c, where kmeansUpdate picks them up, so no locking is needed. Returns
// true when any chunk reports a changed assignment.
bool GaussianMixtureModel::kmeansAssign(const double* rows, size_t n, std::vector<int32_t>& assigned) {
  const int K = numGaussians_, D = numAnnotations_;
  const int chunks = std::max(chunkCount(n, params_.partsize), 0);
  ComponentLanes means;
  means.packMeans(components());
  // char rather than bool: the elements of a vector<bool> share bytes, and tasks writing
  // neighbouring chunks would race.
  std::vector<char> changed(chunks, 0);
  kmeansCounts_.resize(chunks);
  kmeansSums_.resize(chunks);
  runChunked(pool, n, params_.partsize, [&](int c, size_t b, size_t e) {
    AlignedArray<int64_t> counts(K);
    AlignedDoubles sums(static_cast<size_t>(K) * D);
    changed[c] = kmeansRows(means, rows + b * D, e - b, assigned.data() + b, counts.data(), sums.data());
    kmeansCounts_[c] = std::move(counts);
    kmeansSums_[c] = std::move(sums);
  });
  return std::find(changed.begin(), changed.end(), 1) != changed.end();
}

// Turns the sums of the preceding kmeansAssign into means. Chunks are added in index order, which
// keeps the floating-point result independent of task timing. A component without rows has no mean
// to compute and gets a random one; the return value reports that, because it means the iteration
// has not settled.
bool GaussianMixtureModel::kmeansUpdate() {
  const int K = numGaussians_, D = numAnnotations_;
  std::vector<int64_t> total(K, 0);
  for (int k = 0; k < K; ++k) gaussians_[k]->mutableMu().assign(D, 0.0);
  for (size_t c = 0; c < kmeansSums_.size(); ++c) {
    for (int k = 0; k < K; ++k) {
      total[k] += kmeansCounts_[c][k];
      std::vector<double>& mu = gaussians_[k]->mutableMu();
      for (int j = 0; j < D; ++j) mu[j] += kmeansSums_[c][static_cast<size_t>(k) * D + j];
    }
  }
  bool drew = false;
  for (int k = 0; k < K; ++k) {
    if (total[k] > 0) {
      for (double& m : gaussians_[k]->mutableMu()) m /= static_cast<double>(total[k]);
    } else {
      gaussians_[k]->randomizeMean(*random_);
      drew = true;
    }
  }
  return drew;
}

void GaussianMixtureModel::randomInit(const std::vector<Datum*>& data) {
  std::unique_ptr<double[]> rows = packRows(data);
  randomInitRows(data, rows.get());
}

// Random draws are taken in a fixed order, means first, then replacements for empty clusters, then
// sigmas; reordering them changes the result for a given seed. With kmeans_iter 0 the random means
// stay and the data's assignedComponent is left alone.
void GaussianMixtureModel::randomInitRows(const std::vector<Datum*>& data, const double* rows) {
  for (auto& g : gaussians_) g->randomizeMean(*random_);
  // Once an assignment repeats the last one and that update drew no fresh
  // mean, every later iteration would recompute the same means bit for bit:
  // stopping there changes nothing but the time.
  bool drew = true;
  kmeansIterations_ = 0;
  // The first pass's change flag is never read, so the start value is free.
  std::vector<int32_t> assigned(data.size(), -1);
  for (int i = 0; i < params_.kmeans_iter; ++i) {
    bool changed = kmeansAssign(rows, data.size(), assigned);
    ++kmeansIterations_;
    if (i > 0 && !changed && !drew) break;
    drew = kmeansUpdate();
  }
  kmeansCounts_.clear();
  kmeansSums_.clear();
  // Only the last assignment is ever seen in the data.
  if (kmeansIterations_ > 0) {
    runChunked(pool, data.size(), params_.partsize, [&](int, size_t b, size_t e) {
      // The pointers refer to Gaussians owned by this model and are valid only as long as it
      // lives.
      for (size_t i = b; i < e; ++i) data[i]->assignedComponent = assigned[i] < 0 ? nullptr : gaussians_[assigned[i]].get();
    });
  }
  for (auto& g : gaussians_) {
    g->setProbSum(1.0 / numGaussians_);
    g->randomizeSigma(*random_);
  }
}

void GaussianMixtureModel::expectation(const std::vector<Datum*>& data) {
  std::unique_ptr<double[]> rows = packRows(data);
  expectationRows(rows.get(), data.size());
}

// Expectation step: fills responsibilities_[k][i], the share of component k in row i, for the
// maximization that follows.
void GaussianMixtureModel::expectationRows(const double* rows, size_t n) {
  const int K = numGaussians_, D = numAnnotations_;
  // The sum over all components must be complete before the first prepareForExpectation call,
  // hence two loops.
  double sumLambda = 0;
  for (auto& g : gaussians_) sumLambda += g->hpLambda();
  for (auto& g : gaussians_) g->prepareForExpectation(sumLambda);
  // Resized before the tasks start, so they write disjoint ranges of arrays that no longer move.
  for (auto& r : responsibilities_) r.resize(n);
  ComponentLanes lanes;
  lanes.packDensity(components());
  // Each row's responsibilities depend on that row alone, so this pass may
  // run in quarter chunks: more tasks than threads balance the pool, and no
  // result changes.
  const int grain = std::max(1, params_.partsize / 4);
  runChunked(pool, n, grain, [&](int, size_t b, size_t e) {
    // The pointers are moved on to row b, since the row function receives its rows starting there
    // and counts from 0. The :: is needed because the member of the same name hides the free
    // function.
    std::vector<double*> resp(K);
    for (int k = 0; k < K; ++k) resp[k] = responsibilities_[k].data() + b;
    ::expectationRows(lanes, rows + b * D, e - b, resp.data());
  });
}

void GaussianMixtureModel::maximization(const std::vector<Datum*>& data, bool finalStep) {
  std::unique_ptr<double[]> rows = packRows(data);
  maximizationRows(rows.get(), data.size(), finalStep);
}

// Maximization step, using the responsibilities of the last expectation over the same n rows.
// Means come first and scatter second, because the scatter is taken about the new means. The final
// step replaces every prior by zero, so the estimate then rests on the data alone.
void GaussianMixtureModel::maximizationRows(const double* rows, size_t n, bool finalStep) {
  const int K = numGaussians_, D = numAnnotations_;
  const std::vector<double> zeroMean(D, 0.0);
  const SquareMatrix zeroScatter(D);
  const std::vector<double>& priorMean = finalStep ? zeroMean : priorMean_;
  const SquareMatrix& priorScatter = finalStep ? zeroScatter : priorScatter_;
  const double shrinkage = finalStep ? 0 : params_.shrinkage;
  const double dirichlet = finalStep ? 0 : params_.dirichlet;
  const double priorCounts = finalStep ? 0 : params_.prior_counts;
  const int chunks = chunkCount(n, params_.partsize);
  for (auto& g : gaussians_) g->resetAccumulators(chunks, finalStep);
  auto chunkResponsibilities = [&](size_t b) {
    std::vector<const double*> resp(K);
    for (int k = 0; k < K; ++k) resp[k] = responsibilities_[k].data() + b;
    return resp;
  };

  // Sums run in task-local buffers from zero, then land in the chunk slots.
  ComponentLanes means;
  means.packMeans(components());
  runChunked(pool, n, params_.partsize, [&](int c, size_t b, size_t e) {
    AlignedDoubles sum(K), weighted(static_cast<size_t>(K) * D);
    // The vector returned by chunkResponsibilities is a temporary that lives until the end of this
    // full expression, so its data() is valid throughout the call, but must not be stored.
    weightedSumRows(means, rows + b * D, e - b, chunkResponsibilities(b).data(), sum.data(), weighted.data());
    for (int k = 0; k < K; ++k) {
      gaussians_[k]->chunkProbSum(c) += sum[k];
      std::copy_n(weighted.data() + static_cast<size_t>(k) * D, D, gaussians_[k]->chunkWeightedSum(c));
    }
  });
  for (auto& g : gaussians_) g->combineMeans(chunks, priorMean, shrinkage);

  // Packed again because combineMeans has just changed the means.
  means.packMeans(components());
  runChunked(pool, n, params_.partsize, [&](int c, size_t b, size_t e) {
    AlignedDoubles scatter(static_cast<size_t>(K) * D * D);
    scatterRows(means, rows + b * D, e - b, chunkResponsibilities(b).data(), scatter.data());
    for (int k = 0; k < K; ++k) {
      SquareMatrix& m = gaussians_[k]->chunkScatter(c);
      std::copy_n(scatter.data() + static_cast<size_t>(k) * D * D, static_cast<size_t>(D) * D, m.data());
    }
  });
  for (auto& g : gaussians_) {
    g->combineSigma(chunks, priorMean, priorScatter, finalStep, shrinkage, dirichlet, priorCounts);
  }
}

// Normalises the components' probability sums into log10 weights and returns the total absolute
// change, which train uses as its convergence measure. Sums of 30 and 10 give log10(0.75) =
// -0.1249 and log10(0.25) = -0.6021; coming from equal weights of -0.3010, the change is 0.1761 +
// 0.3010 = 0.4771.
double GaussianMixtureModel::updateMixtureWeights() {
  const int K = numGaussians_;
  double total = 0;
  for (auto& g : gaussians_) total += g->probSum();
  std::vector<double> w(K);
  for (int k = 0; k < K; ++k) w[k] = std::log10(gaussians_[k]->probSum() / total);
  double m = *std::max_element(w.begin(), w.end());
  double s = 0;
  for (int k = 0; k < K; ++k) {
    w[k] = powerOfTen(w[k] - m);
    s += w[k];
  }
  double delta = 0;
  for (int k = 0; k < K; ++k) {
    w[k] = std::log10(w[k] / s);
    delta += std::fabs(mixtureWeightLog10_[k] - w[k]);
  }
  mixtureWeightLog10_ = std::move(w);
  return delta;
}

// Runs no expectation of its own: data must be what the last expectation saw, in the same order.
void GaussianMixtureModel::finalizeModel(const std::vector<Datum*>& data) {
  maximization(data, true);
  for (auto& g : gaussians_) g->regularize(0.0001);
  updateMixtureWeights();
}

void GaussianMixtureModel::train(const std::vector<Datum*>& data) {
  const std::unique_ptr<double[]> rows = packRows(data);
  const size_t n = data.size();
  randomInitRows(data, rows.get());
  if (params_.debug) {
    fprintf(stderr, "Model after random init\n");
    dump(stderr);
  }
  emIterations_ = 0;
  for (int i = 0; i < params_.max_iter; ++i) {
    ++emIterations_;
    expectationRows(rows.get(), n);
    maximizationRows(rows.get(), n, false);
    double delta = updateMixtureWeights();
    if (params_.debug) fprintf(stderr, "iter %d: mixture weight delta %.5f\n", i, delta);
    // i counts from 0, so min_iter 5 allows the first stop at i = 4, after five full rounds.
    if (i >= params_.min_iter - 1 && delta < params_.prob_tol) break;
  }
  // finalizeModel on the rows already copied.
  maximizationRows(rows.get(), n, true);
  for (auto& g : gaussians_) g->regularize(0.0001);
  updateMixtureWeights();
  if (params_.debug) {
    fprintf(stderr, "Model after EM\n");
    dump(stderr);
  }
}

// Packs the components anew on each call; loops over many data should pack once and use the
// overload taking lanes, as evaluate does.
double GaussianMixtureModel::datumLikelihoodLog10(Datum& datum, JavaUtil::Random& random) const {
  ComponentLanes lanes;
  lanes.packDensity(components());
  LaneScratch scratch(lanes);
  return datumLikelihoodLog10(datum, random, lanes, scratch);
}

double GaussianMixtureModel::marginalLikelihoodLog10(Datum& datum, JavaUtil::Random& random) const {
  ComponentLanes lanes;
  lanes.packDensity(components());
  LaneScratch scratch(lanes);
  return marginalLikelihoodLog10(datum, random, lanes, scratch);
}

// A datum with any missing value is scored by random draws, which overwrite those values in x; a
// complete one is scored directly and uses no random numbers.
double GaussianMixtureModel::datumLikelihoodLog10(Datum& datum, JavaUtil::Random& random, const ComponentLanes& lanes,
                                                  LaneScratch& scratch) const {
  if (datum.anyMissing()) return marginalLikelihoodLog10(datum, random, lanes, scratch);
  return mixtureLikelihoodLog10(lanes, mixtureWeightLog10_.data(), datum.x.data(), scratch);
}

// Averages plain likelihoods over random fillings of the missing values and takes the log10 at the
// end. At least one value must be missing, or the result is 0/0, a NaN. The last draws stay in
// datum.x.
double GaussianMixtureModel::marginalLikelihoodLog10(Datum& datum, JavaUtil::Random& random,
                                                     const ComponentLanes& lanes, LaneScratch& scratch) const {
  const int D = static_cast<int>(datum.x.size());
  double sum = 0;
  int64_t n = 0;
  auto score = [&] {
    sum += mixtureLikelihood(lanes, mixtureWeightLog10_.data(), datum.x.data(), scratch);
    ++n;
  };
  // Both modes score missingCount * iter_for_marginal times. This one redraws all missing values
  // for each score; the other redraws one at a time while the rest keep their current contents.
  // With two missing and 10 iterations, each makes 20 scores, from 40 draws here and 20 there.
  if (params_.iter_for_marginal_mode != 0) {
    int missingCount = 0;
    for (int a = 0; a < D; ++a) missingCount += datum.missing[a];
    for (int draw = 0; draw < missingCount * params_.iter_for_marginal; ++draw) {
      for (int a = 0; a < D; ++a) {
        if (datum.missing[a]) datum.x[a] = random.nextGaussian();
      }
      score();
    }
  } else {
    for (int a = 0; a < D; ++a) {
      if (!datum.missing[a]) continue;
      for (int draw = 0; draw < params_.iter_for_marginal; ++draw) {
        datum.x[a] = random.nextGaussian();
        score();
      }
    }
  }
  return std::log10(sum / static_cast<double>(n));
}

// Log10 density of annotation a alone under the weighted mixture. A missing value yields NAN,
// since x may hold a random draw there; computeCulprits skips it.
double GaussianMixtureModel::annotationLikelihoodLog10(const Datum& datum, int a) const {
  if (datum.missing[a]) return NAN;
  KBuffer v(numGaussians_);
  for (int k = 0; k < numGaussians_; ++k) {
    const BayesianMultivariateGaussian& g = *gaussians_[k];
    double s = g.sigma()(a, a);
    double z = (datum.x[a] - g.mu()[a]) / s;
    v[k] = mixtureWeightLog10_[k] - kHalfLog10E * z * z - std::log10(s * kSqrtTwoPi);
  }
  return logSumLog10(v, numGaussians_);
}

// Call on the positive model first, with negative false, then on the negative model with the same
// data: the second pass reads the lod left by the first, and prior must already be log10 odds.
// With lod -3, prior 1 and a negative likelihood of -8, VQSLOD is -3 + (1 + 8) = 6.
void GaussianMixtureModel::evaluate(const std::vector<Datum*>& data, bool negative) {
  // Done only once per model, so training must be finished before the first evaluation.
  if (!ready_) {
    for (auto& g : gaussians_) g->prepareForEvaluation();
    ready_ = true;
  }
  if (params_.debug) fprintf(stderr, "evaluating %lu variants\n", static_cast<unsigned long>(data.size()));
  ComponentLanes lanes;
  lanes.packDensity(components());
  auto evalRange = [&](JavaUtil::Random& random, size_t b, size_t e) {
    LaneScratch scratch(lanes);
    for (size_t i = b; i < e; ++i) {
      // After a NaN the other ranges stop at their next datum, leaving the data partly scored, so
      // the scores count only while usable_ holds. Relaxed order is enough: the flag guards no
      // other data, and seeing it late costs only some extra work.
      if (!usable_.load(std::memory_order_relaxed)) return;
      Datum& d = *data[i];
      double l = datumLikelihoodLog10(d, random, lanes, scratch);
      if (std::isnan(l)) {
        usable_.store(false, std::memory_order_relaxed);
        return;
      }
      if (!negative) {
        d.lod = l;
      } else {
        // An infinite answer of either model gets the same substitute, and so does a difference
        // beyond a VCF Float's range (a degenerate negative model far from the datum): VQSLOD
        // stays a number every reader takes as finite.
        const double lod = d.lod + (d.prior - l);
        // Written as a negated <= so that a NaN difference takes this branch too.
        if (std::isinf(d.lod) || !(std::fabs(lod) <= FLT_MAX)) {
          // Lies between one and two times min_accept_lod: -20 with a draw of 0.25 gives -25.
          d.lod = (random.nextDouble() + 1.0) * params_.min_accept_lod;
        } else {
          d.lod = lod;
        }
      }
    }
  };
  // Consistent mode draws from the model's single generator in data order, so it passes no pool,
  // and the chunk size does not affect the scores.
  if (params_.consistent != 0) {
    runChunked(nullptr, data.size(), params_.partsize,
               [&](int, size_t b, size_t e) { evalRange(*random_, b, e); });
    return;
  }
  // One generator per chunk, derived from one draw of the model's.
  const uint32_t d = static_cast<uint32_t>(random_->nextLong());
  // Signed on purpose: the right shift below then carries the sign bit down, unlike a shift of d.
  const int32_t ds = static_cast<int32_t>(d);
  const int chunks = chunkCount(data.size(), params_.partsize);
  std::vector<JavaUtil::Random> generators;
  generators.reserve(std::max(chunks, 0));
  for (int c = 0; c < chunks; ++c) {
    // Only c varies between chunks, and wrapping addition and XOR keep different values different,
    // so no two chunks share a seed. Scores with missing values therefore depend on partsize, but
    // not on which thread runs a chunk.
    uint32_t mix = static_cast<uint32_t>(c) + 0x9E3779B9u + (d << 6) + static_cast<uint32_t>(ds >> 2);
    generators.emplace_back(static_cast<int64_t>(static_cast<int32_t>(d ^ mix)));
  }
  runChunked(pool, data.size(), params_.partsize,
             [&](int c, size_t b, size_t e) { evalRange(generators[c], b, e); });
}

void GaussianMixtureModel::dump(FILE* out) const {
  std::vector<std::pair<double, int>> order;
  for (int k = 0; k < numGaussians_; ++k) order.emplace_back(mixtureWeightLog10_[k], k);
  std::sort(order.begin(), order.end());
  fprintf(out, "GaussianMixtureModel: \n");
  // The sort is ascending, so walking backwards prints the heaviest component first.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    fprintf(out, "Gaussians[%d]:\n", it->second);
    fprintf(out, "    mixtureWeightLog10 = %f\n", it->first);
    gaussians_[it->second]->dump(out, "    ");
  }
}

// The culprit is the annotation with the lowest positive-minus-negative log10 likelihood:
// differences of 1.2, -0.7 and 0.3 give index 1. On a tie the first index stays. It remains -1
// when every annotation is missing or NaN.
void computeCulprits(const std::vector<Datum*>& data, const GaussianMixtureModel& positive,
                     const GaussianMixtureModel& negative) {
  runChunked(positive.pool, data.size(), positive.params().partsize, [&](int, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      Datum& d = *data[i];
      d.culprit = -1;
      double best = DBL_MAX;
      const int D = static_cast<int>(d.x.size());
      for (int a = 0; a < D; ++a) {
        double f = positive.annotationLikelihoodLog10(d, a);
        double e2 = negative.annotationLikelihoodLog10(d, a);
        if (std::isnan(f) || std::isnan(e2)) continue;
        double diff = f - e2;
        if (best > diff) d.culprit = a;
        best = std::min(best, diff);
      }
    }
  });
}
