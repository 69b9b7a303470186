// Reading of the headers that describe how a container's records decode:
// the compression header with its maps and tag dictionary, slice headers,
// and the text helpers of the decoder.
#include "readdata/cram/cram_decode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "readdata/cram/cram_io.h"

namespace {

// One row of the series table: the two key letters with a terminator, the slot in
// CramCompressionHeader::codecs, and the kind of value the codec is built to deliver.
struct SeriesKind {
  char key[3];
  int id;
  int32_t kind;
};

// Data series the decoder reads, their ids and the values they deliver.
constexpr SeriesKind kSeries[] = {
    {"BF", 15, kValueInt},       {"CF", 16, kValueInt},        {"RI", 33, kValueInt},  {"RL", 25, kValueInt},
    {"AP", 17, kValueInt},       {"RG", 18, kValueInt},        {"MF", 21, kValueInt},  {"NS", 20, kValueInt},
    {"NP", 23, kValueInt},       {"TS", 22, kValueInt},        {"NF", 24, kValueInt},  {"TC", 44, kValueByte},
    {"TN", 39, kValueInt},       {"FN", 26, kValueInt},        {"FC", 27, kValueByte}, {"FP", 28, kValueInt},
    {"DL", 29, kValueInt},       {"BA", 30, kValueByte},       {"BS", 31, kValueByte}, {"TL", 32, kValueInt},
    {"RS", 34, kValueInt},       {"PD", 35, kValueInt},        {"HC", 36, kValueInt},  {"MQ", 19, kValueInt},
    {"QS", 12, kValueByte},      {"IN", 13, kValueByteArray},  {"SC", 14, kValueByteArray},
    {"BB", 37, kValueByteArray}, {"QQ", 38, kValueByteArray},  {"RN", 11, kValueByteBlock},
};

// A linear scan is enough, as it runs once per entry of a header's series map. Null means an
// unknown key; the caller then keeps the map entry but builds no codec for it.
const SeriesKind* seriesOf(const uint8_t* key) {
  for (const SeriesKind& s : kSeries)
    if (s.key[0] == key[0] && s.key[1] == key[1]) return &s;
  return nullptr;
}

// Fails the header: releases what was built, flag 4.
CramCompressionHeader* headerFailed(CramFd* fd, CramCompressionHeader* h, int flags = kCramErrIo) {
  // h comes from calloc, so members the parser has not reached yet are null here.
  cram_compression_header_free(h);
  cram_fail(fd, flags);
  return nullptr;
}

// Reads one map's byte size and entry count; the map's end comes back.
bool mapStart(const uint8_t** p, const uint8_t* end, const uint8_t** mapEnd, int32_t* entries) {
  // The size counts the bytes after the size field itself, so the map's end is known before the
  // entry count is read and the count cannot be taken from beyond it.
  int32_t size = 0;
  if (itf8_get(p, end, &size) < 0 || size < 0 || size > end - *p) return false;
  *mapEnd = *p + size;
  // Each entry takes at least two bytes.
  return itf8_get(p, *mapEnd, entries) >= 0 && *entries >= 0 && *entries <= (*mapEnd - *p);
}

}  // namespace

// Makes two passes over a copy of the dictionary: the first counts zero bytes to size the pointer
// array, the second records where each line begins. The 11 bytes NMCMDZ, zero, RGZ, zero give two
// lines, NMCMDZ and RGZ, which decodeTags reads as runs of three-byte tag keys. Nothing in h
// changes until both allocations have succeeded.
int cram_read_tag_dictionary(const uint8_t* bytes, const uint8_t* end, CramCompressionHeader* h) {
  const uint8_t* p = bytes;
  int32_t n = 0;
  const int head = itf8_get(&p, end, &n);
  if (head < 0 || n < 0 || n > end - p) return -1;
  // An empty dictionary consumes just its count and leaves h as it was.
  if (n == 0) return head;
  CramBlock* b = cram_block_new(kCramExternal, 0);
  if (b == nullptr || cram_block_append(b, p, n) != 0 || (p[n - 1] != 0 && cram_block_append(b, "", 1) != 0)) {
    cram_block_free(b);
    return -1;
  }
  b->uncompressedSize = static_cast<int32_t>(b->byte);
  int32_t lines = 0;
  for (int64_t i = 0; i < b->byte; ++i) lines += b->data[i] == 0;
  auto** starts = static_cast<char**>(malloc(sizeof(char*) * static_cast<size_t>(lines)));
  if (starts == nullptr) {
    cram_block_free(b);
    return -1;
  }
  int32_t k = 0;
  char* line = reinterpret_cast<char*>(b->data);
  // The starts point into b->data, so the block must not grow from here on; block and array are
  // handed to h together.
  for (int64_t i = 0; i < b->byte; ++i) {
    if (b->data[i] != 0) continue;
    starts[k++] = line;
    line = reinterpret_cast<char*>(b->data + i + 1);
  }
  // A repeated TD key replaces the earlier dictionary, so the old block and its line array go
  // first.
  cram_block_free(h->tagDictionary);
  free(h->tagLines);
  h->tagDictionary = b;
  h->tagLines = starts;
  h->tagLineCount = lines;
  return head + n;
}

