/*
 * Exercises the filters that learn from the calls: the haplotype filter, which carries an artifact
 * verdict over to nearby calls on the same haplotype, and the strand bias filter, which fits a
 * prior and a beta-binomial shape. Learning follows one path throughout: clones collect records,
 * the master takes them over by merge or absorb, and finishCollect turns them into the state that
 * predict uses. Expected posteriors and fitted values are recomputed here from formulas apart from
 * the filter's own code. Several tests also demand exactly equal results whatever the order of the
 * calls or their split over clones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "algo/onco/tnfilter/tn_filter.h"
#include "algo/onco/tnfilter/tn_strand_bias_filter.h"
#include "base/exception.h"
#include "tn_filter_test_util.h"

using namespace tn_filter_test;

namespace {

using List = std::vector<double>;

// ---- filtered haplotype ----

// A learning pass of a clone of the filter over the calls, each judged p by
// judge, then the hand-over and the end of the pass.
struct Judged {
  VCFRecord record;
  const TNFilter* judge;
  double p;
};

void learningPass(TNFilter& master, const std::vector<Judged>& calls) {
  std::unique_ptr<TNFilter> clone(master.clone());
  for (const Judged& c : calls) {
    FilterProbabilityMap map;
    // The judge gives the same p to each ALT of the record.
    map[c.judge] = List(c.record.alt.size(), c.p);
    // The entry is keyed by the master while a clone does the collecting, so the clone cannot know
    // its own verdict by its address alone. At 0.99 it is above the other probabilities used, and
    // would show in the results if it counted.
    map[&master] = {0.99};  // its own verdict never counts
    clone->collect(c.record, {}, {}, map);
  }
  // The hand-over must come before finishCollect, which learns from what the master holds by then.
  master.merge(*clone);
  master.finishCollect();
}

std::string phase(const char* pgt, const char* pid) { return std::string("PGT=") + pgt + ":PID=" + pid; }

TEST(HaplotypeFilter, PartnersOnTheSameHaplotype) {
  const auto artifact = makeFilter("base_qual");
  const auto weak = makeFilter("weak_evidence");
  struct Case {
    const char* what;
    int partnerPos;
    const char* partnerPgt;
    // When set, the first call is judged by weak evidence, which is no sign of an artifact, so
    // nothing is learned for either call.
    bool weakOnly;
    std::vector<const char*> partnerAlts;
    // Expected answers after the pass. An empty list means that nothing was found on the
    // haplotype; it is not the same as a probability of 0.
    List first, partner;
  };
  // The first call at 99 is judged 0.95 (0 for the partner).
  const Case cases[] = {
      {"50 bases apart", 149, "0|1", false, {"T"}, {0.95}, {0.95}},
      {"100 bases apart, the default distance", 199, "0|1", false, {"T"}, {0.95}, {0.95}},
      {"150 bases apart", 249, "0|1", false, {"T"}, {0.95}, {}},
      {"before the first call", 49, "0|1", false, {"T"}, {0.95}, {0.95}},
      {"another phased genotype", 149, "1|0", false, {"T"}, {0.95}, {}},
      {"judged only by weak evidence", 149, "0|1", true, {"T"}, {}, {}},
      {"two ALTs", 149, "0|1", false, {"T", "G"}, {0.95}, {0.95, 0.95}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto filter = makeFilter("haplotype");
    ASSERT_NE(filter, nullptr);
    const VCFRecord first = makeRecord("A", {"C"}, "", phase("0|1", "99_A_C"), 99);
    const VCFRecord partner = makeRecord("A", c.partnerAlts, "", phase(c.partnerPgt, "99_A_C"), c.partnerPos);
    // The first learning pass has nothing learned yet.
    EXPECT_EQ(filter->predict(first, {}, 0), List{});
    // The partner itself is judged 0, so a 0.95 for it can only come from the first call. The
    // first call keeps its own 0.95 in each case where an artifact filter judged it, being at
    // distance 0 from itself.
    learningPass(*filter, {{first, c.weakOnly ? weak.get() : artifact.get(), 0.95}, {partner, artifact.get(), 0}});
    EXPECT_EQ(filter->predict(first, {}, 0), c.first);
    EXPECT_EQ(filter->predict(partner, {}, 0), c.partner);
  }
}

TEST(HaplotypeFilter, UnphasedCallsAndOtherContigs) {
  const auto artifact = makeFilter("base_qual");
  // The wider distance lets the call at 249, which is 150 bases from 99, take the verdict that the
  // default of 100 withholds in the test above.
  const auto filter = makeFilter("haplotype", {{"max_haplotype_distance", "200"}});
  const VCFRecord first = makeRecord("A", {"C"}, "", phase("0|1", "99_A_C"), 99);
  VCFRecord elsewhere = makeRecord("A", {"C"}, "", phase("0|1", "99_A_C"), 99);
  elsewhere.chrom = "chr2";
  const VCFRecord far = makeRecord("A", {"C"}, "", phase("0|1", "99_A_C"), 249);
  const std::vector<VCFRecord> unphased = {
      makeRecord("A", {"C"}, "", "PID=99_A_C", 120),  // no PGT
      makeRecord("A", {"C"}, "", "PGT=0|1", 120),     // no PID
      makeRecord("A", {"C"}, "", phase(".", "99_A_C"), 120),
      makeRecord("A", {"C"}, "", phase("0|1", "."), 120),
  };
  std::vector<Judged> calls = {{first, artifact.get(), 0.9}};
  // These calls lie 21 bases from the first and are judged higher, so if missing phasing were
  // taken for a match, the 0.9 expected below would become 0.99.
  for (const VCFRecord& r : unphased) calls.push_back({r, artifact.get(), 0.99});
  learningPass(*filter, calls);
  EXPECT_EQ(filter->predict(first, {}, 0), List{0.9});
  EXPECT_EQ(filter->predict(far, {}, 0), List{0.9});  // within the distance given
  EXPECT_EQ(filter->predict(elsewhere, {}, 0), List{});
  for (const VCFRecord& r : unphased) EXPECT_EQ(filter->predict(r, {}, 0), List{});
  // A pass that collects nothing replaces what was learned.
  learningPass(*filter, {});
  EXPECT_EQ(filter->predict(first, {}, 0), List{});
  // A negative distance is refused when the filter is built, before any record is seen.
  EXPECT_EQ(errorOf([] { makeFilter("haplotype", {{"max_haplotype_distance", "-1"}}); }),
            "Error: TNfilter: max_haplotype_distance -1 is not an int >= 0.");
}

// ---- model-based strand bias ----

// The beta-binomial probability from lgamma alone.
double betaBinomial(int n, int k, double a, double b) {
  // Working with logarithms keeps the factorials from overflowing; only the final sum is turned
  // back into a probability. With n = 1, k = 1, a = 1, b = 20 it gives a / (a + b) = 1 / 21.
  auto lnBeta = [](double x, double y) { return std::lgamma(x) + std::lgamma(y) - std::lgamma(x + y); };
  return std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) + lnBeta(k + a, n - k + b) -
                  lnBeta(a, b));
}

// Forward and reverse artifact posteriors with the constructor's prior and
// artifact shape and the given error shape's beta.
List posteriors(int tf, int tr, int af, int ar, double errorBeta) {
  const double prior = 0.001;
  // A forward artifact means that the alt reads on the forward strand follow the artifact shape
  // (1, 20) while those on the reverse strand are plain errors with shape (1, errorBeta). The
  // prior is halved because either strand is equally likely to be the affected one.
  const double fwd = 0.5 * prior * betaBinomial(tf, af, 1, 20) * betaBinomial(tr, ar, 1, errorBeta);
  const double rev = 0.5 * prior * betaBinomial(tf, af, 1, errorBeta) * betaBinomial(tr, ar, 1, 20);
  // The flat prior over the allele fraction: 1 / (n + 1) for the sum, split by the strands' binomials.
  const double none = (1 - prior) / (tf + tr + 1) * std::exp(std::lgamma(tf + 1.0) - std::lgamma(af + 1.0) -
                                                             std::lgamma(tf - af + 1.0) + std::lgamma(tr + 1.0) -
                                                             std::lgamma(ar + 1.0) - std::lgamma(tr - ar + 1.0)) /
                      std::exp(std::lgamma(tf + tr + 1.0) - std::lgamma(af + ar + 1.0) -
                               std::lgamma(tf + tr - af - ar + 1.0));
  // Dividing by the sum of the three hypotheses makes them posteriors; the share of no artifact is
  // what remains and is not returned.
  const double total = fwd + rev + none;
  return {fwd / total, rev / total};
}

// Casting to a reference makes a filter of another type throw std::bad_cast instead of yielding a
// null pointer. The result is valid as long as f holds the filter.
StrandBiasTNFilter& strandBias(std::unique_ptr<TNFilter>& f) { return dynamic_cast<StrandBiasTNFilter&>(*f); }

TEST(StrandBiasFilter, RecordsOfTheCountTable) {
  auto owned = makeFilter("strand_bias");
  ASSERT_NE(owned, nullptr);
  const StrandBiasTNFilter& filter = strandBias(owned);
  struct Case {
    const char* what;
    const char* ref;
    std::vector<const char*> alts;
    const char* table;  // AS_SB_TABLE; null: none
    // Per record: totals, alt counts, and the error shape's beta (0: no posterior).
    std::vector<std::vector<double>> records;
  };
  // The totals add the reference group to those of the ALTs: "10,12|0,9" gives 10 + 0 forward and
  // 12 + 9 = 21 reverse. The error shape depends on the change in length: 1000 for none, 5000 for
  // 1 or 2 bases, 50000 for 3 or 4, and no posterior from 5 on. A symbolic ALT keeps its place as
  // a record of zeros so that indices still match the ALTs, and its reads are left out of the
  // totals.
  const Case cases[] = {
      {"SNV", "A", {"T"}, "10,12|0,9", {{10, 21, 0, 9, 1000}}},
      {"brackets", "A", {"T"}, "[10,12]|[0,9]", {{10, 21, 0, 9, 1000}}},
      {"1-base insertion", "A", {"AG"}, "10,12|0,9", {{10, 21, 0, 9, 5000}}},
      {"2-base deletion", "AGG", {"A"}, "10,12|0,9", {{10, 21, 0, 9, 5000}}},
      {"3-base insertion", "A", {"AGGG"}, "10,12|0,9", {{10, 21, 0, 9, 50000}}},
      {"4-base insertion", "A", {"AGGGG"}, "10,12|9,0", {{19, 12, 9, 0, 50000}}},
      {"5-base insertion", "A", {"AGGGGG"}, "10,12|0,9", {{10, 21, 0, 9, 0}}},
      {"no alt reads", "A", {"T"}, "10,12|0,0", {{10, 12, 0, 0, 0}}},
      {"symbolic ALT left out of the totals", "A", {"T", nullptr}, "10,12|0,9|5,5",
       {{10, 21, 0, 9, 1000}, {0, 0, 0, 0, 0}}},
      {"two ALTs", "A", {"T", "G"}, "10,12|0,9|4,3", {{14, 24, 0, 9, 1000}, {14, 24, 4, 3, 1000}}},
      {"groups of one number", "A", {"T"}, "10|9", {{19, 0, 9, 0, 1000}}},
      {"no table", "A", {"T"}, nullptr, {}},
      {"one group", "A", {"T"}, "10,12", {}},
      {"groups unlike the ALTs", "A", {"T"}, "10,12|0,9|1,1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const VCFRecord r = makeRecord(c.ref, c.alts, c.table ? std::string("AS_SB_TABLE=") + c.table : "");
    const std::vector<StrandBiasTNFilter::VarRecord> got = filter.extractRecords(r);
    const List p = filter.predict(r, {}, 0);
    // A table that cannot be matched to the ALTs gives no records and an empty prediction, not
    // zeros.
    ASSERT_EQ(got.size(), c.records.size());
    ASSERT_EQ(p.size(), c.records.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const std::vector<double>& want = c.records[i];
      EXPECT_EQ(got[i].totalForward, want[0]);
      EXPECT_EQ(got[i].totalReverse, want[1]);
      EXPECT_EQ(got[i].altForward, want[2]);
      EXPECT_EQ(got[i].altReverse, want[3]);
      EXPECT_EQ(got[i].altIndex, i);
      const List expected = want[4] == 0 ? List{0, 0}
                                         : posteriors(got[i].totalForward, got[i].totalReverse,
                                                      got[i].altForward, got[i].altReverse, want[4]);
      // The absolute part of the tolerance covers expected values of 0, the relative part the
      // rounding of the larger ones.
      EXPECT_NEAR(got[i].forwardArtifactProb, expected[0], 1e-12 + 1e-10 * expected[0]);
      EXPECT_NEAR(got[i].reverseArtifactProb, expected[1], 1e-12 + 1e-10 * expected[1]);
      EXPECT_EQ(p[i], got[i].forwardArtifactProb + got[i].reverseArtifactProb);
    }
  }
  // One strand only may be an artifact even at the start prior; balanced strands are not.
  EXPECT_GT(filter.predict(makeRecord("A", {"T"}, "AS_SB_TABLE=30,30|0,24"), {}, 0)[0], 0.3);
  EXPECT_LT(filter.predict(makeRecord("A", {"T"}, "AS_SB_TABLE=30,30|6,6"), {}, 0)[0], 0.01);

  // A fraction, a letter, a negative number and a value beyond the range of a 32-bit int: each
  // must stop with an error that quotes the table and the place, not be cut down to some count.
  for (const char* bad : {"10,12|1.5,9", "10,12|x,9", "10,-1|0,9", "10,12|0,99999999999"}) {
    SCOPED_TRACE(bad);
    const VCFRecord r = makeRecord("A", {"T"}, std::string("AS_SB_TABLE=") + bad);
    EXPECT_EQ(errorOf([&] { filter.predict(r, {}, 0); }),
              std::string("Error: StrandBiasTNFilter: Invalid AS_SB_TABLE value ") + bad +
                  " at chr1:100: counts must be non-negative integers");
  }
}

// The filter reads the table's values without joining them; its groups are
// those the library's parser finds in the joined text, whatever the shape.
TEST(StrandBiasFilter, CountTableGroupsAsTheLibraryParserReadsThem) {
  auto owned = makeFilter("strand_bias");
  ASSERT_NE(owned, nullptr);
  const StrandBiasTNFilter& filter = strandBias(owned);
  // The longest table below has five groups, the reference and four ALTs, so four alleles are
  // enough; the assertion on n guards the pointer range taken from this array.
  const char* const alts[] = {"T", "G", "C", "TT"};
  for (const char* table : {"10,12|0,9", "[10,12]|[0,9]", "10,12|0,9|", "10,12|0,9,", "10,12||0,9", "|10,12|0,9",
                            "10,12|0,9,7", "10|0,9", "10,12|0,9|4", ",10,12|0,9", "10,,12|0,9", "1[2|3]4,5",
                            "10,12|0,9|1,1|2,2|3,3", "[]", "|", ","}) {
    SCOPED_TRACE(table);
    const std::vector<std::vector<int>> groups = parseStrandCountTable(table);
    // With fewer than two groups there is no ALT to count, but the record still needs one allele;
    // no records are expected then.
    const size_t n = groups.size() < 2 ? 1 : groups.size() - 1;
    ASSERT_LE(n, std::size(alts));
    const VCFRecord r = makeRecord("A", std::vector<const char*>(alts, alts + n), std::string("AS_SB_TABLE=") + table);
    const std::vector<StrandBiasTNFilter::VarRecord> got = filter.extractRecords(r);
    if (groups.size() < 2) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    // A number missing from a group counts as 0, and a third number is never asked for.
    auto count = [&](size_t g, size_t k) { return k < groups[g].size() ? groups[g][k] : 0; };
    int forward = 0, reverse = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
      forward += count(g, 0);
      reverse += count(g, 1);
    }
    ASSERT_EQ(got.size(), n);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(got[i].totalForward, forward);
      EXPECT_EQ(got[i].totalReverse, reverse);
      // Group 0 is the reference, so the ALT at index i is counted by group i + 1.
      EXPECT_EQ(got[i].altForward, count(i + 1, 0));
      EXPECT_EQ(got[i].altReverse, count(i + 1, 1));
    }
  }
}

// A learning clone's collect appends what predict found for the same record,
// and computes anew for any other (another table, place or allele).
TEST(StrandBiasFilter, CollectAfterPredictOfAnotherRecord) {
  const std::map<std::string, uint32_t> contigs = {{"chr1", 0}, {"chr2", 1}};
  std::unique_ptr<TNFilter> master(
      TNFilterRegistry::instance().find("strand_bias")->create({}, {kTumor, "", nullptr, &contigs}, "strand_bias"));
  std::unique_ptr<TNFilter> clone(master->clone());
  const VCFRecord a = makeRecord("A", {"T"}, "AS_SB_TABLE=10,12|0,9", "", 1000);
  VCFRecord moved = a;
  moved.pos = 1001;
  VCFRecord otherContig = a;
  otherContig.chrom = "chr2";
  // Each pair after the first changes one thing that a remembered result must not survive: the
  // counts, the position, the contig, the allele, or the number of ALTs. The insertion keeps table
  // and place but has another error shape, so its posteriors differ.
  const VCFRecord pairs[][2] = {
      {a, a},
      {a, makeRecord("A", {"T"}, "AS_SB_TABLE=10,12|9,0", "", 1000)},
      {a, moved},
      {a, otherContig},
      {a, makeRecord("A", {"AG"}, "AS_SB_TABLE=10,12|0,9", "", 1000)},
      {a, makeRecord("A", {"T", "G"}, "AS_SB_TABLE=10,12|0,9|1,1", "", 1000)},
  };
  std::vector<StrandBiasTNFilter::VarRecord> expected;
  // Without record scopes; in a scope each, the record refilled in place as
  // the engine does; and the first pair's one record in one scope.
  VCFRecord slot;
  for (int mode = 0; mode < 3; ++mode) {
    for (size_t i = 0; i < std::size(pairs) && (mode < 2 || i == 0); ++i) {
      const VCFRecord& predicted = pairs[i][0];
      const VCFRecord& collected = pairs[i][1];
      if (mode == 0) {
        clone->predict(predicted, {}, 0);
        clone->collect(collected, {}, {}, {});
      } else {
        slot = predicted;
        std::optional<TNRecordScope> scope(std::in_place, slot);
        clone->predict(slot, {}, 0);
        if (mode == 1) {
          // The scope is closed before the slot is refilled and a new one opened after it. The
          // record's address is the same in both, so it cannot serve to tell that the content has
          // changed.
          scope.reset();
          slot = collected;
          scope.emplace(slot);
        }
        clone->collect(slot, {}, {}, {});
      }
      // The master has predicted and collected nothing, so its extractRecords gives a fresh answer
      // to compare with. Each full mode adds seven records, as the last pair has two ALTs, and the
      // third mode adds one: fifteen in all.
      for (const auto& r : strandBias(master).extractRecords(collected)) expected.push_back(r);
    }
  }
  // The clone keeps its records in genome order, those of one place in the order collected.
  std::stable_sort(expected.begin(), expected.end(), [](const auto& x, const auto& y) {
    return std::tie(x.contig, x.position, x.altIndex) < std::tie(y.contig, y.position, y.altIndex);
  });
  const auto& got = strandBias(clone).records();
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].contig, expected[i].contig);
    EXPECT_EQ(got[i].position, expected[i].position);
    EXPECT_EQ(got[i].altIndex, expected[i].altIndex);
    EXPECT_EQ(got[i].altForward, expected[i].altForward);
    EXPECT_EQ(got[i].totalReverse, expected[i].totalReverse);
    EXPECT_EQ(got[i].forwardArtifactProb, expected[i].forwardArtifactProb);
    EXPECT_EQ(got[i].reverseArtifactProb, expected[i].reverseArtifactProb);
  }
}

TEST(StrandBiasFilter, LearnsTheSameFromCallsInAnyOrder) {
  // Calls in order, in reverse (each far out of order: left to the sort),
  // and with the ALTs of shared positions interleaved, in one clone or two,
  // merged as copies or absorbed (the clones' lists then read in runs).
  const std::map<std::string, uint32_t> contigs = {{"chr1", 0}};
  auto learn = [&](const std::vector<int>& order, bool split, bool absorb = false) {
    std::unique_ptr<TNFilter> master(
        TNFilterRegistry::instance().find("strand_bias")->create({}, {kTumor, "", nullptr, &contigs}, "strand_bias"));
    std::unique_ptr<TNFilter> clones[2] = {std::unique_ptr<TNFilter>(master->clone()),
                                           std::unique_ptr<TNFilter>(master->clone())};
    for (size_t k = 0; k < order.size(); ++k) {
      const int i = order[k];
      // Alt counts run from 3 to 31. Every third call has its first ALT on the forward strand
      // alone, while the others are balanced, so there are both artifacts and ordinary calls to
      // learn from. Dividing i by 4 puts four calls on each position.
      const int alt = 3 + i % 29;
      const std::string table = i % 3 == 0 ? printfString("AS_SB_TABLE=20,10|%d,0|1,%d", alt, i % 5)
                                           : printfString("AS_SB_TABLE=25,25|%d,%d", alt / 2, alt - alt / 2);
      const VCFRecord r = i % 3 == 0 ? makeRecord("A", {"T", "G"}, table, "", 1000 + i / 4)
                                     : makeRecord("A", {"T"}, table, "", 1000 + i / 4);
      // The condition serves as the index: the second half goes to the second clone when split.
      // Otherwise that clone stays empty and is handed over all the same.
      clones[split && k >= order.size() / 2]->collect(r, {}, {}, {});
    }
    for (auto& c : clones) {
      if (absorb) {
        master->absorb(*c);
        // Absorbing moves the records, so the clone must be left with none; merge makes no such
        // promise here.
        EXPECT_TRUE(strandBias(c).records().empty());
      } else {
        master->merge(*c);
      }
    }
    master->finishCollect();
    const StrandBiasTNFilter& f = strandBias(master);
    return std::make_tuple(f.artifactPrior(), f.artifactAlpha(), f.artifactBeta());
  };
  std::vector<int> forward(3000);
  std::iota(forward.begin(), forward.end(), 0);
  // The other results are compared with this one for exact equality. Floating-point sums depend on
  // the order of their terms, so this holds only if the records are brought into one order before
  // the fit.
  const auto want = learn(forward, false);
  std::vector<int> reverse(forward.rbegin(), forward.rend());
  std::vector<int> shuffled = forward;  // within each position, later lines first
  for (size_t i = 0; i + 4 <= shuffled.size(); i += 4) std::reverse(shuffled.begin() + i, shuffled.begin() + i + 4);
  // A clone's chunks taken largest first: its list is runs in genome order.
  std::vector<int> chunked;
  for (int from : {2000, 0, 1000}) {
    std::vector<int> part(1000);
    std::iota(part.begin(), part.end(), from);
    chunked.insert(chunked.end(), part.begin(), part.end());
  }
  for (const auto& order : {forward, reverse, shuffled, chunked})
    for (bool split : {false, true})
      for (bool absorb : {false, true}) EXPECT_EQ(learn(order, split, absorb), want) << split << absorb;
}

TEST(StrandBiasFilter, LearnsThePriorAndTheArtifactShape) {
  // No records: the prior's pseudocounts alone, the start shape kept.
  auto empty = makeFilter("strand_bias");
  empty->finishCollect();
  // The prior starts from 1 artifact in 1001 pseudocounts, so with no records it is (0 + 1) / (0 +
  // 1001).
  EXPECT_EQ(strandBias(empty).artifactPrior(), 1.0 / 1001);
  EXPECT_EQ(strandBias(empty).artifactAlpha(), 1.0);
  EXPECT_EQ(strandBias(empty).artifactBeta(), 20.0);

  // Artifacts with a quarter of the forward reads alt, and balanced calls,
  // on two contigs, collected by two clones in either order.
  const std::map<std::string, uint32_t> contigs = {{"chr1", 0}, {"chr2", 1}};
  auto fit = [&](bool swap) {
    std::unique_ptr<TNFilter> master(
        TNFilterRegistry::instance().find("strand_bias")->create({}, {kTumor, "", nullptr, &contigs}, "strand_bias"));
    std::unique_ptr<TNFilter> clones[2] = {std::unique_ptr<TNFilter>(master->clone()),
                                           std::unique_ptr<TNFilter>(master->clone())};
    for (int i = 0; i < 400; ++i) {
      // One call in ten is an artifact, which makes 40 of the 400 and is the size of the list
      // checked below.
      const bool artifact = i % 10 == 0;
      const int alt = 22 + i % 7;  // artifacts above the fit's 0.1 at the start prior
      // The reference gets 3 * alt forward reads, so alt is a quarter of the forward total: for
      // alt = 22 the table is "66,30|22,0", with 88 forward reads.
      const std::string table = artifact ? printfString("AS_SB_TABLE=%d,30|%d,0", 4 * alt - alt, alt)
                                         : printfString("AS_SB_TABLE=25,25|%d,%d", alt / 2, alt - alt / 2);
      VCFRecord r = makeRecord("A", {"T"}, table, "", 1000 + i);
      r.chrom = i < 200 ? "chr1" : "chr2";
      // Neighbouring calls go to different clones, so the two lists overlap along the genome and
      // simply appending one to the other would not give genome order.
      clones[i % 2]->collect(r, {}, {}, {});
    }
    master->merge(*clones[swap ? 1 : 0]);
    master->merge(*clones[swap ? 0 : 1]);
    const auto& merged = strandBias(master).records();
    // The records are copied before finishCollect, which leaves the master's list empty.
    const std::vector<StrandBiasTNFilter::VarRecord> records(merged.begin(), merged.end());
    master->finishCollect();
    return std::make_pair(std::move(master), records);
  };
  auto [first, records] = fit(false);
  auto [second, unused] = fit(true);
  const StrandBiasTNFilter& learned = strandBias(first);
  EXPECT_TRUE(learned.records().empty());
  EXPECT_EQ(learned.artifactPrior(), strandBias(second).artifactPrior());
  EXPECT_EQ(learned.artifactAlpha(), strandBias(second).artifactAlpha());
  EXPECT_EQ(learned.artifactBeta(), strandBias(second).artifactBeta());

  double artifacts = 0, non = 0, alt = 0, depth = 0;
  std::vector<const StrandBiasTNFilter::VarRecord*> list;
  for (const auto& r : records) {
    const double c = r.forwardArtifactProb + r.reverseArtifactProb;
    // Every record adds to the non-artifact sum, including those at or below 0.1 that are then
    // left out of the fit, so this line must stay ahead of the cut.
    non += 1 - c;
    if (c <= 0.1) continue;
    list.push_back(&r);
    artifacts += c;
    // Each strand's reads are weighted by the posterior that this strand carries the artifact, so
    // the unaffected strand hardly counts.
    alt += r.altForward * r.forwardArtifactProb + r.altReverse * r.reverseArtifactProb;
    depth += r.totalForward * r.forwardArtifactProb + r.totalReverse * r.reverseArtifactProb;
  }
  EXPECT_EQ(list.size(), 40u);
  // The same pseudocounts as in the empty case, 1 artifact and 1000 others, are added to the
  // expected counts.
  EXPECT_NEAR(learned.artifactPrior(), (artifacts + 1) / (non + artifacts + 1001), 1e-12);
  // The start shape (1, 20) acts as 1 alt read in 21; with no data the mean would be 1 / 21.
  const double mean = (alt + 1) / (depth + 21);
  // With the mean held fixed only alpha is free, and beta follows from alpha / (alpha + beta) =
  // mean. A mean of 0.25 gives a beta of three times alpha.
  EXPECT_NEAR(learned.artifactBeta(), (1 / mean - 1) * learned.artifactAlpha(), 1e-9);
  // The fitted shape is near the best on a grid, and the artifact fraction near a quarter.
  double best = -INFINITY;
  // The grid grows by 5 percent a step, which covers small and large alphas evenly; the fit may
  // fall short of its best value by 0.05 at most.
  for (double x = 0.01; x <= 100; x *= 1.05) best = std::max(best, learned.objective(list, mean, x));
  EXPECT_GT(learned.objective(list, mean, learned.artifactAlpha()), best - 0.05);
  EXPECT_NEAR(learned.artifactAlpha() / (learned.artifactAlpha() + learned.artifactBeta()), 0.25, 0.02);
  // The learned shape must also reach the table of distributions, not just the accessors.
  EXPECT_EQ(learned.distributions()[4].alpha, learned.artifactAlpha());
  // Clones carry the learned shape.
  std::unique_ptr<TNFilter> clone(first->clone());
  const VCFRecord probe = makeRecord("A", {"T"}, "AS_SB_TABLE=30,30|10,0");
  EXPECT_EQ(clone->predict(probe, {}, 0), first->predict(probe, {}, 0));
  // The filter that learned from no records still has its start shape, so a different answer shows
  // that predict really uses what was learned.
  EXPECT_NE(first->predict(probe, {}, 0), empty->predict(probe, {}, 0));
}

}  // namespace
