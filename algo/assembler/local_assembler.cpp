/*
 * Assembles a region's reads and reference into haplotypes by trying several k-mer sizes. For each
 * size a k-mer graph is built, checked, pruned and repaired, then converted to a sequence graph
 * that is trimmed and simplified. A null result means the size was unsuitable, while a result
 * object, even a failed one, ends the search for larger sizes. Only assembled graphs go on to the
 * path search, whose non-reference paths are aligned to the reference and filtered. The results
 * own the graphs, so they must live until that search is done.
 */
#include "algo/assembler/local_assembler.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdio>
#include <deque>
#include <string_view>
#include <functional>
#include <utility>
#include <vector>

#include "algo/assembler/assembly_result_set.h"
#include "algo/assembler/candidate_path.h"
#include "algo/assembler/chain_pruning.h"
#include "algo/assembler/cigar_utils.h"
#include "algo/assembler/haplotype.h"
#include "algo/assembler/kmer_dictionary.h"
#include "algo/assembler/read_sequence_kmer_graph_builder.h"
#include "algo/assembler/read_sequence_set.h"
#include "algo/assembler/seq_base_graph_util.h"
#include "algo/assembler/seq_kmer_graph_util.h"
#include "algo/assembler/seq_string_graph_util.h"
#include "base/cigar_text.h"

using GRAPH::SeqKmerGraph;
using GRAPH::SeqStringGraph;

// Takes ownership of the graph, which may be null only for FAILED; the destructor deletes it.
AssemblyResult::AssemblyResult(int status, SeqStringGraph* graph) : status(status), pGraph_(graph) {
  assert(status == FAILED || pGraph_ != NULL);
}

AssemblyResult::~AssemblyResult() { delete pGraph_; }

// Reading the vertex texts along a path from a vertex without in-edges spells the sequence once,
// without the k-mer overlaps. With k = 3, ACG, CGT, GTA become ACG, T, A, which join to ACGTA.
SeqStringGraph* toSequenceGraph(const SeqKmerGraph& kmerGraph, uint32_t* vertexIdCounter) {
  assert(kmerGraph.kmerSize >= 1);
  auto* seqGraph = new SeqStringGraph(kmerGraph.kmerSize, vertexIdCounter);
  // k-mer vertex -> sequence vertex, sorted by k-mer vertex once filled: a
  // hash map cost a node allocation per vertex, a tenth of an assembly's
  // allocations.
  using VertexPair = std::pair<SeqKmerGraph::vertex_descriptor, SeqStringGraph::vertex_descriptor>;
  std::vector<VertexPair> map;
  map.reserve(kmerGraph.vertexCount());
  for (auto [it, end] = kmerGraph.vertexRange(); it != end; ++it) {
    const Kmer* k = kmerGraph.vdata(*it).kmer;
    GRAPH::SeqStringVertex d;
    if (kmerGraph.inDegree(*it) == 0)
      d.sequence.assign(k->bases, k->length);
    else
      d.sequence.assign(1, k->bases[k->length - 1]);
    d.mark = kmerGraph.vdata(*it).mark;
    map.emplace_back(*it, seqGraph->addNewVertex(std::move(d)));
  }
  // The lookup below is a binary search, so it must use this same ordering. std::less gives a
  // total order even where descriptors are pointers to unrelated objects.
  std::sort(map.begin(), map.end(), [](const VertexPair& a, const VertexPair& b) { return std::less<>()(a.first, b.first); });
  auto mapped = [&map](SeqKmerGraph::vertex_descriptor v) {
    auto at = std::lower_bound(map.begin(), map.end(), v,
                               [](const VertexPair& p, SeqKmerGraph::vertex_descriptor key) { return std::less<>()(p.first, key); });
    assert(at != map.end() && at->first == v);
    return at->second;
  };
  for (auto [it, end] = kmerGraph.edgeRange(); it != end; ++it) {
    const GRAPH::MultiSampleEdge& e = kmerGraph.edata(*it);
    seqGraph->addOrUpdateEdge(mapped(kmerGraph.source(*it)), mapped(kmerGraph.target(*it)),
                              GRAPH::SimpleEdge(e.isRef, e.multiplicity));
  }
  return seqGraph;
}

