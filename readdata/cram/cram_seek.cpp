// Seeking in a reading CRAM file and appending one file's containers to
// another without decoding them.
#include "readdata/cram/cram_seek.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <map>
#include <vector>

#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_io.h"
#include "readdata/iohandle/ioh.h"

// Moves a reading handle to a container or slice by file offset, filters containers against the
// handle's region, and appends one file's containers to another. Region reads go through
// cram_container_read_at, which asks the summary cache first and can reject a container without
// reading its header again. The state is shared through CramFd: ctr is the container being read,
// savedCtr one set aside for reuse, cache the summaries met so far. Copying needs the input to
// stand at a container header, and leaves it at the next one.
struct CramContainerCache {
  std::map<int64_t, CramContainerSummary> entries;
};

namespace {

// A number of entries, not bytes; reaching it makes cram_cache_put evict.
constexpr size_t kCacheLimit = 262144;

// -1 before the region, 0 overlapping, +1 after it; unmapped (-1) sorts
// after every mapped reference.
int placeAgainstRange(const CramFd* fd, int32_t refId, int32_t start, int32_t end) {
  const int32_t q = fd->rangeRefId;
  // With no region, or a container of several references, nothing can be ruled out, so the answer
  // is "overlapping".
  if (q == -2 || refId == -2) return 0;
  // Unmapped gets the key 2147483648, one above the largest int32 id; 64 bits keep that sum from
  // overflowing.
  auto key = [](int32_t r) { return r < 0 ? int64_t{INT_MAX} + 1 : int64_t{r}; };
  if (key(refId) < key(q)) return -1;
  if (key(refId) > key(q)) return 1;
  if (refId < 0) return 0;
  // Both ranges include their ends: for region 100..200, a container at 50..99 is before, 50..100
  // overlaps and 201..300 is after.
  if (end < fd->rangeStart) return -1;
  if (fd->rangeEnd < start) return 1;
  return 0;
}

// The landmark index of a slice offset, or -1 after the message.
int32_t landmarkIndex(const CramContainer* c, int32_t sliceOffset) {
  for (int32_t i = 0; i < c->landmarkCount; ++i)
    if (c->landmarks[i] == sliceOffset) return i;
  fprintf(stderr,
          "slice offset within container does not match to numbers in landmarks: container offset %lld, slice "
          "offset %d\n",
          static_cast<long long>(c->offset), sliceOffset);
  return -1;
}

// Only counts, frees nothing: a slice of 100 records with the cursor at 30 adds 70.
void dropUnread(CramFd* fd, CramContainer* c) {
  if (c->slice != nullptr && c->slice->header != nullptr)
    cram_count_stat(fd, kStatDropped, c->slice->header->records - c->recordCursor);
}

// Reads and parses the compression header block that follows a container header.
bool readCompressionHeader(CramFd* fd, CramContainer* c) {
  CramBlock* b = cram_block_read(fd);
  if (b == nullptr) return false;
  if (b->contentType != kCramCompressionHeader) {
    cram_block_free(b);
    cram_fail(fd, kCramErrIo);
    return false;
  }
  cram_compression_header_free(c->compHeader);
  c->compHeader = cram_read_compression_header(fd, b);
  cram_block_free(c->compHeaderBlock);
  // Stored before the parse result is checked, so the container owns the block even when this
  // returns false.
  c->compHeaderBlock = b;
  return c->compHeader != nullptr;
}

}  // namespace

int cram_seek_bytes(CramFd* fd, int64_t offset, int whence) {
  fd->atEnd = 0;
  if (ioh_seek(fd->io, offset, whence) == 0) return 0;
  // Only a forward relative seek can be replaced by reading; bytes already passed cannot be had
  // again.
  if (whence != SEEK_CUR || offset < 0) return -1;
  std::vector<uint8_t> buffer(65536);
  // A distance of 150000 is read as 65536, 65536 and 18928 bytes. A short read is an I/O error, so
  // running past the end of the file fails here.
  while (offset > 0) {
    const int64_t n = offset < 65536 ? offset : 65536;
    if (ioh_read(buffer.data(), 1, static_cast<size_t>(n), fd->io) != n) return cram_fail(fd, kCramErrIo);
    offset -= n;
  }
  return 0;
}

