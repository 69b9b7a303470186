// TNsnv's candidate scoring: per candidate locus the noOverlap stage, the
// pileup counts, and per alternate base the allele fraction, the f* LODs,
// the diploid tumor LOD, the contamination and normal LODs, the strand
// powers, the read-position statistics and the failure tests; then the best
// base of the locus and its record (or, with out_all_allele, a row per
// scored base).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "algo/onco/core/median_mad.h"
#include "algo/onco/core/somatic_read_walk.h"
#include "algo/onco/tnsnv/tnsnv_engine.h"
#include "algo/onco/tnsnv/tnsnv_tables.h"
#include "readdata/read/read.h"

namespace {

// The bits are ORed into failure_reasons, so a base can fail several tests at once, and a mask of
// 0 means that it passed. The first eleven are set per base in scoreLocus; kFailTriallelic follows
// once all bases are scored.
enum Failure : int32_t {
  kFailFstarLod = 0x001,
  kFailNearbyGap = 0x002,
  kFailContamination = 0x004,
  kFailGermlineRisk = 0x008,
  kFailNormalLod = 0x010,
  kFailAltInNormal = 0x020,
  kFailClusteredPosition = 0x040,
  kFailStrandArtifact = 0x080,
  kFailMapq0 = 0x100,
  kFailAltMapq = 0x200,
  kFailPanel = 0x400,
  kFailTriallelic = 0x800,
};

// The comparison with this limit is strict, so quality 14 is the lowest that counts as tumor
// support.
constexpr uint8_t kMinAltSupportQual = 13;

// Index of an unordered genotype in the order of genotypeNames: bases 2 and 0 are swapped to a =
// 0, b = 2 and give 3 + 0 = 3, AG. Both codes must be 0 to 3; a 4 would index past the ten values.
int genotypeOf(int a, int b) {
  if (a > b) std::swap(a, b);
  return b * (b + 1) / 2 + a;
}

// log10(10^x + 10^y).
double log10Sum(double x, double y) {
  // Taking the larger term out keeps very small likelihoods representable: for x = y = -400 both
  // powers would underflow to 0, while this gives -400 + log10(2), about -399.7.
  const double hi = std::max(x, y), lo = std::min(x, y);
  return hi + std::log10(1 + std::pow(10.0, lo - hi));
}

// Entries and summed base qualities per base code. The base indexes the arrays unchecked, so it
// must be 0 to 3.
struct Counts {
  uint64_t count[4] = {};
  uint64_t sum[4] = {};
  void add(const PileupEntry& e) {
    ++count[e.base];
    sum[e.base] += e.quality;
  }
};

}  // namespace

// (hom-ref, het, hom-alt) of ten genotype values.
void refHetHom(const double* values, int r, int k, double out[3]) {
  // For r = 0 and k = 2 these are genotypes 0, 3 and 5: AA, AG and GG.
  out[0] = values[genotypeOf(r, r)];
  out[1] = values[genotypeOf(r, k)];
  out[2] = values[genotypeOf(k, k)];
}

int bestGenotype(const double* values) {
  int best = 0;
  double max = values[0];
  for (int g = 1; g < 10; ++g) {
    // Values within 1e-8 count as equal and the later genotype wins, so ten equal values, as from
    // an empty pileup, give 9. The maximum is never lowered, so a chain of near ties cannot drift
    // downwards.
    if (values[g] >= max - 1e-8) {
      best = g;
      max = std::max(max, values[g]);
    }
  }
  return best;
}

void TNsnv::Engine::scoreCandidates() {
  // The last entry of candidates_ is not scored. Writing the bound as j + 1 also keeps an empty
  // list from wrapping around, as size() - 1 would.
  for (size_t j = 0; j + 1 < candidates_.size(); ++j) {
    const uint32_t position = candidates_[j];
    if (locusStatus_[position - windowFrom_] != kLocusAlive) continue;
    scoreLocus(position, prefix_[position - windowFrom_]);
  }
}

