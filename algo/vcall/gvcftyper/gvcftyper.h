// GVCFtyper: joint genotyping of per-sample GVCFs. The algo opens every
// input, merges their headers into one cohort header and sample list; its
// engine walks each shard, assembles the records of all inputs at every
// position into one site (common REF, merged ALTs), rewrites each sample's
// likelihoods and FORMAT values to the merged alleles, merges the INFO values
// through the annotators' raw-data accumulators and calls the site.
//
// Positions are 0-based, ends exclusive.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/annotator/annotator.h"
#include "algo/vcalgo/variant_call_algo.h"
#include "readdata/allele.h"
#include "readdata/vcf_cache.h"

class GVCFtyper : public VariantCallAlgo {
 public:
  class Engine;

  GVCFtyper(AlgoContext* context, int argc, char** argv);
  ~GVCFtyper() override;

  void init() override;
  Algo::Engine* createEngine(AlgoContext* context) override;
  void reportStats(StatsMap& stats) override;

  // Opens every input, checks it is a GVCF on this reference and merges the
  // headers; fills the sample list, sample indexes and ploidies and enables
  // the annotations. Throws InvalidArgument.
  void mergeVCFHeaders();

  int maxAltAlleles() const { return maxAltAlleles_; }
  int bndMargin() const { return bndMargin_; }
  // Once per input: its breakend ALTs without BNDHAP are left out.
  void warnMissingBndhap(size_t input);
  const std::vector<std::string>& inputPaths() const { return inputPaths_; }
  const std::vector<std::vector<int>>& sampleIndexes() const { return sampleIndexes_; }
  const std::vector<VCFCache*>& readers() const { return readers_; }
  const std::vector<int>& ploidies() const { return ploidies_; }

  // Reads one input path per line (any length; trailing CR and LF removed).
  // Throws InvalidArgument on an empty line.
  static void readInputList(const std::string& algoName, std::FILE* in, std::vector<std::string>& paths);
  // Allele fields of a GT text: one more than its '/' and '|' separators.
  static int ploidyOfGT(const char* gt, size_t length);

 private:
  // Inputs [from, to) into header and ploidy.
  void prepareInputFiles(size_t from, size_t to, VCFHeader& header, std::vector<int>& ploidy);
  // Raises the soft descriptor limit and fails when the inputs cannot all be open.
  void checkDescriptorLimit() const;

  int maxAltAlleles_ = 100;
  int bndMargin_ = 20;
  bool uniquifySamples_ = false;
  std::vector<std::string> inputPaths_;
  std::vector<std::string> annotationArgs_;
  std::vector<std::vector<int>> sampleIndexes_;
  std::vector<VCFCache*> readers_;
  std::vector<int> ploidies_;
  std::mutex warnMutex_;
  std::vector<char> bndWarned_;
};

// One input's record at the current position.
struct GVCFInputSite {
  const VCFCache::Event* event = nullptr;  // none: no record here
  bool starts = false;                     // the record starts at the site
  Allele ref;
  std::vector<Allele> alts;
  std::vector<int> index;  // per ALT: merged index (>= 1), 0 "<NON_REF>", -1 not merged
  std::vector<std::string> bndhap;  // per ALT, from INFO BNDHAP (empty: none)
  // Fills ref and alts from the event (index all -1).
  void parse(const VCFCache::Event* e, bool startsHere);
  int nonRefNumber() const;  // allele number of "<NON_REF>", 0 when absent
};

class GVCFtyper::Engine : public VariantCallAlgo::Engine {
 public:
  Engine(AlgoContext* context, GVCFtyper* algo);
  ~Engine() override;

  void start() override;
  void process(uint32_t start, uint32_t end) override;
  Algo::Result* end() override;

  // One called deletion's reach on the current contig.
  struct DeletionExtent {
    int32_t start;
    int32_t end;
  };

