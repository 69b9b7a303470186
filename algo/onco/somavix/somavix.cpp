// Somavix: option table, construction, output routing, the composite engine
// and result, and the hand-over to the sub-algos.
#include "algo/onco/somavix/somavix.h"

#include <strings.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <deque>
#include <memory>
#include <type_traits>
#include <utility>

#include "algo/algo_builder.h"
#include "algo/option_value.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/option_table.h"
#include "base/tempfile.h"
#include "readdata/fa_handle.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/vcf_cache.h"

namespace {

// Both sub-algos are built under this name, so it must be usable before and apart from the
// instance's own name_.
constexpr const char* kSubAlgoName = "Somavix";

// Options the parse loop handles as it meets them.
enum LoopOption {
  // Marks an option that the loop only stores as text in optionMap_, to be converted later by
  // applyOptionMap.
  kOptNotLoop,
  kOptSvMaskExt,
  kOptSvMapCmd,
  kOptOutputSvPileup,
  kOptSvDebug,
  kOptSvSolver,
  kOptKeepTmpOutput,
  kOptMerge,
  kOptMergeSvData,
  kOptMergeSvMate,
  kOptDisableDetector,
  kOptEnableDetector,
  kOptPreOutput,
  kOptSvDataTmpOutput,
  kOptSvMateTmpOutput,
  kOptReadFlagMask,
};

LoopOption loopOption(const std::string& name) {
  static const std::map<std::string, LoopOption> options = {
      {"sv_mask_ext", kOptSvMaskExt},
      {"sv_map_cmd", kOptSvMapCmd},
      {"output_sv_pileup", kOptOutputSvPileup},
      {"sv_debug", kOptSvDebug},
      {"sv_solver", kOptSvSolver},
      {"keep_tmp_output", kOptKeepTmpOutput},
      {"merge", kOptMerge},
      {"merge_sv_data", kOptMergeSvData},
      {"merge_sv_mate", kOptMergeSvMate},
      {"disable_detector", kOptDisableDetector},
      {"enable_detector", kOptEnableDetector},
      {"pre_output", kOptPreOutput},
      {"sv_data_tmp_output", kOptSvDataTmpOutput},
      {"sv_mate_tmp_output", kOptSvMateTmpOutput},
      {"read_flag_mask", kOptReadFlagMask},
  };
  auto it = options.find(name);
  return it == options.end() ? kOptNotLoop : it->second;
}

// The rows come in three blocks: the fixed options, one generated row per threshold set and field,
// and a tail whose null name ends the table. New rows must go before that last one. An option that
// the parse loop handles itself also needs an entry in loopOption, or its text just lands in
// optionMap_.
std::vector<OptionSpec> buildOptionTable() {
  std::vector<OptionSpec> rows = {
      {"max_locus_gap", 1, 0, nullptr},
      {"min_read_support", 1, 0, nullptr},
      {"max_seq_padding", 1, 0, nullptr},
      {"min_mut_len", 1, 0, nullptr},
      {"init_min_read_support", 1, 0, nullptr},
      {"min_maq_sv", 1, 0, nullptr},
      {"sv_data_tmp_output", 1, 0, nullptr, kOutputFile},
      {"sv_mate_tmp_output", 1, 0, nullptr, kOutputFile},
      {"SVIntrusionThres", 1, 0, nullptr},
      {"MinSVSize", 1, 0, nullptr},
      {"MaxSVSize", 1, 0, nullptr},
      {"MinMutLen", 1, 0, nullptr},
      {"MinReadSupport", 1, 0, nullptr},
      {"InitMinMutLen", 1, 0, nullptr},
      {"InitMinReadSupport", 1, 0, nullptr},
      {"gaptolinit", 1, 0, nullptr},
      {"svtype", 1, 0, nullptr},
      {"MinSVMatchedLen", 1, 0, nullptr},
      {"isize_margin", 1, 0, nullptr},
      {"MinReadPairSupport", 1, 0, nullptr},
      {"normal_sample", 1, 0, "Normal sample name"},
      {"tumor_sample", 1, 0, "Tumor sample name"},
      {"min_map_qual", 1, 0, nullptr},
      {"syn_mode", 0, 0, nullptr},
      {"max_isize", 1, 0, nullptr},
      {"min_isize", 1, 0, nullptr},
      {"min_base_qual", 1, 0, "Minimal base quality to consider in calling\n(default: 15)"},
      {"min_base_qual_asm", 1, 0, nullptr},
      {"pcr_indel_model", 1, 0, "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
      {"phasing", 1, 0, "Disable/enable phasing: 0 or 1 (default: 1)"},
      {"phmm_chunk_size", 1, 0, nullptr},
      {"prune_factor", 1, 0, "Pruning factor in the kmer graph (default: 2)"},
      {"prune_init_err", 1, 0, nullptr},
      {"prune_min_lod", 1, 0, nullptr},
      {"prune_min_seed_lod", 1, 0, nullptr},
      {"prune_max_variants", 1, 0, nullptr},
      {"trim_soft_clip", 0, 0, "Trim off soft-clipped bases"},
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
      {"normal_sample", 1, 0, nullptr},
      {"tumor_sample", 1, 0, nullptr},
      {"dbsnp", 1, 'd', "dbSNP file", kInputFile},
      {"cosmic", 1, 0, "Cosmic file", kInputFile},
      {"pon", 1, 0, "Panel-of-normal file", kInputFile},
      {"min_init_tumor_lod", 1, 0, "Minimum tumorLOD for candidate selection (default: 4.0)"},
      {"min_init_normal_lod", 1, 0, "Minimum normalLOD for candidate selection (default: 0.5)"},
      {"min_tumor_lod", 1, 0, "Minimum tumorLOD (default: 6.3)"},
      {"min_normal_lod", 1, 0, "Minimum normalLOD (default: 2.2)"},
      {"min_dbsnp_normal_lod", 1, 0, "Minimum normalLOD at dbSNP site (default: 5.5)"},
      {"max_normal_alt_cnt", 1, 0, nullptr},
      {"max_normal_alt_qsum", 1, 0, nullptr},
      {"max_normal_alt_frac", 1, 0, nullptr},
      {"min_tumor_allele_frac", 1, 0, nullptr},
      {"tumor_contamination_frac", 1, 0, "Estimated tumor contamination fraction (default: 0.)"},
      {"normal_contamination_frac", 1, 0, "Estimated normal contamination fraction (default: 0.)"},
      {"contamination_downsample_mode", 1, 0, nullptr},
      {"kmer_sizes", 1, 0, nullptr},
      {"no_mapq_cap", 1, 0, nullptr},
      {"ignore_normal_lod_loc", 1, 0, nullptr},
      {"filter_str_contraction", 1, 0, nullptr},
      {"max_error_per_read", 1, 0, nullptr},
      {"clip_by_minbq", 1, 0, nullptr},
      {"trim_primer", 1, 0, "Trim primer", kInputFile},
      {"filter_t_alt_frac", 1, 0, nullptr},
      {"min_normalLOD_active", 1, 0, nullptr},
      {"max_normalAlt_active", 1, 0, nullptr},
      {"max_fisher_pv_active", 1, 0, nullptr},
      {"area_info", 1, 0, nullptr, kOutputFile},
      {"given", 1, 0, "Call only the variants given in a vcf file", kInputFile},
      {"ann_entropy", 0, 0, nullptr},
      {"bam_output", 1, 0, nullptr, kOutputFile},
  };
  // The rows keep bare pointers to these names. A deque does not move its elements when it grows
  // at the end, while a vector could move short strings and leave earlier rows dangling; static
  // storage keeps the names alive after the return.
  static std::deque<std::string> synNames;
  for (int s = 0; s < SynThresholdTable::kSets; ++s)
    for (int f = 0; f < SynThresholds::kFields; ++f)
      rows.push_back({synNames.emplace_back(SynThresholdTable::optionName(s, f)).c_str(), 1, 0, nullptr});
  const OptionSpec tail[] = {
      {"sv_mask_ext", 1, 0, nullptr},
      {"sv_map_cmd", 1, 0, nullptr},
      {"output_sv_pileup", 0, 0, nullptr},
      {"sv_debug", 0, 0, nullptr},
      {"read_flag_mask", 1, 0, nullptr},
      {"disable_detector", 1, 0, "Disable variant detector: snv_indel or sv"},
      {"enable_detector", 1, 0, nullptr},
      {"merge", 0, 0, nullptr},
      {"merge_sv_data", 0, 0, nullptr},
      {"merge_sv_mate", 0, 0, nullptr},
      {"sv_solver", 0, 0, nullptr},
      {"keep_tmp_output", 0, 0, nullptr},
      {"pre_output", 1, 0, nullptr, kOutputFile},
      {nullptr, 0, 0, nullptr},
  };
  rows.insert(rows.end(), std::begin(tail), std::end(tail));
  return rows;
}

// True for an empty text as well, since the loop then finds nothing to object to. The text must
// not be null.
bool blank(const char* text) {
  for (; *text != '\0'; ++text)
    if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r' && *text != '\f' && *text != '\v')
      return false;
  return true;
}

}  // namespace

const OptionSpec* Somavix::optionTable() {
  // Built on the first call and kept for the life of the program, so the returned pointer stays
  // valid and the generated names are added just once.
  static const std::vector<OptionSpec> rows = buildOptionTable();
  return rows.data();
}

// --- Construction ----------------------------------------------------------------

Somavix::Somavix(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  snvIndelInputs_.command_line = "\"" + algoCommandLine(context, argc, argv) + "\"";
  OptionTable table;
  table.add(optionTable());
  // Help returns before any parsing, so no output name is needed and both sub-algo pointers stay
  // unset; init and finish return early in this mode.
  if (context->mode == kModeHelp) {
    markHelpOnly();
    fprintf(stderr,
            "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
            "         --algo %s [algo_options] output.vcf[.gz]\n\n",
            name_.c_str(), name_.c_str());
    table.printUsage(stderr, "Options for %s:\n", name_.c_str());
    return;
  }
  // The destructor does not run for an object whose constructor throws, so the catch below has to
  // free sub-algos already built, for instance when the TNsv constructor fails after the
  // small-variant caller exists.
  try {
    int index = 0;
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
      // The short form is stored under the long name, so -d and --dbsnp share one entry and the
      // later one wins.
      if (c == 'd') {
        optionMap_["dbsnp"] = optarg;
        continue;
      }
      // Zero stands for a long option, whose row is then given by index; other codes are refused.
      if (c != 0) throw InvalidArgument(name_ + ": unknown option ");
      const std::string option = table.rows()[static_cast<size_t>(index)].name;
      const char* text = optarg;
      switch (loopOption(option)) {
        case kOptNotLoop:
          // An option without an argument is stored with an empty text, so it is the presence of
          // the key that counts. A repeated option replaces the earlier text.
          optionMap_[option] = text != nullptr ? text : "";
          break;
        case kOptSvMaskExt:
          svMaskExt_ = parseIntOption(name_, "sv_mask_ext", text, 0, INT32_MAX);
          // Remembered apart from the value, because applyOptionMap resets an extension that was
          // not given, and 0 is itself a legal value.
          svMaskExtGiven_ = true;
          break;
        case kOptSvMapCmd:
          // The text is run as a command: an empty one would run the reference path.
          if (blank(text)) throw InvalidArgument(name_ + ": --sv_map_cmd must not be empty");
          svMapCmd_ = text;
          break;
        case kOptOutputSvPileup:
          outputSvPileup_ = true;
          break;
        case kOptSvDebug:
          svDebug_ = true;
          break;
        case kOptSvSolver:
          svSolver_ = true;
          break;
        case kOptKeepTmpOutput:
          keepTmpOutput_ = true;
          break;
        case kOptMerge:
          // The three merge flags write the same field, so the last one on the command line
          // decides.
          mergeMode_ = kMergeCalls;
          break;
        case kOptMergeSvData:
          mergeMode_ = kMergeSvData;
          break;
        case kOptMergeSvMate:
          mergeMode_ = kMergeSvMate;
          break;
        case kOptDisableDetector:
        case kOptEnableDetector:
          // Both options share one parser and differ only in the flag passed. They act in
          // command-line order, so a later --enable_detector sv undoes an earlier
          // --disable_detector sv.
          setDetectors(text, loopOption(option) == kOptDisableDetector);
          break;
        case kOptPreOutput:
          snvIndelInputs_.output = text;
          break;
        case kOptSvDataTmpOutput:
          // Slots of svNames_: 0 and 1 hold the normal and tumor sample, 2 the name built from the
          // output, 3 and 4 the data and mate files the user named. Empty slots 3 and 4 later tell
          // finish that those files are the run's own.
          svNames_[3] = text;
          break;
        case kOptSvMateTmpOutput:
          svNames_[4] = text;
          break;
        case kOptReadFlagMask:
          // The mask goes to both callers as text; applyOptionMap has to protect the small-variant
          // copy.
          svParam_.read_flag_mask_text = text;
          snvIndelParam_.read_flag_mask = text;
          break;
      }
    }
    // Runs after the whole command line is read, since a later option may switch back on what an
    // earlier one switched off.
    checkDetectors();
    applyOptionMap();
    // After parsing, optind is the index of the first argument that is not an option: the output,
    // followed in a merge run by the partial files.
    std::vector<std::string> positional(argv + optind, argv + argc);
    if (positional.empty()) throw InvalidArgument(name_ + ": missing output file");
    if (positional.size() > 1 && mergeMode_ == kNoMerge) throw InvalidArgument(name_ + ": extra argument after output");
    outputPath_ = positional[0];
    if (mergeMode_ != kNoMerge) {
      if (context->mode != kModeNonTraversal)
        throw InvalidArgument(name_ + ": --merge must not have input reference or bam files");
      if (positional.size() < 2) throw InvalidArgument(name_ + ": no partial files for merge");
      mergePartialOutputs(std::vector<std::string>(positional.begin() + 1, positional.end()));
      // No sub-algo exists after this return, and the non-traversal mode checked above makes init
      // and finish do nothing.
      return;
    }
    // Must come before the sub-algos are built: it fills in svNames_ and snvIndelInputs_, which
    // are passed to their constructors.
    routeOutputs();
    if (!svSolver_) {
      // Built even when snv_indel is disabled. createSnvIndelEngine then hands out no engine, but
      // finish still closes this algo and takes its output path for the later steps.
      snvIndelAlgo_ = new RErovivududaNovo(context, kSubAlgoName, snvIndelParam_, snvIndelInputs_);
      if (!svDisabled_) {
        const std::string svName = kSubAlgoName;
        svAlgo_ = new TNsv(context, svName, svParam_, svNames_);
      }
    }
    supportedModes_ |= 1u << kModeShardedTraversal;
  } catch (...) {
    releaseSubAlgos();
    throw;
  }
}

