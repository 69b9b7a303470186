#include "readdata/cram/cram_if.h"

#include <cstring>

int cram_if_errcode(const CramFd* fd) { return fd->errorFlags; }

const char* cram_if_strerror(const CramFd* fd) {
  const int flags = fd->errorFlags;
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

int cram_if_encode_failed(const CramFd* fd) { return fd->encodeFailed; }

void cram_if_skip_sq_md5(CramFd* fd) { fd->skipSqMd5 = 1; }
