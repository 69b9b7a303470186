// RErovivududa::Engine, the evidence of one trimmed region: the haplotype
// events, the read clips and their mates, the read x haplotype likelihoods on
// the pool, the realignment to each read's best haplotype, the explained
// reads, the area statistics, the haplotype-BAM records and the region dumps,
// handed to call_region; then the area-info row. The steps are the Somavix
// caller's (somatic_region_engine.h); only the read filter, the event and
// haplotype-BAM rules and the call differ.
#include <cstdio>

#include "algo/onco/core/somatic_area_info.h"
#include "algo/onco/core/somatic_hap_bam.h"
#include "algo/onco/core/somatic_locus.h"
#include "algo/onco/core/somatic_region_engine.h"
#include "algo/onco/core/somatic_tables.h"
#include "algo/onco/rerovivududa/rerovivududa.h"
#include "readdata/read/read_clip.h"

void RErovivududa::Engine::filterReads(const std::vector<Allele>& views, const std::vector<ReadClip>& clips,
                                       std::vector<int32_t>& clipstatus, std::vector<double>& likelihoods) {
  admitClips(clips, [this](const ReadClip& c) { return passesBaseRule(c, normal_sample_index_, region_min_map_qual); },
             clipstatus, likelihoods, views.size());
}

// RErovivududa's admission and scoring: filterReads, the run's pair-HMM and pool.
RegionEvidenceRules RErovivududa::Engine::evidenceRules() {
  return {clip_by_minbq,
          min_base_qual & 0xFF,
          2,
          [this](const std::vector<Allele>& views, const std::vector<ReadClip>& clips, std::vector<int32_t>& status,
                 std::vector<double>& lik) { filterReads(views, clips, status, lik); },
          {pair_hmm_, phmm_chunk_size, context_->pool, normal_sample_index_},
          max_error_per_read};
}

void RErovivududa::Engine::pairhmm(const GenomeLoc& A, const std::vector<Allele>& views,
                                   const std::vector<ReadClip>& clips, int32_t D, std::vector<int32_t>& clipstatus,
                                   std::vector<double>& likelihoods) {
  const RegionEvidenceRules rules = evidenceRules();
  scoreRegionClips(A, views, clips, D, rules.admit, rules.scoring, clipstatus, likelihoods);
}

void RErovivududa::Engine::realign(const Haplotype& refHaplotype, const std::vector<Haplotype*>& haplotypes,
                                   const std::vector<Allele>& views, const std::vector<double>& likelihoods,
                                   int32_t D, std::vector<Haplotype*>& ordered, std::vector<ReadClip>& realigned) {
  realignRegionClips(refHaplotype, haplotypes, views, likelihoods, D, context_->pool, ordered, realigned);
}

void RErovivududa::Engine::calcRegion(const GenomeLoc& R, const GenomeLoc& A, const GenomeLoc& H,
                                      const Haplotype& refHaplotype, std::vector<Haplotype*>& haplotypes,
                                      std::list<Read*>& reads, HaplotypeEventMap& events) {
  KnownSiteReaders{dbsnp_cache_.get(), cosmic_caches_, pon_caches_}.load(H.start, H.stop);
  std::vector<Allele> views;
  collectHaplotypeEvents(refHaplotype, haplotypes, somavixEventRules(false), events, views);
  const int32_t D = debugLevelAt(A.contigName, static_cast<uint32_t>(A.start), static_cast<uint32_t>(A.stop));
  RegionEvidence ev;
  gatherRegionEvidence(A, H, refHaplotype, haplotypes, reads, views, D, evidenceRules(), ev);
  AreaInfo all;
  const bool counted =
      area_info_part_file_ != nullptr && calc_area_info(views, haplotypeOrder(haplotypes), ev.likelihoods,
                                                        ev.realigned.list, ev.clipstatus, all, true, true, false,
                                                        tumor_sample_index_);
  const std::string who = owner_->name() + ": calcRegion";
  writeRegionEvidence({hap_bam_part_writer_.get(), who, bam_output_, kRErovivududaHapBamReads}, R.start, refHaplotype,
                      ev.ordered, ev.clips, ev.realigned.list, ev.clipstatus, ev.likelihoods, D, tumor_sample_index_,
                      normal_sample_index_);
  int32_t phase_span = 0;
  call_region(A, refHaplotype, reads, ev.realigned.list, views, D, ev.mates, ev.likelihoods, events, ev.clipstatus,
              phase_span);
  if (counted) {
    all.phase_span = phase_span;
    writeAreaInfoRow(area_info_part_file_, A, all);
  }
}
