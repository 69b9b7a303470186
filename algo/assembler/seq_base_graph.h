// The assembly graphs: a directed multigraph over boost's adjacency list with
// stable vertex descriptors and insertion-ordered vertex, edge and adjacency
// lists (every "first vertex / first edge" rule of the assemblers follows
// these orders), the sequence graph and the k-mer graph.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Boost 1.74's named-graph lookup returns an empty optional that GCC 12
// reports as uninitialised when add_vertex is inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/graph/adjacency_list.hpp>
#pragma GCC diagnostic pop

#include "algo/assembler/kmer_dictionary.h"
#include "algo/assembler/multi_sample_edge.h"

namespace GRAPH {

struct vertex_data_t {
  typedef boost::vertex_property_tag kind;
};
struct edge_data_t {
  typedef boost::edge_property_tag kind;
};

// Vertex data of the sequence graph.
struct SeqStringVertex {
  std::string sequence;
  char mark = 0;  // shown after the label in dumps; 0: none
  bool isRef = false;
  int id = -1;
};

// Vertex data of the k-mer graph.
struct MultiSampleKmerVertex {
  const Kmer* kmer = nullptr;  // in the dictionary; not owned
  char mark = 0;               // '+': unique in every input sequence
  bool isRef = false;
  int id = -1;
  int kmerId = -1;
};

template <class V, class E>
using AdjacencyList = boost::adjacency_list<
    boost::vecS, boost::listS, boost::bidirectionalS,
    boost::property<boost::vertex_color_t, boost::default_color_type,
                    boost::property<boost::vertex_index1_t, unsigned long, boost::property<vertex_data_t, V>>>,
    boost::property<boost::edge_color_t, boost::default_color_type, boost::property<edge_data_t, E>>,
    boost::no_property, boost::listS>;

template <class V, class E>
class DirectedGraph : public AdjacencyList<V, E> {
 public:
  using Base = AdjacencyList<V, E>;
  using Traits = boost::graph_traits<Base>;
  using vertex_descriptor = typename Traits::vertex_descriptor;
  using edge_descriptor = typename Traits::edge_descriptor;
  using VertexProperty = typename Base::vertex_property_type;
  using EdgeProperty = typename Base::edge_property_type;
  using VertexData = V;
  using EdgeData = E;

  DirectedGraph() = default;
  virtual ~DirectedGraph() = default;

  static vertex_descriptor null_vertex() { return Traits::null_vertex(); }
  Base& base() { return *this; }
  const Base& base() const { return *this; }

  V& vdata(vertex_descriptor v) { return boost::get(vertex_data_t(), base())[v]; }
  const V& vdata(vertex_descriptor v) const { return boost::get(vertex_data_t(), base())[v]; }
  E& edata(edge_descriptor e) { return boost::get(edge_data_t(), base())[e]; }
  const E& edata(edge_descriptor e) const { return boost::get(edge_data_t(), base())[e]; }
  boost::default_color_type& color(vertex_descriptor v) { return boost::get(boost::vertex_color, base())[v]; }
  boost::default_color_type& color(edge_descriptor e) { return boost::get(boost::edge_color, base())[e]; }
  unsigned long& index1(vertex_descriptor v) { return boost::get(boost::vertex_index1, base())[v]; }

  vertex_descriptor source(edge_descriptor e) const { return boost::source(e, base()); }
  vertex_descriptor target(edge_descriptor e) const { return boost::target(e, base()); }
  size_t outDegree(vertex_descriptor v) const { return boost::out_degree(v, base()); }
  size_t inDegree(vertex_descriptor v) const { return boost::in_degree(v, base()); }
  size_t vertexCount() const { return boost::num_vertices(base()); }
  size_t edgeCount() const { return boost::num_edges(base()); }
  auto vertexRange() const { return boost::vertices(base()); }
  auto edgeRange() const { return boost::edges(base()); }
  auto outEdges(vertex_descriptor v) const { return boost::out_edges(v, base()); }
  auto inEdges(vertex_descriptor v) const { return boost::in_edges(v, base()); }

