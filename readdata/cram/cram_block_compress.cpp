// Block decompression by method and compression with the adaptive choice.
#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "readdata/cram/cram_io.h"
#include "readdata/cram/rANS_static.h"

namespace {

// libdeflate state is costly to set up: one compressor per level and one
// decompressor per thread, freed when the thread ends.
struct DeflateCache {
  // Indexed by level, 0 to 12. A slot stays null until its level is first asked for, so a thread
  // pays for the levels it uses and no others.
  libdeflate_compressor* compressors[13] = {};
  libdeflate_decompressor* decompressor = nullptr;
  ~DeflateCache() {
    // Slots that were not used are still null. libdeflate ignores a null pointer here, so no test
    // is needed.
    for (auto* c : compressors) libdeflate_free_compressor(c);
    libdeflate_free_decompressor(decompressor);
  }
  libdeflate_compressor* compressor(int level) {
    // The clamp keeps the index inside the array: level 15 takes slot 12 and level -1 takes slot
    // 0.
    level = std::clamp(level, 0, 12);
    // If the allocation fails the slot stays null. The caller must check for that, and the next
    // call tries again.
    if (compressors[level] == nullptr) compressors[level] = libdeflate_alloc_compressor(level);
    return compressors[level];
  }
  libdeflate_decompressor* inflater() {
    if (decompressor == nullptr) decompressor = libdeflate_alloc_decompressor();
    return decompressor;
  }
};

DeflateCache& deflateCache() {
  // A libdeflate object holds working state that two calls must not use at the same time. One
  // cache per thread therefore avoids a lock.
  static thread_local DeflateCache cache;
  return cache;
}

// 128 << 20 is 134217728 bytes. unxz hands it to the decoder as its memory limit, and a stream
// that needs more ends with an error code instead of a large allocation.
constexpr uint64_t kLzmaMemoryLimit = 128 << 20;

// Deflate ratios stay below 1032:1, so a larger stored size cannot be right.
constexpr int64_t kMaxDeflateRatio = 1032;

// zlib inflate of a gzip or zlib stream; at most limit bytes (0: no limit).
uint8_t* inflateUpTo(const uint8_t* in, int64_t length, int64_t limit, int64_t* outLength) {
  // The zeroed fields matter: inflateInit2 reads the allocator pointers, where null selects the
  // default ones, and also the input pointer and count.
  z_stream s{};
  // 15 is the largest window, 32 KB. Adding 32 makes zlib detect from the header whether the
  // stream is gzip or zlib.
  int r = inflateInit2(&s, 15 + 32);
  if (r != Z_OK) {
    fprintf(stderr, "zlib inflateInit error: %s\n", s.msg ? s.msg : zError(r));
    return nullptr;
  }
  // A first guess that the loop below corrects: 1000 input bytes give 1300. The added 100 keeps
  // the request above zero for empty input.
  size_t capacity = static_cast<size_t>(1.2 * static_cast<double>(length)) + 100;
  if (limit > 0 && capacity > static_cast<size_t>(limit)) capacity = static_cast<size_t>(limit);
  auto* out = static_cast<uint8_t*>(malloc(capacity));
  if (out == nullptr) {
    inflateEnd(&s);
    return nullptr;
  }
  s.next_in = const_cast<Bytef*>(in);
  s.avail_in = static_cast<uInt>(length);
  size_t total = 0;
  while (s.avail_in > 0) {
    // The output pointer is set again on each pass because realloc below may have moved the
    // buffer.
    s.next_out = out + total;
    s.avail_out = static_cast<uInt>(capacity - total);
    r = inflate(&s, Z_NO_FLUSH);
    // avail_out counts down from the end of the buffer, so this is the total from its start and
    // not the amount added by the last call.
    total = capacity - s.avail_out;
    if (r == Z_STREAM_END) break;
    if (r != Z_OK) {
      fprintf(stderr, "zlib inflate error: %s\n", s.msg ? s.msg : zError(r));
      break;
    }
    if (limit > 0 && total >= static_cast<size_t>(limit)) break;
    // Grow by the ratio seen so far applied to the input still left.
    const double consumed = static_cast<double>(length - s.avail_in);
    // Suppose 1000 bytes came in, and 250 of them filled the 1300 bytes of output. The 750 left
    // are three times what was consumed, so the buffer grows by 3900 + 100 to 5300. The test on
    // consumed avoids a division by zero.
    size_t grow = static_cast<size_t>(static_cast<double>(total) * (s.avail_in / (consumed > 0 ? consumed : 1))) + 100;
    size_t wanted = capacity + grow;
    if (limit > 0 && wanted > static_cast<size_t>(limit)) wanted = static_cast<size_t>(limit);
    // Once the capacity has reached the limit there is nothing to grow, and the loop goes on with
    // the buffer it has.
    if (wanted > capacity) {
      auto* more = static_cast<uint8_t*>(realloc(out, wanted));
      if (more == nullptr) break;
      out = more;
      capacity = wanted;
    }
  }
  // Each way out of the loop comes here, so the zlib state is released on errors too. The output
  // buffer passes to the caller, who releases it with free().
  inflateEnd(&s);
  *outLength = static_cast<int64_t>(total);
  return out;
}

// Returns a malloc buffer holding exactly expected bytes, or null. libdeflate gets the first try
// because it decodes the whole buffer in one call; zlib is the slower second try.
uint8_t* gunzipExact(const uint8_t* in, int64_t length, int64_t expected) {
  // Tested before malloc, so a damaged size field cannot cause a huge allocation. 100 compressed
  // bytes admit at most 100 * 1032 + 64 = 103264 bytes of output.
  if (expected > length * kMaxDeflateRatio + 64) return nullptr;
  // malloc(0) may return null, which the next line would take for a failure, so at least one byte
  // is requested.
  auto* out = static_cast<uint8_t*>(malloc(static_cast<size_t>(expected > 0 ? expected : 1)));
  if (out == nullptr) return nullptr;
  // Because a place for the actual size is passed, libdeflate reports success for shorter output
  // too. The comparison with expected below is what catches that.
  size_t actual = 0;
  libdeflate_decompressor* d = deflateCache().inflater();
  if (d != nullptr &&
      libdeflate_gzip_decompress(d, in, static_cast<size_t>(length), out, static_cast<size_t>(expected), &actual) ==
          LIBDEFLATE_SUCCESS &&
      actual == static_cast<size_t>(expected))
    return out;
  // Streams libdeflate refuses (zlib wrappers, several members) go to zlib.
  free(out);
  int64_t got = 0;
  // The limit is one byte above the size wanted. With 500 expected, a longer stream stops at 501
  // and fails the comparison below; with a limit of 500 it would look correct.
  out = inflateUpTo(in, length, expected + 1, &got);
  if (out != nullptr && got != expected) {
    free(out);
    return nullptr;
  }
  return out;
}

// Unlike gunzipExact and unxz, this accepts a complete stream that is shorter than expected and
// reports the real size through outLength. Excess output and a stream that does not reach its end
// give null.
uint8_t* bunzip(const uint8_t* in, int64_t length, int64_t expected, int64_t* outLength) {
  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return nullptr;
  // Grown as output arrives; one byte beyond the stored size shows excess.
  const int64_t limit = expected + 1;
  // Starts at eight times the input but not below 64 KB, and stays within the limit. 1000 input
  // bytes with 1000000 expected start at 65536, then double to 131072 and onward up to 1000001.
  int64_t capacity = std::min<int64_t>(limit, std::max<int64_t>(length * 8, 65536));
  auto* out = static_cast<uint8_t*>(malloc(static_cast<size_t>(capacity)));
  s.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
  s.avail_in = static_cast<unsigned>(length);
  int64_t total = 0;
  int r = BZ_OK;
  // A null buffer, from malloc here or from realloc below, ends the loop while r is still BZ_OK.
  // The final check then returns null, and free(nullptr) does nothing.
  while (out != nullptr) {
    s.next_out = reinterpret_cast<char*>(out + total);
    s.avail_out = static_cast<unsigned>(capacity - total);
    r = BZ2_bzDecompress(&s);
    total = capacity - s.avail_out;
    // r != BZ_OK covers the normal end, BZ_STREAM_END, as well as errors. The check after the loop
    // tells them apart.
    if (r != BZ_OK || total > expected) break;
    // Space left in the buffer means the decoder stopped for lack of input, not for lack of room,
    // so growing would not help.
    if (total < capacity) {
      if (s.avail_in == 0) break;  // the input ended before the stream did
      continue;
    }
    // Reached with a full buffer below the limit, since a full buffer of limit bytes has total
    // above expected and has already left the loop. The capacity therefore grows on each pass.
    capacity = std::min<int64_t>(limit, capacity * 2);
    auto* more = static_cast<uint8_t*>(realloc(out, static_cast<size_t>(capacity)));
    if (more == nullptr) {
      free(out);
      out = nullptr;
    } else {
      out = more;
    }
  }
  BZ2_bzDecompressEnd(&s);
  if (r != BZ_STREAM_END || total > expected) {
    free(out);
    return nullptr;
  }
  *outLength = total;
  return out;
}

uint8_t* unxz(const uint8_t* in, int64_t length, int64_t expected) {
  lzma_stream s = LZMA_STREAM_INIT;
  // Preset 9 needs about 67 MB to decode; 128 MB admits every preset while
  // a damaged header still cannot ask for more.
  if (lzma_stream_decoder(&s, kLzmaMemoryLimit, 0) != LZMA_OK) return nullptr;
  s.next_in = in;
  s.avail_in = static_cast<size_t>(length);
  uint8_t* out = nullptr;
  size_t capacity = 0, total = 0;
  // Output beyond the stored size is not needed to reject the block.
  const size_t limit = static_cast<size_t>(expected) + 1;
  // Before a decoder call, brings the free space up to at least the size of the input left, unless
  // the limit is reached. From an empty buffer with 10000 bytes of input it asks for 40000 + 32768
  // = 72768, capped by limit. realloc on the null pointer acts as malloc the first time.
  auto room = [&]() -> bool {
    if (capacity - total >= s.avail_in || capacity >= limit) return true;
    size_t wanted = std::min(capacity + 4 * s.avail_in + 32768, limit);
    auto* more = static_cast<uint8_t*>(realloc(out, wanted));
    if (more == nullptr) return false;
    out = more;
    capacity = wanted;
    return true;
  };
  lzma_ret r = LZMA_OK;
  while (s.avail_in > 0 && total < limit) {
    if (!room()) break;
    s.next_out = out + total;
    s.avail_out = capacity - total;
    r = lzma_code(&s, LZMA_RUN);
    total = capacity - s.avail_out;
    if (r == LZMA_STREAM_END) break;
    if (r != LZMA_OK) {
      fprintf(stderr, "mem=%lldd\n", static_cast<long long>(lzma_memusage(&s)));
      fprintf(stderr, "r=%d\n", static_cast<int>(r));
      break;
    }
  }
  // The input is used up but the decoder may still hold output. LZMA_FINISH tells it that no more
  // input will come, which LZMA_RUN does not.
  if (r == LZMA_OK && total < limit && room()) {
    s.next_out = out + total;
    s.avail_out = capacity - total;
    r = lzma_code(&s, LZMA_FINISH);
    total = capacity - s.avail_out;
    if (r != LZMA_STREAM_END && r != LZMA_OK) fprintf(stderr, "r=%d\n", static_cast<int>(r));
  }
  lzma_end(&s);
  if ((r != LZMA_STREAM_END && r != LZMA_OK) || total != static_cast<size_t>(expected)) {
    free(out);
    return nullptr;
  }
  // Null means failure to the caller, so an empty result that needed no buffer still returns an
  // allocation.
  return out != nullptr ? out : static_cast<uint8_t*>(malloc(1));
}

// zlib deflate state (about 450 KB at memory level 9) per thread, level and
// strategy, reset between blocks instead of made anew: a reset stream
// compresses exactly as a new one.
class ZlibDeflaters {
 public:
  ~ZlibDeflaters() {
    // Entries that are not ready own no zlib state and must not be ended.
    for (Entry& e : entries_)
      if (e.ready) deflateEnd(&e.stream);
  }
  ZlibDeflaters() = default;
  // A copy would own the same zlib state twice, and both destructors would end it.
  ZlibDeflaters(const ZlibDeflaters&) = delete;
  ZlibDeflaters& operator=(const ZlibDeflaters&) = delete;

