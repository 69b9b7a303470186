/*
 * Checks chain pruning on k-mer graphs, from the numeric functions up to the pruners that use
 * chains. Most graph tests fill an Input with a reference and reads, build a graph of a given
 * k-mer size and compare the remaining k-mers or counts with values worked out by hand. Pruning
 * changes the graph in place, so each pruner setting gets a newly built one. The expected counts
 * rest on two facts: a sequence of length L has L - k + 1 k-mers, and one changed base away from
 * the ends creates up to k new ones.
 */
#include "algo/assembler/chain_pruning.h"

#include <gtest/gtest.h>

#include <boost/math/special_functions/digamma.hpp>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "kmer_graph_test_util.h"

using kgtest::build;
using kgtest::edgeText;
using kgtest::Input;

namespace {

std::string vertexTexts(const GRAPH::SeqKmerGraph& g) {
  std::string out;
  for (auto [it, end] = g.vertexRange(); it != end; ++it) out += (out.empty() ? "" : " ") + g.kmerText(*it);
  return out;
}

// Writes a chain as its first k-mer, the target of each step and the summed count of its edges. A
// chain of two edges, each crossed by the reference and one read, ends in ":4".
std::string chainTexts(const std::list<GraphChain>& chains) {
  std::string out;
  for (const GraphChain& c : chains) {
    if (!out.empty()) out += " | ";
    out += c.graph->kmerText(c.first());
    for (const GraphChain::Step& s : c.edges) out += ">" + c.graph->kmerText(s.target);
    out += ":" + std::to_string(c.total);
  }
  return out;
}

TEST(DigammaTest, MatchesAnIndependentReference) {
  std::mt19937_64 rng(11);
  // Drawing the exponent spreads the values evenly over the decades from 1 to 1e6; drawing x
  // itself would put about 90% of them above 1e5.
  std::uniform_real_distribution<double> exponent(0.0, 6.0);
  std::vector<double> xs{1.0, 1.5, 2.0, 10.0, 48.0, 48.999, 49.0, 49.5, 100.0, 1e6};
  for (int i = 0; i < 2000; ++i) xs.push_back(std::pow(10.0, exponent(rng)));
  for (double x : xs) {
    const long double ref = boost::math::digamma(static_cast<long double>(x));
    ASSERT_NEAR(digamma(x), static_cast<double>(ref), 1e-12) << "x=" << x;
  }
  // The small-argument branch.
  EXPECT_DOUBLE_EQ(digamma(1e-6), -1e6 - 0.5772156649015329);
}

// The check has to end the process; the statement runs in a child process whose error output is
// matched against the pattern.
TEST(DigammaDeathTest, NonPositiveArgument) { EXPECT_DEATH(digamma(0.0), "x > 0\\."); }

// Computes the odds in long double as a yardstick for variantLog10Odds, where n is the competing
// count and m the branch's own. With n = m = 0 the beta term is 0 and the other terms are
// multiplied by m, so no evidence gives odds of 0.
long double referenceLog10Odds(int64_t n, int64_t m, long double eps) {
  const long double a = n + 1.0L, b = m + 1.0L;
  const long double f = std::exp(boost::math::digamma(a) - boost::math::digamma(b));
  const long double beta = std::lgamma(b) + std::lgamma(a) - std::lgamma(a + b);
  const long double z = (1 - eps) / (1 - (1 - f) * eps);
  const long double o = z * (1 - z);
  // A rational approximation of the natural-log entropy of z: at z = 0.5, o = 0.25 gives 0.6875,
  // against ln 2 = 0.6931. Exact entropy here would differ by far more than the test's tolerance.
  const long double h = o * (11 + 33 * o) / (2 + 20 * o);
  return (beta + (std::log1p(-eps) - std::log(eps)) * z * m + h * m) / std::log(10.0L);
}

TEST(VariantLog10OddsTest, AgainstLongDouble) {
  for (int64_t n : {0, 1, 2, 5, 30, 1000, 100000})
    for (int64_t m : {0, 1, 3, 20, 999, 100000})
      for (double eps : {1e-1, 1e-3, 10.0 * std::pow(10.0, -4.5), 1e-6}) {
        const long double ref = referenceLog10Odds(n, m, eps);
        const double got = variantLog10Odds(n, m, eps);
        // The tolerance is absolute for results up to 1 in size and relative above that, since
        // large counts give very large odds.
        ASSERT_NEAR(got, static_cast<double>(ref), 1e-9 * std::max(1.0L, std::fabs(ref)))
            << "n=" << n << " m=" << m << " eps=" << eps;
      }
  // No error rate: a supported branch is certain.
  EXPECT_EQ(variantLog10Odds(10, 3, 0.0), std::numeric_limits<double>::infinity());
}

TEST(ChainPruningTest, CollectChainsInDiscoveryOrder) {
  Input in;
  in.ref("ACGTTGCAAC");
  in.read("ACGTAGCAAC");  // a bubble from ACGT to GCAA
  in.read("CCTTGCAA");    // a head joining at TTGC
  auto b = build(in, 4);
  // Chains leaving the sources ACGT and CCTT come first, then those leaving the junctions TTGC and
  // GCAA where earlier chains ended.
  std::list<GraphChain> chains = collectChains(*b->graph);
  EXPECT_EQ(chainTexts(chains),
            "ACGT>CGTT>GTTG>TTGC:3 | ACGT>CGTA>GTAG>TAGC>AGCA>GCAA:5 | CCTT>CTTG>TTGC:2 | TTGC>TGCA>GCAA:4 | "
            "GCAA>CAAC:2");
}

TEST(ChainPruningTest, SingleReferencePathIsKept) {
  Input in;
  in.ref("ACGTTGCAAC");
  for (int pruner = 0; pruner < 3; ++pruner) {
    auto b = build(in, 4);
    ASSERT_EQ(collectChains(*b->graph).size(), 1u);
    // The reference edges have a count of 1, below the limit of 5, so only their reference status
    // can save them.
    if (pruner == 0) pruneLowWeightChains(*b->graph, 5);
    if (pruner == 1) pruneLowWeightChainEdges(5, *b->graph);
    if (pruner == 2) pruneChainsAdaptively(*b->graph, 100, 0.001, 1.0, 4.0);
    EXPECT_EQ(b->graph->edgeCount(), 6u) << "pruner " << pruner;
    EXPECT_EQ(b->graph->vertexCount(), 7u) << "pruner " << pruner;
  }
}

// A one-read tip off the reference path (count 1, capacity 1).
TEST(ChainPruningTest, LowWeightTip) {
  Input in;
  in.ref("ACGTTGCAAC");
  for (int i = 0; i < 3; ++i) in.read("ACGTTGCAAC");
  // Adds the four k-mers TGCT, GCTT, CTTT and TTTA to the reference's seven, giving 11. A count of
  // 1 is below a factor of 2 but not below 1, and pruning must remove the stranded vertices along
  // with the edges.
  in.read("ACGTTGCTTTA");  // leaves at TTGC, never rejoins
  struct Case {
    int pruneFactor;
    bool multiKmerPruner;
    size_t vertices;
  };
  for (const Case& c : {Case{2, false, 7}, Case{1, false, 11}, Case{2, true, 7}, Case{1, true, 11},
                        Case{0, true, 11}}) {
    auto b = build(in, 4);
    ASSERT_EQ(b->graph->vertexCount(), 11u);
    if (c.multiKmerPruner)
      pruneLowWeightChainEdges(c.pruneFactor, *b->graph);
    else
      pruneLowWeightChains(*b->graph, c.pruneFactor);
    EXPECT_EQ(b->graph->vertexCount(), c.vertices) << c.pruneFactor << " " << c.multiKmerPruner;
    if (c.vertices == 7) {
      EXPECT_EQ(vertexTexts(*b->graph), "ACGT CGTT GTTG TTGC TGCA GCAA CAAC");
    }
  }
}

// With capacity 2 a branch seen by many reads of one sample keeps its
// creating count as pruning count.
TEST(ChainPruningTest, CapacityTwoKeepsTheCreatingCount) {
  Input in;
  in.ref("ACGTTGCAAC");
  for (int i = 0; i < 6; ++i) in.read("ACGTAGCAAC", "s1");
  for (int pf : {1, 2}) {
    auto b = build(in, 4, 2);
    // The multiplicity of six would pass both factors. Only a pruning count of 1 explains why
    // factor 2 removes the branch's four private k-mers.
    pruneLowWeightChains(*b->graph, pf);
    EXPECT_EQ(b->graph->vertexCount(), pf == 1 ? 11u : 7u);
  }
}

TEST(ChainPruningTest, ChainEndScores) {
  Input in;
  in.ref("ACGTTGCAAC");
  for (int i = 0; i < 5; ++i) in.read("ACGTAGCAAC");
  auto b = build(in, 4);
  std::list<GraphChain> chains = collectChains(*b->graph);
  ASSERT_EQ(chains.size(), 3u);
  const double eps = 0.001;
  // The reference chain starts at the source: no left support. Its right end
  // competes with the 5-read branch at GCAA.
  auto [l0, r0] = chainEndScores(*b->graph, chains.front(), eps);
  EXPECT_EQ(l0, 0.0);
  // Read from the last edge, the one that enters GCAA, because the right end is scored against the
  // other edges arriving there.
  const int64_t refM = b->graph->edata(chains.front().edges.back().edge).multiplicity;
  EXPECT_DOUBLE_EQ(r0, variantLog10Odds(5, refM, eps));
  // The last chain ends at the sink.
  auto [l2, r2] = chainEndScores(*b->graph, chains.back(), eps);
  EXPECT_EQ(r2, 0.0);
  // GCAA>CAAC is crossed by the reference and five reads, so m = 6, and no other edge leaves GCAA,
  // so n = 0.
  EXPECT_DOUBLE_EQ(l2, variantLog10Odds(0, 6, eps));
}

TEST(ChainPruningTest, AdaptiveDropsTheWeakBranchAndKeepsTheStrongOne) {
  Input in;
  const std::string ref = "ACGTTGCAACGGATCCTAGA";
  in.ref(ref);
  for (int i = 0; i < 20; ++i) in.read(ref);
  std::string snp = ref, error = ref;
  // Changes base 6, so the k-mers starting at 2 to 6 are new; the change at 13 does the same for
  // starts 9 to 13. The substr calls below pick the first of each five.
  snp[6] = 'T';
  error[13] = 'A';
  for (int i = 0; i < 12; ++i) in.read(snp);
  in.read(error);
  auto b = build(in, 5);
  const size_t before = b->graph->vertexCount();
  pruneChainsAdaptively(*b->graph, 100, 0.001, 1.0, 4.0);
  // The error bubble's five private k-mers go; the SNP bubble's stay.
  EXPECT_EQ(b->graph->vertexCount(), before - 5);
  std::string texts = vertexTexts(*b->graph);
  EXPECT_NE(texts.find(snp.substr(2, 5)), std::string::npos);
  EXPECT_EQ(texts.find(error.substr(9, 5)), std::string::npos);

  // Nothing may be kept: only the reference chains stay.
  auto none = build(in, 5);
  pruneChainsAdaptively(*none->graph, -1, 0.001, 1.0, 4.0);
  // The 20 bases hold 16 reference k-mers of five letters, each followed by a space except the
  // last: 16 * 6 - 1 = 95 characters.
  EXPECT_EQ(vertexTexts(*none->graph).size(), (ref.size() - 4) * 6 - 1);
}

TEST(ChainPruningTest, AdaptiveBadInputs) {
  // A graph without edges: no start chain, nothing changes.
  Input one;
  // As long as one k-mer, so the graph has a single vertex and no edge. That vertex is the
  // reference source and outlives the orphan removal.
  one.ref("ACGT");
  auto b = build(one, 4);
  EXPECT_TRUE(findLikelyErrorChains(collectChains(*b->graph), 100, 0.001, 1.0, 4.0).empty());
  pruneChainsAdaptively(*b->graph, 100, 0.001, 1.0, 4.0);
  EXPECT_EQ(b->graph->vertexCount(), 1u);

  Input empty;
  auto e = build(empty, 4);
  pruneChainsAdaptively(*e->graph, 100, 0.001, 1.0, 4.0);
  pruneLowWeightChains(*e->graph, 2);
  pruneLowWeightChainEdges(2, *e->graph);
  EXPECT_EQ(e->graph->vertexCount(), 0u);

  // Error rate 0: every supported chain end scores +infinity and is kept.
  Input in;
  in.ref("ACGTTGCAAC");
  in.read("ACGTAGCAAC");
  auto z = build(in, 4);
  std::list<GraphChain> chains = collectChains(*z->graph);
  EXPECT_TRUE(findLikelyErrorChains(chains, 100, 0.0, 1.0, 4.0).empty());
  // With a limit of -1 even the reference chains are listed. Sparing them is therefore left to
  // pruneChainsAdaptively, and a caller that uses this list directly has to do it itself.
  EXPECT_EQ(findLikelyErrorChains(chains, -1, 0.0, 1.0, 4.0).size(), chains.size());
}

TEST(ChainPruningTest, OrphanVerticesExceptTheReferenceSource) {
  // The three graphs below take the address of this counter, so it is declared ahead of them and
  // outlives them.
  uint32_t ids = 0;
  KmerDictionary dict;
  std::string text = "ACGT";
  GRAPH::MultiSampleKmerVertex d;
  d.kmer = dict.info(dict.lookupOrInsert(text.data(), 4, kmerHash(text.data(), 4))).kmer;
  // Without a cached source the last isolated vertex is the only vertex
  // when its turn comes, and so the scanned source.
  GRAPH::SeqKmerGraph g(4, 1, &ids);
  g.addNewVertex(d);
  g.addNewVertex(d);
  removeSingletonOrphanVertices(g);
  EXPECT_EQ(g.vertexCount(), 1u);
  // With a cached source only that one stays.
  GRAPH::SeqKmerGraph h(4, 1, &ids);
  h.addNewVertex(d);
  h.refSource = h.addNewVertex(d);
  h.addNewVertex(d);
  removeSingletonOrphanVertices(h);
  ASSERT_EQ(h.vertexCount(), 1u);
  // All three vertices carry the same k-mer, so only the descriptor shows that the right one
  // survived.
  EXPECT_EQ(*h.vertexRange().first, h.refSource);
  // Sequence graphs follow the same rule.
  GRAPH::SeqStringGraph s(4, &ids);
  GRAPH::SeqStringVertex sv;
  auto a = s.addNewVertex(sv);
  auto b = s.addNewVertex(sv);
  s.addNewVertex(sv);
  // The edge keeps both of its ends, so only the third vertex is an orphan and two remain.
  s.addOrUpdateEdge(a, b, GRAPH::SimpleEdge(false, 1));
  removeSingletonOrphanVertices(s);
  EXPECT_EQ(s.vertexCount(), 2u);
}

}  // namespace
