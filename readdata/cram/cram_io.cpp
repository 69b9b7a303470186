// The open-file state: opening and closing, options, lookup tables, the
// reference list, statistics, running totals and memory estimates.
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_seek.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "readdata/fun4cram/cram_ref_callbacks.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/iohandle/ioh.h"

namespace {

// End-of-file containers of the 3.0 and 2.1 formats.
constexpr uint8_t kEof3[38] = {0x0f, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0f, 0xe0, 0x45, 0x4f, 0x46,
                               0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0xbd, 0xd9, 0x4f, 0x00, 0x01, 0x00,
                               0x06, 0x06, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0xee, 0x63, 0x01, 0x4b};
constexpr uint8_t kEof2[30] = {0x0b, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0f, 0xe0, 0x45, 0x4f, 0x46, 0x00, 0x00,
                               0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x06, 0x06, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00};

// Flag tables: identity from 2.0 on; 1.x stores the BAM flag bits permuted.
void buildFlagTables(CramFd* fd) {
  if (fd->version >= kCramV2) {
    for (int i = 0; i < 4096; ++i) fd->flagDecode[i] = fd->flagEncode[i] = static_cast<uint16_t>(i);
    return;
  }
  // storedToBam[s]: the BAM bit of stored bit s.
  static const int storedToBam[9] = {10, 9, 8, 7, 6, 4, 2, 1, 0};
  // Each stored bit s is moved to or from its BAM position. BAM flag 16 is bit 4, which sits at s
  // = 5, so it encodes to 32, and 32 decodes back to 16. BAM bits 3, 5 and 11 have no stored bit
  // and are dropped by encoding.
  for (int i = 0; i < 4096; ++i) {
    uint16_t decoded = 0, encoded = 0;
    for (int s = 0; s < 9; ++s) {
      // Only nine bits are stored, so indexes from 512 up decode to 0.
      if (i < 512 && (i >> s & 1)) decoded |= static_cast<uint16_t>(1 << storedToBam[s]);
      if (i >> storedToBam[s] & 1) encoded |= static_cast<uint16_t>(1 << s);
    }
    fd->flagDecode[i] = decoded;
    fd->flagEncode[i] = encoded;
  }
}

// In baseCodeL1 the letters A, C, G, T are 0 to 3 and the rest 4. In baseCodeL2 N also has a code,
// 4, and the rest are 5. Both cases of a letter share a code.
void buildBaseTables(CramFd* fd) {
  memset(fd->baseCodeL1, 4, sizeof fd->baseCodeL1);
  memset(fd->baseCodeL2, 5, sizeof fd->baseCodeL2);
  static const char bases[] = "ACGTN";
  for (int i = 0; i < 5; ++i) {
    const auto upper = static_cast<unsigned char>(bases[i]);
    const auto lower = static_cast<unsigned char>(tolower(upper));
    fd->baseCodeL2[upper] = fd->baseCodeL2[lower] = static_cast<uint8_t>(i);
    if (i < 4) fd->baseCodeL1[upper] = fd->baseCodeL1[lower] = static_cast<uint8_t>(i);
  }
  // The default substitution matrix: for each reference base, the other
  // four bases in the order A, C, G, T, N take codes 0 to 3.
  memset(fd->substitution, 4, sizeof fd->substitution);
  // For reference base C the codes are A 0, G 1, T 2, N 3. The pair of a base with itself keeps
  // the 4 set above. Masking with 31 gives upper and lower case letters the same index.
  for (int r = 0; r < 5; ++r) {
    int code = 0;
    for (int x = 0; x < 5; ++x)
      if (x != r) fd->substitution[bases[r] & 31][bases[x] & 31] = static_cast<uint8_t>(code++);
  }
}

char* copyString(const char* s) { return s != nullptr ? strdup(s) : nullptr; }

// Leaves fd->io alone, so the handle must be closed or given back to its owner first. A shared
// reference list belongs to someone else and is not freed.
void freeFd(CramFd* fd) {
  cram_file_def_free(fd->fileDef);
  sam_hdr_release(fd->header);
  free(fd->prefix);
  for (CramBlockMetrics* m : fd->metrics) free(m);
  cram_container_free(fd->ctr);
  cram_container_free(fd->savedCtr);
  cram_cache_free(fd->cache);
  if (!fd->refsShared) cram_refs_free(fd->refs);
  free(fd->path);
  delete fd;
}

// Unset, zero and non-numeric values all mean no, since atoi gives 0 for text without a leading
// number.
bool dumpStatWanted() {
  const char* v = getenv("cram_dumpstat");
  return v != nullptr && atoi(v) != 0;
}

// Writes the pending container and forgets it, so nothing writes it twice.
int writePending(CramFd* fd) {
  CramContainer* c = fd->ctr;
  if (c == nullptr) return 0;
  // The open slice is already in the array but not yet in slicesUsed, so it is counted now. If the
  // container was prepared earlier, slicesUsed has moved past it and the test fails, which keeps
  // the slice from being counted twice.
  if (c->slice != nullptr && c->slicesUsed < c->sliceCapacity && c->slices[c->slicesUsed] == c->slice) ++c->slicesUsed;
  if (cram_container_flush(fd, c) != 0) {
    // A container that cannot be encoded or written is dropped, and the
    // file never gets its end-of-file container: it must not look complete.
    cram_container_free(c);
    fd->ctr = nullptr;
    fd->eofState = 2;
    return -1;
  }
  cram_container_free(c);
  fd->ctr = nullptr;
  return 0;
}

}  // namespace

