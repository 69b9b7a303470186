// RErovivududa: the option table, construction and the set-up of a calling
// run (read-flag mask, inputs, tables, samples, area-info table, pair-HMM,
// annotation switches), or the merge job of partial outputs.
#include <getopt.h>
#include <strings.h>

#include <cfloat>
#include <map>

#include "algo/onco/core/somatic_frame.h"
#include "algo/onco/core/somatic_samples.h"
#include "algo/onco/core/somatic_tables.h"
#include "algo/onco/rerovivududa/rerovivududa.h"
#include "algo/option_value.h"
#include "algo/read_filter_chain.h"
#include "algo/vcalgo/kmer_sizes.h"
#include "algo/vcall/hap_bam_writer.h"
#include "algo/vcall/phmm/pair_hmm.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "base/output_file.h"
#include "readdata/fa_handle.h"
#include "readdata/output_sam_header.h"
#include "readdata/read_cache.h"
#include "readdata/read_flag_filter.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"

namespace {

// Each row gives a name, whether a value follows, a short letter or 0, the help text and, for
// some, a file kind. The constructor hands the table to collectOptions, and each pair that comes
// back goes to applyOption, which matches the name as text. A new row therefore needs a branch
// there too, because applyOption ends without an error for a name it does not match. The row of
// nulls ends the table.
const OptionSpec kOptions[] = {
    {"min_base_qual", 1, 0, "Minimum base quality to consider (default: 10)"},
    {"pcr_indel_model", 1, 0, "PCR indel error model: none, hostile, aggressive,\nor conservative (default: hostile)"},
    {"phasing", 1, 0, "Disable/enable phasing: 0 or 1 (default: 1)"},
    {"phmm_chunk_size", 1, 0, nullptr},
    {"prune_factor", 1, 0, "Pruning factor in the kmer graph (default: 2)"},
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
    {"dbsnp", 1, 'd', "dbSNP file", kInputFile},
    {"cosmic", 1, 0, "Cosmic file", kInputFile},
    {"pon", 1, 0, "Panel-of-normal file", kInputFile},
    {"detect_pon", 0, 0, "Turn on PON VCF generation mode"},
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
    {"min_map_qual", 1, 0, nullptr},
    {"no_mapq_cap", 1, 0, nullptr},
    {"ignore_normal_lod_loc", 1, 0, nullptr},
    {"filter_str_contraction", 1, 0, nullptr},
    {"filter_clustered_read_position", 1, 0, "Disable/enable clustered read position filter: 0 or 1 \n(default: 0)"},
    {"min_pir_median", 1, 0, "Threshold of median read position for clustered \nread position filter (default: 10.)"},
    {"min_pir_mad", 1, 0, "Threshold of MAD read position for clustered read \nposition filter (default: 3.)"},
    {"filter_strand_bias", 1, 0, "Disable/enable strand bias filter: 0 or 1 (default: 0)"},
    {"min_strand_bias_lod", 1, 0, "Minimum strand bias LOD (default: 2.0)"},
    {"min_strand_bias_power", 1, 0, "Minimum strand bias power (default: 0.9)"},
    {"output_original_names", 0, 0, nullptr},
    {"max_error_per_read", 1, 0, nullptr},
    {"clip_by_minbq", 1, 0, nullptr},
    {"filter_t_alt_frac", 1, 0, nullptr},
    {"min_normalLOD_active", 1, 0, nullptr},
    {"max_normalAlt_active", 1, 0, nullptr},
    {"area_info", 1, 0, nullptr, kOutputFile},
    {"merge", 0, 0, nullptr},
    {"read_flag_mask", 1, 0, nullptr},
    {"bam_output", 1, 0, nullptr, kOutputFile},
    {"trim_soft_clip", 0, 0, "Trim off soft-clipped bases"},
    {nullptr, 0, 0, nullptr},
};

}  // namespace

