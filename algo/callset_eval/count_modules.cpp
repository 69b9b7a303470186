// CompOverlap, CountVariants, IndelLengthHistogram and TiTvVariantEvaluator.
#include <cinttypes>

#include "algo/callset_eval/evaluation_module.h"
#include "readdata/vcf_field_iterator.h"

namespace {

// Returns the cell's counters as C, creating them zeroed on first use. The cast is unchecked, so a
// cell must be handed only to the module that created it.
template <class C>
C* cellOf(Evaluation** cell) {
  if (!*cell) *cell = new C();
  return static_cast<C*>(*cell);
}

// Counters made of N plain integers of type T, merged field by field.
template <class T, int N>
struct IntCounters : Evaluation {
  // The empty initializer zeroes the array, so a new cell can be incremented at once.
  T v[N] = {};
  void add(const IntCounters& o) {
    for (int i = 0; i < N; ++i) v[i] += o.v[i];
  }
};

// Both cells must exist and hold a C. The sum goes into *into, while *from keeps its values and
// stays with the caller.
template <class C>
void mergeInts(Evaluation** into, Evaluation** from) {
  static_cast<C*>(*into)->add(*static_cast<C*>(*from));
}

// The three counters are nested: a pair reaches kConcordant only through kAtComp, and kAtComp only
// through kEval. So kConcordant <= kAtComp <= kEval, and the unsigned subtraction in print() can't
// wrap.
class CompOverlap : public Evaluator {
  enum { kEval, kAtComp, kConcordant, kN };
  using Counters = IntCounters<uint64_t, kN>;

 public:
  const char* name() const override { return "CompOverlap"; }
  const char* description() const override { return "The overlap between eval and comp sites"; }
  void update(Evaluation** cell, const VariantPair& p) const override {
    if (!p.eval.record) return;
    Counters* c = cellOf<Counters>(cell);
    ++c->v[kEval];
    // An eval site whose comp record is filtered counts as having no comp at all, so it ends up in
    // novelSites.
    if (p.comp.record && !isFiltered(p.comp)) {
      ++c->v[kAtComp];
      // The test has a direction: every eval allele, the reference included, must occur in comp,
      // while comp may hold further ones.
      if (allelesContained(p.eval, p.comp)) ++c->v[kConcordant];
    }
  }
  void merge(Evaluation** into, Evaluation** from) const override { mergeInts<Counters>(into, from); }
  const std::vector<ReportColumn>& columns() const override {
    static const std::vector<ReportColumn> cols{{"nEvalVariants", "%d"}, {"novelSites", "%d"},
                                                {"nVariantsAtComp", "%d"}, {"compRate", "%.2f"},
                                                {"nConcordant", "%d"}, {"concordantRate", "%.2f"}};
    return cols;
  }
  // nz() returns a double, which makes the integer divisions floating point and turns an empty
  // denominator into 1. With 8 eval sites, 6 at comp and 3 concordant it prints 8, 2, 6, 75.00, 3,
  // 50.00.
  void print(FILE* out, const Evaluation* cell, int) const override {
    const uint64_t* v = static_cast<const Counters*>(cell)->v;
    fprintf(out, "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%.2f\t%" PRIu64 "\t%.2f", v[kEval], v[kEval] - v[kAtComp],
            v[kAtComp], v[kAtComp] / nz(v[kEval]) * 100, v[kConcordant], v[kConcordant] / nz(v[kAtComp]) * 100);
  }
};

// Puts each eval site into a class by its type mask and also tallies the genotypes of its samples.
// The locus total isn't counted here but read through loci_ at print time.
class CountVariants : public Evaluator {
  enum {
    kCalled, kRef, kVariant, kSnps, kMnps, kIns, kDel, kSymbolic, kMixed, kComplex,
    kNNoCalls, kNHets, kNHomRef, kNHomVar, kSingletons, kHomDerived, kN
  };
  using Counters = IntCounters<uint64_t, kN>;

