/*
 * Runs the whole SV core on a small genome with known rearrangements and checks the output file,
 * the stderr text and what is left in the temporary directory. CoreScene plants the junctions as
 * evidence and holds the arguments of RunSvCore as fields. A test changes those fields, calls
 * run(), then reads the result through records(), columnLine(), breakendLines() or err. Another
 * run() on the same scene replaces both the output and err, so anything to be compared across runs
 * is saved first. The opening test covers how parameters become settings and a list of stages,
 * without running the core.
 */
#include "algo/sv/sv_core.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "algo/sv/sv_stage_two.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "readdata/fa_handle.h"
#include "tests/algo/sv/sv_call_scene.h"
#include "tests/algo/sv/sv_core_scene.h"
#include "tests/readdata/scratch_dir.h"

namespace sv {
namespace {

using svtest::Breakpoint;
using svtest::leftClip;
using svtest::rightClip;

// The mode supplies defaults that sv_type can override. Mode 0 gives FUS, an unlimited size and
// mapping quality 6; mode 1 gives DEL INV DUP, 1000000 and -1. In sv_type, case does not matter
// and "-FUS" takes a type out of ALL. Stage 12 appears in the one case with a map command.
TEST(SvCoreSettings, WorkingValuesAndStages) {
  struct Case {
    int32_t synMode;
    const char* svType;
    bool mapCommand;
    const char* types;  // DEL INV DUP FUS switches
    std::vector<int> stages;
    int32_t maxSvSize;
    float minMapQ;
  };
  const Case cases[] = {
      {0, "", false, "FUS", {1, 2, 3, 5, 8, 9, 10, 11, 13}, 2147483647, 6.0f},
      {1, "", false, "DEL INV DUP", {1, 2, 3, 4, 5, 6, 7, 8, 13}, 1000000, -1.0f},
      {1, "FUS", false, "FUS", {1, 2, 3, 4, 5, 8, 9, 13}, 1000000, -1.0f},
      {0, "del", false, "DEL", {1, 2, 3, 5, 7, 8, 10, 11, 13}, 2147483647, 6.0f},
      {1, "ALL,-FUS", true, "DEL INV DUP", {1, 2, 3, 4, 5, 6, 7, 8, 12, 13}, 1000000, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.synMode) + " " + c.svType);
    TNsv::OncoSVAlgoParam p;
    p.block.syn_mode = c.synMode;
    p.sv_type = c.svType;
    const SvCoreSettings s = svCoreSettings(p);
    std::string types;
    for (const auto& [on, name] : {std::pair{s.del, "DEL"}, std::pair{s.inv, "INV"}, std::pair{s.dup, "DUP"},
                                   std::pair{s.fus, "FUS"}})
      if (on) types += types.empty() ? name : std::string(" ") + name;
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(svCoreStagesToRun(s, c.mapCommand), c.stages);
    EXPECT_EQ(s.maxSvSize, c.maxSvSize);
    EXPECT_EQ(s.minMapQ, c.minMapQ);
  }
  TNsv::OncoSVAlgoParam p;
  p.block.pairend_mode = 0;
  // Compared with the first case, switching pairend_mode off removes stage 11 and nothing else.
  EXPECT_EQ(svCoreStagesToRun(svCoreSettings(p), false), (std::vector<int>{1, 2, 3, 5, 8, 9, 10, 13}));
  // Values given together with their _set flags replace the mode's defaults for size and mapping
  // quality.
  p.block.MaxSVSize = 5000, p.block.MaxSVSize_set = 1;
  p.block.min_mapQ = 20, p.block.min_mapQ_set = 1;
  EXPECT_EQ(svCoreSettings(p).maxSvSize, 5000);
  EXPECT_EQ(svCoreSettings(p).minMapQ, 20.0f);
  // These lengths fit rounding up to a multiple of four with a cap of 20: 13 gives 16, 19 gives
  // 20, 8 stays 8 and 40 is cut to 20.
  for (const auto& [minMatchLen, k] : {std::pair{40, 20}, std::pair{13, 16}, std::pair{8, 8}, std::pair{19, 20}}) {
    p.block.minMatchLen = minMatchLen;
    EXPECT_EQ(svCoreSettings(p).seedLength, k);
  }
}

// A contig with a deletion of [1000, 1300), an inversion of [2000, 3500), a
// tandem duplication of [4000, 4500) and an insertion at 6000, as evidence.
struct CoreScene {
  // Members are initialised in declaration order, so dir must stay ahead of the paths built from
  // it, and contigs ahead of runContigs.
  ScratchDir dir;
  // The fixed seed keeps the genome the same on every run; the literal bases in the expected
  // breakend ALTs depend on it.
  std::string g = svtest::genomeBases(8000, 21);
  std::vector<Contig> contigs{{"chr1", 0, 8000}};
  std::string data = dir.file("data.vcf.gz"), mate = dir.file("mate.vcf.gz");
  // Separate from dir itself, so that tmpEmpty() can look for leftovers without seeing the
  // evidence or the output.
  std::string tmp = dir.file("tmp");
  std::string realign = dir.file("tmp/realign");
  std::string out = dir.file("out.vcf");
  TNsv::OncoSVAlgoParam param;
  std::array<std::string, 2> samples{"NORMAL", "TUMOR"};
  // What the core is told the reference contains. It is apart from contigs, which describes the
  // evidence headers, so a test can empty one and keep the other.
  std::vector<Contig> runContigs = contigs;
  std::optional<std::string> mapCommand;
  thread_coop* pool = nullptr;
  FAHandle* reference = nullptr;
  std::string err;

