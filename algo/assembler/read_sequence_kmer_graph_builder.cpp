/*
 * Builds a k-mer graph by walking sequences one k-mer at a time, following an existing edge where
 * possible and otherwise merging into or creating a vertex. The constructor groups the sequences
 * by sample and turns them into dictionary ids; either build method then resets the tables indexed
 * by those ids and hands over to threadAll. repeatCounts must be final before threading starts,
 * since it decides which vertices enter uniqueVertices, the table through which later sequences
 * join earlier ones. The strict build also needs the reference threaded first.
 */
#include "algo/assembler/read_sequence_kmer_graph_builder.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "algo/assembler/seq_base_graph_util.h"

Logger kmerGraphBuilderLogger("KmerGraphBuilder");

using GRAPH::SeqKmerGraph;

ReadSequenceKmerGraphBuilder::ReadSequenceKmerGraphBuilder(KmerDictionary& dictionary,
                                                           const ReadSequenceSet& sequences, int kmerSize,
                                                           bool startAtKnownKmer, int singleSampleCapacity,
                                                           bool allowRepeatsInRef)
    : kmerSize(kmerSize),
      singleSampleCapacity(singleSampleCapacity),
      dictionary(&dictionary),
      sequences(&sequences),
      allowRepeatsInRef(allowRepeatsInRef),
      startAtKnownKmer(startAtKnownKmer) {
  assert(kmerSize >= 1);
  scratchIds.reserve(300);
  groupSequencesBySample();
}

ReadSequenceKmerGraphBuilder::~ReadSequenceKmerGraphBuilder() { freeSequences(); }

// Clearing the groups after the deletes lets the destructor run this again harmlessly when
// buildGraph has already released the sequences.
void ReadSequenceKmerGraphBuilder::freeSequences() {
  for (SampleSequences& g : sampleGroups)
    for (SequenceKmerIds* s : g.sequences) delete s;
  sampleGroups.clear();
}

// Groups keep the order in which samples first appear, so a reference that leads the set and is
// long enough stays the first sequence threaded.
void ReadSequenceKmerGraphBuilder::groupSequencesBySample() {
  std::unordered_map<const char*, size_t> groupOf;
  for (const ReadSequence& seq : sequences->sequences) {
    if (seq.stop - seq.start < kmerSize) continue;
    auto [it, inserted] = groupOf.emplace(seq.sampleName, sampleGroups.size());
    if (inserted) sampleGroups.push_back(SampleSequences{seq.sampleName, {}});
    auto* ids = new SequenceKmerIds;
    dictionary->computeKmerIds(*ids, kmerSize, seq);
    sampleGroups[it->second].sequences.push_back(ids);
  }
}

void ReadSequenceKmerGraphBuilder::countRepeatedKmers(const SequenceKmerIds& s) {
  const int d = s.sequence->stop - kmerSize;
  if (d <= 0) return;
  // Ids are indexed by k-mer start position, and d is the last start: with stop 10 and kmerSize 4,
  // d is 6 and seven ids are copied. Sorting the copy brings equal ids together.
  scratchIds.assign(s.ids.begin(), s.ids.begin() + d + 1);
  std::sort(scratchIds.begin(), scratchIds.end());
  for (size_t i = 1; i < scratchIds.size(); ++i) {
    // Counted once per sequence, at the second occurrence.
    if (scratchIds[i] == scratchIds[i - 1] && (i == 1 || scratchIds[i - 2] != scratchIds[i]))
      ++repeatCounts[static_cast<size_t>(scratchIds[i])];
  }
}

