// Region tasks of Zovidudiru: assembly into candidate haplotypes, the gaps
// of GVCF output, read scoring with the pair-HMM, realignment through the
// best haplotype, the haplotype BAM and per-event genotyping.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>

#include "algo/annotator/phaser.h"
#include "algo/annotator/read_support.h"
#include "algo/assembler/assembly_result_set.h"
#include "algo/assembler/feature_graph_assembler.h"
#include "algo/assembler/hap_coverage.h"
#include "algo/assembler/local_assembler.h"
#include "algo/assembler/multi_kmer_assembler.h"
#include "algo/assembler/multi_kmer_read_input.h"
#include "algo/assembler/read_sequence_set.h"
#include "algo/assembler/sw/sw_engine.h"
#include "algo/assembler/trimmer.h"
#include "algo/vcall/hap_bam_writer.h"
#include "algo/vcall/read_clip_hmm_reads.h"
#include "algo/vcall/realigned_read_placement.h"
#include "algo/vcall/phmm/pair_hmm.h"
#include "algo/vcall/zovidudiru/zovidudiru.h"
#include "base/coop/thread_coop.h"
#include "base/cigar_text.h"
#include "base/exception.h"
#include "base/log10_math.h"
#include "base/logger.h"
#include "base/string_util.h"
#include "readdata/bam_record.h"
#include "readdata/vcf_record.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Both markers are NaN, so a plain isnan test on a row's first column skips the read, and the sign
// bit keeps the reason apart: set for a clip left out before scoring, clear for one turned down
// later.
double excludedMarker() { return readNotGenotypedMarker(); }  // sign set
double rejectedMarker() { return readNotOverlappingMarker(); }  // sign clear

// NaN never compares equal to anything, so the marker has to be recognised by its sign bit. The
// isnan test comes with it because ordinary log likelihoods are negative and carry the sign bit
// too.
bool isExcluded(double v) { return std::isnan(v) && std::signbit(v); }

void dumpReadClips(const std::vector<ReadClip>& clips) {
  std::vector<uint8_t> buffer;
  for (size_t i = 0; i < clips.size(); ++i) {
    const ReadClip& c = clips[i];
    StderrLineLock line;
    fprintf(stderr, "R%zu\t%s\t%u\t", i, c.read->name, c.refStart + 1);
    fwrite(c.read->getSeq() + c.queryStart, 1, static_cast<size_t>(c.length()), stderr);
    if (c.read->getQual() != nullptr) {
      buffer.resize(static_cast<size_t>(c.length()) + 1);
      const uint8_t* q = ReadClip::getQuals(buffer.data(), c);
      fputc('\t', stderr);
      // Qualities are printed as Phred+33 text, so a quality of 30 appears as '?'.
      for (int k = 0; k < c.length(); ++k) fputc(q[k] + 33, stderr);
    }
    fputc('\n', stderr);
  }
}

// An empty range passes, so a zero-length allele is accepted, while N and lower-case bases fail.
bool onlyACGT(const char* s, int n) {
  for (int i = 0; i < n; ++i)
    if (s[i] != 'A' && s[i] != 'C' && s[i] != 'G' && s[i] != 'T') return false;
  return true;
}

}  // namespace

namespace {
Logger regionLogger("Zovidudiru");
}  // namespace

// Every indel left-aligned, the clip's bases only, insertions at the ends as
// soft clips; the first of equally likely haplotypes.
ReadRealignment germlineRealignment(int flags) {
  ReadRealignment how;
  how.style.softClipEndInsertions = true;
  how.checkLengths = (flags & 16) != 0;
  return how;
}

// --- Assembly ---------------------------------------------------------------------------

Zovidudiru::AssemblyTask::~AssemblyTask() {
  // The task owns the haplotypes that trimming leaves in this list; calling code only borrows
  // them, so they must not be used once the task is gone.
  for (Haplotype* h : haplotypes) delete h;
}

