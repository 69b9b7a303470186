/*
 * Assembles one region: runLocalAssembly fits the k-mer range and prune factor to the reads, puts
 * the reference into the result set, lets assembleKmerPathGraph build and grow the graph, and
 * hands the final graph and the isolated k-mers to addPathHaplotypes. setParam supplies the depth
 * and model that adjustForDepth works from. The fitted values are written back to the assembler's
 * members, so the next call on the same object starts from them unless the caller sets them again.
 */
#include "algo/assembler/multi_kmer_assembler.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>
#include <utility>

#include "algo/assembler/assembly_result_set.h"
#include "algo/assembler/chain_pruning.h"
#include "algo/assembler/haplotype.h"
#include "algo/assembler/kmer_dictionary.h"
#include "algo/assembler/kmer_path_graph_growth.h"
#include "algo/assembler/path_haplotypes.h"
#include "algo/assembler/read_sequence_kmer_graph_builder.h"
#include "algo/assembler/seq_base_graph_util.h"

using GRAPH::KmerPathGraph;

MultiKmerAssemblyResult::MultiKmerAssemblyResult(int status, KmerPathGraph* graph,
                                                 std::vector<CandidatePath>* isolated)
    : status(status), pGraph_(graph), isolatedKmers(isolated) {
  assert(status == FAILED || pGraph_ != NULL);
}

MultiKmerAssemblyResult::~MultiKmerAssemblyResult() {
  delete pGraph_;
  delete isolatedKmers;
}

void MultiKmerAssembler::setParam(const MultiKmerDepthParam& param, int minDp_) {
  depthParam = param;
  minDp = minDp_;
}

void MultiKmerAssembler::adjustForDepth(int averageReadLength) {
  const double L = averageReadLength;
  const int d = minDp;
  if (d < depthParam.minDepth) return;
  // Each pass tests the next size, not the current one: L - 5 - k is L - (k + 5). With L = 150, k
  // = 25 and af = 0.2 a read carries a variant k-mer of size 30 with probability 120 * 0.2 / 150 =
  // 0.16. If a miss becomes too likely, the method returns with the prune factor untouched; only a
  // k that reaches 60% of L goes on to raise it.
  while (0.6 * L > minKmerSize) {
    const double p = std::log10((L - 5 - minKmerSize) * depthParam.af / L);
    const double P = log10ProbBelowPruneFactor(d, pruneFactor, p);
    if (P > depthParam.log10MissRate) return;
    minKmerSize += 5;
  }
  // c is the chance that a read carries a variant k-mer at the final size, lambda the expected
  // number of such reads: L = 150, k = 90, af = 0.2 and d = 500 give 0.08 and 40.
  const double c = (L - minKmerSize) * depthParam.af / L;
  const double lambda = d * c;
  int n;
  if (lambda < 100) {
    // The smallest n with P(Y <= n) >= missRate for Y Poisson(lambda).
    const double scale = std::exp(-lambda);
    // The terms leave out the factor exp(-lambda), which scale supplies in the comparison.
    double term = 1;
    double sum = 1;
    n = 0;
    while (sum * scale < depthParam.missRate) {
      term *= lambda / (n + 1);
      // Once the terms no longer add anything the sum is final; a miss rate
      // it cannot reach must not keep the loop going.
      if (sum + term == sum) break;
      sum += term;
      ++n;
    }
  } else {
    // Normal approximation with the binomial variance d * c * (1 - c): lambda = 160, c = 0.08 and
    // zThreshold = 3 give about 160 - 3 * 12.1 = 123.6.
    n = saturatedInt32(lambda - depthParam.zThreshold * std::sqrt((1 - c) * lambda), false);
  }
  pruneFactor = std::max(pruneFactor, std::min(maxPruneFactor, n));
}

