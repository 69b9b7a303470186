// One multivariate normal component of a recalibration mixture model, with
// the variational-Bayes hyper-parameters and per-chunk M-step accumulators
// of its Bayesian form. Factorisations go through LAPACK on private copies.
#pragma once

#include <cstdio>
#include <vector>

namespace JavaUtil {
class Random;
}

// Dense row-major D x D doubles.
class SquareMatrix {
 public:
  explicit SquareMatrix(int n = 0) : n_(n), a_(static_cast<size_t>(n) * n, 0.0) {}
  int size() const { return n_; }
  double& operator()(int i, int j) { return a_[static_cast<size_t>(i) * n_ + j]; }
  double operator()(int i, int j) const { return a_[static_cast<size_t>(i) * n_ + j]; }
  double* row(int i) { return a_.data() + static_cast<size_t>(i) * n_; }
  const double* row(int i) const { return a_.data() + static_cast<size_t>(i) * n_; }
  double* data() { return a_.data(); }
  const double* data() const { return a_.data(); }
  void setZero() { a_.assign(a_.size(), 0.0); }
  SquareMatrix& operator+=(const SquareMatrix& o) {
    for (size_t i = 0; i < a_.size(); ++i) a_[i] += o.a_[i];
    return *this;
  }
  void scale(double f) {
    for (double& v : a_) v *= f;
  }

 private:
  int n_;
  std::vector<double> a_;
};

// LAPACK wrappers on a copy of a symmetric matrix (row-major = column-major
// for it). Each returns LAPACK's info.
// Cholesky factor; the factor's diagonal is written to diag (D values).
int choleskyDiagonal(const SquareMatrix& m, double* diag);

class MultivariateGaussian {
 public:
  explicit MultivariateGaussian(int dimension);
  virtual ~MultivariateGaussian() = default;

  // mu[i] uniform in [-4, 4), in index order.
  void randomizeMean(JavaUtil::Random& random);
  // sigma = L L^T with L's lower triangle drawn column by column.
  void randomizeSigma(JavaUtil::Random& random);
  double squaredDistance(const double* x) const;
  // sigmaInverse := sigma^-1; throws std::domain_error "Singular matrix" or
  // "Failed matrix inverse".
  void invertSigma();
  // -D/2 log10(2 pi) - 1/2 log10 det sigma (substitutes on a failed Cholesky).
  double normalizerLog10() const;
  void prepareForEvaluation();
  // Quadratic form of x under sigmaInverse, in log10, plus cachedDenomLog10.
  // Allocation-free.
  double densityLog10(const double* x) const;
  // Raises sigma's diagonal by epsilon until it factorises (at most D tries),
  // then invertSigma (which throws when it still does not). True on success.
  bool regularize(double epsilon);
  void dump(FILE* out, const char* prefix) const;

  int dimension() const { return dimension_; }
  const std::vector<double>& mu() const { return mu_; }
  const SquareMatrix& sigma() const { return sigma_; }
  const SquareMatrix& sigmaInverse() const { return sigmaInverse_; }
  double probSum() const { return probSum_; }
  double cachedDenomLog10() const { return cachedDenomLog10_; }
  // For tests and the mixture model's bookkeeping.
  std::vector<double>& mutableMu() { return mu_; }
  SquareMatrix& mutableSigma() { return sigma_; }
  void setProbSum(double p) { probSum_ = p; }

 protected:
  // hp_a, hp_b and hp_lambda for the dump; zeros for a plain component.
  virtual void hyperParameters(double* a, double* b, double* lambda) const { *a = *b = *lambda = 0; }
  void refreshRows();

  int dimension_;
  std::vector<double> mu_;
  SquareMatrix sigma_;
  SquareMatrix sigmaInverse_;
  std::vector<const double*> sigmaInverseRows_;
  double probSum_ = 0;
  double cachedDenomLog10_ = 0;
};

class BayesianMultivariateGaussian : public MultivariateGaussian {
 public:
  BayesianMultivariateGaussian(int dimension, double hpA, double hpB, double hpLambda);

  // Variational normaliser and hp_a-scaled inverse before an E-step.
  void prepareForExpectation(double sumLambda);
  // Start of an M-step: zeroed statistics and numChunks zeroed chunk slots.
  void resetAccumulators(int numChunks, bool finalStep);
  // Adds the chunk partials in chunk order; mu := weighted mean; the
  // shrinkage term and mean weights of this step.
  void combineMeans(int numChunks, const std::vector<double>& priorMean, double shrinkage);
  // Scatter in chunk order, plus prior scatter and shrinkage term; the
  // shrunk mean; the posterior hyper-parameters, or sigma /= N when final.
  void combineSigma(int numChunks, const std::vector<double>& priorMean, const SquareMatrix& priorScatter,
                    bool finalStep, double shrinkage, double dirichlet, double priorCounts);

  // Chunk c's slots; a chunk task writes only its own.
  double& chunkProbSum(int c) { return chunkProbSum_[c]; }
  double* chunkWeightedSum(int c) { return chunkWeightedSum_[c].data(); }
  SquareMatrix& chunkScatter(int c) { return chunkScatter_[c]; }

  double hpA() const { return hpA_; }
  double hpB() const { return hpB_; }
  double hpLambda() const { return hpLambda_; }

 private:
  void hyperParameters(double* a, double* b, double* lambda) const override {
    *a = hpA_;
    *b = hpB_;
    *lambda = hpLambda_;
  }

  double hpA_, hpB_, hpLambda_;
  SquareMatrix shrinkageTerm_;
  SquareMatrix scatter_;
  double meanWeight_ = 1;
  double priorMeanWeight_ = 0;
  std::vector<double> chunkProbSum_;
  std::vector<std::vector<double>> chunkWeightedSum_;
  std::vector<SquareMatrix> chunkScatter_;
};
