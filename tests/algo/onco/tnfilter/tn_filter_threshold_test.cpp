/*
 * Checks how per-filter error probabilities turn into a verdict on a call: they are combined
 * across filters, a cut-off is chosen, expected errors are counted, and the FILTER and
 * AS_FilterStatus values are written. Expected results are either worked out by hand from small
 * inputs or taken from a plainer counterpart that must agree with the variant under test, as with
 * absorb against merge, lists against the map, and the status writer against assignFilterStatus.
 * FixedFilter contributes a name, an error kind and a verdict rule, while the probabilities are
 * handed in directly, so its empty predict plays no part.
 */
#include "algo/onco/tnfilter/tn_filter_threshold.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/onco/tnfilter/somatic_clustering.h"
#include "base/exception.h"
#include "tn_filter_test_util.h"

using namespace tn_filter_test;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A filter that answers fixed probabilities, of a kind, allele-specific or site-level.
class FixedFilter : public TNFilter {
 public:
  FixedFilter(std::string name, FilterErrorKind kind = kArtifactError, bool site = false)
      : name_(std::move(name)), kind_(kind), site_(site) {}
  TNFilter* clone() const override { return new FixedFilter(*this); }
  std::vector<double> predict(const VCFRecord&, const std::vector<char>&, int32_t) const override { return {}; }
  void addHeaderLines(VCFHeader&) const override {}
  // The site flag has to switch this method and siteFilters together: a site-level filter names no
  // allele here but can still fail the whole site there.
  std::vector<std::string> alleleFilters(const std::vector<double>& p, double t) const override {
    return site_ ? emptyAlleleFilters(p, t) : alleleSpecificAlleleFilters(p, t);
  }
  std::map<std::string, double> siteFilters(const std::vector<double>& p, double t) const override {
    return site_ ? siteLevelSiteFilters(p, t) : alleleSpecificSiteFilters(p, t);
  }
  FilterErrorKind errorKind() const override { return kind_; }
  std::string name() const override { return name_; }

 private:
  std::string name_;
  FilterErrorKind kind_;
  bool site_;
};

const std::vector<Contig> kContigs = {{"chr1", 0, 1000000}, {"chr2", 0, 1000000}};

// The option of 0.1 is what comes back for the constant strategy and for an empty list, so those
// cases expect 0.1. The rate of 0.05 is the limit for the precision cases.
double chosen(int strategy, const std::vector<double>& p, double beta = 1, double rate = 0.05, double option = 0.1) {
  FilteringThreshold t(strategy, beta, rate, option);
  // Values alternate between the two contigs, so choose has to pool both lists before it picks:
  // {0.9, 0.1, 0.2} puts 0.9 and 0.2 on chr1 and 0.1 on chr2.
  for (size_t i = 0; i < p.size(); ++i) t.add(i % 2 ? "chr2" : "chr1", static_cast<uint32_t>(i), p[i]);
  t.choose(kContigs);
  EXPECT_TRUE(t.probabilities().empty());  // the values are let go once chosen from
  return t.threshold();
}