  // A stream ready for a new gzip member, or null (message printed).
  z_stream* take(int level, int strategy) {
    // The slot depends on the level alone. Asking for another strategy at the same level replaces
    // the stream in that slot.
    Entry& e = entries_[static_cast<size_t>(std::clamp(level, 0, 9))];
    if (e.ready && e.strategy == strategy) {
      // deflateReset keeps the level and strategy of the stream, which is why the strategy had to
      // match first. If the reset fails, control falls through to a new stream.
      if (deflateReset(&e.stream) == Z_OK) return &e.stream;
      drop(level);
    } else if (e.ready) {
      drop(level);
    }
    e.stream = z_stream{};
    // 15 + 16 asks for the 32 KB window with a gzip header and trailer; 9 is the highest memory
    // level.
    const int r = deflateInit2(&e.stream, level, Z_DEFLATED, 15 + 16, 9, strategy);
    if (r != Z_OK) {
      fprintf(stderr, "zlib deflateInit2 error: %s\n", e.stream.msg ? e.stream.msg : zError(r));
      return nullptr;
    }
    // Set after deflateInit2 has succeeded, so that neither drop nor the destructor ends a stream
    // that was not set up.
    e.ready = true;
    e.strategy = strategy;
    return &e.stream;
  }
  // Ends a stream that failed, so the next block starts from a new one.
  void drop(int level) {
    Entry& e = entries_[static_cast<size_t>(std::clamp(level, 0, 9))];
    if (e.ready) deflateEnd(&e.stream);
    // With the flag cleared, a second drop does nothing and the next take builds a new stream.
    e.ready = false;
  }

