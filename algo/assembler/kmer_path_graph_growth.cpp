/*
 * Converts a k-mer graph into a graph of branch points joined by text paths, then rebuilds that
 * graph for the next larger k-mer size. The conversion numbers the branch points, has the builder
 * collect their occurrences, and walks each unbranched stretch into one path. A growth step first
 * turns the old paths into longer k-mers, recorded in a path map, and then reconnects them through
 * JunctionLinker, which reads the old occurrences and writes new ones. K-mer texts are pointers
 * into path strings rather than copies, so both graphs have to stay alive while the texts are
 * read. The isolated k-mer pass comes after a growth step.
 */
#include "algo/assembler/kmer_path_graph_growth.h"

#include <cassert>
#include <cstdio>
#include <string>

#include "algo/assembler/candidate_path.h"
#include "algo/assembler/haplotype.h"

using GRAPH::KmerEvidence;
using GRAPH::KmerOccurrence;
using GRAPH::KmerPath;
using GRAPH::KmerPathGraph;
using GRAPH::PathKmer;
using GRAPH::SeqKmerGraph;

namespace {

// The reference ends count even with one edge in and one out, so a path always stops there and
// both ends receive an index in the new graph.
bool isPathVertex(const SeqKmerGraph& g, SeqKmerGraph::vertex_descriptor v) {
  const int id = g.vdata(v).kmerId;
  return g.inDegree(v) != 1 || g.outDegree(v) != 1 || id == g.refSourceKmerId || id == g.refSinkKmerId;
}

// The occurrence lists of the target as the builder's list-of-lists: list i
// is evidence entry slots[i].
struct EvidenceLists {
  KmerPathGraph* graph;
  const std::vector<int>* slots;
  // Looks the entry up through the graph on each access, so no reference into the evidence array
  // is held between calls.
  std::vector<KmerOccurrence>& operator[](size_t i) {
    return graph->evidence[static_cast<size_t>((*slots)[i])].occurrences;
  }
};

// The cast keeps a negative char from becoming a negative table index.
int codeOf(char base) { return baseIndex[static_cast<unsigned char>(base)]; }

}  // namespace

void convertKmerGraphToKmerPathGraph(const SeqKmerGraph& kmerGraph, const KmerDictionary& dictionary,
                                     const ReadSequenceKmerGraphBuilder& builder, KmerPathGraph& target) {
  // Maps a dictionary k-mer id to its k-mer index in target; -1 marks k-mers that are not path
  // vertices. Indices follow vertex order, and refBits is filled in step with them.
  std::vector<int> newIndex(static_cast<size_t>(dictionary.kmerCount()), -1);
  std::vector<bool> refBits;
  int n = 0;
  for (auto [it, end] = kmerGraph.vertexRange(); it != end; ++it) {
    if (!isPathVertex(kmerGraph, *it)) continue;
    newIndex[static_cast<size_t>(kmerGraph.vdata(*it).kmerId)] = n++;
    refBits.push_back(kmerGraph.vdata(*it).isRef);
  }
  const int non_path_vertex_num = n;
  assert(non_path_vertex_num > 0);
  (void)non_path_vertex_num;

  const int k = kmerGraph.kmerSize;
  target.reset(k);
  target.kmers.resize(static_cast<size_t>(n));
  // In a fresh target the lists are entries 0 .. 2n - 1; a reused one hands
  // out recycled entries in another order.
  std::vector<int> slots(static_cast<size_t>(2 * n));
  for (int& slot : slots) slot = target.newEvidence(k);
  EvidenceLists lists{&target, &slots};
  // Lists 0 to n - 1 take reference occurrences and n to 2n - 1 those of the other sequences. With
  // n = 3, k-mer 1 has its lists at slots[1] and slots[4].
  builder.collectKmerEvidence(newIndex, lists, n);
  for (int v = 0; v < n; ++v) {
    PathKmer& m = target.kmers[static_cast<size_t>(v)];
    m.isRef = refBits[static_cast<size_t>(v)];
    m.refEvidence = m.isRef ? slots[static_cast<size_t>(v)] : -1;
    m.readEvidence = slots[static_cast<size_t>(n + v)];
  }
  target.ref_source = kmerGraph.refSourceKmerId >= 0 ? newIndex[static_cast<size_t>(kmerGraph.refSourceKmerId)] : -1;
  target.ref_sink = kmerGraph.refSinkKmerId >= 0 ? newIndex[static_cast<size_t>(kmerGraph.refSinkKmerId)] : -1;
  KmerPathGraph& kmerPathGraph = target;
  assert(kmerPathGraph.ref_source>=0);
  assert(kmerPathGraph.ref_sink>=0);
  (void)kmerPathGraph;

  std::string text;
  for (auto [it, end] = kmerGraph.vertexRange(); it != end; ++it) {
    const SeqKmerGraph::vertex_descriptor w = *it;
    if (!isPathVertex(kmerGraph, w)) continue;
    for (auto [e, eend] = kmerGraph.outEdges(w); e != eend; ++e) {
      // The text starts as the whole k-mer and gains the last base of each vertex passed. With k =
      // 3, ACG, CGT, GTA gives ACGTA. The walk ends because inner vertices have exactly one edge
      // in and one out, so it cannot circle without meeting a path vertex.
      text = kmerGraph.kmerText(w);
      SeqKmerGraph::vertex_descriptor x = kmerGraph.target(*e);
      for (;;) {
        const Kmer* km = kmerGraph.vdata(x).kmer;
        text += km->bases[km->length - 1];
        if (isPathVertex(kmerGraph, x)) break;
        x = kmerGraph.target(*kmerGraph.outEdges(x).first);
      }
      target.addPath(newIndex[static_cast<size_t>(kmerGraph.vdata(w).kmerId)],
                     newIndex[static_cast<size_t>(kmerGraph.vdata(x).kmerId)], text, kmerGraph.edata(*e).isRef);
    }
  }
  target.set_refidx_start_end();
}

