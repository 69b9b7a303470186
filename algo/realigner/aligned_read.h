// The realigner's working copy of one read while an event is cleaned: the
// proposed start and CIGAR beside the untouched read, the check that keeps or
// drops the proposal, the new edit distance and the rewritten raw record; and
// the trace printers of the realigner and its mate fixer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "readdata/bam_record.h"

class Read;
struct MateFixRead;

class AlignedRead {
 public:
  // read is not owned and must outlive this object; the clips are the read's
  // leading and trailing soft-clip lengths.
  AlignedRead(Read* read, int32_t leadingClip, int32_t trailingClip);
  virtual ~AlignedRead();
  AlignedRead(const AlignedRead&) = delete;
  AlignedRead& operator=(const AlignedRead&) = delete;

  // newCigar = the read's CIGAR without its leading and trailing runs of
  // S, H and P operations.
  void initCoreCigar();
  // Installs a CIGAR of the unclipped bases; the read's clipping operations
  // are put back around it, only its hard clips when both clip lengths are 0.
  void setCigar(const std::vector<uint32_t>& ops);
  // Whether the proposal is kept: a non-empty CIGAR other than the read's,
  // and a start at most maxMove bases from the read's. Frees the cached record.
  bool confirmRealignment(int32_t maxMove);
  // NM of newCigar against ref[0, refLen), whose first base lies at refStart;
  // a deletion as the first or last operation does not count.
  void computeEditDistance(const char* ref, int32_t refLen, int32_t refStart);
  // The rewritten record (position, CIGAR, bin, MAPQ, OC/OP/NM, MD removed).
  // release: the caller owns it; otherwise the object keeps it and returns
  // the same record until the next change. Null when out of memory.
  BamRecord* toRecord(bool release);

  Read* read() const { return read_; }
  // The start the read would be written at.
  int32_t start() const;

  int32_t leadingClip;
  int32_t trailingClip;
  int32_t editDistance = 0;
  int32_t newStart = -1;  // -1: unchanged
  std::vector<uint32_t> newCigar;  // empty: no new alignment
  int32_t realignedMappingQual;  // -1: keep the record's
  int32_t mismatchScore = 0;
  int32_t alignedScore = 0;

 private:
  void dropCachedRecord();

  Read* read_;
  BamRecord* record_ = nullptr;  // owned while cached
};

// "%d%c" per operation, "*" for none; no separator, no newline.
void printCigarOps(FILE* out, int count, const uint32_t* ops);
// One trace line in SAM column order, without the newline.
void dumpRecord(FILE* out, const BamRecord* record);
// The same with the position, mate position and insert size of the entry.
void dumpMateFixRead(FILE* out, const MateFixRead& read);
