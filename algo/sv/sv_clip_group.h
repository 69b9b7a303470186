// Joining breakpoint records whose reads overlap exactly (as they are or one
// reverse-complemented) into one group: both carry the merged read, each cut
// at its own junction, and later stages retire them together.
//
// Reads are in sequencing orientation; a read's junction J is the number of
// its bases before the breakpoint (junctionOffset).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "algo/sv/packed_word_arena.h"
#include "algo/sv/sv_point_record.h"

namespace sv {

// The merged read cut at A's junction (leftA + rightA) and at B's (leftB +
// rightB).
struct MergedParts {
  std::string leftA, rightA, leftB, rightB;
};

struct ClipOverlap {
  bool found = false;
  int32_t offset = 0;  // readB[0] lies at readA position offset
  MergedParts parts;
};

// The parts for offset k, which must be one findExactOverlap may take
// (outside that window the parts are cut short).
MergedParts splitMergedRead(std::string_view readA, std::string_view readB, int32_t k, uint32_t ja, uint32_t jb);

// The first offset, from the one where the junctions face each other outwards
// (k0, k0 + 1, k0 - 1, ...), at which the two reads agree over their whole
// overlap while each read starts before the other's junction and each
// junction lies before the other read's last base.
ClipOverlap findExactOverlap(std::string_view readA, std::string_view readB, uint32_t ja, uint32_t jb);

// When the reads of A and B overlap exactly, as they are or with B's
// reverse-complemented, repacks both with the merged read (fresh arena words;
// seeds untouched) and puts them into one group: A's, else B's, else a new
// one appended to groups; a record joining a group is appended to its
// members. Returns false, changing nothing, when both are already grouped,
// either lacks a clip or an anchor, no overlap is found, or the merged parts
// or a new group's index would not fit a record.
bool mergeClipPair(PointMtStruct& a, PointMtStruct& b, std::vector<PMUGroup>& groups, const GroupMember& memberA,
                   const GroupMember& memberB, PackedWordArena& arena);

}  // namespace sv
