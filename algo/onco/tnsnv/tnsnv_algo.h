// TNsnv: the pileup somatic SNV caller of a tumor sample with an optional
// matched normal sample. This unit holds the algo object (options, samples,
// likelihood and power tables, the seven outputs with their first lines, the
// merge of shard parts and of partial outputs), its engine frame and the
// shard result.
//
// Outputs by slot: 0 call statistics, 1 the VCF, 2..6 the wiggle tracks
// stdcov, q20cov, power, tumor depth and normal depth. Positions are 0-based.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/core/diploid_models.h"
#include "algo/onco/core/power_tables.h"
#include "algo/onco/core/somatic_samples.h"
#include "algo/onco/tnsnv/tnsnv_wiggle.h"
#include "algo/text_output.h"
#include "algo/vcalgo/debug_locations.h"
#include "algo/vcalgo/variant_call_algo.h"
#include "readdata/gvcf_writer.h"
#include "readdata/text_part_marks.h"

class VCFCache;

class TNsnv : public VariantCallAlgo {
 public:
  class Engine;
  class Result;

  static constexpr int kSlots = 7;
  static constexpr int kCallStatsSlot = 0;
  static constexpr int kVcfSlot = 1;
  static constexpr int kFirstWiggleSlot = 2;

  // The option values (names as the options') and the fixed settings.
  struct Settings {
    std::string dbsnp;
    std::string normal_sample;
    std::string tumor_sample;  // also set by pon_sample
    std::vector<std::string> cosmic;
    std::vector<std::string> pon;
    bool detect_pon = false;
    bool out_only_pass = false;
    float min_init_tumor_lod = 4.0f;
    float min_tumor_lod = 6.3f;
    float contamination_frac = 0.02f;
    float min_cell_mutation_frac = 0;
    double min_normal_lod = 2.2f;
    float min_strand_bias_lod = 2.0f;
    float min_strand_bias_power = 0.9f;
    float min_dbsnp_normal_lod = 5.5f;
    float min_normal_allele_frac = 0;
    float min_tumor_allele_frac = 0.005f;
    int32_t min_base_qual = 5;
    int32_t max_indel = 3;
    float max_read_clip_frac = 0.3f;
    float max_mapq0_frac = 0.5f;
    double min_pir_median = 10;
    double min_pir_mad = 3;
    uint8_t max_alt_mapq = 20;
    int32_t max_normal_alt_cnt = 2;
    int32_t max_normal_alt_qsum = 20;
    double max_normal_alt_frac = 0.03;
    double power_allele_frac = 0.3f;
    bool out_all_locus = false;
    bool out_all_allele = false;
    bool verbose_wiggle_file = false;
    bool more_info_in_vcf = false;
    // UNMAP SECONDARY QCFAIL DUP and Malformed-Ncigar nomapqual badCigar Ncigar.
    uint32_t read_flag_mask = 0x360704;

    // Without an option.
    double error_rate = 0.001f;
    int32_t power_table_depth = 1024;
    int32_t max_mismatch_qual_sum = 100;
    int32_t min_alt_support_qual = 13;
    bool count_mapq0_normal_reads = true;
    // The bits read_flag_mask cannot change: UNMAP QCFAIL and the four above.
    uint32_t read_flag_fixed = 0x360204;
    // max(contamination_frac, min_cell_mutation_frac) at single precision.
    double null_allele_frac = 0.02f;
  };

  // The twelve failure reasons in bit order, with their FILTER descriptions.
  static const char* const kFailureNames[12];
  static const char* const kFailureDescriptions[12];
  // The column header line of the call-statistics table, line end included.
  static const char kCallStatsHeader[];
  // The option that names each slot's output (null for the VCF's).
  static const char* const kOutputOptions[kSlots];

  // Parses the options and, in a calling run, builds the tables, identifies
  // the samples and reads dbgloc; with --merge the partial outputs become the
  // run's job. Throws InvalidArgument.
  TNsnv(AlgoContext* context, int argc, char** argv);
  ~TNsnv() override;

  // Opens the known-site readers and the outputs and writes their first
  // lines; in a merge run joins the partial outputs. Throws RuntimeError.
  void init() override;
  // Appends a shard's parts in genome order (output thread).
  void merge(const Shard& shard, Algo::Result* result) override;
  void finish() override;
  Algo::Engine* createEngine(AlgoContext* context) override;
  // "output file size": the VCF's size (-1 when it cannot be opened).
  void reportStats(StatsMap& stats) override;

