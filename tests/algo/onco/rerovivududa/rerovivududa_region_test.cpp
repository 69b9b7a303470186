// RErovivududa from the locus evaluation to one region: the locus edge cases
// under this caller's settings, the assembler choice by mode and depth, the
// pieces a shard owns at a shard edge (driven as the walker drives an
// engine), and reference read failures.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/assembly_result_set.h"
#include "algo/assembler/haplotype.h"
#include "algo/onco/core/somatic_region_steps.h"
#include "algo/onco/rerovivududa/rerovivududa_test_util.h"
#include "algo/onco/scan_reads.h"
#include "algo/onco/scoped_env.h"
#include "readdata/read/read_clip.h"

namespace {

using namespace rerovivududa_test;
using scan_test::ScanReads;

// The window is half-open, and the reference string and every per-locus array begin at kStart, so
// position 150 sits at index 50.
constexpr uint32_t kStart = 100;
constexpr uint32_t kEnd = 200;

// One row: the caller's options, the reads over [100, 200) (A bases, C at
// 150, N at 160), the target interval's end, and what position pos shows.
struct LocusRow {
  const char* what;
  Args options;
  std::function<void(ScanReads&)> reads;
  // Exclusive end of the target interval, which starts at 0. The last row sets it to 145 and looks
  // at position 145, the first base outside.
  uint32_t targetEnd;
  uint32_t pos;
  // 0 means that no check turned the locus down. It does not by itself make the locus active: the
  // out-of-target row has status 0 and activity 0.0.
  int32_t status;
  int32_t tumorAlt;
  // Tumor and normal reads together, so 10 + 10 tumor and 30 normal reads give 50. With the normal
  // ignored, the same kind of pile-up gives 20.
  int32_t depth;
  // Bit 0 of the evidence flags. It stays false when there are no normal reads and also when
  // --ignore_normal_lod_loc leaves them out.
  bool normalCovered;
  double activity;
};

// A paired forward read over [100, 200) whose reverse mate starts at 120.
void pairedForward(ScanReads& r, int32_t insert) {
  // Flag 0x1 marks the read as paired and 0x20 its mate as reverse; with 0x10 clear the read
  // itself is forward. An insert of 80 ends the fragment at 100 + 80 = 180, so 179 still counts
  // and 180 does not. An insert of 150 would end at 250, past the read's own end at 200, so
  // nothing is cut.
  Read& read = r.add(true, 100, "100M");
  read.flag = 0x1 | 0x20;
  read.mpos = 120;
  read.isize = insert;
}

TEST_F(RErovivududaEngineTest, LocusEdgeCases) {
  std::string ref(kEnd - kStart, 'A');
  ref[150 - kStart] = 'C';
  ref[160 - kStart] = 'N';
  // Reads start at 140 and span [140, 160), so all of them cover 145. Alt reads carry a changed
  // base there; the reference reads of the normal pass position 0, which lies outside the read and
  // changes nothing.
  auto alts = [](int tumorAlt, int tumorRef, int normalAlt, int normalRef, uint8_t normalMapq = 60) {
    return [=](ScanReads& r) {
      for (int i = 0; i < tumorAlt; ++i) r.add(true, 140, "20M", 145);
      for (int i = 0; i < tumorRef; ++i) r.add(true, 140, "20M");
      for (int i = 0; i < normalAlt; ++i) r.add(false, 140, "20M", 145, 'G', 30, normalMapq);
      for (int i = 0; i < normalRef; ++i) r.add(false, 140, "20M", 0, 'G', 30, normalMapq);
    };
  };
  // Both read shapes span [140, 162), and the deletion removes 150 and 151, so position 150 has
  // depth 20 with 10 reads for the deletion. The bases have quality 40, yet the deletion counts at
  // a minimum of 29 and is lost at 30: it behaves like a base of quality 30 under a strict
  // comparison, not like its neighbours.
  auto deletions = [](ScanReads& r) {
    for (int i = 0; i < 10; ++i) r.add(true, 140, "10M2D10M", 0, 'G', 40);
    for (int i = 0; i < 10; ++i) r.add(true, 140, "22M", 0, 'G', 40);
  };
  // Neighbouring rows differ in one setting or input where possible, so a failure points at one
  // rule. The two rows with a heterozygous normal show this: 15 of 30 normal reads with the alt
  // reject the locus, and ignoring the normal makes it active again.
  const LocusRow rows[] = {
      {"N reference", {}, [](ScanReads& r) { for (int i = 0; i < 20; ++i) r.add(true, 150, "20M", 160, 'T'); },
       kEnd, 160, kLocusNotBase, 20, 20, false, 0.0},
      {"bases at min_base_qual: no coverage, depth counted", {},
       [](ScanReads& r) { for (int i = 0; i < 10; ++i) r.add(true, 140, "20M", 145, 'G', 10); }, kEnd, 145,
       kLocusNoTumor, 0, 10, false, 0.0},
      {"deletion at min_base_qual 29", {"--min_base_qual", "29"}, deletions, kEnd, 150, 0, 10, 20, false, 1.0},
      {"deletion at min_base_qual 30", {"--min_base_qual", "30"}, deletions, kEnd, 150, kLocusLowFraction, 0, 20,
       false, 0.0},
      {"insert 80 cuts at start + 80", {}, [](ScanReads& r) { pairedForward(r, 80); }, kEnd, 180, kLocusNoTumor, 0, 0,
       false, 0.0},
      {"insert 80 keeps the fragment", {}, [](ScanReads& r) { pairedForward(r, 80); }, kEnd, 179, kLocusLowFraction, 0,
       1, false, 0.0},
      {"insert 150 is not cut", {}, [](ScanReads& r) { pairedForward(r, 150); }, kEnd, 180, kLocusLowFraction, 0, 1,
       false, 0.0},
      {"heterozygous normal", {}, alts(10, 10, 15, 15), kEnd, 145, kLocusNormalEvidence, 10, 50, true, 0.0},
      {"ignore_normal_lod_loc", {"--ignore_normal_lod_loc", "1"}, alts(10, 10, 15, 15), kEnd, 145, 0, 10, 20, false,
       1.0},
      {"normal reads of MAPQ 0 count", {}, alts(10, 10, 15, 15, 0), kEnd, 145, kLocusNormalEvidence, 10, 50, true,
       0.0},
      {"no normal read: active without normal", {}, alts(10, 10, 0, 0), kEnd, 145, 0, 10, 20, false, 1.0},
      {"clean normal: active after the check", {}, alts(10, 10, 0, 30), kEnd, 145, 0, 10, 50, true, 1.0},
      {"out of target: depth only", {}, alts(10, 10, 0, 0), 145, 145, 0, 10, 20, false, 0.0},
  };
  for (const LocusRow& row : rows) {
    SCOPED_TRACE(row.what);
    // The engine serves to turn options into settings and sample indices. The scan under test is a
    // separate object configured from those settings, so no BAM reads enter the counts.
    RErovivududa::Engine* e = engine(with(row.options));
    ActiveLocusScan scan;
    scan.configure(e->locus_scan().settings());
    ScanReads reads(ref, kStart);
    // The scan tells tumor from normal by sample index, so the synthetic reads must carry the
    // indices that the engine's settings were made with.
    reads.tumor.sampleIndex = e->tumor_sample_index();
    reads.normal.sampleIndex = e->normal_sample_index();
    row.reads(reads);
    const Contig target{"w20", 0, row.targetEnd};
    // A copy, so that the row's shard and target do not leak into the fixture's context. The copy
    // points at the local target, which has to outlive the scan call.
    AlgoContext ctx = walker_;
    ctx.shard.contig = "w20";
    ctx.shard.interval = &target;
    LocusWindowArrays out;
    scanLocusWindow(ctx, scan, kStart, kEnd, ref.data(), reads.list, true, out);
    const size_t i = row.pos - kStart;
    EXPECT_EQ(scan.locus_status()[i], row.status);
    EXPECT_EQ(scan.locus_evidence()[i].tumor_alt_count, row.tumorAlt);
    EXPECT_EQ(scan.locus_evidence()[i].depth, row.depth);
    // The depth is written twice, into the scan's own evidence and into the caller's output array,
    // and both must agree.
    EXPECT_EQ(out.depth[i], row.depth);
    EXPECT_EQ((scan.locus_evidence()[i].flags & 1u) != 0, row.normalCovered);
    EXPECT_EQ(out.activity[i], row.activity);
  }
}

TEST_F(RErovivududaEngineTest, DefaultSettingsOfTheScan) {
  RErovivududa::Engine* e = engine(kPair);
  const ActiveLocusScan::Settings& s = e->locus_scan().settings();
  EXPECT_EQ(s.tumor_index, e->tumor_sample_index());
  EXPECT_TRUE(s.has_normal);
  EXPECT_EQ(s.locus_min_map_qual, 20);
  EXPECT_EQ(s.min_base_qual, 10);
  // Compared with the float literal, because the setting holds the value rounded to float; a
  // double 1e-5 would not compare equal.
  EXPECT_EQ(s.min_tumor_allele_frac, 1e-5f);
  EXPECT_EQ(s.min_init_tumor_lod, 4.0f);
  EXPECT_EQ(s.min_normalLOD_active, 1.0);
  EXPECT_EQ(s.max_normalAlt_active, 4);
  EXPECT_EQ(s.max_fisher_pv_active, 0.0);
  EXPECT_FALSE(s.ignore_normal_lod_loc);
  // Tumor only: the normal never rejects a locus.
  engine_.reset();
  // The first engine was released above because it was created from the earlier algorithm and
  // context, which this open and build set up anew for a single-sample run.
  open(kSomatic + "ref.fa", {kSomatic + "tumor.bam"});
  build({"--tumor_sample", "TUMOR"})->init();
  walker_ = ctx_;
  walker_.currentContig = &contig_;
  engine_.reset(static_cast<RErovivududa::Engine*>(algo_->createEngine(&walker_)));
  EXPECT_FALSE(engine_->locus_scan().settings().has_normal);
}

// The engine with its region steps open to the tests; processActiveRegion
// records the pieces instead when recording.
class RegionEngine : public RErovivududa::Engine {
 public:
  using RErovivududa::Engine::Engine;
  using RErovivududa::Engine::assembleRegion;
  const std::vector<char>& refBases() const { return refBases_; }
  int32_t refStart() const { return refStart_; }

