/*
 * Finds the shift at which two reads agree exactly, builds the merged read and stores it in both
 * breakpoint records, which then share a group. mergeClipPair decodes both reads, tries B as it is
 * and then reverse-complemented, and checks the limits that can refuse the merge before it changes
 * a record or a group. Since a merged record carries the longer read, later pairings of that
 * record compare against the merged sequence, so the order in which pairs are offered matters.
 */
#include "algo/sv/sv_clip_group.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace sv {

namespace {

std::string cut(std::string_view text, int64_t from, int64_t to = INT64_MAX) {
  return std::string(clampedSlice(text, from, to));
}

// The offset findExactOverlap takes, if any.
bool exactOverlapOffset(std::string_view a, std::string_view b, uint32_t ja, uint32_t jb, int32_t& offset) {
  const int64_t la = static_cast<int64_t>(a.size());
  const int64_t lb = static_cast<int64_t>(b.size());
  // At k0 the two junctions coincide: B's junction lies at k + jb in A's coordinates, which equals
  // ja here.
  const int64_t k0 = int64_t{ja} - jb;
  // With la 100, ja 40, lb 90 and jb 30, k0 is 10, upper is 40 and lower is -30, so offsets -29 to
  // 39 are open.
  const int64_t upper = std::min<int64_t>(ja, la - jb - 1);   // k >= 0: k < upper
  const int64_t lower = -std::min<int64_t>(jb, lb - ja - 1);  // k < 0: k > lower
  const auto tryOffset = [&](int64_t k) {
    if (k >= 0 ? k >= upper : k <= lower) return false;
    const int64_t fromA = std::max<int64_t>(k, 0);
    const int64_t fromB = std::max<int64_t>(-k, 0);
    const int64_t n = std::min(lb - fromB, la - fromA);
    return std::memcmp(a.data() + fromA, b.data() + fromB, static_cast<size_t>(n)) == 0;
  };
  // The search bound is unsigned, as the reads' tails before the junction
  // may be empty.
  const auto u32 = [](int64_t v) { return static_cast<uint32_t>(v); };
  // The first min is the reach upwards from k0, the second the reach downwards; the larger one
  // drives the loop and tryOffset rejects what falls outside on the shorter side. The numbers
  // above give max(30, 40) = 40 steps.
  const uint32_t steps = std::max(std::min(u32(la - ja - 1), jb), std::min(u32(lb - jb - 1), ja));
  for (uint32_t j = 0; j < steps; ++j) {
    if (tryOffset(k0 + j)) {
      offset = static_cast<int32_t>(k0 + j);
      return true;
    }
    if (j > 0 && tryOffset(k0 - j)) {
      offset = static_cast<int32_t>(k0 - j);
      return true;
    }
  }
  return false;
}

// Clip and anchor of a record's read cut at its junction.
std::pair<const std::string*, const std::string*> clipAndAnchor(char side, const std::string& left,
                                                                const std::string& right) {
  return side == 'L' ? std::pair{&left, &right} : std::pair{&right, &left};
}

}  // namespace

// Takes the left parts from the read that starts first and the right parts from the read that ends
// last; the halves fit together because the reads agree where they overlap. With lengths 100 and
// 90, k 20, ja 40 and jb 30, leftA is 40 bases of A and rightA the last 70 of B, while leftB and
// rightB have 50 and 60: both cuts total 110.
MergedParts splitMergedRead(std::string_view readA, std::string_view readB, int32_t k, uint32_t ja, uint32_t jb) {
  const int64_t la = static_cast<int64_t>(readA.size());
  const int64_t lb = static_cast<int64_t>(readB.size());
  MergedParts p;
  if (k < 0) {
    p.leftA = cut(readB, 0, int64_t{ja} - k);
    p.leftB = cut(readB, 0, jb);
  } else {
    p.leftA = cut(readA, 0, ja);
    p.leftB = cut(readA, 0, int64_t{k} + jb);
  }
  if (la - k < lb) {
    p.rightA = cut(readB, int64_t{ja} - k);
    p.rightB = cut(readB, jb);
  } else {
    p.rightA = cut(readA, ja);
    p.rightB = cut(readA, int64_t{k} + jb);
  }
  return p;
}

ClipOverlap findExactOverlap(std::string_view readA, std::string_view readB, uint32_t ja, uint32_t jb) {
  ClipOverlap out;
  out.found = exactOverlapOffset(readA, readB, ja, jb, out.offset);
  if (out.found) out.parts = splitMergedRead(readA, readB, out.offset, ja, jb);
  return out;
}

bool mergeClipPair(PointMtStruct& a, PointMtStruct& b, std::vector<PMUGroup>& groups, const GroupMember& memberA,
                   const GroupMember& memberB, PackedWordArena& arena) {
  if (a.group >= 0 && b.group >= 0) return false;
  if (!hasClipAndAnchor(a) || !hasClipAndAnchor(b)) return false;
  // Every pair of a run's records is offered: the reads are decoded into
  // reused texts.
  thread_local std::string readA, readB, readBReversed;
  decodeRead(a, readA);
  decodeRead(b, readB);
  const uint32_t ja = junctionOffset(a);
  const uint32_t jb = junctionOffset(b);
  int32_t k = 0;
  MergedParts parts;
  if (exactOverlapOffset(readA, readB, ja, jb, k)) {
    parts = splitMergedRead(readA, readB, k, ja, jb);
  } else {
    reverseComplement(readB, readBReversed);
    // Reversal turns the bases after the junction into those before it.
    const uint32_t jbReversed = static_cast<uint32_t>(readB.size()) - jb;
    if (!exactOverlapOffset(readA, readBReversed, ja, jbReversed, k)) return false;
    parts = splitMergedRead(readA, readBReversed, k, ja, jbReversed);
    // B's parts back in B's orientation.
    std::string leftB = reverseComplement(parts.rightB);
    // The reverse complement of left + right is that of right followed by that of left, so the
    // sides swap; leftB is held apart until parts.leftB has been read.
    parts.rightB = reverseComplement(parts.leftB);
    parts.leftB = std::move(leftB);
  }
  const auto [clipA, anchorA] = clipAndAnchor(a.side, parts.leftA, parts.rightA);
  const auto [clipB, anchorB] = clipAndAnchor(b.side, parts.leftB, parts.rightB);
  if (!fitsPointRecord(clipA->size(), anchorA->size()) || !fitsPointRecord(clipB->size(), anchorB->size())) {
    return false;
  }
  // At most one of the two is grouped, since a pair with two groups was turned away at the start.
  int32_t g = a.group >= 0 ? a.group : b.group;
  if (g < 0) {
    // The group number is stored in an int16_t, so the next index has to fit before a group is
    // appended.
    if (groups.size() > kMaxGroupIndex) return false;
    g = static_cast<int32_t>(groups.size());
    groups.emplace_back();
  }
  const auto join = [&](PointMtStruct& r, const std::string& clip, const std::string& anchor,
                        const GroupMember& member) {
    // Packing stays outside the assert, which vanishes together with its argument under NDEBUG.
    const bool packed = packPointSequence(r, clip, anchor, arena);
    assert(packed);  // the lengths were checked above
    // A record already in the group must not be listed again, or groupSupport would count its
    // reads twice.
    if (r.group != g) {
      groups[static_cast<size_t>(g)].members.push_back(member);
      r.group = static_cast<int16_t>(g);
    }
  };
  join(a, *clipA, *anchorA, memberA);
  join(b, *clipB, *anchorB, memberB);
  return true;
}

}  // namespace sv
