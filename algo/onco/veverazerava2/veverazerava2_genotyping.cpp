// VEverazerava2's genotyping of a trimmed region: per event position the
// locus alleles, the tumor and normal log odds, the kept alternates and the
// record; at the region's end the event count, the phasing and the ordered
// writes.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "algo/annotator/phaser.h"
#include "algo/annotator/read_support.h"
#include "algo/onco/core/somatic_annotation.h"
#include "algo/onco/core/somatic_genotyping.h"
#include "algo/onco/core/somatic_likelihood_model.h"
#include "algo/onco/veverazerava2/veverazerava2_algo.h"
#include "base/log10_math.h"
#include "base/logger.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_record.h"

namespace {

// Turns a log10 value into a natural log when multiplied, as printLods does: a stored 2.0 prints
// as 4.61.
constexpr double kLn10 = 2.302585092994046;

// Prints one tab-separated line of odds, converted from log10 to natural logs. values runs
// parallel to alts, so it needs an entry for each alternate, also for those of length 0, which are
// skipped in the output. A sign of -1 flips the printed values without touching the stored ones.
void printLods(const char* title, const std::vector<Allele>& alts, const std::vector<double>& values, double sign) {
  StderrLineLock line;
  fprintf(stderr, "%s", title);
  for (size_t k = 0; k < alts.size(); ++k)
    if (alts[k].length > 0) fprintf(stderr, "\t%.2f", sign * values[k] * kLn10);
  fputc('\n', stderr);
}

}  // namespace

