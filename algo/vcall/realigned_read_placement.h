// Where a read realigned to a haplotype sits on the reference: the one rule
// every haplotype caller (germline and somatic) places such reads by.
#pragma once

#include <cstdint>

#include "algo/assembler/cigar_utils.h"
#include "readdata/read/read_clip.h"

class Haplotype;
class RealignedRead;

// How a caller presents the reads it places (each caller's own choice; the
// placement itself does not depend on it).
struct RealignedReadStyle {
  // Left-align only a CIGAR with exactly one insertion or deletion; else
  // every projected CIGAR is left-aligned.
  bool leftAlignSingleIndelOnly = false;
  // The read's bases outside the clip become hard clips of the CIGAR.
  bool hardClipOutsideClip = false;
  // An insertion at either end of the CIGAR becomes a soft clip.
  bool softClipEndInsertions = false;
};

// Places the clip's read, aligned to hap by swCigar from haplotype position
// swOffset (the clip's bases [queryStart, queryEnd) against hap's bases), on
// the reference: the CIGAR is projected through hap's own CIGAR, its indels
// are left-aligned against refHap's bases (the reference window), and a
// deletion that ends up first stays in the CIGAR handed to RealignedRead,
// which starts the read past it. Returns the new read, owned by the caller,
// tagged with hapIndex; the clip then describes it (RealignedRead).
// checkLengths: every CIGAR must cover the clip's bases, else RuntimeError
// "realign: internal error: " and the failed check ("swCigar.getReadLength()
// == len", "cigar1..." for the projection, "cigar2..." after left-alignment).
RealignedRead* placeRealignedRead(ReadClip& clip, const Haplotype& hap, int hapIndex, const Cigar& swCigar,
                                  int32_t swOffset, const Haplotype& refHap, const RealignedReadStyle& style,
                                  bool checkLengths);