void Zovidudiru::AssemblyTask::operator()() {
  // The state is set before the early return, so calcRegion neither assembles an empty region a
  // second time nor trips its check on the state.
  state = 1;
  if (region.start >= region.stop || extended.start >= extended.stop) return;
  const Param& p = *param;
  const DebugLocations& dbg = debugLocations();
  const int flags = dbg.levelAt(extended.contigName, static_cast<uint32_t>(extended.start), static_cast<uint32_t>(extended.stop));
  // The lock lives at function scope and, once taken, is held to the end of assembly, which keeps
  // one region's debug lines together when several tasks run at once.
  std::unique_lock<std::mutex> debugLock;
  if (flags > 0) {
    debugLock = std::unique_lock<std::mutex>(debugOutputMutex());
    fprintf(stderr, "@%s:%u-%u %s:%u-%u\n", region.contigName, region.start + 1, region.stop, extended.contigName,
            extended.start + 1, extended.stop);
    if (flags & 2) dumpReadClips(clips);
  }
  FILE* debugFile = (flags & 4) ? stderr : nullptr;

  // The reference haplotype is a local that given deletion events and the result set point to, so
  // it has to outlive both assembly branches and the trimming.
  Haplotype refHap;
  setReferenceHaplotype(refHap, refBases.data(), refBases.size(), extended);
  if (debugFile != nullptr) {
    fprintf(debugFile, "extened active region %s:%u-%u\n", extended.contigName, extended.start + 1, extended.stop);
    fprintf(debugFile, "refHaplotype : ");
    refHap.dumpEvents(debugFile, refHap, false);
    fprintf(debugFile, "\n");
  }

  const bool hasGiven = !events.empty();
  const RegionAssemblers choice = chooseRegionAssemblers(p.assembleMode, hasGiven, minMeanDepth >= p.resampleDepth);
  const bool doHC = choice.readThreading;
  bool doFG = choice.featureGraph;

  AssemblyResultSet resultSet;
  std::vector<Haplotype*> givenHaps;
  ::EventMap givenEvents;
  if (doHC) {
    for (const auto& [m, entries] : events) {
      for (const AlleleEntry& entry : entries) {
        // The reference tail after the allele is computed in unsigned arithmetic below; an allele
        // reaching past the extended region would make that length wrap around.
        if (m + entry.ref.length > extended.stop) continue;
        HaplotypeEvent ev;
        ev.loc.start = m;
        ev.loc.stop = m + entry.ref.length;
        ev.loc.contigName = extended.contigName;
        // An allele with no alternate bases gets no haplotype of its own. It is passed to trimming
        // as a deletion on the reference, and nothing is added to the haplotypes the assembler
        // sees.
        if (entry.alt.length == 0) {
          ev.type = HaplotypeEvent::Deletion;
          ev.haplotype = &refHap;
          givenEvents.push_back(ev);
          continue;
        }
        auto* h = new Haplotype;
        // The given haplotype is the reference with one allele swapped in. With the region at 100,
        // 50 reference bases and AC>A at 110, pre is 10 and post is 38, so the text has 49 bases
        // and the CIGAR becomes 11M1D38M.
        const size_t pre = static_cast<size_t>(m - extended.start);
        const size_t post = refBases.size() - pre - static_cast<size_t>(entry.ref.length);
        std::string text;
        text.reserve(pre + static_cast<size_t>(entry.alt.length) + post);
        text.append(refBases.data(), pre);
        for (int k = 0; k < entry.alt.length; ++k) text.push_back(asciiUpper(entry.alt.bases[k]));
        text.append(refBases.data() + pre + entry.ref.length, post);
        // The text is a local string, so the haplotype takes its own copy of the bases and is
        // flagged as their owner.
        h->bases = copyBases(text.data(), text.size());
        h->ownsBases = true;
        h->len = text.size();
        h->genomeLoc = extended;
        const uint32_t rl = static_cast<uint32_t>(entry.ref.length);
        const uint32_t al = static_cast<uint32_t>(entry.alt.length);
        // CIGAR codes are 0 for match, 1 for insertion and 2 for deletion. The bases that both
        // alleles have in common by length count as matched, and the indel is placed after them,
        // not before.
        if (al < rl) {
          mergeCigarElement(h->cigar, cigarElement(0, static_cast<uint32_t>(pre) + al));
          mergeCigarElement(h->cigar, cigarElement(2, rl - al));
          if (post > 0) mergeCigarElement(h->cigar, cigarElement(0, static_cast<uint32_t>(post)));
          ev.type = HaplotypeEvent::Deletion;
        } else if (al > rl) {
          mergeCigarElement(h->cigar, cigarElement(0, static_cast<uint32_t>(pre) + rl));
          mergeCigarElement(h->cigar, cigarElement(1, al - rl));
          if (post > 0) mergeCigarElement(h->cigar, cigarElement(0, static_cast<uint32_t>(post)));
          ev.type = HaplotypeEvent::Insertion;
        } else {
          mergeCigarElement(h->cigar, cigarElement(0, static_cast<uint32_t>(text.size())));
          ev.type = HaplotypeEvent::Mismatch;
        }
        ev.haplotype = h;
        ev.offset = 0;
        ev.length = entry.alt.length;
        givenHaps.push_back(h);
        givenEvents.push_back(ev);
      }
    }
    // The smallest configured k-mer size is used to build the read set in both branches, and it is
    // the one size the multi-k-mer assembler runs with. The size list must not be empty.
    int k = p.kmerSizes.front();
    for (int32_t v : p.kmerSizes) k = std::min(k, static_cast<int>(v));
    // Both assemblers are kept to the end of the branch: the statistics
    // below read the set they assembled from.
    MultiKmerAssembler mk;
    HCLocalAssembler hc;
    ReadSequenceSet set;
    std::vector<ReadClip> kept;  // may back the set's bases
    const AssemblerBase* used = &hc;
    if (choice.multiKmer) {
      mk.debugFlags = flags;
      mk.minBaseQuality = p.assemblerMinBaseQual;
      mk.pruneFactor = p.pruneFactor;
      mk.maxPruneFactor = 15;
      mk.minKmerSize = mk.maxKmerSize = k;
      mk.maxIndelLength = 100;
      mk.maxHaplotypes = 16;
      mk.maxPathVertices = 100000;
      mk.minDp = 10;
      // One option drives two settings: with it on, the threshold is 90 and mismatches are masked;
      // with it off, the threshold is 0 and masking is off as well.
      mk.activityThreshold = p.cleanNocallBase ? 90.0 : 0.0;
      mk.maskMismatches = mk.activityThreshold > 0;
      mk.realignDangling = (variantTypes & 8) != 0;
      mk.iterativeCigars = p.coalignHap;
      // The clips are thinned towards expectDcovMK in the next step, so the depth told to the
      // assembler is capped at the same value. A region of mean depth 30 with a cap of 50 still
      // reports 30.
      mk.setParam(p.depthParam, std::min(p.expectDcovMK, minMeanDepth));
      downsampleReadClips(clips, kept, extended.stop - extended.start, p.expectDcovMK);
      set = MultiKmerAssembler::buildReadSequenceSet(mk, kept, refHap, givenHaps, debugFile, k, activity);
      mk.runLocalAssembly(set, refHap, resultSet);
      used = &mk;
    } else {
      hc.debugFlags = flags;
      hc.minBaseQuality = p.assemblerMinBaseQual;
      hc.pruneFactor = p.pruneFactor;
      hc.maxPruneFactor = 15;
      hc.kmerSizes = &p.kmerSizes;
      set = buildReadSequenceSet(p.assemblerMinBaseQual, clips, refHap, givenHaps, debugFile, k);
      hc.runLocalAssembly(set, refHap, resultSet);
    }
    if (p.outputAssembleMetric || debugFile != nullptr) {
      if (debugFile != nullptr) {
        if (regionLogger.level() >= static_cast<int>(kLogInfo)) {
          char text[256];
          snprintf(text, sizeof text, "after local assembler, got %d haplotypes on %s:%d-%d",
                   static_cast<int>(resultSet.haplotypes.size()), extended.contigName, extended.start, extended.stop);
          regionLogger.log(kLogInfo, text);
        }
        fprintf(debugFile, "read clips matching haps:\n");
      }
      // A sequence counts as unmatched when no haplotype contains it as an exact substring.
      // Without debug output the search stops at the first hit; with it, all haplotypes are tried
      // so that every position pair can be printed.
      int unmatched = 0;
      for (const ReadSequence& s : set.sequences) {
        bool found = false;
        const std::string_view piece(s.bases + s.start, static_cast<size_t>(s.stop - s.start));
        if (debugFile != nullptr) fprintf(debugFile, "%s", readSequenceToString(s).c_str());
        for (size_t h = 0; h < resultSet.haplotypes.size(); ++h) {
          const size_t at = std::string_view(resultSet.haplotypes[h]->bases, resultSet.haplotypes[h]->len).find(piece);
          if (at == std::string_view::npos) continue;
          found = true;
          if (debugFile == nullptr) break;
          fprintf(debugFile, " (%zu,%ld)", h, static_cast<long>(at));
        }
        if (debugFile != nullptr) fprintf(debugFile, "\n");
        if (!found) ++unmatched;
      }
      if (p.outputAssembleMetric) {
        std::lock_guard<std::mutex> lock(assemblyStatsMutex());
        // The last bucket collects 128 haplotypes and more. The unmatched share below is a whole
        // percentage rounded down, so 3 of 40 counts in bucket 7, and an empty set is left out to
        // avoid dividing by zero.
        ++metrics->hist_org_hcnt[std::min<size_t>(resultSet.haplotypes.size(), 128)];
        if (!set.sequences.empty())
          ++metrics->hist_unmatched_read_ratio[static_cast<size_t>(unmatched) * 100 / set.sequences.size()];
      }
      if (debugFile != nullptr) {
        fprintf(debugFile, "Total %d unmatched reads\n", unmatched);
        std::vector<HapCoverInfo> rows;
        evaluateHaplotypes(*used, set, resultSet.haplotypes, rows);
        fprintf(debugFile, "p_cover\tp_distinct\to_distinct\to_cover\n");
        for (const HapCoverInfo& row : rows) {
          fprintf(debugFile, "%d\t%d\t%d\t%d\t", row.cumulativeUniqueWeight, row.uniqueWeight,
                  row.initialUniqueWeight, row.coveredWeight);
          resultSet.haplotypes[static_cast<size_t>(row.hapIndex)]->dumpEvents(debugFile, refHap, true);
          fprintf(debugFile, "\n");
        }
      }
    }
    if (p.warnLongIndels && flags != 0) {
      uint32_t longest = 0;
      // A CIGAR word keeps the operation in its low four bits and the length in the bits above;
      // codes 1 and 2 are insertion and deletion.
      for (const Haplotype* h : resultSet.haplotypes)
        for (uint32_t op : h->cigar)
          if ((op & 0xf) == 1 || (op & 0xf) == 2) longest = std::max(longest, op >> 4);
      if (longest > 100) fprintf(stderr, "WARN : detect long indel len = %u at %s\n", longest, extended.toString().c_str());
    }
    // With fewer than two haplotypes there is nothing to compare against the reference, so in this
    // mode the feature graph runs as well and adds to the same result set.
    if (choice.featureGraphIfFew && resultSet.haplotypes.size() < 2) doFG = true;
  }
  if (doFG) {
    // The assembler keeps a pointer to these parameters, so they are declared before it and stay
    // alive for as long as it does.
    FeatureGraphParam fg;
    fg.minReadLength = p.fgParam1;
    fg.minMapQual = p.fgParam2;
    fg.minBaseQual = p.fgMinBaseQual;
    fg.minDepth = p.fgMinDepth;
    fg.minIndelSupport = p.fgMinIndelSupport;
    fg.minIndelRatio = p.fgMinIndelRatio;
    fg.minSnpSupport = p.fgMinSnpSupport;
    fg.minSnpRatio = p.fgMinSnpRatio;
    fg.minScaffoldSupport = p.fgMinScaffoldSupport;
    fg.maxHaplotype = p.fgMaxHaplotype;
    fg.realignHaplotype = p.fgFlag;
    fg.extendSoftclip = p.fgExtendSoftclip;
    fg.extendSoftclipThresh = p.fgExtendSoftclipThresh;
    FeatureGraphAssembler assembler;
    assembler.param = &fg;
    assembler.debugFlags = flags;
    colorScaffolds(assembler, refHap, clips, resultSet);
  }
  // Scoring and event finding compare against a reference haplotype, so it is added when neither
  // assembler supplied one. This also covers a mode that selects no assembler at all.
  if (resultSet.refHaplotype == nullptr) resultSet.add(&refHap);

  TrimmerParams trim;
  trim.indelPad = 150;
  trim.snvPad = 20;
  trim.repeatPad = 75;
  // Given alleles allow the region to grow by up to 300 bases during trimming, against 25 for
  // discovered ones.
  trim.regionExtension = hasGiven ? 300 : 25;
  trim.keepEventSpan = gvcf;
  trim.extendOverIndels = (p.assembleMode & 8) != 0;
  trim.padByDeletions = false;
  // Trimming fills the genotyping span, the wider clip span and the task's haplotype list. If that
  // list stays empty, calcRegion skips genotyping and treats the region as reference.
  trimActiveRegion(trim, region, p.regionExtension, refHap, resultSet.haplotypes, givenEvents, genotyping, clipRegion,
                   haplotypes, debugFile);
  genotyping.contigName = clipRegion.contigName = region.contigName;
  if (flags > 0 && !haplotypes.empty())
    fprintf(stderr, "#%s:%u-%u R%zu H%zu\n", region.contigName, genotyping.start + 1, genotyping.stop, clips.size(),
            haplotypes.size());
  // The per-haplotype listing needs both bit 1 and bit 4; testing for a nonzero result would print
  // it with just one of them.
  if (flags > 0 && (flags & 5) == 5) {
    for (size_t h = 0; h < haplotypes.size(); ++h) {
      StderrLineLock line;
      fprintf(stderr, "%zu : ", h);
      haplotypes[h]->dumpEvents(stderr, refHap, true);
      fprintf(stderr, "\n");
    }
  }
  // Given haplotypes only seed the assembly. The given events point into them and are read by the
  // trimming above, so they can be freed no earlier than here.
  for (Haplotype* h : givenHaps) delete h;
}

// --- Region calling -------------------------------------------------------------------

struct RegionCaller {
  using Engine = Zovidudiru::Engine;
  using AlleleEntry = Zovidudiru::AlleleEntry;

