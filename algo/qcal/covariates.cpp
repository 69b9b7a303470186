/*
 * Works out the cycle and the sequence context of each base of a read, the covariates that select
 * its calibration cells. computeCycles takes cycles from a prebuilt table on discrete platforms
 * and derives them from the flow order on flow platforms. computeContexts slides a window of k
 * bases over the read, and computeCellIndexes merges given cycles with contexts of one or two
 * sizes into cell numbers. Reverse reads are walked from their last stored base, yet results are
 * written at the stored positions. Output arrays belong to the caller and need room for length
 * entries.
 */
#include "algo/qcal/covariates.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

#include "algo/qcal/recal_tables.h"
#include "base/exception.h"
#include "base/string_util.h"

// The four rows are 1 up to maxCycle, maxCycle down to 1, and both again negated. A shorter read
// fits a descending row from entry maxCycle - length on: with maxCycle 500 and length 100, entry
// 400 of row 1 is cycle 100 and entry 499 is cycle 1.
std::unique_ptr<int32_t[]> buildCycleIndexTable(int32_t maxCycle, int32_t lo, int32_t hi) {
  const CycleDimension dim{lo, hi};
  const size_t m = static_cast<size_t>(maxCycle);
  std::unique_ptr<int32_t[]> table(new int32_t[4 * m]);
  for (size_t j = 0; j < m; ++j) {
    const int64_t c = static_cast<int64_t>(j);
    table[j] = dim.index(c + 1);
    table[m + j] = dim.index(maxCycle - c);
    table[2 * m + j] = dim.index(-(c + 1));
    table[3 * m + j] = dim.index(c - maxCycle);
  }
  return table;
}

namespace {

constexpr char kFlowOrder[] = "TACG";

// The base index of the complement of a byte.
const int32_t* complementIndexTable() {
  // Built on the first call and only read afterwards; C++ initializes a static local once even
  // when several threads arrive together.
  static const std::vector<int32_t> table = [] {
    std::vector<int32_t> t(256);
    for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = baseIndexTable[complementTable[c]];
    return t;
  }();
  return table.data();
}

// Bases taken in one pass over the four flows share a cycle, including runs of the same base.
// TTAGT gets 1 1 1 1 2: T, T, A and G follow the flow order, and the last T needs a new pass. A
// second read counts -1, -2 and so on.
void computeFlowCycles(const char* bases, int length, bool second, bool reverse, const CycleDimension& dim,
                       int32_t* cycles) {
  const int step = second ? -1 : 1;
  int cycle = step;
  const int dir = reverse ? -1 : 1;
  int i = reverse ? length - 1 : 0;
  int left = length;
  auto take = [&](int32_t value) {
    cycles[i] = value;
    i += dir;
    --left;
  };
  while (left > 0) {
    for (int f = 0; f < 4 && left > 0; ++f)
      while (left > 0 && asciiUpper(bases[i]) == kFlowOrder[f]) take(dim.index(cycle));
    if (left == 0) break;
    cycle += step;
    // Invalid bases, and any other byte no flow takes ('*'), so that the walk always advances.
    const int next = asciiUpper(bases[i]);
    // strchr also finds the terminating zero of kFlowOrder, so a zero byte needs its own test or
    // the loop would never get past it.
    if (next == 0 || !strchr(kFlowOrder, next)) take(dim.index(cycle));
  }
}

}  // namespace

// indelCycles may be null only on a discrete platform. On a flow platform it is the buffer that
// both results share.
void computeCycles(const char* bases, int length, int platformClass, bool second, bool reverse,
                   const CycleDimension& dim, int32_t* indelCycles, int32_t maxCycle, const int32_t* tableRow,
                   const int32_t** mismatchCycles) {
  const int32_t missing = dim.missing();
  if (isDiscretePlatform(platformClass)) {
    if (length > maxCycle)
      throw InvalidArgument(formatErrorMessage(
          "cycle %d exceeding the maximum allowed: %d, please use the --cycle_val_max argument to increase the "
          "maximum allowed value, which will increase the memory consumption",
          length, maxCycle));
    const int32_t* cycles = discreteCycles(tableRow, length, maxCycle, reverse);
    *mismatchCycles = cycles;
    if (!indelCycles) return;
    // Indel cycles: the mismatch ones but for the first and last four positions (all of a read under 9).
    const int edge = indelCycleEdge(length);
    std::fill(indelCycles, indelCycles + edge, missing);
    if (length > 2 * edge) std::copy(cycles + edge, cycles + length - edge, indelCycles + edge);
    std::fill(indelCycles + std::max(edge, length - edge), indelCycles + length, missing);
    return;
  }
  if (!isFlowPlatform(platformClass))
    throw InvalidArgument(formatErrorMessage("the specified platform index %d is not supported", platformClass));
  computeFlowCycles(bases, length, second, reverse, dim, indelCycles);
  *mismatchCycles = indelCycles;
}

