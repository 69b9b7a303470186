/*
 * Writes graphs as Graphviz text and compares the reference path of a sequence graph with a
 * haplotype. Both appendDot overloads share the edge and vertex templates and differ in the label
 * they give a vertex; writeDot builds the whole text in memory before writing it. Edge lines and
 * vertex lines meet through vertexName, so both must spell a vertex alike.
 * sanityCheckReferenceGraph rests on referencePathText, which follows reference edges from source
 * to sink. The graphs are only read.
 */
#include "algo/assembler/seq_base_graph_util.h"

#include <algorithm>
#include <cassert>
#include <vector>
#include <cstring>

Logger hcAssemblerLogger("HCAssembler");

namespace GRAPH {

namespace {

template <class G>
void appendEdges(const G& g, std::string& out, int pruneFactor) {
  for (auto [it, end] = g.edgeRange(); it != end; ++it) {
    const auto& e = g.edata(*it);
    const std::string from = vertexName(g, g.source(*it));
    const std::string to = vertexName(g, g.target(*it));
    out += '\t';
    out += from;
    out += " -> ";
    out += to;
    out += " [";
    if (e.multiplicity > 0 && e.multiplicity < pruneFactor) out += "style=dotted,color=grey,";
    out += "label=\"";
    out += e.getLabel();
    out += "\"];\n";
    // The red line is a second dot edge beside the labelled one, so a drawing shows a reference
    // edge twice.
    if (e.isRef) {
      out += '\t';
      out += from;
      out += " -> ";
      out += to;
      out += " [color=red];\n";
    }
  }
}

template <class G, class LabelFn>
void appendVertices(const G& g, std::string& out, LabelFn label) {
  for (auto [it, end] = g.vertexRange(); it != end; ++it) {
    out += '\t';
    out += vertexName(g, *it);
    out += " [label=\"";
    label(*it, out);
    // Mark 0 is skipped because appending it would put a NUL byte into the text.
    if (g.vdata(*it).mark != 0) out += g.vdata(*it).mark;
    out += "\",shape=box]\n";
  }
}

bool writeText(const std::string& text, FILE* out) {
  // With an item size of 1 the result is a byte count, so a short write shows. Buffered bytes can
  // still fail later, at flush or close.
  return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

}  // namespace

std::string vertexName(const SeqStringGraph& g, SeqStringGraph::vertex_descriptor v) {
  const SeqStringVertex& d = g.vdata(v);
  return "SV_" + std::to_string(d.id) + "_" + d.sequence;
}

std::string vertexName(const SeqKmerGraph& g, SeqKmerGraph::vertex_descriptor v) {
  const MultiSampleKmerVertex& d = g.vdata(v);
  std::string name = "MV_" + std::to_string(d.id) + "_";
  name.append(d.kmer->bases, d.kmer->length);
  return name;
}

std::string referencePathText(const SeqStringGraph& g, SeqStringGraph::vertex_descriptor start,
                              SeqStringGraph::vertex_descriptor stop, bool includeStart, bool includeStop) {
  std::string text;
  if (includeStart) text += g.vdata(start).sequence;
  SeqStringGraph::vertex_descriptor v = start;
  // A reference cycle would never reach stop: the walk ends at a revisit.
  std::vector<SeqStringGraph::vertex_descriptor> seen(1, start);
  for (;;) {
    SeqStringGraph::vertex_descriptor next = SeqStringGraph::null_vertex();
    for (auto [it, end] = g.outEdges(v); it != end; ++it) {
      if (g.edata(*it).isRef) {
        next = g.target(*it);
        break;
      }
    }
    // The partial text is returned as it is; the result does not tell the caller that stop was not
    // reached.
    if (next == SeqStringGraph::null_vertex()) return text;
    // stop is tested before the revisit check because it may equal start, which is already in
    // seen. For AC -> GT -> A with includeStart alone, the text is ACGT.
    if (next == stop) {
      if (includeStop) text += g.vdata(next).sequence;
      return text;
    }
    // seen stays sorted, so one search answers the lookup and gives the place to insert.
    auto at = std::lower_bound(seen.begin(), seen.end(), next);
    if (at != seen.end() && *at == next) return text;
    seen.insert(at, next);
    text += g.vdata(next).sequence;
    v = next;
  }
}

void appendDot(const SeqKmerGraph& g, std::string& out, int pruneFactor, bool wrap) {
  if (wrap) out += "digraph assemblyGraphs {\n";
  appendEdges(g, out, pruneFactor);
  appendVertices(g, out, [&g](SeqKmerGraph::vertex_descriptor v, std::string& o) {
    const Kmer* k = g.vdata(v).kmer;
    // Along a chain a k-mer adds one base to its predecessor, so ACG -> CGT is labelled ACG and T.
    if (g.inDegree(v) == 0)
      o.append(k->bases, k->length);
    else
      o += k->bases[k->length - 1];
  });
  if (wrap) out += "}\n";
}

void appendDot(const SeqStringGraph& g, std::string& out, int pruneFactor, bool wrap) {
  if (wrap) out += "digraph assemblyGraphs {\n";
  appendEdges(g, out, pruneFactor);
  appendVertices(g, out,
                 [&g](SeqStringGraph::vertex_descriptor v, std::string& o) { o += g.vdata(v).sequence; });
  if (wrap) out += "}\n";
}

bool writeDot(const SeqKmerGraph& g, FILE* out, int pruneFactor, bool wrap) {
  std::string text;
  appendDot(g, text, pruneFactor, wrap);
  return writeText(text, out);
}

bool writeDot(const SeqStringGraph& g, FILE* out, int pruneFactor, bool wrap) {
  std::string text;
  appendDot(g, text, pruneFactor, wrap);
  return writeText(text, out);
}

}  // namespace GRAPH

bool sanityCheckReferenceGraph(const GRAPH::SeqStringGraph& graph, const Haplotype& refHaplotype) {
  assert(graph.get_ref_source() != graph.null_vertex());
  assert(graph.get_ref_sink() != graph.null_vertex());
  const std::string path =
      GRAPH::referencePathText(graph, graph.get_ref_source(), graph.get_ref_sink(), true, true);
  const size_t n = refHaplotype.len;
  // The length test comes first so that memcmp stays inside path. For ACGT, a path ACGTAA passes
  // and ACG fails.
  return path.size() >= n && std::memcmp(path.data(), refHaplotype.bases, n) == 0;
}
