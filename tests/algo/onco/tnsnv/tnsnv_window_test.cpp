// TNsnv's per-window work over the small committed cases
// (tests/e2e/data/onco/tnsnv, make_tnsnv_cases.py): counts, coverage and
// the five tracks per locus, the candidate list and locus status, the
// reference buffer, known-site marks and debug traces; the read helpers; and
// the VCF record and call-statistics row writers over hand-filled summaries,
// read back with bcftools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/onco/core/somatic_read_walk.h"
#include "algo/onco/tnsnv/tnsnv_engine.h"
#include "base/exception.h"
#include "readdata/fa_handle.h"
#include "test_paths.h"
#include "tests/algo/algo_build_util.h"
#include "tests/readdata/read/read_test_util.h"
#include "tests/readdata/scratch_dir.h"
#include "tests/readdata/vcf_test_util.h"

namespace {

const std::string kCases = std::string(QV_TESTS_DIR) + "/e2e/data/onco/tnsnv";
// Each name does three jobs: the stem of a "--<name>_out" option, the stem of the "<name>.wig"
// file and the key of the map that finish() returns.
const char* const kTracks[] = {"stdcov", "q20cov", "power", "tumor_depth", "normal_depth"};

// Only the four capitals have an index. Another letter gives npos, which the cast turns into -1,
// so check the base before using the result as a subscript.
int baseIndex(char b) { return static_cast<int>(std::string("ACGT").find(b)); }
// The alternate the cases use and the record tests write: the next letter of ACGT.
int altIndex(const TNsnvLocus& locus) { return (baseIndex(locus.refBase) + 1) % 4; }

// A track as {"contig:0-based position" -> value}, and its fixedStep lines.
struct Track {
  // Values stay as the printed text, so a comparison also covers the number of decimals.
  std::map<std::string, std::string> rows;
  int fixedSteps = 0;
};

// Positions are not written on the value lines: each one counts on from the last fixedStep header.
// After "fixedStep chrom=c1 start=9512 step=1" the next value is stored under "c1:9511", the one
// after it under "c1:9512".
Track parseTrack(const std::string& text) {
  Track t;
  std::istringstream in(text);
  std::string line, contig;
  long pos = 0;
  while (std::getline(in, line)) {
    if (line.rfind("track", 0) == 0) continue;
    if (line.rfind("fixedStep", 0) == 0) {
      ++t.fixedSteps;
      // 6 is the length of "chrom=" and, two lines on, 7 that of " start=". The contig is whatever
      // lies between them, so the header must carry the fields in this order.
      const size_t c = line.find("chrom=") + 6, s = line.find(" start=");
      contig = line.substr(c, s - c);
      // Wiggle starts are 1-based and the keys 0-based. stol stops at the blank before "step=".
      pos = std::stol(line.substr(s + 7)) - 1;
      continue;
    }
    t.rows[contig + ":" + std::to_string(pos++)] = line;
  }
  return t;
}

using vcftest::run;

// Fixture that runs the algo in process. A test calls pair() or build(), then shard() for each
// region in genome order, then finish() to get the tracks. A second build in one test writes to
// the same paths in the scratch directory, so results of the first must be read before it.
class TNsnvWindow : public testing::Test {
 protected:
  // DebugTraces sets this variable for the whole process; left in place it would reach the tests
  // that run after it.
  void TearDown() override { unsetenv("dbgloc"); }

  // The algo over the case BAMs with the five tracks, the call statistics
  // and out.vcf.gz in the scratch directory, initialised.
  TNsnv* build(const std::vector<std::string>& bams, std::vector<std::string> args) {
    // The previous algo goes first, before the inputs it ran on are reopened for the new one.
    algo_.reset();
    std::vector<std::string> paths;
    for (const std::string& b : bams) paths.push_back(kCases + "/" + b);
    inputs_.open(ctx_, reference_.get(), paths);
    // The algo's name leads the argument list and the output VCF closes it as the positional
    // argument, so options from the caller land between the two.
    args.insert(args.begin(), "TNsnv");
    for (const char* t : kTracks) {
      args.push_back(std::string("--") + t + "_out");
      args.push_back(dir_.file(std::string(t) + ".wig"));
    }
    args.insert(args.end(), {"--call_stats_out", dir_.file("cs.txt"), dir_.file("out.vcf.gz")});
    // Whatever the build prints to stderr is dropped. gtest allows one stderr capture at a time,
    // so a test must start its own capture after build() returns.
    testing::internal::CaptureStderr();
    algo_ = buildAlgo(&ctx_, args);
    testing::internal::GetCapturedStderr();
    TNsnv* a = static_cast<TNsnv*>(algo_.get());
    a->init();
    return a;
  }
  TNsnv* pair(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--dbsnp",
                                     kCases + "/dbsnp.vcf.gz", "--cosmic", kCases + "/cosmic.vcf.gz"};
    // Extra options follow the sample and known-site options and still precede the track outputs
    // that build() appends.
    args.insert(args.end(), extra.begin(), extra.end());
    return build({"tumor.bam", "normal.bam"}, args);
  }

