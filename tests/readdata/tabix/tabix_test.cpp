/*
 * Builds tabix indexes from hand-picked or generated records and checks bins, chunks, linear
 * offsets, file bytes and query answers against expected values. The small cases feed a contig
 * index directly: setOffset gives the file offset where the first record begins, and each add
 * gives a record's start, end and the offset just after it, so one record's end is the next one's
 * beginning. The file cases save such an index beside a data file, load it into a fresh Tabix and
 * compare queries with a brute-force scan of the records. To damage an index, its decompressed
 * bytes are patched and compressed again, and the load must then fail with an exact message on
 * stderr.
 */
#include "readdata/tabix/tabix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "base/exception.h"
#include "readdata/index_fixture.h"
#include "readdata/scratch_dir.h"

namespace {

using namespace index_fixture;
using Chunk = GenomeIndex::Chunk;
using Chunks = std::vector<Chunk>;

GenomeIndex::Param params(const char* format = "vcf", bool partial = false) {
  GenomeIndex::Param p;
  p.format = format;
  p.partial = partial;
  return p;
}

std::unique_ptr<Tabix::Index> contig() { return std::make_unique<Tabix::Index>("chr1"); }

// Ends are exclusive, and the pairs sit on both sides of a boundary. [0, 16384) still fits the
// first 16 KiB window, bin 4681, while one more base moves the record up to 585. Likewise [0,
// 2^26) fits bin 1 and one more base leaves only bin 0. In the deepest level the bin is 4681 +
// (start >> 14), so 16384 gives 4682.
TEST(TabixBin, DeepestLevelThatHoldsTheRecord) {
  struct Case {
    uint32_t s, e, bin;
  } cases[] = {
      {100, 101, 4681}, {0, 16384, 4681}, {0, 16385, 585}, {0, 1u << 29, 0}, {16384, 16385, 4682},
      {(1u << 26) + 5, (1u << 26) + 6, 4681 + (((1u << 26) + 5) >> 14)}, {0, 1u << 26, 1}, {0, (1u << 26) + 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(tabixBin(c.s, c.e), c.bin) << c.s << "-" << c.e;
}

TEST(TabixIndex, RecordsOfOneBinExtendOneChunk) {
  auto ci = contig();
  ci->setOffset(0);
  ci->add(100, 101, 10);
  ci->add(200, 201, 20);
  // [300, 20000) touches windows 0 and 1, because 19999 >> 14 is 1, so no deepest bin holds it.
  // Its bytes 20 to 30 part the two runs in bin 4681, which is why that bin ends with two chunks
  // instead of one.
  ci->add(300, 20000, 30);  // bin 585
  ci->add(400, 401, 40);    // back in 4681: a new chunk there
  ci->add(500, 501, 50);
  ASSERT_EQ(ci->bins().size(), 2u);
  EXPECT_EQ(ci->bins().at(4681), (Chunks{{0, 20}, {30, 50}}));
  EXPECT_EQ(ci->bins().at(585), (Chunks{{20, 30}}));
  // Window 1 first overlapped by the record that began at 20.
  EXPECT_EQ(ci->linear(), (std::vector<int64_t>{0, 20}));
  EXPECT_EQ(ci->count(), 5);
}

// Offsets start at 1000 so that a bound taken from the linear index can't be mistaken for a
// default of zero. The records fall in windows 3 and 5, which leaves windows before, between and
// after them without a record start.
TEST(TabixIndex, QueryBoundsChunksByTheLinearIndex) {
  auto ci = contig();
  ci->setOffset(1000);
  uint32_t w = 1u << 14;
  ci->add(3 * w + 10, 3 * w + 11, 1100);  // firstWindow 3
  ci->add(5 * w, 5 * w + 1, 1200);
  ci->add(5 * w + 3, 5 * w + 4, 1300);
  ASSERT_EQ(ci->firstWindow(), 3);
  Chunks chunks;
  // Start in window 1, before the first window: its offset is the minimum.
  EXPECT_TRUE(ci->query(w + 5, 6 * w, chunks));
  EXPECT_EQ(chunks, (Chunks{{1000, 1300}})) << "touching chunks merge";
  chunks.clear();
  // No record overlaps [5w+2, 5w+3), yet the answer is true with a chunk: the index works by bin,
  // not by record, so the caller still has to filter what it reads. The chunk begins at 1100,
  // where the first record of window 5 begins.
  EXPECT_TRUE(ci->query(5 * w + 2, 5 * w + 3, chunks));
  EXPECT_EQ(chunks, (Chunks{{1100, 1300}}));
  chunks.clear();
  // A query past the last record, like one on an index without records, returns false and adds no
  // chunk, so the vector cleared above stays empty.
  EXPECT_FALSE(ci->query(10 * w, 11 * w, chunks));
  EXPECT_TRUE(chunks.empty());
  EXPECT_FALSE(contig()->query(0, 100, chunks));
}

TEST(TabixIndex, FinishDropsFoldedRecords) {
  auto ci = contig();
  ci->setOffset(0);
  ci->add(100, 101, 10);
  ci->add(200, 20000, 20);
  ci->add(300, 301, 30);
  // Takes one record off the count and moves the start of the index to offset 10. The chunk {0,
  // 10} lies wholly before that and disappears, {20, 30} stays, and the linear entries, 0 and 10
  // before the call, both become 10.
  ci->finish(1, 10);
  EXPECT_EQ(ci->count(), 2);
  EXPECT_EQ(ci->startOffset(), 10);
  EXPECT_EQ(ci->bins().at(4681), (Chunks{{20, 30}}));
  EXPECT_EQ(ci->bins().at(585), (Chunks{{10, 20}}));
  EXPECT_EQ(ci->linear(), (std::vector<int64_t>{10, 10}));
}

TEST(CompressBins, SmallBinsClimbToTheirParents) {
  auto ci = contig();
  ci->setOffset(0);
  uint32_t w = 1u << 14;
  // Two level-5 bins within one 64 KiB stretch of compressed offsets, and a
  // third one far away in the file.
  ci->add(0, 1, 0x100);
  ci->add(w, w + 1, 0x200);
  // Virtual offsets keep the compressed block address above the low 16 bits. The first two records
  // end at block address 0, the third at 0x300000, far more than the 0x10000 merge distance used
  // below.
  ci->add(2 * w, 2 * w + 1, int64_t(0x300000) << 16);
  // compressBins changes the index it is given, so each distance gets its own copy. The empty
  // OffsetMap leaves the offsets as they are.
  auto copy = [&] {
    auto c = contig();
    OffsetMap none;
    c->addIndex(*ci, none);
    return c;
  };
  auto none = copy();
  compressBins(*none, 0, true);
  EXPECT_EQ(none->bins().size(), 3u) << "distance 0 leaves every bin as built";

  auto packed = copy();
  compressBins(*packed, 0x10000, true);
  // The near pair climbs level by level up to bin 0.
  ASSERT_EQ(packed->bins().size(), 2u);
  EXPECT_EQ(packed->bins().at(0), (Chunks{{0, 0x200}}));
  // The third chunk spans too many compressed bytes to climb, so it stays in its deepest bin, 4681
  // + 2.
  EXPECT_EQ(packed->bins().at(4683), (Chunks{{0x200, int64_t(0x300000) << 16}}));
}

// Saves an index over one tiny record and reads the header words back.
struct Header {
  // The words that follow the magic, in file order: reference count, format code, sequence column,
  // begin column, end column, comment character, lines to skip and length of the names block.
  int32_t words[8];
};
Header savedHeader(const std::string& path, const char* format) {
  Tabix index(params(format));
  auto* ci = index.newContigIndex("c");
  ci->add(1, 2, 5);
  index.addContigIndex(ci);
  EXPECT_TRUE(index.saveIndices(path.c_str()));
  Header h{};
  // The handle is opened by file name, so the index gets a name ending in .gz first and the reads
  // below return decompressed bytes.
  std::rename((path + ".tbi").c_str(), (path + ".tbi.gz").c_str());
  std::unique_ptr<IOHandle> in(openIOHandleByName((path + ".tbi.gz").c_str(), "r"));
  char magic[4];
  EXPECT_EQ(in->read(magic, 4), 4);
  EXPECT_EQ(std::string(magic, 4), std::string("TBI\1", 4));
  EXPECT_EQ(in->read(h.words, sizeof h.words), int64_t(sizeof h.words));
  return h;
}

// An explicit format wins over the name: calls.bed.gz opened as "vcf" gets the vcf columns. With
// an empty format the extension before .gz decides, whatever its letter case, and a name without
// one gets the vcf preset. The .txt name instead gets zeros throughout, so "unknown extension" and
// "no extension" are separate cases.
TEST(TabixFile, PresetFromFormatOrName) {
  ScratchDir dir;
  struct Case {
    const char* name;
    const char* format;
    int32_t code, seq, beg, end, meta;
  } cases[] = {
      {"out.vcf.gz", "", 2, 1, 2, 2, '#'},      {"calls.bed.gz", "", 0x10000, 1, 2, 3, '#'},
      {"calls.txt.gz", "", 0, 0, 0, 0, 0},      {"calls.bed.gz", "vcf", 2, 1, 2, 2, '#'},
      {"r.sam.gz", "", 1, 3, 4, 4, '@'},        {"a.GFF.gz", "", 0, 1, 4, 5, '#'},
      {"plain.gz", "", 2, 1, 2, 2, '#'},
  };
  for (const Case& c : cases) {
    Header h = savedHeader(dir.file(c.name), c.format);
    EXPECT_EQ(h.words[0], 1) << c.name;
    EXPECT_EQ(h.words[1], c.code) << c.name;
    EXPECT_EQ(h.words[2], c.seq) << c.name;
    EXPECT_EQ(h.words[3], c.beg) << c.name;
    EXPECT_EQ(h.words[4], c.end) << c.name;
    EXPECT_EQ(h.words[5], c.meta) << c.name;
    EXPECT_EQ(h.words[6], 0) << c.name;
    // The names block is "c" and its terminating NUL, two bytes.
    EXPECT_EQ(h.words[7], 2) << c.name;
  }
}

// The decompressed bytes of a .tbi and back.
std::string inflateFile(const std::string& path) {
  // The index is moved, not copied, and the moved file is removed at the end. After this call path
  // no longer exists until deflateFile writes it again.
  std::string gz = path + ".tmp.gz";
  std::rename(path.c_str(), gz.c_str());
  std::unique_ptr<IOHandle> in(openIOHandleByName(gz.c_str(), "r"));
  std::string bytes;
  char buf[4096];
  for (int64_t n; (n = in->read(buf, sizeof buf)) > 0;) bytes.append(buf, n);
  std::remove(gz.c_str());
  return bytes;
}
// Writes under a temporary .gz name and renames over path only after the close has succeeded. A
// failed ASSERT leaves this helper but not the calling test.
void deflateFile(const std::string& path, const std::string& bytes) {
  std::string gz = path + ".tmp.gz";
  std::unique_ptr<IOHandle> out(openIOHandleByName(gz.c_str(), "w"));
  ASSERT_EQ(out->write(bytes.data(), int64_t(bytes.size())), int64_t(bytes.size()));
  ASSERT_EQ(out->close(), 0);
  std::rename(gz.c_str(), path.c_str());
}

const std::vector<ContigSpec> kContigs = {{"chr1", 3000000}, {"chr2", 1500000}, {"chrM", 16569}};

TEST(TabixFile, PartialOutputKeepsBinsAsBuilt) {
  ScratchDir dir;
  auto records = makeRecords(kContigs, 300, 5);
  std::string partial = dir.file("p.vcf.gz"), full = dir.file("f.vcf.gz");
  size_t builtBins = 0;
  {
    Tabix index(params("vcf", true));
    // A partial index has merge distance 0, which turns bin compression off when it is saved. The
    // bin counts compared below depend on that.
    EXPECT_EQ(index.mergeDistance(), 0);
    writeIndexedFile(partial, index, kContigs, records);
  }
  {
    // Writes the same records again without saving, because the contig indexes returned here show
    // the bins before any save. The caller owns them and deletes them.
    Tabix index(params("vcf", true));
    std::unique_ptr<IOHandle> out(openIOHandleByName(full.c_str(), "w"));
    for (auto* ci : writeRecords(out.get(), index, records, 0, records.size())) {
      builtBins += static_cast<Tabix::Index*>(ci)->bins().size();
      delete ci;
    }
  }
  Tabix back(GenomeIndex::Param{});
  ASSERT_TRUE(back.loadIndices(partial.c_str()));
  size_t loadedBins = 0;
  for (auto& [name, ci] : back.contigIndexes()) loadedBins += static_cast<Tabix::Index*>(ci)->bins().size();
  EXPECT_EQ(loadedBins, builtBins);
  EXPECT_EQ(back.total(), back.contigIndexes().at("chr1")->count() + back.contigIndexes().at("chr2")->count() +
                              back.contigIndexes().at("chrM")->count());
}

TEST(TabixFile, TrailerIsOptional) {
  ScratchDir dir;
  std::string data = dir.file("t.vcf.gz");
  auto records = makeRecords(kContigs, 50, 9);
  {
    Tabix index(params());
    writeIndexedFile(data, index, kContigs, records);
  }
  std::string bytes = inflateFile(data + ".tbi");
  // The last 8 bytes hold the number of records without coordinates. They are copied with memcpy,
  // since their place in the string need not be aligned for a 64-bit read.
  uint64_t stored;
  memcpy(&stored, bytes.data() + bytes.size() - 8, 8);
  EXPECT_EQ(stored, 0u);
  uint64_t seven = 7;
  memcpy(bytes.data() + bytes.size() - 8, &seven, 8);
  deflateFile(data + ".tbi", bytes);
  Tabix with(GenomeIndex::Param{});
  ASSERT_TRUE(with.loadIndices(data.c_str()));
  EXPECT_EQ(with.noCoorCount(), 7u);
  // Without the trailer the file still loads, with that count taken as 0 and the total of placed
  // records unchanged.
  deflateFile(data + ".tbi", bytes.substr(0, bytes.size() - 8));
  Tabix without(GenomeIndex::Param{});
  ASSERT_TRUE(without.loadIndices(data.c_str()));
  EXPECT_EQ(without.noCoorCount(), 0u);
  EXPECT_EQ(without.total(), with.total());
}

TEST(TabixFile, BadFilesFailWithTheirMessage) {
  ScratchDir dir;
  std::string data = dir.file("b.vcf.gz");
  std::string tbi = data + ".tbi";
  {
    // Two contigs of one record each: the layout is easy to patch.
    Tabix index(params());
    for (const char* name : {"ca", "cb"}) {
      auto* ci = index.newContigIndex(name);
      ci->setOffset(0x10000);
      ci->add(5, 6, 0x10020);
      index.addContigIndex(ci);
    }
    ASSERT_TRUE(index.saveIndices(data.c_str()));
  }
  const std::string good = inflateFile(tbi);
  // magic, 8 words, "ca\0cb\0", then per contig: n_bin, bin, n_chunk, chunk, n_intv, offset.
  const size_t names = 36, ref0 = names + 6, ref1 = ref0 + 4 + 8 + 16 + 4 + 8;
  // names is 4 + 8 * 4 = 36, so ref0 is 42 and ref1 is 82. Each contig takes 40 bytes, and with
  // the 8-byte trailer the file has 130. If the layout differed, the patches below would hit other
  // fields.
  ASSERT_EQ(good.size(), ref1 + (ref1 - ref0) + 8);
  // Overwrites one 32-bit field in a copy of the good bytes. Offset 4 is the reference count and
  // 32 the length of the names block; within a contig, ref0 is its bin count, ref0 + 8 its chunk
  // count and ref0 + 28 its window count.
  auto patch32 = [&](size_t at, int32_t v) {
    std::string b = good;
    memcpy(b.data() + at, &v, 4);
    return b;
  };
  std::string indices = "Failed to load indices from tabix file " + tbi + ": ";
  std::string header = "Failed to load header from tabix file " + tbi + ": ";
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"TBI\2" + good.substr(4), "File " + tbi + " is not a tabix file\n"},
      {good.substr(0, 20), header + "file truncated\n"},
      {patch32(32, 5), indices + "file truncated\n"},           // names block longer than l_nm
      {patch32(32, 7), indices + "file truncated\n"},           // l_nm beyond the names
      {patch32(32, -1), indices + "file truncated\n"},
      {patch32(4, 3), indices + "file truncated\n"},            // more references than names
      {patch32(4, 0x7fffffff), indices + "file truncated\n"},
      {patch32(ref0, -1), indices + "invalid bin count\n"},
      {patch32(ref0 + 8, -2), indices + "invalid chunk count\n"},
      {patch32(ref0 + 28, -3), indices + "invalid window count\n"},
      {patch32(ref0, 0x7fffffff), indices + "file truncated\n"},
      {patch32(ref0 + 8, 0x7fffffff), indices + "file truncated\n"},
      {patch32(ref0 + 28, 0x7fffffff), indices + "file truncated\n"},
      {good.substr(0, names) + std::string("ca\0ca\0", 6) + good.substr(ref0),
       indices + "contig ca is listed twice\n"},
  };
  for (const Case& c : cases) {
    deflateFile(tbi, c.bytes);
    Tabix index(GenomeIndex::Param{});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(index.loadIndices(data.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  // Every prefix that cuts into the references fails; one that only drops
  // (part of) the trailer loads.
  for (size_t n = 0; n < good.size(); ++n) {
    deflateFile(tbi, good.substr(0, n));
    Tabix index(GenomeIndex::Param{});
    testing::internal::CaptureStderr();
    bool loaded = index.loadIndices(data.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    // Of the 130 bytes, lengths from 122 up load: the references are complete there, and a trailer
    // of 0 to 7 bytes counts as absent. Shorter ones fail and must also say so on stderr.
    EXPECT_EQ(loaded, n >= good.size() - 8) << n;
    EXPECT_EQ(err.empty(), loaded) << n;
  }
  // Bytes that are not BGZF at all.
  spill(tbi, "this is no index");
  Tabix index(GenomeIndex::Param{});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(index.loadIndices(data.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(header, 0), 0u);

  std::remove(tbi.c_str());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(index.loadIndices(data.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to open tabix file " + tbi + ": No such file or directory\n");
}

TEST(TabixFile, PositionsBeyondTheSchemeAreAClearError) {
  ScratchDir dir;
  std::string data = dir.file("long.vcf.gz");
  Tabix index(params());
  auto* ci = index.newContigIndex("chrLong");
  ci->setOffset(0);
  ci->add(100, 101, 10);
  ci->add(Tabix::kMaxPosition - 1, Tabix::kMaxPosition, 20);  // the last position it holds
  EXPECT_FALSE(static_cast<Tabix::Index*>(ci)->beyondScheme());
  // add takes this record without an error, so the limit of 2^29 shows up only when saveIndices is
  // called.
  ci->add(Tabix::kMaxPosition, Tabix::kMaxPosition + 1, 30);
  index.addContigIndex(ci);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(index.saveIndices(data.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to save indices to tabix file " + data +
                ".tbi: contig chrLong has positions beyond 536870912, more than a tabix index can hold\n");
  // The refusal must leave no index file behind, or a later load could pick up an incomplete one.
  EXPECT_FALSE(std::filesystem::exists(data + ".tbi"));
}

TEST(TabixFile, LazyBinsLoadWhileInUse) {
  ScratchDir dir;
  std::string data = dir.file("lazy.vcf.gz");
  auto records = makeRecords(kContigs, 400, 21);
  {
    Tabix index(params());
    writeIndexedFile(data, index, kContigs, records);
  }
  GenomeIndex::Param lazy;
  lazy.lazyLoad = true;
  Tabix index(lazy);
  ASSERT_TRUE(index.loadIndices(data.c_str()));
  auto* ci = static_cast<Tabix::Index*>(index.contigIndexes().at("chr1"));
  // A lazy load keeps the record count but not the bins or windows; firstWindow is -1 while they
  // are absent.
  EXPECT_EQ(ci->firstWindow(), -1);
  EXPECT_TRUE(ci->bins().empty());
  int32_t count = ci->count();
  EXPECT_GT(count, 0);

  // Each getContigIndex adds a hold and returns the same object. The bins stay until as many
  // releases have been made, then are dropped and read again on the next get.
  EXPECT_EQ(index.getContigIndex("chr1"), ci);
  EXPECT_EQ(index.getContigIndex("chr1"), ci);
  EXPECT_FALSE(ci->bins().empty());
  size_t bins = ci->bins().size();
  index.releaseContigIndex(ci);
  EXPECT_FALSE(ci->bins().empty()) << "still held once";
  index.releaseContigIndex(ci);
  EXPECT_TRUE(ci->bins().empty());
  EXPECT_EQ(ci->firstWindow(), -1);
  EXPECT_EQ(index.getContigIndex("chr1"), ci);
  EXPECT_EQ(ci->bins().size(), bins);
  EXPECT_EQ(ci->count(), count);
  index.releaseContigIndex(ci);
  // Releasing null is accepted, and an unknown contig gives null rather than an exception, so a
  // caller may release whatever it was given.
  index.releaseContigIndex(nullptr);
  EXPECT_EQ(index.getContigIndex("chrX"), nullptr);

  auto regions = randomRegions(kContigs, records, 40, 22);
  for (const Region& r : regions)
    EXPECT_EQ(queryKeys(index, data, r.chrom, r.start, r.end), bruteForce(records, r.chrom, r.start, r.end))
        << r.text();
}

TEST(TabixFile, LazyReloadFailureThrowsAndCanRetry) {
  ScratchDir dir;
  std::string data = dir.file("gone.vcf.gz");
  auto records = makeRecords(kContigs, 100, 3);
  {
    Tabix index(params());
    writeIndexedFile(data, index, kContigs, records);
  }
  GenomeIndex::Param lazy;
  lazy.lazyLoad = true;
  Tabix index(lazy);
  ASSERT_TRUE(index.loadIndices(data.c_str()));
  // The kept reader has the file open; cut the file under it.
  ASSERT_EQ(truncate((data + ".tbi").c_str(), 30), 0);
  try {
    index.getContigIndex("chr2");
    ADD_FAILURE() << "no exception";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Error: Failed to reload index for chr2 from file " + data + ".tbi, ", 0),
              0u)
        << e.what();
  }
  // The failed get must leave no hold. Otherwise the next call would see the contig as in use and
  // skip reading its bins.
  EXPECT_EQ(static_cast<Tabix::Index*>(index.contigIndexes().at("chr2"))->refcnt(), 0);
}

// Three parts appended with copyFrom and merged indexes answer like one pass.
TEST(TabixFile, AppendedPartsQueryLikeOnePass) {
  ScratchDir dir;
  auto records = makeRecords(kContigs, 2500, 31);
  std::string onePass = dir.file("one.vcf.gz"), parts = dir.file("parts.vcf.gz");
  {
    Tabix index(params());
    writeIndexedFile(onePass, index, kContigs, records);
  }
  {
    Tabix index(params());
    // The added 7 makes the parts unequal.
    size_t third = records.size() / 3;
    writeFromParts(parts, index, kContigs, records, {0, third, 2 * third + 7, records.size()});
  }
  Tabix a(GenomeIndex::Param{}), b(GenomeIndex::Param{});
  ASSERT_TRUE(a.loadIndices(onePass.c_str()));
  ASSERT_TRUE(b.loadIndices(parts.c_str()));
  for (const Region& r : randomRegions(kContigs, records, 200, 32)) {
    auto expected = bruteForce(records, r.chrom, r.start, r.end);
    EXPECT_EQ(queryKeys(a, onePass, r.chrom, r.start, r.end), expected) << r.text();
    EXPECT_EQ(queryKeys(b, parts, r.chrom, r.start, r.end), expected) << r.text();
  }
}

// The file was written with partial set, but that setting is not stored in it: the index made from
// the loaded one has the usual distance of 0x10000. Format code and contig list carry over, while
// records and contig indexes start empty.
TEST(TabixFile, CreateCopiesSettingsNotData) {
  ScratchDir dir;
  std::string data = dir.file("c.vcf.gz");
  auto records = makeRecords(kContigs, 20, 4);
  {
    Tabix index(params("vcf", true));
    writeIndexedFile(data, index, kContigs, records);
  }
  Tabix loaded(GenomeIndex::Param{});
  ASSERT_TRUE(loaded.loadIndices(data.c_str()));
  std::unique_ptr<GenomeIndex> made(loaded.create());
  auto* t = dynamic_cast<Tabix*>(made.get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->formatCode(), 2);
  EXPECT_EQ(t->mergeDistance(), 0x10000);
  EXPECT_EQ(t->contigs().size(), loaded.contigs().size());
  EXPECT_EQ(t->total(), 0);
  EXPECT_EQ(t->getContigIndex("chr1"), nullptr);
}

}  // namespace
