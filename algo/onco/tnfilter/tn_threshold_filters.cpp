// The somatic filters that compare one annotation of a call with a limit and
// answer 1 (fails) or 0 per ALT, and the N-ratio and panel-of-normals marks.
// None learns from the records. A per-allele list whose length disagrees
// with the ALT count gives an empty list: the verdicts index by ALT.
#include <cmath>
#include <string>
#include <vector>

#include "algo/onco/tnfilter/tn_filter.h"
#include "algo/onco/tnfilter/tn_filter_internal.h"

namespace {

double hard(bool fails) { return fails ? 1.0 : 0.0; }

class BaseQualityTNFilter : public NamedTNFilter {
 public:
  BaseQualityTNFilter(const TNFilterOptions& options, const TNFilterContext&, const std::string& name)
      : NamedTNFilter(name), minMedianBaseQual_(tnFilterDoubleOption(options, "min_median_base_qual", 20, 0, 255)) {}
  TNFilter* clone() const override { return new BaseQualityTNFilter(*this); }
  bool readsReference() const override { return false; }
  bool fixedPredictions() const override { return true; }
  std::vector<double> predict(const VCFRecord& record, const std::vector<char>&, int32_t) const override {
    thread_local std::vector<double> mbqBuffer;
    const std::vector<double>& mbq = infoDoubles(record, tn_keys::kMbq, {}, mbqBuffer);
    if (mbq.size() < 2 || mbq.size() != record.alt.size() + 1) return {};
    std::vector<double> out;
    for (size_t i = 1; i < mbq.size(); ++i) out.push_back(hard(mbq[i] < minMedianBaseQual_));
    return out;
  }
  void addHeaderLines(VCFHeader& header) const override { addTNFilterLine(header, name_, "alt median base quality"); }

 private:
  double minMedianBaseQual_;
};

class FragmentLengthTNFilter : public SiteLevelTNFilter {
 public:
  FragmentLengthTNFilter(const TNFilterOptions& options, const TNFilterContext&, const std::string& name)
      : SiteLevelTNFilter(name),
        maxMfrlDiff_(tnFilterIntOption(options, "max_mfrl_diff", 10000, 0, kNoIntUpperBound)) {}
  TNFilter* clone() const override { return new FragmentLengthTNFilter(*this); }
  bool readsReference() const override { return false; }
  bool fixedPredictions() const override { return true; }
  std::vector<double> predict(const VCFRecord& record, const std::vector<char>&, int32_t) const override {
    thread_local std::vector<double> mfrlBuffer;
    const std::vector<double>& mfrl = infoDoubles(record, tn_keys::kMfrl, {}, mfrlBuffer);
    if (mfrl.size() < 2) return {};
    return std::vector<double>(record.alt.size(), hard(std::fabs(mfrl[1] - mfrl[0]) > maxMfrlDiff_));
  }
  void addHeaderLines(VCFHeader& header) const override {
    addTNFilterLine(header, name_, "abs(ref - alt) median fragment length");
  }

 private:
  int maxMfrlDiff_;
};

class MappingQualityTNFilter : public NamedTNFilter {
 public:
  MappingQualityTNFilter(const TNFilterOptions& options, const TNFilterContext&, const std::string& name)
      : NamedTNFilter(name),
        minMedianMapQual_(tnFilterDoubleOption(options, "min_median_map_qual", 30, 0, 255)),
        longIndelLength_(tnFilterIntOption(options, "long_indel_length", 5, 0, kNoIntUpperBound)) {}
  TNFilter* clone() const override { return new MappingQualityTNFilter(*this); }
  bool readsReference() const override { return false; }
  bool fixedPredictions() const override { return true; }
  std::vector<double> predict(const VCFRecord& record, const std::vector<char>&, int32_t) const override {
    thread_local std::vector<double> mmqBuffer;
    const std::vector<double>& mmq = infoDoubles(record, tn_keys::kMmq, {}, mmqBuffer);
    if (mmq.size() < 2) return {};
    std::vector<double> out;
    for (size_t j = 1; j < mmq.size() && j <= record.alt.size(); ++j) {
      const Allele& alt = record.alt[j - 1];
      if (isSymbolicCode(alt)) {
        out.push_back(0);
        continue;
      }
      // Long insertions are judged by the reference reads' mapping quality.
      const int d = alt.length - record.ref.length;
      const double quality = d < longIndelLength_ ? mmq[j] : mmq[0];
      out.push_back(hard(quality < minMedianMapQual_));
    }
    return out;
  }
  void addHeaderLines(VCFHeader& header) const override {
    addTNFilterLine(header, name_, "ref - alt median mapping quality");
  }

