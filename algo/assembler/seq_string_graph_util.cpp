/*
 * Rewrites a sequence graph in place until no rule applies or the cycle limit is reached.
 * simplifyGraph zips chains once, then repeats simplifyOnce, which tries diamonds, tails, suffix
 * splitting, suffix merging and zipping in that order. The rules for a single vertex check their
 * whole pattern before they touch a vertex or an edge, and the drivers use the returned flag to
 * drop their iterators and start the walk again. Copies share the graph's vertex id counter, and
 * some refused attempts advance it too. Suffix splitting prepares the equal predecessors that
 * suffix merging then folds into their successor.
 */
#include "algo/assembler/seq_string_graph_util.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "algo/assembler/seq_base_graph_util.h"
#include "algo/assembler/split_shared_sequence.h"
#include "base/exception.h"

Logger seqGraphUtilLogger("SeqGraphUtil");

namespace GRAPH {

namespace {

using Vertex = SeqStringGraph::vertex_descriptor;
using Edge = SeqStringGraph::edge_descriptor;

// Runs f over the vertices, starting again from the first after every change,
// until a walk changes nothing.
template <class F>
bool untilStable(SeqStringGraph& graph, F f) {
  bool changedAny = false;
  for (;;) {
    bool changed = false;
    for (auto [it, end] = graph.vertexRange(); it != end;) {
      Vertex v = *it;
      ++it;
      if (f(graph, v)) {
        changed = true;
        // The change may have removed the vertex the iterator already points at, so the walk is
        // abandoned, not resumed. This is also why f must leave vertices and edges alone when it
        // returns false.
        break;
      }
    }
    if (!changed) return changedAny;
    changedAny = true;
  }
}

// A cached refSource decides alone. Without one, a vertex qualifies by a reference out-edge and no
// reference in-edge, or by being the only vertex of the graph.
bool isReferenceSource(const SeqStringGraph& g, Vertex v) {
  if (g.refSource != SeqStringGraph::null_vertex()) return v == g.refSource;
  if (g.hasRefEdgeIn(v)) return false;
  return g.hasRefEdgeOut(v) || g.vertexCount() == 1;
}

// A snapshot with one entry per out-edge, so that a caller can change edges while going through
// it.
std::vector<Vertex> targetsOf(const SeqStringGraph& g, Vertex v) {
  std::vector<Vertex> out;
  for (auto [it, end] = g.outEdges(v); it != end; ++it) out.push_back(g.target(*it));
  return out;
}

std::vector<Vertex> sourcesOf(const SeqStringGraph& g, Vertex v) {
  std::vector<Vertex> out;
  for (auto [it, end] = g.inEdges(v); it != end; ++it) out.push_back(g.source(*it));
  return out;
}

Vertex addSequenceVertex(SeqStringGraph& g, std::string sequence) {
  SeqStringVertex d;
  d.sequence = std::move(sequence);
  return g.addNewVertex(std::move(d));
}

}  // namespace

bool zipChains(SeqStringGraph& graph) {
  std::vector<Vertex> starts;
  for (auto [it, end] = graph.vertexRange(); it != end; ++it) {
    Vertex v = *it;
    if (graph.outDegree(v) != 1) continue;
    // A start cannot be reached by extending a chain from its left: it has no or several in-edges,
    // or its predecessor branches. The in-degree test comes first because it guarantees the
    // in-edge that is read after it. A closed cycle of vertices with one way in and one way out
    // has no start and stays as it is.
    if (graph.inDegree(v) != 1 || graph.outDegree(graph.source(*graph.inEdges(v).first)) >= 2) starts.push_back(v);
  }
  bool merged = false;
  std::vector<Vertex> chain;
  // In a cycle a later start can be swallowed by an earlier chain. Only
  // starts are ever asked about, so a flag per start (sorted by address)
  // stands for the set of removed vertices without a node per removal.
  std::vector<Vertex> byAddress = starts;
  std::sort(byAddress.begin(), byAddress.end(), std::less<>());
  std::vector<char> swallowed(byAddress.size(), 0);
  // Null for a vertex that was not a start, which is normal for the inner vertices of a chain.
  // Asked for a start, it finds a flag, so the loop below may dereference it directly.
  auto flagOf = [&](Vertex v) -> char* {
    auto at = std::lower_bound(byAddress.begin(), byAddress.end(), v, std::less<>());
    return at != byAddress.end() && *at == v ? &swallowed[static_cast<size_t>(at - byAddress.begin())] : nullptr;
  };
  for (Vertex start : starts) {
    if (*flagOf(start)) continue;
    chain.assign(1, start);
    const bool isRef = graph.vdata(start).isRef;
    while (graph.outDegree(chain.back()) == 1) {
      Vertex c = chain.back();
      Vertex t = graph.target(*graph.outEdges(c).first);
      // An earlier merge can close a cycle back to the start.
      if (t == c || t == start || graph.inDegree(t) != 1 || graph.vdata(t).isRef != isRef) break;
      chain.push_back(t);
    }
    if (chain.size() == 1) continue;
    std::string sequence;
    // Sequences are joined whole, with no overlap removed: AC, G and TT become ACGTT.
    for (Vertex v : chain) sequence += graph.vdata(v).sequence;
    Vertex n = addSequenceVertex(graph, std::move(sequence));
    // Copies first: addOrUpdateEdge may grow the vectors being read.
    std::vector<std::pair<Vertex, SimpleEdge>> outs, ins;
    for (auto [it, end] = graph.outEdges(chain.back()); it != end; ++it)
      outs.emplace_back(graph.target(*it), graph.edata(*it));
    for (auto [it, end] = graph.inEdges(chain.front()); it != end; ++it)
      ins.emplace_back(graph.source(*it), graph.edata(*it));
    for (const auto& [t, e] : outs) graph.addOrUpdateEdge(n, t, e);
    for (const auto& [s, e] : ins) graph.addOrUpdateEdge(s, n, e);
    for (Vertex v : chain) {
      graph.removeVertex(v);
      if (char* f = flagOf(v)) *f = 1;
    }
    if (char* f = flagOf(n)) *f = 0;  // an address may come back for the new vertex
    merged = true;
  }
  return merged;
}

bool mergeDiamonds(SeqStringGraph& graph, Vertex top) {
  std::vector<Vertex> middles = targetsOf(graph, top);
  if (middles.size() < 2) return false;
  Vertex bottom = SeqStringGraph::null_vertex();
  // Each middle may be entered from top alone. The first out-edge seen sets bottom, and the
  // remaining ones must agree with it.
  for (Vertex m : middles) {
    if (graph.outDegree(m) < 1 || graph.inDegree(m) != 1) return false;
    for (auto [it, end] = graph.outEdges(m); it != end; ++it) {
      if (bottom == SeqStringGraph::null_vertex()) bottom = graph.target(*it);
      if (graph.target(*it) != bottom) return false;
    }
  }
  // One in-edge per middle is expected. With three middles, a fourth edge into bottom comes from
  // elsewhere and rules the diamond out.
  if (graph.inDegree(bottom) != middles.size()) return false;
  SplitSharedSequence splitter(&graph, &middles);
  if (splitter.prefix.empty() && splitter.suffix.empty()) {
    *graph.vertexIdCounter += 2;  // the ids the replacement would have taken
    return false;
  }
  splitter.buildSplitGraph();
  splitter.update(top, bottom);
  return true;
}

bool mergeTails(SeqStringGraph& graph, Vertex top) {
  std::vector<Vertex> tails = targetsOf(graph, top);
  if (tails.size() < 2) return false;
  // A single target that leads on, or that is also entered from elsewhere, blocks the merge for
  // all of them.
  for (Vertex t : tails)
    if (graph.outDegree(t) != 0 || graph.inDegree(t) > 1) return false;
  SplitSharedSequence splitter(&graph, &tails);
  // One shared end of 10 characters is enough: lengths 10 and 0 pass, 9 and 9 do not.
  if (splitter.prefix.size() < 10 && splitter.suffix.size() < 10) return false;
  splitter.buildSplitGraph();
  splitter.update(top, SeqStringGraph::null_vertex());
  return true;
}

// Example: predecessors ACGT and TCGT of a bottom GG share CGT. The result is A to CGT to GG and T
// to CGT to GG, with a CGT vertex for each predecessor. mergeSuffixes can then fold both CGT
// vertices and GG into one CGTGG.
bool split(SeqStringGraph& graph, Vertex bottom) {
  assert(bottom != graph.null_vertex() && "v != graph.null_vertex()");
  std::vector<Vertex> toSplit = sourcesOf(graph, bottom);
  if (toSplit.size() < 2) return false;
  std::vector<Vertex> outs = targetsOf(graph, bottom);
  // Each predecessor must lead to bottom alone, because it is removed later and only that out-edge
  // is rebuilt. A self-loop on bottom and a two-vertex cycle through it are refused as well.
  for (Vertex m : toSplit) {
    if (m == bottom || graph.outDegree(m) != 1) return false;
    if (graph.target(*graph.outEdges(m).first) != bottom) return false;
    if (std::find(outs.begin(), outs.end(), m) != outs.end()) return false;
  }
  const std::string& first = graph.vdata(toSplit[0]).sequence;
  size_t minLength = first.size();
  for (Vertex m : toSplit) minLength = std::min(minLength, graph.vdata(m).sequence.size());
  size_t suffixLength = 0;
  // Counts equal characters from the end. For ACGT and TCGT, the T, G and C agree, then A against
  // T stops the loop at 3. The bound minLength keeps the index inside the shortest sequence; an
  // empty predecessor gives 0.
  for (; suffixLength < minLength; ++suffixLength) {
    const char c = first[first.size() - 1 - suffixLength];
    bool same = true;
    for (Vertex m : toSplit) {
      const std::string& s = graph.vdata(m).sequence;
      same = same && s[s.size() - 1 - suffixLength] == c;
    }
    if (!same) break;
  }
  const std::string suffix = first.substr(first.size() - suffixLength);
  ++*graph.vertexIdCounter;  // the suffix template's id
  if (suffix.empty()) return false;
  // The first reference source found among the predecessors must keep at least one character in
  // front of the suffix, otherwise the split is given up.
  for (Vertex m : toSplit) {
    if (!isReferenceSource(graph, m)) continue;
    if (graph.vdata(m).sequence.size() == suffixLength) return false;
    break;
  }
  bool allSuffix = true;
  // When each predecessor is the suffix itself there is nothing to cut off. A split leaves bottom
  // in exactly this state, so without the test a later cycle could split it again.
  for (Vertex m : toSplit) allSuffix = allSuffix && graph.vdata(m).sequence.size() == suffixLength;
  if (allSuffix) return false;

  for (Vertex m : toSplit) {
    const Edge out = *graph.outEdges(m).first;
    const SimpleEdge outData = graph.edata(out);
    Vertex s = addSequenceVertex(graph, suffix);
    Vertex entry = s;
    const std::string& seq = graph.vdata(m).sequence;
    // A predecessor equal to the suffix has no remainder, and its in-edges go straight to the
    // suffix vertex.
    if (seq.size() > suffixLength) {
      Vertex p = addSequenceVertex(graph, seq.substr(0, seq.size() - suffixLength));
      // The inner edge takes over only isRef and starts at multiplicity 1; the full data of the
      // old edge goes on the edge into bottom.
      graph.addOrUpdateEdge(p, s, SimpleEdge(outData.isRef, 1));
      entry = p;
    }
    graph.addOrUpdateEdge(s, bottom, outData);
    std::vector<std::pair<Vertex, SimpleEdge>> ins;
    for (auto [it, end] = graph.inEdges(m); it != end; ++it) ins.emplace_back(graph.source(*it), graph.edata(*it));
    // By the checks above no source here is bottom or another predecessor of it, so the removals
    // below cannot take the new edges away.
    for (const auto& [src, e] : ins) graph.addOrUpdateEdge(src, entry, e);
  }
  // Removing the siblings takes their old edges with them.
  for (Vertex m : toSplit) graph.removeVertex(m);
  return true;
}

bool splitSuffixes(SeqStringGraph& graph, std::set<int>& triedIds) {
  bool changedAny = false;
  for (;;) {
    bool changed = false;
    for (auto [it, end] = graph.vertexRange(); it != end;) {
      Vertex v = *it;
      ++it;
      // The set outlives the restart after a change, so vertices already tried are passed over.
      // simplifyOnce supplies an empty set per cycle, which gives a vertex another chance once its
      // surroundings have changed.
      if (!triedIds.insert(graph.vdata(v).id).second) continue;
      if (split(graph, v)) {
        changed = true;
        break;
      }
    }
    if (!changed) return changedAny;
    changedAny = true;
  }
}

// A single predecessor is enough; several must carry equal sequences. Each needs bottom as its
// only target, since only its in-edges are moved to the new vertex, and at least one in-edge, so a
// predecessor that starts a path is not absorbed.
bool mergeSuffixes(SeqStringGraph& graph, Vertex bottom) {
  std::vector<Vertex> prevs = sourcesOf(graph, bottom);
  if (prevs.empty()) return false;
  const std::string& sequence = graph.vdata(prevs[0]).sequence;
  for (Vertex p : prevs) {
    // A self-loop on bottom would make it its own predecessor.
    if (p == bottom) return false;
    if (graph.vdata(p).sequence != sequence || graph.outDegree(p) != 1 || graph.inDegree(p) < 1) return false;
    if (graph.target(*graph.outEdges(p).first) != bottom) return false;
  }
  Vertex n = addSequenceVertex(graph, sequence + graph.vdata(bottom).sequence);
  std::vector<std::pair<Vertex, SimpleEdge>> ins, outs;
  for (Vertex p : prevs)
    for (auto [it, end] = graph.inEdges(p); it != end; ++it) ins.emplace_back(graph.source(*it), graph.edata(*it));
  for (const auto& [s, e] : ins) graph.addOrUpdateEdge(s, n, e);
  for (auto [it, end] = graph.outEdges(bottom); it != end; ++it) outs.emplace_back(graph.target(*it), graph.edata(*it));
  for (const auto& [t, e] : outs) graph.addOrUpdateEdge(n, t, e);
  for (Vertex p : prevs) graph.removeVertex(p);
  graph.removeVertex(bottom);
  return true;
}

// Vertices keep their ids because sameGraph compares them. Edges follow once map holds both of
// their ends. The unique_ptr owns the copy until the end, so an exception on the way frees it.
SeqStringGraph* copyGraph(const SeqStringGraph& graph) {
  auto copy = std::make_unique<SeqStringGraph>(graph.kmerSize, graph.vertexIdCounter);
  std::unordered_map<Vertex, Vertex> map;
  for (auto [it, end] = graph.vertexRange(); it != end; ++it) {
    const SeqStringVertex& d = graph.vdata(*it);
    SeqStringVertex c;
    c.sequence = d.sequence;
    c.mark = d.mark;
    c.id = d.id;
    map[*it] = copy->addRawVertex(c);
  }
  for (auto [it, end] = graph.edgeRange(); it != end; ++it)
    copy->addOrUpdateEdge(map.at(graph.source(*it)), map.at(graph.target(*it)), graph.edata(*it));
  return copy.release();
}

// Pairs vertices and edges by position, so equal graphs stored in a different order count as
// different. The counts are compared first, which makes both ranges end together and lets map hold
// each vertex of previous.
bool sameGraph(const SeqStringGraph& previous, const SeqStringGraph& current) {
  if (previous.kmerSize != current.kmerSize || previous.vertexCount() != current.vertexCount() ||
      previous.edgeCount() != current.edgeCount())
    return false;
  std::unordered_map<Vertex, Vertex> map;
  auto [a, aEnd] = previous.vertexRange();
  auto [b, bEnd] = current.vertexRange();
  for (; a != aEnd && b != bEnd; ++a, ++b) {
    if (previous.vdata(*a).id != current.vdata(*b).id) return false;
    map[*a] = *b;
  }
  auto [e, eEnd] = previous.edgeRange();
  auto [f, fEnd] = current.edgeRange();
  for (; e != eEnd && f != fEnd; ++e, ++f) {
    const SimpleEdge& x = previous.edata(*e);
    const SimpleEdge& y = current.edata(*f);
    if (x.multiplicity != y.multiplicity || x.isRef != y.isRef) return false;
    if (map.at(previous.source(*e)) != current.source(*f) || map.at(previous.target(*e)) != current.target(*f))
      return false;
  }
  return true;
}

void dumpStage(const SeqStringGraph& graph, const char* name, bool debug) {
  if (!debug) return;
  std::fprintf(stderr, "%s\n", name);
  std::fflush(stderr);
  writeDot(graph, stderr, 0, true);
}

bool simplifyOnce(SeqStringGraph& graph, int cycle, const std::string& dumpPrefix, bool debug) {
  if (!debug) {
    // An early return makes the next cycle begin with diamonds again, so a later family runs only
    // when the earlier ones found nothing to change.
    if (untilStable(graph, mergeDiamonds)) return true;
    if (untilStable(graph, mergeTails)) return true;
    std::set<int> tried;
    if (splitSuffixes(graph, tried)) return true;
    if (untilStable(graph, mergeSuffixes)) return true;
    return zipChains(graph);
  }
  char name[1024];
  const char* p = dumpPrefix.c_str();
  // The name is only a heading on standard error; no file is opened. snprintf cuts it if a long
  // dumpPrefix does not fit.
  std::snprintf(name, sizeof name, "%ssimplifyGraph.%d.1.dot", p, cycle);
  dumpStage(graph, name, debug);
  bool changed = untilStable(graph, mergeDiamonds);
  std::snprintf(name, sizeof name, "%ssimplifyGraph.%d.2.diamonds.dot", p, cycle);
  dumpStage(graph, name, debug);
  // The call stands left of the operator so that it runs even after an earlier change; with the
  // operands swapped it would be skipped.
  changed = untilStable(graph, mergeTails) || changed;
  std::snprintf(name, sizeof name, "%ssimplifyGraph.%d.2.tails.dot", p, cycle);
  dumpStage(graph, name, debug);
  std::set<int> tried;
  changed = splitSuffixes(graph, tried) || changed;
  std::snprintf(name, sizeof name, "%ssimplifyGraph.%d.3.split_suffix.dot", p, cycle);
  dumpStage(graph, name, debug);
  changed = untilStable(graph, mergeSuffixes) || changed;
  std::snprintf(name, sizeof name, "%ssimplifyGraph.%d.4.merge_suffix.dot", p, cycle);
  dumpStage(graph, name, debug);
  changed = zipChains(graph) || changed;
  return changed;
}

void simplifyGraph(bool debug, SeqStringGraph& graph, const std::string& dumpPrefix, int maxCycles) {
  // Runs even when maxCycles is zero or negative.
  zipChains(graph);
  if (maxCycles < 1) return;
  std::unique_ptr<SeqStringGraph> previous;
  for (int cycle = 0; cycle < maxCycles; ++cycle) {
    // Reached only if maxCycles is at least 102. With a lower limit the loop just ends, even when
    // its last cycle still changed the graph.
    if (cycle >= 101) {
      if (debug) {
        seqGraphUtilLogger.log(kLogWarn,
                               "Infinite loop detected in simpliciation routines.  Writing current graph to "
                               "debugMeMark.dot");
        const std::string file = dumpPrefix + "debugMeMark.dot";
        if (FILE* f = std::fopen(file.c_str(), "w")) {
          writeDot(graph, f, 0, true);
          std::fclose(f);
        }
      }
      throw RuntimeError(
          formatErrorMessage("Infinite loop detected in simplification routines for kmer graph %d", graph.kmerSize));
    }
    if (!simplifyOnce(graph, cycle, dumpPrefix, debug)) break;
    // Cycle 6 only stores a copy; cycle 7 is the first to compare, against the graph as cycle 6
    // left it. Graphs that settle earlier are never copied.
    if (cycle >= 6) {
      if (previous && sameGraph(*previous, graph)) break;
      previous.reset(copyGraph(graph));
    }
  }
}

}  // namespace GRAPH
