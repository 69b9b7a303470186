#include "algo/qcal/qual_cal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <list>

#include "algo/algo_builder.h"
#include "algo/option_value.h"
#include "algo/qcal/read_qual_cal.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "base/output_file.h"
#include "base/run_files.h"
#include "base/text_parse.h"
#include "readdata/fa_handle.h"
#include "readdata/iohandle/genome_index.h"
#include "readdata/read/read.h"
#include "readdata/read_cache.h"
#include "readdata/read_flag_filter.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"

namespace {

const OptionSpec kQualCalOptions[] = {
    {"known_sites", 1, 'k', "VCF file of known polymorphic sites", kInputFile},
    {"merge", 0, 0, nullptr},
    {"plot", 0, 0, "Plot mode"},
    {"chunk_size", 1, 0, nullptr},
    {"cycle_val_max", 1, 0, "Maximum value allowed for cycle"},
    {"before", 1, 0, "'before' calibration table (plot mode only)", kInputFile},
    {"after", 1, 0, "'after' calibration table (plot mode only)", kInputFile},
    {"qcal", 1, 0, nullptr, kInputFile},
    {"read_flag_mask", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

constexpr int32_t kMaxCycleLimit = 10000;

std::atomic<int64_t> instanceCounter{0};

}  // namespace

QualCal::QualCal(AlgoContext* context, int argc, char** argv)
    : Algo(context, argc, argv), instance_(instanceCounter++) {
  OptionTable table;
  table.add(kQualCalOptions);
  const char* name = name_.c_str();
  if (context->mode == kModeHelp) {
    fprintf(stderr,
            "Usage for %s (calibration mode):\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
            "         --algo %s [algo_options] output.txt\nor in plot mode,\n"
            "  driver --algo %s --plot [plot_options] plot.txt\n\n",
            name, name, name);
    table.printUsage(stderr, "Options for %s:\n", name);
    markHelpOnly();
    return;
  }
  supportedModes_ |= 1u << kModeShardedTraversal | 1u << kModeNonTraversal;
  std::string before, after, qcal;
  int index = 0;
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    const std::string option = c == 'k' ? "known_sites" : c == 0 ? kQualCalOptions[index].name : "";
    if (option.empty()) throw InvalidArgument(name_ + ": unknown option");
    if (option == "known_sites") {
      if (!checkVcfContigs(context->reference, optarg, false))
        throw InvalidArgument(name_ + ": Contigs in vcf " + optarg + " are not compatible with reference");
      knownSitesPaths_.emplace_back(optarg);
    } else if (option == "merge") {
      merge_ = true;
    } else if (option == "plot") {
      plot_ = true;
    } else if (option == "chunk_size") {
      chunkSize_ = parseDecimalOption(name_, "chunk_size", optarg);
    } else if (option == "cycle_val_max") {
      int64_t value = 0;
      // Bounded like the tables' maximum_cycle_value: the count arrays grow with it.
      if (parseWholeInt64(optarg, 1, kMaxCycleLimit, value) != 0)
        throw InvalidArgument(name_ + ": cycle_val_max " + optarg + " is out of range [1, 10000]");
      counts_.setMaxCycle(static_cast<int>(value));
    } else if (option == "before") {
      before = optarg;
    } else if (option == "after") {
      after = optarg;
    } else if (option == "qcal") {
      qcal = optarg;
    } else if (option == "read_flag_mask") {
      readFlagMask_ = parseReadFlagMask(readFlagMask_, optarg, kLockedFlagBits);
    }
  }
  std::vector<std::string> rest(argv + optind, argv + argc);
  if (rest.empty()) throw InvalidArgument(name_ + ": missing output file");
  if (!merge_ && rest.size() > 1) throw InvalidArgument(name_ + ": extra argument after output");
  output_ = rest[0];

  if (context->mode == kModeNonTraversal) {
    if (!merge_ && !plot_)
      throw InvalidArgument(name_ + ": --merge or --plot option is expected, or missing input reference and bam files");
    if (merge_ && plot_) throw InvalidArgument(name_ + ": --merge and --plot options are mutally exclusive");
    if (merge_) {
      if (rest.size() < 2) throw InvalidArgument(name_ + ": no partial files for merge");
      refuseRepeatedParts(name_, std::vector<std::string>(rest.begin() + 1, rest.end()));
      counts_.mergePartials(name_, std::vector<std::string>(rest.begin() + 1, rest.end()), output_);
    } else {
      if (!before.empty()) plotTables_.emplace_back(before, "Before");
      if (!after.empty()) plotTables_.emplace_back(after, "After");
      if (!qcal.empty()) plotTables_.emplace_back(qcal, "QCal");
      if (plotTables_.empty()) throw InvalidArgument(name_ + ": no input for plot");
    }
    return;
  }
  if (merge_) throw InvalidArgument(name_ + ": --merge must not have input reference or bam files");
  if (plot_) throw InvalidArgument(name_ + ": --plot must not have input reference or bam files");
  if (!context->reference) {
    if (context->readCache) throw InvalidArgument(formatErrorMessage("%s: Missing reference", name));
    throw InvalidArgument(formatErrorMessage("%s: Missing reference and bam input", name));
  }
  if (!context->readCache) throw InvalidArgument(formatErrorMessage("%s: Missing bam input", name));
  const SamHeader* header = context->readCache->header();
  if (header->readGroups.empty()) {
    fprintf(stderr, "%s: No read group in input bam files, skipped\n", name);
    return;
  }
  for (const ReadGroupRecord& rg : header->readGroups) {
    if (rg.platform)
      counts_.getRGId(rg.id, rg.platformUnit, rg.platform, true);
    else
      fprintf(stderr, "%s: No platform information for read group %s, ignored\n", name, rg.id);
  }
  if (knownSitesPaths_.empty())
    fprintf(stderr, "%s: Missing VCF file of known polymorphic sites, this may lead to inaccurate results\n", name);
  for (const std::string& path : knownSitesPaths_)
    knownSites_.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param()));
}