// Takes one of three paths: help prints the usage and returns, a merge records its job, and a
// calling run goes through setUp. For the last two the options are applied first, since merging_
// and the parameters decide what follows.
RErovivududa::RErovivududa(AlgoContext* context, int argc, char** argv) : VariantCallAlgo(context, argv[0]) {
  // Padding defaults that trimRegion reads through the owner. setUp later replaces snvPad for a
  // calling run.
  trim_settings_.indelPad = 150;
  trim_settings_.snvPad = 20;
  trim_settings_.repeatPad = 75;
  trim_settings_.regionExtension = 25;
  // Kept as a member because the haplotype BAM's program record repeats it below.
  command_line_ = algoCommandLine(context, argc, argv);
  addCommandLine(argc, argv);
  OptionTable table;
  table.add(kOptions);
  if (context->mode == kModeHelp) {
    fprintf(stderr,
            "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s "
            "[algo_options] output.vcf[.gz]\n\n",
            name_.c_str(), name_.c_str());
    table.printUsage(stderr, "Options for %s:\n", name_.c_str());
    // Help stops here with no option applied and no output path set, so neither may be relied on
    // in that mode.
    markHelpOnly();
    return;
  }
  // Applied in name order: the order on the command line never matters and
  // a repeated option keeps its last value.
  for (const auto& [option, value] : collectOptions(name_, table, argc, argv)) applyOption(option, value.c_str());
  // optind is meaningful only once collectOptions has gone through the options; it then points at
  // the first argument that is not one. An empty string counts as a missing path as well.
  if (optind >= argc || argv[optind][0] == '\0') throw InvalidArgument(name_ + ": missing output file");
  outputPath_ = argv[optind];
  if (merging_) {
    // A merge works from partial outputs alone, so it must run outside a traversal, and either a
    // reference or a read cache is enough to refuse it.
    if (context->mode != kModeNonTraversal || context->reference != nullptr || context->readCache != nullptr)
      throw InvalidArgument(name_ + ": --merge must not have input reference or bam files");
    // The merge inputs are the arguments after the output path, hence optind + 1.
    setMergeJob(argc, argv, optind + 1);
    // The haplotype BAM takes its header from the inputs, which a merge has not.
    if (!bam_output_.empty()) throw InvalidArgument(name_ + ": bam_output cannot be used with --merge");
  } else {
    // A calling run takes exactly one positional argument: with optind 7 and argc 9, argv[8] is
    // left over and the run is refused.
    if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
    setUp();
  }
  // Tests the bit worth 8, so an assemble_mode of 8 or 9 turns this on and 7 does not. It has to
  // wait until the options are applied.
  trim_settings_.extendOverIndels = (param_.assemble_mode & 8) != 0;
  if (!bam_output_.empty()) {
    // Only a calling run gets here, after setUp has called requireReferenceAndReads, which is why
    // the read cache is used without a null test.
    const SamHeader* input = context->readCache->header();
    bam_header_ = std::make_unique<OutputSamHeader>(input);
    // The program record goes into the header before the writer is built from it.
    addProgramRecord(*bam_header_, "quorvale-" + name_, command_line_, "");
    hap_bam_writer_ = std::make_unique<HapBamWriter>(*input, *bam_header_, WriterOptions(), name_);
  }
}

RErovivududa::~RErovivududa() {
  // Only a failed run gets here with the table open; its file goes with area_info_output_.
  if (area_info_file_ != nullptr) fclose(area_info_file_);
}

