// The tumor/normal caller's own annotators: depth (DP), allele depths (AD),
// strand-artifact posteriors (SA_POST_PROB, SA_MAP_AF), pair-orientation
// counts (F1R2, F2R1), read medians (MBQ, MPOS, MFRL, MMQ) and strand counts
// (AS_SB_TABLE, SB). They read the caller's SomaticAnnotationContext and
// outbid the standard annotators of the same IDs in that caller only.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "algo/annotator/annotator.h"
#include "algo/annotator/read_support.h"
#include "algo/onco/core/somatic_annotation.h"
#include "algo/onco/veverazerava2/veverazerava2_algo.h"
#include "base/exception.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"
#include "readdata/vcf_record.h"

namespace {

const SomaticAnnotationContext& somaticContext(const AnnotationContext& ctx, const char* annotator) {
  const auto* c = dynamic_cast<const SomaticAnnotationContext*>(&ctx);
  if (c == nullptr) throw RuntimeError(std::string(annotator) + ": the annotation context is not a somatic context");
  return *c;
}

// The reads and alleles every annotator walks. Kept alleles: REF and the ALTs
// the record holds (length not 0).
struct SomaticView {
  const SomaticAnnotationContext& ctx;
  size_t nAllele;
  std::vector<size_t> kept;  // allele columns in record order, REF first

  explicit SomaticView(const SomaticAnnotationContext& c) : ctx(c), nAllele(c.alts->size() + 1) {
    kept.push_back(0);
    for (size_t a = 1; a < nAllele; ++a)
      if ((*c.alts)[a - 1].length != 0) kept.push_back(a);
  }
  size_t reads() const { return ctx.reads->size(); }
  const Read& read(size_t r) const { return *(*ctx.reads)[r].read; }
  const ReadClip& clip(size_t r) const { return (*ctx.reads)[r]; }
  const double* row(size_t r) const { return ctx.readLikelihoods + r * nAllele; }
  int allele(size_t r) const { return (*ctx.readAlleles)[r]; }
  int offset(size_t r) const { return (*ctx.readPositions)[r]; }
  size_t columns() const { return ctx.sampleNames != nullptr ? ctx.sampleNames->size() : 0; }
  int columnSample(size_t c) const {
    return ctx.sampleInputIndex != nullptr && c < ctx.sampleInputIndex->size() ? (*ctx.sampleInputIndex)[c] : -1;
  }
  const std::string& columnName(size_t c) const { return (*ctx.sampleNames)[c]; }
};

bool usable(const SomaticAnnotationContext& ctx) {
  return ctx.reads != nullptr && ctx.alts != nullptr && ctx.readLikelihoods != nullptr &&
         ctx.readAlleles != nullptr && ctx.readPositions != nullptr;
}

// Per kept allele "%d" values joined for an R-numbered key.
template <class Add>
void addPerAllele(const SomaticView& view, const std::vector<int>& counts, Add add) {
  for (size_t a : view.kept) add(counts[a]);
}

class CoverageAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, const AnnotationContext& base) const override {
    const SomaticAnnotationContext& ctx = somaticContext(base, "CoverageAnnotator");
    if (!usable(ctx)) return;
    const SomaticView view(ctx);
    int depth = 0;
    for (size_t r = 0; r < view.reads(); ++r)
      if (!std::isnan(view.row(r)[0])) ++depth;
    record.addInfof("DP", "%d", depth);
    for (size_t c = 0; c < view.columns(); ++c) {
      const int sample = view.columnSample(c);
      int assigned = 0;
      for (size_t r = 0; r < view.reads(); ++r)
        if (view.allele(r) >= 0 && readSampleNumber(view.read(r)) == sample) ++assigned;
      record.addFormatInt(view.columnName(c), "DP", assigned);
    }
  }
};

class AlleleDepthAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, const AnnotationContext& base) const override {
    const SomaticAnnotationContext& ctx = somaticContext(base, "AlleleDepthAnnotator");
    if (!usable(ctx)) return;
    const SomaticView view(ctx);
    for (size_t c = 0; c < view.columns(); ++c) {
      const int sample = view.columnSample(c);
      std::vector<int> counts(view.nAllele);
      for (size_t r = 0; r < view.reads(); ++r)
        if (view.allele(r) >= 0 && readSampleNumber(view.read(r)) == sample) ++counts[static_cast<size_t>(view.allele(r))];
      addPerAllele(view, counts, [&](int v) { record.addFormatInt(view.columnName(c), "AD", v); });
    }
  }
};

class OxoGReadCountsAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, const AnnotationContext& base) const override {
    const SomaticAnnotationContext& ctx = somaticContext(base, "OxoGReadCountsAnnotator");
    if (!usable(ctx)) return;
    const SomaticView view(ctx);
    for (size_t c = 0; c < view.columns(); ++c) {
      const int sample = view.columnSample(c);
      std::vector<int> f1r2(view.nAllele), f2r1(view.nAllele);
      for (size_t r = 0; r < view.reads(); ++r) {
        const int a = view.allele(r);
        if (a < 0 || view.offset(r) < 0 || readSampleNumber(view.read(r)) != sample) continue;
        if (ReadClip::getQual(view.clip(r), view.offset(r)) < 20) continue;
        const uint16_t flag = view.read(r).flag;
        const bool first = (flag & 0x40) != 0, reverse = (flag & 0x10) != 0;
        ++(first != reverse ? f1r2 : f2r1)[static_cast<size_t>(a)];
      }
      addPerAllele(view, f1r2, [&](int v) { record.addFormatInt(view.columnName(c), "F1R2", v); });
      addPerAllele(view, f2r1, [&](int v) { record.addFormatInt(view.columnName(c), "F2R1", v); });
    }
  }
};

class MedianMetricsAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, const AnnotationContext& base) const override {
    const SomaticAnnotationContext& ctx = somaticContext(base, "MedianMetricsAnnotator");
    if (!usable(ctx)) return;
    const SomaticView view(ctx);
    std::vector<std::vector<int>> fragments(view.nAllele), quals(view.nAllele), mapqs(view.nAllele),
        distances(view.nAllele);
    for (size_t r = 0; r < view.reads(); ++r) {
      const int a = view.allele(r);
      if (a < 0) continue;
      const size_t i = static_cast<size_t>(a);
      const Read& read = view.read(r);
      fragments[i].push_back(std::abs(read.isize));
      mapqs[i].push_back(read.mapq);
      const int offset = view.offset(r);
      if (offset >= 0) quals[i].push_back(ReadClip::getQual(view.clip(r), offset));
      if (a >= 1 && offset != kSiteOffsetUnknown) {
        const int o = std::abs(offset);
        int leading = 0, trailing = 0;
        read.getHardClips(leading, trailing);
        distances[i].push_back(std::min(o + leading, read.seqLen - o - 1 + trailing));
      }
    }
    for (size_t a : view.kept) setInfo(record, "MFRL", "%d", medianOfInts(fragments[a]));
    for (size_t a : view.kept) setInfo(record, "MBQ", "%d", medianOfInts(quals[a]));
    for (size_t a : view.kept) setInfo(record, "MMQ", "%d", mapqs[a].empty() ? mmqWithoutReads_ : medianOfInts(mapqs[a]));
    for (size_t a : view.kept)
      if (a > 0) setInfo(record, "MPOS", "%d", distances[a].empty() ? mposWithoutReads_ : medianOfInts(distances[a]));
  }

 private:
  int mmqWithoutReads_ = 60;
  int mposWithoutReads_ = 50;
};

class StrandBiasAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, const AnnotationContext& base) const override {
    const SomaticAnnotationContext& ctx = somaticContext(base, "StrandBiasAnnotator");
    if (!usable(ctx)) return;
    const SomaticView view(ctx);
    std::vector<std::array<int, 2>> site(view.nAllele, {0, 0});
    for (size_t c = 0; c < view.columns(); ++c) {
      const int sample = view.columnSample(c);
      std::vector<std::array<int, 2>> counts(view.nAllele, {0, 0});
      for (size_t r = 0; r < view.reads(); ++r) {
        const Read& read = view.read(r);
        const double* row = view.row(r);
        if (std::isnan(row[0]) || read.mapq == 0 || read.mapq == 255 || readSampleNumber(read) != sample) continue;
        size_t best = view.kept[0];
        for (size_t a : view.kept)
          if (row[a] > row[best]) best = a;
        double second = -INFINITY;
        for (size_t a : view.kept)
          if (a != best && row[a] > second) second = row[a];
        if (!(row[best] - second > 0.2)) continue;
        ++counts[best][(read.flag & 0x10) != 0 ? 1 : 0];
      }
      int altForward = 0, altReverse = 0;
      for (size_t a : view.kept)
        if (a > 0) {
          altForward += counts[a][0];
          altReverse += counts[a][1];
        }
      const std::string& name = view.columnName(c);
      setFormat(record, name, "SB", counts[0][0]);
      setFormat(record, name, "SB", counts[0][1]);
      setFormat(record, name, "SB", altForward);
      setFormat(record, name, "SB", altReverse);
      if (counts[0][0] + counts[0][1] + altForward + altReverse >= 3)
        for (size_t a : view.kept) {
          site[a][0] += counts[a][0];
          site[a][1] += counts[a][1];
        }
    }
    std::string table;
    for (size_t a : view.kept) {
      if (!table.empty()) table += '|';
      table += std::to_string(site[a][0]) + "," + std::to_string(site[a][1]);
    }
    setInfo(record, "AS_SB_TABLE", "%s", table.c_str());
  }
};

class StrandArtifactAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, const AnnotationContext& base) const override {
    const SomaticAnnotationContext& ctx = somaticContext(base, "StrandArtifactAnnotator");
    if (!usable(ctx)) return;
    const SomaticView view(ctx);
    if (view.kept.size() < 2) return;
    // The alternate with the first strictly largest TLOD above -1.
    size_t index = 0;
    if (auto it = record.info.find("TLOD"); it != record.info.end()) {
      double best = -1;
      for (size_t i = 0; i < it->second.size(); ++i) {
        const double v = atof(it->second[i].c_str());
        if (v > best) {
          best = v;
          index = i;
        }
      }
    }
    const size_t selected = view.kept[index + 1 < view.kept.size() ? index + 1 : 1];
    int nF = 0, nR = 0, xF = 0, xR = 0;
    for (size_t r = 0; r < view.reads(); ++r) {
      const Read& read = view.read(r);
      const double* row = view.row(r);
      if (readSampleNumber(read) != ctx.tumorSample || std::isnan(row[0]) || read.mapq == 0 || read.mapq == 255)
        continue;
      size_t best = 0;
      bool hasSecond = false;
      size_t second = 0;
      for (size_t k = 1; k < view.kept.size(); ++k) {
        const size_t j = view.kept[k];
        if (row[j] > row[best] + 1e-4) {
          second = best;
          hasSecond = true;
          best = j;
        } else if (!hasSecond || row[j] > row[second] + 1e-4) {
          second = j;
          hasSecond = true;
        }
      }
      if (!hasSecond || !(row[best] - row[second] > 0.2)) continue;
      const bool reverse = (read.flag & 0x10) != 0;
      ++(reverse ? nR : nF);
      if (best == selected) ++(reverse ? xR : xF);
    }
    const StrandArtifactEstimate e = strandArtifactEstimate(nF, nR, xF, xR);
    const int column = ctx.sampleOutputIndex != nullptr && ctx.tumorSample >= 0 &&
                               static_cast<size_t>(ctx.tumorSample) < ctx.sampleOutputIndex->size()
                           ? (*ctx.sampleOutputIndex)[static_cast<size_t>(ctx.tumorSample)]
                           : -1;
    if (column < 0) return;
    const std::string& name = view.columnName(static_cast<size_t>(column));
    if (e.postValid)
      for (double p : e.post) record.addFormatf(name, "SA_POST_PROB", "%.3f", p);
    for (double f : e.mapAf) {
      if (std::isnan(f))
        record.addFormatf(name, "SA_MAP_AF", ".");
      else
        record.addFormatf(name, "SA_MAP_AF", "%.3f", f);
    }
  }
};

const AnnotationDescriptor kCoverageRows[] = {
    {kAnnotationInfo, "DP", "1", "Integer", "\"Approximate read depth; some reads may have been filtered\""},
    {kAnnotationFormat, "DP", "1", "Integer",
     "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\""},
    {0, nullptr, nullptr, nullptr, nullptr}};