// Works on the candidate's two pileups in place: the overlap step comes first, because the counts
// and LODs below select entries by stage, and the sort comes before the likelihoods. A base that
// fails an early screen gets a status that keeps it from the output, while a fully scored base
// collects failure bits instead.
void TNsnv::Engine::scoreLocus(uint32_t position, int32_t candidate) {
  const Settings& s = owner_->settings();
  const TNsnvTables& tables = tnsnvTables();
  std::vector<PileupEntry>& tumor = tumorPileups_[static_cast<size_t>(candidate)];
  std::vector<PileupEntry>& normal = normalPileups_[static_cast<size_t>(candidate)];
  const TNsnvLocus& record = loci_[position - windowFrom_];
  const int r = tables.baseToIndex[static_cast<uint8_t>(record.refBase)];
  const int level = record.debugLevel;
  const bool trace1 = (level & 1) != 0, trace2 = (level & 2) != 0;
  if (trace1) {
    fprintf(stderr, "c org tumor pileup at %d\n", static_cast<int>(position));
    dumpPileup(stderr, tumor, 0);
  }

  // 1. noOverlap.
  removeMateOverlaps(tumor, r, s.detect_pon);
  // The normal has this switch on in every run, whereas the tumor takes it from detect_pon.
  removeMateOverlaps(normal, r, true);

  // 2. The summary.
  LocusSummary sum{};
  // A copy, so the covered flag set at the end changes the summary and leaves loci_ as it was.
  sum.locus = record;
  for (int k = 0; k < 4; ++k) {
    AltCandidate& a = sum.alt[k];
    a.allele_status = record.allele_status[k];
    // Starting values from the locus record. They survive for the reference base and for a base
    // that leaves the loop before they are computed again.
    a.tumor_f = record.alleleFraction[k];
    a.init_t_lod = record.initialLod[k];
  }

  // 3. Near-indel counts.
  for (const PileupEntry& e : tumor) {
    if (!(e.flags & kEntrySelected)) continue;
    if (e.flags & kEntryNearInsertion) ++sum.t_ins_count;
    // An entry without a base at the locus counts like one near a deletion. One entry can raise
    // both counts, if it is near an insertion too.
    if (!(e.flags & kEntryBase) || (e.flags & kEntryNearDeletion)) ++sum.t_del_count;
  }
  if (trace1) {
    const char* contig = context_->shard.contig;
    fprintf(stderr, "c tumor ins reads at %d\n", static_cast<int>(position));
    for (const PileupEntry& e : tumor)
      if ((e.flags & kEntrySelected) && (e.flags & kEntryNearInsertion)) dumpRead(stderr, *e.read, contig);
    fprintf(stderr, "c tumor del reads at %d\n", static_cast<int>(position));
    for (const PileupEntry& e : tumor)
      if ((e.flags & kEntrySelected) && (!(e.flags & kEntryBase) || (e.flags & kEntryNearDeletion)))
        dumpRead(stderr, *e.read, contig);
    traceLocus(record, tumor, normal);
  }

  // 4. Pileup counts and the support counts.
  Counts tumorSupport, normalCounts;
  // Fills the tumor or the normal half of the summary in one pass. The q20 and noisy counts are
  // subsets of the final stage, and the mapping quality 0 count is a subset of the
  // quality-filtered stage.
  auto countPileup = [&](const std::vector<PileupEntry>& pileup, bool isTumor) {
    uint64_t depth = 0, q20 = 0, bases = 0, quals = 0, qualsMapq0 = 0, noisy = 0;
    for (const PileupEntry& e : pileup) {
      if (inStage(e, kStageFinal)) {
        ++depth;
        q20 += e.quality >= 20;
        noisy += !(e.flags & kEntryClean);
      }
      bases += inStage(e, kEntryBase | kEntrySelected);
      if (!inStage(e, kStageQualityFiltered)) continue;
      ++quals;
      qualsMapq0 += e.read->mapq == 0;
      // The two samples are counted by different rules: the normal takes each quality-filtered
      // entry, even at mapping quality 0, so that weak evidence of the alternate there still
      // counts, while tumor support also needs a mapping quality above 0 and a base quality of 14
      // or more.
      if (!isTumor)
        normalCounts.add(e);
      else if (e.read->mapq > 0 && e.quality > kMinAltSupportQual)
        tumorSupport.add(e);
    }
    (isTumor ? sum.tumor_depth : sum.normal_depth) = depth;
    (isTumor ? sum.t_final_count : sum.n_final_count) = depth;
    (isTumor ? sum.t_q20_count : sum.n_q20_count) = q20;
    (isTumor ? sum.t_pileup_size : sum.n_pileup_size) = pileup.size();
    (isTumor ? sum.t_base_count : sum.n_base_count) = bases;
    (isTumor ? sum.t_qual_count : sum.n_qual_count) = quals;
    (isTumor ? sum.t_qual_mapq0_count : sum.n_qual_mapq0_count) = qualsMapq0;
    (isTumor ? sum.t_noisy_read_count : sum.n_noisy_read_count) = noisy;
  };
  countPileup(tumor, true);
  countPileup(normal, false);
  // Both samples go into one total, so the mapping quality 0 test judges the locus as a whole: 30
  // tumor and 10 normal entries with 20 at mapping quality 0 give 0.5.
  sum.total_reads = sum.t_qual_count + sum.n_qual_count;
  sum.map_Q0_reads = sum.t_qual_mapq0_count + sum.n_qual_mapq0_count;

  // 5. Highest quality first, then lowest base, then highest mapping quality.
  auto byQuality = [](const PileupEntry& a, const PileupEntry& b) {
    if (a.quality != b.quality) return a.quality > b.quality;
    if (a.base != b.base) return a.base < b.base;
    return a.read->mapq > b.read->mapq;
  };
  // The contamination step keeps the first alternates it meets, so this order makes them the ones
  // of highest quality. The stable sort leaves full ties in pileup order, which makes the result
  // repeatable.
  std::stable_sort(tumor.begin(), tumor.end(), byQuality);
  // The normal in the same order: its likelihood trace lists its entries so,
  // and a traced locus then sums them as an untraced one does.
  std::stable_sort(normal.begin(), normal.end(), byQuality);
  const double depth = static_cast<double>(sum.tumor_depth);
  const bool namedNormal = !s.normal_sample.empty();
  const bool dbsnp = record.flags & kLocusDbsnp, cosmic = record.flags & kLocusCosmic;
  // A dbSNP site that is also in COSMIC is not treated as a likely germline site.
  const bool germline = dbsnp && !cosmic;
  const VarAlleleDiploidModelWithCache& het = owner_->hetModel();

  // The per-entry lines of the likelihood traces.
  auto traceEntry = [&](int observed, const PileupEntry& e, const double* values, int line) {
    fprintf(stderr, "likelihood after update with base %c qual %d mapqual %d cnt %d\n", tables.indexToBase[observed],
            e.quality, e.read->mapq, line);
    for (int g = 0; g < 10; ++g) fprintf(stderr, "%.6f ", values[g]);
    fputc('\n', stderr);
  };

  // 7. Every alternate base.
  for (int k = 0; k < 4; ++k) {
    AltCandidate& a = sum.alt[k];
    a.alt_allele = tables.indexToBase[k];
    if (a.allele_status == kAlleleReference) continue;
    // Both verdicts are reached anew below from the entries left after the overlap step, so the
    // earlier ones must not linger. Other status bits stay.
    a.allele_status &= ~(kAlleleLowFraction | kAlleleLowInitialLod);
    uint64_t finalRef = 0, finalAlt = 0;
    for (const PileupEntry& e : tumor) {
      if (!inStage(e, kStageFinal)) continue;
      finalRef += e.base == r;
      finalAlt += e.base == k;
    }
    if (finalRef == 0 && finalAlt == 0 && !s.out_all_locus) {
      a.allele_status = kAlleleLowFraction;
      continue;
    }
    // Other bases are left out of the denominator: 3 alternates, 27 references and 2 others give 3
    // / 30 = 0.1. The test for 0 avoids 0 / 0, which out_all_locus can let through to here.
    a.tumor_f = finalAlt == 0 ? 0 : static_cast<double>(finalAlt) / static_cast<double>(finalRef + finalAlt);
    if (a.tumor_f < static_cast<double>(s.min_tumor_allele_frac) && !s.out_all_locus) {
      a.allele_status = kAlleleLowFraction;
      continue;
    }
    // This LOD serves the trace and the threshold below. For a base that goes on, the diploid LOD
    // over t2 replaces it, and that one later picks the best base.
    a.init_t_lod = alleleFractionLod(tumor, kStageFinal, r, k, a.tumor_f);
    if (trace1) {
      fprintf(stderr, "c ref %c alt %c tumorFrac %.6f\n", record.refBase, a.alt_allele, a.tumor_f);
      fprintf(stderr, "ref %c alt %c tumorFrac %.6f tumorLOD %.6f\n", record.refBase, a.alt_allele, a.tumor_f,
              a.init_t_lod);
    }
    if (a.init_t_lod < static_cast<double>(s.min_init_tumor_lod) && !s.out_all_locus) {
      a.allele_status = kAlleleLowInitialLod;
      continue;
    }
    // Whatever the fraction and the LOD say, a base needs at least one alternate that countPileup
    // accepted as support.
    if (tumorSupport.count[k] == 0 && !s.out_all_locus) {
      a.allele_status = kAlleleNoSupport;
      continue;
    }

    // 5. Contamination: beyond the first keep alternate entries, alternates
    // are read as the reference.
    {
      // Rounded down: a null_allele_frac of 0.02 at depth 120 gives 2.4, so 2 alternates stay; at
      // depth 40 it gives 0.8, so none does.
      const int keep = static_cast<int>(s.null_allele_frac * depth);
      VarAlleleDiploidModel fresh;
      // Below null_allele_frac the shared null model is passed over for a local one set to the
      // observed fraction. This must use the final-stage tumor_f, which the t2 fraction replaces
      // further down.
      const bool useNull = s.null_allele_frac <= a.tumor_f;
      if (!useNull) fresh.setAlleleFraction(a.tumor_f);
      // Log10 likelihoods of the ten genotypes, gathered entry by entry, so they have to start at
      // 0.
      double values[10] = {};
      int kept = 0, lines = 0;
      if (trace2)
        fprintf(stderr, "c calc contaminant likelihood at locus %d alt %c readsToKeep %d\n",
                static_cast<int>(position), a.alt_allele, keep);
      for (const PileupEntry& e : tumor) {
        if (!inStage(e, kStageFinal)) continue;
        int observed = e.base;
        // The short circuit advances kept for alternates only. With keep at 2 the third alternate
        // finds kept at 2 and is read as the reference; its quality is unchanged and the entry
        // itself is not modified.
        if (observed == k && kept++ >= keep) observed = r;
        if (useNull)
          owner_->nullModel().computeLikelihoods(r, observed, e.quality, values);
        else
          fresh.computeLikelihoods(r, observed, e.quality, values);
        if (trace2) traceEntry(observed, e, values, ++lines);
      }
      double rhh[3];
      refHetHom(values, r, k, rhh);
      // Het against hom-ref only; unlike the normal and tumor LODs, hom-alt plays no part.
      a.contaminant_lod = rhh[1] - rhh[0];
    }

    // 6, 7. The normal.
    a.n_alt_count = normalCounts.count[k];
    a.n_ref_count = normalCounts.count[r];
    a.n_alt_sum = normalCounts.sum[k];
    a.n_ref_sum = normalCounts.sum[r];
    a.normal_f = a.n_alt_count == 0 ? 0
                                    : static_cast<double>(a.n_alt_count) /
                                          static_cast<double>(a.n_alt_count + a.n_ref_count);
    // The setting is a floor, so a normal without alternates reports min_normal_allele_frac where
    // that is above 0.
    a.normal_f = std::max(a.normal_f, static_cast<double>(s.min_normal_allele_frac));
    {
      double values[10] = {};
      if (trace2) fprintf(stderr, "c calc normal likelihood at locus %d alt %c\n", static_cast<int>(position), a.alt_allele);
      int lines = 0;
      for (const PileupEntry& e : normal) {
        if (!inStage(e, kStageQualityFiltered)) continue;
        het.computeLikelihoods(r, e.base, e.quality, values);
        if (trace2) traceEntry(e.base, e, values, ++lines);
      }
      a.normal_best_gt = bestGenotype(values);
      double rhh[3];
      refHetHom(values, r, k, rhh);
      // Positive values favor a normal without the alternate. An empty normal leaves all values at
      // 0 and gives 0 - log10(2), about -0.301, not 0.
      a.init_n_lod = rhh[0] - log10Sum(rhh[1], rhh[2]);
      if (trace2) {
        fprintf(stderr, "c normal likelihood at locus %d alt %c\n", static_cast<int>(position), a.alt_allele);
        for (double v : values) fprintf(stderr, "%.6f ", v);
        fputc('\n', stderr);
        fprintf(stderr, "refHetHom[]=%.6f,%.6f,%.6f refVsAlt=%.6f\n", rhh[0], rhh[1], rhh[2], a.init_n_lod);
      }
    }

    // 8. The diploid tumor LOD over t2, with its counts.
    Counts t2, forward, reverse;
    uint64_t t2Depth = 0, forwardDepth = 0, reverseDepth = 0;
    {
      double values[10] = {};
      int lines = 0;
      if (trace2) fprintf(stderr, "c calc t2 likelihood at locus %d alt %c\n", static_cast<int>(position), a.alt_allele);
      // The strand stages do not ask for the noOverlap bit: both mates of
      // an overlapping pair count on their strands.
      for (const PileupEntry& e : tumor) {
        // The strand tests stand before the t2 test, since its continue would otherwise drop the
        // overlapping mates that only the strand stages accept.
        if (inStage(e, kStageT2Forward)) {
          forward.add(e);
          ++forwardDepth;
        }
        if (inStage(e, kStageT2Reverse)) {
          reverse.add(e);
          ++reverseDepth;
        }
        if (!inStage(e, kStageT2)) continue;
        het.computeLikelihoods(r, e.base, e.quality, values);
        if (trace2) traceEntry(e.base, e, values, ++lines);
        t2.add(e);
        ++t2Depth;
      }
      double rhh[3];
      refHetHom(values, r, k, rhh);
      // The sign is the reverse of the normal's: positive favors the alternate. Hom-ref -12, het
      // -4 and hom-alt -9 give about -4 + 12 = 8.
      a.init_t_lod = log10Sum(rhh[1], rhh[2]) - rhh[0];
      if (trace1) {
        fprintf(stderr, "c t2 pileup at %d for alt %c\n", static_cast<int>(position), a.alt_allele);
        dumpPileup(stderr, tumor, kStageT2);
      }
      if (trace2)
        fprintf(stderr, "c tumorLOD at locus %d alt %c is %.6f\n", static_cast<int>(position), a.alt_allele,
                a.init_t_lod);
    }
    // With out_all_locus a base without t2 entries goes on, with counts and fractions of 0.
    if (t2Depth == 0 && !s.out_all_locus) {
      a.allele_status = kAlleleNoT2Entry;
      continue;
    }

    // 10, 11, 12.
    auto fraction = [](uint64_t alt, uint64_t ref) {
      return alt == 0 ? 0.0 : static_cast<double>(alt) / static_cast<double>(alt + ref);
    };
    a.t_final_depth = t2Depth;
    a.t_alt_count = t2.count[k];
    a.t_ref_count = t2.count[r];
    a.t_alt_sum = t2.sum[k];
    a.t_ref_sum = t2.sum[r];
    // From here on tumor_f is the t2 fraction, which the f* LOD and the strand powers use. Each
    // strand's LOD is taken at that strand's own fraction.
    a.tumor_f = fraction(a.t_alt_count, a.t_ref_count);
    a.tumor_f_forward = fraction(forward.count[k], forward.count[r]);
    a.tumor_f_reverse = fraction(reverse.count[k], reverse.count[r]);
    a.t_lod_fstar = alleleFractionLod(tumor, kStageT2, r, k, a.tumor_f);
    a.t_lod_fstar_forward = alleleFractionLod(tumor, kStageT2Forward, r, k, a.tumor_f_forward);
    a.t_lod_fstar_reverse = alleleFractionLod(tumor, kStageT2Reverse, r, k, a.tumor_f_reverse);
    a.strand_bias_counts[0] = forward.count[r];
    a.strand_bias_counts[1] = reverse.count[r];
    a.strand_bias_counts[2] = forward.count[k];
    a.strand_bias_counts[3] = reverse.count[k];
    const StrandArtifactPowerTable& strand = owner_->strandArtifactPower();
    // The strands are crossed on purpose: an artifact of the positive strand shows as alternates
    // missing from the reverse strand, so the power to see it depends on the reverse depth. The
    // strand test below pairs this power with the reverse LOD, and the other with the forward LOD.
    a.power_to_detect_positive_strand_artifact = strand.power(static_cast<int>(reverseDepth), a.tumor_f);
    a.power_to_detect_negative_strand_artifact = strand.power(static_cast<int>(forwardDepth), a.tumor_f);

    // 13. Mapping qualities and read positions of the alternates.
    forwardOffsets_.clear();
    reverseOffsets_.clear();
    for (const PileupEntry& e : tumor) {
      if (!inStage(e, kStageT2)) continue;
      if (e.base == r) a.t_ref_max_mapq = std::max(a.t_ref_max_mapq, e.read->mapq);
      if (e.base != k) continue;
      a.t_alt_max_mapq = std::max(a.t_alt_max_mapq, e.read->mapq);
      // Distances along the reference, 0 at either end of the alignment, with end exclusive: a
      // read with pos 100 and end 200 at position 130 gives 30 here and 69 for the other list.
      forwardOffsets_.push_back(position - e.read->pos);
      reverseOffsets_.push_back(e.read->end - 1 - position);
    }
    calcMedianAndMad(forwardOffsets_, a.tumor_alt_fpir_median, a.tumor_alt_fpir_mad);
    calcMedianAndMad(reverseOffsets_, a.tumor_alt_rpir_median, a.tumor_alt_rpir_mad);
    if (trace1) {
      for (auto* list : {&forwardOffsets_, &reverseOffsets_}) {
        fprintf(stderr, "c %s at locus %d alt %c \n", list == &forwardOffsets_ ? "forwardOffset" : "reverseOffset",
                static_cast<int>(position), a.alt_allele);
        for (uint64_t v : *list) fprintf(stderr, "%lu ", static_cast<unsigned long>(v));
        fputc('\n', stderr);
      }
    }

    // 14, 15. The failure tests, in order.
    a.tumor_lod_margin = a.t_lod_fstar - static_cast<double>(s.min_tumor_lod);
    if (a.t_lod_fstar < static_cast<double>(s.min_tumor_lod)) a.failure_reasons |= kFailFstarLod;
    // With detect_pon the f* LOD test above is the only one of this loop that applies.
    if (!s.detect_pon) {
      if (sum.t_del_count >= s.max_indel || sum.t_ins_count >= s.max_indel) a.failure_reasons |= kFailNearbyGap;
      // A negative contaminant LOD counts as 0, so it cannot ease the threshold. With a LOD of 1.5
      // and min_tumor_lod 6 the f* LOD must exceed 7.5; equality fails, unlike in the test above.
      if (s.null_allele_frac > 0 &&
          a.t_lod_fstar <= std::max(a.contaminant_lod, 0.0) + static_cast<double>(s.min_tumor_lod))
        a.failure_reasons |= kFailContamination;
      if (namedNormal) {
        a.normal_lod_margin =
            a.init_n_lod - (dbsnp ? static_cast<double>(s.min_dbsnp_normal_lod) : s.min_normal_lod);
        // The two limits are tested separately: with 5 for dbSNP and 2 otherwise, an init_n_lod of
        // 3 at a germline site sets kFailGermlineRisk but not kFailNormalLod.
        if (germline && a.init_n_lod < static_cast<double>(s.min_dbsnp_normal_lod))
          a.failure_reasons |= kFailGermlineRisk;
        if (a.init_n_lod < s.min_normal_lod) a.failure_reasons |= kFailNormalLod;
      }
      // Either a high count or a high fraction is enough, but the quality sum must be exceeded as
      // well. Without normal alternates that sum is 0 and the test cannot fail the base, so it
      // needs no namedNormal guard, even though normal_f has a floor.
      if ((a.n_alt_count >= static_cast<uint64_t>(s.max_normal_alt_cnt) || a.normal_f >= s.max_normal_alt_frac) &&
          a.n_alt_sum > static_cast<uint64_t>(s.max_normal_alt_qsum))
        a.failure_reasons |= kFailAltInNormal;
      // Alternates are clustered when they lie close to a read end and at nearly the same distance
      // from it; either end suffices. An empty list has no position to judge.
      auto clustered = [&](const std::vector<uint64_t>& offsets, double median, double mad) {
        return !offsets.empty() && median <= s.min_pir_median && mad <= s.min_pir_mad;
      };
      if (clustered(forwardOffsets_, a.tumor_alt_fpir_median, a.tumor_alt_fpir_mad) ||
          clustered(reverseOffsets_, a.tumor_alt_rpir_median, a.tumor_alt_rpir_mad))
        a.failure_reasons |= kFailClusteredPosition;
      // This is the maximum over the t2 alternates, so a single well-mapped one passes the test.
      if (a.t_alt_max_mapq < s.max_alt_mapq) a.failure_reasons |= kFailAltMapq;
      const double minPower = s.min_strand_bias_power, minLod = s.min_strand_bias_lod;
      if ((a.power_to_detect_negative_strand_artifact >= minPower && a.t_lod_fstar_forward < minLod) ||
          (a.power_to_detect_positive_strand_artifact >= minPower && a.t_lod_fstar_reverse < minLod))
        a.failure_reasons |= kFailStrandArtifact;
      // The check for 0 reads guards the division.
      if (sum.total_reads > 0 && static_cast<float>(sum.map_Q0_reads) / static_cast<float>(sum.total_reads) >=
                                     s.max_mapq0_frac)
        a.failure_reasons |= kFailMapq0;
      if ((record.flags & kLocusPon) && !cosmic) a.failure_reasons |= kFailPanel;
    }
  }

  // 8, 9. Output.
  auto setPowers = [&]() {
    const LocusPowers p = powersAt(sum.tumor_depth, sum.normal_depth, record.flags);
    sum.tumor_power = p.tumor;
    sum.normal_power_nsp = p.normalNsp;
    sum.normal_power_wsp = p.normalWsp;
    sum.normal_power = p.normal;
    sum.power = p.power;
  };
  FILE* callStats = tempFiles_[kCallStatsSlot];
  // These rows show every live base before the triallelic test, so that bit is not yet in them.
  if (trace1) {
    setPowers();
    for (const AltCandidate& a : sum.alt) {
      if (a.allele_status != kAlleleAlive) continue;
      fprintf(stderr, "candidate score = %.6f\n", a.init_t_lod);
      writeCallStatsRow(stderr, position, sum, a);
    }
  }
  // This path ends before a best base is chosen: its rows carry no triallelic bit, and no VCF
  // record is written.
  if (s.out_all_allele) {
    if (callStats == nullptr) return;
    setPowers();
    for (const AltCandidate& a : sum.alt)
      if (a.allele_status == kAlleleAlive) writeCallStatsRow(callStats, position, sum, a);
    return;
  }
  int best = -1, passing = 0;
  for (int k = 0; k < 4; ++k) {
    const AltCandidate& a = sum.alt[k];
    if (a.allele_status != kAlleleAlive) continue;
    // The best base is chosen by the diploid LOD, and a tie goes to the higher base index; the
    // passing count uses the f* LOD instead.
    if (best < 0 || a.init_t_lod >= sum.alt[best].init_t_lod) best = k;
    passing += a.t_lod_fstar >= static_cast<double>(s.min_tumor_lod);
  }
  // Two bases at or above min_tumor_lod mark all four, so the best one fails too.
  if (passing > 1)
    for (AltCandidate& a : sum.alt) a.failure_reasons |= kFailTriallelic;
  // A locus without a live base writes nothing; one whose best base failed is written unless
  // out_only_pass is set.
  if (best < 0 || (sum.alt[best].failure_reasons != 0 && s.out_only_pass)) return;
  setPowers();
  if (isCovered(sum.tumor_depth, sum.normal_depth, sum.locus.flags))
    sum.locus.flags |= kLocusCovered;
  else
    sum.locus.flags &= static_cast<uint8_t>(~kLocusCovered);
  writeVcfRecord(position, sum, sum.alt[best]);
  if (trace1) writeCallStatsRow(stderr, position, sum, sum.alt[best]);
}