// Walks backwards from the source and forwards from the sink over non-reference edges only. If X
// leads to Y and Y to the source, both edges are removed, and X and Y go as orphans unless other
// edges hold them. Does nothing when either reference end is absent.
void trimNonRefEnds(SeqStringGraph& g) {
  using Vertex = SeqStringGraph::vertex_descriptor;
  using Edge = SeqStringGraph::edge_descriptor;
  const Vertex source = g.get_ref_source();
  const Vertex sink = g.get_ref_sink();
  if (source == g.null_vertex() || sink == g.null_vertex()) return;
  // Edge colours mark the edges to remove, so each goes once.
  for (auto [it, end] = g.edgeRange(); it != end; ++it) g.color(*it) = boost::white_color;
  std::vector<Edge> doomed;
  std::deque<Vertex> queue;
  auto walk = [&](Vertex start, bool upstream) {
    queue.assign(1, start);
    while (!queue.empty()) {
      Vertex v = queue.front();
      queue.pop_front();
      auto visit = [&](Edge e) {
        // The colour test also ends the walk on cycles, since an edge is queued from at most once.
        if (g.edata(e).isRef || g.color(e) != boost::white_color) return;
        g.color(e) = boost::black_color;
        doomed.push_back(e);
        queue.push_back(upstream ? g.source(e) : g.target(e));
      };
      if (upstream) {
        for (auto [it, end] = g.inEdges(v); it != end; ++it) visit(*it);
      } else {
        for (auto [it, end] = g.outEdges(v); it != end; ++it) visit(*it);
      }
    }
  };
  walk(source, true);
  walk(sink, false);
  // Removal waits until both walks are over, so no edge iterator is in use while the graph
  // changes.
  for (Edge e : doomed) g.removeEdge(e);
  removeSingletonOrphanVertices(g);
}

// Colours outwards from the source in both directions, so a branch needs only some connection to
// the reference, not a full route from source to sink.
void keepRefComponent(SeqStringGraph& g) {
  const SeqStringGraph::vertex_descriptor source = g.get_ref_source();
  if (source != g.null_vertex()) g.colorReachable(source, true, true);
  auto [it, end] = g.vertexRange();
  while (it != end) {
    SeqStringGraph::vertex_descriptor v = *it;
    // The iterator moves on before its vertex may be removed.
    ++it;
    if (source == g.null_vertex() || g.color(v) == boost::white_color) g.removeVertex(v);
  }
}

// The reference haplotype is added first, so it is in the set even if no size assembles. The graph
// list only borrows from results, which stays in scope through the path search and releases the
// graphs on return or on an exception.
void HCLocalAssembler::runLocalAssembly(const ReadSequenceSet& readSequenceSet, const Haplotype& refHaplotype,
                                        AssemblyResultSet& assemblyResultSet) {
  assemblyResultSet.add(&refHaplotype);
  std::vector<std::unique_ptr<AssemblyResult>> results;
  assembleAllKmerSizes(readSequenceSet, refHaplotype, results);
  std::vector<SeqStringGraph*> graphs;
  for (const auto& r : results) {
    if (r->status != ASSEMBLED) continue;
    // A mismatch is not reported: the paths are aligned to the reference anyway.
    (void)sanityCheckReferenceGraph(*r->pGraph_, refHaplotype);
    if (std::find(graphs.begin(), graphs.end(), r->pGraph_) == graphs.end()) graphs.push_back(r->pGraph_);
  }
  findBestPaths(graphs, refHaplotype, assemblyResultSet);
}

