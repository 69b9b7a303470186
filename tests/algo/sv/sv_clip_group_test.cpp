/*
 * Checks the search for the offset at which two clipped reads agree, and the merge that writes the
 * joined read back into both records. Records are built from a read and its junction, packed into
 * an arena and decoded again after the merge. The smaller tests cut their reads from one random
 * sequence, so offsets, cuts and groups can be worked out by hand. The last test compares random
 * cases with a plain search that tries the offsets one by one. Refusals are checked against the
 * state before the call.
 */
#include "algo/sv/sv_clip_group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/algo/sv/sv_match_twins.h"

namespace sv {
namespace {

using svtwin::randomBases;

// A record whose read, as sequenced, is read with junction bases before its
// breakpoint.
PointMtStruct makeRecord(const std::string& read, size_t junction, char side, PackedWordArena& arena) {
  PointMtStruct r;
  r.side = side;
  const std::string first = read.substr(0, junction), second = read.substr(junction);
  // Side 'L' has its clip before the breakpoint, the other side has it after, and
  // packPointSequence takes the clip first; hence the swapped arguments.
  EXPECT_TRUE(side == 'L' ? packPointSequence(r, first, second, arena) : packPointSequence(r, second, first, arena));
  return r;
}

// Order counts, and so does length: std::equal with both end iterators is false for lists of
// different size.
bool sameMembers(const PMUGroup& g, const std::vector<GroupMember>& members) {
  return std::equal(
      g.members.begin(), g.members.end(), members.begin(), members.end(),
      [](const GroupMember& a, const GroupMember& b) { return a.contig == b.contig && a.index == b.index; });
}

// Labels only: the tests keep their records in local variables, so these need to differ from each
// other but need not point into a list.
const GroupMember kMemberA{"chr1", 7}, kMemberB{"chr2", 3};

// The first equal overlap over every offset of the window, in the order
// k0, k0 + 1, k0 - 1, k0 + 2, ..., with the parts cut from the merged read.
ClipOverlap bruteOverlap(const std::string& a, const std::string& b, uint32_t ja, uint32_t jb) {
  const int64_t la = static_cast<int64_t>(a.size()), lb = static_cast<int64_t>(b.size());
  // An offset k is where b starts in a's coordinates, so a[i] faces b[i - k]. At k0 the two
  // junctions fall on the same base.
  const int64_t k0 = int64_t{ja} - jb;
  const auto u32 = [](int64_t v) { return static_cast<uint32_t>(v); };
  // With ja == la the term la - ja - 1 is -1, which the unsigned cast turns into the largest
  // value, so the min picks jb. For two reads of 60 with junctions 30 and 23 this gives
  // max(min(29, 23), min(36, 30)) = 30.
  const int64_t steps = std::max(std::min(u32(la - ja - 1), jb), std::min(u32(lb - jb - 1), ja));
  std::vector<int64_t> offsets;
  for (int64_t k = -lb; k <= la; ++k) {
    // The window keeps k below ja and -k below jb, so the reads share at least one base at each
    // offset tried. In the example above it runs from -22 to 29.
    const bool inWindow = k >= 0 ? k < std::min<int64_t>(ja, la - jb - 1) : -k < std::min<int64_t>(jb, lb - ja - 1);
    if (inWindow && std::llabs(k - k0) < steps) offsets.push_back(k);
  }
  std::sort(offsets.begin(), offsets.end(), [&](int64_t p, int64_t q) {
    // false sorts before true, so of two offsets equally far from k0 the larger one comes first:
    // 7, 8, 6, 9, 5 for k0 = 7.
    return std::pair{std::llabs(p - k0), p < k0} < std::pair{std::llabs(q - k0), q < k0};
  });
  ClipOverlap out;
  for (const int64_t k : offsets) {
    bool equal = true;
    for (int64_t i = std::max<int64_t>(0, k); i < la && i - k < lb; ++i) equal = equal && a[i] == b[i - k];
    if (!equal) continue;
    // The merged read begins with whichever read starts first. For k = -5 that is b: start is -5,
    // a is written at 5 and b at 0.
    const int64_t start = std::min<int64_t>(0, k);
    // The filler does not survive, because the two reads overlap and together cover the full
    // length. Where both write they hold equal bases, so the order of the two replace calls does
    // not matter.
    std::string merged(static_cast<size_t>(std::max(la, k + lb) - start), '?');
    merged.replace(static_cast<size_t>(-start), a.size(), a);
    merged.replace(static_cast<size_t>(k - start), b.size(), b);
    // Each junction is moved into the merged read's coordinates and keeps its own place. With ja =
    // 30, jb = 23 and k = 10 the cuts are 30 and 33, as far apart as k is from k0.
    const size_t cutA = static_cast<size_t>(ja - start), cutB = static_cast<size_t>(jb + k - start);
    out.found = true;
    out.offset = static_cast<int32_t>(k);
    out.parts = {merged.substr(0, cutA), merged.substr(cutA), merged.substr(0, cutB), merged.substr(cutB)};
    break;
  }
  return out;
}

void expectSameOverlap(const ClipOverlap& got, const ClipOverlap& want, const std::string& where) {
  // A failed ASSERT leaves only this helper; the calling test goes on with its next check.
  ASSERT_EQ(got.found, want.found) << where;
  if (!want.found) return;
  EXPECT_EQ(got.offset, want.offset) << where;
  EXPECT_EQ(got.parts.leftA, want.parts.leftA) << where;
  EXPECT_EQ(got.parts.rightA, want.parts.rightA) << where;
  EXPECT_EQ(got.parts.leftB, want.parts.leftB) << where;
  EXPECT_EQ(got.parts.rightB, want.parts.rightB) << where;
}

TEST(SvClipGroup, IdenticalReadsJoinANewGroup) {
  std::mt19937 rng(1);
  const std::string read = randomBases(rng, 60);
  PackedWordArena arena;
  PointMtStruct a = makeRecord(read, 25, 'L', arena), b = makeRecord(read, 25, 'L', arena);
  std::vector<PMUGroup> groups;
  const ClipOverlap overlap = findExactOverlap(read, read, 25, 25);
  ASSERT_TRUE(overlap.found);
  EXPECT_EQ(overlap.offset, 0);
  ASSERT_TRUE(mergeClipPair(a, b, groups, kMemberA, kMemberB, arena));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].active, 1);
  EXPECT_TRUE(sameMembers(groups[0], {kMemberA, kMemberB}));
  EXPECT_EQ(a.group, 0);
  EXPECT_EQ(b.group, 0);
  for (const PointMtStruct* r : {&a, &b}) {
    EXPECT_EQ(decodeRead(*r), read);
    // Equal reads at offset 0 add no bases, so the parts keep their lengths: 25 before the
    // junction, 60 - 25 = 35 after it.
    EXPECT_EQ(r->clipLen, 25);
    EXPECT_EQ(r->anchorLen, 35);
  }
}