 private:
  double minMedianMapQual_;
  int longIndelLength_;
};

class AlleleFractionTNFilter : public NamedTNFilter {
 public:
  AlleleFractionTNFilter(const TNFilterOptions& options, const TNFilterContext& context, const std::string& name)
      : NamedTNFilter(name),
        tumorSample_(context.tumorSample),
        minTumorAf_(tnFilterDoubleOption(options, "min_tumor_af", 0, 0, 1)) {}
  TNFilter* clone() const override { return new AlleleFractionTNFilter(*this); }
  bool readsReference() const override { return false; }
  bool fixedPredictions() const override { return true; }
  std::vector<double> predict(const VCFRecord& record, const std::vector<char>&, int32_t) const override {
    thread_local std::vector<double> afBuffer;
    const std::vector<double>& af = formatDoubles(record, tumorSample_, tn_keys::kAf, {}, afBuffer);
    if (af.size() != record.alt.size()) return {};
    std::vector<double> out;
    for (double x : af) out.push_back(hard(x < minTumorAf_));
    return out;
  }
  void addHeaderLines(VCFHeader& header) const override {
    addTNFilterLine(header, name_, "Allele fraction is below specified threshold");
  }

 private:
  std::string tumorSample_;
  double minTumorAf_;
};

class ReadPositionTNFilter : public NamedTNFilter {
 public:
  ReadPositionTNFilter(const TNFilterOptions& options, const TNFilterContext&, const std::string& name)
      : NamedTNFilter(name), minMedianPos_(tnFilterIntOption(options, "min_median_pos", 1, 0, kNoIntUpperBound)) {}
  TNFilter* clone() const override { return new ReadPositionTNFilter(*this); }
  bool readsReference() const override { return false; }
  bool fixedPredictions() const override { return true; }
  std::vector<double> predict(const VCFRecord& record, const std::vector<char>&, int32_t) const override {
    thread_local std::vector<double> mposBuffer;
    const std::vector<double>& mpos = infoDoubles(record, tn_keys::kMpos, {}, mposBuffer);
    if (mpos.size() != record.alt.size()) return {};
    std::vector<double> out;
    for (double x : mpos) out.push_back(hard(x > -1 && x < minMedianPos_));
    return out;
  }
  void addHeaderLines(VCFHeader& header) const override {
    addTNFilterLine(header, name_, "median distance of alt variants from end of reads");
  }

 private:
  int minMedianPos_;
};

class MultiAllelicFilter : public SiteLevelTNFilter {
 public:
  MultiAllelicFilter(const TNFilterOptions& options, const TNFilterContext&, const std::string& name)
      : SiteLevelTNFilter(name), maxAltCount_(tnFilterIntOption(options, "max_alt_count", 1, 1, kNoIntUpperBound)) {}
  TNFilter* clone() const override { return new MultiAllelicFilter(*this); }
  bool readsReference() const override { return false; }
  bool fixedPredictions() const override { return true; }
  std::vector<double> predict(const VCFRecord& record, const std::vector<char>&, int32_t) const override {
    thread_local std::vector<double> tlodBuffer;
    const std::vector<double>& tlod = tnInfoDoubles(record, tn_keys::kTlod, tlodBuffer);
    if (tlod.size() != record.alt.size()) return {};
    int passing = 0;
    for (double x : tlod)
      if (x > tlodLimit_) ++passing;
    return std::vector<double>(tlod.size(), hard(passing > maxAltCount_));
  }
  void addHeaderLines(VCFHeader& header) const override {
    addTNFilterLine(header, name_, "Site filtered because too many alt alleles pass tumor LOD");
  }