// Turns one option's text into a field. The lambdas parse v and hold the ranges, so a branch
// mostly picks a range and a target. No branch reads a field that another option sets, which keeps
// the result independent of the order of the calls.
void RErovivududa::applyOption(const std::string& o, const char* v) {
  // Without arguments the full int32_t range is accepted; a branch that needs just a floor passes
  // lo alone, as integer(0) does.
  auto integer = [&](int32_t lo = INT32_MIN, int32_t hi = INT32_MAX) { return wholeIntOption(name_, o, v, lo, hi); };
  auto real = [&](double lo = -DBL_MAX, double hi = DBL_MAX) { return wholeDoubleOption(name_, o, v, lo, hi); };
  // The FLT_MAX bounds keep the narrowing cast in range: 1e39 is a valid double but does not fit a
  // float.
  auto single = [&]() { return static_cast<float>(real(-FLT_MAX, FLT_MAX)); };
  auto fraction = [&]() { return real(0, 1); };
  // Keeps the lowest bit alone, so 2 turns a switch off and 3 turns it on.
  auto bit = [&]() { return static_cast<uint8_t>(integer() & 1); };
  Param& p = param_;
  if (o == "min_base_qual" || o == "fg_min_base_qual") {
    const int32_t x = integer(0, 255);
    // One value feeds two stages: min_base_qual goes to openRegion and asm_min_base_qual to
    // assembleRegion. The limit inside fg is separate and has its own option.
    if (o == "min_base_qual") p.min_base_qual = p.asm_min_base_qual = x;
    else p.fg.minBaseQual = x;
  } else if (o == "pcr_indel_model") {
    static const char* const names[] = {"none", "hostile", "aggressive", "conservative"};
    // The index in names is the stored model, so none is 0 and conservative is 3; reordering the
    // list would change what PairHMM::tumorNormal receives. Case is ignored, and a found still at
    // -1 means no name matched.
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
  } else if (o == "assemble_mode") {
    p.assemble_mode = integer();
  } else if (o == "resample_depth") {
    p.resample_depth = integer(0);
  } else if (o == "resample_read_len") {
    p.resample_read_len = integer(0);
  } else if (o == "fg_min_depth") {
    p.fg.minDepth = integer(0);
  } else if (o == "fg_min_indel_support") {
    p.fg.minIndelSupport = integer(0);
  } else if (o == "fg_min_indel_ratio") {
    p.fg.minIndelRatio = fraction();
  } else if (o == "fg_min_snp_support") {
    p.fg.minSnpSupport = integer(0);
  } else if (o == "fg_min_snp_ratio") {
    p.fg.minSnpRatio = fraction();
  } else if (o == "fg_min_scaffold_support") {
    p.fg.minScaffoldSupport = integer(0);
  } else if (o == "fg_max_haplotype") {
    p.fg.maxHaplotype = integer(0);
  } else if (o == "fg_extend_softclip") {
    // Only the value 1 turns this on, so 2 leaves it off, unlike clip_by_minbq, where any nonzero
    // value counts.
    p.fg.extendSoftclip = integer() == 1;
  } else if (o == "fg_extend_softclip_thresh") {
    p.fg.extendSoftclipThresh = integer();
  } else if (o == "normal_sample") {
    normal_sample_ = v;
  } else if (o == "tumor_sample") {
    tumor_sample_ = v;
  } else if (o == "dbsnp") {
    dbsnp_ = v;
    // Without a reference the check is skipped. Otherwise a temporary cache is opened just to
    // compare the file's contigs with the reference, so a mismatch stops the run while options are
    // still being read. dbsnp_ itself holds only the path.
    if (context_->reference != nullptr) {
      std::vector<Contig> contigs;
      std::map<std::string, uint32_t> positions;
      context_->reference->getContigs(contigs, positions);
      VCFCache known(dbsnp_, GenomeIndex::Param());
      if (!known.checkContigs(contigs, positions, false))
        throw InvalidArgument(name_ + ": Contigs in vcf " + dbsnp_ + " are not compatible with reference");
    }
  } else if (o == "cosmic") {
    // assign replaces the whole list, leaving a single path.
    cosmic_.assign(1, v);
  } else if (o == "pon") {
    pon_.assign(1, v);
  } else if (o == "detect_pon") {
    // The flag reaches findSomaticSamples in setUp and makes addCallFilters stop after its two
    // tumour checks.
    p.detect_pon = true;
  } else if (o == "min_init_tumor_lod") {
    p.min_init_tumor_lod = single();
  } else if (o == "min_init_normal_lod") {
    p.min_init_normal_lod = real();
  } else if (o == "min_tumor_lod") {
    p.min_tumor_lod = single();
  } else if (o == "min_normal_lod") {
    p.min_normal_lod = real();
  } else if (o == "min_dbsnp_normal_lod") {
    p.min_dbsnp_normal_lod = single();
  } else if (o == "max_normal_alt_cnt") {
    p.max_normal_alt_cnt = integer(0);
  } else if (o == "max_normal_alt_qsum") {
    p.max_normal_alt_qsum = integer(0);
  } else if (o == "max_normal_alt_frac") {
    p.max_normal_alt_frac = fraction();
  } else if (o == "min_tumor_allele_frac") {
    p.min_tumor_allele_frac = static_cast<float>(fraction());
  } else if (o == "tumor_contamination_frac" || o == "normal_contamination_frac") {
    // The result is dropped. The call is here so that text wholeDoubleOption refuses is refused
    // before the 0 to 1 check below, which supplies the stored value.
    real();
    // A fraction: the composite's range check and message.
    const double x = parseDoubleOption(name_, o.c_str(), v, 0, 1);
    (o == "tumor_contamination_frac" ? p.tumor_contamination_frac : p.normal_contamination_frac) = x;
  } else if (o == "contamination_downsample_mode") {
    p.contamination_downsample_mode = integer();
  } else if (o == "kmer_sizes") {
    parseAssemblyKmerSizes(name_, v, p.kmer_sizes);
  } else if (o == "min_map_qual") {
    // One value sets three limits: the one inside fg, min_map_qual, and region_min_map_qual, which
    // openRegion and filterReads use. No option in the table sets one of them alone.
    p.fg.minMapQual = p.min_map_qual = p.region_min_map_qual = integer(0, 255);
  } else if (o == "no_mapq_cap") {
    p.no_mapq_cap = bit();
  } else if (o == "ignore_normal_lod_loc") {
    p.ignore_normal_lod_loc = bit();
  } else if (o == "filter_str_contraction") {
    p.filter_str_contraction = bit();
  } else if (o == "filter_clustered_read_position") {
    p.filter_clustered_read_position = bit();
  } else if (o == "min_pir_median") {
    p.min_pir_median = real();
  } else if (o == "min_pir_mad") {
    p.min_pir_mad = real();
  } else if (o == "filter_strand_bias") {
    p.filter_strand_bias = bit();
  } else if (o == "min_strand_bias_lod") {
    p.min_strand_bias_lod = single();
  } else if (o == "min_strand_bias_power") {
    p.min_strand_bias_power = single();
  } else if (o == "output_original_names") {
    // Listed, but no caller of this algo handles it.
    throw InvalidArgument(name_ + ": unknown option output_original_names");
  } else if (o == "max_error_per_read") {
    p.max_error_per_read = real();
  } else if (o == "clip_by_minbq") {
    p.clip_by_minbq = integer() != 0;
  } else if (o == "filter_t_alt_frac") {
    p.filter_t_alt_frac = fraction();
  } else if (o == "min_normalLOD_active") {
    p.min_normalLOD_active = real();
  } else if (o == "max_normalAlt_active") {
    p.max_normalAlt_active = integer(0);
  } else if (o == "area_info") {
    area_info_ = v;
  } else if (o == "merge") {
    merging_ = true;
  } else if (o == "read_flag_mask") {
    // Stored as text only; setUp parses it into read_flag_drop_mask.
    p.read_flag_mask = v;
  } else if (o == "bam_output") {
    bam_output_ = v;
  } else if (o == "trim_soft_clip") {
    // Sets the lowest bit and leaves the rest of clip_flags alone; the whole value goes to
    // openRegion.
    p.clip_flags |= 1;
  }
}