TEST(FilteringThreshold, Strategies) {
  struct Case {
    int strategy;
    std::vector<double> p;
    double beta;
    double expected;
  };
  // Each value is the probability of an error, so 1 - p counts as expected truth. For 0.1, 0.2,
  // 0.9 the expected truth is 1.8 in all; cutting at 0.2 keeps 1.7 true and 0.3 false and misses
  // 0.1, so F = 3.4 / 3.8 = 0.895, the best of the three. When the last value wins, the threshold
  // is 1 and not that value, so nothing is cut. For precision, the means of 0.01, 0.02, 0.5 run
  // 0.01, 0.015, 0.177, and 0.02 is the last within the rate; if even the first value is over it,
  // the result is 0.
  const Case cases[] = {
      {kThresholdFScore, {0.9, 0.1, 0.2}, 1, 0.2},  // F 0.643, 0.895, 0.75
      {kThresholdFScore, {0.01, 0.02}, 1, 1},       // the best is the last
      {kThresholdFScore, {0.5, 0.5}, 1, 1},         // F rises to the last
      {kThresholdFScore, {1, 1}, 1, 1},             // F is 0 throughout: ties to the last
      {kThresholdFScore, {0.3, 0.9, 0.95}, 0, 0.3}, // beta 0: precision alone, F = 1 - mean
      {kThresholdFScore, {}, 1, 0.1},               // nothing to choose from
      {kThresholdPrecision, {0.01, 0.02, 0.5}, 1, 0.02},
      {kThresholdPrecision, {0.2, 0.3}, 1, 0},
      {kThresholdPrecision, {0.01, 0.02}, 1, 1},
      {kThresholdPrecision, {}, 1, 0.1},
      {kThresholdConstant, {0.01, 0.5}, 1, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.p) + " strategy " + std::to_string(c.strategy));
    EXPECT_DOUBLE_EQ(chosen(c.strategy, c.p, c.beta), c.expected);
  }
  // Called directly, the function gets its list already in ascending order; through choose, the
  // cases above pass the same values unsorted and reach the same 0.2.
  const std::vector<double> sorted = {0.1, 0.2, 0.9};
  EXPECT_DOUBLE_EQ(FilteringThreshold::fScoreThreshold(sorted, 1), 0.2);
  EXPECT_DOUBLE_EQ(FilteringThreshold::fScoreThreshold({kNaN, kNaN}, 1), 0);  // NaN never wins
}

TEST(FilteringThreshold, MergeTakesTheListedContigsInOrder) {
  // Copying a gives b the same settings while both are still empty, so they differ only in what is
  // added afterwards.
  FilteringThreshold a(kThresholdFScore, 1, 0.05, 0.1), b(a);
  a.add("chr1", 5, 0.1);
  b.add("chr1", 5, 0.2);
  b.add("chr9", 1, 0.3);  // not a listed contig
  a.merge(b, kContigs);
  const auto& map = a.probabilities();
  ASSERT_EQ(map.count("chr9"), 0u);
  std::vector<double> at5;
  for (const auto& [position, p] : map.at("chr1"))
    if (position == 5) at5.push_back(p);
  EXPECT_EQ(at5, (std::vector<double>{0.1, 0.2}));  // equal positions in insertion order
  // absorb gives merge's lists and empties what it took.
  FilteringThreshold taker(kThresholdFScore, 1, 0.05, 0.1), c(taker), d(taker);
  taker.add("chr1", 5, 0.1);
  c.add("chr1", 5, 0.2);
  c.add("chr9", 1, 0.3);
  // Here chr2 is added before chr1, against the order of the listed contigs, and position 4 comes
  // after 5 on chr1 once the lists are joined.
  d.add("chr2", 3, 0.5);
  d.add("chr1", 4, 0.4);
  taker.absorb({&c, &d}, kContigs);
  // A second set of objects with the same values is needed because absorb has already emptied c
  // and d.
  FilteringThreshold merged(kThresholdFScore, 1, 0.05, 0.1), c2(merged), d2(merged);
  merged.add("chr1", 5, 0.1);
  c2.add("chr1", 5, 0.2);
  c2.add("chr9", 1, 0.3);
  d2.add("chr2", 3, 0.5);
  d2.add("chr1", 4, 0.4);
  merged.merge({&c2, &d2}, kContigs);
  EXPECT_EQ(taker.probabilities(), merged.probabilities());
  EXPECT_TRUE(c.probabilities().empty());
  EXPECT_TRUE(d.probabilities().empty());
  a.clear();
  EXPECT_TRUE(a.probabilities().empty());
  // Adds after a clear, contigs interleaved, land in their contig's list.
  a.add("chr1", 9, 0.3);
  a.add("chr2", 0, 0.4);
  a.add("chr1", 2, 0.2);
  ASSERT_EQ(a.probabilities().at("chr1").size(), 2u);
  EXPECT_EQ(a.probabilities().at("chr2").size(), 1u);
  // The clamp keeps a threshold 1e-10 away from both ends of the range, so neither 0 nor 1 is ever
  // returned for these inputs.
  EXPECT_EQ(clampThreshold(1), 0.9999999999);
  EXPECT_EQ(clampThreshold(0), 1e-10);
}

