// The multi-k-mer assembler: one k-mer graph at the smallest size, turned
// into a k-mer path graph that is grown one k-mer size at a time, each step
// resolving the branch points the reads and the reference support at the
// larger size; its walks become the region's candidate haplotypes.
#pragma once

#include <cstdio>
#include <vector>

#include "algo/assembler/assembler_base.h"
#include "algo/assembler/candidate_path.h"
#include "algo/assembler/kmer_path_graph.h"
#include "algo/assembler/multi_kmer_depth_param.h"
#include "algo/assembler/multi_kmer_read_input.h"
#include "algo/assembler/read_sequence_set.h"

// The outcome of one region; owns its graph and isolated k-mers.
struct MultiKmerAssemblyResult {
  MultiKmerAssemblyResult(int status, GRAPH::KmerPathGraph* graph, std::vector<CandidatePath>* isolated);
  ~MultiKmerAssemblyResult();
  MultiKmerAssemblyResult(const MultiKmerAssemblyResult&) = delete;
  MultiKmerAssemblyResult& operator=(const MultiKmerAssemblyResult&) = delete;

  int status;                                 // FAILED or ASSEMBLED
  GRAPH::KmerPathGraph* pGraph_;              // null when FAILED
  std::vector<CandidatePath>* isolatedKmers;  // null when FAILED
};

class MultiKmerAssembler : public AssemblerBase {
 public:
  MultiKmerAssembler() = default;
  ~MultiKmerAssembler() override = default;

  // Adds the reference haplotype, then the haplotypes of the region's final
  // path graph, to resultSet. readSet must outlive the call.
  void runLocalAssembly(const ReadSequenceSet& readSet, const Haplotype& refHaplotype,
                        AssemblyResultSet& resultSet) override;

  // Copies the depth model and stores the region depth.
  void setParam(const MultiKmerDepthParam& param, int minDp);
  // Raises minKmerSize and pruneFactor for a region at least
  // depthParam.minDepth deep, as far as a variant of allele fraction
  // depthParam.af stays assembled; averageReadLength is the region's average
  // read-run length.
  void adjustForDepth(int averageReadLength);
  // The per-region assembly; a new result owned by the caller.
  MultiKmerAssemblyResult* assembleKmerPathGraph(const ReadSequenceSet& readSet, const Haplotype& refHaplotype);

  // The common read set with this assembler's mismatch masking (activity:
  // one value per reference position of the region).
  static ReadSequenceSet buildReadSequenceSet(const MultiKmerAssembler& assembler, const std::vector<ReadClip>& clips,
                                              const Haplotype& refHaplotype,
                                              const std::vector<Haplotype*>& activeAlleles, FILE* debugFile,
                                              int minKmerSize, const std::vector<double>& activity);

  int minKmerSize = 0;
  int maxKmerSize = 0;
  int maxIndelLength = 0;
  int maxHaplotypes = 16;
  int maxPathVertices = 0;
  int minDp = 0;
  MultiKmerDepthParam depthParam;
  double activityThreshold = 0;
  bool maskMismatches = false;
  bool realignDangling = false;
  bool iterativeCigars = false;

 private:
  bool debugText() const { return debugGraphs || (debugFlags & 4) != 0; }
};