// Prepares a calling run once the options are applied; a merge skips it. The order matters: the
// reads must be there before the sample lookup takes their header, and the lookup must settle
// normal_sample_index_ before the pair-HMM is built with it.
void RErovivududa::setUp() {
  // The current drop mask is passed in as the starting value, and it stays as it is when the
  // option was not given.
  if (!param_.read_flag_mask.empty())
    param_.read_flag_drop_mask =
        parseReadFlagMask(param_.read_flag_drop_mask, param_.read_flag_mask.c_str(), param_.read_flag_fixed_bits);
  requireReferenceAndReads(name_, *context_);
  setUpTNnovoTables();
  // Initialised here because it depends on min_strand_bias_lod, which an option may have changed.
  strand_artifact_power_.init(param_.strand_artifact_max_depth, param_.strand_artifact_error_rate, 0.0,
                              static_cast<double>(param_.min_strand_bias_lod), 0.0);
  // Carries the requested names in, and the tumour name and both sample indexes out. filterReads
  // takes a normal index of -1 to mean that there is no normal.
  SomaticSamples samples{tumor_sample_, normal_sample_};
  findSomaticSamples(name_, *context_->readCache->header(),
                     {.detectPon = param_.detect_pon, .refuseUnnamedGroups = true}, samples);
  tumor_sample_ = samples.tumorName;
  tumor_sample_index_ = samples.tumorIndex;
  normal_sample_index_ = samples.normalIndex;
  if (!area_info_.empty()) area_info_file_ = createAreaInfoTable(name_, area_info_, area_info_output_);
  pair_hmm_ = std::make_unique<PairHMM>(PairHMM::tumorNormal(param_.pcr_indel_model, normal_sample_index_));
  if (param_.no_mapq_cap) pair_hmm_->setParams({{"tumor:mapQualCap", 60}});
  emitMode_ = kEmitVariant;
  // The list ends with a null pointer, so an added name must go before it.
  for (const char* const* id = kSomaticInfoOff; *id != nullptr; ++id) removeInfoAnnotation(*id);
  // Replaces the 20 set in the constructor; a merge, which skips setUp, keeps 20.
  trim_settings_.snvPad = 50;
}
