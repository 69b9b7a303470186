// Inbreeding coefficient and the exact test of excess heterozygosity over the
// diploid samples of a site.
#include <cmath>
#include <vector>

#include "algo/annotator/standard_annotators.h"
#include "algo/vcalgo/annotation_context.h"
#include "base/log10_math.h"
#include "readdata/vcf_record.h"

// Walks over every possible het count for the observed allele counts, weighing each relative to a
// starting point, and returns the share at or above the observed one. Swapping the two hom counts
// changes nothing, since they are sorted into rare and common first.
double excessHetPValue(int homRefCount, int hetCount, int homVarCount) {
  const int64_t rareHoms = std::min(homRefCount, homVarCount);
  const int64_t commonHoms = std::max(homRefCount, homVarCount);
  const int64_t het = hetCount;
  const int64_t nRare = het + 2 * rareHoms;
  // Fewer than two rare copies cannot show any excess, so the neutral 0.5 is returned, which
  // annotate reports as 3.0103.
  if (nRare < 2) return 0.5;
  const int64_t nCommon = het + 2 * commonHoms;
  const int64_t n = rareHoms + het + commonHoms;
  int64_t mid = static_cast<int64_t>(
      std::floor(static_cast<double>(nRare * nCommon) / static_cast<double>(2 * n - 1)));
  // Each rare homozygote uses two rare copies, so het counts must have the parity of nRare. For
  // counts 5, 2, 3 nRare is 8 and nCommon 12, 96 / 19 rounds down to 5, and the start becomes 6.
  if ((mid & 1) != (nRare & 1)) ++mid;
  std::vector<double> prob(static_cast<size_t>(nRare) + 1, 0.0);
  prob[static_cast<size_t>(mid)] = 1.0;
  double total = 1.0;
  for (int64_t h = mid; h + 2 <= nRare; h += 2) {
    // Ratio of neighbouring Hardy-Weinberg weights. The remaining copies are twice the homozygote
    // counts, so the factor 4 of the usual formula is already in the product.
    const double next = prob[static_cast<size_t>(h)] * static_cast<double>(nRare - h) *
                        static_cast<double>(nCommon - h) / (static_cast<double>(h + 2) * static_cast<double>(h + 1));
    prob[static_cast<size_t>(h + 2)] = next;
    total += next;
  }
  for (int64_t h = mid; h - 2 >= 0; h -= 2) {
    const double next = prob[static_cast<size_t>(h)] * static_cast<double>(h) * static_cast<double>(h - 1) /
                        (static_cast<double>(nRare - h + 2) * static_cast<double>(nCommon - h + 2));
    prob[static_cast<size_t>(h - 2)] = next;
    total += next;
  }
  // The observed count enters with half its weight. For counts 1, 2, 1 the weights at 0, 2, 4 hets
  // are 0.125, 1 and 0.3333, so the result is (0.5 + 0.3333) / 1.4583 = 0.5714.
  double tail = 0.5 * prob[static_cast<size_t>(het)];
  for (int64_t h = het + 1; h <= nRare; ++h) tail += prob[static_cast<size_t>(h)];
  return tail / total;
}

void InbreedingAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) const {
  if (ctx.variantType == 0 || !ctx.samples || !ctx.alts) return;
  const std::vector<Allele>& alts = *ctx.alts;
  // Full allele index -> compact index over REF and the kept ALTs, -1 dropped.
  std::vector<int> compact(alts.size() + 1, -1);
  int kept = 0;
  for (size_t a = 0; a <= alts.size(); ++a)
    if (a == 0 || alts[a - 1].length != 0) compact[a] = kept++;
  if (kept < 2) return;

  double homRefSum = 0, hetSum = 0, homVarSum = 0;
  int homRefCount = 0, hetCount = 0, homVarCount = 0;
  std::vector<double> alleleHom(static_cast<size_t>(kept), 0.0), alleleHet(static_cast<size_t>(kept), 0.0);
  int n = 0;
  long totalPloidy = 0;
  std::vector<double> probs;
  for (size_t s = 0; s < ctx.samples->size(); ++s) {
    const SampleLikelihoods& sample = (*ctx.samples)[s];
    if (sample.likelihoods.empty()) continue;
    // Ploidy is added before the diploid test, so totalPloidy also covers the samples skipped
    // next.
    totalPloidy += sample.ploidy;
    if (sample.ploidy != 2) continue;
    probs.clear();
    // Visiting b outside and a inside keeps the VCF genotype order, so the kept genotypes again
    // sit at b(b+1)/2 + a. With allele 1 of 0..2 dropped, entries 0, 3 and 5 become 0, 1 and 2. A
    // missing entry gets probability zero.
    for (size_t b = 0; b <= alts.size(); ++b)
      for (size_t a = 0; a <= b; ++a) {
        if (compact[a] < 0 || compact[b] < 0) continue;
        const size_t index = b * (b + 1) / 2 + a;
        probs.push_back(index < sample.likelihoods.size() ? sample.likelihoods[index] : -INFINITY);
      }
    normalizeFromLog10(probs, false, false);
    auto p = [&](int a, int b) { return probs[static_cast<size_t>(b * (b + 1) / 2 + a)]; };

    // The called genotype over the kept alleles.
    int lo = -1, hi = -1;
    if (s < ctx.genotypeCounts.size()) {
      const std::vector<int>& counts = ctx.genotypeCounts[s];
      for (size_t a = 0; a < counts.size() && a < compact.size(); ++a) {
        if (compact[a] < 0) continue;
        for (int c = 0; c < counts[a]; ++c) {
          if (lo < 0)
            lo = compact[a];
          else if (hi < 0)
            hi = compact[a];
        }
      }
    }
    // A sample with no called kept allele is treated as hom-ref, and a single copy as homozygous
    // for it.
    if (lo < 0) lo = 0;
    if (hi < 0) hi = lo;
    // A genotype of two different ALTs counts as one whole hom-var sample, since it holds no REF
    // copy.
    if (lo != hi && lo != 0 && hi != 0) {
      homVarSum += 1;
      homVarCount += 1;
    } else {
      // The sample is reduced to REF against one ALT: the called one, or the first kept ALT for
      // hom-ref.
      const int o = hi == 0 ? 1 : hi;
      const double pRef = p(0, 0), pHet = p(0, o), pVar = p(o, o);
      homRefSum += pRef;
      hetSum += pHet;
      homVarSum += pVar;
      // Rounding adds the sample to a class only at probability 0.5 or more, so 0.4, 0.35, 0.25
      // adds to none and the exact test sees fewer samples than n.
      homRefCount += static_cast<int>(std::lround(pRef));
      hetCount += static_cast<int>(std::lround(pHet));
      homVarCount += static_cast<int>(std::lround(pVar));
    }
    for (int b = 0; b < kept; ++b) {
      alleleHom[static_cast<size_t>(b)] += 2 * p(b, b);
      for (int a = 0; a < b; ++a) {
        alleleHet[static_cast<size_t>(a)] += p(a, b);
        alleleHet[static_cast<size_t>(b)] += p(a, b);
      }
    }
    ++n;
  }

  if (n >= 10) {
    // p is the REF frequency from the summed probabilities. Sums of 4, 4 and 2 over 10 samples
    // give p = 0.6, 4.8 expected hets and 1 - 4 / 4.8 = 0.1667.
    const double p = (0.5 * hetSum + homRefSum) / (homRefSum + hetSum + homVarSum);
    setInfo(record, "InbreedingCoeff", "%.4f", 1 - hetSum / (2 * n * p * (1 - p)));
    if (hasInfo("AS_InbreedingCoeff")) {
      const double t = kept == 2 ? alleleHom[0] + alleleHet[0] + alleleHom[1] + alleleHet[1]
                                 : static_cast<double>(totalPloidy);
      for (int a = 1; a < kept; ++a) {
        const double f = (alleleHom[static_cast<size_t>(a)] + alleleHet[static_cast<size_t>(a)]) / t;
        setInfo(record, "AS_InbreedingCoeff", "%.4f", 1 - alleleHet[static_cast<size_t>(a)] / (2 * n * f * (1 - f)));
      }
    }
  }
  if (n >= 1) {
    const double pValue = excessHetPValue(homRefCount, hetCount, homVarCount);
    // The logarithm of zero is infinite, so a p-value that underflows is reported as the largest
    // 32-bit integer.
    setInfo(record, "ExcessHet", "%.4f", pValue == 0 ? 2147483647.0 : -10 * std::log10(pValue));
  }
}
