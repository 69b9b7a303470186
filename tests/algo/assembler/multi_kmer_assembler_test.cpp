/*
 * Checks MultiKmerAssembler from read clips to the variants called out of its haplotypes, and then
 * its rules for choosing k. The end-to-end tests build a scenario, turn its clips into a sequence
 * set, assemble it, and compare the haplotypes' events with the planted variants. The smaller
 * tests use seeded random references with hand-placed reads and often call assembleKmerPathGraph
 * directly, to see the final k and status. runLocalAssembly can change the assembler's own
 * maxKmerSize, so an assembler that is used again starts from the adjusted value.
 */
#include "algo/assembler/multi_kmer_assembler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algo/assembler/assembly_result_set.h"
#include "assembly_scenario.h"
#include "hap_test_util.h"
#include "kmer_graph_test_util.h"

namespace {

// Minimum and maximum are the same k, so any growth past it comes from the assembler's own rules.
MultiKmerAssembler scenarioAssembler(int k) {
  MultiKmerAssembler a;
  a.minKmerSize = k;
  a.maxKmerSize = k;
  a.maxIndelLength = 100;
  a.maxHaplotypes = 16;
  a.maxPathVertices = 1000;
  return a;
}

// The events of every haplotype of the scenario's assembly, as
// "type:start-stop:allele".
std::set<std::string> assembledEvents(const scenario::AssemblyScenario& sc, const AssemblyResultSet& results) {
  // A set, so an event carried by several haplotypes counts once. A count of 1 in the tests below
  // therefore means that at least one haplotype has it.
  std::set<std::string> events;
  for (const Haplotype* h : results.haplotypes) {
    EventMap m;
    // Events are taken relative to the scenario's reference haplotype, while the allele text is
    // cut from this haplotype's own bases at the event's offset.
    h->getEvents(*sc.refHaplotype, m, 0);
    for (const HaplotypeEvent& e : m)
      events.insert(std::to_string(e.type) + ":" + std::to_string(e.loc.start) + "-" + std::to_string(e.loc.stop) +
                    ":" + std::string(h->bases + e.offset, static_cast<size_t>(e.length)));
  }
  return events;
}

TEST(MultiKmerAssemblerEndToEnd, DownsampledAndMaskedInputStillCarriesEveryVariant) {
  auto sc = scenario::makeAssemblyScenario(3);
  MultiKmerAssembler a = scenarioAssembler(15);
  a.activityThreshold = 0.5;
  a.maskMismatches = true;
  // Active only at the variants: read errors elsewhere end their runs.
  std::vector<double> activity(scenario::AssemblyScenario::kWindow, 1.0);
  // Opens refLen + 2 positions for each variant, from one base before it to one base after its
  // reference span: with refLen 1 at position 50, these are 49, 50 and 51. Values below the
  // threshold of 0.5 count as active. A variant must lie at least one base inside the window, or
  // the index leaves the array.
  for (const scenario::Variant& v : sc->variants)
    for (int i = -1; i <= v.refLen; ++i) activity[static_cast<size_t>(v.pos + i)] = 0.0;
  std::vector<ReadClip> kept;
  downsampleReadClips(sc->clips, kept, scenario::AssemblyScenario::kWindow, 25);
  // Makes sure the depth limit really removed clips; otherwise the test would say nothing about
  // downsampled input.
  EXPECT_LT(kept.size(), sc->clips.size());
  ReadSequenceSet set =
      MultiKmerAssembler::buildReadSequenceSet(a, kept, *sc->refHaplotype, {}, nullptr, a.minKmerSize, activity);
  AssemblyResultSet masked;
  a.runLocalAssembly(set, *sc->refHaplotype, masked);
  const std::set<std::string> events = assembledEvents(*sc, masked);
  for (const scenario::Variant& v : sc->variants) EXPECT_EQ(events.count(sc->expectedEvent(v)), 1u) << sc->expectedEvent(v);

  // The baseline differs in two ways: it uses all the clips, not the downsampled ones, and it
  // masks nothing.
  MultiKmerAssembler plain = scenarioAssembler(15);
  ReadSequenceSet all = buildReadSequenceSet(10, sc->clips, *sc->refHaplotype, {}, nullptr, 15);
  AssemblyResultSet unmasked;
  plain.runLocalAssembly(all, *sc->refHaplotype, unmasked);
  // Masked errors make fewer spurious haplotypes.
  EXPECT_LE(masked.haplotypes.size(), unmasked.haplotypes.size());
}

TEST(MultiKmerAssemblerEndToEnd, RecoversBothHaplotypesOfTheScenario) {
  auto sc = scenario::makeAssemblyScenario();
  // Both ways of computing CIGARs have to give consistent haplotypes and find the same planted
  // variants.
  for (bool iterative : {false, true}) {
    MultiKmerAssembler a = scenarioAssembler(15);
    a.iterativeCigars = iterative;
    a.realignDangling = true;
    ReadSequenceSet set = MultiKmerAssembler::buildReadSequenceSet(a, sc->clips, *sc->refHaplotype, {}, nullptr,
                                                                   a.minKmerSize, {});
    AssemblyResultSet results;
    a.runLocalAssembly(set, *sc->refHaplotype, results);
    for (const Haplotype* h : results.haplotypes) {
      // Every CIGAR covers its haplotype's bases and its location.
      EXPECT_EQ(h->cigar.getReadLength(), static_cast<int64_t>(h->len));
      // The location is compared as stop minus start, with no extra 1, so it is treated as
      // half-open.
      EXPECT_EQ(h->genomeLoc.stop - h->genomeLoc.start, h->cigar.getReferenceLength());
    }
    const std::set<std::string> events = assembledEvents(*sc, results);
    // Compares pointers, not bases: the reference haplotype itself has to be the first entry.
    EXPECT_EQ(results.haplotypes[0], results.refHaplotype);
    for (const scenario::Variant& v : sc->variants)
      EXPECT_EQ(events.count(sc->expectedEvent(v)), 1u) << sc->expectedEvent(v) << " iterative " << iterative;
  }
}

}  // namespace

