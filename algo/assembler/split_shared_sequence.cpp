/*
 * Cuts the sequences of a group of sibling vertices into a shared prefix, differing middles and a
 * shared suffix. The constructor only measures the two shared strings, buildSplitGraph lays out
 * the replacement in a separate graph, and update swaps it in for the siblings. The order matters,
 * because buildSplitGraph reads the sequences and edges of siblings that update removes. The
 * stored vertex ids belong to splitGraph, so update makes copies in the main graph and maps each
 * middle to its copy.
 */
#include "algo/assembler/split_shared_sequence.h"

#include <algorithm>
#include <cassert>
#include <map>

namespace GRAPH {

SplitSharedSequence::SplitSharedSequence(SeqStringGraph* graph, const std::vector<Vertex>* toSplitsArg)
    : graph(graph), toSplits(toSplitsArg) {
  assert(toSplitsArg->size() >= 2);
  const std::vector<Vertex>& v = *toSplits;
  size_t minLength = graph->vdata(v[0]).sequence.size();
  for (Vertex m : v) minLength = std::min(minLength, graph->vdata(m).sequence.size());
  const std::string& first = graph->vdata(v[0]).sequence;
  size_t prefixLength = 0;
  for (; prefixLength < minLength; ++prefixLength) {
    const char c = first[prefixLength];
    bool same = true;
    for (Vertex m : v) same = same && graph->vdata(m).sequence[prefixLength] == c;
    if (!same) break;
  }
  size_t suffixLength = 0;
  // The suffix gets only what the prefix left of the shortest sibling. For ACGT and ACT the prefix
  // AC leaves room for one base, T, so the middles are G and nothing.
  for (; suffixLength < minLength - prefixLength; ++suffixLength) {
    const char c = first[first.size() - 1 - suffixLength];
    bool same = true;
    for (Vertex m : v) {
      const std::string& s = graph->vdata(m).sequence;
      same = same && s[s.size() - 1 - suffixLength] == c;
    }
    if (!same) break;
  }
  prefix = first.substr(0, prefixLength);
  suffix = first.substr(first.size() - suffixLength);
}

SplitSharedSequence::~SplitSharedSequence() { delete splitGraph; }

void SplitSharedSequence::buildSplitGraph() {
  // A repeated call starts afresh: the old split graph is owned here, and the ids in newMiddles
  // refer to it.
  delete splitGraph;
  newMiddles.clear();
  assert(graph->kmerSize >= 1);
  splitGraph = new SeqStringGraph(graph->kmerSize, graph->vertexIdCounter);
  SeqStringVertex p;
  p.sequence = prefix;
  prefixVertex = splitGraph->addNewVertex(p);
  SeqStringVertex s;
  s.sequence = suffix;
  suffixVertex = splitGraph->addNewVertex(s);

  for (Vertex m : *toSplits) {
    const SeqStringVertex& md = graph->vdata(m);
    // A sibling with no edge or several edges on a side gets multiplicity 0 there and takes the
    // reference flag from the vertex itself.
    SimpleEdge toMid(md.isRef, 0);
    if (graph->inDegree(m) == 1) toMid = graph->edata(*graph->inEdges(m).first);
    SimpleEdge fromMid(md.isRef, 0);
    if (graph->outDegree(m) == 1) fromMid = graph->edata(*graph->outEdges(m).first);
    const size_t len = md.sequence.size();
    if (len > prefix.size() + suffix.size()) {
      SeqStringVertex mid;
      mid.sequence = md.sequence.substr(prefix.size(), len - prefix.size() - suffix.size());
      Vertex middle = splitGraph->addNewVertex(mid);
      newMiddles.push_back(middle);
      splitGraph->addOrUpdateEdge(prefixVertex, middle, toMid);
      splitGraph->addOrUpdateEdge(middle, suffixVertex, fromMid);
    } else {
      // The length is exactly prefix plus suffix here, since no sibling is shorter than that.
      // Several siblings can take this branch, all onto the same pair of vertices.
      splitGraph->addOrUpdateEdge(
          prefixVertex, suffixVertex,
          SimpleEdge(toMid.isRef || fromMid.isRef, toMid.multiplicity + fromMid.multiplicity));
    }
  }
}

void SplitSharedSequence::update(Vertex top, Vertex bottom) {
  assert(splitGraph != NULL);
  const Vertex none = SeqStringGraph::null_vertex();
  for (Vertex m : *toSplits) graph->removeVertex(m);

  std::map<Vertex, Vertex> copies;
  // Copies keep sequence, mark and id; isRef comes from the edges added.
  auto copyOf = [this](Vertex v) {
    const SeqStringVertex& d = splitGraph->vdata(v);
    SeqStringVertex c;
    c.sequence = d.sequence;
    c.mark = d.mark;
    c.id = d.id;
    return graph->addRawVertex(c);
  };
  for (Vertex middle : newMiddles) copies[middle] = copyOf(middle);

  bool prefixSuffixEdge = false;
  for (auto [it, end] = splitGraph->outEdges(prefixVertex); it != end; ++it)
    prefixSuffixEdge = prefixSuffixEdge || splitGraph->target(*it) == suffixVertex;
  // True when no sibling has a middle, which means they are all identical. Two siblings ACG give
  // prefix ACG and an empty suffix; with a null bottom no suffix vertex is made, and the edge to
  // it is skipped below.
  const bool prefixSuffixOnly = prefixSuffixEdge && splitGraph->outDegree(prefixVertex) == 1;
  // An empty prefix still becomes a vertex when there is no top, because the middles then need a
  // common source. The suffix mirrors this for a missing bottom.
  const bool needPrefix = !prefix.empty() || (top == none && !prefixSuffixOnly);
  const bool needSuffix = !suffix.empty() || (bottom == none && !prefixSuffixOnly);

  Vertex entry = top;
  if (needPrefix) {
    entry = copyOf(prefixVertex);
    if (top != none) {
      // The joining edge is a reference edge as soon as one branch behind it is.
      bool ref = false;
      for (auto [it, end] = splitGraph->outEdges(prefixVertex); it != end; ++it)
        ref = ref || splitGraph->edata(*it).isRef;
      graph->addOrUpdateEdge(top, entry, SimpleEdge(ref, 1));
    }
  }
  Vertex exit = bottom;
  if (needSuffix) {
    exit = copyOf(suffixVertex);
    if (bottom != none) {
      bool ref = false;
      for (auto [it, end] = splitGraph->inEdges(suffixVertex); it != end; ++it)
        ref = ref || splitGraph->edata(*it).isRef;
      graph->addOrUpdateEdge(exit, bottom, SimpleEdge(ref, 1));
    }
  }
  if (entry != none) {
    for (auto [it, end] = splitGraph->outEdges(prefixVertex); it != end; ++it) {
      const Vertex t = splitGraph->target(*it);
      if (t == suffixVertex) {
        if (exit != none) graph->addOrUpdateEdge(entry, exit, splitGraph->edata(*it));
      } else {
        graph->addOrUpdateEdge(entry, copies.at(t), splitGraph->edata(*it));
      }
    }
  }
  if (exit != none) {
    for (auto [it, end] = splitGraph->inEdges(suffixVertex); it != end; ++it) {
      const Vertex s = splitGraph->source(*it);
      // The direct edge from the prefix was already handled in the loop over the prefix's outgoing
      // edges.
      if (s == prefixVertex) continue;
      graph->addOrUpdateEdge(copies.at(s), exit, splitGraph->edata(*it));
    }
  }
}

}  // namespace GRAPH