GRAPH::SeqKmerGraph* ReadSequenceKmerGraphBuilder::buildGraph(uint32_t* vertexIdCounter, int debugFlags) {
  repeatCounts.clear();
  uniqueVertices.clear();
  refSourceIdx = -1;
  built = false;
  dumpCounter = 0;
  auto* graph = new SeqKmerGraph(kmerSize, singleSampleCapacity, vertexIdCounter);
  // The constructor has already numbered the k-mers of the kept sequences, so tables of this size
  // can be indexed directly by their ids.
  const size_t n = static_cast<size_t>(dictionary->kmerCount());
  repeatCounts.assign(n, 0);
  uniqueVertices.assign(n, SeqKmerGraph::null_vertex());

  bool firstRepeats = false;
  bool first = true;
  for (const SampleSequences& g : sampleGroups)
    for (const SequenceKmerIds* s : g.sequences) {
      countRepeatedKmers(*s);
      if (first) {
        // Tested right after the first sequence, while the counts hold its repeats alone; later
        // sequences may repeat k-mers without failing the build.
        firstRepeats = std::any_of(repeatCounts.begin(), repeatCounts.end(), [](int c) { return c != 0; });
        first = false;
      }
    }
  if (firstRepeats && !allowRepeatsInRef) {
    freeSequences();
    delete graph;
    return nullptr;
  }
  return threadAll(graph, debugFlags);
}

GRAPH::SeqKmerGraph* ReadSequenceKmerGraphBuilder::buildGraphForMultiKmer(uint32_t* vertexIdCounter,
                                                                          int debugFlags) {
  increaseCountsBackward = false;
  mergeIntoAnyUniqueVertex = true;
  repeatCounts.clear();
  uniqueVertices.clear();
  refSourceIdx = -1;
  built = false;
  dumpCounter = 0;
  auto* graph = new SeqKmerGraph(kmerSize, singleSampleCapacity, vertexIdCounter);
  const size_t n = static_cast<size_t>(dictionary->kmerCount());
  // The counts stay zero because countRepeatedKmers is not run here, so each k-mer passes as
  // unique and its first vertex is registered for later occurrences to merge into.
  repeatCounts.assign(n, 0);
  uniqueVertices.assign(n, SeqKmerGraph::null_vertex());
  return threadAll(graph, debugFlags);
}

GRAPH::SeqKmerGraph* ReadSequenceKmerGraphBuilder::threadAll(SeqKmerGraph* graph, int debugFlags) {
  std::string dot;
  for (const SampleSequences& g : sampleGroups) {
    for (const SequenceKmerIds* s : g.sequences) {
      handleReadSequence(*graph, *s);
      if (debugFlags & 0x20) {
        const ReadSequence& seq = *s->sequence;
        std::fprintf(stderr, "threading_%d.%d.%s.%s_%d_%d.dot\n", kmerSize, dumpCounter++, seq.sampleName,
                     seq.name, seq.start, seq.stop);
        dot.clear();
        GRAPH::appendDot(*graph, dot, 0, true);
        std::fwrite(dot.data(), 1, dot.size(), stderr);
      }
    }
    // Flushed once per sample, after its last sequence, which is why sequences are threaded group
    // by group.
    for (auto [it, end] = graph->edgeRange(); it != end; ++it) graph->edata(*it).flushSampleCount();
  }
  built = true;
  for (Vertex v : uniqueVertices)
    if (v != SeqKmerGraph::null_vertex()) graph->vdata(v).mark = '+';
  return graph;
}

ReadSequenceKmerGraphBuilder::Vertex ReadSequenceKmerGraphBuilder::newVertex(SeqKmerGraph& graph,
                                                                              int64_t kmerId) {
  GRAPH::MultiSampleKmerVertex data;
  data.kmer = dictionary->info(kmerId).kmer;
  data.kmerId = static_cast<int>(kmerId);
  return graph.addNewVertex(data);
}