CramContainerCache* cram_cache_new() { return new CramContainerCache(); }

void cram_cache_free(CramContainerCache* cache) { delete cache; }

void cram_cache_put(CramContainerCache* cache, const CramContainerSummary& summary) {
  auto& e = cache->entries;
  // Replacing the summary of a known offset does not grow the map, so it evicts nothing.
  if (e.size() >= kCacheLimit && e.find(summary.offset) == e.end()) {
    // Splits by offset, not by count: with offsets from 0 to 1000, entries below 500 go and those
    // from 500 up stay.
    const int64_t mid = (e.begin()->first + e.rbegin()->first) / 2;
    e.erase(e.begin(), e.lower_bound(mid));
  }
  e[summary.offset] = summary;
}

// The pointer leads into the map, so it is good only until cram_cache_put evicts that entry or the
// cache is freed.
const CramContainerSummary* cram_cache_get(CramContainerCache* cache, int64_t offset) {
  if (cache == nullptr) return nullptr;
  auto it = cache->entries.find(offset);
  return it == cache->entries.end() ? nullptr : &it->second;
}

int64_t cram_cache_size(const CramContainerCache* cache) {
  return cache == nullptr ? 0 : static_cast<int64_t>(cache->entries.size());
}

CramContainerSummary cram_container_summary(const CramContainer* c) {
  CramContainerSummary s{};
  s.offset = c->offset;
  s.refId = c->refId;
  s.start = c->refStart;
  s.end = static_cast<int32_t>(int64_t{c->refStart} + c->refSpan - 1);
  // The distance from this container's header to the next one, which lets a scan step over it.
  s.size = c->headerLength + c->length;
  s.length = c->length;
  return s;
}

// The decoded records stay in memory; only the read positions return to the first one.
void cram_cursor_reset(CramContainer* c, CramSlice* s) {
  c->recordCursor = 0;
  if (s != nullptr) s->recordIndex = 0;
}

// There is one slot, and fd takes ownership: a different container already in it is freed, so the
// caller must give up its own pointer.
void cram_keep_container(CramFd* fd, CramContainer* c) {
  if (fd->savedCtr != nullptr && fd->savedCtr != c) cram_container_free(fd->savedCtr);
  fd->savedCtr = c;
}

int cram_resume_first_slice(CramFd* fd, CramContainer* c) {
  if (c->slice == nullptr || c->slicesUsed != 1) return 0;
  cram_cursor_reset(c, c->slice);
  // The first slice is already in memory, so the file must stand behind it. With offset 1000,
  // header 20 and landmarks 100 and 600 that is 1620; with a single landmark and length 900 it is
  // 1920.
  const int64_t after = c->offset + c->headerLength + (c->landmarkCount > 1 ? c->landmarks[1] : c->length);
  return cram_seek_bytes(fd, after, SEEK_SET) == 0 ? 1 : -1;
}

