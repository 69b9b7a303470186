// The CRAM file layer of the codec: integer encodings, blocks and their
// compression, containers and slices, the file definition and SAM header
// container, and the open-file state with its options.
//
// C-style: 0 / -1 or an owned object / null; failures set error flags on the
// CramFd (cram_structs.h) and the reason goes to standard error where the
// format names a message. Nothing throws. A CramFd is used by one thread at
// a time (containers being encoded read its options and add to its totals).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "readdata/bam_record.h"
#include "readdata/cram/cram_structs.h"

// --- Integers (ITF8, LTF8, 4-byte little-endian) -----------------------------

// Reads from the fd's handle: bytes consumed, -1 at end of file before the
// first byte (later missing bytes read as 0xFF). The _crc forms also feed
// every byte read into *crc.
int itf8_read(CramFd* fd, int32_t* value);
int itf8_read_crc(CramFd* fd, int32_t* value, uint32_t* crc);
int ltf8_read(CramFd* fd, int64_t* value);
int ltf8_read_crc(CramFd* fd, int64_t* value, uint32_t* crc);
int itf8_write(CramFd* fd, int32_t value);
int int32_read(CramFd* fd, int32_t* value);
int int32_write(CramFd* fd, int32_t value);

// Memory forms: bytes written or consumed. The _get forms check the end and
// return -1 (leaving the cursor) when the value runs past it.
int itf8_encode(uint8_t* buffer, int32_t value);
int itf8_decode(const uint8_t* buffer, int32_t* value);
int ltf8_encode(uint8_t* buffer, int64_t value);
int ltf8_decode(const uint8_t* buffer, int64_t* value);
int itf8_get(const uint8_t** cursor, const uint8_t* end, int32_t* value);
int ltf8_get(const uint8_t** cursor, const uint8_t* end, int64_t* value);
int itf8_size(int32_t value);

// Block appends at the byte cursor, growing the buffer.
int itf8_append(CramBlock* block, int32_t value);
int int32_append(CramBlock* block, int32_t value);
// 4, or -1 when fewer than 4 bytes remain before the uncompressed size.
int int32_take(CramBlock* block, int32_t* value);

// --- Blocks --------------------------------------------------------------------

CramBlock* cram_block_new(int32_t contentType, int32_t contentId);
void cram_block_free(CramBlock* block);
// Bytes of a block's first buffer when the first need fits; larger needs and
// later growth take the next power of two.
inline constexpr int64_t kCramBlockFirstCapacity = 4096;
// Room for extra more bytes after the byte cursor: 0, or -1 (no memory).
[[nodiscard]] int cram_block_grow(CramBlock* block, int64_t extra);
[[nodiscard]] int cram_block_append(CramBlock* block, const void* bytes, int64_t length);
// Bytes the block takes on disk in the fd's version.
int64_t cram_block_size_on_disk(int32_t version, const CramBlock* block);
// Reads one block as stored (still compressed), 3.0 CRC checked.
CramBlock* cram_block_read(CramFd* fd);
[[nodiscard]] int cram_write_block(CramFd* fd, CramBlock* block);
// Decompresses in place; on failure the block is left as it was.
[[nodiscard]] int cram_uncompress_block(CramBlock* block);
// Compresses a RAW block in place, choosing among methods (a mask of
// 1 << method) adaptively with metrics, or with gzip when metrics is null.
[[nodiscard]] int cram_block_compress(CramFd* fd, CramBlock* block, CramBlockMetrics* metrics, int methods, int level);
// A new malloc'ed buffer, or null. strategy is zlib's (1 filtered, 3 RLE).
uint8_t* cram_compress_buffer(const uint8_t* in, int64_t length, int64_t* outLength, int method, int level,
                              int strategy);
// Inflates a gzip or zlib stream into a new malloc'ed buffer; null when the
// stream cannot be opened.
uint8_t* cram_inflate(const uint8_t* in, int64_t length, int64_t* outLength);
const char* cram_method_name(int method);
const char* cram_content_type_name(int contentType);

CramBlockMetrics* cram_metrics_new();
// The end-of-cycle decision of the adaptive choice (penalties by level,
// choice, losses and removals); exposed for tests.
void cram_metrics_decide(CramBlockMetrics* metrics, int level);

// --- Containers and slices -----------------------------------------------------

CramContainer* cram_container_new(int32_t recordsPerSlice, int32_t slices);
void cram_container_free(CramContainer* c);
// The next container header, or null: at a clean or cut end (eof state 1 or
// 2, no error flag) or on failure (flags set).
CramContainer* cram_container_read(CramFd* fd);
[[nodiscard]] int cram_container_write_header(CramFd* fd, CramContainer* c);
[[nodiscard]] int cram_container_write(CramFd* fd, CramContainer* c);
[[nodiscard]] int cram_container_flush(CramFd* fd, CramContainer* c);
[[nodiscard]] int cram_container_spool(CramFd* fd, CramContainer* c);
[[nodiscard]] int cram_container_write_from_spool(CramFd* fd, CramContainer* c, const int64_t* headerSizes,
                                                  IOHandle* spool);

