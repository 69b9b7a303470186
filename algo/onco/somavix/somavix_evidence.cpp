// RErovivududaNovoBase::Engine, the evidence of one trimmed region: the
// haplotype events, the read clips and their mates, the read x haplotype
// likelihoods, the realignment through each read's best haplotype, the
// poor-read test, the area statistics, the haplotype-BAM records and the
// region dumps, handed to call_region; then the area-info row.
#include <cstdio>

#include "algo/onco/core/somatic_area_info.h"
#include "algo/onco/core/somatic_hap_bam.h"
#include "algo/onco/core/somatic_locus.h"
#include "algo/onco/core/somatic_region_engine.h"
#include "algo/onco/core/somatic_tables.h"
#include "algo/onco/somavix/somavix_algo.h"
#include "readdata/read/read_clip.h"

// The Somavix admission (admitReads) and scoring: the run's pair-HMM and pool.
RegionEvidenceRules RErovivududaNovoBase::Engine::evidenceRules() {
  // The mask keeps the low eight bits of min_base_qual: 10 stays 10, 266 becomes 10 and -1 becomes
  // 255. The admission callback captures this, so the rules must not outlive the engine; it passes
  // views.size() as the row width, one likelihood column per haplotype.
  return {clip_by_minbq,
          min_base_qual & 0xFF,
          read_clip_flags,
          [this](const std::vector<Allele>& views, const std::vector<ReadClip>& clips, std::vector<int32_t>& status,
                 std::vector<double>& lik) { admitReads(clips, status, lik, views.size()); },
          {pair_hmm_, phmm_chunk_size, context_->pool, normal_index_},
          max_error_per_read};
}

// Scores clips with the admission and scoring of evidenceRules, the same rules calcRegion hands to
// gatherRegionEvidence, so a change to them reaches both paths.
void RErovivududaNovoBase::Engine::pairhmm(const GenomeLoc& A, const std::vector<Allele>& views,
                                           const std::vector<ReadClip>& clips, int32_t D,
                                           std::vector<int32_t>& clipstatus, std::vector<double>& likelihoods) {
  const RegionEvidenceRules rules = evidenceRules();
  scoreRegionClips(A, views, clips, D, rules.admit, rules.scoring, clipstatus, likelihoods);
}

// Adds only the run's thread pool; the results come back in ordered and realigned.
void RErovivududaNovoBase::Engine::realign(const Haplotype& refHaplotype, const std::vector<Haplotype*>& haplotypes,
                                           const std::vector<Allele>& views, const std::vector<double>& likelihoods,
                                           int32_t D, std::vector<Haplotype*>& ordered,
                                           std::vector<ReadClip>& realigned) {
  realignRegionClips(refHaplotype, haplotypes, views, likelihoods, D, context_->pool, ordered, realigned);
}

// The spans have separate uses: known sites are loaded over H, calls and the area row cover A, and
// R gives only the start passed to writeRegionEvidence.
void RErovivududaNovoBase::Engine::calcRegion(const GenomeLoc& R, const GenomeLoc& A, const GenomeLoc& H,
                                              const Haplotype& refHaplotype, std::vector<Haplotype*>& haplotypes,
                                              std::list<Read*>& reads, SomaticEventMap& events) {
  // Has to come before call_region, whose germline-risk test looks up sites through these same
  // readers.
  KnownSiteReaders{dbsnp_reader_.get(), cosmic_readers_, pon_readers_}.load(H.start, H.stop);
  // With given alleles, events only at their positions.
  std::vector<Allele> views;
  collectHaplotypeEvents(refHaplotype, haplotypes, somavixEventRules(given_ != nullptr), events, views);
  // The level is looked up for the span of A; its 0x100 bit turns on the trace in call_region.
  const int32_t D = debugLevelAt(A.contigName, static_cast<uint32_t>(A.start), static_cast<uint32_t>(A.stop));
  RegionEvidence ev;
  gatherRegionEvidence(A, H, refHaplotype, haplotypes, reads, views, D, evidenceRules(), ev);
  // The area statistics of all reads (the row), and per sample for the entropy annotation.
  const std::vector<int> order = haplotypeOrder(haplotypes);
  // A read-only name for the list in ev, not a copy; call_region gets the same list as writable.
  const std::vector<ReadClip>& realigned = ev.realigned.list;
  AreaInfo all, tumor, normal;
  // Without an area-info stream the && skips the calculation, and counted stays false. A false
  // return from calc_area_info likewise leaves the region without a row.
  const bool counted =
      area_info_stream_ != nullptr &&
      calc_area_info(views, order, ev.likelihoods, realigned, ev.clipstatus, all, true, true, false, tumor_index_);
  // The two flags after the output choose the samples: true, false for the tumor and false, true
  // for the normal. When ann_entropy is off, both keep their defaults, and call_region copies
  // their entropy as it is.
  if (ann_entropy) {
    calc_area_info(views, order, ev.likelihoods, realigned, ev.clipstatus, tumor, true, false, false, tumor_index_);
    calc_area_info(views, order, ev.likelihoods, realigned, ev.clipstatus, normal, false, true, false, tumor_index_);
  }
  const std::string who = owner_->name() + ": calcRegion";
  // Written before call_region, which goes on to change clipstatus locus by locus; the records
  // thus show the reads as the evidence step left them.
  writeRegionEvidence({hap_bam_writer_.get(), who, bam_output_path_, kSomavixHapBamReads}, R.start, refHaplotype,
                      ev.ordered, ev.clips, realigned, ev.clipstatus, ev.likelihoods, D, tumor_index_, normal_index_);
  int32_t phase_span = 0;
  call_region(A, refHaplotype, reads, ev.realigned.list, views, tumor, normal, D, ev.mates, ev.likelihoods, events,
              ev.clipstatus, phase_span);
  // The row waits until call_region has returned, because phase_span is settled only there.
  if (counted) {
    all.phase_span = phase_span;
    writeAreaInfoRow(area_info_stream_, A, all);
  }
}

// Makes no calls and leaves its arguments untouched, so a region that ends here still gets its
// evidence and area row, with phase_span 0.
void RErovivududaNovoBase::Engine::call_region(const GenomeLoc&, const Haplotype&, std::list<Read*>&,
                                               std::vector<ReadClip>&, const std::vector<Allele>&, const AreaInfo&,
                                               const AreaInfo&, int32_t, const std::vector<int>&, std::vector<double>&,
                                               SomaticEventMap&, std::vector<int32_t>&, int32_t&) {}
