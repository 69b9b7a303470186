// Container headers, slices and the container writers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_test_util.h"
#include "readdata/scratch_dir.h"

namespace {

// Builds containers in memory, writes them to scratch files and reads them back, comparing fields,
// stream positions and raw bytes. sampleContainer gives a header without a body, while
// twoSliceContainer joins sliceHeaderBlock and dataBlock into a full body and works out the
// landmarks and length itself, so the reader can be held against them. Reading is sequential: the
// container header, the compression header block, then the slices. The tests check errorFlags,
// eofState and captured stderr besides the returned pointers, because a null result alone does not
// tell a clean end from a failure.
TEST(CramContainers, EndOfFileContainerIsRecognised) {
  BareFd fd(cramFixture("0001_empty_eof.cram"), 'r', kCramV3);
  // 26 bytes of file definition, then the header container.
  ASSERT_EQ(ioh_seek(fd->io, 26, 0), 0);
  CramContainer* header = cram_container_read(fd);
  ASSERT_NE(header, nullptr);
  ASSERT_EQ(ioh_seek(fd->io, header->length, 1), 0);
  cram_container_free(header);
  CramContainer* eof = cram_container_read(fd);
  ASSERT_NE(eof, nullptr);
  EXPECT_EQ(eof->length, 15);
  EXPECT_EQ(eof->refId, -1);
  EXPECT_EQ(eof->refStart, 4542278);
  EXPECT_EQ(eof->records, 0);
  EXPECT_EQ(eof->blocks, 1);
  EXPECT_EQ(eof->landmarkCount, 0);
  EXPECT_EQ(eof->headerLength, 23);
  EXPECT_EQ(fd->lastContainerEof, 1);
  ASSERT_EQ(ioh_seek(fd->io, eof->length, 1), 0);
  cram_container_free(eof);
  EXPECT_EQ(cram_container_read(fd), nullptr);
  EXPECT_EQ(fd->eofState, 1);
  EXPECT_EQ(fd->errorFlags, 0);
  EXPECT_EQ(fd->stats.counts[kStatContainers].load(), 2);
}

// The caller frees the result with cram_container_free. The field values differ from one another
// so that a swapped pair shows up. The record counter is 2^33 + 5, so a version that keeps 32 bits
// of it reads back exactly 5.
CramContainer* sampleContainer() {
  CramContainer* c = cram_container_new(10, 2);
  c->length = 5000;
  c->refId = 3;
  c->refStart = 123456;
  c->refSpan = 789;
  c->records = 20;
  c->recordCounter = (int64_t{1} << 33) + 5;
  c->bases = 3000;
  c->blocks = 9;
  c->landmarkCount = 2;
  c->landmarks = static_cast<int32_t*>(malloc(2 * sizeof(int32_t)));
  c->landmarks[0] = 100;
  c->landmarks[1] = 2500;
  return c;
}

TEST(CramContainers, HeadersRoundTripInEveryVersion) {
  for (int32_t version : {kCramV1, kCramV2, kCramV21, kCramV3}) {
    ScratchDir dir;
    CramContainer* c = sampleContainer();
    {
      // The inner scope destroys the writer before the same path is opened for reading.
      BareFd out(dir.file("c"), 'w', version);
      ASSERT_EQ(cram_container_write_header(out, c), 0);
    }
    BareFd in(dir.file("c"), 'r', version);
    CramContainer* r = cram_container_read(in);
    ASSERT_NE(r, nullptr) << version;
    EXPECT_EQ(r->length, 5000);
    EXPECT_EQ(r->refId, 3);
    EXPECT_EQ(r->refStart, 123456);
    EXPECT_EQ(r->refSpan, 789);
    EXPECT_EQ(r->records, 20);
    // 1.x stores neither counter nor bases; 2.x keeps 32 bits of the counter.
    EXPECT_EQ(r->recordCounter, version < kCramV2 ? 0 : version < kCramV3 ? 5 : c->recordCounter) << version;
    EXPECT_EQ(r->bases, version < kCramV2 ? 0 : 3000);
    EXPECT_EQ(r->blocks, 9);
    ASSERT_EQ(r->landmarkCount, 2);
    EXPECT_EQ(r->landmarks[1], 2500);
    EXPECT_EQ(r->sliceCapacity, 2);
    // Nothing but the header was written, so its length equals the file size, even though the
    // length field announces a body of 5000 bytes.
    EXPECT_EQ(r->headerLength, static_cast<int64_t>(slurp(dir.file("c")).size()));
    if (version == kCramV3) {
      EXPECT_EQ(r->crc32, c->crc32);
    }
    cram_container_free(r);
    // The original has to outlive the comparisons, which read its recordCounter and the crc32 that
    // the 3.0 writer leaves in it.
    cram_container_free(c);
  }
}

TEST(CramContainers, MultiReferenceIdAndFileEnds) {
  ScratchDir dir;
  CramContainer* c = sampleContainer();
  // With this flag set the writer stores reference id -2 in place of the 3 from sampleContainer,
  // and start and span go out as 0.
  c->multiRef = 1;
  {
    BareFd out(dir.file("m"), 'w', kCramV3);
    ASSERT_EQ(cram_container_write_header(out, c), 0);
  }
  cram_container_free(c);
  const std::string bytes = slurp(dir.file("m"));
  // Offset 4 skips the fixed 32-bit length. The ITF8 form of -2 takes five bytes, ff ff ff ff 0e,
  // and the two zeros are start and span. The explicit length 7 keeps those NULs in the expected
  // string.
  EXPECT_EQ(bytes.substr(4, 7), std::string("\xff\xff\xff\xff\x0e\x00\x00", 7));
  BareFd in(dir.file("m"), 'r', kCramV3);
  CramContainer* r = cram_container_read(in);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->refId, -2);
  EXPECT_EQ(r->multiRef, 1);
  EXPECT_EQ(in->multiRefMode, 1);
  cram_container_free(r);
  // Running out after a data container: cut in 3.0, clean in 2.0 and 1.x.
  EXPECT_EQ(cram_container_read(in), nullptr);
  EXPECT_EQ(in->eofState, 2);
  // These two versions are opened on an empty file, so the very first read meets the end and has
  // to report state 1 instead of 2.
  for (int32_t version : {kCramV1, kCramV2}) {
    spill(dir.file("none"), "");
    BareFd v(dir.file("none"), 'r', version);
    EXPECT_EQ(cram_container_read(v), nullptr);
    EXPECT_EQ(v->eofState, 1);
  }
  // A damaged header CRC passes with ignore_crc32.
  std::string bad = bytes;
  // Byte 12 is the first byte of the LTF8 record counter: 4 for the length, 5 for the id, then one
  // each for start, span and record count. Flipping its low bit turns 0xf2 into 0xf3, still the
  // start of a five-byte value, so the header parses and the checksum is what disagrees.
  bad[12] ^= 1;
  spill(dir.file("bad"), bad);
  for (int ignore : {0, 1}) {
    BareFd v(dir.file("bad"), 'r', kCramV3);
    v->ignoreCrc32 = ignore;
    testing::internal::CaptureStderr();
    CramContainer* got = cram_container_read(v);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ignore ? "" : "Container header CRC32 failure\n");
    EXPECT_EQ(got != nullptr, ignore == 1);
    cram_container_free(got);
  }
}

