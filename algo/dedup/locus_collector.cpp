#include "algo/dedup/locus_collector.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/algo_builder.h"
#include "algo/dedup/score_info.h"
#include "algo/option_value.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/output_file.h"
#include "base/option_table.h"
#include "base/tempfile.h"
#include "readdata/pending_vcf_index.h"
#include "readdata/read/read.h"
#include "readdata/read_cache.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_header.h"
#include "readdata/worker_vcf_writer.h"

namespace {

const OptionSpec kCollectorOptions[] = {
    {"readahead", 1, 0, nullptr},
    {"readbehind", 1, 0, nullptr},
    {"fun", 1, 0, "Function (default: score_info)"},
    {"pair_start_dist_thr", 1, 0, nullptr},
    {"score_info_reduce", 1, 0, nullptr},
    {"fixmate", 0, 0, nullptr},
    {"block_size", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

struct LocusEntry {
  Read* read;
  int32_t unclipped;
  int32_t mateContig;
  uint32_t orientation;
  int32_t ordinal;
};

bool sameKey(const LocusEntry& a, const LocusEntry& b) {
  return a.unclipped == b.unclipped && a.mateContig == b.mateContig && a.orientation == b.orientation;
}

}  // namespace

int32_t unclippedFivePrime(const Read& r) {
  int lead = 0;
  int trail = 0;
  r.getSoftClips(lead, trail);
  if (r.flag & 0x10) return static_cast<int32_t>(r.end) - 1 + trail;
  return static_cast<int32_t>(r.pos) - lead;
}

int32_t dedupScore(Read& r) {
  const uint8_t* q = r.getQual();
  int32_t s = 0;
  if (!q) return 0;
  for (int i = 0; i < r.seqLen; ++i)
    if (q[i] >= 15) s += q[i];
  return s;
}

bool mateIsFar(const Read& r, int32_t thr) {
  if (r.tid != r.mtid && r.tid >= 0 && r.mtid >= 0) return true;
  const int64_t d = int64_t{static_cast<int32_t>(r.pos)} - int64_t{static_cast<int32_t>(r.mpos)};
  return (d < 0 ? -d : d) >= thr;
}

bool readCollectOption(const std::string& algo, const std::string& option, const char* text, CollectParams& params) {
  // Windows stay below 2^30 so that twice the readahead is still an int.
  constexpr int32_t kMaxWindow = 1 << 30;
  const char* o = option.c_str();
  if (option == "readahead") {
    params.readahead = parseDecimalOption(algo, o, text, INT32_MIN, kMaxWindow - 1);
  } else if (option == "readbehind") {
    params.readbehind = parseDecimalOption(algo, o, text, INT32_MIN, kMaxWindow - 1);
  } else if (option == "pair_start_dist_thr") {
    params.pairStartDistThr = parseDecimalOption(algo, o, text, 0);
  } else if (option == "score_info_reduce") {
    params.scoreInfoReduce = parseDecimalOption(algo, o, text);
  } else if (option == "block_size") {
    parseDecimalOption(algo, o, text, 1);
  } else {
    return false;
  }
  return true;
}

void applyWindowDefaults(const std::string& algoName, int32_t& readahead, int32_t& readbehind) {
  if (readahead <= 0) readahead = 600;
  if (readbehind <= 0) {
    readbehind = 2 * readahead;
  } else if (readbehind < 2 * readahead) {
    // A shorter readbehind evicts reads, and the mates of near reads, before
    // the step that decides them.
    fprintf(stderr, "%s: readbehind %d is below twice the readahead, using %d\n", algoName.c_str(), readbehind,
            2 * readahead);
    readbehind = 2 * readahead;
  }
}

void writeScoreInfo(std::list<Read*>& reads, uint32_t lo, uint32_t hi, uint32_t mask, const CollectParams& params,
                    int fixmate, const std::vector<Contig>& contigs, WorkerVcfWriter& writer, std::string& text) {
  std::vector<LocusEntry> entries;
  entries.reserve(reads.size());
  int32_t ordinal = 0;
  for (Read* r : reads) {
    entries.push_back(LocusEntry{r, unclippedFivePrime(*r), r->mtid < 0 ? -1 : r->mtid,
                                 static_cast<uint32_t>((r->flag >> 4) & 3), ++ordinal});
  }
  std::sort(entries.begin(), entries.end(), [](const LocusEntry& a, const LocusEntry& b) {
    if (a.unclipped != b.unclipped) return static_cast<uint32_t>(a.unclipped) < static_cast<uint32_t>(b.unclipped);
    if (a.orientation != b.orientation) return a.orientation < b.orientation;
    if (a.mateContig != b.mateContig) return a.mateContig < b.mateContig;
    return a.ordinal < b.ordinal;
  });
  const bool reduce = fixmate == 0 && params.scoreInfoReduce != 0;
  const size_t n = entries.size();
  for (size_t i = 0; i < n; ++i) {
    const LocusEntry& e = entries[i];
    Read& r = *e.read;
    if (!(r.flag & 0x1) || r.masked(mask)) continue;
    // A mate without contig has nowhere to be filed; Dedup takes such a read as a fragment.
    if (e.mateContig < 0 || static_cast<size_t>(e.mateContig) >= contigs.size()) continue;
    if (!mateIsFar(r, params.pairStartDistThr)) continue;
    if (r.pos < lo || r.pos >= hi) continue;
    if (reduce && !((i > 0 && sameKey(entries[i - 1], e)) || (i + 1 < n && sameKey(entries[i + 1], e)))) continue;
    MateRecord m{e.unclipped, static_cast<int32_t>(r.end), dedupScore(r), static_cast<int32_t>(r.flagWord()),
                 e.ordinal};
    text.clear();
    formatScoreInfoLine(text, contigs[static_cast<size_t>(e.mateContig)].name, r.mpos + 1, m, r.name);
    writer.add(e.mateContig, static_cast<int32_t>(r.mpos + 1), text.data(), static_cast<int32_t>(text.size()));
  }
}

// --- Algo -----------------------------------------------------------------------

LocusCollector::LocusCollector(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  const char* name = name_.c_str();
  OptionTable table;
  table.add(kCollectorOptions);
  if (context->mode == kModeHelp) {
    markHelpOnly();
    fprintf(stderr,
            "Usage for %s:\n  driver -i input.bam [driver_options] \\\n"
            "         --algo %s --fun score_info [algo_options] score.txt[.gz]\n\n",
            name, name);
    table.printUsage(stderr, "Options for %s:\n", name);
    return;
  }
  if (context->intervals) throw InvalidArgument(name_ + ": interval not supported.");
  int index = 0;
  int c;
  bool fixmateFun = false;
  while ((c = table.parse(argc, argv, &index)) != -1) {
    if (c != 0) throw InvalidArgument(name_ + ": invalid option " + static_cast<char>(c));
    const std::string option = kCollectorOptions[index].name;
    if (readCollectOption(name_, option, optarg, params_)) continue;
    if (option == "fun") {
      if (!strcmp(optarg, "fixmate")) {
        fixmateFun = true;
      } else if (!strcmp(optarg, "score_info")) {
        fixmateFun = false;
      } else {
        throw InvalidArgument(name_ + ": unknown function " + optarg);
      }
    } else if (option == "fixmate") {
      fixmate_ += 1;
    }
  }
  if (fixmateFun) fixmate_ += 2;
  readMask_ = fixmate_ ? kDedupFixmateMask : kDedupReadMask;
  if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
  if (!context->readCache) throw InvalidArgument(formatErrorMessage("%s: Missing bam input", name));
  outputFile_ = argv[optind];
  applyWindowDefaults(name_, params_.readahead, params_.readbehind);
  supportedModes_ |= 1u << kModeShardedTraversal;
}

LocusCollector::~LocusCollector() {
  output_.reset();
  for (const auto& [path, ranges] : pieces_) {
    unlink(path.c_str());
    keepOnFailure(path);
  }
}

void LocusCollector::merge(const Shard&, Algo::Result* result) { delete result; }

Algo::Engine* LocusCollector::createEngine(AlgoContext* context) { return new Engine(context, this); }

void LocusCollector::destroyEngine(Algo::Engine* engine) {
  auto* e = static_cast<Engine*>(engine);
  if (!e) return;
  try {
    e->writer().close();
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [path, ranges] : e->writer().runs()) pieces_[path];
    delete e;
    throw;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [path, ranges] : e->writer().runs()) {
      auto& list = pieces_[path];
      list.insert(list.end(), ranges.begin(), ranges.end());
    }
  }
  delete e;
}

