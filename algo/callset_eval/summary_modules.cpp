// IndelSummary, MultiallelicSummary, ValidationReport and VariantSummary.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "algo/callset_eval/evaluation_module.h"
#include "readdata/vcf_field_iterator.h"

// Defined in count_modules.cpp and not declared in the shared header, so a changed signature must
// be changed in both places.
std::unique_ptr<Evaluator> makeCompOverlap();
std::unique_ptr<Evaluator> makeCountVariants(const uint64_t* loci);
std::unique_ptr<Evaluator> makeIndelLengthHistogram();
std::unique_ptr<Evaluator> makeTiTvVariantEvaluator();

namespace {

// Creates the zeroed counters on a cell's first counted pair. The cast isn't checked: a cell
// belongs to one module for its whole life.
template <class C>
C* cellOf(Evaluation** cell) {
  if (!*cell) *cell = new C();
  return static_cast<C*>(*cell);
}

template <int N>
struct Ints : Evaluation {
  int32_t v[N] = {};
};

// N must be the size the module's cells were created with, because the casts rely on it. The
// pointers are never exchanged here, unlike in VariantSummary::merge().
template <int N>
void addInts(Evaluation** into, Evaluation** from) {
  auto* a = static_cast<Ints<N>*>(*into);
  auto* b = static_cast<Ints<N>*>(*from);
  for (int i = 0; i < N; ++i) a->v[i] += b->v[i];
}

// Overwrites both outputs. No-calls, homozygous reference and unparsed genotypes add to neither,
// so a record without sample columns gives 0 and 0.
void genotypeCounts(const TrackVariant& v, int& hets, int& homs) {
  thread_local std::vector<int> gts;
  parseGenotypeClasses(v, gts);
  hets = homs = 0;
  for (int g : gts) {
    hets += g == kHet;
    homs += g == kHomVar;
  }
}

// Mixes two units: kSnps, kIndels, kSingletonIndels and kNovelIndels grow by the number of ALT
// alleles, while kIndelSites and kMultiIndelSites grow by one per site. Each ratio in print() has
// to divide counters of fitting units.
class IndelSummary : public Evaluator {
  enum {
    kSnps, kSingletonSnps, kIndels, kSingletonIndels, kGold, kIndelSites, kMultiIndelSites, kNovelIndels, kIns, kDel,
    // kIns1 to kIns3 and kDel1 to kDel3 must stay consecutive and in this order, since update()
    // computes their index from the length.
    kLargeDel, kLargeIns, kFrameshift, kInFrame, kSnpHets, kSnpHoms, kIndelHets, kIndelHoms, kIns1, kIns2, kIns3,
    kDel1, kDel2, kDel3, kN
  };
  using Counters = Ints<kN>;

