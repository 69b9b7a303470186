// The last step of the multi-k-mer assembler: the walks of its final k-mer
// path graph become haplotypes with CIGARs against the reference. A walk that
// stops short of either reference end (dangling) is first placed on the
// reference, or on a haplotype found earlier, by local alignment and then
// completed with the bases around it.
#pragma once

#include <vector>

#include "algo/assembler/assembly_result_set.h"
#include "algo/assembler/candidate_path.h"
#include "algo/assembler/haplotype.h"
#include "algo/assembler/kmer_path_graph.h"
#include "algo/assembler/read_sequence_set.h"
#include "algo/assembler/sw/sw_engine.h"

// The assembler settings the step reads.
struct PathHaplotypeSettings {
  int debugFlags = 0;  // bit 4: diagnostic lines on standard error
  int minKmerSize = 0;  // only printed
  int maxHaplotypes = 16;
  bool realignDangling = false;
  bool iterativeCigars = false;
};

// Local alignment of dangling walks: match 1, mismatch -4, open -6, extend -1.
extern const SMITHWATERMAN::SWParameters danglingSwParameters;

// Enumerates the graph's walks, appends the isolated k-mers (may be null),
// keeps the maxHaplotypes walks that best explain readSequenceSet when there
// are more (unless reads x walks exceeds 99,999,999), and adds a haplotype
// with a CIGAR for each walk that can be placed to assemblyResultSet, which
// must already hold the reference haplotype.
void addPathHaplotypes(const PathHaplotypeSettings& settings, const GRAPH::KmerPathGraph& pathGraph,
                       const std::vector<CandidatePath>* isolatedKmers, const Haplotype& refHaplotype,
                       AssemblyResultSet& assemblyResultSet, const ReadSequenceSet& readSequenceSet);

// Every walk once against the reference: dangling walks are completed with
// the reference bases around their local alignment (or realigned when
// realignDangling), then all are aligned in one batch; walks whose CIGAR is
// unusable or does not span the whole reference are dropped. May empty the
// bases of walks it drops.
void computeCigar(const PathHaplotypeSettings& settings, std::vector<CandidatePath>& paths,
                  const Haplotype& refHaplotype, AssemblyResultSet& assemblyResultSet);

// Grows the set one haplotype a round: each remaining walk is aligned to the
// newest haplotype, and the best alignment so far over all haplotypes wins
// (complete walks before dangling ones). A winner whose realignment fails
// leaves the competition. assemblyResultSet must hold only the reference.
void computeCigarIterative(const PathHaplotypeSettings& settings, std::vector<CandidatePath>& paths,
                           const Haplotype& refHaplotype, AssemblyResultSet& assemblyResultSet);

// Re-derives haplotype's CIGAR against refHaplotype by comparing the bases
// along the old one: mismatches stay inside M, differing stretches become
// the indel their lengths imply, a difference at either end of the haplotype
// a soft clip (moving the start for a leading one). Sets the stop.
void normalizeHapCigar(Haplotype& haplotype, const Haplotype& refHaplotype);