namespace {

// One old branch point's junctions: the in- and out-paths by the base next to
// the k-mer, and the evidence of each (k+2)-mer that spans it.
class JunctionLinker {
 public:
  JunctionLinker(KmerPathGraph& old, KmerPathGraph& target, const std::vector<std::pair<int, int>>& pathMap)
      : old_(old), target_(target), pathMap_(pathMap) {}

  // Fills a matrix of flags, one cell per pair of in-path and out-path, from the occurrences and
  // the single-way rule, then adds a path for each nonzero cell. A pair without a flag stays
  // unconnected, which is how growth resolves a branch point.
  void link(int i, bool blocked, bool debug) {
    const PathKmer& m = old_.kmers[static_cast<size_t>(i)];
    const int K = old_.k;
    const size_t nin = m.inPaths.size();
    const size_t nout = m.outPaths.size();
    int inIndex[5] = {-1, -1, -1, -1, -1};
    int outIndex[5] = {-1, -1, -1, -1, -1};
    // The last (k+1)-mer of an in-path starts with the base before the k-mer, and the first
    // (k+1)-mer of an out-path ends with the base after it. These bases are the keys by which
    // collect finds the path an occurrence uses.
    for (size_t l = 0; l < nin; ++l) inIndex[codeOf(textOf(newIn(m, l))[0])] = static_cast<int>(l);
    for (size_t o = 0; o < nout; ++o) outIndex[codeOf(textOf(newOut(m, o))[K])] = static_cast<int>(o);
    links_.assign(nin * nout, 0);

    if (m.isRef && m.refEvidence >= 0) collect(m, m.refEvidence, inIndex, outIndex, 2, true);
    if (m.readEvidence >= 0) collect(m, m.readEvidence, inIndex, outIndex, 1, false);

    if (!blocked && i != old_.ref_source && i != old_.ref_sink) {
      // With one way in, the matrix has a single row, so links_[o] is the cell of out-path o; with
      // one way out, it has a single column. The reference ends get no such links.
      if (nin == 1)
        for (size_t o = 0; o < nout; ++o) links_[o] |= 4;
      if (nout == 1)
        for (size_t d = 0; d < nin; ++d) links_[d * nout] |= 4;
    }

    std::string text;
    for (size_t d = 0; d < nin; ++d)
      for (size_t o = 0; o < nout; ++o) {
        const int flag = links_[d * nout + o];
        if (flag == 0) continue;
        const int a = newIn(m, d);
        const int b = newOut(m, o);
        // The two (k+1)-mers share the old k-mer, so one extra base completes the text: with K =
        // 3, ACGT and CGTA give ACGTA.
        text.assign(textOf(a), static_cast<size_t>(K + 1));
        text += textOf(b)[K];
        target_.addPath(a, b, text, (flag & 2) != 0);
        if (debug) std::fprintf(stderr, "link vertex %d to %d with flag %d\n", a, b, flag);
      }
  }

