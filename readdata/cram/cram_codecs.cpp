// Data-series codecs: the decoders and encoders of each codec id, their
// parameter parsing and storing, value statistics and the bit I/O.
#include "readdata/cram/cram_codecs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "readdata/cram/cram_io.h"

namespace {

// The position is the codec id, so the order must not change. cram_codec_name checks the range
// against these ten entries.
const char* const kCodecNames[10] = {"NULL",          "EXTERNAL", "GOLOMB", "HUFFMAN",     "BYTE_ARRAY_LEN",
                                     "BYTE_ARRAY_STOP", "BETA",     "SUBEXP", "GOLOMB_RICE", "GAMMA"};

// For broken internal rules, not for bad input: it ends the process. Decoders report damaged data
// by returning -1 or null instead.
void internalError(const char* what) {
  fprintf(stderr, "%s\n", what);
  abort();
}

void codecFree(CramCodec* head) {
  if (head == nullptr) return;
  auto* c = static_cast<CramFullCodec*>(head);
  // Released without looking at the codec id, because a Huffman decoder without symbols has its id
  // changed to kCodecNull. For codecs with no code table this relies on the null left by calloc,
  // so their parameters must not share its storage.
  free(c->huffman.codes);
  if (c->codecId == kCodecByteArrayLen) {
    // Either inner codec may be null when parsing stopped half way or met an id it does not
    // support.
    if (c->byteArrayLen.length != nullptr) codecFree(c->byteArrayLen.length);
    if (c->byteArrayLen.value != nullptr) codecFree(c->byteArrayLen.value);
  }
  free(c);
}

CramFullCodec* codecNew(int32_t id, int32_t kind) {
  // Zeroed memory lets codecFree take a codec at any stage of its construction. The output block
  // is null as well, so an encoder needs c->out set before its first encode call.
  auto* c = static_cast<CramFullCodec*>(calloc(1, sizeof(CramFullCodec)));
  if (c == nullptr) return nullptr;
  c->codecId = id;
  c->kind = kind;
  c->free = codecFree;
  return c;
}

// Frees the codec and returns null, so that a parser can leave in one statement. The codec must
// not be touched afterwards.
CramFullCodec* malformed(CramFullCodec* c, const char* what) {
  fprintf(stderr, "Malformed %s header stream\n", what);
  codecFree(c);
  return nullptr;
}

bool isIntKind(int32_t kind) { return kind == kValueInt || kind == kValueLong; }
bool isByteKind(int32_t kind) { return kind == kValueByte || kind == kValueByteArray; }

// --- EXTERNAL ------------------------------------------------------------------

int externalDecodeInt(CramSlice* s, CramFullCodec* c, CramBlock*, void* out, int32_t* count) {
  const int32_t n = *count;
  CramBlock* b = cram_slice_block_by_id(s, c->external.contentId);
  // A missing block is an error when values are wanted; a request for none succeeds.
  if (b == nullptr) return n == 0 ? 0 : -1;
  auto* values = static_cast<int32_t*>(out);
  // The read position lives in the block, not in the codec. Codecs with the same content id
  // therefore share one cursor, and the order of their calls decides which values each one gets.
  const uint8_t* p = b->data + b->byte;
  const uint8_t* end = b->data + b->uncompressedSize;
  for (int32_t i = 0; i < n; ++i) {
    if (itf8_get(&p, end, &values[i]) < 0) {
      // The values before the bad one have been delivered, and the cursor moves past them.
      b->byte = p - b->data;
      return -1;
    }
  }
  b->byte = p - b->data;
  return 0;
}

int externalDecodeBytes(CramSlice* s, CramFullCodec* c, CramBlock*, void* out, int32_t* count) {
  const int32_t n = *count;
  CramBlock* b = cram_slice_block_by_id(s, c->external.contentId);
  if (b == nullptr) return n == 0 ? 0 : -1;
  if (n < 0 || b->byte + n > b->uncompressedSize) return -1;
  // A null out skips the bytes: the cursor still advances below.
  if (out != nullptr) memcpy(out, b->data + b->byte, static_cast<size_t>(n));
  b->byte += n;
  return 0;
}

int externalDecodeBlock(CramSlice* s, CramFullCodec* c, CramBlock*, void* out, int32_t* count) {
  const int32_t n = *count;
  CramBlock* b = cram_slice_block_by_id(s, c->external.contentId);
  if (b == nullptr) return n == 0 ? 0 : -1;
  if (n < 0 || b->byte + n > b->uncompressedSize) return -1;
  // Here out is a block to append to, not plain memory. The cursor moves after the append has
  // worked, so a failure leaves the position unchanged.
  if (cram_block_append(static_cast<CramBlock*>(out), b->data + b->byte, n) != 0) return -1;
  b->byte += n;
  return 0;
}

CramFullCodec* externalDecoderNew(const uint8_t* params, int32_t length, int32_t kind, int32_t) {
  CramFullCodec* c = codecNew(kCodecExternal, kind);
  if (c == nullptr) return nullptr;
  const uint8_t* p = params;
  // The parameters are one ITF8 number, the content id. Bytes left over after it make the header
  // malformed.
  if (itf8_get(&p, params + length, &c->external.contentId) < 0 || p != params + length)
    return malformed(c, "external");
  c->decode = isIntKind(kind) ? externalDecodeInt : kind == kValueByteBlock ? externalDecodeBlock : externalDecodeBytes;
  return c;
}

// --- Bit-level codecs ------------------------------------------------------------

// Ones (or zeros) before the first bit of the other value; -1 at the block end.
int32_t countRun(CramBlock* core, int32_t bit) {
  // The bit that ends the run is consumed too: 1110 returns 3 and uses four bits. Both callers
  // count on that.
  int32_t n = 0;
  while (cram_bits_left(core) > 0) {
    if (cram_bits_read(core, 1) != bit) return n;
    ++n;
  }
  return -1;
}

int betaDecode(CramSlice*, CramFullCodec* c, CramBlock* core, void* out, int32_t* count) {
  const int32_t n = *count;
  const int bits = c->beta.bits;
  if (isByteKind(c->kind)) {
    auto* bytes = static_cast<uint8_t*>(out);
    if (bytes == nullptr) return 0;
    // cram_bits_read does not check for the end of the block, so the whole request is checked
    // first. The 64-bit product cannot overflow.
    if (cram_bits_left(core) < int64_t{bits} * n) return -1;
    for (int32_t i = 0; i < n; ++i)
      bytes[i] = static_cast<uint8_t>((bits > 0 ? cram_bits_read(core, bits) : 0) - c->beta.offset);
    return 0;
  }
  auto* values = static_cast<int32_t*>(out);
  // With a width of 0 each value is the same number and takes no bits from the block. An offset of
  // -7 makes each one 7.
  if (bits == 0) {
    for (int32_t i = 0; i < n; ++i) values[i] = -c->beta.offset;
    return 0;
  }
  if (cram_bits_left(core) < int64_t{bits} * n) return -1;
  // The encoder added the offset, so it is subtracted here. With an offset of 5, a stored 3 gives
  // -2.
  for (int32_t i = 0; i < n; ++i) values[i] = cram_bits_read(core, bits) - c->beta.offset;
  return 0;
}

CramFullCodec* betaDecoderNew(const uint8_t* params, int32_t length, int32_t kind, int32_t) {
  if (kind == kValueByteBlock) return nullptr;  // refused by the caller's message
  CramFullCodec* c = codecNew(kCodecBeta, kind);
  if (c == nullptr) return nullptr;
  const uint8_t* p = params;
  const uint8_t* end = params + length;
  // The offset comes first, then the width, as betaStore writes them. A width of at most 31 keeps
  // what is read within a non-negative int32_t.
  if (itf8_get(&p, end, &c->beta.offset) < 0 || itf8_get(&p, end, &c->beta.bits) < 0 || p != end ||
      c->beta.bits < 0 || c->beta.bits > 31)
    return malformed(c, "beta");
  c->decode = betaDecode;
  return c;
}

int subexpDecode(CramSlice*, CramFullCodec* c, CramBlock* core, void* out, int32_t* count) {
  auto* values = static_cast<int32_t*>(out);
  const int32_t k = c->subexp.k;
  for (int32_t i = 0; i < *count; ++i) {
    // The count of leading ones selects the range. With k = 2, no ones means two more bits for 0
    // to 3; a single one means two bits on top of 4, for 4 to 7; two ones mean three bits on top
    // of 8, for 8 to 15.
    const int32_t ones = countRun(core, 1);
    if (ones < 0) return -1;
    int64_t v;
    if (ones == 0) {
      if (cram_bits_left(core) < k) return -1;
      v = k > 0 ? cram_bits_read(core, k) : 0;
    } else {
      const int32_t b = ones + k - 1;
      // Checked before the shift and the read. At b = 30 the largest value is 2^31 - 1, which
      // still fits an int32_t.
      if (b > 30 || cram_bits_left(core) < b) return -1;
      v = (b > 0 ? cram_bits_read(core, b) : 0) + (int64_t{1} << b);
    }
    // The subtraction is done in 64 bits and narrowed afterwards, so the offset cannot overflow
    // it.
    values[i] = static_cast<int32_t>(v - c->subexp.offset);
  }
  return 0;
}

CramFullCodec* subexpDecoderNew(const uint8_t* params, int32_t length, int32_t kind, int32_t) {
  if (!isIntKind(kind)) return nullptr;
  CramFullCodec* c = codecNew(kCodecSubexp, kind);
  if (c == nullptr) return nullptr;
  const uint8_t* p = params;
  const uint8_t* end = params + length;
  if (itf8_get(&p, end, &c->subexp.offset) < 0 || itf8_get(&p, end, &c->subexp.k) < 0 || p != end ||
      c->subexp.k < 0 || c->subexp.k > 30)
    return malformed(c, "subexp");
  c->decode = subexpDecode;
  return c;
}

int gammaDecode(CramSlice*, CramFullCodec* c, CramBlock* core, void* out, int32_t* count) {
  auto* values = static_cast<int32_t*>(out);
  for (int32_t i = 0; i < *count; ++i) {
    // The number of zeros tells how many bits follow the leading 1. 00101 has two zeros, then the
    // 1, then 01, which gives 4 | 1 = 5; with an offset of 1 the value is 4.
    const int32_t zeros = countRun(core, 0);
    // More than 30 zeros would need a value beyond the int32_t range.
    if (zeros < 0 || zeros > 30 || cram_bits_left(core) < zeros) return -1;
    // countRun consumed the leading 1 bit.
    const int64_t v = (int64_t{1} << zeros) | (zeros > 0 ? cram_bits_read(core, zeros) : 0);
    values[i] = static_cast<int32_t>(v - c->gamma.offset);
  }
  return 0;
}

CramFullCodec* gammaDecoderNew(const uint8_t* params, int32_t length, int32_t kind, int32_t) {
  if (!isIntKind(kind)) return nullptr;
  CramFullCodec* c = codecNew(kCodecGamma, kind);
  if (c == nullptr) return nullptr;
  const uint8_t* p = params;
  if (itf8_get(&p, params + length, &c->gamma.offset) < 0 || p != params + length) return malformed(c, "gamma");
  c->decode = gammaDecode;
  return c;
}

// --- HUFFMAN ---------------------------------------------------------------------

template <typename T>
int huffmanDecodeT(CramFullCodec* c, CramBlock* core, T* out, int32_t n) {
  // Relies on the order and the offsets made by assignCanonical. With codes 0, 10 and 11 and input
  // 11, one bit gives code 1 and index 1, whose code has two bits. One more bit gives code 3, and
  // 3 minus the offset 1 is index 2, a match.
  const CramHuffmanCode* codes = c->huffman.codes;
  const int32_t ncodes = c->huffman.count;
  if (ncodes <= 0) return -1;
  for (int32_t i = 0; i < n; ++i) {
    int32_t idx = 0, len = 0, code = 0;
    for (;;) {
      const int32_t need = codes[idx].length - len;
      // When no further bits are needed and the code still did not match, the input is no valid
      // code. Without this test the loop would not end.
      if (need <= 0 || cram_bits_left(core) < need) return -1;
      code = (code << need) | cram_bits_read(core, need);
      len = codes[idx].length;
      idx = code - codes[idx].offset;
      // Bits that form no code can lead outside the table, so the index is checked before it is
      // used.
      if (idx < 0 || idx >= ncodes) return -1;
      if (codes[idx].code == code && codes[idx].length == len) break;
    }
    // With a null out the bits are still consumed, which skips the values.
    if (out != nullptr) out[i] = static_cast<T>(codes[idx].symbol);
  }
  return 0;
}

int huffmanDecodeInt(CramSlice*, CramFullCodec* c, CramBlock* core, void* out, int32_t* count) {
  return huffmanDecodeT(c, core, static_cast<int32_t*>(out), *count);
}

int huffmanDecodeChar(CramSlice*, CramFullCodec* c, CramBlock* core, void* out, int32_t* count) {
  return huffmanDecodeT(c, core, static_cast<uint8_t*>(out), *count);
}

int huffmanDecodeInt0(CramSlice*, CramFullCodec* c, CramBlock*, void* out, int32_t* count) {
  auto* values = static_cast<int32_t*>(out);
  // A code of length zero takes no bits: the symbol follows from the table alone, and the core
  // block is not read.
  for (int32_t i = 0; i < *count; ++i) values[i] = c->huffman.codes[0].symbol;
  return 0;
}

int huffmanDecodeChar0(CramSlice*, CramFullCodec* c, CramBlock*, void* out, int32_t* count) {
  if (out != nullptr) memset(out, static_cast<uint8_t>(c->huffman.codes[0].symbol), static_cast<size_t>(*count));
  return 0;
}

// Stands in for a table without symbols. Such a header is accepted, and the failure comes when a
// value is asked for.
int huffmanDecodeNone(CramSlice*, CramFullCodec*, CramBlock*, void*, int32_t*) { return -1; }

// Canonical codes in (length, symbol) order; decoding offsets too.
void assignCanonical(CramHuffmanCode* codes, int32_t n) {
  // The sort moves entries, so an index taken before this call is no longer valid after it.
  std::sort(codes, codes + n, [](const CramHuffmanCode& a, const CramHuffmanCode& b) {
    return a.length != b.length ? a.length < b.length : a.symbol < b.symbol;
  });
  int32_t code = -1, lastLength = 0, firstOfLength = 0;
  for (int32_t i = 0; i < n; ++i) {
    // The start at -1 makes the first code 0, and the shift appends zero bits when the length
    // grows. Lengths 1, 3, 3 give 0, then (0 + 1) << 2 = 100, then 101 in binary.
    code = (code + 1) << (codes[i].length - lastLength);
    if (i == 0 || codes[i].length != lastLength) firstOfLength = i;
    lastLength = codes[i].length;
    codes[i].code = code;
    // Within one length, codes and indexes rise together, so code minus offset is the index. For
    // lengths 1, 3, 3 the offset of the longer codes is 4 - 1 = 3, and code 5 leads to index 2.
    codes[i].offset = codes[firstOfLength].code - firstOfLength;
  }
}

CramFullCodec* huffmanDecoderNew(const uint8_t* params, int32_t length, int32_t kind, int32_t) {
  if (kind == kValueByteBlock) return nullptr;
  CramFullCodec* c = codecNew(kCodecHuffman, kind);
  if (c == nullptr) return nullptr;
  const uint8_t* p = params;
  const uint8_t* end = params + length;
  int32_t n = 0, n2 = 0;
  // Each symbol takes at least one byte, so a count above the bytes left cannot be right. Testing
  // this first keeps the allocation below in proportion to the input.
  if (itf8_get(&p, end, &n) < 0 || n < 0 || n > end - p) return malformed(c, "huffman");
  if (n > 0) {
    c->huffman.codes = static_cast<CramHuffmanCode*>(calloc(static_cast<size_t>(n), sizeof(CramHuffmanCode)));
    if (c->huffman.codes == nullptr) {
      codecFree(c);
      return nullptr;
    }
  }
  for (int32_t i = 0; i < n; ++i)
    if (itf8_get(&p, end, &c->huffman.codes[i].symbol) < 0) return malformed(c, "huffman");
  // The count is stored a second time in front of the lengths, and the two must agree.
  if (itf8_get(&p, end, &n2) < 0 || n2 != n) return malformed(c, "huffman");
  int32_t longest = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (itf8_get(&p, end, &c->huffman.codes[i].length) < 0) return malformed(c, "huffman");
    longest = std::max(longest, c->huffman.codes[i].length);
  }
  if (p != end) return malformed(c, "huffman");
  // assignCanonical shifts by these lengths and codes are held in an int32_t, so the range is
  // checked before it runs.
  for (int32_t i = 0; i < n; ++i)
    if (c->huffman.codes[i].length < 0 || c->huffman.codes[i].length > 31) return malformed(c, "huffman");
  // A prefix code over n symbols is never longer than n - 1 bits.
  if (n > 0 && longest >= n) return malformed(c, "huffman");
  c->huffman.count = n;
  // The id becomes kCodecNull to mark a codec that cannot deliver anything.
  if (n == 0) {
    c->codecId = kCodecNull;
    c->decode = huffmanDecodeNone;
    return c;
  }
  assignCanonical(c->huffman.codes, n);
  // After the sort a code of length zero, if there is one, is first.
  const bool zero = c->huffman.codes[0].length == 0;
  if (isByteKind(kind))
    c->decode = zero ? huffmanDecodeChar0 : huffmanDecodeChar;
  else
    c->decode = zero ? huffmanDecodeInt0 : huffmanDecodeInt;
  return c;
}

