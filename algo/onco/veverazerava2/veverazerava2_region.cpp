// VEverazerava2::Engine, one active-region piece: the padded reference
// window and its reads, chimeric pruning, read clips, given alleles, local
// assembly, trimming and the hand-over to calcRegion, with the region
// diagnostics of dbgloc.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <cstdio>
#include <memory>
#include <mutex>

#include "algo/annotator/read_support.h"
#include "algo/assembler/assembly_result_set.h"
#include "algo/assembler/feature_graph_assembler.h"
#include "algo/assembler/local_assembler.h"
#include "algo/assembler/multi_kmer_assembler.h"
#include "algo/assembler/read_sequence_set.h"
#include "algo/assembler/trimmer.h"
#include "algo/onco/core/somatic_hap_bam.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "algo/onco/veverazerava2/veverazerava2_algo.h"
#include "algo/read_filter_chain.h"
#include "algo/vcall/hap_bam_writer.h"
#include "base/cigar_text.h"
#include "base/exception.h"
#include "base/logger.h"
#include "base/string_util.h"
#include "readdata/bam_record.h"
#include "readdata/fa_handle.h"
#include "readdata/read/read_clip.h"
#include "readdata/vcf_cache.h"

namespace {

Logger somaticRegionLogger("VEverazerava2");

// Region diagnostics of all engines, so that one region's lines stay together.
std::mutex& regionDebugMutex() {
  // Created on first use and shared by all engines of the process; the language makes that first
  // initialisation thread-safe.
  static std::mutex m;
  return m;
}

// Returns before formatting when the logger's level is below info, so disabled messages cost
// little. Text beyond 511 characters is cut off. The attribute lets the compiler check the
// arguments against the format.
void logRegion(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logRegion(const char* format, ...) {
  if (somaticRegionLogger.level() < static_cast<int>(kLogInfo)) return;
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  somaticRegionLogger.log(kLogInfo, text);
}

// Deletes the trimmed haplotypes however the region ends.
struct OwnedHaplotypes {
  // Filled by trimRegion. The destructor covers the early return for too few haplotypes as well as
  // exceptions.
  std::vector<Haplotype*> list;
  ~OwnedHaplotypes() {
    for (Haplotype* h : list) delete h;
  }
};

}  // namespace

// Takes one active region from reference bases to written records: load the padded window, clip
// the reads, assemble, trim, then calcRegion. Coordinates are 0-based and half open, so the
// diagnostics add 1 to most starts. The reference window is left in regionRef_ and
// regionRefStart_, where the genotyping picks it up for the annotators.
void VEverazerava2::Engine::processActiveRegion(const char* contig, uint32_t start, uint32_t end) {
  const int32_t level = owner_->debugLevel();
  if ((level & 1) != 0)
    fprintf(stderr, "%s\t%d\t%d\tsize=%d\t1.00000\n", contig, static_cast<int>(start), static_cast<int>(end),
            static_cast<int>(end - start));
  // Without a current contig the window is bounded 100 bases past the region's end.
  const uint32_t contigLength = context_->currentContig != nullptr ? context_->currentContig->end : end + 100;
  uint32_t ws = 0, we = 0;
  somaticRegionWindow(start, end, contigLength, ws, we);
  regionRef_.resize(we - ws);
  std::list<Read*> reads;
  const int got = we > ws ? context_->reference->getSequence(contig, ws, we, regionRef_.data()) : 0;
  if (got > 0) {
    // The reference may return fewer bases than asked for, and the window shrinks with it: from ws
    // 1000 with 500 requested and 300 received, we becomes 1300. The reads are then fetched for
    // the shortened window.
    we = ws + static_cast<uint32_t>(got);
    regionRef_.resize(static_cast<size_t>(got));
    // Soft-masked reference bases would never match read k-mers.
    for (char& c : regionRef_) c = asciiUpper(c);
    filters_->fetch(ws, we, reads);
  } else {
    regionRef_.clear();  // no bases to assemble against; the region yields nothing
  }
  // Must be set together with regionRef_, as the annotators compute the reference end from this
  // start plus the number of bases.
  regionRefStart_ = ws;
  // Comes before any clips are made, because a clip points to its read.
  pruneChimericReads(reads);
  std::vector<ReadClip> clips, pairedClips;
  // These clips serve the assembly. Of the configured flags just kClipAlignedOnly is let through;
  // calcRegion later makes its own clips for the scoring with the full set of flags.
  collectReadClips(ws, we, min_base_qual, reads, clips, (read_clip_flags & kClipAlignedOnly) | kClipNoShift);
  makePairedReadClips(clips, reads, pairedClips, 20, 255, 20);
  SomaticEventMap given;
  if (const SomaticGivenAlleles* set = owner_->givenAlleles())
    readGivenAlleles(*set, contig, start, end, we, given_include_all, given);

  // Tested against the padded window. Where it does not match, the level becomes 0, which turns
  // off the diagnostics that depend on it.
  const int32_t regionLevel = owner_->debugMatches(contig, ws, we) ? level : 0;
  // Scoped: an exception inside the region must not leave the next matching region waiting.
  std::unique_lock<std::mutex> debugLock;
  // Regions without diagnostics never take the lock. A matching one holds it until this method
  // returns, so matching regions are worked through one at a time across engines.
  if (regionLevel >= 1) {
    debugLock = std::unique_lock<std::mutex>(regionDebugMutex());
    fprintf(stderr, "@%s:%u-%u %s:%u-%u\n", contig, start + 1, end, contig, ws + 1, we);
    if ((regionLevel & 2) != 0) {
      fprintf(stderr, "c org reads for active region\n");
      dumpRegionReads(stderr, reads, owner_->normalSampleNumber());
    }
  }
  // The depth has to be read before the next line gives up the positions in front of the region's
  // end.
  const int32_t depth = positions_.minWindowMean(static_cast<int32_t>(start), static_cast<int32_t>(end));
  positions_.discardBefore(static_cast<int32_t>(end));

  // The stop comes from the bases at hand rather than from we, so a failed reference read gives an
  // empty window, and assembleRegion then returns without haplotypes.
  const GenomeLoc window{static_cast<int32_t>(ws), static_cast<int32_t>(ws + regionRef_.size()), contig};
  Haplotype refHap;
  setReferenceHaplotype(refHap, regionRef_.data(), regionRef_.size(), window);
  AssemblyResultSet result;
  assembleRegion(window, refHap, clips, result, depth, given, regionLevel);
  if ((regionLevel & 0x20) != 0) {
    fprintf(stderr, "c reads before trim\n");
    dumpRegionReads(stderr, reads, owner_->normalSampleNumber());
  }
  const GenomeLoc region{static_cast<int32_t>(start), static_cast<int32_t>(end), contig};
  GenomeLoc trimmed, padded;
  OwnedHaplotypes haplotypes;
  // The trimming diagnostics are matched against the active region itself, not the padded window
  // used for regionLevel, so one can be on while the other is off.
  trimRegion(region, result, refHap, trimmed, padded, haplotypes.list,
             (level & 0x20) != 0 && owner_->debugMatches(contig, start, end));
  // One haplotype alone leaves nothing to compare the reads with, so such a region writes no
  // records.
  if (haplotypes.list.size() < 2) return;
  if (regionLevel >= 1) fprintf(stderr, "#%s:%u-%u\n", contig, trimmed.start + 1, trimmed.stop);
  calcRegion(region, trimmed, padded, refHap, haplotypes.list, reads, given);
}

// Collects candidate haplotypes in result. The mode and the depth decide which assemblers run: a
// k-mer based one first, with the given alleles added to its haplotypes, then the feature graph,
// either on request or when too few haplotypes were found. All of them add to the same result, so
// the order matters for the count tested in between.
void VEverazerava2::Engine::assembleRegion(const GenomeLoc& window, const Haplotype& refHaplotype,
                                           const std::vector<ReadClip>& clips, AssemblyResultSet& result,
                                           int32_t depth, const SomaticEventMap& given, int32_t regionLevel) {
  const AssemblerChoice choice = chooseAssemblers(assemble_mode, depth, resample_depth);
  const bool assemble = choice.readThreading || choice.multiKmer;
  const bool debug = (regionLevel & 4) != 0;
  FILE* debugFile = debug ? stderr : nullptr;
  const int debugFlags = debug ? 4 : 0;
  if (debug) {
    fprintf(stderr, "extened active region %s:%u-%u\n", window.contigName, window.start + 1, window.stop);
    {
      StderrLineLock line;
      fprintf(stderr, "refHaplotype : ");
      refHaplotype.dumpEvents(stderr, refHaplotype, false);
      fprintf(stderr, "\n");
    }
    logRegion("%s:%d-%d, %lu reads, doFeatureAssemble=%c doHCAssemble=%c", window.contigName, window.start,
              window.stop, static_cast<unsigned long>(clips.size()), choice.featureGraph ? 't' : 'f',
              assemble ? 't' : 'f');
  }
  // Nothing to assemble against without reference bases or k-mer sizes.
  if (refHaplotype.len == 0 || kmer_sizes.empty()) return;
  if (assemble) {
    // The smallest configured size is used to prepare the read sequences: with sizes 10 and 25, k
    // is 10. The empty list was ruled out above, so dereferencing the minimum is valid.
    const int k = *std::min_element(kmer_sizes.begin(), kmer_sizes.end());
    const ReadSequenceSet set = buildReadSequenceSet(min_base_qual, clips, refHaplotype, {}, debugFile, k);
    if (choice.multiKmer) {
      MultiKmerAssembler mk;
      mk.debugFlags = debugFlags;
      mk.minBaseQuality = min_base_qual;
      // A configured 0 becomes 2 here, whereas the other assembler below is given the 0 as it is.
      mk.pruneFactor = prune_factor != 0 ? prune_factor : 2;
      // Equal limits restrict this assembler to the single size k; the other one gets the full
      // list of sizes.
      mk.minKmerSize = mk.maxKmerSize = k;
      mk.maxIndelLength = 100;
      mk.maxHaplotypes = 128;
      mk.maxPathVertices = 500;
      mk.setParam(MultiKmerDepthParam(), 10);
      mk.runLocalAssembly(set, refHaplotype, result);
    } else {
      HCLocalAssembler hc;
      hc.debugFlags = debugFlags;
      hc.minBaseQuality = min_base_qual;
      // Adaptive pruning replaces the fixed factor: a configured 3 is passed as 0 when it is on,
      // and the error rate and odds thresholds below are supplied for it.
      hc.pruneFactor = adaptive_pruning ? 0 : prune_factor;
      hc.maxPruneFactor = 15;
      hc.kmerSizes = &kmer_sizes;
      hc.adaptivePruning = adaptive_pruning;
      hc.pruneInitialErrorRate = prune_init_err;
      hc.pruneMinLod = prune_min_lod;
      hc.pruneMinSeedLod = prune_min_seed_lod;
      hc.pruneMaxVariants = prune_max_vars;
      hc.runLocalAssembly(set, refHaplotype, result);
    }
    // Runs just after a k-mer assembler, so a run with the feature graph alone does not get these
    // haplotypes from here. Those added count towards the test for too few haplotypes that
    // follows.
    addGivenAlleleHaplotypes(refHaplotype, given, max_mnp_distance, result);
    if (debug)
      logRegion("after hc assembler, got %d haplotypes on %s:%d-%d", static_cast<int>(result.haplotypes.size()),
                window.contigName, window.start, window.stop);
  }
  // The fallback applies below two haplotypes: with a single one the feature graph still runs,
  // with two it does not unless it was chosen outright.
  if (choice.featureGraph || (choice.featureGraphIfFew && result.haplotypes.size() < 2)) {
    FeatureGraphParam fg{.minReadLength = fg_fixed,
                         .minMapQual = fg_min_map_qual,
                         .minBaseQual = fg_min_base_qual,
                         .minDepth = fg_min_depth,
                         .minIndelSupport = fg_min_indel_support,
                         .minIndelRatio = fg_min_indel_ratio,
                         .minSnpSupport = fg_min_snp_support,
                         .minSnpRatio = fg_min_snp_ratio,
                         .minScaffoldSupport = fg_min_scaffold_support,
                         .maxHaplotype = fg_max_haplotype,
                         .realignHaplotype = fg_fixed_flag,
                         .extendSoftclip = fg_extend_softclip,
                         .extendSoftclipThresh = fg_extend_softclip_thresh};
    FeatureGraphAssembler assembler;
    // The assembler keeps a pointer to the local parameters, so fg has to outlive the
    // colorScaffolds call.
    assembler.param = &fg;
    assembler.debugFlags = debugFlags;
    colorScaffolds(assembler, refHaplotype, clips, result);
    if (debug)
      logRegion("after fg assembler, got %d haplotypes on %s:%d-%d", static_cast<int>(result.haplotypes.size()),
                window.contigName, window.start, window.stop);
  }
  if (debug) {
    fprintf(stderr, "haplotype after assembleReads:%zu\n", result.haplotypes.size());
    // Sorts a copy of the pointer list, so that switching on diagnostics does not change the
    // haplotype order seen by the later steps.
    std::vector<Haplotype*> sorted = result.haplotypes;
    stableSortHaplotypes(sorted);
    for (size_t i = 0; i < sorted.size(); ++i) {
      StderrLineLock line;
      fprintf(stderr, "%d : ", static_cast<int>(i));
      sorted[i]->dumpEvents(stderr, refHaplotype, true);
      fprintf(stderr, "\n");
    }
  }
}

// Narrows the region to what the haplotypes' events need and fills haplotypes with trimmed copies
// that the caller must delete. trimmed is the range to genotype, padded the wider one from which
// calcRegion takes its clips.
void VEverazerava2::Engine::trimRegion(const GenomeLoc& region, const AssemblyResultSet& result,
                                       const Haplotype& refHaplotype, GenomeLoc& trimmed, GenomeLoc& padded,
                                       std::vector<Haplotype*>& haplotypes, bool debug) {
  // The order of the settings is fixed: indel, SNV and repeat padding, then the region extension.
  const int32_t* t = owner_->trimSettings();
  TrimmerParams params;
  params.indelPad = t[0];
  params.snvPad = t[1];
  params.repeatPad = t[2];
  params.regionExtension = t[3];
  params.keepEventSpan = false;
  // Bit 8 of the assembly mode acts here, on the trimming.
  params.extendOverIndels = (assemble_mode & 8) != 0;
  params.padByDeletions = false;
  // Gives both outputs a valid range for the early return below. haplotypes then stays empty, and
  // the caller stops at its test for fewer than two.
  trimmed = padded = region;
  if (result.haplotypes.empty()) return;
  // The assembly's own reference haplotype is preferred; the caller's is used when the result has
  // none.
  const Haplotype& ref = result.refHaplotype != nullptr ? *result.refHaplotype : refHaplotype;
  trimActiveRegionWithHaplotypes(params, region, ref, result.haplotypes, EventMap(), trimmed, padded, haplotypes,
                                 debug ? stderr : nullptr);
  // Sets both names from the region again after the trimming has filled in the two ranges.
  trimmed.contigName = padded.contigName = region.contigName;
}

// Decides which clips get scored. A clip that is left out has NaN in the first column of its
// likelihood row, the mark that calcRegion tests for from then on.
void VEverazerava2::Engine::selectPairHMMReads(const std::vector<Haplotype*>& haplotypes,
                                               const std::vector<ReadClip>& clips, std::vector<int32_t>& clipstatus,
                                               std::vector<double>& likelihoods) {
  markPairHmmReads(clips, clipstatus, likelihoods, haplotypes.size());
}

// Scores the reads against the trimmed haplotypes and passes the result to the genotyping. clips,
// realigned.list, clipstatus and the rows of likelihoods all share one index per clip, so none of
// them may be reordered or shortened alone. The haplotypes still belong to the caller.
void VEverazerava2::Engine::calcRegion(const GenomeLoc& region, const GenomeLoc& trimmed, const GenomeLoc& padded,
                                       const Haplotype& refHaplotype, std::vector<Haplotype*>& haplotypes,
                                       std::list<Read*>& reads, const SomaticEventMap& given) {
  // Matched anew against the trimmed range, so a region can have diagnostics during assembly and
  // none here, or the reverse.
  const int32_t flags = owner_->debugMatches(trimmed.contigName, static_cast<uint32_t>(trimmed.start),
                                             static_cast<uint32_t>(trimmed.stop))
                            ? owner_->debugLevel()
                            : 0;
  const int32_t normal = owner_->normalSampleNumber();
  if (haplotypes.empty()) return;
  // 1. Events by position and the haplotypes the pair-HMM scores.
  HaplotypeEventMap events;
  std::vector<Allele> hapAlleles;
  HaplotypeEventRules rules;
  rules.maxMnpDistance = max_mnp_distance;
  // hapAlleles needs one entry per haplotype in the same order: this method uses the number of
  // haplotypes as row width of likelihoods, the genotyping uses the size of hapAlleles.
  collectHaplotypeEvents(refHaplotype, haplotypes, rules, events, hapAlleles);
  const size_t nHap = haplotypes.size();

  // 2. Clips of the trimmed extended region, overlapping mates linked.
  std::vector<ReadClip> clips, pairedClips;
  // Cut from the same reads as the assembly clips, but to the padded range that came out of the
  // trimming.
  collectReadClips(static_cast<uint32_t>(padded.start), static_cast<uint32_t>(padded.stop), min_base_qual, reads, clips,
                   read_clip_flags | kClipNoShift);
  makePairedReadClips(clips, reads, pairedClips, 20, 255, 20);
  const size_t nRead = clips.size();

  // 3. Diagnostics before the pair-HMM.
  std::vector<uint8_t> qualBuffer;
  // Prints clip i under a separate number, since the listing after filtering counts just the clips
  // that remain. Clips not from the normal sample are marked T.
  auto printClip = [&](size_t number, size_t i) {
    const ReadClip& c = clips[i];
    StderrLineLock line;
    fprintf(stderr, "R%d\t%c\t%s\t%u\t%d\t%d\t", static_cast<int>(number),
            readSampleNumber(*c.read) == normal ? 'N' : 'T', c.read->name, c.refStart + 1,
            static_cast<int>(c.read->mapq), static_cast<int>(c.read->flag));
    fwrite(c.read->getSeq() + c.queryStart, 1, static_cast<size_t>(c.length()), stderr);
    fputc('\t', stderr);
    qualBuffer.resize(static_cast<size_t>(c.length()) + 1);
    // A read without qualities gives a null pointer and an empty column. The others are printed
    // with an offset of 33, so quality 30 appears as a question mark.
    const uint8_t* q = c.read->getQual() != nullptr ? ReadClip::getQuals(qualBuffer.data(), c) : nullptr;
    for (int32_t k = 0; q != nullptr && k < c.length(); ++k) fputc(q[k] + 33, stderr);
    fputc('\n', stderr);
  };
  auto printHaplotypes = [&]() {
    for (const Haplotype* h : haplotypes) {
      StderrLineLock line;
      fprintf(stderr, "%s\t%d\t%lu\t%s\t", h->isRef ? "REF" : "HAP", h->genomeLoc.start + 1,
              static_cast<unsigned long>(h->len), cigarToString(h->cigar).c_str());
      fwrite(h->bases, 1, h->len, stderr);
      fputc('\n', stderr);
    }
  };
  if ((flags & 8) != 0) {
    fprintf(stderr, "c reads before phmm\n");
    for (size_t i = 0; i < nRead; ++i)
      if (clips[i].length() >= 10) printClip(i, i);
    printHaplotypes();
  }

  // 4. The read x haplotype likelihoods.
  std::vector<int32_t> clipstatus(nRead, 0);
  // Stored clip by clip: the value for clip i and haplotype h is at i * nHap + h. With three
  // haplotypes, clip 2 against haplotype 1 is at index 7.
  std::vector<double> likelihoods(nRead * nHap, 0.0);
  selectPairHMMReads(haplotypes, clips, clipstatus, likelihoods);
  if ((flags & 8) != 0) {
    fprintf(stderr, "c reads after filtering:\n");
    size_t printed = 0;
    for (size_t i = 0; i < nRead; ++i) {
      // One NaN in the first column stands for the whole row. The filter flag has to agree with
      // it, so a clip that carries the flag and yet has no row to score raises an error; this is
      // checked just when these diagnostics are on.
      if (std::isnan(likelihoods[i * nHap])) {
        if ((clipstatus[i] & CLIP_PASS_BASE_FILTER) != 0)
          throw RuntimeError("pairhmm: internal error: !(clipstatus[ir] & CLIP_PASS_BASE_FILTER)");
        continue;
      }
      printClip(printed++, i);
    }
    fprintf(stderr, "+%s:%u-%u R%zuxH%zu\n", trimmed.contigName, trimmed.start + 1, trimmed.stop, printed, nHap);
  }
  // Overwrites likelihoods in place, so it has to follow the selection that marks the rows to
  // leave out. The returned number of chunks is needed for the message below alone.
  const size_t tasks = scoreReadClips(owner_->pairHmm_.get(), clips, hapAlleles, likelihoods, phmm_chunk_size,
                                      context_->pool, (flags & 8) != 0 ? -1 : 0);
  if ((flags & 8) != 0 && tasks > 0)
    fprintf(stderr, "CHUNK %s:%u-%u R%luxH%lu split into %lu chunks\n", trimmed.contigName, trimmed.start,
            trimmed.stop, static_cast<unsigned long>(nRead), static_cast<unsigned long>(nHap),
            static_cast<unsigned long>(tasks));

  // 5. A copy of the clips realigned through their best haplotypes; the
  // reads made here go however the region ends.
  struct RealignedClips {
    std::vector<ReadClip> list;
    ~RealignedClips() { deleteRealignedReads(list); }
  } realigned;
  // The copy leaves clips with the original reads, which the haplotype BAM needs beside the
  // realigned ones, and keeps the same index for both lists.
  realigned.list = clips;
  std::vector<const Haplotype*> ordered;
  realignClips(refHaplotype, haplotypes, likelihoods, realigned.list, ordered, (flags & 0x10) != 0, context_->pool,
               pairHmmChunkReads(phmm_chunk_size, nRead, nHap, context_->pool != nullptr));

  // 6. Reads some haplotype explains well.
  for (size_t i = 0; i < nRead; ++i) {
    // The NaN test comes first so that an unscored clip is never judged. The length is that of the
    // original clip, not the realigned one. The flag is added to those already set and is read by
    // the steps below, so this must follow the scoring.
    const double* row = &likelihoods[i * nHap];
    if (nHap > 0 && !std::isnan(row[0]) && wellModelled(row, nHap, clips[i].length(), max_error_per_read))
      clipstatus[i] |= CLIP_PASS_LIKELIHOOD;
  }

  // 7. The haplotype BAM.
  if (part_ != nullptr && nRead > 0)
    queueRegionHapBam(*part_, "VEverazerava2", owner_->bamOutput_, region.start, refHaplotype, ordered, clips,
                      realigned.list, clipstatus, likelihoods, HapBamReadRules());

  // 8. Diagnostics after realignment.
  if ((flags & 0x10) != 0) {
    // The haplotypes were already listed before the scoring when bit 8 is set, so they are not
    // repeated.
    if ((flags & 8) == 0) printHaplotypes();
    // Two passes over the same clips print the tumor reads first and all others after them, while
    // R keeps the clip's index.
    for (const bool tumor : {true, false}) {
      for (size_t i = 0; i < nRead; ++i) {
        const ReadClip& c = realigned.list[i];
        const double* row = &likelihoods[i * nHap];
        if ((clipstatus[i] & CLIP_PASS_LIKELIHOOD) == 0 || std::isnan(row[0])) continue;
        const int32_t sample = readSampleNumber(*c.read);
        if ((sample == owner_->tumorSampleNumber()) != tumor) continue;
        StderrLineLock line;
        fprintf(stderr, "R%d %s\t%u\t%d\t%s\t%c\n", static_cast<int>(i), c.read->name, c.refStart + 1, c.length(),
                c.read->cigarString().c_str(), sample == normal ? 'N' : 'T');
        // The stored log10 values are shown as natural logs, so -2 appears as -4.61.
        for (size_t h = 0; h < nHap; ++h) fprintf(stderr, "\t%.2f", row[h] * 2.302585092994046);
        fputc('\n', stderr);
      }
    }
  }

  // 9. Genotyping writes the region's records.
  int32_t phaseSets = 0;
  // Gets the realigned clips, so the evidence is placed by the best haplotype's alignment rather
  // than the original one. The call has to finish before realigned is destroyed, since its clips
  // point to reads deleted there.
  zurudureVegion(trimmed, refHaplotype, reads, realigned.list, hapAlleles, flags, likelihoods, events, given,
                 clipstatus, phaseSets);
}
