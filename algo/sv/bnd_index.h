// Breakend pairs: the two pair tests that find two breakpoint records to be
// the two ends of one rearrangement, the BNDIndex they make, and the inserted
// bases between the two junctions.
//
// In both tests the first record s is seen through R, the reverse complement
// of its packed sequence, held in a word buffer after pad padding bases; in R
// its anchor comes first and its junction is at anchorLen(s). The second
// record t is used in its own packed form, junction at clipLen(t).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "algo/sv/sv_junction_match.h"
#include "algo/sv/sv_point_record.h"

namespace sv {

// K-mer codes of a record's reverse complement, for the third-stage filter.
using KmerSet = std::unordered_set<uint64_t>;

struct BNDIndex {
  std::string insertFirst;   // inserted bases as the first breakend's ALT shows them
  std::string insertSecond;  // the same as the second breakend's ALT shows them
  PointMtStruct* first = nullptr;
  PointMtStruct* second = nullptr;
  int32_t contigFirst = 0;
  int32_t contigSecond = 0;
  int32_t posFirst = 0;   // s's breakpoint position after the shift correction
  int32_t posSecond = 0;  // t's breakpoint position
  int32_t shift = 0;      // positive: bases between the junctions
  // Match extents; insertion pairs keep read counts here instead.
  int32_t extentA = 0;
  int32_t extentB = 0;
  // Read pairs counted by the third stage.
  int32_t countA = 0;
  int32_t countB = 0;
};

// Both records of a pair active; retiring a pair retires both.
inline bool pairActive(const BNDIndex& pair, const std::vector<PMUGroup>& groups) {
  return isActive(*pair.first, groups) && isActive(*pair.second, groups);
}
inline void retirePair(BNDIndex& pair, std::vector<PMUGroup>& groups) {
  retireRecord(*pair.first, groups);
  retireRecord(*pair.second, groups);
}

// Breakend pairs by contig name and a key (the first record's index, or its
// position); the map owns its pairs.
using BndPairList = std::vector<std::unique_ptr<BNDIndex>>;
using BndPairMap = std::map<std::string, std::map<uint32_t, BndPairList>>;

// Insertion pairs, held by value, by contig name and a key (the index of the
// earlier record, or the pair's position). Read-pair ranges point into the
// lists, so they must not grow once ranges are made.
using InsertionPairMap = std::map<std::string, std::map<uint32_t, std::vector<BNDIndex>>>;

// The shift bases of R after s's junction that the match covers, as the two
// breakends show them: (insertFirst, insertSecond). Both empty when shift <= 0
// or the match ends at the junction. start and length are the matched stretch
// in R.
std::pair<std::string, std::string> junctionInsert(int32_t shift, const uint64_t* rWords, int32_t start,
                                                   int32_t anchorLenS, int32_t length, bool firstReversed,
                                                   bool secondReversed, uint32_t pad);

// The second-stage test: t's junction seed looked up in the k-mer index of R
// and extended (seedJunctionMatch). rWords holds R (length lenR) after
// reversePad(lenR) padding bases. Within one contig a pair needs minSvSize <
// |pos(t) - pos(s)| <= maxDistance. matchFloor is the initial shift of the
// seed match. Returns the pair (extentA = backward, extentB = forward extent)
// or null.
std::unique_ptr<BNDIndex> testSeedPair(const KmerIndex& index, PointMtStruct* s, const uint64_t* rWords, int32_t lenR,
                                       PointMtStruct* t, int32_t contigS, int32_t contigT, bool sIsLeft,
                                       uint32_t minSvSize, uint32_t maxDistance, uint32_t seedFloor, int32_t slack,
                                       int32_t k, int32_t anchorLenS, int32_t matchFloor);

// What the third-stage test compares: s through R, t packed.
struct ShiftPairInput {
  PointMtStruct* s = nullptr;
  PointMtStruct* t = nullptr;
  const uint64_t* rWords = nullptr;
  int32_t lenR = 0;
  uint32_t pad = 0;
  int32_t contigS = 0;
  int32_t contigT = 0;
  int32_t minLen = 0;
  int32_t minFlank = 0;
};

// Whether any of t's candidate k-mers (its three seeds, and the k bases where
// its junction faces s's at shift 0 and past both clips) is in s's set; codes
// masked with mask. An empty set lets nothing through.
bool seedPrefilter(const PointMtStruct& s, const PointMtStruct& t, const KmerSet& kmers, int32_t k, uint64_t mask);

// checkPartialMatch2 at junction shift i; the pair (extentA = forward run,
// extentB = backward run + 1) or null, also when a side 'R' junction would
// move to position 0 or before.
std::unique_ptr<BNDIndex> testPairAtShift(const ShiftPairInput& in, int32_t i);

// Tries shifts 0, -1, .., -maxShift, then 1, .., maxShift until one gives a
// pair.
template <class TryShift>
std::unique_ptr<BNDIndex> shiftScan(int32_t maxShift, TryShift&& tryShift) {
  if (maxShift < 0) return nullptr;
  for (int32_t i = 0; i >= -maxShift; --i) {
    if (auto pair = tryShift(i)) return pair;
  }
  for (int32_t i = 1; i <= maxShift; ++i) {
    if (auto pair = tryShift(i)) return pair;
  }
  return nullptr;
}

// The third-stage test: both records active, far enough apart on one contig,
// t at least minLen long, past seedPrefilter, then shiftScan. rWords holds R
// (length lenR) after pad padding bases; kmers are s's k-mer codes.
std::unique_ptr<BNDIndex> testShiftPair(PointMtStruct* s, PointMtStruct* t, const KmerSet& kmers,
                                        const uint64_t* rWords, int32_t lenR, uint32_t pad, int32_t contigS,
                                        int32_t contigT, const std::vector<PMUGroup>& groups, uint32_t minSvSize,
                                        uint32_t maxDistance, int32_t minLen, int32_t minFlank, int32_t maxShift,
                                        int32_t k, uint64_t mask);

}  // namespace sv
