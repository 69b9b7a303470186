#include "algo/onco/orientation/orientation_bias_model.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "algo/onco/core/somatic_activity.h"
#include "algo/onco/core/table_file.h"
#include "base/exception.h"
#include "base/log10_math.h"
#include "base/text_parse.h"

namespace {

constexpr double kLog10E = 0.4342944819032518;

// lgamma writes the global signgam; the model serves several threads.
double lnGammaOf(double x) {
  int sign = 0;
  return lgamma_r(x, &sign);
}

// lgamma(x + m) - lgamma(x) for x > 0, m >= 0. For large x the two lgammas
// cancel (at the genotype states' 10000 they lose 1.5e-11), so there it is the
// difference of Stirling's series, whose terms beyond 1/x^7 are below 1e-21.
double lnRisingFactorial(double x, double m) {
  if (x < 100) return lnGammaOf(x + m) - lnGammaOf(x);
  auto tail = [](double z) {
    const double z2 = 1 / (z * z);
    return (1.0 / 12 - z2 * (1.0 / 360 - z2 * (1.0 / 1260 - z2 / 1680))) / z;
  };
  return (x - 0.5) * std::log1p(m / x) + m * std::log(x + m) - m + (tail(x + m) - tail(x));
}

}  // namespace

// lnRisingFactorial(x, m) of x = alpha, beta and alpha + beta for m below
// kCounts, each stored once computed: the depths and allele counts of calls
// recur, and the value is the one computed afresh. Threads that compute one
// at once store the same bits.
struct BetaBinomial::Terms {
  static constexpr int kCounts = 1024;
  static constexpr uint64_t kUnset = 0x7FF4000000000001ULL;  // a signalling NaN no arithmetic makes
  std::atomic<uint64_t> values[3][kCounts];
  Terms() {
    for (auto& row : values)
      for (std::atomic<uint64_t>& v : row) v.store(kUnset, std::memory_order_relaxed);
  }
};

BetaBinomial::BetaBinomial(double a, double b)
    : alpha(a), beta(b), lnB(lnGammaOf(a) + lnGammaOf(b) - lnGammaOf(a + b)), terms_(std::make_shared<Terms>()) {}

double BetaBinomial::risingTerm(int which, double x, int m) const {
  if (m < 0 || m >= Terms::kCounts) return lnRisingFactorial(x, m);
  std::atomic<uint64_t>& slot = terms_->values[which][m];
  const uint64_t kept = slot.load(std::memory_order_relaxed);
  if (kept != Terms::kUnset) return std::bit_cast<double>(kept);
  const double v = lnRisingFactorial(x, m);
  slot.store(std::bit_cast<uint64_t>(v), std::memory_order_relaxed);
  return v;
}

double BetaBinomial::logProbability(int n, int k) const {
  return logProbability(n, k, log10BinomialCoefficient(n, k) / kLog10E);
}

double BetaBinomial::logProbability(int n, int k, double lnChoose) const {
  if (std::isnan(lnChoose)) return lnChoose;
  // lgamma(k + alpha) + lgamma(n - k + beta) - lgamma(n + alpha + beta) - lnB,
  // grouped so that large parameters do not cancel.
  return lnChoose + risingTerm(0, alpha, k) + risingTerm(1, beta, n - k) - risingTerm(2, alpha + beta, n);
}

const char* const OrientationBiasModel::kStateNames[kStates] = {
    "f1r2_a", "f1r2_c", "f1r2_g", "f1r2_t", "f2r1_a",      "f2r1_c",
    "f2r1_g", "f2r1_t", "hom_ref", "germline_het", "somatic_het", "hom_var"};

OrientationBiasModel::OrientationBiasModel()
    : maxIterations(20),
      convergenceThreshold(1e-4),
      artifactAfAlpha(1.0),
      artifactAfBeta(9.0),
      homRefAfAlpha(3.0),
      homRefAfBeta(10000.0),
      germlineHetAf(5.0),
      nonArtifactF1r2(10.0),
      somaticHetAfAlpha(2.0),
      somaticHetAfBeta(5.0),
      artifactF1r2Major(100.0),
      artifactF1r2Minor(1.0) {}

void OrientationBiasModel::initStateDistributions() {
  for (int s = 0; s < 8; ++s) afDistributions.emplace_back(artifactAfAlpha, artifactAfBeta);
  afDistributions.emplace_back(homRefAfAlpha, homRefAfBeta);
  afDistributions.emplace_back(germlineHetAf, germlineHetAf);
  afDistributions.emplace_back(somaticHetAfAlpha, somaticHetAfBeta);
  afDistributions.emplace_back(homRefAfBeta, homRefAfAlpha);
  for (int s = 0; s < 4; ++s) f1r2Distributions.emplace_back(artifactF1r2Major, artifactF1r2Minor);
  for (int s = 0; s < 4; ++s) f1r2Distributions.emplace_back(artifactF1r2Minor, artifactF1r2Major);
  for (int s = 0; s < 4; ++s) f1r2Distributions.emplace_back(nonArtifactF1r2, nonArtifactF1r2);
}

