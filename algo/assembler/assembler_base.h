// The local-assembler interface shared by the read-threading and the
// multi-k-mer assemblers: the settings both read, the outcome codes of one
// k-mer size and the debug graph files.
#pragma once

#include <string>

#include "algo/assembler/seq_base_graph.h"

class AssemblyResultSet;
class Haplotype;
struct ReadSequenceSet;

// Outcome of assembling one k-mer size.
enum AssemblyStatus : int {
  FAILED = 0,         // the reference is shorter than the k-mer size; no graph
  REF_ENDS_LOST = 1,  // the cleaned graph lost its reference source or sink
  ASSEMBLED = 2,
};

class AssemblerBase {
 public:
  virtual ~AssemblerBase() = default;

  // Adds the region's candidate haplotypes, the reference first, to
  // assemblyResultSet (which copies them). The inputs are borrowed.
  virtual void runLocalAssembly(const ReadSequenceSet& readSequenceSet, const Haplotype& refHaplotype,
                                AssemblyResultSet& assemblyResultSet) = 0;

  // Debug graph files. With debugGraphs the dot text goes to the file of that
  // name in the working directory ('/' in the name becomes '_'; a file that
  // cannot be opened is skipped); with bit 4 of debugFlags "C <name>" and the
  // same text go to standard error.
  void dumpKmerGraph(const GRAPH::SeqKmerGraph& graph, const std::string& path) const;
  void dumpSeqGraph(const GRAPH::SeqStringGraph& graph, const std::string& path) const;

  bool debugGraphs = false;
  int debugFlags = 0;
  int minBaseQuality = 10;  // low 8 bits, signed
  int pruneFactor = 2;      // also the dotted-edge threshold of the graph files
  int maxPruneFactor = 15;  // cap of the multi-k-mer assembler's raised prune factor
};