  CoreScene() {
    // Must come before writeEvidence, which uses tmp as its scratch directory.
    mkdir(tmp.c_str(), 0755);
    const std::string inserted = svtest::genomeBases(200, 3);
    Breakpoint insL, insR;
    // The two insertion clips hold the last 40 and the first 40 of the 200 inserted bases, so they
    // share no sequence and the middle 120 bases are in neither. The anchors are the 100 bases on
    // either side of the junction.
    insL.side = 'L', insL.pos = 6000, insL.anchor = svtest::cut(g, 5999, 6099), insL.clip = inserted.substr(160);
    insR.side = 'R', insR.pos = 6000, insR.anchor = svtest::cut(g, 5899, 5999), insR.clip = inserted.substr(0, 40);
    std::string lines;
    // A junction is given from both of its sides. The deletion, for example, is a right clip at
    // 1000 continuing from 1300 and a left clip at 1300 continuing back from 1000. The inversion
    // has two junctions and so four reversed clips, which with two for the duplication and two for
    // the insertion makes ten records.
    for (const Breakpoint& b :
         {rightClip(g, 1000, 1300, 40, 30), leftClip(g, 1300, 1000, 40, 30), leftClip(g, 2000, 3500, 50, 30, true),
          rightClip(g, 2000, 3500, 45, 35, true), leftClip(g, 3500, 2000, 40, 25, true),
          rightClip(g, 3500, 2000, 55, 30, true), leftClip(g, 4000, 4500, 40, 30), rightClip(g, 4500, 4000, 40, 30),
          insL, insR})
      lines += svtest::evidenceLine("chr1", b);
    svtest::writeEvidence(data, contigs, lines, tmp);
    // Header only: the read-pair evidence exists and is indexed but holds no lines.
    svtest::writeEvidence(mate, contigs, "", tmp);
    param.block.syn_mode = 1;
  }
  // Runs the core with stderr in err; the realignment base is made first.
  void run(bool verbose = false) {
    // Made anew for each run because the core removes it, as the tmpEmpty() checks show.
    FILE* f = std::fopen(realign.c_str(), "w");
    std::fclose(f);
    testing::internal::CaptureStderr();
    try {
      RunSvCore("SvTest", pool, data, mate, out, param, samples, mapCommand, "ref.fa", realign, {}, runContigs,
                verbose, reference, nullptr, 0, param, tmp);
    } catch (...) {
      // The capture must end on this path as well, since gtest allows one stderr capture at a time
      // and the next run() would abort.
      err = testing::internal::GetCapturedStderr();
      throw;
    }
    err = testing::internal::GetCapturedStderr();
  }
  // The data lines: CHROM POS REF ALT and the INFO END, and the sample columns.
  std::vector<std::string> records() {
    std::vector<std::string> v;
    std::istringstream in(slurp(out));
    for (std::string line; std::getline(in, line);) {
      if (line[0] == '#') continue;
      const auto f = svtest::fields(line);
      // The third word is the ID column. The last word here is whatever follows the final "END="
      // in INFO, so END has to be the last key for the text to be a bare number. Without END, npos
      // + 4 wraps to 3 and the INFO text from its fourth character is used; BreakendModeInsertions
      // cuts that part off.
      std::string s = f[0] + " " + f[1] + " " + f[2] + " " + f[4] + " " + f[7].substr(f[7].rfind("END=") + 4);
      for (size_t i = 8; i < f.size(); ++i) s += " " + f[i];
      v.push_back(s);
    }
    return v;
  }
  std::string columnLine() {
    const std::string text = slurp(out);
    const size_t at = text.find("#CHROM");
    return text.substr(at, text.find('\n', at) - at);
  }
  bool tmpEmpty() { return std::filesystem::is_empty(tmp); }
};

TEST(RunSvCore, SymbolicCallsSortedIntoTheOutput) {
  CoreScene s;
  s.run();
  // The deletion of [1000, 1300) is reported as POS 1000 and END 1301, the bases on either side of
  // the junction's outer edge. The planted insertion yields no record in this mode.
  EXPECT_EQ(s.records(), (std::vector<std::string>{"chr1 1000 . <DEL> 1301 GT ./. ./.", "chr1 2000 . <INV> 3501 GT ./. ./.",
                                                   "chr1 4001 . <DUP> 4500 GT ./. ./."}));
  // The tumor column comes first although samples lists the normal first.
  EXPECT_EQ(s.columnLine(), "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL");
  EXPECT_EQ(s.err, "SV detections with DEL INV DUP \n");
  EXPECT_TRUE(s.tmpEmpty());  // no .unsorted, and the realignment base is gone
  // One sample: one genotype column.
  s.samples[0].clear();
  s.run();
  EXPECT_EQ(s.records()[0], "chr1 1000 . <DEL> 1301 GT ./.");
  EXPECT_EQ(s.columnLine(), "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR");
}

// With the reference, every record's REF is the reference base at its POS,
// whichever pass wrote it, in either mode.
TEST(RunSvCore, RefIsTheReferenceBaseAtPos) {
  CoreScene s;
  spill(s.dir.file("ref.fa"), ">chr1\n" + s.g + "\n");
  // The index fields follow from the file just written: ">chr1" and its newline take 6 bytes, and
  // the single sequence line has 8000 bases in 8001 bytes.
  spill(s.dir.file("ref.fa.fai"), "chr1\t8000\t6\t8000\t8001\n");
  FAHandle reference(s.dir.file("ref.fa").c_str());
  s.reference = &reference;
  for (const int32_t synMode : {1, 0}) {
    s.param.block.syn_mode = synMode;
    s.param.block.pairend_mode = 0;
    s.run();
    size_t n = 0;
    std::istringstream in(slurp(s.out));
    for (std::string line; std::getline(in, line);) {
      if (line[0] == '#') continue;
      const auto f = svtest::fields(line);
      // POS is 1-based and the string 0-based, hence the - 1.
      EXPECT_EQ(f[3], s.g.substr(std::stoul(f[1]) - 1, 1)) << line;
      ++n;
    }
    // Keeps the loop above from passing on an output with no records.
    EXPECT_GE(n, 3u) << synMode;
  }
}

TEST(RunSvCore, BreakendModeInsertions) {
  CoreScene s;
  s.param.block.syn_mode = 0;
  s.param.block.pairend_mode = 0;
  s.param.sv_type = "DEL";
  s.run();
  // The clip pairs of the inversion's junctions make insertion pairs too.
  std::string got;
  // Keeps CHROM, POS, ID and ALT by cutting at the first space after "<", because the insertion
  // records carry no END to compare.
  for (const std::string& r : s.records()) got += r.substr(0, r.find(' ', r.find('<'))) + ";";
  EXPECT_EQ(got, "chr1 1000 . <DEL>;chr1 1999 ins_0 <INS>;chr1 3499 ins_1 <INS>;chr1 4001 . <DUP>;"
                 "chr1 5999 ins_2 <INS>;");
  EXPECT_EQ(s.err, "SV detections with DEL \n");
  EXPECT_NE(slurp(s.out).find("##ALT=<ID=BND,"), std::string::npos);  // the breakend header
}

// CHROM POS ID ALT INFO of the data lines.
std::vector<std::string> breakendLines(const std::string& path) {
  std::vector<std::string> v;
  std::istringstream in(slurp(path));
  for (std::string line; std::getline(in, line);) {
    if (line[0] == '#') continue;
    const auto f = svtest::fields(line);
    v.push_back(f[0] + " " + f[1] + " " + f[2] + " " + f[4] + " " + f[7]);
  }
  return v;
}

// The reports with the memory figures and times masked.
std::string masked(const std::string& text) {
  // Replaces just the figures that differ between runs and machines; wording, spacing and carriage
  // returns are still compared exactly. Clustering times are not covered, so the test that needs
  // them masks them itself.
  std::string s = std::regex_replace(text, std::regex("mem: [0-9]+"), "mem: M");
  s = std::regex_replace(s, std::regex("mem [0-9]+MB"), "mem MMB");
  s = std::regex_replace(s, std::regex("(pairing|preparation) [0-9.e+-]+ seconds"), "$1 T seconds");
  return std::regex_replace(s, std::regex("elapsed [0-9.]+s, est remaining [0-9.]+s"), "elapsed Ts, est remaining Ts");
}

TEST(RunSvCore, BreakendPairsWithoutReadPairs) {
  CoreScene s;
  s.param.block.syn_mode = 0;
  s.param.block.pairend_mode = 0;
  s.run();
  // The deletion, both junctions of the inversion and the duplication, each
  // as one mated pair; the insertion stage follows.
  EXPECT_EQ(breakendLines(s.out),
            (std::vector<std::string>{
                "chr1 999 bnd_0 T[chr1:1300[ SVTYPE=BND;MATEID=bnd_1;SOMATIC",
                "chr1 1300 bnd_1 ]chr1:999]A SVTYPE=BND;MATEID=bnd_0;SOMATIC",
                "chr1 1999 bnd_4 C]chr1:3499] SVTYPE=BND;MATEID=bnd_5;SOMATIC",
                "chr1 2000 bnd_2 [chr1:3500[C SVTYPE=BND;MATEID=bnd_3;SOMATIC",
                "chr1 3499 bnd_5 G]chr1:1999] SVTYPE=BND;MATEID=bnd_4;SOMATIC",
                "chr1 3500 bnd_3 [chr1:2000[A SVTYPE=BND;MATEID=bnd_2;SOMATIC",
                "chr1 4000 bnd_6 ]chr1:4499]C SVTYPE=BND;MATEID=bnd_7;SOMATIC",
                "chr1 4499 bnd_7 G[chr1:4000[ SVTYPE=BND;MATEID=bnd_6;SOMATIC",
                "chr1 5999 ins_0 <INS> SVTYPE=INS;SOMATIC",
            }));
  // Ten records, 45 pairs: the progress lines print whatever the debug switch.
  EXPECT_TRUE(s.err.starts_with("SV detections with FUS \nTNsv 2nd stage: progress ")) << s.err;
  EXPECT_TRUE(masked(s.err).ends_with("progress 100%, elapsed Ts, est remaining Ts, cur mem MMB, peak mem MMB\n"))
      << s.err;
  // The output of the run without a pool is the baseline for the pool runs below.
  const std::string bytes = slurp(s.out);
  // The same bytes on pools of any size and with the reports on.
  for (const int threads : {1, 2, 8}) {
    thread_coop pool;
    for (int i = 0; i < threads; ++i) pool.spawn([] {});
    s.pool = &pool;
    // The last pass alone is verbose. It shows that reporting leaves the output unchanged, and it
    // leaves in s.err the reports checked after the loop.
    s.run(threads == 8);
    pool.join();
    // The pool is local to this pass, and s.run() is called again after the loop, so the pointer
    // must not outlive it.
    s.pool = nullptr;
    EXPECT_EQ(slurp(s.out), bytes) << threads;
  }
  EXPECT_NE(masked(s.err).find("\rmin_read_support = 3                \n"
                               "Elapsed time in preparation T seconds; KmerSize = 20; After setassem: Current mem: M; "
                               "peak mem: M\nTNsv 2nd stage: progress "),
            std::string::npos)
      << s.err;
  EXPECT_TRUE(s.tmpEmpty());
  // Every support equal to the threshold: nothing is selected or paired.
  s.param.block.core_min_read_support = 10;
  s.run();
  EXPECT_TRUE(breakendLines(s.out).empty());
  EXPECT_EQ(s.err, "SV detections with FUS \n");
}

TEST(RunSvCore, TwiceOnOnePoolTheSecondWithLongerRecords) {
  // One pool serves both runs, so nothing its threads keep from the short records may affect the
  // longer ones.
  thread_coop pool;
  for (int i = 0; i < 4; ++i) pool.spawn([] {});
  CoreScene s;
  s.pool = &pool;
  s.param.block.syn_mode = 0;
  s.param.block.pairend_mode = 0;
  s.run();
  EXPECT_EQ(breakendLines(s.out).size(), 9u);
  // Reads of 1,100 b: 35 words each against 3 before.
  std::string lines;
  // Two deletions, [1000, 1300) and [5000, 7000), each seen from both sides. The long anchors and
  // clips still fit inside the 8000-base genome.
  for (const Breakpoint& b : {rightClip(s.g, 1000, 1300, 600, 500), leftClip(s.g, 1300, 1000, 600, 500),
                              rightClip(s.g, 5000, 7000, 700, 400), leftClip(s.g, 7000, 5000, 700, 400)})
    lines += svtest::evidenceLine("chr1", b);
  svtest::writeEvidence(s.data, s.contigs, lines, s.tmp);
  s.run();
  pool.join();
  // The 1-based bases 4999 and 7000, the neighbours across the second deletion, read from the
  // genome at offsets one lower.
  const std::string before = s.g.substr(4998, 1), after = s.g.substr(6999, 1);
  EXPECT_EQ(breakendLines(s.out),
            (std::vector<std::string>{"chr1 999 bnd_0 T[chr1:1300[ SVTYPE=BND;MATEID=bnd_1;SOMATIC",
                                      "chr1 1300 bnd_1 ]chr1:999]A SVTYPE=BND;MATEID=bnd_0;SOMATIC",
                                      "chr1 4999 bnd_2 " + before + "[chr1:7000[ SVTYPE=BND;MATEID=bnd_3;SOMATIC",
                                      "chr1 7000 bnd_3 ]chr1:4999]" + after + " SVTYPE=BND;MATEID=bnd_2;SOMATIC"}));
}

TEST(RunSvCore, ASecondStageTaskThatThrowsEndsTheRunWithoutOutput) {
  // The hook is global to the process and stays in force until it is reset at the end of this
  // test. It fails the task with index 1, so a task with index 0 can still run normally.
  setStageTwoRecordHook([](const std::string&, uint32_t index) {
    if (index == 1) throw RuntimeError("SvTest: task failed");
  });
  // Zero means no pool is passed. With four threads the exception must also get from the pool to
  // the caller of RunSvCore with its type and message intact.
  for (const int threads : {0, 4}) {
    thread_coop pool;
    for (int i = 0; i < threads; ++i) pool.spawn([] {});
    CoreScene s;
    s.pool = threads > 0 ? &pool : nullptr;
    s.param.block.syn_mode = 0;
    s.param.block.pairend_mode = 0;
    try {
      s.run();
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), "SvTest: task failed");
    }
    pool.join();
    // A failed run must leave neither an output that could pass for a complete one nor temporary
    // files.
    EXPECT_FALSE(std::filesystem::exists(s.out));
    EXPECT_TRUE(s.tmpEmpty());
  }
  // Without this reset, later tests in the same process would fail in their second stage.
  setStageTwoRecordHook(nullptr);
}