 private:
  struct Entry {
    z_stream stream{};
    int strategy = 0;
    bool ready = false;
  };
  Entry entries_[10];
};

ZlibDeflaters& zlibDeflaters() {
  static thread_local ZlibDeflaters deflaters;
  return deflaters;
}

uint8_t* gzipWithZlib(const uint8_t* in, int64_t n, int64_t* outLength, int level, int strategy) {
  z_stream* s = zlibDeflaters().take(level, strategy);
  if (s == nullptr) return nullptr;
  // deflateBound covers the worst case for this stream, so a single deflate call can finish. The
  // other two values are floors: for 1000 bytes, 1300 loses to 4096.
  size_t capacity = std::max<size_t>({static_cast<size_t>(1.3 * static_cast<double>(n)), 4096,
                                      deflateBound(s, static_cast<uLong>(n))});
  auto* out = static_cast<uint8_t*>(malloc(capacity));
  if (out == nullptr) return nullptr;
  s->next_in = const_cast<Bytef*>(in);
  s->avail_in = static_cast<uInt>(n);
  s->next_out = out;
  s->avail_out = static_cast<uInt>(capacity);
  const int r = deflate(s, Z_FINISH);
  // With Z_FINISH, Z_STREAM_END is the one result that means the gzip member is complete. Z_OK and
  // Z_BUF_ERROR mean that the output space ran out.
  if (r != Z_STREAM_END) {
    if (r == Z_OK || r == Z_BUF_ERROR)
      fprintf(stderr, "Deflate produced larger output than expected. Abort\n");
    else
      fprintf(stderr, "zlib deflate error: %s\n", s->msg ? s->msg : zError(r));
    zlibDeflaters().drop(level);
    free(out);
    return nullptr;
  }
  *outLength = static_cast<int64_t>(s->total_out);
  // The input and output pointers are the caller's: none is kept.
  s->next_in = nullptr;
  s->next_out = nullptr;
  return out;
}

uint8_t* gzipWithLibdeflate(const uint8_t* in, int64_t n, int64_t* outLength, int level) {
  libdeflate_compressor* c = deflateCache().compressor(level);
  if (c == nullptr) return nullptr;
  const size_t capacity = libdeflate_gzip_compress_bound(c, static_cast<size_t>(n));
  auto* out = static_cast<uint8_t*>(malloc(capacity));
  if (out == nullptr) return nullptr;
  size_t written = libdeflate_gzip_compress(c, in, static_cast<size_t>(n), out, capacity);
  // libdeflate reports output that does not fit by returning 0, since a gzip member has at least a
  // header.
  if (written == 0) {
    free(out);
    return nullptr;
  }
  *outLength = static_cast<int64_t>(written);
  return out;
}

}  // namespace

