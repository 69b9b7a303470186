// The CRAM input classes and the read side of the access layer: the handle,
// its options and positions, the .crai tree and its queries, the index choice
// and the index build, over the hts-specs index fixtures and ce_head.fa.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "base/exception.h"
#include "readdata/cram/cram_crai.h"
#include "readdata/cram/cram_if_read.h"
#include "readdata/cram/cram_io.h"
#include "readdata/fa_handle.h"
#include "readdata/fun4cram/cram_impl.h"
#include "readdata/fun4cram/cram_index.h"
#include "readdata/fun4cram/cram_ref.h"
#include "test_paths.h"
#include "tests/readdata/fun4cram/cram_test_dir.h"

namespace {

using cram_test::fixture;
using cram_test::TempDir;

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement, so the bytes can be read back as
// soon as this returns.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  std::string out;
  char buf[4096];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  gzclose(f);
  return out;
}

// Takes the path of the CRAM and adds the suffix itself. The tree tests never create that CRAM,
// since loading a .crai needs just the lines.
void writeCrai(const std::string& cramPath, const std::string& lines) {
  gzFile f = gzopen((cramPath + ".crai").c_str(), "wb");
  gzwrite(f, lines.data(), static_cast<unsigned>(lines.size()));
  gzclose(f);
}

// Tests build, damage and delete files beside the CRAM, so they work on a copy and leave the
// fixtures as they are. Without withCrai the copy starts with no index.
std::string copyFixture(const TempDir& dir, const std::string& name, bool withCrai) {
  const std::string path = dir.file(name);
  writeFile(path, readFile(fixture(name)));
  if (withCrai) writeFile(path + ".crai", readFile(fixture(name + ".crai")));
  return path;
}

// Every record of a region read through a fresh fetch state, as "name pos";
// reads that start before the region count too.
std::vector<std::string> fetch(CRAMImpl& h, int32_t tid, int32_t start, int32_t end) {
  std::unique_ptr<BAMHandle::FetchState> fs(h.newFetchState());
  std::vector<std::string> out;
  fs->setRegion(tid, start, end, 0);
  for (; fs->current != nullptr; fs->next()) {
    // A record outside the region is skipped and does not end the loop, because a slice can
    // deliver reads from before the start ahead of those that overlap.
    if (fs->compareRegion(fs->current) != 0) continue;
    out.push_back(std::string(bam1_qname(fs->current)) + " " + std::to_string(fs->current->pos));
  }
  return out;
}

// A CRAM opened for reading with its reference, optional index and header in place. Tests needing
// the codec below the handle reach it through cram->fd().
struct Reader {
  std::unique_ptr<FAHandle> fasta{new FAHandle(fixture("ce_head.fa").c_str())};
  std::unique_ptr<CRAMImpl> cram;
  explicit Reader(const std::string& path, BamIndexBase* index = nullptr) : cram(new CRAMImpl(path)) {
    cram->open("r");
    cram->setReference(fasta.get());
    if (index != nullptr) cram->setIndex(index);
    // A failure here is recorded but does not stop the test, as gtest's fatal assertions cannot be
    // used in a constructor.
    EXPECT_EQ(cram->readHeader(), 0);
  }
  // The order matters: the handle goes first, then the reference data tied to this FASTA is
  // released, and the FASTA itself is destroyed after the body as a member. The pointer given to
  // release is therefore still valid.
  ~Reader() {
    cram.reset();
    CramRef::release(fasta.get());
  }
};

// --- access layer -------------------------------------------------------------

TEST(CramIfTest, StrerrorTakesTheFlagsInOrder) {
  // No file is opened: the text depends on the mode, flags and saved errno set here.
  CramFd fd{};
  fd.mode = 'r';
  // Rows with two flags pin down which one wins: 4 before 2 before 1 before 16 before 8 before 32.
  // A saved errno replaces the text of flag 4, and also the generic text when no flag is set.
  struct Case {
    int flags;
    int savedErrno;
    const char* text;
  } cases[] = {
      {4 | 2, 0, "corrupted or truncated file"}, {4, ENOENT, strerror(ENOENT)}, {2 | 1, 0, "corrupted or invalid header"},
      {1 | 16, 0, "lib error"}, {16 | 8, 0, "out of memory"}, {8 | 32, 0, "usage error"}, {32, 0, "missing reference"},
      {64, 0, "cram error"}, {0, 0, "cram read error"}, {0, EIO, strerror(EIO)},
  };
  for (const Case& c : cases) {
    fd.errorFlags = c.flags;
    fd.savedErrno = c.savedErrno;
    EXPECT_STREQ(cram_if_strerror(&fd), c.text) << c.flags;
  }
  // With neither flags nor errno the mode chooses the text, so the same empty state now reads as a
  // write error.
  fd.mode = 'w';
  fd.errorFlags = fd.savedErrno = 0;
  EXPECT_STREQ(cram_if_strerror(&fd), "cram write error");
}