  Engine& e;
  Zovidudiru::AssemblyTask& task;
  // Row r of hapLik, readColumns[r] and realigned[r] all belong to scoring[r], so this list must
  // not be reordered or resized once run() has sized the others.
  std::vector<ReadClip> scoring;  // clips over the clip region (their bounds stay)
  std::vector<ReadClip> realigned;
  // Read-by-haplotype log10 likelihoods stored row by row, R times H values, so read r and
  // haplotype h sit at r * H + h. A NaN in the first cell disqualifies the whole row, whatever the
  // other cells hold.
  std::vector<double> hapLik;
  std::vector<int> readColumns;  // output sample of each scoring clip
  size_t H = 0;
  const Haplotype* ref = nullptr;
  int refIndex = -1;
  // First position after the last emitted record. GVCF output uses it as the start of the next
  // reference run, and a value still equal to the region start means that no event has been
  // written.
  int32_t lastEnd = 0;
  // Set once the engine's depth and likelihood buffers hold values for the whole region, so they
  // are filled at most once by the first emitted event.
  bool refConfReady = false;
  // Alleles point at the characters of these strings. A deque leaves existing elements in place
  // when it grows, whereas a growing vector would move short strings and their characters with
  // them.
  std::deque<std::string> texts;  // padded alternates; stable addresses

  RegionCaller(Engine& engine, Zovidudiru::AssemblyTask& t) : e(engine), task(t) {}

  void run();
  void scoreReads();
  void writeHapBam();
  void genotype(int32_t P, std::vector<AlleleEntry>& entries, Phaser* phaser);
  void refConfLeadIn();
  void emitRefRange(int32_t from, int32_t to);
};

// Emits reference confidence for one stretch without an active region: load reads and bases with
// some margin, clip them, compute depth and likelihoods per position, then write the runs. It
// overwrites the engine's reference buffer and its bounds.
void Zovidudiru::Engine::calcGapRegion(uint32_t start, uint32_t end) {
  const char* contig = context_->shard.contig;
  uint32_t xs = 0, xe = 0;
  extendedSpan(start, end, xs, xe);
  std::list<Read*> reads;
  if (!loadRegionData(contig, xs, xe, refBases_, reads)) return;
  refStart_ = static_cast<int32_t>(xs);
  refEnd_ = static_cast<int32_t>(xs + refBases_.size());
  // The load may deliver fewer bases than requested, so the end is pulled back to what is there.
  // This keeps the reference index below within the buffer, and a stretch left empty ends here.
  if (static_cast<int32_t>(end) > refEnd_) end = static_cast<uint32_t>(refEnd_);
  if (start >= end) return;
  std::vector<ReadClip> clips;
  collectReadClips(xs, static_cast<uint32_t>(refEnd_), param_.minBaseQual, reads, clips,
                   static_cast<int>(param_.readClipFlags));
  markOverlappingMates(clips, 20, 0, 255);
  const int flags = debugLocations().levelAt(contig, xs, xe);
  std::unique_lock<std::mutex> lock;
  if (flags > 0) {
    lock = std::unique_lock<std::mutex>(debugOutputMutex());
    fprintf(stderr, "@%s:%u-%u %s:%u-%u\n", contig, start + 1, end, contig, xs + 1, xe);
    if (flags & 2) dumpReadClips(clips);
  }
  if (clips.empty()) {
    // No read: depth 0 and likelihoods 0 at every position, one run.
    thread_local std::vector<double> zeros;
    // One depth and one row of ploidy + 1 likelihoods, three for a diploid, stand for the whole
    // stretch. The buffer is kept per thread so that empty stretches do not allocate again.
    zeros.assign(static_cast<size_t>(param_.ploidy) + 1, 0.0);
    const int depth = 0;
    emitRefConfidence(static_cast<int32_t>(start), static_cast<int32_t>(end), &refBases_[start - xs], &depth,
                      zeros.data(), param_.ploidy, true);
    return;
  }
  // The buffers must be sized before they are filled. Both are indexed from the stretch's own
  // start, so their first entry belongs to the same position as the reference base passed along.
  prepareLikelihoodBuffers(static_cast<int>(end - start), param_.ploidy);
  computeRefConfidence(start, end, start, static_cast<uint32_t>(refEnd_), clips, 6, 10);
  emitRefConfidence(static_cast<int32_t>(start), static_cast<int32_t>(end), &refBases_[start - xs], depth_.data(),
                    lik_.data(), param_.ploidy);
}

// Handles one region from gap to records. The gap comes first because it lies outside the called
// region and because calcGapRegion replaces refBases_, which the region's own bases take over
// afterwards. It is also written when the region itself is empty.
void Zovidudiru::Engine::calcRegion(AssemblyTask* task) {
  if (emitMode_ == kEmitGvcf && task->gapStart < task->gapEnd) {
    const Contig* interval = context_->shard.interval;
    const uint32_t iStart = interval != nullptr ? interval->start : 0;
    const uint32_t iEnd = interval != nullptr ? interval->end : contigLength();
    const uint32_t gs = std::max(static_cast<uint32_t>(task->gapStart), iStart);
    const uint32_t ge = std::min(static_cast<uint32_t>(task->gapEnd), iEnd);
    // The step is at least 1, since a zero step would never end the loop. A gap from 0 to 2500
    // with a step of 1000 is handled as 0-1000, 1000-2000 and 2000-2500.
    const uint32_t step = static_cast<uint32_t>(std::max(param_.maxRegionSize, 1));
    for (uint32_t p = gs; p < ge; p += step) calcGapRegion(p, std::min(ge, p + step));
  }
  // Assembly may already have run elsewhere; a task still in state 0 is assembled here on the
  // calling thread.
  if (task->state == 0) (*task)();
  assert(task->state == 1 && "task->state == 1");
  task->state = 2;
  if (task->region.start >= task->region.stop) return;
  // Swapping hands the bases over without a copy and leaves the memory block where it is, so
  // pointers into it stay valid. The task is left with the engine's former buffer and must not be
  // assembled again.
  refBases_.swap(task->refBases);
  refStart_ = task->extended.start;
  refEnd_ = task->extended.start + static_cast<int32_t>(refBases_.size());
  if (refBases_.empty()) return;
  if (!task->haplotypes.empty()) {
    knownSites_.clear();
    if (dbsnp_ != nullptr) {
      std::vector<VCFCache::Event*> known;
      dbsnp_->load(task->genotyping.start, task->genotyping.stop);
      dbsnp_->query(task->genotyping.start, task->genotyping.stop, known);
      knownSites_.assign(known.begin(), known.end());
    }
    RegionCaller caller(*this, *task);
    caller.run();
  } else if (emitMode_ == kEmitGvcf) {
    // Trimming left no haplotypes, so no event can be genotyped and the full region is written as
    // reference from the clips used for assembly. Other output modes write nothing here.
    const int32_t len = task->region.stop - task->region.start;
    prepareLikelihoodBuffers(len, param_.ploidy);
    computeRefConfidence(static_cast<uint32_t>(task->region.start), static_cast<uint32_t>(task->region.stop),
                         static_cast<uint32_t>(task->region.start), static_cast<uint32_t>(task->extended.stop),
                         task->clips, 6, 10);
    emitRefConfidence(task->region.start, task->region.stop, &refBases_[static_cast<size_t>(task->region.start - refStart_)],
                      depth_.data(), lik_.data(), param_.ploidy);
  }
}

