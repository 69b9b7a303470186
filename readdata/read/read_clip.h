// Clipped views of reads for one active region (query range, reference range,
// the read's aligned span), and the linking of overlapping mates so that the
// qualities of their shared bases can be capped. Nothing here allocates per
// read or throws; clips point into reads owned by the read cache.
#pragma once

#include <cstdint>
#include <cstring>
#include <list>
#include <vector>

#include "readdata/read/read.h"

// Options of makeReadClip and collectReadClips.
enum ReadClipOption : int {
  kClipAlignedOnly = 1,  // soft clips are never part of the clip
  kClipAdaptor = 2,      // cut the adaptor side of short fragments
  kClipNoShift = 4,      // leave a clip inside the leading soft clip where it is
};

struct ReadClip {
  Read* read;
  int32_t queryStart;
  int32_t queryEnd;
  uint32_t refStart;
  uint32_t refEnd;
  ReadClip* mate;  // into the same vector (or makePairedReadClips' output)
  int32_t overlapOffset;  // from queryStart
  int32_t overlapLength;
  uint32_t spanStart;
  uint32_t spanEnd;
  uint8_t capAgree;
  uint8_t capDisagree;
  uint8_t capIndel;  // above 221: no cap

  int32_t length() const { return queryEnd - queryStart; }

  // queryEnd - queryStart qualities: the read's own when unlinked, else the
  // capped copy in buffer (at least that many bytes).
  static const uint8_t* getQuals(uint8_t* buffer, const ReadClip& clip);
  static uint8_t getQual(const ReadClip& clip, int32_t queryPos);
  // The clip's BI / BD text ('N' when the read has none), capped inside the
  // mate overlap; buffer as for getQuals.
  static const char* getInsQuals(char* buffer, const ReadClip& clip);
  static const char* getDelQuals(char* buffer, const ReadClip& clip);
};

bool makeSimpleReadClip(Read& read, uint32_t start, uint32_t end, ReadClip& out);
bool makeReadClip(Read& read, uint32_t start, uint32_t end, int minQual, ReadClip& out, int options);
bool makeReadClipInRegion(Read& read, uint32_t start, uint32_t end, uint32_t site, int32_t distance, int minQual,
                          ReadClip& out);
// Link by reference overlap / by query ranges over the reads' common span.
// False, with both clips unchanged, when they do not overlap.
bool linkMateClips(ReadClip& a, ReadClip& b, uint8_t capAgree, uint8_t capDisagree, uint8_t capIndel);
bool linkOverlappingClips(ReadClip& a, ReadClip& b, uint8_t capAgree, uint8_t capDisagree, uint8_t capIndel);

bool readClipLess(const ReadClip& a, const ReadClip& b);

void collectSimpleReadClips(uint32_t start, uint32_t end, const std::list<Read*>& reads, std::vector<ReadClip>& out);
void collectReadClips(uint32_t start, uint32_t end, int minQual, const std::list<Read*>& reads,
                      std::vector<ReadClip>& out, int options);
// Mates (the reads of one template) share the name and the sample of their
// read group (-1 without one): one library sequenced for two samples, as a
// tumor and its normal, gives reads of one name in both, which are no mates.
struct MateKey {
  const char* name;  // not owned
  int32_t sample;
  bool operator==(const MateKey& o) const { return sample == o.sample && std::strcmp(name, o.name) == 0; }
};
struct MateKeyHash {
  size_t operator()(const MateKey& k) const noexcept;
};
MateKey mateKey(const Read& read);

// partners[i]: index of clip i's mate clip, or -1 (mateIndexes).
void findMateClips(uint32_t start, uint32_t end, const std::list<Read*>& reads, std::vector<ReadClip>& clips,
                   std::vector<int>& partners);
// The mate links of clips by MateKey, in clip order: a clip whose key was
// seen links both ways to the first clip of that key (a third clip takes the
// first over; the second keeps naming it); -1 for a clip alone.
void mateIndexes(const std::vector<ReadClip>& clips, std::vector<int>& partners);
void markOverlappingMates(std::vector<ReadClip>& clips, uint8_t capAgree, uint8_t capDisagree, uint8_t capIndel);
// Appends whole-read clips of the overlapping mates of clipped reads to out,
// linked with their partners' clips in clips.
void makePairedReadClips(std::vector<ReadClip>& clips, const std::list<Read*>& reads, std::vector<ReadClip>& out,
                         uint8_t capAgree, uint8_t capDisagree, uint8_t capIndel);