CramFd* cram_open_file(const char* path, const char* mode) {
  // The handle gets only the direction and, for a second letter b or c, binary: "rc" opens as
  // "rb", "wb7" as "wb". The level digit is read from the full mode in cram_open_handle.
  char handleMode[3] = {mode[0], '\0', '\0'};
  if (mode[0] != '\0' && (mode[1] == 'b' || mode[1] == 'c')) handleMode[1] = 'b';
  IOHandle* io = ioh_open(path, handleMode);
  if (io == nullptr) return nullptr;
  CramFd* fd = cram_open_handle(io, path, mode);
  if (fd == nullptr) {
    // A failed cram_open_handle leaves the handle with its caller, so it is closed here. The close
    // may change errno, so the reason for the failure is kept across it.
    const int saved = errno;
    (void)ioh_close(io);
    errno = saved;
  }
  return fd;
}

// On success the fd owns io and cram_close_file closes it; on failure the caller still owns it.
// Any mode that does not begin with w opens for reading.
CramFd* cram_open_handle(IOHandle* io, const char* path, const char* mode) {
  auto* fd = new (std::nothrow) CramFd();
  if (fd == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  fd->level = 5;
  // The first digit wins, so "w75" gives level 7, and a mode without a digit keeps 5.
  for (const char* m = mode; *m; ++m) {
    if (isdigit(static_cast<unsigned char>(*m))) {
      fd->level = *m - '0';
      break;
    }
  }
  fd->io = io;
  fd->mode = mode[0] == 'w' ? 'w' : 'r';
  fd->path = copyString(path != nullptr ? path : "");
  // No reference index is negative in cram_fetch_ref, so -2 can never match as the kept reference.
  fd->keptIndex = -2;
  fd->rangeRefId = -2;
  fd->rangeEnd = INT32_MAX;
  fd->readContainer = -1;
  fd->readSlice = -1;
  fd->orderRefId = -1;
  fd->multiRefMode = -1;
  // State 2, set when a container is lost, is the value that makes cram_close_file leave out the
  // end-of-file container.
  fd->eofState = 1;
  fd->decodeMd = 1;
  fd->readsPerSlice = 10000;
  fd->slicesPerContainer = 1;
  fd->requiredFields = INT32_MAX;
  fd->headroom = 0.25;
  auto fail = [&]() -> CramFd* {
    // The saved error lives in the fd, so it must be read before freeFd deletes it.
    const int saved = fd->savedErrno;
    fd->io = nullptr;  // the caller keeps the handle
    freeFd(fd);
    errno = saved;
    return nullptr;
  };
  if (fd->path == nullptr) return fail();
  if (fd->mode == 'r') {
    if ((fd->fileDef = cram_file_def_read(fd)) == nullptr) return fail();
    // Major and minor are packed into one number that compares in version order: 2.1 is 513 and
    // 3.0 is 768. The definition comes before the header in the file, so it has to be read first.
    fd->version = fd->fileDef->major * 256 + fd->fileDef->minor;
    if ((fd->header = cram_header_read(fd)) == nullptr) return fail();
  } else {
    fd->fileDef = static_cast<CramFileDef*>(calloc(1, sizeof(CramFileDef)));
    if (fd->fileDef == nullptr) return fail();
    memcpy(fd->fileDef->magic, "CRAM", 4);
    // The first 20 bytes of the path; the definition was zeroed.
    memcpy(fd->fileDef->fileId, fd->path, std::min(strlen(fd->path), sizeof fd->fileDef->fileId));
    // A writer starts as 3.0 until kCramOptVersion changes it. The definition's major number stays
    // 0 from calloc, which is how that option tells that the file has not been started.
    fd->version = kCramV3;
    for (CramBlockMetrics*& m : fd->metrics)
      if ((m = cram_metrics_new()) == nullptr) return fail();
  }
  // The flag tables depend on the version, so this has to follow both branches above.
  buildFlagTables(fd);
  buildBaseTables(fd);
  const char* slash = strrchr(fd->path, '/');
  // The prefix defaults to the file name without its directories: "/data/x.cram" gives "x.cram".
  fd->prefix = copyString(slash != nullptr ? slash + 1 : fd->path);
  fd->useRans = fd->version >= kCramV3;
  fd->refs = cram_refs_new();
  if (fd->prefix == nullptr || fd->refs == nullptr ||
      (fd->header != nullptr && cram_refs_fill(fd->refs, fd, fd->header) != 0))
    return fail();
  return fd;
}

// Returns 0 after freeing the fd. On the -1 returns the fd is not freed, so its error state can
// still be read. A container that failed to be written has been dropped by then, and a handle that
// failed to close is already null, so neither is handled again by a further call.
int cram_close_file(CramFd* fd) {
  if (fd->io != nullptr) {
    if (fd->mode == 'w') {
      if (writePending(fd) != 0) return -1;
      // 1.x has no end-of-file container; the 2.1 one would not parse there.
      const uint8_t* eof = fd->version >> 8 == 3 ? kEof3 : kEof2;
      const size_t size = fd->version >> 8 == 3 ? sizeof kEof3 : sizeof kEof2;
      if (fd->version >= kCramV2 && fd->eofState != 2 && ioh_write(eof, 1, size, fd->io) != static_cast<int64_t>(size))
        return cram_fail(fd, kCramErrIo);
    }
    IOHandle* io = fd->io;
    // The handle's own error is fetched before the close deletes it, and is preferred to errno as
    // the reason because it tells of the earlier failure.
    const int error = io->error();
    fd->io = nullptr;  // deleted by the close either way
    if (ioh_close(io) != 0) {
      fd->savedErrno = error != 0 ? error : errno;
      fd->errorFlags |= kCramErrIo;
      return -1;
    }
  }
  if (fd->mode == 'r') {
    // A duplicate adds its counts to its parent instead of printing them, so the parent must still
    // exist when the duplicate is closed.
    if (fd->parentStats != nullptr) {
      for (int i = 0; i < kStats; ++i) fd->parentStats->counts[i] += fd->stats.counts[i].load();
    } else if (dumpStatWanted()) {
      const auto& n = fd->stats.counts;
      fprintf(stderr, "cram stat: total %ld/%ld/%ld containers/slices/rewind_slices %ld/%ld/%ld reads/skipped/dropped %s\n",
              static_cast<long>(n[kStatContainers]), static_cast<long>(n[kStatSlices]),
              static_cast<long>(n[kStatRewindSlices]), static_cast<long>(n[kStatReads]),
              static_cast<long>(n[kStatSkipped]), static_cast<long>(n[kStatDropped]), fd->path);
    }
  }
  freeFd(fd);
  return 0;
}

// A null fd or a reader has nothing pending and counts as success.
int cram_file_flush(CramFd* fd) {
  if (fd == nullptr || fd->mode != 'w') return 0;
  return writePending(fd);
}

int cram_set_option(CramFd* fd, int code, ...) {
  va_list args;
  va_start(args, code);
  int r = cram_set_option_list(fd, code, args);
  va_end(args);
  return r;
}

// Each code fixes the type that va_arg takes: an int, a string, a CramRange pointer or a
// CramRefList pointer. The caller must pass exactly that type, because a mismatch is undefined
// behaviour.
int cram_set_option_list(CramFd* fd, int code, va_list args) {
  if (fd == nullptr) return -1;
  switch (code) {
    case kCramOptDecodeMd: fd->decodeMd = va_arg(args, int); break;
    case kCramOptPrefix: {
      // The copy is made before the old prefix is freed, so a failure keeps the old one and the
      // new text may even be the current prefix.
      char* prefix = copyString(va_arg(args, const char*));
      if (prefix == nullptr) return cram_fail(fd, kCramErrMemory);
      free(fd->prefix);
      fd->prefix = prefix;
      break;
    }
    case kCramOptVerbose: fd->verbose = va_arg(args, int); break;
    case kCramOptReadsPerSlice: fd->readsPerSlice = va_arg(args, int); break;
    case kCramOptSlicesPerContainer: fd->slicesPerContainer = va_arg(args, int); break;
    // The three values are copied, so the caller's range need not outlive the call.
    case kCramOptRange: {
      const auto* range = va_arg(args, const CramRange*);
      fd->rangeRefId = range->refId;
      fd->rangeStart = range->start;
      fd->rangeEnd = range->end;
      break;
    }
    case kCramOptVersion: {
      const char* text = va_arg(args, const char*);
      int major, minor;
      if (text == nullptr || sscanf(text, "%d.%d", &major, &minor) != 2) {
        fprintf(stderr, "Malformed version string %s\n", text != nullptr ? text : "(null)");
        return -1;
      }
      if (!((major == 1 && minor == 0) || (major == 2 && (minor == 0 || minor == 1)) || (major == 3 && minor == 0))) {
        fprintf(stderr, "Unknown version string; use 1.0, 2.0, 2.1 or 3.0\n");
        return -1;
      }
      fd->version = major * 256 + minor;
      // Setting the version resets the rANS choice, so kCramOptUseRans has an effect only when it
      // is given after the version.
      fd->useRans = fd->version >= kCramV3;
      // Flags of a file not yet started follow its version.
      if (fd->mode != 'w' || fd->fileDef == nullptr || fd->fileDef->major == 0) buildFlagTables(fd);
      break;
    }
    case kCramOptEmbedRef: fd->embedRef = va_arg(args, int); break;
    case kCramOptIgnoreMd5: fd->ignoreMd5 = va_arg(args, int); break;
    case kCramOptMultiRefPerSlice: fd->multiRefMode = va_arg(args, int); break;
    case kCramOptNoRef: fd->noRef = va_arg(args, int); break;
    case kCramOptUseBzip2: fd->useBzip2 = va_arg(args, int); break;
    case kCramOptSharedRefs: {
      auto* refs = va_arg(args, CramRefList*);
      // The fd's own list is freed before it is replaced, unless the same list is passed in. From
      // here on the list is only borrowed and must outlive its use by this fd.
      if (refs != fd->refs && !fd->refsShared) cram_refs_free(fd->refs);
      fd->refs = refs;
      fd->refsShared = 1;
      break;
    }
    case kCramOptUseLzma: fd->useLzma = va_arg(args, int); break;
    case kCramOptUseRans: fd->useRans = va_arg(args, int); break;
    case kCramOptRequiredFields: fd->requiredFields = va_arg(args, int); break;
    case kCramOptIgnoreCrc32: fd->ignoreCrc32 = va_arg(args, int); break;
    case kCramOptCompressionLevel: fd->level = va_arg(args, int); break;
    default:
      fprintf(stderr, "Unknown CRAM option code %d\n", code);
      return -1;
  }
  return 0;
}

int cram_eof_state(const CramFd* fd) { return fd->eofState; }

// Takes over the header and releases the previous one, unless it is the same object. The reference
// list is rebuilt so that its indexes follow the order of the new header's sequences; a null
// header leaves it empty.
int cram_replace_header(CramFd* fd, CramSamHeader* header) {
  if (fd->header != header) sam_hdr_release(fd->header);
  fd->header = header;
  cram_refs_clear(fd->refs);
  return header != nullptr ? cram_refs_fill(fd->refs, fd, header) : 0;
}

CramRefList* cram_refs_new() { return static_cast<CramRefList*>(calloc(1, sizeof(CramRefList))); }

// Appends to what the list holds, so a caller that wants a replacement clears it first, as
// cram_replace_header does. A header without sequences is a success that changes nothing.
int cram_refs_fill(CramRefList* refs, CramFd* fd, CramSamHeader* header) {
  if (refs == nullptr || header == nullptr || header->sqCount == 0) return 0;
  auto* entries = static_cast<CramRefEntry**>(
      realloc(refs->entries, sizeof(CramRefEntry*) * static_cast<size_t>(refs->count + header->sqCount)));
  if (entries == nullptr) return cram_fail(fd, kCramErrMemory);
  // Stored at once, because realloc may have moved the array and the old pointer is then dead.
  refs->entries = entries;
  for (int32_t i = 0; i < header->sqCount; ++i) {
    auto* e = static_cast<CramRefEntry*>(malloc(sizeof(CramRefEntry)));
    if (e == nullptr || (e->name = strdup(header->sq[i].name != nullptr ? header->sq[i].name : "")) == nullptr) {
      free(e);
      return cram_fail(fd, kCramErrMemory);
    }
    e->length = header->sq[i].length;
    // The count grows only after an entry is complete, so if a later allocation fails the list
    // still holds valid entries that cram_refs_clear can free.
    entries[refs->count++] = e;
  }
  return 0;
}

// Empties the list but keeps the structure and its source, so it can be filled again.
void cram_refs_clear(CramRefList* refs) {
  if (refs == nullptr) return;
  for (int32_t i = 0; i < refs->count; ++i) {
    if (refs->entries[i] != nullptr) free(refs->entries[i]->name);
    free(refs->entries[i]);
  }
  free(refs->entries);
  refs->entries = nullptr;
  refs->count = 0;
}

void cram_refs_free(CramRefList* refs) {
  cram_refs_clear(refs);
  free(refs);
}

namespace {

const char* refFetchFailed(CramFd* fd, const char* why) {
  snprintf(fd->refError, sizeof fd->refError, "%s", why);
  fd->errorFlags |= kCramErrReference;
  return nullptr;
}

}  // namespace

// Returns a pointer to the base at start, where start and end are 1-based and inclusive, or null
// with the reason in refError. A null source means the list's own.
const char* cram_fetch_ref(CramFd* fd, void* source, int32_t index, int64_t start, int64_t end, int keep) {
  CramRefList* refs = fd->refs;
  if (index < 0 || refs == nullptr || index >= refs->count || refs->entries[index] == nullptr)
    return refFetchFailed(fd, "reference index out of range");
  if (source == nullptr) source = refs->source;
  const char* name = refs->entries[index]->name;
  // A FASTA contig shorter than its @SQ line has no bases to hand out there.
  const int64_t have = get_ref_length(source, name);
  // A negative length does not stop the fetch here; get_ref then decides.
  if (have >= 0 && end > have) return refFetchFailed(fd, "reference sequence shorter than the range asked for");
  if (!keep) {
    const char* bases = get_ref(source, name, start, end, 0, nullptr);
    return bases != nullptr ? bases : refFetchFailed(fd, cram_ref_error());
  }
  // One fetch from position 1 up to the highest end needed so far.
  if (fd->keptIndex == index && fd->keptBases != nullptr && fd->keptLength >= end) return fd->keptBases + start - 1;
  fd->keptIndex = index;
  int64_t length = 0;
  fd->keptBases = get_ref(source, name, 1, end, 1, &length);
  if (fd->keptBases == nullptr) {
    // Forgets the reference, so the next call tries the fetch again.
    fd->keptIndex = -2;
    return refFetchFailed(fd, cram_ref_error());
  }
  fd->keptLength = length;
  return fd->keptBases + start - 1;
}

void cram_release_ref(CramFd* fd, void* source, const char* bases) {
  // Null is resolved as in cram_fetch_ref, so bases go back to the source they came from when both
  // calls get the same argument.
  if (source == nullptr && fd->refs != nullptr) source = fd->refs->source;
  free_ref(source, bases);
}

void cram_count_stat(CramFd* fd, int counter, int64_t amount) { fd->stats.counts[counter] += amount; }

// These running totals are the averages' basis in cram_slice_presize. Entry i of slotBytes belongs
// to slot i + 1, so slot 0 is not counted.
void cram_totals_add(CramFd* fd, const CramSlice* slice) {
  fd->totals.records += slice->header != nullptr ? slice->header->records : 0;
  fd->totals.cigarOps += slice->cigarUsed;
  fd->totals.features += slice->featureUsed;
  for (int i = 0; i < kCramSliceSlots; ++i)
    if (slice->slots[i + 1] != nullptr) fd->totals.slotBytes[i] += slice->slots[i + 1]->byte;
}

void cram_slice_presize(CramFd* fd, CramSlice* slice) {
  const int64_t total = fd->totals.records.load();
  const int64_t records = slice->header != nullptr ? slice->header->records : 0;
  if (total == 0 || records == 0) return;
  // The slice's share of the records seen so far, plus headroom. With 40000 records seen, 10000 in
  // this slice and headroom 0.25, x is 0.3125, so 80000 CIGAR operations so far reserve room for
  // 25000.
  const double x = static_cast<double>(records) / static_cast<double>(total) * (1 + fd->headroom);
  if (slice->cigar == nullptr) {
    const auto n = static_cast<int64_t>(static_cast<double>(fd->totals.cigarOps.load()) * x);
    if (n > 0 && (slice->cigar = static_cast<uint32_t*>(malloc(static_cast<size_t>(n) * 4))) != nullptr)
      slice->cigarCapacity = n;
  }
  if (slice->features == nullptr) {
    const auto n = static_cast<int64_t>(static_cast<double>(fd->totals.features.load()) * x);
    if (n > 0 && (slice->features = static_cast<CramFeature*>(malloc(static_cast<size_t>(n) * 16))) != nullptr)
      slice->featureCapacity = n;
  }
  for (int i = 0; i < kCramSliceSlots; ++i) {
    CramBlock* b = slice->slots[i + 1];
    // The buffer is replaced without copying, so a block that already holds bytes must be left
    // alone.
    if (b == nullptr || b->byte > 0) continue;
    const auto n = static_cast<int64_t>(static_cast<double>(fd->totals.slotBytes[i].load()) * x);
    if (n <= 0) continue;
    auto* data = static_cast<uint8_t*>(malloc(static_cast<size_t>(n)));
    if (data == nullptr) continue;  // the block grows on demand instead
    free(b->data);
    b->data = data;
    b->capacity = n;
  }
}

// Counts the capacity, not the bytes in use, since that is what is allocated.
int64_t cram_block_memory(const CramBlock* b) { return b != nullptr ? 64 + b->capacity : 0; }

int64_t cram_slice_memory(const CramSlice* s) {
  if (s == nullptr) return 0;
  int64_t bytes = 288 + cram_block_memory(s->headerBlock);
  if (s->header != nullptr) {
    bytes += 72 + 4 * int64_t{s->header->contentIdCount};
    for (int32_t i = 0; s->blocks != nullptr && i < s->header->blockCount; ++i) bytes += cram_block_memory(s->blocks[i]);
  }
  for (const CramBlock* b : s->slots) bytes += cram_block_memory(b);
  // Capacities are counted, not used entries. The int64_t operand makes the product 64-bit; in 32
  // bits 104 times the record capacity would overflow from about 20.6 million records.
  bytes += 104 * int64_t{s->recordCapacity} + 4 * s->cigarCapacity + 16 * s->featureCapacity + s->auxCapacity;
  if (s->blockById != nullptr) bytes += 8192;
  if (s->names != nullptr) bytes += 8192;
  return bytes;
}

int64_t cram_container_memory(const CramContainer* c) {
  if (c == nullptr) return 0;
  int64_t bytes = 240 + 4 * int64_t{c->landmarkCount} + cram_block_memory(c->compHeaderBlock);
  if (c->compHeader != nullptr) bytes += 1048 + cram_block_memory(c->compHeader->core);
  if (c->slices != nullptr) {
    // Goes through the whole capacity, not just slicesUsed, so an open slice that is not counted
    // yet is included. Empty places add 0.
    for (int32_t i = 0; i < c->sliceCapacity; ++i) bytes += cram_slice_memory(c->slices[i]);
  } else {
    bytes += cram_slice_memory(c->slice);
  }
  int metrics = 0;
  for (const CramBlockMetrics* m : c->metrics) metrics += m != nullptr;
  if (metrics > 0) bytes += 376 + 120 * int64_t{metrics};
  return bytes;
}
