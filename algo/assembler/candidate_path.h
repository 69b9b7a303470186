// Paths read off a sequence graph: the path record and the K-best search
// from the reference source to the reference sink.
#pragma once

#include <string>
#include <vector>

#include "algo/assembler/seq_base_graph.h"

struct CandidatePath {
  double score = 0;  // log10; 0 for a path of one vertex
  std::string bases;
  bool isRef = false;  // reference edges only, ending at the reference sink
  bool startsAtRefSource = true;
  bool endsAtRefSink = true;

  // "bases=%s,%s%s%s,score=%d*.00000001" (flags R, S, E), at most 1023
  // characters.
  std::string toString() const;
};

// At most k paths from the reference source to the reference sink, best
// first. A path's score sums, over its edges, log10 of the edge's share
// (multiplicity, at least 0.5) of the weight of its source's out-edges that
// lead to a path. Ties of the score rounded to 1e-8 come out in the order of
// the merge heap. Every vertex id is replaced by its position in the vertex
// list. A graph without a reference source, or whose source cannot reach
// the sink, gives no path; a cycle is not followed back into itself. With
// debug each vertex's paths are written to standard error.
std::vector<CandidatePath> collectBestPaths(GRAPH::SeqStringGraph& graph, int k, bool debug);
