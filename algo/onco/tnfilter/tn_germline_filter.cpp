// The germline filter: the probability that the strongest alt allele is a
// germline variant of the patient (heterozygous at the local minor-allele
// fraction of the tumor's segmentation table, or homozygous) rather than a
// somatic one, with population frequency 10^-POPAF; writes GERMQ.
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algo/onco/tnfilter/tn_filter_internal.h"
#include "algo/onco/tnfilter/tn_filter_memo.h"
#include "algo/onco/tnfilter/tn_filter_tables.h"
#include "base/log10_math.h"

namespace {

// log10(e): dividing a log10 value by it gives a natural log, multiplying a natural log by it
// gives a log10 value.
constexpr double kLog10E = 0.4342944819032518;
constexpr double kLn2 = 0.6931471805599453;

// The constructor prepares one set of heterozygous terms per segment, and predict weighs germline
// against somatic in natural logs, normalising the two at the end. An empty result means no
// judgement on the call. Otherwise each ALT gets the same value, worked out from the ALT with the
// largest TLOD. Scratch buffers and memos are thread_local, so the const predict writes no member.
class GermlineTNFilter : public ModelTNFilter<SiteLevelTNFilter> {
 public:
  GermlineTNFilter(const TNFilterOptions& options, const TNFilterContext& context, const std::string& name)
      : ModelTNFilter(context, name) {
    const std::string path = tnFilterTextOption(options, "tumor_segments");
    if (!path.empty()) segments_ = readSegmentationTable(path, tumorSample_);
    // Built in segment order, since hetTermsOf uses one index for both vectors. Without a table
    // both stay empty and each call takes the default terms.
    for (const AlleleFractionSegment& s : segments_) hetTerms_.push_back(HetTerms(s.minorAlleleFraction));
    defaultHetTerms_ = HetTerms(defaultMinorAf_);
  }
  TNFilter* clone() const override { return new GermlineTNFilter(*this); }
  bool readsReference() const override { return false; }
  FilterErrorKind errorKind() const override { return kNonSomaticError; }

  std::vector<double> predict(const VCFRecord& record, const std::vector<char>&, int32_t) const override {
    thread_local std::vector<double> tlodBuffer;
    const std::vector<double>& tlod = tnInfoDoubles(record, tn_keys::kTlod, tlodBuffer);
    if (tlod.empty()) return {};
    size_t i = 0;
    for (size_t j = 1; j < tlod.size(); ++j)
      if (tlod[j] > tlod[i]) i = j;  // the first of equal largest values
    // Every list read at i must reach it: a shorter one is no input to judge by.
    thread_local std::vector<double> popafBuffer;
    const std::vector<double>& popaf = tnInfoDoubles(record, tn_keys::kPopaf, popafBuffer);
    if (popaf.size() <= i || i >= record.alt.size() || std::isnan(popaf[i])) return {};
    const size_t m = record.alt.size();
    // Terms of few distinct inputs, kept per thread (see TNTermMemo).
    using Memo = TNTermMemo<std::array<double, 3>>;
    thread_local Memo frequencyMemo(12);
    thread_local TNTermMemo<double> hetMemo(13), priorMemo(6);
    // Keyed by the bits of POPAF, from which all three values follow. POPAF 3 gives f = 0.001;
    // POPAF 0 gives f = 1 and a log of zero, which the bounds below return on before it is used.
    const auto [f, logF, logNotF] = frequencyMemo.get({Memo::bitsOf(popaf[i])}, [&]() -> std::array<double, 3> {
      const double p = powerOfTen(-popaf[i]);
      return {p, std::log(p), std::log(1 - p)};
    });
    if (f < 1e-10) return {};
    if (f > 0.9999999999) return std::vector<double>(m, 1.0);
    thread_local std::vector<double> nlodsBuffer;
    const std::vector<double>& nlods = infoDoubles(record, tn_keys::kNlod, {}, nlodsBuffer);
    if (!nlods.empty() && nlods.size() <= i) return {};
    // NLOD is log10, the scores are natural logs. A missing list or a NaN counts as 0, which
    // leaves the scores unchanged, while a list too short for i has already ended the call.
    const double nlod = nlods.empty() || std::isnan(nlods[i]) ? 0.0 : nlods[i] / kLog10E;
    thread_local std::vector<int> adBuffer;
    const std::vector<int>& ad = tnFormatInts(record, tumorSample_, tn_keys::kAd, adBuffer);
    int n = 0;
    for (int x : ad) n += x;
    // AD starts with the reference count, so ALT i sits at i + 1 and n includes the reference
    // reads.
    if (n == 0 || ad.size() <= i + 1) return {};
    const int k = ad[i + 1];
    thread_local std::vector<double> afBuffer;
    const std::vector<double>& af = formatDoubles(record, tumorSample_, tn_keys::kAf, {}, afBuffer);
    if (af.size() <= i) return {};

    const HetTerms& terms = hetTermsOf(record);
    // The fraction's bits suffice beside n and k, because all four logs derive from the fraction.
    const double hetLn = hetMemo.get({Memo::pairOf(n, k), Memo::bitsOf(terms.fraction)}, [&] {
      double het[2] = {log10BinomialProbability(n, k, terms.log10Maf, terms.log10NotMaf),
                       log10BinomialProbability(n, k, terms.log10OtherMaf, terms.log10NotOtherMaf)};
      // Subtracting ln 2 makes this the mean of the two binomials, the alt being on either the
      // minor or the major haplotype. At fraction 0.5 both are equal and the mean is that same
      // binomial.
      return log10SumLog10(het, het + 2) / kLog10E - kLn2;
    });
    const double somatic = model_->log_likelihood_given_somatic(k, n);
    // The length change is 0 for a substitution and negative for a deletion: REF of 3 bases to ALT
    // of 1 gives -2.
    const double logPrior = model_->log_variant_prior(record.alt[i].length - record.ref.length);
    const double notSomatic =
        priorMemo.get({Memo::bitsOf(logPrior)}, [&] { return std::log(1 - std::exp(logPrior)); });
    // Weight 2f(1 - f), with the likelihood taken relative to the somatic one, so somaticScore
    // carries no likelihood term. A positive NLOD counts against germline: NLOD 2 divides this
    // weight by 100.
    const double hetScore = notSomatic + kLn2 + logF + logNotF + hetLn - somatic - nlod;
    // Weight f squared, with no read likelihood. Below the allele fraction cutoff, minus infinity
    // makes the term add nothing to the germline sum.
    const double homScore =
        af[i] >= homAltMinTumorAf_ ? notSomatic + 2 * logF - nlod : -std::numeric_limits<double>::infinity();
    // Weight (1 - f) squared times the somatic prior: for f = 0.001 the population factor is about
    // 0.998, against about 0.002 for heterozygous.
    const double somaticScore = logPrior + 2 * logNotF;
    double germline[2] = {hetScore * kLog10E, homScore * kLog10E};
    double v[2] = {log10SumLog10(germline, germline + 2), somaticScore * kLog10E};
    normalizedHeadFromLog10(v, v + 2, 1, v);
    return std::vector<double>(m, v[0]);
  }

