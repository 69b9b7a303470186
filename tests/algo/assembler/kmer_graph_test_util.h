// Test helpers: read sequence sets from text and k-mer graphs built from them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/kmer_dictionary.h"
#include "algo/assembler/read_sequence_kmer_graph_builder.h"
#include "algo/assembler/read_sequence_set.h"
#include "algo/assembler/seq_base_graph.h"
#include "algo/assembler/seq_base_graph_util.h"

namespace kgtest {

// Owns the texts the sequences point into.
struct Input {
  // Each text has its own heap string, so growth of the vector moves only the pointers. Short
  // strings held directly in the vector could move their characters and leave the bases pointers
  // dangling.
  std::vector<std::unique_ptr<std::string>> texts;
  ReadSequenceSet set;

  const char* keep(const std::string& s) {
    texts.push_back(std::make_unique<std::string>(s));
    return texts.back()->c_str();
  }
  // A negative stop means the whole text; for 12 bases the default range is 0 to 12, with stop one
  // past the last base. Bases are copied through keep(), so the caller's string may be a
  // temporary.
  void add(const std::string& bases, const char* sample, const char* name, int count, bool isRef,
           int start = 0, int stop = -1) {
    ReadSequence s;
    s.sampleName = sample;
    s.name = name;
    s.bases = keep(bases);
    s.start = start;
    s.stop = stop < 0 ? static_cast<int>(bases.size()) : stop;
    s.count = count;
    s.isRef = isRef;
    set.sequences.push_back(s);
  }
  void ref(const std::string& bases) { add(bases, kDefaultSampleName, "ref", 1, true); }
  void read(const std::string& bases, const char* sample = "s1", int count = 1) {
    add(bases, sample, "read", count, false);
  }
};

// Members are destroyed in reverse order: the graph goes first, then the builder, then the
// dictionary the builder was given. Keep that order when adding fields.
struct Built {
  KmerDictionary dict;
  std::unique_ptr<ReadSequenceKmerGraphBuilder> builder;
  std::unique_ptr<GRAPH::SeqKmerGraph> graph;
  uint32_t ids = 0;
};

inline std::unique_ptr<Built> build(const Input& in, int k, int capacity = 1, bool allowRepeats = false,
                                    bool startAtKnown = false) {
  auto b = std::make_unique<Built>();
  b->builder = std::make_unique<ReadSequenceKmerGraphBuilder>(b->dict, in.set, k, startAtKnown, capacity,
                                                               allowRepeats);
  // The graph takes ownership of the returned raw pointer, which may be null, so callers should
  // check it before use. The id counter lives in the result beside the graph.
  b->graph.reset(b->builder->buildGraph(&b->ids, 0));
  return b;
}

inline std::string dot(const GRAPH::SeqKmerGraph& g, int pruneFactor = 0) {
  std::string out;
  GRAPH::appendDot(g, out, pruneFactor, true);
  return out;
}

// Lists edges in edgeRange() order as source>target:label, separated by single spaces; a graph
// without edges gives an empty string.
inline std::string edgeText(const GRAPH::SeqKmerGraph& g) {
  std::string out;
  for (auto [it, end] = g.edgeRange(); it != end; ++it) {
    if (!out.empty()) out += ' ';
    out += g.kmerText(g.source(*it)) + ">" + g.kmerText(g.target(*it)) + ":" + g.edata(*it).getLabel();
  }
  return out;
}

}  // namespace kgtest
