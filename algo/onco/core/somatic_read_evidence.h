// The per-read steps of a somatic region that need no engine: the clip
// status bits, the pair-HMM chunk plan, the haplotype a read is realigned
// to, the well-modelled test, the mapping quality of a realigned read and the
// allele-biased downsampling for cross-sample contamination at one locus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/cigar_utils.h"
#include "algo/assembler/genome_loc.h"
#include "algo/vcall/phmm/pair_hmm_input.h"
#include "readdata/allele.h"
#include "readdata/read/read_clip.h"

class Haplotype;
class PairHMM;
class Read;
class thread_coop;

// Status bit of a read clip that overlaps the locus and passed the read checks.
inline constexpr int kClipInformative = 0x80;

// Status word bits of a region's read clips.
inline constexpr int32_t CLIP_PASS_BASE_FILTER = 1;  // scored by the pair-HMM (10 bases or more)
inline constexpr int32_t CLIP_PASS_LIKELIHOOD = 2;   // well modelled by some haplotype
inline constexpr int32_t CLIP_OVERLAP_LOCUS = 4;     // per locus: overlaps it
inline constexpr int32_t CLIP_PASS_DOWNSAMPLE = 8;   // per locus: kept by the downsampling
inline constexpr int32_t CLIP_INFORMATIVE = kClipInformative;

// Best and runner-up column of row[0, n): a value replaces the best when it
// exceeds it by more than tolerance, else the second likewise; -1 for none.
void bestTwoColumns(const double* row, size_t n, int& best, int& second, double tolerance = 0.0001);

// 1 for the reference haplotype, plus 1 - CIGAR elements when it has a CIGAR.
int haplotypePriority(const Haplotype& h);

// The haplotype a read with likelihood row[0, n) is realigned to: the best,
// unless the runner-up is within 0.2, when the first of highest priority
// among those within 0.2 of the best wins.
int chooseRealignHaplotype(const double* row, size_t n, const std::vector<int>& priority);

// Reads per pair-HMM task for chunkSize cells; 0 when one batch on the
// calling thread does (no chunking, no pool, or the matrix fits one chunk).
size_t pairHmmChunkReads(int32_t chunkSize, size_t nRead, size_t nHap, bool hasPool);

// Whether a clip of clipLength bases is well modelled: some value of row[0,
// n) at least -4 x min(ceil(0.02 x clipLength), maxErrorPerRead).
bool wellModelled(const double* row, size_t n, int32_t clipLength, double maxErrorPerRead);

// The mapping quality of a realigned read from its likelihood row: round(10 x
// (best - second)) clamped to 0..254; 0 for a row that was not scored.
// singleIsZero: a row of one haplotype (no runner-up) gives 0, not 254.
uint8_t realignedMapq(const double* row, size_t n, bool singleIsZero = false);

// The pair-HMM input filter: clips of 10 bases or more get
// CLIP_PASS_BASE_FILTER, the others the NaN (sign set) first cell of their
// row in likelihoods (nRead x nHap, sized by the caller).
void markPairHmmReads(const std::vector<ReadClip>& clips, std::vector<int32_t>& clipstatus,
                      std::vector<double>& likelihoods, size_t nHap);

// Fills the rows of likelihoods (clips x hapAlleles, log10; rows starting
// with NaN are skipped) with computeReadLikelihoods: in tasks of
// pairHmmChunkReads reads on pool when that gives more than one batch, else
// on the calling thread. Returns the number of tasks (0: one batch here).
// Rethrows, in task order, what a task threw. dump goes to the pair-HMM.
size_t scoreReadClips(const PairHMM* hmm, const std::vector<ReadClip>& clips, const std::vector<Allele>& hapAlleles,
                      std::vector<double>& likelihoods, int32_t chunkSize, thread_coop* pool, int dump);

// The pair-HMM stage of a region A after admission (the Somavix and
// RErovivududa callers): with debug bit 16, "reads after filtering:" and
// one dumpReadClip line per admitted clip; with bit 8, the "+contig:start-end
// R<m>xH<n>" line, the pair-HMM's own dump and, when it ran in tasks, the
// "CHUNK ..." line; then scoreReadClips with chunkSize cells per task on
// pool. Throws RuntimeError "pairhmm: internal error: !(clipstatus[ir] &
// CLIP_PASS_BASE_FILTER)" (bit 16 only) for a left-out clip marked admitted,
// and what a task threw.
void scoreAdmittedReads(const GenomeLoc& A, const std::vector<Allele>& views, const std::vector<ReadClip>& clips,
                        int32_t debug, const std::vector<int32_t>& clipstatus, std::vector<double>& likelihoods,
                        const PairHMM* hmm, int32_t chunkSize, thread_coop* pool, int32_t normalSample);