  bool recording = false;
  // Half-open [start, end) pairs in the order in which the engine hands them over. They pile up
  // across shards until the test clears them.
  std::vector<std::pair<uint32_t, uint32_t>> pieces;

  void processActiveRegion(const char* contig, uint32_t start, uint32_t end) override {
    // With recording off the call goes on to the real processing, which the bookkeeping test
    // relies on. With it on no assembly runs, so shard edges can be compared over the whole contig
    // cheaply.
    if (!recording) return RErovivududa::Engine::processActiveRegion(contig, start, end);
    pieces.emplace_back(start, end);
  }
};

class RErovivududaRegionTest : public RErovivududaEngineTest {
 protected:
  // The fixture's engine_ owns the engine; the returned pointer is a typed view of it and ends
  // with the next call. The context is copied after init, and the contig is set before the engine
  // is constructed on it.
  RegionEngine* regionEngine(const Args& args) {
    openPair();
    build(args)->init();
    walker_ = ctx_;
    contig_ = {"w20", 0, 60000};
    walker_.currentContig = &contig_;
    auto* e = new RegionEngine(&walker_, algo_.get());
    engine_.reset(e);
    return e;
  }
  // One shard as the walker runs it: 1,000-base steps, the read window moved
  // to what the engine asks for, the result merged.
  void runShard(uint32_t start, uint32_t end) {
    cache_->setContig("w20");
    cache_->setOwnedRange(start, end);
    walker_.shard.interval = &contig_;
    startShard(start, end);
    // The lowest position that still has to be in the read window. It moves forward with the steps
    // but never ahead of what the engine asks to keep.
    uint32_t low = engine_->windowStart();
    const uint32_t high = std::min(engine_->windowEnd(), contig_.end);
    for (uint32_t pos = start; pos < end; pos += 1000) {
      const uint32_t stepEnd = std::min(pos + 1000, end);
      // Each step loads its own bases plus the shard's right margin. If the engine's window ends
      // 700 past the shard, the step ending at 1000 needs reads up to 1700; at the contig end high
      // equals end and the margin is 0.
      const uint32_t needEnd = stepEnd + (high > end ? high - end : 0);
      if (low < needEnd) cache_->moveWindow(low, needEnd);
      low = stepEnd;
      engine_->process(pos, stepEnd);
      // The engine's window start is read again after the step, since a region still open at the
      // step's end may need reads from before it. Without the minimum the next move would drop
      // them.
      low = std::min(low, engine_->windowStart());
    }
    // end() closes the shard and yields its result, and merge takes that result over.
    algo_->merge(walker_.shard, engine_->end());
  }
};

TEST_F(RErovivududaRegionTest, APieceStraddlingAShardStartBelongsToTheShardOfItsStart) {
  RegionEngine* e = regionEngine(kPair);
  e->recording = true;
  runShard(0, 60000);
  const auto whole = e->pieces;
  ASSERT_GT(whole.size(), 20u);
  // The piece over the planted SNV at 49,941 (1-based), cut by a shard edge 50 bases after its start.
  std::pair<uint32_t, uint32_t> edge{0, 0};
  // The planted 1-based 49,941 is 49940 in 0-based half-open terms. If no piece covers it, edge
  // stays {0, 0} and the next assertion fails.
  for (const auto& p : whole)
    if (p.first <= 49940 && 49940 < p.second) edge = p;
  ASSERT_GT(edge.second, edge.first + 50);
  const uint32_t S = edge.first + 50;
  e->pieces.clear();
  runShard(0, S);
  const auto first = e->pieces;
  e->pieces.clear();
  runShard(S, 60000);
  const auto second = e->pieces;
  // The first shard must report the piece whole, with an end beyond S, rather than cut at its own
  // edge.
  EXPECT_NE(std::find(first.begin(), first.end(), edge), first.end());
  for (const auto& p : second) EXPECT_GE(p.first, S);
  std::vector<std::pair<uint32_t, uint32_t>> both = first;
  both.insert(both.end(), second.begin(), second.end());
  // Comparing the ordered lists catches a lost piece, a piece reported by both shards and a piece
  // whose ends moved.
  EXPECT_EQ(both, whole);
  algo_->finish();
}

TEST_F(RErovivududaRegionTest, RegionBookkeepingAndDepthWindow) {
  // Mode 5 selects neither assembler, so the test exercises the region bookkeeping without
  // depending on haplotypes.
  RegionEngine* e = regionEngine(with({"--assemble_mode", "5"}));
  startShard(0, 60000);
  cache_->setContig("w20");
  cache_->moveWindow(5200, 5800);
  // Locus activity is computed first, over a range that holds the region and its padding, so the
  // depth of the region is there when it is processed.
  e->calcLociActivity(5200, 5700);
  e->processActiveRegion("w20", 5440, 5515);
  EXPECT_EQ(e->last_region_start(), 5440u);
  EXPECT_EQ(e->last_region_end(), 5515u);
  // The reference window is the padded region.
  EXPECT_EQ(e->refBases().size(), 275u);
  // 100 bases of padding on each side: [5440, 5515) becomes [5340, 5615), which is the 75 + 200 =
  // 275 bases checked above.
  EXPECT_EQ(e->refStart(), 5340);
  algo_->merge(walker_.shard, e->end());
  algo_->finish();
}

// The assembly's debug text of the padded region [5340, 5615) around the
// planted C>G at 5,478 (1-based), at depth.
class RErovivududaAssembly : public RErovivududaRegionTest {
 protected:
  std::string assemble(const Args& options, int32_t depth, bool withClips = true) {
    // Debug level 4 at every location makes the assembly write the trace that the tests read. It
    // is set before the engine is built, because the build parses the variable, and it holds until
    // the function returns.
    ScopedEnv dbgloc("dbgloc", "*#4");
    RegionEngine* e = regionEngine(with(options));
    startShard(0, 60000);
    cache_->setContig("w20");
    cache_->moveWindow(5340, 5615);
    const GenomeLoc X{5340, 5615, "w20"};
    std::list<Read*> reads;
    EXPECT_EQ(e->fetchRegion(X, reads), 275);
    std::vector<ReadClip> clips;
    // The clips are what the assembler receives. Leaving them empty gives it a region without read
    // evidence, although the reads were fetched.
    if (withClips) collectRegionClips(X, 10, 2, 20, reads, clips);
    Haplotype refHap;
    setReferenceHaplotype(refHap, e->refBases().data(), e->refBases().size(), X);
    result_ = std::make_unique<AssemblyResultSet>();
    // Capture covers the assembly call alone, so output from building or merging cannot satisfy a
    // text check.
    testing::internal::CaptureStderr();
    e->assembleRegion(X, refHap, clips, *result_, depth);
    const std::string text = testing::internal::GetCapturedStderr();
    // The shard is closed and the run finished each time, since the tests call this helper
    // repeatedly with new options.
    algo_->merge(walker_.shard, e->end());
    algo_->finish();
    return text;
  }
  std::unique_ptr<AssemblyResultSet> result_;
};

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

TEST_F(RErovivududaAssembly, ChoiceByModeAndDepth) {
  struct Row {
    const char* mode;
    const char* below;  // "fg hc" at depth 50
    const char* equal;  // at depth = resample_depth (10,000)
  };
  const Row rows[] = {{"0", "f t", "f t"}, {"1", "f t", "t f"}, {"2", "t f", "t f"}, {"3", "t t", "t t"},
                      {"4", "f t", "t f"}, {"5", "f f", "f f"}, {"9", "f t", "t f"}, {"13", "f f", "f f"}};
  for (const Row& r : rows) {
    // The depth is passed in rather than taken from the reads, so both cases assemble the same
    // data. Modes 1, 4 and 9 switch at exactly 10,000, which pins the comparison as inclusive.
    for (const int32_t depth : {50, 10000}) {
      SCOPED_TRACE(testing::Message() << "mode " << r.mode << " depth " << depth);
      const std::string text = assemble({"--assemble_mode", r.mode}, depth);
      const std::string want = depth == 50 ? r.below : r.equal;
      EXPECT_TRUE(has(text, std::string("doFeatureAssemble=") + want[0] + " doHCAssemble=" + want[2] + "\n"))
          << text.substr(0, 400);
      // The flags line shows what was chosen, this trace what really ran; want[0] stands for the
      // feature graph and want[2] for the other assembler.
      EXPECT_EQ(has(text, "after hc assembler"), want[2] == 't');
      // Read threading finds the planted G, so mode 4 adds no feature graph.
      EXPECT_EQ(has(text, "after fg assembler"), want[0] == 't');
    }
  }
}

TEST_F(RErovivududaAssembly, EventsOfTheRegionAndTheMultiKmerAssembler) {
  // The reference dump carries its score (the verbose flag); the planted G is in a haplotype.
  std::string text = assemble({}, 50);
  EXPECT_TRUE(has(text, "extened active region w20:5341-5615\nrefHaplotype : "));
  bool carried = false;
  // Index 5477 - 5340 = 137 is the planted base. The length test comes first: a haplotype of 275
  // bases is long enough for the index.
  for (const Haplotype* h : result_->haplotypes) carried |= h->len == 275 && h->bases[5477 - 5340] == 'G';
  EXPECT_TRUE(carried);
  // Mode 9: the multi-k-mer assembler at the smallest k-mer size.
  text = assemble({"--assemble_mode", "9", "--kmer_sizes", "25,12"}, 50);
  // The list is given as 25,12, so the smallest size is found by value and not by its place in the
  // list.
  EXPECT_TRUE(has(text, "minKmerSize=12 ")) << text.substr(0, 300);
  // Mode 4 without clips: read threading keeps the reference alone, so the feature graph runs as well.
  text = assemble({"--assemble_mode", "4"}, 50, false);
  EXPECT_TRUE(has(text, "after hc assembler, got 1 haplotypes"));
  EXPECT_TRUE(has(text, "after fg assembler"));
  // Mode 1 does not.
  text = assemble({"--assemble_mode", "1"}, 50, false);
  // At depth 50 modes 1 and 4 make the same first choice; they differ in whether an assembly that
  // finds nothing new falls back to the feature graph.
  EXPECT_FALSE(has(text, "after fg assembler"));
}

TEST(RErovivududaReference, ReadFailureIsAnErrorPastTheEndIsNothing) {
  char dir[] = "/tmp/rerovivududa_ref_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string cut = std::string(dir) + "/cut.fa";
  {
    std::ifstream in(kSomatic + "ref.fa");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The FASTA is cut to 30,000 characters while its index is copied whole, so the index promises
    // bases that the file lacks. Both output streams are temporaries, closed at the end of their
    // statements and thus flushed before the handle opens the files.
    std::ofstream(cut) << text.substr(0, 30000);
    std::ifstream fai(kSomatic + "ref.fa.fai");
    std::ofstream(cut + ".fai") << fai.rdbuf();
  }
  {
    // The inner scope closes the reference before the directory is removed.
    FAHandle reference(cut.c_str());
    std::vector<char> bases;
    EXPECT_EQ(readRegionReference(reference, "RErovivududa", "w20", 100, 200, bases), 100);
    EXPECT_EQ(bases.size(), 100u);
    // A start at the contig's end and an empty range both return 0 without throwing, unlike a read
    // that ought to succeed and cannot.
    EXPECT_EQ(readRegionReference(reference, "RErovivududa", "w20", 60000, 60100, bases), 0);
    EXPECT_EQ(readRegionReference(reference, "RErovivududa", "w20", 500, 500, bases), 0);
    try {
      // 40,000 lies within the indexed contig but past the cut, so this has to throw, and the
      // message must name the caller, the contig and the file.
      readRegionReference(reference, "RErovivududa", "w20", 40000, 40100, bases);
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find("RErovivududa: failed to read contig w20 of reference " + cut),
                std::string::npos)
          << e.what();
    }
  }
  ASSERT_EQ(system(("rm -rf " + std::string(dir)).c_str()), 0);
}

}  // namespace
