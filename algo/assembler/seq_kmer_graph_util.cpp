/*
 * Ties dangling branches of the k-mer graph back to the reference path with a joining edge. A tail
 * has no out-edge, a head no in-edge; each is walked to the vertex where it meets the rest, the
 * reference is walked from that same vertex, both paths are spelled as bases and aligned, and the
 * cigar decides whether and where to join. DanglingBranchAlignment carries paths, bases and cigar
 * between these steps. Both paths start at the meeting vertex, so a base index also serves as a
 * path index; tails run downstream, heads upstream.
 */
#include "algo/assembler/seq_kmer_graph_util.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "algo/assembler/sw/sw_engine.h"

using GRAPH::SeqKmerGraph;
using Vertex = SeqKmerGraphUtil::Vertex;
using Edge = SeqKmerGraphUtil::Edge;

namespace {

SMITHWATERMAN::SWParameters branchSwParameters() {
  SMITHWATERMAN::SWParameters p;
  // A mismatch cancels two matches, and opening a gap costs more than two mismatches.
  p.w_match = 25;
  p.w_mismatch = -50;
  p.w_open = -110;
  p.w_extend = -6;
  return p;
}

const SMITHWATERMAN::SWParameters kBranchSwParameters = branchSwParameters();

bool isWeak(const GRAPH::MultiSampleEdge& e, int pruneFactor) {
  // The comparison is signed: with pruneFactor 2 a count of 1 is weak and 2 is not.
  return static_cast<int32_t>(e.pruningCount()) < pruneFactor;
}

// Aligns branchBases to refBases with the free trailing reference and drops
// one trailing deletion.
void alignBranch(DanglingBranchAlignment& a) {
  a.cigar.clear();
  SMITHWATERMAN::SWResult result;
  result.cigar = &a.cigar;
  SMITHWATERMAN::SWPairwiseAlignment aligner(SMITHWATERMAN::SW_MODE_LEADING_GAP);
  aligner.align(result, a.refBases.data(), static_cast<int32_t>(a.refBases.size()), a.branchBases.data(),
                static_cast<int32_t>(a.branchBases.size()), kBranchSwParameters);
  // Such a deletion is reference left over after the branch ends. Dropping it turns 10M5D into
  // 10M, so the reference length used by the merge stops where the branch does.
  if (!a.cigar.empty() && cigarOp(a.cigar.back()) == 2) a.cigar.pop_back();
}

}  // namespace

bool SeqKmerGraphUtil::isReferenceSource(Vertex v) const {
  // A cached source settles the matter. Without one, several vertices may pass, and the sole
  // vertex of a graph without reference edges counts as both source and sink.
  if (graph->refSource != SeqKmerGraph::null_vertex()) return v == graph->refSource;
  if (graph->hasRefEdgeIn(v)) return false;
  return graph->hasRefEdgeOut(v) || graph->vertexCount() == 1;
}

bool SeqKmerGraphUtil::isReferenceSink(Vertex v) const {
  if (graph->refSink != SeqKmerGraph::null_vertex()) return v == graph->refSink;
  if (graph->hasRefEdgeOut(v)) return false;
  return graph->hasRefEdgeIn(v) || graph->vertexCount() == 1;
}

void SeqKmerGraphUtil::recoverDanglingTails(int pruneFactor, int minDanglingBranchLength) {
  // Tail recovery adds only edges, so the live vertex list can be walked.
  for (auto [it, end] = graph->vertexRange(); it != end; ++it) {
    if (graph->outDegree(*it) == 0 && !isReferenceSink(*it))
      recoverDanglingTail(*it, pruneFactor, minDanglingBranchLength);
  }
}

void SeqKmerGraphUtil::recoverDanglingHeads(int pruneFactor, int minDanglingBranchLength) {
  // The heads are listed before any is recovered because extendHeadPath can append vertices, which
  // must not be tried as further heads. Recovery removes no vertex, so the listed descriptors stay
  // valid.
  std::vector<Vertex> heads;
  for (auto [it, end] = graph->vertexRange(); it != end; ++it)
    if (graph->inDegree(*it) == 0 && !isReferenceSource(*it)) heads.push_back(*it);
  for (Vertex v : heads) recoverDanglingHead(v, pruneFactor, minDanglingBranchLength);
}

int SeqKmerGraphUtil::recoverDanglingTail(Vertex vertex, int pruneFactor, int minDanglingBranchLength) {
  assert(graph->outDegree(vertex) == 0);
  DanglingBranchAlignment a;
  if (!generateTailAlignment(vertex, pruneFactor, minDanglingBranchLength, a)) return 0;
  // mergeDanglingTail joins inside the last block, so that block must be M. For a head, spelled
  // from the meeting vertex upstream, the same holds for the first block.
  if (!isMergeableCigar(a.cigar, false, true)) return 0;
  return mergeDanglingTail(a);
}

