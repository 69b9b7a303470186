#include "algo/assembler/read_sequence_kmer_graph_builder.h"

#include <gtest/gtest.h>

#include <random>

#include "kmer_graph_test_util.h"

using kgtest::build;
using kgtest::edgeText;
using kgtest::Input;

namespace {

TEST(KmerGraphBuilderTest, ReferenceWithReadsAndSamples) {
  Input in;
  in.ref("ACGTTGCA");
  in.read("ACGTAGCA", "s1");     // SNP at offset 4
  in.read("CGTAGC", "s2");       // same branch, second sample
  in.read("GTT", "s1");          // shorter than k: never grouped
  auto b = build(in, 4);
  ASSERT_NE(b->graph, nullptr);
  const GRAPH::SeqKmerGraph& g = *b->graph;
  EXPECT_EQ(g.kmerText(g.refSource), "ACGT");
  EXPECT_EQ(g.kmerText(g.refSink), "TGCA");
  EXPECT_EQ(b->builder->refSourceIdx, 0);
  EXPECT_EQ(g.refSourceKmerId, 0);
  EXPECT_EQ(g.refSinkKmerId, 4);
  ASSERT_EQ(b->builder->sampleGroups.size(), 3u);
  EXPECT_EQ(b->builder->sampleGroups[1].sequences.size(), 1u);
  // The branch is seen by one read of each sample: multiplicity 2, pruning
  // count 1 at capacity 1. The second read starts at CGTA and also counts
  // the step into it backwards.
  EXPECT_EQ(edgeText(g),
            "ACGT>CGTT:1/1 CGTT>GTTG:1/1 GTTG>TTGC:1/1 TTGC>TGCA:1/1 "
            "ACGT>CGTA:2/1 CGTA>GTAG:2/1 GTAG>TAGC:2/1 TAGC>AGCA:1/1");
}

TEST(KmerGraphBuilderTest, GoldenDotIsStable) {
  Input in;
  in.ref("ACGTTGCAT");
  in.read("ACGTAGCAT", "s1");
  in.read("GTTGCATT", "s1", 2);  // counted back over CGTT>GTTG and ACGT>CGTT
  const char* golden =
      "digraph assemblyGraphs {\n"
      "\tMV_0_ACGT -> MV_1_CGTT [label=\"3/1\"];\n"
      "\tMV_0_ACGT -> MV_1_CGTT [color=red];\n"
      "\tMV_1_CGTT -> MV_2_GTTG [label=\"3/1\"];\n"
      "\tMV_1_CGTT -> MV_2_GTTG [color=red];\n"
      "\tMV_2_GTTG -> MV_3_TTGC [label=\"3/1\"];\n"
      "\tMV_2_GTTG -> MV_3_TTGC [color=red];\n"
      "\tMV_3_TTGC -> MV_4_TGCA [label=\"3/1\"];\n"
      "\tMV_3_TTGC -> MV_4_TGCA [color=red];\n"
      "\tMV_4_TGCA -> MV_5_GCAT [label=\"3/1\"];\n"
      "\tMV_4_TGCA -> MV_5_GCAT [color=red];\n"
      "\tMV_0_ACGT -> MV_6_CGTA [style=dotted,color=grey,label=\"1/1\"];\n"
      "\tMV_6_CGTA -> MV_7_GTAG [style=dotted,color=grey,label=\"1/1\"];\n"
      "\tMV_7_GTAG -> MV_8_TAGC [style=dotted,color=grey,label=\"1/1\"];\n"
      "\tMV_8_TAGC -> MV_9_AGCA [style=dotted,color=grey,label=\"1/1\"];\n"
      "\tMV_9_AGCA -> MV_5_GCAT [style=dotted,color=grey,label=\"1/1\"];\n"
      "\tMV_5_GCAT -> MV_10_CATT [label=\"2/2\"];\n"
      "\tMV_0_ACGT [label=\"ACGT+\",shape=box]\n"
      "\tMV_1_CGTT [label=\"T+\",shape=box]\n"
      "\tMV_2_GTTG [label=\"G+\",shape=box]\n"
      "\tMV_3_TTGC [label=\"C+\",shape=box]\n"
      "\tMV_4_TGCA [label=\"A+\",shape=box]\n"
      "\tMV_5_GCAT [label=\"T+\",shape=box]\n"
      "\tMV_6_CGTA [label=\"A+\",shape=box]\n"
      "\tMV_7_GTAG [label=\"G+\",shape=box]\n"
      "\tMV_8_TAGC [label=\"C+\",shape=box]\n"
      "\tMV_9_AGCA [label=\"A+\",shape=box]\n"
      "\tMV_10_CATT [label=\"T+\",shape=box]\n"
      "}\n";
  for (int run = 0; run < 2; ++run) {
    auto b = build(in, 4, 2);
    EXPECT_EQ(kgtest::dot(*b->graph, 2), golden) << "run " << run;
  }
  // A dictionary whose hash table starts large numbers the k-mers the same.
  kgtest::Built b;
  b.dict.reserve(1 << 16);
  b.builder = std::make_unique<ReadSequenceKmerGraphBuilder>(b.dict, in.set, 4, false, 2, false);
  b.graph.reset(b.builder->buildGraph(&b.ids, 0));
  EXPECT_EQ(kgtest::dot(*b.graph, 2), golden);
}

TEST(KmerGraphBuilderTest, RepeatsInTheReference) {
  Input in;
  in.ref("ACGAACGT");  // ACG twice
  in.read("GAACGT");
  auto none = build(in, 3, 1, false);
  EXPECT_EQ(none->graph, nullptr);
  EXPECT_TRUE(none->builder->sampleGroups.empty());
  // A later build finds no sequences.
  std::unique_ptr<GRAPH::SeqKmerGraph> later(none->builder->buildGraph(&none->ids, 0));
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->vertexCount(), 0u);