// --- BYTE_ARRAY_LEN and BYTE_ARRAY_STOP ---------------------------------------------

CramFullCodec* decoderFor(int32_t id, const uint8_t* params, int32_t length, int32_t kind, int32_t version);

int byteArrayLenDecode(CramSlice* s, CramFullCodec* c, CramBlock* core, void* out, int32_t* count) {
  CramFullCodec* lc = c->byteArrayLen.length;
  CramFullCodec* vc = c->byteArrayLen.value;
  if (lc == nullptr || vc == nullptr) return -1;
  int32_t len = 0, one = 1;
  // The length comes from its own codec as a single integer, and the value codec is then asked for
  // that many items.
  if (lc->decode(s, lc, core, &len, &one) != 0 || len < 0) return -1;
  // A caller buffer has room for the count it asked for.
  if (c->kind != kValueByteBlock && out != nullptr && len > *count) return -1;
  // The value codec gets a copy because some decoders write through the count, and len is still
  // needed below.
  int32_t n = len;
  if (vc->decode(s, vc, core, out, &n) != 0) return -1;
  *count = len;
  return 0;
}

CramFullCodec* byteArrayLenDecoderNew(const uint8_t* params, int32_t length, int32_t kind, int32_t version) {
  CramFullCodec* c = codecNew(kCodecByteArrayLen, kind);
  if (c == nullptr) return nullptr;
  const uint8_t* p = params;
  const uint8_t* end = params + length;
  // The parameters hold two nested codecs, first for the length and then for the value. Each one
  // has an id, a size and that many bytes of its own parameters.
  for (int part = 0; part < 2; ++part) {
    int32_t id = 0, n = 0;
    if (itf8_get(&p, end, &id) < 0 || itf8_get(&p, end, &n) < 0 || n < 0 || n > end - p)
      return malformed(c, "byte_array_len");
    CramFullCodec* inner = nullptr;
    if (id == kCodecExternal || id == kCodecHuffman || id == kCodecByteArrayLen || id == kCodecByteArrayStop ||
        id == kCodecBeta || id == kCodecSubexp || id == kCodecGamma) {
      // The length is read as an integer whatever the outer kind is; the value part inherits the
      // outer kind.
      inner = decoderFor(id, p, n, part == 0 ? kValueInt : kind, version);
      if (inner == nullptr) {
        codecFree(c);
        return nullptr;
      }
    } else {
      // An unsupported inner id does not stop the parsing. The part stays null, and
      // byteArrayLenDecode returns -1 if the series is used.
      fprintf(stderr, "Unimplemented codec of type %s\n", cram_codec_name(id));
    }
    (part == 0 ? c->byteArrayLen.length : c->byteArrayLen.value) = inner;
    // Moves by the declared size, so an inner codec that was not parsed is passed over as well.
    p += n;
  }
  if (p != end) return malformed(c, "byte_array_len");
  c->decode = byteArrayLenDecode;
  return c;
}

