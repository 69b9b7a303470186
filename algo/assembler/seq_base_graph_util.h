// Text forms of the assembly graphs (vertex and graph names, the reference
// path text, Graphviz dot) and the reference-path check of sequence graphs.
#pragma once

#include <cstdio>
#include <string>

#include "algo/assembler/haplotype.h"
#include "algo/assembler/seq_base_graph.h"
#include "base/logger.h"

// Messages of the read-threading assembler.
extern Logger hcAssemblerLogger;

namespace GRAPH {

// "SV_<id>_<sequence>".
std::string vertexName(const SeqStringGraph& g, SeqStringGraph::vertex_descriptor v);
// "MV_<id>_<k-mer>".
std::string vertexName(const SeqKmerGraph& g, SeqKmerGraph::vertex_descriptor v);

// "SeqBaseGraph_kmerSize=<k>_".
template <class V, class E>
std::string graphName(const SeqBaseGraph<V, E>& g) {
  return "SeqBaseGraph_kmerSize=" + std::to_string(g.kmerSize) + "_";
}

// The sequences along the first outgoing reference edges from start until
// stop (each end included when its flag is set); what was gathered when a
// vertex has no outgoing reference edge.
std::string referencePathText(const SeqStringGraph& g, SeqStringGraph::vertex_descriptor start,
                              SeqStringGraph::vertex_descriptor stop, bool includeStart, bool includeStop);

// Appends the graph's dot text to out: one line per edge in edge-list order
// (dotted grey when 0 < multiplicity < pruneFactor; a second red line for a
// reference edge), then one per vertex; wrapped in "digraph assemblyGraphs {"
// and "}" when wrap is set.
void appendDot(const SeqKmerGraph& g, std::string& out, int pruneFactor, bool wrap);
void appendDot(const SeqStringGraph& g, std::string& out, int pruneFactor, bool wrap);
// appendDot written to out. False when the write fails.
bool writeDot(const SeqKmerGraph& g, FILE* out, int pruneFactor, bool wrap);
bool writeDot(const SeqStringGraph& g, FILE* out, int pruneFactor, bool wrap);

}  // namespace GRAPH

// Asserts that the sequence graph has a reference source and sink; returns
// whether the reference path between them starts with the haplotype's bases.
bool sanityCheckReferenceGraph(const GRAPH::SeqStringGraph& graph, const Haplotype& refHaplotype);
