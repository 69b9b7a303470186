// Containers and slices: creation and release, container headers with the
// 3.0 CRC and the end-of-file test, slice reading, and the container writers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "readdata/crc32.h"
#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_encode.h"
#include "readdata/cram/cram_io.h"
#include "readdata/iohandle/ioh.h"

namespace {

// The 'E' 'O' 'F' start of the end-of-file container.
constexpr int32_t kEofRefStart = 4542278;
// Smallest block on disk: method, content type and three one-byte ITF8s.
constexpr int32_t kMinBlockBytes = 5;
// Per-slice slot blocks made with every slice: slots 1..6.
constexpr int32_t kSlotContentIds[6] = {11, 0, 12, 13, 14, 1};

// Grows by doubling from 16, so filling an array one element at a time costs few reallocations:
// needing 17 with a capacity of 16 gives 32. Added elements are not zeroed. On failure the array
// and its capacity are unchanged, so the caller still owns and must free the old storage.
template <typename T>
bool growArray(T** array, int64_t* capacity, int64_t need) {
  if (need <= *capacity) return true;
  int64_t grown = *capacity > 0 ? *capacity : 16;
  while (grown < need) grown *= 2;
  auto* more = static_cast<T*>(realloc(*array, sizeof(T) * static_cast<size_t>(grown)));
  if (more == nullptr) return false;
  *array = more;
  *capacity = grown;
  return true;
}

// Fills slots 1 to 6 and leaves slot 0 untouched. If a block can't be made, the ones already
// created stay in the slice; both callers then pass the slice to cram_slice_free, which releases
// them.
int makeSlots(CramSlice* s) {
  for (int i = 0; i < 6; ++i)
    if ((s->slots[i + 1] = cram_block_new(kCramExternal, kSlotContentIds[i])) == nullptr) return -1;
  return 0;
}

}  // namespace

CramCompressionHeader* cram_compression_header_new() {
  auto* h = static_cast<CramCompressionHeader*>(calloc(1, sizeof(CramCompressionHeader)));
  if (h == nullptr) return nullptr;
  h->core = cram_block_new(kCramCore, 0);
  h->namePool = string_pool_create(8192);
  // Tested together after both allocations, so a half-built header goes through the normal release
  // function. That works because calloc left the map chains and the other pointers null.
  if (h->core == nullptr || h->namePool == nullptr) {
    cram_compression_header_free(h);
    return nullptr;
  }
  return h;
}

void cram_compression_header_free(CramCompressionHeader* h) {
  if (h == nullptr) return;
  free(h->landmarks);
  cram_block_free(h->tagDictionary);
  free(h->tagLines);
  // Both maps are arrays of 32 chains that own their entries and the entries' codecs. A codec is
  // released through its own free pointer, since what it holds depends on its kind, and next is
  // saved before the entry is gone.
  for (CramEncodingMapEntry** chains : {h->seriesMap, h->tagMap}) {
    for (int i = 0; i < 32; ++i) {
      for (CramEncodingMapEntry* e = chains[i]; e != nullptr;) {
        CramEncodingMapEntry* next = e->next;
        if (e->codec != nullptr && e->codec->free != nullptr) e->codec->free(e->codec);
        free(e);
        e = next;
      }
    }
  }
  cram_block_free(h->core);
  string_pool_destroy(h->namePool);
  free(h);
}

CramContainer* cram_container_new(int32_t recordsPerSlice, int32_t slices) {
  auto* c = static_cast<CramContainer*>(calloc(1, sizeof(CramContainer)));
  if (c == nullptr) return nullptr;
  // Total over the container: 10000 records per slice and 2 slices give room for 20000.
  c->recordCapacity = recordsPerSlice * slices;
  c->sliceCapacity = slices;
  c->sliceRecords = recordsPerSlice;
  c->positionSorted = 1;
  c->currentRefId = -2;
  // At least one element is requested, because calloc of zero elements may return null, which the
  // check below would take for a lack of memory. Zeroed entries let cram_container_free walk the
  // full capacity before any slice exists.
  c->slices = static_cast<CramSlice**>(calloc(slices > 0 ? static_cast<size_t>(slices) : 1, sizeof(CramSlice*)));
  c->compHeader = cram_compression_header_new();
  bool ok = c->slices != nullptr && c->compHeader != nullptr;
  for (int i = 0; ok && i < kCramContentIds; ++i) ok = (c->metrics[i] = cram_metrics_new()) != nullptr;
  if (!ok) {
    cram_container_free(c);
    return nullptr;
  }
  return c;
}

