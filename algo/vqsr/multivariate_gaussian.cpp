/*
 * Holds the parameters of one Gaussian component, evaluates its density in log10 and re-estimates
 * it in M-steps. Sigma is the master copy: invertSigma derives sigmaInverse_ and its row pointers
 * from it, and a normaliser is cached beside them, so densityLog10 needs prepareForEvaluation or
 * prepareForExpectation to have run on the current sigma. An M-step runs resetAccumulators, the
 * chunk partials, combineMeans, then combineSigma, which reads the mean weight and shrinkage term
 * left by combineMeans. LAPACK overwrites its input, so each factorisation works on a copy.
 */
#include "algo/vqsr/multivariate_gaussian.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/java_random.h"
#include "base/lapack.h"
#include "base/special_functions.h"

namespace {

constexpr double kLog10TwoPi = 0.798179868358115;
// Half of log10(e), which turns the natural exponent -q/2 into log10: q = 2 gives about -0.434.
constexpr double kHalfLog10E = 0.21714724095162588;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kLn10 = 2.302585092994046;
// Half of log10 and the natural log of the smallest normal double: the
// substitutes of a failed factorisation inside the normalisers.
constexpr double kHalfLog10MinNormal = -153.8263277842944;
constexpr double kLnMinNormal = -708.3964185322641;

class LineBuffer {
 public:
  __attribute__((format(printf, 2, 3))) void append(const char* fmt, ...) {
    if (len_ >= sizeof buf_ - 1) return;
    va_list ap;
    va_start(ap, fmt);
    int w = vsnprintf(buf_ + len_, sizeof buf_ - len_, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what fitted. The cap holds len_ at 4095 or less,
    // so the size passed to the next call cannot wrap.
    if (w > 0) len_ = std::min(sizeof buf_ - 1, len_ + static_cast<size_t>(w));
  }
  // Drops a trailing tab; true when there was one.
  bool dropTab() {
    if (len_ == 0 || buf_[len_ - 1] != '\t') return false;
    buf_[--len_] = '\0';
    return true;
  }
  void clear() {
    len_ = 0;
    buf_[0] = '\0';
  }
  const char* text() const { return buf_; }

 private:
  char buf_[4096] = {};
  size_t len_ = 0;
};

// Factors m in place. Info above 0 means m is not positive definite, below 0 a bad argument. Size
// 0 returns early because LAPACK rejects a leading dimension of 0.
int potrf(SquareMatrix& m) {
  int n = m.size(), info = 0;
  if (n == 0) return 0;
  dpotrf_("L", &n, m.data(), &n, &info, 1);
  return info;
}

}  // namespace

int choleskyDiagonal(const SquareMatrix& m, double* diag) {
  SquareMatrix copy = m;
  int info = potrf(copy);
  if (info == 0) {
    for (int i = 0; i < m.size(); ++i) diag[i] = copy(i, i);
  }
  return info;
}

MultivariateGaussian::MultivariateGaussian(int dimension)
    : dimension_(dimension), mu_(dimension, 0.0), sigma_(dimension), sigmaInverse_(dimension) {
  refreshRows();
}

// The row pointers aim into sigmaInverse_'s own storage, so they must be rebuilt whenever that
// matrix is replaced.
void MultivariateGaussian::refreshRows() {
  sigmaInverseRows_.resize(dimension_);
  for (int i = 0; i < dimension_; ++i) sigmaInverseRows_[i] = sigmaInverse_.row(i);
}

void MultivariateGaussian::randomizeMean(JavaUtil::Random& random) {
  for (double& m : mu_) m = random.nextDouble() * 8.0 - 4.0;
}

void MultivariateGaussian::randomizeSigma(JavaUtil::Random& random) {
  const int d = dimension_;
  SquareMatrix l(d);
  for (int i = 0; i < d; ++i) {
    for (int j = i; j < d; ++j) {
      // The double is drawn before the sign, column by column; changing this order changes the
      // result for a given seed. Magnitudes lie in [0.55, 1.8): u = 0.4 gives 1.05.
      double u = random.nextDouble();
      bool negate = random.nextBoolean();
      double v = u * 1.25 + 0.55;
      l(j, i) = negate ? -v : v;
    }
  }
  // L is zero above its diagonal and no diagonal entry is below 0.55 in magnitude, so L L^T is
  // symmetric and positive definite.
  for (int a = 0; a < d; ++a) {
    for (int b = 0; b < d; ++b) {
      double s = 0;
      for (int k = 0; k < d; ++k) s += l(a, k) * l(b, k);
      sigma_(a, b) = s;
    }
  }
}

double MultivariateGaussian::squaredDistance(const double* x) const {
  double s = 0;
  for (int i = 0; i < dimension_; ++i) {
    double d = mu_[i] - x[i];
    s += d * d;
  }
  return s;
}

void MultivariateGaussian::invertSigma() {
  // The work is done on a copy, so a throw leaves the previous inverse and its row pointers
  // intact.
  SquareMatrix inv = sigma_;
  int n = dimension_, info = 0;
  if (n > 0) {
    dpotrf_("L", &n, inv.data(), &n, &info, 1);
    if (info != 0) throw std::domain_error("Singular matrix");
    dpotri_("L", &n, inv.data(), &n, &info, 1);
    if (info != 0) throw std::domain_error("Failed matrix inverse");
  }
  // LAPACK filled the upper triangle of the row-major view.
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) inv(j, i) = inv(i, j);
  }
  sigmaInverse_ = std::move(inv);
  refreshRows();
}