TEST(CramIfTest, SetOptionByNameAndRange) {
  CramFd* fd = cram_if_open(fixture("1404_index_multislice.cram").c_str(), "r");
  ASSERT_NE(fd, nullptr);
  // Options that shape the output are refused on a handle opened for reading.
  EXPECT_EQ(cram_if_set_option(fd, "bases_per_container", 1), -1);
  EXPECT_EQ(cram_if_set_option(fd, "compressor", "gzip"), -1);
  EXPECT_EQ(cram_if_set_option(fd, "decode_md", 0), 0);
  EXPECT_EQ(fd->decodeMd, 0);
  EXPECT_EQ(cram_if_set_range(fd, 0, 99, 200), 0);
  EXPECT_EQ(fd->rangeRefId, 0);
  // The range comes in with a 0-based start and is stored 1-based, so 99 becomes 100.
  EXPECT_EQ(fd->rangeStart, 100);
  EXPECT_EQ(cram_if_set_range(fd, -1, 0, 0), 0);
  // Reference -1 is stored as -2, which later tests use to take a region filter off again.
  EXPECT_EQ(fd->rangeRefId, -2);
  EXPECT_EQ(cram_if_close(fd), 0);
}

// A position packs the container's byte offset times 65536 with a slice number. Here it is 405 *
// 65536 + 2 = 26542082, the last of the three slices.
TEST(CramIfTest, TellMovesToTheNextSliceAfterItsLastRecord) {
  Reader r(fixture("1404_index_multislice.cram"));
  CramFd* fd = r.cram->fd();
  // Container at 405 holds three slices (landmarks 201, 568, 937).
  ASSERT_EQ(cram_if_seek(fd, 405 * 65536 + 2), 0);
  EXPECT_EQ(cram_if_tell(fd), 405 * 65536 + 2);
  BamRecord* rec = nullptr;
  int n = 0;
  // The position names a slice and not a record, so it stays the same while the slice's records
  // are read. The loop ends after the record that uses the slice up.
  while (cram_if_tell(fd) == 405 * 65536 + 2) {
    ASSERT_GE(cram_if_read_record(fd, &rec), 0);
    ++n;
  }
  EXPECT_GT(n, 1);
  // Slice number 3 is one past the last slice: the position stays in this container and does not
  // jump to the offset of the next one.
  EXPECT_EQ(cram_if_tell(fd), 405 * 65536 + 3);
  freeBamRecord(rec);
}

TEST(CramIfTest, OpenRefusesAFileWithoutItsEndOfFileContainer) {
  TempDir dir;
  std::string bytes = readFile(fixture("1400_index_simple.cram"));
  // The last 38 bytes are the end-of-file container, so what is left is a file whose data
  // containers are whole but whose end is missing.
  writeFile(dir.file("cut.cram"), bytes.substr(0, bytes.size() - 38));
  // A nonzero value beforehand makes the check for 0 meaningful: the refusal is not a system
  // error, and an old errno must not be reported as its cause.
  errno = 1;
  EXPECT_EQ(cram_if_open(dir.file("cut.cram").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(cram_if_open(fixture("0000_empty_noeof.cram").c_str(), "r"), nullptr);
  // Constructing the handle does not open the file. The failure comes from open, as an exception
  // carrying the text of the error flag.
  CRAMImpl h(dir.file("cut.cram"));
  try {
    h.open("r");
    FAIL() << "opened";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to open cram file " + dir.file("cut.cram") +
                                         ": corrupted or truncated file"),
              std::string::npos);
  }
}

TEST(CramIfTest, FindAndContainerMemory) {
  int* cache = nullptr;
  const char* text = "@SQ\tSN:chr1\tM5:abc";
  // "@SQ", a tab, "SN:chr1" and another tab take 3 + 1 + 7 + 1 = 12 characters, so the tag starts
  // at offset 12. The limit of 10 in the next call ends before it.
  EXPECT_EQ(cram_if_find(text, "M5:", &cache), text + 12);
  EXPECT_EQ(cram_if_find_n(text, "M5:", 10, &cache), nullptr);
  // The search allocates its cache through the pointer and both calls share it, so the caller
  // frees it once at the end.
  free(cache);
  CramContainer* c = cram_container_new(100, 1);
  EXPECT_GT(cram_if_container_memory(c), 0);
  cram_container_free(c);
}

// --- .crai tree ------------------------------------------------------------------

