/*
 * Keeps a graph of k-mers joined by sequence-bearing paths, linked to each other by index in both
 * directions. Paths are added once their k-mers exist; the reference positions are then set from
 * the evidence, and the indel search measures non-reference paths against them. The loop and indel
 * searches share the visit marks, so each clears them first. Merging marks swallowed elements not
 * valid instead of erasing them, which keeps indices usable until reset.
 */
#include "algo/assembler/kmer_path_graph.h"

#include <cassert>
#include <utility>

namespace GRAPH {

void KmerPathGraph::reset(int newK) {
  k = newK;
  ref_source = -1;
  ref_sink = -1;
  kmers.clear();
  paths.clear();
  kmerText.clear();
  // Old lists are handed out from the last index down: with three lists, newEvidence returns 2, 1,
  // 0 and then appends index 3. A list keeps its old occurrences until it is handed out.
  evidenceReuse = static_cast<int>(evidence.size()) - 1;
}

int KmerPathGraph::newEvidence(int length) {
  if (evidenceReuse >= 0) {
    KmerEvidence& e = evidence[static_cast<size_t>(evidenceReuse)];
    e.occurrences.clear();
    e.length = length;
    return evidenceReuse--;
  }
  evidence.push_back(KmerEvidence{length, {}});
  return static_cast<int>(evidence.size()) - 1;
}

void KmerPathGraph::addPath(int start_kmer_id, int end_kmer_id, std::string& seq, bool isRef) {
  paths.emplace_back();
  KmerPath& curr = paths.back();
  curr.seq = std::move(seq);
  // A moved-from string has unspecified contents, so the promised empty state is set explicitly.
  seq.clear();
  curr.isRef = isRef;
  assert((int)curr.seq.size()>k);
  assert(start_kmer_id >= 0 && start_kmer_id < (int)kmers.size());
  assert(end_kmer_id >= 0 && end_kmer_id < (int)kmers.size());
  curr.startKmer = start_kmer_id;
  curr.endKmer = end_kmer_id;
  const int index = static_cast<int>(paths.size()) - 1;
  kmers[static_cast<size_t>(start_kmer_id)].outPaths.push_back(index);
  kmers[static_cast<size_t>(end_kmer_id)].inPaths.push_back(index);
}

void KmerPathGraph::set_refidx_start_end() {
  assert(ref_source >= 0);
  assert(ref_sink >= 0);
  assert(!kmers[ref_source].not_valid);
  assert(!kmers[ref_sink].not_valid);
  for (PathKmer& m : kmers) {
    if (m.refEvidence == -1 || !m.isRef) continue;
    const KmerEvidence& e = evidence[static_cast<size_t>(m.refEvidence)];
    // A reference k-mer that occurs several times takes the offset listed first.
    if (!e.occurrences.empty()) m.pos = e.occurrences.front().offset;
  }
  auto occursOnce = [&](const PathKmer& m) {
    return m.refEvidence >= 0 && evidence[static_cast<size_t>(m.refEvidence)].occurrences.size() == 1;
  };
  PathKmer& source = kmers[static_cast<size_t>(ref_source)];
  if (occursOnce(source)) source.isSource = 1;
  PathKmer& sink = kmers[static_cast<size_t>(ref_sink)];
  if (occursOnce(sink)) sink.isSink = 1;
}

// Both searches run on an explicit stack: a path graph of a long window can
// be deeper than the call stack allows.
bool KmerPathGraph::hasLoop() {
  for (KmerPath& p : paths) p.inLoop = 0;
  for (PathKmer& m : kmers) m.visit = 0;
  struct Frame {
    int kmer;
    size_t next;
  };
  std::vector<Frame> stack;
  bool found = false;
  for (size_t root = 0; root < kmers.size(); ++root) {
    if (kmers[root].not_valid || kmers[root].visit != 0) continue;
    kmers[root].visit = 1;
    stack.push_back(Frame{static_cast<int>(root), 0});
    while (!stack.empty()) {
      Frame& f = stack.back();
      PathKmer& a = kmers[static_cast<size_t>(f.kmer)];
      if (f.next == a.outPaths.size()) {
        a.visit = 2;
        stack.pop_back();
        continue;
      }
      // The index advances before the push below, which may move the frames, so the search later
      // resumes at the next path.
      KmerPath& p = paths[static_cast<size_t>(a.outPaths[f.next++])];
      PathKmer& h = kmers[static_cast<size_t>(p.endKmer)];
      // An end k-mer still on the search path closes a cycle; a finished one (visit 2) is merely
      // reached again, as where a bubble rejoins.
      if (h.visit == 1) {
        p.inLoop = 1;
        found = true;
      } else if (h.visit == 0) {
        h.visit = 1;
        stack.push_back(Frame{p.endKmer, 0});  // f is not used after this
      }
    }
  }
  return found;
}

bool KmerPathGraph::hasLongIndel(int maxIndel) {
  for (PathKmer& m : kmers) m.visit = 0;
  if (ref_source < 0) return false;
  struct Frame {
    int kmer;
    size_t next;
  };
  std::vector<Frame> stack;
  kmers[static_cast<size_t>(ref_source)].visit = 1;
  stack.push_back(Frame{ref_source, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    PathKmer& a = kmers[static_cast<size_t>(f.kmer)];
    if (f.next == a.outPaths.size()) {
      a.visit = 2;
      stack.pop_back();
      continue;
    }
    const KmerPath& p = paths[static_cast<size_t>(a.outPaths[f.next++])];
    PathKmer& h = kmers[static_cast<size_t>(p.endKmer)];
    // Bases advanced along the path: 60 bases with k = 25 move 35. If the ends lie at 100 and 130,
    // the span is 30 and the path carries a net insertion of 5, reported only when maxIndel is
    // below 5.
    const int64_t steps = static_cast<int64_t>(p.seq.size()) - k;
    // Only ends with a settled position are compared; a non-reference k-mer still on the search
    // path is passed over.
    if (!p.isRef && (h.isRef || h.visit == 2)) {
      const int64_t span = static_cast<int64_t>(h.pos) - a.pos;
      if (steps > span + maxIndel || steps < span - maxIndel) return true;
    }
    if (h.visit != 0) continue;
    // The first path to arrive fixes the inferred position; later ones are compared with it once
    // the k-mer is finished.
    if (!h.isRef) h.pos = static_cast<int32_t>(a.pos + steps);
    h.visit = 1;
    stack.push_back(Frame{p.endKmer, 0});
  }
  return false;
}

void KmerPathGraph::mergePaths() {
  // One pass is enough: relinking replaces an index without changing the size of a list, so no
  // k-mer becomes mergeable later.
  for (size_t i = 0; i < kmers.size(); ++i) {
    PathKmer& m = kmers[i];
    if (m.not_valid || static_cast<int>(i) == ref_source || static_cast<int>(i) == ref_sink) continue;
    if (m.inPaths.size() != 1 || m.outPaths.size() != 1) continue;
    const int c = m.inPaths[0];
    const int e = m.outPaths[0];
    KmerPath& pc = paths[static_cast<size_t>(c)];
    KmerPath& pe = paths[static_cast<size_t>(e)];
    // The two paths overlap by k bases: with k = 3, ACGT and CGTA share CGT, so only A is
    // appended, giving ACGTA.
    const std::string tail = pe.seq.size() > static_cast<size_t>(k) ? pe.seq.substr(static_cast<size_t>(k)) : "";
    pc.seq += tail;
    if (c < e) {
      pe.not_valid = 1;
      pc.endKmer = pe.endKmer;
      pc.isRef = pc.isRef && pe.isRef;
      // The far k-mer still lists the dropped path; its entry is replaced in place, which keeps
      // the order of the list.
      for (int& x : kmers[static_cast<size_t>(pe.endKmer)].inPaths)
        if (x == e) x = c;
    } else {
      // The outgoing path is the one to survive here, so the joined text moves into it.
      std::swap(pc.seq, pe.seq);
      pc.not_valid = 1;
      pe.startKmer = pc.startKmer;
      pe.isRef = pe.isRef && pc.isRef;
      for (int& x : kmers[static_cast<size_t>(pc.startKmer)].outPaths)
        if (x == c) x = e;
    }
    m.not_valid = 1;
  }
}

int KmerPathGraph::validKmerCount() const {
  int n = 0;
  for (const PathKmer& m : kmers) n += m.not_valid ? 0 : 1;
  return n;
}

int KmerPathGraph::validPathCount() const {
  int n = 0;
  for (const KmerPath& p : paths) n += p.not_valid ? 0 : 1;
  return n;
}

void KmerPathGraph::dump(FILE* out) const {
  std::fprintf(out, "PathGraph_K%d_KC%d_EC%d_RS%d_RE%d{\n", k, validKmerCount(), validPathCount(), ref_source,
               ref_sink);
  auto posOf = [&](int kmer) {
    return kmer >= 0 && kmer < static_cast<int>(kmers.size()) ? kmers[static_cast<size_t>(kmer)].pos : -1;
  };
  for (size_t i = 0; i < paths.size(); ++i) {
    const KmerPath& p = paths[i];
    if (p.not_valid) continue;
    std::fprintf(out, "P%d[%d(%d) ", static_cast<int>(i), p.startKmer, posOf(p.startKmer));
    std::fwrite(p.seq.data(), 1, p.seq.size(), out);
    std::fprintf(out, " %d(%d)]%c%c\n", p.endKmer, posOf(p.endKmer), p.isRef ? 'R' : ' ', p.inLoop ? 'L' : ' ');
  }
  for (size_t i = 0; i < kmers.size(); ++i) {
    const PathKmer& m = kmers[i];
    if (m.not_valid) continue;
    for (int x : m.inPaths) std::fprintf(out, "%d ", x);
    std::fprintf(out, "> V%d(%d)[%d,%d]%s%s%s >", static_cast<int>(i), m.pos, m.refEvidence, m.readEvidence,
                 m.isRef ? "R" : "", m.isSource ? "S" : "", m.isSink ? "E" : "");
    for (int x : m.outPaths) std::fprintf(out, " %d", x);
    std::fputc('\n', out);
  }
  std::fputs("}\n", out);
  // Checks both link directions: a path listed by a valid k-mer must be valid and name that k-mer
  // as its end or start.
  for (size_t i = 0; i < kmers.size(); ++i) {
    const PathKmer& m = kmers[i];
    if (m.not_valid) continue;
    const int id = static_cast<int>(i);
    for (int x : m.inPaths) {
      const KmerPath& p = paths[static_cast<size_t>(x)];
      if (p.not_valid) std::fprintf(stderr, "error : in edge %d of kmer %d is not valid\n", x, id);
      if (p.endKmer != id) std::fprintf(stderr, "error : in edge %d of kmer %d , end kmer id is %d\n", x, id, p.endKmer);
    }
    for (int x : m.outPaths) {
      const KmerPath& p = paths[static_cast<size_t>(x)];
      if (p.not_valid) std::fprintf(stderr, "error : in edge %d of kmer %d is not valid\n", x, id);
      if (p.startKmer != id)
        std::fprintf(stderr, "error : in edge %d of kmer %d , start kmer id is %d\n", x, id, p.startKmer);
    }
  }
}

}  // namespace GRAPH
