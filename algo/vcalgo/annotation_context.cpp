/*
 * Sorts a site's ALT alleles into a bit set of variant types, and makes and recognises the two NaN
 * markers that stand in for a REF likelihood.
 */
#include "algo/vcalgo/annotation_context.h"

#include <cmath>
#include <cstring>

AnnotationContext::~AnnotationContext() = default;

int getVariantType(const Allele& ref, const std::vector<Allele>& alts) {
  int type = 0;
  for (const Allele& alt : alts) {
    if (alt.length == 0) continue;
    if (alt.bases[0] == '.' || alt.bases[alt.length - 1] == '.') {
      type |= kVariantBreakend;
      continue;
    }
    if (alt.length != ref.length) {
      type |= kVariantIndel;
      continue;
    }
    // Both lengths are equal by now, so comparing ref.length bytes stays inside both alleles.
    if (std::memcmp(alt.bases, ref.bases, static_cast<size_t>(ref.length)) == 0) continue;
    type |= ref.length == 1 ? kVariantSnp : kVariantMnp;
  }
  return type;
}

namespace {
double fromBits(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
}  // namespace

double readNotOverlappingMarker() { return fromBits(0x7FF8000000000000ull); }
double readNotGenotypedMarker() { return fromBits(0xFFF8000000000000ull); }
// NaN compares unequal even to itself, so the sign bit has to tell the markers apart.
bool isReadNotOverlapping(double refEntry) { return std::isnan(refEntry) && !std::signbit(refEntry); }
bool isReadNotGenotyped(double refEntry) { return std::isnan(refEntry) && std::signbit(refEntry); }
