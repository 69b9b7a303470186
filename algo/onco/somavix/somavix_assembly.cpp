// RErovivududaNovoBase::Engine, local assembly and trimming of one active
// region: the Somavix settings of the shared steps (somatic_region_steps.h),
// read threading with its pruning options, given alleles as haplotypes read
// threading starts from.
#include "algo/assembler/assembly_result_set.h"
#include "algo/onco/core/somatic_region_steps.h"
#include "algo/onco/somavix/somavix_algo.h"

// Copies the engine's options into one RegionAssembly and leaves the work to the shared step,
// which receives result by reference. kmerSizes is a pointer to the engine's own list, not a copy,
// so that list must stay unchanged during the call.
void RErovivududaNovoBase::Engine::assembleRegion(const GenomeLoc& X, const Haplotype& refHaplotype,
                                                  const std::vector<ReadClip>& clips, AssemblyResultSet& result,
                                                  int32_t depth, const SomaticEventMap& events) {
  RegionAssembly s;
  s.assembleMode = assemble_mode;
  s.resampleDepth = resample_depth;
  s.kmerSizes = &kmer_sizes;
  s.pruneFactor = prune_factor;
  s.minBaseQual = min_base_qual_asm;
  // A prune_factor of 0 selects adaptive pruning; with 2, for example, adaptivePruning is false
  // and pruneFactor is 2. The settings below are copied in either case.
  s.adaptivePruning = prune_factor == 0;
  s.pruneInitialErrorRate = prune_init_err;
  s.pruneMinLod = prune_min_lod;
  s.pruneMinSeedLod = prune_min_seed_lod;
  s.pruneMaxVariants = prune_max_variants;
  // Designated initializers must follow the order in which FeatureGraphParam declares its fields,
  // so a new option has to go in at its declared place. A field not named here keeps its default.
  s.featureGraph = FeatureGraphParam{.minReadLength = fg_min_read_len,
                                     .minMapQual = fg_min_map_qual,
                                     .minBaseQual = fg_min_base_qual,
                                     .minDepth = fg_min_depth,
                                     .minIndelSupport = fg_min_indel_support,
                                     .minIndelRatio = fg_min_indel_ratio,
                                     .minSnpSupport = fg_min_snp_support,
                                     .minSnpRatio = fg_min_snp_ratio,
                                     .minScaffoldSupport = fg_min_scaffold_support,
                                     .maxHaplotype = fg_max_haplotype,
                                     .realignHaplotype = fg_realign_haplotypes,
                                     .extendSoftclip = fg_extend_softclip,
                                     .extendSoftclipThresh = fg_extend_softclip_thresh};
  assembleSomaticRegion(s, X, refHaplotype, clips, result, depth, events);
}

// Trims with the owner's pads, which are the same for all engines: 150 for indels, 50 for SNVs
// after setUp(), 75 for repeats and a region extension of 25. A, H and trimmed are non-const
// references through which the shared step can hand back its results.
void RErovivududaNovoBase::Engine::trimRegion(const GenomeLoc& R, const AssemblyResultSet& result,
                                              const Haplotype& refHaplotype, GenomeLoc& A, GenomeLoc& H,
                                              std::vector<Haplotype*>& trimmed) {
  trimSomaticRegion(owner_->trimmer(), R, result, refHaplotype, A, H, trimmed);
}
