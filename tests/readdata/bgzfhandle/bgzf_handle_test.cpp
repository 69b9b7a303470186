/*
 * Checks BGZF reading and writing by sending sample bytes through a handle into a scratch
 * directory, then comparing the bytes, block counts and virtual offsets that come back. writeBgzf
 * and openReader set up the two ends, readAll drains a reader, and blockSizes walks the raw file
 * to find where blocks begin, which the offset and corruption tests rely on. A written file is
 * closed before it is read back, because pending data and the end block reach it on close. Where
 * bgzip or gzip is on PATH, it serves as an independent judge of the format; otherwise those
 * checks are skipped.
 */
#include "readdata/bgzfhandle/bgzf_handle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include "readdata/iohandle/posix_io_handle.h"
#include "readdata/scratch_dir.h"
#include "test_paths.h"

namespace {

using Reader = std::unique_ptr<BGZFHandle>;

// A failed open is recorded without stopping the test, as a fatal ASSERT cannot be used in a
// function that returns a value. The handle is then still built, around a null inner handle.
Reader openReader(const std::string& path) {
  IOHandle* inner = openIOHandle(path.c_str(), "r");
  EXPECT_NE(inner, nullptr) << path;
  return Reader(new BGZFHandle(inner, -1));
}

// An ASSERT failing in here returns from this helper alone, so the calling test carries on and
// reports its own failures too. The close result is checked because buffered data may meet its
// first write error there.
void writeBgzf(const std::string& path, const std::string& data, int level = -1) {
  BGZFHandle w(openIOHandle(path.c_str(), "w"), level);
  ASSERT_EQ(w.write(data.data(), data.size()), static_cast<int64_t>(data.size()));
  ASSERT_EQ(w.close(), 0) << w.errorString();
}

// Reads to the end; fails the test on a read error.
std::string readAll(BGZFHandle& r) {
  std::string out;
  // Larger than the 65536 bytes one block can expand to, so a single read can span a block border.
  char buf[70000];
  for (;;) {
    int64_t n = r.read(buf, sizeof buf);
    EXPECT_GE(n, 0) << r.errorString();
    // EXPECT_GE does not leave the loop, so this test has to stop on an error as well as at the
    // end.
    if (n <= 0) break;
    out.append(buf, n);
  }
  return out;
}

// The block sizes of a BGZF file, walking the BSIZE fields.
std::vector<int> blockSizes(const std::string& bytes) {
  std::vector<int> sizes;
  // The 18 bytes are the header up to and including BSIZE, a little-endian value at offsets 16 and
  // 17 that holds the block's total size minus one. The end block stores 0x1b there, giving 27 + 1
  // = 28. The position relies on BC being the first extra subfield. The added one also keeps the
  // step above zero, so the loop cannot stall.
  for (size_t at = 0; at + 18 <= bytes.size();) {
    int bsize = (static_cast<uint8_t>(bytes[at + 16]) | static_cast<uint8_t>(bytes[at + 17]) << 8) + 1;
    sizes.push_back(bsize);
    at += bsize;
  }
  return sizes;
}

// The length is passed explicitly because the block contains zero bytes, at which a plain C string
// would end.
const std::string kEOF(reinterpret_cast<const char*>(BGZFHandle::kEOFBlock), 28);

TEST(BGZFHandle, EndOfFileBlockIsTheStandardOne) {
  const unsigned char standard[28] = {0x1f, 0x8b, 0x08, 0x04, 0, 0, 0, 0, 0, 0xff, 0x06, 0, 0x42, 0x43,
                                      0x02, 0,    0x1b, 0,    3, 0, 0, 0, 0, 0, 0,    0, 0, 0};
  EXPECT_EQ(memcmp(BGZFHandle::kEOFBlock, standard, 28), 0);
}

TEST(BGZFHandle, RoundTripsAndBlockCounts) {
  ScratchDir dir;
  // The writer fills a block with 65280 input bytes before starting another: 65281 bytes need a
  // second block for the last one, and 300000 / 65280 is about 4.6, so five. Empty input makes no
  // data block.
  struct Case {
    size_t size;
    size_t dataBlocks;
  } cases[] = {{0, 0}, {1, 1}, {65280, 1}, {65281, 2}, {300000, 5}};
  bool peers = onPath("bgzip") && onPath("gzip");
  for (const Case& c : cases) {
    std::string data = sampleBytes(c.size, static_cast<unsigned>(c.size));
    std::string path = dir.file("rt" + std::to_string(c.size) + ".gz");
    writeBgzf(path, data);
    std::string bytes = slurp(path);
    // The extra one is the end block.
    EXPECT_EQ(blockSizes(bytes).size(), c.dataBlocks + 1) << c.size;
    // Must stop the test when it fails: with a shorter file, size() - 28 below would wrap around
    // and substr would throw.
    ASSERT_GE(bytes.size(), 28u);
    EXPECT_EQ(bytes.substr(bytes.size() - 28), kEOF) << c.size;
    if (c.size == 0) {
      EXPECT_EQ(bytes, kEOF);
    }
    Reader r = openReader(path);
    EXPECT_TRUE(r->hasEOFMarker());
    EXPECT_EQ(readAll(*r), data) << c.size;
    char b;
    // Asking again after the end gives 0 again, not an error.
    EXPECT_EQ(r->read(&b, 1), 0);
    EXPECT_EQ(r->close(), 0);
    if (peers) {
      EXPECT_EQ(run("bgzip -d -c " + path + " > " + path + ".out"), 0);
      EXPECT_EQ(slurp(path + ".out"), data) << c.size;
      EXPECT_EQ(run("gzip -t " + path), 0) << c.size;
    }
  }
}

TEST(BGZFHandle, FiftyMegabytesThroughBgzip) {
  if (!onPath("bgzip")) GTEST_SKIP() << "bgzip not on PATH";
  ScratchDir dir;
  std::string data = sampleBytes(50u << 20, 7);
  writeBgzf(dir.file("big.gz"), data);
  EXPECT_EQ(run("bgzip -d -c " + dir.file("big.gz") + " > " + dir.file("big")), 0);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two 50 MB strings.
  EXPECT_TRUE(slurp(dir.file("big")) == data);
}

TEST(BGZFHandle, ReadsWhatBgzipWrote) {
  {
    // Needs just the stored pair of files, so it runs before the skip and is checked even without
    // bgzip.
    Reader r = openReader(std::string(QV_TEST_DATA) + "/bgziptest.txt.gz");
    EXPECT_EQ(readAll(*r), slurp(std::string(QV_TEST_DATA) + "/bgziptest.txt"));
  }
  if (!onPath("bgzip")) GTEST_SKIP() << "bgzip not on PATH";
  ScratchDir dir;
  std::string data = sampleBytes(400000, 3);
  spill(dir.file("in"), data);
  for (const char* threads : {"1", "2"}) {
    std::string out = dir.file(std::string("in.") + threads + ".gz");
    ASSERT_EQ(run(std::string("bgzip -@") + threads + " -c " + dir.file("in") + " > " + out), 0);
    Reader r = openReader(out);
    EXPECT_EQ(readAll(*r), data) << threads;
  }
  std::string bam = std::string(QV_TEST_DATA) + "/bgzf_boundaries3.bam";
  ASSERT_EQ(run("bgzip -d -c " + bam + " > " + dir.file("bam.raw")), 0);
  Reader r = openReader(bam);
  EXPECT_EQ(readAll(*r), slurp(dir.file("bam.raw")));
}

TEST(BGZFHandle, StoredLevelIsReadableByPeers) {
  ScratchDir dir;
  std::string data = sampleBytes(100000, 9);
  writeBgzf(dir.file("u.gz"), data, parseCompressLevel("wu"));
  // Level 0 stores the bytes without compressing them, so the block headers and trailers make the
  // file larger than its input.
  EXPECT_GT(slurp(dir.file("u.gz")).size(), data.size());
  Reader r = openReader(dir.file("u.gz"));
  EXPECT_EQ(readAll(*r), data);
  if (onPath("bgzip")) {
    EXPECT_EQ(run("bgzip -d -c " + dir.file("u.gz") + " > " + dir.file("u")), 0);
    EXPECT_EQ(slurp(dir.file("u")), data);
  }
}

TEST(BGZFHandle, ConcatenatedFilesReadAsOne) {
  ScratchDir dir;
  writeBgzf(dir.file("a.gz"), "first part\n");
  writeBgzf(dir.file("b.gz"), "second part\n");
  // The end block of the first file now lies in the middle. The reader has to step over this empty
  // block instead of taking it for the end of the data.
  spill(dir.file("ab.gz"), slurp(dir.file("a.gz")) + slurp(dir.file("b.gz")));
  Reader r = openReader(dir.file("ab.gz"));
  EXPECT_EQ(readAll(*r), "first part\nsecond part\n");
}

TEST(BGZFHandle, TellAfterAWholeBlockIsTheNextBlock) {
  ScratchDir dir;
  // Two full blocks and a short third, so a further block exists after the first one is used up.
  std::string data = sampleBytes(65280 * 2 + 10, 4);
  writeBgzf(dir.file("t.gz"), data);
  int firstBlock = blockSizes(slurp(dir.file("t.gz")))[0];
  for (bool cache : {false, true}) {
    Reader r = openReader(dir.file("t.gz"));
    r->setCache(cache);
    std::string buf(65280, '\0');
    ASSERT_EQ(r->read(buf.data(), buf.size()), 65280);
    // A virtual offset holds the block's file position above the low 16 bits and the position
    // within the block in them. After exactly 65280 bytes the reader must name the next block at
    // 0, not the old block at 65280. The answer has to be the same with and without the cache.
    EXPECT_EQ(r->seek(0, 1), static_cast<int64_t>(firstBlock) << 16);
  }
}

TEST(BGZFHandle, SeeksBackToToldOffsets) {
  ScratchDir dir;
  std::string text;
  // The lines add up to several blocks, so the marks taken below fall in different blocks and at
  // many positions inside them.
  for (int i = 0; i < 30000; ++i) text += "chr1\t" + std::to_string(i * 37) + "\tA\tC\n";
  writeBgzf(dir.file("s.gz"), text);
  for (bool cache : {false, true}) {
    Reader r = openReader(dir.file("s.gz"));
    r->setCache(cache);
    std::vector<std::pair<int64_t, size_t>> marks;  // virtual offset, text offset
    char* line = nullptr;
    size_t cap = 0;
    size_t at = 0;
    for (;;) {
      // Taken before each line, and once more before the getline that finds the end, so the last
      // mark pairs the end of the file with text.size().
      marks.push_back({r->seek(0, 1), at});
      int64_t n = r->getline(&line, &cap, '\n');
      if (n <= 0) break;
      // The count includes the newline, which is why the sum can equal the full text length.
      at += n;
    }
    // getline allocates and grows this buffer through line and cap, and the caller frees it.
    free(line);
    ASSERT_EQ(at, text.size());
    // Jump backwards and forwards over the file, through the cache and past it.
    for (size_t i = marks.size() - 1;; i = i >= 997 ? i - 997 : 0) {
      // The line before is usually in the same block, while mark 0 is far away from most others.
      // Going back to i then tests a return after the block has changed.
      for (size_t j : {i, i > 0 ? i - 1 : 0, size_t{0}, i}) {
        ASSERT_EQ(r->seek(marks[j].first, 0), marks[j].first);
        char buf[12];
        // Near the end fewer than 12 bytes are left, and at the last mark none, so the expected
        // count shrinks down to 0.
        size_t want = std::min(sizeof buf, text.size() - marks[j].second);
        ASSERT_EQ(r->read(buf, sizeof buf), static_cast<int64_t>(want));
        ASSERT_EQ(std::string(buf, want), text.substr(marks[j].second, want)) << j;
      }
      if (i == 0) break;
    }
  }
}

TEST(BGZFHandle, UsageErrorsAreTransient) {
  ScratchDir dir;
  writeBgzf(dir.file("u.gz"), "abcdef");
  Reader r = openReader(dir.file("u.gz"));
  // Seeking relative to the end is refused. The error must not stick: the read below still returns
  // all six bytes and resets error() to 0, unlike the permanent errors of corrupt input.
  EXPECT_EQ(r->seek(0, 2), -1);
  EXPECT_EQ(r->error(), BGZFHandle::kUsageError);
  EXPECT_STREQ(r->errorString(), "usage error");
  char buf[8];
  EXPECT_EQ(r->read(buf, 8), 6);
  EXPECT_EQ(r->error(), 0);
  EXPECT_EQ(r->write("x", 1), -1);

  BGZFHandle w(openIOHandle(dir.file("w.gz").c_str(), "w"), 1);
  EXPECT_EQ(w.write("abc", 3), 3);
  // A writer can report its position but not move. The refused seek leaves the three pending bytes
  // intact, and close still succeeds.
  EXPECT_EQ(w.seek(0, 0), -1);
  EXPECT_EQ(w.error(), BGZFHandle::kUsageError);
  EXPECT_EQ(w.seek(0, 1), 3);  // tell: pending data at block 0
  EXPECT_EQ(w.close(), 0);
}

TEST(BGZFHandle, EnsureSpaceFlushesOnlyWhenNeeded) {
  ScratchDir dir;
  BGZFHandle w(openIOHandle(dir.file("e.gz").c_str(), "w"), 1);
  std::string data(65000, 'e');
  ASSERT_EQ(w.write(data.data(), data.size()), 65000);
  // 65000 + 280 is exactly the 65280 bytes a block takes, so nothing is flushed and the position
  // stays in block 0. One byte more no longer fits, and the pending block goes out.
  EXPECT_EQ(w.ensureSpace(280), 0);
  EXPECT_EQ(w.virtualOffset(), 65000);
  EXPECT_EQ(w.ensureSpace(281), 0);
  // On this writer the upper part counts blocks rather than compressed bytes: one flushed block
  // gives 1 << 16, although that block takes up more than one byte in the file.
  EXPECT_EQ(w.virtualOffset(), int64_t{1} << 16);
  EXPECT_EQ(w.close(), 0);
}

TEST(BGZFHandle, ParseCompressLevel) {
  // Scanning stops at the first 'u' or the first number, whichever comes earlier: "wb6x7" gives 6,
  // and "wu9" gives 0 because the 'u' precedes the 9. Numbers are not limited to one digit or to
  // 9, and a mode with neither gives -1.
  struct Case {
    const char* mode;
    int level;
  } cases[] = {{"w", -1}, {"r", -1}, {"w6", 6}, {"wb6x7", 6}, {"wu9", 0}, {"u", 0}, {"w12", 12}, {"", -1}};
  for (const Case& c : cases) EXPECT_EQ(parseCompressLevel(c.mode), c.level) << c.mode;
}

TEST(BGZFHandle, CopyFromAppendsPartsAndMapsOffsets) {
  ScratchDir dir;
  std::vector<std::string> parts = {sampleBytes(100000, 11), sampleBytes(70, 12), sampleBytes(200000, 13)};
  struct Range {
    int64_t start, end;
    size_t from, to;  // the bytes of the part these offsets cover
  };
  std::vector<Range> ranges;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string path = dir.file("part" + std::to_string(i) + ".gz");
    writeBgzf(path, parts[i]);
    // Mark offsets: start and end inside blocks, or on block starts.
    Reader r = openReader(path);
    std::vector<char> skip(parts[i].size());
    // Part 0 is taken whole, from a block start. Part 1 is cut to bytes 5 to 60 of its single
    // block. Part 2 starts at 70000, which is 4720 bytes into its second block (70000 - 65280),
    // and runs to the end of the data.
    size_t from = i == 0 ? 0 : (i == 1 ? 5 : 70000);
    size_t to = i == 1 ? 60 : parts[i].size();
    ASSERT_EQ(r->read(skip.data(), from), static_cast<int64_t>(from));
    // Reading up to the wanted byte and then asking for the position turns a plain byte offset
    // into a virtual one.
    int64_t start = r->seek(0, 1);
    ASSERT_EQ(r->read(skip.data(), to - from), static_cast<int64_t>(to - from));
    ranges.push_back({start, r->seek(0, 1), from, to});
  }
  std::string expected;
  // One map collects all three copies, keyed by source offset. That works here because the starts
  // differ from one part to the next.
  OffsetMap offsets;
  {
    BGZFHandle out(openIOHandle(dir.file("joined.gz").c_str(), "w"), -1);
    // Puts pending bytes in front of the first copy, so copied data cannot keep its source offsets
    // and the map has real work to do.
    ASSERT_EQ(out.write("head", 4), 4);
    expected = "head";
    for (size_t i = 0; i < parts.size(); ++i) {
      Reader src = openReader(dir.file("part" + std::to_string(i) + ".gz"));
      ASSERT_EQ(out.copyFrom(src.get(), ranges[i].start, ranges[i].end, &offsets), 0) << i;
      expected += parts[i].substr(ranges[i].from, ranges[i].to - ranges[i].from);
    }
    ASSERT_EQ(out.close(), 0);
  }
  Reader joined = openReader(dir.file("joined.gz"));
  EXPECT_EQ(readAll(*joined), expected);
  // A stretch that starts inside a block also maps the start of the block after it.
  EXPECT_EQ(offsets.size(), 4u);
  for (size_t i = 0; i < parts.size(); ++i) {
    ASSERT_EQ(offsets.count(ranges[i].start), 1u) << i;
    // The count check above has to come first, as operator[] would insert a zero offset for a
    // missing key and the seek would quietly go to the file start.
    ASSERT_GE(joined->seek(offsets[ranges[i].start], 0), 0);
    char buf[8];
    ASSERT_EQ(joined->read(buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), parts[i].substr(ranges[i].from, 5)) << i;
  }
  // A source that ends before the requested end is a failure, not a short success.
  BGZFHandle other(openIOHandle(dir.file("other.gz").c_str(), "w"), -1);
  // As a virtual offset, 1 << 40 means file position 1 << 24, far past this small file. The
  // temporary reader lives until the whole statement ends, so the raw pointer stays valid during
  // the copy. A source that runs out gives -2, a null source -1.
  EXPECT_EQ(other.copyFrom(openReader(dir.file("part1.gz")).get(), 0, int64_t{1} << 40, nullptr), -2);
  EXPECT_EQ(other.copyFrom(nullptr, 0, 1, nullptr), -1);
}