// For callers that do not know the decoded size: the limit of 0 lets the buffer grow with the
// data. The caller frees the result.
uint8_t* cram_inflate(const uint8_t* in, int64_t length, int64_t* outLength) {
  return inflateUpTo(in, length, 0, outLength);
}

// Replaces the data of the block by its decoded form and marks it raw, so a second call does
// nothing. When it returns -1 the block keeps its old data, size and method.
int cram_uncompress_block(CramBlock* b) {
  if (b->uncompressedSize == 0) {
    b->method = kCramRaw;
    return 0;
  }
  if (b->method == kCramRaw) return 0;
  const int64_t expected = b->uncompressedSize;
  // Stays at expected for gzip, xz and rANS, which are accepted at that exact size. bunzip
  // overwrites it because its output may be shorter.
  int64_t length = expected;
  uint8_t* out = nullptr;
  // kCramRans1 needs no case: cram_block_compress labels both rANS orders kCramRans0.
  switch (b->method) {
    case kCramGzip:
      out = gunzipExact(b->data, b->compressedSize, expected);
      break;
    case kCramBzip2:
      out = bunzip(b->data, b->compressedSize, expected, &length);
      break;
    case kCramLzma:
      out = unxz(b->data, b->compressedSize, expected);
      break;
    case kCramRans0: {
      // The stream states its own length: refuse a mismatch before decoding.
      if (b->compressedSize < 9) return -1;
      const uint8_t* p = b->data + 5;
      // Little-endian: F4 01 00 00 gives 500. The 64-bit shifts keep a top byte of 0x80 or more
      // positive, so it fails the comparison instead of turning negative.
      const int64_t stated = p[0] | int64_t{p[1]} << 8 | int64_t{p[2]} << 16 | int64_t{p[3]} << 24;
      uint32_t got = 0;
      if (stated != expected) return -1;
      out = rans_uncompress_any(b->data, static_cast<uint32_t>(b->compressedSize), &got);
      if (out != nullptr && got != expected) {
        free(out);
        return -1;
      }
      break;
    }
    default:
      return -1;
  }
  if (out == nullptr) return -1;
  // The old data goes after decoding has succeeded, because the decoders read from it.
  free(b->data);
  b->data = out;
  b->uncompressedSize = static_cast<int32_t>(length);
  b->capacity = length;
  b->method = kCramRaw;
  return 0;
}

