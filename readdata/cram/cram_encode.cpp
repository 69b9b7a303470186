#include "readdata/cram/cram_encode.h"

#include "readdata/cram/cram_io.h"

int cram_encode_container(CramFd* fd, CramContainer*) {
  // No record encoder is built in: nothing can fill a container to encode.
  return cram_fail(fd, kCramErrUsage);
}