double MultivariateGaussian::normalizerLog10() const {
  double h = 0;
  if (dimension_ >= 1) {
    std::vector<double> diag(dimension_);
    int info = choleskyDiagonal(sigma_, diag.data());
    if (info != 0) {
      fprintf(stderr, "Cholesky factorization failed (info = %d)\n", info);
      h = kHalfLog10MinNormal;
    } else {
      // The factor's diagonal multiplies to sqrt(det), so this sum is already half of log10 det.
      // For sigma = diag(4, 9) the diagonal is 2, 3 and h = log10 6, about 0.778.
      for (double v : diag) h += std::log10(v);
    }
  }
  return -dimension_ * 0.5 * kLog10TwoPi - h;
}

void MultivariateGaussian::prepareForEvaluation() {
  invertSigma();
  cachedDenomLog10_ = normalizerLog10();
}

double MultivariateGaussian::densityLog10(const double* x) const {
  const int d = dimension_;
  // Up to 64 dimensions the difference vector stays on the stack; larger ones allocate on each
  // call.
  constexpr int kStack = 64;
  double stackBuf[kStack];
  std::vector<double> heapBuf;
  double* diff = stackBuf;
  if (d > kStack) {
    heapBuf.resize(d);
    diff = heapBuf.data();
  }
  for (int i = 0; i < d; ++i) diff[i] = x[i] - mu_[i];
  double q = 0;
  for (int i = 0; i < d; ++i) {
    const double* row = sigmaInverseRows_[i];
    double y = 0;
    for (int j = 0; j < d; ++j) y += row[j] * diff[j];
    q += y * diff[i];
  }
  return q * -kHalfLog10E + cachedDenomLog10_;
}

bool MultivariateGaussian::regularize(double epsilon) {
  bool ok = false;
  for (int attempt = 0; attempt < dimension_; ++attempt) {
    // Factorising before raising the diagonal leaves a sigma that is already positive definite
    // unchanged. The copy is needed because potrf destroys its argument.
    SquareMatrix copy = sigma_;
    int info = potrf(copy);
    if (info == 0) {
      ok = true;
      break;
    }
    // A negative info reports a bad argument, which a larger diagonal cannot cure.
    if (info < 0) break;
    for (int i = 0; i < dimension_; ++i) sigma_(i, i) += epsilon;
  }
  invertSigma();
  return ok;
}

void MultivariateGaussian::dump(FILE* out, const char* prefix) const {
  const int d = dimension_;
  double det = 1.0;
  if (d >= 1) {
    SquareMatrix lu = sigma_;
    std::vector<int> ipiv(d);
    int n = d, info = 0;
    dgetrf_(&n, &n, lu.data(), &n, ipiv.data(), &info);
    // ipiv is 1-based, and an entry other than i + 1 records a row swap, which flips the
    // determinant's sign.
    for (int i = 0; i < d; ++i) det *= ipiv[i] != i + 1 ? -lu(i, i) : lu(i, i);
  }
  double a, b, lambda;
  hyperParameters(&a, &b, &lambda);
  fprintf(out, "%shp_a = %g, hp_b = %g, hp_lambda = %g, probSum = %g, cachedDenomLog10 = %g, det = %g\n", prefix, a,
          b, lambda, probSum_, cachedDenomLog10_, det);
  // Lines are built in a 4096-byte buffer and cut to fit.
  LineBuffer line;
  line.append("%smu = [ ", prefix);
  for (int i = 0; i < d; ++i) line.append("%5.6f\t", mu_[i]);
  if (line.dropTab()) line.append(" ]");
  fprintf(out, "%s\n", line.text());
  for (int i = 0; i < d; ++i) {
    line.clear();
    if (i == 0) {
      line.append("%ssigma = ", prefix);
    } else {
      line.append("        %s", prefix);
    }
    for (int j = 0; j < d; ++j) line.append("%5.6f\t", sigma_(i, j));
    line.dropTab();
    fprintf(out, "%s\n", line.text());
  }
}

BayesianMultivariateGaussian::BayesianMultivariateGaussian(int dimension, double hpA, double hpB, double hpLambda)
    : MultivariateGaussian(dimension),
      hpA_(hpA),
      hpB_(hpB),
      hpLambda_(hpLambda),
      shrinkageTerm_(dimension),
      scatter_(dimension) {}