  const Settings& settings() const { return settings_; }
  const SomaticSamples& samples() const { return samples_; }
  // Output paths by slot, empty when not wanted.
  const std::array<std::string, kSlots>& outputPaths() const { return outputPaths_; }
  bool mergeText() const { return mergeText_; }
  // 1 when base quality q (0..256) reaches min_base_qual.
  const uint8_t* passesMinBaseQual() const { return passesMinBaseQual_; }
  const TumorPowerTable& tumorPower() const { return tumorPower_; }
  const StrandArtifactPowerTable& strandArtifactPower() const { return strandArtifactPower_; }
  const NormalPowerTable& normalPower() const { return normalPower_; }
  const NormalPowerTable& dbsnpNormalPower() const { return dbsnpNormalPower_; }
  const VarAlleleDiploidModelWithCache& hetModel() const { return *hetModel_; }
  const VarAlleleDiploidModelWithCache& nullModel() const { return *nullModel_; }
  const DebugLocations& debugLocations() const { return debug_; }
  const std::vector<std::unique_ptr<VCFCache>>& cosmicCaches() const { return cosmic_; }
  const std::vector<std::unique_ptr<VCFCache>>& ponCaches() const { return pon_; }
  const WiggleSpan& wiggleSpan() const { return wiggleSpan_; }

 private:
  void printUsage() const;
  void applyOption(const std::string& option, const std::string& value, bool& merge);
  void buildTables();
  void writeHeader();
  void openOutputs();
  // Copies a shard's temporary part to the output of slot and removes it.
  void appendPart(int slot, const std::string& part);
  // Writes to the text output of slot; throws RuntimeError "Failed to write".
  void writeText(int slot, const void* data, size_t n);
  // --merge_txt: the parts in the order their rows show (by position within
  // a contig, and a part running from one contig into the next links the
  // two), else in the order named; the first whole, later parts without
  // their two header lines (a track: its track line, and its fixedStep line
  // where its rows continue the part before), and no part's marks (a job's
  // ranges and checksum, text_part_marks.h). Warns naming an empty part, and
  // as every merge does about ranges (checkPartRanges). Throws RuntimeError
  // naming the part (and the line) for a part of another kind, another
  // column header, a row of other columns, rows out of order or bytes that
  // do not match its checksum; naming the parts for parts that leave a gap
  // or overlap, by their ranges or their rows, or whose rows no contig order
  // fits; and, before anything is written, naming the output when it is a
  // job's part that no part given holds.
  void mergeTextParts();
  // What a job's text part of slot says it is (its "#OUTPUT" mark): the
  // output's option and the samples' names, tab-separated.
  std::string textPartOutputMark(int slot) const;

  Settings settings_;
  SomaticSamples samples_;
  std::array<std::string, kSlots> outputPaths_;
  std::array<std::unique_ptr<TextOutput>, kSlots> outputs_;  // slot 1 is the writer's
  // What writes the text outputs: a --shard job's with its marks.
  std::array<MarkedTextWriter, kSlots> textWriters_;
  bool mergeText_ = false;
  uint8_t passesMinBaseQual_[257] = {};
  TumorPowerTable tumorPower_;
  StrandArtifactPowerTable strandArtifactPower_;
  NormalPowerTable normalPower_;
  NormalPowerTable dbsnpNormalPower_;
  std::unique_ptr<VarAlleleDiploidModelWithCache> hetModel_;
  std::unique_ptr<VarAlleleDiploidModelWithCache> nullModel_;
  DebugLocations debug_;
  std::vector<std::unique_ptr<VCFCache>> cosmic_;
  std::vector<std::unique_ptr<VCFCache>> pon_;
  WiggleSpan wiggleSpan_;
  std::vector<char> copyBuffer_;
};

// A shard's parts: the VCF part's index, the temporary paths and the rows'
// wiggle span.
class TNsnv::Result : public Algo::Result, public GVCFWriter::Result {
 public:
  ~Result() override;

  std::array<std::string, kSlots> tempPaths;
  WiggleSpan wiggleSpan;
};
