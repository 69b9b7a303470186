// RErovivududaNovo: the concrete small-variant caller of Somavix (synthetic
// filter settings, given alleles, its header lines and engine, the
// temporary VCF the composite merges later), the process-wide synthetic-mode
// thresholds and the one option function that settles the caller's
// settings from option texts.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/onco/core/somatic_locus.h"
#include "algo/onco/core/somatic_locus_model.h"
#include "algo/onco/somavix/somavix_novo_base.h"
#include "algo/onco/somavix/somavix_phaser.h"
#include "readdata/vcf_record.h"

// The thresholds of one synthetic-mode filter set, in option order.
struct SynThresholds {
  double syn_min_tlod_lowmq;
  double syn_min_taf_lowmq;
  double syn_min_nlodf_lowmq;
  double syn_min_nlod_lowmq_db;
  double syn_max_pv;
  double syn_max_pv2;
  double syn_alt_in_normal_qss;
  double syn_alt_in_normal_nafhc_lowmq;
  double syn_alt_in_normal_nhc_lowmq;
  double syn_cluster_ecnt;
  double syn_cluster_min_ed;
  double syn_homologuous_ecnt;
  double syn_multievents_alt_in_normal_ecnt;
  double syn_multievents_alt_in_normal_nhc_lowmq;

  static constexpr int kFields = 14;
  // "syn_min_tlod_lowmq", ... in field order.
  static const char* const kFieldNames[kFields];
  double& field(int i) { return (&syn_min_tlod_lowmq)[i]; }
  double field(int i) const { return (&syn_min_tlod_lowmq)[i]; }
};

// The four sets, in the order of their option prefixes "snv", "indel",
// "snv:chrx", "indel:chrx".
struct SynThresholdTable {
  static constexpr int kSets = 4;
  static const char* const kSetNames[kSets];
  SynThresholds sets[kSets];
  // The defaults.
  SynThresholdTable();
  // The option name of field f of set s: "indel:chrx:syn_max_pv2".
  static std::string optionName(int s, int f);
};

// The process-wide thresholds, read by the engines in synthetic mode.
const SynThresholdTable& synThresholds();
// Makes table the process-wide thresholds. The first caller sets them; a
// later caller whose table differs throws InvalidArgument "<algo>: <option>
// differs from the value an earlier algo set" naming the first differing
// option, so that one group never rewrites another's values.
void installSynThresholds(const std::string& algoName, const SynThresholdTable& table);

class RErovivududaNovo : public RErovivududaNovoBase {
 public:
  struct Param : RErovivududaNovoBase::Param {
    double hc_sig_factor = 0.5;
    double tumor_af_floor = 0.0;
    double nlodf_af_floor = 0.2;
    int32_t syn_mode = 0;  // 0 off, 1 to 4
  };
  class Engine;

  // The base with the same arguments, then the given-alleles reader (its
  // contigs checked against the reference), syndbgmode and the pair-HMM
  // setting. Throws InvalidArgument on a given VCF of other contigs.
  RErovivududaNovo(AlgoContext* context, const char* name, const Param& param, const Inputs& inputs);
  ~RErovivududaNovo() override;

  // With a temp_output_base, the VCF goes to a new temporary file named from
  // it; then the base init.
  void init() override;
  Algo::Engine* createEngine(AlgoContext* context) override;
  void writeHeader() override;

  const Param& novo_param() const { return novo_param_; }
  const std::string& temp_output_base() const { return temp_output_base_; }

 private:
  std::string temp_output_base_;
  Param novo_param_;
};

// What a call record keeps besides the record until its region is written.
struct CallInfo {
  int32_t normalAltCount = 0;
  double tlod = 0, tlodMargin = 0, tlodLowmq = 0;
  double af = 0, afLowmq = 0;
  double nlod = 0, nlodMargin = 0, nlodLowmq = 0;
  double nlodf = 0, nlodfLowmq = 0;
  double normalAf = 0, normalAfLowmq = 0;
  int32_t afdp = 0, afdpLowmq = 0, normalAfdp = 0, normalAfdpLowmq = 0;
  int32_t althc = 0, normalAlthc = 0, althcLowmq = 0, normalAlthcLowmq = 0;
  int32_t normalQss = 0;
  int32_t ecnt = 0, minEd = 0, maxEd = 0;
  double pv = 0, pv2 = 0, pvLowmq = 0, pvLowmq2 = 0;
  bool germlineRisk = false;
  int32_t repeatUnitLength = 0;
  std::string repeatUnit;
  int32_t rpaRef = 0, rpaAlt = 0;
  std::set<std::string> filters;
};

// QUAL of a call from its TLOD margin and, with a normal, its NLOD margin:
// -10 log10 of (A + B) / (1 + A + B), A = 10^-tlodMargin, B = 10^-nlodMargin
// (0 without a normal); 10 x tlodMargin when that underflows to 0.
double somavixQual(double tlodMargin, double nlodMargin, bool hasNormal);

// The synthetic-mode threshold set of a record: 0 "snv" when REF and the
// first ALT have one length, else 1 "indel"; + 2 on a contig named exactly
// X, x, chrX or chrx.
int synThresholdSet(const std::string& chrom, const Allele& ref, const Allele& alt);