  // Site assembly of position p over the inputs' sites (steps shared with
  // the tests): REF, merged ALTs and every ALT's merged index. refBase points
  // at the reference base at p. False when the site has no allele to call.
  static bool mergeAlleles(std::vector<GVCFInputSite>& sites, const char* refBase, Allele& ref, std::vector<Allele>& merged,
                           std::string& extension, int emitMode, bool& refSite, bool& isSnp, int bndMargin = 20,
                           std::vector<std::string>* bndTexts = nullptr, std::vector<char>* missingBndhap = nullptr);
  // Breakend ALTs of the sites that start here into merged (first), with
  // their haplotype texts "sequence|CIGAR" in texts; alleles of one side
  // whose haplotypes share at least margin characters are one. Inputs whose
  // breakend ALT has no BNDHAP value are marked in missing (ALT left out).
  static void mergeBndHap(std::vector<GVCFInputSite>& sites, std::vector<Allele>& merged,
                          std::vector<std::string>& texts, int margin, std::vector<char>* missing);
  // Keeps the query range [from, to) of a packed CIGAR.
  static void clipCigarToRange(std::vector<uint32_t>& cigar, int from, int to);
  // The max_alt_alleles cut over the merged list (scores from PL); sites'
  // indexes rewritten. Throws RuntimeError on a PL that does not fit.
  static void pruneAlleles(std::vector<GVCFInputSite>& sites, const std::vector<std::vector<int>>& sampleIndexes,
                           std::vector<Allele>& merged, int maxAlt, const std::vector<std::string>& inputPaths,
                           std::vector<std::string>* bndTexts = nullptr);
  // For each merged allele (REF first) the record's allele number.
  static void buildAlleleTable(const GVCFInputSite& site, size_t mergedCount, std::vector<int>& table);
  // The merged log10 likelihoods of one sample from its PL in the record's
  // numbering (a alleles). False when the PL count does not fit.
  static bool remapLikelihoods(const std::vector<int>& pl, int ploidy, int a, const std::vector<int>& table,
                               std::vector<double>& out);

  // The merged FORMAT values of one sample.
  struct MergedSampleData {
    std::vector<int> ad;
    std::vector<int> sac;
    int dp = 0;
    std::vector<std::pair<std::string, std::string>> other;
  };
  // Rewrites the samples of one input to the merged alleles. Throws
  // RuntimeError naming the file, position and key for PL, AD or SAC lists
  // that do not fit.
  static void mergeGenotypes(const GVCFInputSite& site, const std::vector<int>& table,
                             const std::vector<int>& sampleIndex, const std::string& path,
                             std::vector<SampleLikelihoods>& samples, std::vector<MergedSampleData>& data);

  const std::list<DeletionExtent>& extents() const { return extents_; }

 private:
  int callAlleles(int32_t pos, const Allele& ref, std::vector<Allele>& alts, double& qual, bool isSnp);
  void processRange(uint32_t start, uint32_t end);
  void processSite(int32_t p);
  void emitSite(int32_t pos, const Allele& ref, const std::vector<Allele>& alts, double qual);
  Annotator::RawData* getRawData(const std::string& key);
  // Lowest start from which replaying finds every called deletion reaching s.
  uint32_t replayStart(uint32_t s);

  GVCFtyper* owner_;
  std::vector<std::vector<int>> sampleIndexes_;
  std::vector<VCFCache*> readers_;
  const std::vector<int>* ploidies_;
  std::vector<Allele> merged_;
  std::vector<SampleLikelihoods> samples_;
  std::vector<MergedSampleData> data_;
  std::string extension_;
  std::list<DeletionExtent> extents_;
  // Per process call.
  std::vector<std::vector<VCFCache::Event*>> records_;
  std::vector<size_t> cursor_;
  std::vector<GVCFInputSite> sites_;
  std::vector<std::vector<int>> tables_;
  std::map<std::string, std::unique_ptr<Annotator::RawData>> rawData_;
  VCFRecord mergedValues_;
  bool silent_ = false;
  bool firstStep_ = true;
  std::vector<std::string> bndTexts_;
  std::vector<char> missingBndhap_;
};
