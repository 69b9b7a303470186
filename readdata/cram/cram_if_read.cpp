/*
 * Forwards calls on an open CRAM file to the codec, translating between the conventions of the two
 * sides. Positions given from 0 become 1-based, and a place in the file is packed into one number
 * made of container offset and slice. Opening also checks that a seekable file is complete. A
 * reader can be duplicated, and the copy then shares the index and reports to the statistics of
 * the first.
 */
#include "readdata/cram/cram_if_read.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "readdata/cram/cram_crai.h"
#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_pools.h"
#include "readdata/cram/cram_seek.h"
#include "readdata/cram/sam_header.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/iohandle/ioh.h"

namespace {

// The end-of-file containers of 3.0 and 2.1, as written.
constexpr uint8_t kEof3[38] = {0x0f, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0f, 0xe0, 0x45, 0x4f, 0x46,
                               0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0xbd, 0xd9, 0x4f, 0x00, 0x01, 0x00,
                               0x06, 0x06, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0xee, 0x63, 0x01, 0x4b};
constexpr uint8_t kEof2[30] = {0x0b, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0f, 0xe0, 0x45, 0x4f, 0x46, 0x00, 0x00,
                               0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x06, 0x06, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00};

// 0 when a seekable 2.1/3.0 reader ends with its end-of-file container (or
// cannot seek: streams are checked when read to the end), else -1 with
// error flag 4. Index-driven reads never reach the end, so a file cut at a
// container boundary would otherwise pass.
int checkEofContainer(CramFd* fd) {
  // Writers and versions before 2.1 are not checked.
  if (fd->mode != 'r' || fd->version < kCramV21) return 0;
  const bool v3 = fd->version >= kCramV3;
  const uint8_t* want = v3 ? kEof3 : kEof2;
  const int64_t size = v3 ? sizeof kEof3 : sizeof kEof2;
  const int64_t here = ioh_tell(fd->io);
  if (here < 0 || ioh_seek(fd->io, 0, SEEK_END) != 0) return 0;
  const int64_t end = ioh_tell(fd->io);
  // Sized for the larger of the two containers. The end >= size test below comes first so that a
  // tiny file never leads to a seek before its start.
  uint8_t tail[38];
  // The length and the fixed header start (reference -1, start 4542278);
  // writers differ in the rest of the container.
  const bool ok = end >= size && ioh_seek(fd->io, end - size, SEEK_SET) == 0 &&
                  ioh_read(tail, 1, static_cast<size_t>(size), fd->io) == size &&
                  memcmp(tail, want, 13) == 0;
  // The position is restored whatever the check found, because opening has already read up to here
  // and reading goes on from this point.
  if (ioh_seek(fd->io, here, SEEK_SET) != 0) return cram_fail(fd, kCramErrIo);
  if (!ok) {
    // With errno 0 and the I/O flag, cram_if_strerror reports a corrupted or truncated file.
    fd->savedErrno = 0;
    fd->errorFlags |= kCramErrIo;
    return -1;
  }
  return 0;
}

CramFd* finishOpen(CramFd* fd) {
  // A null fd passes straight through, leaving errno as the failed open set it.
  if (fd == nullptr || checkEofContainer(fd) == 0) return fd;
  // The caller reads the reason from errno: 0 gives "corrupted or truncated".
  (void)cram_close_file(fd);
  // Must follow the close, which may change errno itself.
  errno = 0;
  return nullptr;
}

}  // namespace

CramFd* cram_if_open(const char* path, const char* mode) { return finishOpen(cram_open_file(path, mode)); }

CramFd* cram_if_dopen(IOHandle* io, const char* path, const char* mode) {
  CramFd* fd = cram_open_handle(io, path, mode);
  if (fd == nullptr) return nullptr;
  return finishOpen(fd);
}

int cram_if_close(CramFd* fd) { return cram_close_file(fd); }

// Opens a second, independent reader on the same file. It goes through cram_open_handle directly,
// so the end-of-file check is not repeated.
CramFd* cram_if_dup(CramFd* fd, const char* path) {
  IOHandle* io = ioh_dup(fd->io);
  if (io == nullptr) return nullptr;
  // The new reader parses the file from its definition on, so it has to start at byte 0.
  if (ioh_seek(io, 0, SEEK_SET) != 0) {
    (void)ioh_close(io);
    return nullptr;
  }
  CramFd* dup = cram_open_handle(io, path, "r");
  if (dup == nullptr) {
    (void)ioh_close(io);
    return nullptr;
  }
  // The index is shared, not copied: it must not be freed while either reader still uses it.
  dup->crai = fd->crai;
  dup->craiCount = fd->craiCount;
  dup->verbose = fd->verbose;
  dup->decodeMd = fd->decodeMd;
  dup->ignoreMd5 = fd->ignoreMd5;
  dup->ignoreCrc32 = fd->ignoreCrc32;
  // Points into fd, so fd must outlive the duplicate.
  dup->parentStats = &fd->stats;
  return dup;
}