  // [start, end) of contig as one shard stepped as the walker steps it;
  // visit(engine) after each step; the result is merged.
  void shard(const char* contig, uint32_t start, uint32_t end, uint32_t step = 1000,
             const std::function<void(TNsnv::Engine&)>& visit = nullptr) {
    // The worker context points at this local. The engine is declared after both and therefore
    // destroyed before them.
    const Contig whole{contig, 0, reference_->findContig(contig)->length};
    AlgoContext w = ctx_;
    // The index keeps rising over the whole test, also across a second build(), as nothing sets it
    // back.
    w.shard = Shard{contig, start, end, 0, shardIndex_++, nullptr};
    w.currentContig = &whole;
    std::unique_ptr<Algo::Engine> engine(algo_->createEngine(&w));
    ctx_.readCache->setContig(contig);
    engine->start();
    // The engine says how far back it needs reads. That start is asked for before the first step
    // and again after each one, and the cache is moved to it before process() runs.
    uint32_t low = engine->windowStart();
    for (uint32_t pos = start; pos < end; pos += step) {
      // The last step is cut to the shard's end: 0 to 4033 in steps of 137 finishes with 3973 to
      // 4033, 60 bases.
      const uint32_t stepEnd = std::min(pos + step, end);
      if (low < stepEnd) ctx_.readCache->moveWindow(low, stepEnd);
      engine->process(pos, stepEnd);
      low = engine->windowStart();
      // After a step the engine needs nothing before the step's end, so the next window begins
      // exactly there.
      EXPECT_EQ(low, stepEnd);
      if (visit) visit(static_cast<TNsnv::Engine&>(*engine));
    }
    // end() hands over the shard's result and merge() takes it at once, so shards are merged in
    // the order the test calls them.
    algo_->merge(w.shard, engine->end());
  }
  void wholeContigs(uint32_t step = 1000) {
    shard("c1", 0, 12000, step);
    shard("c2", 0, 500, step);
  }
  // The wiggle files are read only after the algo's own finish(), when its output is complete.
  std::map<std::string, Track> finish() {
    algo_->finish();
    std::map<std::string, Track> tracks;
    for (const char* t : kTracks) tracks[t] = parseTrack(slurp(dir_.file(std::string(t) + ".wig")));
    return tracks;
  }
  char ref(const char* contig, uint32_t pos) {
    char c = 'N';
    EXPECT_EQ(reference_->getSequence(contig, pos, pos + 1, &c), 1);
    return c;
  }

  // Members are destroyed from the last to the first: the algo goes before the context, the inputs
  // and the reference it was built on, and the scratch directory goes last.
  ScratchDir dir_;
  std::unique_ptr<FAHandle> reference_ = std::make_unique<FAHandle>((kCases + "/ref.fa").c_str());
  AlgoTestInputs inputs_;
  AlgoContext ctx_;
  std::unique_ptr<Algo> algo_;
  int32_t shardIndex_ = 0;
};

// The counting cases of make_tnsnv_cases.py, one row each: the tumor and
// normal depth and stdcov at a 0-based position, or no row ("-").
TEST_F(TNsnvWindow, CountsPerLocus) {
  struct Case {
    const char* what;
    const char* at;
    const char* td;
    const char* nd;
    const char* stdcov;
  };
  // The rows around 9000 pin the coverage limits from both sides. Tumor 14 with normal 8 is
  // covered and 13 with 7 is not. At a dbSNP site the normal needs more: 19 passes at 9005 and 18
  // fails at 9015, while 18 passes at 9020 off dbSNP. A COSMIC entry lifts the stricter limit, so
  // 8 is enough at 9040 but not at 9030.
  const std::vector<Case> cases = {
      {"insert 80 counts 80 bases", "c1:1079", "1", "0", "0"},
      {"insert 80: the rest untouched", "c1:1080", "-", "-", "-"},
      {"insert 150 not clipped", "c1:2099", "1", "0", "0"},
      {"insert -200: nothing before the mate", "c1:3019", "-", "-", "-"},
      {"insert -200 from the mate on", "c1:3020", "1", "0", "0"},
      {"overlapping mates count once", "c1:4055", "1", "0", "0"},
      {"the first mate's quality 3 loses", "c1:4060", "1", "0", "0"},
      {"the second mate's quality 3 loses", "c1:4070", "1", "0", "0"},
      {"both quality 3: the first mate's fails", "c1:4080", "0", "0", "0"},
      {"tumor mates disagree: nothing", "c1:5060", "0", "0", "0"},
      {"tumor mates disagree the other way", "c1:5070", "0", "0", "0"},
      {"normal mates disagree: the alternate", "c1:6060", "0", "1", "0"},
      {"normal: first shows the alternate", "c1:6070", "0", "1", "0"},
      {"normal: deletion under the reference", "c1:6080", "0", "0", "0"},
      {"normal: deletion under an alternate", "c1:6090", "0", "1", "0"},
      {"normal: second mate's deletion", "c1:6100", "0", "0", "0"},
      {"tumor: deletion under an alternate", "c1:7090", "0", "0", "0"},
      {"mapping quality 0 touches only", "c1:8000", "0", "0", "0"},
      {"a read's N base", "c1:8460", "0", "0", "0"},
      {"reference N", "c1:8500", "-", "-", "-"},
      {"reference R", "c1:8520", "-", "-", "-"},
      {"soft-masked reference", "c1:8530", "1", "0", "0"},
      {"tumor 14, normal 19 at dbSNP", "c1:9005", "14", "19", "1"},
      {"normal 18 at dbSNP", "c1:9015", "14", "18", "0"},
      {"normal 18 elsewhere", "c1:9020", "14", "18", "1"},
      {"normal 8 at dbSNP", "c1:9030", "14", "8", "0"},
      {"normal 8 at dbSNP and COSMIC", "c1:9040", "14", "8", "1"},
      {"tumor 14, normal 8", "c1:9074", "14", "8", "1"},
      {"tumor 13, normal 7", "c1:9075", "13", "7", "0"},
      {"the gap", "c1:9510", "-", "-", "-"},
      {"mapping quality 255 dropped", "c1:10000", "-", "-", "-"},
      {"SEQ * dropped", "c1:10400", "-", "-", "-"},
      {"all soft clips: no span", "c1:10600", "-", "-", "-"},
      {"insert 0 not clipped", "c1:10899", "1", "0", "0"},
      {"insert -2^31: clipped to its mate", "c1:11049", "-", "-", "-"},
      {"insert -2^31 from the mate on", "c1:11050", "1", "0", "0"},
      {"a read of 500 bases", "c1:11799", "1", "0", "0"},
      {"contig start", "c2:0", "1", "0", "0"},
      {"contig end", "c2:499", "1", "1", "0"},
  };
  pair();
  wholeContigs();
  auto tracks = finish();
  auto value = [&](const char* track, const char* at) {
    // find() rather than operator[], because a lookup must not add a row. The "-" cases would
    // otherwise grow three of the tracks and break the size comparison below.
    auto it = tracks[track].rows.find(at);
    return it == tracks[track].rows.end() ? std::string("-") : it->second;
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value("tumor_depth", c.at), c.td) << c.what;
    EXPECT_EQ(value("normal_depth", c.at), c.nd) << c.what;
    EXPECT_EQ(value("stdcov", c.at), c.stdcov) << c.what;
  }
  // Every track holds the same rows; a block per gap (the gap at 9510 among them).
  for (const char* t : kTracks) EXPECT_EQ(tracks[t].rows.size(), tracks["stdcov"].rows.size()) << t;
  EXPECT_EQ(tracks["stdcov"].fixedSteps, 19);
  // 0-based 9510 is 1-based 9511, so the block before the gap ends at 9510 and the new one starts
  // at 9512.
  EXPECT_NE(slurp(dir_.file("stdcov.wig")).find("0\nfixedStep chrom=c1 start=9512 step=1\n0\n"), std::string::npos);
  EXPECT_EQ(value("q20cov", "c1:9005"), "0");  // 14 tumor bases of quality 30
  // The power at a covered pair is the tumor's power at its depth times the normal's at its own.
  // 9005 is a dbSNP site, hence the dbSNP variant for the normal. Formatting with the track's six
  // decimals allows a comparison as text.
  char power[32];
  snprintf(power, sizeof power, "%.6f",
           static_cast<TNsnv*>(algo_.get())->tumorPower().power(14) *
               static_cast<TNsnv*>(algo_.get())->dbsnpNormalPower().power(19));
  EXPECT_EQ(value("power", "c1:9005"), power);
}

