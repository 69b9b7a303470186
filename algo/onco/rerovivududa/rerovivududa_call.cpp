// RErovivududa::Engine::call_region: per event position of a region the site
// alleles and the reads that count (the steps the Somavix small-variant caller
// shares: buildLocusAlleles, contaminationDownsample, the mate-overlap rule),
// the genotyping, the candidate test, one record per passing site with its
// annotations and filters; at the region's end the event counts, distances,
// multi-event filters and phasing, then the records in position order.
#include <cmath>
#include <limits>
#include <memory>

#include "algo/annotator/phaser.h"
#include "algo/onco/core/somatic_genotyping.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "algo/onco/rerovivududa/rerovivududa_call.h"
#include "readdata/read/read_clip.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_record.h"

namespace {

// fmt of v, or "." when v is not finite.
void addInfoValue(VCFRecord& r, const char* key, double v) {
  if (std::isfinite(v))
    r.addInfoFloat(key, v);
  else
    addInfoG3(r, key, v);
}

void printList(const char* title, const std::vector<double>& v) {
  fprintf(stderr, "%s", title);
  for (double x : v) fprintf(stderr, "\t%.6f", x);
  fprintf(stderr, "\n");
}

}  // namespace

// Relies on locus_ being built for the current site and on read_samples_ and read_mapq_ being
// filled from the same clips, since the arrays are matched by read index.
LocusReads RErovivududa::Engine::siteReads(const std::vector<ReadClip>& clips,
                                           const std::vector<int32_t>& clipstatus) const {
  return siteLocusReads(locus_, clips, read_samples_, read_mapq_, clipstatus, tumor_sample_index_,
                        normal_sample_index_);
}

bool RErovivududa::Engine::call_region_collectAlleles(int32_t p, const LocusInputs& in,
                                                      std::vector<LocusEvent>& events, char*& cursor,
                                                      std::vector<int32_t>& clipstatus) {
  // Debug bit 0x100 turns on the annotators' own traces. The flags are plain switches that guard
  // no other data, so relaxed stores are enough; nothing here turns them off again.
  if ((in.debugLevel & 0x100) != 0)
    for (auto& flag : annotatorDebugFlags) flag.store(true, std::memory_order_relaxed);
  return buildLocusAlleles(p, events, nullptr, in, cursor, clipstatus, locus_);
}

void RErovivududa::Engine::call_region_downsample(const std::vector<ReadClip>& clips,
                                                  const ContaminationSettings& contamination, int32_t debug,
                                                  std::vector<int32_t>& clipstatus) {
  downsampleForContamination(clips, locus_.names, locus_.readLikelihoods, contamination, clipstatus,
                             (debug & 0x100) != 0 ? stderr : nullptr);
}

void RErovivududa::Engine::call_region_removeOverlap(int32_t p, const std::vector<ReadClip>& clips, int32_t debug,
                                                     std::vector<int>& mates, std::vector<int32_t>& clipstatus) {
  // Refreshed before siteReads, which reads both arrays. The leading :: on the next call selects
  // the free function; without it the member of the same name would hide it.
  readSamplesAndMapq(clips, read_samples_, read_mapq_);
  ::call_region_removeOverlap(siteReads(clips, clipstatus), p, mates, clipstatus,
                              (debug & 0x100) != 0 ? stderr : nullptr);
}

// Looks p up in dbSNP and the COSMIC caches. The answer only selects which normal LOD threshold
// call_region uses, and does not reject the site.
bool RErovivududa::Engine::call_region_germlineAtRisk(int32_t p, int32_t debug) {
  std::vector<VCFCache*> cosmic;
  for (auto& c : cosmic_caches_) cosmic.push_back(c.get());
  return isGermlineAtRisk(dbsnp_cache_.get(), cosmic, p, known_scratch_, (debug & 0x100) != 0 ? stderr : nullptr);
}

void RErovivududa::Engine::call_region_annotateDbsnp(int32_t p, VCFRecord& record, const Allele& siteRef,
                                                     const Allele& alt) {
  lookupDbsnpId(dbsnp_cache_.get(), p, record, siteRef, alt, known_scratch_);
}