struct CramChunk {
  int64_t capacity;
  int64_t used;
  uint8_t* buffer;
  CramChunk* next;
};
CramChunk* cram_chunk_new(int64_t capacity);
void cram_chunk_free(CramChunk* chunk);  // the whole chain

CramCompressionHeader* cram_compression_header_new();
void cram_compression_header_free(CramCompressionHeader* h);

CramSlice* cram_slice_new(int32_t contentType, int32_t recordCapacity);
CramSlice* cram_slice_read(CramFd* fd);
CramSlice* cram_slice_skim(CramFd* fd);
// keep: the header block and header stay (and so does the slice).
void cram_slice_free(CramSlice* slice, int keep);
void cram_slice_header_free(CramSliceHeader* header);

// --- File definition and SAM header ---------------------------------------------

CramFileDef* cram_file_def_read(CramFd* fd);
[[nodiscard]] int cram_file_def_write(CramFd* fd, CramFileDef* def);
void cram_file_def_free(CramFileDef* def);
CramSamHeader* cram_header_read(CramFd* fd);
// Writes the file definition first when it has not been written.
[[nodiscard]] int cram_header_write(CramFd* fd, CramSamHeader* header);
// A new BamHeader (free with freeBamHeader and free), or null.
BamHeader* cram_header_to_bam_header(CramSamHeader* header);
CramSamHeader* cram_header_from_bam_header(const BamHeader* header);

// --- File state -------------------------------------------------------------------

// mode: "r" or "w", optionally "b"/"c" and a compression digit.
CramFd* cram_open_file(const char* path, const char* mode);
// Takes the handle; on failure the caller keeps it.
CramFd* cram_open_handle(IOHandle* io, const char* path, const char* mode);
// Writes what is pending and the end-of-file container (write mode), closes
// the handle and frees the fd; on a write failure -1 and the fd stays.
[[nodiscard]] int cram_close_file(CramFd* fd);
[[nodiscard]] int cram_file_flush(CramFd* fd);
int cram_set_option(CramFd* fd, int code, ...);
int cram_set_option_list(CramFd* fd, int code, va_list args);
int cram_eof_state(const CramFd* fd);
[[nodiscard]] int cram_replace_header(CramFd* fd, CramSamHeader* header);

CramRefList* cram_refs_new();
[[nodiscard]] int cram_refs_fill(CramRefList* refs, CramFd* fd, CramSamHeader* header);
void cram_refs_free(CramRefList* refs);
void cram_refs_clear(CramRefList* refs);

// The bases of reference index from 1-based start to end through the
// reference callbacks (source null: the list's own), or null with error flag
// 32 and the reason in fd->refError. keep: fetched from position 1 in whole-
// contig mode and kept for later calls on the same reference, never given
// back; otherwise the caller gives them back with cram_release_ref.
const char* cram_fetch_ref(CramFd* fd, void* source, int32_t index, int64_t start, int64_t end, int keep);
void cram_release_ref(CramFd* fd, void* source, const char* bases);

void cram_count_stat(CramFd* fd, int counter, int64_t amount);
void cram_totals_add(CramFd* fd, const CramSlice* slice);
void cram_slice_presize(CramFd* fd, CramSlice* slice);

int64_t cram_block_memory(const CramBlock* block);
int64_t cram_slice_memory(const CramSlice* slice);
int64_t cram_container_memory(const CramContainer* c);

// Option codes of cram_set_option.
enum CramOption {
  kCramOptDecodeMd = 0,
  kCramOptPrefix = 1,
  kCramOptVerbose = 2,
  kCramOptReadsPerSlice = 3,
  kCramOptSlicesPerContainer = 4,
  kCramOptRange = 5,
  kCramOptVersion = 6,
  kCramOptEmbedRef = 7,
  kCramOptIgnoreMd5 = 8,
  kCramOptMultiRefPerSlice = 10,
  kCramOptNoRef = 11,
  kCramOptUseBzip2 = 12,
  kCramOptSharedRefs = 13,
  kCramOptUseLzma = 16,
  kCramOptUseRans = 17,
  kCramOptRequiredFields = 18,
  kCramOptIgnoreCrc32 = 101,
  kCramOptCompressionLevel = 102,
};

// The region of option kCramOptRange, 1-based.
struct CramRange {
  int32_t refId;
  int32_t start;
  int32_t end;
};

// Marks a failure: sets flags and, for kCramErrIo with a system cause, keeps
// errno. Returns -1 for use in return statements.
int cram_fail(CramFd* fd, int flags);
// cram_fail with the cause in words for messages (static text, or the
// handle's error text); the first cause since the last reset (a container
// header read or a seek) stays.
int cram_fail_because(CramFd* fd, int flags, const char* cause);