// The configured sizes are all tried, and each usable one adds a result. Larger sizes are tried
// only when every one returned null, and the first to give a result ends the search.
void HCLocalAssembler::assembleAllKmerSizes(const ReadSequenceSet& readSequenceSet, const Haplotype& refHaplotype,
                                            std::vector<std::unique_ptr<AssemblyResult>>& results) {
  // Without sizes there is nothing to assemble and nothing to grow from.
  if (kmerSizes == nullptr || kmerSizes->empty()) return;
  for (int k : *kmerSizes) {
    auto r = assembleWithKmerSize(readSequenceSet, refHaplotype, k, fixedKmerSizes, allowRepeatsInRef,
                                  cycleCheckAfterPruning);
    if (r) results.push_back(std::move(r));
  }
  if (!results.empty() || fixedKmerSizes) return;
  // If the largest configured size is 25, the attempts use 35, 45, 55, 65, 75 and 85. Only the one
  // at 85 drops the complexity and repeat limits regardless of the settings.
  int k = *std::max_element(kmerSizes->begin(), kmerSizes->end()) + 10;
  for (int attempt = 1; attempt <= 6; ++attempt, k += 10) {
    const bool last = attempt == 6;
    auto r = assembleWithKmerSize(readSequenceSet, refHaplotype, k, last, last || allowRepeatsInRef,
                                  cycleCheckAfterPruning);
    if (r) {
      results.push_back(std::move(r));
      return;
    }
  }
}