TEST(RunSvCore, WithoutContigsOrEvidenceTheOutputIsAHeader) {
  CoreScene s;
  // The evidence still holds its ten lines; the empty contig list alone leaves the output without
  // records.
  s.runContigs.clear();
  s.run();
  EXPECT_TRUE(s.records().empty());
  EXPECT_EQ(s.columnLine(), "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL");
  CoreScene h;
  // The opposite case: the contig is known but the evidence has no lines.
  svtest::writeEvidence(h.data, h.contigs, "", h.tmp);
  h.run();
  EXPECT_TRUE(h.records().empty());
  EXPECT_TRUE(h.tmpEmpty());
}

// Breakend mode with the read-pair stage: its reports around the clustering,
// and the count of every record written.
TEST(RunSvCore, BreakendModeReportsClusteringAndRecordsWritten) {
  CoreScene s;
  s.param.block.syn_mode = 0;
  s.run(true);
  // Counts lines of the file, so both halves of a mated pair count. The "Identified" figure below
  // must agree with that, not with the number of pairs.
  const size_t records = breakendLines(s.out).size();
  EXPECT_GT(records, 0u);
  const std::string err = std::regex_replace(masked(s.err), std::regex("clustering [0-9.e+-]+ seconds"),
                                             "clustering T seconds");
  EXPECT_NE(err.find("Cluster pairs\nElapsed time before clustering T seconds; After INS pairng: Current mem: M; "
                     "peak mem: M\n"),
            std::string::npos)
      << s.err;
  EXPECT_NE(err.find("Elapsed time during clustering T seconds; \n"), std::string::npos) << s.err;
  EXPECT_NE(err.find("\rIdentified " + std::to_string(records) + " SVs             \n"), std::string::npos) << s.err;
  // Not verbose: none of them.
  s.run(false);
  EXPECT_EQ(s.err.find("Cluster pairs"), std::string::npos);
  EXPECT_EQ(s.err.find("Identified"), std::string::npos);
}