// The first synthetic-mode 4 filter that the call meets under t, or null.
// Rules of the normal (2, 3, 4 and 7) are skipped without a normal.
const char* synChainFilter(const CallInfo& c, const SynThresholds& t, bool hasNormal);

// ECNT, MIN_ED and MAX_ED of a region's records (in POS order) into their
// INFO and infos: "." for both distances when there is one record.
void setEventDistances(std::vector<VCFRecord>& records, std::vector<CallInfo>& infos);

class RErovivududaNovo::Engine : public RErovivududaNovoBase::Engine {
 public:
  Engine(AlgoContext* context, RErovivududaNovo* algo);
  ~Engine() override;

  // The base start, then the region finder without smoothing.
  void start() override;
  // In synthetic mode only the query span counts (30 bases or more, any
  // sample); otherwise the base rule.
  void admitReads(const std::vector<ReadClip>& clips, std::vector<int32_t>& clipstatus,
                  std::vector<double>& likelihoods, size_t rowWidth) override;

  const RErovivududaNovo::Param& novo_param() const { return novo_param_; }

  // The evidence of one accepted alternate, handed to the call builder.
  struct AcceptedAllele {
    int32_t pos = 0;
    int alt = 0;  // 0-based in the locus's alternate list
    int numPass = 0;
    bool germlineAtRisk = false;
    double normalLodThreshold = 0;
    const TNInfo* info = nullptr;       // class CLIP_ALLELE_PASS_OVERLAP
    const TNInfo* infoLowMq = nullptr;  // class CLIP_ALLELE_PASS_OVERLAP_LOWMQ
    int32_t counts[9] = {};
    int32_t countsLowMq[9] = {};  // synthetic modes only
  };

 protected:
  // Per region: the allele-text buffer, the supported haplotypes and the
  // phaser; per locus: the alleles, the read classes and the two evidence
  // records; each accepted alternate goes to buildCall.
  void call_region(const GenomeLoc& A, const Haplotype& refHaplotype, std::list<Read*>& reads,
                   std::vector<ReadClip>& realigned, const std::vector<Allele>& views, const AreaInfo& tumor,
                   const AreaInfo& normal, int32_t D, const std::vector<int>& mate_index,
                   std::vector<double>& likelihoods, SomaticEventMap& events, std::vector<int32_t>& clipstatus,
                   int32_t& phase_span) override;
  // The record and CallInfo of one accepted alternate, annotated, filtered
  // and handed to the phaser; they wait for finishRegion.
  virtual void buildCall(const AcceptedAllele& accepted);
  // Runs the engine's annotators on record for the called alternate R of the
  // current locus (reads without CLIP_ANNOTATE lose their reference value,
  // the other alternates their length, for the rest of the locus) and
  // copies the annotators' results into info.
  void annotateCall(int32_t pos, const Allele& ref, int32_t R, VCFRecord& record, CallInfo& info);
  // After the last locus: phasing, the synthetic screen and Fisher tests,
  // event counts, the FILTER column and the records written in order.
  void finishRegion(int32_t& phase_span);
  // Whether alternate a of info passes the first candidate test.
  bool passesCandidateTest(const TNInfo& info, int a) const;

 private:
  RErovivududaNovo::Param novo_param_;
  SomaticLocus locus_;
  std::vector<VCFRecord> region_records_;
  std::vector<CallInfo> region_infos_;
  // The current region's inputs that the call records read.
  struct RegionView {
    const std::list<Read*>* reads = nullptr;
    std::vector<ReadClip>* clips = nullptr;
    std::vector<int32_t>* clipstatus = nullptr;
    double tumorEntropy = 0;
    double normalEntropy = 0;
  } region_;
  std::vector<int32_t> selected_haplotypes_;
  std::unique_ptr<TNPhaser> phaser_;
  std::vector<int> mate_links_;
  std::vector<int32_t> read_samples_;
  std::vector<uint8_t> read_mapq_;
  std::vector<VCFCacheEvent*> known_scratch_;
};

// The record defaults with the Somavix preset applied.
void applySomavixPreset(RErovivududaNovo::Param& param);

// Settles the caller's settings from option texts (name -> text, "" for an
// option without argument), in this order: the Somavix preset on param;
// syn_mode (the option sets 4, then the environment variable syndbgmode,
// checked in [0, 4]); in synthetic mode its preset and the 56 thresholds
// into syn; then every other option, so an explicit option wins over both
// presets (trim_primer after clip_by_minbq). Numbers are checked with
// parseIntOption / parseDoubleOption; names are the caller's options
// (tumor_sample, normal_sample, dbsnp, cosmic, pon, area_info, bam_output,
// given into inputs). Throws InvalidArgument naming algoName. Options that
// are not the caller's are ignored. afterOption, when set, is called with
// each of the caller's option names in table order once that option (given
// or not) is settled, so that a composite reads its own options in between.
void applyTNnovoOptions(const std::string& algoName, const std::map<std::string, std::string>& options,
                        RErovivududaNovo::Param& param, RErovivududaNovoBase::Inputs& inputs,
                        SynThresholdTable& syn,
                        const std::function<void(const std::string& name)>& afterOption = nullptr);
// The option names applyTNnovoOptions reads that take an argument, and
// those that take none, in table order.
const std::vector<std::string>& tnNovoValueOptions();
const std::vector<std::string>& tnNovoFlagOptions();
