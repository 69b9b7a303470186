/*
 * Prunes k-mer graphs by chains, runs of edges with no branch or merge between them, so that a
 * chain stays or goes as a whole. Two routes apply a fixed threshold to the edges' pruning counts:
 * one removes the chains found weak, the other removes whatever was not found good. The adaptive
 * route scores chain ends against the competing edges, grows a kept set outward from strong
 * chains, and runs twice so that the second run uses an error rate estimated from the first. Edge
 * colours carry the decisions to the removal step and are reset before each use.
 */
#include "algo/assembler/chain_pruning.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <queue>
#include <unordered_map>
#include <unordered_set>

using GRAPH::SeqKmerGraph;
using Vertex = GraphChain::Vertex;
using Edge = GraphChain::Edge;

namespace {

// Extends from e while the end vertex has one way out and at most one way in. The test against v
// stops a chain that loops back to its start, which would otherwise be followed forever.
GraphChain buildChain(SeqKmerGraph& g, Vertex v, Edge e) {
  GraphChain chain;
  chain.graph = &g;
  chain.edges.push_back({v, g.target(e), e});
  chain.last = g.target(e);
  chain.total = g.edata(e).multiplicity;
  while (chain.last != v && g.outDegree(chain.last) == 1 && g.inDegree(chain.last) <= 1) {
    Edge next = *g.outEdges(chain.last).first;
    chain.edges.push_back({chain.last, g.target(next), next});
    chain.total += g.edata(next).multiplicity;
    chain.last = g.target(next);
  }
  return chain;
}

// Reference edges pass whatever their count, so a chain holding one survives both fixed-threshold
// routes.
bool isGood(const GRAPH::MultiSampleEdge& e, int pruneFactor) {
  return e.pruningCount() >= pruneFactor || e.isRef;
}

bool chainHasGoodEdge(const SeqKmerGraph& g, const GraphChain& c, int pruneFactor) {
  for (const GraphChain::Step& s : c.edges)
    if (isGood(g.edata(s.edge), pruneFactor)) return true;
  return false;
}

bool chainHasRefEdge(const SeqKmerGraph& g, const GraphChain& c) {
  for (const GraphChain::Step& s : c.edges)
    if (g.edata(s.edge).isRef) return true;
  return false;
}

// Byte-wise order of the k-mer texts of two vertices, a prefix first.
int compareKmerText(const SeqKmerGraph& g, Vertex a, Vertex b) {
  const Kmer* ka = g.vdata(a).kmer;
  const Kmer* kb = g.vdata(b).kmer;
  const size_t n = std::min(ka->length, kb->length);
  int c = std::memcmp(ka->bases, kb->bases, n);
  if (c != 0) return c;
  return ka->length < kb->length ? -1 : (ka->length > kb->length ? 1 : 0);
}

void removeColouredEdges(SeqKmerGraph& g, boost::default_color_type doomed) {
  auto [it, end] = g.edgeRange();
  while (it != end) {
    Edge e = *it;
    // Step past the edge first, because removing it invalidates an iterator that points to it.
    ++it;
    if (g.color(e) == doomed) g.removeEdge(e);
  }
}

struct ScoredChain {
  const GraphChain* chain;
  double score;
};

// 10^(-q/10) for the error rate rounded to a whole phred value q; a rate of
// 0 (or below) is 0 without going through an infinite phred value.
double quantisedEpsilon(double errorRate) {
  if (!(errorRate > 0.0)) return 0.0;
  // A rate of 0.002 is phred 26.99, which rounds to 27 and comes back as about 0.001995.
  double phred = std::floor(-10.0 * std::log10(errorRate) + 0.5);
  phred = std::clamp(phred, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX));
  const int q = static_cast<int>(phred);
  return std::exp(-q * std::log(10.0) * 0.1);
}