 private:
  int maxAltCount_;
  double tlodLimit_ = 2.171472409516259;  // 5 log10(e): a natural-log odds of 5
};

class ClusteredEventsTNFilter : public SiteLevelTNFilter {
 public:
  ClusteredEventsTNFilter(const TNFilterOptions& options, const TNFilterContext&, const std::string& name)
      : SiteLevelTNFilter(name),
        maxEventCount_(tnFilterIntOption(options, "max_event_count", 2, 1, kNoIntUpperBound)) {}
  TNFilter* clone() const override { return new ClusteredEventsTNFilter(*this); }
  bool readsReference() const override { return false; }
  bool fixedPredictions() const override { return true; }
  std::vector<double> predict(const VCFRecord& record, const std::vector<char>&, int32_t) const override {
    thread_local std::vector<int> ecntBuffer;
    const std::vector<int>& ecnt = infoInts(record, tn_keys::kEcnt, {}, ecntBuffer);
    if (ecnt.empty()) return {};
    return std::vector<double>(record.alt.size(), hard(ecnt[0] > maxEventCount_));
  }
  void addHeaderLines(VCFHeader& header) const override {
    addTNFilterLine(header, name_, "Clustered events observed in the tumor");
  }

 private:
  int maxEventCount_;
};

class DuplicateReadTNFilter : public NamedTNFilter {
 public:
  DuplicateReadTNFilter(const TNFilterOptions& options, const TNFilterContext&, const std::string& name)
      : NamedTNFilter(name),
        uniqueAltReads_(tnFilterIntOption(options, "unique_alt_reads", 0, 0, kNoIntUpperBound)) {}
  TNFilter* clone() const override { return new DuplicateReadTNFilter(*this); }
  bool readsReference() const override { return false; }
  bool fixedPredictions() const override { return true; }
  std::vector<double> predict(const VCFRecord& record, const std::vector<char>&, int32_t) const override {
    thread_local std::vector<int> countsBuffer;
    const std::vector<int>& counts = infoInts(record, tn_keys::kUniqueAltCounts, {}, countsBuffer);
    if (counts.size() != record.alt.size()) return {};
    std::vector<double> out;
    for (int c : counts) out.push_back(hard(c < uniqueAltReads_));
    return out;
  }
  void addHeaderLines(VCFHeader& header) const override {
    addTNFilterLine(header, name_, "evidence for alt allele is overrepresented by apparent duplicates");
  }

 private:
  int uniqueAltReads_;
};

class StrictStrandBiasTNFilter : public NamedTNFilter {
 public:
  StrictStrandBiasTNFilter(const TNFilterOptions& options, const TNFilterContext&, const std::string& name)
      : NamedTNFilter(name),
        minAltReadsPerStrand_(tnFilterIntOption(options, "min_alt_reads_per_strand", 0, 0, kNoIntUpperBound)) {}
  TNFilter* clone() const override { return new StrictStrandBiasTNFilter(*this); }
  bool readsReference() const override { return false; }
  bool fixedPredictions() const override { return true; }
  std::vector<double> predict(const VCFRecord& record, const std::vector<char>&, int32_t) const override {
    if (minAltReadsPerStrand_ == 0) return {};  // off by default
    const VCFRecord::Values* table = tnInfoFind(record, tn_keys::kStrandCounts);
    if (!table || table->empty()) return {};
    std::string text;
    for (size_t i = 0; i < table->size(); ++i) {
      if (i) text += ',';
      text += (*table)[i];
    }
    if (text.empty()) return {};
    const std::vector<std::vector<int>> groups = parseStrandCountTable(text);
    if (groups.size() != record.alt.size() + 1) return {};
    std::vector<double> out;
    bool counted = false;
    for (size_t i = 0; i < record.alt.size(); ++i) {
      if (isSymbolicCode(record.alt[i])) {
        out.push_back(0);
        continue;
      }
      // The counts are compared with 0: any non-zero option switches the test on.
      bool oneSided = false;
      for (int c : groups[i + 1]) oneSided = oneSided || c <= 0;
      out.push_back(hard(oneSided));
      counted = true;
    }
    if (!counted) return {};
    return out;
  }
  void addHeaderLines(VCFHeader& header) const override {
    addTNFilterLine(header, name_, "Evidence for alt allele is not represented in both directions");
  }