TEST(SvClipGroup, JunctionsApartMergeAtTheirOffset) {
  // A = G[10, 70) with its junction at G 40, B = G[20, 80) with its junction
  // 3 bases later: k0 = 30 - 23 = 7, the reads lie at k = 10 (j = 3).
  std::mt19937 rng(2);
  const std::string g = randomBases(rng, 100);
  const std::string readA = g.substr(10, 60), readB = g.substr(20, 60);
  const ClipOverlap overlap = findExactOverlap(readA, readB, 30, 23);
  ASSERT_TRUE(overlap.found);
  EXPECT_EQ(overlap.offset, 10);
  // Both records get the same 70 bases, G[10, 80), but not the same cut: A splits them at G 40
  // into 30 + 40, B at G 43 into 33 + 37.
  EXPECT_EQ(overlap.parts.leftA, g.substr(10, 30));
  EXPECT_EQ(overlap.parts.rightA, g.substr(40, 40));
  EXPECT_EQ(overlap.parts.leftB, g.substr(10, 33));
  EXPECT_EQ(overlap.parts.rightB, g.substr(43, 37));

  PackedWordArena arena;
  PointMtStruct a = makeRecord(readA, 30, 'L', arena), b = makeRecord(readB, 23, 'R', arena);
  std::vector<PMUGroup> groups;
  ASSERT_TRUE(mergeClipPair(a, b, groups, kMemberA, kMemberB, arena));
  EXPECT_EQ(decodeRead(a), g.substr(10, 70));
  EXPECT_EQ(junctionOffset(a), 30u);
  EXPECT_EQ(decodeRead(b), g.substr(10, 70));
  EXPECT_EQ(junctionOffset(b), 33u);
  EXPECT_EQ(b.anchorLen, 33);  // side 'R': the anchor comes before the breakpoint

  // One differing base in the overlap: that offset is not taken.
  std::string changed = readB;
  // Base 45 of B is G 65, inside the stretch G[20, 70) that both reads cover. From base 50 on B
  // runs past the end of A, and a change there would not be compared.
  changed[45] = changed[45] == 'A' ? 'C' : 'A';
  EXPECT_FALSE(findExactOverlap(readA, changed, 30, 23).found);
  PointMtStruct c = makeRecord(readA, 30, 'L', arena), d = makeRecord(changed, 23, 'L', arena);
  groups.clear();
  EXPECT_FALSE(mergeClipPair(c, d, groups, kMemberA, kMemberB, arena));
  EXPECT_TRUE(groups.empty());
  // -1 is the value of a record in no group; a refused merge must not assign one.
  EXPECT_EQ(c.group, -1);
}

