// Integer encodings, blocks, block decompression and adaptive compression.
#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "readdata/crc32.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/rANS_static.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/iohandle/ioh.h"

namespace {

// --- Integers ------------------------------------------------------------------

// Additional bytes after the first byte of an ITF8 / LTF8 value.
int itf8Extra(uint32_t b0) { return b0 < 0x80 ? 0 : b0 < 0xC0 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4; }
// Counts the leading one bits of the first byte, which is the number of bytes that follow: 0xE5 is
// 1110 0101, so 3, and 0xFF gives the maximum of 8.
int ltf8Extra(uint32_t b0) {
  int n = 0;
  while (n < 8 && (b0 & (0x80u >> n))) ++n;
  return n;
}

// The leading marker bits of the first byte are masked off and the rest are the highest bits of
// the value: 0x81 0x2C gives 0x01 << 8 | 0x2C, which is 300.
int32_t itf8Value(const uint8_t* b) {
  const uint32_t b0 = b[0];
  uint32_t v;
  switch (itf8Extra(b0)) {
    case 0: v = b0; break;
    case 1: v = (b0 & 0x3f) << 8 | b[1]; break;
    case 2: v = (b0 & 0x1f) << 16 | uint32_t{b[1]} << 8 | b[2]; break;
    case 3: v = (b0 & 0x0f) << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]; break;
    // The five-byte form carries 4 + 8 + 8 + 8 + 4 bits, so only the low half of the last byte
    // counts.
    default: v = (b0 & 0x0f) << 28 | uint32_t{b[1]} << 20 | uint32_t{b[2]} << 12 | uint32_t{b[3]} << 4 | (b[4] & 0x0f);
  }
  return static_cast<int32_t>(v);
}

int64_t ltf8Value(const uint8_t* b) {
  const int n = ltf8Extra(b[0]);
  uint64_t v = n < 8 ? b[0] & (0xffu >> (n + 1)) : 0;
  for (int i = 1; i <= n; ++i) v = v << 8 | b[i];
  return static_cast<int64_t>(v);
}

// Reads a value of up to 9 bytes from the handle: the first byte decides
// how many follow; a missing later byte reads as 0xFF.
int readVarint(CramFd* fd, uint8_t* bytes, bool ltf8, uint32_t* crc) {
  int c = ioh_getc(fd->io);
  if (c < 0) return -1;
  bytes[0] = static_cast<uint8_t>(c);
  const int extra = ltf8 ? ltf8Extra(bytes[0]) : itf8Extra(bytes[0]);
  for (int i = 1; i <= extra; ++i) {
    c = ioh_getc(fd->io);
    bytes[i] = static_cast<uint8_t>(c < 0 ? 0xff : c);
  }
  if (crc != nullptr) *crc = fastCrc32(*crc, bytes, static_cast<uint64_t>(extra + 1));
  return extra + 1;
}

}  // namespace

// b needs room for 5 bytes. The value is split as unsigned, so small numbers are short and every
// negative one takes all five: -1 becomes FF FF FF FF 0F.
int itf8_encode(uint8_t* b, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  if (u < 0x80) {
    b[0] = static_cast<uint8_t>(u);
    return 1;
  }
  if (u < 0x4000) {
    b[0] = static_cast<uint8_t>(0x80 | u >> 8);
    b[1] = static_cast<uint8_t>(u);
    return 2;
  }
  if (u < 0x200000) {
    b[0] = static_cast<uint8_t>(0xC0 | u >> 16);
    b[1] = static_cast<uint8_t>(u >> 8);
    b[2] = static_cast<uint8_t>(u);
    return 3;
  }
  if (u < 0x10000000) {
    b[0] = static_cast<uint8_t>(0xE0 | u >> 24);
    b[1] = static_cast<uint8_t>(u >> 16);
    b[2] = static_cast<uint8_t>(u >> 8);
    b[3] = static_cast<uint8_t>(u);
    return 4;
  }
  b[0] = static_cast<uint8_t>(0xF0 | (u >> 28 & 0x0f));
  b[1] = static_cast<uint8_t>(u >> 20);
  b[2] = static_cast<uint8_t>(u >> 12);
  b[3] = static_cast<uint8_t>(u >> 4);
  b[4] = static_cast<uint8_t>(u & 0x0f);
  return 5;
}

int itf8_decode(const uint8_t* b, int32_t* value) {
  *value = itf8Value(b);
  // The length comes from the first byte alone and no end is checked, so the whole value must be
  // in memory; itf8_get() is the bounded form.
  return itf8Extra(b[0]) + 1;
}

