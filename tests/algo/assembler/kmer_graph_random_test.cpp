// Random regions through the whole chain: dictionary, threading and the
// three pruners, checking the graph's invariants afterwards.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "algo/assembler/chain_pruning.h"
#include "kmer_graph_test_util.h"

namespace {

// Draws each base with equal chance, since the generator's 2^32 values divide evenly by four.
std::string randomBases(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "ACGT"[rng() % 4];
  return s;
}

// Checks the edge lists from both sides, then respells the reference from its flagged edges. An
// edge held in just one of its two vertices' lists would make a degree sum differ from
// edgeCount(). The ASSERT macros return from this function alone, so the caller's loop still goes
// on after a failure.
void expectConsistent(const GRAPH::SeqKmerGraph& g, const std::string& ref) {
  size_t outSum = 0, inSum = 0;
  for (auto [it, end] = g.vertexRange(); it != end; ++it) {
    outSum += g.outDegree(*it);
    inSum += g.inDegree(*it);
    for (auto [e, eend] = g.outEdges(*it); e != eend; ++e) ASSERT_EQ(g.source(*e), *it);
    EXPECT_EQ(g.kmerText(*it).size(), static_cast<size_t>(g.kmerSize));
  }
  EXPECT_EQ(outSum, g.edgeCount());
  EXPECT_EQ(inSum, g.edgeCount());
  // The reference path survives every pruner whole.
  if (g.refSource == g.null_vertex()) return;
  // The first k-mer gives k bases and each further step one more, so a reference of L bases needs
  // L - k steps: with L = 120 and k = 10, that is 10 + 110.
  std::string path = g.kmerText(g.refSource);
  auto v = g.refSource;
  while (v != g.refSink) {
    auto next = g.null_vertex();
    for (auto [e, eend] = g.outEdges(v); e != eend; ++e)
      if (g.edata(*e).isRef) {
        next = g.target(*e);
        break;
      }
    // Stops here when no outgoing edge is flagged as reference, before the null vertex is used to
    // look up text.
    ASSERT_NE(next, g.null_vertex());
    path += g.kmerText(next).back();
    v = next;
  }
  EXPECT_EQ(path, ref);
}

TEST(KmerGraphRandomTest, RandomRegionsBuildAndPrune) {
  std::mt19937 rng(2024);
  for (int region = 0; region < 12; ++region) {
    kgtest::Input in;
    const std::string ref = randomBases(rng, 120 + static_cast<int>(rng() % 80));
    in.ref(ref);
    const char* samples[] = {"s1", "s2", "s3"};
    for (int r = 0; r < 60; ++r) {
      const int len = 30 + static_cast<int>(rng() % 50);
      // The reference has at least 120 bases and a read at most 79 here, so the modulus is at
      // least 41. The largest start is size - len - 1, so reads stop short of the last reference
      // base.
      const int at = static_cast<int>(rng() % (ref.size() - len));
      std::string read = ref.substr(static_cast<size_t>(at), static_cast<size_t>(len));
      for (char& c : read)
        if (rng() % 50 == 0) c = "ACGTN"[rng() % 5];
      // Substitutions keep the length, so len / 2 is still the middle of the read.
      if (rng() % 10 == 0) read.insert(read.begin() + len / 2, 'A');
      in.read(read, samples[rng() % 3], 1 + static_cast<int>(rng() % 2));
    }
    for (int k : {10, 25}) {
      for (int pruner = 0; pruner < 3; ++pruner) {
        // The pruners change the graph in place, so each one gets a freshly built graph from the
        // same input.
        auto b = kgtest::build(in, k, 1 + static_cast<int>(rng() % 3), true);
        ASSERT_NE(b->graph, nullptr);
        expectConsistent(*b->graph, ref);
        if (pruner == 0) pruneLowWeightChains(*b->graph, 2);
        if (pruner == 1) pruneChainsAdaptively(*b->graph, 100, 0.001, 1.0, 4.0);
        if (pruner == 2) pruneLowWeightChainEdges(2, *b->graph);
        expectConsistent(*b->graph, ref);
        std::string dot = kgtest::dot(*b->graph, 2);
        // A second dump must give the same text, so writing the graph out may not alter what is
        // written.
        EXPECT_EQ(dot, kgtest::dot(*b->graph, 2));
      }
    }
  }
}

}  // namespace
