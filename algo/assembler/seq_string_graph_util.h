// Simplification of a sequence graph: chains are zipped, the shared parts of
// diamond branches and of dead-end tails are merged, common suffixes of
// predecessors are split off and merged, until nothing changes. Every
// transformation changes the graph in place and returns whether it did.
#pragma once

#include <set>
#include <string>

#include "algo/assembler/seq_base_graph.h"
#include "base/logger.h"

extern Logger seqGraphUtilLogger;

namespace GRAPH {

using SeqStringVertexDescriptor = SeqStringGraph::vertex_descriptor;

// zipChains, then up to maxCycles cycles of simplifyOnce until one changes
// nothing or, from cycle 7 on, leaves the graph as the cycle before did.
// Throws RuntimeError ("Infinite loop detected in simplification routines
// for kmer graph <k>") when a 102nd cycle would be needed; with debug the
// graph is first written to <dumpPrefix>debugMeMark.dot.
void simplifyGraph(bool debug, SeqStringGraph& graph, const std::string& dumpPrefix, int maxCycles);
// One cycle. Without debug it stops at the first family that changes the
// graph; with debug all five run and every stage is dumped to standard error.
bool simplifyOnce(SeqStringGraph& graph, int cycle, const std::string& dumpPrefix, bool debug);

// Merges every linear run of vertices of one isRef value into one vertex.
bool zipChains(SeqStringGraph& graph);
bool mergeDiamonds(SeqStringGraph& graph, SeqStringVertexDescriptor top);
bool mergeTails(SeqStringGraph& graph, SeqStringVertexDescriptor top);
// Moves the common suffix of bottom's predecessors into vertices of its own.
bool split(SeqStringGraph& graph, SeqStringVertexDescriptor bottom);
// split over the graph, each vertex id tried once.
bool splitSuffixes(SeqStringGraph& graph, std::set<int>& triedIds);
bool mergeSuffixes(SeqStringGraph& graph, SeqStringVertexDescriptor bottom);

// A copy with the same ids and counter and no cached reference ends; owned
// by the caller.
SeqStringGraph* copyGraph(const SeqStringGraph& graph);
// Same k-mer size, vertex ids in order and edges (ends, multiplicity,
// isRef) in order; sequences are not compared.
bool sameGraph(const SeqStringGraph& previous, const SeqStringGraph& current);
// With debug: the name and the graph's dot text on standard error.
void dumpStage(const SeqStringGraph& graph, const char* name, bool debug);

}  // namespace GRAPH