int byteArrayStopDecodeBytes(CramSlice* s, CramFullCodec* c, CramBlock*, void* out, int32_t* count) {
  CramBlock* b = cram_slice_block_by_id(s, c->byteArrayStop.contentId);
  if (b == nullptr || b->byte >= b->uncompressedSize) return -1;
  const uint8_t* start = b->data + b->byte;
  const auto* stop = static_cast<const uint8_t*>(
      memchr(start, c->byteArrayStop.stop, static_cast<size_t>(b->uncompressedSize - b->byte)));
  if (stop == nullptr) return -1;
  const int32_t n = static_cast<int32_t>(stop - start);
  if (out != nullptr) {
    // On entry count is the room in out, and on return it is the length found.
    if (n > *count) return -1;
    memcpy(out, start, static_cast<size_t>(n));
  }
  *count = n;
  // The extra one steps over the stop byte: AB, stop, CD gives a length of 2 and moves the cursor
  // by 3.
  b->byte += n + 1;
  return 0;
}

int byteArrayStopDecodeBlock(CramSlice* s, CramFullCodec* c, CramBlock*, void* out, int32_t* count) {
  CramBlock* b = cram_slice_block_by_id(s, c->byteArrayStop.contentId);
  if (b == nullptr || b->byte >= b->uncompressedSize) return -1;
  const uint8_t* start = b->data + b->byte;
  const int64_t left = b->uncompressedSize - b->byte;
  const auto* stop = static_cast<const uint8_t*>(memchr(start, c->byteArrayStop.stop, static_cast<size_t>(left)));
  // The last value of a block may lack its stop byte.
  const int32_t n = static_cast<int32_t>(stop != nullptr ? stop - start : left);
  if (cram_block_append(static_cast<CramBlock*>(out), start, n) != 0) return -1;
  *count = n;
  // When the stop byte is missing this puts the cursor one past the end. The >= test at the top
  // treats that as the end of the data.
  b->byte += n + 1;
  return 0;
}