// Walks the events inside the trimmed region in position order and builds at most one record per
// position, holding all of them back until the walk is done. likelihoods has one row per clip and
// one column per entry of hapAlleles. clipstatus comes in with the flags set by calcRegion and is
// updated on the way; phaseSets is added to, not reset.
void VEverazerava2::Engine::zurudureVegion(const GenomeLoc& trimmed, const Haplotype&, std::list<Read*>&,
                                           std::vector<ReadClip>& clips, const std::vector<Allele>& hapAlleles,
                                           int32_t debugLevel, std::vector<double>& likelihoods,
                                           HaplotypeEventMap& events, const SomaticEventMap& given,
                                           std::vector<int32_t>& clipstatus, int32_t& phaseSets) {
  const bool debug = (debugLevel & 0x100) != 0;
  const int32_t tumorSample = owner_->tumorSampleNumber();
  const int32_t normalSample = owner_->normalSampleNumber();
  const bool hasNormal = normalSample >= 0;
  const std::string& tumorName = owner_->tumorSample();
  const std::string normalName = owner_->normalSample().empty() ? "NORMAL" : owner_->normalSample();
  const size_t nHap = hapAlleles.size();
  // Keeps the flags the caller has already set; entries are added, as 0, just where the vector is
  // shorter than clips.
  clipstatus.resize(clips.size(), 0);

  // Region start: the alleles' text (never reallocated: alleles and records point into it).
  std::vector<char> text(locusTextSize(events, trimmed.start, trimmed.stop) + 1);
  // The place in text handed to buildLocusAlleles at each position. text is declared before
  // records, so it is destroyed after them and the alleles they point to stay readable through the
  // final writes.
  char* cursor = text.data();
  std::vector<VCFRecord> records;
  std::unique_ptr<BuggyPhaser> phaser;
  if (phasing) {
    int refIndex = -1;
    for (size_t h = 0; h < nHap && refIndex < 0; ++h)
      if (hapAlleles[h].isRef == 1) refIndex = static_cast<int>(h);
    // The phaser gets the address of the vector, not of its elements, so records may grow and move
    // its contents afterwards. refIndex stays -1 when no haplotype is marked as reference.
    phaser = std::make_unique<BuggyPhaser>(static_cast<int>(nHap), refIndex, &records);
    phaser->setWritePhaseSet(true);
  }
  // Looks up the sample of each clip once, so that the rows can be split at every position without
  // going back to the reads. A clip without a read gets -1.
  std::vector<int32_t> rowSample(clips.size());
  for (size_t i = 0; i < clips.size(); ++i) rowSample[i] = clips[i].read != nullptr ? readSampleNumber(*clips[i].read) : -1;
  if (debug) {
    int tumorReads = 0, normalReads = 0;
    // Both low bits must be set to count: a status of 3 or 7 does, 1 or 2 does not. Whatever is
    // not the tumor sample goes to the normal count, in a tumor-only run too.
    for (size_t i = 0; i < clips.size(); ++i)
      if ((clipstatus[i] & 3) == 3) ++(rowSample[i] == tumorSample ? tumorReads : normalReads);
    fprintf(stderr, "Total tumor reads: %d, normal reads: %d\n", tumorReads, normalReads);
  }
  FragmentRows fragments;
  if (!independent_mates) buildFragments(clips, likelihoods, nHap, fragments);

  // The panel and germline windows were loaded by the activity pass; a no-op unless the region reaches past them.
  const int32_t loadFrom = static_cast<int32_t>(windowStart_);
  if (germline_ != nullptr && loadFrom <= trimmed.start) germline_->load(loadFrom, trimmed.stop);
  for (auto& p : pons_)
    if (loadFrom <= trimmed.start) p->load(loadFrom, trimmed.stop);

  // Holds addresses of clips, likelihoods and fragments, which therefore have to stay in place for
  // the whole loop. With independent mates the fragment pointer is null.
  LocusInputs inputs;
  inputs.clips = &clips;
  inputs.hapLikelihoods = &likelihoods;
  inputs.nHap = nHap;
  inputs.fragments = independent_mates ? nullptr : &fragments;
  inputs.independentMates = independent_mates;
  inputs.debugLevel = debugLevel;
  inputs.debug = debug ? stderr : nullptr;
  inputs.tumorSample = tumorSample;
  ContaminationSettings contamination;
  contamination.tumorFraction = tumor_contamination_frac;
  contamination.normalFraction = normal_contamination_frac;
  contamination.mode = contamination_downsample_mode;
  contamination.tumorSample = tumorSample;
  contamination.tumorName = tumorName.c_str();
  // The owner's own name, which may be empty, and not the "NORMAL" fallback used for the record's
  // columns.
  contamination.normalName = owner_->normalSample().c_str();
  SomaticSelection selection;
  selection.hasNormal = hasNormal;
  selection.minTumorLod = min_tumor_lod;
  selection.minNormalLod = static_cast<double>(min_normal_lod);
  const double defaultFrequency = hasNormal ? default_af_tn : default_af_to;
  const std::vector<SampleLikelihoods> noGenotypes(2);

  // These buffers are shared by all positions and refilled at each one, so nothing in them may be
  // kept across iterations; what a record needs is copied into it.
  SomaticLocus locus;
  SomaticLods lods;
  std::vector<double> tumorRows, otherRows, af, frequencies;
  std::vector<int> kept;
  std::vector<VCFCacheEvent*> found;
  // Stopping at the first position past the end relies on events being sorted. The range is half
  // open: with start 100 and stop 200, position 100 is genotyped and 200 is not.
  for (auto& [pos, entries] : events) {
    if (pos < trimmed.start) continue;
    if (pos >= trimmed.stop) break;
    const auto g = given.find(pos);
    const std::vector<LocusEvent>* givenHere = g != given.end() ? &g->second : nullptr;
    buildLocusAlleles(pos, entries, givenHere, inputs, cursor, clipstatus, locus);
    bool real = false;
    // Alternates of length 0 do not count as real; a position that has no others gets no record.
    for (const Allele& a : locus.alts) real |= a.length > 0;
    if (!real) continue;
    downsampleForContamination(clips, locus.names, locus.readLikelihoods, contamination, clipstatus,
                               debug ? stderr : nullptr);

    // One more than the alternates, for the reference column: two alternates give rows three
    // values wide. This is the row width for all the matrix calls below.
    const size_t nAllele = locus.alts.size() + 1;
    // Fragment likelihoods take precedence when there are any; otherwise each read counts by
    // itself.
    const std::vector<double>& matrix = locus.fragLikelihoods.empty() ? locus.readLikelihoods : locus.fragLikelihoods;
    splitUsableRows(matrix, nAllele, rowSample, tumorSample, tumorRows, otherRows);
    computeSomaticLods(tumorRows, otherRows, nAllele, hasNormal, lods);
    if (debug) {
      printLods("Calculated tumor LOD :", locus.alts, lods.tumor, 1);
      printLods("Calculated normal LOD :", locus.alts, lods.normal, 1);
      // Printed with the sign reversed, while NALOD below gets the value as stored: a stored 1.0
      // shows here as -2.30.
      printLods("Calculated normal artifact LOD :", locus.alts, lods.normalArtifact, -1);
    }
    // kept receives indices into locus.alts, not alleles. A position where nothing is kept leaves
    // neither a record nor an entry in the phaser.
    if (selectSomaticAlternates(locus.alts, locus.given, lods, selection, kept) == 0) continue;
    // Has to come before the record copies its alleles, since it settles the reference length.
    // With pos 100 and a returned length of 3, the record ends at 103.
    const int32_t refLength = trimSharedPadding(locus.alts, kept, locus.refLength);

    records.emplace_back();
    VCFRecord& record = records.back();
    record.chrom = trimmed.contigName;
    record.pos = pos;
    record.end = pos + refLength;
    record.ref = Allele{locus.ref.bases, refLength, 0};
    for (int k : kept) record.alt.push_back(locus.alts[static_cast<size_t>(k)]);
    record.qual = std::numeric_limits<double>::quiet_NaN();
    // All per-allele values are added in the order of kept, the same order as record.alt, so that
    // the n-th value belongs to the n-th alternate.
    for (int k : kept) addInfoG3(record, "TLOD", lods.tumor[static_cast<size_t>(k)]);
    if (hasNormal) {
      for (int k : kept) addInfoG3(record, "NLOD", lods.normal[static_cast<size_t>(k)]);
      for (int k : kept) addInfoG3(record, "NALOD", lods.normalArtifact[static_cast<size_t>(k)]);
    }
    record.addFormatf(tumorName, "GT", "%s", somaticGenotypeText(kept.size()).c_str());
    // A tumor-only run has no column for the normal name; a tumor named like it keeps its own GT.
    if (normalName != tumorName) record.addFormatf(normalName, "GT", "%s", "0/0");
    if (somaticAlleleFractions(tumorRows, nAllele, kept, af))
      for (double v : af) addFormatG3(record, tumorName, "AF", v);
    if (hasNormal && somaticAlleleFractions(otherRows, nAllele, kept, af))
      for (double v : af) addFormatG3(record, normalName, "AF", v);

    for (auto& p : pons_) {
      found.clear();
      p->query(pos, pos + 1, found);
      if (panelHasSite(found, pos)) {
        record.setInfoFlag("PON", true);
        break;
      }
    }
    // Drops what the last panel query left behind; without a germline source the list then stays
    // empty and defaultFrequency applies.
    found.clear();
    if (germline_ != nullptr) germline_->query(pos, pos + 1, found);
    germlineFrequencies(found, pos, record.ref, locus.alts, defaultFrequency, frequencies);
    for (int k : kept) addInfoG3(record, "POPAF", -std::log10(frequencies[static_cast<size_t>(k)]));

    markInformativeReads(clipstatus, locus.readLikelihoods, nAllele);
    SomaticAnnotationContext ctx;
    ctx.pos = pos;
    ctx.ref = &record.ref;
    // The annotators see all alternates of the locus, not just the kept ones, because the rows of
    // readLikelihoods still have a column for each.
    ctx.alts = &locus.alts;
    ctx.qual = 0;
    ctx.samples = &noGenotypes;
    // No pileup: the standard annotators would take it for a pileup caller's site.
    ctx.pileup = nullptr;
    ctx.reads = &clips;
    ctx.readLikelihoods = locus.readLikelihoods.data();
    ctx.refStart = static_cast<int32_t>(regionRefStart_);
    ctx.refEnd = static_cast<int32_t>(regionRefStart_ + regionRef_.size());
    ctx.refBases = &regionRef_;
    ctx.sampleNames = sampleNames_;
    ctx.sampleInputIndex = sampleInputIndex_;
    ctx.sampleOutputIndex = sampleOutputIndex_;
    ctx.variantType = getVariantType(record.ref, locus.alts);
    ctx.context = context_;
    ctx.runContext = context_;
    ctx.normalSample = normalSample;
    ctx.tumorSample = tumorSample;
    annotateSomaticRecord(ctx, *annotators_, record);
    // Reached once for each record, after every skip above, so the phaser's entries and records
    // stay in step.
    if (phaser != nullptr) phaser->add(locus.alts, locus.haps);
  }

  if (records.empty()) return;
  if (phaser != nullptr) {
    // Phasing works on the collected records through the pointer given at construction, so it has
    // to run before any of them is written.
    if (tumorSample != -1) phaser->phase(tumorName.c_str());
    if (normalSample != -1) phaser->phase(normalName.c_str());
    phaseSets += phaser->phasedSpan();
  }
  // The event count depends on the complete list, which is why no record is written inside the
  // loop.
  setEventCount(records);
  for (VCFRecord& r : records) writeRecord(r);
}
