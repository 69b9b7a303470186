// RErovivududa::Engine, the evidence of one trimmed region: the haplotype
// events, the read clips and their mates, the read x haplotype likelihoods on
// the pool, the realignment to each read's best haplotype, the explained
// reads, the area statistics, the haplotype-BAM records and the region dumps,
// handed to call_region; then the area-info row.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

#include "algo/assembler/haplotype.h"
#include "algo/onco/rerovivududa.h"
#include "algo/onco/somatic_area_info.h"
#include "algo/onco/somatic_hap_bam.h"
#include "algo/onco/somatic_locus.h"
#include "algo/onco/somatic_read_evidence.h"
#include "algo/onco/tn_novo_tables.h"
#include "algo/vcall/hap_bam_writer.h"
#include "algo/vcall/realigned_read_placement.h"
#include "readdata/read/read_clip.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"

namespace {

// The realigned clip list, whose RealignedRead objects go however the region ends.
struct RealignedClips {
  std::vector<ReadClip> list;
  ~RealignedClips() { deleteRealignedReads(list); }
};

}  // namespace

void RErovivududa::Engine::filterReads(const std::vector<Allele>& views, const std::vector<ReadClip>& clips,
                                       std::vector<int32_t>& clipstatus, std::vector<double>& likelihoods) {
  const size_t n = views.size();
  // The excluded mark has its sign set, as the pair-HMM's callers test it.
  const double excluded = -std::numeric_limits<double>::quiet_NaN();
  for (size_t i = 0; i < clips.size(); ++i) {
    const ReadClip& c = clips[i];
    const Read& read = *c.read;
    const int32_t sample = read.readGroup != nullptr ? read.readGroup->sampleIndex : -1;
    bool scoreable = c.queryEnd - c.queryStart >= 30;
    if (scoreable && !(normal_sample_index_ != -1 && sample == normal_sample_index_))
      scoreable = read.mapq >= region_min_map_qual && (read.extraFlags & 1) == 0;  // extra bit 0: badmate
    if (scoreable)
      clipstatus[i] |= CLIP_PASS_BASE_FILTER;
    else if (n > 0)
      likelihoods[i * n] = excluded;
  }
}

void RErovivududa::Engine::pairhmm(const GenomeLoc& A, const std::vector<Allele>& views,
                                   const std::vector<ReadClip>& clips, int32_t D, std::vector<int32_t>& clipstatus,
                                   std::vector<double>& likelihoods) {
  clipstatus.resize(clips.size(), 0);
  likelihoods.resize(clips.size() * views.size(), 0.0);
  if (views.empty()) return;
  filterReads(views, clips, clipstatus, likelihoods);
  scoreAdmittedReads(A, views, clips, D, clipstatus, likelihoods, pair_hmm_, phmm_chunk_size, context_->pool,
                     normal_sample_index_);
}

void RErovivududa::Engine::realign(const Haplotype& refHaplotype, const std::vector<Haplotype*>& haplotypes,
                                   const std::vector<Allele>& views, const std::vector<double>& likelihoods,
                                   int32_t D, std::vector<Haplotype*>& ordered, std::vector<ReadClip>& realigned) {
  ordered = haplotypes;
  if (views.empty() || likelihoods.size() < realigned.size() * views.size()) return;
  ReadRealignment how;
  how.lead = 0.0001;
  how.checkLengths = (D & 16) != 0;
  realignReads(haplotypes, likelihoods.data(), refHaplotype, realigned, how, context_->pool);
}