void LocusCollector::init() {
  Algo::init();
  // Merged at the end under a temporary name beside the output, created now
  // so that an unwritable place fails before any read is processed; the
  // writer picks BGZF by the name, so the temporary keeps the ".gz".
  try {
    output_ = std::make_unique<PendingOutput>(outputFile_, outputFile_.ends_with(".gz") ? ".gz" : ".txt");
  } catch (const RuntimeError&) {
    const int err = errno;
    throw RuntimeError(formatErrorMessage("%s: Cannot open file %s, %s", name_.c_str(), outputFile_.c_str(),
                                          strerror(err)));
  }
  pieceDir_ = partFolder(context_->tempDir, outputFile_);
}

void LocusCollector::finish() {
  const SamHeader* header = context_->readCache->header();
  const std::vector<Contig>& contigs = header->contigs;
  VCFHeader vcfHeader;
  vcfHeader.addContigDefinitions(contigs, "unknown");
  // The merge saves its index beside the temporary file; it is moved onto
  // the index's own temporary, committed after the file.
  std::unique_ptr<PendingVcfIndex> index;
  try {
    index = std::make_unique<PendingVcfIndex>(name_, *output_);
    thread_coop* pool = context_->pool;
    const int threads = pool ? std::max(1, pool->threadCount()) : 1;
    mergeVcfFiles(name_, contigs, pieces_, output_->path().c_str(), &vcfHeader, threads, pool, index->enabled(),
                  output_->target());
    index->commit();
  } catch (...) {
    index.reset();
    output_.reset();
    throw;
  }
  output_.reset();
  for (const auto& [path, ranges] : pieces_) {
    unlink(path.c_str());
    keepOnFailure(path);
  }
  pieces_.clear();
}

