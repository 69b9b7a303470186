/*
 * Runs the four scalar engines against a long-double reference, hand-worked likelihoods,
 * column-reuse counters and debug text. Outside the factory test, an engine is made by name, sized
 * with initialize, given one read's qualities position by position, and then asked for one log10
 * likelihood per haplotype. An engine keeps columns between compute calls, so the order of
 * haplotypes changes the work done but must not change the result beyond rounding. Double engines
 * are held to much tighter tolerances than float ones.
 */
#include "algo/vcall/phmm/pair_hmm_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/phred_tables.h"
#include "phmm_oracle.h"

namespace {

using phmm_test::ReadQuals;

// The first letter gives the element type, d for double and f for float, and the tests read it to
// pick their tolerance. The other two letters pick EngineRH or EngineHR.
const char* const kScalarNames[] = {"drh", "dhr", "frh", "fhr"};

void load(PairHMM::Engine& e, const ReadQuals& q, int n) {
  for (int i = 0; i < n; ++i) e.setRead(n, i, q.base[i], q.ins[i], q.del[i], q.gcp[i]);
}

// With the defaults a base error is 10^-3, opening a gap 10^-4 and continuing one 10^-1. The
// expected values in SmallCasesByTable are worked out from these numbers, so changing a default
// breaks that table.
ReadQuals flatQuals(size_t n, uint8_t base = 30, uint8_t ins = 40, uint8_t del = 40, uint8_t gcp = 10) {
  ReadQuals q;
  q.base.assign(n, base);
  q.ins.assign(n, ins);
  q.del.assign(n, del);
  q.gcp.assign(n, gcp);
  return q;
}

// Builds a new engine for each call, so no column of an earlier haplotype can enter the result.
// That makes it the reference for the column-reuse test.
double computeOne(const char* name, const std::string& read, const ReadQuals& q, const std::string& hap) {
  auto e = createEngine(name);
  e->initialize(static_cast<int>(read.size()), static_cast<int>(hap.size()), 0);
  load(*e, q, static_cast<int>(read.size()));
  return e->compute(static_cast<int>(read.size()), read.data(), static_cast<int>(hap.size()), hap.data(), false);
}

// Random reads against lists of edited haplotypes, every scalar engine
// against the long-double forward pass. Each engine takes the list in sorted
// order (as the front end gives it) and once more in the given order, so that
// column reuse is exercised both ways. Cases whose likelihood falls below the
// range of double (scaled by 2^120) are left out for the double engines.
TEST(PairHMMEngine, ScalarEnginesMatchTheLongDoubleOracle) {
  // The fixed seed makes each run draw the same cases, so a failing case number can be reproduced.
  std::mt19937_64 rng(20261213);
  std::vector<std::unique_ptr<PairHMM::Engine>> engines;
  for (const char* name : kScalarNames) engines.push_back(createEngine(name));
  int checkedDouble = 0, checkedFloat = 0;
  const int kCases = 10000;
  for (int c = 0; c < kCases; ++c) {
    auto haps = phmm_test::haplotypeList(rng, 500, 1 + static_cast<int>(rng() % 4));
    const std::string read = phmm_test::readFrom(rng, haps[rng() % haps.size()], 250);
    const ReadQuals q = phmm_test::randomQuals(rng, read.size());
    const int L = static_cast<int>(read.size());
    // One initialize call serves the whole list, so it must be given the longest haplotype.
    int maxHap = 0;
    for (auto& h : haps) maxHap = std::max(maxHap, static_cast<int>(h.size()));
    std::vector<long double> want;
    for (auto& h : haps) want.push_back(phmm_test::oracleLog10(read, q, h));
    std::vector<size_t> sorted(haps.size());
    // Indices are sorted instead of the haplotypes, so want[h] still belongs to haps[h] in both
    // passes.
    for (size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
    std::sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) { return haps[a] < haps[b]; });

    for (size_t e = 0; e < engines.size(); ++e) {
      const bool isFloat = kScalarNames[e][0] == 'f';
      PairHMM::Engine& engine = *engines[e];
      engine.initialize(L, maxHap, 0);
      for (int pass = 0; pass < 2; ++pass) {
        load(engine, q, L);
        for (size_t k = 0; k < haps.size(); ++k) {
          const size_t h = pass == 0 ? sorted[k] : k;
          const double got = engine.compute(L, read.data(), static_cast<int>(haps[h].size()), haps[h].data(), false);
          const long double w = want[h];
          // A case at -100 is compared by the double engines only. At or below its limit an
          // engine's finite result goes unchecked, but where the oracle gives minus infinity the
          // engine must give it too.
          if (isFloat ? w > -64.12L : w > -300.0L) {
            const double tol = isFloat ? 1e-4 : 1e-9;
            ASSERT_NEAR(got, static_cast<double>(w), tol)
                << kScalarNames[e] << " case " << c << " read " << read << " hap " << haps[h];
            // The conditional yields the counter itself, not a copy, so the increment reaches the
            // chosen one.
            ++(isFloat ? checkedFloat : checkedDouble);
          } else if (std::isinf(w)) {
            ASSERT_TRUE(std::isinf(got) && got < 0) << kScalarNames[e] << " case " << c;
          }
        }
      }
    }
  }
  // The draws must keep most comparisons in range.
  EXPECT_GT(checkedDouble, kCases * 2);
  // A haplotype in range adds 4 to a counter: two engines of that type times two passes. The bound
  // of 20000 therefore asks for more than 5000 haplotypes in range.
  EXPECT_GT(checkedFloat, kCases * 2);
}

