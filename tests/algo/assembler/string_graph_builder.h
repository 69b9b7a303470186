// A sequence graph built by hand for the assembler tests: vertices added by
// sequence, edges between them by the order they were added in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/assembler/seq_base_graph.h"

struct StringGraphBuilder {
  using V = GRAPH::SeqStringGraph::vertex_descriptor;

  StringGraphBuilder(int kmerSize, uint32_t firstId) : ids(firstId), g(kmerSize, &ids) {}

  uint32_t ids;
  GRAPH::SeqStringGraph g;
  std::vector<V> v;

  V add(const std::string& s) {
    GRAPH::SeqStringVertex d;
    d.sequence = s;
    v.push_back(g.addNewVertex(d));
    return v.back();
  }
  void edge(size_t a, size_t b, int mult, bool ref = false) {
    g.addOrUpdateEdge(v[a], v[b], GRAPH::SimpleEdge(ref, mult));
  }
};