// --- Engine ---------------------------------------------------------------------

LocusCollector::Engine::Engine(AlgoContext* context, LocusCollector* algo)
    : Algo::Engine(context, algo),
      writer_(std::make_unique<WorkerVcfWriter>(algo->name(), algo->outputFile(), algo->pieceDir(), kFlushBytes)) {}

LocusCollector::Engine::~Engine() = default;

void LocusCollector::Engine::start() {
  Algo::Engine::start();
  const CollectParams& p = owner()->params();
  const Shard& shard = context_->shard;
  windowStart_ = shard.start > static_cast<uint32_t>(p.readbehind) ? shard.start - p.readbehind : 0;
  windowEnd_ = shard.end + static_cast<uint32_t>(p.readahead);
}

void LocusCollector::Engine::process(uint32_t a, uint32_t b) {
  const CollectParams& p = owner()->params();
  const uint32_t ra = static_cast<uint32_t>(p.readahead);
  const uint32_t rb = static_cast<uint32_t>(p.readbehind);
  const Shard& shard = context_->shard;
  windowStart_ = b > rb ? b - rb : 0;
  const bool last = b == shard.end;
  const uint32_t e = last ? b + ra : b;
  reads_.clear();
  context_->readCache->getReads(a > rb ? a - rb : 0, e, 0, reads_);
  const uint32_t lo = std::max(a > ra ? a - ra : 0, shard.start);
  const uint32_t hi = last ? b : (b > ra ? b - ra : 0);
  collect(lo, hi, reads_);
}

void LocusCollector::Engine::collect(uint32_t lo, uint32_t hi, std::list<Read*>& reads) {
  LocusCollector* algo = owner();
  writeScoreInfo(reads, lo, hi, algo->readMask(), algo->params(), algo->fixmate(),
                 context_->readCache->header()->contigs, *writer_, text_);
}

Algo::Result* LocusCollector::Engine::end() { return new Result(); }

QV_REGISTER_ALGO("LocusCollector", LocusCollector)
