/*
 * Tests whether two clip pairs are the two ends of one inversion and, if so, records it.
 * testInversionPairs sorts each pair into an 'L' and an 'R' slot, then links the pairs either by
 * matching clips to the other pair's anchors, when both gaps are small, or by overlapping whole
 * reads in joinInversionReads. Both ways yield two junction sequences with their junction offsets.
 * Every refusal comes before the first change to the context, so a false result leaves the shared
 * lists and groups untouched.
 */
#include "algo/sv/sv_inversion_calls.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace sv {

namespace {


// x[fromX ..] against y[fromY ..] over the shorter remaining length; a
// negative length is a disagreement.
bool agree(std::string_view x, int64_t fromX, std::string_view y, int64_t fromY) {
  // An overlap of zero bases counts as agreement. With 30 bases of x from 0 and 50 of y from 4, n
  // = min(30, 46) = 30.
  const int64_t n = std::min(static_cast<int64_t>(x.size()) - fromX, static_cast<int64_t>(y.size()) - fromY);
  if (n < 0) return false;
  return std::memcmp(x.data() + fromX, y.data() + fromY, static_cast<size_t>(n)) == 0;
}

// How many bases of b lie before a's junction in rc(a) at the first exact
// overlap, b laid from passing the junction by one base onwards; -1 when none.
// With either read empty, |a| - ja (failure when negative).
int64_t basesBeforeJunction(std::string_view a, std::string_view b, int32_t ja) {
  const int64_t la = static_cast<int64_t>(a.size());
  const int64_t lb = static_cast<int64_t>(b.size());
  const int64_t t = la - ja;
  if (a.empty() || b.empty()) return t < 0 ? -1 : t;
  const std::string rc = reverseComplement(a);
  // i is where b starts on rc(a). With |a| = 100, ja = 40 and |b| = 50, t is 60 and i runs from 11
  // to 59; a match at i = 30 returns 30. The smallest matching i wins, which puts the most bases
  // of b before the junction. A b of one base leaves the range empty and fails.
  for (int64_t i = t - lb + 1; i < t; ++i) {
    // A negative i means that b starts ahead of rc(a), so its first -i bases are left out of the
    // comparison.
    const int64_t fromA = std::max<int64_t>(i, 0);
    const int64_t fromB = std::max<int64_t>(-i, 0);
    const int64_t n = std::min(la - fromA, lb - fromB);
    if (n < 0) continue;
    if (std::memcmp(rc.data() + fromA, b.data() + fromB, static_cast<size_t>(n)) == 0) return t - i;
  }
  return -1;
}

std::string concat(std::string_view x, std::string_view y) {
  std::string s;
  s.reserve(x.size() + y.size());
  s.append(x).append(y);
  return s;
}

std::string rcOf(std::string_view x) { return reverseComplement(x); }

std::string readOf(const PointMtStruct* r) { return r != nullptr ? decodeRead(*r) : std::string(); }

}  // namespace

