/*
 * Checks the variable-length integers ITF8 and LTF8 and the life of a CRAM block: filling,
 * compressing, writing, reading back and decompressing. Blocks are built in memory, written
 * through a bare handle into a scratch directory and read again, sometimes after a byte has been
 * changed on purpose. A file is read back once its writing handle has been closed or has left its
 * scope. Other tests skip the file, place a compressed buffer in a block by hand and decompress
 * that, or walk whole fixture files. A block owns its data buffer, so freeing the block also
 * releases a buffer handed to it.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_test_util.h"
#include "readdata/cram/cram_walk.h"
#include "readdata/scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string hex(const uint8_t* p, int n) {
  std::string s;
  // Room for two digits and the terminating zero that snprintf writes.
  char b[3];
  for (int i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// The values sit on both sides of each length limit, such as 127 in one byte and 128 in two. The
// leading one bits of the first byte tell how many bytes follow: 4542278 is 0x454f46 and needs
// three bytes after the prefix e0. Negative values are stored as their unsigned 32-bit pattern and
// take five bytes.
TEST(CramIntegers, Itf8AndLtf8Bytes) {
  const std::pair<int32_t, const char*> itf8[] = {
      {0, "00"},           {127, "7f"},         {128, "8080"},           {16383, "bfff"},
      {16384, "c04000"},   {2097151, "dfffff"}, {2097152, "e0200000"},   {268435455, "efffffff"},
      {268435456, "f100000000"}, {INT32_MAX, "f7ffffff0f"}, {-1, "ffffffff0f"}, {4542278, "e0454f46"},
  };
  for (const auto& [value, bytes] : itf8) {
    uint8_t b[9];
    const int n = itf8_encode(b, value);
    EXPECT_EQ(hex(b, n), bytes) << value;
    EXPECT_EQ(itf8_size(value), n);
    int32_t back;
    EXPECT_EQ(itf8_decode(b, &back), n);
    EXPECT_EQ(back, value);
    const uint8_t* p = b;
    EXPECT_EQ(itf8_get(&p, b + n - 1, &back), -1);  // one byte short
    // A failed read must leave the pointer where it was. For a one-byte value the range given is
    // empty, which has to fail in the same way.
    EXPECT_EQ(p, b);
  }
  // Only the low four bits of a fifth byte count.
  const uint8_t high[5] = {0xff, 0xff, 0xff, 0xff, 0xff};
  int32_t v;
  EXPECT_EQ(itf8_decode(high, &v), 5);
  // Four bits from the first byte, 24 from the middle three and four from the last make 32 one
  // bits, which is -1.
  EXPECT_EQ(v, -1);

  // With five bytes the first holds three value bits, so 35 bits fit and 2^35 moves on to six.
  // From 2^56 the first byte is all prefix and eight full bytes follow.
  const std::pair<int64_t, const char*> ltf8[] = {
      {0, "00"},
      {127, "7f"},
      {128, "8080"},
      {(int64_t{1} << 35) - 1, "f7ffffffff"},
      {int64_t{1} << 35, "f80800000000"},
      {(int64_t{1} << 56) - 1, "feffffffffffffff"},
      {int64_t{1} << 56, "ff0100000000000000"},
      {-1, "ffffffffffffffffff"},
  };
  for (const auto& [value, bytes] : ltf8) {
    // Nine bytes is the longest LTF8 form.
    uint8_t b[9];
    const int n = ltf8_encode(b, value);
    EXPECT_EQ(hex(b, n), bytes) << value;
    int64_t back;
    EXPECT_EQ(ltf8_decode(b, &back), n);
    EXPECT_EQ(back, value);
    const uint8_t* p = b;
    // An end exactly behind the value is enough, and success moves the pointer there.
    EXPECT_EQ(ltf8_get(&p, b + n, &back), n);
    EXPECT_EQ(p, b + n);
  }
}

TEST(CramIntegers, HandleReadsMarkOnlyTheFirstMissingByte) {
  ScratchDir dir;
  // The one byte 0x80 announces a second byte, which the file does not have.
  spill(dir.file("short"), std::string("\x80", 1));
  BareFd fd(dir.file("short"), 'r', kCramV3);
  int32_t v = 0;
  // The first byte gives zero high bits, so the value is 0 << 8 | 0xFF, or 255, and the count
  // returned is still 2.
  EXPECT_EQ(itf8_read(fd, &v), 2);  // the missing second byte reads as 0xFF
  EXPECT_EQ(v, 0xff);
  // At the end of the file even the first byte is missing, and that is what gives -1.
  EXPECT_EQ(itf8_read(fd, &v), -1);
  int64_t l;
  EXPECT_EQ(ltf8_read(fd, &l), -1);
}

// The caller frees the block. Both sizes equal the data's, as for a RAW block. Empty data is
// allowed, so the append must accept a count of 0, where data() may be null.
CramBlock* blockOf(const Bytes& data, int type = kCramExternal, int id = 12) {
  CramBlock* b = cram_block_new(type, id);
  EXPECT_EQ(cram_block_append(b, data.data(), static_cast<int64_t>(data.size())), 0);
  b->uncompressedSize = b->compressedSize = static_cast<int32_t>(data.size());
  return b;
}

// Copies uncompressedSize bytes, so a compressed block has to go through cram_uncompress_block
// first.
Bytes dataOf(const CramBlock* b) { return Bytes(b->data, b->data + b->uncompressedSize); }

TEST(CramBlocks, WriteAndReadBackInBothVersions) {
  for (int32_t version : {kCramV21, kCramV3}) {
    ScratchDir dir;
    const Bytes payload(3000, 'q');
    {
      BareFd out(dir.file("b"), 'w', version);
      CramBlock* raw = blockOf(payload);
      // The content id 300 is above 127 and so takes two ITF8 bytes in the header.
      CramBlock* gz = blockOf(payload, kCramExternal, 300);
      ASSERT_EQ(cram_block_compress(out, gz, nullptr, 1 << kCramGzip, 5), 0);
      EXPECT_EQ(gz->method, kCramGzip);
      // An empty block stays RAW whatever the methods and level.
      CramBlock* empty = blockOf({}, kCramCore, 0);
      CramBlockMetrics* metrics = cram_metrics_new();
      ASSERT_EQ(cram_block_compress(out, empty, metrics, 0x41e, 9), 0);
      free(metrics);
      EXPECT_EQ(empty->method, kCramRaw);
      // This is also the order in which the blocks are read back below.
      for (CramBlock* b : {raw, gz, empty}) ASSERT_EQ(cram_write_block(out, b), 0);
      const int64_t expected = cram_block_size_on_disk(version, raw) + cram_block_size_on_disk(version, gz) +
                               cram_block_size_on_disk(version, empty);
      // The handle is closed before the file is measured, so that buffered bytes are counted too.
      ASSERT_EQ(out.close(), 0);
      EXPECT_EQ(static_cast<int64_t>(slurp(dir.file("b")).size()), expected);
      cram_block_free(raw);
      cram_block_free(gz);
      cram_block_free(empty);
    }
    BareFd in(dir.file("b"), 'r', version);
    CramBlock* raw = cram_block_read(in);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(dataOf(raw), payload);
    CramBlock* gz = cram_block_read(in);
    ASSERT_NE(gz, nullptr);
    EXPECT_EQ(gz->contentId, 300);
    EXPECT_EQ(gz->method, kCramGzip);
    // Reading leaves the block compressed. The method is checked before this call because
    // decompression turns it into RAW.
    ASSERT_EQ(cram_uncompress_block(gz), 0);
    EXPECT_EQ(dataOf(gz), payload);
    CramBlock* empty = cram_block_read(in);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->method, kCramRaw);
    EXPECT_EQ(empty->uncompressedSize, 0);
    EXPECT_EQ(empty->contentType, kCramCore);
    // The end of the file looks like a failed read: null and kCramErrIo, the same result as for a
    // damaged block.
    EXPECT_EQ(cram_block_read(in), nullptr);  // end of file
    EXPECT_EQ(in->errorFlags, kCramErrIo);
    for (CramBlock* b : {raw, gz, empty}) cram_block_free(b);
  }
}

TEST(CramBlocks, ChecksumFailuresAndTheirOverride) {
  ScratchDir dir;
  {
    BareFd out(dir.file("b"), 'w', kCramV3);
    CramBlock* b = blockOf(Bytes(100, 'x'));
    ASSERT_EQ(cram_write_block(out, b), 0);
    cram_block_free(b);
  }
  std::string bytes = slurp(dir.file("b"));
  // Byte 50 lies inside the 100 payload bytes, so the header still parses and just the checksum
  // disagrees.
  bytes[50] ^= 1;
  spill(dir.file("bad"), bytes);
  for (int ignore : {0, 1}) {
    BareFd in(dir.file("bad"), 'r', kCramV3);
    // The flag is set on the handle before the read, since the check happens while the block is
    // read.
    in->ignoreCrc32 = ignore;
    testing::internal::CaptureStderr();
    CramBlock* b = cram_block_read(in);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ignore ? "" : "Block CRC32 failure\n");
    EXPECT_EQ(b != nullptr, ignore == 1);
    EXPECT_EQ(in->errorFlags, ignore ? 0 : kCramErrIo);
    // In the pass without the override b is null here.
    cram_block_free(b);
  }
  // 2.1 blocks carry no checksum.
  {
    BareFd out(dir.file("b21"), 'w', kCramV21);
    CramBlock* b = blockOf(Bytes(100, 'x'));
    ASSERT_EQ(cram_write_block(out, b), 0);
    cram_block_free(b);
  }
  bytes = slurp(dir.file("b21"));
  // The header is five single bytes, method, content type, id and the two sizes, since 12 and 100
  // each fit in one ITF8 byte. With 100 bytes of data that makes 105.
  EXPECT_EQ(bytes.size(), 105u);
  bytes[50] ^= 1;
  spill(dir.file("b21"), bytes);
  BareFd in(dir.file("b21"), 'r', kCramV21);
  CramBlock* b = cram_block_read(in);
  // The changed byte goes unnoticed, as there is nothing to compare it with.
  EXPECT_NE(b, nullptr);
  cram_block_free(b);
}

TEST(CramBlocks, AbsurdSizesFailWithoutTheirAllocation) {
  ScratchDir dir;
  // method GZIP, EXTERNAL, id 1, compressed size 2^31 - 1, then 10 bytes.
  std::string bytes = std::string("\x01\x04\x01\xf7\xff\xff\xff\x0f\x10", 9) + std::string(10, 'z');
  spill(dir.file("big"), bytes);
  BareFd in(dir.file("big"), 'r', kCramV21);
  EXPECT_EQ(cram_block_read(in), nullptr);
  EXPECT_EQ(in->errorFlags, kCramErrIo);
  // A negative size is refused before anything is read.
  spill(dir.file("neg"), std::string("\x00\x04\x01\xff\xff\xff\xff\x0f\xff\xff\xff\xff\x0f", 13));
  BareFd neg(dir.file("neg"), 'r', kCramV21);
  EXPECT_EQ(cram_block_read(neg), nullptr);
  EXPECT_EQ(neg->errorFlags, kCramErrIo);
}

Bytes randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Decompressed external blocks of the samtools-written fixture, by content id.
Bytes realBlock(int contentId) {
  Bytes found;
  CramFd* fd = cram_open_file(cramFixture("demo_noref.cram").c_str(), "rb");
  // The function returns a value, so a fatal gtest assertion cannot be used here. The null check
  // after it does the stopping.
  EXPECT_NE(fd, nullptr);
  if (fd == nullptr) return found;
  WalkResult r = walkCram(fd, [&](const WalkedContainer&, const CramBlock& b) {
    // The test for empty() keeps the first block with data under this id and passes over later
    // ones.
    if (b.contentType == kCramExternal && b.contentId == contentId && found.empty())
      found.assign(b.data, b.data + b.uncompressedSize);
  });
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(cram_close_file(fd), 0);
  return found;
}

TEST(CramBlocks, EveryMethodRoundTrips) {
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (int n = 1; n <= 5; ++n) {
    const std::string text = sampleBytes(n);
    inputs.emplace_back(std::to_string(n) + " bytes", Bytes(text.begin(), text.end()));
  }
  inputs.emplace_back("one repeated byte", Bytes(10000, 'I'));
  // Random bytes do not shrink, so here the compressed form can be longer than the input.
  inputs.emplace_back("4 MiB random", randomBytes(4 << 20, 3));
  inputs.emplace_back("real qualities", realBlock(12));
  inputs.emplace_back("real bases", realBlock(37));
  // The two real inputs were added last. Without this check an empty result from realBlock would
  // pass through the loops below without testing anything.
  ASSERT_GT(inputs[inputs.size() - 2].second.size(), 10000u);
  ASSERT_GT(inputs.back().second.size(), 10000u);
  // The method asked of the compressor can differ from the one the block carries: RANS1 data is
  // stored as RANS0, and GZIP_RLE is GZIP with another strategy.
  struct Method {
    const char* name;
    int method, level, strategy, stored;
  };
  const Method methods[] = {
      {"GZIP", kCramGzip, 5, Z_FILTERED, kCramGzip},     {"GZIP_RLE", kCramGzip, 1, Z_RLE, kCramGzip},
      {"BZIP2", kCramBzip2, 9, 0, kCramBzip2},           {"LZMA", kCramLzma, 1, 0, kCramLzma},
      {"RANS0", kCramRans0, 5, 0, kCramRans0},           {"RANS1", kCramRans1, 5, 0, kCramRans0},
  };
  for (const auto& [name, data] : inputs) {
    for (const Method& m : methods) {
      int64_t length = 0;
      uint8_t* packed = cram_compress_buffer(data.data(), static_cast<int64_t>(data.size()), &length, m.method,
                                             m.level, m.strategy);
      ASSERT_NE(packed, nullptr) << name << " " << m.name;
      CramBlock* b = cram_block_new(kCramExternal, 12);
      // The block takes over the buffer, and cram_block_free releases it. The fields are filled by
      // hand, and both sizes must be right for the decompressor to work.
      b->data = packed;
      b->capacity = length;
      b->method = m.stored;
      b->compressedSize = static_cast<int32_t>(length);
      b->uncompressedSize = static_cast<int32_t>(data.size());
      ASSERT_EQ(cram_uncompress_block(b), 0) << name << " " << m.name;
      // Decompression replaces the data in the block itself and marks it RAW.
      EXPECT_EQ(b->method, kCramRaw);
      EXPECT_TRUE(dataOf(b) == data) << name << " " << m.name;
      cram_block_free(b);
    }
  }
}

// The stated size is made one byte too small, 4999, and one too large, 5001, for data of 5000
// bytes.
TEST(CramBlocks, DecompressionChecksTheStoredSize) {
  const Bytes data(5000, 'k');
  for (int method : {kCramGzip, kCramBzip2, kCramLzma, kCramRans0}) {
    for (int delta : {-1, 1}) {
      int64_t length = 0;
      uint8_t* packed = cram_compress_buffer(data.data(), 5000, &length, method, 5, Z_FILTERED);
      CramBlock* b = cram_block_new(kCramExternal, 1);
      b->data = packed;
      b->method = method;
      b->compressedSize = static_cast<int32_t>(length);
      b->uncompressedSize = 5000 + delta;
      const int r = cram_uncompress_block(b);
      // bzip2 accepts a shorter stream than stated: its length becomes the size.
      if (method == kCramBzip2 && delta == 1) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(b->uncompressedSize, 5000);
      } else {
        EXPECT_EQ(r, -1) << method << " " << delta;
        EXPECT_EQ(b->method, method);  // left as it was
        // After a failure the block still owns the compressed buffer, so freeing the block below
        // releases it once.
        EXPECT_EQ(b->data, packed);
      }
      cram_block_free(b);
    }
  }
  CramBlock* odd = blockOf(Bytes(10, 'a'));
  // A method number without a decompressor is refused; the bytes are not passed through as if they
  // were RAW.
  odd->method = 7;
  EXPECT_EQ(cram_uncompress_block(odd), -1);
  cram_block_free(odd);
}

TEST(CramBlocks, CorpusFilesOfEachMethodDecompress) {
  const std::pair<const char*, int> files[] = {
      {"0900_comp_raw.cram", kCramRaw},     {"0901_comp_gz.cram", kCramGzip},     {"0902_comp_bz2.cram", kCramBzip2},
      {"0903_comp_lzma.cram", kCramLzma},   {"0904_comp_rans0.cram", kCramRans0}, {"0905_comp_rans1.cram", kCramRans0},
  };
  for (const auto& [file, method] : files) {
    CramFd* fd = cram_open_file(cramFixture(file).c_str(), "rb");
    ASSERT_NE(fd, nullptr) << file;
    WalkResult r = walkCram(fd);
    EXPECT_EQ(r.error, "") << file;
    // Counts external blocks stored with the expected method, so that a fixture without any cannot
    // pass. For the rans1 file that method is RANS0 as well, since both orders are stored under
    // one number.
    int ofMethod = 0;
    for (const WalkedContainer& c : r.containers)
      for (const WalkedBlock& b : c.blocks) ofMethod += b.contentType == kCramExternal && b.method == method;
    EXPECT_GT(ofMethod, 0) << file;
    EXPECT_EQ(cram_close_file(fd), 0);
  }
}

// GZIP_RLE keeps one zlib stream per thread and level: each block's bytes
// are those of a stream made for it alone, whatever came before.
TEST(CramBlocks, ReusedRunLengthStreamsMatchFreshOnes) {
  std::mt19937 rng(11);
  std::vector<std::vector<uint8_t>> inputs;
  // Small and large inputs alternate, so that state left over from a long block would show in a
  // short one after it.
  for (size_t size : {1u, 300u, 70000u, 5u, 200000u}) {
    std::vector<uint8_t> v(size);
    for (uint8_t& c : v) c = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 'A');
    inputs.push_back(v);
  }
  // Builds the reference from a new stream. Window bits 15 + 16 select the gzip wrapper. These
  // settings must equal those of the code under test, as the bytes are compared.
  auto fresh = [](const std::vector<uint8_t>& in, int level) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, 15 + 16, 9, Z_RLE), Z_OK);
    // deflateBound gives room for the whole output, which lets a single deflate call with Z_FINISH
    // reach the end of the stream.
    std::vector<uint8_t> out(deflateBound(&s, static_cast<uLong>(in.size())) + 64);
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
  };
  for (int round = 0; round < 2; ++round) {
    // Level 5 comes twice, so its stream is taken up again after level 9 has been used, and the
    // second round returns to every level.
    for (int level : {1, 5, 9, 5}) {
      for (const std::vector<uint8_t>& in : inputs) {
        int64_t length = 0;
        uint8_t* packed = cram_compress_buffer(in.data(), static_cast<int64_t>(in.size()), &length, kCramGzip,
                                               level, Z_RLE);
        ASSERT_NE(packed, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(packed, packed + length), fresh(in, level))
            << "level " << level << " size " << in.size();
        free(packed);
      }
    }
    // A block of libdeflate in between.
    int64_t length = 0;
    free(cram_compress_buffer(inputs[2].data(), 70000, &length, kCramGzip, 5, Z_FILTERED));
  }
}

TEST(CramBlocks, NamesAndGrowth) {
  EXPECT_STREQ(cram_method_name(kCramRans1), "RANS1");
  EXPECT_STREQ(cram_method_name(kCramGzipRle), "GZIP_RLE");
  EXPECT_STREQ(cram_method_name(5), "?");
  EXPECT_STREQ(cram_method_name(12), "?");
  EXPECT_STREQ(cram_content_type_name(kCramCore), "CORE");
  EXPECT_STREQ(cram_content_type_name(6), "?");
  CramBlock* b = cram_block_new(kCramExternal, 1);
  // The value -1 takes five bytes, which leaves the write position at 5 for the growth below.
  EXPECT_EQ(itf8_append(b, -1), 5);
  EXPECT_EQ(b->capacity, kCramBlockFirstCapacity);
  // 5 + 131072 is just above 0x20000, so the capacity doubles once more.
  ASSERT_EQ(cram_block_grow(b, 0x20000), 0);  // 5 + 128 KiB: the next power of two
  EXPECT_EQ(b->capacity, 0x40000);
  EXPECT_EQ(int32_append(b, 0x01020304), 0);
  // The append ended at byte 9. Making that the size and going back to byte 5 lets the four bytes
  // be read once, after which the next take fails.
  b->uncompressedSize = static_cast<int32_t>(b->byte);
  b->byte = 5;
  int32_t v;
  EXPECT_EQ(int32_take(b, &v), 4);
  EXPECT_EQ(v, 0x01020304);
  EXPECT_EQ(int32_take(b, &v), -1);
  // The figure follows the capacity, not the nine bytes written.
  EXPECT_EQ(cram_block_memory(b), 64 + 0x40000);
  cram_block_free(b);
  // A first need beyond the first buffer takes the next power of two.
  b = cram_block_new(kCramExternal, 2);
  const std::vector<uint8_t> bytes(kCramBlockFirstCapacity + 1, 7);
  ASSERT_EQ(cram_block_append(b, bytes.data(), static_cast<int64_t>(bytes.size())), 0);
  EXPECT_EQ(b->capacity, 2 * kCramBlockFirstCapacity);
  // The last byte, the first one beyond the initial capacity, must have arrived as well.
  EXPECT_EQ(b->data[kCramBlockFirstCapacity], 7);
  cram_block_free(b);
}

}  // namespace