// Parses in stored order: the version 1 fields, the preservation map, the data-series map, the tag
// map. Each map must end exactly where its declared size says, or the header is refused. The
// caller owns the result.
CramCompressionHeader* cram_read_compression_header(CramFd* fd, CramBlock* b) {
  auto* h = static_cast<CramCompressionHeader*>(calloc(1, sizeof(CramCompressionHeader)));
  if (h == nullptr) {
    cram_fail(fd, kCramErrMemory);
    return nullptr;
  }
  if (cram_uncompress_block(b) != 0) {
    // A cause already recorded is kept, since it is closer to the failure than this general one.
    fd->failCause = fd->failCause != nullptr ? fd->failCause : "the compression header does not decompress";
    return headerFailed(fd, h);
  }
  const uint8_t* base = b->data;
  const uint8_t* p = b->data;
  const uint8_t* end = b->data + b->uncompressedSize;
  const int32_t version = fd->version;
  // Version 1 stores the position, record count and landmarks in front of the maps. A landmark
  // takes at least one byte, so the count is held to the bytes left before it sizes the
  // allocation.
  if (version >= kCramV1 && version < kCramV2) {
    if (itf8_get(&p, end, &h->refId) < 0 || itf8_get(&p, end, &h->refStart) < 0 ||
        itf8_get(&p, end, &h->refSpan) < 0 || itf8_get(&p, end, &h->records) < 0 ||
        itf8_get(&p, end, &h->landmarkCount) < 0 || h->landmarkCount < 0 || h->landmarkCount > end - p)
      return headerFailed(fd, h);
    if (h->landmarkCount > 0) {
      h->landmarks = static_cast<int32_t*>(malloc(sizeof(int32_t) * static_cast<size_t>(h->landmarkCount)));
      if (h->landmarks == nullptr) return headerFailed(fd, h, kCramErrMemory);
      for (int32_t i = 0; i < h->landmarkCount; ++i)
        if (itf8_get(&p, end, &h->landmarks[i]) < 0) return headerFailed(fd, h);
    }
  }
  // Values in force for keys the preservation map leaves out; the remaining flags stay 0 from
  // calloc.
  h->readNamesIncluded = 0;
  h->positionDeltas = 1;
  h->referenceRequired = 1;
  // Five rows of four letters without a terminator, the same letters as kOthers below.
  memcpy(h->substitution, "CGTNAGTNACTNACGNACGT", 20);

  // Preservation map.
  const uint8_t* mapEnd;
  int32_t entries;
  if (!mapStart(&p, end, &mapEnd, &entries)) return headerFailed(fd, h);
  for (int32_t i = 0; i < entries; ++i) {
    // Two key bytes and at least one value byte, which covers the single-byte reads in the cases
    // below.
    if (mapEnd - p < 3) return headerFailed(fd, h);
    const uint8_t k0 = p[0], k1 = p[1];
    p += 2;
    const int key = k0 << 8 | k1;
    switch (key) {
      case 'R' << 8 | 'N': h->readNamesIncluded = *p++; break;
      case 'A' << 8 | 'P': h->positionDeltas = *p++; break;
      case 'M' << 8 | 'I': h->mappedQsIncluded = *p++; break;
      case 'U' << 8 | 'I': h->unmappedQsIncluded = *p++; break;
      case 'P' << 8 | 'I': h->unmappedPlaced = *p++; break;
      case 'R' << 8 | 'R': h->referenceRequired = *p++; break;
      case 'S' << 8 | 'M': {
        if (mapEnd - p < 5) return headerFailed(fd, h);
        static const char kOthers[5][5] = {"CGTN", "AGTN", "ACTN", "ACGN", "ACGT"};
        for (int row = 0; row < 5; ++row) {
          // A row byte holds four 2-bit codes, highest bits first, one for each letter of
          // kOthers[row]. 0xE4 holds 3, 2, 1, 0, so row 0 (CGTN) puts C at 3, G at 2, T at 1 and N
          // at 0, which reads NTGC. 0x1B gives the default order.
          const uint8_t v = p[row];
          for (int j = 0; j < 4; ++j) h->substitution[row][(v >> (6 - 2 * j)) & 3] = kOthers[row][j];
        }
        p += 5;
        break;
      }
      case 'T' << 8 | 'D': {
        const int n = cram_read_tag_dictionary(p, mapEnd, h);
        if (n < 0) return headerFailed(fd, h);
        p += n;
        break;
      }
      default:
        fprintf(stderr, "Unrecognised preservation map key %c%c\n", k0, k1);
        // An unknown key is taken to have a one-byte value, as its real length is not stored.
        ++p;
        break;
    }
  }
  if (p != mapEnd) return headerFailed(fd, h);

  // Data-series encoding map.
  if (!mapStart(&p, end, &mapEnd, &entries)) return headerFailed(fd, h);
  for (int32_t i = 0; i < entries; ++i) {
    if (mapEnd - p < 2) return headerFailed(fd, h);
    const uint8_t* key = p;
    p += 2;
    int32_t codecId = 0, size = 0;
    if (itf8_get(&p, mapEnd, &codecId) < 0 || itf8_get(&p, mapEnd, &size) < 0 || size < 0 || size > mapEnd - p)
      return headerFailed(fd, h);
    if (codecId == kCodecNull) continue;
    auto* e = static_cast<CramEncodingMapEntry*>(calloc(1, sizeof(CramEncodingMapEntry)));
    if (e == nullptr) return headerFailed(fd, h, kCramErrMemory);
    e->key = key[0] << 8 | key[1];
    e->codecId = codecId;
    // Counted from the start of the uncompressed block, not from the start of the map.
    e->offset = static_cast<int32_t>(p - base);
    e->size = size;
    // IN gives 73 * 3 + 78 = 297, and 297 % 32 is chain 9.
    const int chain = (key[0] * 3 + key[1]) % 32;
    e->next = h->seriesMap[chain];
    // Linked before the codec is built, so that a failure below releases the entry along with the
    // header.
    h->seriesMap[chain] = e;
    const SeriesKind* series = seriesOf(key);
    if (series != nullptr) {
      CramFullCodec* codec = cram_codec_decoder_new(codecId, p, size, series->kind, version);
      if (codec == nullptr) return headerFailed(fd, h);
      // A repeated key keeps the last descriptor; the chain owns the earlier one.
      e->codec = codec;
      h->codecs[series->id] = codec;
    } else if (!((key[0] == 'T' && key[1] == 'M') || (key[0] == 'T' && key[1] == 'V'))) {
      fprintf(stderr, "Unrecognised key: %.2s\n", reinterpret_cast<const char*>(key));
    }
    // Moves on by the declared size, however much of it the codec's parser used.
    p += size;
  }
  if (p != mapEnd) return headerFailed(fd, h);

  // Tag encoding map.
  if (!mapStart(&p, end, &mapEnd, &entries)) return headerFailed(fd, h);
  for (int32_t i = 0; i < entries; ++i) {
    int32_t key = 0, codecId = 0, size = 0;
    if (itf8_get(&p, mapEnd, &key) < 0 || itf8_get(&p, mapEnd, &codecId) < 0 || itf8_get(&p, mapEnd, &size) < 0 ||
        size < 0 || size > mapEnd - p)
      return headerFailed(fd, h);
    // A tag key is two name letters and a type letter packed into 24 bits.
    key &= 0xffffff;
    auto* e = static_cast<CramEncodingMapEntry*>(calloc(1, sizeof(CramEncodingMapEntry)));
    if (e == nullptr) return headerFailed(fd, h, kCramErrMemory);
    e->key = key;
    e->codecId = codecId;
    e->offset = static_cast<int32_t>(p - base);
    e->size = size;
    // The type letter in the low byte is left out of the hash, so NMC and NMi share chain (78 * 3
    // + 77) % 32 = 23. cram_tag_entry repeats this formula, and the two must change together.
    const int chain = (((key >> 16) & 0xff) * 3 + ((key >> 8) & 0xff)) % 32;
    e->next = h->tagMap[chain];
    h->tagMap[chain] = e;
    // Tag values are delivered as byte blocks because decodeTags has them appended to the slice's
    // tag block.
    e->codec = cram_codec_decoder_new(codecId, p, size, kValueByteBlock, version);
    if (e->codec == nullptr) return headerFailed(fd, h);
    p += size;
  }
  if (p != mapEnd) return headerFailed(fd, h);
  h->seriesMask = ~uint64_t{0};
  return h;
}

