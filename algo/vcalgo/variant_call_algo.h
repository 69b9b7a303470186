// VariantCallAlgo: the base of every variant caller: the common caller
// options, the output header and writer (plain, GVCF or split by sample),
// the annotators, the heterozygosity prior, the dbSNP and given-alleles
// readers, the variant-model option and the merge of partial outputs. Its
// Engine carries the per-site calling pipeline and the reference-confidence
// blocks of GVCF output.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/vcalgo/allele_count.h"
#include "algo/vcalgo/annotation_context.h"
#include "algo/vcalgo/heterozygosity_prior.h"
#include "base/option_table.h"
#include "readdata/gq_block.h"
#include "readdata/gvcf_writer.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_record.h"

class Annotator;
class PendingOutput;
class Read;
struct ReadClip;

enum EmitMode : int32_t {
  kEmitVariant = 0,
  kEmitConfident = 1,
  kEmitAll = 2,
  kEmitGvcf = 3,
};

enum GenotypeModel : int32_t {
  kModelCoalescent = 0,
  kModelMultinomial = 1,
};

// Fills bands from a "gq_bands" text ("lo-hi/step" or "lo" items, comma
// separated, strictly ascending); the list always ends with INT32_MAX. A
// null text gives just that. False on a bad text (every number whole, at
// most 10000 bands), with the cause in why when given.
bool parseGQBands(std::vector<int>& bands, const char* text, std::string* why = nullptr);

class VariantCallAlgo : public Algo {
 public:
  class Engine;
  class Result;

  // The option rows common to the callers (help texts carry the defaults);
  // callers add them to their own tables and hand matches to
  // parseCommonOption.
  static const OptionSpec kCommonOptions[];

  // Sets the defaults, the default INFO annotations, the contig and
  // reference header lines (with a reference) and the sample lists (with
  // reads).
  VariantCallAlgo(AlgoContext* context, const char* name);
  ~VariantCallAlgo() override;

  void init() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  void reportStats(StatsMap& stats) override;
  // finish with companions of the output (closed files made with it, such
  // as statistics): committed right after its index, the earlier ones
  // removed before the output takes its name (commitInOrder). Without an
  // output, the companions are committed alone.
  void finishWith(const std::vector<PendingOutput*>& companions);

  // The assembly name the reference path suggests ("unknown" if none).
  static const char* guessAssembly(const std::string& referencePath);

  // Applies one option of kCommonOptions (by its long name). False when the
  // name is not a common option. Throws InvalidArgument on a bad value;
  // "gvcf" is an emit mode only when allowGvcf.
  bool parseCommonOption(const char* option, const char* arg, bool allowGvcf);

  // Enabling and disabling annotation IDs; false when no annotator builder
  // answers for this algo.
  bool addInfoAnnotation(const std::string& id);
  bool addFormatAnnotation(const std::string& id);
  bool removeInfoAnnotation(const std::string& id);
  bool removeFormatAnnotation(const std::string& id);
  // The "annotation" option's items: "none", "!ID" or "ID". Unknown IDs are
  // listed on standard error, then InvalidArgument is thrown.
  void parseAnnotations(const std::vector<std::string>& items);
  // One annotator per builder for the enabled IDs; their header lines.
  void initAnnotators();

  // The "QuorvaleCommandLine.<name>" header line for the context's command
  // line and this algo's arguments.
  void addCommandLine(int argc, char** argv);
  void addCommandLineHeader(const std::string& commandLine);

  // Replaces the "--model PATH" / "--model=PATH" argument by the model
  // file's options; argc and argv then point at modelArgv_. options, when
  // given, tells which options take a value. Throws InvalidArgument.
  void loadModelOption(int& argc, char**& argv, const OptionTable* options = nullptr);
  // Reads the split-by-sample configuration into splitGroups_. Throws InvalidArgument.
  void loadSplitConfig(const std::string& path);
  // The output writer for outputPath_ (owned by the caller), opened: a
  // GVCFWriter, or a VCFSplitWriter when split groups are set and the run
  // is not sharded. Throws InvalidArgument on split-group errors.
  GVCFWriter* createWriter(const GenomeIndex::Param& options);
  // writer_ made by createWriter for the run (shard parts in a sharded run,
  // reference blocks when gvcf), given the header's contigs, writing on the
  // pool when async and the pool has two threads or more, with the header
  // written. Throws as createWriter, or RuntimeError when the header cannot
  // be written.
  void openWriter(bool gvcf, bool async);
  // --merge: joins the partial outputs into outputPath_, committed with
  // companions as finishWith does.
  void mergePartialOutputs(int count, char** paths, const std::vector<PendingOutput*>& companions = {});
  // Closes w and commits it with companions (finishWith). Throws RuntimeError.
  static void closeWith(VCFWriter* w, const std::vector<PendingOutput*>& companions);
  // --merge: argv[first..argc) are the partial outputs; the run's job joins
  // them. Throws when there is none.
  void setMergeJob(int argc, char** argv, int first);

