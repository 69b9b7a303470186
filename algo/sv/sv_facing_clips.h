// Deletions and tandem duplications from facing clips: a right-clipped and a
// left-clipped breakpoint of one contig whose reads join across one junction.
// The 'R' record first in the contig makes a deletion, last a duplication.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "algo/sv/sv_candidate.h"
#include "algo/sv/sv_point_record.h"
#include "algo/sv/sv_record_lines.h"

namespace sv {

// A joined sequence of a call and the junction's offset in it; the core keeps
// one list for the run.
struct JunctionSequence {
  std::string seq;
  int32_t offset = 0;
};

// When A (side 'R') and B (side 'L') are both active and B's read, laid where
// the junctions face each other or up to 10 bases further left, agrees with
// A's read over their whole overlap (the first such shift s from 0 down to
// -10): retires A then B, appends A's anchor + B's anchor to junctions, and
// then, in candidate mode when either record's mean mapping quality is below
// 5, keeps a candidate (one-flank in candidatesOne holding the anchor of the
// poor record, two-flank in candidatesTwo); otherwise writes "DEL" (pos(A) <
// pos(B)) or "DUP" from pos(A) to pos(B) + 1 - s when that size lies in
// [minSvSize, maxSvSize]. True when the reads joined, whether or not anything
// was written. secondContig is "=" (the same contig) in the core.
bool testFacingClipPair(PointMtStruct& a, PointMtStruct& b, std::string_view contig, std::string_view secondContig,
                        SvOutput& out, std::vector<JunctionSequence>& junctions, std::vector<PMUGroup>& groups,
                        const SvRecordLists& lists, int32_t* counter, std::vector<SvCandidate>& candidatesOne,
                        std::vector<SvCandidate>& candidatesTwo, bool candidateMode, uint32_t minSvSize,
                        uint32_t maxSvSize);

// The shift s (0, -1, .., -10) at which readB (clip, anchor of a side 'L'
// record) laid at readA position diff + s agrees with readA (anchor, clip of a
// side 'R' record) over their whole overlap, or 1 when none does. An empty
// overlap counts as a disagreement.
int32_t facingClipShift(std::string_view readA, std::string_view readB, int32_t diff);

}  // namespace sv