// Compares the whole key, since tags that differ in type alone share a chain. Of repeated keys the
// last one read is found, because entries are inserted at the front.
CramEncodingMapEntry* cram_tag_entry(const CramCompressionHeader* h, int32_t key) {
  const int chain = (((key >> 16) & 0xff) * 3 + ((key >> 8) & 0xff)) % 32;
  for (CramEncodingMapEntry* e = h->tagMap[chain]; e != nullptr; e = e->next)
    if (e->key == key) return e;
  return nullptr;
}

// Stops at the first block that fails. It has to run before decoding, which uses the blocks' bytes
// and uncompressedSize directly.
int cram_slice_prepare_blocks(CramFd* fd, CramCompressionHeader* h, CramSlice* s) {
  h->seriesMask = ~uint64_t{0};
  for (int32_t i = 0; i < s->header->blockCount; ++i)
    if (cram_uncompress_block(s->blocks[i]) != 0) return cram_fail_because(fd, kCramErrIo, "a block does not decompress");
  return 0;
}

// Gathers digits from the lowest up, then copies them in reverse: 407 is gathered as 7, 0, 4. The
// do loop runs once for 0, so zero still prints a digit, and ten places hold the largest value,
// 4294967295.
char* cram_append_decimal(char* out, uint32_t n) {
  char digits[10];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (k > 0) *out++ = digits[--k];
  return out;
}