TEST(RunSvCore, DebugReportsAndTheSameOutput) {
  CoreScene s;
  s.run(false);
  const std::string quiet = slurp(s.out);
  s.run(true);
  EXPECT_EQ(slurp(s.out), quiet);
  // The part of the report that is the same for the input and the final parameters, and so is
  // expected twice.
  const char* params =
      "\tgaptolinit=20\n\tMinSVSize=150\n\tMaxSVSize=1000000\n\tMinMutLen=40\n\tMinReadSupport=8\n"
      "\tInitMinMutLen=70\n\tInitMinReadSupport=5\n\tminMatchLen=40\n\tMaxGap=1000\n\tMinGap=-500\n";
  // The final block differs from the input block in two settled values: min_mapQ goes from 6 to
  // the symbolic mode's -1, and min_read_support from -1000 to 3. Ten records are far below the
  // count of 100001 at which the automatic threshold rises to 5.
  EXPECT_EQ(masked(s.err),
            std::string("Input params: \n\tsyn_mode=1\n\tpairend_mode=1\n\tsv_type=\n\tmin_mapQ=6\n"
                        "\tNormal sample=NORMAL\n\tTumor_sample=TUMOR\n") +
                params +
                "\tisize_margin=500\n\tminReadPairSupport=10\n\tmin_read_support=-1000\n"
                "Current mem: M; peak mem: M\n"
                "SV detections with DEL INV DUP \n"
                "Read 10 records\n"
                "With default min_read_support (3), there are 10 breaking points\n"
                "With min_read_support 3, there are 10 breaking points\n"
                "With MapQ threshold -1, there are 10 breaking points\n"
                "Current mem: M; peak mem: M\n"
                "\rLoad 10.                     \n"
                "\rDedup chr1........              "
                "\rDetecting                                 "
                "\rmin_read_support = 3                \n"
                "Final params: \n\tsyn_mode=1\n\tpairend_mode=1\n\tmin_mapQ=-1\n" +
                params +
                "\tisize_margin=500\n\tminReadPairSupport=10\n\tmin_read_support=3\n"
                "After BND pairng: Current mem: M; peak mem: M\n"
                "Elapsed time in BND pairing T seconds; \n\r"
                "\rIdentified 3 SVs             \n"
                "Current mem: M; peak mem: M\n");
  // A fixed threshold, even -999, replaces the automatic one.
  s.param.block.core_min_read_support = -999;
  s.run(true);
  EXPECT_NE(s.err.find("\rmin_read_support = -999 "), std::string::npos);
  EXPECT_NE(s.err.find("\tmin_read_support=-999\nCurrent mem"), std::string::npos);
}