 public:
  const char* name() const override { return "IndelSummary"; }
  const char* description() const override { return "Evaluation summary for indels"; }
  void update(Evaluation** cell, const VariantPair& p) const override {
    const TrackVariant& e = p.eval;
    if (!e.record) return;
    // The cell is created for any eval record, even one that is neither a SNP nor an indel and
    // adds nothing.
    int32_t* v = cellOf<Counters>(cell)->v;
    int hets, homs;
    genotypeCounts(e, hets, homs);
    const int a = e.altCount;
    if (e.typeMask == kTypeSnp) {
      v[kSnps] += a;
      v[kSnpHets] += hets;
      v[kSnpHoms] += homs;
      // A singleton here is a site where exactly one sample is het and none is homozygous variant.
      if (homs == 0 && hets == 1) ++v[kSingletonSnps];
    } else if (e.typeMask == kTypeIndel) {
      ++v[kIndelSites];
      v[kIndelHets] += hets;
      v[kIndelHoms] += homs;
      // Takes the ALT length minus the reference length: above 0 is an insertion, below 0 a
      // deletion, and 0 counts nothing. Large means 11 bases or more in either direction.
      auto classify = [v](int d) {
        if (d > 0) {
          ++v[kIns];
          if (d >= 11) ++v[kLargeIns];
          // For example, d = 2 gives kIns1 + 1, which is kIns2.
          if (d >= 1 && d <= 3) ++v[kIns1 + d - 1];
        } else if (d < 0) {
          ++v[kDel];
          if (d <= -11) ++v[kLargeDel];
          // Here d is negative, so -d - 1 is the offset: d = -3 gives kDel1 + 2, which is kDel3.
          if (d >= -3) ++v[kDel1 - d - 1];
        }
      };
      if (a == 1) {
        classify(e.firstAlt.length - e.ref.length);
      } else {
        ++v[kMultiIndelSites];
        thread_local std::vector<Allele> alleles;
        alleleList(e, alleles);
        // Entry 0 is the reference, so the ALT alleles start at 1. Each is classified alone, so
        // one site may add to both insertions and deletions.
        for (size_t i = 1; i < alleles.size(); ++i) classify(alleles[i].length - e.ref.length);
      }
      v[kIndels] += a;
      if (homs == 0 && hets == 1) v[kSingletonIndels] += a;
      // Novel means that there is no comp record at all; unlike in CompOverlap, a filtered comp
      // record still makes the indel known.
      if (!p.comp.record) v[kNovelIndels] += a;
    }
  }
  void merge(Evaluation** into, Evaluation** from) const override { addInts<kN>(into, from); }
  // The format strings are only declared to the reader of the table. print() uses its own formats,
  // so a change to a column's order or number must be made in both.
  const std::vector<ReportColumn>& columns() const override {
    static const std::vector<ReportColumn> cols{
        {"n_SNPs", "%d"}, {"n_singleton_SNPs", "%d"}, {"n_indels", "%d"}, {"n_singleton_indels", "%d"},
        {"n_indels_matching_gold_standard", "%d"}, {"gold_standard_matching_rate", "%s"},
        {"n_multiallelic_indel_sites", "%s"}, {"percent_of_sites_with_more_than_2_alleles", "%s"},
        {"SNP_to_indel_ratio", "%s"}, {"SNP_to_indel_ratio_for_singletons", "%s"}, {"n_novel_indels", "%d"},
        {"indel_novelty_rate", "%s"}, {"n_insertions", "%s"}, {"n_deletions", "%s"},
        {"insertion_to_deletion_ratio", "%s"}, {"n_large_deletions", "%s"}, {"n_large_insertions", "%s"},
        {"insertion_to_deletion_ratio_for_large_indels", "%s"}, {"n_coding_indels_frameshifting", "%s"},
        {"n_coding_indels_in_frame", "%s"}, {"frameshift_rate_for_coding_indels", "%s"},
        {"SNP_het_to_hom_ratio", "%s"}, {"indel_het_to_hom_ratio", "%s"},
        {"ratio_of_1_and_2_to_3_bp_insertions", "%s"}, {"ratio_of_1_and_2_to_3_bp_deletions", "%s"}};
    return cols;
  }
  // Writes one row in two calls, whose values must follow the order of columns(). The multiallelic
  // percentage divides by sites, the novelty percentage by alleles.
  void print(FILE* out, const Evaluation* cell, int) const override {
    const int32_t* v = static_cast<const Counters*>(cell)->v;
    fprintf(out, "\t%d\t%d\t%d\t%d\t%d\t%.2f\t%d\t%.2f\t%.2f\t%.2f\t%d\t%.2f\t%d\t%d\t%.2f\t%d\t%d\t%.2f\t%d\t%d\t%.2f",
            v[kSnps], v[kSingletonSnps], v[kIndels], v[kSingletonIndels], v[kGold], v[kGold] / nz(v[kIndels]) * 100,
            v[kMultiIndelSites], v[kMultiIndelSites] / nz(v[kIndelSites]) * 100, v[kSnps] / nz(v[kIndels]),
            v[kSingletonSnps] / nz(v[kSingletonIndels]), v[kNovelIndels], v[kNovelIndels] / nz(v[kIndels]) * 100,
            v[kIns], v[kDel], v[kIns] / nz(v[kDel]), v[kLargeDel], v[kLargeIns], v[kLargeIns] / nz(v[kLargeDel]),
            v[kFrameshift], v[kInFrame], v[kFrameshift] / nz(v[kFrameshift] + v[kInFrame]) * 100);
    fprintf(out, "\t%.2f\t%.2f\t%.2f\t%.2f", v[kSnpHets] / nz(v[kSnpHoms]), v[kIndelHets] / nz(v[kIndelHoms]),
            (v[kIns1] + v[kIns2]) / nz(v[kIns3]), (v[kDel1] + v[kDel2]) / nz(v[kDel3]));
  }
};

// Counts SNP and indel sites, and how many of them have several ALT alleles. Only the multiallelic
// SNPs are looked at further, for their transitions and for how many of their alleles comp has.
class MultiallelicSummary : public Evaluator {
  enum { kSnps, kMultiSnps, kIndels, kMultiIndels, kTi, kTv, kPartial, kComplete, kN };
  using Counters = Ints<kN>;