QualCal::~QualCal() = default;

void QualCal::merge(const Shard&, Result* result) { delete result; }

Algo::Engine* QualCal::createEngine(AlgoContext* context) { return new Engine(context, this); }

void QualCal::countReads(const CountChunk& chunk, Read* const* reads, size_t n) {
  // Each thread counts into its own copy, owned by the thread and merged in finish.
  thread_local std::vector<std::unique_ptr<AlignQualBase>> threadCounts;
  const size_t slot = static_cast<size_t>(instance_);
  if (threadCounts.size() <= slot) threadCounts.resize(static_cast<size_t>(instanceCounter.load()));
  if (!threadCounts[slot]) {
    threadCounts[slot] = std::make_unique<AlignQualBase>(counts_);
    std::lock_guard<std::mutex> lock(countsLock_);
    engineCounts_.push_back(threadCounts[slot].get());
  }
  countChunkReads(*threadCounts[slot], chunk, reads, n);
}

void QualCal::finish() {
  if (plot_) {
    writePlot();
    return;
  }
  std::lock_guard<std::mutex> lock(countsLock_);
  for (AlignQualBase* copy : engineCounts_) counts_.merge(*copy);
  const bool partial = context_->mode == kModeShardedTraversal;
  counts_.writeTable(output_, partial, partial ? runShardRanges(context_) : PartRanges());
}

void QualCal::writePlot() {
  std::string text = "ReadGroup,CovariateValue,CovariateName,EventType,Observations,Errors,EmpiricalQuality,"
                     "AverageReportedQuality,Accuracy,Recalibration\n";
  for (const auto& [path, label] : plotTables_) {
    ReadQualCal table(path, true);
    table.loadTable(false);
    table.writePlotRows(text, label.c_str());
  }
  PendingOutput pending(output_);
  FILE* file = fopen(pending.path().c_str(), "w");
  if (!file) throw RuntimeError(formatErrorMessage("Failed to open file %s: %s\n", output_.c_str(), strerror(errno)));
  bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
  ok = fflush(file) == 0 && ok;
  ok = fclose(file) == 0 && ok;
  if (!ok) throw RuntimeError(formatErrorMessage("Failed to write to file %s: %s\n", output_.c_str(), strerror(errno)));
  pending.commit();
}

// --- Engine -------------------------------------------------------------------