  const VCFHeader& header() const { return header_; }
  const std::vector<Annotator*>& annotators() const { return annotators_; }
  const std::set<std::string>& infoAnnotations() const { return infoAnnotations_; }
  const std::set<std::string>& formatAnnotations() const { return formatAnnotations_; }
  const std::vector<std::string>& sampleNames() const { return sampleNames_; }
  const std::vector<int>& sampleInputIndex() const { return sampleInputIndex_; }
  const std::vector<int>& sampleOutputIndex() const { return sampleOutputIndex_; }
  double callConf() const { return callConf_; }
  double emitConf() const { return emitConf_; }
  int32_t emitMode() const { return emitMode_; }
  int32_t genotypeModel() const { return genotypeModel_; }
  int32_t variantTypes() const { return variantTypes_; }
  const std::vector<int>& gqBands() const { return gqBands_; }
  const std::string& outputPath() const { return outputPath_; }
  const std::map<std::string, std::vector<std::string>>& splitGroups() const { return splitGroups_; }
  const HeterozygosityPrior& prior() const { return prior_; }
  VCFCache* dbsnp() const { return dbsnp_; }
  VCFCache* given() const { return given_; }
  VCFWriter* writer() const { return writer_; }
  const std::string& modelId() const { return modelId_; }
  const std::vector<std::string>& mergedInputs() const { return mergedInputs_; }

 protected:
  // Deletes writer and the files it has not committed (the output, its
  // index and the split group files): for runs that fail before finish.
  void discardOutput(VCFWriter* writer);
  // Makes names the output columns, column c holding the reads of
  // read-group sample number inputIndex[c], and declares them in the header
  // (replacing its samples).
  void setSampleColumns(const std::vector<std::string>& names, const std::vector<int>& inputIndex);

  VCFHeader header_;
  std::vector<Annotator*> annotators_;
  std::set<std::string> infoAnnotations_;
  std::set<std::string> formatAnnotations_;
  std::vector<std::string> sampleNames_;
  std::vector<int> sampleInputIndex_;
  std::vector<int> sampleOutputIndex_;
  double callConf_ = 30;
  double emitConf_ = 30;
  int32_t emitMode_ = kEmitVariant;
  int32_t genotypeModel_ = kModelCoalescent;
  int32_t variantTypes_ = 3;  // 1 SNP, 2 indel, 8 breakend
  VCFWriter* writer_ = nullptr;
  std::vector<int> gqBands_;
  std::vector<std::string> mergedInputs_;
  std::string outputPath_;
  std::string dbsnpPath_;
  std::map<std::string, std::vector<std::string>> splitGroups_;
  VCFCache* dbsnp_ = nullptr;
  VCFCache* given_ = nullptr;
  HeterozygosityPrior prior_{0.001, 0.000125, 0.01};
  std::function<void()> nonTraversalJob_;
  std::vector<std::string> mergePartials_;
  std::string modelPath_;
  std::string modelId_;
  std::vector<std::string> modelParams_;
  std::vector<char*> modelArgv_;
};