std::unique_ptr<AssemblyResult> HCLocalAssembler::assembleWithKmerSize(const ReadSequenceSet& readSequenceSet,
                                                                       const Haplotype& refHaplotype, int kmerSize,
                                                                       bool allowLowComplexity,
                                                                       bool allowRepeats, bool cycleCheckLate) {
  assert(kmerSize >= 1);
  // Returns FAILED rather than null, so the caller does not go on to larger sizes, which could not
  // fit this reference either.
  if (refHaplotype.len < static_cast<size_t>(kmerSize)) return std::make_unique<AssemblyResult>(FAILED, nullptr);

  const std::string location = dumping() ? refHaplotype.genomeLoc.toString() : std::string();
  char name[1024];
  auto fileName = [&](const char* suffix) {
    std::snprintf(name, sizeof name, "%s-sequenceGraph.%d.%s", location.c_str(), kmerSize, suffix);
    return std::string(name);
  };
  char message[1024];

  KmerDictionary dictionary;
  ReadSequenceKmerGraphBuilder builder(dictionary, readSequenceSet, kmerSize, !recoverDangling,
                                       singleSampleCapacity, allowRepeats);
  std::unique_ptr<SeqKmerGraph> kmerGraph(builder.buildGraph(&kmerVertexIdCounter, debugFlags));
  if (!kmerGraph) return nullptr;
  if (dumping()) dumpKmerGraph(*kmerGraph, fileName("0.0.raw_readthreading_graph.dot"));

  // Runs once per assembly, either on the raw graph or, with cycleCheckLate, after pruning, when a
  // cycle made only of weak chains may already be gone.
  auto rejectCycle = [&]() {
    if (!hasCycle(*kmerGraph)) return false;
    if (debugGraphs) {
      std::snprintf(message, sizeof message,
                    "Not using kmer size of %d in read threading assembler because it contains a cycle", kmerSize);
      hcAssemblerLogger.log(kLogInfo, message);
    }
    return true;
  };
  if (!cycleCheckLate && rejectCycle()) return nullptr;

  if (!allowLowComplexity) {
    const auto repeated = std::count_if(builder.repeatCounts.begin(), builder.repeatCounts.end(),
                                        [](int c) { return c != 0; });
    const auto unique = std::count_if(builder.uniqueVertices.begin(), builder.uniqueVertices.end(),
                                      [](SeqKmerGraph::vertex_descriptor v) { return v != SeqKmerGraph::null_vertex(); });
    // Rejects the size when the nonzero repeat counts exceed a quarter of the non-null unique
    // vertices. With 100 of the latter, 25 pass and 26 do not. The test comes before pruning, so
    // it judges the graph as built.
    if (4 * repeated > unique) {
      if (debugGraphs) {
        std::snprintf(message, sizeof message,
                      "Not using kmer size of %d in read threading assembler because it does not produce a graph "
                      "with enough complexity",
                      kmerSize);
        hcAssemblerLogger.log(kLogInfo, message);
      }
      return nullptr;
    }
  }

  if (adaptivePruning)
    pruneChainsAdaptively(*kmerGraph, pruneMaxVariants, pruneInitialErrorRate, pruneMinLod, pruneMinSeedLod);
  else
    pruneLowWeightChains(*kmerGraph, pruneFactor);
  if (dumping()) dumpKmerGraph(*kmerGraph, fileName("0.0.pruneLowWeightChains.dot"));
  if (cycleCheckLate && rejectCycle()) return nullptr;

  // Repair must come before the removal of unconnected paths: a dangling branch lies on no route
  // from source to sink, so it would be deleted before it could be rejoined.
  if (recoverDangling) {
    SeqKmerGraphUtil util(-1, &dictionary, kmerGraph.get());
    util.recoverDanglingTails(pruneFactor, minDanglingBranchLength);
    if (dumping()) dumpKmerGraph(*kmerGraph, fileName("0.0.recoverDanglingTails.dot"));
    util.recoverDanglingHeads(pruneFactor, minDanglingBranchLength);
    if (dumping()) dumpKmerGraph(*kmerGraph, fileName("0.0.recoverDanglingHeads.dot"));
  }
  if (removeUnconnectedPaths) {
    removePathsNotConnectedToRef(*kmerGraph);
    if (dumping()) dumpKmerGraph(*kmerGraph, fileName("0.1.cleaned_readthreading_graph.dot"));
  }

  std::unique_ptr<SeqStringGraph> seqGraph(toSequenceGraph(*kmerGraph, &seqVertexIdCounter));
  if (dumping()) dumpSeqGraph(*seqGraph, fileName("0.1.initial_seqgraph.dot"));
  // The raw graph is handed back as ASSEMBLED without trimming or simplification.
  if (rawGraphOnly) return std::make_unique<AssemblyResult>(ASSEMBLED, seqGraph.release());

  if (debugGraphs) {
    char text[256];
    std::snprintf(text, sizeof text, "Using kmer size of %d in read threading assembler", seqGraph->kmerSize);
    hcAssemblerLogger.log(kLogInfo, text);
  }
  if (dumping()) dumpSeqGraph(*seqGraph, fileName("0.2.initial_seqgraph.dot"));
  trimNonRefEnds(*seqGraph);
  // The smart pointer still owns the graph here, so it is freed if simplification throws.
  // Ownership passes to the result only afterwards, whatever the status.
  const int status = finishSeqGraph(*seqGraph);
  return std::make_unique<AssemblyResult>(status, seqGraph.release());
}

// Alternates clean-up with simplification, since removing vertices can leave new chains to merge.
// The steps change the graph in place, and it may be left partly processed when REF_ENDS_LOST is
// returned.
int HCLocalAssembler::finishSeqGraph(SeqStringGraph& g) {
  char prefixText[256];
  std::snprintf(prefixText, sizeof prefixText, "sequenceGraph.%d.", g.kmerSize);
  const std::string prefix = prefixText;
  auto dump = [&](const char* stage) {
    if (dumping()) dumpSeqGraph(g, prefix + stage);
  };
  const bool debug = (debugFlags & 4) != 0;
  dump("1.dot");
  GRAPH::zipChains(g);
  dump("2.zipped.dot");
  removeSingletonOrphanVertices(g);
  dump("3.removeSingletonOrphanVertices.dot");
  keepRefComponent(g);
  dump("3.pruned.dot");
  GRAPH::simplifyGraph(debug, g, prefix + "1_", INT_MAX);
  dump("4.merged.dot");
  // removePathsNotConnectedToRef asserts that both ends exist, so this test has to come first. It
  // also catches a graph that keepRefComponent emptied for lack of a source.
  if (g.get_ref_source() == g.null_vertex() || g.get_ref_sink() == g.null_vertex()) return REF_ENDS_LOST;
  removePathsNotConnectedToRef(g);
  GRAPH::simplifyGraph(debug, g, prefix + "2_", INT_MAX);
  if (g.vertexCount() == 1) {
    // A distinct, empty sink, so that the path search has both ends.
    const SeqStringGraph::vertex_descriptor only = *g.vertexRange().first;
    const SeqStringGraph::vertex_descriptor sink = g.addNewVertex(GRAPH::SeqStringVertex());
    // Marked as reference so that the added vertex belongs to the reference path; its empty
    // sequence leaves the spelled bases unchanged.
    g.addOrUpdateEdge(only, sink, GRAPH::SimpleEdge(true, 0));
  }
  dump("5.final.dot");
  return ASSEMBLED;
}