TEST(BGZFHandle, CopyRestToAppendsTheRemainder) {
  ScratchDir dir;
  std::string data = sampleBytes(150000, 21);
  writeBgzf(dir.file("src.gz"), data);
  Reader src = openReader(dir.file("src.gz"));
  std::vector<char> head(1000);
  ASSERT_EQ(src->read(head.data(), head.size()), 1000);
  {
    BGZFHandle out(openIOHandle(dir.file("rest.gz").c_str(), "w"), -1);
    // Neither side is at a block border: the output holds one pending byte and the source stands
    // 1000 bytes into its first block. The unread rest of that block must be copied as well as the
    // blocks behind it.
    ASSERT_EQ(out.write("X", 1), 1);
    ASSERT_EQ(src->copyRestTo(&out), 0);
    ASSERT_EQ(out.close(), 0);
  }
  Reader r = openReader(dir.file("rest.gz"));
  EXPECT_EQ(readAll(*r), "X" + data.substr(1000));
}

TEST(BGZFHandle, DupReadersAreIndependent) {
  ScratchDir dir;
  std::string data = sampleBytes(200000, 5);
  writeBgzf(dir.file("d.gz"), data);
  Reader r = openReader(dir.file("d.gz"));
  char buf[10];
  ASSERT_EQ(r->read(buf, 10), 10);
  // The duplicate starts at the beginning of the data, not at byte 10 where r stands, and draining
  // it must not move r.
  std::unique_ptr<IOHandle> copy(r->dup());
  ASSERT_NE(copy, nullptr);
  // The spare byte makes the read ask for more than there is, so the returned count proves that
  // the data ends where expected.
  std::string all(data.size() + 1, '\0');
  EXPECT_EQ(copy->read(all.data(), all.size()), static_cast<int64_t>(data.size()));
  EXPECT_TRUE(all.substr(0, data.size()) == data);
  ASSERT_EQ(r->read(buf, 10), 10);
  EXPECT_EQ(std::string(buf, 10), data.substr(10, 10));
}

