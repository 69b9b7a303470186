// The flat interface through which the CRAM classes reach the codec: error
// state of an open file.
#pragma once

#include "readdata/cram/cram_structs.h"

// The error flags of the file.
int cram_if_errcode(const CramFd* fd);
// The text of the first error flag set (4, 2, 1, 16, 8, 32, 64 in that
// order), or of the saved system error, or a generic read/write failure.
const char* cram_if_strerror(const CramFd* fd);
// Where the last read failure happened: the container's byte offset and the
// slice number in it (-1 each when unknown), and its cause in words (null
// when only the error flags tell).
void cram_if_read_failure(const CramFd* fd, int64_t* container, int32_t* slice, const char** cause);
// 1 when the last read stopped at a record of a region read that lies before
// its predecessor on the same reference, with the reference id and both
// 1-based starts; else 0.
int cram_if_out_of_order(const CramFd* fd, int32_t* refId, int32_t* start, int32_t* after);
// The header this file writes gets no @SQ M5 computed (a shard part, whose
// header the joined file replaces).
void cram_if_skip_sq_md5(CramFd* fd);
// The file id a file opened for writing records in its definition before it
// is written: the first 20 bytes of name, zero-filled (the name it will have,
// where it is written under another).
void cram_if_set_file_id(CramFd* fd, const char* name);
// Non-zero once a container of the file failed to encode (a record the
// encoder refuses), as against failing to be written.
int cram_if_encode_failed(const CramFd* fd);