TEST(CraiTest, LoadKeepsAReferenceThatComesBack) {
  TempDir dir;
  const std::string path = dir.file("x.cram");
  // Multi-reference slices in runs 1, 2, 1: the second run of 1 joins the first.
  writeCrai(path, "1\t100\t50\t500\t10\t100\n2\t10\t20\t500\t10\t100\n1\t200\t30\t500\t10\t100\n"
                  "1\t300\t10\t900\t10\t50\n");
  CraiNode* roots = nullptr;
  int32_t count = 0;
  ASSERT_EQ(cram_index_load(&roots, &count, path.c_str(), 3), 0);
  // The root array has a place for reference -1 in front, so reference r sits at r + 1. References
  // -1 to 2 make four roots.
  EXPECT_EQ(count, 4);
  // Reference 1 has lines at 100, 200 and 300. A load that started afresh at its second run would
  // lose the first.
  EXPECT_EQ(roots[2].count, 3);
  EXPECT_EQ(roots[3].count, 1);
  CramIndex index(path);
  std::vector<BamIndexChunk> chunks;
  cram_index_free(roots, count);
  CramIndex loaded(path, nullptr, "0");
  // The query covers the slice at 100 to 149 and misses the one starting at 200, though both name
  // container 500.
  EXPECT_EQ(loaded.query(1, 110, 120, chunks), 1);
  EXPECT_EQ(chunks[0].begin, uint64_t{500} * 65536);
  // The query replaces what the vector held, so the first chunk is now the one of container 900
  // without a clear in between.
  EXPECT_EQ(loaded.query(1, 290, 305, chunks), 1);
  EXPECT_EQ(chunks[0].begin, uint64_t{900} * 65536);
}

// Each bad line must fail both ways in: the plain loader with -1 and a message, and the class with
// an exception.
TEST(CraiTest, MalformedLinesFailTheLoad) {
  TempDir dir;
  const std::string path = dir.file("x.cram");
  struct Case {
    const char* lines;
    const char* message;
  } cases[] = {
      {"-3\t1\t10\t100\t10\t10\n", "Malformed index file, refid -3\n"},
      {"0\t1\t-10\t100\t10\t10\n", "Malformed index file"},
      {"0\t1\t10\t-100\t10\t10\n", "Malformed index file"},
      {"0\t1\t10\t100\t10\t-10\n", "Malformed index file"},
      // An id past the file's references: refused before a root is made for
      // every id up to it (this one would have asked for 96 GB).
      {"0\t1\t10\t100\t10\t10\n2000000000\t1\t10\t200\t10\t10\n",
       "x.cram.crai: line 2 names reference 2000000000, but the file has 2\n"},
  };
  for (const Case& c : cases) {
    writeCrai(path, c.lines);
    CraiNode* roots = nullptr;
    int32_t count = 0;
    testing::internal::CaptureStderr();
    // The last argument is the number of references in the file, so ids 0 and 1 are accepted and
    // the bound can be checked before memory is sized by an id.
    EXPECT_EQ(cram_index_load(&roots, &count, path.c_str(), 2), -1) << c.lines;
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos) << c.lines;
    EXPECT_EQ(roots, nullptr);
    testing::internal::CaptureStderr();
    // The constructor takes the same reference count and turns the loader's failure into
    // InvalidArgument. It prints as well, which is why stderr is captured a second time.
    EXPECT_THROW(CramIndex(path, nullptr, "0", 2), InvalidArgument);
    (void)testing::internal::GetCapturedStderr();
  }
}

TEST(CraiTest, QueriesGiveMergedChunks) {
  TempDir dir;
  const std::string path = dir.file("x.cram");
  // Two slices of one container; a slice nested in the next container's
  // first slice; unplaced slices with start 0 and span 1.
  writeCrai(path,
            "0\t1\t100\t1000\t10\t50\n0\t101\t100\t1000\t60\t50\n"
            "0\t201\t500\t2000\t10\t50\n0\t250\t20\t3000\t10\t50\n"
            "-1\t0\t1\t4000\t10\t50\n-1\t0\t1\t4000\t60\t50\n\n");
  CramIndex index(path, nullptr, "0");
  std::vector<BamIndexChunk> chunks;
  // A chunk runs from the first slice needed to one past the last. The query 50 to 150 needs
  // slices 0 and 1 of container 1000, which merge into one chunk ending at + 2. The query 255 to
  // 260 meets both the outer slice and the nested one, in different containers, and gets two
  // chunks. Reference 1 has no lines and gives none.
  struct Case {
    int32_t tid, start, end;
    std::vector<BamIndexChunk> want;
  } cases[] = {
      {0, 50, 150, {{1000 * 65536ull, 1000 * 65536ull + 2}}},
      {0, 255, 260, {{2000 * 65536ull, 2000 * 65536ull + 1}, {3000 * 65536ull, 3000 * 65536ull + 1}}},
      {0, 600, 650, {{2000 * 65536ull, 2000 * 65536ull + 1}}},
      {0, 800, 900, {}},
      {1, 0, 100, {}},
      {-1, -1, -1, {{4000 * 65536ull, kBaiUnset}}},
  };
  for (const Case& c : cases) {
    // The return value is the number of chunks, and 0 for a region without slices is an ordinary
    // answer.
    EXPECT_EQ(index.query(c.tid, c.start, c.end, chunks), static_cast<int>(c.want.size())) << c.start;
    EXPECT_EQ(chunks, c.want) << c.tid << ":" << c.start;
  }
  // Position 255 lies in both the slice at 2000 and the one nested in it at 3000. The outer one is
  // returned, because reading has to start there to miss nothing.
  CraiNode* node = cram_if_query_index(index.craiRoots(), index.craiCount(), 0, 255);
  ASSERT_NE(node, nullptr);
  int64_t offset;
  // Fields the caller does not want are passed as null.
  cram_if_node_fields(node, nullptr, nullptr, nullptr, &offset, nullptr, nullptr, nullptr);
  EXPECT_EQ(offset, 2000);
  EXPECT_EQ(cram_if_query_index(index.craiRoots(), index.craiCount(), 5, 1), nullptr);
  // Comparing a tree with itself, and with one shifted by a constant.
  EXPECT_TRUE(compareCramIndex(index, index, stderr));
  // A damaged line would hide its slices from every query: the load fails (a blank line is fine).
  const std::string damaged = dir.file("d.cram");
  writeCrai(damaged, "0\t1\t100\t1000\t10\t50\nnot a line\n");
  testing::internal::CaptureStderr();
  EXPECT_THROW(CramIndex(damaged, nullptr, "0"), InvalidArgument);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("line 2 is not six numbers"), std::string::npos);
}

