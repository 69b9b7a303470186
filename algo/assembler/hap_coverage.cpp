/*
 * Scores haplotypes by exact substring search and then removes them one per round. evaluateHaps
 * first fills a table of haplotype by sequence weights, from which the covered and unique totals
 * come. The rounds keep a count of remaining holders for each sequence, and those counts decide
 * when weight passes to another haplotype. evaluateHaplotypes only gathers the base pointers and
 * hands them over.
 */
#include "algo/assembler/hap_coverage.h"

#include <algorithm>
#include <cassert>
#include <string_view>

#include "algo/assembler/haplotype.h"

void evaluateHaps(const ReadSequenceSet& readSequenceSet, const std::vector<const char*>& haplotypeBases,
                  std::vector<HapCoverInfo>& orderedHapCoverInfo) {
  orderedHapCoverInfo.clear();
  const int nHap = static_cast<int>(haplotypeBases.size());
  const size_t nSeq = readSequenceSet.sequences.size();
  // cell(h, s) at weights[h * nSeq + s]
  std::vector<int32_t> weights(static_cast<size_t>(nHap) * nSeq, 0);
  std::vector<int32_t> readCovCnt(nSeq, 0);
  std::vector<int32_t> covered(static_cast<size_t>(nHap), 0);
  std::vector<int32_t> unique(static_cast<size_t>(nHap), 0);
  std::vector<bool> dropped(static_cast<size_t>(nHap), false);
  std::vector<std::string_view> haps;
  haps.reserve(static_cast<size_t>(nHap));
  for (const char* h : haplotypeBases) haps.emplace_back(h);
  auto cell = [&](int h, size_t s) -> int32_t& { return weights[static_cast<size_t>(h) * nSeq + s]; };

  for (size_t s = 0; s < nSeq; ++s) {
    const ReadSequence& seq = readSequenceSet.sequences[s];
    const std::string_view text(seq.bases + seq.start, static_cast<size_t>(std::max(seq.stop - seq.start, 0)));
    for (int h = 0; h < nHap; ++h) {
      // An empty text is found in every haplotype, so it can only be unique when there is a single
      // one.
      if (haps[static_cast<size_t>(h)].find(text) == std::string_view::npos) continue;
      cell(h, s) = seq.count;
      ++readCovCnt[s];
      covered[static_cast<size_t>(h)] += seq.count;
    }
  }
  for (size_t s = 0; s < nSeq; ++s) {
    if (readCovCnt[s] != 1) continue;
    for (int h = 0; h < nHap; ++h)
      if (cell(h, s) != 0) unique[static_cast<size_t>(h)] += cell(h, s);
  }
  const std::vector<int32_t> initialUnique = unique;

  for (int round = 0; round < nHap; ++round) {
    int worst_iH = -1;
    for (int h = 0; h < nHap; ++h) {
      if (dropped[static_cast<size_t>(h)]) continue;
      const size_t hh = static_cast<size_t>(h);
      if (worst_iH < 0) {
        worst_iH = h;
        continue;
      }
      const size_t w = static_cast<size_t>(worst_iH);
      // On a full tie the lower index stays the worst, so it is dropped earlier and ends up ranked
      // below its equal.
      if (unique[hh] < unique[w] || (unique[hh] == unique[w] && covered[hh] < covered[w])) worst_iH = h;
    }
    assert(worst_iH >= 0);
    const size_t w = static_cast<size_t>(worst_iH);
    dropped[w] = true;
    orderedHapCoverInfo.push_back(HapCoverInfo{worst_iH, covered[w], initialUnique[w], unique[w], 0});
    for (size_t s = 0; s < nSeq; ++s) {
      if (cell(worst_iH, s) == 0) continue;
      // Weight moves only when exactly one holder is left. A sequence of count 3 held by
      // haplotypes 0 and 2 goes from 2 holders to 1 when 0 is dropped, and 3 is added to
      // unique[2]. The dropped flag must already be set, or the search could credit the haplotype
      // just removed.
      if (--readCovCnt[s] != 1) continue;
      for (int h = 0; h < nHap; ++h) {
        if (dropped[static_cast<size_t>(h)] || cell(h, s) == 0) continue;
        unique[static_cast<size_t>(h)] += cell(h, s);
        break;
      }
    }
  }
  assert((int)orderedHapCoverInfo.size() == nHap);
  for (size_t iR = 0; iR < nSeq; ++iR) assert(readCovCnt[iR] < 2);

  std::reverse(orderedHapCoverInfo.begin(), orderedHapCoverInfo.end());
  int32_t sum = 0;
  for (HapCoverInfo& info : orderedHapCoverInfo) {
    // Runs after the reversal, so the sum starts at the best entry: unique weights 5, 3, 0
    // accumulate to 5, 8, 8.
    sum += info.uniqueWeight;
    info.cumulativeUniqueWeight = sum;
  }
}

void evaluateHaplotypes(const AssemblerBase&, const ReadSequenceSet& set, const std::vector<Haplotype*>& haplotypes,
                        std::vector<HapCoverInfo>& rows) {
  std::vector<const char*> bases;
  bases.reserve(haplotypes.size());
  for (const Haplotype* h : haplotypes) bases.push_back(h->bases);
  evaluateHaps(set, bases, rows);
}