 private:
  int minAltReadsPerStrand_;
};

class NRatioTNFilter : public SiteLevelTNFilter {
 public:
  NRatioTNFilter(const TNFilterOptions& options, const TNFilterContext& context, const std::string& name)
      : SiteLevelTNFilter(name),
        tumorSample_(context.tumorSample),
        normalSample_(context.normalSample),
        maxNRatio_(tnFilterDoubleOption(options, "max_n_ratio", 2.0, 0, 1)) {}
  TNFilter* clone() const override { return new NRatioTNFilter(*this); }
  bool readsReference() const override { return false; }
  bool fixedPredictions() const override { return true; }
  std::vector<double> predict(const VCFRecord& record, const std::vector<char>&, int32_t) const override {
    if (maxNRatio_ >= 1) return {};
    thread_local std::vector<int> nBuffer;
    const std::vector<int>& n = infoInts(record, tn_keys::kNCount, {}, nBuffer);
    const long nCount = n.empty() ? 0 : n[0];
    if (nCount == 0) return {};
    // The tumour's alt reads, with or without a normal: the normal's REF
    // count says nothing about them. A "." element counts no reads.
    thread_local std::vector<double> adBuffer;
    const std::vector<double>& ad = formatDoubles(record, tumorSample_, tn_keys::kAd, {}, adBuffer);
    if (ad.empty()) return {};
    long sum = 0;
    for (double x : ad)
      if (std::isfinite(x)) sum = static_cast<long>(static_cast<double>(sum) + x);
    const long alt = std::isfinite(ad[0]) ? static_cast<long>(static_cast<double>(sum) - ad[0]) : sum;
    if (alt == 0) return {};
    const double ratio = static_cast<double>(nCount) / static_cast<double>(alt);
    return std::vector<double>(record.alt.size(), hard(maxNRatio_ <= ratio));
  }
  void addHeaderLines(VCFHeader& header) const override {
    addTNFilterLine(header, name_, "Ratio of N to alt exceeds specified ratio");
  }

 private:
  std::string tumorSample_;
  std::string normalSample_;  // kept for the filter's settings; the count never uses it
  double maxNRatio_;          // 1 or more: off
};

class PanelofNormalTNFilter : public SiteLevelTNFilter {
 public:
  PanelofNormalTNFilter(const TNFilterOptions&, const TNFilterContext&, const std::string& name)
      : SiteLevelTNFilter(name) {}
  TNFilter* clone() const override { return new PanelofNormalTNFilter(*this); }
  bool readsReference() const override { return false; }
  bool fixedPredictions() const override { return true; }
  std::vector<double> predict(const VCFRecord& record, const std::vector<char>&, int32_t) const override {
    if (!tnInfoFind(record, tn_keys::kPon)) return {};
    return std::vector<double>(record.alt.size(), 1.0);
  }
  void addHeaderLines(VCFHeader& header) const override {
    addTNFilterLine(header, name_, "Blacklisted site in panel of normals");
  }
};

}  // namespace

QV_REGISTER_TN_FILTER("base_qual", BaseQualityTNFilter)
QV_REGISTER_TN_FILTER("fragment", FragmentLengthTNFilter)
QV_REGISTER_TN_FILTER("map_qual", MappingQualityTNFilter)
QV_REGISTER_TN_FILTER("low_allele_frac", AlleleFractionTNFilter)
QV_REGISTER_TN_FILTER("position", ReadPositionTNFilter)
QV_REGISTER_TN_FILTER("multiallelic", MultiAllelicFilter)
QV_REGISTER_TN_FILTER("clustered_events", ClusteredEventsTNFilter)
QV_REGISTER_TN_FILTER("duplicate", DuplicateReadTNFilter)
QV_REGISTER_TN_FILTER("strict_strand", StrictStrandBiasTNFilter)
QV_REGISTER_TN_FILTER("n_ratio", NRatioTNFilter)
QV_REGISTER_TN_FILTER("panel_of_normals", PanelofNormalTNFilter)