  void annotate(VCFRecord& record, const std::vector<double>& probabilities, double) const override {
    // GERMQ is left out unless both TLOD and POPAF hold values.
    for (const std::string* key : {&tn_keys::kTlod, &tn_keys::kPopaf}) {
      auto it = record.info.find(*key);
      if (it == record.info.end() || it->second.empty()) return;
    }
    record.addInfof("GERMQ", "%d", phredAnnotation(probabilities));
  }

  void addHeaderLines(VCFHeader& header) const override {
    addTNFilterLine(header, name_, "Evidence indicates this site is germline, not somatic");
    header.addInfo("GERMQ", "1", "Integer", "\"Phred-scaled quality that alt alleles are not germline variants\"");
  }

  const std::vector<AlleleFractionSegment>& segments() const { return segments_; }

 private:
  // A minor-allele fraction with the logs its two heterozygous terms take,
  // made once per segment rather than per call.
  struct HetTerms {
    HetTerms() = default;
    explicit HetTerms(double fraction)
        : fraction(fraction),
          log10Maf(std::log10(fraction)),
          log10NotMaf(log10OneMinusPowerOfTen(log10Maf)),
          log10OtherMaf(std::log10(1 - fraction)),
          log10NotOtherMaf(log10OneMinusPowerOfTen(log10OtherMaf)) {}
    double fraction = 0;  // every term below is made from it
    // Members initialise in declaration order, so each log must stay declared ahead of the
    // complement computed from it.
    double log10Maf = 0;
    double log10NotMaf = 0;
    double log10OtherMaf = 0;
    double log10NotOtherMaf = 0;
  };

  // The terms of the first segment that overlaps the call, else of 0.5.
  const HetTerms& hetTermsOf(const VCFRecord& record) const {
    // Half-open interval, widened to 64 bits before adding. A segment 100 to 200 misses a call at
    // position 200, and one at 95 with a 5-base REF.
    const int64_t end = static_cast<int64_t>(record.pos) + record.ref.length;
    // Table order decides between overlapping segments.
    for (size_t j = 0; j < segments_.size(); ++j) {
      const AlleleFractionSegment& s = segments_[j];
      if (s.contig == record.chrom && s.end > record.pos && s.start < end) return hetTerms_[j];
    }
    return defaultHetTerms_;
  }

  double homAltMinTumorAf_ = 0.9;
  std::vector<AlleleFractionSegment> segments_;
  double defaultMinorAf_ = 0.5;
  std::vector<HetTerms> hetTerms_;  // one per segment
  HetTerms defaultHetTerms_;
};

}  // namespace

QV_REGISTER_TN_FILTER("germline", GermlineTNFilter)
