// Threads the input sequences of one region, sample by sample, into a k-mer
// graph for one k-mer size: k-mers are handled as dictionary ids, a k-mer
// repeated inside any sequence gets a vertex per occurrence, one unique in
// every sequence gets one shared vertex.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/assembler/kmer_dictionary.h"
#include "algo/assembler/read_sequence_set.h"
#include "algo/assembler/seq_base_graph.h"
#include "base/logger.h"

extern Logger kmerGraphBuilderLogger;

struct SampleSequences {
  const char* sampleName = nullptr;  // told apart by pointer, not text
  std::vector<SequenceKmerIds*> sequences;
};

class ReadSequenceKmerGraphBuilder {
 public:
  using Vertex = GRAPH::SeqKmerGraph::vertex_descriptor;

  // Numbers the k-mers of every sequence at least kmerSize long in
  // dictionary. The dictionary and the sequences are not owned and must
  // outlive the builder and the graphs it builds.
  ReadSequenceKmerGraphBuilder(KmerDictionary& dictionary, const ReadSequenceSet& sequences, int kmerSize,
                               bool startAtKnownKmer, int singleSampleCapacity, bool allowRepeatsInRef);
  ~ReadSequenceKmerGraphBuilder();
  ReadSequenceKmerGraphBuilder(const ReadSequenceKmerGraphBuilder&) = delete;
  ReadSequenceKmerGraphBuilder& operator=(const ReadSequenceKmerGraphBuilder&) = delete;

  // A new graph owned by the caller, or null when the first sequence (the
  // reference) repeats a k-mer and repeats in it are not allowed; the
  // builder then holds no sequences. Bit 0x20 of debugFlags dumps the graph
  // on standard error after every sequence.
  GRAPH::SeqKmerGraph* buildGraph(uint32_t* vertexIdCounter, int debugFlags);
  // The lenient build: every k-mer gets one vertex, repeats become cycles.
  // Never null.
  GRAPH::SeqKmerGraph* buildGraphForMultiKmer(uint32_t* vertexIdCounter, int debugFlags);

  // For every k-mer position i from start to stop - kmerSize of every
  // sequence whose kmerIndex[id] = c is not negative, appends (sequence, i)
  // to lists[c] for the reference and to lists[nonRefOffset + c] otherwise.
  template <class Lists>
  void collectKmerEvidence(const std::vector<int>& kmerIndex, Lists& lists, int nonRefOffset) const {
    for (const SampleSequences& group : sampleGroups)
      for (const SequenceKmerIds* s : group.sequences) {
        const ReadSequence& seq = *s->sequence;
        for (int i = seq.start; i <= seq.stop - kmerSize; ++i) {
          int c = kmerIndex[static_cast<size_t>(s->ids[static_cast<size_t>(i)])];
          if (c < 0) continue;
          lists[static_cast<size_t>(seq.isRef ? c : nonRefOffset + c)].emplace_back(&seq, i);
        }
      }
  }

  int kmerSize;
  int singleSampleCapacity;
  KmerDictionary* dictionary;
  bool built = false;
  int dumpCounter = 0;
  const ReadSequenceSet* sequences;
  std::vector<int> repeatCounts;      // by k-mer id: sequences repeating it
  std::vector<Vertex> uniqueVertices;  // by k-mer id: the shared vertex
  std::vector<int64_t> scratchIds;
  bool increaseCountsBackward = true;
  int refSourceIdx = -1;
  bool allowRepeatsInRef;
  bool startAtKnownKmer;
  bool mergeIntoAnyUniqueVertex = false;
  std::vector<SampleSequences> sampleGroups;

 private:
  void groupSequencesBySample();
  void freeSequences();
  void countRepeatedKmers(const SequenceKmerIds& s);
  GRAPH::SeqKmerGraph* threadAll(GRAPH::SeqKmerGraph* graph, int debugFlags);
  void handleReadSequence(GRAPH::SeqKmerGraph& graph, const SequenceKmerIds& s);
  Vertex newVertex(GRAPH::SeqKmerGraph& graph, int64_t kmerId);
  void countBackward(GRAPH::SeqKmerGraph& graph, Vertex v, const Kmer& kmer, int p, int count);
  Vertex traceNextKmerNotFound(GRAPH::SeqKmerGraph& graph, const ReadSequence& seq, Vertex current,
                               int64_t next);
};