// Returns a malloc buffer that the caller frees and sets outLength, or returns null on failure or
// for an unknown method. The level is clamped separately for each library because their ranges
// differ.
uint8_t* cram_compress_buffer(const uint8_t* in, int64_t n, int64_t* outLength, int method, int level,
                              int strategy) {
  switch (method) {
    case kCramGzip:
      // libdeflate has no run-length strategy; that one stays on zlib.
      if (strategy == Z_RLE) return gzipWithZlib(in, n, outLength, std::clamp(level, 0, 9), Z_RLE);
      // The strategy is not passed on, so Z_FILTERED makes no difference on this path.
      return gzipWithLibdeflate(in, n, outLength, level);
    case kCramBzip2: {
      // bzip2 asks for room of 1% above the input plus 600 bytes: 1000 bytes get 1610.
      auto capacity = static_cast<unsigned>(1.01 * static_cast<double>(n) + 600);
      auto* out = static_cast<uint8_t*>(malloc(capacity));
      if (out == nullptr) return nullptr;
      // capacity holds the room on entry and the size written on return. The level clamp starts at
      // 1 because bzip2 refuses a block size of 0.
      if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out), &capacity,
                                   reinterpret_cast<char*>(const_cast<uint8_t*>(in)), static_cast<unsigned>(n),
                                   std::clamp(level, 1, 9), 0, 30) != BZ_OK) {
        free(out);
        return nullptr;
      }
      *outLength = capacity;
      return out;
    }
    case kCramLzma: {
      const size_t capacity = lzma_stream_buffer_bound(static_cast<size_t>(n));
      auto* out = static_cast<uint8_t*>(malloc(capacity));
      if (out == nullptr) return nullptr;
      // The encoder writes from this position in out and advances it, so it must start at zero.
      size_t written = 0;
      if (lzma_easy_buffer_encode(static_cast<uint32_t>(std::clamp(level, 0, 9)), LZMA_CHECK_CRC32, nullptr, in,
                                  static_cast<size_t>(n), out, &written, capacity) != LZMA_OK) {
        free(out);
        return nullptr;
      }
      *outLength = static_cast<int64_t>(written);
      return out;
    }
    case kCramRans0:
    case kCramRans1: {
      if (n <= 0 || n > UINT32_MAX) return nullptr;
      uint32_t written = 0;
      uint8_t* out = rans_compress_order(in, static_cast<uint32_t>(n), &written, method == kCramRans0 ? 0 : 1);
      *outLength = written;
      return out;
    }
    default:
      return nullptr;
  }
}

