/*
 * Drives HCLocalAssembler over small synthetic regions, and trimNonRefEnds over a hand-built
 * graph. Region turns one base string into both the input set and the matching reference
 * haplotype; a test then adds reads to the set and hands both to the assembler. The tests work
 * down from the loop over k-mer sizes, through a single size, to the finishing and path-search
 * steps, which get graphs built vertex by vertex. Standard error is captured for the whole
 * process, so a capture has to be collected before its text is checked or another one starts.
 */
#include "algo/assembler/local_assembler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/assembly_result_set.h"
#include "algo/assembler/haplotype.h"
#include "base/cigar_text.h"
#include "base/exception.h"
#include "kmer_graph_test_util.h"

using GRAPH::SeqStringGraph;
using GRAPH::SimpleEdge;

namespace {

const std::string kShortRef = "TTTCCTCATGCAATTCAAAACCAT";  // 24 bases, no repeated 10-mer
const std::string kLongRef =
    "GTCCGTAATGTAGGCGAAATAGTAAACCATTTTACGGAGGATACCAAATTCCTCCTTATTCAGGACCTAACCTGAGGTAAACCAGGTCTCTCCGCCCCCT";

// Runs a body in a fresh working directory (debug graph files land there)
// with standard error captured.
struct DebugRun {
  std::filesystem::path dir;
  std::filesystem::path cwd;
  std::string err;
  DebugRun() {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir = std::filesystem::temp_directory_path() / ("rta_la_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Read before the switch below, because finish() has to return here.
    cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    testing::internal::CaptureStderr();
  }
  ~DebugRun() {
    // Covers leaving the scope early, for example when the assembler throws: otherwise the capture
    // and the changed working directory would carry over into later tests.
    if (!finished) finish();
  }
  void finish() {
    // Set first so that the destructor does not collect the capture a second time after an
    // explicit call.
    finished = true;
    err = testing::internal::GetCapturedStderr();
    // Step out before deleting, or the process would be left in a working directory that no longer
    // exists.
    std::filesystem::current_path(cwd);
    std::filesystem::remove_all(dir);
  }
  bool finished = false;
};

// A reference with its input set. The haplotype borrows its bases from the set's first sequence,
// so the two must stay together, and the reference has to be added before any read.
struct Region {
  kgtest::Input in;
  Haplotype ref;
  explicit Region(const std::string& bases) {
    in.ref(bases);
    ref.bases = in.set.sequences[0].bases;
    ref.len = bases.size();
    ref.isRef = true;
    // The location [0, size) and the single CIGAR element below have the same length; an empty
    // string gives zero for both.
    ref.genomeLoc = GenomeLoc{0, static_cast<int32_t>(bases.size()), "chr1"};
    ref.cigar.assign(1, cigarElement(0, static_cast<uint32_t>(bases.size())));
  }
};

TEST(HCLocalAssemblerTest, KmerSizeRetries) {
  struct Case {
    const char* name;
    std::string ref;
    std::string read;  // weight 3
    std::vector<int> sizes;
    bool fixed;
    std::vector<std::pair<int, int>> results;  // (status, graph k-mer size or 0)
    std::vector<std::string> logged;
  };
  // The read runs from the reference's end back to its start: a cycle.
  const std::string cyclic = kShortRef.substr(4) + kShortRef.substr(0, 12);
  // The read repeats the whole reference: too little complexity below 85.
  const std::string doubled = kLongRef + kLongRef;
  // The cyclic read is bases 4 to 23 of the 24-base reference followed by its first 12, 32 in all.
  // With sizes 10 and 25, the first meets the cycle and the second cannot fit into 24 bases, which
  // leaves one FAILED result without a graph. The doubled read is 200 bases; from 25 the size
  // grows by 10 until 85 is accepted. A fixed list that fails gives no result at all, not a FAILED
  // one.
  const std::vector<Case> cases = {
      {"a cycle, then a size longer than the reference", kShortRef, cyclic, {10, 25}, false, {{FAILED, 0}},
       {"Not using kmer size of 10 in read threading assembler because it contains a cycle"}},
      {"larger sizes until 85 accepts low complexity", kLongRef, doubled, {25}, false, {{ASSEMBLED, 85}},
       {"kmer size of 25 in read threading assembler because it does not produce a graph with enough complexity",
        "kmer size of 35 ", "kmer size of 45 ", "kmer size of 55 ", "kmer size of 65 ", "kmer size of 75 ",
        "Using kmer size of 85 in read threading assembler"}},
      {"fixed sizes accept low complexity", kLongRef, doubled, {25}, true, {{ASSEMBLED, 25}},
       {"Using kmer size of 25"}},
      {"fixed sizes never grow", kShortRef, cyclic, {10}, true, {}, {"kmer size of 10 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region r(c.ref);
    r.in.read(c.read, "s1", 3);
    HCLocalAssembler a;
    a.kmerSizes = &c.sizes;
    a.fixedKmerSizes = c.fixed;
    a.debugGraphs = true;
    std::vector<std::unique_ptr<AssemblyResult>> results;
    DebugRun run;
    a.assembleAllKmerSizes(r.in.set, r.ref, results);
    run.finish();
    std::vector<std::pair<int, int>> got;
    // A failed result can come without a graph; size 0 stands for that in the expected pairs.
    for (const auto& x : results) got.emplace_back(x->status, x->pGraph_ ? x->pGraph_->kmerSize : 0);
    EXPECT_EQ(got, c.results);
    for (const std::string& line : c.logged) EXPECT_NE(run.err.find(line), std::string::npos) << line;
    // 85 is the last size any case may reach, so the next step of 10 must not show up in the log.
    EXPECT_EQ(run.err.find("kmer size of 95"), std::string::npos);
    if (c.fixed) {
      EXPECT_EQ(run.err.find("kmer size of 35"), std::string::npos);
    }
  }
}

// Only the reference comes back, whatever the input lacks.
TEST(HCLocalAssemblerTest, BadInputGivesTheReferenceAlone) {
  struct Case {
    const char* name;
    std::string ref;
    std::vector<std::string> reads;
    std::vector<int> sizes;
  };
  // 50 copies of CA make 100 bases in which every k-mer up to 98 long occurs again two bases on,
  // so 25-mers cycle in the reference itself.
  std::string str;
  for (int i = 0; i < 50; ++i) str += "CA";
  const std::vector<Case> cases = {
      {"empty reference", "", {kLongRef.substr(0, 50)}, {10, 25}},
      {"no k-mer sizes", kLongRef, {kLongRef.substr(3, 60)}, {}},
      {"short tandem repeat", str, {str.substr(0, 60), str.substr(1, 60)}, {25}},
      {"all-N reads", kLongRef, {std::string(60, 'N'), std::string(60, 'N')}, {10}},
      {"region shorter than every k", kShortRef.substr(0, 8), {kShortRef.substr(0, 8)}, {10, 25}},
      {"reads matching the reference", kLongRef, {kLongRef.substr(0, 60), kLongRef.substr(30, 60)}, {10, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region r(c.ref);
    for (const auto& read : c.reads) r.in.read(read, "s1", 2);
    HCLocalAssembler a;
    a.kmerSizes = &c.sizes;
    AssemblyResultSet set;
    testing::internal::CaptureStderr();
    a.runLocalAssembly(r.in.set, r.ref, set);
    const std::string err = testing::internal::GetCapturedStderr();
    // Fatal, because the checks below index the first haplotype.
    ASSERT_EQ(set.haplotypes.size(), 1u);
    EXPECT_TRUE(set.haplotypes[0]->isRef);
    EXPECT_EQ(std::string(set.haplotypes[0]->bases, set.haplotypes[0]->len), c.ref);
    // Compares both ways: the message must appear for the empty reference and must be absent for
    // the other inputs.
    EXPECT_EQ(err.find("zero ref length") != std::string::npos, c.ref.empty());
  }
}

// The read agrees with the reference, so the graph collapses to one vertex holding all 100 bases.
// An empty vertex follows it, joined by a reference edge of multiplicity 0, so there is still an
// edge to walk from source to sink.
TEST(HCLocalAssemblerTest, ReferenceOnlyGraphGetsAnEmptySink) {
  Region r(kLongRef);
  r.in.read(kLongRef.substr(0, 60), "s1", 2);
  HCLocalAssembler a;
  auto result = a.assembleWithKmerSize(r.in.set, r.ref, 10, false, false, false);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, ASSEMBLED);
  const SeqStringGraph& g = *result->pGraph_;
  ASSERT_EQ(g.vertexCount(), 2u);
  auto it = g.vertexRange().first;
  EXPECT_EQ(g.vdata(*it).sequence, kLongRef);
  EXPECT_EQ(g.vdata(*++it).sequence, "");
  EXPECT_EQ(g.edata(*g.edgeRange().first).multiplicity, 0);
  EXPECT_TRUE(g.edata(*g.edgeRange().first).isRef);
}

TEST(HCLocalAssemblerTest, RawGraphOnlySkipsTheCleanUp) {
  Region r(kLongRef);
  r.in.read(kLongRef.substr(0, 60), "s1", 2);
  HCLocalAssembler a;
  a.rawGraphOnly = true;
  auto result = a.assembleWithKmerSize(r.in.set, r.ref, 10, false, false, false);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, ASSEMBLED);
  const SeqStringGraph& g = *result->pGraph_;
  // One vertex per 10-mer: 100 - 10 + 1 = 91, with nothing merged and no empty sink added.
  EXPECT_EQ(g.vertexCount(), kLongRef.size() - 9);
  auto it = g.vertexRange().first;
  // The source vertex spells its whole 10-mer, and the one after it adds only its last base, the
  // one at index 10.
  EXPECT_EQ(g.vdata(*it).sequence, kLongRef.substr(0, 10));
  EXPECT_EQ(g.vdata(*++it).sequence, kLongRef.substr(10, 1));
}

// X forks into A and B, which both rejoin at S, and Y hangs off T. Only S-M-T is joined by
// reference edges, so the trim has to clear a two-way branch before the source and a simple tail
// after the sink.
TEST(HCLocalAssemblerTest, TrimNonRefEndsRemovesBothFeedingBranches) {
  uint32_t ids = 0;
  SeqStringGraph g(5, &ids);
  std::vector<SeqStringGraph::vertex_descriptor> v;
  for (const char* s : {"X", "A", "B", "S", "M", "T", "Y"}) {
    GRAPH::SeqStringVertex d;
    d.sequence = s;
    v.push_back(g.addNewVertex(d));
  }
  g.addOrUpdateEdge(v[0], v[1], SimpleEdge(false, 1));
  g.addOrUpdateEdge(v[0], v[2], SimpleEdge(false, 1));
  g.addOrUpdateEdge(v[1], v[3], SimpleEdge(false, 1));
  g.addOrUpdateEdge(v[2], v[3], SimpleEdge(false, 1));
  g.addOrUpdateEdge(v[3], v[4], SimpleEdge(true, 1));
  g.addOrUpdateEdge(v[4], v[5], SimpleEdge(true, 1));
  g.addOrUpdateEdge(v[5], v[6], SimpleEdge(false, 1));
  trimNonRefEnds(g);
  std::string left;
  for (auto [it, end] = g.vertexRange(); it != end; ++it) left += g.vdata(*it).sequence;
  EXPECT_EQ(left, "SMT");
  // The two edges left are the reference edges S-M and M-T.
  EXPECT_EQ(g.edgeCount(), 2u);
}

// The runaway error leaves the finishing step; the caller's graph is freed
// by its owner and LeakSanitizer finds nothing at exit.
TEST(HCLocalAssemblerTest, RunawaySimplificationPropagates) {
  uint32_t ids = 0;
  auto g = std::make_unique<SeqStringGraph>(3, &ids);
  std::vector<SeqStringGraph::vertex_descriptor> v;
  // Both vertices that lead into CCC end in CA, and one of them is nothing but CA. The test
  // expects finishing this shape to end in an error, not to loop on.
  for (const char* s : {"CA", "ACA", "CCC"}) {
    GRAPH::SeqStringVertex d;
    d.sequence = s;
    v.push_back(g->addNewVertex(d));
  }
  g->addOrUpdateEdge(v[1], v[2], SimpleEdge(true, 1));
  g->addOrUpdateEdge(v[0], v[2], SimpleEdge(false, 3));
  HCLocalAssembler a;
  EXPECT_THROW(a.finishSeqGraph(*g), RuntimeError);
}

// Found in two graphs, an alternative is added once.
TEST(FindBestPathsTest, ShortSpansAreDropped) {
  // A 30-base reference: an alternative spanning all 30 is kept.
  const std::string ref = kLongRef.substr(0, 30);
  // The alternative differs by one substitution at index 15, where the reference has G and gets A.
  // It stays inside the 29-base cut of the second case, so only the span differs between the
  // cases.
  std::string alt = ref;
  alt[15] = alt[15] == 'A' ? 'C' : 'A';
  struct Case {
    std::string refBases, altBases;
    size_t kept;
  };
  const std::vector<Case> cases = {
      {ref, alt, 2},
      {ref.substr(0, 29), alt.substr(0, 29), 1},  // spans 29 bases
  };
  for (const Case& c : cases) {
    Region r(c.refBases);
    uint32_t ids = 0;
    SeqStringGraph g(5, &ids);
    GRAPH::SeqStringVertex d;
    d.sequence = "";
    // Empty source and sink vertices let each path spell exactly the bases of its one middle
    // vertex.
    auto src = g.addNewVertex(d);
    d.sequence = c.refBases;
    auto refV = g.addNewVertex(d);
    d.sequence = c.altBases;
    auto altV = g.addNewVertex(d);
    d.sequence = "";
    auto sink = g.addNewVertex(d);
    g.addOrUpdateEdge(src, refV, SimpleEdge(true, 3));
    g.addOrUpdateEdge(refV, sink, SimpleEdge(true, 3));
    g.addOrUpdateEdge(src, altV, SimpleEdge(false, 1));
    g.addOrUpdateEdge(altV, sink, SimpleEdge(false, 1));
    AssemblyResultSet set;
    // The reference is already in the set, so a kept count of 1 means that neither path added
    // anything. The set is given the address of r's own haplotype, so r is declared first and
    // outlives it.
    set.add(&r.ref);
    HCLocalAssembler a;
    // The same graph is passed twice, so the alternative is met twice but may be counted only
    // once.
    a.findBestPaths({&g, &g}, r.ref, set);
    EXPECT_EQ(set.haplotypes.size(), c.kept);
    if (c.kept == 2) {
      EXPECT_EQ(cigarToString(set.haplotypes[1]->cigar), "30M");
      // At the fork the alternative has weight 1 out of 3 + 1, a probability of 0.25; its only
      // edge into the sink adds log10(1) = 0.
      EXPECT_NEAR(set.haplotypes[1]->score, std::log10(0.25), 1e-12);
    }
  }
}

}  // namespace
