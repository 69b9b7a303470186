// RErovivududaNovo::Engine: the record of one accepted alternate (REF and
// ALT without the locus padding, the likelihood ratios, fractions and depths
// of both samples, the annotators' values, the per-call filters, the dbSNP
// ID and QUAL) and the annotation context its annotators read.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "algo/annotator/annotator.h"
#include "algo/onco/core/somatic_genotyping.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "algo/onco/somavix/somavix_algo.h"
#include "readdata/read/read_clip.h"
#include "readdata/vcf_cache.h"

namespace {

// fmt of v, or "." when v is not finite (no "nan" or "inf" in a record).
void addInfoFinite(VCFRecord& r, const char* key, const char* fmt, double v) {
  if (std::isfinite(v))
    r.addInfof(key, fmt, v);
  else
    r.addInfof(key, "%s", ".");
}
void addFormatFinite(VCFRecord& r, const std::string& sample, const char* key, const char* fmt, double v) {
  if (std::isfinite(v))
    r.addFormatf(sample, key, fmt, v);
  else
    r.addFormatf(sample, key, "%s", ".");
}

// FORMAT AF, AFDP, ALTHC and DPHC of one sample, each name followed by suffix.
void addDepthValues(VCFRecord& r, const std::string& sample, const std::string& suffix, double af, int32_t afdp,
                    int32_t althc, int32_t dphc) {
  addFormatFinite(r, sample, ("AF" + suffix).c_str(), "%0.3f", af);
  r.addFormatInt(sample, "AFDP" + suffix, afdp);
  r.addFormatInt(sample, "ALTHC" + suffix, althc);
  r.addFormatInt(sample, "DPHC" + suffix, dphc);
}

}  // namespace

// Reads the margins as log10 odds: a and b are the odds against the call from tumor and normal, p
// combines them, and QUAL is p on the Phred scale. A tlodMargin of 3 without a normal gives a =
// 0.001 and QUAL 30.0; a nlodMargin of 3 on top gives a + b = 0.002 and QUAL 27.0.
double somavixQual(double tlodMargin, double nlodMargin, bool hasNormal) {
  const double a = std::pow(10.0, -tlodMargin), b = hasNormal ? std::pow(10.0, -nlodMargin) : 0.0;
  const double p = (a + b) / (1 + a + b);
  // Large margins underflow to p = 0, where log10 would make QUAL infinite. The limit of the
  // formula stands in: a tlodMargin of 400 without a normal gives 4000.
  return p == 0 ? 10 * tlodMargin : -10 * std::log10(p);
}

// Lends the locus and read data to the annotators by address and copies what they leave in the
// context to info. CLIP_ANNOTATE must already be set for this very call, because the bit decides
// which likelihood rows keep their reference value.
void RErovivududaNovo::Engine::annotateCall(int32_t pos, const Allele& ref, int32_t R, VCFRecord& record,
                                            CallInfo& info) {
  std::vector<double>& rows = locus_.readLikelihoods;
  std::vector<Allele>& alts = locus_.alts;
  const std::vector<int32_t>& status = *region_.clipstatus;
  // A row belongs to one read clip, with the reference in column 0 and alternate k in column k +
  // 1. The loop below puts NaN into column 0 of clips without the bit; with two alternates, the
  // row of clip 4 starts at index 12.
  const size_t width = alts.size() + 1;
  // Neither change is undone: later calls of the locus see both.
  for (size_t r = 0; r < status.size() && (r + 1) * width <= rows.size(); ++r)
    if ((status[r] & CLIP_ANNOTATE) == 0) rows[r * width] = std::numeric_limits<double>::quiet_NaN();
  // The other alternates are emptied, not removed, so that column R + 1 still belongs to the
  // annotated one.
  for (size_t k = 0; k < alts.size(); ++k)
    if (static_cast<int32_t>(k) != R) alts[k].length = 0;

  const std::vector<SampleLikelihoods> noGenotypes(2);
  AnnotationContextTNnovo ctx;
  fillSiteContext(ctx, pos, ref, alts, 0);
  ctx.samples = &noGenotypes;
  ctx.pileup = region_.reads;
  ctx.reads = region_.clips;
  ctx.readLikelihoods = rows.data();
  ctx.alleleCount = &alleleCount_;
  ctx.normalSample = normal_index_;
  ctx.tumorSample = tumor_index_;
  ctx.locusRef = &locus_.ref;
  ctx.events = &locus_.firstEvent;
  ctx.eventIndex = R;
  ctx.readStatus = status.data();
  ctx.statusMask = CLIP_ANNOTATE;
  for (const Annotator* a : *annotators_) a->annotate(record, ctx);

  // Readable only after the loop, since the annotators fill these mutable fields. If none of them
  // does, the repeat unit stays empty and str_contraction cannot fire in buildCall.
  info.normalQss = ctx.normalAltQualSum;
  info.repeatUnitLength = ctx.repeatUnitLength;
  info.repeatUnit = ctx.repeatUnit;
  info.rpaRef = ctx.refRepeatCount;
  info.rpaAlt = ctx.altRepeatCount;
}