namespace {

using kgtest::Input;

// Uses the raw generator output modulo 4. The standard fixes the sequence of mt19937, so a seed
// gives the same text everywhere, which a library distribution would not promise.
std::string randomText(uint32_t seed, size_t n) {
  std::mt19937 rng(seed);
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

// A reference as input text and as an owned haplotype with one full-length match, such as 80M for
// 80 bases. It starts at 100, which debug text prints as 101.
struct Region {
  Input in;
  std::unique_ptr<Haplotype> ref;
  explicit Region(const std::string& refText) {
    in.ref(refText);
    ref = haptest::makeHap(refText.c_str(), (std::to_string(refText.size()) + "M").c_str(), 100, true);
  }
};

MultiKmerAssembler smallAssembler(int minK, int maxK) {
  MultiKmerAssembler a;
  a.minKmerSize = minK;
  a.maxKmerSize = maxK;
  a.maxIndelLength = 50;
  a.maxPathVertices = 1000;
  return a;
}

// With minimum and maximum both 12 the final graph has k = 13, so reaching the maximum does not
// stop growth until one more step is taken.
TEST(MultiKmerAssembler, GrowthStopsOneStepPastAnEqualMaximum) {
  Region r(randomText(1, 80));
  const std::string alt = r.in.texts[0]->substr(0, 40) + "T" + r.in.texts[0]->substr(41);
  // The reads span positions 10 to 59 of the reference, so position 40, where alt gets its T, sits
  // at offset 30 with bases on both sides.
  for (int i = 0; i < 3; ++i) r.in.read(alt.substr(10, 50));
  MultiKmerAssembler a = smallAssembler(12, 12);
  // The result comes back as a raw pointer that the caller owns, so it goes straight into a
  // unique_ptr.
  std::unique_ptr<MultiKmerAssemblyResult> res(a.assembleKmerPathGraph(r.in.set, *r.ref));
  ASSERT_EQ(res->status, ASSEMBLED);
  EXPECT_EQ(res->pGraph_->k, 13);
}

TEST(MultiKmerAssembler, ReferenceOfExactlyTheMinimumSize) {
  Region r(randomText(2, 12));
  MultiKmerAssembler a = smallAssembler(12, 12);
  std::unique_ptr<MultiKmerAssemblyResult> res(a.assembleKmerPathGraph(r.in.set, *r.ref));
  ASSERT_EQ(res->status, ASSEMBLED);
  // Unlike the 80-base case above, k stays at 12, since 12 bases cannot hold a 13-mer.
  EXPECT_EQ(res->pGraph_->k, 12);
  // Its one k-mer has no path: only the reference haplotype comes out.
  AssemblyResultSet set;
  a.runLocalAssembly(r.in.set, *r.ref, set);
  EXPECT_EQ(set.haplotypes.size(), 1u);
}

TEST(MultiKmerAssembler, ReferenceShorterThanTheMinimumFails) {
  Region r(randomText(3, 11));
  MultiKmerAssembler a = smallAssembler(12, 25);
  AssemblyResultSet set;
  a.runLocalAssembly(r.in.set, *r.ref, set);
  // The run lowers the maximum from 25 to the 11 bases of the reference, which puts it below the
  // minimum of 12.
  EXPECT_EQ(a.maxKmerSize, 11);
  ASSERT_EQ(set.haplotypes.size(), 1u);
  EXPECT_TRUE(set.haplotypes[0]->isRef);
  // Calling the inner step directly shows how that ends: a FAILED result object with no graph, not
  // a null result.
  std::unique_ptr<MultiKmerAssemblyResult> res(a.assembleKmerPathGraph(r.in.set, *r.ref));
  EXPECT_EQ(res->status, FAILED);
  EXPECT_EQ(res->pGraph_, nullptr);
}

TEST(MultiKmerAssembler, MaximumFollowsTheLongestRunUpToTheReference) {
  // The configured maximum of 15 gives way to the smaller of the longest run and the reference:
  // min(40, 60) = 40 and min(40, 35) = 35.
  for (size_t refLen : {60u, 35u}) {
    Region r(randomText(4, refLen));
    r.in.set.maxRunLength = 40;
    MultiKmerAssembler a = smallAssembler(12, 15);
    AssemblyResultSet set;
    a.runLocalAssembly(r.in.set, *r.ref, set);
    EXPECT_EQ(a.maxKmerSize, refLen == 60 ? 40 : 35);
  }
}

TEST(MultiKmerAssembler, CyclesKeepTheGraphGrowing) {
  // A tandem repeat inside the window: the cycle lasts until k spans it.
  const std::string repeat = "ACGTTACGTTACGTTACGTTACGTT";
  // The repeat is 25 bases with period 5. A 20-mer still fits at offsets 0 and 5, so the graph has
  // a loop well past the configured maximum of 10.
  Region r(randomText(5, 30) + repeat + randomText(6, 30));
  MultiKmerAssembler a = smallAssembler(8, 10);
  std::unique_ptr<MultiKmerAssemblyResult> res(a.assembleKmerPathGraph(r.in.set, *r.ref));
  ASSERT_EQ(res->status, ASSEMBLED);
  EXPECT_GT(res->pGraph_->k, 10);
  EXPECT_FALSE(res->pGraph_->hasLoop());

  // A loop as long as the reference: growth runs to the reference length and
  // the graph may keep its cycle.
  std::string periodic;
  while (periodic.size() < 60) periodic += "ACGTT";
  Region p(periodic);
  for (int i = 0; i < 3; ++i) p.in.read(periodic.substr(5, 40));
  MultiKmerAssembler b = smallAssembler(8, 10);
  res.reset(b.assembleKmerPathGraph(p.in.set, *p.ref));
  ASSERT_EQ(res->status, ASSEMBLED);
  // In 60 bases of period 5, a 55-mer fits at offsets 0 and 5, but a 56-mer at offset 5 would need
  // 61 bases.
  EXPECT_GE(res->pGraph_->k, 56);  // 55 is the last size with a repeated k-mer
  AssemblyResultSet set;
  b.runLocalAssembly(p.in.set, *p.ref, set);
  // Even if the graph keeps a cycle, at least one haplotype must come out.
  EXPECT_GE(set.haplotypes.size(), 1u);
}

// Learns the scenario's vertex count from the assembler's own warning, then tries the limit on
// both sides of it. That way the expected number is not written into the test.
TEST(MultiKmerAssembler, PathVertexLimit) {
  auto sc = scenario::makeAssemblyScenario();
  ReadSequenceSet set = buildReadSequenceSet(10, sc->clips, *sc->refHaplotype, {}, nullptr, 15);
  MultiKmerAssembler probe = scenarioAssembler(15);
  // A limit of 0 makes the check fail, so the warning with the actual count is printed.
  probe.maxPathVertices = 0;
  testing::internal::CaptureStderr();
  std::unique_ptr<MultiKmerAssemblyResult> res(probe.assembleKmerPathGraph(set, *sc->refHaplotype));
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_EQ(res->status, FAILED);
  const std::string prefix = "failed to assemble chr1:1001-1300 due to big non_path_vertex_num ";
  const size_t at = warning.find(prefix);
  ASSERT_NE(at, std::string::npos) << warning;
  // atoi stops at the first character that is not a digit, so text after the number does no harm.
  const int count = std::atoi(warning.c_str() + at + prefix.size());
  ASSERT_GT(count, 2);
  // The limit is inclusive: a graph with exactly count vertices assembles, and one allowed vertex
  // fewer makes it fail.
  for (int limit : {count, count - 1}) {
    MultiKmerAssembler a = scenarioAssembler(15);
    a.maxPathVertices = limit;
    testing::internal::CaptureStderr();
    res.reset(a.assembleKmerPathGraph(set, *sc->refHaplotype));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(res->status, limit == count ? ASSEMBLED : FAILED) << limit;
  }
}

TEST(MultiKmerAssembler, SilentWithoutDebug) {
  auto sc = scenario::makeAssemblyScenario(2);
  MultiKmerAssembler a = scenarioAssembler(15);
  ReadSequenceSet set = buildReadSequenceSet(10, sc->clips, *sc->refHaplotype, {}, nullptr, 15);
  AssemblyResultSet results;
  testing::internal::CaptureStderr();
  a.runLocalAssembly(set, *sc->refHaplotype, results);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // More than two haplotypes show that the silence does not come from a run that gave up early.
  EXPECT_GT(results.haplotypes.size(), 2u);
}

TEST(MultiKmerAssembler, DebugTextNamesTheSteps) {
  Region r(randomText(7, 50));
  const std::string alt = r.in.texts[0]->substr(0, 25) + "G" + r.in.texts[0]->substr(26);
  for (int i = 0; i < 3; ++i) r.in.read(alt.substr(5, 40));
  MultiKmerAssembler a = smallAssembler(10, 12);
  a.debugFlags = 4;
  AssemblyResultSet set;
  testing::internal::CaptureStderr();
  a.runLocalAssembly(r.in.set, *r.ref, set);
  const std::string text = testing::internal::GetCapturedStderr();
  // Each fragment is searched for on its own, so the test fixes the wording but not the order. The
  // 50-base region starting at 100 appears as 101-150.
  for (const char* s : {"MultiKmerAssembler::runLocalAssembly_ minDp=0 af=0.200000 avgReadLen=0 minKmerSize=10 "
                        "maxKmerSize=12 pruneFactor=2\n",
                        "C chr1:101-150-sequenceGraph.10.0.0.raw_readthreading_graph.dot\n", "Converted PathGraph_K10_",
                        "prev kmerpath graph:\n", "next_kmersize_top_change is "})
    EXPECT_NE(text.find(s), std::string::npos) << s;
}

TEST(MultiKmerAssembler, BubbleRichRegionIsRankedDownToTheLimit) {
  // Eight SNPs 40 bases apart, each seen on its own by short reads: every
  // combination is a walk (256), cut by coverage to maxHaplotypes.
  const std::string refText = randomText(8, 360);
  Region r(refText);
  // The SNPs sit at 20, 60, and so on up to 300. Each read runs from 15 bases before its SNP to 14
  // after it, so the next SNP's reads start 10 bases after these end and no read links two SNPs.
  for (int s = 0; s < 8; ++s) {
    const size_t at = 20 + static_cast<size_t>(s) * 40;
    std::string alt = refText;
    alt[at] = alt[at] == 'A' ? 'C' : 'A';
    // Three reads for each allele give both branches of a bubble equal support.
    for (int i = 0; i < 3; ++i) {
      r.in.read(alt.substr(at - 15, 30));
      r.in.read(refText.substr(at - 15, 30));
    }
  }
  // Matches the 30-base reads and lies above the configured maximum of 20, so the run raises its
  // maximum k to 30.
  r.in.set.maxRunLength = 30;
  MultiKmerAssembler a = smallAssembler(12, 20);
  a.maxHaplotypes = 16;
  AssemblyResultSet set;
  a.runLocalAssembly(r.in.set, *r.ref, set);
  EXPECT_GE(set.haplotypes.size(), 2u);
  // 17 is the limit of 16 plus the reference haplotype.
  EXPECT_LE(set.haplotypes.size(), 17u);
}

}  // namespace