TEST_F(TNsnvWindow, QualityThresholdAndVerboseBlocks) {
  // At 4080 both mates have quality 3: depth 0 under the default in CountsPerLocus, 1 here, so a
  // base that equals the minimum counts. The verbose option gives each row its own fixedStep line,
  // which makes blocks and rows equal in number.
  pair({"--min_base_qual", "3", "--verbose_wiggle_file"});
  shard("c1", 4000, 5000);
  auto tracks = finish();
  EXPECT_EQ(tracks["tumor_depth"].rows["c1:4080"], "1");
  EXPECT_EQ(tracks["tumor_depth"].fixedSteps, static_cast<int>(tracks["tumor_depth"].rows.size()));
}

TEST_F(TNsnvWindow, TumorOnlyAndDetectPon) {
  // The same two loci count nothing in the paired run of CountsPerLocus; with detect_pon,
  // disagreeing mates yield one base, an alternate.
  build({"tumor.bam"}, {"--detect_pon"});
  // The cases' alternate of a reference base is the next letter of ACGT.
  const int r5060 = baseIndex(ref("c1", 5060)), r5070 = baseIndex(ref("c1", 5070));
  shard("c1", 5000, 6000, 1000, [&](TNsnv::Engine& e) {
    // Mates that disagree: the second mate's alternate; at 5070, where the
    // second shows the reference, the first mate's alternate.
    const TNsnvLocus& a = e.loci()[60];
    // loci() is indexed from the window's start, so offset 70 of the window at 5000 is position
    // 5070.
    const TNsnvLocus& b = e.loci()[70];
    EXPECT_EQ(a.tumorCount[(r5060 + 1) % 4], 1);
    EXPECT_EQ(a.tumor_depth, 1);
    EXPECT_EQ(b.tumorCount[(r5070 + 1) % 4], 1);
    EXPECT_EQ(b.tumor_depth, 1);
  });
  shard("c1", 9000, 10000);
  auto tracks = finish();
  EXPECT_EQ(tracks["stdcov"].rows["c1:9030"], "1");  // no normal: tumor 14 suffices
  // Tumor depth is 13 here, one short of the limit, which holds without a normal too.
  EXPECT_EQ(tracks["stdcov"].rows["c1:9075"], "0");
  char power[32];
  snprintf(power, sizeof power, "%.6f", static_cast<TNsnv*>(algo_.get())->tumorPower().power(14));
  EXPECT_EQ(tracks["power"].rows["c1:9030"], power);
  for (const auto& [at, v] : tracks["q20cov"].rows) EXPECT_EQ(v, "0") << at;
  for (const auto& [at, v] : tracks["normal_depth"].rows) EXPECT_EQ(v, "0") << at;
}

