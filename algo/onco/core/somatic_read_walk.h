// What the TNsnv passes need of a read: the insert-size clip of short-insert
// pairs, the deleted reference positions, whether the CIGAR has an indel,
// and the trace line of a read. Positions are 0-based, ends exclusive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "readdata/read/read.h"

// Shortens [spanStart, spanEnd) for a read of a short-insert pair (insert
// size not 0 and at most 100, a negative one whatever its size; paired, both
// ends mapped, mates on opposite strands): a forward read ends |insert size|
// after its start when its mate lies there, a reverse read starts no earlier
// than its mate.
void insertSizeClip(const Read& read, uint32_t& spanStart, uint32_t& spanEnd);

// True when one of the count operations is an insertion or a deletion.
bool cigarHasIndel(int32_t count, const uint32_t* cigar);

// Replaces out by the reference positions inside the read's deletions, over
// its insert-clipped span, ascending.
void deletedPositions(const Read& read, std::vector<uint32_t>& out);

// "name flag contig start mapq cigar contig mate-start insert bases quals"
// (positions 1-based, qualities +33), one line.
// (Bases and qualities are decoded on demand, hence not const.)
void dumpRead(FILE* out, Read& read, const char* contig);

// The blocks of the kinds in kinds (CigarKind) of read inside [from, to) and
// its insert-clipped span: visit(walk) per block.
template <class Visit>
void walkClippedBlocks(const Read& read, uint32_t from, uint32_t to, uint32_t kinds, Visit visit) {
  uint32_t lo = read.pos, hi = read.end;
  insertSizeClip(read, lo, hi);
  lo = lo > from ? lo : from;
  hi = hi < to ? hi : to;
  if (lo >= hi) return;
  CigarWalk w;
  cigarWalkInit(read, w, lo, hi, kinds);
  while (cigarWalkNext(read, w)) visit(w);
}

// The aligned bases of read inside [from, to) and its insert-clipped span:
// visit(reference position, query offset).
template <class Visit>
void walkAligned(const Read& read, uint32_t from, uint32_t to, Visit visit) {
  walkClippedBlocks(read, from, to, kCigarKindMatch, [&](const CigarWalk& w) {
    for (uint32_t p = w.refStart, q = w.queryStart; p < w.refEnd; ++p, ++q) visit(p, q);
  });
}
