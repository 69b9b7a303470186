// Called allele counts and frequencies (AN, AC, AF), the model's MLE counts
// (MLEAC, MLEAF), and the no-call count and GQ statistics (NCC, GQ_MEAN,
// GQ_STDDEV).
#include <algorithm>
#include <cmath>

#include "algo/annotator/standard_annotators.h"
#include "algo/vcalgo/allele_count.h"
#include "algo/vcalgo/annotation_context.h"
#include "readdata/vcf_record.h"

void AlleleCountAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) const {
  if (!ctx.alts || ctx.alts->empty() || !ctx.samples || ctx.samples->empty()) return;
  const std::vector<SampleLikelihoods>& samples = *ctx.samples;
  // AN adds the ploidy of each sample that has likelihoods: two such diploid samples and one
  // without likelihoods give 4. The divisions below rely on the return at zero.
  int an = 0;
  for (const SampleLikelihoods& s : samples)
    if (!s.likelihoods.empty()) an += s.ploidy;
  if (an == 0) return;
  for (size_t j = 0; j < ctx.alts->size(); ++j) {
    if ((*ctx.alts)[j].length == 0) continue;
    int ac = 0;
    for (size_t s = 0; s < samples.size(); ++s) {
      if (samples[s].likelihoods.empty() || s >= ctx.genotypeCounts.size()) continue;
      const std::vector<int>& counts = ctx.genotypeCounts[s];
      // Slot 0 of the counts is skipped, so ALT j reads slot j + 1; a shorter vector adds nothing.
      if (j + 1 < counts.size()) ac += counts[j + 1];
    }
    setInfoInt(record, "AC", ac);
    setInfo(record, "AF", "%.3g", static_cast<double>(ac) / an);
    const int mleac =
        ctx.alleleCount && j < ctx.alleleCount->mleCounts.size() ? ctx.alleleCount->mleCounts[j] : 0;
    setInfoInt(record, "MLEAC", mleac);
    // The model's count is not bounded by AN here, so the ratio is capped: MLEAC 5 with AN 4 gives
    // 1, not 1.25.
    setInfo(record, "MLEAF", "%.3g", std::min(1.0, static_cast<double>(mleac) / an));
  }
  setInfoInt(record, "AN", an);
}

void GQStatAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) const {
  int ncc = 0;
  const size_t columns = ctx.sampleNames ? ctx.sampleNames->size() : 0;
  // A column with no entry in ctx.samples counts as a no-call too, so with ctx.samples null NCC
  // equals the number of columns.
  for (size_t s = 0; s < columns; ++s)
    if (!ctx.samples || s >= ctx.samples->size() || (*ctx.samples)[s].likelihoods.empty()) ++ncc;
  setInfoInt(record, "NCC", ncc);
  // NaN means there is no statistic, and the key is then left out.
  if (!std::isnan(ctx.gqMean)) setInfo(record, "GQ_MEAN", "%.2f", ctx.gqMean);
  if (!std::isnan(ctx.gqStddev)) setInfo(record, "GQ_STDDEV", "%.2f", ctx.gqStddev);
}
