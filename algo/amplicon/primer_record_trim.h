// Removing (soft or hard clip) or masking (low base quality) the primer bases
// of a raw record once its amplicon is known, and turning a record into an
// unmapped one in place.
#pragma once

#include <cstdint>

#include "readdata/bam_record.h"

// Which primers to trim: the start side (left primer) and the end side.
enum PrimerTrimSide : int { kTrimStart = 1, kTrimEnd = 2, kTrimBoth = 3 };
// How primer bases are removed.
enum PrimerClipMode : int { kClipLowBq = 0, kClipSoft = 1, kClipHard = 2 };

struct PrimerTrimArgs {
  char tag[2] = {'Z', 'A'};     // receives the amplicon id
  uint8_t trimBaseQual = 0;     // quality over primer bases in low_bq mode
  int32_t ampliconId = 0;
  uint32_t insertStart = 0;     // [insertStart, insertEnd) is kept
  uint32_t insertEnd = 0;
  int64_t position = 0;         // the read's alignment position
  int32_t leadingSoftClip = 0;  // counted as if aligned before position
  int sides = kTrimBoth;
  int clip = kClipSoft;
};

// Tags the record with the amplicon id (a tag of that name already present
// is kept) and trims its primer bases in place. Bases of the insert keep
// their reference positions; a record left with no aligned base becomes
// unmapped. NM and MD are removed when the CIGAR changes (both are stale);
// hard clipping cuts BI, BD and OQ to the kept bases. spare is a scratch
// record whose buffer may be exchanged with the record's. Returns 0, or -1
// when memory runs out (the record is then unchanged but for the tag).
[[nodiscard]] int bam1_trim(const PrimerTrimArgs& args, BamRecord* record, BamRecord* spare);

// Unmapped at its position: no CIGAR, mapping quality 0, flag 0x4 set and
// 0x2 cleared; bases, qualities, tags and mate fields stay.
void makeUnmapped(BamRecord* record);

// The number of query bases at the start (qs) and at the end (qe) of the
// record that lie in a primer; used by bam1_trim, exposed for tests.
void primerQueryBases(const PrimerTrimArgs& args, const BamRecord* record, int32_t& qs, int32_t& qe);