// A slice header block as the format lays it out.
CramBlock* sliceHeaderBlock(int32_t version, int32_t type, const std::vector<int32_t>& contentIds, int64_t counter) {
  CramBlock* b = cram_block_new(type, 0);
  // Mapped slices put reference id 1, start 1000 and span 250 first. An unmapped slice begins
  // directly with the record count, 7 here.
  if (type == kCramMappedSlice) {
    EXPECT_GT(itf8_append(b, 1), 0);
    EXPECT_GT(itf8_append(b, 1000), 0);
    EXPECT_GT(itf8_append(b, 250), 0);
  }
  EXPECT_GT(itf8_append(b, 7), 0);
  uint8_t l[9];
  int ok = 0;
  // The counter is LTF8 from 3.0 on and ITF8 in 2.x. Version 1.x has no such field, so ok keeps
  // its initial 0. The two append functions report success differently, a positive count against
  // 0, hence the conversion in the 2.x branch.
  if (version >= kCramV3) {
    ok = cram_block_append(b, l, ltf8_encode(l, counter));
  } else if (version >= kCramV2) {
    ok = itf8_append(b, static_cast<int32_t>(counter)) > 0 ? 0 : -1;
  }
  EXPECT_EQ(ok, 0);
  // The block count is one higher than the number of content ids because the core block is counted
  // but not listed. Ids 11, 12 and 1023 give 4, then 3, then the ids.
  EXPECT_GT(itf8_append(b, static_cast<int32_t>(contentIds.size()) + 1), 0);
  EXPECT_GT(itf8_append(b, static_cast<int32_t>(contentIds.size())), 0);
  for (int32_t id : contentIds) EXPECT_GT(itf8_append(b, id), 0);
  if (type == kCramMappedSlice) {
    EXPECT_GT(itf8_append(b, -1), 0);
  }
  if (version >= kCramV2) {
    EXPECT_EQ(cram_block_append(b, "0123456789abcdef", 16), 0);
  }
  // Appending moves byte forward, so it holds the payload size at this point. Both sizes are equal
  // as the block is stored uncompressed.
  b->uncompressedSize = b->compressedSize = static_cast<int32_t>(b->byte);
  return b;
}