// File b is a with 500 added to both container offsets, which counts as equal. File c keeps the
// offsets but has span 90 instead of 100 in its second line.
TEST(CraiTest, CompareReportsTheFirstDifference) {
  TempDir dir;
  writeCrai(dir.file("a.cram"), "0\t1\t100\t1000\t10\t50\n0\t101\t100\t1100\t10\t50\n");
  writeCrai(dir.file("b.cram"), "0\t1\t100\t1500\t10\t50\n0\t101\t100\t1600\t10\t50\n");
  writeCrai(dir.file("c.cram"), "0\t1\t100\t1000\t10\t50\n0\t101\t90\t1100\t10\t50\n");
  CramIndex a(dir.file("a.cram"), nullptr, "0"), b(dir.file("b.cram"), nullptr, "0"), c(dir.file("c.cram"), nullptr, "0");
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  EXPECT_TRUE(compareCramIndex(a, b, out));
  EXPECT_FALSE(compareCramIndex(a, c, out));
  // A memory stream sets the text and size on flush or close, so it has to be closed before they
  // are read. The buffer then belongs to the caller.
  fclose(out);
  // The first subscript is the root, where 1 stands for reference 0, and the second is the entry
  // below it counted from 0.
  EXPECT_STREQ(text, "< index[1][1] 0\t101\t100\t1100\t10\t50\n> index[1][1] 0\t101\t90\t1100\t10\t50\n");
  free(text);
}

// --- the handle -------------------------------------------------------------------