// The cases named for the engines, each run by every scalar engine.
TEST(PairHMMEngine, SmallCasesByTable) {
  // eps30 is the base error and eps10 the gap continuation, whose complement 0.9 is paid on
  // entering the first match. One matching base gives log10(0.9 * 0.999), about -0.046; a mismatch
  // gives log10(0.9 * 0.001 / 3), about -3.52. Over two haplotype bases both starts are added and
  // halved.
  const double eps30 = std::pow(10.0, -3.0), eps10 = std::pow(10.0, -1.0);
  struct Case {
    const char* what;
    std::string read;
    std::string hap;
    double want;  // NaN: compare with the oracle
  };
  const Case cases[] = {
      {"one base, match: start weight 1, one match", "A", "A", std::log10((1 - eps10) * (1 - eps30))},
      {"one base, mismatch", "A", "C", std::log10((1 - eps10) * eps30 / 3)},
      {"N read base matches anything", "N", "G", std::log10((1 - eps10) * (1 - eps30))},
      {"N haplotype base matches anything", "T", "N", std::log10((1 - eps10) * (1 - eps30))},
      {"lower case is not upper case", "a", "A", std::log10((1 - eps10) * eps30 / 3)},
      {"one base over two", "A", "AC", std::log10((1 - eps10) * ((1 - eps30) + eps30 / 3) / 2)},
      {"read longer than haplotype", "ACGTACGT", "ACG", NAN},
      {"haplotype much longer", "GT", "AAAAAAAAAAAAAAAAGTAAAAAAAAAAAA", NAN},
  };
  for (const Case& c : cases) {
    const ReadQuals q = flatQuals(c.read.size());
    const double want = std::isnan(c.want) ? static_cast<double>(phmm_test::oracleLog10(c.read, q, c.hap)) : c.want;
    for (const char* name : kScalarNames) {
      const double tol = name[0] == 'f' ? 1e-5 : 1e-12;
      EXPECT_NEAR(computeOne(name, c.read, q, c.hap), want, tol) << name << ": " << c.what;
    }
  }
}

