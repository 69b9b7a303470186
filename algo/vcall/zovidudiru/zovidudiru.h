// Zovidudiru: the haplotype-based germline small-variant caller. Per shard
// its engine turns pileups into activity, cuts the active regions the finder
// returns into region tasks, assembles each region into candidate haplotypes
// (on the pool), scores the reads against them with the pair-HMM, realigns
// the reads through their best haplotype and genotypes every event.
//
// Positions are 0-based, ends exclusive.
#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/assembler/genome_loc.h"
#include "algo/assembler/haplotype.h"
#include "algo/assembler/multi_kmer_depth_param.h"
#include "algo/vcall/realigned_read_placement.h"
#include "algo/vcalgo/active_region_finder.h"
#include "algo/vcalgo/debug_locations.h"
#include "algo/vcalgo/position_window.h"
#include "algo/vcalgo/variant_call_algo.h"
#include "readdata/allele.h"
#include "readdata/contig.h"
#include "readdata/read/read_clip.h"

class PairHMM;
class HapBamWriter;
class Phaser;
struct OutputSamHeader;

// Four histograms of assembly statistics.
struct AssemblyMetrics {
  AssemblyMetrics();
  void add(const AssemblyMetrics& other);
  std::vector<int64_t> hist_org_hcnt;
  std::vector<int64_t> hist_unmatched_read_ratio;
  std::vector<int64_t> hist_hcnt;
  std::vector<int64_t> hist_poor_read_ratio;
};

// Per base quality (rows 0..255), a fixed error (row 256) and the diploid
// rows (257 + q): log10 P(read base | j of the P alleles differ from it).
class BaseGenotypeTable {
 public:
  void build(int ploidy);
  const double* row(int i) const { return rows_[static_cast<size_t>(i)]; }
  int ploidy() const { return ploidy_; }
  static constexpr int kRows = 514;

 private:
  std::vector<double> data_;
  std::vector<const double*> rows_;
  int ploidy_ = 0;
};

// The largest A for which C(A + P, P) is at most 1,000,000 (at least 1).
int defaultMaxAltAlleles(int ploidy);

// For each of the c block positions whether the read is informative about
// indels: its mismatch-quality suffix sum (>= 0), or -1. out gets c entries.
void indelMismatchQualSums(const char* readBases, const uint8_t* quals, int queryStart, int queryEnd,
                           const char* refBases, int refOffset, int refLength, int maxIndel, int c,
                           std::vector<int32_t>& out);

// The dbgloc debug regions and flag word of the unit, read once.
const DebugLocations& debugLocations();

// The haplotype of hapSet best supported by the reads that favour allele
// column a (by 0.2 or more over every other column of the reads x columns
// alleleLik, whose column 0 is NaN for excluded reads): the largest sum of
// hapLik (reads x hapCount) over those reads; the first on ties, -1 when
// hapSet is empty.
int bestHaplotypeForAllele(int a, int columns, int readCount, int hapCount, const std::vector<int>& hapSet,
                           const double* hapLik, const double* alleleLik);

// The kind of a haplotype event's ALT (AlleleEntry::alt.isRef until genotyping).
enum AlleleMark : int32_t { kMarkSubstitution = 0, kMarkIndel = 1, kMarkLeadingClip = 2, kMarkTrailingClip = 3 };

// The VCF text of an event's ALT at a site whose REF is the R reference bases
// at refText (the event replaces the first refLen of them): a substitution's
// bases or an indel anchored on the first reference base, both padded with the
// reference up to R; a breakend from a leading clip "." + clip + first
// reference base, from a trailing clip first reference base + clip + ".".
std::string alleleText(int mark, const char* alt, int altLen, const char* refText, int refLen, int R);
// A breakend ALT: its text begins or ends with ".".
bool isBreakendText(const Allele& allele);
// The BNDHAP value of a breakend ALT carried by haplotype h: the aligned part
// of h's bases (after a leading clip, before a trailing one), "|", h's CIGAR.
std::string breakendHaplotypeText(const Haplotype& h, const Allele& allele);

// Suffix trim and breakend annotation of a site's first realAlts ALTs (a
// "<NON_REF>" after them when nonRef): breakends keep their length and add
// their best haplotype's BNDHAP value; the other written ALTs lose t bases
// and, at a site with a breakend, add an empty value, so the values follow
// the ALT order (one per written ALT, "<NON_REF>" included). Padding counts
// become 0. sets[a + 1] holds ALT a's haplotypes; alleleLik is reads x
// (alts + 1).
class VCFRecord;
void trimAlleleSuffix(std::vector<Allele>& alts, size_t realAlts, bool nonRef, int t,
                      const std::vector<std::vector<int>>& sets, const std::vector<Haplotype*>& haplotypes,
                      const double* hapLik, const double* alleleLik, size_t readCount, VCFRecord& record);