TEST(CramImplTest, OptionTable) {
  Reader r(fixture("1400_index_simple.cram"));
  EXPECT_TRUE(r.cram->setOptions(std::vector<std::string>{"decode_md=0", "bam_compression=6"}));
  EXPECT_EQ(r.cram->fd()->decodeMd, 0);
  // A key without a value switches the option on.
  EXPECT_TRUE(r.cram->setOptions(std::vector<std::string>{"ignore_md5"}));
  EXPECT_EQ(r.cram->fd()->ignoreMd5, 1);
  testing::internal::CaptureStderr();
  try {
    // Unknown keys are gathered and named together in sorted order, so a comes before compressor
    // although it was given second. The compressor option belongs to writing and is unknown to a
    // reader.
    r.cram->setOptions(std::vector<std::string>{"compressor=gzip", "a=1"});
    FAIL();
  } catch (const InvalidArgument& e) {
    EXPECT_NE(std::string(e.what()).find("cram_read_options: Unknown option keys: a, compressor\n"), std::string::npos);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "supported cram read options as key/value pairs, separated by \",\":\n  decode_md:   1/0 (default: 1)\n"
            "  ignore_md5:  1/0: skip the check of each slice's reference MD5 (default: 0)\n");
  try {
    r.cram->setOptions(std::vector<std::string>{"verbose=x"});
    FAIL();
  } catch (const InvalidArgument& e) {
    EXPECT_NE(std::string(e.what()).find("cram_read_options: Invalid verbose value x\n"), std::string::npos);
  }

  TempDir dir;
  CRAMImpl w(dir.file("o.cram"));
  w.open("w");
  // Options for writing are checked by value as well as by name. In a list joined by plus signs
  // just the bad part is named, so gzip+zstd is reported as zstd.
  struct Case {
    const char* option;
    const char* error;
  } cases[] = {
      {"compressor=gzip+zstd", "cram_write_options: Invalid compressor value zstd\n"},
      {"version=4.0", "cram_write_options: Invalid version value 4.0\n"},
      {"bases_per_container=100", "cram_write_options: Invalid bases_per_container value 100\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    try {
      w.setOptions(std::vector<std::string>{c.option});
      ADD_FAILURE() << c.option;
    } catch (const InvalidArgument& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    (void)testing::internal::GetCapturedStderr();
  }
  EXPECT_TRUE(w.setOptions(std::vector<std::string>{"compressor=gzip+bzip2+rans", "embed_ref="}));
  EXPECT_EQ(w.fd()->useBzip2, 1);
  EXPECT_EQ(w.fd()->useRans, 1);
  EXPECT_EQ(w.fd()->embedRef, 1);
  EXPECT_TRUE(w.setOptions(std::vector<std::string>{"compressor=rans", "version=2.1"}));
  // The rANS codec needs CRAM 3, so choosing version 2.1 in the same call turns it off again
  // although it was asked for.
  EXPECT_EQ(w.fd()->useRans, 0);
  EXPECT_EQ(w.eofMarkerSize(), 38);
  EXPECT_STREQ(w.indexSuffix(), ".crai");
}

TEST(CramImplTest, EmptyNameIsRefused) {
  TempDir dir;
  CRAMImpl w(dir.file("o.cram"));
  w.open("w");
  BamRecord* rec = newBamRecord();
  // The stored length counts the terminating zero byte, so 1 means a name with no characters.
  rec->l_qname = 1;
  EXPECT_EQ(w.writeRecord(rec), -1);
  // 64 is the flag whose general text is "cram error", while errorString gives the specific cause.
  EXPECT_EQ(w.error(), 64);
  EXPECT_EQ(w.errorString(), "output empty query name");
  freeBamRecord(rec);
}

TEST(CramImplTest, FetchesMatchAWholeRead) {
  // Every region's records are exactly those of a plain read that overlap it.
  Reader plain(fixture("1406_index_long.cram"));
  // Each element is the "name pos" key that fetch also produces, with the record's reference and
  // its end, so expected lists can be filtered from one plain read.
  std::vector<std::pair<std::string, std::pair<int32_t, int32_t>>> all;
  BamRecord* rec = nullptr;
  // A positive return means a record was read, and 0 is the end of the file. A record without a
  // CIGAR counts as one base long, so its end is pos + 1, and an unplaced one gets end 0.
  while (plain.cram->readRecord(&rec) > 0)
    all.push_back({std::string(bam1_qname(rec)) + " " + std::to_string(rec->pos),
                   {rec->tid, rec->tid < 0 ? 0 : (rec->n_cigar ? bam1_ref_end(rec, bam1_cigar(rec)) : rec->pos + 1)}});
  freeBamRecord(rec);
  ASSERT_EQ(all.size(), 1004u);
  TempDir dir;
  const std::string path = copyFixture(dir, "1406_index_long.cram", true);
  Reader indexed(path, new CramIndex(path, nullptr, "0"));
  for (int32_t start : {0, 100, 250, 400, 900, 2000, 5000}) {
    const int32_t end = start + 150;
    std::vector<std::string> want;
    for (const auto& [key, span] : all) {
      // The position is taken back out of the key after its first blank, which relies on query
      // names holding none.
      const int32_t pos = std::stoi(key.substr(key.find(' ') + 1));
      if (span.first == 0 && pos < end && span.second > start) want.push_back(key);
    }
    // The lists are compared in order, so a record that is missing, repeated or out of place
    // fails, not just a wrong count.
    EXPECT_EQ(fetch(*indexed.cram, 0, start, end), want) << start;
  }
}

TEST(CramImplTest, TwoSlicesOfOneContainerCostOneSeek) {
  TempDir dir;
  const std::string path = copyFixture(dir, "1404_index_multislice.cram", true);
  Reader r(path, new CramIndex(path, nullptr, "0"));
  std::vector<BamIndexChunk> chunks;
  // Slices 1-75 and 67-141 of the container at 405.
  r.cram->index()->query(0, 10, 70, chunks);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].begin, 405 * 65536ull);
  EXPECT_EQ(chunks[0].end, 405 * 65536ull + 2);
  // Opening and reading the header may already have moved the file, so the test counts the seeks
  // made from here on.
  const auto before = r.cram->stats();
  EXPECT_FALSE(fetch(*r.cram, 0, 10, 70).empty());
  // The two slices are merged into one chunk, so the second is reached by reading on. A chunk for
  // each slice would cost a second seek.
  EXPECT_EQ(r.cram->stats().seeks - before.seeks, 1);
}

