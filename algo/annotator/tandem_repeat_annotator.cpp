// Tandem-repeat (RU, STR, RPA) and GC-content annotations: alleles and the
// reference window only, no reads.
#include <string>
#include <vector>

#include "algo/annotator/standard_annotators.h"
#include "algo/annotator/tandem_repeat.h"
#include "algo/vcalgo/annotation_context.h"
#include "readdata/vcf_record.h"

void TandemRepeatAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) const {
  if (!ctx.ref || !ctx.alts) return;
  const Allele& ref = *ctx.ref;
  std::string unitText;
  int refCount = 0;
  std::vector<int> counts;
  for (const Allele& alt : *ctx.alts) {
    if (alt.length == 0) continue;
    TandemRepeatCounts tr;
    if (!findTandemRepeat(ref, alt, ctx.pos, ctx.refStart, ctx.refEnd, ctx.refBases, tr)) return;
    counts.push_back(tr.altCount);
    unitText.assign(tr.unit, static_cast<size_t>(tr.unitLength));
    refCount = tr.refCount;
  }
  // No kept ALT: nothing to describe (not an empty unit with a zero count).
  if (counts.empty()) return;
  setInfo(record, "RU", "%s", unitText.c_str());
  setInfoFlag(record, "STR", true);
  setInfo(record, "RPA", "%d", refCount);
  for (int c : counts) setInfo(record, "RPA", "%d", c);
}

void GCContentAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) const {
  long gc = 0, at = 0;
  if (ctx.refBases) {
    for (char b : *ctx.refBases) {
      if (b == 'C' || b == 'G') ++gc;
      if (b == 'A' || b == 'T') ++at;
    }
  }
  const double value = gc == 0 ? 0.0 : 100.0 * static_cast<double>(gc) / static_cast<double>(gc + at);
  setInfo(record, "GC", "%.2f", value);
}