 public:
  explicit MultiallelicSummary(const uint64_t* loci) : loci_(loci) {}
  const char* name() const override { return "MultiallelicSummary"; }
  const char* description() const override { return "Evaluation summary for multi-allelic variants"; }
  void update(Evaluation** cell, const VariantPair& p) const override {
    const TrackVariant& e = p.eval;
    // Sites with mixed types, MNPs and symbolic alleles are left out, so they don't create a cell.
    if (!e.record || (e.typeMask != kTypeSnp && e.typeMask != kTypeIndel)) return;
    int32_t* v = cellOf<Counters>(cell)->v;
    const bool snp = e.typeMask == kTypeSnp;
    ++v[snp ? kSnps : kIndels];
    if (e.altCount == 1) return;
    if (!snp) {
      ++v[kMultiIndels];
      return;
    }
    ++v[kMultiSnps];
    thread_local std::vector<Allele> alleles, comp;
    alleleList(e, alleles);
    for (size_t i = 1; i < alleles.size(); ++i) {
      // Counted per ALT allele: reference A with G and T adds one transition and one transversion.
      // An empty allele has no base to read, so 0 stands in and counts as a transversion.
      ++v[isTransition(e.ref.bases[0], alleles[i].length ? alleles[i].bases[0] : 0) ? kTi : kTv];
    }
    if (!p.comp.record) return;
    alleleList(p.comp, comp);
    size_t found = 0;
    // Counts the eval ALT alleles that comp also has, leaving out the reference on both sides. The
    // break keeps one eval allele from being counted twice.
    for (size_t i = 1; i < alleles.size(); ++i) {
      for (size_t j = 1; j < comp.size(); ++j) {
        if (sameAllele(alleles[i], comp[j])) {
          ++found;
          break;
        }
      }
    }
    // All ALT alleles found is complete, some found is partial, and none found adds to neither,
    // which leaves the site novel in print(). For eval G,T, a comp of G,T is complete and a comp
    // of G,C partial.
    if (found == alleles.size() - 1) {
      ++v[kComplete];
    } else if (found > 0) {
      ++v[kPartial];
    }
  }
  void merge(Evaluation** into, Evaluation** from) const override { addInts<kN>(into, from); }
  const std::vector<ReportColumn>& columns() const override {
    static const std::vector<ReportColumn> cols{
        {"nProcessedLoci", "%d"}, {"nSNPs", "%d"}, {"nMultiSNPs", "%d"}, {"processedMultiSnpRatio", "%.5f"},
        {"variantMultiSnpRatio", "%.3f"}, {"nIndels", "%d"}, {"nMultiIndels", "%d"},
        {"processedMultiIndelRatio", "%.5f"}, {"variantMultiIndelRatio", "%.3f"}, {"nTi", "%d"}, {"nTv", "%d"},
        {"TiTvRatio", "%.2f"}, {"knownSNPsPartial", "%d"}, {"knownSNPsComplete", "%d"}, {"SNPNoveltyRate", "%s"}};
    return cols;
  }
  // The novelty rate is what remains after the partly and completely known sites: 10 multiallelic
  // SNPs with 2 partial and 3 complete give 50.00. With no multiallelic SNPs it prints 100.00.
  void print(FILE* out, const Evaluation* cell, int) const override {
    const int32_t* v = static_cast<const Counters*>(cell)->v;
    const uint64_t loci = *loci_;
    fprintf(out, "\t%" PRIu64 "\t%d\t%d\t%.5f\t%.3f\t%d\t%d\t%.5f\t%.3f\t%d\t%d\t%.2f\t%d\t%d\t%.2f", loci, v[kSnps],
            v[kMultiSnps], v[kMultiSnps] / nz(loci), v[kMultiSnps] / nz(v[kSnps]), v[kIndels], v[kMultiIndels],
            v[kMultiIndels] / nz(loci), v[kMultiIndels] / nz(v[kIndels]), v[kTi], v[kTv], v[kTi] / nz(v[kTv]),
            v[kPartial], v[kComplete], 100 - (v[kPartial] + v[kComplete]) / nz(v[kMultiSnps]) * 100);
  }

