/*
 * Tests the solver that pairs breakends of VCF records into adjacencies, from option parsing and
 * reading of records to matching, ranking and output alleles. Records become breakends with a
 * haplotype; accepted ones are added to an ordered map, and solveAdjacencies then finds haplotypes
 * that overlap and gives each breakend at most one adjacency. Later tests skip the VCF text and
 * build breakends directly from random sequences with known junctions. Fixed seeds keep the data
 * the same from run to run.
 */
#include "algo/sv/sv_solver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/coop/thread_coop.h"
#include "readdata/fa_handle.h"
#include "readdata/vcf_field_iterator.h"
#include "test_paths.h"
#include "tests/algo/algo_build_util.h"

namespace {

const std::string kData = QV_TESTS_DIR + "/e2e/data";

// The generator is passed by reference, so successive calls give different stretches. A smaller
// alphabet gives sequences that resemble themselves and each other, which the matching tests use
// to get many hits.
std::string randomBases(std::mt19937& rng, size_t n, const char* alphabet = "ACGT") {
  const size_t k = std::strlen(alphabet);
  std::string s(n, 'A');
  for (char& c : s) c = alphabet[rng() % k];
  return s;
}

// One VCF data line split as the cache splits it; the text lives with it.
struct Line {
  explicit Line(const std::string& text) : buffer(text.begin(), text.end()) {
    // parse gets a writable, NUL-terminated buffer, and ev keeps a pointer into it, so ev may be
    // used only while its Line lives.
    buffer.push_back('\0');
    ev.line = buffer.data();
    EXPECT_EQ(ev.parse(buffer.data()), 0) << text;
  }
  std::vector<char> buffer;
  VCFCacheEvent ev;
};

class SvSolverTest : public testing::Test {
 protected:
  SvSolverTest() {
    // The reference has to be in the context before build runs, because constructing the solver
    // without one is an error.
    ctx_.reference = &reference_;
    solver_ = build({"-v", "in.vcf.gz", "out.vcf.gz"});
  }
  std::unique_ptr<SVSolver> build(std::vector<std::string> words) {
    words.insert(words.begin(), "SVSolver");
    // Messages from construction are captured and thrown away. The capture must end before build
    // returns, since gtest allows only one stderr capture at a time and some tests start their
    // own.
    testing::internal::CaptureStderr();
    auto algo = buildAlgo(&ctx_, std::move(words));
    testing::internal::GetCapturedStderr();
    // The cast relies on the algorithm name put in front of the words above. Ownership moves from
    // the general pointer to the typed one.
    return std::unique_ptr<SVSolver>(static_cast<SVSolver*>(algo.release()));
  }
  std::vector<SVSolver::Breakend> read(const std::string& text, size_t samples = 1) {
    // The parsed line is gone when read returns, so the breakends must own their strings. The
    // samples argument is the number of sample columns to add up; 0 stands for a sites-only
    // record.
    Line line(text);
    std::vector<SVSolver::Breakend> out;
    solver_->recordBreakends("c", line.ev, samples, out);
    return out;
  }