TEST(CramImplTest, UnplacedFetchWithoutUnplacedReadsReadsNothing) {
  TempDir dir;
  const std::string path = copyFixture(dir, "1400_index_simple.cram", true);
  Reader r(path, new CramIndex(path, nullptr, "0"));
  // Without unplaced reads the seek still succeeds, and the read after it reports the end of the
  // file at once instead of returning placed records.
  EXPECT_EQ(r.cram->seekNoCoor(), 0);
  BamRecord* rec = nullptr;
  EXPECT_EQ(r.cram->readRecord(&rec), 0);
  freeBamRecord(rec);
  EXPECT_TRUE(fetch(*r.cram, -1, 0, 0).empty());
  // Rewinding re-reads the header and keeps the attached one.
  BamHeader* attached = r.cram->header();
  EXPECT_EQ(r.cram->rewind(), 0);
  // Callers may hold the header pointer across a rewind, so it has to stay the same object and not
  // be a fresh copy.
  EXPECT_EQ(r.cram->header(), attached);
  // A clone shares the index and reads the same records.
  std::unique_ptr<BAMHandle> clone(r.cram->clone());
  EXPECT_EQ(clone->index(), r.cram->index());
  // clone returns the base type, so it is cast back for fetch. The handles have separate file
  // positions, and reading through one must not change what the other finds.
  EXPECT_EQ(fetch(static_cast<CRAMImpl&>(*clone), 0, 100, 300), fetch(*r.cram, 0, 100, 300));
}

TEST(CramImplTest, RecordBeforeItsPredecessorFailsTheRegionRead) {
  // 0901 holds CHROMOSOME_I 1000, 1200, 1000, 1200. A window from 1100 on
  // would hide the third record in the codec's region filter.
  TempDir dir;
  const std::string path = copyFixture(dir, "0901_comp_gz.cram", false);
  FAHandle fasta(fixture("ce_head.fa").c_str());
  { CramIndex built(path, &fasta, "2"); }
  // With start 0 the third record is in the region and is seen directly. With start 1100 it lies
  // before the region, and the error must still appear, or a query on an unsorted file would
  // quietly lose reads.
  for (int32_t start : {0, 1100}) {
    Reader r(path, new CramIndex(path, nullptr, "0"));
    try {
      fetch(*r.cram, 0, start, 2000);
      ADD_FAILURE() << start;
    } catch (const RuntimeError& e) {
      EXPECT_EQ("Error: " + path + ": records out of order at CHROMOSOME_I:1000 (after 1200)\n", std::string(e.what()))
          << start;
    }
  }
  // The build above was given this local FASTA, so its reference data is released while the object
  // still exists.
  CramRef::release(&fasta);
}

TEST(CramImplTest, DamagedSliceNamesItsContainerAndCause) {
  TempDir dir;
  const std::string path = copyFixture(dir, "1406_index_long.cram", true);
  // Near the end of the first slice: a data block's bytes or its CRC32.
  int64_t container = 0;
  int32_t sliceOffset = 0, sliceSize = 0;
  // The first .crai line is for the first slice. Reference, start and span are skipped, and the
  // container offset, slice offset and slice size are stored, which makes sscanf return 3.
  ASSERT_EQ(sscanf(gunzip(path + ".crai").c_str(), "%*d %*d %*d %ld %d %d", &container, &sliceOffset, &sliceSize), 3);
  std::string bytes = readFile(path);
  // A slice offset in a .crai counts from the end of the container header, so this byte lies ten
  // bytes plus that header's length before the slice's end. XOR with a nonzero value is certain to
  // change it.
  bytes[static_cast<size_t>(container + sliceOffset + sliceSize - 10)] ^= 0x10;
  writeFile(path, bytes);
  Reader r(path, new CramIndex(path, nullptr, "0"));
  try {
    fetch(*r.cram, 0, 0, 100000);
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    // The message must carry both the slice number and the container's byte offset, since those
    // two locate the damage in a large file.
    EXPECT_EQ("Error: Failed to read " + path + ": block CRC32 mismatch in slice 0 of the container at byte " +
                  std::to_string(container) + "\n",
              std::string(e.what()));
  }
}

// --- index choice and build ---------------------------------------------------------

TEST(CramIndexTest, BuildWritesTheCraiAndABaiThatAnswerAlike) {
  for (const char* name : {"1400_index_simple.cram", "1404_index_multislice.cram", "1406_index_long.cram"}) {
    TempDir dir;
    const std::string path = copyFixture(dir, name, false);
    FAHandle fasta(fixture("ce_head.fa").c_str());
    {
      CramIndex built(path, &fasta, "2");
      EXPECT_NE(built.craiRoots(), nullptr);
    }
    // The unpacked text is compared, as two gzip files with the same content can differ in their
    // bytes.
    EXPECT_EQ(gunzip(path + ".crai"), gunzip(fixture(std::string(name) + ".crai"))) << name;
    ASSERT_EQ(access((path + ".bai").c_str(), F_OK), 0) << name;
    // Only the .bai: the same records for every region.
    const std::string craiPath = path + ".crai";
    const std::string saved = readFile(craiPath);
    // This reader loads the .crai into memory here, so deleting the file below does not affect it.
    Reader viaCrai(path, new CramIndex(path, nullptr, "0"));
    unlink(craiPath.c_str());
    // With the .crai gone the same constructor call falls back to the .bai, which the next line
    // confirms. Otherwise the loop would compare one index with itself.
    auto* baiIndex = new CramIndex(path, nullptr, "0");
    ASSERT_NE(baiIndex->bai(), nullptr);
    Reader viaBai(path, baiIndex);
    // Windows of 60 bases at steps of 97 start at varying places within the slices and cover both
    // single slices and the overlaps between them.
    for (int32_t start = 0; start < 1200; start += 97)
      EXPECT_EQ(fetch(*viaBai.cram, 0, start, start + 60), fetch(*viaCrai.cram, 0, start, start + 60))
          << name << " " << start;
    writeFile(craiPath, saved);
    CramRef::release(&fasta);
  }
}

