/*
 * Tests whether two breakpoint records match across their junctions and builds a BNDIndex when
 * they do. testSeedPair relies on one seeded match against the k-mer index of R, while
 * testShiftPair filters by k-mers and then has shiftScan call testPairAtShift shift by shift. Both
 * tests apply distanceAllows and cut the inserted bases with junctionInsert. A pair keeps plain
 * pointers to its two records, so the records must outlive it.
 */
#include "algo/sv/bnd_index.h"

#include <algorithm>
#include <cstdlib>

namespace sv {

namespace {

// Records on one contig pair only at a distance in (minSvSize, maxDistance].
bool distanceAllows(const PointMtStruct& s, const PointMtStruct& t, int32_t contigS, int32_t contigT,
                    uint32_t minSvSize, uint32_t maxDistance) {
  if (contigS != contigT) return true;
  // Widened to 64 bits so that the subtraction cannot overflow. With minSvSize 50 and maxDistance
  // 1000, a gap of 50 fails while 51 and 1000 pass.
  const int64_t apart = std::llabs(int64_t{t.pos} - int64_t{s.pos});
  return apart > int64_t{minSvSize} && apart <= int64_t{maxDistance};
}

}  // namespace

std::pair<std::string, std::string> junctionInsert(int32_t shift, const uint64_t* rWords, int32_t start,
                                                   int32_t anchorLenS, int32_t length, bool firstReversed,
                                                   bool secondReversed, uint32_t pad) {
  std::pair<std::string, std::string> out;
  if (shift <= 0) return out;
  // Matched bases of R beyond s's junction: start 90, length 13 and anchorLenS 100 leave 3, so a
  // shift of 5 yields only 3 bases.
  const int32_t after = start + length - anchorLenS;
  if (after <= 0) return out;
  const size_t n = static_cast<size_t>(std::min(shift, after));
  const size_t from = size_t{pad} + static_cast<size_t>(anchorLenS);
  appendPackedBases(rWords, from, n, firstReversed, out.first);
  appendPackedBases(rWords, from, n, secondReversed, out.second);
  return out;
}

std::unique_ptr<BNDIndex> testSeedPair(const KmerIndex& index, PointMtStruct* s, const uint64_t* rWords, int32_t lenR,
                                       PointMtStruct* t, int32_t contigS, int32_t contigT, bool sIsLeft,
                                       uint32_t minSvSize, uint32_t maxDistance, uint32_t seedFloor, int32_t slack,
                                       int32_t k, int32_t anchorLenS, int32_t matchFloor) {
  if (!distanceAllows(*s, *t, contigS, contigT, minSvSize, maxDistance)) return nullptr;
  if (!hasClipAndAnchor(*s) || !hasClipAndAnchor(*t)) return nullptr;
  int32_t p = breakpointPosition(*s);
  SeedMatch m;
  m.shift = matchFloor;
  // The required total rises to t's clip length when that exceeds seedFloor: a floor of 30 and a
  // clip of 42 give 42.
  const int32_t minTotal = static_cast<int32_t>(std::max<uint32_t>(seedFloor, t->clipLen));
  seedJunctionMatch(rWords, lenR, t->packed, static_cast<int32_t>(totalLength(*t)), t->junctionSeed, index,
                    t->seedOffset, k, minTotal, anchorLenS, slack, s->side, p, m);
  if (m.mismatch) return nullptr;
  auto pair = std::make_unique<BNDIndex>();
  std::tie(pair->insertFirst, pair->insertSecond) = junctionInsert(
      m.shift, rWords, m.startR, anchorLenS, m.total, sIsLeft, t->side == 'R', reversePad(static_cast<uint32_t>(lenR)));
  pair->first = s;
  pair->second = t;
  pair->contigFirst = contigS;
  pair->contigSecond = contigT;
  pair->posFirst = p;
  pair->posSecond = breakpointPosition(*t);
  pair->shift = m.shift;
  // The backward extent goes first here but second in testPairAtShift, so code reading the extents
  // must know which test made the pair.
  pair->extentA = m.back;
  pair->extentB = m.fwd;
  return pair;
}

bool seedPrefilter(const PointMtStruct& s, const PointMtStruct& t, const KmerSet& kmers, int32_t k, uint64_t mask) {
  if (kmers.empty()) return false;
  if (kmers.contains(t.junctionSeed) || kmers.contains(t.lastSeed) || kmers.contains(t.firstSeed)) return true;
  const int64_t lenT = totalLength(t);
  // At shift 0, base x of R faces base x - delta of t. With anchorLen 30 and clipLen 50, delta is
  // -20 and R's first base faces base 20 of t, so the k-mer is read from there if it fits in t.
  const int64_t delta = int64_t{s.anchorLen} - t.clipLen;
  const uint32_t uk = static_cast<uint32_t>(k);
  if (delta < 0 && k - delta <= lenT && kmers.contains(packedKmer(t.packed, static_cast<size_t>(-delta), uk) & mask)) {
    return true;
  }
  // With clips of 20 and 50 and k 21, q is 71 and the k-mer covers bases 50 to 70 of t; the bounds
  // keep the read inside t.
  const int64_t q = 1 + int64_t{s.clipLen} + t.clipLen;
  return k <= q && q < lenT && kmers.contains(packedKmer(t.packed, static_cast<size_t>(q - k), uk) & mask);
}

std::unique_ptr<BNDIndex> testPairAtShift(const ShiftPairInput& in, int32_t i) {
  const PointMtStruct& s = *in.s;
  const PointMtStruct& t = *in.t;
  const int32_t delta = int32_t{s.anchorLen} - t.clipLen;
  const int32_t minOverlap = std::max({in.minLen, int32_t{s.clipLen}, int32_t{t.clipLen}});
  const PartialMatch m = checkPartialMatch2(in.rWords, in.lenR, in.pad, t.packed, static_cast<int32_t>(totalLength(t)),
                                            delta + i, minOverlap, s.anchorLen, t.clipLen, in.minFlank);
  if (m.mismatch) return nullptr;
  int32_t p = breakpointPosition(s);
  // A negative shift moves s's breakpoint by its size, down for side 'R' and up otherwise: from
  // 1000, i = -3 gives 997 or 1003. A positive shift leaves the position alone and can yield
  // inserted bases instead.
  if (i < 0) {
    if (s.side == 'R' && p + i <= 0) return nullptr;
    p += s.side == 'R' ? i : -i;
  }
  auto pair = std::make_unique<BNDIndex>();
  std::tie(pair->insertFirst, pair->insertSecond) =
      junctionInsert(i, in.rWords, m.startX, s.anchorLen, m.overlap, s.side == 'L', t.side == 'R', in.pad);
  pair->first = in.s;
  pair->second = in.t;
  pair->contigFirst = in.contigS;
  pair->contigSecond = in.contigT;
  pair->posFirst = p;
  pair->posSecond = breakpointPosition(t);
  pair->shift = i;
  pair->extentA = m.fwd;
  pair->extentB = m.bwd;
  return pair;
}

std::unique_ptr<BNDIndex> testShiftPair(PointMtStruct* s, PointMtStruct* t, const KmerSet& kmers,
                                        const uint64_t* rWords, int32_t lenR, uint32_t pad, int32_t contigS,
                                        int32_t contigT, const std::vector<PMUGroup>& groups, uint32_t minSvSize,
                                        uint32_t maxDistance, int32_t minLen, int32_t minFlank, int32_t maxShift,
                                        int32_t k, uint64_t mask) {
  // The record tests come first, so that the k-mer lookups and the shift scan run only for pairs
  // that can still pass.
  if (!isActive(*s, groups) || !isActive(*t, groups)) return nullptr;
  if (!distanceAllows(*s, *t, contigS, contigT, minSvSize, maxDistance)) return nullptr;
  if (static_cast<int64_t>(totalLength(*t)) < minLen) return nullptr;
  if (!hasClipAndAnchor(*s) || !hasClipAndAnchor(*t)) return nullptr;
  if (!seedPrefilter(*s, *t, kmers, k, mask)) return nullptr;
  const ShiftPairInput in{s, t, rWords, lenR, pad, contigS, contigT, minLen, minFlank};
  // The first matching shift wins, so shift 0 and the negative shifts take precedence over those
  // that insert bases.
  return shiftScan(maxShift, [&](int32_t i) { return testPairAtShift(in, i); });
}

}  // namespace sv