  auto b = build(in, 3, 1, true);
  ASSERT_NE(b->graph, nullptr);
  int acg = 0;
  for (auto [it, end] = b->graph->vertexRange(); it != end; ++it) acg += b->graph->kmerText(*it) == "ACG";
  EXPECT_EQ(acg, 2);
  EXPECT_EQ(b->builder->repeatCounts[0], 1);
  // The read's first unrepeated k-mer is GAA; it joins the reference path
  // there and counts back over CGA and the first ACG.
  EXPECT_EQ(edgeText(*b->graph),
            "ACG>CGA:2/1 CGA>GAA:2/1 GAA>AAC:2/1 AAC>ACG:2/1 ACG>CGT:2/1");

  // The multi-k-mer build shares one vertex per k-mer: the repeat is a cycle.
  kgtest::Built m;
  m.builder = std::make_unique<ReadSequenceKmerGraphBuilder>(m.dict, in.set, 3, false, 1, true);
  m.graph.reset(m.builder->buildGraphForMultiKmer(&m.ids, 0));
  EXPECT_EQ(m.graph->vertexCount(), 5u);
  EXPECT_EQ(edgeText(*m.graph), "ACG>CGA:1/1 CGA>GAA:1/1 GAA>AAC:2/1 AAC>ACG:2/1 ACG>CGT:2/1");
}

TEST(KmerGraphBuilderTest, ReadsThatAddNothing) {
  Input in;
  in.ref("ACGTTGCA");
  in.read("GGAGGAGGA");  // every k-mer repeated in this read
  in.read("CCCCCCCC");
  auto b = build(in, 4);
  EXPECT_EQ(b->graph->vertexCount(), 5u);
  EXPECT_EQ(b->graph->edgeCount(), 4u);

  Input known;
  known.ref("ACGTTGCA");
  known.read("TTTTACAT");  // none of its k-mers is in the graph yet
  auto k = build(known, 4, 1, false, true);
  EXPECT_EQ(k->graph->vertexCount(), 5u);
}

