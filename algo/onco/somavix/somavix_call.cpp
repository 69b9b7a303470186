// RErovivududaNovo::Engine::call_region: the set-up of a region (allele-text
// buffer, supported haplotypes, phaser) and its locus loop (alleles,
// contamination downsampling, evidence classes, the tumor/normal model and
// the candidate tests); accepted alternates go to buildCall and the region
// ends in finishRegion (somavix_record.cpp, somavix_output.cpp).
#include <cmath>
#include <limits>

#include "algo/onco/core/somatic_area_info.h"
#include "algo/onco/somavix/somavix_algo.h"
#include "base/exception.h"
#include "readdata/read/read_clip.h"
#include "readdata/vcf_cache.h"

// With given alleles each alternate passes whatever its LODs. Otherwise the tumor LOD must reach
// min_init_tumor_lod and, when there is a normal sample (normal_index_ is not -1), the normal LOD
// must reach min_init_normal_lod.
bool RErovivududaNovo::Engine::passesCandidateTest(const TNInfo& info, int a) const {
  if (given_ != nullptr) return true;
  // Written as a negated >= so that a NaN tumor LOD fails; a plain < would let it through.
  if (!(info.tlod(a) >= min_init_tumor_lod)) return false;
  return normal_index_ == -1 || info.nlod(a) >= min_init_normal_lod;
}