// Sets up densityLog10 to return the expected log density: the inverse carries the factor hpA_,
// and the cached term holds the rest. Sigma itself is not scaled, and the inverse is recomputed
// from it first, so repeated calls do not compound the factor.
void BayesianMultivariateGaussian::prepareForExpectation(double sumLambda) {
  const int d = dimension_;
  invertSigma();
  sigmaInverse_.scale(hpA_);
  refreshRows();
  double s = 0;
  // The digamma arguments stay positive only while hpA_ exceeds d - 1.
  for (int j = 0; j < d; ++j) s += DPSI((hpA_ - j) * 0.5);
  double lndet = 0;
  if (d >= 1) {
    std::vector<double> diag(d);
    int info = choleskyDiagonal(sigma_, diag.data());
    if (info != 0) {
      fprintf(stderr, "Cholesky factorization failed (info = %d)\n", info);
      lndet = kLnMinNormal;
    } else {
      for (double v : diag) lndet += std::log(v);
      lndet *= 2;
    }
  }
  double half = (d * kLn2 + (s - lndet)) * 0.5;
  // All terms up to here are natural logs; the division by ln 10 brings them to the log10 scale of
  // densityLog10.
  cachedDenomLog10_ = (-d / (2 * hpB_) + (DPSI(hpLambda_) - DPSI(sumLambda) + half)) / kLn10;
}

// Wipes mu_ and sigma_ as well as the sums, so whatever needs the old parameters must be finished
// before this call.
void BayesianMultivariateGaussian::resetAccumulators(int numChunks, bool finalStep) {
  const int d = dimension_;
  probSum_ = finalStep ? 0.0 : 1e-10;
  mu_.assign(d, 0.0);
  sigma_.setZero();
  shrinkageTerm_.setZero();
  scatter_.setZero();
  chunkProbSum_.assign(numChunks, 0.0);
  chunkWeightedSum_.assign(numChunks, std::vector<double>(d, 0.0));
  chunkScatter_.assign(numChunks, SquareMatrix(d));
}

void BayesianMultivariateGaussian::combineMeans(int numChunks, const std::vector<double>& priorMean,
                                                double shrinkage) {
  const int d = dimension_;
  // Floating-point sums depend on their order; adding by chunk index gives the same result
  // whichever chunk finished first.
  for (int c = 0; c < numChunks; ++c) {
    probSum_ += chunkProbSum_[c];
    for (int i = 0; i < d; ++i) mu_[i] += chunkWeightedSum_[c][i];
  }
  // The floor keeps the division below defined for a component that received no weight.
  if (probSum_ < 1e-10) probSum_ = 1e-10;
  for (double& m : mu_) m /= probSum_;
  // The weight of the data mean against the prior mean: probSum_ = 30 and shrinkage = 10 give b =
  // 0.75, and b * shrinkage = 7.5 scales the outer product below. That product needs the unshrunk
  // mean, which combineSigma later overwrites.
  double b = probSum_ / (probSum_ + shrinkage);
  meanWeight_ = b;
  priorMeanWeight_ = 1 - b;
  for (int j = 0; j < d; ++j) {
    double ej = mu_[j] - priorMean[j];
    for (int l = 0; l < d; ++l) shrinkageTerm_(j, l) = ej * (b * shrinkage) * (mu_[l] - priorMean[l]);
  }
}

void BayesianMultivariateGaussian::combineSigma(int numChunks, const std::vector<double>& priorMean,
                                                const SquareMatrix& priorScatter, bool finalStep, double shrinkage,
                                                double dirichlet, double priorCounts) {
  const int d = dimension_;
  for (int c = 0; c < numChunks; ++c) scatter_ += chunkScatter_[c];
  // Only the upper triangle of the chunk scatters counts; the lower one is overwritten here.
  for (int i = 0; i < d; ++i) {
    for (int j = i + 1; j < d; ++j) scatter_(j, i) = scatter_(i, j);
  }
  sigma_ = scatter_;
  sigma_ += priorScatter;
  sigma_ += shrinkageTerm_;
  for (int i = 0; i < d; ++i) mu_[i] = meanWeight_ * mu_[i] + (1 - meanWeight_) * priorMean[i];
  // The final step turns the sum into a covariance and leaves the hyper-parameters alone. Other
  // steps keep sigma_ as an undivided sum and put the counts into the hyper-parameters: probSum_ =
  // 30 with priorCounts = 20 gives hpA_ = 50.
  if (finalStep) {
    for (int i = 0; i < d; ++i) {
      for (int j = 0; j < d; ++j) sigma_(i, j) /= probSum_;
    }
  } else {
    double n = probSum_;
    hpA_ = n + priorCounts;
    hpB_ = n + shrinkage;
    hpLambda_ = n + dirichlet;
  }
}
