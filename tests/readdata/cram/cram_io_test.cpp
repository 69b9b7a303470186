// The open-file state: options, tables, the file definition and header
// container, statistics, totals, and damaged files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "readdata/cram/cram_if.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_test_util.h"
#include "readdata/cram/cram_walk.h"
#include "readdata/scratch_dir.h"

namespace {

CramFd* openWrite(const std::string& path, const char* mode = "wb") {
  CramFd* fd = cram_open_file(path.c_str(), mode);
  EXPECT_NE(fd, nullptr) << path;
  return fd;
}

// The effect of each option is read back from the fields of the open file. The third argument of
// cram_set_option varies with the option: a string for the version and the prefix, an int for
// switches, a pointer to a CramRange for the range.
TEST(CramFile, OptionsAndTheirMessages) {
  ScratchDir dir;
  CramFd* fd = openWrite(dir.file("o.cram"));
  EXPECT_EQ(fd->version, kCramV3);
  EXPECT_EQ(fd->useRans, 1);
  struct Case {
    const char* version;
    int result;
    const char* message;
  };
  // The one accepted version stands last because the checks after the loop read the state it
  // leaves behind. "3" is malformed for want of a minor number, whereas "3.1" parses and is
  // refused as unknown.
  const Case cases[] = {
      {"1.1", -1, "Unknown version string; use 1.0, 2.0, 2.1 or 3.0\n"},
      {"3.1", -1, "Unknown version string; use 1.0, 2.0, 2.1 or 3.0\n"},
      {"x", -1, "Malformed version string x\n"},
      {"3", -1, "Malformed version string 3\n"},
      {"2.1", 0, ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(cram_set_option(fd, kCramOptVersion, c.version), c.result) << c.version;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  EXPECT_EQ(fd->version, kCramV21);
  EXPECT_EQ(fd->useRans, 0);  // 2.1 has no rANS
  testing::internal::CaptureStderr();
  EXPECT_EQ(cram_set_option(fd, 9, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown CRAM option code 9\n");
  EXPECT_EQ(cram_set_option(nullptr, kCramOptVerbose, 1), -1);
  EXPECT_EQ(cram_set_option(fd, kCramOptPrefix, "reads"), 0);
  EXPECT_STREQ(fd->prefix, "reads");
  CramRange range{2, 100, 200};
  EXPECT_EQ(cram_set_option(fd, kCramOptRange, &range), 0);
  EXPECT_EQ(fd->rangeRefId, 2);
  EXPECT_EQ(fd->rangeEnd, 200);
  EXPECT_EQ(cram_set_option(fd, kCramOptNoRef, 1), 0);
  EXPECT_EQ(cram_close_file(fd), 0);

  const std::pair<const char*, int> modes[] = {{"wb9", 9}, {"wb0", 0}, {"wb", 5}, {"w1", 1}};
  for (const auto& [mode, level] : modes) {
    CramFd* f = openWrite(dir.file("m.cram"), mode);
    EXPECT_EQ(f->level, level) << mode;
    EXPECT_EQ(cram_close_file(f), 0);
  }
  // The file name after its last '/' is the default prefix.
  CramFd* f = openWrite(dir.file("p.cram"));
  EXPECT_STREQ(f->prefix, "p.cram");
  EXPECT_EQ(cram_close_file(f), 0);
}

TEST(CramFile, FlagTablesFollowTheVersion) {
  ScratchDir dir;
  CramFd* fd = openWrite(dir.file("f.cram"));
  for (int i : {0, 1, 0x10, 0x400, 0xfff}) {
    EXPECT_EQ(fd->flagDecode[i], i);
    EXPECT_EQ(fd->flagEncode[i], i);
  }
  ASSERT_EQ(cram_set_option(fd, kCramOptVersion, "1.0"), 0);
  // Under 1.0 nine BAM bits are stored in another order, so the two tables must be each other's
  // inverse for those bits.
  const std::pair<int, int> storedToBam[] = {{1, 0x400}, {2, 0x200}, {4, 0x100}, {8, 0x80}, {16, 0x40},
                                             {32, 0x10}, {64, 0x4},  {128, 0x2}, {256, 0x1}};
  for (const auto& [stored, bam] : storedToBam) {
    EXPECT_EQ(fd->flagDecode[stored], bam) << stored;
    EXPECT_EQ(fd->flagEncode[bam], stored) << bam;
  }
  EXPECT_EQ(fd->flagDecode[512], 0);
  EXPECT_EQ(fd->flagEncode[0x8 | 0x20 | 0x800], 0);  // bits 1.x cannot store
  // Encoding and then decoding must drop the three bits without a stored form and keep the other
  // nine, for all 4,096 values. With b = 0x49 the stored value is 16 + 256 = 272, which decodes to
  // 0x41: bit 0x8 is gone.
  for (int b = 0; b < 4096; ++b) EXPECT_EQ(fd->flagDecode[fd->flagEncode[b]], b & ~(0x8 | 0x20 | 0x800));
  ASSERT_EQ(cram_set_option(fd, kCramOptVersion, "3.0"), 0);
  EXPECT_EQ(fd->flagDecode[1], 1);
  EXPECT_EQ(cram_close_file(fd), 0);

  // Base and substitution tables.
  CramFd* t = openWrite(dir.file("t.cram"));
  EXPECT_EQ(t->baseCodeL1['g'], 2);
  EXPECT_EQ(t->baseCodeL1['N'], 4);
  EXPECT_EQ(t->baseCodeL2['n'], 4);
  EXPECT_EQ(t->baseCodeL2['*'], 5);
  // Masking with 31 gives upper and lower case letters the same index, 1 for 'A' and 'a'. A code
  // is the position of the read base among A, C, G, T, N once the reference base is taken out: for
  // G the rest is A, C, T, N, so T is 2. Equal bases have no code and hold 4.
  EXPECT_EQ(t->substitution['A' & 31]['C' & 31], 0);
  EXPECT_EQ(t->substitution['A' & 31]['N' & 31], 3);
  EXPECT_EQ(t->substitution['G' & 31]['T' & 31], 2);
  EXPECT_EQ(t->substitution['N' & 31]['T' & 31], 3);
  EXPECT_EQ(t->substitution['A' & 31]['A' & 31], 4);
  EXPECT_EQ(cram_close_file(t), 0);
}

// Owns its blocks and frees them when it leaves scope, also when an ASSERT returns early from the
// test. A copy would free the same blocks twice, so it is passed by pointer.
struct HeaderBlocks {
  int32_t containerLength = 0;
  std::vector<CramBlock*> blocks;
  ~HeaderBlocks() {
    for (CramBlock* b : blocks) cram_block_free(b);
  }
};

// The blocks of the header container of a 2.x or 3.0 file, as stored.
void readHeaderBlocks(const std::string& path, int32_t version, HeaderBlocks* out) {
  BareFd fd(path, 'r', version);
  // The file definition takes 26 bytes: 4 of magic, 2 of version and 20 of file id. The header
  // container follows directly.
  ASSERT_EQ(ioh_seek(fd->io, 26, 0), 0);
  CramContainer* c = cram_container_read(fd);
  ASSERT_NE(c, nullptr);
  out->containerLength = c->length;
  for (int i = 0; i < c->blocks; ++i) out->blocks.push_back(cram_block_read(fd));
  cram_container_free(c);
}

// Writes a file that has a header and no records, and returns the header text as it stands after
// the write. The version is set before cram_header_write, because it decides the layout and, for
// 1.x, the text itself.
std::string writeEmpty(const std::string& path, const std::string& text, const char* version, const char* mode) {
  CramFd* fd = openWrite(path, mode);
  CramSamHeader* h = sam_hdr_from_text(text.data(), static_cast<int64_t>(text.size()));
  EXPECT_EQ(cram_replace_header(fd, h), 0);
  EXPECT_EQ(cram_set_option(fd, kCramOptVersion, version), 0);
  EXPECT_EQ(cram_set_option(fd, kCramOptNoRef, 1), 0);
  EXPECT_EQ(cram_header_write(fd, h), 0);
  std::string regenerated = sam_hdr_text(h);
  EXPECT_EQ(cram_close_file(fd), 0);
  return regenerated;
}

TEST(CramFile, EmptyFilesOfEveryVersionReadBack) {
  ScratchDir dir;
  const std::string text = slurp(cramFixture("0100_header1.sam"));
  for (const char* version : {"1.0", "2.0", "2.1", "3.0"}) {
    for (const char* mode : {"wb0", "wb5"}) {
      const std::string path = dir.file(std::string("e") + version + mode + ".cram");
      const std::string stored = writeEmpty(path, text, version, mode);
      CramFd* fd = cram_open_file(path.c_str(), "rb");
      ASSERT_NE(fd, nullptr) << version;
      EXPECT_EQ(std::string(sam_hdr_text(fd->header)), stored);
      EXPECT_EQ(fd->header->sqCount, 1);
      WalkResult r = walkCram(fd);
      EXPECT_EQ(r.error, "") << version;
      EXPECT_EQ(r.eofState, 1);
      EXPECT_EQ(cram_close_file(fd), 0);
    }
  }
  // 1.x headers gain the UNKNOWN read group.
  EXPECT_NE(writeEmpty(dir.file("v1.cram"), text, "1.0", "wb").find("@RG\tID:UNKNOWN\tSM:UNKNOWN\n"), std::string::npos);
  EXPECT_EQ(writeEmpty(dir.file("v3.cram"), text, "3.0", "wb").find("UNKNOWN"), std::string::npos);
}

TEST(CramFile, HeaderContainerLayoutAndPadding) {
  ScratchDir dir;
  const std::string text = slurp(cramFixture("0100_header1.sam"));
  // 2.1: one RAW block of length, text and 10,000 zero bytes.
  const std::string stored = writeEmpty(dir.file("h21.cram"), text, "2.1", "wb5");
  {
    HeaderBlocks h;
    readHeaderBlocks(dir.file("h21.cram"), kCramV21, &h);
    ASSERT_EQ(h.blocks.size(), 1u);
    EXPECT_EQ(h.blocks[0]->method, kCramRaw);
    EXPECT_EQ(h.blocks[0]->uncompressedSize, 4 + static_cast<int32_t>(stored.size()) + 10000);
    EXPECT_EQ(h.containerLength, cram_block_size_on_disk(kCramV21, h.blocks[0]));
  }
  // 3.0: the text block and a zero block of min(L1 / 2, 10,000) bytes; level 0 stays RAW.
  std::string big;
  // With at least 30,000 bytes of text stored RAW, half of the first block is over 15,000 bytes,
  // so this text reaches the 10,000 cap at level 0.
  for (int i = 0; big.size() < 30000; ++i) big += "@SQ\tSN:contig" + std::to_string(i) + "\tLN:1000\n";
  const struct {
    std::string text;
    const char* mode;
    int method;
  } cases[] = {{text, "wb5", kCramGzip}, {text, "wb0", kCramRaw}, {big, "wb0", kCramRaw}, {big, "wb9", kCramGzip}};
  for (const auto& c : cases) {
    const std::string path = dir.file("h3.cram");
    writeEmpty(path, c.text, "3.0", c.mode);
    HeaderBlocks h;
    readHeaderBlocks(path, kCramV3, &h);
    ASSERT_EQ(h.blocks.size(), 2u);
    EXPECT_EQ(h.blocks[0]->method, c.method) << c.mode;
    const int64_t first = cram_block_size_on_disk(kCramV3, h.blocks[0]);
    const int64_t padding = std::min<int64_t>(first / 2, 10000);
    EXPECT_EQ(h.blocks[1]->uncompressedSize, padding);
    EXPECT_EQ(h.blocks[1]->method, kCramRaw);
    EXPECT_EQ(h.containerLength, first + cram_block_size_on_disk(kCramV3, h.blocks[1]));
  }
  // The end-of-file containers are the formats' own bytes.
  const std::string ours3 = slurp(dir.file("h3.cram")), theirs3 = slurp(cramFixture("0001_empty_eof.cram"));
  EXPECT_EQ(ours3.substr(ours3.size() - 38), theirs3.substr(theirs3.size() - 38));
  const std::string ours2 = slurp(dir.file("h21.cram")), theirs2 = slurp(cramFixture("htsjdk_xx_minimal.2.1.cram"));
  EXPECT_EQ(ours2.substr(ours2.size() - 30), theirs2.substr(theirs2.size() - 30));
}

TEST(CramFile, HeaderWrittenTwiceHasOneFileDefinition) {
  ScratchDir dir;
  CramFd* fd = openWrite(dir.file("twice.cram"));
  // A length of 0 makes the parser take the text up to its NUL.
  CramSamHeader* h = sam_hdr_from_text("@SQ\tSN:a\tLN:5\n", 0);
  ASSERT_EQ(cram_replace_header(fd, h), 0);
  ASSERT_EQ(cram_set_option(fd, kCramOptNoRef, 1), 0);
  ASSERT_EQ(cram_header_write(fd, h), 0);
  ASSERT_EQ(cram_header_write(fd, h), 0);
  ASSERT_EQ(cram_close_file(fd), 0);
  const std::string bytes = slurp(dir.file("twice.cram"));
  EXPECT_EQ(bytes.find("CRAM"), 0u);
  EXPECT_EQ(bytes.find("CRAM", 1), std::string::npos);
  // The id is the start of the path as opened. Both sides must be 20 bytes long, so the check
  // relies on a scratch path of at least 20 characters.
  EXPECT_EQ(bytes.substr(6, 20), dir.file("twice.cram").substr(0, 20));  // the file id
}

TEST(CramFile, HeaderConversionToAndFromBamHeaders) {
  CramSamHeader* h = sam_hdr_from_text("@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:4294967295\n", 0);
  BamHeader* bh = cram_header_to_bam_header(h);
  ASSERT_NE(bh, nullptr);
  EXPECT_EQ(bh->n_targets, 2);
  EXPECT_STREQ(bh->target_name[1], "chr2");
  EXPECT_EQ(bh->target_len[1], 4294967295u);
  EXPECT_EQ(std::string(bh->text, bh->l_text), sam_hdr_text(h));
  CramSamHeader* back = cram_header_from_bam_header(bh);
  EXPECT_EQ(std::string(sam_hdr_text(back)), sam_hdr_text(h));
  sam_hdr_release(back);
  sam_hdr_release(h);
  // freeBamHeader releases what the header points to but not the struct itself, which the caller
  // must free afterwards, in this order.
  freeBamHeader(bh);
  free(bh);
}

// Opens and walks a file: "" when both reach a clean end, else the reason.
std::string openAndWalk(const std::string& path, int ignoreCrc = 0) {
  CramFd* fd = cram_open_file(path.c_str(), "rb");
  if (fd == nullptr) return "open";
  // The option can only be set once the file is open, so it governs what walkCram reads and not
  // the header container read by the open.
  cram_set_option(fd, kCramOptIgnoreCrc32, ignoreCrc);
  WalkResult r = walkCram(fd);
  // A failing close hides the reason found by the walk, so tests that expect an exact reason also
  // need the close to succeed after a damaged read.
  if (cram_close_file(fd) != 0) return "close";
  return r.error;
}

TEST(CramFile, CutFilesAlwaysFail) {
  ScratchDir dir;
  const std::string bytes = slurp(cramFixture("0400_mapped.cram"));
  ASSERT_EQ(openAndWalk(cramFixture("0400_mapped.cram")), "");
  testing::internal::CaptureStderr();
  // Every prefix is tried, from the empty file to one byte short. A cut exactly between two
  // containers leaves whole containers only, and then the missing end-of-file container is what
  // must be reported.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    spill(dir.file("cut.cram"), bytes.substr(0, cut));
    EXPECT_NE(openAndWalk(dir.file("cut.cram")), "") << "cut at " << cut;
  }
  testing::internal::GetCapturedStderr();
  // The hts-specs case without its end-of-file container: eof state 2.
  CramFd* fd = cram_open_file(cramFixture("0000_empty_noeof.cram").c_str(), "rb");
  ASSERT_NE(fd, nullptr);
  WalkResult r = walkCram(fd);
  EXPECT_EQ(r.eofState, 2);
  EXPECT_EQ(r.error, "file ends without an end-of-file container");
  EXPECT_EQ(cram_close_file(fd), 0);
}

TEST(CramFile, FlippedBytesAreCaughtByTheChecksums) {
  ScratchDir dir;
  const std::string bytes = slurp(cramFixture("0400_mapped.cram"));
  // Flips across the file fail cleanly or are harmless; none crashes.
  testing::internal::CaptureStderr();
  int failed = 0, tried = 0;
  for (size_t i = 0; i < bytes.size(); i += 3, ++tried) {
    std::string bad = bytes;
    bad[i] ^= 0x10;
    spill(dir.file("flip.cram"), bad);
    failed += openAndWalk(dir.file("flip.cram")) != "";
  }
  testing::internal::GetCapturedStderr();
  // Some flips may pass, for instance in the file id, whose 20 bytes carry no checksum. Of 1,000
  // tries at least 901 would have to fail.
  EXPECT_GT(failed, tried * 9 / 10);

  // 173 is the first data container; its reference start is bytes 178-179,
  // and its 5th block (qualities) holds bytes 465 to 564.
  const struct {
    size_t at;
    const char* message;
  } flips[] = {{179, "Container header CRC32 failure\n"}, {500, "Block CRC32 failure\n"}};
  for (const auto& f : flips) {
    std::string bad = bytes;
    // Flipping the lowest bit of a value byte leaves lengths and counts as they were: byte 179
    // ends a two-byte number, whose size is coded in its first byte. That is why the same file
    // passes below with the CRC check off.
    bad[f.at] ^= 0x01;
    spill(dir.file("flip.cram"), bad);
    testing::internal::CaptureStderr();
    EXPECT_EQ(openAndWalk(dir.file("flip.cram")),  std::string(f.at == 179 ? "container header" : "block 4 of the container at 173") +
                                                      ": corrupted or truncated file");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), f.message);
    EXPECT_EQ(openAndWalk(dir.file("flip.cram"), 1), "");
  }
}

TEST(CramFile, BadDefinitionsAreRefusedAtOpen) {
  ScratchDir dir;
  const std::string good = slurp(cramFixture("0100_header1.cram"));
  // The version bytes are built with an explicit length of 2, because a plain literal would end at
  // its zero byte. The "short" file has 20 of the 26 definition bytes.
  const struct {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"magic", "CRAX" + good.substr(4), ""},
      {"4.0", good.substr(0, 4) + std::string("\x04\x00", 2) + good.substr(6),
       "CRAM version number mismatch\nExpected 1.x, 2.x or 3.x, got 4.0\n"},
      {"3.1", good.substr(0, 4) + std::string("\x03\x01", 2) + good.substr(6), "CRAM version 3.1 is not supported\n"},
      {"short", good.substr(0, 20), ""},
  };
  for (const auto& c : cases) {
    spill(dir.file("bad.cram"), c.bytes);
    testing::internal::CaptureStderr();
    errno = ENOENT;  // a stale value must not survive
    EXPECT_EQ(cram_open_file(dir.file("bad.cram").c_str(), "rb"), nullptr) << c.what;
    // An errno of 0 lets a caller tell a file with wrong contents from a system error such as the
    // ENOENT of a missing file.
    EXPECT_EQ(errno, 0) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.what;
  }
  errno = 0;
  EXPECT_EQ(cram_open_file(dir.file("missing.cram").c_str(), "rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// A 3.0 file definition and header container whose fields are given.
std::string craftedFile(const std::string& dirPath, int32_t textLength, int32_t blocks, int32_t landmarks) {
  const std::string path = dirPath + "/crafted.cram";
  BareFd fd(path, 'w', kCramV3);
  CramFileDef def{{'C', 'R', 'A', 'M'}, 3, 0, {}};
  EXPECT_EQ(cram_file_def_write(fd, &def), 0);
  CramBlock* b = cram_block_new(kCramFileHeader, 0);
  EXPECT_EQ(int32_append(b, textLength), 0);
  EXPECT_EQ(cram_block_append(b, "@CO\tx\n", 6), 0);
  b->uncompressedSize = b->compressedSize = static_cast<int32_t>(b->byte);
  CramContainer* c = cram_container_new(0, 0);
  c->length = static_cast<int32_t>(cram_block_size_on_disk(kCramV3, b));
  c->blocks = blocks;
  c->landmarkCount = landmarks;
  // At least one entry is allocated, so a count of 0 or -5 still comes with an array; 10 gives ten
  // zero landmarks.
  c->landmarks = static_cast<int32_t*>(calloc(landmarks > 0 ? landmarks : 1, sizeof(int32_t)));
  EXPECT_EQ(cram_container_write_header(fd, c), 0);
  EXPECT_EQ(cram_write_block(fd, b), 0);
  cram_block_free(b);
  cram_container_free(c);
  return path;
}

TEST(CramFile, AbsurdHeaderFieldsFailTheOpen) {
  ScratchDir dir;
  // With honest values the file opens and the walk stops only at the missing end-of-file
  // container, so the crafted layout is otherwise readable.
  ASSERT_EQ(openAndWalk(craftedFile(dir.file(""), 6, 1, 0)), "file ends without an end-of-file container");
  // Each case departs from 6, 1, 0 in one field. The block holds 10 bytes, 4 of length and 6 of
  // text, so a text length of 7 is one too many.
  const struct {
    const char* what;
    int32_t textLength, blocks, landmarks;
  } cases[] = {
      {"text longer than its block", 7, 1, 0},  {"negative text length", -1, 1, 0},
      {"no blocks", 6, 0, 0},                   {"negative block count", 6, -1, 0},
      {"more blocks than bytes", 6, 1000000, 0}, {"negative landmark count", 6, 1, -5},
      {"more landmarks than bytes", 6, 1, 10},
  };
  for (const auto& c : cases) {
    const std::string path = craftedFile(dir.file(""), c.textLength, c.blocks, c.landmarks);
    errno = 0;
    CramFd* fd = cram_open_file(path.c_str(), "rb");
    EXPECT_EQ(fd, nullptr) << c.what;
    if (fd != nullptr) (void)cram_close_file(fd);
  }
  // A 1.x header text of 2 GiB in a file of a few bytes: refused without
  // allocating what it claims (found by the fuzzer).
  spill(dir.file("v1.cram"), std::string("CRAM\x01\x00", 6) + std::string(20, 'i') + "\xff\xff\xff\x7f@CO\tx");
  EXPECT_EQ(cram_open_file(dir.file("v1.cram").c_str(), "rb"), nullptr);
}

TEST(CramFile, StatisticsGoToTheParentOrAreDumped) {
  ScratchDir dir;
  const std::string path = cramFixture("0400_mapped.cram");
  CramFd* parent = cram_open_file(path.c_str(), "rb");
  CramFd* child = cram_open_file(path.c_str(), "rb");
  // The child keeps a pointer into the parent, so the parent has to be closed last.
  child->parentStats = &parent->stats;
  WalkResult r = walkCram(child);
  EXPECT_EQ(r.containers.size(), 2u);
  setenv("cram_dumpstat", "1", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(cram_close_file(child), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // a second reader never prints
  // Header containers count too: one read by each open.
  EXPECT_EQ(parent->stats.counts[kStatContainers].load(), 4);
  cram_count_stat(parent, kStatReads, 7);
  testing::internal::CaptureStderr();
  EXPECT_EQ(cram_close_file(parent), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "cram stat: total 4/0/0 containers/slices/rewind_slices 7/0/0 reads/skipped/dropped " + path + "\n");
  setenv("cram_dumpstat", "0", 1);
  CramFd* quiet = cram_open_file(path.c_str(), "rb");
  testing::internal::CaptureStderr();
  EXPECT_EQ(cram_close_file(quiet), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The environment belongs to the whole process, so the variable is removed before other tests
  // close files.
  unsetenv("cram_dumpstat");
}

TEST(CramFile, TotalsPresizeSlicesAndAddUpAcrossThreads) {
  ScratchDir dir;
  CramFd* fd = openWrite(dir.file("t.cram"));
  CramSlice* done = cram_slice_new(kCramMappedSlice, 100);
  done->header->records = 100;
  done->cigarUsed = 500;
  done->featureUsed = 40;
  done->slots[2]->byte = 8000;  // content id 0
  cram_totals_add(fd, done);
  CramSlice* next = cram_slice_new(kCramMappedSlice, 50);
  next->header->records = 50;
  cram_slice_presize(fd, next);
  // next has 50 records against the 100 seen, so each total is scaled by 0.5 and given a quarter
  // more: 500 gives 312.5, cut to 312; 40 gives 25; 8,000 gives 5,000.
  EXPECT_EQ(next->cigarCapacity, 312);  // 500 * 0.5 * 1.25
  EXPECT_EQ(next->featureCapacity, 25);
  EXPECT_EQ(next->slots[2]->capacity, 5000);
  EXPECT_EQ(next->slots[1]->capacity, 0);  // nothing seen in that slot yet
  // Several encodings add at once.
  std::vector<std::thread> threads;
  // The threads share done, which they only read, and the counters of fd, which they add to. A
  // lost update would leave the sums short: 8 x 1,000 adds and the one before make 8,001 times 100
  // records.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        cram_totals_add(fd, done);
        cram_count_stat(fd, kStatSlices, 1);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(fd->totals.records.load(), 100 * 8001);
  EXPECT_EQ(fd->stats.counts[kStatSlices].load(), 8000);
  // The byte count was set by hand with no data behind it, so it is taken back before the slice is
  // freed.
  done->slots[2]->byte = 0;
  cram_slice_free(done, 0);
  cram_slice_free(next, 0);
  ASSERT_EQ(cram_set_option(fd, kCramOptNoRef, 1), 0);
  EXPECT_EQ(cram_close_file(fd), 0);
}

TEST(CramFile, ErrorTexts) {
  CramFd fd{};
  fd.mode = 'r';
  EXPECT_STREQ(cram_if_strerror(&fd), "cram read error");
  fd.mode = 'w';
  EXPECT_STREQ(cram_if_strerror(&fd), "cram write error");
  fd.errorFlags = kCramErrIo | kCramErrFormat;
  EXPECT_STREQ(cram_if_strerror(&fd), "corrupted or truncated file");
  // savedErrno supplies the text while the I/O flag is set and then beats the format flag. It
  // stays ENOSPC for the checks after this one, where the I/O flag is gone and it must no longer
  // matter.
  fd.savedErrno = ENOSPC;
  EXPECT_STREQ(cram_if_strerror(&fd), strerror(ENOSPC));
  fd.errorFlags = kCramErrFormat | kCramErrLib;
  EXPECT_STREQ(cram_if_strerror(&fd), "corrupted or invalid header");
  fd.errorFlags = kCramErrReference;
  EXPECT_STREQ(cram_if_strerror(&fd), "missing reference");
  EXPECT_EQ(cram_if_errcode(&fd), kCramErrReference);
}

}  // namespace
