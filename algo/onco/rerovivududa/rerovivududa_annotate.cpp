// RErovivududa: the annotation of one called allele through the shared
// somatic annotation context, and the size of a region's allele arena.
#include <limits>

#include "algo/annotator/annotator.h"
#include "algo/onco/rerovivududa/rerovivududa.h"
#include "readdata/read/read_clip.h"

// Builds one context for the called allele, runs the annotators over it in list order, and copies
// what they left in the context to info for the later filters. It changes likelihoods in place.
void RErovivududa::Engine::annotateSite(int32_t pos, const Allele& ref, const std::list<Read*>& reads,
                                        const std::vector<ReadClip>& clips, std::vector<double>& likelihoods,
                                        const std::vector<LocusEvent*>& alts, const std::vector<int32_t>& clipstatus,
                                        int32_t altIndex, const Allele& longestRef, VCFRecord& record,
                                        SomaticCallInfo& info) const {
  const size_t width = alts.size() + 1;
  // A read without the informative flag gets NaN in its reference column. Rows are width values
  // long: with 2 alternates width is 3, so read 4 is marked at index 12, provided the table holds
  // at least 15 values.
  for (size_t r = 0; r < clips.size() && r < clipstatus.size(); ++r)
    if ((clipstatus[r] & kClipInformative) == 0 && (r + 1) * width <= likelihoods.size())
      likelihoods[r * width] = std::numeric_limits<double>::quiet_NaN();
  // Only the called alternate takes part.
  std::vector<Allele> alleles;
  alleles.reserve(alts.size());
  // The other alternates are emptied, not erased, so altIndex still points at the called one.
  for (size_t i = 0; i < alts.size(); ++i) {
    alleles.push_back(alts[i]->alt);
    if (static_cast<int32_t>(i) != altIndex) alleles.back().length = 0;
  }

  AnnotationContextTNnovo ctx;
  fillSiteContext(ctx, pos, ref, alleles, std::numeric_limits<double>::quiet_NaN());
  ctx.pileup = &reads;
  ctx.reads = &clips;
  // The context borrows pointers to the caller's arrays and to local objects, so an annotator must
  // not keep them after this call.
  ctx.readLikelihoods = likelihoods.data();
  ctx.normalSample = normal_sample_index_;
  ctx.tumorSample = tumor_sample_index_;
  ctx.locusRef = &longestRef;
  ctx.events = &alts;
  ctx.eventIndex = altIndex;
  ctx.readStatus = clipstatus.data();
  ctx.statusMask = kClipInformative;
  // -1 stands for "not measured" and reaches info unchanged if no annotator sets the value.
  ctx.medianLeftOffset = ctx.medianRightOffset = ctx.madLeftOffset = ctx.madRightOffset = -1;
  for (const Annotator* a : *annotators_) a->annotate(record, ctx);

  info.normal_alt_qual_sum = ctx.normalAltQualSum;
  info.normal_alt_depth = ctx.normalAltDepth;
  info.median_left_offset = ctx.medianLeftOffset;
  info.median_right_offset = ctx.medianRightOffset;
  info.mad_left_offset = ctx.madLeftOffset;
  info.mad_right_offset = ctx.madRightOffset;
  info.repeat_unit_length = ctx.repeatUnitLength;
  info.repeat_unit = ctx.repeatUnit;
  info.repeat_count_ref = ctx.refRepeatCount;
  info.repeat_count_alt = ctx.altRepeatCount;
}

// Sizes the arena that call_region allocates once per region; too small a result would let the
// rebuilt alternates run past its end.
size_t paddedAlleleBytes(const GenomeLoc& region, const HaplotypeEventMap& events) {
  return alleleTextSize(region, events);
}