  // Members are destroyed in reverse order, so the solver goes before the context and the
  // reference that it was built on.
  FAHandle reference_{(kData + "/sv/ref.fa").c_str()};
  AlgoContext ctx_;
  std::unique_ptr<SVSolver> solver_;
};

TEST_F(SvSolverTest, Options) {
  EXPECT_EQ(solver_->input(), "in.vcf.gz");
  EXPECT_EQ(solver_->output(), "out.vcf.gz");
  EXPECT_EQ(solver_->settings().min_match, 20);
  auto s = build({"--vcf", "a.vcf.gz", "--min_support", "0", "--min_match", "1", "--max_insertion", "7",
                  "--max_overlap", "9", "--dump_matches", "o.vcf"});
  // The values 0 and 1 are the lowest that min_support and min_match accept; the list of bad words
  // below tries the next lower ones.
  EXPECT_EQ(s->settings().min_support, 0);
  EXPECT_EQ(s->settings().min_match, 1);
  EXPECT_EQ(s->settings().max_insertion, 7);
  EXPECT_EQ(s->settings().max_overlap, 9);
  EXPECT_TRUE(s->settings().dump_matches);
  const std::pair<std::vector<std::string>, std::string> bad[] = {
      {{"-v", "a", "--min_match", "0", "o"}, "SVSolver: invalid min_match 0: not an integer >= 1"},
      {{"-v", "a", "--min_support", "-1", "o"}, "SVSolver: invalid min_support -1: not an integer >= 0"},
      {{"-v", "a", "--max_overlap", "3x", "o"}, "SVSolver: invalid max_overlap 3x: not an integer"},
      {{"-v", "a", "--nope", "o"}, "SVSolver: unknown option "},
      {{"-v", "a"}, "SVSolver: missing output file"},
      {{"-v", "a", "o", "p"}, "SVSolver: extra argument after output"},
  };
  for (const auto& [words, message] : bad) {
    std::vector<std::string> w = words;
    w.insert(w.begin(), "SVSolver");
    EXPECT_EQ(algoConstructionError(&ctx_, w), message);
  }
  // This comes last because the context is shared with build. The words are valid in themselves,
  // so the error can only come from the missing reference.
  ctx_.reference = nullptr;
  EXPECT_NE(algoConstructionError(&ctx_, {"SVSolver", "-v", "a", "o"}).find("SVSolver: Missing reference"),
            std::string::npos);
}

TEST_F(SvSolverTest, BreakendsOfRecords) {
  // Symbolic, plain and "." ALTs give none.
  for (const char* alt : {"<DEL>", "T", ".", "<INS>,TT"})
    EXPECT_TRUE(read(std::string("c\t10\t.\tA\t") + alt + "\t50\tPASS\tBNDHAP=AAAA|4M\tGT:AD\t0/1:3,4").empty())
        << alt;
  // A single base with a dot: empty inner part; direction 1 reverse-complements.
  auto one = read("c\t10\t.\tA\tA.\t50\tPASS\tX=1;BNDHAP=GGAC|4M\tGT:AD\t0/1:3,4");
  ASSERT_EQ(one.size(), 1u);
  // POS 10 becomes the zero-based half-open interval from 9 to 10.
  EXPECT_EQ(one[0].pos, 9);
  EXPECT_EQ(one[0].end, 10);
  EXPECT_EQ(one[0].direction, 1);
  EXPECT_EQ(one[0].hap, "GTCC");
  EXPECT_EQ(one[0].cigar, "4M");
  // Support starts at -1 and the AD value of the allele is added: -1 + 4 is 3.
  EXPECT_EQ(one[0].support, 3);
  auto lead = read("c\t10\t.\tA\t.A\t50\tPASS\tBNDHAP=AGGT|1S3M\tGT:AD\t0/1:3,4");
  ASSERT_EQ(lead.size(), 1u);
  EXPECT_EQ(lead[0].direction, 0);
  EXPECT_EQ(lead[0].hap, "AGGT");
  // Multi-allelic: BNDHAP piece and AD value by allele index, AD over every sample.
  auto multi = read("c\t10\t.\tA\tC,AGT.,.CCA\t50\tPASS\tBNDHAP=,GGGG|4M,TTTT|2S2M\tGT:AD\t0/1:1,2,3,4\t0/1:0,0,1,1", 2);
  ASSERT_EQ(multi.size(), 2u);
  EXPECT_EQ(multi[0].alleleIndex, 1);
  // The haplotype is the BNDHAP piece followed by the ALT's inner bases, without the base next to
  // them. GGGG and GT make GGGGGT, and direction 1 turns this into ACCCCC.
  EXPECT_EQ(multi[0].hap, "ACCCCC");
  // alleleIndex counts ALTs from 0, while AD starts with the reference, so allele 1 reads the
  // third AD value: -1 + 3 + 1 over the two samples is 3.
  EXPECT_EQ(multi[0].support, 3);
  EXPECT_EQ(multi[1].alleleIndex, 2);
  EXPECT_EQ(multi[1].hap, "CCTTTT");
  EXPECT_EQ(multi[1].cigar, "2S2M");
  EXPECT_EQ(multi[1].support, 4);
  // Fewer pieces than alleles, a piece without "|", lower-case bases.
  auto odd = read("c\t10\t.\tA\tA.,.A,A.\t50\tPASS\tBNDHAP=acgtn,GG\tGT:AD\t0/1:0,1,1,1");
  ASSERT_EQ(odd.size(), 3u);
  // Reverse complementing keeps lower case, and an n stays an n.
  EXPECT_EQ(odd[0].hap, "nacgt");
  EXPECT_EQ(odd[0].cigar, "");
  EXPECT_EQ(odd[1].hap, "GG");
  // The third ALT has no BNDHAP piece left, so its haplotype is empty, but the breakend itself is
  // still returned.
  EXPECT_EQ(odd[2].hap, "");
  // Sites-only: support stays -1.
  auto sites = read("c\t10\t.\tA\tA.\t50\tPASS\tBNDHAP=GGAC|4M", 0);
  ASSERT_EQ(sites.size(), 1u);
  EXPECT_EQ(sites[0].support, -1);
}

TEST_F(SvSolverTest, Screens) {
  // These 26 bases hold no repeat at their start and are longer than the default min_match of 20,
  // so the support decides in the accepts checks further down.
  const std::string tail = "GATTACAGATTACCGTAGGCTTAACG";
  struct Case {
    std::string hap;
    bool repeat;
  } cases[] = {
      {std::string(20, 'A') + tail, true},
      {"ACACACACACACACACACAC" + tail, true},
      {"ACGACGACGACGACGACGACG" + tail, true},
      {"ACGTACACGTACACGTACACGTAC" + tail, true},  // unit 6, four copies from the start
      {"ACACACACACACACA", false},                  // 15 bases: no unit reaches the span
      {"G" + std::string("ACACACACACACACACACACACAC") + tail, false},
      {tail + "ACACACACACACACACACACACAC", false},
      {"AC", false},
  };
  for (const Case& c : cases) EXPECT_EQ(solver_->startsWithTandemRepeat(c.hap), c.repeat) << c.hap;
  // AD adding to 2 is one short of min_support 2 (support starts at -1); 3 is enough.
  const std::string line = "c\t10\t.\tA\tA.\t50\tPASS\tBNDHAP=" + tail + "|26M\tGT:AD\t0/1:9,";
  EXPECT_FALSE(solver_->accepts(read(line + "2")[0]));
  EXPECT_TRUE(solver_->accepts(read(line + "3")[0]));
  // Two records at one place with other alleles are two breakends.
  solver_->addBreakend(read(line + "3")[0]);
  solver_->addBreakend(read("c\t10\t.\tA\t.A\t50\tPASS\tBNDHAP=" + tail + "|26M\tGT:AD\t0/1:9,3")[0]);
  EXPECT_EQ(solver_->breakends().size(), 2u);
  SVSolver::Breakend shortHap = read(line + "3")[0];
  // Support is still high enough here; 19 bases are one short of min_match 20, so the length alone
  // causes the refusal.
  shortHap.hap.resize(19);
  EXPECT_FALSE(solver_->accepts(shortHap));
}

TEST(SvSolverKmp, EqualsFindOverWindows) {
  std::mt19937 rng(105);
  // Both vectors are reused from round to round, so kmpFailureTable and kmpSearch have to replace
  // what the last round left in them.
  std::vector<int32_t> table, hits;
  for (int round = 0; round < 10000; ++round) {
    const std::string text = randomBases(rng, 20 + rng() % 130, round % 2 ? "AC" : "ACGT");
    // Half of the patterns are short random strings and the others are cut from the text, so that
    // hits do occur. The cut starts inside the text and is therefore never empty, though it may
    // end early at the text's end.
    std::string pattern = rng() % 2 ? randomBases(rng, 1 + rng() % 5, "AC")
                                    : text.substr(rng() % text.size(), 1 + rng() % 20);
    const int32_t from = static_cast<int32_t>(rng() % text.size());
    // The window may be empty or reach past the text, in which case the search has to stop at the
    // text's end.
    const int32_t to = from + static_cast<int32_t>(rng() % (text.size() + 10));
    kmpFailureTable(pattern, table);
    ASSERT_EQ(table[0], -1);
    kmpSearch(pattern, table, text, from, to, hits);
    std::vector<int32_t> expected;
    const size_t stop = std::min<size_t>(static_cast<size_t>(to), text.size());
    // Going on from k + 1 keeps overlapping hits, which two-letter texts give often. A hit counts
    // only if it ends inside the window.
    for (size_t k = text.find(pattern, static_cast<size_t>(from)); k != std::string::npos && k + pattern.size() <= stop;
         k = text.find(pattern, k + 1))
      expected.push_back(static_cast<int32_t>(k));
    ASSERT_EQ(hits, expected) << text << " " << pattern << " " << from << " " << to;
  }
}

// Breakends of junctions between random stretches: a dir-1 breakend keeping
// seq[..p] and a dir-0 breakend keeping other[q..], each with 12 inner bases
// of the other side.
struct Scene {
  std::mt19937 rng{7};
  std::vector<SVSolver::Breakend> all;
  // kept is the sequence on the breakend's own side and novel the sequence across the junction, of
  // which the inner bases next to the junction are used. In both directions the haplotype starts
  // with the novel bases, while the CIGAR stays in reference order: 80 kept and 12 inner bases
  // give 80M12S for direction 1 and 12S80M for direction 0.
  SVSolver::Breakend make(const std::string& contig, int32_t pos, int32_t dir, const std::string& kept,
                          const std::string& novel, int32_t inner) {
    SVSolver::Breakend b;
    b.contig = contig;
    b.pos = pos;
    b.end = pos + 1;
    b.direction = dir;
    b.support = 5;
    if (dir == 1) {
      b.allele = kept.back() + novel.substr(0, static_cast<size_t>(inner)) + ".";
      b.hap = svSolverReverseComplement(kept + novel.substr(0, static_cast<size_t>(inner)));
      b.cigar = std::to_string(kept.size()) + "M" + std::to_string(inner) + "S";
    } else {
      b.allele = "." + novel.substr(novel.size() - static_cast<size_t>(inner)) + kept.front();
      b.hap = novel.substr(novel.size() - static_cast<size_t>(inner)) + kept;
      b.cigar = std::to_string(inner) + "S" + std::to_string(kept.size()) + "M";
    }
    return b;
  }
  // Each haplotype holds 12 bases from across the junction, so the two share the last 12 of left
  // and the first 12 of right. That makes an overlap of 24, above the default min_match of 20,
  // with the haplotypes on opposite strands.
  void junction(const std::string& c1, int32_t p, const std::string& c2, int32_t q) {
    const std::string left = randomBases(rng, 80), right = randomBases(rng, 80);
    all.push_back(make(c1, p, 1, left, right, 12));
    all.push_back(make(c2, q, 0, right, left, 12));
  }
};

TEST_F(SvSolverTest, SelfAndReferencePairs) {
  std::mt19937 rng(3);
  // A fold-back: the sequence before the breakpoint is its own reverse complement.
  const std::string r = randomBases(rng, 60);
  SVSolver::Breakend self;
  self.contig = "c";
  self.pos = 100;
  self.end = 101;
  self.direction = 0;
  self.support = 4;
  self.allele = "." + svSolverReverseComplement(r.substr(0, 30)) + r[0];
  // The first 60 bases are the reverse complement of r's first 30 followed by those 30, which is
  // its own reverse complement. The breakend therefore matches itself with an overlap of 60.
  self.hap = svSolverReverseComplement(r.substr(0, 30)) + r;
  self.cigar = "30S60M";
  solver_->addBreakend(self);
  // The reference junction restated: c:200 keeping the left, c:201 keeping the right.
  const std::string genome = randomBases(rng, 200);
  Scene scene;
  // Positions 199 and 200 are neighbours, and the sequences on both sides are continuous in
  // genome. Joining them gives back the reference, so this pair must not become an adjacency,
  // although the haplotypes overlap.
  SVSolver::Breakend left = scene.make("c", 199, 1, genome.substr(20, 80), genome.substr(100), 12);
  SVSolver::Breakend right = scene.make("c", 200, 0, genome.substr(100, 80), genome.substr(0, 100), 12);
  solver_->addBreakend(left);
  solver_->addBreakend(right);
  solver_->solveAdjacencies();
  ASSERT_EQ(solver_->adjacencies().size(), 1u);
  const SVSolver::Adjacency& a = solver_->adjacencies()[0];
  EXPECT_EQ(a.first, a.second);
  EXPECT_EQ(a.overlap, 60);
  EXPECT_EQ(a.junction, 0);
  // The map is ordered by position, so the fold-back at 100 comes first. Its entry points into the
  // solver's own list of adjacencies.
  EXPECT_EQ(solver_->breakends().begin()->second, &a);
  EXPECT_EQ(formatBndAllele(a, *a.first), std::string("[c:101[") + r[0]);
  // Moved one base away, the same pair is a novel junction.
  auto moved = build({"-v", "in.vcf.gz", "out.vcf.gz"});
  // Now one reference base is left out between the two ends, and the same overlap counts as a real
  // junction.
  right.pos = 201;
  moved->addBreakend(left);
  moved->addBreakend(right);
  moved->solveAdjacencies();
  ASSERT_EQ(moved->adjacencies().size(), 1u);
  EXPECT_EQ(formatBndAllele(moved->adjacencies()[0], moved->breakends().begin()->first),
            std::string(1, genome[99]) + "[c:202[");
}

TEST_F(SvSolverTest, RankingAssignmentAndDump) {
  Scene scene;
  // This places the direction 1 end at b:51 and the direction 0 end at a:71, counted from 1 as in
  // the dump.
  scene.junction("b", 50, "a", 70);
  // A twin of the second breakend, later in map order: it loses to the first.
  scene.all.push_back(scene.all[1]);
  // The new position gives the twin its own map entry, while its haplotype still overlaps b:51 by
  // the same 24 bases.
  scene.all.back().pos = 90;
  scene.junction("a", 10, "b", 30);
  for (const auto& b : scene.all) solver_->addBreakend(b);
  solver_->settings().dump_matches = true;
  testing::internal::CaptureStderr();
  solver_->solveAdjacencies();
  const std::string dump = testing::internal::GetCapturedStderr();
  const auto& list = solver_->adjacencies();
  ASSERT_EQ(list.size(), 3u);
  // Overlap and support are equal in all three, so the order follows the positions of the
  // breakends. In the dump R marks direction 1 and L direction 0.
  EXPECT_EQ(dump,
            "24\t0\ta:11:R\t5\tb:31:L\t5\n"
            "24\t0\ta:71:L\t5\tb:51:R\t5\n"
            "24\t0\ta:91:L\t5\tb:51:R\t5\n");
  int assigned = 0;
  for (const auto& [b, adj] : solver_->breakends()) assigned += adj != nullptr;
  // All three adjacencies stay in the list, but b:51 is already taken by a:71 when a:91 comes up,
  // so the twin keeps a null pointer.
  EXPECT_EQ(assigned, 4);
  SVSolver::Breakend twin = scene.all[2];
  EXPECT_EQ(solver_->breakends().find(twin)->second, nullptr);
}

TEST_F(SvSolverTest, AdjacenciesAlikeWithAndWithoutPool) {
  Scene scene;
  for (int i = 0; i < 150; ++i) {
    const std::string c1 = i % 3 ? "c1" : "c2", c2 = i % 2 ? "c1" : "c3";
    scene.junction(c1, static_cast<int32_t>(scene.rng() % 100000), c2, static_cast<int32_t>(scene.rng() % 100000));
  }
  // Self-similar noise: haplotypes drawn from two letters meet each other often.
  for (int i = 0; i < 100; ++i) {
    SVSolver::Breakend b = scene.make("c4", i * 7, i % 2, randomBases(scene.rng, 60, "AT"),
                                      randomBases(scene.rng, 40, "AT"), 20);
    scene.all.push_back(b);
  }
  for (const auto& b : scene.all) solver_->addBreakend(b);
  std::vector<SVSolver::Adjacency> plain, indexed, other;
  ctx_.pool = nullptr;
  // The run without index and without pool is the standard for all later ones. The comparisons are
  // between vectors, so the order of the adjacencies must agree as well.
  solver_->collectAdjacencies(plain);
  // More adjacencies than the 150 planted junctions shows that the two-letter noise adds matches,
  // so the comparisons cover more than the easy pairs.
  ASSERT_GT(plain.size(), 150u);
  solver_->buildSeedIndex();
  solver_->collectAdjacencies(indexed);
  EXPECT_TRUE(indexed == plain);
  for (int threads : {1, 8}) {
    for (int64_t chunk : {100, 7, 0}) {
      thread_coop pool;
      for (int i = 0; i < threads; ++i) pool.spawn([] {});
      ctx_.pool = &pool;
      solver_->settings().chunk_size = chunk;
      solver_->collectAdjacencies(other);
      EXPECT_TRUE(other == plain) << threads << " " << chunk;
      // Without the index the solver goes back to the plain scan, now with the pool. The index is
      // built again below so that the next chunk size starts with it.
      solver_->dropSeedIndex();
      solver_->collectAdjacencies(other);
      EXPECT_TRUE(other == plain) << "plain scan " << threads << " " << chunk;
      solver_->buildSeedIndex();
      pool.join();
      // The pool is local to this pass, so the context must let go of it before it is destroyed.
      ctx_.pool = nullptr;
    }
  }
}

TEST(SvSolverOffsets, CigarWalk) {
  SVSolver::Breakend b;
  struct Case {
    const char* cigar;
    int32_t direction;
    int32_t a;
    int32_t r;
  } cases[] = {
      {"5S2=1X1I3D2N30M", 0, 10, 14}, {"5S2=1X1I3D2N30M", 0, 3, 3},  {"5S2=1X1I3D2N30M", 0, 4, 8},
      {"30M2N1D2I1X3=5S", 1, 5, -4},  {"30M2N1D2I1X3=5S", 1, 8, -9}, {"30M2N1D2I1X3=5S", 1, 0, 0},
      {"40M", 0, 10, 0},              {"", 0, 10, 0},                {"12Q", 1, 10, 0},
      {"5S10M", 0, -3, 0},            {"5S4M2S", 0, 6, 4},
  };
  for (const Case& c : cases) {
    b.cigar = c.cigar;
    b.direction = c.direction;
    EXPECT_EQ(hapRefOffset(b, c.a), c.r) << c.cigar << " " << c.a;
  }
  // Ambiguity codes are swapped for their complements, such as M for K and B for V, while S, W and
  // N stay. The unknown letter x becomes "=".
  EXPECT_EQ(svSolverReverseComplement("ACGTMRWSYKVHDBN=acgtnx"), "=nacgt=NVHDBMRSWYKACGT");
}

}  // namespace