void MultiKmerAssembler::runLocalAssembly(const ReadSequenceSet& readSet, const Haplotype& refHaplotype,
                                          AssemblyResultSet& resultSet) {
  // assembleKmerPathGraph fails if maxKmerSize exceeds the reference length. With maxKmerSize 60,
  // a longest run of 140 and a reference of 120 the result is 120.
  maxKmerSize = std::min(std::max(maxKmerSize, readSet.maxRunLength), static_cast<int>(refHaplotype.len));
  const int averageReadLength =
      readSet.runCount > 0 ? static_cast<int>(readSet.totalRunLength / readSet.runCount) : 0;
  adjustForDepth(averageReadLength);
  if (debugFlags & 4)
    std::fprintf(stderr,
                 "MultiKmerAssembler::runLocalAssembly_ minDp=%d af=%f avgReadLen=%d minKmerSize=%d maxKmerSize=%d "
                 "pruneFactor=%d\n",
                 minDp, depthParam.af, averageReadLength, minKmerSize, maxKmerSize, pruneFactor);
  // Added before assembly, so a region that fails still has its reference haplotype, and because
  // computeCigarIterative asserts that the set holds exactly one entry.
  resultSet.add(&refHaplotype);
  std::unique_ptr<MultiKmerAssemblyResult> result(assembleKmerPathGraph(readSet, refHaplotype));
  if (result->status == ASSEMBLED) {
    PathHaplotypeSettings settings;
    settings.debugFlags = debugFlags;
    settings.minKmerSize = minKmerSize;
    settings.maxHaplotypes = maxHaplotypes;
    settings.realignDangling = realignDangling;
    settings.iterativeCigars = iterativeCigars;
    addPathHaplotypes(settings, *result->pGraph_, result->isolatedKmers, refHaplotype, resultSet, readSet);
  }
}

namespace {

// False only inside an unbranched chain; the two reference ends count even with one edge each way.
bool isPathVertex(const GRAPH::SeqKmerGraph& g, GRAPH::SeqKmerGraph::vertex_descriptor v) {
  const int id = g.vdata(v).kmerId;
  return g.inDegree(v) != 1 || g.outDegree(v) != 1 || id == g.refSourceKmerId || id == g.refSinkKmerId;
}

// The next k-mer size at which the graph (of size k + 1) can change shape.
int nextTopologyChange(const KmerPathGraph& g, int maxKmerSize) {
  // A k-mer with several ways in and out may be resolved at the very next step, so the graph's own
  // size is returned.
  for (const GRAPH::PathKmer& m : g.kmers)
    if (!m.not_valid && m.inPaths.size() >= 2 && m.outPaths.size() >= 2) return g.k;
  // With no candidate path this stays maxKmerSize, which makes the caller stop growing.
  int best = maxKmerSize;
  bool found = false;
  for (const GRAPH::KmerPath& p : g.paths) {
    if (p.not_valid) continue;
    if (g.kmers[static_cast<size_t>(p.startKmer)].inPaths.size() < 2) continue;
    if (g.kmers[static_cast<size_t>(p.endKmer)].outPaths.size() < 2) continue;
    const int len = static_cast<int>(p.seq.size());
    if (!found || len < best) best = len;
    found = true;
  }
  return best;
}

}  // namespace