CramContainer* cram_container_read_at(CramFd* fd, int64_t* offset, int* verdict) {
  *verdict = 0;
  bool fromCache = false;
  if (const CramContainerSummary* sum = cram_cache_get(fd->cache, *offset)) {
    // An empty container counts as "before", so the scan steps over it.
    const int place = sum->length == 0 ? -1 : placeAgainstRange(fd, sum->refId, sum->start, sum->end);
    if (place < 0) {
      *offset += sum->size;
      if (cram_seek_bytes(fd, *offset, SEEK_SET) != 0) return nullptr;
      *verdict = -1;
      return nullptr;
    }
    if (place > 0) {
      *verdict = 1;
      return nullptr;
    }
    fromCache = true;
  }
  fd->atEnd = 0;
  if (cram_seek_bytes(fd, *offset, SEEK_SET) != 0) return nullptr;
  CramContainer* c = nullptr;
  // The container leaves the saved slot before anything else happens, so it ends up either with
  // the caller or freed, never with two owners.
  if (fd->savedCtr != nullptr && fd->savedCtr->offset == *offset) {
    c = fd->savedCtr;
    fd->savedCtr = nullptr;
    // Only a container still holding its first slice can restart. Any other is freed and read
    // again from *offset, where the handle already stands.
    if (c->slice != nullptr && c->slicesUsed == 1) {
      cram_cursor_reset(c, c->slice);
      const int64_t after = c->offset + c->headerLength + (c->landmarkCount > 1 ? c->landmarks[1] : c->length);
      if (cram_seek_bytes(fd, after, SEEK_SET) != 0) {
        cram_container_free(c);
        return nullptr;
      }
      *offset = after;
    } else {
      cram_container_free(c);
      c = nullptr;
    }
  }
  if (c == nullptr) {
    c = cram_container_read(fd);
    if (c == nullptr) return nullptr;
  }
  // Several references give no single range to compare or cache, so such a container is handed out
  // at once.
  if (c->refId == -2 && c->length != 0) return c;
  if (!fromCache && fd->rangeRefId != -2) {
    if (fd->cache == nullptr) fd->cache = cram_cache_new();
    cram_cache_put(fd->cache, cram_container_summary(c));
  }
  int place = 0;
  if (fd->rangeRefId != -2) place = placeAgainstRange(fd, c->refId, c->refStart, c->refStart + c->refSpan - 1);
  // An empty container has place 0 at best and falls into the branch below, which skips it like
  // one before the region.
  if (place == 0 && c->length != 0) return c;
  if (place <= 0) {
    *offset = c->offset + c->headerLength + c->length;
    *verdict = -1;
  } else {
    *offset = c->offset;
    *verdict = 1;
  }
  const int64_t to = *offset;
  cram_container_free(c);
  (void)cram_seek_bytes(fd, to, SEEK_SET);
  return nullptr;
}

CramContainer* cram_container_next_in_range(CramFd* fd, int* done) {
  *done = 0;
  if (fd->rangeRefId == -2) {
    CramContainer* c = cram_container_read(fd);
    if (c == nullptr) *done = 1;
    return c;
  }
  int64_t offset = ioh_tell(fd->io);
  // Starting at -1 enters the loop; cram_container_read_at resets it to 0, so an error or the end
  // of the file stops the scan.
  int verdict = -1;
  CramContainer* c = nullptr;
  while (c == nullptr && verdict == -1) c = cram_container_read_at(fd, &offset, &verdict);
  // Verdict 1 leaves *done at 0: the region is exhausted, but the file has not ended.
  if (c == nullptr && verdict == 0) *done = 1;
  return c;
}