Somavix::~Somavix() {
  // Finish releases the sub-algos; only a failed run still holds them here.
  releaseSubAlgos();
}

// Clearing the pointers makes a second call harmless, and it lets init, merge and finish test for
// null to see whether a caller is there.
void Somavix::releaseSubAlgos() {
  delete svAlgo_;
  svAlgo_ = nullptr;
  delete snvIndelAlgo_;
  snvIndelAlgo_ = nullptr;
}

// Takes a comma-separated list, compared without regard to case. A detector that is not named
// keeps its setting, and an empty item, as after the comma in "sv,", is refused as unknown.
void Somavix::setDetectors(const char* names, bool disable) {
  const std::string list = names;
  size_t from = 0;
  while (true) {
    const size_t comma = list.find(',', from);
    // For "sv,snv_indel" the first comma is at 2, so the item is characters 0 to 1 and the next
    // search starts at 3; there no comma is found and the rest of the text is the last item.
    const std::string item = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    if (!strcasecmp(item.c_str(), "snv_indel")) snvIndelDisabled_ = disable;
    else if (!strcasecmp(item.c_str(), "sv")) svDisabled_ = disable;
    else throw InvalidArgument(formatErrorMessage("%s: Unknown detector %s\n", name_.c_str(), item.c_str()));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
}

void Somavix::checkDetectors() {
  if (svDisabled_ && snvIndelDisabled_)
    throw InvalidArgument(name_ + ": sv and snv_indel detectors cannot be both disabled\n");
  if (svDisabled_ && svSolver_) throw InvalidArgument(name_ + ": Cannot run --sv_solver when --disable_sv is on\n");
  // --given turns the SV detector off only after these checks.
  if (optionMap_.count("given") != 0) svDisabled_ = true;
}

// Turns the stored texts into typed parameters for both callers. Values shared by the two are
// taken first and the SV-only options after them, so a more specific SV option can override a
// shared one.
void Somavix::applyOptionMap() {
  TNsvParamBlock& b = svParam_.block;
  // Null means the option was not given. The pointer belongs to the string in optionMap_ and holds
  // only while that entry is unchanged.
  auto text = [&](const char* option) -> const char* {
    auto it = optionMap_.find(option);
    return it == optionMap_.end() ? nullptr : it->second.c_str();
  };
  // An absent option leaves the field at its default and returns false, which is how the _set
  // marks record what the user chose rather than what happens to equal a default.
  auto intOption = [&](const char* option, int32_t& field, int32_t min, int32_t max) {
    if (const char* t = text(option)) field = parseIntOption(name_, option, t, min, max);
    return text(option) != nullptr;
  };
  // The small-variant caller's options through its own function; the SV
  // rows in between, where the table puts them.
  const std::string readFlagMask = snvIndelParam_.read_flag_mask;
  // The callback is told the option names and acts on two of them: the SV limits are read at
  // min_map_qual, and the contigs of the dbSNP file are checked at dbsnp.
  applyTNnovoOptions(name_, optionMap_, snvIndelParam_, snvIndelInputs_, synThresholds_, [&](const std::string& option) {
    if (option == "min_map_qual") {
      if (text("min_map_qual") != nullptr) {
        // One option sets the mapping quality floor of both callers. min_maq_sv is applied further
        // down and replaces it for the SV side alone: with 20 here and 30 there, SV uses 30.
        b.min_mapQ = snvIndelParam_.min_map_qual;
        b.min_mapQ_set = 1;
      }
      if (intOption("MaxSVSize", b.MaxSVSize, 0, INT32_MAX)) b.MaxSVSize_set = 1;
      if (intOption("MinSVSize", b.MinSVSize, 0, INT32_MAX)) b.MinSVSize_set = 1;
      if (intOption("SVIntrusionThres", b.SVIntrusionThres, 0, INT32_MAX)) b.SVIntrusionThres_set = 1;
    } else if (option == "dbsnp" && !snvIndelInputs_.dbsnp.empty()) {
      if (!checkVcfContigs(context_->reference, snvIndelInputs_.dbsnp.c_str(), false))
        throw InvalidArgument(name_ + ": Contigs in vcf " + snvIndelInputs_.dbsnp + " are not compatible with reference");
    }
  });
  snvIndelParam_.read_flag_mask = readFlagMask;
  const int32_t synMode = snvIndelParam_.syn_mode;
  // The SV block only learns whether a mode is on, so modes 1 and 4 both become 1. Thresholds are
  // installed for modes 1 to 4 alone.
  b.syn_mode = synMode != 0 ? 1 : 0;
  if (synMode >= 1 && synMode <= 4) installSynThresholds(name_, synThresholds_);
  intOption("max_locus_gap", b.max_locus_gap, 0, INT32_MAX);
  intOption("min_read_support", b.min_read_support, 0, INT32_MAX);
  intOption("max_seq_padding", b.max_seq_padding, 0, INT32_MAX);
  intOption("min_mut_len", b.min_mut_len, 0, INT32_MAX);
  intOption("init_min_read_support", b.init_min_read_support, 0, INT32_MAX);
  intOption("max_isize", b.MaxGap, 0, INT32_MAX);
  // Negative gaps are the point of this one: its default is -500.
  intOption("min_isize", b.MinGap, INT32_MIN, INT32_MAX);
  if (intOption("min_maq_sv", b.min_mapQ, 0, 255)) b.min_mapQ_set = 1;
  // The sample names are copied once applyTNnovoOptions has been given the inputs to fill, so both
  // callers use the same names.
  svNames_[0] = snvIndelInputs_.normal_sample;
  svNames_[1] = snvIndelInputs_.tumor_sample;
  // The built-in extension survives only in mode 4; in other modes it is 0 unless the user gave
  // --sv_mask_ext.
  if (!svMaskExtGiven_ && synMode != 4) svMaskExt_ = 0;
}

// Decides which file each step writes or reads. A plain run without SV writes the final file
// directly; with SV it goes through an intermediate VCF. A sharded run writes its partial VCF
// under the output name, and a solver run names the files that earlier runs left.
void Somavix::routeOutputs() {
  // A reference, so assigning to it also changes the inputs that the small-variant caller is built
  // with.
  std::string& preOutputPath = snvIndelInputs_.output;
  const bool sharded = context_->mode == kModeShardedTraversal;
  if (!sharded && !svSolver_) {
    // Without the SV detector the small-variant caller writes the final file itself.
    if (svDisabled_) preOutputPath = snvIndelOutputPath_ = outputPath_;
  } else {
    if (svSolver_ && sharded) throw InvalidArgument(name_ + ": --sv_solver and sharded mode are exclusive");
    if (sharded) {
      if (!preOutputPath.empty()) throw InvalidArgument(name_ + ": sharded mode doesn't need --pre_output\n");
      if (!svDisabled_ && (svNames_[3].empty() || svNames_[4].empty()))
        throw InvalidArgument(name_ + ": sharded mode requires options --data_tmp_output --mate_tmp_output\n");
      // With the output name stored here, finish treats the VCF as a named file and does not
      // register it for removal.
      preOutputPath = outputPath_;
    } else if (preOutputPath.empty() || svNames_[3].empty() || svNames_[4].empty()) {
      // The solver run makes no calls from reads, so all three files have to be named by the user.
      throw InvalidArgument(name_ + ": --sv_solver requires options --pre_output -data_tmp_output --mate_tmp_output");
    }
    snvIndelOutputPath_ = preOutputPath;
    svDataTmpOutputPath_ = svNames_[3];
    svMateTmpOutputPath_ = svNames_[4];
  }
  // The temporaries named after the output lie beside it, or for an output
  // written in place (/dev/stdout), whose folder takes none, in the temporary
  // folder (the job's, when there is one, takes them either way).
  const std::string inPlaceFolder = partFolder(std::string(), outputPath_);
  // If the folder is "/tmp/job" and the output "/dev/stdout", the base is "/tmp/job/stdout". A
  // name without a slash is used whole, because npos + 1 wraps to 0.
  const std::string tempBase = inPlaceFolder.empty()
                                   ? outputPath_
                                   : inPlaceFolder + "/" + outputPath_.substr(outputPath_.rfind('/') + 1);
  svNames_[2] = tempBase + "_sv.data";
  // A base is set only when no path was chosen above, which is what marks the VCF as intermediate.
  if (preOutputPath.empty()) snvIndelInputs_.temp_output_base = tempBase + "_pre.vcf.gz";
}

// --- Run ------------------------------------------------------------------------

void Somavix::init() {
  if (context_->mode == kModeNonTraversal || context_->mode == kModeHelp) return;
  if (snvIndelAlgo_ != nullptr) snvIndelAlgo_->init();
  if (svAlgo_ != nullptr) svAlgo_->init();
}

Algo::Engine* Somavix::createEngine(AlgoContext* context) { return new Engine(context, this); }

// Null tells the composite engine to run without this half, which it checks for in each of its
// steps.
Algo::Engine* Somavix::createSnvIndelEngine(AlgoContext* context) {
  return snvIndelAlgo_ != nullptr && !snvIndelDisabled_ ? snvIndelAlgo_->createEngine(context) : nullptr;
}

Algo::Engine* Somavix::createSvEngine(AlgoContext* context) {
  return svAlgo_ != nullptr ? svAlgo_->createEngine(context) : nullptr;
}

// Takes ownership of the result, splits it and passes each half on to the caller that made it,
// which owns it from then on.
void Somavix::merge(const Shard& shard, Algo::Result* result) {
  std::unique_ptr<Algo::Result> owned(result);
  if (!owned) return;
  std::unique_ptr<Result> pair(dynamic_cast<Result*>(owned.get()));
  if (!pair) throw RuntimeError(name_ + ": internal error: a shard result of another type");
  // For a moment two pointers hold the same object. The first lets go only after the cast has
  // succeeded, so a result of the wrong type is still freed by owned when the error is thrown.
  owned.release();
  // Taking the halves out leaves null in the pair, whose destructor would otherwise delete them a
  // second time.
  std::unique_ptr<Algo::Result> snvIndel(std::exchange(pair->snvIndelResult, nullptr));
  std::unique_ptr<Algo::Result> sv(std::exchange(pair->svResult, nullptr));
  if (svSolver_) return;
  if (snvIndelAlgo_ != nullptr && snvIndel) snvIndelAlgo_->merge(shard, snvIndel.release());
  if (svAlgo_ != nullptr && sv) svAlgo_->merge(shard, sv.release());
}

// Closes the SV caller, then the small-variant caller, then runs the SV step and the final merge
// over their files. Each sub-algo is deleted once its paths and parameters have been copied, so
// the later steps work from this object's fields alone.
void Somavix::finish() {
  if (context_->mode == kModeNonTraversal || context_->mode == kModeHelp) return;
  int32_t tumorSampleIndex = -1;
  bool svStep = false;
  TNsv::OncoSVAlgoParam svParamCopy;
  // What the steps below read under the run's own temporary names stays
  // registered for removal with its index until they are done. A file under
  // a name the user gave is whole with its companions once committed (one
  // set), and a later failure keeps it: the earlier file is gone by then.
  std::vector<std::string> held;
  auto hold = [&held](const std::string& path, bool given) {
    if (given) return;
    removeWithIndexOnFailure(path);
    held.push_back(path);
  };
  if (svAlgo_ != nullptr) {
    tumorSampleIndex = svAlgo_->tumorSampleId();
    // Copied while the algo still exists: runSvStep needs the parameters and the sample index
    // after it has been deleted.
    svParamCopy = svAlgo_->param();
    svAlgo_->finish();
    hold(svAlgo_->dataPath(), !svNames_[3].empty());
    hold(svAlgo_->matePath(), !svNames_[4].empty());
    svDataTmpOutputPath_ = svAlgo_->dataPath();
    svMateTmpOutputPath_ = svAlgo_->matePath();
    delete svAlgo_;
    svAlgo_ = nullptr;
    svStep = true;
  } else if (svSolver_) {
    // The input files are checked before the temporary TNsv is set up. That object serves only to
    // work out the tumor sample index and the parameters; it processes no reads.
    checkSolverInputs(finishFiles());
    TNsv sv(context_, kSubAlgoName, svParam_, svNames_);
    sv.init();
    tumorSampleIndex = sv.tumorSampleId();
    svParamCopy = sv.param();
    svStep = true;
  }
  if (snvIndelAlgo_ != nullptr) {
    snvIndelAlgo_->finish();
    // Counts as given when --pre_output was used and also when routeOutputs put the output name
    // there, so a final or partial VCF is not registered as a temporary.
    hold(snvIndelAlgo_->outputPath(), !snvIndelInputs_.output.empty());
    snvIndelOutputPath_ = snvIndelAlgo_->outputPath();
    delete snvIndelAlgo_;
    snvIndelAlgo_ = nullptr;
  }
  // Shard runs stop here: their partial VCF and evidence files wait for the
  // merge runs and the solver run.
  if (context_->mode != kModeShardedTraversal) {
    if (svStep) runSvStep(tumorSampleIndex, svParamCopy);
    mergeOutputs();
  }
  // Done: what is left of them is a result of the run.
  for (const std::string& path : held) keepWithIndexOnFailure(path);
}

void Somavix::reportStats(StatsMap& stats) {
  stats["output file size"].push_back(std::to_string(getFileSize(outputPath_.c_str())));
}

// --- Engine ---------------------------------------------------------------------

Somavix::Engine::Engine(AlgoContext* context, Somavix* algo)
    : Algo::Engine(context, algo), svMaskExt_(algo->svMaskExt_), svMapCmd_(algo->svMapCmd_),
      outputSvPileup_(algo->outputSvPileup_), svDebug_(algo->svDebug_), mergeMode_(algo->mergeMode_),
      svSolver_(algo->svSolver_), svDisabled_(algo->svDisabled_), snvIndelDisabled_(algo->snvIndelDisabled_),
      keepTmpOutput_(algo->keepTmpOutput_) {
  // A solver run reads no evidence from the walker, so both sub-engines stay null and the other
  // methods return early.
  if (svSolver_) return;
  snvIndelEngine_ = algo->createSnvIndelEngine(context);
  // If the second engine cannot be created, this object's destructor will not run, so the first
  // has to be freed here.
  try {
    svEngine_ = algo->createSvEngine(context);
  } catch (...) {
    delete snvIndelEngine_;
    throw;
  }
}

Somavix::Engine::~Engine() {
  delete snvIndelEngine_;
  delete svEngine_;
}

// The composite window is the span covering both sub-engines: [900, 1500) and [700, 1400) give
// [700, 1500).
void Somavix::Engine::start() {
  if (svSolver_) {
    Algo::Engine::start();
    return;
  }
  // Starting from the largest start and the smallest end lets the first sub-engine replace both
  // values.
  windowStart_ = 0xFFFFFFFFu;
  windowEnd_ = 0;
  for (Algo::Engine* sub : {snvIndelEngine_, svEngine_}) {
    if (sub == nullptr) continue;
    sub->start();
    windowStart_ = std::min(windowStart_, sub->windowStart());
    windowEnd_ = std::max(windowEnd_, sub->windowEnd());
  }
}

// Both halves see the same step. Afterwards the window starts at the earliest position either
// still needs: with end 2000 and sub-engines at 1800 and 1600 it is 1600.
void Somavix::Engine::process(uint32_t start, uint32_t end) {
  if (svSolver_) {
    windowStart_ = start;
    return;
  }
  windowStart_ = end;
  for (Algo::Engine* sub : {snvIndelEngine_, svEngine_}) {
    if (sub == nullptr) continue;
    sub->process(start, end);
    windowStart_ = std::min(windowStart_, sub->windowStart());
  }
}

// Collects one result from each sub-engine into a pair that merge later takes apart. A half stays
// null when its engine is absent or returned nothing, and merge skips it.
Algo::Result* Somavix::Engine::end() {
  auto pair = std::make_unique<Result>();
  if (svSolver_) return pair.release();
  // A half of another type would drop the shard from that caller's output.
  auto take = [this](Algo::Engine* sub, auto*& half) {
    if (sub == nullptr) return;
    std::unique_ptr<Algo::Result> r(sub->end());
    if (!r) return;
    // The target type is deduced from the half passed in, so one lambda serves both callers. r
    // keeps ownership until the cast has succeeded; if the second half fails, the pair frees the
    // first.
    half = dynamic_cast<std::remove_reference_t<decltype(half)>>(r.get());
    if (half == nullptr)
      throw RuntimeError(algo_->name() + ": internal error: a sub-engine returned a result of another type");
    r.release();
  };
  take(snvIndelEngine_, pair->snvIndelResult);
  take(svEngine_, pair->svResult);
  return pair.release();
}

Somavix::Result::~Result() {
  delete snvIndelResult;
  delete svResult;
}

// --- Finish steps ---------------------------------------------------------------
// The closing steps live in somavix_finish.cpp, over a copy of the fields they read.

SomavixFiles Somavix::finishFiles() const {
  SomavixFiles f;
  f.name = name_;
  f.outputPath = outputPath_;
  f.snvIndelOutputPath = snvIndelOutputPath_;
  f.svDataTmpOutputPath = svDataTmpOutputPath_;
  f.svMateTmpOutputPath = svMateTmpOutputPath_;
  f.svCallsPath = svCallsPath_;
  // The three given flags separate files named for the run from its own temporaries. routeOutputs
  // may have stored the output name here, which then counts as given too.
  f.preOutputGiven = !snvIndelInputs_.output.empty();
  f.svDataGiven = !svNames_[3].empty();
  f.svMateGiven = !svNames_[4].empty();
  f.svDisabled = svDisabled_;
  f.keepTmpOutput = keepTmpOutput_;
  f.outputSvPileup = outputSvPileup_;
  f.svDebug = svDebug_;
  f.svMaskExt = svMaskExt_;
  f.svMapCmd = svMapCmd_;
  f.mergeMode = mergeMode_;
  f.svParam = svParam_;
  f.svNames = svNames_;
  return f;
}

void Somavix::runSvStep(int32_t tumorSampleIndex, const TNsv::OncoSVAlgoParam& svParamCopy) {
  SomavixFiles files = finishFiles();
  ::runSvStep(files, context_, tumorSampleIndex, svParamCopy);
  // The step works on the copy, so the path of the SV calls has to be carried back for the
  // snapshot that mergeOutputs takes next.
  svCallsPath_ = files.svCallsPath;
}

void Somavix::mergeOutputs() {
  // Without SV there is nothing to combine: in a plain run routeOutputs has already sent the
  // small-variant calls to the final path.
  if (svDisabled_) return;
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> positions;
  // The contig list comes from the reference and is handed to the merge step along with the files;
  // the position map is filled by the same call but not used here.
  context_->reference->getContigs(contigs, positions);
  ::mergeOutputs(finishFiles(), contigs);
}

void Somavix::mergePartialOutputs(const std::vector<std::string>& files) { ::mergePartialOutputs(finishFiles(), files); }

QV_REGISTER_ALGO("Somavix", Somavix)
