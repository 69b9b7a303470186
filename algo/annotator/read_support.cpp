/*
 * Answers questions about a single read: the reference window it counts for, its sample, and the
 * allele its likelihood row favours. The functions keep no state, so annotators can call them in
 * any order.
 */
#include "algo/annotator/read_support.h"

#include <limits>

#include "readdata/sam_header.h"

void adaptorWindow(const Read& read, uint32_t& start, uint32_t& end) {
  start = read.pos;
  end = read.end;
  const int32_t t = read.isize;
  if (t == 0 || t > 100) return;
  // In SAM flags this asks for a paired read with neither itself nor its mate unmapped.
  if ((read.flag & 0xD) != 1) return;
  const bool reverse = (read.flag & 0x10) != 0;
  if (reverse == ((read.flag & 0x20) != 0)) return;
  const int64_t mateStart = read.mpos;
  if (reverse) {
    if (mateStart + 1 < static_cast<int64_t>(read.end)) start = read.mpos;
  } else if (mateStart + t >= static_cast<int64_t>(read.pos)) {
    end = read.pos + static_cast<uint32_t>(t < 0 ? -static_cast<int64_t>(t) : t);
  }
}

int readSampleNumber(const Read& read) { return read.readGroup ? read.readGroup->sampleIndex : -1; }

void topTwoValues(const double* row, size_t n, double& best, double& second) {
  best = second = -std::numeric_limits<double>::infinity();
  for (size_t j = 0; j < n; ++j) {
    if (row[j] > best) {
      second = best;
      best = row[j];
    } else if (row[j] > second) {
      second = row[j];
    }
  }
}

int supportedAllele(const double* row, const std::vector<Allele>& alts, bool keptOnly) {
  const double lowest = -std::numeric_limits<double>::infinity();
  int best = -1;
  double highest = lowest;
  double second = lowest;
  const int n = static_cast<int>(alts.size()) + 1;
  for (int a = 0; a < n; ++a) {
    if (keptOnly && a > 0 && alts[static_cast<size_t>(a - 1)].length == 0) continue;
    const double v = row[a];
    // The strict comparison keeps the first of equal alleles, and best < 0 admits the first ranked
    // one whatever its value.
    if (best < 0 || v > highest) {
      if (best >= 0) second = highest;
      highest = v;
      best = a;
    } else if (v > second) {
      second = v;
    }
  }
  // The negated form also rejects a NaN difference, as between two -infinity values. A lone
  // candidate passes, since its lead is infinite.
  if (best < 0 || !(highest - second > kReadSupportMargin)) return -1;
  if (best > 0 && alts[static_cast<size_t>(best - 1)].length == 0) return -1;
  return best;
}