TEST_F(TNsnvWindow, CandidatesStatusAndKnownSites) {
  // Every candidate passes the initial-LOD screen that follows.
  pair({"--min_init_tumor_lod", "-100"});
  const char r9060 = ref("c1", 9060);
  // Visited twice, for the windows at 8000 and 9000. The first has no candidate and returns early;
  // the offsets further down belong to the second.
  shard("c1", 8000, 10000, 1000, [&](TNsnv::Engine& e) {
    const auto& loci = e.loci();
    const auto& status = e.locusStatus();
    if (e.windowFrom() == 8000) {
      EXPECT_EQ(status[500], kLocusBadReference);
      EXPECT_EQ(status[520], kLocusBadReference);
      EXPECT_EQ(status[530], kLocusNoAlleleFraction);  // soft-masked, reference bases only
      // The list closes with the window's end as an extra entry, so a window without candidates
      // still holds one element, here 9000.
      EXPECT_EQ(e.candidates(), std::vector<uint32_t>{9000});
      return;
    }
    // One alternate base among 14 tumor bases.
    EXPECT_EQ(e.candidates(), (std::vector<uint32_t>{9060, 10000}));
    // prefixCounts()[i] is the number of candidates before offset i. The candidate at offset 60 is
    // therefore first counted at 61, and the entry at 1000, one past the last locus, is the
    // window's total.
    EXPECT_EQ(e.prefixCounts()[60], 0);
    EXPECT_EQ(e.prefixCounts()[61], 1);
    EXPECT_EQ(e.prefixCounts()[1000], 1);
    const TNsnvLocus& l = loci[60];
    EXPECT_EQ(l.refBase, r9060);
    // The expected alternate is the letter after the reference one, wrapping from T to A. The
    // letter after that has no reads at this locus, hence the low fraction status below.
    const int r = static_cast<int>(std::string("ACGT").find(r9060)), k = (r + 1) % 4;
    EXPECT_EQ(l.allele_status[r], kAlleleReference);
    EXPECT_DOUBLE_EQ(l.alleleFraction[k], 1.0 / 14);
    EXPECT_EQ(l.allele_status[k], kAlleleAlive);
    EXPECT_EQ(l.allele_status[(k + 1) % 4], kAlleleLowFraction);
    // Two dbSNP records at one position: the later ID.
    EXPECT_STREQ(loci[5].dbsnpId, "rs9005b");
    // Both known-site bits are masked out together, so this also shows that COSMIC is not set at
    // 9005.
    EXPECT_EQ(loci[5].flags & (kLocusDbsnp | kLocusCosmic), kLocusDbsnp);
    EXPECT_EQ(loci[40].flags & (kLocusDbsnp | kLocusCosmic), kLocusDbsnp | kLocusCosmic);
    // The position after a known site stays unmarked: a mark covers just its own base.
    EXPECT_EQ(loci[41].flags & kLocusDbsnp, 0);
    EXPECT_EQ(loci[5].flags & (kLocusTouched | kLocusCovered), kLocusTouched | kLocusCovered);
  });
  finish();
}

TEST_F(TNsnvWindow, OutAllLocus) {
  pair({"--out_all_locus"});
  int windows = 0;
  shard("c1", 0, 2000, 1000, [&](TNsnv::Engine& e) {
    // Every A/C/G/T locus, touched or not; also a window without reads.
    ++windows;
    // 1000 loci plus the closing window end. The assertion leaves the visitor before the element
    // accesses if the size is wrong.
    ASSERT_EQ(e.candidates().size(), 1001u);
    EXPECT_EQ(e.candidates()[0], e.windowFrom());
    EXPECT_EQ(e.prefixCounts()[1000], 1000);
  });
  // Without this count the test would also pass if the visitor never ran.
  EXPECT_EQ(windows, 2);
  finish();
}

TEST_F(TNsnvWindow, ReferenceBufferCoversEveryRead) {
  pair();
  // Steps of 100 make the windows shorter than the read, so the window at 11700 sees a read that
  // began four windows earlier.
  shard("c1", 11000, 12000, 100, [&](TNsnv::Engine& e) {
    if (e.windowFrom() != 11700) return;
    // The 500-base read from 11300 reaches further back than the flank.
    EXPECT_EQ(e.referenceStart(), 11300u);
    EXPECT_EQ(e.referenceAt(11300), ref("c1", 11300));
    EXPECT_EQ(e.referenceAt(11299), 'N');
    EXPECT_EQ(e.referenceAt(11999), ref("c1", 11999));
    EXPECT_EQ(e.referenceAt(12000), 'N');  // past the contig
  });
  shard("c2", 0, 500, 100, [&](TNsnv::Engine& e) {
    if (e.windowFrom() == 0) {
      // 350 bases before position 0 would wrap around in unsigned arithmetic; the start stops at
      // 0.
      EXPECT_EQ(e.referenceStart(), 0u);
      return;
    }
    if (e.windowFrom() != 400) return;
    // 400 less the flank of 350. No read here starts early enough to move it further back.
    EXPECT_EQ(e.referenceStart(), 50u);
    EXPECT_EQ(e.referenceAt(499), ref("c2", 499));
    EXPECT_EQ(e.referenceAt(500), 'N');
    // 849 is the last position of the flank after the window: 500 + 350 - 1. The contig ends at
    // 499, so the buffer is padded with N from there.
    EXPECT_EQ(e.referenceAt(849), 'N');
  });
  finish();
}

// The tracks do not depend on where windows and shards start.
TEST_F(TNsnvWindow, TracksIndependentOfWindows) {
  pair();
  wholeContigs(1000);
  algo_->finish();
  // Kept as text in memory, because the second pair() writes to the same files.
  std::vector<std::string> whole;
  for (const char* t : kTracks) whole.push_back(slurp(dir_.file(std::string(t) + ".wig")));
  pair();
  shard("c1", 0, 4033, 137);
  // The border at 6070 falls on a locus where the normal mates disagree, so joining mates is
  // tested across shards as well. 137 and 59 do not divide their shards, which shifts the window
  // edges and leaves a short last step.
  shard("c1", 4033, 6070, 59);
  shard("c1", 6070, 12000, 1000);
  shard("c2", 0, 500, 250);
  algo_->finish();
  for (size_t i = 0; i < whole.size(); ++i)
    EXPECT_EQ(slurp(dir_.file(std::string(kTracks[i]) + ".wig")), whole[i]) << kTracks[i];
}