const AnnotationDescriptor kAlleleDepthRows[] = {
    {kAnnotationFormat, "AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {0, nullptr, nullptr, nullptr, nullptr}};
const AnnotationDescriptor kStrandArtifactRows[] = {
    {kAnnotationFormat, "SA_POST_PROB", "3", "Float", "\"posterior probabilities of the presence of strand artifact\""},
    {kAnnotationFormat, "SA_MAP_AF", "3", "Float", "\"MAP estimates of allele fraction given z\""},
    {0, nullptr, nullptr, nullptr, nullptr}};
const AnnotationDescriptor kOxoGRows[] = {
    {kAnnotationFormat, "F1R2", "R", "Integer", "\"Count of reads in F1R2 pair orientation supporting each allele\""},
    {kAnnotationFormat, "F2R1", "R", "Integer", "\"Count of reads in F2R1 pair orientation supporting each allele\""},
    {0, nullptr, nullptr, nullptr, nullptr}};
const AnnotationDescriptor kMedianRows[] = {
    {kAnnotationInfo, "MBQ", "R", "Integer", "\"median base quality\""},
    {kAnnotationInfo, "MPOS", "A", "Integer", "\"median distance from end of read\""},
    {kAnnotationInfo, "MFRL", "R", "Integer", "\"median fragment length\""},
    {kAnnotationInfo, "MMQ", "R", "Integer", "\"median mapping quality\""},
    {0, nullptr, nullptr, nullptr, nullptr}};
const AnnotationDescriptor kStrandBiasRows[] = {
    {kAnnotationInfo, "AS_SB_TABLE", "1", "String",
     "\"Allele-specific forward/reverse read counts for strand bias tests. Includes the reference and alleles "
     "separated by |.\""},
    {kAnnotationFormat, "SB", "4", "Integer",
     "\"Per-sample component statistics which comprise the Fisher's Exact Test to detect strand bias.\""},
    {0, nullptr, nullptr, nullptr, nullptr}};

AlgoSpecificAnnotatorBuilder<CoverageAnnotator, VEverazerava2> coverageBuilder(kCoverageRows);
AlgoSpecificAnnotatorBuilder<AlleleDepthAnnotator, VEverazerava2> alleleDepthBuilder(kAlleleDepthRows);
AlgoSpecificAnnotatorBuilder<StrandArtifactAnnotator, VEverazerava2> strandArtifactBuilder(kStrandArtifactRows);
AlgoSpecificAnnotatorBuilder<OxoGReadCountsAnnotator, VEverazerava2> oxogBuilder(kOxoGRows);
AlgoSpecificAnnotatorBuilder<MedianMetricsAnnotator, VEverazerava2> medianBuilder(kMedianRows);
AlgoSpecificAnnotatorBuilder<StrandBiasAnnotator, VEverazerava2> strandBiasBuilder(kStrandBiasRows);

const char* const kCoverageInfo[] = {"DP", nullptr};
const char* const kCoverageFormat[] = {"DP", nullptr};
const char* const kAlleleDepthFormat[] = {"AD", nullptr};
const char* const kStrandArtifactFormat[] = {"SA_POST_PROB", "SA_MAP_AF", nullptr};
const char* const kOxoGFormat[] = {"F1R2", "F2R1", nullptr};
const char* const kMedianInfo[] = {"MBQ", "MPOS", "MFRL", "MMQ", nullptr};
const char* const kStrandBiasInfo[] = {"AS_SB_TABLE", nullptr};
const char* const kStrandBiasFormat[] = {"SB", nullptr};

[[maybe_unused]] const bool registered = [] {
  registerAnnotatorBuilder(&coverageBuilder, kCoverageInfo, kCoverageFormat);
  registerAnnotatorBuilder(&alleleDepthBuilder, nullptr, kAlleleDepthFormat);
  registerAnnotatorBuilder(&strandArtifactBuilder, nullptr, kStrandArtifactFormat);
  registerAnnotatorBuilder(&oxogBuilder, nullptr, kOxoGFormat);
  registerAnnotatorBuilder(&medianBuilder, kMedianInfo, nullptr);
  registerAnnotatorBuilder(&strandBiasBuilder, kStrandBiasInfo, kStrandBiasFormat);
  return true;
}();

}  // namespace