int cram_seek_to_slice(CramFd* fd, int64_t containerOffset, int32_t slice, int flags) {
  int32_t index = slice;
  fd->failCause = nullptr;
  fd->readContainer = containerOffset;
  fd->readSlice = -1;
  // Records are read again from here on: the order check starts over.
  fd->orderRefId = -1;
  fd->disorderStart = 0;
  CramContainer* c = fd->ctr;
  if (c != nullptr && c->offset == containerOffset) {
    if (flags & 1) index = landmarkIndex(c, slice);
    if (index < 0) return -1;
    // The wanted slice is already decoded, so resetting the cursors is enough and no I/O is
    // needed.
    if (c->slice != nullptr && c->slicesUsed == index + 1) {
      cram_count_stat(fd, kStatRewindSlices, 1);
      cram_cursor_reset(c, c->slice);
      return 0;
    }
    if (c->slice != nullptr) {
      dropUnread(fd, c);
      cram_slice_free(c->slice, 0);
      c->slice = nullptr;
    }
  } else {
    if (c != nullptr) {
      dropUnread(fd, c);
      // Ownership moves to the saved slot, where cram_container_read_at can pick the container up
      // again; ctr is cleared so that it is not owned twice.
      cram_keep_container(fd, c);
      fd->ctr = nullptr;
    }
    fd->atEnd = 0;
    if (cram_seek_bytes(fd, containerOffset, SEEK_SET) != 0) return -1;
    if (fd->rangeRefId == -2) {
      c = cram_container_read(fd);
      if (c == nullptr && (fd->errorFlags != 0)) return -1;
    } else {
      int64_t offset = containerOffset;
      int verdict = -1;
      c = nullptr;
      while (c == nullptr && verdict == -1) c = cram_container_read_at(fd, &offset, &verdict);
      if (c == nullptr && verdict == 0) return -1;
    }
    // Reaching the end, or a container past the region, is not a failure: the call returns 0 with
    // atEnd set and ctr null.
    if (c == nullptr) {
      fd->atEnd = 1;
      fd->eofState = 1;
      return 0;
    }
    // The region scan moved on to a later container, where the requested slice means nothing.
    // Reading starts at its first slice, and bit 0 is cleared so that 0 is not looked up as a
    // landmark value.
    if (c->offset != containerOffset) {
      index = 0;
      flags &= ~1;
    }
    // A container taken from savedCtr brings its slice and parsed compression header; a freshly
    // read one needs that header read now, while the file stands right behind the container
    // header.
    if (c->slice != nullptr) {
      if (flags & 1) index = landmarkIndex(c, slice);
      if (index < 0) {
        cram_container_free(c);
        return -1;
      }
      if (c->slicesUsed == index + 1) {
        fd->ctr = c;
        return 0;
      }
      cram_slice_free(c->slice, 0);
      c->slice = nullptr;
    } else {
      if (!readCompressionHeader(fd, c)) {
        cram_container_free(c);
        return -1;
      }
      if (flags & 1) index = landmarkIndex(c, slice);
      if (index < 0) {
        cram_container_free(c);
        return -1;
      }
    }
  }
  if (c->landmarkCount == 0) {
    if (fd->ctr != c) cram_container_free(c);
    fd->ctr = nullptr;
    return -1;
  }
  // A slice number past the end is lowered to the last one: 5 of 3 slices becomes 2.
  if (index >= c->landmarkCount) {
    fprintf(stderr, "Cram seek to container (@%ld) slice %d, beyond the number of slices %d. Seek to slice %d instead.\n",
            static_cast<long>(c->offset), index, c->landmarkCount, c->landmarkCount - 1);
    index = c->landmarkCount - 1;
  }
  // From here fd owns the container, so the failures below return without freeing it.
  fd->ctr = c;
  fd->readContainer = c->offset;
  fd->readSlice = index;
  CramSlice* s = nullptr;
  // Landmarks count from the end of the container header: offset 1000, header 20 and landmark 600
  // give 1620.
  if (cram_seek_bytes(fd, c->offset + c->headerLength + c->landmarks[index], SEEK_SET) != 0 ||
      (s = cram_slice_read(fd)) == nullptr) {
    fprintf(stderr, "failed to read slice\n");
    return -1;
  }
  // One more than the index of the loaded slice, which is why the tests above compare with index +
  // 1.
  c->slicesUsed = index + 1;
  c->slice = s;
  if (cram_decode_slice_records(fd, c, s, fd->header) != 0) {
    fprintf(stderr, "failed to decode slice\n");
    // A cause the decoder has already set is kept, being more specific.
    if (fd->failCause == nullptr) fd->failCause = "a record does not decode";
    cram_slice_free(s, 0);
    c->slice = nullptr;
    return -1;
  }
  cram_cursor_reset(c, s);
  s->lastPosition = s->header->refStart;
  return 0;
}