TEST(SvClipGroup, ReverseComplementMergesOnTheSecondSearch) {
  // B is read from the other strand: RC(G[20, 80)) with its junction at G 43,
  // 37 bases into its own read.
  std::mt19937 rng(3);
  const std::string g = randomBases(rng, 100);
  PackedWordArena arena;
  PointMtStruct a = makeRecord(g.substr(10, 60), 30, 'L', arena);
  PointMtStruct b = makeRecord(reverseComplement(g.substr(20, 60)), 37, 'L', arena);
  std::vector<PMUGroup> groups;
  ASSERT_TRUE(mergeClipPair(a, b, groups, kMemberA, kMemberB, arena));
  EXPECT_EQ(decodeRead(a), g.substr(10, 70));
  EXPECT_EQ(junctionOffset(a), 30u);
  // B goes back on its own strand, so the parts trade places: the clip holds the 37 bases from
  // G[43, 80), unchanged in length, and the anchor grows from 23 to 33 bases by reaching back to G
  // 10.
  EXPECT_EQ(decodeRead(b), reverseComplement(g.substr(10, 70)));
  EXPECT_EQ(decodeClip(b), reverseComplement(g.substr(43, 37)));
  EXPECT_EQ(decodeAnchor(b), reverseComplement(g.substr(10, 33)));
}

TEST(SvClipGroup, ExistingGroups) {
  std::mt19937 rng(4);
  const std::string read = randomBases(rng, 50);
  PackedWordArena arena;
  // A in group 4, B in none: B joins group 4; A is not appended again.
  {
    PointMtStruct a = makeRecord(read, 20, 'L', arena), b = makeRecord(read, 20, 'R', arena);
    std::vector<PMUGroup> groups(5);
    groups[4].members = {kMemberA};
    a.group = 4;
    ASSERT_TRUE(mergeClipPair(a, b, groups, kMemberA, kMemberB, arena));
    EXPECT_EQ(groups.size(), 5u);
    EXPECT_EQ(b.group, 4);
    EXPECT_TRUE(sameMembers(groups[4], {kMemberA, kMemberB}));
  }
  // B grouped, A not: A joins B's group.
  {
    PointMtStruct a = makeRecord(read, 20, 'L', arena), b = makeRecord(read, 20, 'L', arena);
    std::vector<PMUGroup> groups(2);
    groups[1].members = {kMemberB};
    b.group = 1;
    ASSERT_TRUE(mergeClipPair(a, b, groups, kMemberA, kMemberB, arena));
    EXPECT_EQ(a.group, 1);
    // A joining record is appended, so B stays first although A is the first argument.
    EXPECT_TRUE(sameMembers(groups[1], {kMemberB, kMemberA}));
  }
  // Two different groups: nothing changes, even for identical reads.
  {
    PointMtStruct a = makeRecord(read, 20, 'L', arena), b = makeRecord(read, 20, 'L', arena);
    std::vector<PMUGroup> groups(3);
    a.group = 1;
    b.group = 2;
    // Identical reads would decode the same after a merge, so decoding could not show a change;
    // the packed pointer is compared instead.
    const uint64_t* packedA = a.packed;
    EXPECT_FALSE(mergeClipPair(a, b, groups, kMemberA, kMemberB, arena));
    EXPECT_EQ(a.packed, packedA);
    EXPECT_EQ(a.group, 1);
    EXPECT_EQ(b.group, 2);
    EXPECT_TRUE(groups[1].members.empty());
  }
}