QualCal::Engine::Engine(AlgoContext* context, QualCal* algo) : Algo::Engine(context, algo) {
  const SamHeader* header = context->readCache ? context->readCache->header() : nullptr;
  if (header) {
    readGroupMap_.assign(header->readGroups.size(), -1);
    for (const ReadGroupRecord& rg : header->readGroups)
      readGroupMap_[static_cast<size_t>(rg.index)] = algo->counts().findRGId(rg.id, rg.platformUnit, rg.platform);
  }
  for (const auto& sites : algo->knownSites()) knownSites_.push_back(std::make_unique<VCFCache>(*sites));
}

QualCal::Engine::~Engine() = default;

void QualCal::Engine::start() {
  Algo::Engine::start();
  for (auto& sites : knownSites_) sites->setContig(context_->shard.contig);
}

void QualCal::Engine::process(uint32_t start, uint32_t end) {
  windowStart_ = end;
  const uint32_t lowest = countFrom(start);
  const uint32_t refBound = context_->currentContig->end;
  std::list<Read*> reads;
  context_->readCache->getReads(start, end, owner()->readFlagMask(), reads);
  kept_.clear();
  uint32_t a = end, b = start, r0 = end, r1 = start;
  int32_t maxOps = 0;
  for (Read* read : reads) {
    if (read->pos < lowest || read->mapq == 0 || read->mapq == 255) continue;
    PreparedCigar pc;
    const int ops = prepareReadCigar(*read, pc, refBound);
    if (ops == 0 || pc.gap) continue;
    kept_.push_back(read);
    a = std::min(a, read->pos);
    b = std::max(b, read->end);
    r0 = std::min(r0, pc.baqStart);
    r1 = std::max(r1, pc.baqEnd);
    maxOps = std::max(maxOps, ops);
  }
  if (a >= b) return;
  const uint32_t fetchStart = std::min(r0, a);
  const uint32_t fetchEnd = std::max(r1, b);
  reference_.assign(fetchEnd - fetchStart, 0);
  const int fetched = context_->reference->getSequence(context_->shard.contig, fetchStart, fetchEnd, reference_.data());
  if (fetched <= 0) return;
  const uint32_t c = std::min(b, fetchStart + static_cast<uint32_t>(fetched));

  siteMask_.clear();
  const int32_t q = a == 0 ? 0 : static_cast<int32_t>(a) - 1;
  std::vector<VCFCache::Event*> events;
  for (auto& sites : knownSites_) {
    sites->load(q, static_cast<int32_t>(c) + 1);
    events.clear();
    sites->query(q, static_cast<int32_t>(c) + 1, events);
    for (const VCFCache::Event* e : events) {
      const int32_t from = std::max(e->pos, q);
      const int32_t to = std::min(e->end, static_cast<int32_t>(c) + 1);
      if (from < to) siteMask_.emplace_back(from - static_cast<int32_t>(a), to - static_cast<int32_t>(a));
    }
  }

  CountChunk chunk;
  chunk.start = a;
  chunk.end = c;
  chunk.reference = reference_.data();
  chunk.referenceStart = fetchStart;
  chunk.referenceEnd = fetchStart + static_cast<uint32_t>(fetched);
  chunk.knownSites = siteMask_.data();
  chunk.knownSiteCount = siteMask_.size();
  chunk.maxOps = maxOps;
  chunk.refBound = refBound;
  chunk.readGroupMap = &readGroupMap_;
  const size_t n = kept_.size();
  const int32_t chunkSize = owner()->chunkSize();
  thread_coop* pool = context_->pool;
  if (chunkSize > 0 && static_cast<size_t>(chunkSize) < n && pool) {
    std::vector<std::future<void>> futures;
    for (size_t first = 0; first < n; first += static_cast<size_t>(chunkSize)) {
      const size_t count = std::min(static_cast<size_t>(chunkSize), n - first);
      Read* const* part = kept_.data() + first;
      QualCal* algo = owner();
      futures.push_back(pool->submit([algo, &chunk, part, count] { algo->countReads(chunk, part, count); }));
    }
    for (auto& f : futures) {
      pool->runTasks(0);
      f.wait();
    }
    for (auto& f : futures) f.get();
  } else {
    owner()->countReads(chunk, kept_.data(), n);
  }
}

QV_REGISTER_ALGO("QualCal", QualCal)