InversionJoin joinInversionReads(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2,
                                 int32_t ja1, int32_t ja2, int32_t jb1, int32_t jb2, int orientation) {
  InversionJoin j;
  const int64_t r = basesBeforeJunction(a1, b1, ja1);
  if (r < 0) return j;
  const int64_t s = basesBeforeJunction(a2, b2, ja2);
  if (s < 0) return j;
  const int32_t la1 = static_cast<int32_t>(a1.size()), lb1 = static_cast<int32_t>(b1.size());
  const int32_t la2 = static_cast<int32_t>(a2.size()), lb2 = static_cast<int32_t>(b2.size());
  // s counts b2's bases before the junction in rc(a2): b2's own part after
  // the junction starts at s.
  if (orientation == 0) {
    // With one read empty the other is used whole. Where it has to be reverse-complemented its
    // junction turns with it: offset 40 of 100 bases becomes 60.
    if (a1.empty()) {
      j.seq1 = std::string(b1), j.off1 = jb1;
    } else if (b1.empty()) {
      j.seq1 = rcOf(a1), j.off1 = la1 - ja1;
    } else {
      // b1 gives the bases up to the junction, and the reverse complement of a1's first ja1 bases
      // follows it. With r = 30 and ja1 = 40 that makes 70 bases with the junction at 30.
      j.seq1 = concat(clampedSlice(b1, 0, r), rcOf(clampedSlice(a1, 0, ja1))), j.off1 = static_cast<int32_t>(r);
    }
    if (a2.empty()) {
      j.seq2 = rcOf(b2), j.off2 = lb2 - jb2;
    } else if (b2.empty()) {
      j.seq2 = std::string(a2), j.off2 = ja2;
    } else {
      j.seq2 = concat(rcOf(clampedSlice(b2, s)), clampedSlice(a2, ja2)), j.off2 = lb2 - static_cast<int32_t>(s);
    }
  } else {
    // The same sequences as for orientation 0, reverse-complemented: in the example of 70 bases
    // the junction now lies at 40.
    if (a1.empty()) {
      j.seq1 = rcOf(b1), j.off1 = lb1 - jb1;
    } else if (b1.empty()) {
      j.seq1 = std::string(a1), j.off1 = ja1;
    } else {
      j.seq1 = concat(clampedSlice(a1, 0, ja1), rcOf(clampedSlice(b1, 0, r))), j.off1 = ja1;
    }
    if (a2.empty()) {
      j.seq2 = std::string(b2), j.off2 = jb2;
    } else if (b2.empty()) {
      j.seq2 = rcOf(a2), j.off2 = la2 - ja2;
    } else {
      j.seq2 = concat(rcOf(clampedSlice(a2, ja2)), clampedSlice(b2, s)), j.off2 = la2 - ja2;
    }
  }
  j.success = true;
  return j;
}

