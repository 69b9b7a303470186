// Clip realignment: the breakpoint records that no call explains send their
// clipped sequence to the external read mapper; a clip that maps somewhere
// becomes a deletion, duplication or fusion call. The junction test that
// skips records whose junction is already known, the FASTQ records and hit
// table of the records sent, and the confirmation of their hits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algo/sv/sv_facing_clips.h"
#include "algo/sv/sv_point_record.h"
#include "algo/sv/sv_record_lines.h"

namespace sv {

// Where a record's clip mapped; pos kNoHit until the read-back finds one.
struct ClipHit {
  static constexpr int32_t kNoHit = 2147483647;
  std::string chrom;
  int32_t pos = kNoHit;  // 1-based, as the mapper reports it
  int32_t mapq = 0;
  bool reverse = false;  // the clip mapped on the reverse strand
  int32_t end = 0;       // its last aligned reference base (0: not known)
};

// Contig name to the records sent for it; a record is named in the mapper's
// output by the contig and its index in this list.
using RealignRecordMap = std::map<std::string, std::vector<PointMtStruct*>, std::less<>>;
// Contig name to the hits, index for index parallel to RealignRecordMap.
using ClipHitTable = std::map<std::string, std::vector<ClipHit>, std::less<>>;

// The record's read as sequenced with its junction offset, and the reverse
// complement of it.
std::pair<JunctionSequence, JunctionSequence> junctionForms(const PointMtStruct& record);

// Whether form's sequence, laid with its junction on known's junction or up
// to a few bases either way, agrees with known's over their whole overlap.
bool matchesJunction(const JunctionSequence& known, const JunctionSequence& form);

// The active records, contig by contig, whose forward and reverse forms match
// no entry of junctions.
RealignRecordMap chooseRealignRecords(SvRecordLists& lists, const std::vector<PMUGroup>& groups,
                                      const std::vector<JunctionSequence>& junctions);

// One FASTQ record "RS_<contig>_<i>" (the clip as bases and quality) per
// active record i of records whose mean mapping quality is at least 5 and
// whose support and clip length pass either pair of limits; hits is resized
// to records and emptied.
void writeClipFastq(const std::vector<PointMtStruct*>& records, const std::string& contig,
                    const std::vector<PMUGroup>& groups, const SvRecordLists& lists, std::vector<ClipHit>& hits,
                    FILE* out, int32_t minLen, int32_t minSupport, int32_t initMinLen, int32_t initMinSupport);

// Turns every hit of a still active record into a call. On the record's own
// contig, within [minSvSize, maxSvSize]: a forward hit is "DEL" or "DUP"; a
// reverse one joins the record to the other strand, an inversion junction,
// called "INV" when inversions are selected (else no call). A hit on another
// contig, when fusions are selected, is one breakend record naming the hit as
// its partner. Every record with a hit is retired and its junction noted,
// whether or not a call was written.
void confirmClipHits(const RealignRecordMap& recordMap, const ClipHitTable& hitTable, SvOutput& out, int32_t* counter,
                     std::vector<PMUGroup>& groups, std::vector<JunctionSequence>& junctions, bool fusionSelected,
                     uint32_t minSvSize, uint32_t maxSvSize, bool inversionSelected);
// The FASTQ record of one sequence: the bases repeated as the quality line.
void writeFastqRecord(FILE* out, const std::string& name, const std::string& bases);
// "<prefix>_<middle>_<index>".
std::string realignReadName(const char* prefix, const std::string& middle, size_t index);

}  // namespace sv
