/*
 * Finds the K best source-to-sink paths by solving each vertex after its targets. A depth-first
 * walk from the reference source finishes a vertex once its out-edges are used up, and finishing
 * merges the targets' sorted path lists through a heap into one list of at most k. The lists live
 * in a memo indexed by vertex id, so the ids must be renumbered before the walk starts. The
 * source's own list is the result.
 */
#include "algo/assembler/candidate_path.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "algo/assembler/haplotype.h"

using GRAPH::SeqStringGraph;
using Vertex = SeqStringGraph::vertex_descriptor;

std::string CandidatePath::toString() const {
  char buffer[1024];
  std::snprintf(buffer, sizeof buffer, "bases=%s,%s%s%s,score=%d*.00000001", bases.c_str(), isRef ? "R" : "",
                startsAtRefSource ? "S" : "", endsAtRefSink ? "E" : "", saturatedInt32(score * 100000000.0, true));
  return buffer;
}

namespace {

// Search state of one vertex. inProgress marks it as still on the stack, done means paths is final
// and sorted best first.
struct Memo {
  bool done = false;
  bool inProgress = false;
  std::vector<CandidatePath> paths;
};

// Cursor into one target's path list during the merge: score is edgeScore plus the score of
// paths[index].
struct HeapItem {
  bool isRefEdge;
  double edgeScore;
  const std::vector<CandidatePath>* paths;
  int32_t index;
  double score;
};

// Rounding to whole units of 1e-8 makes scores that differ only by floating-point noise compare as
// ties.
int64_t heapKey(const HeapItem& item) { return std::llround(item.score * 100000000.0); }

// A binary max-heap whose tie order is part of the output order.
class PathHeap {
 public:
  bool empty() const { return items_.empty(); }
  std::vector<HeapItem>& items() { return items_; }

  void push(const HeapItem& item) {
    items_.push_back(item);
    size_t i = items_.size() - 1;
    while (i > 0) {
      size_t parent = (i - 1) / 2;
      // Strict comparison: an item with an equal key stays below its parent. Changing this, or the
      // choice of the left child on a tie in pop, would reorder equally scored paths.
      if (!(heapKey(items_[parent]) < heapKey(items_[i]))) break;
      std::swap(items_[parent], items_[i]);
      i = parent;
    }
  }

  // The heap must not be empty, as front is read unchecked.
  HeapItem pop() {
    HeapItem top = items_.front();
    items_.front() = items_.back();
    items_.pop_back();
    size_t i = 0;
    const size_t n = items_.size();
    for (;;) {
      size_t left = 2 * i + 1;
      if (left >= n) break;
      size_t child = left;
      if (left + 1 < n && heapKey(items_[left]) < heapKey(items_[left + 1])) child = left + 1;
      if (!(heapKey(items_[i]) < heapKey(items_[child]))) break;
      std::swap(items_[i], items_[child]);
      i = child;
    }
    return top;
  }

 private:
  std::vector<HeapItem> items_;
};

class BestPathSearch {
 public:
  BestPathSearch(SeqStringGraph& graph, int k, bool debug) : g_(graph), k_(k), debug_(debug) {}

  std::vector<CandidatePath> run() {
    int position = 0;
    for (auto [it, end] = g_.vertexRange(); it != end; ++it) {
      // Keep the old id for the debug output, since the field is overwritten with the memo index.
      previousIds_.push_back(g_.vdata(*it).id);
      g_.vdata(*it).id = position++;
    }
    memo_.assign(previousIds_.size(), Memo());
    const Vertex source = g_.get_ref_source();
    sink_ = g_.get_ref_sink();
    if (source == SeqStringGraph::null_vertex()) return {};
    compute(source);
    return std::move(memo_[index(source)].paths);
  }

 private:
  size_t index(Vertex v) const { return static_cast<size_t>(g_.vdata(v).id); }