// The argument after name must have the type the option expects, since nothing here can check it.
// An unknown name returns -1 without touching the arguments.
int cram_if_set_option(CramFd* fd, const char* name, ...) {
  struct Entry {
    const char* name;
    int code;
  };
  static constexpr Entry kTable[] = {
      {"verbose", kCramOptVerbose},         {"decode_md", kCramOptDecodeMd},
      {"ignore_md5", kCramOptIgnoreMd5},    {"reads_per_slice", kCramOptReadsPerSlice},
      {"slices_per_container", kCramOptSlicesPerContainer},
      {"range", kCramOptRange},             {"embed_ref", kCramOptEmbedRef},
      {"no_ref", kCramOptNoRef},            {"use_bzip2", kCramOptUseBzip2},
      {"use_rans", kCramOptUseRans},        {"use_lzma", kCramOptUseLzma},
      {"multi_ref_per_slice", kCramOptMultiRefPerSlice},
      {"version", kCramOptVersion},         {"prefix", kCramOptPrefix},
      {"ignore_crc32", kCramOptIgnoreCrc32}, {"compression_level", kCramOptCompressionLevel},
  };
  for (const Entry& e : kTable) {
    if (strcmp(e.name, name) != 0) continue;
    va_list args;
    va_start(args, name);
    const CramRange* range = nullptr;
    int r;
    // The range is taken from the list here because it is needed again for the seek; other options
    // leave the list to the codec.
    if (e.code == kCramOptRange) {
      range = va_arg(args, const CramRange*);
      r = cram_set_option(fd, e.code, range);
    } else {
      r = cram_set_option_list(fd, e.code, args);
    }
    va_end(args);
    // Setting a range also moves the reader to it. A refId of -2 means no region, so nothing is
    // sought.
    if (r == 0 && range != nullptr && range->refId != -2) r = cram_seek_to_refpos(fd, range);
    return r;
  }
  return -1;
}

// Start moves from 0-based to 1-based and end stays, so the half-open 99 to 200 becomes 100 to 200
// inclusive. A refId of -1 is stored as -2, the value for no region. Unlike the range option, this
// does not seek.
int cram_if_set_range(CramFd* fd, int32_t refId, int32_t start, int32_t end) {
  fd->rangeRefId = refId == -1 ? -2 : refId;
  fd->rangeStart = start + 1;
  fd->rangeEnd = end;
  return 0;
}

int cram_if_rewind_slice(CramFd* fd, int32_t refId, int32_t position) {
  return cram_rewind_slice_at(fd, refId, position + 1);
}

int cram_if_flush(CramFd* fd) { return cram_file_flush(fd); }

// Only the pointer is stored, and an index set earlier is not freed.
void cram_if_set_index(CramFd* fd, CraiNode* roots, int32_t count) {
  fd->crai = roots;
  fd->craiCount = count;
}

int cram_if_load_index(CraiNode** roots, int32_t* count, const char* path, int32_t refCount) {
  return cram_index_load(roots, count, path, refCount);
}
int cram_if_build_index(CramFd* fd, const char* path) { return cram_index_build(fd, path); }
int cram_if_index_entries(CramFd* fd, const char* path, const CraiSink& sink) {
  return cram_index_entries(fd, path, sink);
}
void cram_if_free_index(CraiNode* roots, int32_t count) { cram_index_free(roots, count); }

CraiNode* cram_if_query_index(CraiNode* roots, int32_t count, int32_t refId, int32_t position) {
  return cram_index_query(roots, count, refId, position + 1, nullptr);
}

int cram_if_compare_index(const CraiNode* a, const CraiNode* b, int32_t count, FILE* out) {
  return cram_index_compare(a, b, count, out);
}

// Each output may be null when the caller does not need that field.
void cram_if_node_fields(const CraiNode* node, int32_t* refId, int32_t* first, int32_t* last, int64_t* containerOffset,
                         int32_t* sliceOffset, int32_t* sliceSize, int32_t* sliceNumber) {
  if (refId) *refId = node->refId;
  if (first) *first = node->first;
  if (last) *last = node->last;
  if (containerOffset) *containerOffset = node->containerOffset;
  if (sliceOffset) *sliceOffset = node->sliceOffset;
  if (sliceSize) *sliceSize = node->sliceSize;
  if (sliceNumber) *sliceNumber = node->sliceNumber;
}

