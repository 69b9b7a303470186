// Pruning of weakly supported chains of a k-mer graph. A chain is a maximal
// run of edges through vertices that neither branch nor merge; it is kept or
// removed whole. All pruners finish by removing the vertices left isolated.
#pragma once

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "algo/assembler/seq_base_graph.h"
#include "base/special_functions.h"  // digamma

struct GraphChain {
  using Vertex = GRAPH::SeqKmerGraph::vertex_descriptor;
  using Edge = GRAPH::SeqKmerGraph::edge_descriptor;

  Vertex first() const { return edges.front().source; }

  Vertex last;
  int total = 0;  // sum of the edges' multiplicities
  GRAPH::SeqKmerGraph* graph = nullptr;
  struct Step {
    Vertex source;
    Vertex target;
    Edge edge;
  };
  std::vector<Step> edges;  // in path order, never empty
};

// The chains reached from the graph's sources, in discovery order. Regions of
// the graph reachable only through cycles no source leads into give none.
std::list<GraphChain> collectChains(GRAPH::SeqKmerGraph& graph);

// Removes the chains none of whose edges is good (pruning count at least
// pruneFactor, or a reference edge).
void pruneLowWeightChains(GRAPH::SeqKmerGraph& graph, int pruneFactor);

// Keeps the chains that a best-first expansion from the best supported chain
// and from strongly supported vertices reaches, scoring chain ends by
// variantLog10Odds at an error rate estimated from the graph; removes the
// others, except chains with a reference edge. A negative maxVariants keeps
// nothing but the reference chains.
void pruneChainsAdaptively(GRAPH::SeqKmerGraph& graph, int maxVariants, double initialErrorRate,
                           double goodChainThreshold, double seedThreshold);

// The multi-k-mer assembler's variant, with chains cut at the reference
// source. Nothing happens when pruneFactor < 1.
void pruneLowWeightChainEdges(int pruneFactor, GRAPH::SeqKmerGraph& graph);

void removeChainEdges(GRAPH::SeqKmerGraph& graph, const std::vector<const GraphChain*>& chains);
// Removes every vertex without edges except the reference source (of both
// graph kinds).
template <class V, class E>
void removeSingletonOrphanVertices(GRAPH::SeqBaseGraph<V, E>& graph) {
  using G = GRAPH::SeqBaseGraph<V, E>;
  auto [it, end] = graph.vertexRange();
  while (it != end) {
    typename G::vertex_descriptor v = *it;
    ++it;
    if (graph.inDegree(v) != 0 || graph.outDegree(v) != 0) continue;
    // Without a cached source an isolated vertex is the scanned reference
    // source only when it is the graph's only vertex.
    const bool refSource = graph.refSource != G::null_vertex() ? v == graph.refSource : graph.vertexCount() == 1;
    if (refSource) continue;
    graph.removeVertex(v);
  }
}

// The chains the adaptive pruner would not keep, in input order.
std::vector<const GraphChain*> findLikelyErrorChains(const std::list<GraphChain>& chains, int maxVariants,
                                                     double errorRate, double goodChainThreshold,
                                                     double seedThreshold);

// (left, right) support of a chain's two ends: variantLog10Odds of its first
// edge against the first vertex's other out-edges, and of its last edge
// against the last vertex's other in-edges; 0 for an end at a source or sink.
std::pair<double, double> chainEndScores(const GRAPH::SeqKmerGraph& graph, const GraphChain& chain,
                                         double epsilon);

// log10 odds that a branch seen m times beside n competing observations is
// real rather than an error at rate epsilon.
double variantLog10Odds(int64_t n, int64_t m, double epsilon);