// The region dump after realignment (debug bit 16 of the Somavix and
// RErovivududa callers) to out: per haplotype "REF"/"HAP", start + 1,
// length, CIGAR and bases; then the well-modelled clips, the tumor sample's
// first, each "R<i> name\tstart + 1\tspan\tCIGAR\tN|T" and its row of
// likelihoods ("\t%f" each).
void dumpRealignedRegion(FILE* out, const std::vector<Haplotype*>& haplotypes, const std::vector<ReadClip>& realigned,
                         const std::vector<int32_t>& clipstatus, const std::vector<double>& likelihoods,
                         int32_t tumorSample, int32_t normalSample);

// Smith-Waterman scores of the realignment: match 10, mismatch -15, gap open
// -30, gap extend -5.
extern const SMITHWATERMAN::SWParameters kRealignSwParameters;

// Realigns every scored clip (row not NaN) to the reference through the
// haplotype chooseRealignHaplotype picks: its read becomes a new
// RealignedRead placed by placeRealignedRead (owned by the caller, deleted
// when the region is done; the bases outside the clip as hard clips) and the
// clip covers it whole. A clip without an alignment keeps its read.
// ordered receives the haplotypes in order. checkLengths: the CIGARs must
// cover the clip (RuntimeError naming the failed check otherwise). With a
// pool and readsPerTask, clips are realigned in tasks of that many (the
// result does not change); what a task threw is rethrown here.
void realignClips(const Haplotype& refHaplotype, const std::vector<Haplotype*>& haplotypes,
                  const std::vector<double>& likelihoods, std::vector<ReadClip>& clips,
                  std::vector<const Haplotype*>& ordered, bool checkLengths, thread_coop* pool = nullptr,
                  size_t readsPerTask = 0);
// Deletes the RealignedRead objects realignClips put into clips.
void deleteRealignedReads(std::vector<ReadClip>& clips);

// Mates merged for the likelihoods when independent_mates is off (the reads
// of one sample that share a name): per clip index the fragment's likelihood
// row (at its first read; null for the other members and for reads that were
// not scored) and its span, signed.
struct FragmentRows {
  std::vector<const double*> rows;
  std::vector<std::pair<int64_t, int64_t>> spans;
  std::deque<std::vector<double>> sums;  // the rows of fragments of two reads or more
};
void buildFragments(const std::vector<ReadClip>& clips, const std::vector<double>& likelihoods, size_t nHap,
                    FragmentRows& out);

// One allele of a locus for the downsampling: its bases and its column.
struct AlleleName {
  std::string text;
  int index = 0;
};

// Per sample of one locus: which reads (status & mask == mask, of the tumor
// sample when isTumor) keep CLIP_PASS_DOWNSAMPLE so that about fraction of
// the allele-assigned reads go, biased towards the alleles whose removal
// looks most like contamination. likelihoods: reads x names.size(), log10.
// mode 0 removes the first reads of an allele, any other mode a fixed
// pseudo-random choice. debug (may be null) receives the diagnostics. A read
// is assigned to its best allele when that leads the runner-up by more than
// 0.2, the columns compared with tolerance lead (bestTwoColumns).
// Throws RuntimeError when the matrix does not match.
void contaminationDownsample(const std::vector<ReadClip>& clips, std::vector<int32_t>& clipstatus, int32_t mask,
                             bool isTumor, int32_t tumorSample, const std::vector<double>& likelihoods,
                             double fraction, int32_t mode, const std::vector<AlleleName>& names, FILE* debug,
                             const char* sampleName, double lead = 0.0001);

// The contamination settings of one run.
struct ContaminationSettings {
  double tumorFraction = 0;
  double normalFraction = 0;
  int32_t mode = 1;
  int32_t tumorSample = -1;
  const char* tumorName = "";
  const char* normalName = "";
  double lead = 0.0001;  // contaminationDownsample's column tolerance
};

// Both samples of one locus, the normal first; a sample without a fraction
// keeps all its eligible reads.
void downsampleForContamination(const std::vector<ReadClip>& clips, const std::vector<AlleleName>& names,
                                const std::vector<double>& likelihoods, const ContaminationSettings& settings,
                                std::vector<int32_t>& clipstatus, FILE* debug);

// One debug line of a read clip: "R<index>", 'N' for the normal sample else
// 'T', name, reference start + 1, mapping quality and flag word, then the
// clip's bases and, when quals is given, their qualities + 33.
void dumpReadClip(FILE* out, int index, Read& read, uint32_t refStart, int32_t queryStart, int32_t queryEnd,
                  const uint8_t* quals, int32_t normalSample);