char* cram_md5_hex(const uint8_t md5[16], char* out) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    // High half first: 0x3f becomes 3, then f.
    out[2 * i] = kHex[md5[i] >> 4];
    out[2 * i + 1] = kHex[md5[i] & 15];
  }
  out[32] = 0;
  return out;
}
// Reads the fields in stored order, with the version deciding which are present. The caller owns
// the result and releases it with cram_slice_header_free.
CramSliceHeader* cram_read_slice_header(CramFd* fd, CramBlock* b) {
  if (b->contentType != kCramMappedSlice && b->contentType != kCramUnmappedSlice) {
    cram_fail(fd, kCramErrIo);
    return nullptr;
  }
  if (cram_uncompress_block(b) != 0) {
    cram_fail_because(fd, kCramErrIo, "the slice header does not decompress");
    return nullptr;
  }
  auto* h = static_cast<CramSliceHeader*>(calloc(1, sizeof(CramSliceHeader)));
  if (h == nullptr) {
    cram_fail(fd, kCramErrMemory);
    return nullptr;
  }
  const uint8_t* p = b->data;
  const uint8_t* end = b->data + b->uncompressedSize;
  // Used once h exists; the exits above have nothing to release.
  auto fail = [&](int flags) -> CramSliceHeader* {
    cram_slice_header_free(h);
    cram_fail(fd, flags);
    return nullptr;
  };
  h->contentType = b->contentType;
  // Unmapped slices store no embedded reference field, so they keep this -1, which setupReference
  // reads as none.
  h->embeddedRefId = -1;
  const bool mapped = b->contentType == kCramMappedSlice;
  if (mapped && (itf8_get(&p, end, &h->refId) < 0 || itf8_get(&p, end, &h->refStart) < 0 ||
                 itf8_get(&p, end, &h->refSpan) < 0))
    return fail(kCramErrIo);
  if (itf8_get(&p, end, &h->records) < 0) return fail(kCramErrIo);
  // The counter is read as 64 bits from version 3 on and as 32 bits in version 2. Version 1 has
  // none, and it stays 0.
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