// For each event position: build alleles, drop reads, genotype, choose one alternate, then fill
// and annotate its record. Region-wide work waits until the loop is over. region_records_ and
// region_infos_ grow together, so index i in both means the same call.
void RErovivududa::Engine::call_region(const GenomeLoc& A, const Haplotype&, std::list<Read*>& reads,
                                       std::vector<ReadClip>& realigned, const std::vector<Allele>& views,
                                       int32_t D, const std::vector<int>& mates, std::vector<double>& likelihoods,
                                       HaplotypeEventMap& events, std::vector<int32_t>& clipstatus,
                                       int32_t& phaseSpan) {
  const size_t nRead = realigned.size(), nHap = views.size();
  const bool hasNormal = normal_sample_index_ != -1;
  const bool trace = (D & 0x100) != 0;
  const std::string& tumorName = owner_->tumor_sample();
  const std::string& normalName = owner_->normal_sample();
  // The arena never grows afterwards: the rebuilt alternates point into it.
  site_arena_.assign(paddedAlleleBytes(A, events) + 1, 0);
  // Taken only after the arena has its final size, since assign can move the storage. The cursor
  // is shared by the sites of the region, so their alternates do not overwrite each other.
  char* cursor = site_arena_.data();
  region_records_.clear();
  region_infos_.clear();
  std::unique_ptr<BuggyPhaser> phaser;
  if (phasing) {
    int refIndex = -1;
    // Stops at the first view marked as reference; refIndex stays -1 if there is none.
    for (size_t h = 0; h < nHap && refIndex < 0; ++h)
      if (views[h].isRef == 1) refIndex = static_cast<int>(h);
    // The phaser gets the address of the vector, not of its elements, so it still works when the
    // vector grows.
    phaser = std::make_unique<BuggyPhaser>(static_cast<int>(nHap), refIndex, &region_records_);
  }
  // A private copy, because the overlap step takes a list it may change while mates is const.
  // Missing entries become -1, meaning no mate.
  mate_links_ = mates;
  mate_links_.resize(nRead, -1);
  clipstatus.resize(nRead, 0);
  readSamplesAndMapq(realigned, read_samples_, read_mapq_);
  read_reverse_.resize(nRead);
  // 0x10 is the SAM flag bit for a read aligned to the reverse strand.
  for (size_t r = 0; r < nRead; ++r) read_reverse_[r] = (realigned[r].read->flag & 0x10) != 0 ? 1 : 0;
  SiteGenotype g;
  StrandValues sv;
  HaplotypeLocusSetup setup =
      haplotypeLocusSetup(realigned, likelihoods, nHap, D, tumor_sample_index_, normal_sample_index_, tumorName,
                          normalName, tumor_contamination_frac, normal_contamination_frac,
                          contamination_downsample_mode);
  setup.contamination.lead = 1e-6;

  for (auto it = events.begin(); it != events.end(); ++it) {
    const int32_t p = it->first;
    // Start is included and stop is not: for a region 100 to 200, events at 100 and 199 are
    // called, 99 and 200 skipped. The unsigned casts turn a negative position into a huge one,
    // which the upper test rejects.
    if (static_cast<uint32_t>(p) < static_cast<uint32_t>(A.start) ||
        static_cast<uint32_t>(p) >= static_cast<uint32_t>(A.stop))
      continue;
    call_region_collectAlleles(p, setup.inputs, it->second, cursor, clipstatus);
    const size_t n = locus_.alts.size();
    if (n == 0) continue;
    // Both steps record their decisions in clipstatus, so they must run before siteReads and
    // genotypeSite, which count reads by those flags.
    call_region_downsample(realigned, setup.contamination, D, clipstatus);
    call_region_removeOverlap(p, realigned, D, mate_links_, clipstatus);

    const LocusReads lr = siteReads(realigned, clipstatus);
    genotypeSite(lr, mate_links_, g);
    if (trace) {
      printList("Calculated allelic fraction :", g.f);
      printList("Calculated tumorGLs :", g.tumorGLs);
      printList("Calculated normalGLs :", g.normalGLs);
    }
    double threshold = -std::numeric_limits<double>::max();
    if (hasNormal) {
      // This threshold only decides on the germline_risk filter further down. Whether a record is
      // made at all depends on min_init_normal_lod: with that at 0.5 and the threshold at 2.2, an
      // NLOD of 1.5 gives a record that carries the filter.
      threshold = call_region_germlineAtRisk(p, D) ? static_cast<double>(min_dbsnp_normal_lod) : min_normal_lod;
      if (trace) fprintf(stderr, "NORMAL_LOD_THRESHOLD %.6f\n", threshold);
    }
    chooseCalledAlt(g, static_cast<double>(min_init_tumor_lod), min_init_normal_lod, hasNormal);
    if (trace) fprintf(stderr, "numPass %d call_alt_idx %d\n", g.numPass, g.callAlt);
    // Leaving here, before emplace_back, keeps the record list and the phaser in step: each record
    // gets one phaser->add.
    if (g.numPass == 0) continue;
    const int m = g.callAlt;
    const size_t mi = static_cast<size_t>(m);

    // The record: the event's own REF and ALT, the anchor from the reference.
    const LocusEvent& e = *locus_.firstEvent[mi];
    // The padding that stretches an event to the site's longest reference is cut off again. With
    // refLength 4, pad 2 and a padded alternate of 3 bases, REF is 2 bases, ALT is 1 and end is p
    // + 2.
    const int32_t ext = e.pad > 0 ? e.pad : 0;
    const int32_t refLength = locus_.refLength - ext;
    // These references hold for this pass only, since the next emplace_back may move the elements.
    VCFRecord& record = region_records_.emplace_back();
    SomaticCallInfo& info = region_infos_.emplace_back();
    record.chrom = A.contigName;
    record.pos = p;
    record.end = p + refLength;
    record.qual = std::numeric_limits<double>::quiet_NaN();
    // The reference window is used only if it covers the whole REF; otherwise the event's own
    // bases serve. The record borrows the pointer, so the bases must stay in place until
    // writeRecord.
    const char* refAt = p >= refStart_ && p + refLength <= refEnd_ ? refBases_.data() + (p - refStart_) : e.ref.bases;
    record.ref = Allele{refAt, refLength, 0};
    record.alt = {Allele{e.alt.bases, e.alt.length - ext, 0}};

    const double tlod = g.tlod(m);
    const double nlod = hasNormal ? g.nlod(m) : 0.0;
    // An NLOD equal to the threshold is not filtered.
    if (hasNormal && threshold > nlod) info.filters.insert("germline_risk");
    // With several passing alternates only the one chosen by chooseCalledAlt is written, marked by
    // this filter.
    if (g.numPass >= 2) info.filters.insert("triallelic_site");
    // Slot 0 of haps belongs to the reference, hence the + 1.
    record.addInfoInt("HCNT", static_cast<int>(locus_.haps[mi + 1].size()));
    if (hasNormal) addInfoValue(record, "NLOD", nlod);
    addInfoValue(record, "TLOD", tlod);

    // A site with two or more passing alternates skips this block, so its record has no strand
    // keys and cannot get strand_artifact.
    if (g.numPass == 1 && filter_strand_bias) {
      strandValues(lr, read_reverse_, m, g.f[mi], owner_->strand_artifact_power(), sv);
      // Any debug bit prints these lines, while the other traces need 0x100.
      if (D != 0) {
        fprintf(stderr, "tumorLOD_FWD depth=%d\n", sv.depthFwd);
        fprintf(stderr, "ref_cnt=%d alt_cnt=%d af=%f\n", sv.refFwd, sv.altFwd, sv.afFwd);
        fprintf(stderr, "tumorLOD_REV depth=%d\n", sv.depthRev);
        fprintf(stderr, "ref_cnt=%d alt_cnt=%d af=%f\n", sv.refRev, sv.altRev, sv.afRev);
        fprintf(stderr, "AF=%.6f tumorSBpower_fwd=%.6f tumorSBpower_rev=%.6f\n", g.f[mi], sv.powerFwd, sv.powerRev);
      }
      addInfoValue(record, "TLOD_FWD", sv.tlodFwd);
      addInfoValue(record, "TLOD_REV", sv.tlodRev);
      record.addInfof("TUMOR_SB_POWER_FWD", "%.3f", sv.powerFwd);
      record.addInfof("TUMOR_SB_POWER_REV", "%.3f", sv.powerRev);
      if (isStrandArtifact(sv, static_cast<double>(min_strand_bias_power), static_cast<double>(min_strand_bias_lod)))
        info.filters.insert("strand_artifact");
    }

    // The reads the annotators see.
    const uint32_t lo = static_cast<uint32_t>(p), hi = static_cast<uint32_t>(p + locus_.refLength);
    // A read is dropped here only if it passed the base filter but has no likelihood, or does not
    // reach the site. With p = 100 and refLength 3 the window is 100 to 102: a read starting at
    // 102 counts, one whose end is 100 does not.
    for (size_t r = 0; r < nRead; ++r) {
      int32_t& s = clipstatus[r];
      const bool modelled = (s & CLIP_PASS_BASE_FILTER) == 0 || (s & CLIP_PASS_LIKELIHOOD) != 0;
      const Read& read = *realigned[r].read;
      if ((s & CLIP_OVERLAP_LOCUS) != 0 && modelled && read.end > lo && read.pos < hi) s |= CLIP_ANNOTATE;
    }
    if (trace) {
      fprintf(stderr, "annotation read likelihoods per allele\n");
      for (const bool tumor : {true, false})
        for (size_t r = 0; r < nRead; ++r) {
          // The outer loop runs twice so that tumor reads are listed before the rest.
          if ((clipstatus[r] & CLIP_ANNOTATE) == 0 || (read_samples_[r] == tumor_sample_index_) != tumor) continue;
          const ReadClip& c = realigned[r];
          fprintf(stderr, "ANN R%zu %s\t%u\t%d\t%s\t%c\n", r, c.read->name, c.refStart + 1, c.length(),
                  c.read->cigarString().c_str(), read_samples_[r] == normal_sample_index_ ? 'N' : 'T');
          printLikelihoodRow(stderr, &locus_.readLikelihoods[r * (n + 1)], n + 1);
        }
    }

    // The genotypes are fixed, 0/1 for the tumor and 0/0 for the normal, and are not derived from
    // the likelihoods.
    record.addFormatf(tumorName, "GT", "%s", "0/1");
    if (std::isfinite(g.f[mi]))
      record.addFormatf(tumorName, "AF", "%0.3f", g.f[mi]);
    else
      addFormatG3(record, tumorName, "AF", g.f[mi]);
    info.tumor_af = g.f[mi];
    if (hasNormal) {
      int32_t refCount = 0, altCount = 0;
      normalAlleleCounts(lr, m, refCount, altCount, trace ? stderr : nullptr);
      record.addFormatf(normalName, "GT", "%s", "0/0");
      // Avoids dividing by zero: without confident normal reads no AF is written. With 19
      // reference reads and 1 alternate read, AF is 1 / 20, written as 0.050.
      if (refCount + altCount > 0) {
        info.normal_af = static_cast<double>(altCount) / (refCount + altCount);
        record.addFormatf(normalName, "AF", "%0.3f", info.normal_af);
      }
      if (trace)
        fprintf(stderr, "normalRefCnt=%d normalAltCnt=%d normalF=%f\n", refCount, altCount, info.normal_af);
    }

    // Must precede addCallFilters, which reads the offsets, repeat data and normal evidence that
    // this call stores in info.
    annotateSite(p, record.ref, reads, realigned, locus_.readLikelihoods, locus_.firstEvent, clipstatus, m,
                 locus_.ref, record, info);

    bool panelHit = false;
    for (auto& panel : pon_caches_) {
      // Emptied for each panel, so sites found in one are not taken for hits in the next. The
      // first hit ends the search.
      known_scratch_.clear();
      panel->query(p, p + 1, known_scratch_);
      // Only the position is passed, not the alleles, so the test cannot tell a different variant
      // at p from the called one.
      if (panelHasSite(known_scratch_, p)) {
        panelHit = true;
        break;
      }
    }
    addCallFilters(*this, tlod, panelHit, info);
    call_region_annotateDbsnp(p, record, locus_.ref, locus_.alts[mi]);

    if (phaser != nullptr) {
      // Empties the alternates that were not called but keeps their slots, so indexes into haps
      // still match. This alters locus_, so it has to follow the annotation and the dbSNP lookup.
      for (size_t k = 0; k < n; ++k)
        if (k != mi) locus_.alts[k].length = 0;
      phaser->add(locus_.alts, locus_.haps);
    }
  }

  if (region_records_.empty()) return;
  if (phaser != nullptr) {
    // Phasing works on the finished list and once per sample. It comes before finishRegionRecords
    // and writeRecord, so that its results are in the records when they are written.
    if (tumor_sample_index_ != -1) phaser->phase(tumorName.c_str());
    if (hasNormal) phaser->phase(normalName.c_str());
    // Added to the caller's total, which calcRegion starts at 0 and stores in the area row.
    phaseSpan += phaser->phasedSpan();
  }
  // Needs the complete list, since event counts and distances depend on the other records of the
  // region; no record can be written before this.
  finishRegionRecords(region_records_, region_infos_, detect_pon);
  for (VCFRecord& r : region_records_) writeRecord(r);
  region_records_.clear();
  region_infos_.clear();
}