// Picks the chain with the highest single edge multiplicity, then the one with more edges, then
// the one whose first k-mer text is greater. On a full tie the earlier chain stays.
const GraphChain* pickStartChain(const SeqKmerGraph& g, const std::list<GraphChain>& chains) {
  const GraphChain* best = nullptr;
  int bestMax = 0;
  for (const GraphChain& c : chains) {
    int maxMult = 0;
    bool any = false;
    for (const GraphChain::Step& s : c.edges) {
      const int m = g.edata(s.edge).multiplicity;
      if (!any || m > maxMult) maxMult = m;
      any = true;
    }
    bool better;
    if (best == nullptr) {
      better = true;
    } else if (maxMult != bestMax) {
      better = maxMult > bestMax;
    } else if (c.edges.size() != best->edges.size()) {
      better = c.edges.size() > best->edges.size();
    } else {
      better = compareKmerText(g, c.first(), best->first()) > 0;
    }
    if (better) {
      best = &c;
      bestMax = maxMult;
    }
  }
  return best;
}

}  // namespace

// Scores the chain's first edge against the other edges leaving its first vertex, and its last
// edge against the others entering its last vertex. If the first vertex's out-edges weigh 90 and
// 10, the chain with 10 is scored with n = 90 and m = 10. An end with nothing beyond it, a graph
// source or sink, scores 0.
std::pair<double, double> chainEndScores(const SeqKmerGraph& g, const GraphChain& c, double eps) {
  double left = 0, right = 0;
  const Vertex first = c.first();
  if (g.inDegree(first) != 0) {
    int64_t sum = 0;
    for (auto [it, end] = g.outEdges(first); it != end; ++it) sum += g.edata(*it).multiplicity;
    const int64_t m = g.edata(c.edges.front().edge).multiplicity;
    left = variantLog10Odds(sum - m, m, eps);
  }
  if (g.outDegree(c.last) != 0) {
    int64_t sum = 0;
    for (auto [it, end] = g.inEdges(c.last); it != end; ++it) sum += g.edata(*it).multiplicity;
    const int64_t m = g.edata(c.edges.back().edge).multiplicity;
    right = variantLog10Odds(sum - m, m, eps);
  }
  return {left, right};
}

// Log10 odds that m observations beside n others are real and not errors at rate epsilon. With
// epsilon 0 the log term is infinite, so a positive m scores plus infinity.
double variantLog10Odds(int64_t n, int64_t m, double epsilon) {
  // Adding 1 keeps digamma and lgamma off their pole at 0 when a count is 0.
  const double a = static_cast<double>(n) + 1.0;
  const double b = static_cast<double>(m) + 1.0;
  const double f = std::exp(digamma(a) - digamma(b));
  // lgamma would write the global signgam from pool threads.
  int sign = 0;
  const double beta = lgamma_r(b, &sign) + lgamma_r(a, &sign) - lgamma_r(a + b, &sign);
  const double z = (1.0 - epsilon) / (1.0 - (1.0 - f) * epsilon);
  const double o = z * (1.0 - z);
  const double h = o * (11.0 + 33.0 * o) / (2.0 + 20.0 * o);
  const double md = static_cast<double>(m);
  // The sum is in natural logs; the last factor is 1 / ln 10.
  return (beta + (std::log1p(-epsilon) - std::log(epsilon)) * z * md + h * md) * 0.4342944819032518;
}

std::list<GraphChain> collectChains(SeqKmerGraph& graph) {
  // Callers hold pointers to the chains, and list elements do not move as more are added.
  std::list<GraphChain> chains;
  std::deque<Vertex> queue;
  // Chains are reached only from vertices without in-edges, so a cycle that no such vertex leads
  // to yields none.
  for (auto [it, end] = graph.vertexRange(); it != end; ++it)
    if (graph.inDegree(*it) == 0) queue.push_back(*it);
  std::unordered_set<Vertex> seen;
  while (!queue.empty()) {
    Vertex v = queue.front();
    queue.pop_front();
    for (auto [it, end] = graph.outEdges(v); it != end; ++it) {
      chains.push_back(buildChain(graph, v, *it));
      Vertex last = chains.back().last;
      // Several chains may end at one vertex; queueing it once keeps its out-edges from being
      // collected again.
      if (seen.insert(last).second) queue.push_back(last);
    }
  }
  return chains;
}

