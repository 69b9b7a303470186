/*
 * Runs a tumor-normal analysis that joins copy-number segments with segments of het-site allele
 * fractions and fits a model to both. The constructor parses the options and refuses what it can
 * judge from them. init then puts the coverage rows in reference order, reads the CNV segments
 * against them and, without reads, loads the tumor sites from a pileup file. With reads,
 * checkSamples gives the samples their roles and merge gathers the sites found in each shard.
 * finish depends on what these steps left in the members: it segments the sites, joins and merges
 * the pieces, fits and writes.
 */
#include "algo/copynumber/tncnv.h"

#include <getopt.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <map>

#include "algo/algo_builder.h"
#include "algo/copynumber/acnv_modeller.h"
#include "algo/copynumber/coverage_table.h"
#include "algo/copynumber/segment_merge.h"
#include "algo/copynumber/tncnv_engine.h"
#include "algo/option_value.h"
#include "algo/text_output.h"
#include "algo/tumor_normal_samples.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "base/run_files.h"
#include "base/string_util.h"
#include "readdata/fa_handle.h"
#include "readdata/read_cache.h"
#include "readdata/read_flag_filter.h"
#include "readdata/sam_header.h"

namespace {

// The constructor passes only an entry's name on to parseOption, so each name here has to match a
// branch there letter for letter. The order of the entries carries no meaning for parsing, but the
// null entry has to stay last.
const OptionSpec kTncnvOptions[] = {
    {"tumor_sample", 1, 0, "Tumor sample name"},
    {"normal_sample", 1, 0, "Normal sample name"},
    {"debug", 1, 0, nullptr},
    {"tan_normal", 1, 0, "Input tangent normal file for the tumor sample.", kInputFile},
    {"cnv", 1, 0, "Input CNV variant call result file for the tumor sample.", kInputFile},
    {"min_map_qual", 1, 0, "Minimum mapping quality (default: 30)"},
    {"min_base_qual", 1, 0, "Minimum base quality (default: 20)"},
    {"min_raw_reads", 1, 0, "Minimum number of reads at a locus (default: 15)"},
    {"pThresh", 1, 0, "p-value threshold for binomial test for heterozygous\nSNPs in the normal sample  (default: 0.05)"},
    {"no_merge_neutral", 0, 0, "Whether to merge neutral segments from the CNV result."},
    {"max_snp_iter", 1, 0, "Maximum number of iteration for SNP segmentation."},
    {"min_snp_width", 1, 0, "Mininum SNP segment width."},
    {"tumor_het", 1, 0, "Tumor pileup file.", kInputFile},
    {"num_copyratio_samples", 1, 0, "Number of copy ratio MCMC sampling iterations."},
    {"num_allelefraction_samples", 1, 0, "Number of allele fraction MCMC sampling iterations."},
    {"num_copyratio_burnin", 1, 0, "Number of copy ratio burn-ins to discard."},
    {"num_allelefraction_burnin", 1, 0, "Number of allele fraction burn-ins to discard."},
    {"copyratio_thresh", 1, 0, "Number of 95% credible interval widths to use for copy\nratio segment merging."},
    {"allelefraction_thresh", 1, 0,
     "Number of 95% credible interval widths to use for allele\nfraction segment merging."},
    {"segment_merging_iter", 1, 0, "Maximum number of similar segment merging iterations."},
    {"resample_after_iterations", 1, 0, "Number of iterations after which MCMC sampling is\nupdated."},
    {"read_flag_mask", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

constexpr const char kUsage[] =
    "Usage for %s: \n      driver -r reference.fasta -i input.bam [driver_options] \\\n         --algo %s "
    "[algo_options] output.tsv\n";
// Below the table: what the output name stands for.
constexpr const char kOutputNote[] =
    "\nThe output (output.tsv above) is a prefix PRE: the run writes PRE_normal.het,\n"
    "PRE_tumor.het, PRE.seg, PRE.af.param and PRE.cr.param.\n";

// True when the first line of path that is no comment is the header of
// CNV's segment calls, the --cnv input.
bool isSegmentCalls(const char* path) {
  // A file that cannot be opened counts as no match, so parseOption then passes on the error it
  // already has.
  FILE* f = fopen(path, "r");
  if (!f) return false;
  // The empty start value covers an empty file, where fgets stores nothing and the comparison
  // below fails. The buffer may be short because only the first 18 characters are compared; the
  // rest of a long header line is not needed.
  char line[64] = "";
  while (fgets(line, sizeof line, f) && line[0] == '#') {
    // A comment longer than the buffer goes on in the next read.
    while (!strchr(line, '\n') && fgets(line, sizeof line, f)) {
    }
  }
  fclose(f);
  return strncmp(line, "Sample\tChromosome\t", 18) == 0;
}

}  // namespace

TNcnv::TNcnv(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  baseIndexTable();
  OptionTable table;
  table.add(kTncnvOptions).firstPositional(kOutputPrefix);
  // Help ends here, before parsing and the checks, so it works without a reference, intervals or
  // an output name. An object built this way has none of its inputs set.
  if (context->mode == kModeHelp) {
    markHelpOnly();
    fprintf(stderr, kUsage, name_.c_str(), name_.c_str());
    table.printUsage(stderr, "Options for %s:\n", name_.c_str());
    fputs(kOutputNote, stderr);
    return;
  }
  // index receives the position of the matched entry in kTncnvOptions, and optarg holds its
  // argument. The loop has to run to its end before optind is used, which then points at the first
  // argument that is no option.
  for (int index = 0, c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c != 0) throw InvalidArgument(name_ + ": invalid option");
    parseOption(kTncnvOptions[index].name, optarg);
  }
  if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
  outputPath_ = argv[optind];
  if (!context->reference) throw InvalidArgument(name_ + ": missing reference");
  // Decides the source of the het sites for the whole run. Without a read cache they come from the
  // --tumor_het file in init, merge adds nothing and finish writes no het files.
  noReadInput_ = context->readCache == nullptr;
  for (const char* suffix : {".seg", ".af.param", ".cr.param"}) noteRunFile(nullptr, outputPath_ + suffix, kOutputFile);
  // The het files are written from the reads only.
  if (!noReadInput_)
    for (const char* suffix : {"_normal.het", "_tumor.het"}) noteRunFile(nullptr, outputPath_ + suffix, kOutputFile);
  if (tncnvDebug) {
    fprintf(stderr, "cmdline = %s.\n", context->commandLine.c_str());
    fprintf(stderr, "tumor_sample = %s.\n", tumorSample_.c_str());
    fprintf(stderr, "normal_sample = %s.\n", normalSample_.c_str());
  }
  intervals_ = context->intervals;
  if (!intervals_) throw InvalidArgument(name_ + ": missing interval list or bed file.");
  if (tumorSample_.empty() || normalSample_.empty())
    throw InvalidArgument(name_ + ": required to specify tumor and normal sample name.");
  // One sample for both would leave the tumor without reads (they count as
  // the normal's) and every allele fraction nan.
  if (tumorSample_ == normalSample_) {
    // Stays empty without read input, and the message then leaves out the list of samples. The
    // test of noReadInput_ also guards the dereference of a null readCache.
    std::vector<std::string> present;
    if (!noReadInput_) present = readGroupSampleNames(*context->readCache->header());
    throw InvalidArgument(name_ + ": " + sameSampleCause(tumorSample_, present) +
                          (present.empty() ? std::string() : "; " + samplesHeldText("the input", present)));
  }
  if (!tangentNormal_)
    throw InvalidArgument(name_ +
                          ": missing tangent normal input file; give it with --tan_normal: the tangent-normalized "
                          "coverage table that CNV writes (OUT.tn.tsv)");
  if (cnvPath_.empty()) throw InvalidArgument(name_ + ": missing CNV variant call input file");
  // A chain that records nothing would only fail after the whole run.
  auto checkChain = [&](int samples, int burnin, const char* samplesOption, const char* burninOption) {
    if (samples < 2) throw InvalidArgument(name_ + ": " + samplesOption + " must be at least 2");
    // A burn-in equal to the number of samples is refused too: discarding 100 of 100 would leave
    // nothing to record.
    if (burnin >= samples)
      throw InvalidArgument(name_ + ": " + burninOption + " must be below " + samplesOption);
  };
  checkChain(mcmc_.copyRatioSamples, mcmc_.copyRatioBurnin, "num_copyratio_samples", "num_copyratio_burnin");
  checkChain(mcmc_.alleleFractionSamples, mcmc_.alleleFractionBurnin, "num_allelefraction_samples",
             "num_allelefraction_burnin");
}

TNcnv::~TNcnv() = default;

// Called once per option in command-line order, so a repeated option overwrites the earlier value.
// Checks that involve two options belong in the constructor after the parse loop, since either may
// come first.
void TNcnv::parseOption(const char* option, const char* value) {
  const std::string o = option;
  // Whole numbers, worded as CNV's option values.
  constexpr OptionWording w = OptionWording::kSentence;
  auto integer = [&](int32_t lo = INT32_MIN) { return parseDecimalOption(name_, option, value, lo, INT32_MAX, w); };
  auto real = [&](double lo = -DBL_MAX) { return parseDoubleOption(name_, option, value, lo, DBL_MAX, w); };
  if (o == "tumor_sample") {
    tumorSample_ = value;
  } else if (o == "normal_sample") {
    normalSample_ = value;
  } else if (o == "debug") {
    tncnvDebug = integer();
  } else if (o == "tan_normal") {
    // The table is read during parsing, so a bad file stops the run before any other work. When
    // the file turns out to be the --cnv input, the reader's message is kept and the advice added
    // after it; otherwise the bare throw passes the original exception on unchanged.
    try {
      tangentNormal_ = readCoverageTable(value, true, CoverageValues::kLog2Ratios);
    } catch (const RuntimeError& e) {
      // --tan_normal and --cnv given the other's file.
      if (!isSegmentCalls(value)) throw;
      throw RuntimeError(std::string(e.what()) + " " + name_ + ": --tan_normal " + value +
                         " holds CNV's segment calls (Sample, Chromosome, Start, ...), the --cnv input, not the "
                         "tangent-normalized coverage table (contig, start, stop, name, then one column per sample; "
                         "CNV's OUT.tn.tsv): give that table with --tan_normal and the segment calls with --cnv");
    }
    tangentNormalPath_ = value;
  } else if (o == "cnv") {
    cnvPath_ = value;
  } else if (o == "min_map_qual") {
    minMapQual_ = parseDecimalOption(name_, option, value, 0, 255, w);
  } else if (o == "min_base_qual") {
    minBaseQual_ = parseDecimalOption(name_, option, value, 0, 255, w);
  } else if (o == "min_raw_reads") {
    minRawReads_ = integer(0);
  } else if (o == "pThresh") {
    pThresh_ = real();
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // as well.
    if (!(pThresh_ >= 0 && pThresh_ <= 1)) throw InvalidArgument("pThresh should be between 0 and 1.");
  } else if (o == "no_merge_neutral") {
    // The option takes no argument, so value is not read here.
    noMergeNeutral_ = true;
  } else if (o == "max_snp_iter") {
    maxSnpIter_ = integer();
    if (maxSnpIter_ < 1) throw InvalidArgument("Maximum SNP segmentation iteration has to be positive.");
  } else if (o == "min_snp_width") {
    minSnpWidth_ = integer();
    if (minSnpWidth_ < 1) throw InvalidArgument("Minimum SNP segmentation width has to be positive.");
  } else if (o == "tumor_het") {
    tumorHetPath_ = value;
  } else if (o == "num_copyratio_samples") {
    // The lower limit and the comparison with the burn-in wait for checkChain, which runs once
    // both numbers are known.
    mcmc_.copyRatioSamples = integer();
  } else if (o == "num_allelefraction_samples") {
    mcmc_.alleleFractionSamples = integer();
  } else if (o == "num_copyratio_burnin") {
    mcmc_.copyRatioBurnin = integer(0);
  } else if (o == "num_allelefraction_burnin") {
    mcmc_.alleleFractionBurnin = integer(0);
  } else if (o == "copyratio_thresh") {
    copyRatioThresh_ = real(0);
  } else if (o == "allelefraction_thresh") {
    alleleFractionThresh_ = real(0);
  } else if (o == "segment_merging_iter") {
    segmentMergingIter_ = integer(0);
  } else if (o == "resample_after_iterations") {
    resampleAfterIterations_ = integer();
  } else {
    // Reached by read_flag_mask, but also by any table entry that has no branch of its own, so a
    // new option needs its branch above this one. The current mask is passed in along with the new
    // text, unlike the other options, which ignore their former value.
    readDropMask_ = parseReadFlagMask(readDropMask_, value, baseDropMask_);
  }
}

// Null means that the contig has no targets. Otherwise the pointer leads into targetMap_ and is
// good only as long as that entry stays there.
const std::vector<IntervalRecord>* TNcnv::contigTargets(const char* contig) const {
  auto it = targetMap_.find(contig);
  return it == targetMap_.end() ? nullptr : &it->second;
}

void TNcnv::init() {
  Algo::init();
  TargetWeightMatrix& m = *tangentNormal_;
  int tumorColumn = -1;
  // The loop does not stop at a match, so the last column wins if a name occurs twice. -1 remains
  // when there is none.
  for (size_t c = 0; c < m.sampleNames.size(); ++c)
    if (tumorSample_ == m.sampleNames[c]) tumorColumn = static_cast<int>(c);
  if (tumorColumn < 0)
    throw InvalidArgument(name_ + ": Tumor sample is not found in the tangent norm input file. " +
                          samplesHeldText("The file " + tangentNormalPath_ + " (--tan_normal)",
                                          std::vector<std::string>(m.sampleNames.begin(), m.sampleNames.end())) +
                          ", not \"" + tumorSample_ + "\"");
  // Region text rather than a file has no targets: the pass would count
  // nothing and the model would fit a flat likelihood.
  if (!intervals_->getTargets(targetMap_) || targetMap_.empty())
    throw InvalidArgument(name_ +
                          ": --interval yields no targets: region text has none; give the capture targets as a "
                          "BED or interval-list file");
  // The order of these steps matters. regroupTargets fills targetList_ from the rows as read,
  // selectTargets applies that list to the matrix, and only then are the tumor's values and the
  // probes taken, so that both follow the same row order when the CNV segments are read against
  // them.
  regroupTargets();
  m.selectTargets(targetList_);
  const std::unique_ptr<double[]> values = m.columnValues(tumorColumn);
  cnvSegments_ = Segments::readTable(tumorSample_, cnvPath_, probesOf(m.targets), values.get());
  if (noReadInput_) {
    if (tumorHetPath_.empty())
      throw InvalidArgument("Failed to specify input tumor HET pileup file, with no tumor/normal BAM input files.");
    // Sites on a contig the reference lacks would fall outside every segment,
    // and sites out of its order would be counted into the wrong ones.
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    context_->reference->getContigs(contigs, positions);
    ContigRanks ranks;
    // The size is read before the insertion, so the first contig of the reference gets rank 0, the
    // second 1 and so on.
    for (const Contig& c : contigs) ranks.emplace(c.name, static_cast<uint32_t>(ranks.size()));
    tumorHets_ = readHetPileup(tumorHetPath_, &ranks);
    // checkSamples must not run on this path, since it dereferences the read cache, which is null
    // here.
    return;
  }
  checkSamples();
}

// Lists the rows contig by contig in reference order. Rows on chr2, chr2, chr1 with a reference of
// chr1, chr2 give the chr1 row and then the two of chr2. Contigs that the reference lacks are
// dropped. The copy stops at the first change of contig, so the table has to keep the rows of a
// contig together.
void TNcnv::regroupTargets() {
  const std::vector<const IntervalRecord*>& rows = tangentNormal_->targets;
  // Maps each contig to the row where it first appears; try_emplace leaves an existing entry
  // alone. The transparent std::less<> allows the lookup by string_view below without building a
  // string.
  std::map<std::string, size_t, std::less<>> firstRow;
  for (size_t i = 0; i < rows.size(); ++i)
    if (i == 0 || std::strcmp(rows[i]->contig, rows[i - 1]->contig) != 0) firstRow.try_emplace(rows[i]->contig, i);
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> positions;
  context_->reference->getContigs(contigs, positions);
  targetList_.clear();
  for (const Contig& contig : contigs) {
    auto it = firstRow.find(std::string_view(contig.name));
    if (it == firstRow.end()) continue;
    for (size_t i = it->second; i < rows.size() && std::strcmp(rows[i]->contig, contig.name) == 0; ++i)
      targetList_.push_back(rows[i]);
  }
}

// Needs a read cache. It first makes sure that the header holds both names and then fills
// sampleRoles_, which is indexed by the header's sample numbers.
void TNcnv::checkSamples() {
  const SamHeader& header = *context_->readCache->header();
  bool tumor = false, normal = false;
  for (const char* s : header.samples) {
    tumor = tumor || tumorSample_ == s;
    normal = normal || normalSample_ == s;
  }
  // Which names the inputs hold.
  std::vector<std::string> present(header.samples.begin(), header.samples.end());
  if (tumor && !normal)
    throw InvalidArgument("Normal sample not found in the input BAM file. " + samplesHeldText("The input", present) +
                          ", not \"" + normalSample_ + "\"");
  // The case of only the normal missing has been dealt with above, so the tumor is missing
  // whenever this throws. If both are missing, the message names the tumor.
  if (!tumor || !normal)
    throw InvalidArgument("Tumor sample not found in the input BAM file. " + samplesHeldText("The input", present) +
                          ", not \"" + tumorSample_ + "\"");
  // Samples that are neither the tumor nor the normal keep this default. An input may hold more
  // samples than the two named.
  sampleRoles_.assign(header.samples.size(), kOtherSample);
  for (const auto& [sample, number] : header.sampleNumbers) {
    // A number outside the list would write beyond the vector, so such an entry is passed over.
    if (number < 0 || static_cast<size_t>(number) >= sampleRoles_.size()) continue;
    // The normal name is compared first: one name for both counts as normal.
    sampleRoles_[static_cast<size_t>(number)] =
        sample == normalSample_ ? kNormalSample : sample == tumorSample_ ? kTumorSample : kOtherSample;
  }
}

void TNcnv::merge(const Shard&, Algo::Result* result) {
  // Ownership is taken before anything else, so the result is freed on the early return and also
  // when an insert throws.
  std::unique_ptr<Algo::Result> owned(result);
  if (noReadInput_) return;
  // The cast is unchecked, so the engine that createEngine returns has to produce results of this
  // type.
  auto* r = static_cast<TNcnv::Result*>(result);
  // Sites are appended in the order of the calls, whatever shard they come from; finish has them
  // sorted before they are segmented.
  normalHets_.insert(normalHets_.end(), r->normal.begin(), r->normal.end());
  tumorHets_.insert(tumorHets_.end(), r->tumor.begin(), r->tumor.end());
  nonReferencePairs_ += r->nonReferencePairs;
}

void TNcnv::finish() {
  // The het files take their names only with the model's files, so that a
  // failed run leaves none of them.
  TextOutput normalHet, tumorHet;
  if (!noReadInput_) {
    // The normal file is complete before the tumour file is opened.
    writeHetFile(outputPath_ + "_normal.het", normalHets_, true, name_, "Failed to create normal pileup output file ",
                 normalHet);
    writeHetFile(outputPath_ + "_tumor.het", tumorHets_, false, name_, "Failed to create tumor pileup output file ",
                 tumorHet);
  }
  if (nonReferencePairs_ > 0)
    fprintf(stderr,
            "%s: %" PRIu64 " het sites of the normal have two non-reference alleles; the larger stands for the "
            "reference in the het files.\n",
            name_.c_str(), nonReferencePairs_);
  // Only a warning: the run goes on without tumor sites. The string built for the file name lasts
  // until the end of the whole statement, so its c_str() is valid throughout the fprintf.
  if (tumorHets_.empty())
    fprintf(stderr, "Warning: %s: no tumor het site%s: allele fractions cannot be estimated (MAF nan).\n",
            name_.c_str(), noReadInput_ ? (" in " + tumorHetPath_).c_str() : "");
  // Has to happen before joinSegments, which takes the CNV segments as they are at that point.
  if (!noMergeNeutral_) cnvSegments_->mergeNeutral();
  // These calls build on one another. The site records are made after the sort so that they follow
  // the sorted sites, which segments refer to by index. The diagnostic place has to be known
  // before segmentSnps, which can write debug files.
  alleleFraction_.setInputSites(tumorHets_);
  alleleFraction_.setDiagnosticPlace(context_->tempDir, outputPath_);
  alleleFraction_.sortHetSites();
  alleleFraction_.buildSiteRecords();
  if (tncnvDebug) fprintf(stderr, "Performing SNP segmentation.\n");
  alleleFraction_.segmentSnps(maxSnpIter_);
  if (tncnvDebug) {
    const Segments* snp = alleleFraction_.segmentation();
    fprintf(stderr, "Number of SNP segments: %zu.\n", snp ? snp->segments().size() : size_t{0});
    fprintf(stderr, "Merging SNP and CNV segments.\n");
  }
  // alleleFraction_ owns this object and replaces it in each segmentation pass, so it is fetched
  // after segmentSnps has returned. A further pass would leave snpSegments_ pointing at a deleted
  // object.
  snpSegments_ = alleleFraction_.segmentation();
  std::vector<JointSegment> pieces = joinSegments(alleleFraction_, *cnvSegments_);
  for (JointSegment& piece : pieces) piece.updateBounds();
  // The list is moved in and the merged one comes back, so pieces has to be assigned again before
  // use. --min_snp_width sets the width that counts as small.
  pieces = mergeSmallSegments(alleleFraction_, std::move(pieces), minSnpWidth_);
  if (tncnvDebug) {
    fprintf(stderr, "Number of segments after initial merging: %zu.\n", pieces.size());
    fprintf(stderr, "Starts merging neighboring similar segments.\n");
  }
  // Four counts in a row: samples then burn-in for the copy ratio, followed by the same pair for
  // the allele fraction. A swapped pair would still compile. The modeller also holds a pointer to
  // alleleFraction_, which as a member outlives it.
  ACNVModeller modeller(pieces, &alleleFraction_, mcmc_.copyRatioSamples, mcmc_.copyRatioBurnin,
                        mcmc_.alleleFractionSamples, mcmc_.alleleFractionBurnin);
  // The similarity merge works on a fitted model, so the first fit comes before it; writing comes
  // last, once the merging and refitting have ended.
  modeller.firstFit();
  mergeSimilarAndRefit(modeller, copyRatioThresh_, alleleFractionThresh_, segmentMergingIter_,
                       resampleAfterIterations_);
  modeller.writeResults(outputPath_, tumorSample_, {normalHet.pending(), tumorHet.pending()});
}

// The engine gets a pointer to this object, so the object has to outlive the engines made from it.
Algo::Engine* TNcnv::createEngine(AlgoContext* context) { return new Engine(context, this); }

QV_REGISTER_ALGO("TNcnv", TNcnv)