void ReadSequenceKmerGraphBuilder::handleReadSequence(SeqKmerGraph& graph, const SequenceKmerIds& s) {
  const ReadSequence& seq = *s.sequence;
  const std::vector<int64_t>& ids = s.ids;
  const int d = seq.stop - kmerSize;
  auto at = [&ids](int i) { return static_cast<size_t>(ids[static_cast<size_t>(i)]); };

  // The reference is threaded from position 0, while a read starts at its first acceptable k-mer:
  // one that already has a shared vertex, or one that no sequence repeats. Position d is not
  // tried, as a walk starting there would add no edge; a read without a start contributes nothing.
  int a = 0;
  if (!seq.isRef) {
    a = -1;
    for (int i = seq.start; i < d; ++i) {
      bool ok = startAtKnownKmer ? uniqueVertices[at(i)] != SeqKmerGraph::null_vertex()
                                 : repeatCounts[at(i)] == 0;
      if (ok) {
        a = i;
        break;
      }
    }
    if (a < 0) return;
  }

  Vertex start = uniqueVertices[at(a)];
  if (start == SeqKmerGraph::null_vertex()) {
    start = newVertex(graph, ids[static_cast<size_t>(a)]);
    if (repeatCounts[at(a)] == 0) uniqueVertices[at(a)] = start;
  }
  // Bases ahead of the start k-mer's last one also support the edges leading into it. For ACGT
  // with kmerSize 4, p starts at 2, so the predecessors must end in G, then C, then A, and up to
  // three edges gain the count.
  if (increaseCountsBackward) countBackward(graph, start, *graph.vdata(start).kmer, kmerSize - 2, seq.count);

  Vertex current = start;
  for (int j = a + 1; j <= d; ++j) {
    const int64_t next = ids[static_cast<size_t>(j)];
    Vertex found = SeqKmerGraph::null_vertex();
    // Existing edges are tried before the unique table, so sequences sharing a path through a
    // repeated k-mer reuse its vertex although that k-mer is never in the table.
    for (auto [it, end] = graph.outEdges(current); it != end; ++it) {
      Vertex t = graph.target(*it);
      if (graph.vdata(t).kmerId == next) {
        graph.edata(*it).addObservations(seq.count);
        found = t;
        break;
      }
    }
    current = found != SeqKmerGraph::null_vertex() ? found : traceNextKmerNotFound(graph, seq, current, next);
  }

  if (seq.isRef) {
    assert(refSourceIdx == -1);
    // Set only after the reference is threaded, so the exclusion in traceNextKmerNotFound applies
    // to the sequences that follow it.
    refSourceIdx = static_cast<int>(ids[static_cast<size_t>(seq.start)]);
    graph.refSource = start;
    graph.refSink = current;
    graph.refSourceKmerId = static_cast<int>(ids[static_cast<size_t>(a)]);
    graph.refSinkKmerId = static_cast<int>(ids[static_cast<size_t>(d)]);
  }
}

void ReadSequenceKmerGraphBuilder::countBackward(SeqKmerGraph& graph, Vertex v, const Kmer& kmer, int p,
                                                 int count) {
  // Follows unique predecessors that spell the start k-mer backwards.
  while (p >= 0) {
    // With no predecessor, or several, there is no single path to credit, so counting stops.
    if (graph.inDegree(v) != 1) return;
    auto [it, end] = graph.inEdges(v);
    Vertex s = graph.source(*it);
    const Kmer* sk = graph.vdata(s).kmer;
    if (sk->bases[sk->length - 1] != kmer.bases[p]) return;
    graph.edata(*it).addObservations(count);
    v = s;
    --p;
  }
}

ReadSequenceKmerGraphBuilder::Vertex ReadSequenceKmerGraphBuilder::traceNextKmerNotFound(
    SeqKmerGraph& graph, const ReadSequence& seq, Vertex current, int64_t next) {
  const size_t x = static_cast<size_t>(next);
  Vertex uniqueMergeVertex = SeqKmerGraph::null_vertex();
  // In the strict build a later sequence reaching the reference's source k-mer gets a separate
  // vertex instead of an edge into the source.
  if (mergeIntoAnyUniqueVertex || next != refSourceIdx) uniqueMergeVertex = uniqueVertices[x];
  // Holds only if no read was threaded before the reference, as a read's unique vertices would
  // already be in the table.
  if (seq.isRef && !mergeIntoAnyUniqueVertex) assert(uniqueMergeVertex == graph.null_vertex());
  Vertex target = uniqueMergeVertex;
  if (target == SeqKmerGraph::null_vertex()) {
    target = newVertex(graph, next);
    // A repeated k-mer is left out, so its next unmatched occurrence gets another vertex. The null
    // check keeps the reference source registered when a duplicate of it is made.
    if (repeatCounts[x] == 0 && uniqueVertices[x] == SeqKmerGraph::null_vertex()) uniqueVertices[x] = target;
  }
  const GRAPH::MultiSampleEdge tmpl = graph.createEdge(seq.isRef, seq.count);
  graph.addOrUpdateEdge(current, target, tmpl);
  return target;
}