// The order matters: the read status bits are set before annotateCall, which depends on them, and
// the filters on the normal quality sum and the repeat counts come after it, because it fills
// those values. QUAL needs the tumor margin computed just before the filters.
void RErovivududaNovo::Engine::buildCall(const AcceptedAllele& call) {
  const int a = call.alt;
  const size_t ai = static_cast<size_t>(a);
  const LocusEvent& e = *locus_.firstEvent[ai];
  const TNInfo& t = *call.info;
  const TNInfo& tl = *call.infoLowMq;
  const bool hasNormal = normal_index_ != -1;
  const bool syn = novo_param_.syn_mode != 0;
  const std::string& tumorName = owner_->tumor_sample();
  const std::string& normalName = owner_->normal_sample();

  VCFRecord& record = region_records_.emplace_back();
  CallInfo& info = region_infos_.emplace_back();
  record.clear();
  // The locus padding off both alleles: the event's own REF and ALT.
  const int32_t pad = std::max(0, std::min(e.pad, std::min(e.ref.length, e.alt.length) - 1));
  // The padding comes off the tail, as the base pointers do not move, and at least one base of the
  // shorter allele stays. With e.pad 3, REF length 5 and ALT length 3, pad is 2, leaving 3 and 1
  // bases.
  const int32_t refLength = e.ref.length - pad;
  record.chrom = context_->shard.contig != nullptr ? context_->shard.contig : "";
  record.pos = call.pos;
  record.end = call.pos + refLength;
  const char* refAt = call.pos >= refStart_ && call.pos < refEnd_ ? refBases_.data() + (call.pos - refStart_) : e.ref.bases;
  record.ref = Allele{refAt, refLength, 0};
  record.alt = {Allele{e.alt.bases, e.alt.length - pad, 0}};
  if (ann_entropy) {
    record.addFormatf(tumorName, "HENTROPY", "%0.3f", region_.tumorEntropy);
    if (hasNormal) record.addFormatf(normalName, "HENTROPY", "%0.3f", region_.normalEntropy);
  }

  info.tlod = t.tlod(a);
  info.nlod = t.nlod(a);
  info.nlodMargin = info.nlod - call.normalLodThreshold;
  if (hasNormal && info.nlod < call.normalLodThreshold) info.filters.insert("germline_risk");
  if (call.numPass > 1) info.filters.insert("triallelic_site");
  record.addFormatf(tumorName, "GT", "%s", "0/1");
  record.addInfoInt("HCNT", static_cast<int>(locus_.haps[ai + 1].size()));
  info.nlodf = t.nlodf(a);
  addInfoFinite(record, "NLOD", "%.2f", info.nlod);
  addInfoFinite(record, "NLODF", "%.2f", info.nlodf);
  addInfoFinite(record, "TLOD", "%.2f", info.tlod);
  if (syn) {
    info.tlodLowmq = tl.tlod(a);
    info.nlodLowmq = tl.nlod(a);
    info.nlodfLowmq = tl.nlodf(a);
    addInfoFinite(record, "TLODLOWMQ", "%.2f", info.tlodLowmq);
    addInfoFinite(record, "NLODLOWMQ", "%.2f", info.nlodLowmq);
    addInfoFinite(record, "NLODFLOWMQ", "%.2f", info.nlodfLowmq);
  }

  // Tumor evidence.
  const auto depthOf = [ai](const TNInfo& x) { return x.depth != 0 ? x.depth : x.refCount[ai] + x.altCount[ai]; };
  info.af = t.af[ai];
  info.afdp = depthOf(t);
  // Slots of counts as used here: 0 and 6 are ALTHC and DPHC of the tumor, 4 and 8 those of the
  // normal, 2 and 7 the normal's alternate count and depth. countsLowMq is read with the same
  // layout.
  info.althc = call.counts[0];
  addDepthValues(record, tumorName, "", info.af, info.afdp, info.althc, call.counts[6]);
  if (syn) {
    info.afLowmq = tl.af[ai];
    info.afdpLowmq = depthOf(tl);
    info.althcLowmq = call.countsLowMq[0];
    addDepthValues(record, tumorName, "LOWMQ", info.afLowmq, info.afdpLowmq, info.althcLowmq, call.countsLowMq[6]);
  }

  // The reads the annotators see: those at the locus over the record's span.
  std::vector<int32_t>& status = *region_.clipstatus;
  const std::vector<ReadClip>& clips = *region_.clips;
  for (size_t r = 0; r < status.size() && r < clips.size(); ++r) {
    int32_t& s = status[r];
    // The status words outlive one call, so a bit left by the previous alternate has to go first.
    s &= ~CLIP_ANNOTATE;
    // False just for a clip that passed the base filter but not the likelihood step; a clip that
    // failed the base filter still counts as modelled.
    const bool modelled = (s & (CLIP_PASS_BASE_FILTER | CLIP_PASS_LIKELIHOOD)) != CLIP_PASS_BASE_FILTER;
    // Both spans are half-open: for a record over 100 to 103, a clip starting at 103 does not meet
    // it, while one ending at 101 does.
    const bool meets = static_cast<int32_t>(clips[r].refStart) < record.end &&
                       call.pos < static_cast<int32_t>(clips[r].refEnd);
    if ((s & CLIP_OVERLAP_LOCUS) != 0 && modelled && meets) s |= CLIP_ANNOTATE;
  }

  // Normal evidence.
  const auto fraction = [](int32_t n, int32_t d) { return d < 1 ? 0.0 : static_cast<double>(n) / d; };
  const int32_t n = call.counts[2], d = call.counts[7];
  info.normalAf = fraction(n, d);
  if (hasNormal) {
    info.germlineRisk = call.germlineAtRisk;
    record.addFormatf(normalName, "GT", "%s", "0/0");
    addDepthValues(record, normalName, "", info.normalAf, d, call.counts[4], call.counts[8]);
    info.normalAfdp = d;
    info.normalAlthc = call.counts[4];
    if (syn) {
      const int32_t nl = call.countsLowMq[2], dl = call.countsLowMq[7];
      info.normalAfLowmq = fraction(nl, dl);
      info.normalAfdpLowmq = dl;
      info.normalAlthcLowmq = call.countsLowMq[4];
      addDepthValues(record, normalName, "LOWMQ", info.normalAfLowmq, dl, info.normalAlthcLowmq, call.countsLowMq[8]);
    }
  }
  info.normalAltCount = n;

  annotateCall(call.pos, record.ref, a, record, info);

  // The per-call filters.
  info.tlodMargin = info.tlod - min_tumor_lod;
  if (info.tlod < min_tumor_lod) info.filters.insert("t_lod_fstar");
  if (filter_t_alt_frac > info.af) info.filters.insert("low_t_alt_frac");
  for (auto& panel : pon_readers_) {
    known_scratch_.clear();
    panel->query(call.pos, call.pos + 1, known_scratch_);
    if (panelHasSite(known_scratch_, call.pos)) {
      info.filters.insert("panel_of_normals");
      break;
    }
  }
  if (hasNormal && (n >= max_normal_alt_cnt || info.normalAf >= max_normal_alt_frac) &&
      info.normalQss > max_normal_alt_qsum)
    info.filters.insert("alt_allele_in_normal");
  // Fires on the loss of exactly one unit of two or more bases, such as three copies of AC
  // becoming two; single-base repeats are left out.
  if (filter_str_contraction && info.repeatUnit.size() >= 2 && info.rpaRef - info.rpaAlt == 1)
    info.filters.insert("str_contraction");
  lookupDbsnpId(dbsnp_reader_.get(), call.pos, record, locus_.ref, e.alt, known_scratch_);
  record.qual = somavixQual(info.tlodMargin, info.nlodMargin, hasNormal);
  if (!std::isfinite(record.qual)) record.qual = std::numeric_limits<double>::quiet_NaN();

  // Must follow annotateCall, which emptied the other alternates: the phaser takes an empty allele
  // as not part of the call.
  if (phaser_ != nullptr) phaser_->add(locus_.alts, locus_.haps, info.filters.count("germline_risk") != 0);
}