int itf8_size(int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  return u < 0x80 ? 1 : u < 0x4000 ? 2 : u < 0x200000 ? 3 : u < 0x10000000 ? 4 : 5;
}

int ltf8_encode(uint8_t* b, int64_t value) {
  const auto u = static_cast<uint64_t>(value);
  // n becomes the smallest count for which 7 * (n + 1) bits hold the value; above 56 bits it is 8.
  // A negative value therefore takes 9 bytes.
  int n = 0;  // bytes after the first
  while (n < 8 && u >> (7 * (n + 1)) != 0) ++n;
  if (n == 8) {
    b[0] = 0xff;
  } else {
    // The low byte of 0xff00 >> n has n leading ones. For 300, n is 1, the marker is 0x80 and the
    // bytes are 0x81 0x2C. The value's top bits never reach the marker, as u >> (8 * n) is below 1
    // << (7 - n).
    const uint8_t marker = static_cast<uint8_t>(0xff00u >> n);
    b[0] = static_cast<uint8_t>(marker | (u >> (8 * n)));
  }
  for (int i = 1; i <= n; ++i) b[i] = static_cast<uint8_t>(u >> (8 * (n - i)));
  return n + 1;
}

int ltf8_decode(const uint8_t* b, int64_t* value) {
  *value = ltf8Value(b);
  return ltf8Extra(b[0]) + 1;
}

// Makes sure the whole value lies before end, then decodes it. On -1 neither the cursor nor the
// value has changed, so the caller can still tell where parsing stopped.
int itf8_get(const uint8_t** cursor, const uint8_t* end, int32_t* value) {
  const uint8_t* p = *cursor;
  if (p >= end) return -1;
  const int n = itf8Extra(*p) + 1;
  if (end - p < n) return -1;
  *value = itf8Value(p);
  *cursor = p + n;
  return n;
}

int ltf8_get(const uint8_t** cursor, const uint8_t* end, int64_t* value) {
  const uint8_t* p = *cursor;
  if (p >= end) return -1;
  const int n = ltf8Extra(*p) + 1;
  if (end - p < n) return -1;
  *value = ltf8Value(p);
  *cursor = p + n;
  return n;
}

int itf8_read(CramFd* fd, int32_t* value) { return itf8_read_crc(fd, value, nullptr); }

int itf8_read_crc(CramFd* fd, int32_t* value, uint32_t* crc) {
  uint8_t b[9];
  int n = readVarint(fd, b, false, crc);
  if (n > 0) *value = itf8Value(b);
  return n;
}

int ltf8_read(CramFd* fd, int64_t* value) { return ltf8_read_crc(fd, value, nullptr); }

int ltf8_read_crc(CramFd* fd, int64_t* value, uint32_t* crc) {
  uint8_t b[9];
  int n = readVarint(fd, b, true, crc);
  if (n > 0) *value = ltf8Value(b);
  return n;
}

// Returns 0 on success, not the byte count that int32_write() and itf8_append() give.
int itf8_write(CramFd* fd, int32_t value) {
  uint8_t b[5];
  int n = itf8_encode(b, value);
  return ioh_write(b, 1, static_cast<size_t>(n), fd->io) == n ? 0 : -1;
}

int int32_read(CramFd* fd, int32_t* value) {
  uint8_t b[4];
  if (ioh_read(b, 1, 4, fd->io) != 4) return -1;
  *value = static_cast<int32_t>(b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
  return 4;
}

int int32_write(CramFd* fd, int32_t value) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
  return ioh_write(b, 1, 4, fd->io) == 4 ? 4 : -1;
}

int itf8_append(CramBlock* block, int32_t value) {
  // Reserves the longest form first, since the value is encoded straight into the block.
  if (cram_block_grow(block, 5) != 0) return -1;
  int n = itf8_encode(block->data + block->byte, value);
  block->byte += n;
  return n;
}

int int32_append(CramBlock* block, int32_t value) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
  // Success is 0 here, because this passes on the result of cram_block_append(), while
  // itf8_append() returns a length.
  return cram_block_append(block, b, 4);
}