TEST(BGZFHandle, BadInputFailsWithAClearReason) {
  ScratchDir dir;
  std::string data = sampleBytes(150000, 31);
  writeBgzf(dir.file("good.gz"), data);
  const std::string good = slurp(dir.file("good.gz"));
  const int first = blockSizes(good)[0];
  // Overwrites bytes in place and keeps the length, so the later blocks stay where they were and
  // just the chosen field is wrong.
  auto patched = [&](size_t at, std::string bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  std::string plainGzip;
  if (onPath("gzip")) {
    spill(dir.file("plain"), data);
    ASSERT_EQ(run("gzip -c " + dir.file("plain") + " > " + dir.file("plain.gz")), 0);
    plainGzip = slurp(dir.file("plain.gz"));
  }
  // With first as the size of the first block, its CRC is at first - 8 and its ISIZE at first - 4.
  // The bytes 01 00 01 00 read as 65537, one above the limit, and 18 00 as BSIZE 24, so a size of
  // 25. Strings holding zero bytes are given their length. Cutting at first + 100 leaves one good
  // block before the damage.
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"cut inside a block", good.substr(0, first + 100), "truncated file"},
      {"cut inside a header", good.substr(0, first + 10), "truncated file"},
      {"bad magic", patched(0, "\x1f\x8c"), "corrupted or invalid header"},
      {"no BC subfield", patched(12, "XY"), "corrupted or invalid header"},
      {"BSIZE+1 below 26", patched(16, std::string("\x18\x00", 2)), "corrupted or invalid header"},
      {"ISIZE above 65536", patched(first - 4, std::string("\x01\x00\x01\x00", 4)), "corrupted or invalid header"},
      {"corrupt deflate data", patched(40, "\xff\xff\xff\xff\xff\xff"), "zlib error"},
      {"CRC mismatch", patched(first - 8, std::string(4, '\0')), "zlib error"},
      {"not compressed at all", "just some text that is not BGZF at all\n", "corrupted or invalid header"},
      {"plain gzip", plainGzip, "corrupted or invalid header"},
  };
  for (const Case& c : cases) {
    // Skips the plain gzip case when gzip is not available to produce it.
    if (c.bytes.empty()) continue;
    std::string path = dir.file("bad.gz");
    spill(path, c.bytes);
    Reader r = openReader(path);
    std::string out(data.size(), '\0');
    // Good blocks ahead of the damage are still delivered, so the loop reads on until the first
    // result that is not positive.
    int64_t n = 0, got;
    while ((got = r->read(out.data() + n, out.size() - n)) > 0) n += got;
    EXPECT_EQ(got, -1) << c.name;
    EXPECT_STREQ(r->errorString(), c.reason) << c.name;
    EXPECT_EQ(r->read(out.data(), 1), -1) << c.name << ": errors are permanent";
    EXPECT_EQ(r->close(), -1) << c.name;
  }
}