 public:
  explicit CountVariants(const uint64_t* loci) : loci_(loci) {}
  const char* name() const override { return "CountVariants"; }
  const char* description() const override { return "Counts different classes of variants in the sample"; }
  void update(Evaluation** cell, const VariantPair& p) const override {
    if (!p.eval.record) return;
    Counters* c = cellOf<Counters>(cell);
    // Kept per thread so that its storage is reused from call to call; parseGenotypeClasses()
    // clears it first.
    thread_local std::vector<int> gts;
    parseGenotypeClasses(p.eval, gts);
    // Adds 2 for each homozygous variant sample and 1 for each het, so a total of 1 means that one
    // sample is het and none is homozygous variant.
    int alts = 0;
    for (int g : gts) {
      if (g == kNoCall) ++c->v[kNNoCalls];
      if (g == kHomRef) ++c->v[kNHomRef];
      if (g == kHomVar) ++c->v[kNHomVar], alts += 2;
      if (g == kHet) ++c->v[kNHets], alts += 1;
    }
    ++c->v[kCalled];
    const TrackVariant& e = p.eval;
    switch (e.typeMask) {
      // The mask is empty when no ALT allele differs from the reference, for example when ALT is a
      // single dot.
      case 0:
        ++c->v[kRef];
        break;
      case kTypeSnp:
      case kTypeMnp:
        ++c->v[kVariant];
        ++c->v[e.typeMask == kTypeSnp ? kSnps : kMnps];
        if (alts == 1) ++c->v[kSingletons];
        break;
      case kTypeIndel:
        ++c->v[kVariant];
        // A simple indel has one ALT allele that shares its first base with the reference. A to
        // ATG is an insertion, ATG to A a deletion, and ATG to AT, where neither side is one base
        // long, is complex. Sites with several ALT alleles are complex too.
        if (e.ref.length >= 1 && e.firstAlt.length >= 1 && e.ref.bases[0] == e.firstAlt.bases[0] && e.altCount == 1) {
          if (e.ref.length == 1) {
            ++c->v[kIns];
          } else if (e.firstAlt.length == 1) {
            ++c->v[kDel];
          } else {
            ++c->v[kComplex];
          }
        } else {
          ++c->v[kComplex];
        }
        break;
      case kTypeSymbolic:
        ++c->v[kSymbolic];
        break;
      // More than one type bit is set, as for reference A with the ALT alleles G and AT.
      default:
        ++c->v[kVariant];
        ++c->v[kMixed];
    }
  }
  void merge(Evaluation** into, Evaluation** from) const override { mergeInts<Counters>(into, from); }
  const std::vector<ReportColumn>& columns() const override {
    static const std::vector<ReportColumn> cols{
        {"nProcessedLoci", "%d"}, {"nCalledLoci", "%d"}, {"nRefLoci", "%d"}, {"nVariantLoci", "%d"},
        {"variantRate", "%.8f"}, {"variantRatePerBp", "%.8f"}, {"nSNPs", "%d"}, {"nMNPs", "%d"},
        {"nInsertions", "%d"}, {"nDeletions", "%d"}, {"nComplex", "%d"}, {"nSymbolic", "%d"}, {"nMixed", "%d"},
        {"nNoCalls", "%d"}, {"nHets", "%d"}, {"nHomRef", "%d"}, {"nHomVar", "%d"}, {"nSingletons", "%d"},
        {"nHomDerived", "%d"}, {"heterozygosity", "%.2e"}, {"heterozygosityPerBp", "%.2f"},
        {"hetHomRatio", "%.2f"}, {"indelRate", "%.2e"}, {"indelRatePerBp", "%.2f"},
        {"insertionDeletionRatio", "%.2f"}};
    return cols;
  }
  void print(FILE* out, const Evaluation* cell, int) const override {
    const uint64_t* v = static_cast<const Counters*>(cell)->v;
    // Read here and not in update(), so the counter behind the pointer must have its final value
    // before the report is printed.
    const uint64_t loci = *loci_;
    // Complex sites are part of both indel rates, but not of the insertion to deletion ratio.
    const double indels = static_cast<double>(v[kIns] + v[kDel] + v[kComplex]);
    // The second rate is the inverse of the first: 4 variant sites in 1000 loci give 0.00400000
    // and 250.00000000.
    fprintf(out, "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%.8f\t%.8f", loci, v[kCalled], v[kRef],
            v[kVariant], v[kVariant] / nz(loci), loci / nz(v[kVariant]));
    // Listed one by one because the columns put kComplex before kSymbolic and kMixed, unlike the
    // enum. This order must match columns().
    for (int i : {kSnps, kMnps, kIns, kDel, kComplex, kSymbolic, kMixed, kNNoCalls, kNHets, kNHomRef, kNHomVar,
                  kSingletons, kHomDerived}) {
      fprintf(out, "\t%" PRIu64, v[i]);
    }
    fprintf(out, "\t%.2e\t%.2f\t%.2f\t%.2e\t%.2f\t%.2f", v[kNHets] / nz(loci), loci / nz(v[kNHets]),
            v[kNHets] / nz(v[kNHomVar]), indels / nz(loci), loci / nz(indels), v[kIns] / nz(v[kDel]));
  }

 private:
  // Not owned; it must stay valid until the last print().
  const uint64_t* loci_;
};

class IndelLengthHistogram : public Evaluator {
  using Counters = IntCounters<int32_t, 21>;  // lengths -10..10; [10] the total