MultiKmerAssemblyResult* MultiKmerAssembler::assembleKmerPathGraph(const ReadSequenceSet& readSet,
                                                                   const Haplotype& refHaplotype) {
  const int refLength = static_cast<int>(refHaplotype.len);
  if (refLength < maxKmerSize || maxKmerSize < minKmerSize) return new MultiKmerAssemblyResult(FAILED, nullptr, nullptr);
  const bool debug = debugText();
  // The region text is needed only for debug names and the failure warning.
  auto region = [&refHaplotype]() { return refHaplotype.genomeLoc.toString(); };
  auto first = std::make_unique<KmerPathGraph>();
  auto second = std::make_unique<KmerPathGraph>();

  int k = minKmerSize;
  {
    KmerDictionary dictionary;
    uint32_t counter = 0;
    ReadSequenceKmerGraphBuilder builder(dictionary, readSet, k, false, 1, true);
    std::unique_ptr<GRAPH::SeqKmerGraph> graph(builder.buildGraphForMultiKmer(&counter, debugFlags));
    char name[1024];
    if (debug) {
      std::snprintf(name, sizeof name, "%s-sequenceGraph.%d.0.0.raw_readthreading_graph.dot", region().c_str(), k);
      dumpKmerGraph(*graph, name);
    }
    // Pruning comes before the count, so that weak chains do not push the region over
    // maxPathVertices.
    pruneLowWeightChainEdges(pruneFactor, *graph);
    int pathVertices = 0;
    for (auto [it, end] = graph->vertexRange(); it != end; ++it) pathVertices += isPathVertex(*graph, *it) ? 1 : 0;
    if (debug) {
      std::snprintf(name, sizeof name, "%s-sequenceGraph.%d.0.0.pruneLowWeightChains_%d_%d.dot", region().c_str(), k,
                    pruneFactor, pathVertices);
      dumpKmerGraph(*graph, name);
    }
    if (pathVertices > maxPathVertices) {
      char message[1024];
      std::snprintf(message, sizeof message, "failed to assemble %s due to big non_path_vertex_num %d\n",
                    region().c_str(), pathVertices);
      hcAssemblerLogger.log(kLogWarn, message);
      return new MultiKmerAssemblyResult(FAILED, nullptr, nullptr);
    }
    convertKmerGraphToKmerPathGraph(*graph, dictionary, builder, *first);
    if (debug) {
      std::fputs("Converted ", stderr);
      first->dump(stderr);
    }
  }
  auto isolatedKmers = std::make_unique<std::vector<CandidatePath>>();

  KmerPathGraph* G = first.get();
  KmerPathGraph* T = second.get();
  KmerPathGraph* result = nullptr;
  // Starts true so the first round tests for loops. Once none is left that test is not repeated,
  // and the long indel test takes over until it too comes out false.
  bool hasLoop = true;
  bool longIndel = false;
  int nextTopChange = 0;
  while (k < refLength) {
    if (hasLoop) {
      hasLoop = G->hasLoop();
      if (!hasLoop) longIndel = G->hasLongIndel(maxIndelLength);
    } else if (longIndel) {
      longIndel = G->hasLongIndel(maxIndelLength);
    }
    if (debugFlags & 4) {
      if (hasLoop) std::fputs("Graph has loop\n", stderr);
      if (longIndel) std::fputs("Graph has long indel\n", stderr);
    }
    const bool blocked = hasLoop || longIndel;
    if (debug) {
      std::fputs("prev kmerpath graph:\n", stderr);
      G->dump(stderr);
    }
    fixupKmerPathGraph(*G, *T, blocked, debug);
    T->mergePaths();
    removeIsolatedKmers(*T, k + 1 >= maxKmerSize / 3, *isolatedKmers, debug);
    // A blocked graph keeps growing past maxKmerSize, at most to the reference length. An
    // unblocked one is scanned again only when k reaches the last predicted change.
    if (k >= nextTopChange && !blocked) {
      nextTopChange = nextTopologyChange(*T, maxKmerSize);
      if (debugFlags & 4) std::fprintf(stderr, "next_kmersize_top_change is %d\n", nextTopChange);
      if (nextTopChange >= maxKmerSize) {
        // No change is due before maxKmerSize, so further steps are spared; T is the newest graph
        // because the swap has not happened yet.
        result = T;
        break;
      }
    }
    ++k;
    std::swap(G, T);
    if (!blocked && k >= maxKmerSize) {
      result = G;
      break;
    }
  }
  // Reached when k hits the reference length, or starts there, with no earlier choice: G is then
  // the newest graph.
  if (!result) result = G;
  // Only the owner of the chosen graph gives it up; the other graph is freed on return.
  std::unique_ptr<KmerPathGraph> kept = result == first.get() ? std::move(first) : std::move(second);
  return new MultiKmerAssemblyResult(ASSEMBLED, kept.release(), isolatedKmers.release());
}

ReadSequenceSet MultiKmerAssembler::buildReadSequenceSet(const MultiKmerAssembler& assembler,
                                                         const std::vector<ReadClip>& clips,
                                                         const Haplotype& refHaplotype,
                                                         const std::vector<Haplotype*>& activeAlleles, FILE* debugFile,
                                                         int minKmerSize, const std::vector<double>& activity) {
  return buildMaskedReadSequenceSet(assembler.minBaseQuality, assembler.activityThreshold, assembler.maskMismatches,
                                    clips, refHaplotype, activeAlleles, debugFile, minKmerSize, activity);
}