CramFullCodec* byteArrayStopDecoderNew(const uint8_t* params, int32_t length, int32_t kind, int32_t version) {
  CramFullCodec* c = codecNew(kCodecByteArrayStop, kind);
  if (c == nullptr) return nullptr;
  if (length < 1) return malformed(c, "byte_array_stop");
  c->byteArrayStop.stop = params[0];
  // Version 1 files store the content id as four little-endian bytes, five in all with the stop
  // byte. Later versions use ITF8, whose length varies.
  if (version >= kCramV1 && version < kCramV2) {
    if (length != 5) return malformed(c, "byte_array_stop");
    c->byteArrayStop.contentId = static_cast<int32_t>(params[1] | uint32_t{params[2]} << 8 |
                                                      uint32_t{params[3]} << 16 | uint32_t{params[4]} << 24);
  } else {
    const uint8_t* p = params + 1;
    if (itf8_get(&p, params + length, &c->byteArrayStop.contentId) < 0 || p != params + length)
      return malformed(c, "byte_array_stop");
  }
  if (isIntKind(kind)) return malformed(c, "byte_array_stop");
  c->decode = kind == kValueByteBlock ? byteArrayStopDecodeBlock : byteArrayStopDecodeBytes;
  return c;
}

// Parses the parameters for a codec id and returns null if they are malformed.
// byteArrayLenDecoderNew calls back into it for its two parts.
CramFullCodec* decoderFor(int32_t id, const uint8_t* params, int32_t length, int32_t kind, int32_t version) {
  CramFullCodec* c = nullptr;
  switch (id) {
    case kCodecExternal: return externalDecoderNew(params, length, kind, version);
    case kCodecHuffman: c = huffmanDecoderNew(params, length, kind, version); break;
    case kCodecByteArrayLen: return byteArrayLenDecoderNew(params, length, kind, version);
    case kCodecByteArrayStop: return byteArrayStopDecoderNew(params, length, kind, version);
    case kCodecBeta: c = betaDecoderNew(params, length, kind, version); break;
    case kCodecSubexp: c = subexpDecoderNew(params, length, kind, version); break;
    case kCodecGamma: c = gammaDecoderNew(params, length, kind, version); break;
    default:
      fprintf(stderr, "Unimplemented codec of type %s\n", cram_codec_name(id));
      return nullptr;
  }
  return c;
}

