// The contamination and weak-evidence filters: a call's tumor read counts
// weighed against the clustering model, the first for contaminating DNA of
// another individual (non-somatic), the second for a tumor log odds too weak
// for a somatic variant.
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "algo/onco/tnfilter/tn_filter_internal.h"
#include "algo/onco/tnfilter/tn_filter_memo.h"
#include "algo/onco/tnfilter/tn_filter_tables.h"
#include "base/log10_math.h"

namespace {

constexpr double kLog10E = 0.4342944819032518;
constexpr double kInf = std::numeric_limits<double>::infinity();

class ContaminationTNFilter : public ModelTNFilter<NamedTNFilter> {
 public:
  ContaminationTNFilter(const TNFilterOptions& options, const TNFilterContext& context, const std::string& name)
      : ModelTNFilter(context, name) {
    const std::string path = tnFilterTextOption(options, "contamination");
    if (!path.empty()) {
      const std::map<std::string, ContaminationRow> table = readContaminationRows(path);
      auto it = table.find(tumorSample_);
      contamination_ = it == table.end() ? defaultContamination_ : it->second.fraction;
      // Either way the filter judges a sample nobody measured as if it were
      // measured: said once, so a clean-looking result is not taken on trust.
      if (it == table.end())
        fprintf(stderr,
                "Warning: ContaminationTNFilter: contamination file %s has no row for tumor sample %s; "
                "contamination %g used\n",
                path.c_str(), tumorSample_.c_str(), contamination_);
      else if (it->second.error == kNoContaminationEstimate)
        fprintf(stderr,
                "Warning: ContaminationTNFilter: contamination file %s holds no estimate for tumor sample %s "
                "(error %g: no site could be used); contamination %g used\n",
                path.c_str(), tumorSample_.c_str(), it->second.error, contamination_);
    }
    log10Contamination_ = std::log10(contamination_);
    log10HalfContamination_ = std::log10(contamination_ * 0.5);
    log10NotContamination_ = log10OneMinusPowerOfTen(log10Contamination_);
    log10NotHalfContamination_ = log10OneMinusPowerOfTen(log10HalfContamination_);
  }
  TNFilter* clone() const override { return new ContaminationTNFilter(*this); }
  bool readsReference() const override { return false; }
  void merge(const TNFilter& other) override {
    model_->merge_priors(*static_cast<const ContaminationTNFilter&>(other).model_);
  }
  FilterErrorKind errorKind() const override { return kNonSomaticError; }
  double contamination() const { return contamination_; }

  std::vector<double> predict(const VCFRecord& record, const std::vector<char>&, int32_t) const override {
    if (contamination_ < 1e-10) return {};  // no opinion
    const size_t m = record.alt.size();
    // POPAF is the germline filter's too: converted once per call.
    thread_local std::vector<double> popafBuffer;
    const std::vector<double>* popafFound = &tnInfoDoubles(record, tn_keys::kPopaf, popafBuffer);
    if (popafFound->empty()) {
      popafBuffer.assign(m, kInf);
      popafFound = &popafBuffer;
    }
    const std::vector<double>& popaf = *popafFound;
    thread_local std::vector<int> adBuffer;
    const std::vector<int>& ad = tnFormatInts(record, tumorSample_, tn_keys::kAd, adBuffer);
    if (ad.empty()) return std::vector<double>(m, 0.0);
    // Lists that do not hold a value per ALT (REF first in AD) are no input
    // to judge by.
    if (popaf.size() < m || ad.size() != m + 1) return {};
    int n = 0;
    for (int x : ad) n += x;
    std::vector<double> out;
    out.reserve(m);
    for (size_t i = 0; i < m; ++i) {
      const int k = ad[i + 1];
      // A "." frequency is a missing one.
      const double minusLog10F = std::isnan(popaf[i]) ? kInf : popaf[i];
      const double contaminant = contaminantLogLikelihood(n, k, minusLog10F);
      const double logOdds = model_->log_likelihood_given_somatic(k, n) - contaminant;
      const double logPrior =
          model_->log_variant_prior(record.alt[i].length - record.ref.length);
      out.push_back(SomaticClustering::posterior_probability_of_error(logOdds, logPrior));
    }
    return out;
  }
  void addHeaderLines(VCFHeader& header) const override { addTNFilterLine(header, name_, "contamination"); }

