// The covariates of base-quality recalibration: the machine cycle and the
// preceding sequence context of every base of a read, as small indexes into
// count arrays (counting) or apply tables (applying), plus the high-quality
// span both passes cut reads to.
#pragma once

#include <cstdint>
#include <memory>

// Cycle values lo..hi have indexes 0..hi-lo; every other cycle has the
// missing index hi-lo+1. An empty range (hi < lo) has the one column 0.
struct CycleDimension {
  int32_t lo = 0;
  int32_t hi = -1;
  int32_t columns() const { return hi < lo ? 1 : hi - lo + 2; }
  int32_t missing() const { return hi < lo ? 0 : hi - lo + 1; }
  int32_t index(int64_t cycle) const { return cycle < lo || cycle > hi ? missing() : static_cast<int32_t>(cycle - lo); }
};

// Four rows of maxCycle entries, the cycle indexes of read positions:
// row 0 forward first-of-pair (cycle j + 1), row 1 reverse (maxCycle - j),
// row 2 forward second-of-pair (-(j + 1)), row 3 reverse second (j - maxCycle).
std::unique_ptr<int32_t[]> buildCycleIndexTable(int32_t maxCycle, int32_t lo, int32_t hi);
// The row of a read: reverse + 2 * (paired and second of pair).
inline int cycleTableRow(uint16_t flag) {
  return ((flag & 0x10) ? 1 : 0) + (((flag & 0x1) && (flag & 0x80)) ? 2 : 0);
}

// Fills indelCycles (length entries) and points *mismatchCycles at the
// mismatch cycle indexes. Discrete platforms (classes 0-3) read them from
// tableRow (the read's row of the cycle index table), and their indel cycles
// are the same but missing for the first and last indelCycleEdge(length)
// positions (indelCycles may then be null: only *mismatchCycles is set);
// flow platforms (5-9) count passes of the flow order TACG and share
// indelCycles. Throws
// InvalidArgument for a discrete read longer than maxCycle and for an
// unsupported platform class.
inline int indelCycleEdge(int length) { return length >= 9 ? 4 : length; }
// A discrete read's mismatch cycle indexes within its row (length at most maxCycle).
inline const int32_t* discreteCycles(const int32_t* tableRow, int length, int32_t maxCycle, bool reverse) {
  return tableRow + (reverse ? maxCycle - length : 0);
}
void computeCycles(const char* bases, int length, int platformClass, bool second, bool reverse,
                   const CycleDimension& dim, int32_t* indelCycles, int32_t maxCycle, const int32_t* tableRow,
                   const int32_t** mismatchCycles);

// Whether a discrete read's cycle indexes (computeCycles' *mismatchCycles)
// are first + step * p for every position, step 1 or -1: true where the
// read's first and last cycles are inside the dimension (the cycles between
// then are too). Sets first and step only then.
bool linearCycles(const int32_t* cycles, int length, int32_t missing, int32_t& first, int& step);

// Context values (k bases packed 2 bits each, the first base of the string in
// the lowest bits, read in sequencing orientation and ending with the base
// itself) of every position into buffer (length entries); positions outside
// the span [start, start + n), the first k - 1 of it in sequencing
// orientation, and windows holding an invalid base get missing (4^k).
void computeContexts(int length, int k, int32_t* buffer, int32_t missing, const char* bases, int start, int n,
                     bool reverse, const int32_t** out);

// Apply-table cell indexes (cycle index * (4^k + 1) + context) of every
// position for two context sizes in one walk over the bases: the contexts as
// computeContexts gives them (missing is 4^k), combined with cycles[p]. Either
// output may be null (its context size is then ignored).
struct CellIndexRequest {
  int k;                   // context size
  const int32_t* cycles;   // cycle index of each position
  int32_t* out;            // length entries, or null
};
void computeCellIndexes(const char* bases, int length, int start, int n, bool reverse, CellIndexRequest first,
                        CellIndexRequest second);

// The span from the first to the last base whose quality is above threshold;
// {0, 0} when there is none.
inline void highQualitySpan(const uint8_t* quals, int length, int threshold, int& start, int& n) {
  int first = 0;
  while (first < length && quals[first] <= threshold) ++first;
  if (first == length) {
    start = n = 0;
    return;
  }
  int last = length - 1;
  while (quals[last] <= threshold) --last;
  start = first;
  n = last - first + 1;
}