TEST(CramIndexTest, MissingIndexAndLongPath) {
  TempDir dir;
  const std::string path = copyFixture(dir, "1400_index_simple.cram", false);
  try {
    CramIndex index(path, nullptr, "0");
    FAIL();
  } catch (const InvalidArgument& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to find index file for " + path +
                                         ", either .crai or .bai (make one with: samtools index " + path + ")\n"),
              std::string::npos);
  }
  CramFd* fd = cram_if_open(path.c_str(), "r");
  ASSERT_NE(fd, nullptr);
  // The directory's own length is subtracted so that the whole path comes to 1019 characters
  // wherever the temporary directory lies. With ".crai" added it is 1024, before the terminating
  // zero.
  const std::string longPath = dir.file(std::string(1019 - dir.file("").size(), 'x'));
  ASSERT_EQ(longPath.size(), 1019u);
  EXPECT_EQ(cram_if_build_index(fd, longPath.c_str()), -1);
  // An overlong path must be refused and not cut, so no file may appear under a shortened name.
  EXPECT_NE(access((longPath.substr(0, 200)).c_str(), F_OK), 0);
  EXPECT_EQ(cram_if_close(fd), 0);
}

TEST(CramIndexTest, RecordCounterMismatchFailsTheBuildWhenChecked) {
  // The first container written twice: the second one's counter restarts.
  TempDir dir;
  const std::string src = fixture("1400_index_simple.cram");
  CramFd* fd = cram_if_open(src.c_str(), "r");
  ASSERT_NE(fd, nullptr);
  CramContainer* c = cram_container_read(fd);
  ASSERT_NE(c, nullptr);
  const std::string bytes = readFile(src);
  // The container runs from its offset over its header and its body. Both lengths are needed to
  // cut it out whole.
  const size_t at = static_cast<size_t>(c->offset), size = static_cast<size_t>(c->headerLength + c->length);
  cram_container_free(c);
  EXPECT_EQ(cram_if_close(fd), 0);
  const std::string path = dir.file("twice.cram");
  // The first part ends after container A and the second starts at A again, so a file of header,
  // A, B becomes header, A, A, B. Each container is intact, and just the record counter of the
  // second A is wrong.
  writeFile(path, bytes.substr(0, at + size) + bytes.substr(at));
  // The unchecked pass comes first because the variable, once set, stays set for the process. It
  // shows that the same file is indexed without complaint by default.
  for (bool check : {false, true}) {
    if (check) setenv("cram_check_record_counter", "1", 1);
    fd = cram_if_open(path.c_str(), "r");
    ASSERT_NE(fd, nullptr);
    testing::internal::CaptureStderr();
    const int r = cram_if_build_index(fd, path.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, check ? -1 : 0) << err;
    // A build that fails must not leave a .crai behind, as a later open would take it for a usable
    // index.
    EXPECT_EQ(access((path + ".crai").c_str(), F_OK) == 0, !check);
    if (check) {
      EXPECT_NE(err.find("Record counter mismatch"), std::string::npos);
    }
    (void)cram_if_close(fd);
    // The file from the first pass has to go, or the second pass would find it and wrongly report
    // an index left by the failed build.
    unlink((path + ".crai").c_str());
  }
  // The tests share one process, so a variable left set would change later builds.
  unsetenv("cram_check_record_counter");
}

}  // namespace