// Cuts read clips at the far side of a homopolymer run (10 or more identical
// reference bases) when that side holds at least minErrors mismatches of
// quality above minQual: a reverse read's start moves to its last mismatch
// before the run, a forward read's end to its first mismatch after it. A
// protected position near the cut keeps the clip whole. refBases start at
// refStart. Clips are sorted again when a start moved.
void clipStrErrors(std::vector<ReadClip>& clips, int minErrors, int minQual, const std::vector<char>& refBases,
                   uint32_t refStart, const std::vector<int32_t>* protectedPositions);
std::mutex& debugOutputMutex();

// Which assemblers a region runs (assemble_mode with bit 3 cleared; bit 3
// picks the multi-k-mer assembler for read-threading). deep: the region's
// minimum mean depth reaches resample_depth. featureGraphIfFew: also run the
// feature graph when read-threading gave fewer than 2 haplotypes.
struct RegionAssemblers {
  bool readThreading = false;
  bool multiKmer = false;
  bool featureGraph = false;
  bool featureGraphIfFew = false;
};
RegionAssemblers chooseRegionAssemblers(int assembleMode, bool hasGiven, bool deep);

// The usable ALTs of a given record's ALT column: comma-separated ("." alone:
// none); empty, "*" and anything holding a character other than A, C, G, T, N
// (either case; symbolic alleles) are dropped.
std::vector<std::pair<const char*, int>> usableGivenAlts(const char* altText);
// Cuts a given REF/ALT pair's common suffix, then its common prefix (each
// leaving one base, case-insensitive), moving pos past the prefix. False when
// what remains is no variant.
bool trimGivenAllele(const char*& ref, int& refLen, const char*& alt, int& altLen, int32_t& pos);

// Reads per pair-HMM chunk of a region with reads x haplotypes cells, 0 when
// it scores in one call (chunkSize <= 0 or at most chunkSize cells).
size_t phmmChunkReads(size_t reads, size_t haplotypes, int chunkSize);

// The haplotype-BAM mapping quality of a read: round(10 x (best - second
// best)) of its haplotype likelihoods clamped to [0, 254] (254 when the
// second best is -inf, 0 for a row of -inf); 0 for a read the pair-HMM
// rejected, its own for a read excluded before scoring.
int hapBamMapq(const double* row, size_t haplotypes, int ownMapq);

// Whether a read's clip (read length L) takes part in the site [P, P + R):
// its span widened by its clipped ends overlaps the site with margin bases to
// spare (2 for the likelihoods, 0 for the annotations).
bool clipTakesPart(const ReadClip& clip, int64_t L, int32_t P, int R, int margin);
std::mutex& assemblyStatsMutex();

class Zovidudiru : public VariantCallAlgo {
 public:
  struct Param {
    int32_t pruneFactor = 2;
    int32_t minBaseQual = 10;
    int32_t minMapQual = 20;
    int32_t maxAltAlleles = 0;
    int32_t ploidy = 2;
    int32_t phasing = -1;
    int32_t phmmChunkSize = 1000;
    int32_t pcrIndelModel = 3;
    std::string phmmParam;
    uint32_t genotypingReadMask = 0x10000;
    uint32_t readClipFlags = 2;
    int32_t strErrorLevel = 0;  // above 0: clip read ends in homopolymer runs
    bool warnLongIndels = false;  // debug regions report assembled indels over 100 b
    uint32_t readDropMask = 0x360704;
    uint32_t readMaskFixed = 0x360204;
    int32_t assembleQlen = -1;
    int32_t refconfMargin = 20;
    std::vector<int32_t> kmerSizes{10, 25};
    double kmerMissingRate = 1e-9;
    int32_t assembleMode = 1;
    int32_t resampleDepth = 10000;
    int32_t resampleReadLen = 100;
    int32_t maxRegionSize = 300;
    int32_t regionExtension = 100;
    bool outputAssembleMetric = false;
    bool cleanNocallBase = false;
    bool coalignHap = false;
    int32_t expectDcovMK = 1000;
    int32_t assemblerMinBaseQual = 10;
    int32_t fgParam1 = 10;
    int32_t fgParam2 = 20;
    int32_t fgMinBaseQual = 15;
    int32_t fgMinDepth = 0;
    int32_t fgMinIndelSupport = 2;
    double fgMinIndelRatio = 0.01;
    int32_t fgMinSnpSupport = 2;
    double fgMinSnpRatio = 0.01;
    int32_t fgMinScaffoldSupport = 0;
    int32_t fgMaxHaplotype = 128;
    bool fgFlag = true;
    bool fgExtendSoftclip = false;
    int32_t fgExtendSoftclipThresh = -10;
    MultiKmerDepthParam depthParam;
  };

