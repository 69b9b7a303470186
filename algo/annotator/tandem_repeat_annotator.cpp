// Tandem-repeat (RU, STR, RPA) and GC-content annotations: alleles and the
// reference window only, no reads.
#include <string>
#include <vector>

#include "algo/annotator/standard_annotators.h"
#include "algo/vcalgo/annotation_context.h"
#include "readdata/vcf_record.h"

namespace {

// Bases of x after its padding base that follow the repeated unit before the
// first mismatch; full when all of them do.
int matchLength(const Allele& x, const char* event, int unit, bool& full) {
  int k = 0;
  for (; k + 1 < x.length; ++k)
    if (x.bases[k + 1] != event[k % unit]) break;
  full = k + 1 >= x.length;
  return full ? x.length - 1 : k;
}

// How far the unit, at phase (length - 1) mod unit, continues into the
// reference from pos + 1, plus length - 1.
int extendedSpan(const AnnotationContext& ctx, const Allele& x, const char* event, int unit) {
  int h = 0;
  if (ctx.refBases) {
    const int64_t size = static_cast<int64_t>(ctx.refBases->size());
    for (int64_t p = static_cast<int64_t>(ctx.pos) + 1; p < ctx.refEnd; ++p, ++h) {
      const int64_t at = p - ctx.refStart;
      if (at < 0 || at >= size) break;
      if ((*ctx.refBases)[static_cast<size_t>(at)] != event[(x.length - 1 + h) % unit]) break;
    }
  }
  return h + x.length - 1;
}

}  // namespace

void TandemRepeatAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) const {
  if (!ctx.ref || !ctx.alts) return;
  const Allele& ref = *ctx.ref;
  std::string unitText;
  int refCount = 0;
  std::vector<int> counts;
  for (const Allele& alt : *ctx.alts) {
    if (alt.length == 0) continue;
    if (alt.length == ref.length) return;
    const Allele& longer = alt.length > ref.length ? alt : ref;
    const char* event = longer.bases + 1;
    const int m = longer.length - 1;
    int unit = m;
    for (int j = 1; j <= m / 2; ++j) {
      if (m % j != 0) continue;
      int k = 0;
      while (k < m - j && event[k] == event[k + j]) ++k;
      if (k == m - j) {
        unit = j;
        break;
      }
    }
    bool refFull = false, altFull = false;
    const int refMatch = matchLength(ref, event, unit, refFull);
    const int altMatch = matchLength(alt, event, unit, altFull);
    const int f = refMatch / unit;
    const int refSpan = refFull ? extendedSpan(ctx, ref, event, unit) : refMatch;
    const int altSpan = altFull ? extendedSpan(ctx, alt, event, unit) : altMatch;
    counts.push_back(altSpan / unit - f);
    if (f == refSpan / unit || f == altSpan / unit) return;
    unitText.assign(event, static_cast<size_t>(unit));
    refCount = refSpan / unit - f;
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