int SeqKmerGraphUtil::recoverDanglingHead(Vertex vertex, int pruneFactor, int minDanglingBranchLength) {
  DanglingBranchAlignment a;
  if (!generateHeadAlignment(vertex, pruneFactor, minDanglingBranchLength, a)) return 0;
  if (!isMergeableCigar(a.cigar, true, false)) return 0;
  return mergeDanglingHead(a);
}

bool SeqKmerGraphUtil::findTailPathToBranch(Vertex v, int pruneFactor, std::vector<Vertex>& path) const {
  path.clear();
  // Every vertex passed has at most one out-edge, leading to the vertex
  // passed before it, so the walk cannot come round again.
  while (graph->inDegree(v) == 1 && graph->outDegree(v) <= 1) {
    Edge e = *graph->inEdges(v).first;
    // A weak edge drops all that was gathered downstream of it. In B -> x -> y -> v with x -> y
    // weak and B branching, the path becomes B, x.
    if (isWeak(graph->edata(e), pruneFactor))
      path.clear();
    else
      path.push_back(v);
    v = graph->source(e);
  }
  path.push_back(v);
  if (graph->outDegree(v) > 1) {
    std::reverse(path.begin(), path.end());
    return true;
  }
  path.clear();
  return false;
}

// Follows single out-edges down to the first reference vertex. The reversed path starts at that
// vertex and ends at the head, or below the last weak edge met. On false the path may still hold
// vertices, so callers must go by the result.
bool SeqKmerGraphUtil::findHeadPathToReference(Vertex v, int pruneFactor, std::vector<Vertex>& path) const {
  path.clear();
  // A cycle of non-reference vertices never reaches the reference.
  size_t steps = 0;
  const size_t limit = graph->vertexCount();
  while (!graph->vdata(v).isRef && graph->outDegree(v) == 1) {
    if (++steps > limit) {
      path.clear();
      return false;
    }
    Edge e = *graph->outEdges(v).first;
    if (isWeak(graph->edata(e), pruneFactor))
      path.clear();
    else
      path.push_back(v);
    v = graph->target(e);
  }
  path.push_back(v);
  std::reverse(path.begin(), path.end());
  return graph->vdata(v).isRef;
}

// Appends to path, starting with start itself, so callers clear it first. Upwards it follows
// reference edges alone; downwards it may also leave by a non-reference edge when that is the one
// choice left.
void SeqKmerGraphUtil::walkReferencePath(Vertex start, bool upwards, const std::vector<Edge>& excludedEdges,
                                         std::vector<Vertex>& path) const {
  std::vector<Vertex> seen;  // sorted, for the revisit guard
  Vertex v = start;
  for (;;) {
    path.push_back(v);
    seen.insert(std::lower_bound(seen.begin(), seen.end(), v), v);
    Vertex next = SeqKmerGraph::null_vertex();
    if (upwards) {
      for (auto [it, end] = graph->inEdges(v); it != end; ++it)
        if (graph->edata(*it).isRef) {
          next = graph->source(*it);
          break;
        }
    } else {
      for (auto [it, end] = graph->outEdges(v); it != end; ++it)
        if (graph->edata(*it).isRef) {
          next = graph->target(*it);
          break;
        }
      if (next == SeqKmerGraph::null_vertex() && graph->outDegree(v) > 0) {
        size_t candidates = 0;
        Vertex only = SeqKmerGraph::null_vertex();
        for (auto [it, end] = graph->outEdges(v); it != end; ++it) {
          // The excluded edges lead into the branch being recovered; without this test the walk
          // could align the branch to itself. Two or more remaining edges are ambiguous and end
          // the walk.
          if (std::find(excludedEdges.begin(), excludedEdges.end(), *it) != excludedEdges.end()) continue;
          ++candidates;
          only = graph->target(*it);
        }
        if (candidates == 1) next = only;
      }
    }
    if (next == SeqKmerGraph::null_vertex()) return;
    if (std::binary_search(seen.begin(), seen.end(), next)) return;
    v = next;
  }
}

std::string SeqKmerGraphUtil::pathBases(const std::vector<Vertex>& path, bool reverseSources) const {
  std::string out;
  out.reserve(path.size() + static_cast<size_t>(graph->kmerSize));
  for (Vertex v : path) {
    const Kmer* k = graph->vdata(v).kmer;
    // Heads are spelled backwards, so a source adds its whole k-mer in reverse. The path GTA, CGT,
    // ACG, with ACG a source, gives A, T, GCA: ATGCA, the reverse of ACGTA. The text can thus be
    // longer than the path.
    if (reverseSources && graph->inDegree(v) == 0)
      for (uint64_t i = k->length; i-- > 0;) out += k->bases[i];
    else
      out += k->bases[k->length - 1];
  }
  return out;
}