void cram_container_free(CramContainer* c) {
  if (c == nullptr) return;
  free(c->landmarks);
  cram_compression_header_free(c->compHeader);
  cram_block_free(c->compHeaderBlock);
  // A container from cram_container_new holds its slices in the array; one from
  // cram_container_read has no array, and its single current slice hangs on c->slice. Only one of
  // the two is released here, so a slice must not be owned by c->slice while the array exists.
  if (c->slices != nullptr) {
    for (int i = 0; i < c->sliceCapacity; ++i) cram_slice_free(c->slices[i], 0);
    free(c->slices);
  } else {
    cram_slice_free(c->slice, 0);
  }
  for (CramBlockMetrics* m : c->metrics) free(m);
  cram_encode_state_free(c->encodeState);
  free(c);
}

// Reads one container header and leaves the handle at the first byte after it. A null return has
// two meanings: eofState 1 or 2 says the input ended before a length could be read, while eofState
// 0 means a failure reported through cram_fail. The CRC is accumulated field by field, so the
// reads must follow the order in which cram_container_write_header writes.
CramContainer* cram_container_read(CramFd* fd) {
  const int64_t offset = ioh_tell(fd->io);
  fd->errorFlags = 0;
  fd->failCause = nullptr;
  fd->readContainer = offset;
  fd->readSlice = -1;
  fd->eofState = 0;
  uint32_t crc = 0;
  int32_t length;
  bool complete;
  if (fd->version < kCramV2) {
    complete = itf8_read_crc(fd, &length, &crc) > 0;
  } else {
    uint8_t b[4];
    complete = ioh_read(b, 1, 4, fd->io) == 4;
    if (complete) {
      crc = fastCrc32(crc, b, 4);
      // Bytes are widened to unsigned before shifting, so a top byte of 0x80 or more doesn't
      // overflow a signed int. The bytes 10 01 00 00 (hex) give 272.
      length = static_cast<int32_t>(b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
    }
  }
  if (!complete) {
    // The file has ended: cleanly only after an end-of-file container
    // (versions 1.x and 2.0 have none).
    fd->eofState = fd->version < kCramV21 || fd->lastContainerEof ? 1 : 2;
    return nullptr;
  }
  auto* c = static_cast<CramContainer*>(calloc(1, sizeof(CramContainer)));
  if (c == nullptr) {
    cram_fail(fd, kCramErrMemory);
    return nullptr;
  }
  // Releases the container with whatever landmarks it has so far, then records the error. Every
  // failure after the allocation leaves through here.
  auto fail = [&](int flags) -> CramContainer* {
    cram_container_free(c);
    cram_fail(fd, flags);
    return nullptr;
  };
  c->length = length;
  if (itf8_read_crc(fd, &c->refId, &crc) < 0 || itf8_read_crc(fd, &c->refStart, &crc) < 0 ||
      itf8_read_crc(fd, &c->refSpan, &crc) < 0 || itf8_read_crc(fd, &c->records, &crc) < 0)
    return fail(kCramErrIo);
  if (fd->version >= kCramV3) {
    if (ltf8_read_crc(fd, &c->recordCounter, &crc) < 0 || ltf8_read_crc(fd, &c->bases, &crc) < 0)
      return fail(kCramErrIo);
  } else if (fd->version >= kCramV2) {
    // Version 2.x stores the record counter as a 32-bit ITF8, 3.0 as a 64-bit LTF8; both end up in
    // the same 64-bit field. Version 1.x has neither counter nor base count, and calloc leaves
    // them zero.
    int32_t counter;
    if (itf8_read_crc(fd, &counter, &crc) < 0 || ltf8_read_crc(fd, &c->bases, &crc) < 0) return fail(kCramErrIo);
    c->recordCounter = counter;
  }
  if (itf8_read_crc(fd, &c->blocks, &crc) < 0 || itf8_read_crc(fd, &c->landmarkCount, &crc) < 0)
    return fail(kCramErrIo);
  // Counts must fit in the bytes the container claims. Writers disagree on
  // what the block count includes, so each count is held to the length
  // alone: every block, and every slice a landmark starts, takes 5 bytes.
  if (c->length < 0 || c->records < 0 || c->blocks < 0 || c->landmarkCount < 0 ||
      c->blocks > c->length / kMinBlockBytes || c->landmarkCount > c->length / kMinBlockBytes)
    return fail(kCramErrIo);
  // The array grows as landmarks are actually read, so a large count in a truncated file fails on
  // the read instead of first causing a large allocation.
  int64_t capacity = 0;
  for (int32_t i = 0; i < c->landmarkCount; ++i) {
    if (!growArray(&c->landmarks, &capacity, i + 1)) return fail(kCramErrMemory);
    if (itf8_read_crc(fd, &c->landmarks[i], &crc) < 0) return fail(kCramErrIo);
    // A landmark is an offset inside the container's data, so it must lie in 0 to length - 1. With
    // a length of 100, 99 passes and 100 is refused.
    if (c->landmarks[i] < 0 || c->landmarks[i] >= c->length) return fail(kCramErrIo);
  }
  if (fd->version >= kCramV3) {
    int32_t stored;
    // The stored checksum is read without feeding it to crc, which covers only the bytes before
    // it.
    if (int32_read(fd, &stored) != 4) return fail(kCramErrIo);
    c->crc32 = static_cast<uint32_t>(stored);
    if (!fd->ignoreCrc32 && c->crc32 != crc) {
      fprintf(stderr, "Container header CRC32 failure\n");
      fd->failCause = "container header CRC32 mismatch";
      return fail(kCramErrIo);
    }
  }
  c->offset = offset;
  c->headerLength = ioh_tell(fd->io) - offset;
  c->sliceCapacity = c->landmarkCount;
  // A reference id of -2 marks a container whose slices may span several references. The flag on
  // the fd is only ever set here, so it stays on for later containers.
  if (c->refId == -2) {
    c->multiRef = 1;
    fd->multiRefMode = 1;
  }
  // Remembered for the next call: if that one finds no further container, this flag decides
  // between a clean end and a missing end-of-file container.
  fd->lastContainerEof = c->refId == -1 && c->records == 0 && c->refStart == kEofRefStart;
  cram_count_stat(fd, kStatContainers, 1);
  return c;
}

int cram_container_write_header(CramFd* fd, CramContainer* c) {
  // The fixed fields at their widest, then 5 bytes per landmark.
  uint8_t stack[4 + 5 * 4 + 9 * 2 + 5 * 2 + 5 * 64 + 4];
  // The stack buffer holds 376 bytes, 320 of them for 64 landmarks. 64 landmarks need exactly 376
  // and stay on the stack; 65 need 381 and go to the heap.
  const size_t need = sizeof stack - 5 * 64 + 5 * static_cast<size_t>(c->landmarkCount > 0 ? c->landmarkCount : 0);
  uint8_t* buffer = need <= sizeof stack ? stack : static_cast<uint8_t*>(malloc(need));
  if (buffer == nullptr) return cram_fail(fd, kCramErrMemory);
  uint8_t* p = buffer;
  if (fd->version < kCramV2) {
    p += itf8_encode(p, c->length);
  } else {
    for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(static_cast<uint32_t>(c->length) >> (8 * i));
  }
  // The multi-reference marker replaces the container's own reference fields: -2 with a zero start
  // and span, whatever refId holds. cram_container_read turns the -2 back into multiRef.
  if (c->multiRef) {
    p += itf8_encode(p, -2);
    p += itf8_encode(p, 0);
    p += itf8_encode(p, 0);
  } else {
    p += itf8_encode(p, c->refId);
    p += itf8_encode(p, c->refStart);
    p += itf8_encode(p, c->refSpan);
  }
  p += itf8_encode(p, c->records);
  if (fd->version >= kCramV3) {
    p += ltf8_encode(p, c->recordCounter);
    p += ltf8_encode(p, c->bases);
  } else if (fd->version >= kCramV2) {
    p += itf8_encode(p, static_cast<int32_t>(c->recordCounter));
    p += ltf8_encode(p, c->bases);
  }
  p += itf8_encode(p, c->blocks);
  p += itf8_encode(p, c->landmarkCount);
  for (int32_t i = 0; i < c->landmarkCount; ++i) p += itf8_encode(p, c->landmarks[i]);
  if (fd->version >= kCramV3) {
    // Computed over everything encoded so far, including the length, then appended low byte first.
    // It must come after the last landmark and before the checksum bytes themselves.
    c->crc32 = fastCrc32(0, buffer, static_cast<uint64_t>(p - buffer));
    for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(c->crc32 >> (8 * i));
  }
  const int64_t n = p - buffer;
  const bool ok = ioh_write(buffer, 1, static_cast<size_t>(n), fd->io) == n;
  if (buffer != stack) free(buffer);
  return ok ? 0 : cram_fail(fd, kCramErrIo);
}

// Writes the container in file order: header, compression header block, then for each slice its
// header block followed by its data blocks. The lengths and landmarks in the header must already
// be final, because nothing is patched afterwards.
int cram_container_write(CramFd* fd, CramContainer* c) {
  if (cram_container_write_header(fd, c) != 0) return -1;
  if (c->compHeaderBlock != nullptr && cram_write_block(fd, c->compHeaderBlock) != 0) return -1;
  for (int32_t i = 0; i < c->slicesUsed; ++i) {
    CramSlice* s = c->slices[i];
    if (cram_write_block(fd, s->headerBlock) != 0) return -1;
    // blockCount counts the data blocks only; the slice header block is written separately above.
    for (int32_t j = 0; j < s->header->blockCount; ++j)
      if (cram_write_block(fd, s->blocks[j]) != 0) return -1;
  }
  return ioh_flush(fd->io) == 0 ? 0 : cram_fail(fd, kCramErrIo);
}

int cram_container_flush(CramFd* fd, CramContainer* c) {
  // encodeFailed is set only when encoding fails; a write error returns -1 without it.
  if (cram_encode_container(fd, c) != 0) {
    fd->encodeFailed = 1;
    return -1;
  }
  return cram_container_write(fd, c);
}

// Writes the compression header block and the slices' data blocks, but no container header and no
// slice header blocks. Those stay in memory for cram_container_write_from_spool, which needs the
// sizes recorded here to find the pieces again. What has been written is freed at once to keep
// memory low.
int cram_container_spool(CramFd* fd, CramContainer* c) {
  int64_t before = ioh_tell(fd->io);
  if (cram_write_block(fd, c->compHeaderBlock) != 0) return -1;
  c->compHeaderBlockSize = ioh_tell(fd->io) - before;
  cram_block_free(c->compHeaderBlock);
  c->compHeaderBlock = nullptr;
  for (int32_t i = 0; i < c->slicesUsed; ++i) {
    CramSlice* s = c->slices[i];
    before = ioh_tell(fd->io);
    for (int32_t j = 0; j < s->header->blockCount; ++j)
      if (cram_write_block(fd, s->blocks[j]) != 0) return -1;
    s->dataSize = ioh_tell(fd->io) - before;
    // With keep set, the slice retains its header, header block and dataSize, which the later
    // write still uses. Its data blocks are gone.
    cram_slice_free(s, 1);
  }
  cram_compression_header_free(c->compHeader);
  c->compHeader = nullptr;
  for (CramBlockMetrics*& m : c->metrics) {
    // The pointers are cleared as well, because cram_container_free frees the same array later.
    free(m);
    m = nullptr;
  }
  return ioh_flush(fd->io) == 0 ? 0 : cram_fail(fd, kCramErrIo);
}

namespace {

// Copies n bytes from spool to the fd's handle in 16 KiB steps.
int copyFromSpool(CramFd* fd, IOHandle* spool, int64_t n) {
  uint8_t buffer[16384];
  while (n > 0) {
    const int64_t step = n < static_cast<int64_t>(sizeof buffer) ? n : static_cast<int64_t>(sizeof buffer);
    // A short read is an error, not an end: the caller has promised n bytes, and fewer would leave
    // the container shorter than its header says.
    if (ioh_read(buffer, 1, static_cast<size_t>(step), spool) != step) return cram_fail(fd, kCramErrIo);
    if (ioh_write(buffer, 1, static_cast<size_t>(step), fd->io) != step) return cram_fail(fd, kCramErrIo);
    n -= step;
  }
  return 0;
}

}  // namespace

// Assembles the final container from headers in memory and data in the spool, which must stand at
// the start of this container's part. The spool is consumed in order, so the slices must come in
// the order in which they were spooled.
int cram_container_write_from_spool(CramFd* fd, CramContainer* c, const int64_t* headerSizes, IOHandle* spool) {
  if (cram_container_write_header(fd, c) != 0) return -1;
  if (c->compHeaderBlock != nullptr) {
    if (cram_write_block(fd, c->compHeaderBlock) != 0) return -1;
  } else if (copyFromSpool(fd, spool, c->compHeaderBlockSize) != 0) {
    return -1;
  }
  for (int32_t i = 0; i < c->slicesUsed; ++i) {
    CramSlice* s = c->slices[i];
    if (cram_write_block(fd, s->headerBlock) != 0) return -1;
    // When headerSizes is given, the spool also contains a header in front of each slice's data.
    // It is stepped over, since the header block in memory has just been written in its place.
    // Without headerSizes the data follow one another directly.
    if (headerSizes != nullptr && ioh_seek(spool, headerSizes[i], 1) != 0) return cram_fail(fd, kCramErrIo);
    if (copyFromSpool(fd, spool, s->dataSize) != 0) return -1;
  }
  return ioh_flush(fd->io) == 0 ? 0 : cram_fail(fd, kCramErrIo);
}

CramChunk* cram_chunk_new(int64_t capacity) {
  auto* chunk = static_cast<CramChunk*>(calloc(1, sizeof(CramChunk)));
  if (chunk == nullptr) return nullptr;
  // A capacity of zero still allocates one byte, so that null always means a failed allocation;
  // the chunk itself keeps the requested capacity.
  chunk->buffer = static_cast<uint8_t*>(malloc(static_cast<size_t>(capacity > 0 ? capacity : 1)));
  if (chunk->buffer == nullptr) {
    free(chunk);
    return nullptr;
  }
  chunk->capacity = capacity;
  return chunk;
}

// Releases the whole chain from this chunk on, in a loop so that a long chain can't exhaust the
// stack. To free a single chunk, unlink it and clear its next first.
void cram_chunk_free(CramChunk* chunk) {
  while (chunk != nullptr) {
    CramChunk* next = chunk->next;
    free(chunk->buffer);
    free(chunk);
    chunk = next;
  }
}

CramSlice* cram_slice_new(int32_t contentType, int32_t recordCapacity) {
  auto* s = static_cast<CramSlice*>(calloc(1, sizeof(CramSlice)));
  if (s == nullptr) return nullptr;
  s->header = static_cast<CramSliceHeader*>(calloc(1, sizeof(CramSliceHeader)));
  s->names = string_pool_create(8192);
  if (s->header == nullptr || s->names == nullptr || makeSlots(s) != 0) {
    cram_slice_free(s, 0);
    return nullptr;
  }
  s->header->contentType = contentType;
  // Zero from calloc would be a valid content id, so the absence of an embedded reference has to
  // be set explicitly.
  s->header->embeddedRefId = -1;
  s->recordCapacity = recordCapacity;
  return s;
}

void cram_slice_header_free(CramSliceHeader* header) {
  if (header == nullptr) return;
  free(header->contentIds);
  free(header);
}

// Releases the bulk data first. With keep non-zero it stops there, leaving the header, header
// block, runs and sizes; without it the slice itself goes too. Pointers are nulled and counts
// reset so that a kept slice can be passed in again for its final release.
void cram_slice_free(CramSlice* s, int keep) {
  if (s == nullptr) return;
  if (s->blocks != nullptr) {
    // The count lives in the header, so the blocks must go before the header does. It has to match
    // the number of entries actually filled in.
    const int32_t n = s->header != nullptr ? s->header->blockCount : 0;
    for (int32_t i = 0; i < n; ++i) cram_block_free(s->blocks[i]);
    free(s->blocks);
    s->blocks = nullptr;
  }
  for (CramBlock*& slot : s->slots) {
    cram_block_free(slot);
    slot = nullptr;
  }
  // The index only borrows pointers to blocks, so just the array is freed.
  free(s->blockById);
  s->blockById = nullptr;
  free(s->records);
  s->records = nullptr;
  free(s->cigar);
  s->cigar = nullptr;
  s->cigarCapacity = s->cigarUsed = 0;
  free(s->features);
  s->features = nullptr;
  s->featureCapacity = s->featureUsed = 0;
  free(s->aux);
  s->aux = nullptr;
  s->auxCapacity = s->auxUsed = 0;
  string_pool_destroy(s->names);
  s->names = nullptr;
  if (keep) return;
  free(s->runs);
  cram_block_free(s->headerBlock);
  cram_slice_header_free(s->header);
  free(s);
}

namespace {

// Reads a slice's header block and parses it; null after printing why when
// the block is of another type.
CramSliceHeader* readSliceHeaderBlock(CramFd* fd, CramBlock** blockOut) {
  CramBlock* b = cram_block_read(fd);
  if (b == nullptr) return nullptr;
  if (b->contentType != kCramMappedSlice && b->contentType != kCramUnmappedSlice) {
    fprintf(stderr, "Unexpected block of type %s\n", cram_content_type_name(b->contentType));
    cram_block_free(b);
    cram_fail(fd, kCramErrIo);
    return nullptr;
  }
  // The parsed header and the raw block are handed over together: on success the caller owns both,
  // and on failure blockOut is left unset and the block is already released.
  CramSliceHeader* h = cram_read_slice_header(fd, b);
  if (h == nullptr) {
    cram_block_free(b);
    return nullptr;
  }
  *blockOut = b;
  return h;
}

}  // namespace

CramSlice* cram_slice_read(CramFd* fd) {
  auto* s = static_cast<CramSlice*>(calloc(1, sizeof(CramSlice)));
  if (s == nullptr) {
    cram_fail(fd, kCramErrMemory);
    return nullptr;
  }
  auto fail = [&](int flags) -> CramSlice* {
    cram_slice_free(s, 0);
    cram_fail(fd, flags);
    return nullptr;
  };
  s->header = readSliceHeaderBlock(fd, &s->headerBlock);
  if (s->header == nullptr) return fail(kCramErrIo);
  const int32_t n = s->header->blockCount;
  // The array grows with the blocks read, not with the count the file states.
  int64_t capacity = 0;
  int32_t minId = 0, maxId = 0;
  bool anyExternal = false;
  // Reset to zero and raised with each block stored, so that a failure midway makes
  // cram_slice_free release exactly the blocks read. If the third of five reads fails, the count
  // is 2.
  s->header->blockCount = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!growArray(&s->blocks, &capacity, i + 1)) return fail(kCramErrMemory);
    CramBlock* b = cram_block_read(fd);
    if (b == nullptr) return fail(kCramErrIo);
    s->blocks[i] = b;
    s->header->blockCount = i + 1;
    if (b->contentType != kCramExternal) continue;
    if (!anyExternal || b->contentId < minId) minId = b->contentId;
    if (!anyExternal || b->contentId > maxId) maxId = b->contentId;
    anyExternal = true;
  }
  // The direct index is built only if every external id fits in 0 to 1023; a single id outside
  // leaves blockById null. With no external block both bounds are 0 and the index is made but
  // empty. If two blocks share an id, the later one wins.
  if (maxId < 1024 && minId >= 0) {
    s->blockById = static_cast<CramBlock**>(calloc(1024, sizeof(CramBlock*)));
    if (s->blockById == nullptr) return fail(kCramErrMemory);
    for (int32_t i = 0; i < n; ++i)
      if (s->blocks[i]->contentType == kCramExternal) s->blockById[s->blocks[i]->contentId] = s->blocks[i];
  }
  s->names = string_pool_create(8192);
  if (s->names == nullptr || makeSlots(s) != 0) return fail(kCramErrMemory);
  // Decoding starts from the slice's reference start, for position data that continue from the
  // previous record.
  s->lastPosition = s->header->refStart;
  return s;
}

// Measures a slice without keeping its data: headerSize and dataSize are the bytes taken on the
// handle by the header block and by the blocks after it. The result has a header but no blocks,
// names or slots, so it is not ready for decoding.
CramSlice* cram_slice_skim(CramFd* fd) {
  auto* s = static_cast<CramSlice*>(calloc(1, sizeof(CramSlice)));
  if (s == nullptr) return nullptr;
  int64_t before = ioh_tell(fd->io);
  s->header = readSliceHeaderBlock(fd, &s->headerBlock);
  if (s->header == nullptr) {
    // Plain free is enough here, as the failed header read has stored nothing in the slice.
    free(s);
    return nullptr;
  }
  int64_t after = ioh_tell(fd->io);
  s->headerSize = after - before;
  for (int32_t i = 0; i < s->header->blockCount; ++i) {
    CramBlock* b = cram_block_read(fd);
    if (b == nullptr) {
      cram_slice_free(s, 0);
      return nullptr;
    }
    // Blocks are read only to advance the handle. blockCount keeps the file's value while
    // s->blocks stays null, which cram_slice_free checks before using the count.
    cram_block_free(b);
  }
  s->dataSize = ioh_tell(fd->io) - after;
  return s;
}
