// ContaminationModel: options, checks and outputs, the engine that counts
// the reads at the population sites, the merge in genome order and the
// modelling in finish.
#include "algo/onco/contamination/contamination_model.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <cstdlib>
#include <cstring>

#include "algo/algo_builder.h"
#include "algo/onco/core/somatic_frame.h"
#include "algo/onco/core/somatic_read_walk.h"
#include "algo/option_value.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "base/string_util.h"
#include "readdata/fa_handle.h"
#include "readdata/read/read.h"
#include "readdata/read_cache.h"
#include "readdata/read_flag_filter.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"

// Estimates how much of a tumor sample's reads come from another person, working from base counts
// at common population sites. The constructor reads the options, refuses bad input and opens the
// outputs before a read is touched. Engines then take shards: start picks the contig, process
// selects the sites of a window and counts reads at them, and end hands the records over. merge
// appends those to two lists shared by the whole run, and finish filters them by depth, fits the
// models, checks the estimate and commits all tables together.
void requireOneOutput(const std::string& algo, int argc) {
  // optind is getopt's index of the first argument that is no option, so it means something only
  // after the options were read. With argc 5 it has to be 4.
  if (optind >= argc) throw InvalidArgument(algo + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(algo + ": extra argument after output");
}

namespace {

// The parser and the usage text both read this table, and the null name ends it. A new entry also
// needs a branch in applyOption, which passes over names it does not list.
const OptionSpec kOptions[] = {
    {"min_base_qual", 1, 0, nullptr},
    {"min_map_qual", 1, 0, "Minimum mapping quality (default: 50)"},
    {"vcf", 1, 'v', "Common population variant VCF file", kInputFile},
    {"min_af", 1, 0, "Minimum population allele frequency (default: 0.01)"},
    {"max_af", 1, 0, "Maximum population allele frequency (default: 0.2)"},
    {"tumor_sample", 1, 0, "Tumor sample name"},
    {"normal_sample", 1, 0, "Normal sample name. If not set, tumor-only mode is used"},
    {"min_depth", 1, 0, nullptr},
    {"tumor_pileup", 1, 0, nullptr, kOutputFile},
    {"normal_pileup", 1, 0, nullptr, kOutputFile},
    {"tumor_segments", 1, 0, "Output minor allele frequency segmentation file", kOutputFile},
    {"read_flag_mask", 2, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Bits the read_flag_mask option cannot clear or set.
constexpr uint32_t kFixedFlagBits = 0x7F0204;

}  // namespace

// Sorts the estimate into three outcomes: 0.03 gives empty text, 0.7 with a normal gives a
// warning, and 1.2 or -0.1 gives a refusal. NaN fails both comparisons of the fraction test and is
// refused too.
EstimateCheck checkEstimate(const std::string& algo, const std::string& tumor, const std::string& normal,
                            double contamination) {
  EstimateCheck check;
  const bool paired = !normal.empty();
  // A fraction of reads is below 1; the estimate leaves [0, 1) when the
  // genotypes are not the counted sample's (a normal of another person: its
  // homozygous sites are anything in the tumor). Short of 1 the same pair
  // still gives 0.9 and more: most reads would then be another person's.
  // Such a table passes for a result until TNfilter reads it.
  const bool fraction = contamination >= 0 && contamination < 1;
  // The one-half limit holds for pairs only: 0.7 without a normal returns here with empty text, as
  // does exactly 0.5 with one.
  if (fraction && !(paired && contamination > 0.5)) return check;
  check.refuse = !fraction;
  check.text = algo + ": the contamination estimated for tumor sample " + tumor;
  if (paired) check.text += " with normal sample " + normal;
  // Ten digits keep a figure just past the limit readable: 1.000000001 would show as 1 with plain
  // %g.
  check.text += " is " + printfString("%.10g", contamination);
  check.text += fraction ? ", above one half (most of the tumor's reads would be another person's): "
                         : ", not a fraction in [0, 1): ";
  check.text += paired ? "the normal is likely from another individual than the tumor (a sample swap); give the "
                         "tumor's matched normal"
                       : "its reads at the population sites fit no contaminated sample of one person";
  return check;
}

ContaminationModel::ContaminationModel(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  // Help returns before any check, so it works without inputs and opens no output.
  if (context->mode == kModeHelp) {
    printUsage();
    markHelpOnly();
    return;
  }
  OptionTable table;
  table.add(kOptions);
  for (const auto& [option, value] : collectOptionList(name_, table, argc, argv)) applyOption(option, value.c_str());
  requireOneOutput(name_, argc);
  outputPath_ = argv[optind];
  // Has to come before findSamples and openPopulation, which use the read cache and the reference
  // without a null test of their own.
  requireReferenceAndReads(name_, *context);
  if (tumorSample_.empty()) throw InvalidArgument(name_ + ": Missing tumor sample name");
  if (vcfPath_.empty()) throw InvalidArgument(name_ + ": Germline population vcf (--vcf or -v) is required.");
  // The band is open at both ends, so equal limits would hold no site. The negated form refuses
  // NaN as well.
  if (!(minAF_ < maxAF_)) {
    throw InvalidArgument(
        formatErrorMessage("%s: max_af %g has to be larger than min_af %g\n", name_.c_str(), maxAF_, minAF_));
  }
  findSamples();
  // Opened now so that a bad path fails before the reads; committed in finish.
  if (!tumorPileupPath_.empty()) openOutput(tumorPileup_, tumorPileupPath_);
  // Without a normal sample the path is ignored and the table stays closed, which writePileupTable
  // takes as nothing to do.
  if (!normalSample_.empty() && !normalPileupPath_.empty()) openOutput(normalPileup_, normalPileupPath_);
  if (!segmentsPath_.empty()) openOutput(segmentationTable_, segmentsPath_);
  openOutput(contaminationTable_, outputPath_);
  openPopulation();
}

// Defined here because the header only forward-declares VCFCache, and destroying the unique_ptr
// needs the complete type.
ContaminationModel::~ContaminationModel() = default;

void ContaminationModel::printUsage() const {
  fprintf(stderr,
          "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s "
          "[algo_options] output_contamination.tsv\n\n",
          name_.c_str(), name_.c_str());
  OptionTable table;
  table.add(kOptions);
  table.printUsage(stderr, "Options for %s:\n", name_.c_str());
  fputs("\nThe output's row: sample, contamination (the fraction of the tumor's reads\n"
        "from another person) and error (the standard error of that estimate; 1 when\n"
        "no site could be used).\n",
        stderr);
}

// Each value is checked on its own here; rules that join several options, such as min_af below
// max_af, wait in the constructor until all are read.
void ContaminationModel::applyOption(const std::string& o, const char* v) {
  constexpr OptionWording w = OptionWording::kSentence;
  if (o == "min_base_qual") {
    minBaseQual_ = parseIntOption(name_, o.c_str(), v, 0, 255, w);
  } else if (o == "min_map_qual") {
    minMapQual_ = parseIntOption(name_, o.c_str(), v, 0, 255, w);
  } else if (o == "vcf") {
    vcfPath_ = v;
  } else if (o == "min_af") {
    minAF_ = parseDoubleOption(name_, o.c_str(), v, 0, 1, w);
  } else if (o == "max_af") {
    maxAF_ = parseDoubleOption(name_, o.c_str(), v, 0, 1, w);
  } else if (o == "tumor_sample") {
    tumorSample_ = v;
  } else if (o == "normal_sample") {
    normalSample_ = v;
  } else if (o == "min_depth") {
    minDepth_ = parseIntOption(name_, o.c_str(), v, 0, INT32_MAX, w);
  } else if (o == "tumor_pileup") {
    tumorPileupPath_ = v;
  } else if (o == "normal_pileup") {
    normalPileupPath_ = v;
  } else if (o == "tumor_segments") {
    segmentsPath_ = v;
  } else if (o == "read_flag_mask") {
    // The value must be attached (--read_flag_mask=VALUE): a bare option would
    // silently keep the default.
    if (*v == '\0') throw InvalidArgument(formatErrorMessage("%s: Invalid value \"%s\"\n", "read_flag_mask", v));
    readFlagMask_ = parseReadFlagMask(readFlagMask_, v, kFixedFlagBits);
  }
}

// One matching read group is enough for a sample. A group without a sample name counts as empty
// text, which cannot match because the constructor has already refused an empty tumor name.
void ContaminationModel::findSamples() {
  bool tumorFound = false, normalFound = false;
  for (const ReadGroupRecord& rg : context_->readCache->header()->readGroups) {
    const std::string sample = rg.sample ? rg.sample : "";
    if (sample == tumorSample_) {
      // A normal named like the tumor always ends in this branch, so normalFound stays false and
      // the run is refused. countRead needs the names to differ, as it stops at the first match.
      tumorFound = true;
    } else if (!normalSample_.empty() && sample == normalSample_) {
      normalFound = true;
    }
  }
  const SamHeader& header = *context_->readCache->header();
  if (!tumorFound)
    throw InvalidArgument(name_ + ": Tumor sample name not found: " + tumorSample_ + ". " +
                          samplesHeldText("The bam file", readGroupSampleNames(header)));
  if (!normalSample_.empty() && !normalFound)
    throw InvalidArgument(name_ + ": Normal sample name not found: " + normalSample_ + ". " +
                          (normalSample_ == tumorSample_
                               ? std::string("The normal must be another sample than the tumor")
                               : samplesHeldText("The bam file", readGroupSampleNames(header))));
}

void ContaminationModel::openOutput(TextOutput& output, const std::string& path) {
  // A nonzero result is an errno value, which strerror turns into the reason shown.
  if (int err = output.tryOpen(path)) throw InvalidArgument(name_ + ": cannot open file " + path + ", " + strerror(err));
}

void ContaminationModel::openPopulation() {
  population_ = std::make_unique<VCFCache>(vcfPath_, GenomeIndex::Param());
  population_->readHeader(populationHeader_);
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> numbers;
  context_->reference->getContigs(contigs, numbers);
  if (!population_->checkHeaderContigs(populationHeader_, contigs, numbers, true))
    throw InvalidArgument(name_ + ": contigs in vcf " + vcfPath_ + " are not compatible with the reference");
  // A file without contig lines (or with other names in its records) would
  // give no site at all, and a table that looks like a clean sample.
  std::set<std::string> named;
  for (const auto& [assembly, group] : populationHeader_.getContigs())
    for (const Contig& c : group) named.insert(c.name);
  for (const Contig& c : population_->contigs()) named.insert(c.name);
  const auto onReference = [&](const std::string& n) { return numbers.count(n) != 0; };
  // One shared contig is enough. The emptiness test has to come first: none_of is true for an
  // empty set, and the message reads the first name.
  if (!named.empty() && std::none_of(named.begin(), named.end(), onReference))
    throw InvalidArgument(name_ + ": population vcf " + vcfPath_ + " shares no contig with the reference (" +
                          *named.begin() + " is not a reference contig)");
  const char *number = nullptr, *type = nullptr, *description = nullptr;
  // Only the header's declaration is tested here; a value that is no number shows up later, site
  // by site, in alleleFrequency.
  if (!populationHeader_.getInfo("AF", &number, &type, &description))
    throw InvalidArgument(name_ + ": Population VCF file  " + vcfPath_ + " does not contain AF INFO field.");
}

// The engine keeps a plain pointer to this model and reads its options through it, so the model
// has to outlive its engines.
Algo::Engine* ContaminationModel::createEngine(AlgoContext* context) { return new Engine(context, this); }

// Takes ownership of the result. Records are appended in call order and never sorted, so shards
// have to arrive in genome order for the segmentation by contig.
void ContaminationModel::merge(const Shard&, Algo::Result* result) {
  std::unique_ptr<Result> r(&dynamic_cast<Result&>(*result));
  tumorRecords_.insert(tumorRecords_.end(), std::make_move_iterator(r->tumor.begin()),
                       std::make_move_iterator(r->tumor.end()));
  normalRecords_.insert(normalRecords_.end(), std::make_move_iterator(r->normal.begin()),
                        std::make_move_iterator(r->normal.end()));
}

void ContaminationModel::finish() {
  // The raw tables go first because filterByDepth below removes records from these same lists.
  writePileupTable(tumorPileup_, name_, tumorSample_, tumorRecords_);
  writePileupTable(normalPileup_, name_, normalSample_, normalRecords_);
  // Remembered before the filter, so that the warning below can tell a sample with no sites from
  // one that lost them all to the depth limits.
  const bool tumorSites = !tumorRecords_.empty(), normalSites = !normalRecords_.empty();
  // With a minimum of 10, a median of 40 and a mean of 42, the limits are max(0.5 x 40, 10) = 20
  // and 3 x 42 = 126; depths of exactly 20 or 126 are dropped.
  filterByDepth(tumorRecords_, minDepth_, meanDepthFactor_, medianDepthFactor_);
  filterByDepth(normalRecords_, minDepth_, meanDepthFactor_, medianDepthFactor_);
  Contamination tumor(tumorRecords_);
  tumor.fitSegments();
  double contamination = 0, error = 0;
  if (!normalSample_.empty()) {
    Contamination normal(normalRecords_);
    normal.fitSegments();
    // The normal supplies the genotypes and the tumor the counts. The result lands in the normal's
    // object although it describes the tumor. Both models need their segments fitted first.
    normal.estimate(tumor);
    contamination = normal.contamination, error = normal.error;
  } else {
    // Without a normal the tumor serves as both genotype source and count source.
    tumor.estimate(tumor);
    contamination = tumor.contamination, error = tumor.error;
  }
  const EstimateCheck check = checkEstimate(name_, tumorSample_, normalSample_, contamination);
  // Thrown before the commit, so a refused estimate leaves no table under its final name.
  if (check.refuse) throw InvalidArgument(check.text);
  if (!check.text.empty()) fprintf(stderr, "Warning: %s\n", check.text.c_str());
  writeContaminationTable(contaminationTable_.stream(), tumorSample_, contamination, error);
  // Error 1 is the estimate's "no site could be used": a table that reads
  // like a clean sample unless someone says why.
  if (error == 1) {
    // The lists are already filtered here. The normal is blamed only when it alone is empty; if
    // the tumor is empty, or both lists still hold sites, the tumor is named.
    const bool normalEmpty = !normalSample_.empty() && normalRecords_.empty();
    const bool tumorSide = tumorRecords_.empty() || !normalEmpty;
    const std::string& sample = tumorSide ? tumorSample_ : normalSample_;
    const bool empty = tumorSide ? tumorRecords_.empty() : normalEmpty;
    const bool hadSites = tumorSide ? tumorSites : normalSites;
    const char* cause = !empty     ? "no site was confidently homozygous"
                        : hadSites ? "no site passed the depth filter"
                                   : "no biallelic SNV site with AF in the allowed range lies under its reads";
    fprintf(stderr, "Warning: %s: no estimate from population vcf %s: for sample %s, %s\n", name_.c_str(),
            vcfPath_.c_str(), sample.c_str(), cause);
  }
  if (segmentationTable_.isOpen()) {
    // The segments are the tumor's in both modes, even when the estimate came from the normal's
    // model.
    writeSegmentationTable(segmentationTable_.stream(), tumorSample_, tumor.segmentation.segmentList,
                           tumor.minorAlleleFractions);
    segmentationTable_.complete(name_);
  }
  contaminationTable_.complete(name_);
  // The side tables take their names only with the contamination table, so
  // that a failed run leaves none of them.
  PendingOutput* outputs[] = {tumorPileup_.pending(), normalPileup_.pending(), segmentationTable_.pending(),
                              contaminationTable_.pending()};
  // The count has to match the array above, which also carries the entries of tables that were not
  // requested.
  commitTogether(outputs, 4);
}

// --- Engine ---------------------------------------------------------------------

ContaminationModel::Engine::Engine(AlgoContext* context, ContaminationModel* algo)
    : Algo::Engine(context, algo), model_(algo), header_(algo->populationHeader_) {
  // A copy for each engine, since setContig and load change the cache's state while other engines
  // may be on another contig.
  population_ = std::make_unique<VCFCache>(*algo->population_);
  // The order is fixed: index 0 is the tumor and 1 the normal, and the same index picks the slot
  // in Site::records.
  samples_.push_back(algo->tumorSample_);
  if (!algo->normalSample_.empty()) samples_.push_back(algo->normalSample_);
}

ContaminationModel::Engine::~Engine() = default;

void ContaminationModel::Engine::start() {
  Algo::Engine::start();
  // load and query take positions only, so the contig has to be set before the first process call
  // of a shard.
  population_->setContig(context_->shard.contig);
}

// Returning 0 is enough to drop a site, since the lower limit in process is strict and min_af
// cannot be negative.
double ContaminationModel::Engine::alleleFrequency(const VCFRecord& record) const {
  const auto it = record.info.find("AF");
  if (it == record.info.end() || it->second.empty()) return 0;
  const std::string& text = it->second.front();
  // "." is a missing value: the site has no frequency and is not kept.
  if (text == ".") return 0;
  // Leniently, as the resources are written: a leading number counts.
  char* end = nullptr;
  // Text such as 0.05x gives 0.05, while abc leaves end at the start of the text and is refused
  // below.
  const double value = strtod(text.c_str(), &end);
  if (end == text.c_str()) {
    throw InvalidArgument(model_->name() + ": AF value " + text + " of the site " + record.chrom + ":" +
                          std::to_string(record.pos + 1) + " in " + model_->vcfPath_ + " is not a number");
  }
  return value;
}

void ContaminationModel::Engine::process(uint32_t start, uint32_t end) {
  // Set from the unclipped end and ahead of the early returns, so a step without sites still moves
  // it on.
  windowStart_ = end;
  const uint32_t contigEnd = context_->currentContig ? context_->currentContig->end : end;
  end = std::min(end, contigEnd);
  if (start >= end) return;
  events_.clear();
  population_->load(static_cast<int32_t>(start), static_cast<int32_t>(end));
  population_->query(static_cast<int32_t>(start), static_cast<int32_t>(end), events_);
  if (events_.empty()) return;
  reads_.clear();
  // Fetched only once the window is known to have population records. With no reads at all the
  // window yields no records; with at least one, every kept site gets a record, even if its counts
  // stay 0.
  if (context_->readCache->getReads(start, end, model_->readFlagMask_, reads_) == 0) return;
  const size_t n = events_.size();
  for (size_t i = 0; i < n; ++i) {
    const VCFCacheEvent& e = *events_[i];
    // Two records at one position: neither is trusted.
    if ((i > 0 && events_[i - 1]->pos == e.pos) || (i + 1 < n && events_[i + 1]->pos == e.pos)) continue;
    // The window is half open: a site at end belongs to the next window and must not get a second
    // record here.
    if (e.pos < static_cast<int32_t>(start) || e.pos >= static_cast<int32_t>(end)) continue;
    const VCFRecord& r = copyVCFRecord(e, header_, record_);
    // Equal lengths rule out insertions and deletions: A to G passes, A to AT and AT to A do not.
    // A site with two alternates is dropped as well.
    if (r.alt.size() != 1 || r.ref.length != r.alt[0].length || r.ref.length == 0 || isSymbolicCode(r.alt[0])) continue;
    const double af = alleleFrequency(r);
    // Strict on both sides: with the defaults 0.01 and 0.2, a frequency of exactly 0.2 is left
    // out.
    if (!(model_->minAF_ < af && af < model_->maxAF_)) continue;
    // The map keeps sites sorted by position, which countRead needs for its forward sweep and the
    // records need for genome order.
    Site& site = sites_[static_cast<uint32_t>(e.pos)];
    site.ref = r.ref.bases[0];
    site.alt = r.alt[0].bases[0];
    for (size_t s = 0; s < samples_.size(); ++s) {
      site.records[s] = PileupRecord{context_->shard.contig, static_cast<uint32_t>(e.pos), af};
    }
  }
  if (sites_.empty()) return;
  // Runs after all sites are in place, because each read is swept over them once.
  for (Read* read : reads_) countRead(*read, start, end);
  for (auto& [position, site] : sites_) {
    // Both samples get the same sites in the same order here; the lists can differ only after
    // finish filters each by its own depths.
    tumor_.push_back(std::move(site.records[0]));
    if (samples_.size() > 1) normal_.push_back(std::move(site.records[1]));
  }
  // Leftover sites would be counted and handed over again in the next step.
  sites_.clear();
}

void ContaminationModel::Engine::countRead(Read& read, uint32_t start, uint32_t windowEnd) {
  const char* sample = read.readGroup && read.readGroup->sample ? read.readGroup->sample : nullptr;
  if (sample == nullptr) return;
  // Reads of samples other than the tumor and the normal match no name and are left out.
  size_t index = 0;
  while (index < samples_.size() && samples_[index] != sample) ++index;
  if (index == samples_.size()) return;
  // Limiting the read to the window lets one that spans two windows count in both, each time at
  // different sites.
  const uint32_t lo = std::max(read.pos, start), hi = std::min(read.end, windowEnd);
  auto site = sites_.lower_bound(lo);
  // Only a quick exit: a site exactly at hi gets through, and the bounds of the walked blocks
  // decide about it.
  if (site == sites_.end() || site->first > hi) return;
  uint32_t walkStart = start, walkEnd = windowEnd;
  // The walk's limits start as the window and are passed through this clip before the walk is set
  // up, so counting follows the clipped range.
  insertSizeClip(read, walkStart, walkEnd);
  CigarWalk walk;
  cigarWalkInit(read, walk, walkStart, walkEnd, kCigarKindMatch | kCigarKindDel);
  // Such a read is not dropped at once, because its sites still have to go into filtered_count.
  const bool lowMapq = read.mapq < model_->minMapQual_;
  const char* bases = nullptr;
  const uint8_t* quals = nullptr;
  // Sites and blocks both ascend, so the iterator only moves forward and a read counts at most
  // once per site.
  while (site != sites_.end() && cigarWalkNext(read, walk)) {
    while (site != sites_.end() && site->first < walk.refStart) ++site;
    for (; site != sites_.end() && site->first < walk.refEnd; ++site) {
      PileupRecord& r = site->second.records[index];
      // Comes before the base lookup because a deletion has no base in the read to look at.
      if (lowMapq || walk.kind == kCigarKindDel) {
        ++r.filtered_count;
        continue;
      }
      // Fetched at the first site that needs a base, so a read with only filtered sites never asks
      // for them.
      if (bases == nullptr) {
        bases = read.getSeq();
        quals = read.getQual();
      }
      // For a block starting at reference 1000 and read base 5, site 1003 is read base 1003 - 1000
      // + 5 = 8. The loops above ensure the site is not before the block, so the unsigned
      // subtraction cannot wrap.
      const uint32_t offset = site->first - walk.refStart + walk.queryStart;
      // A base below the limit goes into no count at all, not even filtered_count.
      if (quals[offset] < model_->minBaseQual_) continue;
      const char base = bases[offset];
      if (base == site->second.ref) {
        ++r.ref_count;
      } else if (base == site->second.alt) {
        ++r.alt_count;
      } else if (base != 'N') {
        ++r.other_alt_count;
      }
    }
  }
}

// Passes ownership of the new result to the caller; merge is where it is taken up and freed.
Algo::Result* ContaminationModel::Engine::end() {
  auto* result = new Result;
  result->tumor = std::move(tumor_);
  result->normal = std::move(normal_);
  // A moved-from vector has no guaranteed content, so clearing makes sure that the next shard
  // starts empty.
  tumor_.clear();
  normal_.clear();
  return result;
}

QV_REGISTER_ALGO("ContaminationModel", ContaminationModel)
