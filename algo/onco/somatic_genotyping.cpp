// Somatic genotyping of a trimmed region: per event position the locus
// alleles, the tumor and normal log odds, the kept alternates and the record.
#include "algo/onco/onco2_algo.h"

void VEverazerava2::Engine::zurudureVegion(const GenomeLoc&, const Haplotype&, std::list<Read*>&,
                                           std::vector<ReadClip>&, const std::vector<Allele>&, int32_t,
                                           std::vector<double>&, HaplotypeEventMap&, const SomaticEventMap&,
                                           std::vector<int32_t>&, int32_t&) {
  // Records are written here once the genotyping lands.
}