// One engine per walker: the per-site pipeline and the reference blocks.
class VariantCallAlgo::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, VariantCallAlgo* algo);
  ~Engine() override;

  // Opens this shard's temporary part and resets the reference blocks.
  void start() override;
  // Hands the blocks over and closes the part; a VariantCallAlgo::Result.
  Algo::Result* end() override;
  // Writes one line to the part and indexes it. Throws RuntimeError.
  virtual void writeRecord(VCFRecord& record);
  // Whether writeRecord would keep a reference block back instead of
  // writing it now; blocks that are written at once skip the record form.
  virtual bool holdsBlocks() const { return false; }

  // Runs the allele-count model for a site and decides: > 0 emit the variant
  // (that many ALTs passed), -1 emit a reference record, 0 emit nothing.
  // Failing ALTs may be dropped (length set to 0); qual receives the QUAL.
  int computeAlleleCounts(const Allele& ref, std::vector<Allele>& alts, std::vector<SampleLikelihoods>& samples,
                          double& qual, int emitMode, double callConf, double emitConf, int genotypeModel,
                          bool isSnp);
  // Fills, annotates, filters and writes one record. samples of
  // uninformative samples are emptied. pileup, reads and readLikelihoods may
  // be null; qual NaN for a record without QUAL.
  void emitVariant(int32_t pos, const Allele& ref, const std::vector<Allele>& alts,
                   std::vector<SampleLikelihoods>& samples, const std::list<Read*>* pileup, double qual,
                   const std::vector<ReadClip>* reads, const double* readLikelihoods);

  // Reference confidence of [start, end): refBases at start, one depth and
  // one row of count + 1 log10 genotype likelihoods per position; uniform:
  // one depth and one row that hold for every position (a stretch without
  // reads).
  void emitRefConfidence(int32_t start, int32_t end, const char* refBases, const int* depths,
                         const double* likelihoods, int count, bool uniform = false);
  // Closes the pending reference block (the first one of a shard is held back).
  void flushGQBlock();

  VariantCallAlgo* owner() const { return static_cast<VariantCallAlgo*>(algo_); }
  const AlleleCount& alleleCount() const { return alleleCount_; }
  const GQBlock& pendingBlock() const { return pending_; }
  const GQBlock& headBlock() const { return head_; }

 protected:
  // The site's part of an annotation context: position, alleles, QUAL, the
  // engine's reference window, sample maps, variant type, header and run.
  void fillSiteContext(AnnotationContext& ctx, int32_t pos, const Allele& ref, const std::vector<Allele>& alts,
                       double qual) const;
  void fillRecordColumns(const AnnotationContext& ctx);
  void fillGenotypes(AnnotationContext& ctx, std::vector<SampleLikelihoods>& samples);
  // The dbSNP record matching the site, if any: its ID and "DB".
  void matchKnownSites(int32_t pos, const Allele& ref, const std::vector<Allele>& alts);
  // The reference base at pos, '.' outside the window.
  char refBaseAt(int32_t pos) const;

  const VCFHeader* header_;
  const std::vector<Annotator*>* annotators_;
  const std::vector<std::string>* sampleNames_;
  const std::vector<int>* sampleInputIndex_;
  const std::vector<int>* sampleOutputIndex_;
  std::string outputPath_;
  std::string tempPath_;
  double callConf_;
  double emitConf_;
  int32_t emitMode_;
  int32_t genotypeModel_;
  int32_t variantTypes_;
  VCFWriter* writer_ = nullptr;
  const std::vector<int>* gqBands_;
  GQBlock pending_;
  GQBlock head_;
  HeterozygosityPrior prior_;
  AlleleCount alleleCount_;
  VCFRecord record_;
  VCFRecord blockRecord_;  // reference blocks
  VCFCache* dbsnp_ = nullptr;
  VCFCache* given_ = nullptr;
  std::vector<const VCFCache::Event*> knownSites_;
  int32_t refStart_ = 0;
  int32_t refEnd_ = 0;
  std::vector<char> refBases_;
  std::string line_;  // reused text of the record being written
  // Writes line_ (one record over [pos, end)) to the part and indexes it.
  void writeLine(int32_t pos, int32_t end);

 private:
  // Where a shard that emitted nothing hands on its empty head and tail: the
  // merge cuts the previous shard's open block there, so it must not lie
  // inside a stretch an earlier shard owns. The shard's end here.
  virtual uint32_t emptyShardEnd() const;
};

// A shard's part file and its reference blocks.
class VariantCallAlgo::Result : public Algo::Result, public GVCFWriter::Result {
 public:
  ~Result() override;
  // 1024 plus 16 per position of the held blocks.
  uint64_t memorySize() const override;

  std::string tempPath;
};
