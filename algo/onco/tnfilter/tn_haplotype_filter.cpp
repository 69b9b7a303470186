// The filtered-haplotype filter: a phased call takes the highest artifact
// probability the other filters gave, in the learning pass before, to any
// call of its phased genotype and phase set within a distance.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/onco/tnfilter/tn_filter_internal.h"

namespace {

class FilteredHaplotypeTNFilter : public SiteLevelTNFilter {
 public:
  // Per phase key, (0-based position, probability) in position order.
  using PhaseMap = std::map<std::string, std::vector<std::pair<uint32_t, double>>>;

  FilteredHaplotypeTNFilter(const TNFilterOptions& options, const TNFilterContext& context, const std::string& name)
      : SiteLevelTNFilter(name),
        tumorSample_(context.tumorSample),
        maxHaplotypeDistance_(tnFilterIntOption(options, "max_haplotype_distance", 100, 0, kNoIntUpperBound)) {}
  // A clone shares what was learned, which nothing changes until the next
  // finishCollect: a copy per learning engine cost as much as the map itself.
  TNFilter* clone() const override { return new FilteredHaplotypeTNFilter(*this); }
  bool readsReference() const override { return false; }

  bool mergesAlone() const override { return true; }
  void merge(const TNFilter& other) override {
    for (const auto& [key, pairs] : static_cast<const FilteredHaplotypeTNFilter&>(other).collecting_)
      for (const auto& [pos, p] : pairs) add(collecting_[key], pos, p);
  }

  void collect(const VCFRecord& record, const std::vector<double>&, const ErrorKindMaxima&,
               const FilterProbabilityMap& probabilities) override {
    const std::string key = phaseKey(record);
    if (key.empty()) return;
    double p = 0;
    for (const auto& [filter, list] : probabilities) {
      if (filter->errorKind() == kWeakEvidenceError || filter->name() == name_) continue;
      for (double x : list)
        if (x > p) p = x;
    }
    add(collecting_[key], static_cast<uint32_t>(record.pos), p);
  }

  void releaseCollected() override { PhaseMap().swap(collecting_); }
  // A phase set that is new here moves over whole: its pairs are in the
  // order adding them one by one would give.
  void absorb(TNFilter& other) override {
    PhaseMap& more = static_cast<FilteredHaplotypeTNFilter&>(other).collecting_;
    collecting_.merge(more);
    for (const auto& [key, pairs] : more)
      for (const auto& [pos, p] : pairs) add(collecting_[key], pos, p);
    PhaseMap().swap(more);
  }

  void finishCollect() override {
    learned_ = std::make_shared<const PhaseMap>(std::move(collecting_));
    collecting_.clear();
  }

  std::vector<double> predict(const VCFRecord& record, const std::vector<char>&, int32_t) const override {
    const std::string key = phaseKey(record);
    if (key.empty()) return {};
    auto it = learned_->find(key);
    if (it == learned_->end() || it->second.empty()) return {};
    double d = -1;
    for (const auto& [pos, p] : it->second) {
      const int32_t distance = static_cast<int32_t>(pos) - record.pos;
      if (std::abs(static_cast<int64_t>(distance)) <= maxHaplotypeDistance_ && p > d) d = p;
    }
    if (!(d > 0)) return {};
    return std::vector<double>(record.alt.size(), d);
  }

  void addHeaderLines(VCFHeader& header) const override {
    addTNFilterLine(header, name_, "Variant near filtered variant on same haplotype.");
  }

  // PGT then PID of the tumor sample, then the contig: phase sets are
  // position texts, so two contigs may use the same one. Empty when either
  // is missing or ".".
  std::string phaseKey(const VCFRecord& record) const {
    const VCFRecord::Values* pgt = tnFormatFind(record, tumorSample_, tn_keys::kPgt);
    const VCFRecord::Values* pid = pgt ? tnFormatFind(record, tumorSample_, tn_keys::kPid) : nullptr;
    if (!pgt || !pid || pgt->empty() || pid->empty()) return {};
    const std::string& genotype = (*pgt)[0];
    const std::string& set = (*pid)[0];
    if (genotype.empty() || set.empty() || genotype == "." || set == ".") return {};
    return genotype + set + '\t' + record.chrom;
  }

 private:
  // After the pairs of the same position.
  static void add(std::vector<std::pair<uint32_t, double>>& pairs, uint32_t pos, double p) {
    auto at = pairs.end();
    while (at != pairs.begin() && std::prev(at)->first > pos) --at;
    pairs.insert(at, {pos, p});
  }

  std::string tumorSample_;
  int maxHaplotypeDistance_;
  std::shared_ptr<const PhaseMap> learned_ = std::make_shared<const PhaseMap>();
  PhaseMap collecting_;
};

}  // namespace

QV_REGISTER_TN_FILTER("haplotype", FilteredHaplotypeTNFilter)