int cram_rewind_slice_at(CramFd* fd, int32_t refId, int32_t position) {
  CramContainer* c = fd->ctr;
  if (c == nullptr || c->slice == nullptr) return 0;
  // The region is replaced even when 0 is returned, so a seek that follows already filters from
  // this position on.
  fd->rangeRefId = refId;
  fd->rangeStart = position;
  fd->rangeEnd = INT_MAX;
  const CramSliceHeader* h = c->slice->header;
  // Start 100 with span 50 covers 100 to 149; the sum is taken in 64 bits so that it cannot
  // overflow.
  if (h->refId == refId && position >= h->refStart && int64_t{position} < int64_t{h->refStart} + h->refSpan) {
    cram_count_stat(fd, kStatRewindSlices, 1);
    cram_cursor_reset(c, c->slice);
    return 1;
  }
  return 0;
}

namespace {

// A slice header as a new RAW block of its content type.
CramBlock* encodeSliceHeader(int32_t version, const CramSliceHeader* h) {
  CramBlock* b = cram_block_new(h->contentType, 0);
  if (b == nullptr) return nullptr;
  bool ok = true;
  // Once an append fails, ok stays false and later ones are skipped, so one check at the end is
  // enough. The fields carry no tags, so their order is the format.
  auto put = [&](int32_t v) { ok = ok && itf8_append(b, v) > 0; };
  if (h->contentType == kCramMappedSlice) {
    put(h->refId);
    put(h->refStart);
    put(h->refSpan);
  }
  put(h->records);
  // Version 3 stores the counter as a 64-bit LTF-8 of up to 9 bytes, version 2 as a 32-bit ITF-8,
  // and version 1 has none.
  if (version >= kCramV3) {
    uint8_t l[9];
    ok = ok && cram_block_append(b, l, ltf8_encode(l, h->recordCounter)) == 0;
  } else if (version >= kCramV2) {
    put(static_cast<int32_t>(h->recordCounter));
  }
  put(h->blockCount);
  put(h->contentIdCount);
  for (int32_t i = 0; i < h->contentIdCount; ++i) put(h->contentIds[i]);
  if (h->contentType == kCramMappedSlice) put(h->embeddedRefId);
  if (version >= kCramV2) ok = ok && cram_block_append(b, h->md5, 16) == 0;
  if (!ok) {
    cram_block_free(b);
    return nullptr;
  }
  b->uncompressedSize = b->compressedSize = static_cast<int32_t>(b->byte);
  return b;
}

// Continues the output's record counter in the container and its slices;
// slice headers re-encoded, landmarks and length follow their new sizes.
bool renumberContainer(CramFd* out, CramContainer* c, int64_t compHeaderSize) {
  c->recordCounter = out->recordCounter;
  int64_t counter = out->recordCounter;
  int64_t at = compHeaderSize;
  for (int32_t i = 0; i < c->slicesUsed; ++i) {
    CramSlice* s = c->slices[i];
    // With the output at 5000, slices of 100 and 80 records get 5000 and 5100. The output's own
    // counter moves only after all slices succeed.
    s->header->recordCounter = counter;
    counter += s->header->records;
    CramBlock* b = encodeSliceHeader(out->version, s->header);
    if (b == nullptr) return false;
    cram_block_free(s->headerBlock);
    s->headerBlock = b;
    // A new counter can change the length of a slice header and so move every later slice. A
    // 100-byte compression header and a first slice of 30 + 500 bytes give landmarks 100 and 630.
    c->landmarks[i] = static_cast<int32_t>(at);
    at += cram_block_size_on_disk(out->version, b) + s->dataSize;
  }
  if (at > INT32_MAX) return false;
  c->length = static_cast<int32_t>(at);
  out->recordCounter += c->records;
  return true;
}

}  // namespace

