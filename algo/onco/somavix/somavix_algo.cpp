// RErovivududaNovoBase and RErovivududaNovo: construction and set-up,
// initialisation, merge of engine results and finish.
#include "algo/onco/somavix/somavix_algo.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algo/onco/core/somatic_frame.h"
#include "algo/onco/core/somatic_samples.h"
#include "algo/onco/core/somatic_tables.h"
#include "algo/read_filter_chain.h"
#include "algo/vcall/hap_bam_writer.h"
#include "algo/vcall/phmm/pair_hmm.h"
#include "base/exception.h"
#include "base/log10_math.h"
#include "base/output_file.h"
#include "base/tempfile.h"
#include "readdata/fa_handle.h"
#include "readdata/output_sam_header.h"
#include "readdata/read_cache.h"
#include "readdata/read_flag_filter.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"

// --- RErovivududaNovoBase ------------------------------------------------------------

RErovivududaNovoBase::RErovivududaNovoBase(AlgoContext* context, const char* name, const Param& param,
                                           const Inputs& inputs)
    : VariantCallAlgo(context, name) {
  // These pads belong to the algo, and every engine's trimRegion() reads them through
  // owner_->trimmer(). The snvPad of 20 lasts only until setUp(), whose last step raises it to 50.
  trimmer_.indelPad = 150;
  trimmer_.snvPad = 20;
  trimmer_.repeatPad = 75;
  trimmer_.regionExtension = 25;
  // Whatever param holds in read_filter_mask and read_flag_fixed is overwritten here, so a caller
  // can change the mask only through the text in read_flag_mask, which setUp() applies. The two
  // constants differ in the bits 0x500.
  param_ = param;
  param_.read_filter_mask = 0x360704;
  param_.read_flag_fixed = 0x360204;
  normal_sample_ = inputs.normal_sample;
  tumor_sample_ = inputs.tumor_sample;
  dbsnp_path_ = inputs.dbsnp;
  area_info_path_ = inputs.area_info;
  bam_output_path_ = inputs.bam_output;
  outputPath_ = inputs.output;
  cosmic_paths_ = inputs.cosmic;
  pon_paths_ = inputs.pon;
  if (!inputs.command_line.empty()) addCommandLineHeader(inputs.command_line);
  setUp();
  // Runs after setUp(), which has checked that there are reads to take a header from. The program
  // record goes into bam_header_ before the writer is built from it. The BAM itself is opened only
  // in init(), so constructing the algo does not yet open bam_output_path_.
  if (!bam_output_path_.empty()) {
    const SamHeader* input = context->readCache->header();
    bam_header_ = std::make_unique<OutputSamHeader>(input);
    addProgramRecord(*bam_header_, "quorvale-" + name_, inputs.command_line, name_);
    hap_bam_writer_ = std::make_unique<HapBamWriter>(*input, *bam_header_, WriterOptions(), name_);
  }
}

RErovivududaNovoBase::~RErovivududaNovoBase() {
  // Only a failed run gets here with the table open; its temporary file goes with area_info_output_.
  if (area_info_file_ != nullptr) fclose(area_info_file_);
}

// The order matters: the inputs are checked before assignSamples() reads the header, and
// assignSamples() must come before the pair-HMM is built, because tumorNormal() takes
// normal_index_. The mask is settled here because init() hands it to the read filter chain.
void RErovivududaNovoBase::setUp() {
  if (!param_.read_flag_mask.empty())
    param_.read_filter_mask = static_cast<int32_t>(parseReadFlagMask(static_cast<uint32_t>(param_.read_filter_mask),
                                                                     param_.read_flag_mask.c_str(),
                                                                     static_cast<uint32_t>(param_.read_flag_fixed)));
  requireReferenceAndReads(name_, *context_);
  setUpTNnovoTables();
  assignSamples();
  if (!area_info_path_.empty()) area_info_file_ = createAreaInfoTable(name_, area_info_path_, area_info_output_);
  pair_hmm_ = std::make_unique<PairHMM>(PairHMM::tumorNormal(param_.pcr_indel_model, normal_index_));
  if (param_.no_mapq_cap) pair_hmm_->setParams({{"tumor:mapQualCap", 60}});
  emitMode_ = kEmitVariant;
  // kSomaticInfoOff ends with a null pointer, which stops the loop. The removals have to precede
  // initAnnotators() in init().
  for (const char* const* id = kSomaticInfoOff; *id != nullptr; ++id) removeInfoAnnotation(*id);
  trimmer_.snvPad = 50;
}

// Turns the sample names from the inputs into the indexes used later. SomaticSamples is filled
// tumor first, then normal; swapping the two would exchange the roles of the samples.
void RErovivududaNovoBase::assignSamples() {
  SomaticSamples samples{tumor_sample_, normal_sample_};
  findSomaticSamples(name_, *context_->readCache->header(), {.refuseUnnamedGroups = true}, samples);
  tumor_index_ = samples.tumorIndex;
  normal_index_ = samples.normalIndex;
}