TEST(SvClipGroup, RefusesMergedPartsTooLongForARecord) {
  // A's clip would grow past the signed 16-bit seed offset range; at the
  // limit the merge is made.
  std::mt19937 rng(5);
  const std::string g = randomBases(rng, 33000);
  PackedWordArena arena;
  // A starts at G 20 and B at G 0, so the merge puts 20 bases in front of A's clip. Junction
  // 32,760 would give 32,780, past the limit of 32,767; junction 32,747 gives exactly 32,767.
  for (const auto& [junctionA, merges] : {std::pair{32760u, false}, std::pair{32747u, true}}) {
    PointMtStruct a = makeRecord(g.substr(20, 32860), junctionA, 'L', arena);
    PointMtStruct b = makeRecord(g.substr(0, 32850), 32780, 'R', arena);
    // B's own parts, an anchor of 32,780 and a clip of 100, are the same in both cases and pass in
    // the second. In the first, B must still stay untouched because A does not fit.
    const PointMtStruct beforeA = a, beforeB = b;
    std::vector<PMUGroup> groups;
    ASSERT_EQ(mergeClipPair(a, b, groups, kMemberA, kMemberB, arena), merges) << junctionA;
    if (merges) {
      EXPECT_EQ(a.clipLen, kMaxClipLen);
      EXPECT_EQ(decodeRead(a), g.substr(0, 32880));
      continue;
    }
    EXPECT_TRUE(groups.empty());
    EXPECT_EQ(a.packed, beforeA.packed);
    EXPECT_EQ(a.clipLen, beforeA.clipLen);
    EXPECT_EQ(a.group, -1);
    EXPECT_EQ(b.packed, beforeB.packed);
    EXPECT_EQ(b.anchorLen, beforeB.anchorLen);
  }
}

TEST(SvClipGroup, RefusesAGroupIndexPastTheRecordField) {
  // A record's group index is signed 16-bit: the group after index 32,767
  // is never made.
  std::mt19937 rng(7);
  const std::string read = randomBases(rng, 40);
  PackedWordArena arena;
  for (const auto& [existing, merges] : {std::pair{size_t{32767}, true}, std::pair{size_t{32768}, false}}) {
    PointMtStruct a = makeRecord(read, 20, 'L', arena), b = makeRecord(read, 20, 'L', arena);
    std::vector<PMUGroup> groups(existing);
    // A new group takes the index groups.size(). With 32,767 groups that is the last index the
    // field can hold; 32,768 would turn negative there and read as no group.
    ASSERT_EQ(mergeClipPair(a, b, groups, kMemberA, kMemberB, arena), merges) << existing;
    EXPECT_EQ(groups.size(), existing + (merges ? 1 : 0));
    EXPECT_EQ(a.group, merges ? 32767 : -1);
  }
}

TEST(SvClipGroup, RecordsWithoutClipOrAnchorNeverMerge) {
  std::mt19937 rng(6);
  const std::string read = randomBases(rng, 40);
  PackedWordArena arena;
  // On side 'L' junction 0 leaves an empty clip and junction 40 an empty anchor. Both argument
  // orders are tried, so the check has to cover either record.
  for (const size_t junction : {size_t{0}, size_t{40}}) {
    PointMtStruct a = makeRecord(read, junction, 'L', arena), b = makeRecord(read, 20, 'L', arena);
    std::vector<PMUGroup> groups;
    EXPECT_FALSE(mergeClipPair(a, b, groups, kMemberA, kMemberB, arena)) << junction;
    EXPECT_FALSE(mergeClipPair(b, a, groups, kMemberA, kMemberB, arena)) << junction;
    EXPECT_TRUE(groups.empty());
  }
}