TEST(CombineFilterProbabilities, MaximumPerKindThenProduct) {
  const FixedFilter a("a"), b("b"), c("c"), n("n", kNonSomaticError), w("w", kWeakEvidenceError);
  // Lists may be shorter than the number of ALTs: b says nothing about the second one and w
  // nothing at all, and a missing entry adds no probability of error.
  FilterProbabilityMap map{{&a, {0.2, 0.0}}, {&b, {0.7}}, {&c, {0.4, 0.1}}, {&n, {0.5, 0.0}}, {&w, {}}};
  ErrorKindMaxima maxima;
  std::vector<double> combined;
  combineFilterProbabilities(map, 2, maxima, combined);
  // Within the artifact kind only the largest of 0.2, 0.7 and 0.4 counts, as such filters may see
  // the same fault; the kinds are then treated as independent, giving 1 - 0.3 * 0.5 = 0.85. For
  // the second ALT the artifact maximum is 0.1 and the non-somatic one is 0, which leaves 0.1.
  EXPECT_NEAR(combined[0], 1 - (1 - 0.7) * (1 - 0.5), 1e-15);
  EXPECT_NEAR(combined[0], 0.85, 1e-15);
  EXPECT_DOUBLE_EQ(combined[1], 0.1);
  EXPECT_EQ(maxima[kWeakEvidenceError], (std::vector<double>{0, 0}));
  // With no ALTs the output must be emptied, not left with the two values of the call before.
  combineFilterProbabilities({}, 0, maxima, combined);
  EXPECT_TRUE(combined.empty());
  // A list longer than the ALTs breaks the filters' contract.
  EXPECT_THROW(combineFilterProbabilities({{&a, {0.1, 0.2, 0.3}}}, 2, maxima, combined), RuntimeError);
}