// Drives the calling of one region: collect events, clip and score the reads, realign them,
// genotype event by event, then fill the rest with reference runs. The later steps read members
// set by the earlier ones, so their order is fixed.
void RegionCaller::run() {
  const Zovidudiru::Param& p = e.param_;
  std::vector<Haplotype*>& haps = task.haplotypes;
  H = haps.size();
  for (size_t h = 0; h < H && ref == nullptr; ++h)
    if (haps[h]->isRef) {
      ref = haps[h];
      refIndex = static_cast<int>(h);
    }
  assert(ref != nullptr && "ref != 0");
  Zovidudiru::EventMap& eventMap = task.events;
  lastEnd = task.region.start;
  const bool given = e.given_ != nullptr;

  // The map may already hold given alleles. Events found in the haplotypes are added to it, but
  // with given alleles just at positions that are in the map already.
  addHaplotypeEvents(haps, *ref, task.variantTypes, given, eventMap);

  // Clips for scoring, exclusion, pair-HMM.
  collectReadClips(static_cast<uint32_t>(task.clipRegion.start), static_cast<uint32_t>(task.clipRegion.stop),
                   p.minBaseQual, task.reads, scoring, static_cast<int>(p.readClipFlags));
  // This clipping can shorten clips and change their order, so it has to come before the
  // likelihood rows and sample columns are laid out. Event positions are passed along so that no
  // clip loses the bases around an event.
  if (p.strErrorLevel >= 2) {
    std::vector<int32_t> eventPositions;
    for (const auto& [at, list] : eventMap) eventPositions.push_back(at);
    clipStrErrors(scoring, 5, p.minBaseQual, e.refBases_, static_cast<uint32_t>(e.refStart_), &eventPositions);
  }
  markOverlappingMates(scoring, 20, 0, 255);
  const size_t R = scoring.size();
  readColumns.resize(R);
  for (size_t r = 0; r < R; ++r) readColumns[r] = e.sampleColumn(*scoring[r].read);
  hapLik.assign(R * H, 0.0);
  size_t scored = 0;
  // Unsuitable clips keep their row, and marking its first cell is enough because readers test
  // that cell first. Dropping the clips instead would also take them out of the haplotype BAM and
  // the reference confidence.
  for (size_t r = 0; r < R; ++r) {
    const ReadClip& c = scoring[r];
    if (excludedFromScoring(c, p))
      hapLik[r * H] = excludedMarker();
    else
      ++scored;
  }
  // Realignment changes this copy, while the original bounds in scoring are still needed to decide
  // which reads reach an event. If no clip can be scored, the copy stays as it is and no event is
  // genotyped.
  realigned = scoring;
  if (scored > 0) {
    scoreReads();
    const int flags = debugLocations().levelAt(task.genotyping.contigName, static_cast<uint32_t>(task.genotyping.start),
                                             static_cast<uint32_t>(task.genotyping.stop));
    realignReads(task.haplotypes, hapLik.data(), *ref, realigned, germlineRealignment(flags), e.context_->pool);
    if (p.outputAssembleMetric) {
      size_t sc = 0, rejected = 0;
      for (size_t r = 0; r < R; ++r) {
        // Excluded clips are left out of the total; any other NaN is a read that scoring turned
        // down. With 3 such reads among 40, bucket 7 is raised.
        const double v = hapLik[r * H];
        if (isExcluded(v)) continue;
        ++sc;
        if (std::isnan(v)) ++rejected;
      }
      if (sc > 0) ++e.metrics_.hist_poor_read_ratio[rejected * 100 / sc];
      ++e.metrics_.hist_hcnt[std::min<size_t>(H, 128)];
    }
    if (e.bamPart_ && !realigned.empty()) writeHapBam();
    if (flags & 16) {
      for (size_t h = 0; h < H; ++h) {
        StderrLineLock line;
        fprintf(stderr, "%s\t%d\t%zu\t%s\t", haps[h]->isRef ? "REF" : "HAP", haps[h]->genomeLoc.start + 1, haps[h]->len,
                cigarToString(haps[h]->cigar).c_str());
        fwrite(haps[h]->bases, 1, haps[h]->len, stderr);
        fputc('\n', stderr);
      }
      for (size_t r = 0; r < R; ++r) {
        if (std::isnan(hapLik[r * H])) continue;
        StderrLineLock line;
        fprintf(stderr, "%s\t%u\t%d\t%s", realigned[r].read->name, scoring[r].refStart + 1, scoring[r].length(),
                realigned[r].read->cigarString().c_str());
        for (size_t h = 0; h < H; ++h) fprintf(stderr, "\t%f", hapLik[r * H + h]);
        fputc('\n', stderr);
      }
    }

    // Per-event genotyping.
    std::unique_ptr<BuggyPhaser> phaser;
    // Phasing needs all records of the region together, so they are held back in the engine's
    // list, which the phaser reads through a pointer, and are not written one by one.
    if (p.phasing != 0) {
      e.holdRecords_ = true;
      phaser = std::make_unique<BuggyPhaser>(static_cast<int>(H), refIndex, &e.held_);
    }
    // The loop depends on the map giving positions in rising order, since reference runs are
    // filled from the last record up to the next. Events outside the half-open genotyping span are
    // passed over.
    for (auto& [P, entries] : eventMap) {
      if (P < task.genotyping.start || P >= task.genotyping.stop) continue;
      genotype(P, entries, phaser.get());
    }
    if (phaser) {
      if (!e.sampleNames_->empty()) phaser->phase((*e.sampleNames_)[0].c_str());
      // The phaser is destroyed before the held list it points to is swapped out. Holding is
      // switched off before the records go to writeRecord, and the swap leaves the engine's list
      // empty for the next region.
      phaser.reset();
      e.holdRecords_ = false;
      std::vector<VCFRecord> held;
      held.swap(e.held_);
      for (VCFRecord& r : held) e.writeRecord(r);
    }
  }
  if (e.emitMode_ == kEmitGvcf) {
    // No event was written, so the buffers are filled in one pass from the assembly clips. In the
    // other case the first written event has already filled them through refConfLeadIn.
    if (lastEnd == task.region.start) {
      e.prepareLikelihoodBuffers(task.region.stop - task.region.start, p.ploidy);
      int64_t re = static_cast<int64_t>(task.region.stop) + p.regionExtension;
      re = std::max<int64_t>(0, std::min<int64_t>(re, e.contigLength()));
      e.computeRefConfidence(static_cast<uint32_t>(task.region.start), static_cast<uint32_t>(task.region.stop),
                             static_cast<uint32_t>(task.region.start), static_cast<uint32_t>(re), task.clips, 6, 10);
      refConfReady = true;
    }
    // Writes what is left after the last record. A deletion that reaches past the region end
    // leaves nothing to write.
    if (lastEnd < task.region.stop) emitRefRange(lastEnd, task.region.stop);
  }
  // Realignment replaced some reads with new RealignedRead objects that belong to this list. The
  // cast picks out just those, because the other clips still point at the task's own reads.
  for (ReadClip& c : realigned)
    if (auto* rr = dynamic_cast<RealignedRead*>(c.read)) delete rr;
}

// Fills hapLik from the pair-HMM. The haplotype bases are passed by pointer, not copied, and the
// work is split across the pool when it is large enough and the pool has at least two threads.
void RegionCaller::scoreReads() {
  const Zovidudiru::Param& p = e.param_;
  const size_t R = scoring.size();
  std::vector<PairHMMAllele> alleles;
  for (const Haplotype* h : task.haplotypes)
    alleles.push_back(PairHMMAllele{h->bases, static_cast<int>(h->len), h->isRef ? 1 : 0});
  ReadClipHmmReads reads(scoring);
  const int flags = debugLocations().levelAt(task.genotyping.contigName, static_cast<uint32_t>(task.genotyping.start),
                                           static_cast<uint32_t>(task.genotyping.stop));
  int dump = 0;
  if (flags & 8) {
    fprintf(stderr, "+%s:%u-%u R%zuxH%zu\n", task.genotyping.contigName, task.genotyping.start, task.genotyping.stop, R,
            H);
    dump = -1;
  }
  thread_coop* pool = e.context_->pool;
  const size_t per = phmmChunkReads(R, H, p.phmmChunkSize);
  if (per > 0 && pool != nullptr && pool->threadCount() >= 2) {
    std::vector<std::future<void>> futures;
    for (size_t first = 0; first < R; first += per) {
      const size_t last = std::min(R, first + per);
      // Each chunk writes its own rows of hapLik, so the tasks need no lock. Reads and alleles are
      // captured by reference and must outlive the tasks, while the row bounds are copied because
      // they change with the loop.
      futures.push_back(pool->submit([this, &reads, &alleles, first, last, dump] {
        computeReadLikelihoods(e.hmm_, reads, alleles, hapLik.data(), static_cast<unsigned>(first),
                               static_cast<unsigned>(last), dump);
      }));
    }
    if (flags & 8)
      fprintf(stderr, "CHUNK %s:%u-%u R%zuxH%zu split into %zu chunks\n", task.genotyping.contigName,
              task.genotyping.start, task.genotyping.stop, R, H, futures.size());
    // Every future is awaited before returning, since the tasks refer to locals of this function;
    // get() also passes on an exception thrown inside a chunk.
    for (auto& f : futures) {
      pool->runTasks(0);
      f.get();
    }
  } else {
    computeReadLikelihoods(e.hmm_, reads, alleles, hapLik.data(), 0, static_cast<unsigned>(R), dump);
  }
}

// Writes the haplotypes first and then the reads, tied together by the ZH tag: a read placed on
// haplotype 2 of a span 99-400 gets A99_400_H2, the same text as that haplotype's own record. ZR
// adds the read index and is unique within the region.
void RegionCaller::writeHapBam() {
  HapBamWriter& w = *e.bamPart_;
  // The length includes the terminating zero, which a BAM text tag must contain. On failure the
  // record is freed here, because the exception leaves nobody else to do it.
  auto appendTag = [&](BamRecord* b, const char* key, const char* value) {
    if (bam1_aux_append(b, key, 'Z', static_cast<int>(strlen(value)) + 1, value) != 0) {
      freeBamRecord(b);
      throw RuntimeError("Failed to write a record of " + e.owner_->bamOutput());
    }
  };
  w.flush(std::max(0, task.region.start - e.param_.regionExtension));
  const uint32_t s = static_cast<uint32_t>(ref->genomeLoc.start);
  const uint32_t en = static_cast<uint32_t>(ref->genomeLoc.stop);
  char tag[96];
  // Haplotype records are built with the first read as a template, which is why the caller checks
  // that there is at least one.
  Read* templ = realigned.front().read;
  for (size_t h = 0; h < H; ++h) {
    HapRead hr(*task.haplotypes[h], *templ);
    BamRecord* b = newBamRecord();
    if (hr.toRecord(b) != 0) {
      freeBamRecord(b);
      throw RuntimeError("Failed to write a haplotype record of " + e.owner_->bamOutput());
    }
    assert(b->pos >= static_cast<int>(s) && "b->core.pos >= (int)s");
    snprintf(tag, sizeof tag, "A%u_%u_H%zu", s, en, h);
    appendTag(b, "ZH", tag);
    w.push(b);
  }
  for (size_t r = 0; r < realigned.size(); ++r) {
    ReadClip& c = realigned[r];
    auto* rr = dynamic_cast<RealignedRead*>(c.read);
    std::unique_ptr<RealignedRead> temp;
    // A clip that was not realigned is wrapped for the duration of this pass, so that both kinds
    // go through the same toRecord and supply a haplotype index.
    if (rr == nullptr) {
      temp = std::make_unique<RealignedRead>(true, c);
      rr = temp.get();
    }
    BamRecord* b = newBamRecord();
    if (rr->toRecord(b) != 0) {
      freeBamRecord(b);
      throw RuntimeError("Failed to write a read record of " + e.owner_->bamOutput());
    }
    if (b->pos < static_cast<int>(s)) {
      // A read clipped to the region can start before the haplotypes.
      freeBamRecord(b);
      continue;
    }
    const int hi = rr->hapIndex;
    snprintf(tag, sizeof tag, "A%u_%u_H%d", s, en, hi);
    appendTag(b, "ZH", tag);
    snprintf(tag, sizeof tag, "A%u_%u_H%d_R%zu", s, en, hi, r);
    appendTag(b, "ZR", tag);
    // The aligner's mapping quality gives way to one that tells how clearly the read prefers a
    // single haplotype; excluded reads keep their own.
    b->mapq = static_cast<uint32_t>(hapBamMapq(&hapLik[r * H], H, static_cast<int>(b->mapq)));
    w.push(b);
  }
}