// --- Encoders ----------------------------------------------------------------------

int storeHead(CramBlock* b, const char* prefix, int32_t id, int32_t length) {
  // Writes the optional prefix, the codec id and the size of the parameters, and returns the bytes
  // written. The caller must then append exactly length bytes and add them to the result. Nested
  // codecs are stored with a null prefix.
  int n = 0;
  if (prefix != nullptr) {
    const auto len = static_cast<int64_t>(strlen(prefix));
    if (cram_block_append(b, prefix, len) != 0) return -1;
    n += static_cast<int>(len);
  }
  // An ITF8 number takes a varying number of bytes, so the sizes returned are added up.
  int r1 = itf8_append(b, id), r2 = itf8_append(b, length);
  if (r1 < 0 || r2 < 0) return -1;
  return n + r1 + r2;
}

int externalEncode(CramSlice*, CramFullCodec* c, const void* values, int32_t count) {
  if (isIntKind(c->kind)) {
    const auto* v = static_cast<const int32_t*>(values);
    for (int32_t i = 0; i < count; ++i)
      if (itf8_append(c->out, v[i]) < 0) return -1;
    return 0;
  }
  if (isByteKind(c->kind)) return cram_block_append(c->out, values, count);
  internalError("EXTERNAL encoding of an unsupported value kind");
  return -1;
}

int externalStore(CramFullCodec* c, CramBlock* b, const char* prefix, int32_t) {
  // The size of the id has to be known before it is written, because the head announces it.
  const int h = storeHead(b, prefix, kCodecExternal, itf8_size(c->external.contentId));
  const int v = itf8_append(b, c->external.contentId);
  return h < 0 || v < 0 ? -1 : h + v;
}

int betaEncode(CramSlice*, CramFullCodec* c, const void* values, int32_t count) {
  int r = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t v = c->kind == kValueInt ? static_cast<const int32_t*>(values)[i]
                                           : static_cast<const uint8_t*>(values)[i];
    // Adding the offset turns the smallest value into 0, so the result is not negative. Results
    // are joined with |, so one failed write makes the whole call fail.
    r |= cram_bits_write(c->out, v + c->beta.offset, c->beta.bits);
  }
  return r;
}

int betaStore(CramFullCodec* c, CramBlock* b, const char* prefix, int32_t) {
  const int h = storeHead(b, prefix, kCodecBeta, itf8_size(c->beta.offset) + itf8_size(c->beta.bits));
  const int v1 = itf8_append(b, c->beta.offset);
  const int v2 = itf8_append(b, c->beta.bits);
  return h < 0 || v1 < 0 || v2 < 0 ? -1 : h + v1 + v2;
}

// Distinct values with their counts, small values first.
void collectValues(const CramStats* st, std::vector<int32_t>* values, std::vector<int32_t>* counts) {
  // Values 0 to 1023 come first, then the map in key order. Negative values are in the map and so
  // follow the larger ones: the list as a whole is not sorted.
  for (int32_t i = 0; i < 1024; ++i)
    if (st->freqs[i] != 0) {
      values->push_back(i);
      counts->push_back(st->freqs[i]);
    }
  if (st->other != nullptr)
    for (const auto& [v, n] : *st->other)
      if (n != 0) {
        values->push_back(v);
        counts->push_back(n);
      }
}

CramFullCodec* betaEncoderNew(const CramStats* st, int32_t kind, const void* param) {
  int32_t lo, hi;
  // A given range replaces the statistics, and st may then be null. Each value encoded later must
  // lie within that range.
  if (param != nullptr) {
    lo = static_cast<const CramBetaRange*>(param)->minimum;
    hi = static_cast<const CramBetaRange*>(param)->maximum;
  } else {
    std::vector<int32_t> values, counts;
    collectValues(st, &values, &counts);
    if (values.empty()) return nullptr;
    // The list is not in order, so both ends have to be searched for.
    lo = *std::min_element(values.begin(), values.end());
    hi = *std::max_element(values.begin(), values.end());
  }
  if (!(hi >= lo)) internalError("max_val >= min_val");
  CramFullCodec* c = codecNew(kCodecBeta, kind);
  if (c == nullptr) return nullptr;
  c->beta.offset = -lo;
  // Unsigned subtraction stays correct when the range exceeds the int32_t maximum. For values from
  // -5 to 10 the offset is 5 and the range 15, which needs 4 bits.
  const uint32_t range = static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo);
  int bits = 0;
  while (bits < 32 && (range >> bits) != 0) ++bits;
  c->beta.bits = bits;
  c->encode = betaEncode;
  c->store = betaStore;
  return c;
}

int huffmanFind(const CramFullCodec* c, int32_t sym) {
  // Symbols from -1 to 127 go through a table shifted by one, so -1 sits at index 0. Others are
  // searched in turn, which is slower with many symbols.
  if (sym >= -1 && sym < 128) {
    const int i = c->huffman.lookup[sym + 1];
    if (i >= 0 && c->huffman.codes[i].symbol != sym) internalError("c->e_huffman.codes[i].symbol == sym");
    return i;
  }
  for (int32_t i = 0; i < c->huffman.count; ++i)
    if (c->huffman.codes[i].symbol == sym) return i;
  return -1;
}