// The list form (the algo's, with a one-ALT path of its own) gives the map
// form's maxima and combined probabilities to the bit.
TEST(CombineFilterProbabilities, ListsAgreeWithTheMap) {
  FixedFilter a("a"), b("b"), n("n", kNonSomaticError), w("w", kWeakEvidenceError);
  const std::vector<TNFilter*> filters = {&a, &b, &n, &w};
  const std::vector<FilterErrorKind> kinds = {kArtifactError, kArtifactError, kNonSomaticError, kWeakEvidenceError};
  const double nan = kNaN;
  struct Case {
    size_t alts;
    std::vector<std::vector<double>> lists;  // per filter; a null list is absent
    // Absence is kept apart from an empty list: an absent filter gets a null slot and no map
    // entry, while an empty list is passed on in both forms.
    std::vector<bool> absent;
  };
  const Case cases[] = {
      {1, {{0.2}, {0.7}, {0.5}, {0.3}}, {false, false, false, false}},
      {1, {{nan}, {0.1}, {}, {-0.0}}, {false, false, false, false}},
      {1, {{0.4}, {}, {0.9}, {}}, {false, true, false, true}},
      {1, {{}, {}, {}, {}}, {true, true, true, true}},
      {2, {{0.2, nan}, {0.7}, {0.5, 0.6}, {}}, {false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alts);
    std::vector<std::vector<double>> lists = c.lists;
    std::vector<std::vector<double>*> slots;
    FilterProbabilityMap map;
    for (size_t l = 0; l < filters.size(); ++l) {
      slots.push_back(c.absent[l] ? nullptr : &lists[l]);
      if (!c.absent[l]) map.emplace(filters[l], lists[l]);
    }
    ErrorKindMaxima fromMap, fromLists;
    // The stale nines are longer than any result here, so values that were not overwritten or cut
    // off would show in the comparison.
    std::vector<double> combinedMap, combinedLists = {9, 9, 9};
    combineFilterProbabilities(map, c.alts, fromMap, combinedMap);
    combineFilterProbabilities(filters, slots, kinds, c.alts, fromLists, combinedLists);
    // Comparing bit patterns makes equal NaNs match, which == would refuse, and tells -0.0 from
    // 0.0, which == would not.
    auto bits = [](const std::vector<double>& v) {
      std::vector<uint64_t> out;
      for (double x : v) out.push_back(std::bit_cast<uint64_t>(x));
      return out;
    };
    EXPECT_EQ(bits(combinedLists), bits(combinedMap));
    for (int kind = 0; kind < 3; ++kind) EXPECT_EQ(bits(fromLists[kind]), bits(fromMap[kind])) << kind;
  }
  // Two values for a single ALT must be refused on the one-ALT path as well, where a length check
  // is easily lost.
  std::vector<double> two = {0.1, 0.2};
  std::vector<std::vector<double>*> tooLong = {&two, nullptr, nullptr, nullptr};
  ErrorKindMaxima maxima;
  std::vector<double> combined;
  EXPECT_THROW(combineFilterProbabilities(filters, tooLong, kinds, 1, maxima, combined), RuntimeError);
}

std::string printed(const FilteringStats& s) {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  s.print(f);
  // The buffer and its size are dependable only after the stream is flushed or closed, so the
  // string is built after fclose. The buffer belongs to the caller and is released with free.
  fclose(f);
  std::string out(text, size);
  free(text);
  return out;
}

TEST(FilteringStats, CountsAndTable) {
  const FixedFilter a("a"), b("b"), quiet("quiet"), tiny("tiny");
  FilteringStats s;
  const double t = 0.5;
  // Passing call: a's 0.2 is a false positive of a; b's 0.6 counts against the allele.
  s.update({{&a, {0.2}}, {&b, {0.6}}, {&quiet, {}}}, {0.3}, t);
  // Filtered call: a's 0.9 is a false negative of a.
  s.update({{&a, {0.9}}, {&tiny, {1e-12}}}, {0.9}, t);
  // A combined value equal to t passes.
  s.update({{&a, {0.5}}}, {0.5}, t);
  // Calls one and three pass with combined values 0.3 and 0.5, so they add 0.3 + 0.5 to the false
  // positives and 0.7 + 0.5 to the true ones. The filtered call at 0.9 adds 0.1 to the false
  // negatives.
  EXPECT_EQ(s.passCount(), 2);
  EXPECT_NEAR(s.truePositives(), 0.7 + 0.5, 1e-15);
  EXPECT_NEAR(s.falsePositives(), 0.3 + 0.5, 1e-15);
  EXPECT_NEAR(s.falseNegatives(), 0.1, 1e-15);
  EXPECT_EQ(s.perFilter().count("quiet"), 0u);  // never contributed
  // a: FP 0.2 (first call); FN 0.1 + 0.5 (0.5 > t - 1e-10).
  EXPECT_NEAR(s.perFilter().at("a").first, 0.2, 1e-15);
  EXPECT_NEAR(s.perFilter().at("a").second, 0.6, 1e-15);
  // The share put down to b is 1 - 0.3, from the combined value of the call, and not 1 - 0.6 from
  // its own probability.
  EXPECT_NEAR(s.perFilter().at("b").second, 0.7, 1e-15);
  // The rates follow from the sums: fdr is 0.8 / 2 passing calls, sensitivity is 1.2 / (1.2 +
  // 0.1), a's FDR is 0.2 / 2 and its FNR is 0.6 / 1.3 = 0.46.
  EXPECT_EQ(printed(s),
            "#<METADATA>fdr=0.400\n#<METADATA>sensitivity=0.923\nfilter\tFP\tFDR\tFN\tFNR\n"
            "a\t0.20\t0.10\t0.60\t0.46\nb\t0.00\t0.00\t0.70\t0.54\n");  // tiny stays below 1e-10

  FilteringStats merged;
  merged.merge(s);
  merged.merge(s);
  EXPECT_EQ(merged.passCount(), 4);
  EXPECT_NEAR(merged.perFilter().at("a").second, 1.2, 1e-15);

  // With no passing call the fdr would divide by zero, and it prints as 0.000; an object that was
  // never updated prints both rates that way and no filter rows.
  FilteringStats none;
  none.update({{&a, {0.9}}}, {0.9}, t);
  EXPECT_EQ(printed(none),
            "#<METADATA>fdr=0.000\n#<METADATA>sensitivity=0.000\nfilter\tFP\tFDR\tFN\tFNR\na\t0.00\t0.00\t0.10\t1.00\n");
  EXPECT_EQ(printed(FilteringStats()), "#<METADATA>fdr=0.000\n#<METADATA>sensitivity=0.000\nfilter\tFP\tFDR\tFN\tFNR\n");
}

TEST(AssignFilterStatus, Table) {
  const FixedFilter a("A"), b("B"), baseQual("base_qual"), strandBias("strand_bias"), weak("weak_evidence"),
      site("site", kArtifactError, true);
  struct Case {
    std::vector<const char*> alts;
    FilterProbabilityMap map;
    const char* status;  // null: none
    std::set<std::string> filter;
  };
  // The status has one entry per ALT, joined by "|", with SITE where no filter is named. A filter
  // reaches FILTER when it fails the whole site, so base_qual at {0.0, 0.9} leaves the call at
  // PASS. When A fails only the first ALT and B only the second, no filter fails both, yet no ALT
  // is left, and the result is FAIL.
  const Case cases[] = {
      {{"C", "G"}, {{&baseQual, {0.0, 0.9}}, {&strandBias, {0.1, 0.8}}}, "SITE|base_qual,strand_bias", {"PASS"}},
      {{"C"}, {{&weak, {0.9}}}, "weak_evidence", {"weak_evidence"}},
      {{"C", "G"}, {{&a, {0.9, 0.0}}, {&b, {0.0, 0.9}}}, "A|B", {"FAIL"}},
      {{"C"}, {{&site, {0.05}}}, "SITE", {"PASS"}},  // below the threshold: no entry
      {{"C", nullptr}, {{&a, {0.9, 0.9}}}, "A|SITE", {"A"}},  // a symbolic ALT passes whatever was said
      {{"C"}, {{&site, {0.7}}}, "SITE", {"site"}},            // a site-level filter names no allele
      {{"C"}, {{&a, {}}}, "SITE", {"PASS"}},                  // no verdict at all
      {{"C"}, {}, "SITE", {"PASS"}},
      {{}, {{&a, {}}}, nullptr, {"PASS"}},                     // no ALT
      {{"C", "G"}, {{&a, {0.9, 0.9}}, {&site, {0.7, 0.7}}}, "A|A", {"A", "site"}},
      {{"C"}, {{&a, {kNaN}}}, "SITE", {"A"}},  // NaN: no allele name, yet the site fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status ? c.status : "(none)");
    // Both fields start with old values, which must be replaced, or removed in the case that
    // expects no status, and not added to.
    VCFRecord record = makeRecord("A", c.alts, "AS_FilterStatus=old");
    record.filter = {"old_filter"};
    assignFilterStatus(record, c.map, 0.5);
    EXPECT_EQ(record.filter, c.filter);
    if (c.status) {
      EXPECT_EQ(record.info.at("AS_FilterStatus"), std::vector<std::string>{c.status});
    } else {
      EXPECT_EQ(record.info.count("AS_FilterStatus"), 0u);
    }
  }
}

// The writing pass's status writer against assignFilterStatus, over the
// registered filters (whose declared rule must be their verdicts') and a
// filter of its own rule, on random lists, thresholds and ALTs.
TEST(FilterStatusWriter, SameAsAssignFilterStatus) {
  SomaticClustering model(1e6);
  const TNFilterContext context{"TUMOR", "NORMAL", &model, nullptr};
  std::vector<std::unique_ptr<TNFilter>> owned;
  for (const auto& [key, builder] : TNFilterRegistry::instance()) owned.emplace_back(builder->create({}, context, key));
  // A registry that came up short would let the loops below pass while checking little or nothing.
  ASSERT_GE(owned.size(), 19u);
  // The list holds 0.5, which equals one of the thresholds used below, and NaN, which compares
  // false with everything; both are where two verdict rules are likely to part.
  const double values[] = {0.0, 0.05, 0.2, 0.5, 0.7, 1.0, kNaN};
  std::mt19937 random(7);
  auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
  for (const auto& f : owned) {
    SCOPED_TRACE(f->name());
    ASSERT_NE(f->verdictRule(), TNFilter::VerdictRule::kOwn);
    // The twin answers purely by the declared rule, so any filter whose own verdicts stray from
    // what verdictRule says is caught here.
    const FixedFilter twin(f->name(), kArtifactError, f->verdictRule() == TNFilter::VerdictRule::kSiteLevel);
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<double> p(pick(4));
      for (double& x : p) x = values[pick(7)];
      EXPECT_EQ(f->alleleFilters(p, 0.5), twin.alleleFilters(p, 0.5));
      EXPECT_EQ(f->siteFilters(p, 0.5), twin.siteFilters(p, 0.5));
    }
  }
  std::vector<TNFilter*> ruled;
  for (const auto& f : owned) ruled.push_back(f.get());
  std::vector<TNFilter*> mixed = ruled;
  FixedFilter own("zz_own");
  // Placed in the middle, the filter with its own rule has ruled filters on both sides, which
  // checks that the order of names survives when the two sorts are mixed.
  mixed.insert(mixed.begin() + 3, &own);
  const char* alts[] = {"C", "G", "T", nullptr};
  for (const std::vector<TNFilter*>* filters : {&ruled, &mixed}) {
    // One writer serves all 3000 records, so anything it carried over from an earlier record would
    // show up as a difference.
    FilterStatusWriter writer(*filters);
    std::vector<std::vector<double>> lists(filters->size());
    std::vector<std::vector<double>*> slots(filters->size());
    for (int trial = 0; trial < 3000; ++trial) {
      std::vector<const char*> alt(pick(4));
      for (const char*& a : alt) a = alts[pick(4)];
      FilterProbabilityMap map;
      for (size_t l = 0; l < filters->size(); ++l) {
        slots[l] = nullptr;
        if (pick(3) == 0) continue;  // absent
        // Lengths run from 0 to the number of ALTs and never beyond, since a longer list breaks
        // the filters' contract.
        lists[l].resize(pick(alt.size() + 1));
        for (double& x : lists[l]) x = values[pick(7)];
        // About three lists in four are zeroed; with this many filters, purely random values would
        // leave hardly a record that passes.
        if (pick(4) != 0) std::fill(lists[l].begin(), lists[l].end(), 0.0);
        slots[l] = &lists[l];
        map.emplace((*filters)[l], lists[l]);
      }
      const double t = trial % 2 ? 0.5 : 0.1;
      // DP has nothing to do with filtering and must come through both ways unchanged.
      VCFRecord expected = makeRecord("A", alt, "AS_FilterStatus=old;DP=3");
      expected.filter = {"old_filter"};
      VCFRecord got = expected;
      assignFilterStatus(expected, map, t);
      writer.assign(got, slots, t);
      ASSERT_EQ(got.filter, expected.filter) << trial;
      ASSERT_EQ(got.info, expected.info) << trial;
    }
  }
}

