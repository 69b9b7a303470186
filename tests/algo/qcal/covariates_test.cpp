/*
 * Checks how the bases of a read become table indexes: a cycle for each position, a context of the
 * last k bases, and both joined into one cell index. The helpers at the top run the tested
 * functions and copy the results out, so that expectations can be plain vectors. Cycles need a
 * table from buildCycleIndexTable first, with one row of maxCycle entries per combination of
 * strand and mate. A position without a cycle or context still gets an index, the one past the
 * real ones, and many cases here pin down which positions those are.
 */
#include "algo/qcal/covariates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/exception.h"

namespace {

struct Cycles {
  std::vector<int32_t> mismatch;
  std::vector<int32_t> indel;
};

// Cycle values (not indexes) of a read, with -9999 for the missing index.
Cycles cyclesOf(const char* bases, int platformClass, bool second, bool reverse, int maxCycle = 500) {
  const CycleDimension dim{-maxCycle, maxCycle};
  auto table = buildCycleIndexTable(maxCycle, dim.lo, dim.hi);
  const int length = static_cast<int>(strlen(bases));
  // Row order is first of pair forward, first reverse, second forward, second reverse. A reverse
  // second read takes row 3, which begins at entry 3 * 500 = 1500 with the default maximum.
  const int row = (reverse ? 1 : 0) + (second ? 2 : 0);
  std::vector<int32_t> indel(static_cast<size_t>(length));
  const int32_t* mismatch = nullptr;
  computeCycles(bases, length, platformClass, second, reverse, dim, indel.data(), maxCycle,
                table.get() + row * maxCycle, &mismatch);
  auto value = [&](int32_t index) { return index == dim.missing() ? -9999 : index + dim.lo; };
  // computeCycles returns the mismatch cycles only through a pointer, so the values are copied
  // while the table and the indel buffer are still alive.
  Cycles out;
  for (int p = 0; p < length; ++p) {
    out.mismatch.push_back(value(mismatch[p]));
    out.indel.push_back(value(indel[static_cast<size_t>(p)]));
  }
  return out;
}

// A negative n stands for the whole read, which leaves 0 free to mean an empty span. The result is
// copied because the buffer it may lie in ends with this call.
std::vector<int32_t> contextsOf(const char* bases, int k, bool reverse, int start = 0, int n = -1) {
  const int length = static_cast<int>(strlen(bases));
  std::vector<int32_t> buffer(2 * static_cast<size_t>(length));
  const int32_t* out = nullptr;
  computeContexts(length, k, buffer.data(), 1 << (2 * k), bases, start, n < 0 ? length : n, reverse, &out);
  return std::vector<int32_t>(out, out + length);
}

constexpr int M = -9999;

}  // namespace

