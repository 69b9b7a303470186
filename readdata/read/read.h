// The aligned read every algo sees (Read), walks over its CIGAR blocks inside
// a reference window, clip counts, texts, the read order of sorts and the
// pairing of mates by name.
//
// Positions are 0-based with exclusive ends and compared as unsigned 32-bit
// values. The flag word of a read is flag | extraFlags << 16; a mask drops a
// read when the flag word AND the mask is non-zero.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "readdata/bam_record.h"

struct ReadGroupRecord;

class Read {
 public:
  Read() = default;
  virtual ~Read();
  Read(const Read&) = default;
  Read& operator=(const Read&) = default;

  // Base letters (seqLen bytes, no NUL); the base returns seq.
  virtual const char* getSeq();
  // seqLen raw phred values; the base returns qual.
  virtual uint8_t* getQual();
  // seqLen characters of phred+33 BI / BD qualities, or null; the base has none.
  virtual const char* getBI();
  virtual const char* getBD();
  // Makes sure BI and BD exist ('N' where absent); the base does nothing.
  virtual void addBIBD();
  // Writes the read into record (no aux tags but CG, which holds a CIGAR of
  // more than 65,535 operations). 0, or -1 when record cannot grow.
  [[nodiscard]] virtual int toRecord(BamRecord* record);
  // Core fields and pointers from record, whose data must outlive the read.
  virtual void setFromRecord(const BamRecord* record);

  uint32_t flagWord() const { return flag | static_cast<uint32_t>(extraFlags) << 16; }
  bool masked(uint32_t mask) const { return (flagWord() & mask) != 0; }
  // CIGAR word i (length << 4 | op).
  uint32_t cigarOp(int i) const { return cigar[i] & 0xf; }
  uint32_t cigarLen(int i) const { return cigar[i] >> 4; }

  // pos minus the leading soft clips (hard clips skipped), floored at 0.
  uint32_t unclippedStart() const;
  // end plus the trailing soft clips (hard clips skipped).
  uint32_t unclippedEnd() const;
  void getSoftClips(int& leading, int& trailing) const;
  void getHardClips(int& leading, int& trailing) const;
  // How many of the leading / trailing soft-clipped bases have quality >= minQual.
  void countHighQualSoftClips(int& leading, int& trailing, int minQual);
  std::string cigarString() const;
  // The flag word as letters (12, or 23 when a bit above 15 is set).
  std::string flagString() const;
  // Name of entry tid / mtid of the merged contig list, or null.
  const char* contigName() const;
  const char* mateContigName() const;

  int32_t inputIndex = 0;
  const char* name = nullptr;
  char* seq = nullptr;
  uint8_t* qual = nullptr;
  int32_t seqLen = 0;
  uint8_t mapq = 0;
  uint8_t extraFlags = 0;
  uint16_t flag = 0;
  int32_t tid = -1;
  uint32_t pos = 0;
  uint32_t end = 0;
  int32_t mtid = -1;
  uint32_t mpos = 0xFFFFFFFFu;
  int32_t isize = 0;
  uint32_t* cigar = nullptr;
  int32_t nCigar = 0;
  const ReadGroupRecord* readGroup = nullptr;
};

// Operation kinds of a CIGAR walk, combined into its kindMask.
enum CigarKind : uint32_t {
  kCigarKindMatch = 1,   // M = X
  kCigarKindIns = 2,     // I
  kCigarKindDel = 4,     // D
  kCigarKindSoft = 16,   // S
  kCigarKindOther = 0x80000000u,  // N P B (and H in nextKind)
};

struct CigarWalk {
  uint32_t refStart;
  uint32_t refEnd;
  uint32_t winStart;
  uint32_t winEnd;
  uint32_t queryStart;
  uint32_t queryEnd;
  uint32_t opLetter;
  uint32_t nextOp;
  uint32_t kindMask;
  uint32_t kind;
  uint32_t prevKind;  // the current kind when the block was cut at winStart
  uint32_t nextKind;  // the current kind when cut at winEnd; 0 after the last operation
};

void cigarWalkInit(const Read& read, CigarWalk& walk, uint32_t start, uint32_t end, uint32_t kindMask);
// True while a block of a wanted kind inside the window is delivered.
bool cigarWalkNext(const Read& read, CigarWalk& walk);

// The query range of the read over [start, end) (an insertion at the window
// start left out, one right after its end included). False when the read
// does not overlap the window, and for a read whose CIGAR runs past its bases.
bool getAlignment(const Read& read, uint32_t start, uint32_t end, int& queryStart, int& queryEnd);

// Three-way order: forward before reverse, name, flag, mapq, mtid, mpos, isize.
int compareReads(const Read& a, const Read& b);

// Move mate pairs (first met, then second) from list to the end of out; reads
// without a partner stay in list in their order.
void extractOverlappingMates(std::list<Read*>& list, std::list<Read*>& out);
// Pairs of paired reads (flag 0x1) that overlap, the second starting before
// the first ends, each the other's mate by name and by the mate fields
// (contig and position, both ways). The list is in position order (a read's
// mate that starts before it comes before it).
void extractMatePairs(std::list<Read*>& list, std::list<Read*>& out);
void extractMatePairsMasked(std::list<Read*>& list, std::list<Read*>& out, uint32_t mask);
