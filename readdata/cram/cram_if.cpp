/*
 * Reports the state that reading and writing leave in a CramFd, and sets two choices that must be
 * made before its header is written. The queries change nothing in the file object, so they can be
 * repeated after a failure.
 */
#include "readdata/cram/cram_if.h"

#include <algorithm>
#include <cstring>

int cram_if_errcode(const CramFd* fd) { return fd->errorFlags; }

const char* cram_if_strerror(const CramFd* fd) {
  const int flags = fd->errorFlags;
  // A saved errno of 0 means the data itself was bad, with no system call to blame.
  if (flags & kCramErrIo) return fd->savedErrno != 0 ? strerror(fd->savedErrno) : "corrupted or truncated file";
  if (flags & kCramErrFormat) return "corrupted or invalid header";
  if (flags & kCramErrLib) return "lib error";
  if (flags & kCramErrMemory) return "out of memory";
  if (flags & kCramErrUsage) return "usage error";
  if (flags & kCramErrReference) return fd->refError[0] != '\0' ? fd->refError : "missing reference";
  if (flags & kCramErrOther) return "cram error";
  if (fd->savedErrno != 0) return strerror(fd->savedErrno);
  return fd->mode == 'r' ? "cram read error" : "cram write error";
}

void cram_if_read_failure(const CramFd* fd, int64_t* container, int32_t* slice, const char** cause) {
  *container = fd->readContainer;
  *slice = fd->readContainer >= 0 ? fd->readSlice : -1;
  *cause = fd->failCause;
}

int cram_if_out_of_order(const CramFd* fd, int32_t* refId, int32_t* start, int32_t* after) {
  // Starts are 1-based, so 0 means none was recorded; the outputs are then left untouched.
  if (fd->disorderStart <= 0) return 0;
  *refId = fd->orderRefId;
  *start = fd->disorderStart;
  *after = fd->orderStart;
  return 1;
}

int cram_if_encode_failed(const CramFd* fd) { return fd->encodeFailed; }

void cram_if_skip_sq_md5(CramFd* fd) { fd->skipSqMd5 = 1; }

void cram_if_set_file_id(CramFd* fd, const char* name) {
  if (fd->fileDef == nullptr || fd->fileDef->major != 0) return;  // none, or already written
  char* id = fd->fileDef->fileId;
  memset(id, 0, sizeof fd->fileDef->fileId);
  // A name of 20 bytes or more fills the field without a terminating zero.
  memcpy(id, name, std::min(strlen(name), sizeof fd->fileDef->fileId));
}