 private:
  const uint64_t* loci_;
};

// The values are used as row and column numbers of the 4 by 4 table in ValidationReport, so they
// must stay 0 to 3.
enum SiteStatus { kStatusNoCall = 0, kStatusFiltered = 1, kStatusMono = 2, kStatusPoly = 3 };

// The order of the tests decides: a missing or reference-only record is a no-call even if its
// filter is set, and a filtered record stays filtered whatever its genotypes say.
int siteStatus(const TrackVariant& v) {
  if (!v.record || v.typeMask == 0) return kStatusNoCall;
  if (isFiltered(v)) return kStatusFiltered;
  // Without sample columns there are no genotypes to judge by, so the variant is taken as
  // polymorphic.
  if (v.record->columnCount <= VCFCacheEvent::kSamples) return kStatusPoly;
  thread_local std::vector<int> gts;
  parseGenotypeClasses(v, gts);
  int alts = 0;
  for (int g : gts) alts += g == kHomVar ? 2 : g == kHet ? 1 : 0;
  // Monomorphic means that no sample was read as het or homozygous variant; no-calls and unparsed
  // genotypes don't count as evidence.
  return alts > 0 ? kStatusPoly : kStatusMono;
}

// Cross-tabulates the site status of comp, taken as the truth, against that of eval. All rates are
// derived from this table in print().
class ValidationReport : public Evaluator {
  using Counters = Ints<16>;  // [comp status][eval status]

 public:
  const char* name() const override { return "ValidationReport"; }
  const char* description() const override {
    return "Assess site accuracy and sensitivity of callset against follow-up validation assay";
  }
  void update(Evaluation** cell, const VariantPair& p) const override {
    // Eval sites without a comp record have no truth to compare with and are ignored. The reverse
    // case is counted, with eval as a no-call.
    if (!p.comp.record) return;
    // Comp polymorphic (3) and eval monomorphic (2) go to slot 3 * 4 + 2 = 14.
    ++cellOf<Counters>(cell)->v[siteStatus(p.comp) * 4 + siteStatus(p.eval)];
  }
  void merge(Evaluation** into, Evaluation** from) const override { addInts<16>(into, from); }
  const std::vector<ReportColumn>& columns() const override {
    static const std::vector<ReportColumn> cols{
        {"nComp", "%d"}, {"TP", "%d"}, {"FP", "%d"}, {"FN", "%d"}, {"TN", "%d"}, {"sensitivity", "%.2f"},
        {"specificity", "%.2f"}, {"PPV", "%.2f"}, {"FDR", "%.2f"}, {"CompMonoEvalNoCall", "%d"},
        {"CompMonoEvalFiltered", "%d"}, {"CompMonoEvalMono", "%d"}, {"CompMonoEvalPoly", "%d"},
        {"CompPolyEvalNoCall", "%d"}, {"CompPolyEvalFiltered", "%d"}, {"CompPolyEvalMono", "%d"},
        {"CompPolyEvalPoly", "%d"}, {"CompFiltered", "%d"}, {"nDifferentAlleleSites", "%d"}};
    return cols;
  }
  void print(FILE* out, const Evaluation* cell, int) const override {
    const int32_t* c = static_cast<const Counters*>(cell)->v;
    auto at = [c](int comp, int eval) { return c[comp * 4 + eval]; };
    int tp = at(kStatusPoly, kStatusPoly), fp = at(kStatusMono, kStatusPoly);
    // A true variant is missed whether eval has no call, a filtered one or a monomorphic one.
    int fn = at(kStatusPoly, kStatusNoCall) + at(kStatusPoly, kStatusFiltered) + at(kStatusPoly, kStatusMono);
    int tn = at(kStatusMono, kStatusNoCall) + at(kStatusMono, kStatusFiltered) + at(kStatusMono, kStatusMono);
    int filtered = 0, all = 0;
    for (int e = 0; e < 4; ++e) filtered += at(kStatusFiltered, e);
    // nComp is the sum of all 16 slots, so it also includes comp no-calls and filtered comp sites,
    // which enter none of TP, FP, FN and TN.
    for (int i = 0; i < 16; ++i) all += c[i];
    // A rate with an empty denominator is reported as 100. With 8 true positives and 2 false
    // negatives, sensitivity is 80.00.
    double sens = tp + fn <= 0 ? 100 : tp * 100.0 / (tp + fn);
    double spec = tn + fp <= 0 ? 100 : tn * 100.0 / (tn + fp);
    double ppv = tp + fp <= 0 ? 100 : tp * 100.0 / (tp + fp);
    fprintf(out, "\t%d\t%d\t%d\t%d\t%d\t%.2f\t%.2f\t%.2f\t%.2f", all, tp, fp, fn, tn, sens, spec, ppv, 100 - ppv);
    for (int comp : {kStatusMono, kStatusPoly}) {
      for (int eval = 0; eval < 4; ++eval) fprintf(out, "\t%d", at(comp, eval));
    }
    fprintf(out, "\t%d\t%d", filtered, 0);
  }
};

// Records of five ints: n, known, nTi, nTv, withDP. 0..2 the site level of
// SNP, indel and SV; 3 + 3j + c sample j's class c.
struct SummaryCounters : Evaluation {
  std::vector<int32_t> v;
  size_t records() const { return v.size() / 5; }
};

class VariantSummary : public Evaluator {
  // These are the offsets within a record of five, so their order and number are tied to the
  // factor 5 used throughout.
  enum { kNum, kKnown, kTi, kTv, kWithDp };