  // Memoised depth-first search with an explicit stack, so a long unzipped
  // graph cannot exhaust the call stack. A target still on the stack (a
  // cycle) contributes no path.
  void compute(Vertex start) {
    using OutIt = SeqStringGraph::Traits::out_edge_iterator;
    struct Frame {
      Vertex v;
      OutIt it, end;
    };
    std::vector<Frame> stack;
    auto enter = [&](Vertex v) {
      memo_[index(v)].inProgress = true;
      auto [b, e] = g_.outEdges(v);
      stack.push_back(Frame{v, b, e});
    };
    enter(start);
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.it != f.end) {
        Vertex t = g_.target(*f.it);
        // Advance before entering the target, so that this frame resumes at its next edge.
        ++f.it;
        const Memo& m = memo_[index(t)];
        if (!m.done && !m.inProgress) enter(t);  // f is not used after this
        continue;
      }
      Vertex v = f.v;
      stack.pop_back();
      finish(v);
    }
  }

  // Builds v's list from its targets' lists, so it runs only when v's out-edges have all been
  // walked.
  void finish(Vertex v) {
    Memo& memo = memo_[index(v)];
    // Done only once its own list is complete: a self-loop finds it unfinished.
    struct Finished {
      Memo& m;
      ~Finished() {
        m.inProgress = false;
        m.done = true;
      }
    } finished{memo};
    const std::string& sequence = g_.vdata(v).sequence;
    if (g_.outDegree(v) == 0) {
      // A dead end other than the sink keeps an empty list, which makes its predecessors ignore
      // the edge to it.
      if (v == sink_) {
        CandidatePath p;
        p.bases = sequence;
        p.isRef = true;
        memo.paths.push_back(std::move(p));
      }
      debugDump(v);
      return;
    }
    PathHeap heap;
    size_t total = 0;
    double weightSum = 0;
    for (auto [it, end] = g_.outEdges(v); it != end; ++it) {
      const Memo& t = memo_[index(g_.target(*it))];
      if (!t.done || t.paths.empty()) continue;
      // The floor keeps log10 finite for an edge of multiplicity 0.
      const double w = std::max(static_cast<double>(g_.edata(*it).multiplicity), 0.5);
      const double edgeScore = std::log10(w);
      heap.push(HeapItem{g_.edata(*it).isRef, edgeScore, &t.paths, 0, edgeScore + t.paths.front().score});
      total += t.paths.size();
      weightSum += w;
    }
    const double logSum = std::log10(weightSum);
    // Turn weights into shares: multiplicities 3 and 1 become log10 of 0.75 and 0.25. Every item
    // drops by the same amount, so the heap is not rebuilt.
    for (HeapItem& item : heap.items()) {
      item.edgeScore -= logSum;
      item.score -= logSum;
    }
    const size_t limit = static_cast<size_t>(k_);
    memo.paths.resize(std::min(limit, total));
    for (size_t i = 0; i < limit && !heap.empty(); ++i) {
      HeapItem c = heap.pop();
      const CandidatePath& next = (*c.paths)[static_cast<size_t>(c.index)];
      CandidatePath& p = memo.paths[i];
      p.score = c.edgeScore + next.score;
      p.bases = sequence + next.bases;
      p.isRef = c.isRefEdge && next.isRef;
      // Each list is sorted, so only the successor of the path just taken can be the next best
      // from that edge.
      if (static_cast<size_t>(c.index) + 1 < c.paths->size()) {
        ++c.index;
        c.score = c.edgeScore + (*c.paths)[static_cast<size_t>(c.index)].score;
        heap.push(c);
      }
    }
    debugDump(v);
  }

  void debugDump(Vertex v) const {
    if (!debug_) return;
    const Memo& memo = memo_[index(v)];
    std::fprintf(stderr, "id v%d\n", previousIds_[index(v)]);
    for (size_t i = 0; i < memo.paths.size(); ++i)
      std::fprintf(stderr, "%zu %s\n", i, memo.paths[i].toString().c_str());
  }

  SeqStringGraph& g_;
  int k_;
  bool debug_;
  Vertex sink_ = SeqStringGraph::null_vertex();
  std::vector<int> previousIds_;
  std::vector<Memo> memo_;
};

}  // namespace

std::vector<CandidatePath> collectBestPaths(SeqStringGraph& graph, int k, bool debug) {
  // finish casts k to size_t, where a negative value would become a huge limit.
  assert(k >= 1);
  return BestPathSearch(graph, k, debug).run();
}