int cram_copy_container(CramFd* out, CramFd* in, CramContainer** copied, int64_t* inOffset, int64_t* outOffset) {
  *copied = nullptr;
  CramContainer* c = cram_container_read(in);
  if (c == nullptr) return in->errorFlags != 0 ? -1 : 0;
  // The input's end marker is not copied, as it would otherwise land in the middle of a merged
  // file.
  if (in->lastContainerEof) {
    cram_container_free(c);
    return 0;
  }
  auto failed = [&]() {
    cram_container_free(c);
    return -1;
  };
  const int64_t bodyStart = ioh_tell(in->io);
  CramBlock* b = cram_block_read(in);
  if (b == nullptr) return failed();
  c->compHeaderBlock = b;
  if (b->contentType != kCramCompressionHeader) {
    cram_fail(in, kCramErrIo);
    return failed();
  }
  // The block is written back as stored; a copy is parsed.
  CramBlock copy = *b;
  // At least one byte is requested, since malloc(0) may return null and would look like a failure.
  copy.data = static_cast<uint8_t*>(malloc(static_cast<size_t>(std::max<int64_t>(b->capacity, 1))));
  if (copy.data == nullptr) return failed();
  memcpy(copy.data, b->data, static_cast<size_t>(b->method == kCramRaw ? b->uncompressedSize : b->compressedSize));
  c->compHeader = cram_read_compression_header(in, &copy);
  free(copy.data);
  if (c->compHeader == nullptr) return failed();
  const int64_t compHeaderSize = ioh_tell(in->io) - bodyStart;
  c->slicesUsed = c->landmarkCount;
  c->sliceCapacity = c->landmarkCount;
  c->slices = static_cast<CramSlice**>(calloc(static_cast<size_t>(std::max(c->landmarkCount, 1)), sizeof(CramSlice*)));
  std::vector<int64_t> oldHeaderSizes(static_cast<size_t>(c->landmarkCount));
  if (c->slices == nullptr) return failed();
  for (int32_t i = 0; i < c->landmarkCount; ++i) {
    // Each slice must begin exactly at its landmark, without gaps, because the new layout is
    // computed from slice sizes alone.
    if (ioh_tell(in->io) - c->offset - c->headerLength != c->landmarks[i]) return failed();
    CramSlice* s = cram_slice_skim(in);
    if (s == nullptr) return failed();
    c->slices[i] = s;
    // Kept for the writer, which takes the slices from the input, where the old headers still
    // stand.
    oldHeaderSizes[i] = s->headerSize;
  }
  if (ioh_tell(in->io) != bodyStart + c->length) return failed();
  const int64_t oldFirstSlice = bodyStart + compHeaderSize;
  const int64_t end = bodyStart + c->length;
  if (!renumberContainer(out, c, compHeaderSize)) return failed();
  *inOffset = c->offset;
  *outOffset = ioh_tell(out->io);
  if (ioh_seek(in->io, oldFirstSlice, SEEK_SET) != 0 ||
      cram_container_write_from_spool(out, c, oldHeaderSizes.data(), in->io) != 0)
    return failed();
  // Puts the input at the next container header, where the following call starts reading.
  if (ioh_seek(in->io, end, SEEK_SET) != 0) {
    cram_fail(in, kCramErrIo);
    return failed();
  }
  *copied = c;
  return 1;
}

int cram_merge_file(CramFd* out, CramFd* in, FILE* index) {
  for (;;) {
    CramContainer* c = nullptr;
    int64_t from = 0, at = 0;
    const int r = cram_copy_container(out, in, &c, &from, &at);
    // An end of input with error flags set still counts as a failure.
    if (r <= 0) return r < 0 || in->errorFlags != 0 ? -1 : 0;
    if (index != nullptr) {
      for (int32_t i = 0; i < c->slicesUsed; ++i) {
        const CramSlice* s = c->slices[i];
        // One line per slice, with offset, landmark and size as they are in the output, so the
        // index fits the merged file and not the input.
        fprintf(index, "%d\t%d\t%d\t%lld\t%d\t%d\n", s->header->refId, s->header->refStart, s->header->refSpan,
                static_cast<long long>(at), c->landmarks[i],
                static_cast<int>(cram_block_size_on_disk(out->version, s->headerBlock) + s->dataSize));
      }
    }
    cram_container_free(c);
  }
}
