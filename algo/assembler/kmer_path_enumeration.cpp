#include "algo/assembler/kmer_path_enumeration.h"

#include <cstdio>

using GRAPH::KmerPath;
using GRAPH::KmerPathGraph;
using GRAPH::PathKmer;

namespace {

class WalkEnumerator {
 public:
  WalkEnumerator(const KmerPathGraph& graph, bool debug)
      : graph_(graph), debug_(debug), walks_(graph.kmers.size()), visited_(graph.kmers.size(), false) {}

  // The walks from kmer to an end. Iterative: a long chain of bubbles is
  // deeper than the call stack allows.
  const std::vector<CandidatePath>& walksFrom(int kmer) {
    struct Frame {
      int kmer;
      size_t next;
      bool descended;  // the end k-mer of path next has been visited
    };
    std::vector<Frame> stack;
    if (!enter(kmer)) return walks_[static_cast<size_t>(kmer)];
    stack.push_back(Frame{kmer, 0, false});
    while (!stack.empty()) {
      Frame& f = stack.back();
      const PathKmer& m = graph_.kmers[static_cast<size_t>(f.kmer)];
      if (f.next == m.outPaths.size()) {
        finish(f.kmer);
        stack.pop_back();
        continue;
      }
      const KmerPath& p = graph_.paths[static_cast<size_t>(m.outPaths[f.next])];
      if (!f.descended) {
        f.descended = true;
        const int t = p.endKmer;
        if (enter(t)) stack.push_back(Frame{t, 0, false});  // f is not used after this
        continue;
      }
      extend(f.kmer, m, p);
      ++f.next;
      f.descended = false;
    }
    return walks_[static_cast<size_t>(kmer)];
  }

 private:
  // Marks kmer visited; false when it was, or when it is an end k-mer (whose
  // single walk is made here).
  bool enter(int kmer) {
    const size_t i = static_cast<size_t>(kmer);
    if (visited_[i]) return false;
    visited_[i] = true;
    const PathKmer& m = graph_.kmers[i];
    if (!m.outPaths.empty()) return true;
    CandidatePath w;
    w.score = 0;
    w.isRef = m.isRef;
    w.startsAtRefSource = m.isSource && m.isRef;
    w.endsAtRefSink = m.isSink && m.isRef;
    walks_[i].push_back(std::move(w));
    finish(kmer);
    return false;
  }

  // Appends p followed by each walk of its end k-mer to the walks of start.
  // The end k-mer may be start itself, or still be building its walks: only
  // the walks present now are taken.
  void extend(int start, const PathKmer& m, const KmerPath& p) {
    std::vector<CandidatePath>& out = walks_[static_cast<size_t>(start)];
    const std::vector<CandidatePath>& from = walks_[static_cast<size_t>(p.endKmer)];
    const size_t n = from.size();
    const size_t k = static_cast<size_t>(graph_.k);
    for (size_t j = 0; j < n; ++j) {
      CandidatePath w;
      w.score = 0;
      w.bases = p.seq;
      const CandidatePath& q = from[j];  // re-read: out may be from and grow
      if (q.bases.size() > k) w.bases.append(q.bases, k, std::string::npos);
      w.isRef = p.isRef && q.isRef;
      w.startsAtRefSource = m.isRef && m.isSource;
      w.endsAtRefSink = q.endsAtRefSink;
      out.push_back(std::move(w));
    }
  }

  void finish(int kmer) {
    if (!debug_) return;
    const PathKmer& m = graph_.kmers[static_cast<size_t>(kmer)];
    std::fprintf(stderr, "kmer %d%s\n", kmer, m.inPaths.empty() ? "*" : "");
    const std::vector<CandidatePath>& list = walks_[static_cast<size_t>(kmer)];
    for (size_t j = 0; j < list.size(); ++j) std::fprintf(stderr, "%d %s\n", static_cast<int>(j), list[j].toString().c_str());
  }

  const KmerPathGraph& graph_;
  bool debug_;
  std::vector<std::vector<CandidatePath>> walks_;
  std::vector<bool> visited_;
};

}  // namespace

void enumerateCandidatePaths(const KmerPathGraph& graph, std::vector<CandidatePath>& paths, bool debug) {
  WalkEnumerator enumerator(graph, debug);
  std::vector<CandidatePath> result;
  for (size_t i = 0; i < graph.kmers.size(); ++i) {
    const PathKmer& m = graph.kmers[i];
    if (m.not_valid || !m.inPaths.empty()) continue;
    const std::vector<CandidatePath>& walks = enumerator.walksFrom(static_cast<int>(i));
    result.insert(result.end(), walks.begin(), walks.end());
  }
  paths.swap(result);
}
