// Pulls the common prefix and suffix of sibling vertices of a sequence graph
// out into one shared vertex each, leaving every sibling only its middle.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "algo/assembler/seq_base_graph.h"

namespace GRAPH {

class SplitSharedSequence {
 public:
  using Vertex = SeqStringGraph::vertex_descriptor;

  // Computes prefix and suffix (never overlapping in the shortest sibling);
  // builds nothing. toSplits (at least two) must outlive the object.
  SplitSharedSequence(SeqStringGraph* graph, const std::vector<Vertex>* toSplitsArg);
  virtual ~SplitSharedSequence();
  SplitSharedSequence(const SplitSharedSequence&) = delete;
  SplitSharedSequence& operator=(const SplitSharedSequence&) = delete;

  // Builds the replacement: prefix and suffix vertices (two ids) and one
  // middle per sibling longer than both.
  void buildSplitGraph();
  // Replaces the siblings in graph by copies of the replacement, joined to
  // top and bottom (either may be null) by edges of multiplicity 1.
  void update(Vertex top, Vertex bottom);

  SeqStringGraph* graph;
  std::string prefix;
  std::string suffix;
  Vertex prefixVertex = SeqStringGraph::null_vertex();
  Vertex suffixVertex = SeqStringGraph::null_vertex();
  const std::vector<Vertex>* toSplits;
  SeqStringGraph* splitGraph = nullptr;
  std::list<Vertex> newMiddles;
};

}  // namespace GRAPH
