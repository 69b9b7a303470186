/*
 * Turns the command line into the settings that the engines read back through their pointer to
 * this object. The constructor works in a fixed order: options, the one output path, the presence
 * of reference and input, then targets and known sites, and last the platforms of the read groups.
 * It throws at the first problem, so the engines do not start from half-checked settings. Help
 * mode prints the usage and returns before any of this, leaving the defaults in place.
 */
#include "algo/realigner/realigner.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/algo_builder.h"
#include "algo/option_value.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "base/string_util.h"
#include "readdata/fa_handle.h"
#include "readdata/read_cache.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"

namespace {

const OptionSpec kRealignerOptions[] = {
    {"known_sites", 1, 'k', "VCF file of known indel", kInputFile},
    {"chunk_size", 1, 0, nullptr},
    {"bam_compression", 1, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", 1, 0, nullptr},
    {"cram_write_options", 1, 0, "CRAM output options"},
    {"interval_list", 1, 0, "Interval list to create realign targets", kInputFile},
    {"max_isize_for_matefix", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Trace bits from dbglevel; set by every construction that finds it.
int gDebugLevel = 0;

}  // namespace

bool Realigner::isFlowPlatform(const char* platform) {
  // The match is exact and case-sensitive, so "IonTorrent" is not a flow platform, and a null name
  // gives false.
  return platform && (!strcmp(platform, "454") || !strcmp(platform, "LS454") || !strcmp(platform, "IONTORRENT"));
}

int Realigner::debugLevel() { return gDebugLevel; }

Realigner::Realigner(AlgoContext* context, int argc, char** argv)
    : ReadWriterAlgo(context, argc > 0 && argv[0] ? argv[0] : "Realigner") {
  setCommandLine(argc, argv);
  const char* name = name_.c_str();
  if (context->mode == kModeHelp) {
    markHelpOnly();
    OptionTable table;
    table.add(kRealignerOptions);
    fprintf(stderr,
            "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
            "         --algo %s [algo_options] output.bam\n\n",
            name, name);
    table.printUsage(stderr, "Options for %s:\n", name);
    return;
  }
  std::string intervalPath;
  OptionTable table;
  table.add(kRealignerOptions);
  int index = 0;
  int c;
  while ((c = table.parse(argc, argv, &index)) != -1) {
    if (c == 'k') {
      knownSiteFiles_.push_back(optarg);
      if (!checkVcfContigs(context->reference, optarg, false))
        throw InvalidArgument(name_ + ": Contigs in vcf " + optarg + " are not compatible with reference");
      continue;
    }
    if (c != 0) throw InvalidArgument("Realigner: unknown option");
    // An option without a short letter comes back as 0, and index then gives its row in
    // kRealignerOptions.
    const std::string option = kRealignerOptions[index].name;
    if (option == "chunk_size") {
      chunkSize_ = parseDecimalOption(name_, "chunk_size", optarg);
    } else if (option == "max_isize_for_matefix") {
      // A negative margin would shrink the window inside the shard.
      maxIsize_ = wholeIntOption(name_, option, optarg, 0);
    } else if (option == "bam_compression") {
      writerOptions_["bam_compression"] = bamCompressionOption(name_, optarg);
    } else if (option == "output_format") {
      outputFormat_ = optarg;
    } else if (option == "cram_write_options") {
      addCramWriteOptions(optarg, writerOptions_);
    } else if (option == "interval_list") {
      intervalPath = optarg;
    }
  }
  // optind now stands at the first argument that is no option, and exactly one must remain: with
  // argc 6, optind 5 is accepted and 4 is one too many.
  if (optind >= argc) throw InvalidArgument("Realigner: missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
  if (!context->reference) {
    if (!context->readCache) throw InvalidArgument(formatErrorMessage("%s: Missing reference and bam input", name));
    throw InvalidArgument(formatErrorMessage("%s: Missing reference", name));
  }
  if (!context->readCache) throw InvalidArgument(formatErrorMessage("%s: Missing bam input", name));
  outputFile_ = argv[optind];
  supportedModes_ |= 1u << kModeShardedTraversal;

  if (!intervalPath.empty()) loadTargets(intervalPath);
  for (const std::string& path : knownSiteFiles_)
    knownSites_.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param()));

  // Setting dbglevel to any value, even 0, also lets a context with intervals through; without the
  // variable intervals are refused.
  if (const char* level = getenv("dbglevel")) {
    gDebugLevel = atoi(level);
  } else if (context->intervals) {
    throw InvalidArgument(name_ + ": interval is not supported");
  }

  const SamHeader* header = context->readCache->header();
  if (header) {
    // One group of another platform, or with none, clears allFlowBased_, and one flow group sets
    // someFlowBased_: groups 454 and ILLUMINA give false and true. Without groups the defaults
    // stay, true and false.
    for (const ReadGroupRecord& rg : header->readGroups) {
      if (isFlowPlatform(rg.platform)) {
        someFlowBased_ = true;
      } else {
        allFlowBased_ = false;
      }
    }
  }
  if (!header || header->readGroups.empty())
    fprintf(stderr, "Realigner: no read group in the input, reads are written without realignment\n");
}

// Defined here because the header only forward-declares VCFCache, and destroying the unique_ptr
// members needs the full type.
Realigner::~Realigner() = default;

void Realigner::loadTargets(const std::string& path) {
  if (!targetList_.load(path.c_str())) throw RuntimeError(name_ + ": Failed to load interval list " + path);
  targetList_.merge();
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> positions;
  context_->reference->getContigs(contigs, positions);
  if (targetList_.checkContigs(contigs) < 1)
    throw RuntimeError(name_ + ": the contigs in target list don't match the reference");
  // Reached only when the list loaded and passed the contig check; the regions taken next come
  // from the merged intervals.
  targetsGiven_ = true;
  targetList_.getRegions(targets_);
}

Algo::Engine* Realigner::createEngine(AlgoContext* context) { return new Engine(context, this); }

QV_REGISTER_ALGO("Realigner", Realigner)