int OrientationBiasModel::stateLog10Scores(const std::string& context, char altBase, int altCount, int altF1r2Count,
                                           int depth, bool excludeHomRef, int computed[6], double v[6]) const {
  // Base indices, 4 for a character other than A, C, G, T in either case.
  const int r = context.size() > 1 ? somaticAlleleCode(context[1]) : 4;
  const int a = somaticAlleleCode(altBase);
  auto it = logPriors.find(context);
  if (it == logPriors.end()) throw RuntimeError("Un-recognized reference encountered.");
  if (afDistributions.size() != kStates || f1r2Distributions.size() != kStates || it->second.size() != kStates)
    throw RuntimeError("OrientationBiasModel: state distributions or priors missing for context " + context);
  const std::vector<double>& logPrior = it->second;
  // Several states share a distribution and every state the coefficients:
  // each distinct term once, the same value as computed afresh.
  const double lnAfChoose = log10BinomialCoefficient(depth, altCount) / kLog10E;
  const double lnF1r2Choose = log10BinomialCoefficient(altCount, altF1r2Count) / kLog10E;
  struct Last {
    const BetaBinomial* d = nullptr;
    double value = 0;
  } af, f1r2;
  auto term = [](Last& last, const BetaBinomial& d, int n, int k, double lnChoose) {
    if (!last.d || last.d->alpha != d.alpha || last.d->beta != d.beta) last = {&d, d.logProbability(n, k, lnChoose)};
    return last.value;
  };
  int count = 0;
  auto compute = [&](int s) {
    computed[count] = s;
    v[count++] = (logPrior[s] + term(af, afDistributions[s], depth, altCount, lnAfChoose) +
                  term(f1r2, f1r2Distributions[s], altCount, altF1r2Count, lnF1r2Choose)) *
                 kLog10E;
  };
  if (a < 4 && a != r) {
    compute(a);
    compute(a + 4);
  }
  for (int s = kHomRef; s <= kHomVar; ++s) compute(s);
  if (excludeHomRef) v[count - 4] = -std::numeric_limits<double>::infinity();
  return count;
}

std::vector<double> OrientationBiasModel::statePosteriors(const std::string& context, char altBase, int altCount,
                                                          int altF1r2Count, int depth, bool excludeHomRef) const {
  // Only the computed states are normalised: 10^(floor - max) is exactly 0,
  // so the others add nothing to the sum and end at 0 anyway.
  int computed[6];
  double v[6];
  const int count = stateLog10Scores(context, altBase, altCount, altF1r2Count, depth, excludeHomRef, computed, v);
  normalizeFromLog10(v, v + count, false, false);
  std::vector<double> posteriors(kStates, 0.0);
  for (int i = 0; i < count; ++i) posteriors[computed[i]] = v[i];
  return posteriors;
}

double OrientationBiasModel::artifactPosterior(const std::string& context, char altBase, int altCount,
                                               int altF1r2Count, int depth) const {
  int computed[6];
  double v[6];
  const int count = stateLog10Scores(context, altBase, altCount, altF1r2Count, depth, true, computed, v);
  if (computed[0] != f1r2State(altBase)) return 0.0;  // the reference base: neither state computed
  double p[2];
  normalizedHeadFromLog10(v, v + count, 2, p);
  return std::max(p[0], p[1]);
}

int OrientationBiasModel::f1r2State(char base) {
  switch (base) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    default: return kNoState;
  }
}

int OrientationBiasModel::f2r1State(char base) {
  const int s = f1r2State(base);
  return s == kNoState ? kNoState : s + 4;
}

void OrientationBiasModel::readPriorTable(const std::string& path, const std::string& tumorSample) {
  priors.clear();
  logPriors.clear();
  const std::string table = "orientation bias prior table file " + path;
  TableFile file(path, "Cannot open " + table, "Cannot read " + table);
  bool anyLine = false, metadata = false;
  std::string line;
  std::vector<double> values;
  for (int number = 1; file.next(line); ++number) {
    anyLine = true;
    if (line[0] == '#') {
      metadata = true;
      const size_t at = line.find("SAMPLE=");
      if (at != std::string::npos && line.compare(at + 7, std::string::npos, tumorSample) != 0)
        throw InvalidArgument("Sample name in " + table + " does not match tumor sample name. ");
      continue;
    }
    if (line.find("context") != std::string::npos) continue;  // the heading line
    const size_t first = line.find('\t');
    if (first == std::string::npos) continue;
    const std::string context = line.substr(0, first);
    const size_t second = line.find('\t', first + 1);  // rev_comp is not read
    values.clear();
    for (size_t from = second; from != std::string::npos && values.size() < kStates;) {
      const size_t tab = line.find('\t', from + 1);
      const std::string field = line.substr(from + 1, tab == std::string::npos ? std::string::npos : tab - from - 1);
      double v = 0;
      // A negative prior makes every posterior of its context NaN; NaN and
      // infinite ones are no probability either.
      if (parseDouble(field.c_str(), v) != 0 || !(v >= 0 && v <= 1))
        throw InvalidArgument("Invalid prior '" + field + "' in " + table + " line " + std::to_string(number) +
                              ": not a number in [0, 1]");
      values.push_back(v);
      from = tab;
    }
    if (values.size() < kStates) throw InvalidArgument("Incomplete line in " + table + ": " + line);
    std::vector<double> logs(kStates);
    for (int s = 0; s < kStates; ++s) logs[s] = std::log(values[s]);
    priors[context] = values;
    logPriors[context] = std::move(logs);
  }
  if (!anyLine || !metadata) throw RuntimeError("Empty " + table);
  file.close();
}