// Runs after the overlap step but before the sort, so the entries appear in pileup order.
void TNsnv::Engine::traceLocus(const TNsnvLocus& locus, const std::vector<PileupEntry>& tumor,
                               const std::vector<PileupEntry>& normal) const {
  const int position = static_cast<int>(locus.position);
  struct Stage {
    const char* name;
    bool isTumor;
    int32_t mask;
  };
  static const Stage kStages[] = {
      {"noOverlapPileup", true, kStageNoOverlap},
      {"qualityScoreFilteredPileup", true, kStageQualityFiltered},
      {"qualityScoreFilteredPileup", false, kStageQualityFiltered},
      {"final", true, kStageFinal},
      {"final", false, kStageFinal},
      {"finalPileupPositiveStrand", true, kStageFinalForward},
      {"finalPileupNegativeStrand", true, kStageFinalReverse},
      {"finalPileupPositiveStrand", false, kStageFinalForward},
      {"finalPileupNegativeStrand", false, kStageFinalReverse},
  };
  // One dump per row of the table, in its order; the mask picks the entries of that stage.
  for (const Stage& st : kStages) {
    fprintf(stderr, "c %s %s pileup at %d\n", st.name, st.isTumor ? "tumor" : "normal", position);
    dumpPileup(stderr, st.isTumor ? tumor : normal, st.mask);
  }
}