// Random reads from one stretch (now and then of low complexity, so that
// several offsets agree), B on either strand, a planted difference now and
// then: findExactOverlap and mergeClipPair against the brute-force search.
TEST(SvClipGroup, EqualsBruteForceSearch) {
  std::mt19937 rng(77);
  PackedWordArena arena;
  int merged = 0, reversedMerges = 0;
  for (int caseNo = 0; caseNo < 20000; ++caseNo) {
    const std::string where = "case " + std::to_string(caseNo);
    std::string g;
    if (rng() % 3 == 0) {
      const std::string unit = randomBases(rng, 1 + rng() % 3);
      while (g.size() < 90) g += unit;
    } else {
      g = randomBases(rng, 90);
    }
    const size_t la = 2 + rng() % 40, lb = 2 + rng() % 40;
    // The lengths are at most 41, so the start is drawn from at least 49 places and the read ends
    // inside the 90 bases.
    std::string readA = g.substr(rng() % (90 - la), la);
    std::string readB = g.substr(rng() % (90 - lb), lb);
    // The drawn base may equal the one already there, so some of these cases stay without a
    // difference.
    if (rng() % 4 == 0) readB[rng() % lb] = "ACGT"[rng() % 4];
    // Junctions run from 0 to the full length, both included, so records with an empty clip or
    // anchor turn up here too.
    const uint32_t ja = static_cast<uint32_t>(rng() % (la + 1)), jb = static_cast<uint32_t>(rng() % (lb + 1));
    expectSameOverlap(findExactOverlap(readA, readB, ja, jb), bruteOverlap(readA, readB, ja, jb), where);

    // The records: B on a random strand, random sides and groups.
    const bool flip = rng() % 2 == 0;
    const std::string storedB = flip ? reverseComplement(readB) : readB;
    // On the other strand the junction is counted from the opposite end: 10 bases into a read of
    // 30 becomes 20.
    const uint32_t storedJb = flip ? static_cast<uint32_t>(lb) - jb : jb;
    PointMtStruct a = makeRecord(readA, ja, rng() % 2 ? 'L' : 'R', arena);
    PointMtStruct b = makeRecord(storedB, storedJb, rng() % 2 ? 'L' : 'R', arena);
    std::vector<PMUGroup> groups(rng() % 3);
    if (!groups.empty() && rng() % 2) a.group = static_cast<int16_t>(rng() % groups.size());
    if (!groups.empty() && rng() % 2) b.group = static_cast<int16_t>(rng() % groups.size());
    const PointMtStruct beforeA = a, beforeB = b;
    const size_t groupCount = groups.size();

    // What the merge must do.
    ClipOverlap want;
    bool reversed = false;
    // Two records that both have a group are refused even when it is the same one; want then keeps
    // found false.
    if ((a.group < 0 || b.group < 0) && hasClipAndAnchor(a) && hasClipAndAnchor(b)) {
      want = bruteOverlap(readA, storedB, ja, storedJb);
      if (!want.found) {
        // The flipped B is tried only after the stored strand gave nothing, so a pair that fits
        // both ways merges as stored.
        want = bruteOverlap(readA, reverseComplement(storedB), ja, static_cast<uint32_t>(lb) - storedJb);
        reversed = want.found;
      }
    }
    const bool done = mergeClipPair(a, b, groups, kMemberA, kMemberB, arena);
    ASSERT_EQ(done, want.found) << where;
    if (!done) {
      EXPECT_EQ(a.packed, beforeA.packed) << where;
      EXPECT_EQ(b.packed, beforeB.packed) << where;
      EXPECT_EQ(a.group, beforeA.group) << where;
      EXPECT_EQ(b.group, beforeB.group) << where;
      EXPECT_EQ(groups.size(), groupCount) << where;
      continue;
    }
    ++merged;
    reversedMerges += reversed ? 1 : 0;
    const MergedParts& p = want.parts;
    EXPECT_EQ(decodeRead(a), p.leftA + p.rightA) << where;
    EXPECT_EQ(junctionOffset(a), p.leftA.size()) << where;
    // The expected parts lie on A's strand. For a flipped B the whole read is complemented, which
    // brings rightB to the front and makes its length the new junction offset.
    const std::string wantB = reversed ? reverseComplement(p.leftB + p.rightB) : p.leftB + p.rightB;
    EXPECT_EQ(decodeRead(b), wantB) << where;
    EXPECT_EQ(junctionOffset(b), reversed ? p.rightB.size() : p.leftB.size()) << where;
    // A's group wins, then B's, and otherwise a new one at the end. An existing index is below
    // groupCount, so equality with it marks a new group.
    const int32_t g0 = beforeA.group >= 0 ? beforeA.group : beforeB.group >= 0 ? beforeB.group : int32_t(groupCount);
    EXPECT_EQ(groups.size(), groupCount + (g0 == int32_t(groupCount) ? 1 : 0)) << where;
    EXPECT_EQ(a.group, g0) << where;
    EXPECT_EQ(b.group, g0) << where;
    // The groups start with empty member lists even where a record already carries an index, so
    // just the records that joined in this merge are listed, A before B.
    std::vector<GroupMember> members;
    if (beforeA.group != g0) members.push_back(kMemberA);
    if (beforeB.group != g0) members.push_back(kMemberB);
    EXPECT_TRUE(sameMembers(groups[static_cast<size_t>(g0)], members)) << where;
  }
  // These floors make sure the comparison met real merges on both strands and did not merely agree
  // on refusals.
  EXPECT_GT(merged, 1000);
  EXPECT_GT(reversedMerges, 100);
}

}  // namespace
}  // namespace sv