int huffmanEncode(CramSlice*, CramFullCodec* c, const void* values, int32_t count) {
  // A single symbol has a code of length zero: nothing is written, and the decoder restores it
  // from the table.
  if (c->huffman.codes[0].length == 0) return 0;
  int r = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t sym = isByteKind(c->kind) ? static_cast<const uint8_t*>(values)[i]
                                            : static_cast<const int32_t*>(values)[i];
    const int idx = huffmanFind(c, sym);
    // A value that the statistics did not contain has no code. The table must be built from counts
    // that cover everything to be encoded.
    if (idx < 0) return -1;
    r |= cram_bits_write(c->out, c->huffman.codes[idx].code, c->huffman.codes[idx].length);
  }
  return r;
}

int huffmanStore(CramFullCodec* c, CramBlock* b, const char* prefix, int32_t) {
  // The parameters are collected in a temporary block because the head needs their size first.
  // Only symbols and lengths are stored: the decoder rebuilds the codes with assignCanonical, so
  // both sides must use the same sort order.
  CramBlock* tmp = cram_block_new(kCramExternal, 0);
  if (tmp == nullptr) return -1;
  bool ok = itf8_append(tmp, c->huffman.count) > 0;
  for (int32_t i = 0; ok && i < c->huffman.count; ++i) ok = itf8_append(tmp, c->huffman.codes[i].symbol) > 0;
  ok = ok && itf8_append(tmp, c->huffman.count) > 0;
  for (int32_t i = 0; ok && i < c->huffman.count; ++i) ok = itf8_append(tmp, c->huffman.codes[i].length) > 0;
  int r = -1;
  if (ok) {
    const int h = storeHead(b, prefix, kCodecHuffman, static_cast<int32_t>(tmp->byte));
    if (h >= 0 && cram_block_append(b, tmp->data, tmp->byte) == 0) r = h + static_cast<int>(tmp->byte);
  }
  cram_block_free(tmp);
  return r;
}

CramFullCodec* huffmanEncoderNew(const CramStats* st, int32_t kind) {
  std::vector<int32_t> values, counts;
  collectValues(st, &values, &counts);
  const auto n = static_cast<int32_t>(values.size());
  if (!(n > 0)) internalError("nvals > 0");
  // Tree in a count array of 2n: the two smallest positive counts join.
  std::vector<int64_t> freq(2 * static_cast<size_t>(n), 0);
  // A parent of -1 marks a node that has not been joined. n leaves need n - 1 joins, so 2n slots
  // are enough.
  std::vector<int32_t> parent(2 * static_cast<size_t>(n), -1);
  for (int32_t i = 0; i < n; ++i) {
    if (!(counts[i] > 0)) internalError("st->freqs[i] > 0");
    freq[i] = counts[i];
  }
  int32_t made = n;
  for (;;) {
    // a becomes the smallest positive count and b the second smallest. Counts 5, 2, 1 first join 2
    // and 1 into 3, then 3 and 5 into 8, which gives lengths 1, 2, 2.
    int32_t a = -1, b = -1;
    for (int32_t i = 0; i < made; ++i) {
      if (freq[i] <= 0) continue;
      if (a < 0 || freq[i] < freq[a]) {
        b = a;
        a = i;
      } else if (b < 0 || freq[i] < freq[b]) {
        b = i;
      }
    }
    // One node left is the root. With a single symbol this happens at once, and its code has
    // length zero.
    if (b < 0) break;
    freq[made] = freq[a] + freq[b];
    parent[a] = parent[b] = made;
    // A negative count marks a node as used, and the scan above skips it.
    freq[a] = -freq[a];
    freq[b] = -freq[b];
    ++made;
  }
  CramFullCodec* c = codecNew(kCodecHuffman, kind);
  if (c == nullptr) return nullptr;
  c->huffman.codes = static_cast<CramHuffmanCode*>(calloc(static_cast<size_t>(n), sizeof(CramHuffmanCode)));
  if (c->huffman.codes == nullptr) {
    codecFree(c);
    return nullptr;
  }
  for (int32_t i = 0; i < n; ++i) {
    int32_t len = 0;
    // The code length is the number of steps from the leaf up to the root.
    for (int32_t k = i; parent[k] >= 0; k = parent[k]) ++len;
    c->huffman.codes[i].symbol = values[i];
    c->huffman.codes[i].length = len;
  }
  c->huffman.count = n;
  assignCanonical(c->huffman.codes, n);
  // Filled after assignCanonical because that call sorts the codes. -1 marks a symbol without a
  // code.
  for (int& l : c->huffman.lookup) l = -1;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t s = c->huffman.codes[i].symbol;
    if (s >= -1 && s < 128) c->huffman.lookup[s + 1] = i;
  }
  c->encode = huffmanEncode;
  c->store = huffmanStore;
  return c;
}

CramFullCodec* encoderFor(int32_t id, const CramStats* st, int32_t kind, const void* param, int32_t version);

int byteArrayLenEncode(CramSlice* s, CramFullCodec* c, const void* values, int32_t count) {
  CramFullCodec* lc = c->byteArrayLen.length;
  CramFullCodec* vc = c->byteArrayLen.value;
  // The count is itself the value for the length codec, passed as an array of one. Each inner
  // codec writes to its own out, so both must be set; the out of the outer codec is not used.
  const int r1 = lc->encode(s, lc, &count, 1);
  const int r2 = vc->encode(s, vc, values, count);
  return r1 | r2;
}