void RErovivududa::Engine::calcRegion(const GenomeLoc& R, const GenomeLoc& A, const GenomeLoc& H,
                                      const Haplotype& refHaplotype, std::vector<Haplotype*>& haplotypes,
                                      std::list<Read*>& reads, HaplotypeEventMap& events) {
  // 1. Known sites over H.
  if (dbsnp_cache_ != nullptr) dbsnp_cache_->load(H.start, H.stop);
  for (auto& r : cosmic_caches_) r->load(H.start, H.stop);
  for (auto& r : pon_caches_) r->load(H.start, H.stop);
  // 2. Haplotype events.
  std::vector<Allele> views;
  collectHaplotypeEvents(refHaplotype, haplotypes, somavixEventRules(false), events, views);
  const size_t n = views.size();
  // 3. Clips over H and their mates.
  std::vector<ReadClip> clips;
  std::vector<int> mates;
  const uint32_t hs = static_cast<uint32_t>(H.start), he = static_cast<uint32_t>(H.stop);
  if (clip_by_minbq) {
    collectReadClips(hs, he, min_base_qual & 0xFF, reads, clips, 2);
    mateIndexes(clips, mates);
  } else {
    findMateClips(hs, he, reads, clips, mates);
  }
  const size_t m = clips.size();
  // 4. The clips (bit 32).
  const int32_t D = debugLevelAt(A.contigName, static_cast<uint32_t>(A.start), static_cast<uint32_t>(A.stop));
  if ((D & 32) != 0)
    for (size_t i = 0; i < m; ++i) {
      const ReadClip& c = clips[i];
      dumpReadClip(stderr, static_cast<int>(i), *c.read, c.refStart, c.queryStart, c.queryEnd, c.read->getQual(),
                   normal_sample_index_);
    }
  // 5. Likelihoods.
  std::vector<int32_t> clipstatus;
  std::vector<double> likelihoods;
  pairhmm(A, views, clips, D, clipstatus, likelihoods);
  // 6. Realignment, on a copy of the clips.
  RealignedClips realigned;
  realigned.list = clips;
  std::vector<Haplotype*> ordered;
  realign(refHaplotype, haplotypes, views, likelihoods, D, ordered, realigned.list);
  // 7. Reads some haplotype explains.
  for (size_t i = 0; i < m && n > 0; ++i) {
    const double* row = &likelihoods[i * n];
    if (!std::isnan(row[0]) && wellModelled(row, n, clips[i].length(), max_error_per_read))
      clipstatus[i] |= CLIP_PASS_LIKELIHOOD;
  }
  // 8. Haplotypes by decreasing score; equal scores keep their index order.
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return haplotypes[static_cast<size_t>(a)]->score > haplotypes[static_cast<size_t>(b)]->score;
  });
  // 9. Area statistics over every read.
  AreaInfo all;
  bool counted = false;
  if (area_info_part_file_ != nullptr)
    counted = calc_area_info(views, order, likelihoods, realigned.list, clipstatus, all, true, true, false,
                             tumor_sample_index_);
  // 10. Haplotype BAM.
  if (hap_bam_part_writer_ != nullptr && m > 0) {
    const std::vector<const Haplotype*> list(ordered.begin(), ordered.end());
    queueRegionHapBam(*hap_bam_part_writer_, owner_->name() + ": calcRegion", bam_output_, R.start, refHaplotype,
                      list, clips, realigned.list, clipstatus, likelihoods, kRErovivududaHapBamReads);
  }
  // 11. Haplotypes and realigned reads (bit 16).
  if ((D & 16) != 0)
    dumpRealignedRegion(stderr, ordered, realigned.list, clipstatus, likelihoods, tumor_sample_index_,
                        normal_sample_index_);
  // 12. The caller proper.
  int32_t phase_span = 0;
  call_region(A, refHaplotype, reads, realigned.list, views, D, mates, likelihoods, events, clipstatus, phase_span);
  // 13. The area-info row.
  if (area_info_part_file_ != nullptr && counted) {
    all.phase_span = phase_span;
    writeAreaInfoRow(area_info_part_file_, A, all);
  }
}

void RErovivududa::Engine::call_region(const GenomeLoc&, const Haplotype&, std::list<Read*>&, std::vector<ReadClip>&,
                                       const std::vector<Allele>&, int32_t, const std::vector<int>&,
                                       std::vector<double>&, HaplotypeEventMap&, std::vector<int32_t>&, int32_t&) {}
