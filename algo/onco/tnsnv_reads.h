// What the TNsnv passes need of a read: the insert-size clip of short-insert
// pairs, the deleted reference positions, whether the CIGAR has an indel,
// and the trace line of a read. Positions are 0-based, ends exclusive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

class Read;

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