// Handles each graph in two passes: the first adds reference paths directly and gathers the
// others, the second pairs those others with their alignments. An empty reference ends the call
// with a warning.
void HCLocalAssembler::findBestPaths(const std::vector<SeqStringGraph*>& graphs, const Haplotype& refHaplotype,
                                     AssemblyResultSet& assemblyResultSet) {
  if (refHaplotype.len == 0) {
    hcAssemblerLogger.log(kLogWarn, "Warning in Smith-Waterman: zero ref length");
    return;
  }
  const auto refLength = static_cast<int64_t>(refHaplotype.len);
  for (SeqStringGraph* graph : graphs) {
    const std::vector<CandidatePath> paths = collectBestPaths(*graph, std::max(1, maxPathsPerGraph), false);
    // These views borrow from the strings in paths, which must therefore not change while the
    // alignment uses them.
    std::vector<std::string_view> altSeqs;
    for (const CandidatePath& p : paths) {
      if (p.isRef) {
        assert(refHaplotype.len == p.bases.size() && "refHaplotype.length() == hi.bases.size()");
        Haplotype h;
        h.bases = p.bases.data();
        h.len = p.bases.size();
        h.isRef = true;
        h.score = p.score;
        h.genomeLoc = refHaplotype.genomeLoc;
        // A reference path needs no alignment: one element spanning the whole reference describes
        // it.
        h.cigar.assign(1, cigarElement(0, static_cast<uint32_t>(refHaplotype.len)));
        assemblyResultSet.add(&h);
      } else {
        altSeqs.emplace_back(p.bases);
      }
    }
    if (altSeqs.empty()) continue;
    std::vector<Cigar> cigars =
        alignAllToReference(refHaplotype.bases, static_cast<int32_t>(refHaplotype.len), altSeqs);
    assert(altSeqs.size() == cigars.size());
    size_t i = 0;
    for (const CandidatePath& p : paths) {
      if (p.isRef) continue;
      // The index advances for every non-reference path, before any is dropped, to keep cigars in
      // step. For the paths alternate, reference, alternate, the last one uses cigars[1].
      Cigar& cigar = cigars[i++];
      if (cigar.empty()) continue;
      if (std::any_of(cigar.begin(), cigar.end(), [](uint32_t e) { return cigarOp(e) == 3; })) continue;
      const int64_t span = cigar.getReferenceLength();
      // The alignment must cover the reference from end to end: on 200 bases, a span of 198 is
      // dropped. The lower limit means a reference shorter than 30 bases yields no alternative
      // haplotypes.
      if (span < 30 || span != refLength) continue;
      Haplotype h;
      h.bases = p.bases.data();
      h.len = p.bases.size();
      h.isRef = false;
      h.score = p.score;
      h.genomeLoc = refHaplotype.genomeLoc;
      h.cigar = std::move(cigar);
      assemblyResultSet.add(&h);
      if (dumping()) {
        char message[2048];
        std::snprintf(message, sizeof message, "Adding haplotype %s from graph with kmer %d",
                      cigarToString(h.cigar).c_str(), graph->kmerSize);
        hcAssemblerLogger.log(kLogInfo, message);
      }
    }
  }
}