bool SeqKmerGraphUtil::generateTailAlignment(Vertex vertex, int pruneFactor, int minDanglingBranchLength,
                                             DanglingBranchAlignment& a) {
  if (!findTailPathToBranch(vertex, pruneFactor, a.branchPath) || a.branchPath.empty()) return false;
  if (isReferenceSource(a.branchPath[0])) return false;
  // The lower bound of 1 guarantees that branchPath[1] exists for the lines below. The meeting
  // vertex counts too: a minimum of 4 asks for five vertices.
  if (a.branchPath.size() <= static_cast<size_t>(std::max(1, minDanglingBranchLength))) return false;
  std::vector<Edge> excluded;
  for (auto [it, end] = graph->inEdges(a.branchPath[1]); it != end; ++it) excluded.push_back(*it);
  a.refPath.clear();
  walkReferencePath(a.branchPath[0], false, excluded, a.refPath);
  a.refBases = pathBases(a.refPath, false);
  a.branchBases = pathBases(a.branchPath, false);
  alignBranch(a);
  return true;
}

bool SeqKmerGraphUtil::generateHeadAlignment(Vertex vertex, int pruneFactor, int minDanglingBranchLength,
                                             DanglingBranchAlignment& a) {
  if (!findHeadPathToReference(vertex, pruneFactor, a.branchPath)) return false;
  if (isReferenceSink(a.branchPath[0])) return false;
  if (static_cast<int64_t>(a.branchPath.size()) <= minDanglingBranchLength) return false;
  a.refPath.clear();
  // No edge needs excluding here, since the upward walk takes reference edges only.
  walkReferencePath(a.branchPath[0], true, {}, a.refPath);
  a.refBases = pathBases(a.refPath, true);
  a.branchBases = pathBases(a.branchPath, true);
  alignBranch(a);
  return true;
}

bool isMergeableCigar(const Cigar& cigar, bool firstMustBeM, bool lastMustBeM) {
  // Three blocks allow a single gap between matches, such as 5M1D10M; more are refused.
  if (cigar.empty() || cigar.size() > 3) return false;
  if (firstMustBeM && cigarOp(cigar.front()) != 0) return false;
  if (lastMustBeM && cigarOp(cigar.back()) != 0) return false;
  return true;
}

// Gives -1 both for no mismatch and for too many. ACGTA against ACCTA with one mismatch allowed
// gives 2; a second mismatch gives -1.
int lastMismatchInPrefix(const std::string& refText, const std::string& branchText, int length,
                         int maxMismatches) {
  const int n = std::min({length, static_cast<int>(refText.size()), static_cast<int>(branchText.size())});
  int mismatches = 0;
  int last = -1;
  for (int i = 0; i < n; ++i) {
    if (refText[static_cast<size_t>(i)] == branchText[static_cast<size_t>(i)]) continue;
    if (++mismatches > maxMismatches) return -1;
    last = i;
  }
  return last;
}

// Compares backwards without gaps, from refEnd in the reference and from the last base of the
// branch. ACGTACG with refEnd 5 against TTAC matches C, A and T, giving 3.
int matchingSuffixLength(const std::string& refText, const std::string& branchText, int refEnd) {
  int n = 0;
  const int branchLength = static_cast<int>(branchText.size());
  while (n < branchLength && refEnd - n >= 0 && refEnd - n < static_cast<int>(refText.size()) &&
         refText[static_cast<size_t>(refEnd - n)] == branchText[static_cast<size_t>(branchLength - 1 - n)])
    ++n;
  return n;
}

int SeqKmerGraphUtil::mergeDanglingTail(const DanglingBranchAlignment& a) {
  const uint32_t lastElement = a.cigar.back();
  assert(cigarOp(lastElement) == 0 && "Cigar::getOp(lastElement) == CigarOperator::M");
  const auto refLength = static_cast<int>(a.cigar.getReferenceLength());
  const auto readLength = static_cast<int>(a.cigar.getReadLength());
  // The scan ignores gaps and could run past the last M block, so its length caps the match.
  const int suffixMatch =
      std::min(matchingSuffixLength(a.refBases, a.branchBases, refLength - 1), static_cast<int>(cigarLen(lastElement)));
  if (suffixMatch == 0) return 0;
  // The edge leaves the last branch vertex before the matching suffix and enters the first
  // reference vertex of it. For 10M with a suffix of 7, that is branch index 2 to reference index
  // 3.
  const int branchJoin = std::max(readLength - suffixMatch - 1, 0);
  const uint32_t firstElement = a.cigar.front();
  // Here the whole branch matches after the deletion, so branchJoin is clamped to 0 and that
  // vertex already spells the first matched base. The target moves on by one: 3D7M with a suffix
  // of 7 joins branch index 0 to reference index 4.
  const bool leadingDeletion =
      cigarOp(firstElement) == 2 && static_cast<int>(cigarLen(firstElement)) + suffixMatch == refLength;
  const int refJoin = refLength - suffixMatch + (leadingDeletion ? 1 : 0);
  // 0 would close a cycle on the meeting vertex.
  if (refJoin == 0) return 0;
  if (static_cast<size_t>(refJoin) >= a.refPath.size() || static_cast<size_t>(branchJoin) >= a.branchPath.size())
    return 0;
  // addEdge leaves an existing edge as it is, so the 1 returned means that the two are joined, not
  // that the graph grew.
  graph->addEdge(a.branchPath[static_cast<size_t>(branchJoin)], a.refPath[static_cast<size_t>(refJoin)],
                 graph->createEdge(false, 1));
  return 1;
}