// Bases with nothing to align to have probability 0, hence minus infinity. An empty read has
// probability 1, hence exactly 0, whether or not the haplotype has bases.
TEST(PairHMMEngine, EmptyReadOrHaplotypeIsDefined) {
  for (const char* name : kScalarNames) {
    auto e = createEngine(name);
    e->initialize(3, 0, 0);  // no haplotype has bases: nothing may divide by zero
    const ReadQuals q = flatQuals(3);
    load(*e, q, 3);
    const double none = e->compute(3, "ACG", 0, "", false);
    EXPECT_TRUE(std::isinf(none) && none < 0) << name;
    EXPECT_EQ(e->compute(0, "", 0, "", false), 0.0) << name;
    e->initialize(0, 4, 0);
    EXPECT_EQ(e->compute(0, "", 4, "ACGT", false), 0.0) << name;
  }
}

// Which columns each computation reuses, and that reuse never changes a value.
TEST(PairHMMEngine, ColumnReuseSplitsAndRepeats) {
  // The haplotype is cut after split bases and width is the rest, so the two add up to its length.
  // Backward columns are counted from the haplotype's end and run from 0 to width, so a fresh
  // ACGTA needs 3 forward and 2 + 1 = 3 backward columns.
  struct Step {
    std::string hap;
    int split, width, forward, backward;
  };
  // The order matters, because each row's counts depend on the haplotype before it. The fourth row
  // keeps forward 1..4 and adds 5 and 6. The last keeps backward 0..1, computes 2..4, and redoes
  // forward 1..3.
  const std::vector<Step> steps = {
      {"ACGTA", 3, 2, 3, 3},  // fresh: forward 1..3, backward 0..2
      {"ACGTC", 4, 1, 1, 2},  // keeps forward 1..3; forward 4, backward 0..1
      {"ACGTC", 4, 1, 0, 0},  // the same haplotype again computes nothing
      {"ACGTCAA", 6, 1, 2, 2},
      {"TCGTCAA", 3, 4, 3, 3},  // differs at its first base: only the suffix is kept
  };
  const std::string read = "ACGTCA";
  const ReadQuals q = flatQuals(read.size(), 25, 35, 30, 9);
  for (const char* name : kScalarNames) {
    auto e = createEngine(name);
    e->initialize(static_cast<int>(read.size()), 7, 0);
    load(*e, q, static_cast<int>(read.size()));
    double previous = 0;
    for (const Step& s : steps) {
      const bool repeat = s.forward == 0;
      const double got = e->compute(static_cast<int>(read.size()), read.data(), static_cast<int>(s.hap.size()),
                                    s.hap.data(), false);
      EXPECT_EQ(e->split(), s.split) << name << " " << s.hap;
      EXPECT_EQ(e->width(), s.width) << name << " " << s.hap;
      EXPECT_EQ(e->forwardColumns(), s.forward) << name << " " << s.hap;
      EXPECT_EQ(e->backwardColumns(), s.backward) << name << " " << s.hap;
      if (repeat) {
        // Nothing was recomputed, so the value must be identical, not just close.
        EXPECT_EQ(got, previous) << name << " " << s.hap;
      }
      // Reuse can move the cut: ACGTC is cut at 4 here, while a fresh haplotype of five bases is
      // cut at 3. The sums may then round differently, hence a tolerance.
      EXPECT_NEAR(got, computeOne(name, read, q, s.hap), name[0] == 'f' ? 1e-5 : 1e-12) << name << " " << s.hap;
      previous = got;
    }
  }
}

// N matches any base, so each emission is the same and only the haplotype's length can affect the
// score. Lower case and N in the haplotype must make no difference either.
TEST(PairHMMEngine, AllNReadScoresEveryHaplotypeOfOneLengthAlike) {
  const std::string read = "NNNNNNNNNN";
  const ReadQuals q = flatQuals(read.size(), 20);
  const std::vector<std::string> haps = {"ACGTACGTACGTAC", "TTTTTTTTTTTTTT", "GATTACAGATTACA", "acgtnacgtnacgt"};
  for (const char* name : kScalarNames) {
    auto e = createEngine(name);
    e->initialize(static_cast<int>(read.size()), 14, 0);
    load(*e, q, static_cast<int>(read.size()));
    const double first = e->compute(10, read.data(), 14, haps[0].data(), false);
    for (const auto& h : haps) {
      EXPECT_NEAR(e->compute(10, read.data(), 14, h.data(), false), first, name[0] == 'f' ? 1e-5 : 1e-12) << name << " " << h;
    }
  }
}

