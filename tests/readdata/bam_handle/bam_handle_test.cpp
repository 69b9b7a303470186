#include "readdata/bam_handle/bam_handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/bam_handle/cram_support.h"
#include "readdata/bamimpl/bam_impl.h"
#include "readdata/bgzfhandle/bgzf_handle.h"
#include "tests/readdata/bamimpl/bam_test_util.h"

namespace {

using bamtest::dataPath;
using RecordPtr = std::unique_ptr<BamRecord, BamRecordFree>;

struct Region {
  int32_t tid, start, end;
};

// The placed records of a file in file order, as SAM lines, with contig and position.
struct Placed {
  int32_t tid, pos, end;
  std::string line;
};

std::vector<Placed> readPlaced(BAMHandle& h) {
  std::vector<Placed> out;
  EXPECT_EQ(0, h.rewind());
  RecordPtr rec(newBamRecord());
  BamRecord* r = rec.get();
  while (h.readRecord(&r) > 0)
    if (r->tid >= 0) out.push_back({r->tid, r->pos, r->end, bamtest::samLine(r, h.header())});
  return out;
}

// Regions near the reads, so that most of them hold some.
std::vector<Region> randomRegions(const std::vector<Placed>& placed, const BamHeader* h, int count) {
  std::mt19937 rng(20201002);
  std::vector<Region> out;
  for (int k = 0; k < count; ++k) {
    const Placed& p = placed[rng() % placed.size()];
    int32_t start = std::max<int32_t>(0, p.pos + static_cast<int32_t>(rng() % 4001) - 2000);
    int32_t len = 1 + static_cast<int32_t>(rng() % 20000);
    int32_t end = std::min<int64_t>(int64_t{start} + len, h->target_len[p.tid]);
    if (end <= start) end = start + 1;
    out.push_back({p.tid, start, end});
  }
  return out;
}

std::string regionText(const BamHeader* h, const Region& r) {
  return std::string(h->target_name[r.tid]) + ":" + std::to_string(r.start + 1) + "-" + std::to_string(r.end);
}

// The peer's records for all regions in order, from one command (a region
// list on the command line is served region by region, duplicates kept).
std::vector<std::string> peerRegions(const std::string& viewCmd, const BamHeader* h,
                                     const std::vector<Region>& regions) {
  std::string cmd = viewCmd;
  for (const Region& r : regions) cmd += " " + regionText(h, r);
  return bamtest::lines(bamtest::run(cmd + " 2>/dev/null"));
}

// Our records for a region, every overlapping record once (from = 0).
std::vector<std::string> fetch(BAMHandle::FetchState& fs, const BamHeader* h, const Region& r) {
  std::vector<std::string> out;
  fs.setRegion(r.tid, r.start, r.end, 0);
  for (; fs.current; fs.next()) {
    // A record that ends exactly at the region start counts as inside for
    // the fetch state; the peer's region query leaves it out.
    if (fs.current->end == r.start) continue;
    out.push_back(bamtest::samLine(fs.current, h));
  }
  return out;
}

TEST(FetchState, RandomRegionsEqualPeerRegions) {
  if (!onPath("samtools")) GTEST_SKIP() << "samtools not on PATH";
  ScratchDir dir;
  std::string bam = dir.file("in.bam");
  std::filesystem::copy_file(dataPath("index_test.bam"), bam);
  bool ok = false;
  bamtest::run("samtools index " + bam + " 2>/dev/null", &ok);
  ASSERT_TRUE(ok);
  std::unique_ptr<BAMHandle> h(openReadInput(bam, nullptr, true));
  ASSERT_NE(nullptr, h->header());
  std::vector<Placed> placed = readPlaced(*h);
  std::vector<Region> regions = randomRegions(placed, h->header(), 500);
  std::vector<std::string> theirs = peerRegions("samtools view " + bam, h->header(), regions);

  std::unique_ptr<BAMHandle> clone(h->clone());
  std::unique_ptr<BAMHandle::FetchState> fs(clone->newFetchState());
  size_t nonEmpty = 0;
  std::vector<std::string> ours;
  for (const Region& r : regions) {
    std::vector<std::string> one = fetch(*fs, h->header(), r);
    nonEmpty += !one.empty();
    ours.insert(ours.end(), one.begin(), one.end());
  }
  EXPECT_EQ(theirs, ours);
  EXPECT_GT(nonEmpty, 150u);
}

TEST(FetchState, ConsecutiveWindowsReadEachRecordOnceWithoutSeeking) {
  for (const char* name : {"index_test.bam", "records.bam"}) {
    ScratchDir dir;
    std::string bam = dir.file("in.bam");
    std::filesystem::copy_file(dataPath(name), bam);
    {
      BamIndex built(bam, "2");  // build and save in.bam.bai
    }
    std::unique_ptr<BAMHandle> h(openReadInput(bam, nullptr, true));
    ASSERT_NE(nullptr, h->header());
    std::vector<Placed> placed = readPlaced(*h);
    std::unique_ptr<BAMHandle> clone(h->clone());
    std::unique_ptr<BAMHandle::FetchState> fs(clone->newFetchState());
    const int32_t window = 1000000;
    std::vector<std::string> got;
    int64_t regionsRun = 0;
    for (int32_t tid = 0; tid < h->header()->n_targets; ++tid) {
      int32_t first = -1;
      for (const Placed& p : placed)
        if (p.tid == tid) {
          first = p.pos;
          break;
        }
      if (first < 0) continue;
      const int64_t seeksBefore = clone->stats().seeks;
      for (int64_t s = first / window * window; s < h->header()->target_len[tid]; s += window) {
        int32_t e = static_cast<int32_t>(std::min<int64_t>(s + window, h->header()->target_len[tid]));
        fs->setRegion(tid, static_cast<int32_t>(s), e, static_cast<int32_t>(s));
        ++regionsRun;
        for (; fs->current; fs->next()) got.push_back(bamtest::samLine(fs->current, h->header()));
      }
      // One positioning for the contig; every later window continues.
      EXPECT_LE(clone->stats().seeks - seeksBefore, 1) << name << " contig " << tid;
    }
    std::vector<std::string> want;
    for (const Placed& p : placed) want.push_back(p.line);
    EXPECT_EQ(want, got) << name;
    EXPECT_EQ(regionsRun, clone->stats().fills);

    // Then the unplaced reads, in two calls that continue one another.
    fs->setRegion(-1, 0, 0, 0);
    int64_t unplaced = 0;
    for (; fs->current && unplaced < 2; fs->next()) ++unplaced;
    if (fs->current) fs->clear();
    fs->setRegion(-1, 0, 0, 0);
    for (; fs->current; fs->next()) {
      EXPECT_EQ(-1, fs->current->tid);
      ++unplaced;
    }
    EXPECT_EQ(std::string(name) == "records.bam" ? 3 : 279, unplaced) << name;
    if (onPath("samtools")) {
      EXPECT_EQ(std::to_string(unplaced) + "\n", bamtest::run("samtools view -c " + bam + " '*'"));
    }
  }
}

TEST(FetchState, RegionEdgesAndHeldRecord) {
  ScratchDir dir;
  std::string bam = dir.file("in.bam");
  std::filesystem::copy_file(dataPath("records.bam"), bam);
  std::filesystem::copy_file(dataPath("records.bam.bai"), bam + ".bai");
  std::unique_ptr<BAMHandle> h(openReadInput(bam, nullptr, true));
  ASSERT_NE(nullptr, h->header());
  std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
  auto names = [&fs](int32_t tid, int32_t s, int32_t e, int32_t f) {
    std::vector<std::string> out;
    fs->setRegion(tid, s, e, f);
    for (; fs->current; fs->next()) out.push_back(bam1_qname(fs->current) + std::string("@") + std::to_string(fs->current->pos));
    return out;
  };
  // r001 covers [99, 109): a region starting at its end still returns it (end == start is not before).
  EXPECT_EQ((std::vector<std::string>{"r001@99"}), names(0, 109, 110, 0));
  // ... unless it starts before from; it is then skipped.
  int64_t skippedBefore = h->stats().skipped;
  EXPECT_EQ((std::vector<std::string>{}), names(0, 109, 110, 109));
  EXPECT_GT(h->stats().skipped, skippedBefore);
  // A record starting at the region end is not returned.
  EXPECT_EQ((std::vector<std::string>{"r001@99"}), names(0, 0, 149, 0));
  // Held record: after [0, 149) the next record (r002 at 149) waits in last and
  // starts the continuing window without a seek.
  ASSERT_NE(nullptr, fs->last);
  EXPECT_STREQ("r002", bam1_qname(fs->last));
  int64_t seeks = h->stats().seeks;
  EXPECT_EQ((std::vector<std::string>{"r002@149", "r003@199"}), names(0, 149, 299, 149));
  EXPECT_EQ(seeks, h->stats().seeks);
  // An empty window keeps its held record for the next one.
  EXPECT_EQ((std::vector<std::string>{}), names(0, 299, 299, 299));
  EXPECT_EQ((std::vector<std::string>{"r001@299"}), names(0, 299, 300, 299));
  // Unplaced after placed.
  EXPECT_EQ((std::vector<std::string>{"r010@-1", "r011@-1", "r011@-1"}), names(-1, 0, 0, 0));
}

TEST(FetchState, RegionWithoutIndexFails) {
  std::unique_ptr<BAMHandle> h(openReadInput(dataPath("range.bam"), nullptr, false));
  ASSERT_NE(nullptr, h->header());
  std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
  try {
    fs->setRegion(0, 0, 100, 0);
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_EQ("Error: Index not loaded for BAM file " + dataPath("range.bam") + "\n", e.what());
  }
  // Sequential reading still works.
  RecordPtr rec(newBamRecord());
  BamRecord* r = rec.get();
  int n = 0;
  while (h->readRecord(&r) > 0) ++n;
  EXPECT_EQ(112, n);
}

TEST(FetchState, CorruptRecordInsideRegionNamesTheFile) {
  // Uncompressed blocks keep the layout (and so the index) of the good file
  // for the corrupted one.
  ScratchDir dir;
  std::string bam = dir.file("bad.bam");
  std::string plain = bamtest::run("gzip -dc < " + dataPath("records.bam") + " 2>/dev/null");
  ASSERT_GT(plain.size(), 200u);
  const size_t headerLen = plain.find("r001") - 36;
  auto writeLevel0 = [&](const std::string& bytes) {
    IOHandle* io = openIOHandle(bam.c_str(), "w");
    ASSERT_NE(nullptr, io);
    BGZFHandle bg(io, 0);
    bg.write(bytes.data(), static_cast<int64_t>(headerLen));
    ASSERT_EQ(0, bg.flush());
    bg.write(bytes.data() + headerLen, static_cast<int64_t>(bytes.size() - headerLen));
    ASSERT_EQ(0, bg.close());
  };
  writeLevel0(plain);
  { BamIndex built(bam, "2"); }
  plain[headerLen + 12] = 1;  // the first record's l_qname
  writeLevel0(plain);
  std::unique_ptr<BAMHandle> h(openReadInput(bam, nullptr, true));
  ASSERT_NE(nullptr, h->header());
  std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
  try {
    fs->setRegion(0, 0, 1000, 0);
    FAIL();
  } catch (const RuntimeError& e) {
    std::string msg = e.what();
    EXPECT_NE(std::string::npos, msg.find(" Failed to read " + bam + ": empty query name\n")) << msg;
  }
}

TEST(FetchState, RecordBeforeItsPredecessorFailsTheRead) {
  // r003 (chr1:200) moved to 121, before r002 (chr1:150), in place: the
  // index of the sorted file still lets the file in. Whether a window holds
  // the moved record or starts after it (where it would pass for one before
  // the window), the read stops naming both positions.
  ScratchDir dir;
  std::string bam = dir.file("moved.bam");
  std::string plain = bamtest::run("gzip -dc < " + dataPath("records.bam") + " 2>/dev/null");
  auto writeLevel0 = [&](const std::string& bytes) {
    IOHandle* io = openIOHandle(bam.c_str(), "w");
    ASSERT_NE(nullptr, io);
    BGZFHandle bg(io, 0);
    bg.write(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(0, bg.close());
  };
  writeLevel0(plain);
  { BamIndex built(bam, "2"); }
  const int32_t moved = 120;
  std::memcpy(&plain[plain.find("r003") - 36 + 8], &moved, 4);
  writeLevel0(plain);
  for (int32_t start : {0, 160}) {
    std::unique_ptr<BAMHandle> h(openReadInput(bam, nullptr, true));
    ASSERT_NE(nullptr, h->header());
    std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
    try {
      for (fs->setRegion(0, start, 1000, start); fs->current; fs->next()) {
      }
      ADD_FAILURE() << start;
    } catch (const RuntimeError& e) {
      EXPECT_EQ("Error: " + bam + ": records out of order at chr1:121 (after 150)\n", e.what()) << start;
    }
  }
}

TEST(OpenReadInput, BadInputs) {
  ScratchDir dir;
  try {
    delete openReadInput(dir.file("missing.bam"), nullptr, false);
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_EQ("Error: Failed to open " + dir.file("missing.bam") + ": No such file or directory\n", e.what());
  }
  // A BAM without its index.
  std::string bam = dir.file("noindex.bam");
  std::filesystem::copy_file(dataPath("range.bam"), bam);
  try {
    delete openReadInput(bam, nullptr, true);
    FAIL();
  } catch (const InvalidArgument& e) {
    // Both names tried, and how to make an index.
    EXPECT_EQ("Error: Failed to load index file " + dir.file("noindex.bai") + ", No such file or directory (nor " +
                  bam + ".bai; make the index with: samtools index " + bam + ")",
              std::string(e.what()));
  }
  // Index with the .bam replaced by .bai is found.
  std::filesystem::copy_file(dataPath("range.bam.bai"), dir.file("noindex.bai"));
  std::unique_ptr<BAMHandle> h(openReadInput(bam, nullptr, true));
  EXPECT_EQ(112, h->totalReads());
  // CRAM content while CRAM is not built.
  std::string cram = dir.file("x.cram");
  {
    std::ofstream o(cram, std::ios::binary);
    o << "CRAM" << std::string(40, '\3');
  }
  EXPECT_TRUE(isCramFile(cram));
  try {
    delete openReadInput(cram, nullptr, false);
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_EQ("Error: Failed to open " + cram + ": CRAM support is not built yet\n", std::string(e.what()));
  }
  {
    std::ofstream o(dir.file("short.cram"), std::ios::binary);
    o << "CRAM" << std::string(10, '\3');
  }
  EXPECT_FALSE(isCramFile(dir.file("short.cram")));
  EXPECT_FALSE(isCramFile(dir.file("nothing")));
  // Text that is not BAM at all.
  std::string text = dir.file("text.bam");
  {
    std::ofstream o(text);
    o << "@HD\tVN:1.6\n";
  }
  std::unique_ptr<BAMHandle> t(openReadInput(text, nullptr, false));
  EXPECT_EQ(nullptr, t->header());
  EXPECT_EQ("corrupted or invalid header", t->errorString());
}

// Stands in for the CRAM layer: a BAM handle under the CRAM name.
int releasedRefs = 0;
const CramSupport kFakeCram = {
    [](IOHandle* io, const std::string& path) -> BAMHandle* {
      return io ? new BAMImpl(io, path) : new BAMImpl(path);
    },
    [](const std::string&, const char*, int32_t) -> BamIndexBase* { return nullptr; },
    [](FAHandle*) { ++releasedRefs; },
};

TEST(OpenReadInput, CramGoesThroughTheRegisteredSupport) {
  ScratchDir dir;
  std::string cram = dir.file("x.cram");
  {
    std::ofstream o(cram, std::ios::binary);
    o << "CRAM" << std::string(40, '\3');
  }
  registerCramSupport(kFakeCram);
  try {
    delete openReadInput(cram, nullptr, true);
    ADD_FAILURE() << "no exception";
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ("Error: cram input needs reference", e.what());
  }
  std::unique_ptr<BAMHandle> h(openReadInput(cram, nullptr, false));
  EXPECT_NE(nullptr, h);
  releaseCramRef(nullptr);
  EXPECT_EQ(1, releasedRefs);
  registerCramSupport(CramSupport{});
  EXPECT_EQ(nullptr, cramSupport());
  releaseCramRef(nullptr);  // nothing registered: nothing to release
  EXPECT_EQ(1, releasedRefs);
}

TEST(BamIndexBuild, OurIndexServesThePeer) {
  if (!onPath("samtools")) GTEST_SKIP() << "samtools not on PATH";
  ScratchDir dir;
  std::string ours = dir.file("ours.bam"), theirs = dir.file("theirs.bam");
  std::filesystem::copy_file(dataPath("index_test.bam"), ours);
  std::filesystem::copy_file(dataPath("index_test.bam"), theirs);
  bool ok = false;
  bamtest::run("samtools index " + theirs + " 2>/dev/null", &ok);
  ASSERT_TRUE(ok);
  { BamIndex built(ours, "2"); }
  // The peer folds small bins into their parents and fills its linear index
  // its own way, so those differ; the metadata and the unplaced count agree,
  // and the peer's queries through our index (below) give its own answers.
  BamIndex a(ours, "0"), b(theirs, "0");
  ASSERT_EQ(a.n_ref, b.n_ref);
  for (int32_t i = 0; i < a.n_ref; ++i) {
    EXPECT_EQ(a.linear[i].size(), b.linear[i].size()) << i;
    auto pa = a.bins[i].find(kBaiPseudoBin), pb = b.bins[i].find(kBaiPseudoBin);
    ASSERT_EQ(pa == a.bins[i].end(), pb == b.bins[i].end()) << i;
    if (pa != a.bins[i].end()) {
      EXPECT_EQ(pa->second, pb->second) << i;
    }
  }
  EXPECT_EQ(a.n_no_coor, b.n_no_coor);
  EXPECT_EQ(10000, a.totalReads());
  EXPECT_EQ(bamtest::run("samtools idxstats " + theirs + " 2>/dev/null"),
            bamtest::run("samtools idxstats " + ours + " 2>/dev/null"));

  std::unique_ptr<BAMHandle> h(openReadInput(ours, nullptr, true));
  ASSERT_NE(nullptr, h->header());
  std::vector<Region> regions = randomRegions(readPlaced(*h), h->header(), 500);
  std::vector<std::string> withOurs = peerRegions("samtools view -X " + ours + " " + ours + ".bai", h->header(), regions);
  std::vector<std::string> withTheirs = peerRegions("samtools view " + theirs, h->header(), regions);
  EXPECT_GT(withOurs.size(), 200u);
  EXPECT_EQ(withTheirs, withOurs);
}

TEST(BamIndexBuild, RefusesUnsortedFilesAndLongContigs) {
  ScratchDir dir;
  // records.bam rewritten with its first two records swapped.
  std::string bam = dir.file("unsorted.bam");
  {
    BAMImpl in(dataPath("records.bam"));
    in.open("r");
    ASSERT_EQ(0, in.readHeader());
    std::vector<RecordPtr> recs;
    for (;;) {
      BamRecord* r = nullptr;
      if (in.readRecord(&r) <= 0) {
        freeBamRecord(r);
        break;
      }
      recs.emplace_back(r);
    }
    std::swap(recs[1], recs[2]);
    BAMImpl w(bam);
    w.open("w");
    w.setHeader(in.header());
    ASSERT_EQ(0, w.writeHeader());
    for (auto& r : recs) ASSERT_GT(w.writeRecord(r.get()), 0);
    ASSERT_EQ(0, w.close());
  }
  try {
    BamIndex idx(bam, "2");
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ("Error: Read r002 is not sorted: 199 > 149 on refID 0\n", e.what());
  }
  // Load mode 1 builds a missing index and writes it under the .bai name.
  std::string good = dir.file("good.bam");
  std::filesystem::copy_file(dataPath("records.bam"), good);
  {
    BamIndex idx(good, "1");
    EXPECT_EQ(14, idx.totalReads());
  }
  EXPECT_TRUE(std::filesystem::exists(dir.file("good.bai")));

  // Contig lengths: 2^29 - 1 is indexed, 2^29 refused.
  for (uint32_t len : {(1u << 29) - 1, 1u << 29}) {
    std::string path = dir.file("long" + std::to_string(len) + ".bam");
    {
      BAMImpl w(path);
      w.open("w");
      char name[] = "big";
      char* names[] = {name};
      uint32_t lens[] = {len};
      char text[] = "";
      BamHeader hdr{1, names, lens, 0, text};
      w.setHeader(&hdr);
      ASSERT_EQ(0, w.writeHeader());
      ASSERT_EQ(0, w.close());
    }
    if (len < (1u << 29)) {
      EXPECT_NO_THROW(BamIndex(path, "2"));
    } else {
      EXPECT_THROW(BamIndex(path, "2"), RuntimeError);
      BAMImpl bam2(path);
      bam2.open("r");
      ASSERT_EQ(0, bam2.readHeader());
      EXPECT_THROW(bam2.setIndex(new BamIndex(path + ".bai", 1)), RuntimeError);
    }
  }
}

TEST(BamIndexBuild, SeekNoCoorWithoutMappedReadsRewinds) {
  if (!onPath("samtools")) GTEST_SKIP() << "samtools not on PATH";
  ScratchDir dir;
  std::string bam = dir.file("unmapped.bam");
  bool ok = false;
  bamtest::run("samtools view -b -o " + bam + " " + dataPath("records.bam") + " '*'", &ok);
  ASSERT_TRUE(ok);
  { BamIndex built(bam, "2"); }
  std::unique_ptr<BAMHandle> h(openReadInput(bam, nullptr, true));
  ASSERT_NE(nullptr, h->header());
  ASSERT_EQ(0, h->seekNoCoor());
  RecordPtr rec(newBamRecord());
  BamRecord* r = rec.get();
  ASSERT_GT(h->readRecord(&r), 0);
  EXPECT_STREQ("r010", bam1_qname(r));
  EXPECT_EQ(3, h->totalReads());
}

TEST(BamIndexLoad, BadIndexFilesNameTheFile) {
  ScratchDir dir;
  std::string bam = dir.file("x.bam");
  std::filesystem::copy_file(dataPath("range.bam"), bam);
  {
    std::ofstream o(bam + ".bai", std::ios::binary);
    o << "BAI";
  }
  try {
    BamIndex idx(bam, "0");
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_EQ("Error: Failed to read index file " + bam + ".bai, corrupted/truncated file at offset 3\n",
              std::string(e.what()));
  }
  {
    std::ofstream o(bam + ".bai", std::ios::binary | std::ios::trunc);
    o << "CSI\1 and more";
  }
  try {
    BamIndex idx(bam, "0");
    FAIL();
  } catch (const InvalidArgument& e) {
    EXPECT_EQ("Error: Incorrect bam index file format for file " + bam + ".bai\n", std::string(e.what()));
  }
}

}  // namespace