void removeChainEdges(SeqKmerGraph& graph, const std::vector<const GraphChain*>& chains) {
  // Clear colours left by earlier steps, or edges outside the given chains could be removed too.
  for (auto [it, end] = graph.edgeRange(); it != end; ++it) graph.color(*it) = boost::white_color;
  for (const GraphChain* c : chains)
    for (const GraphChain::Step& s : c->edges) graph.color(s.edge) = boost::black_color;
  removeColouredEdges(graph, boost::black_color);
}

void pruneLowWeightChains(SeqKmerGraph& graph, int pruneFactor) {
  const std::list<GraphChain> chains = collectChains(graph);
  std::vector<const GraphChain*> doomed;
  // One good edge saves its whole chain: with pruneFactor 2, counts 1, 3, 1 stay and 1, 1 go.
  for (const GraphChain& c : chains)
    if (!chainHasGoodEdge(graph, c, pruneFactor)) doomed.push_back(&c);
  removeChainEdges(graph, doomed);
  removeSingletonOrphanVertices(graph);
}

void pruneLowWeightChainEdges(int pruneFactor, SeqKmerGraph& graph) {
  if (pruneFactor < 1) return;
  for (auto [it, end] = graph.edgeRange(); it != end; ++it) graph.color(*it) = boost::white_color;
  const Vertex refSource = graph.get_ref_source();
  std::vector<Vertex> starts;
  for (auto [it, end] = graph.vertexRange(); it != end; ++it) {
    const size_t in = graph.inDegree(*it), out = graph.outDegree(*it);
    // Every vertex where a chain can begin. The reference source counts as a boundary even in the
    // middle of a plain run, so the walk below stops there and its out-edges form their own chain.
    if (out > 1 || in > 1 || *it == refSource || (in == 0 && out == 1)) starts.push_back(*it);
  }
  std::vector<Edge> chain;
  for (Vertex s : starts) {
    for (auto [it, end] = graph.outEdges(s); it != end; ++it) {
      chain.assign(1, *it);
      Vertex last = graph.target(*it);
      while (graph.outDegree(last) == 1 && graph.inDegree(last) <= 1 && last != refSource) {
        Edge next = *graph.outEdges(last).first;
        chain.push_back(next);
        last = graph.target(next);
      }
      bool good = false;
      for (const Edge& e : chain) good = good || isGood(graph.edata(e), pruneFactor);
      if (good)
        for (const Edge& e : chain) graph.color(e) = boost::black_color;
    }
  }
  // Here white means not proven good, so edges that no start reaches, such as an isolated plain
  // cycle, go as well. removeChainEdges would leave them.
  removeColouredEdges(graph, boost::white_color);
  removeSingletonOrphanVertices(graph);
}