 private:
  // The log likelihood of k alt reads in n from contaminating DNA with the
  // allele at frequency 10^-minusLog10F: the larger of one contaminant
  // (homozygous or heterozygous) and many. Its powers and logs depend on the
  // counts alone or on the frequency alone, each of few distinct values that
  // recur from call to call and pass to pass: kept apart per thread, in
  // memos small enough to stay in cache (see TNTermMemo). Only the sum's log
  // is taken per call.
  double contaminantLogLikelihood(int n, int k, double minusLog10F) const {
    using CountMemo = TNTermMemo<std::array<double, 2>>;
    thread_local CountMemo countMemo(13);
    const auto [homozygous, heterozygous] =
        countMemo.get({CountMemo::pairOf(n, k), CountMemo::bitsOf(contamination_)}, [&]() -> std::array<double, 2> {
          return {powerOfTen(log10BinomialProbability(n, k, log10Contamination_, log10NotContamination_)),
                  powerOfTen(log10BinomialProbability(n, k, log10HalfContamination_, log10NotHalfContamination_))};
        });
    // The frequency, and log10(1 - p) for the many contaminants' p = c f.
    thread_local CountMemo frequencyMemo(13);
    const double log10P = log10Contamination_ - minusLog10F;
    const auto [f, log10Q] = frequencyMemo.get(
        {CountMemo::bitsOf(minusLog10F), CountMemo::bitsOf(contamination_)}, [&]() -> std::array<double, 2> {
          return {powerOfTen(-minusLog10F), log10P > 1e-18 ? 0.0 : log10OneMinusPowerOfTen(log10P)};
        });
    const double single = std::log(f * f * homozygous + 2 * f * (1 - f) * heterozygous);
    // No contaminant carries an allele of frequency 0, whatever the count.
    const double many = f > 0 ? log10BinomialProbability(n, k, log10P, log10Q) / kLog10E : -kInf;
    return std::fmax(single, many);
  }

  double contamination_ = 0;
  double log10Contamination_ = -kInf;
  double log10HalfContamination_ = -kInf;
  // log10(1 - c) and log10(1 - c / 2) as the binomial terms take them.
  double log10NotContamination_ = 0;
  double log10NotHalfContamination_ = 0;
  double defaultContamination_ = 0;
};

class TumorEvidenceTNFilter : public ModelTNFilter<NamedTNFilter> {
 public:
  TumorEvidenceTNFilter(const TNFilterOptions&, const TNFilterContext& context, const std::string& name)
      : ModelTNFilter(context, name) {}
  TNFilter* clone() const override { return new TumorEvidenceTNFilter(*this); }
  bool readsReference() const override { return false; }
  void merge(const TNFilter& other) override {
    model_->merge_priors(*static_cast<const TumorEvidenceTNFilter&>(other).model_);
  }
  FilterErrorKind errorKind() const override { return kWeakEvidenceError; }

  std::vector<double> predict(const VCFRecord& record, const std::vector<char>&, int32_t) const override {
    thread_local std::vector<double> tlodBuffer;
    const std::vector<double>& tlod = tnInfoDoubles(record, tn_keys::kTlod, tlodBuffer);
    thread_local std::vector<int> adBuffer;
    const std::vector<int>& ad = tnFormatInts(record, tumorSample_, tn_keys::kAd, adBuffer);
    if (tlod.empty() || ad.empty()) return {};
    if (ad.size() != tlod.size() + 1 || tlod.size() != record.alt.size()) return {};
    // A "." TLOD is no evidence either way.
    for (double x : tlod)
      if (!std::isfinite(x)) return {};
    int n = 0;
    for (int x : ad) n += x;
    std::vector<double> out;
    out.reserve(tlod.size());
    for (size_t i = 0; i < tlod.size(); ++i) {
      SomaticDatum d;
      d.tumorLogOdds = tlod[i] / kLog10E;
      d.altCount = ad[i + 1];
      d.depth = n;
      d.indelLength = record.alt[i].length - record.ref.length;
      out.push_back(model_->probability_of_sequencing_error(d));
    }
    return out;
  }
  void addHeaderLines(VCFHeader& header) const override {
    addTNFilterLine(header, name_, "Mutation does not meet likelihood threshold");
  }
};

}  // namespace

QV_REGISTER_TN_FILTER("contamination", ContaminationTNFilter)
QV_REGISTER_TN_FILTER("weak_evidence", TumorEvidenceTNFilter)