TEST(BGZFHandle, FullDiskFailsTheWriter) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  BGZFHandle w(openIOHandle("/dev/full", "w"), 1);
  std::string data = sampleBytes(300000, 2);
  // Data is buffered, so the device may refuse it during the write or not until the flush. Either
  // is accepted, but the failure must remain visible at close.
  int64_t wrote = w.write(data.data(), data.size());
  int flushed = w.flush();
  EXPECT_TRUE(wrote == -1 || flushed == -1);
  EXPECT_EQ(w.close(), -1);
  // error() is treated as a set of bits, so other flags may be set beside this one.
  EXPECT_EQ(w.error() & BGZFHandle::kIOError, BGZFHandle::kIOError);
  EXPECT_STREQ(w.errorString(), strerror(ENOSPC));
}

TEST(BGZFHandle, FileOfOnlyTheEndBlockIsEmpty) {
  ScratchDir dir;
  spill(dir.file("empty.gz"), kEOF);
  Reader r = openReader(dir.file("empty.gz"));
  char b;
  // An end block with no data before it is a valid empty file: repeated reads give 0 and close
  // succeeds.
  EXPECT_EQ(r->read(&b, 1), 0);
  EXPECT_EQ(r->read(&b, 1), 0);
  EXPECT_EQ(r->close(), 0);
}

}  // namespace