TEST(KmerGraphBuilderTest, BadInputs) {
  // A reference shorter than k is not threaded; no reference ends are set.
  Input shortRef;
  shortRef.ref("ACG");
  shortRef.read("ACGTACC");
  auto s = build(shortRef, 4);
  ASSERT_NE(s->graph, nullptr);
  EXPECT_EQ(s->graph->refSource, s->graph->null_vertex());
  EXPECT_EQ(s->graph->refSourceKmerId, -1);

  // Only a reference of exactly k bases: one vertex that is source and sink.
  Input one;
  one.ref("ACGT");
  auto o = build(one, 4);
  EXPECT_EQ(o->graph->vertexCount(), 1u);
  EXPECT_EQ(o->graph->refSource, o->graph->refSink);
  EXPECT_EQ(o->graph->edgeCount(), 0u);

  // k = 1 over a reference with repeated bases.
  Input k1;
  k1.ref("ACGA");
  EXPECT_EQ(build(k1, 1)->graph, nullptr);
  auto r1 = build(k1, 1, 1, true);
  EXPECT_EQ(r1->graph->vertexCount(), 4u);

  // All-N reads thread as their own repeated k-mers and add nothing.
  Input n;
  n.ref("ACGTTGCA");
  n.read("NNNNNNNN");
  EXPECT_EQ(build(n, 4)->graph->vertexCount(), 5u);

  // No sequences at all.
  Input empty;
  auto e = build(empty, 4);
  ASSERT_NE(e->graph, nullptr);
  EXPECT_EQ(e->graph->vertexCount(), 0u);

  ReadSequenceSet set;
  KmerDictionary dict;
  EXPECT_DEATH(ReadSequenceKmerGraphBuilder(dict, set, 0, false, 1, false), "kmerSize >= 1");
}

// A read that starts inside the reference path walks the unique predecessors
// back and counts the start k-mer's steps there too.
TEST(KmerGraphBuilderTest, CountsBackwardFromTheStartVertex) {
  Input in;
  in.ref("AACGTTGCA");
  in.read("GTTGCA");
  auto b = build(in, 4);
  EXPECT_EQ(edgeText(*b->graph), "AACG>ACGT:2/1 ACGT>CGTT:2/1 CGTT>GTTG:2/1 GTTG>TTGC:2/1 TTGC>TGCA:2/1");
}

TEST(KmerGraphBuilderTest, ThreadingDumpsOnStandardError) {
  Input in;
  in.ref("ACGTTGCA");
  in.read("GGAGGAGGA", "s1");  // grouped but not threaded
  KmerDictionary dict;
  ReadSequenceKmerGraphBuilder builder(dict, in.set, 4, false, 1, false);
  uint32_t ids = 0;
  testing::internal::CaptureStderr();
  std::unique_ptr<GRAPH::SeqKmerGraph> g(builder.buildGraph(&ids, 0x20));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("threading_4.0.XXX_UNNAMED_XXX.ref_0_8.dot\ndigraph assemblyGraphs {\n"), 0u);
  EXPECT_NE(err.find("}\nthreading_4.1.s1.read_0_9.dot\ndigraph assemblyGraphs {\n"), std::string::npos);
  EXPECT_EQ(err.substr(err.size() - 2), "}\n");
}

TEST(KmerGraphBuilderTest, CollectKmerEvidence) {
  Input in;
  in.ref("ACGTT");
  in.read("CGTTA");
  KmerDictionary dict;
  ReadSequenceKmerGraphBuilder builder(dict, in.set, 4, false, 1, false);
  // k-mers: ACGT 0, CGTT 1, GTTA 2; follow CGTT and GTTA only.
  std::vector<int> index{-1, 0, 1};
  std::vector<std::vector<std::pair<const ReadSequence*, int>>> lists(4);
  builder.collectKmerEvidence(index, lists, 2);
  EXPECT_EQ(lists[0], (std::vector<std::pair<const ReadSequence*, int>>{{&in.set.sequences[0], 1}}));
  EXPECT_TRUE(lists[1].empty());
  EXPECT_EQ(lists[2], (std::vector<std::pair<const ReadSequence*, int>>{{&in.set.sequences[1], 0}}));
  EXPECT_EQ(lists[3], (std::vector<std::pair<const ReadSequence*, int>>{{&in.set.sequences[1], 1}}));
}

}  // namespace