// The buffers have different origins: bases count from refStart_, depths and likelihoods from the
// region start. For a diploid region starting at 1000, position 1010 reads depth_[10] and
// lik_[30]. The buffers must be filled before this is called.
void RegionCaller::emitRefRange(int32_t from, int32_t to) {
  if (from >= to) return;
  const int32_t base = task.region.start;
  const size_t w = static_cast<size_t>(e.param_.ploidy + 1);
  e.emitRefConfidence(from, to, &e.refBases_[static_cast<size_t>(from - e.refStart_)], &e.depth_[static_cast<size_t>(from - base)],
                      &e.lik_[static_cast<size_t>(from - base) * w], e.param_.ploidy);
}

// Fills the reference confidence of the whole region when the first GVCF event is written. The
// genotyping span reuses the scoring clips; the stretches before and after it lie partly outside
// those and get clips collected afresh with a margin.
void RegionCaller::refConfLeadIn() {
  const Zovidudiru::Param& p = e.param_;
  const int32_t rs = task.region.start, re = task.region.stop;
  e.prepareLikelihoodBuffers(re - rs, p.ploidy);
  const int64_t L = e.contigLength();
  const int64_t E = p.regionExtension;
  // The margin can reach below 0 or past the contig end, so the sum is kept in signed 64 bits
  // until it is limited. A start of 50 with a margin of 100 becomes 0 and does not wrap to a huge
  // position.
  auto clamp = [&](int64_t v) { return static_cast<uint32_t>(std::max<int64_t>(0, std::min<int64_t>(L, v))); };
  const int32_t gs = std::max(rs, task.genotyping.start);
  const int32_t ge = std::min(re, task.genotyping.stop);
  std::vector<ReadClip> fresh;
  // All three calls pass the region start as the buffer origin, so their results sit side by side
  // in one buffer. The genotyping span is first cut to the region, which lets any of the three
  // parts be empty.
  if (rs < gs) {
    const uint32_t a = clamp(static_cast<int64_t>(rs) - E), b = clamp(static_cast<int64_t>(gs) + E);
    collectReadClips(a, b, p.minBaseQual, task.reads, fresh, static_cast<int>(p.readClipFlags));
    markOverlappingMates(fresh, 20, 0, 255);
    e.computeRefConfidence(static_cast<uint32_t>(rs), static_cast<uint32_t>(gs), static_cast<uint32_t>(rs), b, fresh, 6, 10);
  }
  if (gs < ge)
    e.computeRefConfidence(static_cast<uint32_t>(gs), static_cast<uint32_t>(ge), static_cast<uint32_t>(rs),
                           static_cast<uint32_t>(task.clipRegion.stop), scoring, 6, 10);
  if (ge < re) {
    const uint32_t a = clamp(static_cast<int64_t>(ge) - E), b = clamp(static_cast<int64_t>(re) + E);
    fresh.clear();
    collectReadClips(a, b, p.minBaseQual, task.reads, fresh, static_cast<int>(p.readClipFlags));
    markOverlappingMates(fresh, 20, 0, 255);
    e.computeRefConfidence(static_cast<uint32_t>(ge), static_cast<uint32_t>(re), static_cast<uint32_t>(rs), b, fresh, 6, 10);
  }
  refConfReady = true;
}

// Writes at most one record for position P. lastEnd moves just when a record is emitted, so a
// position that is passed over becomes part of the next reference run.
void RegionCaller::genotype(int32_t P, std::vector<AlleleEntry>& entries, Phaser* phaser) {
  const Zovidudiru::Param& p = e.param_;
  const bool given = e.given_ != nullptr;
  const bool gvcf = e.emitMode_ == kEmitGvcf;
  // 1-3. Reference length, allele list, reference support.
  const int R = siteRefLength(entries, given);
  // The allele text points straight into the loaded bases, so a site whose full reference allele
  // does not fit inside them is skipped.
  const int64_t ri = static_cast<int64_t>(P) - e.refStart_;
  if (ri < 0 || ri + R > static_cast<int64_t>(e.refBases_.size())) return;
  const char* refText = &e.refBases_[static_cast<size_t>(ri)];
  Allele refAllele{refText, R, 1};
  SiteAlleles site;
  buildSiteAlleles(entries, refText, R, H, given, gvcf, texts, site);
  std::vector<Allele>& alts = site.alts;
  std::vector<std::vector<int>>& sets = site.sets;
  const bool allSubs = site.allSubstitutions;
  size_t A = alts.size();

  // 4. Read-versus-allele likelihoods.
  const size_t nReads = scoring.size();
  // One row per read: column 0 is the reference and column a the alternate alts[a - 1], the same
  // numbering that sets uses.
  std::vector<double> m(nReads * (A + 1));
  std::vector<double> totals(A + 1, 0.0);
  const double nan = rejectedMarker();
  for (size_t r = 0; r < nReads; ++r) {
    // The margin of 2 lets reads count that end just short of the event. A read that takes no part
    // gets NaN in all columns, so it neither adds to the totals nor to the genotypes.
    const bool takesPart = clipTakesPart(scoring[r], scoring[r].read->seqLen, P, R, 2);
    const double* row = &hapLik[r * H];
    double* out = &m[r * (A + 1)];
    for (size_t a = 0; a <= A; ++a) {
      if (!takesPart) {
        out[a] = nan;
        continue;
      }
      if (std::isnan(row[0])) {
        out[a] = row[0];
        continue;
      }
      if (gvcf && a == A) continue;  // below
      // An allele is as likely as the best haplotype carrying it. Haplotype values -3.1, -2.0 and
      // -5.4 with sets {0, 2} and {1} give -3.1 for the reference and -2.0 for the alternate. An
      // empty set leaves minus infinity.
      double v = -kInf;
      for (int h : sets[a]) v = std::max(v, row[h]);
      out[a] = v;
      if (a > 0) totals[a] += v;
    }
    // <NON_REF> stands for an allele that was not seen, so it gets the second-best value among the
    // real columns: a read with -2 for the reference and -7 for the alternate gives it -7. With no
    // real alternate it stays at minus infinity.
    if (gvcf && takesPart && !std::isnan(row[0])) {
      double best = -kInf, second = -kInf;
      for (size_t a = 0; a < A; ++a) {
        if (out[a] > best) {
          second = best;
          best = out[a];
        } else if (out[a] > second) {
          second = out[a];
        }
      }
      out[A] = A >= 2 ? second : -kInf;
    }
  }
  // Log10 likelihoods do not rise above 0, so a total of 0 ranks <NON_REF> at the top and it
  // survives the pruning. It takes up one of the K places.
  if (gvcf) totals[A] = 0;

  // 5. Alternate-allele pruning.
  const int K = p.maxAltAlleles;
  // Kept columns stay in their old order, so <NON_REF> remains last, as later steps expect. The
  // haplotypes of a dropped allele are not given to the reference; they just no longer count, and
  // the <NON_REF> values are not computed anew.
  if (K > 0 && static_cast<size_t>(K) < A) {
    const std::vector<size_t> keep = keptAltColumns(totals, K);
    std::vector<double> m2(nReads * (keep.size() + 1));
    for (size_t r = 0; r < nReads; ++r) {
      m2[r * (keep.size() + 1)] = m[r * (A + 1)];
      for (size_t k = 0; k < keep.size(); ++k) m2[r * (keep.size() + 1) + k + 1] = m[r * (A + 1) + keep[k]];
    }
    std::vector<Allele> alts2;
    std::vector<std::vector<int>> sets2(1, sets[0]);
    for (size_t k : keep) {
      alts2.push_back(alts[k - 1]);
      sets2.push_back(sets[k]);
    }
    alts.swap(alts2);
    sets.swap(sets2);
    m.swap(m2);
    A = alts.size();
  }

  // 6. Genotype likelihoods per sample.
  std::vector<SampleLikelihoods>& samples = e.samples_;
  genotypeLikelihoods(m.data(), nReads, A, p.ploidy, readColumns, samples);

  // 7. Decide and emit.
  if (A == 0) {
    // No usable alternate is left, which cannot happen in GVCF mode because <NON_REF> is in the
    // list there. Emitting all sites still writes a one-base reference record.
    if (e.emitMode_ != kEmitAll) return;
    Allele one{refText, 1, 1};
    std::vector<Allele> none;
    e.emitVariant(P, one, none, samples, nullptr, std::numeric_limits<double>::quiet_NaN(), nullptr, nullptr);
    lastEnd = P + 1;
    return;
  }
  double qual = 0;
  const int decision = e.computeAlleleCounts(refAllele, alts, samples, qual, e.emitMode_, e.callConf_, e.emitConf_,
                                             e.genotypeModel_, allSubs);
  // A site that fails the thresholds is dropped, except for given alleles, which are reported
  // whatever the decision.
  if (decision == 0 && !given) return;
  if (gvcf) {
    // The buffers are filled on first need, then the stretch since the last record is written, so
    // records come out in position order. An event inside the previous record's span has no
    // stretch to fill.
    if (!refConfReady) refConfLeadIn();
    if (lastEnd < P) emitRefRange(lastEnd, P);
  }
  // The genotypes are done, so reads that were let in by the margin alone are now masked for what
  // follows. Marking column 0 is enough, since readers of the matrix test it first.
  for (size_t r = 0; r < nReads; ++r)
    if (!clipTakesPart(scoring[r], scoring[r].read->seqLen, P, R, 0)) m[r * (A + 1)] = nan;
  const size_t realAlts = gvcf ? A - 1 : A;
  const int t = sharedPadding(alts, realAlts, decision > 0, R);
  trimAlleleSuffix(alts, realAlts, gvcf, t, sets, task.haplotypes, hapLik.data(), m.data(), nReads, e.record_);
  // The shared suffix comes off the reference and the alternates alike. sharedPadding returns at
  // most R - 1, so at least one reference base remains.
  if (t > 0) refAllele.length = R - t;
  e.emitVariant(P, refAllele, alts, samples, nullptr, qual, &realigned, m.data());
  if (phaser != nullptr) phaser->add(alts, sets);
  // The next reference run starts after the full reference allele, so bases removed by a deletion
  // are not reported again as reference.
  lastEnd = P + refAllele.length;
}


