// Dangling-branch recovery on a pruned k-mer graph: branches that leave the
// reference path and never return (tails) or enter it from nowhere (heads)
// are aligned back to the reference path and joined to it by one edge.
#pragma once

#include <string>
#include <vector>

#include "algo/assembler/cigar_utils.h"
#include "algo/assembler/kmer_dictionary.h"
#include "algo/assembler/seq_base_graph.h"

// One dangling branch aligned to the reference path; owns no vertex.
struct DanglingBranchAlignment {
  using Vertex = GRAPH::SeqKmerGraph::vertex_descriptor;
  // Element 0 of both paths is the vertex where the branch meets the graph.
  std::vector<Vertex> branchPath;
  std::vector<Vertex> refPath;
  std::string branchBases;
  std::string refBases;
  Cigar cigar;  // branchBases (read side) against refBases
};

// The recovery context of one graph; owns nothing. Recovery reports no
// errors: a branch that cannot be joined stays as it was.
class SeqKmerGraphUtil {
 public:
  using Vertex = GRAPH::SeqKmerGraph::vertex_descriptor;
  using Edge = GRAPH::SeqKmerGraph::edge_descriptor;

  SeqKmerGraphUtil(int maxHeadMismatches, KmerDictionary* dictionary, GRAPH::SeqKmerGraph* graph)
      : maxHeadMismatches(maxHeadMismatches), dictionary(dictionary), graph(graph) {}

  void recoverDanglingTails(int pruneFactor, int minDanglingBranchLength);
  // Heads are collected first: lengthening a head adds vertices.
  void recoverDanglingHeads(int pruneFactor, int minDanglingBranchLength);
  // 1 when an edge was added, else 0. The vertex must have no out-edge.
  int recoverDanglingTail(Vertex vertex, int pruneFactor, int minDanglingBranchLength);
  int recoverDanglingHead(Vertex vertex, int pruneFactor, int minDanglingBranchLength);

  bool generateTailAlignment(Vertex vertex, int pruneFactor, int minDanglingBranchLength,
                             DanglingBranchAlignment& alignment);
  bool generateHeadAlignment(Vertex vertex, int pruneFactor, int minDanglingBranchLength,
                             DanglingBranchAlignment& alignment);
  int mergeDanglingTail(const DanglingBranchAlignment& alignment);
  int mergeDanglingHead(DanglingBranchAlignment& alignment);

  bool findTailPathToBranch(Vertex vertex, int pruneFactor, std::vector<Vertex>& path) const;
  bool findHeadPathToReference(Vertex vertex, int pruneFactor, std::vector<Vertex>& path) const;
  // Follows reference edges from start (else, downwards, the only edge not
  // excluded); stops before a vertex already on the path.
  void walkReferencePath(Vertex start, bool upwards, const std::vector<Edge>& excludedEdges,
                         std::vector<Vertex>& path) const;
  // Last base of each vertex; with reverseSources a vertex without in-edges
  // adds its whole k-mer reversed.
  std::string pathBases(const std::vector<Vertex>& path, bool reverseSources) const;
  // Lengthens the head by count vertices built from the reference k-mer;
  // false, changing nothing, when the reference path is too short or the
  // head has no out-edge to move.
  bool extendHeadPath(DanglingBranchAlignment& alignment, int count);

  bool isReferenceSource(Vertex v) const;
  bool isReferenceSink(Vertex v) const;

  int maxHeadMismatches;  // <= 0: derived from the matched length
  KmerDictionary* dictionary;
  GRAPH::SeqKmerGraph* graph;
};

// 1 to 3 elements, the first (last) an M when asked.
bool isMergeableCigar(const Cigar& cigar, bool firstMustBeM, bool lastMustBeM);
// Position of the last difference in the first length characters, or -1 when
// there is none or more than maxMismatches.
int lastMismatchInPrefix(const std::string& refText, const std::string& branchText, int length,
                         int maxMismatches);
// Characters that agree reading refText backwards from refEnd and branchText
// backwards from its end.
int matchingSuffixLength(const std::string& refText, const std::string& branchText, int refEnd);