 private:
  int newIn(const PathKmer& m, size_t l) const { return pathMap_[static_cast<size_t>(m.inPaths[l])].second; }
  int newOut(const PathKmer& m, size_t o) const { return pathMap_[static_cast<size_t>(m.outPaths[o])].first; }
  const char* textOf(int kmer) const { return target_.kmerText[static_cast<size_t>(kmer)]; }

  // Sorts the old k-mer's occurrences by neighbouring base into lists for the adjacent (k+1)-mers,
  // and flags the junction when both neighbours lead to known paths.
  void collect(const PathKmer& m, int evidenceIndex, const int* inIndex, const int* outIndex, int flag,
               bool reference) {
    const int K = old_.k;
    const size_t nin = m.inPaths.size();
    const size_t nout = m.outPaths.size();
    inSlot_.assign(nin, -1);
    outSlot_.assign(nout, -1);
    for (size_t l = 0; l < nin; ++l) inSlot_[l] = target_.newEvidence(K + 1);
    for (size_t o = 0; o < nout; ++o) outSlot_[o] = target_.newEvidence(K + 1);
    const KmerEvidence& list = old_.evidence[static_cast<size_t>(evidenceIndex)];
    for (const KmerOccurrence& occ : list.occurrences) {
      const ReadSequence& s = *occ.sequence;
      const int o = occ.offset;
      // The k-mer must lie wholly within the usable range from start up to, but not including,
      // stop.
      if (o < s.start || o + K > s.stop) continue;
      int d = -1;
      if (o > s.start) {
        d = inIndex[codeOf(s.bases[o - 1])];
        // The in-side (k+1)-mer begins one base before the k-mer and the out-side one at the same
        // offset. An occurrence at 5 is therefore stored as 4 on the in-side and as 5 on the
        // out-side.
        if (d >= 0) slot(inSlot_[static_cast<size_t>(d)]).emplace_back(&s, o - 1);
      }
      int e = -1;
      if (o + K < s.stop) {
        e = outIndex[codeOf(s.bases[o + K])];
        if (e >= 0) slot(outSlot_[static_cast<size_t>(e)]).emplace_back(&s, o);
      }
      if (d >= 0 && e >= 0) links_[static_cast<size_t>(d) * nout + static_cast<size_t>(e)] |= flag;
      if (!reference) continue;
      // The k-mer that opens the reference has no base before it, so the (k+1)-mer starting there
      // becomes the new source; the sink is found the same way at the other end.
      if (o == s.start) {
        const int out_idx = outIndex[codeOf(s.bases[o + K])];
        assert(out_idx >= 0);
        target_.ref_source = newOut(m, static_cast<size_t>(out_idx));
      }
      if (o + K == s.stop) {
        const int in_idx = inIndex[codeOf(s.bases[o - 1])];
        assert(in_idx >= 0);
        target_.ref_sink = newIn(m, static_cast<size_t>(in_idx));
      }
    }
    for (size_t l = 0; l < nin; ++l) {
      // Empty lists are not attached, so they cannot replace evidence the same (k+1)-mer received
      // from the branch point at its other end.
      if (slot(inSlot_[l]).empty()) continue;
      PathKmer& x = target_.kmers[static_cast<size_t>(newIn(m, l))];
      (reference ? x.refEvidence : x.readEvidence) = inSlot_[l];
    }
    for (size_t o = 0; o < nout; ++o) {
      if (slot(outSlot_[o]).empty()) continue;
      PathKmer& x = target_.kmers[static_cast<size_t>(newOut(m, o))];
      (reference ? x.refEvidence : x.readEvidence) = outSlot_[o];
    }
  }

  std::vector<KmerOccurrence>& slot(int index) { return target_.evidence[static_cast<size_t>(index)].occurrences; }