int32_t cram_if_node_children(const CraiNode* node) { return node->count; }
bool cram_if_index_has_slices(const CraiNode* roots, int32_t count) {
  // Null roots count as an index without slices.
  for (int32_t r = 0; roots != nullptr && r < count; ++r)
    if (roots[r].count != 0) return true;
  return false;
}
// i is not checked and must lie between 0 and the child count less one.
CraiNode* cram_if_node_child(CraiNode* node, int32_t i) { return &node->children[i]; }

CraiNode* cram_if_index_root(CraiNode* roots, int32_t count, int32_t refId) {
  // Root 0 belongs to reference -1, so reference n is at n + 1. With a count of 26, references -1
  // to 24 have a root.
  if (roots == nullptr || refId < -1 || refId + 1 >= count) return nullptr;
  return &roots[refId + 1];
}

int cram_if_seek(CramFd* fd, CramPosition position) {
  // A region stop of an earlier fetch must not end this one at its slice's end.
  fd->atEnd = 0;
  // The offset is in the upper bits and the slice number in the low 16: 65536003 is slice 3 of the
  // container at 1000.
  return cram_seek_to_slice(fd, position >> 16, static_cast<int32_t>(position & 0xffff), 0);
}

// A nonzero byOffset makes slice a byte offset; otherwise it is a slice number.
int cram_if_seek_slice(CramFd* fd, int64_t containerOffset, int32_t slice, int byOffset) {
  fd->atEnd = 0;
  return cram_seek_to_slice(fd, containerOffset, slice, byOffset ? 1 : 0);
}

int cram_if_seek_entry(CramFd* fd, const CraiNode* node, int byOffset) {
  fd->atEnd = 0;
  // The entry holds both forms, and the one chosen must match the flag passed after it.
  return cram_seek_to_slice(fd, node->containerOffset, byOffset ? node->sliceOffset : node->sliceNumber,
                            byOffset ? 1 : 0);
}

int64_t cram_if_file_offset(CramFd* fd) { return ioh_tell(fd->io); }

// Gives a position that cram_if_seek takes apart again. Without a container being read, it is the
// plain file offset with slice 0.
CramPosition cram_if_tell(CramFd* fd) {
  const CramContainer* c = fd->ctr;
  if (fd->mode == 'r' && c != nullptr) {
    // slicesUsed already counts the current slice, hence the minus one. Once its records are used
    // up, the position names the next: 3 used and finished gives 2 + 1 = 3.
    const int32_t slice = c->slicesUsed > 0 ? c->slicesUsed - 1 : 0;
    const bool done = c->slice != nullptr && c->recordCursor >= c->slice->header->records;
    return c->offset * 65536 + slice + (done ? 1 : 0);
  }
  return ioh_tell(fd->io) * 65536;
}

int cram_if_read_record(CramFd* fd, BamRecord** rec) { return cram_record_to_bam(fd, rec); }

int cram_if_skip_to_unmapped(CramFd* fd) {
  for (;;) {
    CramRecord* r = cram_next_record(fd);
    // Null without error flags is the plain end of the data, so a return of 0 does not prove that
    // an unmapped record follows.
    if (r == nullptr) return fd->errorFlags != 0 ? -1 : 0;
    if (r->refId < 0) {
      // Puts the record back by undoing the cursor step, so that the next read returns it.
      --fd->ctr->recordCursor;
      return 0;
    }
  }
}

CramSamHeader* cram_if_header(CramFd* fd) { return fd->header; }
CramSamHeader* cram_if_read_header(CramFd* fd) { return cram_header_read(fd); }
int cram_if_write_header(CramFd* fd, CramSamHeader* hdr) { return cram_header_write(fd, hdr); }
int cram_if_set_header(CramFd* fd, CramSamHeader* hdr) { return cram_replace_header(fd, hdr); }
void cram_if_free_header(CramSamHeader* hdr) { sam_hdr_release(hdr); }
BamHeader* cram_if_header_to_bam(CramSamHeader* hdr) { return cram_header_to_bam_header(hdr); }

CramSamHeader* cram_if_header_from_bam(const BamHeader* header) {
  return sam_hdr_from_text(header->text, header->l_text);
}

void cram_if_set_ref_source(CramFd* fd, void* cramRef) {
  // Without a reference table the call has no effect.
  if (fd->refs != nullptr) fd->refs->source = cramRef;
}

int64_t cram_if_container_memory(const CramContainer* c) { return cram_container_memory(c); }
int cram_if_merge_file(CramFd* out, CramFd* in, FILE* index) { return cram_merge_file(out, in, index); }

// Both strings must be zero-terminated here; cram_if_find_n needs that only of the pattern.
const char* cram_if_find(const char* text, const char* pattern, int** cache) {
  return text_search(text, strlen(text), pattern, strlen(pattern), cache);
}

const char* cram_if_find_n(const char* text, const char* pattern, size_t length, int** cache) {
  return text_search(text, length, pattern, strlen(pattern), cache);
}