int byteArrayLenStore(CramFullCodec* c, CramBlock* b, const char* prefix, int32_t version) {
  CramBlock* tmp = cram_block_new(kCramExternal, 0);
  if (tmp == nullptr) return -1;
  int r = -1;
  // Both parts go into a temporary block without a prefix, length first, because the head needs
  // their joint size. byteArrayLenDecoderNew reads them in that order.
  const int a = c->byteArrayLen.length->store(c->byteArrayLen.length, tmp, nullptr, version);
  const int v = a < 0 ? -1 : c->byteArrayLen.value->store(c->byteArrayLen.value, tmp, nullptr, version);
  if (a >= 0 && v >= 0) {
    const int h = storeHead(b, prefix, kCodecByteArrayLen, a + v);
    if (h >= 0 && cram_block_append(b, tmp->data, tmp->byte) == 0) r = h + a + v;
  }
  cram_block_free(tmp);
  return r;
}

CramFullCodec* byteArrayLenEncoderNew(int32_t kind, const void* param, int32_t version) {
  const auto* p = static_cast<const CramByteArrayLenParam*>(param);
  CramFullCodec* c = codecNew(kCodecByteArrayLen, kind);
  if (c == nullptr) return nullptr;
  // The inner encoders get no statistics, so they must be ones that can be built from their
  // parameter alone, such as EXTERNAL, or BETA with a given range.
  c->byteArrayLen.length = encoderFor(p->lengthCodec, nullptr, kValueInt, p->lengthParam, version);
  c->byteArrayLen.value = encoderFor(p->valueCodec, nullptr, kValueByteArray, p->valueParam, version);
  if (c->byteArrayLen.length == nullptr || c->byteArrayLen.value == nullptr) {
    codecFree(c);
    return nullptr;
  }
  c->encode = byteArrayLenEncode;
  c->store = byteArrayLenStore;
  return c;
}

int byteArrayStopEncode(CramSlice*, CramFullCodec* c, const void* values, int32_t count) {
  // The decoder cuts at the first stop byte, so the value itself must not contain one.
  if (cram_block_append(c->out, values, count) != 0) return -1;
  return cram_block_append(c->out, &c->byteArrayStop.stop, 1);
}

int byteArrayStopStore(CramFullCodec* c, CramBlock* b, const char* prefix, int32_t version) {
  // Must match the layout that byteArrayStopDecoderNew expects for the version: one stop byte and
  // four id bytes here, an ITF8 id below.
  if (version >= kCramV1 && version < kCramV2) {
    const int h = storeHead(b, prefix, kCodecByteArrayStop, 5);
    if (h < 0 || cram_block_append(b, &c->byteArrayStop.stop, 1) != 0 ||
        int32_append(b, c->byteArrayStop.contentId) < 0)
      return -1;
    return h + 5;
  }
  const int32_t len = 1 + itf8_size(c->byteArrayStop.contentId);
  const int h = storeHead(b, prefix, kCodecByteArrayStop, len);
  if (h < 0 || cram_block_append(b, &c->byteArrayStop.stop, 1) != 0 ||
      itf8_append(b, c->byteArrayStop.contentId) < 0)
    return -1;
  return h + len;
}

CramFullCodec* byteArrayStopEncoderNew(int32_t kind, const void* param) {
  const auto* p = static_cast<const CramByteArrayStopParam*>(param);
  CramFullCodec* c = codecNew(kCodecByteArrayStop, kind);
  if (c == nullptr) return nullptr;
  c->byteArrayStop.stop = p->stop;
  c->byteArrayStop.contentId = p->contentId;
  c->encode = byteArrayStopEncode;
  c->store = byteArrayStopStore;
  return c;
}

CramFullCodec* externalEncoderNew(int32_t kind, const void* param) {
  CramFullCodec* c = codecNew(kCodecExternal, kind);
  if (c == nullptr) return nullptr;
  // The content id travels in the pointer value itself; param does not point to anything here.
  c->external.contentId = static_cast<int32_t>(reinterpret_cast<intptr_t>(param));
  c->encode = externalEncode;
  c->store = externalStore;
  return c;
}

CramFullCodec* encoderFor(int32_t id, const CramStats* st, int32_t kind, const void* param, int32_t version) {
  // cram_stats_add does not update nvals; cram_stats_encoding does. It must therefore run before
  // an encoder is asked for, or filled statistics look empty and give null.
  if (st != nullptr && st->nvals == 0) return nullptr;
  switch (id) {
    case kCodecExternal: return externalEncoderNew(kind, param);
    case kCodecHuffman: return huffmanEncoderNew(st, kind);
    case kCodecByteArrayLen: return byteArrayLenEncoderNew(kind, param, version);
    case kCodecByteArrayStop: return byteArrayStopEncoderNew(kind, param);
    case kCodecBeta: return betaEncoderNew(st, kind, param);
    default:
      fprintf(stderr, "Unimplemented codec of type %s\n", cram_codec_name(id));
      // SUBEXP and GAMMA have decoders but no encoders, so asking for one ends the process like
      // any other unsupported id.
      abort();
  }
}

}  // namespace

// The caller owns the codec and releases it through its free pointer, which also frees the nested
// codecs.
CramFullCodec* cram_codec_decoder_new(int32_t codecId, const uint8_t* params, int32_t length, int32_t kind,
                                      int32_t version) {
  // A negative length would put the end of the parameters before their start.
  if (length < 0) return nullptr;
  return decoderFor(codecId, params, length, kind, version);
}

CramFullCodec* cram_codec_encoder_new(int32_t codecId, const CramStats* stats, int32_t kind, const void* param,
                                      int32_t version) {
  return encoderFor(codecId, stats, kind, param, version);
}

const char* cram_codec_name(int32_t codecId) {
  return codecId >= 0 && codecId < 10 ? kCodecNames[codecId] : "(unknown)";
}

// --- Bits --------------------------------------------------------------------------

int64_t cram_bits_left(const CramBlock* b) {
  if (b->byte >= b->uncompressedSize) return 0;
  // bit is the index of the next bit to use, from 7 for the highest down to 0. In a block of 10
  // bytes, byte 3 and bit 2 leave six whole bytes and three bits, which is 51.
  return (int64_t{b->uncompressedSize} - b->byte - 1) * 8 + b->bit + 1;
}