CramBlockMetrics* cram_metrics_new() {
  auto* m = static_cast<CramBlockMetrics*>(calloc(1, sizeof(CramBlockMetrics)));
  if (m == nullptr) return nullptr;
  // One trial makes the first block a test of the candidates, since no method has been chosen yet.
  // calloc leaves the method set empty, and the first trial fills it.
  m->trial = 1;
  m->nextTrial = 50;
  return m;
}

namespace {

// The position here is the index into sizes, losses, excess and the penalty columns, and must
// agree with the kCand constants. A new method needs a place in all of them.
constexpr int kCandidateMethod[kCandidates] = {kCramGzipRle, kCramGzip, kCramRans0, kCramRans1, kCramBzip2, kCramLzma};

// The block takes over data, which must come from malloc, because the block frees it later with
// free().
void replaceData(CramBlock* b, uint8_t* data, int64_t length, int method) {
  free(b->data);
  b->data = data;
  b->capacity = length;
  b->compressedSize = static_cast<int32_t>(length);
  b->method = method;
}

}  // namespace

void cram_metrics_decide(CramBlockMetrics* m, int level) {
  // Slower methods must win by a margin that shrinks as the level rises.
  static const double penalty[2][kCandidates] = {{1, 1.04, 1, 1.02, 1.08, 1.10}, {1, 1.02, 1, 1.01, 1.03, 1.05}};
  // Levels above 6 compare plain sizes. At level 5, sums of 1000 for gzip and xz become 1020 and
  // 1050. The sums are changed in place, so the next round starts from weighted values.
  if (level <= 6) {
    const double* f = penalty[level <= 3 ? 0 : 1];
    for (int k = 0; k < kCandidates; ++k) m->sizes[k] = static_cast<int64_t>(static_cast<double>(m->sizes[k]) * f[k]);
  }
  // A copy of the set, because the last loop removes methods from revisedMethods. A removal takes
  // effect from the next trial on.
  const int set = m->revisedMethods;
  int64_t best = INT32_MAX;
  int winner = -1;
  if (set & (1 << kCramGzipRle)) {
    best = m->sizes[kCandGzipRle];
    if (best != INT32_MAX) winner = kCandGzipRle;
  }
  for (int k = kCandGzip; k < kCandidates; ++k) {
    // The strict comparison lets the earlier candidate win a tie.
    if ((set & (1 << kCandidateMethod[k])) && m->sizes[k] < best) {
      best = m->sizes[k];
      winner = k;
    }
  }
  if (winner < 0) {
    // Nothing left to choose from: plain gzip keeps the blocks valid.
    m->method = kCramGzip;
    m->strategy = Z_FILTERED;
    return;
  }
  // Run-length gzip is not a block method of its own. It is kept as gzip with the Z_RLE strategy,
  // which cram_compress_buffer sends to zlib.
  m->method = winner == kCandGzipRle ? kCramGzip : kCandidateMethod[winner];
  m->strategy = winner == kCandGzipRle ? Z_RLE : Z_FILTERED;
  for (int k = 0; k < kCandidates; ++k) {
    if (k == winner) {
      m->losses[k] = 0;
      m->excess[k] = 0;
    } else if (m->sizes[k] > best) {
      // The first three losses in a row cost nothing. From the fourth on, the relative excess adds
      // up: 1100 against 1000 adds 0.1, so the fifth loss reaches 0.2 and the method is dropped. A
      // win clears both counters, and the winner keeps its place in the set.
      if (m->losses[k]++ >= 3)
        m->excess[k] += best > 0 ? static_cast<double>(m->sizes[k]) / static_cast<double>(best) - 1 : 1;
      if (m->excess[k] >= 0.2) m->revisedMethods &= ~(1 << kCandidateMethod[k]);
    }
  }
}