  KmerPathGraph& old_;
  KmerPathGraph& target_;
  const std::vector<std::pair<int, int>>& pathMap_;
  std::vector<int> inSlot_;
  std::vector<int> outSlot_;
  std::vector<int> links_;  // nin x nout, row-major
};

// Returns an index, since a reference into kmers may be invalidated by the next append.
int appendKmer(KmerPathGraph& g, bool isRef, bool isSource, bool isSink, const char* text) {
  g.kmers.emplace_back();
  PathKmer& x = g.kmers.back();
  x.isRef = isRef;
  x.isSource = isSource;
  x.isSink = isSink;
  g.kmerText.push_back(text);
  return static_cast<int>(g.kmers.size()) - 1;
}

}  // namespace

void fixupKmerPathGraph(KmerPathGraph& old, KmerPathGraph& target, bool blocked, bool debug) {
  const int K = old.k;
  const int K1 = K + 1;
  target.reset(K1);

  // Holds the first and last new k-mer of each old path; invalid paths keep -1.
  std::vector<std::pair<int, int>> pathMap(old.paths.size(), std::pair<int, int>(-1, -1));
  for (size_t pi = 0; pi < old.paths.size(); ++pi) {
    KmerPath& p = old.paths[pi];
    if (p.not_valid) continue;
    const PathKmer& startKmer = old.kmers[static_cast<size_t>(p.startKmer)];
    const PathKmer& endKmer = old.kmers[static_cast<size_t>(p.endKmer)];
    // A path of exactly K + 1 bases is a single new k-mer, serving as both its first and last. Its
    // text still points into the old path's string.
    if (static_cast<int>(p.seq.size()) == K1) {
      const int x = appendKmer(target, p.isRef, startKmer.isSource, endKmer.isSink, p.seq.data());
      pathMap[pi] = {x, x};
    } else {
      // The texts stay null until addPath has placed the string, because they must point into its
      // final buffer. With K = 3, ACGTA yields ACGT at offset 0 and CGTA at offset 5 - 4 = 1.
      const int a = appendKmer(target, p.isRef, startKmer.isSource, false, nullptr);
      const int b = appendKmer(target, p.isRef, false, endKmer.isSink, nullptr);
      target.addPath(a, b, p.seq, p.isRef);
      const std::string& moved = target.paths.back().seq;
      target.kmerText[static_cast<size_t>(a)] = moved.data();
      target.kmerText[static_cast<size_t>(b)] = moved.data() + moved.size() - static_cast<size_t>(K1);
      pathMap[pi] = {a, b};
    }
    if (p.isRef && p.startKmer == old.ref_source) target.ref_source = pathMap[pi].first;
    if (p.isRef && p.endKmer == old.ref_sink) target.ref_sink = pathMap[pi].second;
  }
  if (debug) {
    std::fputs("After kmerpth add path:\n", stderr);
    target.dump(stderr);
  }

  // Linking needs the complete path map and the k-mer texts, so it starts only after every path
  // has been carried over.
  JunctionLinker linker(old, target, pathMap);
  for (size_t i = 0; i < old.kmers.size(); ++i) {
    if (old.kmers[i].not_valid) continue;
    linker.link(static_cast<int>(i), blocked, debug);
  }

  target.set_refidx_start_end();
  if (debug) {
    std::fputs("After kmerpath add connect path:\n", stderr);
    target.dump(stderr);
  }
}

void removeIsolatedKmers(KmerPathGraph& target, bool keep, std::vector<CandidatePath>& isolatedKmers, bool debug) {
  // The growth step has already raised target.k, so this is the full length of each text.
  const size_t K1 = static_cast<size_t>(target.k);
  for (size_t i = 0; i < target.kmers.size(); ++i) {
    PathKmer& x = target.kmers[i];
    if (x.not_valid || !x.inPaths.empty() || !x.outPaths.empty()) continue;
    const char* text = i < target.kmerText.size() ? target.kmerText[i] : nullptr;
    if (keep && text) {
      CandidatePath c;
      c.score = 0;
      c.bases.assign(text, K1);
      c.isRef = false;
      c.startsAtRefSource = false;
      c.endsAtRefSink = false;
      isolatedKmers.push_back(std::move(c));
    }
    // The text may sit inside a longer string, so the length is passed explicitly rather than
    // relying on a terminator.
    if (debug && text) std::fprintf(stderr, "remove iso kmer : %.*s\n", static_cast<int>(K1), text);
    x.not_valid = 1;
  }
  if (debug) {
    std::fputs("After kmerpth merge path:\n", stderr);
    target.dump(stderr);
  }
}