CramBlock* dataBlock(int32_t type, int32_t id, const std::string& text) {
  CramBlock* b = cram_block_new(type, id);
  EXPECT_EQ(cram_block_append(b, text.data(), static_cast<int64_t>(text.size())), 0);
  b->uncompressedSize = b->compressedSize = static_cast<int32_t>(text.size());
  return b;
}

// A container of two slices with their blocks, and its landmarks and length.
CramContainer* twoSliceContainer(int32_t version, const std::vector<int32_t>& ids) {
  // The slice header parser chooses its fields by fd version, so the version is the one member
  // set. The object is static and shared between calls, which is why it is set again on each call.
  static CramFd parser{};
  parser.version = version;
  CramContainer* c = cram_container_new(10, 2);
  c->compHeaderBlock = dataBlock(kCramCompressionHeader, 0, std::string(40, 'h'));
  // Landmarks count from the start of the container body, so the first slice lies just past the
  // compression header block. In 3.0 that block takes 49 bytes, which makes the first landmark 49.
  int64_t offset = cram_block_size_on_disk(version, c->compHeaderBlock);
  c->landmarkCount = 2;
  c->landmarks = static_cast<int32_t*>(malloc(2 * sizeof(int32_t)));
  c->blocks = 1;
  for (int s = 0; s < 2; ++s) {
    CramSlice* slice = static_cast<CramSlice*>(calloc(1, sizeof(CramSlice)));
    slice->headerBlock = sliceHeaderBlock(version, kCramMappedSlice, ids, 100 + s);
    // Parsing the block just built, instead of filling the struct by hand, keeps the header in
    // step with the bytes that get written.
    slice->header = cram_read_slice_header(&parser, slice->headerBlock);
    slice->blocks = static_cast<CramBlock**>(calloc(ids.size() + 1, sizeof(CramBlock*)));
    // The core block sits at index 0 and the external ones follow in the order of ids. Their text
    // lengths depend on both i and s, so the two slices have different sizes.
    slice->blocks[0] = dataBlock(kCramCore, 0, "core" + std::to_string(s));
    for (size_t i = 0; i < ids.size(); ++i)
      slice->blocks[i + 1] = dataBlock(kCramExternal, ids[i], std::string(10 + i + s, static_cast<char>('a' + i)));
    c->landmarks[s] = static_cast<int32_t>(offset);
    offset += cram_block_size_on_disk(version, slice->headerBlock);
    for (size_t i = 0; i <= ids.size(); ++i) offset += cram_block_size_on_disk(version, slice->blocks[i]);
    c->slices[s] = slice;
    // Counts the slice header block, the external blocks and the core block. With two ids that is
    // 4 per slice, or 9 for the container including the compression header.
    c->blocks += 1 + static_cast<int32_t>(ids.size()) + 1;
  }
  c->slicesUsed = 2;
  c->length = static_cast<int32_t>(offset);
  return c;
}