// Returns the chains that the search does not keep, in the order of the input. The pointers refer
// to elements of chains, which must outlive the result.
std::vector<const GraphChain*> findLikelyErrorChains(const std::list<GraphChain>& chains, int maxVariants,
                                                     double errorRate, double goodChainThreshold,
                                                     double seedThreshold) {
  std::vector<const GraphChain*> errors;
  if (chains.empty()) return errors;  // no start chain: nothing kept, nothing returned
  const SeqKmerGraph& g = *chains.front().graph;
  const double eps = quantisedEpsilon(errorRate);

  std::unordered_map<Vertex, std::vector<ScoredChain>> goodOut, goodIn;
  std::map<int, std::pair<Vertex, int>> confident;  // by vertex id
  for (const GraphChain& c : chains) {
    auto [left, right] = chainEndScores(g, c, eps);
    if (left >= goodChainThreshold) goodOut[c.first()].push_back({&c, left});
    if (right >= goodChainThreshold) goodIn[c.last].push_back({&c, right});
    // Both ends must reach the seed threshold before the chain counts towards its two vertices.
    // Entries are keyed by id, so vertex ids must be distinct.
    if (left >= seedThreshold && right >= seedThreshold) {
      for (Vertex v : {c.first(), c.last}) {
        auto& entry = confident[g.vdata(v).id];
        entry.first = v;
        ++entry.second;
      }
    }
  }

  // The queue puts the highest score on top; on a tie the smaller first k-mer text comes out
  // first, the reverse of the preference in pickStartChain.
  auto lower = [&g](const ScoredChain& a, const ScoredChain& b) {
    if (a.score != b.score) return a.score < b.score;
    return compareKmerText(g, a.chain->first(), b.chain->first()) > 0;
  };
  std::priority_queue<ScoredChain, std::vector<ScoredChain>, decltype(lower)> queue(lower);
  auto queueVertexChains = [&](Vertex v) {
    if (auto it = goodOut.find(v); it != goodOut.end())
      for (const ScoredChain& s : it->second) queue.push(s);
    if (auto it = goodIn.find(v); it != goodIn.end())
      for (const ScoredChain& s : it->second) queue.push(s);
  };

  // DBL_MAX puts the start chain ahead of every finite score.
  queue.push({pickStartChain(g, chains), DBL_MAX});
  std::unordered_set<Vertex> expanded;
  for (const auto& [id, entry] : confident) {
    // A vertex needs three ends of seed chains, for example one entering and two leaving, to be a
    // starting point of its own.
    if (entry.second < 3) continue;
    queueVertexChains(entry.first);
    expanded.insert(entry.first);
  }

  std::unordered_set<const GraphChain*> kept;
  // A negative limit keeps nothing, so every chain is returned as an error.
  if (maxVariants >= 0) {
    std::unordered_set<Vertex> firstVertices;
    int variants = 0;
    while (!queue.empty()) {
      const GraphChain* c = queue.top().chain;
      queue.pop();
      // A chain good at both ends can be queued from each of them; the second pop is ignored.
      if (!kept.insert(c).second) continue;
      // The first kept chain leaving a vertex is free and each further one is a variant, so three
      // from one vertex make two.
      if (!firstVertices.insert(c->first()).second) ++variants;
      for (Vertex v : {c->first(), c->last})
        if (expanded.insert(v).second) queueVertexChains(v);
      // Tested after the insert, so the chain that exceeds the limit is itself kept.
      if (variants > maxVariants) break;
    }
  }
  for (const GraphChain& c : chains)
    if (kept.count(&c) == 0) errors.push_back(&c);
  return errors;
}

void pruneChainsAdaptively(SeqKmerGraph& graph, int maxVariants, double initialErrorRate,
                           double goodChainThreshold, double seedThreshold) {
  const std::list<GraphChain> chains = collectChains(graph);
  std::vector<const GraphChain*> first =
      findLikelyErrorChains(chains, maxVariants, initialErrorRate, goodChainThreshold, seedThreshold);
  int64_t errorCount = 0;
  // Each error chain counts once, through its last edge. Last edges of 2 and 3 in a total of 1000
  // give a rate of 0.005 for the second run.
  for (const GraphChain* c : first) errorCount += graph.edata(c->edges.back().edge).multiplicity;
  int64_t total = 0;
  for (const GraphChain& c : chains)
    for (const GraphChain::Step& s : c.edges) total += graph.edata(s.edge).multiplicity;
  // Avoids dividing by zero when there are no chains or no weight.
  if (total <= 0) total = 1;
  std::vector<const GraphChain*> errors =
      findLikelyErrorChains(chains, maxVariants, static_cast<double>(errorCount) / static_cast<double>(total),
                            goodChainThreshold, seedThreshold);
  // Reference chains are spared only here, so those rejected in the first run still add to the
  // estimated rate.
  std::erase_if(errors, [&graph](const GraphChain* c) { return chainHasRefEdge(graph, *c); });
  removeChainEdges(graph, errors);
  removeSingletonOrphanVertices(graph);
}
