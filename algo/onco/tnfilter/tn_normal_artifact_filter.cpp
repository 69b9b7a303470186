// The normal artifact filter: a tumor call whose alt reads show in the
// matched normal too, more than sequencing errors at the site's base quality
// explain, is an artifact; otherwise the normal's artifact log odds (NALOD)
// give the probability.
#include <cmath>
#include <string>
#include <vector>

#include "algo/onco/tnfilter/tn_filter_internal.h"
#include "base/phred_tables.h"

namespace {

constexpr double kLog10E = 0.4342944819032518;

// 10^(-q/10): the table within its range, else computed; negative as 0.
double errorProbability(int quality) {
  if (quality < 0) quality = 0;
  if (static_cast<size_t>(quality) < kQualToErrorProbEntries) return qualToErrorProbTable<double>[quality];
  return std::pow(10.0, -quality / 10.0);
}

class NormalTNFilter : public ModelTNFilter<SiteLevelTNFilter> {
 public:
  NormalTNFilter(const TNFilterOptions& options, const TNFilterContext& context, const std::string& name)
      : ModelTNFilter(context, name),
        normalSample_(context.normalSample),
        normalPValue_(tnFilterDoubleOption(options, "normal_p_value", 0.001, 0, 1)) {}
  TNFilter* clone() const override { return new NormalTNFilter(*this); }
  bool readsReference() const override { return false; }

  std::vector<double> predict(const VCFRecord& record, const std::vector<char>&, int32_t) const override {
    if (normalSample_.empty()) return {};
    thread_local std::vector<double> tlodBuffer;
    const std::vector<double>& tlod = tnInfoDoubles(record, tn_keys::kTlod, tlodBuffer);
    thread_local std::vector<double> nalodBuffer;
    const std::vector<double>& nalod = infoDoubles(record, tn_keys::kNalod, {}, nalodBuffer);
    if (tlod.empty() || nalod.empty()) return {};
    size_t i = 0;
    for (size_t j = 1; j < tlod.size(); ++j)
      if (tlod[j] > tlod[i]) i = j;  // the first of equal largest values
    thread_local std::vector<int> tumorAdBuffer;
    const std::vector<int>& tumorAd = tnFormatInts(record, tumorSample_, tn_keys::kAd, tumorAdBuffer);
    thread_local std::vector<int> normalAdBuffer;
    const std::vector<int>& normalAd = tnFormatInts(record, normalSample_, tn_keys::kAd, normalAdBuffer);
    // Every list read at i must reach it.
    if (nalod.size() <= i || tumorAd.size() <= i + 1 || normalAd.size() <= i + 1) return {};
    const size_t m = record.alt.size();
    const int tumorAlt = tumorAd[i + 1], normalAlt = normalAd[i + 1];
    long tumorDepth = 0, normalDepth = 0;
    for (int x : tumorAd) tumorDepth += x;
    for (int x : normalAd) normalDepth += x;
    // 0 / 0 is NaN, and a comparison with NaN is false.
    if (static_cast<double>(tumorAlt) / static_cast<double>(tumorDepth) * minNormalToTumorAfRatio_ >
        static_cast<double>(normalAlt) / static_cast<double>(normalDepth))
      return std::vector<double>(m, 0.0);
    const double artifact =
        SomaticClustering::posterior_probability_of_error(nalod[i] / kLog10E, model_->logVariantVsArtifactPrior());
    thread_local std::vector<int> mbqBuffer;
    const std::vector<int>& mbq = infoInts(record, tn_keys::kMbq, {}, mbqBuffer);
    const int quality = mbq.empty() ? static_cast<int>(defaultBaseQuality_) : mbq[0];
    const double pValue = binomialAtLeast(normalAlt, static_cast<int>(normalDepth), errorProbability(quality));
    return std::vector<double>(m, pValue < normalPValue_ ? 1.0 : artifact);
  }

  void addHeaderLines(VCFHeader& header) const override { addTNFilterLine(header, name_, "artifact_in_normal"); }

 private:
  std::string normalSample_;
  double normalPValue_;
  double minNormalToTumorAfRatio_ = 0.1;
  double defaultBaseQuality_ = 30.0;
};

}  // namespace

QV_REGISTER_TN_FILTER("normal_artifact", NormalTNFilter)
