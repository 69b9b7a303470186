// The read orientation filter: the probability that a substitution is a
// read-orientation artifact (alt reads mostly of one pair orientation) from
// the tumor's F1R2/F2R1 counts and the reference context of each changed
// base, by the orientation model loaded from the prior table; writes ROQ.
// TNfilter builds on OrientationBias here: it takes that algo's orientation model.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/orientation/orientation_bias_model.h"
#include "algo/onco/tnfilter/tn_filter_internal.h"

namespace {

class ReadOrientationTNFilter : public SiteLevelTNFilter {
 public:
  ReadOrientationTNFilter(const TNFilterOptions& options, const TNFilterContext& context, const std::string& name)
      : SiteLevelTNFilter(name), tumorSample_(context.tumorSample) {
    const std::string path = tnFilterTextOption(options, "orientation_priors");
    if (path.empty()) return;
    auto model = std::make_shared<OrientationBiasModel>();
    model->readPriorTable(path, tumorSample_);
    model->initStateDistributions();
    model_ = std::move(model);
  }
  // Clones share the loaded model: it is only read once built.
  TNFilter* clone() const override { return new ReadOrientationTNFilter(*this); }
  bool readsReference() const override { return model_ != nullptr; }
  bool fixedPredictions() const override { return true; }

  std::vector<double> predict(const VCFRecord& record, const std::vector<char>& refBases,
                              int32_t refStart) const override {
    if (!model_ || record.alt.empty() || record.alt[0].length == 0) return {};
    for (const Allele& a : record.alt)
      if (a.length != record.ref.length || isSymbolicCode(a)) return {};
    if (record.alt.size() == 1 && std::memcmp(record.alt[0].bases, record.ref.bases, record.ref.length) == 0) return {};
    thread_local std::vector<double> tlodBuffer;
    const std::vector<double>& tlod = tnInfoDoubles(record, tn_keys::kTlod, tlodBuffer);
    if (tlod.empty()) return {};
    size_t i = 0;
    for (size_t j = 1; j < tlod.size(); ++j)
      if (tlod[j] > tlod[i]) i = j;  // the first of equal largest values
    if (i >= record.alt.size()) return {};
    thread_local std::vector<int> f1r2Buffer;
    const std::vector<int>& f1r2 = formatInts(record, tumorSample_, tn_keys::kF1r2, {}, f1r2Buffer);
    thread_local std::vector<int> f2r1Buffer;
    const std::vector<int>& f2r1 = formatInts(record, tumorSample_, tn_keys::kF2r1, {}, f2r1Buffer);
    // Lists too short for the allele read are no input to judge by.
    if (f1r2.size() <= i + 1 || f2r1.size() <= i + 1) return {};
    const int altF1r2 = f1r2[i + 1], altF2r1 = f2r1[i + 1];
    const int altCount = altF1r2 + altF2r1;
    const int depth = f1r2[0] + f2r1[0] + altCount;
    const Allele& alt = record.alt[i];
    const int64_t windowEnd = static_cast<int64_t>(refStart) + static_cast<int64_t>(refBases.size());
    std::string context(3, 'N');
    double best = 0;
    for (int32_t j = 0; j < alt.length; ++j) {
      const int64_t g = static_cast<int64_t>(record.pos) + j;
      if (!(refStart < g && g < windowEnd - 1)) continue;
      const size_t at = static_cast<size_t>(g - refStart);
      context.assign(&refBases[at - 1], 3);
      if (context.find('N') != std::string::npos) continue;
      if (!model_->logPriors.count(context)) return {};
      const char base = alt.bases[j];
      if (OrientationBiasModel::f1r2State(base) == OrientationBiasModel::kNoState) {
        model_->statePosteriors(context, base, altCount, altF1r2, depth, true);  // its errors stand
        continue;
      }
      best = std::max(best, model_->artifactPosterior(context, base, altCount, altF1r2, depth));
    }
    return std::vector<double>(record.alt.size(), best);
  }

  void annotate(VCFRecord& record, const std::vector<double>& probabilities, double) const override {
    if (model_) record.addInfof("ROQ", "%d", phredAnnotation(probabilities));
  }

  void addHeaderLines(VCFHeader& header) const override {
    addTNFilterLine(header, name_, "Orientation bias detected by the orientation bias mixture model");
    header.addInfo("ROQ", "1", "Float",
                   "\"Phred-scaled qualities that alt allele are not due to read orientation artifact\"");
  }

  const OrientationBiasModel* model() const { return model_.get(); }

 private:
  std::string tumorSample_;
  std::shared_ptr<const OrientationBiasModel> model_;
};

}  // namespace

QV_REGISTER_TN_FILTER("orientation", ReadOrientationTNFilter)
