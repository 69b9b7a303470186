// Test helpers: k-mer path graphs built by hand, with evidence over sequences
// the helper owns.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/kmer_path_graph.h"
#include "kmer_graph_test_util.h"
#include "tests/base/printed_text.h"

namespace kpgtest {

struct Manual {
  kgtest::Input in;  // sequences first, then the graph that points into them
  GRAPH::KmerPathGraph g;

  explicit Manual(int k) { g.reset(k); }

  int kmer(bool isRef = false) {
    g.kmers.emplace_back();
    g.kmers.back().isRef = isRef;
    return static_cast<int>(g.kmers.size()) - 1;
  }
  int path(int s, int e, std::string seq, bool isRef = false) {
    g.addPath(s, e, seq, isRef);
    return static_cast<int>(g.paths.size()) - 1;
  }
  // Occurrences (sequence index in in.set, offset) as the reference or read
  // evidence of kmer. The set must not grow afterwards.
  void evidence(int kmer, bool ref, const std::vector<std::pair<int, int>>& occ) {
    const int e = g.newEvidence(g.k);
    for (auto [s, o] : occ) g.evidence[static_cast<size_t>(e)].occurrences.emplace_back(&in.set.sequences[static_cast<size_t>(s)], o);
    (ref ? g.kmers[static_cast<size_t>(kmer)].refEvidence : g.kmers[static_cast<size_t>(kmer)].readEvidence) = e;
  }
  std::string dump() const { return printedText([this](FILE* f) { g.dump(f); }); }
};

// The valid paths as "start>end:seq[R]" in index order.
inline std::string pathText(const GRAPH::KmerPathGraph& g) {
  std::string out;
  for (const GRAPH::KmerPath& p : g.paths) {
    if (p.not_valid) continue;
    if (!out.empty()) out += ' ';
    out += std::to_string(p.startKmer) + ">" + std::to_string(p.endKmer) + ":" + p.seq + (p.isRef ? "R" : "");
  }
  return out;
}

}  // namespace kpgtest
