// Read tests shared by the annotators: the pileup traversal, the adaptor
// boundary, the read markers of the read-likelihood form and the assignment
// of a read to the allele it supports.
#pragma once

#include <cmath>
#include <cstdint>
#include <list>
#include <vector>

#include "algo/vcalgo/annotation_context.h"
#include "readdata/allele.h"
#include "readdata/read/read.h"

// The read's window [start, end): its alignment, cut to the fragment for a
// short-insert pair whose ends face each other.
void adaptorWindow(const Read& read, uint32_t& start, uint32_t& end);

// The sample number the read carries through its read group; -1 without one.
int readSampleNumber(const Read& read);

// The highest and second-highest of row[0, n) (each -infinity when absent);
// NaN entries never count.
void topTwoValues(const double* row, size_t n, double& best, double& second);

// Calls f(read) for every read of a start-ordered pileup that overlaps pos.
template <class F>
void forEachPileupRead(const std::list<Read*>& pileup, int32_t pos, F&& f) {
  const uint32_t site = static_cast<uint32_t>(pos);
  for (Read* read : pileup) {
    if (read->pos > site) break;
    if (read->end <= site) continue;
    f(*read);
  }
}

// Covering read: any REF entry but the marker of a read off the site.
inline bool isCoveringRead(double refEntry) { return !isReadNotOverlapping(refEntry); }
// Informative read: a REF entry that is a number.
inline bool isInformativeRead(double refEntry) { return !std::isnan(refEntry); }

// How far (log10) a read's likelihood must lead the next one for the read to
// support its allele (supportedAllele below).
inline constexpr double kReadSupportMargin = 0.2;

// The allele (0 = REF) a read-likelihood row supports: the first allele with
// the highest value when it beats the second-highest by more than the margin; -1
// otherwise. keptOnly ranks only REF and the kept ALTs; without it a dropped
// ALT that wins assigns nothing.
int supportedAllele(const double* row, const std::vector<Allele>& alts, bool keptOnly);