 public:
  const char* name() const override { return "IndelLengthHistogram"; }
  const char* description() const override { return "Indel length histogram"; }
  void update(Evaluation** cell, const VariantPair& p) const override {
    // Takes just indels with one ALT allele, a shared first base and one side of length 1, which
    // are the insertions and deletions of CountVariants without its complex class.
    const TrackVariant& e = p.eval;
    if (!e.record || e.typeMask != kTypeIndel || e.ref.length < 1 || e.firstAlt.length < 1 ||
        e.ref.bases[0] != e.firstAlt.bases[0] || e.altCount != 1 || (e.ref.length != 1 && e.firstAlt.length != 1))
      return;
    int d = e.firstAlt.length - e.ref.length;
    // Longer indels are dropped entirely, so they don't enter the total either. A length of 0 must
    // not get through, since its slot holds the total.
    if (d < -10 || d > 10 || d == 0) return;
    Counters* c = cellOf<Counters>(cell);
    // An insertion of 3 bases goes to slot 13 and a deletion of 2 to slot 8.
    ++c->v[d + 10];
    ++c->v[10];
  }
  void merge(Evaluation** into, Evaluation** from) const override { mergeInts<Counters>(into, from); }
  const std::vector<ReportColumn>& columns() const override {
    static const std::vector<ReportColumn> cols{{"Length", "%d"}, {"Freq", "%.2f"}};
    return cols;
  }
  int rowCount() const override { return 20; }
  void print(FILE* out, const Evaluation* cell, int row) const override {
    const int32_t* v = static_cast<const Counters*>(cell)->v;
    // Rows 0 to 9 give lengths -10 to -1 and rows 10 to 19 give 1 to 10. The jump at row 10 skips
    // length 0.
    int d = row < 10 ? row - 10 : row - 9;
    fprintf(out, "\t%d\t%.2f", d, static_cast<double>(v[d + 10]) / nz(v[10]));
  }
};

// Counts transitions and transversions separately for the eval and the comp record of a pair.
// Either side is enough to create the cell, so a pair with no eval record can still be counted.
class TiTvVariantEvaluator : public Evaluator {
  enum { kTi, kTv, kTiComp, kTvComp, kTiDerived, kTvDerived, kN };
  using Counters = IntCounters<uint64_t, kN>;

 public:
  const char* name() const override { return "TiTvVariantEvaluator"; }
  const char* description() const override { return "Ti/Tv Variant Evaluator"; }
  void update(Evaluation** cell, const VariantPair& p) const override {
    // With a SNP mask and one ALT allele both texts are one base long, so reading bases[0] below
    // is valid.
    auto biallelicSnp = [](const TrackVariant& v) { return v.record && v.typeMask == kTypeSnp && v.altCount == 1; };
    if (biallelicSnp(p.eval)) {
      Counters* c = cellOf<Counters>(cell);
      ++c->v[isTransition(p.eval.ref.bases[0], p.eval.firstAlt.bases[0]) ? kTi : kTv];
    }
    if (biallelicSnp(p.comp)) {
      Counters* c = cellOf<Counters>(cell);
      ++c->v[isTransition(p.comp.ref.bases[0], p.comp.firstAlt.bases[0]) ? kTiComp : kTvComp];
    }
  }
  void merge(Evaluation** into, Evaluation** from) const override { mergeInts<Counters>(into, from); }
  const std::vector<ReportColumn>& columns() const override {
    static const std::vector<ReportColumn> cols{{"nTi", "%d"}, {"nTv", "%d"}, {"tiTvRatio", "%.2f"},
                                                {"nTiInComp", "%d"}, {"nTvInComp", "%d"},
                                                {"TiTvRatioStandard", "%.2f"}, {"nTiDerived", "%d"},
                                                {"nTvDerived", "%d"}, {"tiTvDerivedRatio", "%.2f"}};
    return cols;
  }
  void print(FILE* out, const Evaluation* cell, int) const override {
    const uint64_t* v = static_cast<const Counters*>(cell)->v;
    fprintf(out, "\t%" PRIu64 "\t%" PRIu64 "\t%.2f\t%" PRIu64 "\t%" PRIu64 "\t%.2f\t%" PRIu64 "\t%" PRIu64 "\t%.2f",
            v[kTi], v[kTv], v[kTi] / nz(v[kTv]), v[kTiComp], v[kTvComp], v[kTiComp] / nz(v[kTvComp]),
            v[kTiDerived], v[kTvDerived], v[kTiDerived] / nz(v[kTvDerived]));
  }
};

}  // namespace

// The classes have internal linkage, so these functions are the way for makeEvaluators() to create
// them.
std::unique_ptr<Evaluator> makeCompOverlap() { return std::make_unique<CompOverlap>(); }
std::unique_ptr<Evaluator> makeCountVariants(const uint64_t* loci) { return std::make_unique<CountVariants>(loci); }
std::unique_ptr<Evaluator> makeIndelLengthHistogram() { return std::make_unique<IndelLengthHistogram>(); }
std::unique_ptr<Evaluator> makeTiTvVariantEvaluator() { return std::make_unique<TiTvVariantEvaluator>(); }