// --- Region steps ---------------------------------------------------------------------

RegionAssemblers chooseRegionAssemblers(int assembleMode, bool hasGiven, bool deep) {
  RegionAssemblers c;
  // Bit 8 selects the multi-k-mer assembler and is taken off before the mode is compared, so 12
  // means mode 4 with that assembler.
  c.multiKmer = (assembleMode & 8) != 0;
  const int mode = assembleMode & ~8;
  // Given alleles force the read-threading branch whatever the mode, because that is where they
  // are built into haplotypes. Modes 1 and 4 go by depth, and 4 may add the feature graph if a
  // shallow region yields too few haplotypes.
  if (hasGiven || mode == 0) {
    c.readThreading = true;
  } else if (mode == 1 || mode == 4) {
    c.readThreading = !deep;
    c.featureGraph = deep;
    c.featureGraphIfFew = mode == 4 && !deep;
  } else if (mode == 2) {
    c.featureGraph = true;
  } else if (mode == 3) {
    c.readThreading = c.featureGraph = true;
  }
  return c;
}

// Splits a comma-separated ALT text and keeps the plain base strings: "A,*,<DEL>,GT" gives A and
// GT, and "." gives nothing. The results point into the given text and are not zero-terminated, so
// that text must outlive them.
std::vector<std::pair<const char*, int>> usableGivenAlts(const char* altText) {
  std::vector<std::pair<const char*, int>> alts;
  if (strcmp(altText, ".") == 0) return alts;
  for (const char* p = altText;;) {
    const char* q = strchr(p, ',');
    const int len = q != nullptr ? static_cast<int>(q - p) : static_cast<int>(strlen(p));
    bool ok = len > 0 && !(len == 1 && p[0] == '*');
    for (int i = 0; ok && i < len; ++i) ok = strchr("ACGTNacgtn", p[i]) != nullptr;
    if (ok) alts.emplace_back(p, len);
    if (q == nullptr) break;
    p = q + 1;
  }
  return alts;
}

// The common suffix goes before the common prefix, which keeps indels to the left: CAAG>CAG at 100
// becomes CA>C at 100, where prefix first would give AG>G at 102. Both alleles keep at least one
// base, and false means that no variant remains.
bool trimGivenAllele(const char*& ref, int& refLen, const char*& alt, int& altLen, int32_t& pos) {
  while (refLen > 1 && altLen > 1 && asciiUpper(ref[refLen - 1]) == asciiUpper(alt[altLen - 1])) {
    --refLen;
    --altLen;
  }
  while (refLen > 1 && altLen > 1 && asciiUpper(ref[0]) == asciiUpper(alt[0])) {
    ++ref;
    ++alt;
    --refLen;
    --altLen;
    ++pos;
  }
  const Allele r{ref, refLen, 1};
  const std::vector<Allele> one{Allele{alt, altLen, 0}};
  return getVariantType(r, one) != 0;
}

// The chunk size counts read-haplotype pairs and is turned into reads, rounded up. For 1000 reads,
// 8 haplotypes and a size of 3000 that is 375 reads, so chunks of 375, 375 and 250. Zero means
// that the work is not split.
size_t phmmChunkReads(size_t reads, size_t haplotypes, int chunkSize) {
  if (chunkSize <= 0 || haplotypes == 0 || static_cast<size_t>(chunkSize) >= reads * haplotypes) return 0;
  return (static_cast<size_t>(chunkSize) + haplotypes - 1) / haplotypes;
}

int hapBamMapq(const double* row, size_t haplotypes, int ownMapq) {
  if (std::isnan(row[0])) return isExcluded(row[0]) ? ownMapq : 0;
  double best = -kInf, second = -kInf;
  topTwoValues(row, haplotypes, best, second);
  if (best == -kInf) return 0;
  if (second == -kInf) return 254;
  return static_cast<int>(std::min(254.0, std::max(0.0, std::round(10 * (best - second)))));
}

// The read's clipped ends are laid out as if they aligned without gaps. A clip at 1000-1090 using
// bases 5 to 95 of a 100-base read spans 995-1095, so a one-base event at 1095 is reached with
// margin 2 but not with margin 0.
bool clipTakesPart(const ReadClip& clip, int64_t L, int32_t P, int R, int margin) {
  const int64_t spanStart = static_cast<int64_t>(clip.refStart) - clip.queryStart;
  const int64_t spanEnd = static_cast<int64_t>(clip.refEnd) + (L - clip.queryEnd);
  return spanStart < static_cast<int64_t>(P) + R + margin && static_cast<int64_t>(P) < spanEnd + margin;
}

// Turns the differences of each haplotype from the reference into allele entries tagged with the
// haplotype's index. The entries point into the bases of the haplotypes and the reference, so
// those must live as long as the map.
void addHaplotypeEvents(const std::vector<Haplotype*>& haplotypes, const Haplotype& ref, int variantTypes, bool given,
                        Zovidudiru::EventMap& events) {
  using AlleleEntry = Zovidudiru::AlleleEntry;
  for (size_t h = 0; h < haplotypes.size(); ++h) {
    ::EventMap found;
    haplotypes[h]->getEvents(ref, found, 0);
    int32_t lastStart = -1;
    AlleleEntry* last = nullptr;
    for (const HaplotypeEvent& ev : found) {
      const bool isClip = ev.type == HaplotypeEvent::SoftClip;
      const bool isIndel = ev.type == HaplotypeEvent::Insertion || ev.type == HaplotypeEvent::Deletion;
      // Bit 1 admits substitutions, bit 2 insertions and deletions, and bit 8 soft clips.
      if ((variantTypes & (isClip ? 8 : isIndel ? 2 : 1)) == 0) continue;
      const int32_t at = ev.loc.start;
      if (given && events.find(at) == events.end()) continue;
      const int64_t ri = static_cast<int64_t>(at) - ref.genomeLoc.start;
      const int rl = ev.loc.stop - ev.loc.start;
      if (ri < 0 || ri + rl > static_cast<int64_t>(ref.len)) continue;
      const char* rb = ref.bases + ri;
      const char* ab = ev.haplotype->bases + ev.offset;
      if (!onlyACGT(rb, rl) || !onlyACGT(ab, ev.length)) continue;
      // Two events of one haplotype at the same position describe one allele, so the entry is
      // widened to the longer lengths. A substitution with lengths 1/1 followed by an insertion
      // with 1/4 becomes a single 1/4 entry.
      if (!isClip && last != nullptr && lastStart == at) {
        last->ref.length = std::max(last->ref.length, rl);
        last->alt.length = std::max(last->alt.length, ev.length);
        continue;
      }
      AlleleEntry entry;
      entry.hapIndex = static_cast<int>(h);
      entry.ref = Allele{rb, rl, 0};
      // A soft clip at haplotype offset 0 opens on the left side and any other on the right;
      // alleleText later places the dot by this mark. For an alternate entry, isRef carries the
      // mark and not a reference flag.
      const int mark = isClip ? (ev.offset == 0 ? kMarkLeadingClip : kMarkTrailingClip) : isIndel ? kMarkIndel : 0;
      entry.alt = Allele{ab, ev.length, mark};
      std::vector<AlleleEntry>& list = events[at];
      // Adding to the list can move its elements, so the remembered pointer is renewed after each
      // push and never kept across one.
      list.push_back(entry);
      // A breakend stands alone: the haplotype's next event never widens it.
      last = isClip ? nullptr : &list.back();
      lastStart = isClip ? -1 : at;
    }
  }

}

bool excludedFromScoring(const ReadClip& clip, const Zovidudiru::Param& p) {
  return clip.length() < 10 || clip.read->mapq < p.minMapQual || clip.read->masked(p.genotypingReadMask);
}

// The longest reference allele sets the length to which the others are padded: A>G next to ACT>A
// gives 3. With given alleles just those count, recognised by a negative haplotype index. An empty
// list gives 1.
int siteRefLength(const std::vector<Zovidudiru::AlleleEntry>& entries, bool given) {
  int R = 0;
  for (const Zovidudiru::AlleleEntry& en : entries)
    if (!given || en.hapIndex < 0) R = std::max(R, en.ref.length);
  return R == 0 ? 1 : R;
}

