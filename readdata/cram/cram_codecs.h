// Data-series codecs of the CRAM codec: decoding and encoding descriptors
// built from a codec id and its parameters, and the MSB-first bit reader and
// writer of the core block.
//
// Constructors return an owned descriptor (release with its free) or null
// after printing why; decode/encode return 0 or -1 and never print.
#pragma once

#include <cstdint>
#include <map>

#include "readdata/cram/cram_structs.h"

enum CramCodecId : int32_t {
  kCodecNull = 0,
  kCodecExternal = 1,
  kCodecGolomb = 2,
  kCodecHuffman = 3,
  kCodecByteArrayLen = 4,
  kCodecByteArrayStop = 5,
  kCodecBeta = 6,
  kCodecSubexp = 7,
  kCodecGolombRice = 8,
  kCodecGamma = 9,
};

// What a descriptor delivers: Int/Long int32 values, Byte/ByteArray bytes
// into a caller buffer, ByteBlock bytes appended to a CramBlock.
enum CramValueKind : int32_t {
  kValueInt = 1,
  kValueLong = 2,
  kValueByte = 3,
  kValueByteArray = 4,
  kValueByteBlock = 5,
};

struct CramHuffmanCode {
  int32_t symbol;
  int32_t offset;  // decoding: code of the first entry of this length minus its position
  int32_t code;    // right-aligned
  int32_t length;  // bits
};

struct CramFullCodec;
// out: int32_t*, char* (may be null to skip) or CramBlock*, by the kind.
using CramDecodeFn = int (*)(CramSlice* slice, CramFullCodec* codec, CramBlock* core, void* out, int32_t* count);
using CramEncodeFn = int (*)(CramSlice* slice, CramFullCodec* codec, const void* values, int32_t count);
using CramStoreFn = int (*)(CramFullCodec* codec, CramBlock* block, const char* prefix, int32_t version);

// One descriptor: the common head and every codec's parameters.
struct CramFullCodec : CramCodec {
  CramDecodeFn decode;
  CramEncodeFn encode;
  CramStoreFn store;
  int32_t kind;
  struct {
    int32_t contentId;
  } external;
  struct {
    int32_t offset;
    int32_t bits;
  } beta;
  struct {
    int32_t offset;
    int32_t k;
  } subexp;
  struct {
    int32_t offset;
  } gamma;
  struct {
    int32_t count;
    CramHuffmanCode* codes;  // owned, sorted by (length, symbol)
    int32_t lookup[129];     // encoding: position of symbols -1..127 (entry symbol + 1)
  } huffman;
  struct {
    CramFullCodec* length;  // owned
    CramFullCodec* value;   // owned
  } byteArrayLen;
  struct {
    uint8_t stop;
    int32_t contentId;
  } byteArrayStop;
};

// Value statistics of one data series: counts of 0..1023 and a map of every
// other value; nvals is set by cram_stats_encoding.
struct CramStats {
  int32_t freqs[1024];
  std::map<int32_t, int32_t>* other;  // owned; null until needed
  int32_t nsamp;
  int32_t nvals;
};

CramStats* cram_stats_new();
void cram_stats_add(CramStats* stats, int32_t value);
void cram_stats_del(CramStats* stats, int32_t value);
// The codec id the statistics call for; sets nvals.
int32_t cram_stats_encoding(CramFd* fd, CramStats* stats);
void cram_stats_free(CramStats* stats);

// Encoder parameters of BYTE_ARRAY_LEN and BYTE_ARRAY_STOP.
struct CramByteArrayLenParam {
  int32_t lengthCodec;
  int32_t valueCodec;
  const void* lengthParam;
  const void* valueParam;
};
struct CramByteArrayStopParam {
  uint8_t stop;
  int32_t contentId;
};
// Explicit BETA range.
struct CramBetaRange {
  int32_t minimum;
  int32_t maximum;
};

CramFullCodec* cram_codec_decoder_new(int32_t codecId, const uint8_t* params, int32_t length, int32_t kind,
                                      int32_t version);
// param: EXTERNAL the content id (intptr_t), BETA a CramBetaRange* or null,
// HUFFMAN null, BYTE_ARRAY_LEN a CramByteArrayLenParam*, BYTE_ARRAY_STOP a
// CramByteArrayStopParam*. Null when the statistics hold no value.
CramFullCodec* cram_codec_encoder_new(int32_t codecId, const CramStats* stats, int32_t kind, const void* param,
                                      int32_t version);
const char* cram_codec_name(int32_t codecId);

// The next bits of the block's bit cursor, most significant first. The
// caller checks that they are there (cram_bits_left).
int32_t cram_bits_read(CramBlock* block, int bits);
int64_t cram_bits_left(const CramBlock* block);
[[nodiscard]] int cram_bits_write(CramBlock* block, int32_t value, int bits);

// The external block of a content id in the slice, or null.
CramBlock* cram_slice_block_by_id(CramSlice* slice, int32_t contentId);
