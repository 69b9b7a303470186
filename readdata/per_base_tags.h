// Per-base string tags (BI, BD, OQ) cut to the bases a record keeps after
// some of its bases were removed (hard clipping, splitting).
#pragma once

#include <cstdint>

#include "readdata/bam_record.h"

// Cuts each of the tags BI, BD and OQ of type 'Z' whose value has exactly
// fullLength characters to its characters [keepStart, keepEnd), in place; a
// tag of another length or type is left as it is. Requires
// 0 <= keepStart <= keepEnd <= fullLength. Returns the number of tags cut.
int cutPerBaseTags(BamRecord* b, int32_t keepStart, int32_t keepEnd, int32_t fullLength);