// A non-traversal run leaves before anything is set up, and a help run leaves after Algo::init(),
// so neither opens a known-sites file or an output. The sharded mode bit is set before
// Algo::init() runs. Further down, the header and annotators are prepared before openWriter().
void RErovivududaNovoBase::init() {
  if (context_->mode == kModeNonTraversal) return;
  supportedModes_ |= 1u << kModeShardedTraversal;
  Algo::init();
  if (context_->mode == kModeHelp) return;
  read_filters_ = std::make_unique<ReadFilterChain>(name_, context_, static_cast<uint32_t>(param_.read_filter_mask));
  if (!param_.trim_primer.empty()) {
    const std::string options = "amplicon_table=" + param_.trim_primer;
    if (!read_filters_->add("TrimPrimerReadTransform", options.c_str()))
      throw RuntimeError(name_ + ": failed to instantiate the \"TrimPrimerReadTransform\" read filter\n");
  }
  ensureLog10Tables(5);
  if (!dbsnp_path_.empty()) dbsnp_reader_ = std::make_unique<VCFCache>(dbsnp_path_, GenomeIndex::Param());
  for (const std::string& p : cosmic_paths_) cosmic_readers_.push_back(std::make_unique<VCFCache>(p, GenomeIndex::Param()));
  for (const std::string& p : pon_paths_) pon_readers_.push_back(std::make_unique<VCFCache>(p, GenomeIndex::Param()));
  // The indel prior is one eighth of the SNP prior: 0.001 / 8 = 0.000125.
  snp_priors_ = somaticPriors(0.001);
  indel_priors_ = somaticPriors(0.000125);
  writeHeader();
  initAnnotators();
  openWriter(false, false);
  if (hap_bam_writer_ != nullptr) hap_bam_writer_->open(bam_output_path_.c_str());
}

// Takes ownership of result, and the unique_ptr frees it on every way out. A result of another
// type is dropped without an error. The inner result is released because VariantCallAlgo::merge()
// takes it over; the BAM and area-info parts are then added from r, which is still alive.
// Area-info parts are appended in call order, so shards must arrive in genome order.
void RErovivududaNovoBase::merge(const Shard& shard, Algo::Result* result) {
  if (result == nullptr) return;
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = dynamic_cast<RErovivududaNovoBase::Result*>(result);
  if (r == nullptr) return;
  VariantCallAlgo::merge(shard, r->inner.release());
  if (hap_bam_writer_ != nullptr && !r->bam_part.empty())
    hap_bam_writer_->merge(r->bam_part.c_str(), somaticHapBamLaterStart(shard.end));
  if (area_info_file_ != nullptr && !r->area_info_part.empty())
    appendAreaInfoPart(name_, area_info_file_, area_info_path_, r->area_info_part);
}

void RErovivududaNovoBase::finish() {
  // The side outputs are closed and checked before the VCF is finished, so
  // that a failing one (a full disk) leaves no VCF that looks complete.
  closeAreaInfoTable(name_, area_info_file_, area_info_path_);
  if (hap_bam_writer_ != nullptr) hap_bam_writer_->close();
  VariantCallAlgo::finish();
  // Both commits wait until the VCF is finished, so an exception from VariantCallAlgo::finish()
  // leaves the side outputs uncommitted.
  if (area_info_output_ != nullptr) area_info_output_->commit();
  if (hap_bam_writer_ != nullptr) hap_bam_writer_->commit();
}

// --- RErovivududaNovo ----------------------------------------------------------------

RErovivududaNovo::RErovivududaNovo(AlgoContext* context, const char* name, const Param& param, const Inputs& inputs)
    : RErovivududaNovoBase(context, name, param, inputs), temp_output_base_(inputs.temp_output_base),
      novo_param_(param) {
  // given_ is set to null between delete and new, so that a throwing VCFCache constructor does not
  // leave a deleted pointer in the member. The contigs are compared with the reference before the
  // alleles are loaded. Skipped alleles only cause a warning on stderr, and the run goes on.
  if (!inputs.given.empty()) {
    delete given_;
    given_ = nullptr;
    given_ = new VCFCache(inputs.given, GenomeIndex::Param());
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    context->reference->getContigs(contigs, positions);
    if (!given_->checkContigs(contigs, positions, false))
      throw InvalidArgument(name_ + ": contigs in vcf " + inputs.given + " are not compatible with the reference");
    given_alleles_ = std::make_unique<SomaticGivenAlleles>(inputs.given, *context->reference);
    const std::string warning = given_alleles_->skippedWarning(name_);
    if (!warning.empty()) fprintf(stderr, "%s\n", warning.c_str());
  }
  // The environment variable wins over the syn_mode in param, but only when it starts with a
  // number from 0 to 4: "3" gives mode 3, while "7" or "abc" leaves the setting as it was. Only
  // novo_param_ changes; the base's param_ is a separate copy.
  if (const char* env = getenv("syndbgmode")) {
    char* end = nullptr;
    const long mode = strtol(env, &end, 10);
    if (end != env && mode >= 0 && mode <= 4) novo_param_.syn_mode = static_cast<int32_t>(mode);
  }
  pair_hmm_->setParams({{"filterPoorlyModeledRead", 0}});
}

RErovivududaNovo::~RErovivududaNovo() = default;

// The temporary path must replace outputPath_ before the base init, which opens the writer.
// Non-traversal and help runs are left out because the base init returns early there and no
// temporary file is needed.
void RErovivududaNovo::init() {
  if (!temp_output_base_.empty() && context_->mode != kModeNonTraversal && context_->mode != kModeHelp)
    outputPath_ = tempfile(context_->tempDir, temp_output_base_, 7);
  RErovivududaNovoBase::init();
}

Algo::Engine* RErovivududaNovo::createEngine(AlgoContext* context) { return new Engine(context, this); }
