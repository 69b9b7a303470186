// TNsnv at run time: known-site readers, the outputs and their first lines,
// the merge of shard parts in genome order, finish and statistics (the join
// of partial text outputs is tnsnv_text_merge.cpp).
#include "algo/onco/tnsnv/tnsnv_algo.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo_builder.h"
#include "algo/onco/tnsnv/tnsnv_engine.h"
#include "base/error_format_registry.h"
#include "base/exception.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/part_ranges.h"
#include "readdata/vcf_cache.h"

namespace {

constexpr size_t kCopyBlock = 16384;

}  // namespace

const char* const TNsnv::kFailureNames[12] = {"fstar_tumor_lod",
                                              "nearby_gap_events",
                                              "possible_contamination",
                                              "germline_risk",
                                              "normal_lod",
                                              "alt_allele_in_normal",
                                              "clustered_read_position",
                                              "strand_artifact",
                                              "poor_mapping_region_mapq0",
                                              "poor_mapping_region_alternate_allele_mapq",
                                              "seen_in_panel_of_normals",
                                              "triallelic_site"};

const char* const TNsnv::kFailureDescriptions[12] = {
    "Rejected due to low fstar tumor lod",
    "Rejected due to nearby indels",
    "Rejected due to possible contamination",
    "Rejected due to germline risk",
    "Rejected due to low normal lod",
    "Rejected due to alt allele in normal",
    "Rejected due to clustered read position",
    "Rejected due to strand artifact",
    "Rejected due to too many mapq0 reads in poor_mapping_region",
    "Rejected due to low alternate_allele_mapq in poor_mapping_region",
    "Rejected due to panel_of_normals has the same variant",
    "Rejected due to triallelic site"};

const char TNsnv::kCallStatsHeader[] =
    "contig\tposition\tcontext\tref_allele\talt_allele\ttumor_name\tnormal_name\tscore\t"
    "dbsnp_site\tcovered\tpower\ttumor_power\tnormal_power\tnormal_power_nsp\tnormal_power_wsp\t"
    "total_reads\tmap_Q0_reads\tinit_t_lod\tt_lod_fstar\tt_lod_fstar_forward\tt_lod_fstar_reverse\t"
    "tumor_f\tcontaminant_fraction\tcontaminant_lod\tt_q20_count\tt_ref_count\tt_alt_count\tt_ref_sum\t"
    "t_alt_sum\tt_ref_max_mapq\tt_alt_max_mapq\tt_ins_count\tt_del_count\tnormal_best_gt\tinit_n_lod\t"
    "normal_f\tn_q20_count\tn_ref_count\tn_alt_count\tn_ref_sum\tn_alt_sum\tpower_to_detect_positive_strand_artifact\t"
    "power_to_detect_negative_strand_artifact\tstrand_bias_counts\ttumor_alt_fpir_median\ttumor_alt_fpir_mad\t"
    "tumor_alt_rpir_median\ttumor_alt_rpir_mad\tobserved_in_normals_count\tfailure_reasons\tjudgement\n";

void TNsnv::init() {
  if (context_->mode == kModeHelp) return;
  if (context_->mode == kModeNonTraversal) {
    // A merge run; a pass-through run has nothing to do.
    if (nonTraversalJob_) nonTraversalJob_();
    return;
  }
  Algo::init();
  // Every input is opened before any output exists.
  const Settings& s = settings_;
  if (!s.dbsnp.empty()) dbsnp_ = new VCFCache(s.dbsnp, GenomeIndex::Param());
  for (const std::string& p : s.cosmic) cosmic_.push_back(std::make_unique<VCFCache>(p, GenomeIndex::Param()));
  for (const std::string& p : s.pon) pon_.push_back(std::make_unique<VCFCache>(p, GenomeIndex::Param()));
  openOutputs();
}

void TNsnv::openOutputs() {
  // A job's text parts carry its ranges, what they are and a checksum, for
  // the merge; an output written in place (a pipe) cannot have its checksum
  // filled in, so it carries none.
  const PartRanges ranges = runShardRanges(context_);
  auto open = [&](int slot, const std::string& header) {
    if (outputPaths_[slot].empty()) return;
    auto out = std::make_unique<TextOutput>();
    if (const int err = out->tryOpen(outputPaths_[slot])) {
      fprintf(stderr, "%s: %s\n", outputPaths_[slot].c_str(), strerror(err));
      throw RuntimeError(name_ + ": failed to open output file");
    }
    outputs_[slot] = std::move(out);
    textWriters_[slot].reset(outputs_[slot]->stream(), ranges.known && !outputs_[slot]->direct());
    writeText(slot, header.data(), header.size());
    if (!textWriters_[slot].writeMarks(ranges, textPartOutputMark(slot)))
      throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                            outputPaths_[slot].c_str(), strerror(errno)));
  };
  open(kCallStatsSlot, kCallStatsTitle + name_ + "\n" + kCallStatsHeader);
  writeHeader();
  openWriter(false, true);
  for (int slot = kFirstWiggleSlot; slot < kSlots; ++slot) open(slot, kCoverageTrackLine);
}

void TNsnv::writeText(int slot, const void* data, size_t n) {
  if (!textWriters_[slot].write(data, n))
    throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                          outputPaths_[slot].c_str(), strerror(errno)));
}