// The writing pass leaves FORMAT unfilled for the filters that say their
// annotate does not read it: the same INFO with and without it.
TEST(FilterStatusWriter, AnnotationsWithoutSamples) {
  SomaticClustering model(1e6);
  const TNFilterContext context{kTumor, kNormal, &model, nullptr};
  for (const auto& [key, builder] : TNFilterRegistry::instance()) {
    SCOPED_TRACE(key);
    std::unique_ptr<TNFilter> f(builder->create({}, context, key));
    // Filters that do read the samples are left out, as clearing FORMAT may rightly change their
    // result.
    if (f->annotateReadsSamples()) continue;
    for (const std::vector<double>& p : std::vector<std::vector<double>>{{0.3}, {0.0}, {0.99}}) {
      VCFRecord full = makeRecord("A", {"C"}, "TLOD=5.1;POPAF=3;RPA=2,3;RU=A;NALOD=1.2;ECNT=2",
                                  "AD=10,3:AF=0.2:F1R2=5,1:F2R1=5,2:DP=13", 99, "AD=12,0:AF=0.01:DP=12");
      VCFRecord sites = full;
      sites.format.clear();
      f->annotate(full, p, 0.5);
      f->annotate(sites, p, 0.5);
      EXPECT_EQ(full.info, sites.info);
    }
  }
}

}  // namespace