int int32_take(CramBlock* block, int32_t* value) {
  // byte, the write position while appending, serves here as the read position; uncompressedSize
  // is the limit, and a failed take does not move it.
  if (block->byte + 4 > block->uncompressedSize) return -1;
  const uint8_t* b = block->data + block->byte;
  *value = static_cast<int32_t>(b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
  block->byte += 4;
  return 4;
}

// --- Blocks --------------------------------------------------------------------

int cram_fail(CramFd* fd, int flags) {
  if (fd == nullptr) return -1;
  // Flags add up over several failures. Memory is tested last, so ENOMEM wins when both kinds are
  // given, and the constant -1 lets callers return the call itself.
  fd->errorFlags |= flags;
  if ((flags & kCramErrIo) && fd->io != nullptr && fd->io->error() != 0) fd->savedErrno = fd->io->error();
  if (flags & kCramErrMemory) fd->savedErrno = ENOMEM;
  return -1;
}

int cram_fail_because(CramFd* fd, int flags, const char* cause) {
  // The first cause is kept and later ones are ignored. Only the pointer is stored, so the text
  // has to stay valid.
  if (fd != nullptr && fd->failCause == nullptr) fd->failCause = cause;
  return cram_fail(fd, flags);
}

CramBlock* cram_block_new(int32_t contentType, int32_t contentId) {
  auto* b = static_cast<CramBlock*>(calloc(1, sizeof(CramBlock)));
  if (b == nullptr) return nullptr;
  b->method = kCramRaw;
  b->contentType = contentType;
  b->contentId = contentId;
  b->bit = 7;
  return b;
}

void cram_block_free(CramBlock* block) {
  if (block == nullptr) return;
  free(block->data);
  free(block);
}

int cram_block_grow(CramBlock* block, int64_t extra) {
  // extra counts from byte, not from capacity. Past the first buffer, growth goes to a power of
  // two: 5000 bytes used and 200 more give 8192 when the buffer is too small. Any pointer into
  // data may be stale afterwards.
  const int64_t need = block->byte + extra;
  if (need < block->capacity) return 0;
  // A small first buffer: most blocks of a slice hold a few bytes to a few
  // KiB, and a large one would be a fresh mapping per block (the C library's
  // and the address sanitizer's large allocations start at 128 KiB).
  int64_t capacity;
  if (block->data == nullptr && need <= kCramBlockFirstCapacity) {
    capacity = kCramBlockFirstCapacity;
  } else {
    capacity = 1;
    while (capacity < need) capacity <<= 1;
  }
  auto* data = static_cast<uint8_t*>(realloc(block->data, static_cast<size_t>(capacity)));
  // realloc leaves the old buffer in place when it fails, so the block is still valid and
  // cram_block_free() can release it.
  if (data == nullptr) return -1;
  block->data = data;
  block->capacity = capacity;
  return 0;
}

int cram_block_append(CramBlock* block, const void* bytes, int64_t length) {
  if (cram_block_grow(block, length) != 0) return -1;
  // bytes may be null when length is 0, but must not point into the block's own data, which may
  // just have moved.
  if (length > 0) memcpy(block->data + block->byte, bytes, static_cast<size_t>(length));
  block->byte += length;
  return 0;
}

int64_t cram_block_size_on_disk(int32_t version, const CramBlock* b) {
  const int64_t payload = b->method == kCramRaw ? b->uncompressedSize : b->compressedSize;
  // A raw block with id 1 and both sizes 100 takes 2 + 1 + 1 + 1 + 100 bytes, and 4 more for the
  // CRC32 from kCramV3 on: 109.
  return 2 + itf8_size(b->contentId) + itf8_size(b->compressedSize) + itf8_size(b->uncompressedSize) + payload +
         (version >= kCramV3 ? 4 : 0);
}

namespace {

// Reads n bytes into a new buffer that grows as data arrives, so that a
// size taken from a damaged file costs no more memory than the file holds.
uint8_t* readBytes(CramFd* fd, int64_t n, uint32_t* crc) {
  int64_t capacity = n < (1 << 20) ? n : (1 << 20);
  auto* buffer = static_cast<uint8_t*>(malloc(static_cast<size_t>(capacity > 0 ? capacity : 1)));
  if (buffer == nullptr) {
    cram_fail(fd, kCramErrMemory);
    return nullptr;
  }
  int64_t got = 0;
  while (got < n) {
    if (got == capacity) {
      // A 3 MiB block is read with buffers of 1, 2 and then 3 MiB; the last step stops at n.
      capacity = capacity * 2 < n ? capacity * 2 : n;
      auto* more = static_cast<uint8_t*>(realloc(buffer, static_cast<size_t>(capacity)));
      if (more == nullptr) {
        free(buffer);
        cram_fail(fd, kCramErrMemory);
        return nullptr;
      }
      buffer = more;
    }
    int64_t r = ioh_read(buffer + got, 1, static_cast<size_t>(capacity - got), fd->io);
    if (r <= 0) {
      free(buffer);
      // A failed read says why itself (a server's answer, the system's error).
      cram_fail_because(fd, kCramErrIo, r < 0 ? fd->io->errorString() : "the file ends inside a block");
      return nullptr;
    }
    got += r;
  }
  if (crc != nullptr) *crc = fastCrc32(*crc, buffer, static_cast<uint64_t>(n));
  return buffer;
}

}  // namespace

CramBlock* cram_block_read(CramFd* fd) {
  const int method = ioh_getc(fd->io);
  const int type = method < 0 ? -1 : ioh_getc(fd->io);
  if (type < 0) {
    cram_fail_because(fd, kCramErrIo, "the file ends inside a block");
    return nullptr;
  }
  const uint8_t head[2] = {static_cast<uint8_t>(method), static_cast<uint8_t>(type)};
  uint32_t crc = fastCrc32(0, head, 2);
  int32_t id = 0, csize = 0, usize = 0;
  // ITF8 can decode to negative numbers, so both sizes are tested before they are used as lengths.
  if (itf8_read_crc(fd, &id, &crc) < 0 || itf8_read_crc(fd, &csize, &crc) < 0 ||
      itf8_read_crc(fd, &usize, &crc) < 0 || csize < 0 || usize < 0) {
    cram_fail_because(fd, kCramErrIo, "a block header cannot be read");
    return nullptr;
  }
  CramBlock* b = cram_block_new(type, id);
  if (b == nullptr) {
    cram_fail(fd, kCramErrMemory);
    return nullptr;
  }
  b->method = method;
  b->compressedSize = csize;
  b->uncompressedSize = usize;
  const int64_t size = method != kCramRaw ? csize : usize;
  b->data = readBytes(fd, size, &crc);
  if (b->data == nullptr) {
    cram_block_free(b);
    return nullptr;
  }
  b->capacity = size;
  if (fd->version >= kCramV3) {
    int32_t stored;
    // The stored value is read even when ignoreCrc32 is set, so the handle ends up at the next
    // block.
    if (int32_read(fd, &stored) != 4) {
      cram_block_free(b);
      cram_fail(fd, kCramErrIo);
      return nullptr;
    }
    b->crc32 = static_cast<uint32_t>(stored);
    if (!fd->ignoreCrc32 && b->crc32 != crc) {
      fprintf(stderr, "Block CRC32 failure\n");
      cram_block_free(b);
      cram_fail_because(fd, kCramErrIo, "block CRC32 mismatch");
      return nullptr;
    }
  }
  return b;
}

int cram_write_block(CramFd* fd, CramBlock* b) {
  uint8_t head[2 + 3 * 5];
  // kCramRans1 and kCramGzipRle are told apart only in memory: the file gets the plain rANS or
  // gzip code, and b->method stays as it was.
  int method = b->method == kCramRans1 ? kCramRans0 : b->method == kCramGzipRle ? kCramGzip : b->method;
  head[0] = static_cast<uint8_t>(method);
  head[1] = static_cast<uint8_t>(b->contentType);
  int n = 2;
  n += itf8_encode(head + n, b->contentId);
  n += itf8_encode(head + n, b->compressedSize);
  n += itf8_encode(head + n, b->uncompressedSize);
  const int64_t size = method != kCramRaw ? b->compressedSize : b->uncompressedSize;
  if (ioh_write(head, 1, static_cast<size_t>(n), fd->io) != n ||
      (size > 0 && ioh_write(b->data, 1, static_cast<size_t>(size), fd->io) != size))
    return cram_fail(fd, kCramErrIo);
  if (fd->version >= kCramV3) {
    // The first checksum seeds the second, so this equals one run over header and payload, the
    // order in which cram_block_read() adds them up.
    b->crc32 = fastCrc32(fastCrc32(0, head, static_cast<uint64_t>(n)), b->data, static_cast<uint64_t>(size));
    if (int32_write(fd, static_cast<int32_t>(b->crc32)) != 4) return cram_fail(fd, kCramErrIo);
  }
  return 0;
}

const char* cram_method_name(int method) {
  // Indexed by method number, so the order must follow the constants up to kCramRans0; the two
  // in-memory methods are tested separately below.
  static const char* const names[] = {"RAW", "GZIP", "BZIP2", "LZMA", "RANS0"};
  if (method >= 0 && method <= kCramRans0) return names[method];
  if (method == kCramRans1) return "RANS1";
  if (method == kCramGzipRle) return "GZIP_RLE";
  return "?";
}

const char* cram_content_type_name(int contentType) {
  static const char* const names[] = {"FILE_HEADER", "COMPRESSION_HEADER", "MAPPED_SLICE",
                                      "UNMAPPED_SLICE", "EXTERNAL", "CORE"};
  return contentType >= 0 && contentType <= kCramCore ? names[contentType] : "?";
}