 public:
  explicit VariantSummary(const uint64_t* loci) : loci_(loci) {}
  const char* name() const override { return "VariantSummary"; }
  const char* description() const override { return "1000 Genomes Phase I summary of variants table"; }
  // Classifies the site, makes sure the cell has room for all its samples, then counts once at
  // site level and once for each sample that passes the genotype test.
  void update(Evaluation** cell, const VariantPair& p) const override {
    const TrackVariant& e = p.eval;
    if (!e.record) return;
    int cls;
    if (e.typeMask == kTypeSnp) {
      cls = 0;
    } else if (e.typeMask == kTypeSymbolic) {
      cls = 2;
    } else if (e.typeMask == kTypeIndel) {
      bool sv = false;
      if (e.altCount == 1) {
        // A change of exactly 50 bases is still an indel; 51 makes it a structural variant.
        sv = std::abs(e.firstAlt.length - e.ref.length) > 50;
      } else {
        thread_local std::vector<Allele> alleles;
        alleleList(e, alleles);
        // One long allele is enough to make the whole site a structural variant.
        for (size_t i = 1; i < alleles.size(); ++i) sv = sv || std::abs(alleles[i].length - e.ref.length) > 50;
      }
      cls = sv ? 2 : 1;
    } else {
      // Leaves before the cell is touched, so MNP, mixed and reference-only sites don't create
      // one.
      return;
    }
    thread_local std::vector<int> gts;
    parseGenotypeClasses(e, gts);
    // One block of three classes for the site level plus one per sample: 2 samples need 9 records.
    const size_t need = 3 * (gts.size() + 1);
    if (!*cell || static_cast<SummaryCounters*>(*cell)->records() < need) {
      auto* grown = new SummaryCounters();
      grown->v.assign(need * 5, 0);
      if (*cell) {
        Evaluation* g = grown;
        // The new counters have more records than the old, so merge() doesn't swap: g stays the
        // new object, and *cell still points to the old one, which is then deleted. Existing
        // samples keep their positions because new ones are added at the end.
        merge(&g, cell);
        delete *cell;
      }
      *cell = grown;
    }
    // Must be taken after the growth step, which replaces the array.
    int32_t* v = static_cast<SummaryCounters*>(*cell)->v.data();
    // Stays -1 unless the site is a SNP with one ALT allele. Otherwise 1 is a transition and 0 a
    // transversion, so ti and 1 - ti can be added directly.
    int ti = -1;
    if (cls == 0 && e.altCount == 1) ti = isTransition(e.ref.bases[0], e.firstAlt.bases[0]) ? 1 : 0;
    int32_t* site = v + cls * 5;
    ++site[kNum];
    if (p.comp.record) ++site[kKnown];
    if (ti >= 0) site[kTi] += ti, site[kTv] += 1 - ti;
    // Looked up once per site, as FORMAT applies to all samples of the record.
    const bool hasDp = std::strstr(e.record->column(VCFCacheEvent::kFormat), "DP") != nullptr;
    for (size_t j = 0; j < gts.size(); ++j) {
      if (gts[j] == kNoCall || gts[j] == kHomRef) continue;
      // For sample j = 1 and class 2 this is record 3 + 3 + 2 = 8, at offset 40.
      int32_t* s = v + (3 + 3 * j + cls) * 5;
      ++s[kNum];
      if (hasDp) ++s[kWithDp];
      if (ti >= 0) s[kTi] += ti, s[kTv] += 1 - ti;
    }
  }
  void merge(Evaluation** into, Evaluation** from) const override {
    if (static_cast<SummaryCounters*>(*into)->records() < static_cast<SummaryCounters*>(*from)->records()) {
      // The larger array must be the target, or the loop below would write past its end. Ownership
      // moves with the pointers, so afterwards the caller has to use and free what they now point
      // to.
      std::swap(*into, *from);
    }
    auto& a = static_cast<SummaryCounters*>(*into)->v;
    const auto& b = static_cast<SummaryCounters*>(*from)->v;
    for (size_t i = 0; i < b.size(); ++i) a[i] += b[i];
  }
  const std::vector<ReportColumn>& columns() const override {
    static const std::vector<ReportColumn> cols{
        {"nSamples", "%d"}, {"nProcessedLoci", "%d"}, {"nSNPs", "%d"}, {"TiTvRatio", "%.2f"},
        {"SNPNoveltyRate", "%s"}, {"nSNPsPerSample", "%d"}, {"TiTvRatioPerSample", "%.2f"},
        {"SNPDPPerSample", "%.1f"}, {"nIndels", "%d"}, {"IndelNoveltyRate", "%s"}, {"nIndelsPerSample", "%d"},
        {"IndelDPPerSample", "%.1f"}, {"nSVs", "%d"}, {"SVNoveltyRate", "%s"}, {"nSVsPerSample", "%d"}};
    return cols;
  }
  void print(FILE* out, const Evaluation* cell, int) const override {
    const auto* c = static_cast<const SummaryCounters*>(cell);
    const int32_t* v = c->v.data();
    // Takes off the site-level block: 9 records are 2 samples.
    const int samples = static_cast<int>(c->records() / 3) - 1;
    auto rec = [v](size_t r, int f) { return v[r * 5 + f]; };
    auto sampleSum = [&](int cls, int f) {
      // Summed in 64 bits, since adding up many 32-bit sample counters could overflow.
      int64_t s = 0;
      for (int j = 0; j < samples; ++j) s += rec(3 + 3 * j + cls, f);
      return s;
    };
    double titvPerSample = 0;
    // This is the mean of the samples' ratios, not the ratio of their sums: 4/2 and 3/3 give 1.50,
    // while the sums would give 7/5 = 1.40.
    for (int j = 0; j < samples; ++j) titvPerSample += rec(3 + 3 * j, kTi) / nz(rec(3 + 3 * j, kTv));
    const int n = std::max(samples, 1);
    fprintf(out, "\t%d\t%" PRIu64 "\t%d\t%.2f\t%.2f\t%d\t%.2f\t%.1f\t%d\t%.2f\t%d\t%.1f\t%d\t%.2f\t%d", samples,
            *loci_, rec(0, kNum), rec(0, kTi) / nz(rec(0, kTv)), 100 - rec(0, kKnown) / nz(rec(0, kNum)) * 100,
            static_cast<int>(sampleSum(0, kNum) / n), titvPerSample / n, static_cast<double>(sampleSum(0, kWithDp)) / n,
            rec(1, kNum), 100 - rec(1, kKnown) / nz(rec(1, kNum)) * 100, static_cast<int>(sampleSum(1, kNum) / n),
            static_cast<double>(sampleSum(1, kWithDp)) / n, rec(2, kNum),
            100 - rec(2, kKnown) / nz(rec(2, kNum)) * 100, static_cast<int>(sampleSum(2, kNum) / n));
  }

 private:
  const uint64_t* loci_;
};

}  // namespace

// The order of the calls is the report order. Three modules keep the loci pointer without owning
// it, so the counter must outlive them.
std::vector<std::unique_ptr<Evaluator>> makeEvaluators(const uint64_t* loci) {
  std::vector<std::unique_ptr<Evaluator>> e;
  e.push_back(makeCompOverlap());
  e.push_back(makeCountVariants(loci));
  e.push_back(makeIndelLengthHistogram());
  e.push_back(std::make_unique<IndelSummary>());
  e.push_back(std::make_unique<MultiallelicSummary>(loci));
  e.push_back(makeTiTvVariantEvaluator());
  e.push_back(std::make_unique<ValidationReport>());
  e.push_back(std::make_unique<VariantSummary>(loci));
  return e;
}