// Reads from the highest bit down and moves the cursor. It does not test for the end of the block,
// so callers check cram_bits_left first.
int32_t cram_bits_read(CramBlock* b, int bits) {
  if (bits <= b->bit + 1) {
    // Fits in the current byte.
    const int shift = b->bit + 1 - bits;
    // With bit at 4 and three bits wanted, the shift is 2: bits 4, 3 and 2 are taken and bit
    // becomes 1.
    const uint32_t v = (b->data[b->byte] >> shift) & ((1u << bits) - 1);
    b->bit -= bits;
    if (b->bit < 0) {
      b->bit = 7;
      ++b->byte;
    }
    return static_cast<int32_t>(v);
  }
  uint32_t v = 0;
  while (bits > 0) {
    // Takes what the current byte still has, up to the number wanted. Twelve bits starting at bit
    // 2 are read as 3, 8 and 1.
    const int take = std::min(bits, b->bit + 1);
    const int shift = b->bit + 1 - take;
    v = (v << take) | ((b->data[b->byte] >> shift) & ((1u << take) - 1));
    bits -= take;
    b->bit -= take;
    if (b->bit < 0) {
      b->bit = 7;
      ++b->byte;
    }
  }
  return static_cast<int32_t>(v);
}

int cram_bits_write(CramBlock* b, int32_t value, int bits) {
  // Up to 32 bits can reach four bytes beyond the current one, so that much room is made sure of
  // before the loop, which does not check again.
  if (b->byte + 4 >= b->capacity) {
    const int64_t capacity = b->byte == 0 ? 1024 + 4 : b->capacity * 2 + 4;
    auto* data = static_cast<uint8_t*>(realloc(b->data, static_cast<size_t>(capacity)));
    if (data == nullptr) return -1;
    // Bits are set with | and zeros are not written, so a byte must be clear before its first bit.
    // This clears the first byte; the loop clears each later one as it enters it.
    if (b->byte == 0) data[0] = 0;
    b->data = data;
    b->capacity = capacity;
  }
  const auto v = static_cast<uint32_t>(value);
  for (int i = bits - 1; i >= 0; --i) {
    if ((v >> i) & 1u) b->data[b->byte] |= static_cast<uint8_t>(1u << b->bit);
    // byte and bit mark the next free place. uncompressedSize is not changed here, so
    // cram_bits_left does not see the new bits until it is set.
    if (--b->bit < 0) {
      b->bit = 7;
      b->data[++b->byte] = 0;
    }
  }
  return 0;
}

CramBlock* cram_slice_block_by_id(CramSlice* s, int32_t id) {
  // When the table exists it gives the final answer for ids 0 to 1023, and a null entry means that
  // there is no such block. Other ids are searched among the external blocks.
  if (s->blockById != nullptr && id >= 0 && id < 1024) return s->blockById[id];
  const int32_t n = s->header != nullptr ? s->header->blockCount : 0;
  for (int32_t i = 0; i < n; ++i)
    if (s->blocks[i]->contentType == kCramExternal && s->blocks[i]->contentId == id) return s->blocks[i];
  return nullptr;
}

// --- Statistics ------------------------------------------------------------------------

CramStats* cram_stats_new() { return static_cast<CramStats*>(calloc(1, sizeof(CramStats))); }

void cram_stats_add(CramStats* st, int32_t v) {
  ++st->nsamp;
  // Small values are counted in a plain array. The map for the rest, negative values included, is
  // created when the first one arrives.
  if (v >= 0 && v < 1024) {
    ++st->freqs[v];
    return;
  }
  if (st->other == nullptr) st->other = new std::map<int32_t, int32_t>();
  ++(*st->other)[v];
}

void cram_stats_del(CramStats* st, int32_t v) {
  --st->nsamp;
  if (v >= 0 && v < 1024) {
    // A value may be removed only after it was added; a count below zero is a programming error
    // and ends the process.
    if (--st->freqs[v] < 0) internalError("st->freqs[val] >= 0");
    return;
  }
  // The empty iterator is a placeholder for when there is no map. The next test looks at the map
  // pointer first, so the placeholder is not compared.
  auto it = st->other != nullptr ? st->other->find(v) : std::map<int32_t, int32_t>::iterator();
  if (st->other == nullptr || it == st->other->end()) {
    fprintf(stderr, "Failed to remove val %d from cram_stats\n", v);
    // Nothing was removed, so the sample count is put back. cram_stats_encoding checks it against
    // the sum of the counts.
    ++st->nsamp;
    return;
  }
  // Entries that reach zero are erased, so the map holds just the values still in use.
  if (--it->second == 0) st->other->erase(it);
}

int32_t cram_stats_encoding(CramFd* fd, CramStats* st) {
  std::vector<int32_t> values, counts;
  collectValues(st, &values, &counts);
  int64_t total = 0;
  int32_t lo = 0, hi = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    total += counts[i];
    if (i == 0 || values[i] < lo) lo = values[i];
    if (values[i] > hi) hi = values[i];
  }
  // Recorded here for encoderFor, which refuses statistics without values.
  st->nvals = static_cast<int32_t>(values.size());
  if (total != st->nsamp) internalError("ntot == st->nsamp");
  // A single distinct value costs no bits with Huffman, because its code has length zero.
  if (st->nvals <= 1) return kCodecHuffman;
  if (fd != nullptr && fd->verbose >= 2)
    fprintf(stderr, "Range = %d..%d, nvals=%d, ntot=%d\n", lo, hi, st->nvals, static_cast<int>(total));
  // 257 samples go to EXTERNAL whatever their values. 250 samples with 210 distinct values take
  // BETA, where a code table would be long; 250 with 10 distinct values take HUFFMAN.
  if (total > 256) return kCodecExternal;
  if (st->nvals >= 200) return kCodecBeta;
  return kCodecHuffman;
}

void cram_stats_free(CramStats* st) {
  if (st == nullptr) return;
  // The map was made with new and the structure with calloc, so each needs its own way of release.
  // delete accepts the null of statistics that had no large values.
  delete st->other;
  free(st);
}
