// Per-base tags (BI, BD, OQ) cut to the bases a trimmed or split read keeps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "readdata/bam_record.h"

// Copies the tag block aux[0, size) of a read of seqLen bases to out (room
// for size bytes), with the string values of BI, BD and OQ cut to bases
// [from, from + count), and every tag whose two letters appear as a pair in
// drop (e.g. "NMMDPG", may be null) left out. A per-base value whose length
// is not seqLen is copied unchanged; a value that runs past the block ends
// the copy. out may equal aux (the block never grows). Returns the bytes
// written. Never allocates or throws.
size_t cutPerBaseTags(const uint8_t* aux, size_t size, int32_t seqLen, int32_t from, int32_t count,
                      const char* drop, uint8_t* out);

// The same in place on a record whose bases [keepStart, keepEnd) of
// fullLength remain; the record's tag block shrinks by what was cut.
// Returns the number of bytes removed.
int cutPerBaseTags(BamRecord* b, int32_t keepStart, int32_t keepEnd, int32_t fullLength);
