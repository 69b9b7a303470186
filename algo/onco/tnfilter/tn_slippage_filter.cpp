// The polymerase slippage filter: an indel that changes a long enough short
// tandem repeat by one unit may be a slippage error when its allele fraction
// can lie below the slippage rate; writes STRQ.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/math/special_functions/beta.hpp>

#include "algo/onco/tnfilter/tn_filter_internal.h"

namespace {

class PolymeraseSlippageTNFilter : public ModelTNFilter<SiteLevelTNFilter> {
 public:
  PolymeraseSlippageTNFilter(const TNFilterOptions& options, const TNFilterContext& context, const std::string& name)
      : ModelTNFilter(context, name),
        minSlippageLength_(tnFilterIntOption(options, "min_slippage_length", 8, 0, kNoIntUpperBound)),
        slippageRate_(tnFilterDoubleOption(options, "slippage_rate", 0.1, 0, 1)) {}
  TNFilter* clone() const override { return new PolymeraseSlippageTNFilter(*this); }
  bool readsReference() const override { return false; }

  std::vector<double> predict(const VCFRecord& record, const std::vector<char>&, int32_t) const override {
    // Most calls lie outside repeats: no RPA values, no opinion, no list to read.
    if (const VCFRecord::Values* v = tnInfoFind(record, tn_keys::kRpa); !v || v->empty()) return {};
    thread_local std::vector<int> rpaBuffer;
    const std::vector<int>& rpa = infoInts(record, tn_keys::kRpa, {}, rpaBuffer);
    size_t unit = 0;  // the RU text's length, its values joined with ","
    if (const VCFRecord::Values* ru = tnInfoFind(record, tn_keys::kRu); ru && !ru->empty()) {
      for (const std::string& v : *ru) unit += v.size();
      unit += ru->size() - 1;
    }
    if (rpa.empty() || unit == 0) return {};
    const size_t m = record.alt.size();
    const std::vector<double> none(m, 0.0);
    if (rpa.size() < 2 || static_cast<long>(unit) * rpa[0] < minSlippageLength_ ||
        std::labs(static_cast<long>(rpa[0]) - rpa[1]) != 1)
      return none;
    thread_local std::vector<int> adBuffer;
    const std::vector<int>& ad = tnFormatInts(record, tumorSample_, tn_keys::kAd, adBuffer);
    // Negative counts have no beta distribution.
    if (ad.size() < 2 || m == 0 || ad[0] < 0 || ad[1] < 0) return none;
    int depth = 0;
    for (int x : ad) depth += x;
    const double somatic = model_->log_likelihood_given_somatic(depth - ad[0], depth);
    // The chance that an allele fraction with a flat prior and these counts
    // does not exceed the slippage rate.
    const double below = boost::math::ibeta(ad[1] + 1.0, ad[0] + 1.0, slippageRate_);
    if (below == 0) return none;
    const double logPrior = model_->log_variant_prior(record.alt[0].length - record.ref.length);
    return std::vector<double>(
        m, SomaticClustering::posterior_probability_of_error(somatic - std::log(below), logPrior));
  }

  void annotate(VCFRecord& record, const std::vector<double>& probabilities, double) const override {
    auto it = record.info.find(tn_keys::kRpa);
    if (it == record.info.end() || it->second.empty()) return;
    record.addInfof("STRQ", "%d", phredAnnotation(probabilities));
  }

  void addHeaderLines(VCFHeader& header) const override {
    addTNFilterLine(header, name_, "Variant near filtered variant on same haplotype.");
    header.addInfo("STRQ", "1", "Integer",
                   "\"Phred-scaled quality that alt alleles in STRs are not polymerase slippage errors\"");
  }

 private:
  int minSlippageLength_;
  double slippageRate_;
};

}  // namespace

QV_REGISTER_TN_FILTER("slippage", PolymeraseSlippageTNFilter)