// Brings the entries of one site to a common reference length, merges equal texts and records
// which haplotypes carry each allele. sets[0] belongs to the reference and sets[a + 1] to alts[a],
// so the two lists grow together.
void buildSiteAlleles(const std::vector<Zovidudiru::AlleleEntry>& entries, const char* refText, int R, size_t haplotypes,
                      bool given, bool gvcf, std::deque<std::string>& texts, SiteAlleles& site) {
  std::vector<Allele>& alts = site.alts;
  std::vector<std::vector<int>>& sets = site.sets;
  alts.clear();
  sets.assign(1, {});
  site.allSubstitutions = true;
  std::vector<char> hasEvent(haplotypes, 0);
  for (const Zovidudiru::AlleleEntry& en0 : entries) {
    Zovidudiru::AlleleEntry en = en0;
    if (en.alt.length <= 0 || !onlyACGT(en.alt.bases, en.alt.length)) continue;
    if (en.hapIndex >= 0) {
      // The haplotype is noted as having an event even if its allele is turned away below. It then
      // belongs to no set and is not mistaken for support of the reference.
      hasEvent[static_cast<size_t>(en.hapIndex)] = 1;
      if (given && en.ref.length > R) continue;
    } else {
      en.ref.bases = refText;
    }
    const int mark = en.alt.isRef;
    int pad = 0;
    const char* bases = en.alt.bases;
    int len = en.alt.length;
    // Shorter alleles are filled up with reference bases. Over ACT, the substitution A>G becomes
    // GCT with a padding of 2, while ACT>A stays A with 0. The padding count is stored in the
    // allele's isRef field until trimAlleleSuffix uses and clears it.
    if (en.ref.length < R || mark != 0) {
      pad = R - en.ref.length;
      texts.push_back(alleleText(mark, en.alt.bases, en.alt.length, refText, en.ref.length, R));
      bases = texts.back().data();
      len = static_cast<int>(texts.back().size());
    }
    int found = -1;
    for (size_t a = 0; a < alts.size(); ++a)
      if (alts[a].length == len && strncasecmp(alts[a].bases, bases, static_cast<size_t>(len)) == 0) found = static_cast<int>(a);
    if (found >= 0) {
      // A haplotype that spells a known allele joins its set. With given alleles, haplotypes may
      // support those but not introduce new ones, so an unmatched text is passed over.
      if (en.hapIndex >= 0) sets[static_cast<size_t>(found) + 1].push_back(en.hapIndex);
    } else if (!given || en.hapIndex < 0) {
      alts.push_back(Allele{bases, len, pad});
      sets.emplace_back();
      if (en.hapIndex >= 0) sets.back().push_back(en.hapIndex);
    } else {
      continue;
    }
    if (!(en.ref.length == 1 && en0.alt.length == 1)) site.allSubstitutions = false;
  }
  for (size_t h = 0; h < haplotypes; ++h)
    if (!hasEvent[h]) sets[0].push_back(static_cast<int>(h));
  // <NON_REF> goes last with an empty set. No haplotype carries it, so genotype() works out its
  // column separately.
  if (gvcf) {
    alts.push_back(Allele{lookupSymbolicAllele("<NON_REF>", 9), 1, 0});
    sets.emplace_back();
  }
}

// Picks the K alternates with the highest totals and returns their columns in rising order. Totals
// {0, -30, -10, -20} with K = 2 give a threshold of -20 and columns 2 and 3.
std::vector<size_t> keptAltColumns(const std::vector<double>& totals, int K) {
  const size_t A = totals.size() - 1;
  std::vector<size_t> keep;
  if (K <= 0 || static_cast<size_t>(K) >= A) {
    for (size_t a = 1; a <= A; ++a) keep.push_back(a);
    return keep;
  }
  std::vector<double> sorted = totals;
  std::sort(sorted.begin(), sorted.end());
  // Column 0 takes part in the sort, so the threshold is the value at rank K + 1 from the top.
  // Since the reference total of 0 takes one of those ranks, K alternates are left at or above it.
  const double T = sorted[A - static_cast<size_t>(K)];
  int ties = 0;
  for (size_t i = A - static_cast<size_t>(K); i <= A; ++i)
    if (sorted[i] == T) ++ties;
  for (size_t a = 1; a <= A; ++a) {
    if (totals[a] > T) {
      keep.push_back(a);
    } else if (totals[a] == T && ties > 0) {
      --ties;
      keep.push_back(a);
    }
  }
  // The reference column can be counted among the ties, which may let in one alternate too many,
  // so the list is cut to K.
  if (keep.size() > static_cast<size_t>(K)) keep.resize(static_cast<size_t>(K));
  return keep;
}

// Adds up log10 genotype likelihoods over the reads of each output sample. Reads with NaN in
// column 0 or without a valid sample column add nothing, so a sample with no reads ends with 0 for
// all genotypes.
void genotypeLikelihoods(const double* m, size_t reads, size_t A, int ploidy, const std::vector<int>& readColumns,
                         std::vector<SampleLikelihoods>& samples) {
  std::vector<GenotypeAlleleCounts> genotypes;
  if (ploidy != 2) {
    GenotypeAlleleCounts g(static_cast<int>(A), ploidy);
    while (g.index >= 0) {
      genotypes.push_back(g);
      g.advance();
    }
  }
  // The number of unordered allele pairs: one alternate gives 3 genotypes and two give 6.
  const size_t G = ploidy == 2 ? (A + 1) * (A + 2) / 2 : genotypes.size();
  for (SampleLikelihoods& s : samples) {
    s.ploidy = ploidy;
    s.likelihoods.assign(G, 0.0);
  }
  const double log10Ploidy = std::log10(static_cast<double>(ploidy));
  for (size_t r = 0; r < reads; ++r) {
    const double* row = &m[r * (A + 1)];
    if (std::isnan(row[0])) continue;
    const int col = readColumns[r];
    if (col < 0 || static_cast<size_t>(col) >= samples.size()) continue;
    std::vector<double>& gl = samples[static_cast<size_t>(col)].likelihoods;
    if (ploidy == 2) {
      // The loops follow the VCF genotype order 0/0, 0/1, 1/1, 0/2, 1/2, 2/2. The constant is
      // log10 of 2, because a read comes from either copy with equal chance; for a homozygote this
      // leaves just the allele's own value.
      size_t g = 0;
      for (size_t j = 0; j <= A; ++j)
        for (size_t i = 0; i <= j; ++i) gl[g++] += approxLog10SumLog10(row[i], row[j]) - 0.3010299956639812;
    } else {
      for (size_t g = 0; g < G; ++g) {
        double sum = -kInf;
        // For other ploidies an allele is weighted by its copy number, so a triploid with two
        // reference copies uses (2 * ref + alt) / 3. Alleles with no copy are skipped, as the log
        // of 0 is not finite.
        for (size_t a = 0; a <= A; ++a) {
          const int cnt = genotypes[g].counts[a];
          if (cnt > 0) sum = approxLog10SumLog10(sum, log10OfInt(cnt) + row[a]);
        }
        gl[g] += sum - log10Ploidy;
      }
    }
  }
  for (SampleLikelihoods& s : samples) {
    double best = -kInf;
    for (double v : s.likelihoods) best = std::max(best, v);
    // Values are taken relative to the best genotype and rounded to tenths, which makes whole
    // Phred steps: -15.61 against a best of -12.34 becomes -3.3. Adding 0.0 turns a negative zero
    // into a plain one.
    for (double& v : s.likelihoods) v = std::round((v - best) * -10) * -0.1 + 0.0;
  }
}

int sharedPadding(const std::vector<Allele>& alts, size_t realAlts, bool passing, int R) {
  // The most that can be cut from every allele is the smallest padding among them. Starting at R -
  // 1 keeps one reference base: two substitutions left over from a site with R = 3 have padding 2
  // and shrink to single bases.
  int t = R - 1;
  for (size_t a = 0; a < realAlts; ++a) {
    // An alternate of length 0 at a passing site has no text to cut, so its padding must not hold
    // back the trimming of the others.
    if (passing && alts[a].length == 0) continue;
    t = std::min(t, alts[a].isRef);
  }
  return t;
}

// --- Read-end clipping at homopolymer runs ---------------------------------------

namespace {

struct StrRun {
  uint32_t start;
  uint32_t end;
};

// (reference, query) of every base of the read at a reference position in
// [a, b) and a query position in [qs, qe) whose base differs from the
// reference with quality above minQual; soft clips sit next to the aligned
// part.
void strMismatches(const Read& read, uint32_t a, uint32_t b, int32_t qs, int32_t qe, int minQual,
                   const std::vector<char>& refBases, uint32_t refStart, std::vector<std::pair<uint32_t, int32_t>>& out) {
  out.clear();
  int lead = 0, trail = 0;
  read.getSoftClips(lead, trail);
  // Leading soft-clipped bases are laid against the reference before the aligned start: with 5S95M
  // at 1000, base 0 is compared at 995. The value is signed because it can fall below 0.
  int64_t ref = static_cast<int64_t>(read.pos) - lead;
  int32_t q = 0;
  auto visit = [&](int64_t r, int32_t qi) {
    if (r < static_cast<int64_t>(a) || r >= static_cast<int64_t>(b) || qi < qs || qi >= qe) return;
    const int64_t ri = r - static_cast<int64_t>(refStart);
    if (ri < 0 || ri >= static_cast<int64_t>(refBases.size()) || qi >= read.seqLen) return;
    if (read.seq[qi] != refBases[static_cast<size_t>(ri)] && read.qual[qi] > minQual)
      out.emplace_back(static_cast<uint32_t>(r), qi);
  };
  for (int i = 0; i < read.nCigar; ++i) {
    const uint32_t op = read.cigarOp(i);
    const int32_t len = static_cast<int32_t>(read.cigarLen(i));
    // Soft clips advance both coordinates here, unlike in normal CIGAR reading, because the walk
    // began that far to the left. Hard clips and padding move neither.
    switch (op) {
      case 0: case 7: case 8: case 4:  // M = X S
        for (int32_t k = 0; k < len; ++k) visit(ref + k, q + k);
        ref += len;
        q += len;
        break;
      case 1:  // I
        q += len;
        break;
      case 2: case 3:  // D N
        ref += len;
        break;
      default:
        break;
    }
  }
}

}  // namespace

