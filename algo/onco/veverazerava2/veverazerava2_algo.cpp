#include "algo/onco/veverazerava2/veverazerava2_algo.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <strings.h>

#include "algo/algo_builder.h"
#include "algo/onco/core/somatic_frame.h"
#include "algo/onco/core/somatic_samples.h"
#include "algo/onco/core/somatic_stats_file.h"
#include "algo/option_value.h"
#include "algo/read_filter_chain.h"
#include "algo/vcalgo/activity_replay.h"
#include "algo/vcall/hap_bam_writer.h"
#include "algo/vcall/phmm/pair_hmm.h"
#include "base/error_format_registry.h"
#include "base/exception.h"
#include "base/log10_math.h"
#include "base/option_table.h"
#include "base/output_file.h"
#include "base/run_files.h"
#include "readdata/fa_handle.h"
#include "readdata/output_sam_header.h"
#include "readdata/read_cache.h"
#include "readdata/read_flag_filter.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"

namespace {

const OptionSpec kOptions[] = {
    {"min_base_qual", 1, 0, "Minimum base quality to consider (default: 10)"},
    {"pcr_indel_model", 1, 0, "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
    {"phasing", 1, 0, nullptr},
    {"phmm_chunk_size", 1, 0, nullptr},
    {"prune_factor", 1, 0, "Pruning factor in the kmer graph. 0 means adaptive \npruning (default: 0)"},
    {"assemble_mode", 1, 0, nullptr},
    {"resample_depth", 1, 0, nullptr},
    {"resample_read_len", 1, 0, nullptr},
    {"fg_min_base_qual", 1, 0, nullptr},
    {"fg_min_depth", 1, 0, nullptr},
    {"fg_min_indel_support", 1, 0, nullptr},
    {"fg_min_indel_ratio", 1, 0, nullptr},
    {"fg_min_snp_support", 1, 0, nullptr},
    {"fg_min_snp_ratio", 1, 0, nullptr},
    {"fg_min_scaffold_support", 1, 0, nullptr},
    {"fg_max_haplotype", 1, 0, nullptr},
    {"fg_extend_softclip", 1, 0, nullptr},
    {"fg_extend_softclip_thresh", 1, 0, nullptr},
    {"normal_sample", 1, 0, "Normal sample name"},
    {"tumor_sample", 1, 0, "Tumor sample name"},
    {"germline_vcf", 1, 0, "Germline VCF file contains allele frequency", kInputFile},
    {"default_af", 1, 0,
     "Default allele frequency if allele is not found in germline vcf\n(default: 1e-6 for tumor-normal, 5e-8 for "
     "tumor-only)"},
    {"max_germline_af", 1, 0, "Maximum germline allele frequency in \ntumor-only mode (default: 0.01)"},
    {"pon", 1, 0, "Panel-of-normal file", kInputFile},
    {"call_pon_sites", 0, 0, "Whether to call candidates even in the PoN"},
    {"detect_pon", 0, 0, nullptr},
    {"min_init_tumor_lod", 1, 0, "Minimum tumorLOD for candidate selection (default: 2.0)"},
    {"min_normal_lod", 1, 0, "Minimum normalLOD (default: 2.2)"},
    {"min_tumor_lod", 1, 0, "Minimum tumorLOD to emit (default: 3.0)"},
    {"tumor_contamination_frac", 1, 0, nullptr},
    {"normal_contamination_frac", 1, 0, nullptr},
    {"contamination_downsample_mode", 1, 0, nullptr},
    {"kmer_sizes", 1, 0, nullptr},
    {"min_map_qual", 1, 0, nullptr},
    {"output_original_names", 0, 0, nullptr},
    {"max_error_per_read", 1, 0, nullptr},
    {"max_mnp_distance", 1, 0, nullptr},
    {"independent_mates", 1, 0, nullptr},
    {"filter_t_alt_frac", 1, 0, nullptr},
    {"merge", 0, 0, nullptr},
    {"read_flag_mask", 1, 0, nullptr},
    {"bam_output", 1, 0, nullptr, kOutputFile},
    {"trim_soft_clip", 0, 0, nullptr},
    {"prune_init_err", 1, 0, nullptr},
    {"prune_min_lod", 1, 0, nullptr},
    {"prune_min_seed_lod", 1, 0, nullptr},
    {"prune_max_variants", 1, 0, nullptr},
    {"callable_depth", 1, 0, "Minimum depth to be considered callable for output \nstatistics (default 10)"},
    {"trim_itr_errors", 1, 0, nullptr},
    {"given", 1, 0, "Call the variants given in a vcf file, in addition to others", kInputFile},
    {"given_include_all", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

const char* const kInfoOn[] = {"DP", "AS_SB_TABLE", "MBQ", "MFRL", "MMQ", "MPOS", "POPAF", "RPA", "RU", "STR"};
const char* const kInfoOff[] = {"AS_FS", "FS", "AS_SOR", "SOR", "AC", "AF", "AN", "MLEAC", "MLEAF", "MQ",
                                "MQ0", "QD", "GERMQ", "BaseQRankSum", "ClippingRankSum", "MQRankSum",
                                "ReadPosRankSum", "InbreedingCoeff", "ExcessHet"};
const char* const kFormatOn[] = {"AD", "DP", "F1R2", "F2R1", "SB"};
const char* const kFormatOff[] = {"SA_MAP_AF", "SA_POST_PROB", "MBQ", "MFRL", "MMQ", "MPOS"};
const char* const kPhasingIds[] = {"PID", "PGT", "PS"};

std::vector<Contig> referenceContigs(const AlgoContext* context, std::map<std::string, uint32_t>& positions) {
  std::vector<Contig> contigs;
  context->reference->getContigs(contigs, positions);
  return contigs;
}

}  // namespace

VEverazerava2::VEverazerava2(AlgoContext* context, int argc, char** argv) : VariantCallAlgo(context, argv[0]) {
  OptionTable table;
  table.add(kOptions);
  if (context->mode == kModeHelp) {
    fprintf(stderr,
            "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s "
            "[algo_options] output.vcf[.gz]\n\n",
            name_.c_str(), name_.c_str());
    table.printUsage(stderr, "Options for %s:\n", name_.c_str());
    markHelpOnly();
    return;
  }
  commandLine_ = algoCommandLine(context, argc, argv);
  addCommandLine(argc, argv);
  parseDebugLocations();

  // Collected by name, then applied in name order: a repeated option keeps its last value.
  for (const auto& [option, value] : collectOptions(name_, table, argc, argv)) applyOption(option, value.c_str());
  for (const char* id : kInfoOn) addInfoAnnotation(id);
  for (const char* id : kInfoOff) removeInfoAnnotation(id);
  for (const char* id : kFormatOn) addFormatAnnotation(id);
  for (const char* id : kFormatOff) removeFormatAnnotation(id);
  for (const char* id : kPhasingIds) param_.phasing ? addFormatAnnotation(id) : removeFormatAnnotation(id);

  if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
  outputPath_ = argv[optind];
  if (outputPath_.empty()) throw InvalidArgument(name_ + ": missing output file");
  // Its statistics take the output's name and ".stats": beside a stream that
  // would be a file in /dev, or none, and TNfilter needs it.
  if (writtenInPlace(outputPath_))
    throw InvalidArgument(name_ + ": output " + outputPath_ +
                          " is a stream (a descriptor's name, a device or a FIFO): the statistics file that TNfilter "
                          "reads is named after the output (OUTPUT.stats) and cannot be written beside a stream; "
                          "give a file name");
  noteRunFile(nullptr, somaticStatsPath(outputPath_), kOutputFile);
  if (mergeMode_) {
    if (context->reference != nullptr || context->readCache != nullptr)
      throw InvalidArgument(name_ + ": --merge must not have input reference or bam files");
    if (optind + 1 >= argc) throw InvalidArgument(name_ + ": no partial files for merge");
    // No input header to take a program record from.
    if (!bamOutput_.empty()) throw InvalidArgument(name_ + ": bam_output cannot be used with --merge");
    for (int i = optind + 1; i < argc; ++i) partials_.push_back(argv[i]);
    for (const std::string& p : partials_) noteRunFile(nullptr, somaticStatsPath(p), kInputFile);
    nonTraversalJob_ = [this] {
      std::vector<char*> paths;
      for (std::string& p : partials_) paths.push_back(p.data());
      // Sum the parts' statistics so that sharded runs keep the callable count; first, so a bad
      // count leaves no merged output behind.
      callable_ = mergedCallableCount(name_, partials_);
      // The merged statistics follow the merged VCF as its companion.
      closeStats();
      mergePartialOutputs(static_cast<int>(paths.size()), paths.data(), {statsOutput_.get()});
    };
    return;
  }
  if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");

  std::map<std::string, uint32_t> positions;
  if (context->reference != nullptr && !germlinePath_.empty()) {
    const std::vector<Contig> contigs = referenceContigs(context, positions);
    VCFCache germline(germlinePath_, GenomeIndex::Param());
    if (!germline.checkContigs(contigs, positions, false))
      throw InvalidArgument(name_ + ": Contigs in vcf " + germlinePath_ + " are not compatible with reference");
    // Frequencies come from INFO AF alone: without it every site silently takes the default.
    VCFHeader header;
    germline.readHeader(header);
    const char *number = nullptr, *type = nullptr, *description = nullptr;
    if (!header.getInfo("AF", &number, &type, &description))
      fprintf(stderr,
              "Warning: %s: the germline VCF %s defines no INFO field AF: every site takes the default allele "
              "frequency (--default_af); give a VCF of population allele frequencies with AF in INFO\n",
              name_.c_str(), germlinePath_.c_str());
  }
  if (!givenPath_.empty()) {
    delete given_;
    given_ = nullptr;
    given_ = new VCFCache(givenPath_, GenomeIndex::Param());
    if (context->reference != nullptr) {
      const std::vector<Contig> contigs = referenceContigs(context, positions);
      if (!given_->checkContigs(contigs, positions, false))
        throw InvalidArgument(name_ + ": contigs in vcf " + givenPath_ + " are not compatible with the reference");
      givenAlleles_ = std::make_unique<SomaticGivenAlleles>(givenPath_, *context->reference);
      const std::string warning = givenAlleles_->skippedWarning(name_);
      if (!warning.empty()) fprintf(stderr, "%s\n", warning.c_str());
    }
  }
  if (!param_.read_flag_mask_text.empty())
    param_.read_flag_mask = parseReadFlagMask(param_.read_flag_mask, param_.read_flag_mask_text.c_str(),
                                              param_.read_flag_mask_second);
  if (context->reference == nullptr) {
    if (context->readCache != nullptr)
      throw InvalidArgument(formatErrorMessage("%s: Missing reference", name_.c_str()));
    throw InvalidArgument(formatErrorMessage("%s: Missing reference and bam input", name_.c_str()));
  }
  if (context->readCache == nullptr) throw InvalidArgument(formatErrorMessage("%s: Missing bam input", name_.c_str()));
  setUpSamples();

  pairHmm_ = std::make_unique<PairHMM>(PairHMM::haplotype(param_.pcr_indel_model));
  pairHmm_->setParams({{"useSymmetricalCap", 1.0}});
  emitMode_ = kEmitVariant;
  trim_[0] = 75;
  trim_[1] = 20;
  trim_[2] = 75;
  trim_[3] = 100;
  if (!bamOutput_.empty()) {
    const SamHeader* input = context->readCache->header();
    bamHeader_ = std::make_unique<OutputSamHeader>(input);
    addProgramRecord(*bamHeader_, "quorvale-" + name_, commandLine_, name_);
    hapBam_ = std::make_unique<HapBamWriter>(*input, *bamHeader_, WriterOptions(), name_);
  }
  callable_ = 0;
}

VEverazerava2::~VEverazerava2() {
  if (stats_ != nullptr) fclose(stats_);
}

void VEverazerava2::applyOption(const std::string& o, const char* v) {
  auto integer = [&](int32_t lo = INT32_MIN, int32_t hi = INT32_MAX) { return wholeIntOption(name_, o, v, lo, hi); };
  auto real = [&](double lo = -DBL_MAX, double hi = DBL_MAX) { return wholeDoubleOption(name_, o, v, lo, hi); };
  auto single = [&]() { return static_cast<float>(real(-FLT_MAX, FLT_MAX)); };
  auto fraction = [&]() { return real(0, 1); };
  Param& p = param_;
  if (o == "min_base_qual" || o == "fg_min_base_qual") {
    const int32_t x = wholeIntOption(name_, o, v, 0, 255);
    if (o == "min_base_qual") p.min_base_qual = p.assembler_min_base_qual = x;
    else p.fg_min_base_qual = x;
  } else if (o == "pcr_indel_model") {
    static const char* const names[] = {"none", "hostile", "aggressive", "conservative"};
    int found = -1;
    for (int i = 0; i < 4; ++i)
      if (!strcasecmp(v, names[i])) found = i;
    if (found < 0) throw InvalidArgument(name_ + ": invalid PCR indel model " + v);
    p.pcr_indel_model = found;
  } else if (o == "phasing") {
    p.phasing = integer(0, 1) != 0;
  } else if (o == "phmm_chunk_size") {
    p.phmm_chunk_size = integer();
  } else if (o == "prune_factor") {
    p.prune_factor = integer(0);
    p.adaptive_pruning = p.prune_factor == 0;
  } else if (o == "assemble_mode") {
    p.assemble_mode = integer();
    assembleBit3_ = (p.assemble_mode & 8) != 0;
  } else if (o == "resample_depth") {
    p.resample_depth = integer(0);
  } else if (o == "resample_read_len") {
    p.resample_read_len = integer(0);
  } else if (o == "fg_min_depth") {
    p.fg_min_depth = integer(0);
  } else if (o == "fg_min_indel_support") {
    p.fg_min_indel_support = integer(0);
  } else if (o == "fg_min_indel_ratio") {
    p.fg_min_indel_ratio = fraction();
  } else if (o == "fg_min_snp_support") {
    p.fg_min_snp_support = integer(0);
  } else if (o == "fg_min_snp_ratio") {
    p.fg_min_snp_ratio = fraction();
  } else if (o == "fg_min_scaffold_support") {
    p.fg_min_scaffold_support = integer(0);
  } else if (o == "fg_max_haplotype") {
    p.fg_max_haplotype = integer(0);
  } else if (o == "fg_extend_softclip") {
    p.fg_extend_softclip = integer() == 1;
  } else if (o == "fg_extend_softclip_thresh") {
    p.fg_extend_softclip_thresh = integer();
  } else if (o == "normal_sample") {
    normalName_ = v;
  } else if (o == "tumor_sample") {
    tumorName_ = v;
  } else if (o == "germline_vcf") {
    germlinePath_ = v;
  } else if (o == "default_af") {
    p.default_af_tn = p.default_af_to = fraction();
  } else if (o == "max_germline_af") {
    p.max_germline_af = fraction();
  } else if (o == "pon") {
    ponPaths_.assign(1, v);
  } else if (o == "call_pon_sites") {
    p.call_pon_sites = true;
  } else if (o == "detect_pon") {
    p.detect_pon = true;
  } else if (o == "min_init_tumor_lod") {
    p.min_init_tumor_lod = single();
  } else if (o == "min_normal_lod") {
    p.min_normal_lod = single();
  } else if (o == "min_tumor_lod") {
    p.min_tumor_lod = real();
  } else if (o == "tumor_contamination_frac") {
    p.tumor_contamination_frac = fraction();
  } else if (o == "normal_contamination_frac") {
    p.normal_contamination_frac = fraction();
  } else if (o == "contamination_downsample_mode") {
    p.contamination_downsample_mode = integer();
  } else if (o == "kmer_sizes") {
    const char* s = v;
    std::vector<int32_t> sizes;
    if (*s == '+') {
      sizes = p.kmer_sizes;
      ++s;
    }
    bool ok = *s != '\0';
    while (ok) {
      char* end = nullptr;
      errno = 0;
      const long k = strtol(s, &end, 0);
      if (end == s || errno == ERANGE || k < INT32_MIN || k > INT32_MAX || (*end != ',' && *end != '\0')) {
        ok = false;
        break;
      }
      sizes.push_back(static_cast<int32_t>(k));
      if (*end == '\0') break;
      s = end + 1;
    }
    if (!ok || sizes.empty()) throw InvalidArgument(name_ + ": kmer size list " + v);
    p.kmer_sizes = sizes;
  } else if (o == "min_map_qual") {
    p.min_map_qual = p.fg_min_map_qual = integer(0, 255);
  } else if (o == "output_original_names" || o == "filter_t_alt_frac") {
    // Accepted so that existing command lines stay valid; no effect.
  } else if (o == "max_error_per_read") {
    p.max_error_per_read = real();
  } else if (o == "max_mnp_distance") {
    p.max_mnp_distance = std::max(integer(), 0);
  } else if (o == "independent_mates") {
    p.independent_mates = integer() != 0;
  } else if (o == "merge") {
    mergeMode_ = true;
  } else if (o == "read_flag_mask") {
    p.read_flag_mask_text = v;
  } else if (o == "bam_output") {
    bamOutput_ = v;
  } else if (o == "trim_soft_clip") {
    p.read_clip_flags |= 1;
  } else if (o == "prune_init_err") {
    p.prune_init_err = real();
  } else if (o == "prune_min_lod") {
    p.prune_min_lod = real();
  } else if (o == "prune_min_seed_lod") {
    p.prune_min_seed_lod = real();
  } else if (o == "prune_max_variants") {
    p.prune_max_vars = integer(0);
  } else if (o == "callable_depth") {
    p.callable_depth = integer(0);
  } else if (o == "trim_itr_errors") {
    trimItrErrors_ = integer();
  } else if (o == "given") {
    givenPath_ = v;
  } else if (o == "given_include_all") {
    p.given_include_all = integer() != 0;
  }
}

void VEverazerava2::setUpSamples() {
  SomaticSamples samples{tumorName_, normalName_};
  findSomaticSamples(name_, *context_->readCache->header(), {.detectPon = param_.detect_pon}, samples);
  tumorName_ = samples.tumorName;
  tumorNumber_ = samples.tumorIndex;
  normalNumber_ = samples.normalIndex;
}

void VEverazerava2::writeHeader() {
  header_.addFormat("AF", "A", "Float", "\"Allele fractions of alternate alleles in the tumor\"");
  header_.addFormat("GT", "1", "String", "\"Genotype\"");
  header_.addFormat("PS", "1", "Integer", "\"Phasing set (typically the position of the first variant in the set)\"");
  header_.addInfo("ECNT", "1", "Integer", "\"Number of events in this haplotype\"");
  header_.addInfo("NALOD", "A", "Float",
                  "\"Negative log 10 odds of artifact in normal with same allele fraction as tumor\"");
  header_.addInfo("NLOD", "A", "Float", "\"Normal log 10 likelihood ratio of diploid het or hom alt genotypes\"");
  header_.addInfo("PON", "0", "Flag", "\"site found in panel of normals\"");
  header_.addInfo("POPAF", "A", "Float", "\"negative log 10 population allele frequencies of alt alleles\"");
  header_.addInfo("TLOD", "A", "Float", "\"Log 10 likelihood ratio score of variant existing versus not existing\"");
  sampleNames_.clear();
  sampleInputIndex_.clear();
  sampleOutputIndex_.clear();
  const std::string normal = normalName_.empty() ? "NORMAL" : normalName_;
  if (normalNumber_ < 0) {
    sampleNames_.push_back(tumorName_);
    sampleInputIndex_.push_back(tumorNumber_);
  } else if (strcmp(tumorName_.c_str(), normal.c_str()) <= 0) {
    sampleNames_ = {tumorName_, normal};
    sampleInputIndex_ = {tumorNumber_, normalNumber_};
  } else {
    sampleNames_ = {normal, tumorName_};
    sampleInputIndex_ = {normalNumber_, tumorNumber_};
  }
  const size_t nSamples = context_->readCache->header()->samples.size();
  sampleOutputIndex_.assign(nSamples, -1);
  for (size_t c = 0; c < sampleInputIndex_.size(); ++c)
    if (sampleInputIndex_[c] >= 0 && static_cast<size_t>(sampleInputIndex_[c]) < nSamples)
      sampleOutputIndex_[sampleInputIndex_[c]] = static_cast<int>(c);
  header_.addLine("tumor_sample", tumorName_);
  if (normalNumber_ >= 0) header_.addLine("normal_sample", normal);
  for (const std::string& s : sampleNames_) header_.addSample(s);
}

void VEverazerava2::closeStats() {
  if (stats_ == nullptr) return;
  const int printed = fprintf(stats_, "statistic\tvalue\ncallable\t%" PRIu64 "\n", callable_);
  const int closed = fclose(stats_);
  stats_ = nullptr;
  if (printed < 0 || closed != 0)
    throw RuntimeError(name_ + ": failed to write " + somaticStatsPath(outputPath_) + ": " + strerror(errno));
}

void VEverazerava2::openStats() {
  // Opened before any work, so a run cannot finish its VCF and then fail on the statistics.
  statsOutput_ = std::make_unique<PendingOutput>(somaticStatsPath(outputPath_));
  stats_ = fopen(statsOutput_->path().c_str(), "w");
  if (stats_ == nullptr)
    throw RuntimeError(name_ + ": cannot open " + somaticStatsPath(outputPath_) + ": " + strerror(errno));
}

void VEverazerava2::init() {
  supportedModes_ |= 1u << kModeShardedTraversal | 1u << kModeNonTraversal;
  Algo::init();
  if (context_->mode == kModeHelp) return;
  openStats();
  if (context_->mode == kModeNonTraversal) {
    nonTraversalJob_();
    return;
  }
  filters_ = std::make_unique<ReadFilterChain>(name_, context_, param_.read_flag_mask);
  addSomaticReadFilters(*filters_, name_, param_.min_map_qual, trimItrErrors_ != 0);
  ensureLog10Tables(5);
  if (!germlinePath_.empty()) germline_ = std::make_unique<VCFCache>(germlinePath_, GenomeIndex::Param());
  for (const std::string& p : ponPaths_) pons_.push_back(std::make_unique<VCFCache>(p, GenomeIndex::Param()));
  initAnnotators();
  writeHeader();
  GenomeIndex::Param options2;
  options2.format = "vcf";
  options2.partial = context_->mode == kModeShardedTraversal;
  options2.gvcf = false;
  writer_ = createWriter(options2);
  const auto contigs = header_.getContigs();
  if (!contigs.empty() && writer_->index() != nullptr) writer_->index()->setContigs(contigs.begin()->second);
  writer_->writeHeader(header_);
  if (hapBam_ != nullptr) hapBam_->open(bamOutput_.c_str());
}

Algo::Engine* VEverazerava2::createEngine(AlgoContext* context) { return new Engine(context, this); }

void VEverazerava2::merge(const Shard& shard, Algo::Result* result) {
  if (result == nullptr) return;
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = dynamic_cast<VEverazerava2::Result*>(result);
  if (r == nullptr) return;
  VariantCallAlgo::merge(shard, r->inner.release());
  // A later shard's region windows start at most the pad before its start.
  if (hapBam_ != nullptr && !r->partPath.empty())
    hapBam_->merge(r->partPath.c_str(),
                   static_cast<int32_t>(shard.end > kSomaticWindowPad ? shard.end - kSomaticWindowPad : 0));
  callable_ += r->callable;
}

void VEverazerava2::finish() {
  if (context_->mode == kModeHelp) return;
  // Every file complete before the first takes its name.
  if (hapBam_ != nullptr) hapBam_->close();
  closeStats();
  // The statistics follow the VCF and its index, the earlier ones removed
  // first: a kill between the renames never leaves them beside the new VCF.
  VariantCallAlgo::finishWith({statsOutput_.get()});
  if (hapBam_ != nullptr) hapBam_->commit();
}

void VEverazerava2::parseDebugLocations() {
  // A malformed setting is dropped whole, with a warning: the run goes on without diagnostics.
  if (!debug_.parseEnvironment({.emptyListMatchesAll = true, .strict = true}))
    fprintf(stderr, "%s: warning: ignoring malformed dbgloc \"%s\"\n", name_.c_str(), getenv("dbgloc"));
}

// --- Engine -----------------------------------------------------------------------

VEverazerava2::Engine::Engine(AlgoContext* context, VEverazerava2* algo)
    : VariantCallAlgo::Engine(context, algo), VEverazerava2::Param(algo->param()), owner_(algo) {
  filters_.reset(algo->filters_->clone(context));
  if (algo->germline_ != nullptr) germline_ = std::make_unique<VCFCache>(*algo->germline_);
  for (const auto& p : algo->pons_) pons_.push_back(std::make_unique<VCFCache>(*p));
  if (algo->hapBam_ != nullptr) part_ = std::make_unique<HapBamWriter>(*algo->hapBam_);
  replay_ = std::make_unique<ActivityReplay>(
      context, algo->filters_.get(), &finder_, &positions_, resample_read_len, algo->name(),
      [this](uint32_t from, uint32_t to, ReadFilterChain& chain, uint32_t floor, bool quiet) {
        calcActivity(from, to, chain, floor, quiet);
      });
}

VEverazerava2::Engine::~Engine() = default;

void VEverazerava2::Engine::start() {
  VariantCallAlgo::Engine::start();
  const uint32_t intervalStart = context_->shard.interval != nullptr ? context_->shard.interval->start
                                                                     : context_->shard.start;
  finder_.reset(static_cast<int32_t>(intervalStart));
  const uint32_t e = static_cast<uint32_t>(std::max(finder_.extent(), 100));
  const uint32_t shardStart = context_->shard.start;
  windowStart_ = shardStart > e ? shardStart - e : 0;
  // Region cuts must not depend on where a shard starts: the activity is
  // replayed over a look-back so that the finder's state at the shard start
  // matches a single run's.
  windowStart_ = replay_->start(windowStart_);
  const uint32_t contigEnd = context_->currentContig != nullptr ? context_->currentContig->end : windowEnd_;
  windowEnd_ = std::min<uint64_t>(static_cast<uint64_t>(windowEnd_) + e + 600, contigEnd);
  positions_.reset(static_cast<int32_t>(windowStart_), resample_read_len);
  if (germline_ != nullptr) germline_->setContig(context_->shard.contig);
  for (auto& p : pons_) p->setContig(context_->shard.contig);
  if (part_ != nullptr) {
    partPath_ = tempfile(owner_->bamOutput_, 4);
    part_->open(partPath_.c_str());
  }
  lastAdded_ = context_->shard.start;
  callable_ = 0;
  check_.minInitTumorLod = min_init_tumor_lod;
  check_.hasNormal = owner_->normalSampleNumber() >= 0;
  check_.maxGermlineAf = max_germline_af;
  check_.callPonSites = call_pon_sites;
  check_.germline = germline_.get();
  check_.pons.clear();
  for (auto& p : pons_) check_.pons.push_back(p.get());
}

void VEverazerava2::Engine::process(uint32_t start, uint32_t end) {
  filters_->advance(windowStart_);
  const uint32_t lo = start > 100 ? start - 100 : 0;
  const uint32_t hi = end > 100 ? end - 100 : 0;
  // Activity trails the walker by 100 positions; the shard's first and last
  // steps also cover the read window's margins.
  if (start == context_->shard.start && windowStart_ < lo) replay_->run(lo, end - start, *filters_);
  calcActivity(lo, hi);
  if (end == context_->shard.end && hi < windowEnd_) calcActivity(hi, windowEnd_);
  collectActiveRegions();
}

void VEverazerava2::Engine::calcActivity(uint32_t from, uint32_t to) {
  calcActivity(from, to, *filters_, windowStart_, false);
}

void VEverazerava2::Engine::calcActivity(uint32_t from, uint32_t to, ReadFilterChain& chain, uint32_t floor,
                                         bool quiet) {
  if (to <= from || context_->reference == nullptr) return;
  const char* contig = context_->shard.contig;
  refBuf_.resize(to - from);
  const int got = context_->reference->getSequence(contig, from, to, refBuf_.data());
  if (got <= 0) return;
  const uint32_t h = from + static_cast<uint32_t>(got);
  refWindowStart_ = from;
  refWindowEnd_ = h;
  std::vector<Read*>& reads = readsBuf_;
  chain.fetch(from, h, reads);
  if (germline_ != nullptr) germline_->load(static_cast<int32_t>(floor), static_cast<int32_t>(h));
  for (auto& p : pons_) p->load(static_cast<int32_t>(floor), static_cast<int32_t>(h));
  activity_.resize(from, h);
  const size_t n = h - from;
  activityBuf_.assign(n, 0.0);
  bandBuf_.assign(n, 0);
  depthBuf_.assign(n, 0);
  const int32_t level = quiet ? 0 : owner_->debugLevel();
  const bool marked = (level & 0xC0) != 0 && owner_->debugMatches(contig, from, h);
  if (marked) activity_.mark(((level & 0x40) != 0 ? DEBUG_MARK : 0) | ((level & 0x80) != 0 ? DEBUG_DUMP : 0));
  if (!reads.empty()) {
    if (marked && (level & 0x80) != 0) {
      // The first position marked for a dump: here the step's first.
      fprintf(stderr, "S Tumor pileup :\n");
      for (Read* r : reads)
        if (r->readGroup != nullptr && r->readGroup->sampleIndex == owner_->tumorSampleNumber())
          dumpPileupForRead(stderr, *r, from, refBuf_[0]);
      fprintf(stderr, "S Normal pileup :\n");
      for (Read* r : reads)
        if (r->readGroup == nullptr || r->readGroup->sampleIndex != owner_->tumorSampleNumber())
          dumpPileupForRead(stderr, *r, from, refBuf_[0]);
    }
    activity_.lociCalcSingleRead1(from, h, reads, refBuf_.data(), owner_->tumorSampleNumber());
    const bool debug = (level & 1) != 0;
    activity_.lociCheckActive(from, check_, debug ? stderr : nullptr);
    const Contig* interval = context_->shard.interval;
    const uint32_t is = interval != nullptr ? interval->start : 0;
    const uint32_t ie = interval != nullptr ? interval->end : UINT32_MAX;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t pos = from + static_cast<uint32_t>(i);
      if (pos >= is && pos < ie && (activity_.flags()[i] & 0xff) == 0) activityBuf_[i] = 1.0;
      depthBuf_[i] = activity_.tumor()[i].depth + activity_.normal()[i].depth;
    }
  }
  if (const SomaticGivenAlleles* given = owner_->givenAlleles()) {
    givenEvents_.clear();
    given->query(context_->shard.contig, static_cast<int64_t>(from) - given->maxRefLength(), h, givenEvents_);
    for (const GivenRecord* g : givenEvents_) {
      const size_t refLen = g->ref.size();
      const bool symbolic = refLen >= 3 && g->ref[0] == '<' && g->ref[refLen - 1] == '>';
      const int64_t s = g->pos;
      const int64_t e = s + static_cast<int64_t>(symbolic ? 1 : refLen);
      if (e <= static_cast<int64_t>(from) || s >= static_cast<int64_t>(h)) continue;
      if (!given_include_all && !g->pass) continue;
      for (int64_t j = std::max<int64_t>(s, from); j < std::min<int64_t>(e, h); ++j) {
        activityBuf_[j - from] = 1.0;
        bandBuf_[j - from] = 0;
      }
    }
  }
  finder_.addActivity(from, h, activityBuf_.data(), bandBuf_.data());
  lastAdded_ = std::max(lastAdded_, h);
  positions_.assign(static_cast<int32_t>(from), static_cast<int32_t>(h), depthBuf_.data());
  if (!reads.empty()) {
    const uint32_t cs = std::max(from, context_->shard.start), ce = std::min(h, context_->shard.end);
    for (uint32_t pos = cs; pos < ce; ++pos)
      if (activityBuf_[pos - from] != 0 || depthBuf_[pos - from] >= callable_depth) ++callable_;
  }
}

uint32_t VEverazerava2::Engine::collectActiveRegions() {
  const uint32_t e = scheduleOwnedRegions(finder_, context_->shard, [this](const char* contig, uint32_t s, uint32_t t) {
    processActiveRegion(contig, s, t);
  });
  // Never before the reads the walker loaded for the shard.
  windowStart_ = std::max(replay_->cacheFrom(), e > 100 ? e - 100 : 0);
  return e;
}

Algo::Result* VEverazerava2::Engine::end() {
  // Past the shard end only the region straddling it is processed here; the
  // activity read beyond lets it end where a single run ends it.
  finder_.discardBefore(lastAdded_);
  collectActiveRegions();
  if (part_ != nullptr) part_->close();
  filters_->advance(UINT32_MAX);
  auto* r = new VEverazerava2::Result;
  r->inner.reset(VariantCallAlgo::Engine::end());
  r->partPath = partPath_;
  r->callable = callable_;
  return r;
}

VEverazerava2::Result::~Result() = default;

QV_REGISTER_ALGO("VEverazerava2", VEverazerava2)