bool testInversionPairs(std::vector<PointMtStruct>& records, size_t index, size_t idx, const InversionContext& ctx,
                        bool pair1Single, bool pair2Single, int32_t maxGap) {
  std::vector<PMUGroup>& groups = *ctx.groups;
  // Two single records of different sides would leave an empty read in both joins, so no two reads
  // would be compared.
  if (pair1Single && pair2Single && records[index].side != records[idx].side) return false;
  // The slots of a pair: by the side of its first record.
  struct Pair {
    PointMtStruct* l = nullptr;
    PointMtStruct* r = nullptr;
    int64_t gap = -1;  // pos(R) - pos(L), -1 with an empty slot
    // An empty slot has gap -1, so a tight pair has both records and its slots may be
    // dereferenced.
    bool tight() const { return gap >= 0 && gap <= 10; }
  };
  const auto makePair = [&](size_t i, bool single) {
    Pair p;
    PointMtStruct* first = &records[i];
    PointMtStruct* second = single ? nullptr : &records[i + 1];
    // The second record goes into the other slot without a look at its side, so unless the pair is
    // single the caller must make sure that records[i + 1] exists and has the opposite side.
    if (first->side == 'L') {
      p.l = first, p.r = second;
    } else {
      p.r = first, p.l = second;
    }
    if (p.l != nullptr && p.r != nullptr) p.gap = int64_t{p.r->pos} - p.l->pos;
    return p;
  };
  const Pair p1 = makePair(index, pair1Single);
  const Pair p2 = makePair(idx, pair2Single);
  // The -1 of a single pair passes this test as long as maxGap is at least 1.
  if (p1.gap > maxGap || p1.gap < -maxGap || p2.gap > maxGap || p2.gap < -maxGap) return false;

  InversionJoin join;
  if (p1.tight() && p2.tight()) {
    const std::string clipL1 = rcOf(decodeClip(*p1.l)), clipR1 = rcOf(decodeClip(*p1.r));
    const std::string clipL2 = rcOf(decodeClip(*p2.l)), clipR2 = rcOf(decodeClip(*p2.r));
    const std::string anchorL1 = decodeAnchor(*p1.l), anchorR1 = decodeAnchor(*p1.r);
    const std::string anchorL2 = decodeAnchor(*p2.l), anchorR2 = decodeAnchor(*p2.r);
    // A clip against an anchor that ends at b (right-aligned).
    const auto agreeRightAligned = [](std::string_view clip, std::string_view anchor, int64_t b) {
      const int64_t c = static_cast<int64_t>(clip.size());
      // With b = 30 and a clip of 20 bases, anchor bases 10 to 29 are compared with the whole
      // clip; with b = 12 the clip's first 8 bases are skipped and 12 are compared.
      const int64_t fromAnchor = std::max<int64_t>(b - c, 0);
      const int64_t fromClip = std::max<int64_t>(c - b, 0);
      const int64_t n = std::min(static_cast<int64_t>(anchor.size()) - fromAnchor, c - fromClip);
      if (n < 0) return false;
      return std::memcmp(anchor.data() + fromAnchor, clip.data() + fromClip, static_cast<size_t>(n)) == 0;
    };
    // The end of the 'R' anchor without its last gap bases: length 50 and gap 4 give 46. An anchor
    // shorter than the gap makes this negative, which agreeRightAligned refuses.
    const int64_t bR1 = int64_t{p1.r->anchorLen} - p1.gap;
    const int64_t bR2 = int64_t{p2.r->anchorLen} - p2.gap;
    if (!agree(clipL1, 0, anchorL2, p2.gap) || !agreeRightAligned(clipR1, anchorR2, bR2) ||
        !agree(clipL2, 0, anchorL1, p1.gap) || !agreeRightAligned(clipR2, anchorR1, bR1))
      return false;
    // The clips have just been matched to the anchors, so the anchors alone make up both
    // sequences, with the gap bases left out.
    join.seq1 = concat(clampedSlice(anchorR1, 0, bR1), rcOf(clampedSlice(anchorR2, 0, bR2)));
    join.off1 = static_cast<int32_t>(bR1);
    join.seq2 = concat(rcOf(clampedSlice(anchorL1, p1.gap)), clampedSlice(anchorL2, p2.gap));
    join.off2 = static_cast<int32_t>(int64_t{p1.l->anchorLen} - p1.gap);
  } else {
    // Two complete pairs need at least one tight gap; a single record on either side lifts that
    // demand.
    if (!p1.tight() && !p2.tight() && !pair1Single && !pair2Single) return false;
    const auto junction = [](const PointMtStruct* r) -> int32_t { return r != nullptr ? junctionOffset(*r) : 0; };
    const std::string rR1 = readOf(p1.r), rL1 = readOf(p1.l), rR2 = readOf(p2.r), rL2 = readOf(p2.l);
    // The A reads, whose junctions stay fixed in the overlap, come from the tight pair if there is
    // one. The orientation goes with that choice, so that both calls return sequences in pair 1's
    // direction, as the tight branch does.
    if (!p1.tight()) {
      join = joinInversionReads(rR2, rL2, rR1, rL1, junction(p2.r), junction(p2.l), junction(p1.r), junction(p1.l), 0);
    } else {
      join = joinInversionReads(rR1, rL1, rR2, rL2, junction(p1.r), junction(p1.l), junction(p2.r), junction(p2.l), 1);
    }
    if (!join.success) return false;
  }
  // The inversion is accepted from here on: its junctions are kept and its records retired even if
  // the size limits later stop the line from being written.
  ctx.junctions->push_back({join.seq1, join.off1});
  ctx.junctions->push_back({join.seq2, join.off2});

  const uint32_t pos1 = p1.l != nullptr ? p1.l->pos : p1.r->pos;
  const uint32_t pos2 = (p2.l != nullptr ? p2.l->end : p2.r->end) - 1;
  const auto mean = [](const PointMtStruct* r) { return r != nullptr ? meanMappingQuality(*r) : 0.0; };
  // A missing record counts as poor, so a single pair is judged by its one record.
  const auto poor = [&](const PointMtStruct* r) { return r == nullptr || mean(r) < 5.0; };
  for (PointMtStruct* r : {p1.l, p1.r, p2.l, p2.r})
    if (r != nullptr) retireRecord(*r, groups);
  const int32_t support = groupSupport(groups, *ctx.lists, {p1.l, p1.r, p2.l, p2.r});
  const auto window = [&](uint32_t p) {
    // Raising p to at least 50 first keeps the unsigned start from wrapping: p = 30 gives the
    // window 0 to 80.
    return coverageVector(*ctx.caches, *ctx.prefixes, std::max<uint32_t>(p, 50) - 50, p + 50, ctx.contig, ctx.contig);
  };
  const std::vector<float> cov1 = window(pos1);
  const std::vector<float> cov2 = window(pos2);
  char refBase = 'N';
  // The base comes from the start of pair 1's 'L' anchor or, without that record, from the first
  // base of the reverse complement of pair 2's 'L' clip, which faces that anchor. With no 'L'
  // record in either pair it stays 'N'.
  if (p1.l != nullptr) {
    const std::string a = decodeAnchor(*p1.l);
    if (!a.empty()) refBase = a[0];
  } else if (p2.l != nullptr) {
    const std::string c = decodeClip(*p2.l);
    if (!c.empty()) refBase = complementBase(c.back());
  }
  const bool poor1 = poor(p1.l) && poor(p1.r);
  const bool poor2 = poor(p2.l) && poor(p2.r);
  if (poor1 || poor2) {
    SvCandidate c;
    c.contig = std::string(ctx.contig);
    c.support = support;
    c.mapqA = mean(p1.l), c.mapqB = mean(p1.r), c.mapqC = mean(p2.l), c.mapqD = mean(p2.r);
    c.coverageA = cov1;
    c.coverageB = cov2;
    c.refBase = refBase;
    const std::string_view s1 = join.seq1, s2 = join.seq2;
    const int32_t len1 = static_cast<int32_t>(s1.size());
    if (poor1 && poor2) {
      // Undoes the inversion: the part of sequence 1 before its junction joined to the turned
      // first part of sequence 2 gives the uninverted sequence around pair 1, and flankR does the
      // same for pair 2. The junctions are thus at off1 in flankL and at len1 - off1 in flankR, 46
      // and 74 for a sequence 1 of 120 bases with off1 = 46.
      c.flankL = concat(clampedSlice(s1, 0, join.off1), rcOf(clampedSlice(s2, 0, join.off2)));
      c.flankR = concat(rcOf(clampedSlice(s1, join.off1)), clampedSlice(s2, join.off2));
      c.posA = pos1, c.posB = pos2, c.orientation = 0;
      c.junctionA = join.off1, c.junctionB = len1 - join.off1;
      c.ratioA = coverageRatio(cov1), c.ratioB = coverageRatio(cov2);
      ctx.candidatesTwo->push_back(std::move(c));
    } else if (poor2) {
      // Only the flank of the poorly mapped pair is kept, and posA, junctionA and ratioA all
      // belong to that pair; the last branch does the same for pair 1.
      c.flankL = concat(rcOf(clampedSlice(s1, join.off1)), clampedSlice(s2, join.off2));
      c.posA = pos2, c.posB = pos1, c.orientation = 1;
      c.junctionA = len1 - join.off1;
      c.ratioA = coverageRatio(cov2);
      ctx.candidatesOne->push_back(std::move(c));
    } else {
      c.flankL = concat(clampedSlice(s1, 0, join.off1), rcOf(clampedSlice(s2, 0, join.off2)));
      c.posA = pos1, c.posB = pos2, c.orientation = -1;
      c.junctionA = join.off1;
      c.ratioA = coverageRatio(cov1);
      ctx.candidatesOne->push_back(std::move(c));
    }
    return true;
  }
  // Both ends count, so 1000 and 1499 give 500. The 64-bit difference keeps the unsigned positions
  // from wrapping.
  const int64_t size = std::abs(int64_t{pos2} - pos1 + 1);
  if (size >= ctx.minSvSize && size <= ctx.maxSvSize)
    writeSvRecord(*ctx.out, ctx.typeName, ctx.contig, pos1, pos2, ctx.counter, refBase);
  return true;
}

}  // namespace sv