  // Appends a vertex (white, index 0) carrying data as given.
  vertex_descriptor addRawVertex(const V& data) {
    return boost::add_vertex(VertexProperty(boost::white_color, VertexPropertyTail(0, data)), base());
  }
  // Appends an edge (white) carrying a copy of data; parallel edges are kept.
  edge_descriptor addRawEdge(vertex_descriptor s, vertex_descriptor t, const E& data) {
    return boost::add_edge(s, t, EdgeProperty(boost::white_color, data), base()).first;
  }
  // The edge must be in its source's out-edge vector.
  void removeEdge(edge_descriptor e) { boost::remove_edge(e, base()); }

 private:
  using VertexPropertyTail = typename VertexProperty::next_type;
};

template <class V, class E>
class SeqBaseGraph : public DirectedGraph<V, E> {
 public:
  using Base = DirectedGraph<V, E>;
  using typename Base::edge_descriptor;
  using typename Base::vertex_descriptor;

  // vertexIdCounter: shared by every graph of one assembly; not owned.
  SeqBaseGraph(int kmerSize, uint32_t* vertexIdCounter) : kmerSize(kmerSize), vertexIdCounter(vertexIdCounter) {
    assert(kmerSize >= 1);
  }

  // Appends a vertex whose id is taken from the shared counter.
  vertex_descriptor addNewVertex(V data) {
    data.id = static_cast<int>((*vertexIdCounter)++);
    return this->addRawVertex(data);
  }

  // Removes v with its edges (in-edges first, then out-edges, each once).
  // False for the null vertex.
  virtual bool removeVertex(vertex_descriptor v) {
    if (v == Base::null_vertex()) return false;
    // Most vertices have an edge or two: those stay on the stack (a vector
    // here was an allocation or two per removed vertex).
    std::array<edge_descriptor, 4> few;
    size_t nFew = 0;
    std::vector<edge_descriptor> many;
    auto doom = [&](const edge_descriptor& e) {
      if (many.empty() && nFew < few.size()) {
        few[nFew++] = e;
        return;
      }
      if (many.empty()) many.assign(few.begin(), few.end());
      many.push_back(e);
    };
    for (auto [it, end] = this->inEdges(v); it != end; ++it) doom(*it);
    for (auto [it, end] = this->outEdges(v); it != end; ++it)
      if (this->target(*it) != v) doom(*it);  // a self-loop was taken with the in-edges
    if (many.empty())
      for (size_t i = 0; i < nFew; ++i) this->removeEdge(few[i]);
    else
      for (const edge_descriptor& e : many) this->removeEdge(e);
    // Never leave a cache pointing at a freed vertex.
    if (refSource == v) refSource = Base::null_vertex();
    if (refSink == v) refSink = Base::null_vertex();
    boost::remove_vertex(v, this->base());
    return true;
  }

  // Adds tmpl's multiplicity to the edge source -> target, or adds a new
  // edge from the template; a new reference edge marks both ends isRef.
  edge_descriptor addOrUpdateEdge(vertex_descriptor source, vertex_descriptor target, const E& tmpl) {
    for (auto [it, end] = this->outEdges(source); it != end; ++it) {
      if (this->target(*it) != target) continue;
      E& e = this->edata(*it);
      e.multiplicity += tmpl.multiplicity;
      if (tmpl.isRef) e.isRef = true;
      return *it;
    }
    edge_descriptor e = this->addRawEdge(source, target, tmpl.fromTemplate());
    if (tmpl.isRef) {
      this->vdata(source).isRef = true;
      this->vdata(target).isRef = true;
    }
    return e;
  }

  bool hasRefEdgeIn(vertex_descriptor v) const {
    for (auto [it, end] = this->inEdges(v); it != end; ++it)
      if (this->edata(*it).isRef) return true;
    return false;
  }
  bool hasRefEdgeOut(vertex_descriptor v) const {
    for (auto [it, end] = this->outEdges(v); it != end; ++it)
      if (this->edata(*it).isRef) return true;
    return false;
  }

  // The cached reference source, else the first vertex without an incoming
  // and with an outgoing reference edge (or the only vertex of a one-vertex
  // graph without an incoming one), else null. Stores nothing.
  vertex_descriptor get_ref_source() const {
    if (refSource != Base::null_vertex()) return refSource;
    const bool single = this->vertexCount() == 1;
    for (auto [it, end] = this->vertexRange(); it != end; ++it) {
      if (hasRefEdgeIn(*it)) continue;
      if (single || hasRefEdgeOut(*it)) return *it;
    }
    return Base::null_vertex();
  }
  // The mirror image of get_ref_source.
  vertex_descriptor get_ref_sink() const {
    if (refSink != Base::null_vertex()) return refSink;
    const bool single = this->vertexCount() == 1;
    for (auto [it, end] = this->vertexRange(); it != end; ++it) {
      if (hasRefEdgeOut(*it)) continue;
      if (single || hasRefEdgeIn(*it)) return *it;
    }
    return Base::null_vertex();
  }