  // One allele of a region's event map.
  struct AlleleEntry {
    int hapIndex = -1;  // -1: from the given file
    Allele ref;
    Allele alt;  // alt.isRef: the AlleleMark, later the padding count
  };
  using EventMap = std::map<int32_t, std::vector<AlleleEntry>>;

  class Engine;
  struct AssemblyTask;
  class Result;

  Zovidudiru(AlgoContext* context, int argc, char** argv);
  ~Zovidudiru() override;

  void init() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;

  const Param& param() const { return param_; }
  const PairHMM* pairHMM() const { return hmm_.get(); }
  const BaseGenotypeTable& genotypeTable() const { return table_; }
  HapBamWriter* hapBamWriter() const { return hapBam_.get(); }
  const std::string& bamOutput() const { return bamOutput_; }
  const AssemblyMetrics& metrics() const { return metrics_; }

  // Option parsing pieces, exposed for tests.
  static std::map<std::string, double> parsePhmmParam(const std::string& algoName, const std::string& text);
  // The variant-type set of a var_type value (1 SNP, 2 indel, 8 breakend).
  static int32_t parseVariantTypes(const std::string& algoName, const char* value);

 protected:
  // The second caller's flavour: its own defaults, extra options, phasing in
  // every emit mode and a chimeric-read rule that follows the variant types.
  enum class Flavour { kZovidudiru, kGermlane };
  Zovidudiru(AlgoContext* context, int argc, char** argv, Flavour flavour);

 private:
  Param param_;
  std::unique_ptr<PairHMM> hmm_;
  BaseGenotypeTable table_;
  std::string bamOutput_;
  std::unique_ptr<OutputSamHeader> bamHeader_;
  std::unique_ptr<HapBamWriter> hapBam_;
  AssemblyMetrics metrics_;
  std::string commandLine_;
};

// The record of one region piece (or, with an empty region, one GVCF gap).
struct Zovidudiru::AssemblyTask {
  ~AssemblyTask();
  // The region assembly (pool task or inline).
  void operator()();

  int state = 0;
  std::future<void> future;
  const char* gapContig = nullptr;
  int32_t gapStart = 0;
  int32_t gapEnd = 0;
  GenomeLoc region;
  GenomeLoc extended;
  GenomeLoc genotyping;
  GenomeLoc clipRegion;
  std::vector<char> refBases;
  std::list<Read*> reads;
  std::vector<ReadClip> clips;
  std::vector<Haplotype*> haplotypes;
  std::vector<double> activity;
  EventMap events;
  std::deque<std::string> givenTexts;  // the given ALTs' bases, outliving the cache's records
  int32_t minMeanDepth = 0;
  bool gvcf = false;
  int32_t variantTypes = 3;
  const Param* param = nullptr;
  AssemblyMetrics* metrics = nullptr;
};

class Zovidudiru::Engine : public VariantCallAlgo::Engine {
 public:
  Engine(AlgoContext* context, Zovidudiru* algo);
  ~Engine() override;

  void start() override;
  void process(uint32_t start, uint32_t end) override;
  Algo::Result* end() override;
  void writeRecord(VCFRecord& record) override;
  bool holdsBlocks() const override { return holdRecords_ && !held_.empty(); }

  // Activity (and depth) of [a, b) into the finder and the windows.
  void addActivitySpan(uint32_t a, uint32_t b);
  void prepareLikelihoodBuffers(int n, int k);
  void pileupReads(uint32_t a, uint32_t d, const std::list<Read*>& reads);
  void computeActivity(uint32_t a, uint32_t d, double* activity, int32_t* band);
  // Reference-confidence rows of [spanStart, spanEnd) into the buffers.
  void computeRefConfidence(uint32_t spanStart, uint32_t spanEnd, uint32_t refStart, uint32_t refEnd,
                            const std::vector<ReadClip>& clips, int minBaseQual, int maxIndel);

  // Accessors for tests.
  const std::vector<int32_t>& depthWords() const { return depth_; }
  const double* likelihoodRow(int sample, int pos) const {
    return &lik_[(static_cast<size_t>(sample) * stride_ + static_cast<size_t>(pos)) * static_cast<size_t>(k_ + 1)];
  }
  const std::vector<double>& activityValues() const { return act_; }
  // The reference bases of the current activity span (pileupReads and
  // computeActivity read them).
  std::vector<char>& spanReference() { return spanRef_; }
  const Param& param() const { return param_; }

 private:
  friend struct RegionCaller;
  void scheduleRegions(bool final);
  void createAssemblyTask(const char* contig, uint32_t s, uint32_t e);
  void collectTask(AssemblyTask* task);
  bool loadRegionData(const char* contig, uint32_t start, uint32_t end, std::vector<char>& bases,
                      std::list<Read*>& reads);
  void calcRegion(AssemblyTask* task);
  void calcGapRegion(uint32_t start, uint32_t end);
  void extendedSpan(uint32_t s, uint32_t e, uint32_t& xs, uint32_t& xe) const;
  int sampleColumn(const Read& read) const;
  uint32_t contigLength() const;
  uint32_t emptyShardEnd() const override;

