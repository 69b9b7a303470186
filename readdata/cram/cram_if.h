// The flat interface through which the CRAM classes reach the codec: error
// state of an open file.
#pragma once

#include "readdata/cram/cram_structs.h"

// The error flags of the file.
int cram_if_errcode(const CramFd* fd);
// The text of the first error flag set (4, 2, 1, 16, 8, 32, 64 in that
// order), or of the saved system error, or a generic read/write failure.
const char* cram_if_strerror(const CramFd* fd);
// The header this file writes gets no @SQ M5 computed (a shard part, whose
// header the joined file replaces).
void cram_if_skip_sq_md5(CramFd* fd);
// Non-zero once a container of the file failed to encode (a record the
// encoder refuses), as against failing to be written.
int cram_if_encode_failed(const CramFd* fd);
