// Breakpoint records of the structural-variant core: one soft-clip breakpoint
// with its read packed clip first, the groups of records that retire
// together, and the line splitter of the core's readers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "algo/sv/packed_word_arena.h"
#include "algo/sv/sv_base_code.h"

namespace sv {

// One breakpoint. The packed sequence is the read turned so that the clip
// comes first: as sequenced for side 'L' (clip, anchor), reverse-complemented
// for side 'R'; base clipLen is the anchor base next to the breakpoint.
struct PointMtStruct {
  uint64_t* packed = nullptr;  // anchorLen + clipLen bases in the run's arena
  uint16_t anchorLen = 0;      // aligned part of the read
  uint16_t clipLen = 0;        // clipped part
  uint64_t junctionSeed = 0;   // seed k-mer starting at seedOffset
  uint64_t lastSeed = 0;       // seed k-mer ending the packed sequence
  uint64_t firstSeed = 0;      // seed k-mer starting it
  uint32_t pos = 0;            // breakpoint position, 1-based
  uint32_t end = 0;            // exclusive 0-based end plus 1
  char side = 'L';             // 'L': clipped at its left end; 'R': at its right end
  uint8_t active = 1;
  int16_t group = -1;       // index into the run's PMUGroup list, -1 for none
  int16_t seedOffset = -1;  // start of junctionSeed, -1 when not seeded
  uint32_t support = 0;     // supporting reads
  uint32_t mapqSum = 0;     // sum of their mapping qualities
  int32_t depth = 0;        // read depth at the breakpoint
};

struct GroupMember {
  std::string contig;
  int32_t index = 0;  // in that contig's record list
};

// Records that retire together; members in the order they joined.
struct PMUGroup {
  uint8_t active = 1;
  std::vector<GroupMember> members;
};

// The core's breakpoint records: contig name to that contig's records, held
// by value in evidence-file (ascending position) order. Lists never change
// shape once loaded, so pointers to records stay valid for the run.
using SvRecordLists = std::map<std::string, std::vector<PointMtStruct>, std::less<>>;

// Longest anchor and clip a record can carry: the lengths are 16-bit, and a
// clip's seed offset (clip length less half a seed) must fit a signed 16-bit
// field.
inline constexpr uint32_t kMaxAnchorLen = UINT16_MAX;
inline constexpr uint32_t kMaxClipLen = INT16_MAX;
// Largest group index a record can hold.
inline constexpr size_t kMaxGroupIndex = INT16_MAX;

constexpr bool fitsPointRecord(size_t clipLen, size_t anchorLen) {
  return clipLen <= kMaxClipLen && anchorLen <= kMaxAnchorLen;
}

// Mean mapping quality of the supporting reads.
inline double meanMappingQuality(const PointMtStruct& r) {
  return static_cast<double>(r.mapqSum) / static_cast<double>(r.support);
}

// A record without a clip or an anchor has no junction to match.
inline bool hasClipAndAnchor(const PointMtStruct& r) { return r.clipLen > 0 && r.anchorLen > 0; }
inline uint32_t totalLength(const PointMtStruct& r) { return uint32_t{r.anchorLen} + r.clipLen; }
// Read bases before the breakpoint, in sequencing orientation.
inline uint32_t junctionOffset(const PointMtStruct& r) { return r.side == 'L' ? r.clipLen : r.anchorLen; }
// The position pairing works with: pos, less 1 for side 'R'.
inline int32_t breakpointPosition(const PointMtStruct& r) {
  return static_cast<int32_t>(r.pos) - (r.side == 'R' ? 1 : 0);
}

// Sets the lengths, takes zeroed words from the arena and packs clip and
// anchor by record.side (set by the caller). Returns false, leaving the record
// unchanged, when the clip or anchor is too long for the record
// (fitsPointRecord). A letter other than A, C, G, T is reported and packed as
// code 0 (complemented on side 'R').
[[nodiscard]] bool packPointSequence(PointMtStruct& record, std::string_view clip, std::string_view anchor,
                                     PackedWordArena& arena);

// The read as sequenced: clip then anchor for side 'L', anchor then clip for
// side 'R'.
std::string decodeRead(const PointMtStruct& record);
// Into a reused text.
void decodeRead(const PointMtStruct& record, std::string& out);
// The clipped and aligned parts, in sequencing orientation.
std::string decodeClip(const PointMtStruct& record);
std::string decodeAnchor(const PointMtStruct& record);

// A grouped record lives and retires with its group.
inline bool isActive(const PointMtStruct& record, const std::vector<PMUGroup>& groups) {
  return (record.group < 0 ? record.active : groups[static_cast<size_t>(record.group)].active) != 0;
}
inline void retireRecord(PointMtStruct& record, std::vector<PMUGroup>& groups) {
  if (record.group < 0) {
    record.active = 0;
  } else {
    groups[static_cast<size_t>(record.group)].active = 0;
  }
}

// Cuts a NUL-terminated line in place at every separator and sets fields to
// the field starts. Every field counts, empty ones too, the last included, so
// there is always at least one.
void splitLine(char* line, char separator, std::vector<char*>& fields);

}  // namespace sv
