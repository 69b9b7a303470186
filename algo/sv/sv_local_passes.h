// The SV core's local passes over each contig's record list: inversion
// searches over clip pairs, facing clips (deletions, duplications) and
// insertion pairs. They decide which records are offered to the tests, in
// which order, and when a search stops; a successful test retires its records,
// which every later offer then skips.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/sv/bnd_index.h"
#include "algo/sv/sv_candidate.h"
#include "algo/sv/sv_facing_clips.h"
#include "algo/sv/sv_inversion_calls.h"
#include "algo/sv/sv_point_record.h"

namespace sv {

// Records i and i + 1 both active, of different sides, at most limit bases
// apart (the difference of their positions taken as unsigned 32-bit).
bool isClipPair(const std::vector<PointMtStruct>& records, size_t i, uint32_t limit,
                const std::vector<PMUGroup>& groups);

// The three inversion passes of every contig, in name order: two clip pairs
// within gaptolinit, a lone record then a tight pair, a tight pair then a lone
// record. ctx.contig is set per contig.
void runInversionPasses(SvRecordLists& lists, InversionContext ctx, int32_t gaptolinit);

// What the facing-clip passes hand to every test.
struct FacingClipContext {
  SvOutput* out = nullptr;
  std::vector<JunctionSequence>* junctions = nullptr;
  std::vector<PMUGroup>* groups = nullptr;
  std::vector<SvCandidate>* candidatesOne = nullptr;
  std::vector<SvCandidate>* candidatesTwo = nullptr;
  int32_t* counter = nullptr;
  uint32_t minSvSize = 0;
  uint32_t maxSvSize = 0;
};

// Forward over every contig (each active record against the later ones, the
// first joined pair ending its search), then backward (each active record
// against the earlier ones, nearest first).
void runFacingClipPasses(SvRecordLists& lists, const FacingClipContext& ctx);

// The insertion pairs of every numbered contig: each tight clip pair (at most
// 10 bases) that makeInsertionPair accepts, filed under the index of its first
// record.
void makeInsertionPairs(SvRecordLists& lists, const std::map<std::string, int32_t, std::less<>>& contigNumbers,
                        int32_t minReadSupport, const std::vector<PMUGroup>& groups, InsertionPairMap& pairs);

}  // namespace sv
