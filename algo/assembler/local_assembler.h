// The read-threading assembler: per k-mer size the region's sequences are
// threaded into a k-mer graph, which is checked, pruned, repaired at its
// dangling ends, turned into a sequence graph and simplified; the best paths
// of every graph that keeps its reference ends become haplotypes.
#pragma once

#include <algorithm>
#include <cassert>
#include <memory>
#include <vector>

#include "algo/assembler/assembler_base.h"
#include "algo/assembler/seq_base_graph.h"

// The outcome of one k-mer size; owns its graph.
struct AssemblyResult {
  // A status other than FAILED needs a graph.
  AssemblyResult(int status, GRAPH::SeqStringGraph* graph);
  ~AssemblyResult();
  AssemblyResult(const AssemblyResult&) = delete;
  AssemblyResult& operator=(const AssemblyResult&) = delete;

  int status;
  GRAPH::SeqStringGraph* pGraph_;
};

class HCLocalAssembler : public AssemblerBase {
 public:
  // Throws RuntimeError when simplification of a graph does not settle; all
  // graphs of the call are released on the way out.
  void runLocalAssembly(const ReadSequenceSet& readSequenceSet, const Haplotype& refHaplotype,
                        AssemblyResultSet& assemblyResultSet) override;

  // One result per k-mer size that gave one (FAILED counts); when none did
  // and the sizes are not fixed, up to six larger sizes, the last one
  // accepting low complexity and a repeating reference.
  void assembleAllKmerSizes(const ReadSequenceSet& readSequenceSet, const Haplotype& refHaplotype,
                            std::vector<std::unique_ptr<AssemblyResult>>& results);
  // Null when the graph has a cycle, too little complexity, or the reference
  // repeats a k-mer that may not repeat.
  std::unique_ptr<AssemblyResult> assembleWithKmerSize(const ReadSequenceSet& readSequenceSet,
                                                       const Haplotype& refHaplotype, int kmerSize,
                                                       bool allowLowComplexity, bool allowRepeatsInRef,
                                                       bool cycleCheckAfterPruning);
  // Zips, cleans and simplifies; REF_ENDS_LOST or ASSEMBLED.
  int finishSeqGraph(GRAPH::SeqStringGraph& seqGraph);
  // Adds the best paths of every graph, aligned to the reference, to the set;
  // paths whose alignment is unusable are dropped.
  void findBestPaths(const std::vector<GRAPH::SeqStringGraph*>& graphs, const Haplotype& refHaplotype,
                     AssemblyResultSet& assemblyResultSet);

  int maxPathsPerGraph = 128;
  bool recoverDangling = true;
  int minDanglingBranchLength = 4;
  const std::vector<int>* kmerSizes = nullptr;  // not owned; tried in order
  bool fixedKmerSizes = false;
  int singleSampleCapacity = 1;
  bool removeUnconnectedPaths = true;
  bool rawGraphOnly = false;
  bool allowRepeatsInRef = false;
  bool cycleCheckAfterPruning = false;
  uint32_t kmerVertexIdCounter = 0;
  uint32_t seqVertexIdCounter = 0;
  bool adaptivePruning = false;
  double pruneInitialErrorRate = 0.001;
  double pruneMinLod = 1.0;
  double pruneMinSeedLod = 4.0;
  int pruneMaxVariants = 100;

 private:
  bool dumping() const { return debugGraphs || (debugFlags & 4) != 0; }
};

// One sequence vertex per k-mer vertex (the whole k-mer at a vertex without
// in-edges, else its last base), edges copied; owned by the caller.
GRAPH::SeqStringGraph* toSequenceGraph(const GRAPH::SeqKmerGraph& kmerGraph, uint32_t* vertexIdCounter);
// Removes the non-reference branches that run into the reference source or
// out of the reference sink, then the vertices left without edges.
void trimNonRefEnds(GRAPH::SeqStringGraph& seqGraph);
// Keeps the vertices connected to the reference source (all go without one).
void keepRefComponent(GRAPH::SeqStringGraph& seqGraph);
// Whether some out-edge path returns to a vertex on it.
template <class V, class E>
bool hasCycle(GRAPH::SeqBaseGraph<V, E>& graph) {
  for (auto [it, end] = graph.vertexRange(); it != end; ++it) graph.color(*it) = boost::white_color;
  bool cycle = false;
  for (auto [it, end] = graph.vertexRange(); it != end && !cycle; ++it)
    if (graph.color(*it) == boost::white_color) graph.hasCycleFrom(*it, cycle);
  return cycle;
}
// Removes every vertex not on a path from the reference source to the
// reference sink; both must exist.
template <class V, class E>
void removePathsNotConnectedToRef(GRAPH::SeqBaseGraph<V, E>& graph) {
  using G = GRAPH::SeqBaseGraph<V, E>;
  const typename G::vertex_descriptor refSourceVertex = graph.get_ref_source();
  const typename G::vertex_descriptor refSinkVertex = graph.get_ref_sink();
  assert(refSourceVertex != graph.null_vertex());
  assert(refSinkVertex != graph.null_vertex());
  graph.colorReachable(refSourceVertex, false, true);
  std::vector<typename G::vertex_descriptor> fromSource;
  for (auto [it, end] = graph.vertexRange(); it != end; ++it)
    if (graph.color(*it) == boost::black_color) fromSource.push_back(*it);
  std::sort(fromSource.begin(), fromSource.end());
  graph.colorReachable(refSinkVertex, true, false);
  auto [it, end] = graph.vertexRange();
  while (it != end) {
    typename G::vertex_descriptor v = *it;
    ++it;
    if (graph.color(v) != boost::black_color || !std::binary_search(fromSource.begin(), fromSource.end(), v))
      graph.removeVertex(v);
  }
}