// Reads only the two ends, which proves a straight run only if neighbours differ by at most 1.
// Indexes 7 6 5 4 3 give first 7 and step -1, as 7 - 3 = 5 - 1. On false, first and step are left
// unchanged.
bool linearCycles(const int32_t* cycles, int length, int32_t missing, int32_t& first, int& step) {
  if (length <= 0) return false;
  const int32_t a = cycles[0], b = cycles[length - 1];
  if (a == missing || b == missing || (b - a != length - 1 && a - b != length - 1)) return false;
  first = a;
  step = b >= a ? 1 : -1;
  return true;
}

// Needs k of at least 1. Positions outside the span, and those with fewer than k valid bases
// behind them, keep missing.
void computeContexts(int length, int k, int32_t* buffer, int32_t missing, const char* bases, int start, int n,
                     bool reverse, const int32_t** out) {
  *out = buffer;
  std::fill(buffer, buffer + length, missing);
  if (n < k) return;
  const int topShift = 2 * (k - 1);
  uint32_t value = 0;
  int run = 0;  // valid bases ending at the current position, in sequencing orientation
  // One loop per direction: no branch on the strand per base.
  auto step = [&](int i, int32_t b) {
    if (b == kBaseIndexInvalid) {
      run = 0;
      return;
    }
    // The newest base enters at the top and the oldest falls out at the bottom: with k = 2, codes
    // 1 then 3 give 4, then 1 + 12 = 13. value is not cleared at an invalid base, since k further
    // shifts push the old bases out before run reaches k again.
    value = (value >> 2) | static_cast<uint32_t>(b) << topShift;
    if (++run >= k) buffer[i] = static_cast<int32_t>(value);
  };
  if (reverse) {
    const int32_t* complementIndex = complementIndexTable();
    for (int i = start + n - 1; i >= start; --i) step(i, complementIndex[static_cast<uint8_t>(bases[i])]);
  } else {
    for (int i = start; i < start + n; ++i) step(i, baseIndexTable[static_cast<uint8_t>(bases[i])]);
  }
}

// A cell number is cycle x rows + context, with 4^k + 1 rows. For k = 2, cycle index 3 without a
// context gives 3 x 17 + 16 = 67.
void computeCellIndexes(const char* bases, int length, int start, int n, bool reverse, CellIndexRequest first,
                        CellIndexRequest second) {
  // After the swap a single request is always in first, so only second needs testing later.
  if (!first.out) std::swap(first, second);
  if (!first.out) return;
  const bool two = second.out != nullptr;
  const int k1 = first.k, k2 = two ? second.k : first.k;
  const int kMax = std::max(k1, k2);
  const int32_t missing1 = int32_t{1} << (2 * k1), missing2 = int32_t{1} << (2 * k2);
  const int32_t rows1 = missing1 + 1, rows2 = missing2 + 1;
  const int32_t* c1 = first.cycles;
  const int32_t* c2 = second.cycles;
  int32_t* o1 = first.out;
  int32_t* o2 = second.out;
  auto outside = [&](int from, int to) {
    for (int p = from; p < to; ++p) o1[p] = c1[p] * rows1 + missing1;
    if (two)
      for (int p = from; p < to; ++p) o2[p] = c2[p] * rows2 + missing2;
  };
  outside(0, start);
  outside(start + n, length);
  // The longer context holds the shorter one in its top bits: the newest base
  // sits highest, so k bases of it are value >> 2 (kMax - k).
  const int topShift = 2 * (kMax - 1);
  // With sizes 2 and 1, a value of 13 is shifted by 0 and by 2, giving 13 and 3, the newest base
  // alone.
  const int shift1 = 2 * (kMax - k1), shift2 = 2 * (kMax - k2);
  uint32_t value = 0;
  int run = 0;  // valid bases ending at the current position, in sequencing orientation
  auto step = [&](int i, int32_t b) {
    if (b == kBaseIndexInvalid) {
      run = 0;
    } else {
      value = (value >> 2) | static_cast<uint32_t>(b) << topShift;
      ++run;
    }
    // Each size tests run on its own, so after an invalid base the shorter context becomes usable
    // again sooner.
    o1[i] = c1[i] * rows1 + (run >= k1 ? static_cast<int32_t>(value >> shift1) : missing1);
    if (two) o2[i] = c2[i] * rows2 + (run >= k2 ? static_cast<int32_t>(value >> shift2) : missing2);
  };
  if (reverse) {
    const int32_t* complementIndex = complementIndexTable();
    for (int i = start + n - 1; i >= start; --i) step(i, complementIndex[static_cast<uint8_t>(bases[i])]);
  } else {
    for (int i = start; i < start + n; ++i) step(i, baseIndexTable[static_cast<uint8_t>(bases[i])]);
  }
}

