#include "algo/assembler/seq_string_graph_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/seq_base_graph_util.h"
#include "algo/assembler/split_shared_sequence.h"
#include "base/exception.h"

#include "algo/assembler/string_graph_builder.h"

using GRAPH::SeqStringGraph;
using V = SeqStringGraph::vertex_descriptor;

namespace {

struct G : StringGraphBuilder {
  G() : StringGraphBuilder(3, 0) {}
};

// "from>to:mult" (R for reference) per edge, sorted.
std::string edges(const SeqStringGraph& g) {
  std::vector<std::string> out;
  for (auto [it, end] = g.edgeRange(); it != end; ++it)
    out.push_back(g.vdata(g.source(*it)).sequence + ">" + g.vdata(g.target(*it)).sequence + ":" +
                  std::to_string(g.edata(*it).multiplicity) + (g.edata(*it).isRef ? "R" : ""));
  std::sort(out.begin(), out.end());
  std::string s;
  for (const auto& e : out) s += (s.empty() ? "" : " ") + e;
  return s;
}

std::string vertices(const SeqStringGraph& g) {
  std::vector<std::string> out;
  for (auto [it, end] = g.vertexRange(); it != end; ++it) out.push_back("'" + g.vdata(*it).sequence + "'");
  std::sort(out.begin(), out.end());
  std::string s;
  for (const auto& e : out) s += (s.empty() ? "" : " ") + e;
  return s;
}

TEST(SplitSharedSequenceTest, PrefixSuffixAndMiddles) {
  struct Case {
    const char* name;
    std::vector<std::string> siblings;
    bool top, bottom;
    std::string prefix, suffix, edges, vertices;
  };
  // Siblings are v[1..]; top is v[0] (sequence T), bottom the last (B). Each
  // sibling is entered with weight 2 and left with weight 3.
  const std::vector<Case> cases = {
      {"diamond", {"ACGTTA", "ACCTTA"}, true, true, "AC", "TTA",
       "AC>C:2 AC>G:2 B>X:1 C>TTA:3 G>TTA:3 T>AC:1 TTA>B:1", "'AC' 'B' 'C' 'G' 'T' 'TTA' 'X'"},
      {"suffix limited by the shortest", {"AAAT", "AAT"}, true, true, "AA", "T",
       "A>T:3 AA>A:2 AA>T:5 B>X:1 T>AA:1 T>B:1", "'A' 'AA' 'B' 'T' 'T' 'X'"},
      {"no prefix: top joins the middles", {"GAT", "CAT"}, true, true, "", "AT",
       "AT>B:1 B>X:1 C>AT:3 G>AT:3 T>C:2 T>G:2", "'AT' 'B' 'C' 'G' 'T' 'X'"},
      {"tails sharing a prefix end in an empty suffix vertex", {"ACGTACGTACGTA", "ACGTACGTACGTC"}, true, false,
       "ACGTACGTACGT", "", "A>:0 ACGTACGTACGT>A:2 ACGTACGTACGT>C:2 C>:0 T>ACGTACGTACGT:1",
       "'' 'A' 'ACGTACGTACGT' 'C' 'T'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    G t;
    t.add("T");
    std::vector<V> siblings;
    for (const auto& s : c.siblings) siblings.push_back(t.add(s));
    if (c.bottom) {
      t.add("B");
      t.add("X");
      t.edge(t.v.size() - 2, t.v.size() - 1, 1);
    }
    for (size_t i = 1; i <= siblings.size(); ++i) {
      if (c.top) t.edge(0, i, 2);
      if (c.bottom) t.edge(i, t.v.size() - 2, 3);
    }
    GRAPH::SplitSharedSequence split(&t.g, &siblings);
    EXPECT_EQ(split.prefix, c.prefix);
    EXPECT_EQ(split.suffix, c.suffix);
    const uint32_t before = t.ids;
    split.buildSplitGraph();
    split.update(t.v[0], c.bottom ? t.v[t.v.size() - 2] : SeqStringGraph::null_vertex());
    EXPECT_EQ(edges(t.g), c.edges);
    EXPECT_EQ(vertices(t.g), c.vertices);
    // Prefix and suffix take ids even when not added; one per middle.
    EXPECT_EQ(t.ids - before, 2 + split.newMiddles.size());
  }
}

TEST(SplitSharedSequenceTest, GroupsWithoutTopOrBottom) {
  {
    // Nothing shared and no top: the ends stay as empty vertices. A sibling
    // without edges contributes weight 0 with its own isRef.
    G t;
    t.add("GA");
    t.add("TC");
    std::vector<V> siblings = t.v;
    GRAPH::SplitSharedSequence split(&t.g, &siblings);
    split.buildSplitGraph();
    EXPECT_EQ(edges(*split.splitGraph), ">GA:0 >TC:0 GA>:0 TC>:0");
    split.update(SeqStringGraph::null_vertex(), SeqStringGraph::null_vertex());
    EXPECT_EQ(vertices(t.g), "'' '' 'GA' 'TC'");
  }
  {
    // Only the prefix-to-suffix edge: the group goes without replacement.
    G t;
    t.add("");
    t.add("");
    std::vector<V> siblings = t.v;
    GRAPH::SplitSharedSequence split(&t.g, &siblings);
    split.buildSplitGraph();
    split.update(SeqStringGraph::null_vertex(), SeqStringGraph::null_vertex());
    EXPECT_EQ(t.g.vertexCount(), 0u);
  }
}

TEST(SimplifyTest, DiamondsTailsAndTheIdCounter) {
  {
    // Equal middles collapse into one vertex; its exit carries every weight.
    G t;
    t.add("T");
    t.add("ACG");
    t.add("ACG");
    t.add("B");
    t.edge(0, 1, 2, true);
    t.edge(0, 2, 3);
    t.edge(1, 3, 2, true);
    t.edge(2, 3, 3);
    EXPECT_TRUE(GRAPH::mergeDiamonds(t.g, t.v[0]));
    EXPECT_EQ(edges(t.g), "ACG>B:10R T>ACG:1R");
  }
  {
    // Nothing shared: left alone, but two ids are spent.
    G t;
    t.add("T");
    t.add("AC");
    t.add("GT");
    t.add("B");
    t.edge(0, 1, 1);
    t.edge(0, 2, 1);
    t.edge(1, 3, 1);
    t.edge(2, 3, 1);
    const uint32_t before = t.ids;
    EXPECT_FALSE(GRAPH::mergeDiamonds(t.g, t.v[0]));
    EXPECT_EQ(t.ids, before + 2);
  }
  {
    // Tails sharing fewer than 10 bases stay, and spend no id.
    G t;
    t.add("T");
    t.add("ACGTACGTAC");
    t.add("ACGTACGTAG");
    t.edge(0, 1, 1);
    t.edge(0, 2, 1);
    const uint32_t before = t.ids;
    EXPECT_FALSE(GRAPH::mergeTails(t.g, t.v[0]));
    EXPECT_EQ(t.ids, before);
  }
}

TEST(SimplifyTest, ZipChainsKeepsRefRunsApart) {
  G t;
  for (const char* s : {"A", "C", "G", "T", "A"}) t.add(s);
  t.edge(0, 1, 1, true);
  t.edge(1, 2, 1, true);
  t.edge(2, 3, 1);
  t.edge(3, 4, 1);
  // G is reference (its edge in) and T is not; T follows a one-way vertex, so
  // it starts no chain of its own.
  EXPECT_TRUE(GRAPH::zipChains(t.g));
  EXPECT_EQ(vertices(t.g), "'A' 'ACG' 'T'");
  // The merged vertex has no reference edge left, so it is no longer
  // reference and the next pass zips the rest.
  EXPECT_TRUE(GRAPH::zipChains(t.g));
  EXPECT_EQ(vertices(t.g), "'ACGTA'");
}

TEST(SimplifyTest, MaxCyclesZeroOnlyZips) {
  G t;
  for (const char* s : {"T", "AC", "AG", "B"}) t.add(s);
  t.edge(0, 1, 1, true);
  t.edge(0, 2, 1);
  t.edge(1, 3, 1, true);
  t.edge(2, 3, 1);
  GRAPH::simplifyGraph(false, t.g, "x", 0);
  EXPECT_EQ(vertices(t.g), "'AC' 'AG' 'B' 'T'");
  GRAPH::simplifyGraph(false, t.g, "x", 5);
  EXPECT_EQ(vertices(t.g), "'B' 'C' 'G' 'TA'");
}

TEST(SimplifyTest, SplitRules) {
  struct Case {
    const char* name;
    std::vector<std::string> preds;
    bool firstIsRefSource;
    bool changes;
  };
  const std::vector<Case> cases = {
      {"one predecessor", {"AC"}, false, false},
      {"no common final base", {"AC", "AG"}, false, false},
      {"every predecessor is the suffix", {"C", "C"}, false, false},
      {"the reference source would vanish", {"C", "AC"}, true, false},
      {"split", {"GAC", "TAC"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    G t;
    t.add("B");
    for (size_t i = 0; i < c.preds.size(); ++i) {
      t.add(c.preds[i]);
      t.edge(i + 1, 0, 1, c.firstIsRefSource && i == 0);
    }
    if (c.firstIsRefSource) t.g.refSource = t.v[1];
    const uint32_t before = t.ids;
    EXPECT_EQ(GRAPH::split(t.g, t.v[0]), c.changes);
    // The suffix template spends an id once the safety checks pass.
    if (c.preds.size() >= 2 && !c.changes) {
      EXPECT_EQ(t.ids, before + 1);
    }
    if (c.changes) {
      EXPECT_EQ(edges(t.g), "AC>B:1 AC>B:1 G>AC:1 T>AC:1");
    }
  }
}

TEST(SimplifyTest, CopiesCompareEqual) {
  G t;
  for (const char* s : {"T", "AC", "AG", "B"}) t.add(s);
  t.edge(0, 1, 4, true);
  t.edge(0, 2, 1);
  t.edge(1, 3, 4, true);
  t.edge(2, 3, 1);
  std::unique_ptr<SeqStringGraph> copy(GRAPH::copyGraph(t.g));
  EXPECT_TRUE(GRAPH::sameGraph(t.g, *copy));
  EXPECT_EQ(edges(*copy), edges(t.g));
  copy->edata(*copy->edgeRange().first).multiplicity = 5;
  EXPECT_FALSE(GRAPH::sameGraph(t.g, *copy));
}

// A graph the transformations never settle: the runaway error leaves the
// graph owned by its caller and nothing leaks (LeakSanitizer checks at exit).
void buildRunaway(G& t) {
  for (const char* s : {"CA", "AA", "ACA", "CCC", "AA"}) t.add(s);
  t.edge(2, 3, 1, true);
  t.edge(4, 4, 3);
  t.edge(0, 3, 3);
}

TEST(SimplifyTest, RunawayThrowsAndDumpsWithDebug) {
  {
    G t;
    buildRunaway(t);
    try {
      GRAPH::simplifyGraph(false, t.g, "x", 1 << 30);
      FAIL() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), "Error: Infinite loop detected in simplification routines for kmer graph 3");
    }
    // Fewer cycles than the guard's limit end quietly.
    G u;
    buildRunaway(u);
    EXPECT_NO_THROW(GRAPH::simplifyGraph(false, u.g, "x", 101));
  }
  const auto dir = std::filesystem::temp_directory_path() / ("rta_simplify_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  G t;
  buildRunaway(t);
  testing::internal::CaptureStderr();
  EXPECT_THROW(GRAPH::simplifyGraph(true, t.g, "p.", 1 << 30), RuntimeError);
  const std::string err = testing::internal::GetCapturedStderr();
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::exists(dir / "p.debugMeMark.dot"));
  std::filesystem::remove_all(dir);
  EXPECT_NE(err.find("p.simplifyGraph.100.4.merge_suffix.dot\n"), std::string::npos);
  EXPECT_NE(err.find("Infinite loop detected in simpliciation routines."), std::string::npos);
}

// Small random graphs, cycles and self-loops included: simplification ends
// (settled or with the runaway error) and leaves a consistent graph.
TEST(SimplifyTest, RandomGraphsEndCleanly) {
  std::mt19937 rng(1);
  int runaway = 0;
  for (int iter = 0; iter < 1500; ++iter) {
    G t;
    const size_t n = 2 + rng() % 7;
    for (size_t i = 0; i < n; ++i) {
      std::string s;
      for (size_t j = 0, len = 1 + rng() % 3; j < len; ++j) s += "AC"[rng() % 2];
      t.add(s);
    }
    for (size_t i = 0, m = rng() % (2 * n); i < m; ++i) t.edge(rng() % n, rng() % n, 1 + rng() % 3, rng() % 3 == 0);
    try {
      GRAPH::simplifyGraph(false, t.g, "x", 1 << 30);
    } catch (const RuntimeError&) {
      ++runaway;
    }
    for (auto [it, end] = t.g.edgeRange(); it != end; ++it) {
      const V s = t.g.source(*it);
      bool listed = false;
      for (auto [o, oEnd] = t.g.outEdges(s); o != oEnd; ++o) listed = listed || *o == *it;
      ASSERT_TRUE(listed);
    }
  }
  EXPECT_GT(runaway, 0);
}

}  // namespace