void TNsnv::writeHeader() {
  const bool more = settings_.more_info_in_vcf;
  // The contig and reference lines are the base's.
  header_.addDefinition("FILTER", "PASS", "Description", "\"Accept as a confident somatic mutation\"", nullptr);
  header_.addDefinition("FILTER", "REJECT", "Description", "\"Rejected as a confident somatic mutation\"", nullptr);
  if (more) {
    for (int bit = 0; bit < 12; ++bit) {
      const std::string description = std::string("\"") + kFailureDescriptions[bit] + "\"";
      header_.addDefinition("FILTER", kFailureNames[bit], "Description", description.c_str(), nullptr);
    }
    header_.addFormat("RLOWBQ", "1", "Float", "\"ratio of low base quality < 5 \"");
    header_.addFormat("RMAPQ0", "1", "Float", "\"ratio of mapq0 reads \"");
    header_.addFormat("RSC", "1", "Float", "\"ratio of softclip reads \"");
  }
  header_.addStandardFormat("AD");
  header_.addFormat("BQ", "A", "Float", "\"Average base quality for reads supporting alleles\"");
  header_.addFormat("DP", "1", "Integer", "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\"");
  header_.addFormat("FA", "A", "Float", "\"Allele fraction of the alternate allele with regard to reference\"");
  for (const char* id : {"GQ", "GT", "PL"}) header_.addStandardFormat(id);
  header_.addFormat("SS", "1", "Integer",
                    "\"Variant status relative to non-adjacent Normal,0=wildtype,1=germline,2=somatic,3=LOH,4=post-"
                    "transcriptional modification,5=unknown\"");
  header_.addInfo("DB", "0", "Flag", "\"dbSNP Membership\"");
  header_.addInfo("MQ0", "1", "Integer", "\"Total Mapping Quality Zero Reads\"");
  header_.addInfo("SOMATIC", "0", "Flag", "\"Somatic event\"");
  header_.addInfo("VT", "1", "String", "\"Variant type, can be SNP, INS or DEL\"");
  if (more) {
    header_.addInfo("NLOD", "1", "Float", "\"Normal LOD score\"");
    header_.addInfo("TLOD", "1", "Float", "\"Tumor LOD score\"");
  }
  header_.addSample(samples_.tumorName);
  if (!samples_.normalName.empty()) header_.addSample(samples_.normalName);
}

Algo::Engine* TNsnv::createEngine(AlgoContext* context) { return new Engine(context, this); }

void TNsnv::merge(const Shard&, Algo::Result* result) {
  if (result == nullptr) return;
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = dynamic_cast<TNsnv::Result*>(result);
  if (r == nullptr) return;
  const WiggleSpan& span = r->wiggleSpan;
  const bool fixedStep = wiggleSpan_.advance(span, settings_.verbose_wiggle_file);
  for (int slot = 0; slot < kSlots; ++slot) {
    const std::string& part = r->tempPaths[slot];
    if (outputPaths_[slot].empty() || part.empty()) continue;
    if (slot == kVcfSlot) {
      writer_->appendTempFile(r, part.c_str());
      unlink(part.c_str());
      continue;
    }
    if (slot >= kFirstWiggleSlot && span.empty) {
      unlink(part.c_str());
      continue;
    }
    if (slot >= kFirstWiggleSlot && fixedStep) {
      const std::string line = fixedStepLine(span.startContig.c_str(), span.startPos);
      writeText(slot, line.data(), line.size());
    }
    appendPart(slot, part);
  }
}

void TNsnv::appendPart(int slot, const std::string& part) {
  FILE* in = fopen(part.c_str(), "r");
  if (in == nullptr) {
    perror(part.c_str());
    throw RuntimeError(name_ + ": failed to open temp file");
  }
  copyBuffer_.resize(kCopyBlock);
  std::unique_ptr<FILE, decltype(&fclose)> closer(in, &fclose);
  size_t n;
  while ((n = fread(copyBuffer_.data(), 1, kCopyBlock, in)) > 0) writeText(slot, copyBuffer_.data(), n);
  // A part cut short would pass for a whole one.
  const bool readError = ferror(in) != 0;
  const int err = errno;
  closer.reset();
  if (readError)
    throw RuntimeError(formatErrorMessage("%s: Failed to read file %s: %s\n", name_.c_str(), part.c_str(),
                                          strerror(err)));
  unlink(part.c_str());
}

void TNsnv::finish() {
  if (context_->mode == kModeHelp || context_->mode == kModeNonTraversal) return;
  // The tables are flushed before the VCF gets its index, so a failed write
  // leaves no output that looks complete.
  for (int slot = 0; slot < kSlots; ++slot) {
    if (outputs_[slot] == nullptr) continue;
    if (!textWriters_[slot].finish())
      throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                            outputPaths_[slot].c_str(), strerror(errno)));
    if (const int err = outputs_[slot]->close())
      throw RuntimeError(formatErrorMessage("%s: Failed to close file %s: %s\n", name_.c_str(),
                                            outputPaths_[slot].c_str(), strerror(err)));
  }
  VariantCallAlgo::finish();
  for (auto& out : outputs_)
    if (out != nullptr) out->commit();
}

void TNsnv::reportStats(StatsMap& stats) {
  if (!outputPath_.empty()) stats["output file size"].push_back(std::to_string(getFileSize(outputPath_.c_str())));
}

TNsnv::Result::~Result() = default;

QV_REGISTER_ALGO("TNsnv", TNsnv)
