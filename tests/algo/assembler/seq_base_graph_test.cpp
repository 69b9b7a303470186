/*
 * Exercises the assembly graph's building blocks: edge weights with a bounded heap of per-sample
 * counts, vertex and edge bookkeeping, graph walks and text output. Most tests build a tiny string
 * graph by adding vertices and then edges, and check what each change does to counts, reference
 * ends or colors. Vertices take their ids from a counter that the caller owns and that several
 * graphs may share. Reference ends are found from the reference edges unless a source has been
 * cached, and the sequence text and sanity checks follow those same edges.
 */
#include "algo/assembler/seq_base_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/seq_base_graph_util.h"
#include "hap_test_util.h"

using GRAPH::MultiSampleEdge;
using GRAPH::SeqStringGraph;
using GRAPH::SeqStringVertex;
using GRAPH::SimpleEdge;
using V = SeqStringGraph::vertex_descriptor;

namespace {

// The id is left to addNewVertex, which draws it from the counter given to the graph.
V addSeq(SeqStringGraph& g, const std::string& s) {
  SeqStringVertex d;
  d.sequence = s;
  return g.addNewVertex(d);
}

std::vector<std::string> vertexSequences(const SeqStringGraph& g) {
  std::vector<std::string> out;
  for (auto [it, end] = g.vertexRange(); it != end; ++it) out.push_back(g.vdata(*it).sequence);
  return out;
}

TEST(MultiSampleEdgeTest, FlushKeepsLargestCounts) {
  struct Case {
    int capacity;
    std::vector<int64_t> kept;
    int64_t pruning;
  };
  // The edge starts with 3 and gains 4 in the same sample, so the flush offers 7 to a heap already
  // holding 3. Capacity 1 keeps just the 7; capacity 2 keeps both, and the pruning count is the
  // smaller one.
  for (const Case& c : {Case{1, {7}, 7}, Case{2, {3, 7}, 3}}) {
    MultiSampleEdge e;
    e.init(false, 3, c.capacity);
    e.addObservations(4);
    e.flushSampleCount();
    EXPECT_EQ(e.multiplicity, 7);
    EXPECT_EQ(e.currentSampleCount, 0);
    std::vector<int64_t> kept = e.sampleCounts.values();
    // The heap promises only its smallest element on top, so the values are sorted before they are
    // compared.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(e.pruningCount(), c.pruning);
  }
  MultiSampleEdge e;
  e.init(true, 12, 3);
  e.addObservations(5);
  e.flushSampleCount();
  // The label is the total, 12 + 5, over the pruning count, the smaller of the kept 12 and 17.
  EXPECT_EQ(e.getLabel(), "17/12");
  EXPECT_EQ(SimpleEdge(false, 12).getLabel(), "12");
}

// After every flush the heap holds the largest min(c, n + 1) of the creating
// count and the n flushed counts, smallest on top.
TEST(MultiSampleEdgeTest, HeapAgainstSortedCounts) {
  std::mt19937 rng(3);
  for (int capacity : {1, 2, 3, 7}) {
    MultiSampleEdge e;
    e.init(false, 5, capacity);
    std::vector<int64_t> all{5};
    for (int s = 0; s < 40; ++s) {
      int n = static_cast<int>(rng() % 9);
      e.addObservations(n);
      // The creating count is in the heap from the start and also opens the first sample, so the
      // first flush contributes 5 + n and later ones n alone. Zero counts are pushed as well.
      int64_t sample = (s == 0 ? 5 : 0) + n;
      e.flushSampleCount();
      all.push_back(sample);
      std::vector<int64_t> sorted = all;
      std::sort(sorted.rbegin(), sorted.rend());
      // The size is bounded by the counts seen so far, because a larger resize would pad the list
      // with zeros the heap never held.
      sorted.resize(std::min<size_t>(capacity, sorted.size()));
      std::vector<int64_t> kept = e.sampleCounts.values();
      std::sort(kept.rbegin(), kept.rend());
      ASSERT_EQ(kept, sorted);
      ASSERT_EQ(e.pruningCount(), sorted.back());
    }
  }
}

TEST(MultiSampleEdgeDeathTest, ZeroCapacity) {
  MultiSampleEdge e;
  // A zero capacity or k-mer size aborts with the failed condition in the message; there is no
  // error value to test.
  EXPECT_DEATH(e.init(false, 1, 0), "singleSampleCapacity > 0");
  uint32_t ids = 0;
  EXPECT_DEATH(SeqStringGraph(0, &ids), "kmerSize >= 1");
}

TEST(SeqBaseGraphTest, VertexIdsComeFromTheSharedCounter) {
  uint32_t ids = 10;
  SeqStringGraph a(3, &ids), b(5, &ids);
  // The declarators run from left to right, so the ids 10, 11 and 12 alternate between the two
  // graphs and stay unique across both.
  V x = addSeq(a, "A"), y = addSeq(b, "C"), z = addSeq(a, "G");
  EXPECT_EQ(a.vdata(x).id, 10);
  EXPECT_EQ(b.vdata(y).id, 11);
  EXPECT_EQ(a.vdata(z).id, 12);
  EXPECT_EQ(ids, 13u);
  EXPECT_EQ(GRAPH::graphName(b), "SeqBaseGraph_kmerSize=5_");
  EXPECT_EQ(GRAPH::vertexName(a, z), "SV_12_G");
}

TEST(SeqBaseGraphTest, RefSourceAndSink) {
  uint32_t ids = 0;
  SeqStringGraph g(3, &ids);
  V a = addSeq(g, "A");
  // A lone vertex counts as both reference ends even without a reference edge.
  EXPECT_EQ(g.get_ref_source(), a);
  EXPECT_EQ(g.get_ref_sink(), a);
  V b = addSeq(g, "B");
  // With a second vertex and no reference edge neither one qualifies, and both lookups return the
  // null vertex.
  EXPECT_EQ(g.get_ref_source(), g.null_vertex());
  EXPECT_EQ(g.get_ref_sink(), g.null_vertex());
  V c = addSeq(g, "C");
  g.addOrUpdateEdge(b, a, SimpleEdge(false, 1));
  g.addOrUpdateEdge(a, c, SimpleEdge(true, 1));
  // The incoming edge from b is not a reference edge, so it does not stop a from being the source.
  EXPECT_EQ(g.get_ref_source(), a);
  EXPECT_EQ(g.get_ref_sink(), c);
  // Adding a reference edge marks the vertices at both of its ends as reference.
  EXPECT_TRUE(g.vdata(a).isRef && g.vdata(c).isRef);
  EXPECT_FALSE(g.vdata(b).isRef);
  // A cached source wins over the search, even for a vertex that is not on the reference.
  g.refSource = b;
  EXPECT_EQ(g.get_ref_source(), b);
  // A removed vertex is no longer the cached source.
  g.removeVertex(b);
  EXPECT_EQ(g.refSource, g.null_vertex());
  EXPECT_EQ(g.get_ref_source(), a);
}

TEST(SeqBaseGraphTest, AddOrUpdateMergesIntoTheExistingEdge) {
  uint32_t ids = 0;
  SeqStringGraph g(3, &ids);
  V a = addSeq(g, "A"), b = addSeq(g, "B");
  auto e1 = g.addOrUpdateEdge(a, b, SimpleEdge(false, 2));
  auto e2 = g.addOrUpdateEdge(a, b, SimpleEdge(true, 3));
  EXPECT_EQ(e1, e2);
  EXPECT_EQ(g.edgeCount(), 1u);
  // The second call adds its weight, 2 + 3 = 5, and its reference flag turns the existing edge
  // into a reference edge.
  EXPECT_EQ(g.edata(e1).multiplicity, 5);
  EXPECT_TRUE(g.edata(e1).isRef);
  // The primitive keeps parallel edges.
  g.addRawEdge(a, b, SimpleEdge(false, 1));
  EXPECT_EQ(g.outDegree(a), 2u);

  // In the k-mer graph a new edge starts its per-sample count from the template;
  // an update leaves the current sample count alone.
  GRAPH::SeqKmerGraph kg(3, 2, &ids);
  std::string text = "ACGT";
  KmerDictionary dict;
  GRAPH::MultiSampleKmerVertex d;
  d.kmer = dict.info(dict.lookupOrInsert(text.data(), 3, kmerHash(text.data(), 3))).kmer;
  // Both vertices hold the same k-mer yet remain separate, since addNewVertex does not look for an
  // existing one.
  auto u = kg.addNewVertex(d), w = kg.addNewVertex(d);
  auto ke = kg.addOrUpdateEdge(u, w, kg.createEdge(false, 4));
  EXPECT_EQ(kg.edata(ke).currentSampleCount, 4);
  // The capacity comes from the graph's constructor by way of createEdge; the caller gives only
  // the flag and the count.
  EXPECT_EQ(kg.edata(ke).singleSampleCapacity, 2);
  kg.addOrUpdateEdge(u, w, kg.createEdge(false, 3));
  EXPECT_EQ(kg.edata(ke).multiplicity, 7);
  EXPECT_EQ(kg.edata(ke).currentSampleCount, 4);
}

TEST(SeqBaseGraphTest, RemoveVertexTakesItsEdgesOnce) {
  uint32_t ids = 0;
  SeqStringGraph g(3, &ids);
  V a = addSeq(g, "A"), b = addSeq(g, "B"), c = addSeq(g, "C");
  EXPECT_FALSE(g.removeVertex(g.null_vertex()));
  g.addOrUpdateEdge(a, b, SimpleEdge(false, 1));
  g.addOrUpdateEdge(b, b, SimpleEdge(false, 2));  // self-loop in both vectors
  g.addOrUpdateEdge(b, c, SimpleEdge(false, 3));
  g.addOrUpdateEdge(a, c, SimpleEdge(false, 4));
  EXPECT_EQ(g.edgeCount(), 4u);
  // Three of the four edges touch b. The self-loop is listed both as incoming and outgoing, and
  // counting it twice would bring the edge count to 0 instead of 1.
  EXPECT_TRUE(g.removeVertex(b));
  EXPECT_EQ(g.edgeCount(), 1u);
  EXPECT_EQ(g.outDegree(a), 1u);
  EXPECT_EQ(g.inDegree(c), 1u);
  EXPECT_EQ(g.edata(*g.edgeRange().first).multiplicity, 4);
  EXPECT_EQ(vertexSequences(g), (std::vector<std::string>{"A", "C"}));
  // Descriptors of the other vertices survive.
  EXPECT_EQ(g.vdata(c).sequence, "C");
}

TEST(SeqBaseGraphTest, ReachabilityAndCycles) {
  uint32_t ids = 0;
  SeqStringGraph g(3, &ids);
  V a = addSeq(g, "A"), b = addSeq(g, "B"), c = addSeq(g, "C"), d = addSeq(g, "D");
  g.addOrUpdateEdge(a, b, SimpleEdge(false, 1));
  g.addOrUpdateEdge(b, c, SimpleEdge(false, 1));
  g.addOrUpdateEdge(d, c, SimpleEdge(false, 1));
  auto black = [&g]() {
    std::string s;
    for (auto [it, end] = g.vertexRange(); it != end; ++it)
      s += g.color(*it) == boost::black_color ? g.vdata(*it).sequence : ".";
    return s;
  };
  // The two flags choose incoming and outgoing edges. Going outward from b reaches c but not d,
  // whose edge points into c.
  g.colorReachable(b, false, true);
  EXPECT_EQ(black(), ".BC.");
  g.colorReachable(b, true, false);
  // C is no longer black, so each call clears the colors of the previous one.
  EXPECT_EQ(black(), "AB..");
  g.colorReachable(b, true, true);
  // With both directions the walk ignores how edges point and reaches d backwards through c.
  EXPECT_EQ(black(), "ABCD");

  auto hasCycle = [&g]() {
    // The walk starts only from white vertices, and the last coloring left all four black; without
    // this reset no vertex would be visited and a cycle would go unnoticed.
    for (auto [it, end] = g.vertexRange(); it != end; ++it) g.color(*it) = boost::white_color;
    bool flag = false;
    for (auto [it, end] = g.vertexRange(); it != end; ++it)
      if (g.color(*it) == boost::white_color) g.hasCycleFrom(*it, flag);
    return flag;
  };
  EXPECT_FALSE(hasCycle());
  // This closes the loop a, b, c, a.
  g.addOrUpdateEdge(c, a, SimpleEdge(false, 1));
  EXPECT_TRUE(hasCycle());
}

TEST(SeqBaseGraphTest, ReferencePathText) {
  uint32_t ids = 0;
  SeqStringGraph g(3, &ids);
  V a = addSeq(g, "AA"), b = addSeq(g, "CC"), c = addSeq(g, "GG"), x = addSeq(g, "TT");
  // This edge is added first so that following the first outgoing edge instead of the reference
  // one would end up at x.
  g.addOrUpdateEdge(a, x, SimpleEdge(false, 1));
  g.addOrUpdateEdge(a, b, SimpleEdge(true, 1));
  auto bc = g.addOrUpdateEdge(b, c, SimpleEdge(true, 1));
  // The two flags decide whether the text of the first and of the last vertex is included.
  EXPECT_EQ(GRAPH::referencePathText(g, a, c, true, true), "AACCGG");
  EXPECT_EQ(GRAPH::referencePathText(g, a, c, true, false), "AACC");
  EXPECT_EQ(GRAPH::referencePathText(g, a, c, false, true), "CCGG");
  // No reference edge leaves x, so the walk stops at once and yields its own text or nothing.
  EXPECT_EQ(GRAPH::referencePathText(g, x, c, true, true), "TT");
  EXPECT_EQ(GRAPH::referencePathText(g, x, c, false, true), "");
  g.edata(bc).isRef = false;
  // A break in the reference path shortens the text without an error, so the result alone does not
  // show that c was reached.
  EXPECT_EQ(GRAPH::referencePathText(g, a, c, true, true), "AACC");

  g.edata(bc).isRef = true;
  auto ref = haptest::makeHap("AACCGG", "6M", 0, true);
  EXPECT_TRUE(sanityCheckReferenceGraph(g, *ref));
  auto other = haptest::makeHap("AACCGT", "6M", 0, true);
  EXPECT_FALSE(sanityCheckReferenceGraph(g, *other));
  auto longer = haptest::makeHap("AACCGGA", "7M", 0, true);
  // The path spells the first six of seven bases; matching a prefix is not enough, the lengths
  // must agree too.
  EXPECT_FALSE(sanityCheckReferenceGraph(g, *longer));
}

TEST(SeqBaseGraphDeathTest, SanityCheckWithoutReferencePath) {
  uint32_t ids = 0;
  SeqStringGraph g(3, &ids);
  addSeq(g, "AA");
  // The second vertex matters: a single one would count as its own reference source and the check
  // would not fire.
  addSeq(g, "CC");
  auto ref = haptest::makeHap("AA", "2M", 0, true);
  EXPECT_DEATH(sanityCheckReferenceGraph(g, *ref), "graph.get_ref_source\\(\\) != graph.null_vertex\\(\\)");
}

TEST(SeqBaseGraphTest, DotText) {
  uint32_t ids = 0;
  SeqStringGraph g(3, &ids);
  V a = addSeq(g, "AC"), b = addSeq(g, "GT"), c = addSeq(g, "TT");
  g.vdata(c).mark = '*';
  g.addOrUpdateEdge(a, b, SimpleEdge(false, 1));
  g.addOrUpdateEdge(a, c, SimpleEdge(false, 2));
  g.addOrUpdateEdge(b, c, SimpleEdge(true, 0));
  std::string dot;
  // The threshold is 2: weight 1 is drawn dotted, weight 2 solid. The reference edge stays solid
  // despite its weight of 0 and gets a second line in red. The mark of a vertex is appended to its
  // label but not to its name.
  GRAPH::appendDot(g, dot, 2, true);
  EXPECT_EQ(dot,
            "digraph assemblyGraphs {\n"
            "\tSV_0_AC -> SV_1_GT [style=dotted,color=grey,label=\"1\"];\n"
            "\tSV_0_AC -> SV_2_TT [label=\"2\"];\n"
            "\tSV_1_GT -> SV_2_TT [label=\"0\"];\n"
            "\tSV_1_GT -> SV_2_TT [color=red];\n"
            "\tSV_0_AC [label=\"AC\",shape=box]\n"
            "\tSV_1_GT [label=\"GT\",shape=box]\n"
            "\tSV_2_TT [label=\"TT*\",shape=box]\n"
            "}\n");
  std::string bare;
  // Without the last flag the digraph header is left out, and at threshold 0 no weight is low
  // enough to be dotted.
  GRAPH::appendDot(g, bare, 0, false);
  EXPECT_EQ(bare.find("digraph"), std::string::npos);
  EXPECT_EQ(bare.find("dotted"), std::string::npos);
}

}  // namespace