TEST_F(TNsnvWindow, DebugTraces) {
  struct Case {
    // A region, or "*" for everywhere, then "#" and the trace level.
    const char* dbgloc;
    int levelLines;  // "debugLevel=" lines of the window c1:9000-10000
    bool dbsnpTrace;
    bool readDump;
  };
  // Another contig or level 0 prints nothing. Level 1 over everything prints a line for each of
  // the 1000 loci and the dbSNP events but no reads. Level 4 over ten positions prints ten lines
  // and the read dump.
  const Case cases[] = {
      {"c2#1", 0, false, false},
      {"*#1", 1000, true, false},
      {"c1:9001-9010#4", 10, false, true},
      {"c1:9001-9010#0", 0, false, false},
  };
  for (const Case& c : cases) {
    // Set before pair(), so that the build and the shard both run under the setting.
    setenv("dbgloc", c.dbgloc, 1);
    pair();
    // Starts after pair(), whose own capture has ended by then; two open captures would abort the
    // test program.
    testing::internal::CaptureStderr();
    shard("c1", 9000, 10000);
    const std::string err = testing::internal::GetCapturedStderr();
    int lines = 0;
    // Moving on by one character keeps find() from returning the same match again.
    for (size_t at = 0; (at = err.find("debugLevel=", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, c.levelLines) << c.dbgloc;
    // The same line twice in a row: the case file has two dbSNP records at this position.
    EXPECT_EQ(err.find("dbsnp event c1:9005-9006\ndbsnp event c1:9005-9006\n") != std::string::npos, c.dbsnpTrace)
        << c.dbgloc;
    EXPECT_EQ(err.find("single reads in c1:9000-10000 35\n0\t") != std::string::npos, c.readDump) << c.dbgloc;
    EXPECT_EQ(err.find("\ttd00\t0\tc1\t9001\t60\t100M\tc1\t0\t0\t") != std::string::npos, c.readDump) << c.dbgloc;
    EXPECT_EQ(err.find("overlaps reads in c1:9000-10000 0\n") != std::string::npos, c.readDump) << c.dbgloc;
    if (c.levelLines == 1000) {
      EXPECT_NE(err.find("debugLevel=1 at c1:9999\n"), std::string::npos);
      // The depths of the dbSNP site 9005, where a normal of 19 just counts as covered.
      EXPECT_NE(err.find("tumor_final_depth=14 normal_final_depth=19 isTumorCovered=t isNormalCovered=t "
                         "isGermline=t noNormal=f covered=t\n"),
                std::string::npos);
    }
    finish();
  }
}

// A reference cut short: a window that reads the missing part stops the run
// naming reference and contig; a window without reads reads none of it
// unless out_all_locus.
TEST_F(TNsnvWindow, TruncatedReference) {
  const std::string cut = dir_.file("cut.fa");
  // Only the sequence is cut. The index is copied whole and still describes c2 in full, so the
  // shortage shows up when its bases are read and not when the reference is opened.
  spill(cut, slurp(kCases + "/ref.fa").substr(0, 12500));
  spill(cut + ".fai", slurp(kCases + "/ref.fa.fai"));
  // Must come before pair(), which opens the inputs with this reference.
  reference_ = std::make_unique<FAHandle>(cut.c_str());
  const std::string message = "Error: TNsnv: failed to read contig c2 from reference " + cut;
  for (bool all : {false, true}) {
    pair(all ? std::vector<std::string>{"--out_all_locus"} : std::vector<std::string>{});
    testing::internal::CaptureStderr();
    if (all) {
      // With out_all_locus each locus needs its reference base, so even a window without reads
      // hits the missing part.
      EXPECT_THROW(shard("c2", 200, 300), RuntimeError);
    } else {
      shard("c2", 200, 300);
    }
    try {
      // This window has reads, so it fails in both modes. The exception leaves shard() before
      // merge(), and the loop does not call finish() on the incomplete run.
      shard("c2", 400, 500);
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    testing::internal::GetCapturedStderr();
  }
  algo_.reset();
}

TEST(TNsnvReads, ClipsDeletionsAndIndels) {
  struct Case {
    const char* what;
    // SAM flag bits: 0x1 paired, 0x8 mate unmapped, 0x10 read reverse, 0x20 mate reverse. 0x21 is
    // thus a forward read with a reverse mate, 0x11 the opposite, and 0x31 has both reverse.
    uint32_t flag;
    const char* cigar;
    int32_t mpos;
    int32_t isize;
    // Half-open, like the read's own span of [100, 200). A forward read ends at its start plus the
    // insert's magnitude: 80 gives 180 and -30 gives 130. A reverse read starts at its mate, 120
    // or 150. The span stays whole when the insert is 0 or longer than the read, when the mate
    // sits on the read's last base, or when the pair is not one mapped forward and one mapped
    // reverse mate.
    uint32_t from, to;  // the clipped span
  };
  // Reads at 100, mate fields on contig 0.
  const std::vector<Case> cases = {
      {"forward, insert 80", 0x21, "100M", 100, 80, 100, 180},
      {"forward, insert 100", 0x21, "100M", 100, 100, 100, 200},
      {"forward, insert 101", 0x21, "100M", 100, 101, 100, 200},
      {"forward, mate + insert before the read", 0x21, "100M", 10, 80, 100, 200},
      {"forward, negative insert", 0x21, "100M", 150, -30, 100, 130},
      {"reverse, insert -200, mate at 120", 0x11, "100M", 120, -200, 120, 200},
      {"reverse, mate at the read's end", 0x11, "100M", 199, -200, 100, 200},
      {"insert 0", 0x21, "100M", 120, 0, 100, 200},
      {"insert -2^31", 0x11, "100M", 150, INT32_MIN, 150, 200},
      {"same strands", 0x31, "100M", 120, -50, 100, 200},
      {"mate unmapped", 0x29, "100M", 100, 50, 100, 200},
      {"not paired", 0x20, "100M", 100, 50, 100, 200},
  };
  for (const Case& c : cases) {
    RecordSpec s;
    s.flag = c.flag;
    s.cigar = c.cigar;
    s.mtid = 0;
    s.mpos = c.mpos;
    s.isize = c.isize;
    auto r = makeRead(s);
    // The span goes in as the full read and is narrowed in place.
    uint32_t from = r->pos, to = r->end;
    insertSizeClip(*r, from, to);
    EXPECT_EQ(from, c.from) << c.what;
    EXPECT_EQ(to, c.to) << c.what;
  }
  RecordSpec s;
  // From position 100: the soft clip uses no reference, 10M covers 100-109, 2D removes 110-111,
  // 10M covers 112-121, the insertion uses none, 5M covers 122-126 and 3D removes 127-129.
  s.cigar = "5S10M2D10M1I5M3D5M";
  auto r = makeRead(s);
  std::vector<uint32_t> deleted;
  deletedPositions(*r, deleted);
  EXPECT_EQ(deleted, (std::vector<uint32_t>{110, 111, 127, 128, 129}));
  EXPECT_TRUE(cigarHasIndel(r->nCigar, r->cigar));
  // The insert-size clip cuts the second deletion away.
  s.flag = 0x21;
  s.mtid = 0;
  s.mpos = 100;
  // An insert of 20 ends the span at 120, between the two deletions. The vector still holds five
  // positions from the call above and must come back with two, so the function replaces its
  // contents.
  s.isize = 20;
  deletedPositions(*makeRead(s), deleted);
  EXPECT_EQ(deleted, (std::vector<uint32_t>{110, 111}));
  // Soft clips alone do not count as an indel.
  s.cigar = "10S80M10S";
  auto plain = makeRead(s);
  EXPECT_FALSE(cigarHasIndel(plain->nCigar, plain->cigar));
  deletedPositions(*plain, deleted);
  EXPECT_TRUE(deleted.empty());

  char* text = nullptr;
  size_t size = 0;
  // The stream sets text and size when it is flushed or closed, so they are read only after
  // fclose(); the buffer is then the caller's to free.
  FILE* out = open_memstream(&text, &size);
  s.name = "q";
  s.cigar = "4M";
  // 0x163 is 0x100 + 0x63, and the dump prints 99, which is 0x63: the secondary bit is left out.
  // Quality 30 prints as '?', character 63, and both positions come out 1-based.
  s.flag = 0x163;
  s.qual = 30;
  dumpRead(out, *makeRead(s), "chr1");
  fclose(out);
  EXPECT_STREQ(text, "q\t99\tchr1\t101\t60\t4M\tchr1\t101\t20\tACGT\t????\n");
  free(text);
}

// A call-statistics row into a string.
std::string row(const TNsnv::Engine& e, uint32_t position, const LocusSummary& s, const AltCandidate& c) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  e.writeCallStatsRow(out, position, s, c);
  fclose(out);
  // Built from the size, after fclose() has settled both pointer and length.
  std::string r(text, size);
  free(text);
  return r;
}

// A scored candidate at a locus of the window.
LocusSummary scored(const TNsnvLocus& locus, int alt) {
  // Zeroed first, so what is not set below stays 0. In particular no failure reason is set, which
  // makes the candidate a KEEP or PASS until a test adds one.
  LocusSummary s{};
  // A copy: tests may change its flags without touching the engine's own locus.
  s.locus = locus;
  s.locus.flags |= kLocusCovered;
  s.tumor_depth = 27;
  s.normal_depth = 31;
  s.t_final_count = 27;
  s.t_base_count = 30;
  s.t_qual_count = 27;
  s.t_qual_mapq0_count = 3;
  s.t_noisy_read_count = 2;
  s.total_reads = 58;
  s.map_Q0_reads = 3;
  s.t_q20_count = 25;
  s.n_q20_count = 30;
  s.power = 0.5;
  s.tumor_power = 0.75;
  s.normal_power = s.normal_power_nsp = 2.0 / 3;
  s.normal_power_wsp = 0.25;
  AltCandidate& c = s.alt[alt];
  c.alt_allele = "ACGT"[alt];
  c.tumor_f = 7.0 / 27;
  c.init_t_lod = 12.25;
  c.t_lod_fstar = 10.5;
  c.tumor_lod_margin = 4.2;
  c.contaminant_lod = -1.5;
  c.t_final_depth = 27;
  c.t_alt_count = 7;
  c.t_ref_count = 20;
  // Over 7 alternate reads this is a mean of 33.4, the BQ of 33 in the VCF record.
  c.t_alt_sum = 234;
  c.t_ref_sum = 700;
  c.tumor_alt_fpir_median = 5;
  c.tumor_alt_fpir_mad = 0;
  // -1 stands for no value and is printed as n/a.
  c.tumor_alt_rpir_median = -1;
  c.tumor_alt_rpir_mad = -1;
  c.t_ref_max_mapq = 60;
  c.t_alt_max_mapq = 59;
  c.n_ref_count = 30;
  c.n_ref_sum = 900;
  c.normal_f = 0;
  c.init_n_lod = 7.2;
  c.normal_lod_margin = 5.0;
  c.normal_best_gt = 0;
  // The first two are the reference reads by strand, 11 + 9 = 20, the last two the alternate
  // reads, 4 + 3 = 7, in agreement with the counts above.
  c.strand_bias_counts[0] = 11;
  c.strand_bias_counts[1] = 9;
  c.strand_bias_counts[2] = 4;
  c.strand_bias_counts[3] = 3;
  return s;
}

TEST_F(TNsnvWindow, CallStatisticsRows) {
  pair();
  // The three bases after position 0, the right half of the sequence context. The left half would
  // lie before the contig and is printed as dashes.
  const std::string c2 = [&] {
    std::string b(3, 'N');
    reference_->getSequence("c2", 1, 4, b.data());
    return b;
  }();
  // The context of position 8652 is 8649 to 8655 with an x in the middle. 8649 lies before the
  // buffer, so only two real bases are fetched for the left side.
  std::string n8650(2, 'N'), n8653(3, 'N');
  reference_->getSequence("c1", 8650, 8652, n8650.data());
  reference_->getSequence("c1", 8653, 8656, n8653.data());
  shard("c2", 0, 500, 500, [&](TNsnv::Engine& e) {
    LocusSummary s = scored(e.loci()[0], 1);
    AltCandidate& c = s.alt[1];
    // Position 0: three '-'; one alternate offset: medians, MADs 0; none reverse: n/a.
    const std::string got = row(e, 0, s, c);
    const std::string want = "c2\t1\t---x" + c2 + "\t" + std::string(1, s.locus.refBase) +
                             "\tC\tTUMOR\tNORMAL\t0\tNOVEL\tCOVERED\t0.500000\t0.750000\t0.666667\t0.666667\t"
                             "0.250000\t58\t3\t12.250000\t10.500000\t0.000000\t0.000000\t0.259259\t0.020000\t"
                             "-1.500000\t25\t20\t7\t700\t234\t60\t59\t0\t0\tAA\t7.200000\t0.000000\t30\t30\t0\t900\t"
                             "0\t0.000000\t0.000000\t(11,9,4,3)\t5.000000\t0.000000\tn/a\tn/a\t0\t\tKEEP\n";
    EXPECT_EQ(got, want);
    // 50 tabs separate 51 columns; a value that is empty still keeps its column.
    EXPECT_EQ(std::count(got.begin(), got.end(), '\t'), 50);
    // Bits 0, 4 and 11. The names appear in bit order, and a nonzero mask turns KEEP into REJECT.
    c.failure_reasons = 0x011 | 0x800;
    // The median decides for the pair: its MAD is still 0 here, yet both columns print n/a.
    c.tumor_alt_fpir_median = -1;
    c.tumor_alt_rpir_median = 7.5;
    c.tumor_alt_rpir_mad = 2.5;
    EXPECT_NE(row(e, 0, s, c).find("\tn/a\tn/a\t7.500000\t2.500000\t0\tfstar_tumor_lod,normal_lod,triallelic_site\t"
                                   "REJECT\n"),
              std::string::npos);
  });
  shard("c1", 9000, 10000, 1000, [&](TNsnv::Engine& e) {
    // Before the buffer: 'N'. Site kinds from the locus flags.
    ASSERT_EQ(e.referenceStart(), 8650u);
    LocusSummary s = scored(e.loci()[40], 0);
    EXPECT_EQ(row(e, 8652, s, s.alt[0]).rfind("c1\t8653\tN" + n8650 + "x" + n8653 + "\t", 0), 0u);
    EXPECT_NE(row(e, 9040, s, s.alt[0]).find("\tDBSNP+COSMIC\tCOVERED\t"), std::string::npos);
    // Clears one bit and keeps the rest, so the same locus now counts as COSMIC only. The cast is
    // there because ~ promotes to int.
    s.locus.flags &= static_cast<uint8_t>(~kLocusDbsnp);
    EXPECT_NE(row(e, 9040, s, s.alt[0]).find("\tCOSMIC\t"), std::string::npos);
    s = scored(e.loci()[5], 0);
    // Takes back the covered flag that scored() sets on its copy.
    s.locus.flags &= static_cast<uint8_t>(~kLocusCovered);
    EXPECT_NE(row(e, 9005, s, s.alt[0]).find("\tDBSNP\tUNCOVERED\t"), std::string::npos);
  });
  finish();
  // Tumor only: normal name "none", the best normal genotype of no reads "TT".
  build({"tumor.bam"}, {"--tumor_sample", "TUMOR"});
  shard("c1", 9000, 10000, 1000, [&](TNsnv::Engine& e) {
    LocusSummary s = scored(e.loci()[60], 2);
    s.alt[2].normal_best_gt = 9;
    const std::string got = row(e, 9060, s, s.alt[2]);
    EXPECT_NE(got.find("\tTUMOR\tnone\t0\tNOVEL\t"), std::string::npos) << got;
    EXPECT_NE(got.find("\tTT\t7.200000\t"), std::string::npos) << got;
  });
  finish();
}

TEST(TNsnvRecords, ObservedInNormalsCount) {
  // The result is the sum of the AC list: "AC=3,2" gives 5. The key must match as a whole, so MAC
  // and AC_X are ignored, and it may stand anywhere in INFO. Without an AC field the count is 0.
  const std::vector<std::pair<const char*, int>> cases = {
      {"AC=3,2;AF=0.1", 5}, {"AF=0.1", 0}, {"MAC=4;AC=1", 1}, {"AF=0.1;AC=1,2", 3},
      {"AC=7", 7},          {"DB;AC=2", 2}, {"AC_X=4", 0},    {".", 0},
  };
  for (const auto& [info, count] : cases) {
    // A string of its own, since parse() takes a writable buffer; it outlives the use of the
    // event.
    std::string line = std::string("c1\t10\t.\tA\tC\t.\tPASS\t") + info;
    VCFCacheEvent e;
    ASSERT_EQ(e.parse(line.data()), 0);
    EXPECT_EQ(observedInNormalsCount(&e), count) << info;
  }
  EXPECT_EQ(observedInNormalsCount(nullptr), 0);
}

// Records over hand-filled summaries, read back with bcftools.
TEST_F(TNsnvWindow, VcfRecords) {
  if (!onPath("bcftools") || !onPath("tabix")) GTEST_SKIP() << "bcftools or tabix not on PATH";
  const std::string vcf = dir_.file("out.vcf.gz");
  const std::string fields = "%POS %ID %REF %ALT %QUAL %FILTER %INFO/DB %INFO/VT %INFO/SOMATIC";
  // Error output joins the captured text, so a bcftools failure shows up in the comparison. The
  // doubled backslash leaves \n for bcftools to expand.
  const std::string samples = "[ %GT:%AD:%FA:%DP:%BQ:%SS]\\n' " + vcf + " 2>&1";
  const std::string query = "bcftools query -f '" + fields + samples;
  const std::string moreQuery = "bcftools query -f '" + fields + " %INFO/NLOD %INFO/TLOD" + samples;
  auto body = [&] { return run("zcat " + vcf + " | grep -v '^#'"); };
  // Records at the dbSNP site 9005 and at 9060 of the window c1:9000-10000.
  auto write = [&](const std::function<void(TNsnv::Engine&, LocusSummary&, LocusSummary&)>& fill) {
    shard("c1", 9000, 10000, 1000, [&](TNsnv::Engine& e) {
      LocusSummary dbsnp = scored(e.loci()[5], altIndex(e.loci()[5]));
      LocusSummary plain = scored(e.loci()[60], altIndex(e.loci()[60]));
      fill(e, dbsnp, plain);
    });
    finish();
    // The order of the redirections matters: stderr goes to the captured output and only then
    // stdout to /dev/null. An empty result means bcftools read the file without a complaint.
    EXPECT_EQ(run("bcftools view " + vcf + " 2>&1 >/dev/null"), "");
  };
  // Returns a reference into the summary, so what a test assigns through it is what gets written.
  auto alt = [](LocusSummary& s) -> AltCandidate& { return s.alt[altIndex(s.locus)]; };
  const char r5 = ref("c1", 9005), r60 = ref("c1", 9060);
  const std::string site5 = std::string(1, r5) + " " + "ACGT"[(baseIndex(r5) + 1) % 4];
  const std::string site60 = std::string(1, r60) + " " + "ACGT"[(baseIndex(r60) + 1) % 4];

  // PASS at a dbSNP site; REJECT with failures 0 and 4, no alternate read.
  pair();
  write([&](TNsnv::Engine& e, LocusSummary& dbsnp, LocusSummary& plain) {
    e.writeVcfRecord(9005, dbsnp, alt(dbsnp));
    alt(plain).failure_reasons = 0x011;
    // With no alternate reads there is no mean quality to form, and BQ is left missing. The
    // fraction stays at 0.259 because it comes from tumor_f and not from the counts.
    alt(plain).t_alt_count = 0;
    e.writeVcfRecord(9060, plain, alt(plain));
  });
  // Without more_info_in_vcf the filter is a plain REJECT whatever the reasons, and QUAL stays
  // missing. Positions are 1-based here.
  EXPECT_EQ(run(query), "9006 rs9005b " + site5 + " . PASS 1 SNP 1 0/1:20,7:0.259:27:33:2 0/0:30,0:0:31:.:0\n" +
                               "9061 . " + site60 + " . REJECT . . . 0/1:20,0:0.259:27:.:. 0/0:30,0:0:31:.:.\n");
  const std::string lines = body();
  EXPECT_NE(lines.find("\tDB;SOMATIC;VT=SNP\tGT:AD:BQ:DP:FA:SS\t0/1:20,7:33:27:0.259:2\t0/0:30,0:.:31:0.000:0\n"),
            std::string::npos)
      << lines;
  // The tumor without alternate reads has no BQ; the normal's is ".".
  EXPECT_NE(lines.find("\t.\tREJECT\t.\tGT:AD:BQ:DP:FA\t0/1:20,0:.:27:0.259\t0/0:30,0:.:31:0.000\n"),
            std::string::npos)
      << lines;
  // The call statistics got the same two rows.
  const std::string cs = slurp(dir_.file("cs.txt"));
  // writeVcfRecord() was the only call made, so it is what adds the call-statistics rows too.
  EXPECT_NE(cs.find("\nc1\t9006\t"), std::string::npos);
  EXPECT_NE(cs.find("\tfstar_tumor_lod,normal_lod\tREJECT\n"), std::string::npos);
  // The index is there after finish() and lists only the contig that has records.
  EXPECT_EQ(run("tabix -l " + vcf), "c1\n");

  // more_info_in_vcf: failure names in bit order, QUAL, NLOD, TLOD, the ratios
  // (0 for the normal's zero divisors).
  pair({"--more_info_in_vcf"});
  write([&](TNsnv::Engine& e, LocusSummary&, LocusSummary& plain) {
    alt(plain).failure_reasons = 0x011;
    e.writeVcfRecord(9060, plain, alt(plain));
  });
  // QUAL combines the two margins as error probabilities: 10^-4.2 + 10^-5.0 is about 7.31e-5, and
  // -10 times its log10 is 41.36.
  EXPECT_EQ(run(moreQuery), "9061 . " + site60 + " 41.36 fstar_tumor_lod;normal_lod . . . 7.2 10.5" +
                                   " 0/1:20,7:0.259:27:33:. 0/0:30,0:0:31:.:.\n");
  // The tumor's ratios follow from scored(): 0.100 is 3/30, 0.111 is 3/27 and 0.074 is 2/27.
  EXPECT_NE(body().find("\t41.36\tfstar_tumor_lod;normal_lod\tNLOD=7.20;TLOD=10.50\t"
                        "GT:AD:BQ:DP:FA:RLOWBQ:RMAPQ0:RSC\t0/1:20,7:33:27:0.259:0.100:0.111:0.074\t"
                        "0/0:30,0:.:31:0.000:0.000:0.000:0.000\n"),
            std::string::npos)
      << body();

  // Tumor only: one column; QUAL from the tumor term alone.
  build({"tumor.bam"}, {"--tumor_sample", "TUMOR", "--more_info_in_vcf"});
  write([&](TNsnv::Engine& e, LocusSummary&, LocusSummary& plain) { e.writeVcfRecord(9060, plain, alt(plain)); });
  EXPECT_EQ(run("bcftools query -l " + vcf), "TUMOR\n");
  // Ten times the tumor margin of 4.2, with no normal term to lower it.
  EXPECT_NE(body().find("\t42.00\tPASS\tNLOD=7.20;SOMATIC;TLOD=10.50;VT=SNP\tGT:AD:BQ:DP:FA:RLOWBQ:RMAPQ0:RSC:SS\t"
                        "0/1:20,7:33:27:0.259:0.100:0.111:0.074:2\n"),
            std::string::npos)
      << body();
}

}  // namespace