int cram_block_compress(CramFd* fd, CramBlock* b, CramBlockMetrics* m, int methods, int level) {
  if (b->method != kCramRaw) return 0;
  const int64_t n = b->uncompressedSize;
  if (methods == 0 || level == 0 || n == 0) {
    b->compressedSize = b->uncompressedSize;
    return 0;
  }
  int64_t length = 0;
  if (m == nullptr) {
    uint8_t* out = cram_compress_buffer(b->data, n, &length, kCramGzip, level, Z_FILTERED);
    if (out == nullptr) {
      fprintf(stderr, "Compression failed!\n");
      return cram_fail(fd, kCramErrLib);
    }
    replaceData(b, out, length, kCramGzip);
  } else {
    bool trial = m->trial > 0;
    // The countdown runs outside trials. Starting from 50, the next 49 blocks use the chosen
    // method and the one after them opens a new trial.
    if (!trial) trial = m->nextTrial-- <= 1;
    if (!trial) {
      uint8_t* out = cram_compress_buffer(b->data, n, &length, m->method, level, m->strategy);
      if (out == nullptr) return cram_fail(fd, kCramErrLib);
      replaceData(b, out, length, m->method);
    } else {
      // The first trial takes the methods of the caller. Later ones keep the set that
      // cram_metrics_decide has reduced.
      if (m->revisedMethods == 0) m->revisedMethods = methods;
      // The countdown has just run out: this block and the next are both trials. Halving the old
      // sums makes recent blocks weigh more, so 8000 counts as 4000.
      if (m->nextTrial == 0) {
        m->trial = 2;
        m->nextTrial = 50;
        for (int64_t& s : m->sizes) s /= 2;
      }
      uint8_t* best = nullptr;
      int64_t bestLength = 0;
      int bestMethod = kCramRaw;
      int64_t recorded[kCandidates] = {};
      for (int k = 0; k < kCandidates; ++k) {
        const int method = kCandidateMethod[k];
        if (!(m->revisedMethods & (1 << method))) continue;
        int64_t len = 0;
        uint8_t* out = method == kCramGzipRle ? cram_compress_buffer(b->data, n, &len, kCramGzip, 1, Z_RLE)
                       : method == kCramGzip  ? cram_compress_buffer(b->data, n, &len, kCramGzip, level, Z_FILTERED)
                                              : cram_compress_buffer(b->data, n, &len, method, level, Z_FILTERED);
        if (out == nullptr) {
          // A failed candidate gets a size well above the input, so it loses: 500 bytes count as
          // 2000.
          recorded[k] = 2 * n + 1000;
          continue;
        }
        recorded[k] = len;
        // This block gets the smallest result without penalties. The weighted sums decide the
        // method for later blocks.
        if (best == nullptr || len < bestLength) {
          free(best);
          best = out;
          bestLength = len;
          bestMethod = method == kCramGzipRle ? kCramGzip : method;
        } else {
          free(out);
        }
      }
      if (best != nullptr)
        replaceData(b, best, bestLength, bestMethod);
      else
        b->compressedSize = b->uncompressedSize;  // every candidate failed: stays RAW
      for (int k = 0; k < kCandidates; ++k) m->sizes[k] += recorded[k];
      if (--m->trial == 0) cram_metrics_decide(m, fd->level);
    }
  }
  // Printed before the next line merges the rANS orders, so the order that was used is still
  // visible here.
  if (fd->verbose)
    fprintf(stderr, "Compressed block ID %d from %d to %d by method %s\n", b->contentId, b->uncompressedSize,
            b->compressedSize, cram_method_name(b->method));
  // The file format has one method number for both orders; the rANS stream itself tells the
  // decoder which one it is.
  if (b->method == kCramRans1) b->method = kCramRans0;
  return 0;
}
