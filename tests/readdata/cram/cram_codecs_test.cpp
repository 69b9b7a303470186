// Data-series codecs: every encoder round-trips random values through its
// stored parameters and the decoder; the edge cases of the codec layer.
#include "readdata/cram/cram_codecs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "readdata/cram/cram_io.h"

namespace {

// Lets a unique_ptr own a block, so that a test which stops at a failed assertion still releases
// it.
struct BlockFree {
  void operator()(CramBlock* b) const { cram_block_free(b); }
};
using BlockPtr = std::unique_ptr<CramBlock, BlockFree>;
// A codec is released through its own free member, which needs the object itself. The null check
// covers direct calls, since unique_ptr does not call its deleter for null.
struct CodecFree {
  void operator()(CramFullCodec* c) const {
    if (c != nullptr) c->free(c);
  }
};
using CodecPtr = std::unique_ptr<CramFullCodec, CodecFree>;
struct StatsFree {
  void operator()(CramStats* s) const { cram_stats_free(s); }
};

// A slice holding external blocks by content id (searched, no table).
struct FakeSlice {
  CramSlice slice{};
  CramSliceHeader header{};
  // The blocks are borrowed: their owners must outlive the slice.
  std::vector<CramBlock*> blocks;
  // The slice points at the header member and into the vector of this same object, so a copy would
  // still refer to the original. Tests therefore build it in place.
  explicit FakeSlice(std::vector<CramBlock*> b) : blocks(std::move(b)) {
    header.blockCount = static_cast<int32_t>(blocks.size());
    slice.header = &header;
    slice.blocks = blocks.data();
  }
};

// Makes a written block readable from its start.
void rewind(CramBlock* b) {
  // Bits are filled from 7 down to 0, and bit 7 means that no bit of the current byte is used. A
  // partly filled byte counts in full: three whole bytes and bit 4 give a size of 4. Calling this
  // on a block that is already rewound would set its size to 0.
  b->uncompressedSize = static_cast<int32_t>(b->byte + (b->bit != 7 ? 1 : 0));
  b->byte = 0;
  b->bit = 7;
}

// Stores an encoder and builds the decoder from the stored parameters.
CodecPtr storedDecoder(CramFullCodec* enc, int32_t kind, int32_t version) {
  BlockPtr params(cram_block_new(kCramExternal, 0));
  // The encoder writes its codec id, the length of its parameters and then the parameters, and
  // returns the number of bytes written.
  const int n = enc->store(enc, params.get(), nullptr, version);
  EXPECT_EQ(n, params->byte);
  const uint8_t* p = params->data;
  const uint8_t* end = p + params->byte;
  int32_t id = 0, length = 0;
  EXPECT_GT(itf8_get(&p, end, &id), 0);
  EXPECT_GT(itf8_get(&p, end, &length), 0);
  // The stored length must reach exactly the end of what was written.
  EXPECT_EQ(p + length, end);
  // The decoder gets the parameters without id and length. The parameter block is freed on return,
  // so the decoder must not depend on these bytes afterwards.
  return CodecPtr(cram_codec_decoder_new(id, p, length, kind, version));
}

// Values go in one at a time and come out in a single call of 500, so the bit position has to
// carry over correctly from one encode call to the next.
TEST(CramCodecs, IntEncodersRoundTripInEveryVersion) {
  std::mt19937 rng(7);
  for (int32_t version : {kCramV1, kCramV21, kCramV3}) {
    for (int32_t id : {kCodecHuffman, kCodecBeta, kCodecExternal}) {
      // Negative values and values of 1024 and more go through the map.
      std::uniform_int_distribution<int32_t> pick(id == kCodecBeta ? 0 : -40, id == kCodecBeta ? 300 : 5000);
      std::vector<int32_t> values(500);
      std::unique_ptr<CramStats, StatsFree> st(cram_stats_new());
      for (int32_t& v : values) {
        v = pick(rng);
        cram_stats_add(st.get(), v);
      }
      // Run after the last value has been added and before an encoder is built from the
      // statistics.
      cram_stats_encoding(nullptr, st.get());
      // EXTERNAL takes its content id as a number inside the pointer, here 20 to match the block
      // below. The others get null and take what they need from the statistics.
      const void* param = id == kCodecExternal ? reinterpret_cast<void*>(intptr_t{20}) : nullptr;
      CodecPtr enc(cram_codec_encoder_new(id, st.get(), kValueInt, param, version));
      ASSERT_NE(enc, nullptr);
      BlockPtr core(cram_block_new(kCramCore, 0)), ext(cram_block_new(kCramExternal, 20));
      // EXTERNAL writes to its own block, while HUFFMAN and BETA write bits to the core block.
      enc->out = id == kCodecExternal ? ext.get() : core.get();
      for (int32_t v : values) ASSERT_EQ(enc->encode(nullptr, enc.get(), &v, 1), 0);
      // Both blocks are rewound whichever was used; the unused one simply gets size 0.
      rewind(core.get());
      rewind(ext.get());
      CodecPtr dec = storedDecoder(enc.get(), kValueInt, version);
      ASSERT_NE(dec, nullptr) << cram_codec_name(id);
      // The decoder finds the external block by its id 20, whereas the core block is also passed
      // to decode directly.
      FakeSlice slice({core.get(), ext.get()});
      std::vector<int32_t> back(values.size());
      auto n = static_cast<int32_t>(back.size());
      ASSERT_EQ(dec->decode(&slice.slice, dec.get(), core.get(), back.data(), &n), 0);
      EXPECT_EQ(back, values) << cram_codec_name(id) << " version " << version;
    }
  }
}

TEST(CramCodecs, ByteArrayEncodersRoundTrip) {
  std::mt19937 rng(11);
  for (int32_t version : {kCramV1, kCramV21, kCramV3}) {
    for (bool stop : {true, false}) {
      // The stop byte is a tab, and the arrays go to the block with id 13.
      CramByteArrayStopParam stopParam{'\t', 13};
      // Lengths go to the block with id 40 and the bytes to 13, each through an EXTERNAL codec of
      // its own.
      CramByteArrayLenParam lenParam{kCodecExternal, kCodecExternal, reinterpret_cast<void*>(intptr_t{40}),
                                     reinterpret_cast<void*>(intptr_t{13})};
      CodecPtr enc(stop ? cram_codec_encoder_new(kCodecByteArrayStop, nullptr, kValueByteArray, &stopParam, version)
                        : cram_codec_encoder_new(kCodecByteArrayLen, nullptr, kValueByteArray, &lenParam, version));
      ASSERT_NE(enc, nullptr);
      BlockPtr core(cram_block_new(kCramCore, 0)), values(cram_block_new(kCramExternal, 13)),
          lengths(cram_block_new(kCramExternal, 40));
      enc->out = values.get();
      if (!stop) {
        // The two inner codecs write by themselves, so each needs its own output block.
        enc->byteArrayLen.length->out = lengths.get();
        enc->byteArrayLen.value->out = values.get();
      }
      std::vector<std::string> arrays;
      for (int i = 0; i < 50; ++i) {
        // Lengths run from 0 to 39, so empty arrays occur as well. The letters A to Z cannot
        // contain the tab that ends an array in the stop variant.
        std::string a(rng() % 40, 'x');
        for (char& c : a) c = static_cast<char>('A' + rng() % 26);
        arrays.push_back(a);
        ASSERT_EQ(enc->encode(nullptr, enc.get(), a.data(), static_cast<int32_t>(a.size())), 0);
      }
      rewind(values.get());
      rewind(lengths.get());
      FakeSlice slice({core.get(), values.get(), lengths.get()});
      for (int32_t kind : {kValueByteArray, kValueByteBlock}) {
        // The same bytes are decoded once for each kind. Just the position is reset, because
        // rewind() would take the size from it and leave the blocks empty.
        values->byte = lengths->byte = 0;
        CodecPtr dec = storedDecoder(enc.get(), kind, version);
        ASSERT_NE(dec, nullptr);
        BlockPtr out(cram_block_new(kCramExternal, 0));
        for (const std::string& a : arrays) {
          char buffer[64];
          // The buffer size goes in and the array's length comes back. 64 bytes are enough for the
          // longest array of 39.
          int32_t n = sizeof buffer;
          void* target = kind == kValueByteBlock ? static_cast<void*>(out.get()) : buffer;
          // Remembered as an offset, since the data pointer can change when the block grows.
          const int64_t before = out->byte;
          ASSERT_EQ(dec->decode(&slice.slice, dec.get(), core.get(), target, &n), 0);
          ASSERT_EQ(n, static_cast<int32_t>(a.size()));
          const char* got = kind == kValueByteBlock ? reinterpret_cast<char*>(out->data) + before : buffer;
          // The bytes carry no terminating zero, so the length is given.
          EXPECT_EQ(std::string(got, n), a);
        }
      }
    }
  }
}

TEST(CramCodecs, HuffmanCodesAreCanonicalAndPrefixFree) {
  std::unique_ptr<CramStats, StatsFree> st(cram_stats_new());
  // Symbol 0 occurs 100 times out of 198. Merging the two rarest again and again gives the lengths
  // 1, 2, 3, 4, 5, 6, 7, 7. The last symbol is -5 instead of 2100, so that a negative one takes
  // part, and it sorts before 1800 within length 7.
  const int counts[] = {100, 50, 25, 12, 6, 3, 1, 1};
  for (int s = 0; s < 8; ++s)
    for (int k = 0; k < counts[s]; ++k) cram_stats_add(st.get(), s == 7 ? -5 : s * 300);
  cram_stats_encoding(nullptr, st.get());
  CodecPtr enc(cram_codec_encoder_new(kCodecHuffman, st.get(), kValueInt, nullptr, kCramV3));
  ASSERT_NE(enc, nullptr);
  const CramHuffmanCode* c = enc->huffman.codes;
  const int n = enc->huffman.count;
  ASSERT_EQ(n, 8);
  for (int i = 1; i < n; ++i) {
    // Sorted by (length, symbol) with consecutive canonical codes.
    ASSERT_TRUE(c[i - 1].length < c[i].length || (c[i - 1].length == c[i].length && c[i - 1].symbol < c[i].symbol));
    // Add one, then append zeros up to the new length: after 0 of length 1 comes (0 + 1) << 1,
    // binary 10, and then 110.
    EXPECT_EQ(c[i].code, (c[i - 1].code + 1) << (c[i].length - c[i - 1].length));
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (i != j && c[i].length <= c[j].length) {
        // Cuts the longer code to the length of the shorter. For example 110 cut to two bits is
        // 11, which differs from 10, so a decoder can tell them apart.
        EXPECT_NE(c[j].code >> (c[j].length - c[i].length), c[i].code) << "prefix " << i << " of " << j;
      }
  EXPECT_EQ(c[0].symbol, 0);  // the most frequent symbol has the shortest code
  EXPECT_EQ(c[0].length, 1);
}

// Parameter bytes from ITF8 values.
std::vector<uint8_t> itf8s(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> out;
  for (int32_t v : values) {
    // Five bytes hold the longest ITF8 form.
    uint8_t b[5];
    const int n = itf8_encode(b, v);
    out.insert(out.end(), b, b + n);
  }
  return out;
}

// Builds a decoder from bare parameter bytes, without the id and length that storedDecoder reads
// first. The result is null when the parameters or the kind are refused.
CodecPtr decoder(int32_t id, const std::vector<uint8_t>& p, int32_t kind, int32_t version = kCramV3) {
  return CodecPtr(cram_codec_decoder_new(id, p.data(), static_cast<int32_t>(p.size()), kind, version));
}

TEST(CramCodecs, EdgeCases) {
  BlockPtr core(cram_block_new(kCramCore, 0));
  const uint8_t bits[2] = {0xA5, 0x5A};
  ASSERT_EQ(cram_block_append(core.get(), bits, 2), 0);
  rewind(core.get());
  core->uncompressedSize = 2;
  FakeSlice slice({core.get()});
  // The output is filled with -99 beforehand, so a slot the decoder left alone would be noticed. n
  // is a copy that decode may change.
  auto decodeInts = [&](CramFullCodec* c, int32_t n, std::vector<int32_t>* out) {
    out->assign(static_cast<size_t>(n), -99);
    return c->decode(&slice.slice, c, core.get(), out->data(), &n);
  };
  std::vector<int32_t> v;

  // A single HUFFMAN symbol of length 0 reads no bits, encodes nothing.
  CodecPtr one = decoder(kCodecHuffman, itf8s({1, 77, 1, 0}), kValueInt);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(decodeInts(one.get(), 1000, &v), 0);
  EXPECT_EQ(v, std::vector<int32_t>(1000, 77));
  // The core position must not have moved, even after 1000 values.
  EXPECT_EQ(core->byte, 0);
  EXPECT_EQ(core->bit, 7);

  // BETA widths: equal range 0 bits, 0..255 8 bits, 0..256 9 bits.
  for (auto [hi, width] : {std::pair{5, 0}, std::pair{255, 8}, std::pair{256, 9}, std::pair{1, 1}}) {
    // For 5 the range is 5..5, a single value that needs no bits; the others start at 0. 0..256
    // has 257 values, one more than 8 bits can tell apart.
    CramBetaRange range{hi == 5 ? 5 : 0, hi};
    CodecPtr beta(cram_codec_encoder_new(kCodecBeta, nullptr, kValueInt, &range, kCramV3));
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta->beta.bits, width) << hi;
  }
  // The parameters are offset and width. The offset is subtracted from the bits read, so 0 - (-5)
  // gives 5.
  CodecPtr beta0 = decoder(kCodecBeta, itf8s({-5, 0}), kValueInt);
  ASSERT_NE(beta0, nullptr);
  EXPECT_EQ(decodeInts(beta0.get(), 3, &v), 0);
  EXPECT_EQ(v, (std::vector<int32_t>{5, 5, 5}));
  // BETA stops at the core block's end (16 bits hold two 8-bit values).
  CodecPtr beta8 = decoder(kCodecBeta, itf8s({0, 8}), kValueInt);
  // The core block goes back to its first bit, so that both values start on a byte boundary.
  core->byte = 0;
  core->bit = 7;
  EXPECT_EQ(decodeInts(beta8.get(), 2, &v), 0);
  EXPECT_EQ(v, (std::vector<int32_t>{0xA5, 0x5A}));
  EXPECT_EQ(decodeInts(beta8.get(), 1, &v), -1);

  // Malformed HUFFMAN parameters: second count differs, lengths end early or
  // late, longest code not shorter than the number of codes.
  for (const auto& p : {itf8s({2, 1, 2, 3, 1, 1}), itf8s({2, 1, 2, 2, 1}), itf8s({2, 1, 2, 2, 1, 1, 0}),
                        itf8s({2, 1, 2, 2, 1, 2})}) {
    // Each list holds a symbol count, the symbols, a length count and the lengths. In the last one
    // the longest length, 2, is not below the 2 codes. Stderr is captured anew each time, so each
    // failure must print its message exactly once.
    testing::internal::CaptureStderr();
    EXPECT_EQ(decoder(kCodecHuffman, p, kValueInt), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Malformed huffman header stream\n");
  }
  // Zero codes: a descriptor whose decode fails.
  CodecPtr none = decoder(kCodecHuffman, itf8s({0, 0}), kValueInt);
  // An empty code table is accepted when the decoder is made, and the failure waits until a value
  // is really asked for.
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(decodeInts(none.get(), 1, &v), -1);
  // Kinds a codec cannot serve are refused.
  EXPECT_EQ(decoder(kCodecHuffman, itf8s({1, 77, 1, 0}), kValueByteBlock), nullptr);
  EXPECT_EQ(decoder(kCodecBeta, itf8s({0, 8}), kValueByteBlock), nullptr);
  EXPECT_EQ(decoder(kCodecSubexp, itf8s({0, 1}), kValueByte), nullptr);
  EXPECT_EQ(decoder(kCodecGamma, itf8s({0}), kValueByteBlock), nullptr);

  // EXTERNAL: a Byte read past the block end fails and delivers nothing; a
  // block the slice lacks gives 0 values but not 1.
  BlockPtr ext(cram_block_new(kCramExternal, 5));
  ASSERT_EQ(cram_block_append(ext.get(), "abc", 3), 0);
  rewind(ext.get());
  FakeSlice withExt({core.get(), ext.get()});
  CodecPtr bytes = decoder(kCodecExternal, itf8s({5}), kValueByte);
  char out[8] = {};
  // Four bytes are asked of a block that holds three.
  int32_t n = 4;
  EXPECT_EQ(bytes->decode(&withExt.slice, bytes.get(), core.get(), out, &n), -1);
  EXPECT_EQ(out[0], 0);
  // The position stays at 0 after the failure. The stop decoder further down relies on this, as it
  // reads the same block from the start.
  EXPECT_EQ(ext->byte, 0);
  // No block has the id 6. This shows when decoding, not when the decoder is built.
  CodecPtr missing = decoder(kCodecExternal, itf8s({6}), kValueInt);
  n = 0;
  EXPECT_EQ(missing->decode(&withExt.slice, missing.get(), core.get(), out, &n), 0);
  n = 1;
  EXPECT_EQ(missing->decode(&withExt.slice, missing.get(), core.get(), out, &n), -1);

  // BYTE_ARRAY_STOP into a block: the last value without a stop byte comes
  // whole, the next read fails.
  CodecPtr stop = decoder(kCodecByteArrayStop, {'\t', 5}, kValueByteBlock);
  ASSERT_NE(stop, nullptr);
  BlockPtr sink(cram_block_new(kCramExternal, 0));
  n = 1;
  // No tab occurs in "abc", so the end of the block ends the value.
  EXPECT_EQ(stop->decode(&withExt.slice, stop.get(), core.get(), sink.get(), &n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sink->data), sink->byte), "abc");
  EXPECT_EQ(stop->decode(&withExt.slice, stop.get(), core.get(), sink.get(), &n), -1);
  // A 4-byte content id belongs to version 1.x only.
  testing::internal::CaptureStderr();
  // For version 2.1 the id is ITF8 and ends after the 5, which leaves three bytes over. Version
  // 1.x reads the four bytes 5, 0, 0, 0 together as the id, so the same list is accepted below.
  EXPECT_EQ(decoder(kCodecByteArrayStop, {'\t', 5, 0, 0, 0}, kValueByteBlock, kCramV21), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Malformed byte_array_stop header stream\n");
  EXPECT_NE(decoder(kCodecByteArrayStop, {'\t', 5, 0, 0, 0}, kValueByteBlock, kCramV1), nullptr);

  testing::internal::CaptureStderr();
  EXPECT_EQ(decoder(kCodecGolomb, itf8s({1, 2}), kValueInt), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unimplemented codec of type GOLOMB\n");
  // Numbers outside the known range, negative ones included, get a fixed text.
  EXPECT_STREQ(cram_codec_name(10), "(unknown)");
  EXPECT_STREQ(cram_codec_name(-1), "(unknown)");
}

TEST(CramCodecs, SubexpAndGammaDecode) {
  // GAMMA offset 0: "1" = 1, "010" = 2, "011" = 3, "00100" = 4; then the
  // block ends inside a value.
  // SUBEXP k=1 offset 0: "00" = 0, "01" = 1, "100" = 2, "101" = 3.
  struct Case {
    int32_t id;
    // For GAMMA this is the offset, for SUBEXP the offset and then k.
    std::vector<uint8_t> params;
    std::vector<uint8_t> bytes;
    std::vector<int32_t> want;
  };
  // The 16 bits of the GAMMA cases split into 1, 010, 011, 00100 and four zeros left over. Offset
  // 1 lowers each result by one. The SUBEXP bits split into 00, 01, 100, 101 and six zeros.
  const Case cases[] = {
      {kCodecGamma, itf8s({0}), {0b10100110, 0b01000000}, {1, 2, 3, 4}},
      {kCodecGamma, itf8s({1}), {0b10100110, 0b01000000}, {0, 1, 2, 3}},
      {kCodecSubexp, itf8s({0, 1}), {0b00011001, 0b01000000}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    BlockPtr core(cram_block_new(kCramCore, 0));
    ASSERT_EQ(cram_block_append(core.get(), c.bytes.data(), static_cast<int64_t>(c.bytes.size())), 0);
    rewind(core.get());
    core->uncompressedSize = static_cast<int32_t>(c.bytes.size());
    FakeSlice slice({core.get()});
    CodecPtr dec = decoder(c.id, c.params, kValueInt);
    ASSERT_NE(dec, nullptr);
    std::vector<int32_t> got(c.want.size());
    auto n = static_cast<int32_t>(got.size());
    ASSERT_EQ(dec->decode(&slice.slice, dec.get(), core.get(), got.data(), &n), 0);
    EXPECT_EQ(got, c.want) << cram_codec_name(c.id);
    // Only zero bits remain: a further value runs past the end.
    std::vector<int32_t> more(8);
    // Eight values are more than the rest can hold. GAMMA finds no 1 bit in its four zeros and
    // fails at once; for SUBEXP six zeros still make three values of two bits, and the fourth
    // fails.
    n = 8;
    EXPECT_EQ(dec->decode(&slice.slice, dec.get(), core.get(), more.data(), &n), -1);
  }
}

}  // namespace
