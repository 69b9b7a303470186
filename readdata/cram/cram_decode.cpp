// Reading of the headers that describe how a container's records decode.
#include "readdata/cram/cram_decode.h"

#include <cstdlib>
#include <cstring>

#include "readdata/cram/cram_io.h"

CramSliceHeader* cram_read_slice_header(CramFd* fd, CramBlock* b) {
  if (b->contentType != kCramMappedSlice && b->contentType != kCramUnmappedSlice) {
    cram_fail(fd, kCramErrIo);
    return nullptr;
  }
  if (cram_uncompress_block(b) != 0) {
    cram_fail(fd, kCramErrIo);
    return nullptr;
  }
  auto* h = static_cast<CramSliceHeader*>(calloc(1, sizeof(CramSliceHeader)));
  if (h == nullptr) {
    cram_fail(fd, kCramErrMemory);
    return nullptr;
  }
  const uint8_t* p = b->data;
  const uint8_t* end = b->data + b->uncompressedSize;
  auto fail = [&](int flags) -> CramSliceHeader* {
    cram_slice_header_free(h);
    cram_fail(fd, flags);
    return nullptr;
  };
  h->contentType = b->contentType;
  h->embeddedRefId = -1;
  const bool mapped = b->contentType == kCramMappedSlice;
  if (mapped && (itf8_get(&p, end, &h->refId) < 0 || itf8_get(&p, end, &h->refStart) < 0 ||
                 itf8_get(&p, end, &h->refSpan) < 0))
    return fail(kCramErrIo);
  if (itf8_get(&p, end, &h->records) < 0) return fail(kCramErrIo);
  if (fd->version >= kCramV3) {
    if (ltf8_get(&p, end, &h->recordCounter) < 0) return fail(kCramErrIo);
  } else if (fd->version >= kCramV2) {
    int32_t counter;
    if (itf8_get(&p, end, &counter) < 0) return fail(kCramErrIo);
    h->recordCounter = counter;
  }
  if (itf8_get(&p, end, &h->blockCount) < 0 || itf8_get(&p, end, &h->contentIdCount) < 0)
    return fail(kCramErrIo);
  // Every count taken from the file is bounded by the bytes left to hold it.
  if (h->records < 0 || h->blockCount < 0 || h->contentIdCount < 0 || h->contentIdCount > end - p)
    return fail(kCramErrIo);
  if (h->contentIdCount > 0) {
    h->contentIds = static_cast<int32_t*>(malloc(sizeof(int32_t) * static_cast<size_t>(h->contentIdCount)));
    if (h->contentIds == nullptr) return fail(kCramErrMemory);
    for (int32_t i = 0; i < h->contentIdCount; ++i)
      if (itf8_get(&p, end, &h->contentIds[i]) < 0) return fail(kCramErrIo);
  }
  if (mapped && itf8_get(&p, end, &h->embeddedRefId) < 0) return fail(kCramErrIo);
  if (fd->version >= kCramV2) {
    if (end - p < 16) return fail(kCramErrIo);
    memcpy(h->md5, p, 16);
  }
  return h;
}
