// The group merge of the SV core's symbolic-call mode: every pair of
// breakpoint records of the run, the earlier record first (contigs in name
// order, records in list order), is offered to mergeClipPair, whose merges
// repack both records with the longer merged read.
//
// Offering all n(n-1)/2 pairs is quadratic; mergeClipGroups offers only the
// pairs that can merge, in the same order and with the records in the same
// state, so that it makes the same groups and packed reads.
#pragma once

#include <cstdio>
#include <vector>

#include "algo/sv/packed_word_arena.h"
#include "algo/sv/sv_point_record.h"

namespace sv {

// Merges every pair of records that mergeClipPair merges when the pairs are
// offered one by one in list order. With verbose, prints "\rDedup <contig>"
// and "........" with 14 blanks, without a line end, as each contig's records
// start being offered.
//
// Why skipping pairs is safe: a failed mergeClipPair changes nothing, so only
// the merges and their order matter. A merge's overlap holds the junction of
// the read that starts later, and its length has a lower bound from the two
// reads' parts before and after their junctions; where that bound is 11 bases
// or more (always, when one record carries at least kMinSeededPart bases of
// clip and of anchor and the other read has 11 bases), one of the 11-mers
// that span that junction occurs in the other read at the merge's offset, so
// the pair is found by looking up k-mers and checking the offset they give.
// Other pairs are offered as they are. A merge grows both reads around their
// junctions, so their k-mers are looked up again.
void mergeClipGroups(SvRecordLists& lists, std::vector<PMUGroup>& groups, PackedWordArena& arena, bool verbose);

// Records with a clip or an anchor shorter than this are offered every pair.
inline constexpr uint32_t kMinSeededPart = 10;

// The report line of one contig.
void printDedupLine(const std::string& contig);

}  // namespace sv
