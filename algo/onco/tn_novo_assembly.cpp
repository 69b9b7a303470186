// RErovivududaNovoBase::Engine, local assembly and trimming of one active
// region: the assemblers that assemble_mode, the region depth and the given
// alleles choose, the given-allele haplotypes read threading starts from, the
// assembly dumps of dbgloc bit 4 and the trim to the span the haplotypes
// change.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "algo/assembler/assembly_result_set.h"
#include "algo/assembler/feature_graph_assembler.h"
#include "algo/assembler/hap_coverage.h"
#include "algo/assembler/haplotype.h"
#include "algo/assembler/local_assembler.h"
#include "algo/assembler/multi_kmer_assembler.h"
#include "algo/assembler/read_sequence_set.h"
#include "algo/assembler/trimmer.h"
#include "algo/onco/somatic_region.h"
#include "algo/onco/tn_novo_algo.h"
#include "algo/onco/tn_novo_tables.h"
#include "base/logger.h"
#include "base/string_util.h"
#include "readdata/read/read_clip.h"

namespace {

Logger novoLogger("Onco2Algo");

void logAssembly(const std::string& text) { novoLogger.log(kLogInfo, text.c_str()); }

// Looks for the used bases of each clip as an exact substring of each haplotype and prints
// haplotype index and offset. A single mismatch is enough to miss, and a clip with no bases left
// matches at offset 0 everywhere. The coverage table that follows is computed separately by
// evaluateHaplotypes.
void dumpRows(const ReadSequenceSet& set, const AssemblerBase& assembler, const AssemblyResultSet& result,
              const Haplotype& refHaplotype) {
  fprintf(stderr, "read clips matching haps:\n");
  int unmatched = 0;
  for (const ReadSequence& seq : set.sequences) {
    fputs(readSequenceToString(seq).c_str(), stderr);
    const std::string_view bases(seq.bases + seq.start, static_cast<size_t>(std::max(seq.stop - seq.start, 0)));
    bool matched = false;
    for (size_t j = 0; j < result.haplotypes.size(); ++j) {
      const Haplotype& h = *result.haplotypes[j];
      const size_t at = std::string_view(h.bases, h.len).find(bases);
      if (at == std::string_view::npos) continue;
      fprintf(stderr, " (%lu,%ld)", static_cast<unsigned long>(j), static_cast<long>(at));
      matched = true;
    }
    fputc('\n', stderr);
    unmatched += matched ? 0 : 1;
  }
  fprintf(stderr, "Total %d unmatched reads\n", unmatched);
  std::vector<HapCoverInfo> rows;
  evaluateHaplotypes(assembler, set, result.haplotypes, rows);
  fprintf(stderr, "p_cover\tp_distinct\to_distinct\to_cover\n");
  for (const HapCoverInfo& row : rows) {
    fprintf(stderr, "%d\t%d\t%d\t%d\t", row.cumulativeUniqueWeight, row.uniqueWeight, row.initialUniqueWeight,
            row.coveredWeight);
    // The rows need not follow the haplotype order, so the haplotype is fetched through hapIndex.
    result.haplotypes[static_cast<size_t>(row.hapIndex)]->dumpEvents(stderr, refHaplotype, true);
    fputc('\n', stderr);
  }
}

}  // namespace

