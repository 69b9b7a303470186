// Depth and mapping-quality annotations: UDP, DP, MQ (RAW_MQ in GVCF output),
// QD and the allele-specific AS_MQ / AS_RAW_MQ / AS_QD, from pileup reads,
// from reads with allele likelihoods, or from the raw values merged by joint
// genotyping.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algo/annotator/raw_data.h"
#include "algo/annotator/read_support.h"
#include "algo/annotator/record_values.h"
#include "algo/annotator/standard_annotators.h"
#include "algo/vcalgo/allele_count.h"
#include "algo/vcalgo/annotation_context.h"
#include "readdata/read/read_clip.h"
#include "readdata/vcf_record.h"

void CoverageAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) const {
  if (!ctx.alts || !ctx.ref) return;
  const std::vector<Allele>& alts = *ctx.alts;
  const size_t nSamples = ctx.sampleNames ? ctx.sampleNames->size() : 0;
  auto hasData = [&](size_t s) {
    return ctx.samples && s < ctx.samples->size() && !(*ctx.samples)[s].likelihoods.empty();
  };
  // A sample is hom-ref when all its called copies are REF. The ploidy is read from ctx.samples
  // without a check, so each use tests hasData first.
  auto isHomRef = [&](size_t s) {
    return s < ctx.genotypeCounts.size() && !ctx.genotypeCounts[s].empty() &&
           ctx.genotypeCounts[s][0] == (*ctx.samples)[s].ploidy;
  };

  // AD pass.
  std::vector<int> sampleDepth(nSamples, -1);
  // alleleDepth sums AD over the samples that have data, while the two variant totals take only
  // samples not called hom-ref that also pass the read test below. The first AD found fixes the
  // vector length; extra values in later samples are ignored.
  std::vector<int> alleleDepth, variantAlleleDepth;
  int variantDepth = 0;
  for (size_t s = 0; s < nSamples; ++s) {
    if (!hasData(s)) continue;
    auto sample = record.format.find((*ctx.sampleNames)[s]);
    if (sample == record.format.end()) continue;
    auto ad = sample->second.find("AD");
    if (ad == sample->second.end()) continue;
    const VCFRecord::Values& values = ad->second;
    if (alleleDepth.empty()) {
      alleleDepth.assign(values.size(), 0);
      variantAlleleDepth.assign(values.size(), 0);
    }
    std::vector<int> depths(values.size());
    for (size_t i = 0; i < values.size(); ++i) depths[i] = std::atoi(values[i].c_str());
    for (size_t i = 0; i < depths.size() && i < alleleDepth.size(); ++i) alleleDepth[i] += depths[i];
    if (isHomRef(s) || depths.empty()) continue;
    int total = depths[0];
    if (depths.size() >= 2) {
      total = 0;
      for (int d : depths) total += d;
    }
    // At least two non-REF reads are needed: AD 10,1 totals 11 and fails against 10 + 1, while AD
    // 10,2 totals 12 and passes. A sample that fails still keeps its total, which QD falls back on
    // when variantDepth stays 0.
    if (total > depths[0] + 1) {
      for (size_t i = 0; i < depths.size() && i < variantAlleleDepth.size(); ++i) variantAlleleDepth[i] += depths[i];
      variantDepth += total;
    }
    sampleDepth[s] = total;
  }

  // AS_QD from the model's per-ALT absence probabilities.
  if (!gvcfMode() && !variantAlleleDepth.empty() && !alts.empty() && ctx.alleleCount) {
    size_t k = 0;
    for (size_t j = 0; j < alts.size(); ++j) {
      if (alts[j].length == 0) continue;
      // j runs over all ALTs and k over the kept ones, because AD is read by kept-allele column.
      // With ALT lengths 1, 0, 2 the last ALT is full allele 3 but AD column 2.
      ++k;
      const std::vector<double>& noCopy = ctx.alleleCount->log10NoCopy;
      // With fewer than two entries there is no per-ALT split, so the single log10Posteriors[0] is
      // used. A log10p of -30 with 12 ALT and 8 REF reads gives 300 / 20 = 15.00.
      const double log10p = noCopy.size() >= 2 && j < noCopy.size() ? noCopy[j] : ctx.alleleCount->log10Posteriors[0];
      const int depth = (k < variantAlleleDepth.size() ? variantAlleleDepth[k] : 0) + variantAlleleDepth[0];
      setInfo(record, "AS_QD", "%.2f", -10 * log10p / depth);
    }
  }

  int udp = 0, dp = 0, mqCount = 0;
  int64_t mqSquareSum = 0;
  std::vector<int64_t> alleleMqSquareSum(alts.size() + 1, 0);
  auto countSampleRead = [&](const Read& read) {
    const int number = readSampleNumber(read);
    if (!ctx.sampleOutputIndex || number < 0 || static_cast<size_t>(number) >= ctx.sampleOutputIndex->size()) return;
    const int s = (*ctx.sampleOutputIndex)[static_cast<size_t>(number)];
    if (s < 0 || static_cast<size_t>(s) >= nSamples) return;
    const size_t column = static_cast<size_t>(s);
    // Negative values encode a read count as -1 - n, so they cannot be mistaken for an AD total:
    // -1 is no reads yet and -4 is three. A sample whose AD total is already set is left alone.
    if (hasData(column) && !isHomRef(column) && sampleDepth[column] < 0) sampleDepth[column] -= 1;
  };
  if (ctx.pileup) {
    const uint32_t site = static_cast<uint32_t>(ctx.pos);
    forEachPileupRead(*ctx.pileup, ctx.pos, [&](const Read& read) {
      // UDP counts the read before the adaptor test, DP only after it, so UDP is never below DP on
      // this path.
      ++udp;
      uint32_t start, end;
      adaptorWindow(read, start, end);
      if (site < start || site >= end) return;
      // Mapping quality 255 means unavailable in SAM, so such a read adds to DP but to neither the
      // square sum nor its divisor.
      if (read.mapq != 255) {
        mqSquareSum += static_cast<int64_t>(read.mapq) * read.mapq;
        ++mqCount;
      }
      ++dp;
      countSampleRead(read);
    });
    // With no read left after the adaptor test nothing more is written, not even UDP or QD.
    if (dp == 0) return;
  } else if (ctx.reads) {
    const uint32_t site = static_cast<uint32_t>(ctx.pos);
    for (size_t r = 0; r < ctx.reads->size(); ++r) {
      const Read& read = *(*ctx.reads)[r].read;
      // UDP uses plain overlap with the half-open span of the read, while DP below depends on the
      // likelihood row. The two tests are separate, so neither count bounds the other.
      if (read.pos <= site && site < read.end) ++udp;
      const double* row = ctx.readRow(r);
      if (!isCoveringRead(row[0])) continue;
      const int q = read.mapq;
      if (q != 255) {
        mqSquareSum += static_cast<int64_t>(q) * q;
        ++mqCount;
        if (isInformativeRead(row[0])) {
          const int allele = supportedAllele(row, alts, false);
          if (allele >= 0) alleleMqSquareSum[static_cast<size_t>(allele)] += static_cast<int64_t>(q) * q;
        }
      }
      ++dp;
      countSampleRead(read);
    }
  } else {
    // There are no reads to count here, so -1 keeps the UDP and DP already in the record from
    // being overwritten, and keeps MQ unwritten unless a divisor is found below.
    udp = dp = -1;
    mqCount = -1;
    std::string text, rawMq;
    // An MQ already present wins. Otherwise both DP, as the divisor, and RAW_MQ, as the sum of
    // squares, are needed to rebuild it.
    if (record.info.count("MQ") == 0 && infoText(record, "DP", text) && infoText(record, "RAW_MQ", rawMq)) {
      mqCount = std::atoi(text.c_str());
      mqSquareSum = static_cast<int64_t>(std::trunc(std::atof(rawMq.c_str())));
    }
    removeInfoKey(record, "RAW_MQ");
    if (hasInfo("AS_MQ") && infoText(record, "AS_RAW_MQ", text)) {
      ASSumRawData<double> raw("AS_RAW_MQ", 1);
      // The identity map keeps the allele numbers as they are in the text, so the sums land at the
      // full allele index that the AS_MQ loop reads.
      std::vector<int> identity(alts.size() + 1);
      for (size_t a = 0; a < identity.size(); ++a) identity[a] = static_cast<int>(a);
      // What parsed before a bad field still counts.
      (void)raw.accumulate(identity, text.data(), text.size());
      for (size_t a = 0; a < raw.values.size() && a < alleleMqSquareSum.size(); ++a)
        alleleMqSquareSum[a] = std::llround(raw.values[a]);
    }
    removeInfoKey(record, "AS_RAW_MQ");
    for (size_t s = 0; s < nSamples; ++s) {
      const std::string& name = (*ctx.sampleNames)[s];
      // This uses the same encoding as the read counter: a DP of 30 turns -1 into -31, which the
      // QD step decodes back to 30.
      if (hasData(s) && !isHomRef(s) && sampleDepth[s] < 0 && firstFormatValue(record, name, "DP", text))
        sampleDepth[s] -= std::atoi(text.c_str());
      // Hom-ref samples with a MIN_DP are taken out of the MQ divisor: a site DP of 100 with one
      // such sample at 30 leaves 70. A result below zero means MQ is not written.
      if (hasData(s) && mqCount >= 0 && isHomRef(s) && firstFormatValue(record, name, "MIN_DP", text))
        mqCount -= std::atoi(text.c_str());
      removeFormatKey(record, name, "MIN_DP");
    }
  }

  if (udp >= 0) setInfoInt(record, "UDP", udp);
  if (dp >= 0) setInfoInt(record, "DP", dp);

  if (gvcfMode()) {
    // GVCF output stores the sum of squares and not the mean, because sums can be added across
    // samples and roots cannot.
    setInfo(record, "RAW_MQ", "%.2f", static_cast<double>(mqSquareSum));
    if (hasInfo("AS_RAW_MQ")) {
      ASSumRawData<double> raw("AS_RAW_MQ", 1);
      for (size_t a = 0; a <= alts.size(); ++a)
        if (a == 0 || alts[a - 1].length != 0) raw.values.push_back(static_cast<double>(alleleMqSquareSum[a]));
      std::string key, value;
      if (raw.format(key, value)) setInfo(record, "AS_RAW_MQ", "%s", value.c_str());
    }
  } else {
    // MQ is the root mean square: reads of quality 60 and 40 give sqrt((3600 + 1600) / 2) = 50.99.
    if (mqCount >= 0)
      setInfo(record, "MQ", "%.2f",
              mqCount == 0 ? 0.0 : std::sqrt(static_cast<double>(mqSquareSum) / mqCount));
    if (!alleleDepth.empty() && !alts.empty()) {
      size_t k = 0;
      for (size_t j = 0; j < alts.size(); ++j) {
        if (alts[j].length == 0) continue;
        ++k;
        // The square sums are indexed by full allele (j + 1) and the AD sums by kept allele (k);
        // mixing them up would pair an ALT with another ALT's depth.
        const int depth = k < alleleDepth.size() ? alleleDepth[k] : 0;
        setInfo(record, "AS_MQ", "%.2f",
                depth == 0 ? 0.0 : std::sqrt(static_cast<double>(alleleMqSquareSum[j + 1]) / depth));
      }
    }
  }

  // QD.
  long depth = variantDepth;
  // With no variant depth, each sample adds its AD total or its decoded read count.
  if (depth == 0)
    for (size_t s = 0; s < nSamples; ++s) depth += sampleDepth[s] >= 0 ? sampleDepth[s] : -1 - sampleDepth[s];
  if (depth <= 0 || ctx.variantType == 0) return;
  double m = 1;
  // For other variant types QD is also divided by a third of the mean ALT size per called copy, at
  // least 1. Two copies of a 12-base insertion give 24 / 2 / 3 = 4, so quality 400 at depth 20
  // becomes 5.00.
  if (ctx.variantType != 1 && ctx.pileup && ctx.reads && !alts.empty()) {
    long countSum = 0;
    double weighted = 0;
    for (size_t j = 0; j < alts.size(); ++j) {
      const Allele& alt = alts[j];
      if (alt.length == 0) continue;
      long count = 0;
      for (size_t s = 0; s < nSamples; ++s)
        if (hasData(s) && s < ctx.genotypeCounts.size() && j + 1 < ctx.genotypeCounts[s].size())
          count += ctx.genotypeCounts[s][j + 1];
      // Size is the length difference or, for equal lengths, the number of differing bases.
      int size = std::abs(ctx.ref->length - alt.length);
      if (size == 0)
        for (int i = 0; i < ctx.ref->length; ++i) size += ctx.ref->bases[i] != alt.bases[i];
      countSum += count;
      weighted += static_cast<double>(count) * size;
    }
    m = countSum == 0 ? 1 : std::max(1.0, weighted / static_cast<double>(countSum) / 3);
  }
  setInfo(record, "QD", "%.2f", ctx.qual / (static_cast<double>(depth) * m));
}