TEST(CramContainers, SlicesReadBackWithTheirBlockTable) {
  // The first list ends at 1023, the last id the 1024-entry lookup table can hold. The second list
  // ends one past it, which must leave blockById null.
  for (const std::vector<int32_t>& ids : {std::vector<int32_t>{11, 12, 1023}, std::vector<int32_t>{11, 1024}}) {
    ScratchDir dir;
    CramContainer* c = twoSliceContainer(kCramV3, ids);
    {
      BareFd out(dir.file("s"), 'w', kCramV3);
      ASSERT_EQ(cram_container_write(out, c), 0);
    }
    cram_container_free(c);
    BareFd in(dir.file("s"), 'r', kCramV3);
    CramContainer* r = cram_container_read(in);
    ASSERT_NE(r, nullptr);
    const int64_t bodyStart = ioh_tell(in->io);
    // The compression header block has to be consumed first; the stream then stands at the first
    // landmark, where cram_slice_read expects a slice header block.
    CramBlock* comp = cram_block_read(in);
    ASSERT_NE(comp, nullptr);
    EXPECT_EQ(comp->contentType, kCramCompressionHeader);
    cram_block_free(comp);
    for (int s = 0; s < 2; ++s) {
      EXPECT_EQ(ioh_tell(in->io) - bodyStart, r->landmarks[s]);
      CramSlice* slice = cram_slice_read(in);
      ASSERT_NE(slice, nullptr);
      EXPECT_EQ(slice->header->refStart, 1000);
      EXPECT_EQ(slice->header->records, 7);
      EXPECT_EQ(slice->header->recordCounter, 100 + s);
      EXPECT_EQ(slice->header->blockCount, static_cast<int32_t>(ids.size()) + 1);
      EXPECT_EQ(slice->lastPosition, 1000);
      EXPECT_EQ(memcmp(slice->header->md5, "0123456789abcdef", 16), 0);
      EXPECT_EQ(slice->slots[1]->contentId, 11);  // the six standard slots
      EXPECT_EQ(slice->slots[6]->contentId, 1);
      if (ids.back() < 1024) {
        ASSERT_NE(slice->blockById, nullptr);
        EXPECT_EQ(slice->blockById[1023], slice->blocks[3]);
      } else {
        EXPECT_EQ(slice->blockById, nullptr);  // ids beyond the table: searched instead
      }
      cram_slice_free(slice, 0);
    }
    // After both slices the stream has moved exactly length bytes, so the container length covers
    // the blocks and leaves out the container header.
    EXPECT_EQ(ioh_tell(in->io) - bodyStart, r->length);
    cram_container_free(r);
  }
}

