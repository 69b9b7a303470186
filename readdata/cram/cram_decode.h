// Decoding side of the CRAM codec: the headers a container's records are
// decoded with.
#pragma once

#include "readdata/cram/cram_structs.h"

// Parses a slice header block (decompressing it first when needed), or null
// with error flag 4 (not a slice header, malformed) or 16 (no memory).
CramSliceHeader* cram_read_slice_header(CramFd* fd, CramBlock* block);