// Reads often lose quality after a long run of one base. For each clip this takes the run of at
// least 10 equal bases it overlaps most and, if enough good-quality mismatches follow in
// sequencing direction, cuts the clip at the mismatch nearest to the run.
void clipStrErrors(std::vector<ReadClip>& clips, int minErrors, int minQual, const std::vector<char>& refBases,
                   uint32_t refStart, const std::vector<int32_t>* protectedPositions) {
  std::vector<StrRun> runs;
  for (size_t j = 0; j < refBases.size();) {
    size_t k = j + 1;
    while (k < refBases.size() && refBases[k] == refBases[j]) ++k;
    if (k - j >= 10) {
      runs.push_back(StrRun{refStart + static_cast<uint32_t>(j), refStart + static_cast<uint32_t>(k)});
      j = k;
    } else {
      ++j;
    }
  }
  if (runs.empty()) return;
  // Tells whether a protected position falls in the stretch about to be removed, both ends
  // included. Callers widen the stretch by one base, so an event anchored just beside the cut
  // counts as well.
  auto guarded = [&](int64_t lo, int64_t hi) {
    if (protectedPositions == nullptr) return false;
    for (int32_t pos : *protectedPositions)
      if (pos >= lo && pos <= hi) return true;
    return false;
  };
  bool moved = false;
  std::vector<std::pair<uint32_t, int32_t>> mism;
  for (ReadClip& c : clips) {
    const bool reverse = (c.read->flag & 0x10) != 0;
    const StrRun* best = nullptr;
    uint32_t bestOverlap = 0;
    for (const StrRun& run : runs) {
      const uint32_t lo = std::max(run.start, c.refStart);
      const uint32_t hi = std::min(run.end, c.refEnd);
      const uint32_t ov = hi > lo ? hi - lo : 0;
      if (ov == 0) continue;
      // Runs come in order: a forward read takes the later of equal overlaps.
      if (ov > bestOverlap || (ov == bestOverlap && !reverse)) {
        best = &run;
        bestOverlap = ov;
      }
    }
    if (best == nullptr) continue;
    // A reverse read was sequenced from right to left, so its errors lie before the run. The
    // mismatches come in rising order, which makes the last one the nearest to the run.
    if (reverse) {
      strMismatches(*c.read, c.refStart, best->start, c.queryStart, c.queryEnd, minQual, refBases, refStart, mism);
      if (static_cast<int>(mism.size()) < minErrors) continue;
      const auto [r, q] = mism.back();
      if (guarded(static_cast<int64_t>(c.refStart) - 1, r)) continue;
      // A data-driven move past the other bound leaves the clip as it was.
      if (r > c.refEnd || q > c.queryEnd) continue;
      c.refStart = r;
      c.queryStart = q;
      moved = true;
    } else {
      // For a clip 1000-1100 over a run 1040-1052 with enough mismatches, the first at 1055, the
      // end moves to 1055 and the query end to the matching base. Both bounds move together so
      // that they keep describing the same base.
      strMismatches(*c.read, best->end, c.refEnd, c.queryStart, c.queryEnd, minQual, refBases, refStart, mism);
      if (static_cast<int>(mism.size()) < minErrors) continue;
      const auto [r, q] = mism.front();
      if (guarded(static_cast<int64_t>(r) - 1, c.refEnd)) continue;
      if (r < c.refStart || q < c.queryStart) continue;
      c.refEnd = r;
      c.queryEnd = q;
    }
  }
  // Clips are kept in order, and a moved start can break it. The stable sort leaves equal clips in
  // their former order.
  if (moved) std::stable_sort(clips.begin(), clips.end(), readClipLess);
}

std::string alleleText(int mark, const char* alt, int altLen, const char* refText, int refLen, int R) {
  std::string t;
  auto upper = [](char c) { return asciiUpper(c); };
  // The last alternate base is replaced by the reference base at the site: with alternate TTGA and
  // reference base C the text is .TTGC.
  if (mark == kMarkLeadingClip) {
    t.push_back('.');
    for (int k = 0; k + 1 < altLen; ++k) t.push_back(upper(alt[k]));
    t.push_back(refText[0]);
    return t;
  }
  // A substitution spells its own first base; the other kinds start with the reference base as
  // their anchor, so ATTG as a trailing clip over C becomes CTTG. with the dot at the end.
  t.push_back(mark == kMarkSubstitution ? upper(alt[0]) : refText[0]);
  for (int k = 1; k < altLen; ++k) t.push_back(upper(alt[k]));
  if (mark == kMarkTrailingClip) {
    t.push_back('.');
    return t;
  }
  // Padding is added to the plain alleles alone, since both breakend forms have returned by now.
  // That is why trimAlleleSuffix does not shorten them.
  for (int k = refLen; k < R; ++k) t.push_back(refText[k]);
  return t;
}

bool isBreakendText(const Allele& allele) {
  return allele.length > 0 && (allele.bases[0] == '.' || allele.bases[allele.length - 1] == '.');
}

// Leaves out the haplotype bases that the breakend text already spells, which is its length less
// the dot and the reference base. With 300 bases and a text of 42, 260 remain: from offset 40 for
// a leading dot, from 0 for a trailing one.
std::string breakendHaplotypeText(const Haplotype& h, const Allele& allele) {
  const int64_t hl = static_cast<int64_t>(h.len);
  const int64_t n = std::clamp<int64_t>(hl + 2 - allele.length, 0, hl);
  const int64_t from = allele.bases[0] == '.' ? std::clamp<int64_t>(allele.length - 2, 0, hl - n) : 0;
  std::string text(h.bases + from, static_cast<size_t>(n));
  text += '|';
  text += cigarToString(h.cigar);
  return text;
}

// Cuts the shared padding and adds the BNDHAP values in allele order. As soon as one alternate is
// a breakend, plain alleles and <NON_REF> get an empty value, so that the values stay in line with
// the alternates.
void trimAlleleSuffix(std::vector<Allele>& alts, size_t realAlts, bool nonRef, int t,
                      const std::vector<std::vector<int>>& sets, const std::vector<Haplotype*>& haplotypes,
                      const double* hapLik, const double* alleleLik, size_t readCount, VCFRecord& record) {
  bool anyBreakend = false;
  for (size_t a = 0; a < realAlts; ++a) anyBreakend |= isBreakendText(alts[a]);
  // The column count comes from the full list including <NON_REF>, since that is how the rows of
  // the allele matrix were laid out.
  const int columns = static_cast<int>(alts.size()) + 1;
  for (size_t a = 0; a < realAlts; ++a) {
    Allele& al = alts[a];
    if (isBreakendText(al)) {
      const int h = bestHaplotypeForAllele(static_cast<int>(a) + 1, columns, static_cast<int>(readCount),
                                           static_cast<int>(haplotypes.size()), sets[a + 1], hapLik, alleleLik);
      const std::string text = h < 0 ? std::string() : breakendHaplotypeText(*haplotypes[static_cast<size_t>(h)], al);
      record.addInfof("BNDHAP", "%s", text.c_str());
    } else if (al.length > 0) {
      if (anyBreakend) record.addInfof("BNDHAP", "%s", "");
      al.length -= t;
    }
    // The field held the padding count up to here; clearing it makes it a true reference flag
    // again before the record is written.
    al.isRef = 0;
  }
  if (anyBreakend && nonRef) record.addInfof("BNDHAP", "%s", "");
}

// Among the haplotypes carrying allele a, picks the one best supported by the reads that clearly
// favour that allele. Without a haplotype it returns -1; without such a read all sums stay 0 and
// the first one is taken.
int bestHaplotypeForAllele(int a, int columns, int readCount, int hapCount, const std::vector<int>& hapSet,
                           const double* hapLik, const double* alleleLik) {
  if (hapSet.empty()) return -1;
  std::vector<double> sums(hapSet.size(), 0.0);
  for (int r = 0; r < readCount; ++r) {
    const double* row = alleleLik + static_cast<size_t>(r) * static_cast<size_t>(columns);
    if (std::isnan(row[0])) continue;
    // A read has a say when its allele leads all other columns by at least 0.2. With -4.9 for the
    // allele and -5.0 for the reference it is left out as undecided.
    bool favours = true;
    for (int c = 0; c < columns && favours; ++c)
      if (c != a && row[c] > row[a] - 0.2) favours = false;
    if (!favours) continue;
    for (size_t i = 0; i < hapSet.size(); ++i)
      sums[i] += hapLik[static_cast<size_t>(r) * static_cast<size_t>(hapCount) + static_cast<size_t>(hapSet[i])];
  }
  size_t best = 0;
  for (size_t i = 1; i < sums.size(); ++i)
    if (sums[i] > sums[best]) best = i;
  return hapSet[best];
}