  // Leaves black exactly the vertices reachable from start along the
  // followed directions; all others white.
  void colorReachable(vertex_descriptor start, bool followIn, bool followOut) {
    for (auto [it, end] = this->vertexRange(); it != end; ++it) this->color(*it) = boost::white_color;
    std::vector<vertex_descriptor> stack;
    stack.reserve(std::max<size_t>(1, this->vertexCount() / 2));
    this->color(start) = boost::gray_color;
    stack.push_back(start);
    while (!stack.empty()) {
      vertex_descriptor v = stack.back();
      stack.pop_back();
      if (followOut) {
        for (auto [it, end] = this->outEdges(v); it != end; ++it) {
          vertex_descriptor t = this->target(*it);
          if (this->color(t) != boost::white_color) continue;
          this->color(t) = boost::gray_color;
          stack.push_back(t);
        }
      }
      if (followIn) {
        for (auto [it, end] = this->inEdges(v); it != end; ++it) {
          vertex_descriptor s = this->source(*it);
          if (this->color(s) != boost::white_color) continue;
          this->color(s) = boost::gray_color;
          stack.push_back(s);
        }
      }
      this->color(v) = boost::black_color;
    }
  }

  // Depth-first search over out-edges from v through white vertices; sets
  // flag when an edge reaches a vertex on the search path. Iterative, so a
  // long chain cannot exhaust the call stack.
  void hasCycleFrom(vertex_descriptor v, bool& flag) {
    using OutIt = typename Base::Traits::out_edge_iterator;
    struct Frame {
      vertex_descriptor v;
      OutIt it, end;
    };
    std::vector<Frame> stack;
    this->color(v) = boost::gray_color;
    auto [b, e] = this->outEdges(v);
    stack.push_back(Frame{v, b, e});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.it == f.end) {
        this->color(f.v) = boost::black_color;
        stack.pop_back();
        continue;
      }
      vertex_descriptor t = this->target(*f.it);
      ++f.it;
      boost::default_color_type c = this->color(t);
      if (c == boost::gray_color) {
        flag = true;
      } else if (c == boost::white_color) {
        this->color(t) = boost::gray_color;
        auto [tb, te] = this->outEdges(t);
        stack.push_back(Frame{t, tb, te});  // f is not used after this
      }
    }
  }

  int kmerSize;
  vertex_descriptor refSource = Base::null_vertex();
  vertex_descriptor refSink = Base::null_vertex();
  uint32_t* vertexIdCounter;
};

class SeqKmerGraph : public SeqBaseGraph<MultiSampleKmerVertex, MultiSampleEdge> {
 public:
  SeqKmerGraph(int kmerSize, int singleSampleCapacity, uint32_t* vertexIdCounter)
      : SeqBaseGraph(kmerSize, vertexIdCounter), singleSampleCapacity(singleSampleCapacity) {}

  // An edge to use as the template of addOrUpdateEdge.
  virtual MultiSampleEdge createEdge(bool isRef, int multiplicity) const {
    MultiSampleEdge e;
    e.init(isRef, multiplicity, singleSampleCapacity);
    return e;
  }

  // The edge source -> target when there is one, unchanged; otherwise a new
  // edge initialised from the template (a reference edge marks both ends).
  edge_descriptor addEdge(vertex_descriptor source, vertex_descriptor target, const MultiSampleEdge& tmpl) {
    for (auto [it, end] = outEdges(source); it != end; ++it)
      if (this->target(*it) == target) return *it;
    return addOrUpdateEdge(source, target, tmpl);
  }

  // The vertex's k-mer text.
  std::string kmerText(vertex_descriptor v) const {
    const Kmer* k = vdata(v).kmer;
    return std::string(k->bases, k->length);
  }

  int singleSampleCapacity;
  int refSourceKmerId = -1;
  int refSinkKmerId = -1;
};

using SeqStringGraph = SeqBaseGraph<SeqStringVertex, SimpleEdge>;

}  // namespace GRAPH