TEST(CramContainers, SkimmingAndSpoolingKeepTheBytes) {
  ScratchDir dir;
  const std::vector<int32_t> ids = {11, 12};
  // Written directly as the yardstick for the spooled copy. A second container is built from the
  // same ids below because spooling strips the blocks out of the one it is given.
  CramContainer* whole = twoSliceContainer(kCramV3, ids);
  {
    BareFd out(dir.file("whole"), 'w', kCramV3);
    ASSERT_EQ(cram_container_write(out, whole), 0);
  }
  cram_container_free(whole);

  // The body to a spool, then the container from the spool.
  CramContainer* c = twoSliceContainer(kCramV3, ids);
  {
    BareFd spool(dir.file("spool"), 'w', kCramV3);
    ASSERT_EQ(cram_container_spool(spool, c), 0);
  }
  EXPECT_EQ(c->compHeaderBlock, nullptr);
  // In order: method and type bytes, content id, the two sizes at one byte each since 40 fits in
  // one ITF8 byte, the payload and the CRC. The size must survive the release of the block for the
  // later header to be written.
  EXPECT_EQ(c->compHeaderBlockSize, 2 + 1 + 1 + 1 + 40 + 4);
  EXPECT_EQ(c->slices[0]->blocks, nullptr);
  EXPECT_NE(c->slices[0]->headerBlock, nullptr);
  {
    BareFd out(dir.file("copied"), 'w', kCramV3);
    BareFd spool(dir.file("spool"), 'r', kCramV3);
    ASSERT_EQ(cram_container_write_from_spool(out, c, nullptr, spool->io), 0);
  }
  cram_container_free(c);
  EXPECT_EQ(slurp(dir.file("copied")), slurp(dir.file("whole")));

  // Skimming measures a slice without keeping its data.
  BareFd in(dir.file("whole"), 'r', kCramV3);
  CramContainer* r = cram_container_read(in);
  CramBlock* comp = cram_block_read(in);
  CramSlice* s = cram_slice_skim(in);
  ASSERT_NE(s, nullptr);
  // Header size and data size together span the distance between the two landmarks, so skimming
  // accounts for the whole slice.
  EXPECT_EQ(s->headerSize, r->landmarks[1] - r->landmarks[0] - s->dataSize);
  EXPECT_EQ(s->blocks, nullptr);
  cram_slice_free(s, 0);
  cram_block_free(comp);
  cram_container_free(r);

  // A block of another type where a slice header belongs.
  BareFd other(dir.file("whole"), 'r', kCramV3);
  // Consumes just the container header, leaving the compression header block as the next thing in
  // the stream.
  cram_container_free(cram_container_read(other));
  testing::internal::CaptureStderr();
  EXPECT_EQ(cram_slice_read(other), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unexpected block of type COMPRESSION_HEADER\n");
  EXPECT_EQ(other->errorFlags, kCramErrIo);
}

TEST(CramContainers, SliceHeadersOfEveryVersion) {
  struct Case {
    int32_t version, type;
    int64_t counter;
  };
  const Case cases[] = {{kCramV1, kCramMappedSlice, 0},
                        {kCramV21, kCramUnmappedSlice, 70000},
                        {kCramV3, kCramMappedSlice, (int64_t{1} << 32) + 9}};
  for (const Case& c : cases) {
    CramFd fd{};
    fd.version = c.version;
    // The last id is above 2^21 and therefore takes four ITF8 bytes, so the cuts below also fall
    // inside a multi-byte value.
    CramBlock* b = sliceHeaderBlock(c.version, c.type, {11, 12, 4279619}, c.counter);
    CramSliceHeader* h = cram_read_slice_header(&fd, b);
    ASSERT_NE(h, nullptr) << c.version;
    EXPECT_EQ(h->recordCounter, c.counter);
    EXPECT_EQ(h->refStart, c.type == kCramMappedSlice ? 1000 : 0);
    ASSERT_EQ(h->contentIdCount, 3);
    EXPECT_EQ(h->contentIds[2], 4279619);
    EXPECT_EQ(h->embeddedRefId, -1);
    cram_slice_header_free(h);
    // Cut anywhere, the header is refused, never read past its block.
    for (int32_t cut = 0; cut < b->uncompressedSize - (c.version >= kCramV2 ? 16 : 1); ++cut) {
      // From 2.x on, the longest cut tried is 17 bytes short: it loses the 16 digest bytes and the
      // last byte of the field before them.
      CramBlock* shorter = dataBlock(c.type, 0, std::string(reinterpret_cast<char*>(b->data), cut));
      // Cleared on each round so that this cut has to raise the flag itself.
      fd.errorFlags = 0;
      EXPECT_EQ(cram_read_slice_header(&fd, shorter), nullptr) << cut;
      EXPECT_EQ(fd.errorFlags, kCramErrIo);
      cram_block_free(shorter);
    }
    cram_block_free(b);
  }
  CramFd fd{};
  fd.version = kCramV3;
  CramBlock* external = dataBlock(kCramExternal, 1, "xyz");
  EXPECT_EQ(cram_read_slice_header(&fd, external), nullptr);
  EXPECT_EQ(fd.errorFlags, kCramErrIo);
  cram_block_free(external);
}

TEST(CramContainers, MemoryEstimates) {
  CramContainer* c = cram_container_new(10, 1);
  EXPECT_EQ(cram_container_memory(c), 240 + 1048 + 64 + 376 + 120 * kCramContentIds);
  CramSlice* s = cram_slice_new(kCramMappedSlice, 10);
  // With 10 records the terms are 288 + 72 + 384 + 1040 + 8192 = 9976, of which 104 bytes per
  // record depend on the capacity.
  EXPECT_EQ(cram_slice_memory(s), 288 + 72 + 6 * 64 + 104 * 10 + 8192);
  // The container takes the slice over here: its estimate grows by exactly the slice's own, and no
  // separate free of the slice follows.
  c->slices[0] = s;
  EXPECT_EQ(cram_container_memory(c), 240 + 1048 + 64 + 376 + 120 * kCramContentIds + cram_slice_memory(s));
  cram_container_free(c);
  CramChunk* chunk = cram_chunk_new(2 << 20);
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->capacity, 2 << 20);
  // Chunks form a linked list, and only the head is handed to cram_chunk_free.
  chunk->next = cram_chunk_new(16);
  cram_chunk_free(chunk);
}

}  // namespace