TEST(Covariates, DiscreteCycles) {
  Cycles c = cyclesOf("ACG", 0, false, false);
  EXPECT_EQ(c.mismatch, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(c.indel, (std::vector<int32_t>{M, M, M}));
  // The index of cycle 1 is 501 with lo = -500.
  const CycleDimension dim{-500, 500};
  EXPECT_EQ(dim.index(1), 501);
  // The 1001 cycles from -500 to 500 take indexes 0 to 1000, so the missing index is the next one.
  EXPECT_EQ(dim.missing(), 1001);

  // In reverse, position p has cycle length - p, negated for the second of a pair: position 0 of
  // 10 bases gives -10. Indel cycles leave out four bases at each end, so only positions 4 and 5
  // keep theirs.
  c = cyclesOf("ACGTACGTAC", 0, true, true);
  EXPECT_EQ(c.mismatch, (std::vector<int32_t>{-10, -9, -8, -7, -6, -5, -4, -3, -2, -1}));
  EXPECT_EQ(c.indel, (std::vector<int32_t>{M, M, M, M, -6, -5, M, M, M, M}));
  c = cyclesOf("ACGTACGTA", 3, false, true);
  EXPECT_EQ(c.mismatch, (std::vector<int32_t>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(c.indel, (std::vector<int32_t>{M, M, M, M, 5, M, M, M, M}));
  c = cyclesOf("ACGT", 2, true, false);
  EXPECT_EQ(c.mismatch, (std::vector<int32_t>{-1, -2, -3, -4}));
}

// Reads of every row whose cycles run inside, up to and past the table's
// cycles: linear exactly when no index is missing, and then equal to the array.
TEST(Covariates, LinearCyclesNearTheTableBounds) {
  const int32_t maxCycle = 40;
  // With -20 to 20 a read stops being linear at length 21. With 1 to 40 no second of pair is
  // linear. With -40 to -3 no read is, since even a second of pair contains cycle -1.
  for (const CycleDimension dim : {CycleDimension{-20, 20}, CycleDimension{1, 40}, CycleDimension{-40, -3}}) {
    auto table = buildCycleIndexTable(maxCycle, dim.lo, dim.hi);
    for (int row = 0; row < 4; ++row)
      for (int length = 1; length <= maxCycle; ++length) {
        const std::string bases(static_cast<size_t>(length), 'A');
        const int32_t* cycles = nullptr;
        computeCycles(bases.data(), length, 0, row >= 2, row & 1, dim, nullptr, maxCycle,
                      table.get() + row * maxCycle, &cycles);
        bool anyMissing = false;
        for (int p = 0; p < length; ++p) anyMissing |= cycles[p] == dim.missing();
        int32_t first = -1;
        int step = 0;
        const std::string where = "row " + std::to_string(row) + " length " + std::to_string(length) + " lo " +
                                  std::to_string(dim.lo);
        ASSERT_EQ(linearCycles(cycles, length, dim.missing(), first, step), !anyMissing) << where;
        if (anyMissing) continue;
        // A read of one base has no slope of its own but must still report a step of 1 or -1.
        ASSERT_TRUE(step == 1 || step == -1) << where;
        for (int p = 0; p < length; ++p) ASSERT_EQ(cycles[p], first + step * p) << where << " position " << p;
      }
  }
  int32_t first = 0;
  int step = 0;
  // An empty read has no first cycle to report, so the answer is false even though no index is
  // missing.
  EXPECT_FALSE(linearCycles(nullptr, 0, 0, first, step));
}

TEST(Covariates, CyclesBeyondTheMaximumAndUnsupportedPlatforms) {
  try {
    cyclesOf("ACGTAC", 0, false, false, 5);
    FAIL();
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(),
                 "Error: cycle 6 exceeding the maximum allowed: 5, please use the --cycle_val_max argument to "
                 "increase the maximum allowed value, which will increase the memory consumption");
  }
  // Five bases end exactly at cycle 5, so the maximum itself is still allowed.
  EXPECT_NO_THROW(cyclesOf("ACGTA", 0, false, false, 5));
  for (int pc : {4, 10, -1}) {
    try {
      cyclesOf("ACGT", pc, false, false);
      FAIL() << pc;
    } catch (const InvalidArgument& e) {
      EXPECT_EQ(std::string(e.what()), "Error: the specified platform index " + std::to_string(pc) + " is not supported");
    }
  }
}

TEST(Covariates, FlowCycles) {
  Cycles c = cyclesOf("TTAGGCA", 5, false, false);
  // The flows of one cycle run T, A, C, G. TT, A and GG fit into cycle 1 in that order. C comes
  // before G in the flows, so it waits for cycle 2, and the last A then needs cycle 3.
  EXPECT_EQ(c.mismatch, (std::vector<int32_t>{1, 1, 1, 1, 1, 2, 3}));
  // Flow platforms have no four-base margin: indel cycles equal mismatch cycles up to both ends.
  EXPECT_EQ(c.indel, c.mismatch);
  // Second of pair counts down; reverse reads walk from the end.
  EXPECT_EQ(cyclesOf("TTAGGCA", 6, true, false).mismatch, (std::vector<int32_t>{-1, -1, -1, -1, -1, -2, -3}));
  // Read from its end this is TTAGGCA, so the cycles are those of the first case in reverse order.
  // The bases are not complemented: AATCCGT would already leave cycle 1 at its T.
  EXPECT_EQ(cyclesOf("ACGGATT", 9, false, true).mismatch, (std::vector<int32_t>{3, 2, 1, 1, 1, 1, 1}));
  // An invalid base takes the next cycle and is stepped over.
  EXPECT_EQ(cyclesOf("TNT", 5, false, false).mismatch, (std::vector<int32_t>{1, 2, 2}));
  // Lower case compares as upper case; a base no flow takes still ends the walk.
  EXPECT_EQ(cyclesOf("tta", 5, false, false).mismatch, (std::vector<int32_t>{1, 1, 1}));
  EXPECT_EQ(cyclesOf("T*T", 8, false, false).mismatch, (std::vector<int32_t>{1, 2, 2}));
}

TEST(Covariates, Contexts) {
  // Contexts of two bases use 0 to 15, so 4^2 = 16 marks a position that has none.
  constexpr int e = 16;
  // A, C, G, T count as 0 to 3 and the newest base weighs most: AC is 0 + 4 * 1 = 4, CG is 1 + 4 *
  // 2 = 9 and GT is 2 + 4 * 3 = 14.
  EXPECT_EQ(contextsOf("ACGT", 2, false), (std::vector<int32_t>{e, 4, 9, 14}));
  EXPECT_EQ(contextsOf("ACNGT", 2, false), (std::vector<int32_t>{e, 4, e, e, 14}));
  // Reverse contexts are built from the complement, starting at the last base. ACGT is its own
  // reverse complement, so the forward values appear back to front.
  EXPECT_EQ(contextsOf("ACGT", 2, true), (std::vector<int32_t>{14, 9, 4, e}));
  EXPECT_EQ(contextsOf("ACGTA", 3, false), (std::vector<int32_t>{64, 64, 0 + 4 + 32, 1 + 8 + 48, 2 + 12 + 0}));
  // Outside the span, and a span shorter than k.
  EXPECT_EQ(contextsOf("ACGTA", 2, false, 1, 3), (std::vector<int32_t>{e, e, 9, 14, e}));
  EXPECT_EQ(contextsOf("ACGTA", 3, false, 1, 2), (std::vector<int32_t>{64, 64, 64, 64, 64}));
  EXPECT_EQ(contextsOf("ACGT", 2, false, 0, 0), (std::vector<int32_t>{e, e, e, e}));
  // Reverse with an invalid base: the next k - 1 positions leftwards are missing.
  EXPECT_EQ(contextsOf("ACNGT", 2, true), (std::vector<int32_t>{14, e, e, 4, e}));
}

TEST(Covariates, HighQualitySpan) {
  const struct {
    // Only low qualities at the ends are trimmed, where low includes the threshold 2 itself. In
    // the first case the 2 at position 3 stays, because it lies between two bases of 30.
    std::vector<uint8_t> quals;
    int start, n;
  } cases[] = {{{2, 2, 30, 2, 30, 2}, 2, 3}, {{30, 30}, 0, 2}, {{2, 1, 0}, 0, 0}, {{3}, 0, 1}, {{}, 0, 0}};
  for (const auto& c : cases) {
    int start = -1, n = -1;
    highQualitySpan(c.quals.data(), static_cast<int>(c.quals.size()), 2, start, n);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(n, c.n);
  }
}

TEST(Covariates, EmptyCycleRangeHasOneColumn) {
  // Here lo is above hi, so the range is empty and only the missing column is left, at index 0.
  // The difference hi - lo does not fit into 32 bits.
  const CycleDimension dim{2147483647, -2147483647};
  EXPECT_EQ(dim.columns(), 1);
  EXPECT_EQ(dim.index(5), 0);
  auto table = buildCycleIndexTable(10, dim.lo, dim.hi);
  // Four rows of 10 entries make the 40 that are checked.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(table[i], 0);
}

// The one-walk cell indexes of the apply path against computeContexts of each
// context size: random reads with invalid bases, both strands, every span.
TEST(Covariates, CellIndexesEqualContextsOfEachSize) {
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  const char letters[] = "ACGTACGTACGTNacgt*";
  const std::pair<int, int> sizes[] = {{2, 3}, {3, 2}, {1, 8}, {4, 4}, {2, 2}};
  for (int trial = 0; trial < 300; ++trial) {
    const int length = 1 + static_cast<int>(next() % 40);
    std::string bases;
    for (int i = 0; i < length; ++i) bases += letters[next() % (sizeof letters - 1)];
    // The start is below the length and n at most length - start, so the span never leaves the
    // read but may be empty.
    const int start = static_cast<int>(next() % static_cast<uint32_t>(length));
    const int n = static_cast<int>(next() % static_cast<uint32_t>(length - start + 1));
    const bool reverse = next() & 1;
    const auto [k1, k2] = sizes[trial % 5];
    std::vector<int32_t> cycles1(static_cast<size_t>(length)), cycles2(static_cast<size_t>(length));
    for (int p = 0; p < length; ++p) {
      cycles1[static_cast<size_t>(p)] = static_cast<int32_t>(next() % 300);
      cycles2[static_cast<size_t>(p)] = static_cast<int32_t>(next() % 300);
    }
    std::vector<int32_t> out1(static_cast<size_t>(length), -1), out2(static_cast<size_t>(length), -1);
    // A null output asks for one context size only. The cycle of 3 shares no factor with the 5
    // size pairs, so each pair is met both with and without a second output.
    const bool both = trial % 3 != 0;
    computeCellIndexes(bases.c_str(), length, start, n, reverse, {k1, cycles1.data(), out1.data()},
                       {k2, cycles2.data(), both ? out2.data() : nullptr});
    const auto c1 = contextsOf(bases.c_str(), k1, reverse, start, n);
    const auto c2 = contextsOf(bases.c_str(), k2, reverse, start, n);
    for (int p = 0; p < length; ++p) {
      const size_t i = static_cast<size_t>(p);
      // Each cycle owns 4^k + 1 cells, the extra one for a missing context. With k = 2, cycle 3
      // and context 9 give 3 * 17 + 9 = 60.
      ASSERT_EQ(out1[i], cycles1[i] * ((1 << (2 * k1)) + 1) + c1[i]) << bases << " " << p << " " << reverse;
      ASSERT_EQ(out2[i], both ? cycles2[i] * ((1 << (2 * k2)) + 1) + c2[i] : -1) << bases << " " << p;
    }
  }
}