// Runs up to two assemblers into the same result: first a k-mer based one, then the feature graph,
// which in one mode depends on how many haplotypes the first one left. Without reference bases it
// returns with result unchanged.
void RErovivududaNovoBase::Engine::assembleRegion(const GenomeLoc& X, const Haplotype& refHaplotype,
                                                  const std::vector<ReadClip>& clips, AssemblyResultSet& result,
                                                  int32_t depth, const SomaticEventMap& events) {
  // Nonzero for a region chosen for assembly dumps; the same value goes to the assemblers as their
  // debugFlags.
  const int debug = debugLevelAt(X.contigName, static_cast<uint32_t>(X.start), static_cast<uint32_t>(X.stop)) & 4;
  if (debug != 0) {
    StderrLineLock line;
    fprintf(stderr, "extened active region %s:%u-%u\n", X.contigName, X.start + 1, X.stop);
    fprintf(stderr, "refHaplotype : ");
    refHaplotype.dumpEvents(stderr, refHaplotype, false);
    fputc('\n', stderr);
  }
  const AssemblerChoice choice = chooseAssemblers(assemble_mode, depth, resample_depth, !events.empty());
  const bool threading = choice.readThreading || choice.multiKmer;
  if (debug != 0)
    logAssembly(printfString("%s:%d-%d, %lu reads, doFeatureAssemble=%c doHCAssemble=%c", X.contigName, X.start, X.stop,
                             static_cast<unsigned long>(clips.size()), choice.featureGraph ? 't' : 'f',
                             threading ? 't' : 'f'));
  // Nothing to assemble against without reference bases.
  if (refHaplotype.len == 0) return;
  // An empty k-mer list (the options refuse one) leaves read threading out.
  if (threading && !kmer_sizes.empty()) {
    // The smallest k also governs how the read sequences are built. For sizes 25 and 10, k is 10:
    // MultiKmerAssembler runs with 10 alone, while HCLocalAssembler gets the whole list.
    const int k = *std::min_element(kmer_sizes.begin(), kmer_sizes.end());
    std::unique_ptr<AssemblerBase> assembler;
    if (choice.multiKmer) {
      auto mk = std::make_unique<MultiKmerAssembler>();
      mk->minKmerSize = mk->maxKmerSize = k;
      mk->maxIndelLength = 100;
      mk->maxHaplotypes = 128;
      mk->maxPathVertices = 500;
      mk->setParam(MultiKmerDepthParam(), 10);
      mk->iterativeCigars = true;
      assembler = std::move(mk);
    } else {
      auto hc = std::make_unique<HCLocalAssembler>();
      hc->maxPathsPerGraph = 128;
      hc->recoverDangling = true;
      hc->minDanglingBranchLength = 0;
      hc->kmerSizes = &kmer_sizes;
      // A prune factor of 0 does not mean no pruning here: it switches HCLocalAssembler to its
      // adaptive mode, which the settings below tune.
      hc->adaptivePruning = prune_factor == 0;
      hc->pruneInitialErrorRate = prune_init_err;
      hc->pruneMinLod = prune_min_lod;
      hc->pruneMinSeedLod = prune_min_seed_lod;
      hc->pruneMaxVariants = prune_max_variants;
      assembler = std::move(hc);
    }
    // Set through the base class, so these apply to whichever assembler was chosen above.
    assembler->debugFlags = debug;
    assembler->minBaseQuality = min_base_qual_asm;
    assembler->pruneFactor = prune_factor;
    assembler->maxPruneFactor = 15;
    // given owns the haplotypes and givenList lends their addresses, which stay valid when the
    // unique_ptr is moved. Both have to live until the assembly is done. An allele for which
    // givenAlleleHaplotype returns null is left out of both.
    std::vector<std::unique_ptr<Haplotype>> given;
    std::vector<Haplotype*> givenList;
    for (const auto& [pos, list] : events)
      for (const LocusEvent& e : list)
        if (auto h = givenAlleleHaplotype(refHaplotype, pos, e.ref, e.alt)) {
          givenList.push_back(h.get());
          given.push_back(std::move(h));
        }
    const ReadSequenceSet set =
        buildReadSequenceSet(min_base_qual_asm, clips, refHaplotype, givenList, debug != 0 ? stderr : nullptr, k);
    assembler->runLocalAssembly(set, refHaplotype, result);
    if (debug != 0) {
      logAssembly(printfString("after local assembler, got %d haplotypes on %s:%d-%d",
                               static_cast<int>(result.haplotypes.size()), X.contigName, X.start, X.stop));
      dumpRows(set, *assembler, result, refHaplotype);
    }
    // Releases the first assembler before the feature graph is built; from here on the haplotypes
    // are read from result.
    assembler.reset();
    if (debug != 0)
      logAssembly(printfString("after hc assembler, got %d haplotypes on %s:%d-%d",
                               static_cast<int>(result.haplotypes.size()), X.contigName, X.start, X.stop));
  }
  // In mode 4 the feature graph is also the fallback when the first step left fewer than two
  // haplotypes, so that there is nothing to compare. That includes the case where the k-mer step
  // was skipped and result is still empty.
  const bool featureGraph = assemble_mode == 4 ? choice.featureGraph || result.haplotypes.size() < 2 : choice.featureGraph;
  if (featureGraph) {
    const FeatureGraphParam fg{.minReadLength = fg_min_read_len,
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
    FeatureGraphAssembler assembler;
    // The assembler borrows the parameters by address, so fg has to outlive the colorScaffolds
    // call.
    assembler.param = &fg;
    assembler.debugFlags = debug;
    // Works on the result that may already hold the haplotypes of the first assembler.
    colorScaffolds(assembler, refHaplotype, clips, result);
    if (debug != 0)
      logAssembly(printfString("after fg assembler, got %d haplotypes on %s:%d-%d",
                               static_cast<int>(result.haplotypes.size()), X.contigName, X.start, X.stop));
  }
  if (debug != 0) {
    // Sorts a copy of the pointers, so that switching on the dump does not change the haplotype
    // order later steps see.
    std::vector<Haplotype*> sorted = result.haplotypes;
    stableSortHaplotypes(sorted);
    fprintf(stderr, "haplotype after assembleReads:%zu\n", sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
      StderrLineLock line;
      fprintf(stderr, "%d : ", static_cast<int>(i));
      sorted[i]->dumpEvents(stderr, refHaplotype, true);
      fputc('\n', stderr);
    }
  }
}

// Narrows R to the spans returned in A and H and fills trimmed with the haplotypes for them. An
// empty list is a valid outcome, on which processActiveRegion stops.
void RErovivududaNovoBase::Engine::trimRegion(const GenomeLoc& R, const AssemblyResultSet& result,
                                              const Haplotype& refHaplotype, GenomeLoc& A, GenomeLoc& H,
                                              std::vector<Haplotype*>& trimmed) {
  // The trimming dump has a bit of its own, 32, so it can be switched on without the assembly
  // dumps.
  const bool debug =
      (debugLevelAt(R.contigName, static_cast<uint32_t>(R.start), static_cast<uint32_t>(R.stop)) & 32) != 0;
  // Both spans start as the whole region, so they are defined even where the trimmer leaves them
  // alone.
  A = H = R;
  trimActiveRegion(owner_->trimmer(), R, 100, refHaplotype, result.haplotypes, EventMap(), A, H, trimmed,
                   debug ? stderr : nullptr);
  // Set again after the call, so that the contig name holds whatever the trimmer assigned to the
  // two spans.
  A.contigName = H.contigName = R.contigName;
}