// Very unlikely reads leave the range of single precision; double stays exact.
TEST(PairHMMEngine, FloatUnderflowsWhereDoubleDoesNot) {
  // Matching all 120 bases wrongly would cost about 4.5 each, but a path that puts most of the
  // read into one insertion loses about 1 per base at gcp 10. The result is thus far below -64.12
  // yet well within double.
  const std::string read(120, 'A'), hap(120, 'C');
  const ReadQuals q = flatQuals(read.size(), 40);
  const double want = static_cast<double>(phmm_test::oracleLog10(read, q, hap));
  ASSERT_LT(want, -64.12);
  EXPECT_NEAR(computeOne("drh", read, q, hap), want, 1e-9);
  EXPECT_NEAR(computeOne("dhr", read, q, hap), want, 1e-9);
  // The float value itself is not compared, only that it lies under the limit at which the front
  // end recomputes in double.
  EXPECT_LT(computeOne("frh", read, q, hap), -64.12);
  EXPECT_LT(computeOne("fhr", read, q, hap), -64.12);
}

TEST(PairHMMEngine, DebugDumpLines) {
  const std::string read = "ACG";
  const ReadQuals q = flatQuals(read.size());
  for (const char* name : kScalarNames) {
    auto e = createEngine(name);
    e->initialize(3, 4, 0);
    load(*e, q, 3);
    testing::internal::CaptureStderr();
    e->compute(3, read.data(), 4, "ACGT", true);
    const std::string out = testing::internal::GetCapturedStderr();
    // s = 2 for a fresh haplotype of 4: two forward pairs, two cut pairs, two by lines, the sum.
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
      lines.push_back(out.substr(at, nl - at));
    }
    // Must be an ASSERT, since the checks below index up to lines[10].
    ASSERT_EQ(lines.size(), 11u) << name << "\n" << out;
    EXPECT_EQ(lines[0].rfind("fx[3,0] = ", 0), 0u) << name;
    EXPECT_EQ(lines[1].rfind("fm[3,1] = ", 0), 0u) << name;
    EXPECT_EQ(lines[4].rfind("fm[2,2] = ", 0), 0u) << name;
    // Backward indices count from the ends: fm[2,2] pairs with bm[1,2] because 2 + 1 covers the 3
    // read bases and 2 + 2 the 4 haplotype bases.
    EXPECT_NE(lines[4].find("\tbm[1,2] = "), std::string::npos) << name;
    EXPECT_EQ(lines[5].rfind("fy[2,2] = ", 0), 0u) << name;
    EXPECT_EQ(lines[8].rfind("by[3,1] = ", 0), 0u) << name;
    EXPECT_EQ(lines[10].rfind("sum = ", 0), 0u) << name;
  }
}

TEST(PairHMMEngine, FactoryNames) {
  EXPECT_NE(dynamic_cast<EngineRH<double>*>(createEngine("drh").get()), nullptr);
  EXPECT_NE(dynamic_cast<EngineRH<float>*>(createEngine("frh").get()), nullptr);
  EXPECT_NE(dynamic_cast<EngineHR<double>*>(createEngine("dhr").get()), nullptr);
  EXPECT_NE(dynamic_cast<EngineHR<float>*>(createEngine("fhr").get()), nullptr);
  // Names are case-sensitive, and an unknown one yields a null pointer instead of an exception, so
  // callers have to test the result.
  EXPECT_EQ(createEngine("xyz"), nullptr);
  EXPECT_EQ(createEngine(""), nullptr);
  EXPECT_EQ(createEngine("DRH"), nullptr);
}

}  // namespace