// Each locus passes through the same chain: the alleles are built, flag bits in clipstatus pick
// the reads, computeTNInfo scores them, passesCandidateTest filters the alternates and buildCall
// takes the rest. The flags have to be set before the scoring, which selects reads by them.
void RErovivududaNovo::Engine::call_region(const GenomeLoc& A, const Haplotype&, std::list<Read*>& reads,
                                           std::vector<ReadClip>& realigned, const std::vector<Allele>& views,
                                           const AreaInfo& tumor, const AreaInfo& normal, int32_t D,
                                           const std::vector<int>& mate_index, std::vector<double>& likelihoods,
                                           SomaticEventMap& events, std::vector<int32_t>& clipstatus,
                                           int32_t& phase_span) {
  const size_t nRead = realigned.size(), nHap = views.size();
  FILE* debug = (D & 0x100) != 0 ? stderr : nullptr;
  // Set-up: the buffer never grows afterwards, the rebuilt alternates point into it.
  byte_buffer_.assign(alleleTextSize(A, events) + 1, 0);
  char* cursor = byte_buffer_.data();
  const char* const bufferEnd = byte_buffer_.data() + byte_buffer_.size();
  selectSupportedHaplotypes(nRead, nHap, likelihoods, selected_haplotypes_, prune_factor);
  region_records_.clear();
  region_infos_.clear();
  region_ = RegionView{&reads, &realigned, &clipstatus, tumor.entropy, normal.entropy};
  std::vector<Haplotype*> hapList(nHap, nullptr);  // the phaser reads only the count
  if (phasing) phaser_ = std::make_unique<BuggyTNPhaser>(&hapList, &region_records_, &selected_haplotypes_);
  mate_links_ = mate_index;
  // Gives one entry per realigned read: a shorter list is padded with -1, a longer one is cut.
  // With 5 reads and 3 entries, the last two become -1.
  mate_links_.resize(nRead, -1);
  clipstatus.resize(nRead, 0);
  readSamplesAndMapq(realigned, read_samples_, read_mapq_);
  std::vector<VCFCache*> cosmic;
  for (auto& c : cosmic_readers_) cosmic.push_back(c.get());

  HaplotypeLocusSetup setup =
      haplotypeLocusSetup(realigned, likelihoods, nHap, D, tumor_index_, normal_index_, owner_->tumor_sample(),
                          owner_->normal_sample(), tumor_contamination_frac, normal_contamination_frac,
                          contamination_downsample_mode);
  // A reference, not a copy: refAtPos, set anew for each locus below, reaches buildLocusAlleles
  // through it.
  LocusInputs& in = setup.inputs;
  in.givenOpensOnly = given_ != nullptr;
  const ContaminationSettings& contamination = setup.contamination;
  const bool tumorOnly = normal_index_ == -1;
  const int synMode = novo_param_.syn_mode;
  TNInfo info, infoLowMq;
  AcceptedAllele accepted;

  // A is half-open: for 100 to 200, events at 100 up to 199 are visited and one at 200 is left
  // out.
  for (auto it = events.lower_bound(A.start); it != events.end() && it->first < A.stop; ++it) {
    const int32_t pos = it->first;
    // Null when pos lies outside the loaded reference bases; otherwise with refStart_ 1000 and pos
    // 1005 it points at base 5.
    in.refAtPos = pos >= refStart_ && pos < refEnd_ ? refBases_.data() + (pos - refStart_) : nullptr;
    if (debug != nullptr)
      for (auto& flag : annotatorDebugFlags) flag.store(true, std::memory_order_relaxed);
    // Checked before the texts are written: the buffer must not move or overflow.
    if (locusTextSize(events, pos, pos + 1, true) > static_cast<size_t>(bufferEnd - cursor))
      throw RuntimeError(owner_->name() + ": call_region: internal error: allele text beyond its buffer");
    const bool reached = buildLocusAlleles(pos, it->second, nullptr, in, cursor, clipstatus, locus_);
    // With given alleles an unreached locus goes on, and only an empty alternate list ends it.
    if (!reached && given_ == nullptr) continue;
    const size_t nAlt = locus_.alts.size();
    if (nAlt == 0) continue;
    // Has to come before the overlap step, whose loop for a nonzero synMode admits only reads
    // carrying CLIP_PASS_DOWNSAMPLE.
    downsampleForContamination(realigned, locus_.names, locus_.readLikelihoods, contamination, clipstatus, debug);
    const LocusReads lr =
        siteLocusReads(locus_, realigned, read_samples_, read_mapq_, clipstatus, tumor_index_, normal_index_);
    if (synMode == 0) {
      call_region_removeOverlap(lr, pos, mate_links_, clipstatus, debug);
    } else {
      // No overlap is resolved here. A downsampled-in read gets the LOWMQ flag whatever its
      // mapping quality, and the stricter flag only from min_map_qual on: with a minimum of 20, a
      // read of quality 10 counts in infoLowMq but not in info.
      for (size_t r = 0; r < nRead; ++r) {
        if ((clipstatus[r] & CLIP_PASS_DOWNSAMPLE) == 0) continue;
        clipstatus[r] |= CLIP_ALLELE_PASS_OVERLAP_LOWMQ;
        if (read_mapq_[r] >= min_map_qual) clipstatus[r] |= CLIP_ALLELE_PASS_OVERLAP;
      }
    }
    const int n = static_cast<int>(nAlt);
    // Recomputes both tables from a reset, so the triallelic recount replaces the first result and
    // does not add to it.
    const auto fill = [&](bool triallelic) {
      const char* suffix = triallelic ? " at triallelic sites" : "";
      info.reset(n);
      infoLowMq.reset(n);
      if (debug != nullptr) fprintf(debug, "Calculat TNInfo for CLIP_ALLELE_PASS_OVERLAP%s:\n", suffix);
      computeTNInfo(lr, CLIP_ALLELE_PASS_OVERLAP, info, triallelic, novo_param_.tumor_af_floor,
                    novo_param_.nlodf_af_floor, debug);
      if (debug != nullptr) fprintf(debug, "Calculat TNInfo for CLIP_ALLELE_PASS_OVERLAP_LOWMQ%s:\n", suffix);
      computeTNInfo(lr, CLIP_ALLELE_PASS_OVERLAP_LOWMQ, infoLowMq, triallelic, novo_param_.tumor_af_floor,
                    novo_param_.nlodf_af_floor, debug);
    };
    fill(false);
    // The normal-LOD threshold.
    bool atRisk = false;
    // Without a normal sample this stays the lowest double, a bound that no finite LOD falls
    // below. The loop does not apply the threshold itself; it goes to buildCall with the accepted
    // alternate.
    double threshold = std::numeric_limits<double>::lowest();
    if (!tumorOnly) {
      atRisk = isGermlineAtRisk(dbsnp_reader_.get(), cosmic, pos, known_scratch_, debug);
      threshold = atRisk ? min_dbsnp_normal_lod : min_normal_lod;
      if (debug != nullptr) fprintf(debug, "NORMAL_LOD_THRESHOLD %.6f\n", threshold);
    }
    // The candidate test; a failing alternate leaves the triallelic recount.
    int numPass = 0, callAlt = 0;
    for (int a = 0; a < n; ++a) {
      if (passesCandidateTest(info, a)) {
        ++numPass;
        callAlt = a;
      } else {
        // Length 0 marks the alternate as out; the recount below checks the mark before it counts
        // an alternate again.
        locus_.alts[static_cast<size_t>(a)].length = 0;
      }
    }
    if (debug != nullptr) fprintf(debug, "numPass %d call_alt_idx %d\n", numPass, callAlt);
    if (numPass == 0) continue;
    // With three alternates of which two pass, both tables are recounted and the tests run again
    // on the new LODs, so numPass may fall to 1 or 0.
    if (numPass >= 2) {
      fill(true);
      numPass = callAlt = 0;
      for (int a = 0; a < n; ++a) {
        if (locus_.alts[static_cast<size_t>(a)].length != 0 && passesCandidateTest(info, a)) {
          ++numPass;
          callAlt = a;
        } else {
          locus_.alts[static_cast<size_t>(a)].length = 0;
        }
      }
      if (debug != nullptr) fprintf(debug, "Recalc at triallelic sites, numPass %d call_alt_idx %d\n", numPass, callAlt);
    }
    if (debug != nullptr && numPass >= 1) {
      fprintf(debug, "recover filtered reads\n");
      for (size_t r = 0; r < nRead; ++r) {
        // Prints reads with bit 4 set and bit 1 clear: a status of 4 or 6 is listed, 5 or 1 is
        // not.
        if ((clipstatus[r] & 5) != 4) continue;
        const ReadClip& c = realigned[r];
        fprintf(debug, "%s\t%u\t%d\t%s\t%c\n", c.read->name, c.refStart + 1, c.length(), c.read->cigarString().c_str(),
                read_samples_[r] == normal_index_ ? 'N' : 'T');
      }
      fprintf(debug, "annotation read likelihoods per allele\n");
    }
    // Calls.
    const bool triallelic = numPass > 1;
    for (int a = 0; a < n; ++a) {
      if (!passesCandidateTest(info, a)) continue;
      // Starts each alternate from empty counts; with synMode 0 countsLowMq is never filled and
      // keeps its defaults.
      accepted = AcceptedAllele{};
      if (debug != nullptr) fprintf(debug, "calcAltRefCnt for CLIP_ALLELE_PASS_OVERLAP:\n");
      calcAltRefCnt(lr, CLIP_ALLELE_PASS_OVERLAP, a, accepted.counts, triallelic, novo_param_.hc_sig_factor, debug);
      if (synMode != 0) {
        if (debug != nullptr) fprintf(debug, "calcAltRefCnt for CLIP_ALLELE_PASS_OVERLAP_LOWMQ:\n");
        calcAltRefCnt(lr, CLIP_ALLELE_PASS_OVERLAP_LOWMQ, a, accepted.countsLowMq, triallelic,
                      novo_param_.hc_sig_factor, debug);
      }
      // An alternate without a single counted reference or alternate read is dropped, unless
      // alleles are given.
      if (info.refCount[static_cast<size_t>(a)] + info.altCount[static_cast<size_t>(a)] == 0 && given_ == nullptr)
        continue;
      accepted.pos = pos;
      accepted.alt = a;
      accepted.numPass = numPass;
      accepted.germlineAtRisk = atRisk;
      accepted.normalLodThreshold = threshold;
      // Points at tables that the next locus overwrites, so whatever must outlast this locus has
      // to be copied out of them.
      accepted.info = &info;
      accepted.infoLowMq = &infoLowMq;
      buildCall(accepted);
    }
  }
  // Runs once after the last locus, also when no locus gave a call.
  finishRegion(phase_span);
}
