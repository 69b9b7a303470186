/*
 * Gives the writers hold of the codec's open container and passes their calls on to the codec. The
 * path of a container is: cram_if_container_full tells when to close it, cram_if_prepare_container
 * counts its last slice and loads bases, cram_if_detach_container takes it off the fd, and then it
 * is encoded, written and freed. Compression choices are copied by value, from the fd before
 * encoding and back to it afterwards.
 */
#include "readdata/cram/cram_if_write.h"

#include "readdata/cram/cram_crai.h"
#include "readdata/cram/cram_encode.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_seek.h"

CramContainer* cram_if_current_container(CramFd* fd) { return fd->ctr; }

int cram_if_container_full(CramFd* fd, int32_t refId) {
  // The same test as cram_put_record's before it cuts a slice.
  const CramContainer* c = fd->ctr;
  if (c == nullptr) return 0;
  const bool needSlice = c->slice == nullptr || c->slice->header->records >= c->sliceRecords ||
                         (refId != c->currentRefId && c->currentRefId != -2);
  if (!needSlice) return 0;
  const bool continueSlice = fd->version >= kCramV2 && fd->multiRefMode == 1 && c->slice != nullptr &&
                             c->slice->header->records < c->sliceRecords;
  if (continueSlice) return 0;
  const int32_t used = c->slicesUsed + (c->slice != nullptr ? 1 : 0);
  // The open slice counts as used here. With a sliceCapacity of 1, slicesUsed 0 and a full open
  // slice, used is 1 and the answer is 1.
  return used > 0 && (used >= c->sliceCapacity || (refId != c->currentRefId && !c->multiRef)) ? 1 : 0;
}

int cram_if_prepare_container(CramFd* fd, CramContainer* c) {
  // Counted once: a second call finds the slice already in the array's used part.
  if (c->slice != nullptr && c->slicesUsed < c->sliceCapacity && c->slices[c->slicesUsed] == c->slice) ++c->slicesUsed;
  return cram_load_container_ref(fd, c, 0, 1);
}

CramContainer* cram_if_detach_container(CramFd* fd) {
  CramContainer* c = fd->ctr;
  fd->ctr = nullptr;
  return c;
}

int cram_if_encode_container(CramFd* fd, CramContainer* c) { return cram_encode_container(fd, c); }

int cram_if_write_container(CramFd* fd, CramContainer* c) { return cram_container_write(fd, c); }

void cram_if_free_container(CramContainer* c) { cram_container_free(c); }

void cram_if_mark_lost(CramFd* fd, int encodeFailed) {
  fd->eofState = 2;
  if (encodeFailed) fd->encodeFailed = 1;
}

void cram_if_load_metrics(CramFd* fd, CramContainer* c) {
  for (int i = 0; i < kCramContentIds; ++i)
    if (fd->metrics[i] != nullptr && c->metrics[i] != nullptr) *c->metrics[i] = *fd->metrics[i];
}

int cram_if_store_metrics(CramFd* fd, CramContainer* c) {
  // With readsPerSlice 10000, a lone slice of 5000 records is enough and one of 4999 is not. A -1
  // leaves the fd's choices as they were.
  const bool enough = c->slicesUsed > 1 || (c->slicesUsed == 1 && c->slices[0]->header->records >= fd->readsPerSlice / 2);
  const CramBlockMetrics* q = c->metrics[kSeriesQS];
  if (!enough || q == nullptr || q->trial > 0) return -1;
  cram_if_copy_metrics_back(fd, c);
  return 0;
}

void cram_if_copy_metrics_back(CramFd* fd, CramContainer* c) {
  for (int i = 0; i < kCramContentIds; ++i)
    if (fd->metrics[i] != nullptr && c->metrics[i] != nullptr) *fd->metrics[i] = *c->metrics[i];
}

int32_t cram_if_container_slices(const CramContainer* c) { return c->slicesUsed; }

int cram_if_slice_entry(const CramContainer* c, int32_t n, int32_t* refId, int32_t* start, int32_t* span,
                        int32_t* sliceOffset, int32_t* sliceSize, int32_t* cursor) {
  const int r = cram_index_slice_entry(c, n, refId, start, span, sliceOffset, sliceSize, cursor);
  // The codec's start is 1-based, so 101 becomes 100. Without an entry (-1) the caller's value is
  // left alone.
  if (r >= 0) *start -= 1;
  return r;
}

int cram_if_copy_container(CramFd* out, CramFd* in, CramContainer** copied, int64_t* inOffset, int64_t* outOffset) {
  return cram_copy_container(out, in, copied, inOffset, outOffset);
}
