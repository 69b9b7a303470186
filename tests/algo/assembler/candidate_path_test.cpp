/*
 * Pins down how collectBestPaths ranks the paths from reference source to reference sink in small
 * hand-built graphs. Vertices are added first, because their insertion order gives the indices
 * that edge() takes, and their bases spell out the route of each path. The tests cover scores, the
 * limit on the number of paths, the order of ties, and graphs with loops or without a usable end.
 */
#include "algo/assembler/candidate_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/assembler/string_graph_builder.h"

using GRAPH::SeqStringGraph;
using V = SeqStringGraph::vertex_descriptor;

namespace {

struct G : StringGraphBuilder {
  G() : StringGraphBuilder(5, 100) {}
};

std::vector<std::string> basesOf(const std::vector<CandidatePath>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.bases);
  return out;
}

TEST(CollectBestPathsTest, SingleVertexIsTheReferencePath) {
  G t;
  t.add("ACGTACGT");
  auto paths = collectBestPaths(t.g, 4, false);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].toString(), "bases=ACGTACGT,RSE,score=0*.00000001");
}

// src -> {a, b} -> join -> sink, with a dead end and a zero-weight edge.
TEST(CollectBestPathsTest, ScoresAreLog10SharesBestFirst) {
  struct Case {
    const char* name;
    int multA, multB;
    bool deadEnd;
    int k;
    std::vector<std::string> bases;
    std::vector<double> scores;
  };
  // With weights 3 and 1 out of S the shares are 3/4 and 1/4. The later vertices have a single way
  // out, whose share of 1 adds log10(1) = 0, so the first step decides the whole score.
  const double l75 = std::log10(0.75), l25 = std::log10(0.25);
  const std::vector<Case> cases = {
      {"two of two", 3, 1, false, 2, {"SAJK", "SBJK"}, {l75, l25}},
      {"best only", 3, 1, false, 1, {"SAJK"}, {l75}},
      {"dead end takes no share", 3, 1, true, 5, {"SAJK", "SBJK"}, {l75, l25}},
      {"zero multiplicity weighs one half", 0, 1, false, 2, {"SBJK", "SAJK"},
       {std::log10(1 / 1.5), std::log10(0.5 / 1.5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    G t;
    t.add("S");
    t.add("A");
    t.add("B");
    t.add("J");
    t.add("K");
    t.edge(0, 1, c.multA, true);
    t.edge(0, 2, c.multB);
    t.edge(1, 3, 1, true);
    t.edge(2, 3, 1);
    t.edge(3, 4, 1, true);
    if (c.deadEnd) {
      t.add("D");
      // D has no way to the sink. If its weight counted, A's share would fall from 3/4 to 3/54.
      t.edge(0, 5, 50);
    }
    auto paths = collectBestPaths(t.g, c.k, false);
    EXPECT_EQ(basesOf(paths), c.bases);
    // Must stop the test on a mismatch, as the loop indexes scores by path.
    ASSERT_EQ(paths.size(), c.scores.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      EXPECT_NEAR(paths[i].score, c.scores[i], 1e-12);
      EXPECT_EQ(paths[i].isRef, paths[i].bases == "SAJK");
      EXPECT_TRUE(paths[i].startsAtRefSource && paths[i].endsAtRefSink);
    }
    // After the call each vertex id equals the vertex's position in vertexRange, counted from 0.
    int pos = 0;
    for (auto [it, end] = t.g.vertexRange(); it != end; ++it) EXPECT_EQ(t.g.vdata(*it).id, pos++);
  }
}

// Three equal branches: the heap gives 0, 2, 1, not insertion order.
TEST(CollectBestPathsTest, EqualScoresFollowTheHeapOrder) {
  G t;
  t.add("S");
  t.add("A");
  t.add("B");
  t.add("C");
  t.add("K");
  for (size_t b = 1; b <= 3; ++b) {
    t.edge(0, b, 2, b == 1);
    t.edge(b, 4, 2, b == 1);
  }
  auto paths = collectBestPaths(t.g, 8, false);
  EXPECT_EQ(basesOf(paths), (std::vector<std::string>{"SAK", "SCK", "SBK"}));
  // Each branch has 2 of 6, and log10(1/3) = -0.47712125 is printed as a whole multiple of 1e-8.
  // The R seen for a reference path is absent because SCK leaves the reference.
  EXPECT_EQ(paths[1].toString(), "bases=SCK,SE,score=-47712125*.00000001");
}

TEST(CollectBestPathsTest, CyclesAndUnreachableSinksEnd) {
  {
    // src -> a -> b -> a, a -> sink.
    G t;
    t.add("S");
    t.add("A");
    t.add("B");
    t.add("K");
    t.edge(0, 1, 1, true);
    t.edge(1, 2, 1);
    t.edge(2, 1, 1);
    t.edge(1, 3, 1, true);
    // B also loops onto itself. Three paths are requested, yet walks such as SABAK must not be
    // used to fill the quota.
    t.edge(2, 2, 1);
    EXPECT_EQ(basesOf(collectBestPaths(t.g, 3, false)), (std::vector<std::string>{"SAK"}));
  }
  {
    // The sink has an edge out, so nothing ends there.
    G t;
    t.add("S");
    t.add("K");
    t.add("X");
    t.edge(0, 1, 1, true);
    // Without this edge S to K would be a complete path; the reference edges still end at K.
    t.edge(1, 2, 1);
    EXPECT_TRUE(collectBestPaths(t.g, 3, false).empty());
  }
}

}  // namespace