// The round trip with mappers that find nothing, fail or write garbage: the
// calls stay, and neither exchange file nor the realignment base remains.
TEST(RunSvCore, RealignmentRoundTripLeavesNoExchangeFiles) {
  // The same three calls as a run without a map command.
  const std::vector<std::string> plain{"chr1 1000 . <DEL> 1301 GT ./. ./.", "chr1 2000 . <INV> 3501 GT ./. ./.",
                                       "chr1 4001 . <DUP> 4500 GT ./. ./."};
  const struct {
    const char* command;
    // An empty string is found in any text, so the "true" case checks the calls and the clean-up
    // but says nothing about warnings.
    const char* warning;
  } cases[] = {{"true", ""},
               {"exit 3", "Warning: read-mapping command failed (exit status 3)\n"},
               {"kill -KILL $$", "Warning: read-mapping command failed (signal 9)\n"},
               {"  ", "Warning: read-mapping command failed (empty command)\n"},
               {"cat >/dev/null; echo 'no sam'", "Wrong line from: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    CoreScene s;
    s.mapCommand = c.command;
    s.run();
    EXPECT_EQ(s.records(), plain);
    EXPECT_NE(s.err.find(c.warning), std::string::npos) << s.err;
    EXPECT_TRUE(s.tmpEmpty());
  }
}

// The mate evidence has no lines, so this checks that runs with and without an sv_type finish,
// write an output and clean up, not which calls they make.
TEST(RunSvCore, ReadPairStageRuns) {
  for (const char* svType : {"", "DEL"}) {
    CoreScene s;
    s.param.sv_type = svType;
    s.run();
    EXPECT_TRUE(std::filesystem::exists(s.out)) << svType;
    EXPECT_TRUE(s.tmpEmpty());
  }
}

TEST(RunSvCore, BadEvidenceAndTemporaryFiles) {
  // Returns the error text so that a case can compare it whole or search it for a path. A run that
  // succeeds gives "no error", which fails those comparisons.
  const auto failure = [](CoreScene& s) {
    try {
      s.run();
    } catch (const RuntimeError& e) {
      EXPECT_FALSE(std::filesystem::exists(s.out));
      return std::string(e.what());
    }
    return std::string("no error");
  };
  {
    CoreScene s;
    s.data = s.dir.file("missing.vcf.gz");
    EXPECT_NE(failure(s).find(s.data), std::string::npos);
  }
  {
    CoreScene s;
    // The evidence itself stays in place, so the error must be about the index.
    std::filesystem::remove(s.data + ".tbi");
    EXPECT_EQ(failure(s), "Error: Failed to load index for " + s.data + " (make it with: tabix -p vcf " + s.data + ")\n");
  }
  {
    CoreScene s;
    s.mate = s.dir.file("missing_mate.vcf.gz");
    EXPECT_NE(failure(s).find(s.mate), std::string::npos);
  }
  {
    CoreScene s;
    // Changed after construction, so realign still points into the real directory and run() can
    // create it. The failure then comes from the core opening its unsorted output.
    s.tmp = s.dir.file("no/such/dir");
    EXPECT_EQ(failure(s), "Error: Failed to open file " + s.tmp + "/out.vcf.unsorted: No such file or directory");
  }
  // Writes to /dev/full fail with ENOSPC. The short text stays in the stdio buffer, so fputs
  // succeeds and the error first shows when closing flushes it.
  SvTempFile full{"/dev/full", std::fopen("/dev/full", "w")};
  ASSERT_NE(full.stream, nullptr);
  std::fputs("data", full.stream);
  try {
    closeSvTempFile(full);
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Failed to close file /dev/full: No space left on device");
  }
  // The stream is cleared even when closing fails, so that it cannot be closed a second time.
  EXPECT_EQ(full.stream, nullptr);
}

}  // namespace
}  // namespace sv