namespace {

// The build against samtools index on CRAMs of the demo reads, one with
// multi-reference slices (a .crai line per run of one reference).
TEST(CramIndexTest, BuildMatchesSamtoolsIndex) {
  if (system("samtools --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no samtools";
  const std::string demo = std::string(QV_TESTS_DIR) + "/../demo";
  TempDir dir;
  for (const char* options : {"", "--output-fmt-option multi_seq_per_slice=1 --output-fmt-option seqs_per_slice=700"}) {
    const std::string ours = dir.file("ours.cram"), theirs = dir.file("theirs.cram");
    // The copy is made before samtools indexes its file, so ours starts without an index. Both
    // CRAMs have the same bytes, which is what makes the offsets in the two .crai files
    // comparable.
    const std::string make = "samtools view -C -T " + demo + "/ref.fa " + options + " -o " + theirs + " " + demo +
                             "/reads.bam && cp " + theirs + " " + ours + " && samtools index " + theirs;
    ASSERT_EQ(system(make.c_str()), 0);
    FAHandle fasta((demo + "/ref.fa").c_str());
    { CramIndex built(ours, &fasta, "2"); }
    EXPECT_EQ(gunzip(ours + ".crai"), gunzip(theirs + ".crai")) << options;
    CramRef::release(&fasta);
  }
}

}  // namespace

namespace {

// Entries without a caller yet: slice seeks by number, offset and index node,
// rewinding the loaded slice, the range option, the path-only index, merging.
TEST(CramIfTest, SliceSeeksRewindRangeAndMerge) {
  TempDir dir;
  const std::string path = copyFixture(dir, "1404_index_multislice.cram", true);
  auto* index = new CramIndex(path, nullptr, "0");
  Reader r(path, index);
  CramFd* fd = r.cram->fd();
  BamRecord* rec = nullptr;
  // Each call reads one more record and gives its 0-based position, so calling it also moves the
  // reader on.
  auto firstPos = [&]() {
    EXPECT_GE(cram_if_read_record(fd, &rec), 0);
    return rec->pos;
  };
  // Slice 1 of the container at 405 (landmark 568) starts at 67.
  ASSERT_EQ(cram_if_seek_slice(fd, 405, 1, 0), 0);
  EXPECT_EQ(firstPos(), 66);
  // The last argument tells how the slice is named: 0 for its number in the container, 1 for its
  // landmark in bytes. Number 1 and landmark 568 are the same slice.
  ASSERT_EQ(cram_if_seek_slice(fd, 405, 568, 1), 0);
  EXPECT_EQ(firstPos(), 66);
  (void)firstPos();
  // Two records have been read by now. A return of 1 means the loaded slice can serve position 70,
  // and reading starts again at its first record, at 66. Position 5000 lies beyond the slice and
  // gives 0.
  EXPECT_EQ(cram_if_rewind_slice(fd, 0, 70), 1);
  EXPECT_EQ(firstPos(), 66);
  EXPECT_EQ(cram_if_rewind_slice(fd, 0, 5000), 0);
  // Rewinding leaves its region filter behind.
  EXPECT_EQ(fd->rangeStart, 5001);
  // The filter must come off, or the reads below would skip every record before 5001.
  cram_if_set_range(fd, -1, 0, 0);
  CraiNode* node = cram_if_query_index(index->craiRoots(), index->craiCount(), 0, 200);
  ASSERT_NE(node, nullptr);
  // The first slice holding 201 is 133-207, the last of the container at 405.
  ASSERT_EQ(cram_if_seek_entry(fd, node, 0), 0);
  EXPECT_EQ(firstPos(), 132);
  // Both values of the last argument lead to the same slice, whose 1-based start 133 is read back
  // as 132.
  ASSERT_EQ(cram_if_seek_entry(fd, node, 1), 0);
  EXPECT_EQ(firstPos(), 132);
  // The range option seeks to the container holding its start.
  CramRange range{0, 230, 250};
  ASSERT_EQ(cram_if_set_option(fd, "range", &range), 0);
  EXPECT_EQ(cram_if_errcode(fd), 0) << cram_if_strerror(fd);
  // The range 230 to 250 is 1-based, so the first record may start at 249 at the latest in 0-based
  // terms and must reach base 230.
  EXPECT_LE(firstPos(), 249);
  EXPECT_GE(bam1_ref_end(rec, bam1_cigar(rec)), 230);
  freeBamRecord(rec);

  CramIndex empty(path);
  EXPECT_EQ(empty.craiRoots(), nullptr);
  // An index made from the path alone loads nothing, so it has no tree and is marked to be written
  // on save.
  EXPECT_EQ(empty.writeOnSave, 1);

  const std::string merged = dir.file("merged.cram");
  CramFd* out = cram_if_open(merged.c_str(), "w");
  CramFd* in = cram_if_open(fixture("0800_ctr.cram").c_str(), "r");
  ASSERT_NE(out, nullptr);
  ASSERT_NE(in, nullptr);
  BamHeader* header = cram_if_header_to_bam(cram_if_header(in));
  // The output gets its own header, built from a BAM header converted from the input's, so the two
  // handles share none and can be closed separately.
  ASSERT_EQ(cram_if_set_header(out, cram_if_header_from_bam(header)), 0);
  freeBamHeader(header);
  // freeBamHeader releases what the header holds but not the structure itself, so both calls are
  // needed.
  free(header);
  // No FASTA is attached to the output, so it is told to do without a reference before anything is
  // written.
  ASSERT_EQ(cram_if_set_option(out, "no_ref", 1), 0);
  // The header has to be in the file before the merge adds containers behind it.
  ASSERT_EQ(cram_if_write_header(out, cram_if_header(out)), 0);
  EXPECT_EQ(cram_if_merge_file(out, in, nullptr), 0);
  EXPECT_EQ(cram_if_close(in), 0);
  EXPECT_EQ(cram_if_close(out), 0);
  in = cram_if_open(merged.c_str(), "r");
  // Opening for reading refuses a file without its end-of-file container, so success here shows
  // that closing the output completed the file.
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(cram_if_close(in), 0);
}

}  // namespace