  Zovidudiru* owner_;
  Param param_;
  const PairHMM* hmm_;
  const BaseGenotypeTable* table_;
  ActiveRegionFinder finder_;
  PositionWindow depthWindow_;
  ActivityWindow activityWindow_;
  // Likelihood buffers of the current span.
  int capacity_ = 0;
  int stride_ = 0;
  int k_ = 0;
  std::vector<double> lik_;
  std::vector<int32_t> depth_;
  std::vector<int32_t> counts_;
  std::vector<double> means_;
  std::vector<double> act_;
  std::vector<int32_t> band_;
  std::vector<char> spanRef_;
  std::list<Read*> spanReads_;
  std::vector<Allele> activityAlts_;
  std::vector<SampleLikelihoods> samples_;
  std::list<AssemblyTask*> tasks_;
  std::string bamPartPath_;
  std::unique_ptr<HapBamWriter> bamPart_;
  uint32_t lastTaskStart_ = 0;
  uint32_t lastCoveredEnd_ = 0;
  uint32_t shardStart_ = 0;
  uint32_t shardEnd_ = 0;
  uint32_t replayStart_ = 0;
  uint32_t settled_ = 0;  // regions still to come start at or after it
  uint32_t readWindowEnd_ = 0;
  bool firstStep_ = true;
  AssemblyMetrics metrics_;
  bool holdRecords_ = false;
  std::vector<VCFRecord> held_;
  std::vector<int32_t> scratchInt_;
  std::vector<uint8_t> qualBuffer_;
};

class Zovidudiru::Result : public Algo::Result {
 public:
  ~Result() override;
  VariantCallAlgo::Result* vcf = nullptr;
  std::string bamPart;
  AssemblyMetrics metrics;
};

// Region calling steps, exposed for tests.

// The events of every haplotype (index h = its place) against the reference
// haplotype into the event map, in variantTypes (bit 0 substitutions, bit 1
// indels, bit 3 soft-clip breakends): with given, only at positions the map
// already holds; events with a base other than A, C, G, T in either allele
// are left out; a haplotype's second event at one start widens its first.
void addHaplotypeEvents(const std::vector<Haplotype*>& haplotypes, const Haplotype& ref, int variantTypes, bool given,
                        Zovidudiru::EventMap& events);
// Zovidudiru's realignment (realignReadChunk, realigned_read_placement.h):
// every indel left-aligned, insertions at the read's ends as soft clips, the
// lowest index among equally likely haplotypes; flag 16 checks the lengths.
ReadRealignment germlineRealignment(int flags);
// Whether a scoring clip is left out before the pair-HMM: under 10 query
// bases, mapping quality below min_map_qual, or a genotyping-mask bit.
bool excludedFromScoring(const ReadClip& clip, const Zovidudiru::Param& p);

// The alleles of one event-map position P.
struct SiteAlleles {
  std::vector<Allele> alts;              // isRef holds the padding count
  std::vector<std::vector<int>> sets;    // per allele (0 = reference) its haplotypes
  bool allSubstitutions = true;
};
// R: the longest reference length of the position's entries (given entries
// only when given), at least 1.
int siteRefLength(const std::vector<Zovidudiru::AlleleEntry>& entries, bool given);
// The site's alternate list over the R reference bases at refText: entries
// shorter than R or marked are padded (texts keeps their bases), equal ALTs
// share one allele, haplotypes without an event join the reference set; in
// gvcf mode "<NON_REF>" comes last.
void buildSiteAlleles(const std::vector<Zovidudiru::AlleleEntry>& entries, const char* refText, int R, size_t haplotypes,
                      bool given, bool gvcf, std::deque<std::string>& texts, SiteAlleles& site);
// The allele columns (1..A) that max_alt_alleles K keeps, given the A + 1
// column totals; all of them when K is 0 or at least A.
std::vector<size_t> keptAltColumns(const std::vector<double>& totals, int K);
// Per sample the normalised genotype likelihoods (VCF order) from the reads x
// (A + 1) allele matrix m; readColumns gives each read's output sample (-1:
// none); rows starting with NaN are left out.
void genotypeLikelihoods(const double* m, size_t reads, size_t A, int ploidy, const std::vector<int>& readColumns,
                         std::vector<SampleLikelihoods>& samples);
// The reference bases every written ALT shares at its end: the smallest
// padding of the first realAlts ALTs (those of non-zero length when passing),
// at most R - 1.
int sharedPadding(const std::vector<Allele>& alts, size_t realAlts, bool passing, int R);