int SeqKmerGraphUtil::mergeDanglingHead(DanglingBranchAlignment& a) {
  const uint32_t firstElement = a.cigar.front();
  assert(cigarOp(firstElement) == 0 && "Cigar::getOp(firstElement) == CigarOperator::M");
  const int n = static_cast<int>(cigarLen(firstElement));
  if (n == 0) return 0;
  // Without a positive setting the allowance grows by one per k-mer length, and is at least 1: a
  // block of 50 with k 25 allows 2 mismatches.
  const int maxMismatches = maxHeadMismatches > 0 ? maxHeadMismatches : std::max(1, n / graph->kmerSize);
  const int headJoin = lastMismatchInPrefix(a.refBases, a.branchBases, n, maxMismatches);
  // -1 means no usable mismatch, and 0 is the meeting vertex itself, so neither gives a place to
  // join.
  if (headJoin <= 0) return 0;
  if (static_cast<size_t>(headJoin) + 1 >= a.refPath.size()) return 0;
  if (static_cast<size_t>(headJoin) >= a.branchPath.size()) {
    // A source spells k bases but is one vertex, so the join can lie beyond the path. With 5
    // vertices and headJoin 6, count is 3: one vertex is replaced by three, and index 6 becomes
    // the last.
    if (!extendHeadPath(a, headJoin - static_cast<int>(a.branchPath.size()) + 2)) return 0;
  }
  // Higher indexes lie upstream, so the reference vertex just above the farthest mismatch feeds
  // the branch vertex that holds it.
  graph->addEdge(a.refPath[static_cast<size_t>(headJoin) + 1], a.branchPath[static_cast<size_t>(headJoin)],
                 graph->createEdge(false, 1));
  return 1;
}

// Replaces the head vertex by count new ones reaching further upstream. The checks come before any
// change, so false leaves graph and path untouched.
bool SeqKmerGraphUtil::extendHeadPath(DanglingBranchAlignment& a, int count) {
  const size_t refIndex = a.branchPath.size() + static_cast<size_t>(count) - 1;
  if (refIndex >= a.refPath.size()) return false;
  const Vertex s = a.branchPath.back();
  // A head whose end has no edge to move cannot be lengthened.
  if (graph->outDegree(s) == 0) return false;
  a.branchPath.pop_back();

  const auto k = static_cast<size_t>(graph->kmerSize);
  const Kmer* refKmer = graph->vdata(a.refPath[refIndex]).kmer;
  const Kmer* headKmer = graph->vdata(s).kmer;
  // The first count bases of the reference k-mer lie just upstream of the head k-mer. count is at
  // most k, because headJoin falls within branchBases. With count 2, GAT and CCA give GACCA.
  std::string text(refKmer->bases, static_cast<size_t>(count));
  text.append(headKmer->bases, headKmer->length);
  const char* owned = dictionary->ownText(std::move(text));

  const Edge first = *graph->outEdges(s).first;
  Vertex prev = graph->target(first);
  // Target and multiplicity are read before the edge is removed, as its descriptor is unusable
  // afterwards.
  const int multiplicity = graph->edata(first).multiplicity;
  graph->removeEdge(first);
  // Runs from the head k-mer upstream: GACCA with k 3 yields CCA, then ACC. A new vertex is made
  // even when the dictionary knows the k-mer, so two vertices can share one text.
  for (int i = count; i >= 1; --i) {
    const char* bases = owned + i;
    const int64_t id = dictionary->lookupOrInsert(bases, k, kmerHash(bases, k));
    GRAPH::MultiSampleKmerVertex data;
    data.kmer = dictionary->info(id).kmer;
    data.kmerId = static_cast<int>(id);
    const Vertex v = graph->addNewVertex(data);
    const Edge e = graph->addEdge(v, prev, graph->createEdge(false, 1));
    // The new edges take over the weight of the edge they replace, so the lengthened head keeps it
    // throughout.
    graph->edata(e).multiplicity = multiplicity;
    a.branchPath.push_back(v);
    prev = v;
  }
  return true;
}
