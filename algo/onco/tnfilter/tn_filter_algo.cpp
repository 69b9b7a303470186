#include "algo/onco/tnfilter/tn_filter_algo.h"

#include <strings.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <ctime>
#include <exception>
#include <future>
#include <numeric>
#include <string_view>
#include <utility>

#include "algo/algo_builder.h"
#include "algo/onco/core/somatic_stats_file.h"
#include "algo/option_value.h"
#include "algo/tumor_normal_samples.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/option_table.h"
#include "base/output_file.h"
#include "base/run_files.h"
#include "base/profile_timer.h"
#include "base/string_util.h"
#include "base/tempfile.h"
#include "base/text_parse.h"
#include "base/version.h"
#include "readdata/fa_handle.h"
#include "readdata/interval_list.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/vcf_cache.h"

namespace {

const OptionSpec kOptions[] = {
    {"enable_filter", 1, 0, nullptr},
    {"disable_filter", 1, 0, nullptr},
    {"vcf", 1, 'v', "Input vcf file", kInputFile},
    {"input_stats", 1, 0, nullptr, kInputFile},
    {"tumor_sample", 1, 0, "Tumor sample name"},
    {"normal_sample", 1, 0, "Normal sample name. \nIf not set, normal artifact filter is disabled for tumor-only mode"},
    {"threshold_strategy", 1, 0,
     "Method to determine filtering threshold. \nOptions: f_score, precision, constant (default: f_score)"},
    {"f_score_beta", 1, 0, "Relative weight of recall to precision. \nFor 'f_score' strategy only (default: 1)"},
    {"max_fp_rate", 1, 0, "Maximum expected false positive rate. \nFor 'precision' strategy only (default: 0.05)"},
    {"threshold", 1, 0, "Threshold for 'constant' strategy only (default: 0.1)"},
    {"output_stats", 1, 0, nullptr, kOutputFile},
    {"debug_prob", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};
constexpr int kOwnRows = 12;

// Learning chunks: 1 Mb, whatever the shard size; with a pool, down to
// 50 kb so that every thread gets about eight and a pass's last chunks are
// short. What a pass learns does not depend on the chunks.
constexpr uint32_t kChunkSize = 1000000;
constexpr uint32_t kMinChunkSize = 50000;
constexpr uint32_t kChunksPerThread = 8;
constexpr uint32_t kStepSize = 1000;
// Memory for the filters' answers kept between passes; the chunks beyond it
// are judged again.
constexpr size_t kKeptBudget = size_t{512} << 20;
// Memory for whole input lines kept between passes: small, since a line
// costs several times its answers; the chunks beyond it are read again, so
// that a large input's peak does not grow with its records.
constexpr size_t kKeptLinesBudget = size_t{64} << 20;
// Writing pieces: a shard gives each thread about eight, 10 kb to 100 kb long,
// and has as many in flight as there are threads, which bounds the text held.
constexpr uint32_t kMinPieceSize = 10000;
constexpr uint32_t kMaxPieceSize = 100000;
constexpr uint32_t kPiecesPerThread = 8;
// and, where its kept records tell, of at most this many calls: a piece holds
// its calls' text until written, and dense calls would make 100 kb of them
// tens of MB (as would the buffers kept from it for the next pieces).
constexpr size_t kMaxPieceRecords = 4096;
// Room reserved per call in a writing shard's statistics log.
constexpr size_t kLogPerRecord = 16;
// A writing shard's statistics log goes to a file whenever it holds this
// many values (1 MB): the shards wait for their merge in genome order, and
// their logs would otherwise hold every call's probabilities at once.
constexpr size_t kLogSpill = size_t{1} << 17;

void releaseFreeMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

[[noreturn]] void invalidValue(const std::string& algo, const char* option, const char* text) {
  throw InvalidArgument(formatErrorMessage("%s: Invalid %s value %s.\n", algo.c_str(), option, text));
}

// The text's leading decimal number; false when it starts with none.
bool leadingDouble(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text;
}

std::vector<std::string> splitKeys(const char* text) {
  std::vector<std::string> keys;
  std::string key;
  for (const char* p = text;; ++p) {
    if (*p == ',' || *p == '\0') {
      keys.push_back(key);
      key.clear();
      if (*p == '\0') break;
    } else {
      key += *p;
    }
  }
  return keys;
}

void writeOrThrow(IOHandle* out, std::string_view text, const std::string& algo, const std::string& path) {
  if (out->write(text.data(), static_cast<int64_t>(text.size())) != static_cast<int64_t>(text.size()))
    throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s\n", algo.c_str(), path.c_str(),
                                          out->errorString()));
}

}  // namespace

const std::set<std::string>& TNFilterAlgo::defaultFilters() {
  static const std::set<std::string> keys = [] {
    std::set<std::string> out;
    for (const TNFilterInfo& info : kTNFilterInfo) out.insert(info.key);
    return out;
  }();
  return keys;
}

TNFilterAlgo::TNFilterAlgo(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  const TNFilterRegistry& registry = TNFilterRegistry::instance();
  enabled_ = defaultFilters();
  if (context->mode == kModeHelp) {
    OptionTable table;
    table.add(kOptions);
    fprintf(stderr,
            "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s -v input.vcf[.gz] "
            "[algo_options] output.vcf[.gz]\n\n",
            name_.c_str(), name_.c_str());
    table.printUsage(stderr, "Options for %s:\n", name_.c_str());
    fputs("\nAvailable filters:\n", stderr);
    for (const auto& [key, builder] : registry) {
      fprintf(stderr, "  %-22s%s\n", key.c_str(), builder->description());
      OptionTable rows;
      rows.add(builder->options());
      rows.printUsage(stderr, nullptr);
    }
    markHelpOnly();
    return;
  }
  commandLine_ = algoCommandLine(context, argc, argv);
  parseOptions(argc, argv);

  if (!context->reference) throw InvalidArgument(formatErrorMessage("%s: Missing reference", name_.c_str()));
  if (tumorSample_.empty()) throw InvalidArgument(name_ + ": Missing tumor sample name");
  if (input_.empty()) throw InvalidArgument(name_ + ": Missing input VCF");
  // The statistics files named from the VCFs: the caller's that is read, ours that is written.
  // Beside a stream ours would be a file in /dev, or none: a stream gets
  // statistics only where --output_stats names them.
  const bool statsBeside = outputStats_.empty() && !writtenInPlace(output_);
  if (inputStats_.empty()) noteRunFile("vcf", somaticStatsPath(input_), kInputFile);
  if (statsBeside) noteRunFile(nullptr, somaticStatsPath(output_), kOutputFile);
  openInput();

  char date[64];
  const time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  strftime(date, sizeof date, "\"%FT%TZ\"", &utc);
  const std::string version = std::string("\"") + kVersionString + "\"";
  const std::string quoted = "\"" + commandLine_ + "\"";
  header_.addDefinition(("QuorvaleCommandLine." + name_).c_str(), name_.c_str(), "Version", version.c_str(), "Date",
                        date, "CommandLine", quoted.c_str(), nullptr);

  if (inputStats_.empty()) inputStats_ = somaticStatsPath(input_);
  readCallable();
  clustering_ = std::make_unique<SomaticClustering>(callable_);
  threshold_ = std::make_unique<FilteringThreshold>(strategy_, fScoreBeta_, maxFpRate_, thresholdOption_);

  const TNFilterContext filterContext{tumorSample_, normalSample_, clustering_.get(), &contigNumbers_};
  size_t number = 0;
  try {
    for (const auto& [key, builder] : registry) {
      if (enabled_.count(key)) filters_.push_back(builder->create(filterOptions_[number], filterContext, key));
      ++number;
    }
  } catch (...) {
    // A filter that refuses its table ends the constructor: the destructor
    // never runs for the filters already made.
    for (TNFilter* filter : filters_) delete filter;
    filters_.clear();
    throw;
  }
  if (statsBeside) outputStats_ = somaticStatsPath(output_);
}

void TNFilterAlgo::parseOptions(int argc, char** argv) {
  const TNFilterRegistry& registry = TNFilterRegistry::instance();
  OptionTable table;
  table.add(kOptions);
  std::vector<size_t> rowOwner;  // filter number of each filter row
  for (const auto& [key, builder] : registry) {
    for (const TNFilterOption* row = builder->options(); row->name; ++row) {
      table.add(*row);
      rowOwner.push_back(filterOptions_.size());
    }
    filterOptions_.emplace_back();
  }
  for (int index = 0, c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c == 'v') {
      index = 2;
    } else if (c != 0) {
      throw InvalidArgument(name_ + ": unknown option");
    }
    if (index >= kOwnRows) {
      const OptionSpec& row = table.rows()[index];
      filterOptions_[rowOwner[index - kOwnRows]].emplace(row.name, optarg);  // the first value stays
      continue;
    }
    const std::string option = kOptions[index].name;
    if (option == "enable_filter" || option == "disable_filter") {
      for (const std::string& key : splitKeys(optarg)) {
        if (!registry.find(key)) throw InvalidArgument(name_ + ": unknown filter " + key);
        if (option == "enable_filter") {
          enabled_.insert(key);
        } else {
          enabled_.erase(key);
        }
      }
    } else if (option == "vcf") {
      input_ = optarg;
    } else if (option == "input_stats") {
      inputStats_ = optarg;
    } else if (option == "tumor_sample") {
      tumorSample_ = optarg;
    } else if (option == "normal_sample") {
      normalSample_ = optarg;
    } else if (option == "output_stats") {
      outputStats_ = optarg;
    } else if (option == "threshold_strategy") {
      if (strcasecmp(optarg, "f_score") == 0) {
        strategy_ = kThresholdFScore;
      } else if (strcasecmp(optarg, "precision") == 0) {
        strategy_ = kThresholdPrecision;
      } else if (strcasecmp(optarg, "constant") == 0) {
        strategy_ = kThresholdConstant;
      } else {
        throw InvalidArgument(name_ + ": unknown threshold strategy (f_score, precision, or constant).");
      }
    } else if (option == "f_score_beta") {
      const double beta =
          parseDoubleOption(name_, "f_score_beta", optarg, -DBL_MAX, DBL_MAX, OptionWording::kSentence);
      if (beta < 0) throw InvalidArgument(name_ + ": fscore_beta has to be non-negative.");
      fScoreBeta_ = beta;
    } else if (option == "max_fp_rate") {
      maxFpRate_ = parseDoubleOption(name_, "max_fp_rate", optarg, 0, 1, OptionWording::kSentence);
    } else if (option == "threshold") {
      thresholdOption_ = parseDoubleOption(name_, "threshold", optarg, 0, 1, OptionWording::kSentence);
    } else if (option == "debug_prob") {
      debug_ = parseDecimalOption(name_, "debug_prob", optarg, INT32_MIN, INT32_MAX, OptionWording::kSentence) != 0;
    }
  }
  if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
  output_ = argv[optind];
  if (optind + 1 < argc) {
    if (!input_.empty() || optind + 2 < argc) throw InvalidArgument(name_ + ": extra argument after output");
    input_ = argv[optind + 1];
  }
}

void TNFilterAlgo::openInput() {
  reader_ = std::make_unique<VCFCache>(input_, GenomeIndex::Param());
  reader_->readHeader(header_);
  context_->reference->getContigs(contigs_, contigNumbers_);
  const std::string incompatible = "contigs in input vcf " + input_ + " are not compatible with the reference";
  if (!reader_->checkHeaderContigs(header_, contigs_, contigNumbers_, true)) throw InvalidArgument(incompatible);
  // Calls on a contig the reference lacks would never be visited.
  for (const Contig& c : reader_->contigs()) {
    if (contigNumbers_.count(c.name)) continue;
    fprintf(stderr, "Contig %s from the vcf file %s is not present in the reference\n", c.name, input_.c_str());
    throw InvalidArgument(incompatible);
  }
  // One column for both would read the tumor's alleles as the normal's.
  if (!normalSample_.empty() && normalSample_ == tumorSample_)
    throw InvalidArgument(name_ + ": " + sameSampleCause(tumorSample_, {}) + "; " +
                          samplesHeldText("the VCF", header_.samples));
  // A misspelt sample would leave every per-sample filter silent.
  for (const std::string* sample : {&tumorSample_, &normalSample_}) {
    if (sample->empty()) continue;
    if (std::find(header_.samples.begin(), header_.samples.end(), *sample) == header_.samples.end())
      throw InvalidArgument(name_ + ": sample " + *sample + " is not in the input VCF " + input_ + "; " +
                            samplesHeldText("the VCF", header_.samples));
  }
}

void TNFilterAlgo::readCallable() {
  std::string text;
  const CallableStatus status = readCallableText(inputStats_, text);
  if (status == CallableStatus::kCannotOpen)
    throw InvalidArgument(name_ + ": cannot open file " + inputStats_ + ", " + strerror(errno) +
                          " (VEverazerava2 writes this file beside its VCF: TNfilter filters VEverazerava2's calls;"
                          " --input_stats names it elsewhere)");
  if (status == CallableStatus::kMissing)
    throw InvalidArgument(name_ + ": Callable statistic is not found in Mutect2 stats file " + inputStats_);
  double value = 0;
  if (!leadingDouble(text.c_str(), value) || !std::isfinite(value) || value < 0)
    invalidValue(name_, "callable", text.c_str());
  callable_ = value;
  if (callable_ == 0)
    fprintf(stderr, "Warning: %s: callable is 0 in %s; the variant priors cannot be learned\n", name_.c_str(),
            inputStats_.c_str());
}

TNFilterAlgo::~TNFilterAlgo() {
  for (TNFilter* f : filters_) delete f;
}

std::vector<TNFilterAlgo::Chunk> TNFilterAlgo::learningChunks(int threads) const {
  std::vector<Chunk> chunks;
  RegionMap byContig;
  if (context_->intervals) context_->intervals->getRegions(byContig);
  // The spans to cut: whole contigs, or the intervals within them.
  std::vector<std::pair<const Contig*, Contig>> spans;
  uint64_t total = 0;
  for (const Contig& contig : contigs_) {
    if (!context_->intervals) {
      spans.emplace_back(&contig, contig);
      total += contig.end - contig.start;
      continue;
    }
    auto it = byContig.find(contig.name);
    if (it == byContig.end()) continue;
    for (const Contig& iv : it->second) {
      Contig span = contig;
      span.start = std::max(iv.start, contig.start);
      span.end = std::min(iv.end, contig.end);
      spans.emplace_back(&contig, span);
      if (span.end > span.start) total += span.end - span.start;
    }
  }
  uint32_t size = kChunkSize;
  if (threads > 1)
    size = static_cast<uint32_t>(std::clamp<uint64_t>(total / (kChunksPerThread * static_cast<uint64_t>(threads)),
                                                      kMinChunkSize, kChunkSize));
  int32_t region = 0;
  for (const auto& [contig, span] : spans) {
    int32_t index = 0;
    for (uint32_t s = span.start; s < span.end; s += std::min(size, span.end - s))
      chunks.push_back({contig->name, s, std::min(span.end, s + size), region, index++});
    ++region;
  }
  return chunks;
}

struct TNFilterAlgo::PieceSlot {
  AlgoContext context;
  std::unique_ptr<FAHandle> reference;
  std::unique_ptr<Engine> engine;
};

std::vector<std::unique_ptr<TNFilterAlgo::Engine>> TNFilterAlgo::runPass(const std::vector<Chunk>& chunks,
                                                                        std::vector<AlgoContext>& contexts) {
  std::vector<std::unique_ptr<Engine>> engines(contexts.size());
  auto makeEngines = [this, &engines, &contexts] {
    for (size_t t = 0; t < contexts.size(); ++t)
      if (!engines[t]) engines[t] = std::make_unique<Engine>(&contexts[t], this);
  };
  thread_coop* pool = context_->pool;
  const bool pooled = pool && pool->threadCount() > 0;
  // On a pool of threads each makes its engine in its first chunk, so that
  // the clones are copied at once; a debug run prints every header first.
  if (!pooled || debug_ || pool->threadCount() < 2) makeEngines();
  const bool last = pass_ == lastPass_;
  auto runChunk = [this, &engines, &contexts, last](const Chunk& chunk, size_t number) {
    // Inside a task a worker runs only deeper tasks, so its engine is never
    // taken by a second chunk while this one waits on its reads.
    const int t = std::max(coopThreadIndex(), 0);
    AlgoContext& context = contexts[t];
    context.shard = Shard{chunk.contig, chunk.start, chunk.end, chunk.region, chunk.index, nullptr};
    context.currentContig = &contigs_[contigNumbers_.at(chunk.contig)];
    if (!engines[t]) engines[t] = std::make_unique<Engine>(&context, this);
    Engine& engine = *engines[t];
    KeptPredictions& kept = kept_[number];
    // The first pass keeps the fixed filters' answers unless it is the last.
    const bool keep = pass_ == 0 && !last;
    engine.useKept(keep || kept.complete ? &kept : nullptr, keep, last ? &final_[number] : nullptr);
    KeptLines& lines = keptLines_[number];
    engine.useLines(keep || lines.complete ? &lines : nullptr, keep);
    if (last && lines.complete) {
      // The first pass counted the chunk's records.
      KeptPredictions& all = final_[number];
      const size_t records = lines.events.size();
      all.rows.reserve(records * ((filters_.size() + KeptPredictions::kPart - 1) / KeptPredictions::kPart));
      all.starts.reserve(records);
      all.positions.reserve(records);
      all.keys.reserve(records);
    }
    engine.start();
    for (uint32_t s = chunk.start; s < chunk.end; s += std::min(kStepSize, chunk.end - s))
      engine.process(s, std::min(chunk.end, s + kStepSize));
    engine.end();
    // Kept when whole and within the budget; else judged again.
    auto holdOrDrop = [this](KeptPredictions& k) {
      k.seal();
      const size_t bytes = k.bytes();
      if (k.complete && keptBytes_.fetch_add(bytes) + bytes <= kKeptBudget) return;
      if (k.complete) keptBytes_ -= bytes;
      k = KeptPredictions();
      k.complete = false;
    };
    if (keep) holdOrDrop(kept);
    if (keep) {
      const size_t bytes = lines.bytes();
      if (keptLinesBytes_.fetch_add(bytes) + bytes > kKeptLinesBudget) {
        keptLinesBytes_ -= bytes;
        lines = KeptLines();
        lines.complete = false;
      }
    }
    if (last) {
      // The fixed filters' answers are among these now.
      if (kept.complete) keptBytes_ -= kept.bytes();
      kept = KeptPredictions();
      holdOrDrop(final_[number]);
    }
  };
  if (pass_ == 0) {
    kept_.assign(chunks.size(), KeptPredictions());
    keptLines_.clear();
    keptLines_.resize(chunks.size());
    keptBytes_ = 0;
    keptLinesBytes_ = 0;
  }
  if (last) final_.assign(chunks.size(), KeptPredictions());
  if (!pooled) {
    for (size_t i = 0; i < chunks.size(); ++i) runChunk(chunks[i], i);
  } else {
    // After the first pass the chunks' records are known: the largest go
    // first, so that no pass ends on a long chunk alone (a debug run keeps
    // its rows in file order).
    std::vector<size_t> order(chunks.size());
    std::iota(order.begin(), order.end(), size_t{0});
    if (pass_ > 0 && !debug_)
      std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        return keptLines_[a].events.size() > keptLines_[b].events.size();
      });
    std::vector<std::future<void>> done;
    done.reserve(chunks.size());
    for (const size_t i : order) done.push_back(pool->submit([&runChunk, &chunks, i] { runChunk(chunks[i], i); }));
    // Every task ends before an error is raised: they use the engines.
    waitForAll(done);
  }
  makeEngines();  // those of threads that ran no chunk
  // The probabilities merge on the pool beside the clones and the model.
  auto probabilities = [&engines] { Engine::handOverProbabilities(engines); };
  std::vector<std::future<void>> merged;
  if (pooled && last) {
    merged.push_back(pool->submit(probabilities));
  } else {
    probabilities();
  }
  finishWithTasks(merged, [&engines] {
    for (std::unique_ptr<Engine>& engine : engines) engine->handOver();
  });
  return engines;
}

void TNFilterAlgo::init() {
  Algo::init();
  if (context_->mode == kModeHelp) return;
  // Outputs first, so that an unwritable one fails before the passes.
  if (outputStats_.empty()) {
    fprintf(stderr,
            "Warning: %s: %s is not a file: the statistics file named after the output (OUTPUT.stats) is not "
            "written; --output_stats FILE writes one\n",
            name_.c_str(), output_.c_str());
  } else {
    statsOutput_ = std::make_unique<TextOutput>();
    if (const int error = statsOutput_->tryOpen(outputStats_); error != 0)
      throw InvalidArgument(name_ + ": cannot open file " + outputStats_ + ", " + strerror(error));
  }
  writer_ = std::make_unique<VCFWriter>(name_);
  writer_->setIndexParam({"vcf", false, false, false});
  writer_->openOutput(output_);
  writer_->index()->setContigs(contigs_);

  const int threads = context_->pool ? std::max(context_->pool->threadCount(), 1) : 1;
  chunks_ = learningChunks(threads);
  const std::vector<Chunk>& chunks = chunks_;
  contigChunks_.assign(contigs_.size(), {0, 0});
  for (size_t i = chunks.size(); i-- > 0;) {
    auto& range = contigChunks_[contigNumbers_.at(chunks[i].contig)];
    if (range.second == 0) range.second = i + 1;
    range.first = i;
  }
  std::vector<std::unique_ptr<FAHandle>> references;
  std::vector<AlgoContext> contexts(threads, *context_);
  for (AlgoContext& c : contexts) {
    references.push_back(std::make_unique<FAHandle>(*context_->reference));
    c.reference = references.back().get();
  }
  // The model's learning is serial: its share of the run is in the profile.
  ProfileTimer* learnTimer = getTimer("TNfilter learn");
  learning_ = true;
  for (int pass = 0; pass <= lastPass_; ++pass) {
    pass_ = pass;
    // The pass tasks read the algo's model at once; only the engines' copies
    // learn. Between passes the model is the main thread's alone.
    clustering_->setShared(true);
    std::vector<std::unique_ptr<Engine>> engines = runPass(chunks, contexts);
    clustering_->setShared(false);
    // The clones of a filter that merges alone, in engine order.
    auto mergeAlone = [&engines](TNFilter* f, size_t l) {
      if (!f->mergesAlone()) return;
      for (const std::unique_ptr<Engine>& engine : engines) f->absorb(engine->clone(l));
    };
    if (pass < lastPass_) {
      // The filters merge and learn on the pool while the model learns:
      // neither reads the other's state. Every task ends before an error
      // leaves (the engines hold the clones).
      std::vector<std::future<void>> filtersDone;
      // With a pool the engines go there too, once every clone is merged;
      // else after the learn, which then finds the heap as it was.
      std::atomic<size_t> merging{threads >= 2 ? filters_.size() : SIZE_MAX};
      for (size_t l = 0; l < filters_.size(); ++l) {
        TNFilter* f = filters_[l];
        auto task = [f, l, &mergeAlone, &merging, &engines] {
          mergeAlone(f, l);
          if (--merging == 0) engines.clear();
          f->finishCollect();
        };
        if (threads >= 2) {
          filtersDone.push_back(context_->pool->submit(task));
        } else {
          task();
        }
      }
      finishWithTasks(filtersDone, [&] {
        ThreadTimes before, after;
        sampleThreadTimes(before);
        clustering_->learn(contigs_, context_->pool);
        sampleThreadTimes(after);
        learnTimer->add(before, after);
      });
      threshold_->clear();
    } else {
      for (size_t l = 0; l < filters_.size(); ++l) mergeAlone(filters_[l], l);
      // The engines go on the pool while the threshold is chosen.
      std::vector<std::future<void>> gone;
      if (threads >= 2) gone.push_back(context_->pool->submit([&engines] { engines.clear(); }));
      finishWithTasks(gone, [&] {
        threshold_->choose(contigs_);  // and clears the probabilities: the writing pass reads the threshold alone
      });
    }
    engines.clear();  // without a pool, here
    // A pass's engines, clones and merged copies leave free memory in every
    // thread's arena, which the next pass would not all use again.
    releaseFreeMemory();
  }
  clustering_->setShared(true);  // the writing pass's walkers read it at once
  learning_ = false;
  kept_.clear();
  kept_.shrink_to_fit();
  // The writing pass replays the chunks whose lines and answers it has whole.
  linesLeft_ = std::make_unique<std::atomic<size_t>[]>(keptLines_.size());
  for (size_t k = 0; k < keptLines_.size(); ++k) {
    KeptLines& lines = keptLines_[k];
    if (lines.complete && (!final_[k].complete || lines.events.size() != final_[k].positions.size())) {
      lines.release();
      lines.complete = false;
    }
    linesLeft_[k] = lines.events.size();
  }
  contexts.clear();
  references.clear();

  header_.addDefinition("FILTER", "PASS", "Description", "\"Site contains at least one allele that passes filters\"",
                        nullptr);
  header_.addDefinition("FILTER", "FAIL", "Description",
                        "\"Fail the site if all alleles fail but for different reasons.\"", nullptr);
  header_.addInfo("AS_FilterStatus", "1", "String",
                  "\"Filter status for each allele, as assessed by ApplyRecalibration. Note that the VCF filter "
                  "field will reflect the most lenient/sensitive status across all alleles.\"");
  for (TNFilter* f : filters_) f->addHeaderLines(header_);
  writer_->writeHeader(header_);
  if (std::none_of(filters_.begin(), filters_.end(), [](const TNFilter* f) { return f->annotateReadsSamples(); })) {
    sitesHeader_ = std::make_unique<VCFHeader>(header_);
    sitesHeader_->samples.clear();
  }
  if (threads >= 2) {
    for (int t = 0; t < threads; ++t) {
      auto slot = std::make_unique<PieceSlot>();
      slot->context = *context_;
      slot->reference = std::make_unique<FAHandle>(*context_->reference);
      slot->context.reference = slot->reference.get();
      slot->engine = std::make_unique<Engine>(&slot->context, this, true);
      pieceSlots_.push_back(std::move(slot));
    }
  }
}

Algo::Engine* TNFilterAlgo::createEngine(AlgoContext* context) { return new Engine(context, this); }

void TNFilterAlgo::merge(const Shard&, Algo::Result* result) {
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = dynamic_cast<Result*>(result);
  if (!r) return;
  writer_->appendTempFile(r, r->partPath.c_str());
  std::remove(r->partPath.c_str());
  // Replayed call by call, so the sums are those of one pass in genome order
  // (each filter's row takes only its own terms, in call order).
  const double t = clampThreshold(threshold_->threshold());
  if (statsRows_.size() != filters_.size()) {
    statsRows_.assign(filters_.size(), nullptr);
    for (const TNFilter* f : filters_) filterNames_.push_back(f->name());
  }
  if (r->statsPath.empty()) {
    if (replayStats(r->statsLog.data(), r->statsLog.size(), t) != r->statsLog.size())
      throw RuntimeError(name_ + ": statistics log of a shard ends inside a call");
    return;
  }
  // The shard's log went to its file: read back in blocks, each call whole.
  FILE* in = fopen(r->statsPath.c_str(), "rb");
  if (!in)
    throw RuntimeError(formatErrorMessage("%s: Failed to read file %s: %s\n", name_.c_str(), r->statsPath.c_str(),
                                          strerror(errno)));
  std::unique_ptr<FILE, int (*)(FILE*)> closer(in, fclose);
  std::vector<double> block(kLogSpill);
  size_t filled = 0;
  for (;;) {
    if (filled == block.size()) block.resize(block.size() * 2);  // one call longer than the block
    const size_t got = fread(block.data() + filled, sizeof(double), block.size() - filled, in);
    if (got == 0) {
      if (ferror(in) || filled != 0)
        throw RuntimeError(formatErrorMessage("%s: Failed to read file %s\n", name_.c_str(), r->statsPath.c_str()));
      break;
    }
    filled += got;
    const size_t used = replayStats(block.data(), filled, t);
    std::copy(block.begin() + static_cast<ptrdiff_t>(used), block.begin() + static_cast<ptrdiff_t>(filled),
              block.begin());
    filled -= used;
  }
  closer.reset();
  std::remove(r->statsPath.c_str());
  keepOnFailure(r->statsPath);
}

size_t TNFilterAlgo::replayStats(const double* log, size_t size, double t) {
  size_t at = 0;
  while (at < size) {
    // A call's entries: n, its n combined probabilities, the filter count,
    // then per filter its number, its list's length and the list.
    size_t end = at + 1;
    if (end > size) break;
    const size_t n = static_cast<size_t>(log[at]);
    end += n + 1;
    if (end > size) break;
    const size_t listed = static_cast<size_t>(log[end - 1]);
    bool whole = true;
    for (size_t k = 0; k < listed && whole; ++k) {
      whole = end + 2 <= size;
      if (whole) end += 2 + static_cast<size_t>(log[end + 1]);
      whole = whole && end <= size;
    }
    if (!whole) break;
    const double* combined = log + at + 1;
    stats_.updateCall(combined, n, t);
    size_t next = at + 1 + n + 1;
    for (size_t k = 0; k < listed; ++k) {
      const size_t l = static_cast<size_t>(log[next++]);
      const size_t count = static_cast<size_t>(log[next++]);
      stats_.updateFilter(filterNames_[l], statsRows_[l], log + next, count, combined, n, t);
      next += count;
    }
    at = end;
  }
  return at;
}

void TNFilterAlgo::finish() {
  if (!writer_) return;
  pieceSlots_.clear();
  final_.clear();
  final_.shrink_to_fit();
  keptLines_.clear();
  keptLines_.shrink_to_fit();
  // Both files complete before either takes its name: a failure leaves the
  // earlier pair as it was.
  writer_->closeFile();
  if (!statsOutput_) {
    writer_->commit();
    return;
  }
  FILE* out = statsOutput_->stream();
  clustering_->write_priors(out);
  fprintf(out, "#<METADATA>threshold=%.3f\n", threshold_->threshold());
  stats_.print(out);
  if (ferror(out))
    throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                          outputStats_.c_str(), strerror(errno)));
  statsOutput_->complete(name_);
  // The statistics follow the VCF and its index, the earlier ones removed
  // first: a kill between the renames never leaves them beside the new VCF.
  writer_->commit({statsOutput_->pending()});
}

void TNFilterAlgo::reportStats(StatsMap& stats) {
  if (context_->mode == kModeHelp || output_.empty()) return;
  stats["input file size"].push_back(std::to_string(getFileSize(input_.c_str())));
  stats["output file size"].push_back(std::to_string(getFileSize(output_.c_str())));
}

// ---- Engine ----

TNFilterAlgo::Engine::Engine(AlgoContext* context, TNFilterAlgo* algo, bool piece)
    : Algo::Engine(context, algo),
      owner_(algo),
      learning_(algo->learning_),
      reader_(std::make_unique<VCFCache>(*algo->reader_)),
      threshold_(algo->threshold_.get()),
      clustering_(algo->clustering_.get()) {
  if (learning_) {
    for (const TNFilter* f : algo->filters_) filters_.push_back(f->clone());
    ownThreshold_ = std::make_unique<FilteringThreshold>(*algo->threshold_);
    ownClustering_ = std::make_unique<SomaticClustering>(*algo->clustering_);
    threshold_ = ownThreshold_.get();
    clustering_ = ownClustering_.get();
  } else {
    filters_ = algo->filters_;
  }
  for (const TNFilter* f : filters_) {
    if (f->fixedPredictions()) fixedOrder_.push_back(fixed_.size());
    fixed_.push_back(f->fixedPredictions());
    readsReference_.push_back(f->readsReference());
    kinds_.push_back(f->errorKind());
  }
  if (!learning_) statusWriter_ = std::make_unique<FilterStatusWriter>(filters_);
  if (owner_->debug_ && !piece) printDebugHeader();
}

void TNFilterAlgo::Engine::useKept(KeptPredictions* kept, bool keep, KeptPredictions* keepAll) {
  // An engine's chunks are alike: room for what its last chunk kept and an
  // eighth more, instead of growing through pages faulted and copied.
  auto reserveLike = [](KeptPredictions* next, const KeptPredictions* last) {
    if (!next || !last || next == last) return;
    next->rows.reserve(last->rows.size() + last->rows.size() / 8);
    next->data.reserve(last->data.size() + last->data.size() / 8);
  };
  if (keep) reserveLike(kept, kept_);
  reserveLike(keepAll, keepAll_);
  kept_ = kept;
  keeping_ = keep;
  keptAt_ = 0;
  keptValueAt_ = 0;
  keepAll_ = keepAll;
}

void TNFilterAlgo::Engine::useLines(KeptLines* lines, bool keep) {
  if (keep && lines && lines_ && lines != lines_) {
    lines->events.reserve(lines_->events.size() + lines_->events.size() / 8);
    lines->follow(*lines_);
  }
  lines_ = lines;
  keepingLines_ = keep;
  lineAt_ = 0;
}

TNFilterAlgo::Engine::~Engine() {
  if (logFile_) fclose(logFile_);  // a failed walk's: removed with the run's temporary files
  // A part left by a failed walk: its blocks may still be compressing.
  if (part_) {
    try {
      part_->close();
    } catch (const std::exception&) {
      // The run has failed already.
    }
  }
  if (learning_)
    for (TNFilter* f : filters_) delete f;
}

void TNFilterAlgo::Engine::handOver() {
  if (!learning_ || handedOver_) return;
  handedOver_ = true;
  for (size_t l = 0; l < filters_.size(); ++l) {
    if (filters_[l]->mergesAlone()) continue;
    owner_->filters_[l]->merge(*filters_[l]);
    filters_[l]->releaseCollected();
  }
  owner_->clustering_->merge(*ownClustering_);
  // Nothing learns here any more: the copy's data go before the next engine's merge.
  ownClustering_.reset();
  clustering_ = nullptr;
}

void TNFilterAlgo::Engine::handOverProbabilities(const std::vector<std::unique_ptr<Engine>>& engines) {
  std::vector<FilteringThreshold*> parts;
  for (const std::unique_ptr<Engine>& engine : engines)
    if (engine->learning_) parts.push_back(engine->ownThreshold_.get());
  if (!parts.empty()) engines.front()->owner_->threshold_->absorb(parts, engines.front()->owner_->contigs_);
}

void TNFilterAlgo::Engine::printDebugHeader() const {
  std::string line = "Contig,Position";
  for (const TNFilter* f : filters_) line += "," + f->name();
  line += ",NonSomatic,Artifact\n";
  fwrite(line.data(), 1, line.size(), stdout);
}

void TNFilterAlgo::Engine::printDebugRows(const VCFRecord& record) const {
  std::string row;
  for (size_t i = 0; i < record.alt.size(); ++i) {
    row = printfString("%s,%u", record.chrom.c_str(), static_cast<uint32_t>(record.pos));
    for (const TNFilter* f : filters_) {
      auto it = probabilities_.find(f);
      const double p = it == probabilities_.end() || it->second.size() <= i ? 0.0 : it->second[i];
      row += printfString(",%.10f", p);
    }
    row += printfString(",%.10f,%.10f\n", maxima_[kNonSomaticError][i], maxima_[kArtifactError][i]);
    fwrite(row.data(), 1, row.size(), stdout);  // one write per row
  }
}

void TNFilterAlgo::Engine::start() {
  Algo::Engine::start();
  reader_->setContig(context_->shard.contig);
  if (learning_) return;
  auto it = owner_->contigNumbers_.find(context_->shard.contig);
  contigNumber_ = it == owner_->contigNumbers_.end() ? UINT32_MAX : it->second;
  cursor_ = {SIZE_MAX, 0};
  partPath_ = tempfile(owner_->output_, 0);
  part_.reset(owner_->writer_->create());
  part_->open(partPath_.c_str());
  part_->setContig(context_->shard.contig);
  // Blocks compressed on the pool: the shards alone may be fewer than the threads.
  if (context_->pool != nullptr && context_->pool->threadCount() >= 2) part_->setAsync(context_->pool);
  result_ = std::make_unique<Result>();
  statsLog_ = &result_->statsLog;
  pieced_ = !owner_->pieceSlots_.empty() && context_->pool != nullptr;
  // A call's log: its ALT count, probabilities and filter count, and a few
  // filters' lists; the pages past its end are never touched. It never holds
  // much more than one spill.
  statsLog_->reserve(std::min(kLogSpill + kLogSpill / 4,
                              kLogPerRecord * owner_->keptRecordsIn(contigNumber_,
                                                                    static_cast<int32_t>(context_->shard.start),
                                                                    static_cast<int32_t>(context_->shard.end))));
}

namespace {

// While alive, a worker submits one level deeper: the part's blocks are
// compressed before the pieces queued, and its wait for one runs no piece.
class DeeperLevel {
 public:
  DeeperLevel() : level_(coopNestedAddress()), deeper_(*level_ >= 0 && *level_ + 1 < thread_coop::kLevels) {
    if (deeper_) ++*level_;
  }
  ~DeeperLevel() {
    if (deeper_) --*level_;
  }
  DeeperLevel(const DeeperLevel&) = delete;
  DeeperLevel& operator=(const DeeperLevel&) = delete;

 private:
  int* level_;
  bool deeper_;
};

// What tells records of one position apart: REF, ALT and the end.
uint32_t recordKey(const VCFCacheEvent& ev) {
  uint32_t h = 2166136261u ^ static_cast<uint32_t>(ev.end);
  for (const char* p = ev.column(VCFCacheEvent::kRef); p < ev.column(VCFCacheEvent::kQual); ++p)
    h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
  return h;
}

}  // namespace

void TNFilterAlgo::Engine::loadReference(uint32_t end) {
  refBases_.resize(end - static_cast<uint32_t>(refStart_));
  const int got = context_->reference->getSequence(context_->shard.contig, static_cast<uint32_t>(refStart_), end,
                                                   refBases_.data());
  // A step never drops its calls: a reference that cannot be read is an error.
  if (got <= 0)
    throw RuntimeError(formatErrorMessage("%s: Failed to read the reference at %s:%u-%u", owner_->name().c_str(),
                                          context_->shard.contig, static_cast<uint32_t>(refStart_) + 1, end));
  refBases_.resize(static_cast<size_t>(got));
  refEnd_ = end;
  refLoaded_ = true;
}

void TNFilterAlgo::Engine::process(uint32_t start, uint32_t end) {
  windowStart_ = end;  // no reads needed
  if (pieced_) return;  // end writes the shard
  const int32_t s = static_cast<int32_t>(start), e = static_cast<int32_t>(end);
  events_.clear();
  if (lines_ && !keepingLines_) {
    // The first pass's lines of this step: those before the next step's.
    HugeVector<VCFCacheEvent>& kept = lines_->events;
    while (lineAt_ < kept.size() && kept[lineAt_].pos < e) events_.push_back(&kept[lineAt_++]);
  } else if (!learning_ && owner_->keptLinesOf(contigNumber_, s, e, replayed_)) {
    for (const auto& [chunk, record] : replayed_) events_.push_back(&owner_->keptLines_[chunk].events[record]);
  } else {
    replayed_.clear();
    reader_->load(s, e);
    reader_->query(s, e, events_);
  }
  if (events_.empty()) return;
  refStart_ = s < 5 ? 0 : s - 5;
  refLoaded_ = false;
  refBases_.clear();  // a filter that reads no reference never sees another step's
  for (size_t k = 0; k < events_.size(); ++k) {
    const VCFCacheEvent* ev = events_[k];
    if (ev->pos < s) continue;  // filtered in the step that holds its start
    if (keepingLines_) lines_->append(*ev);
    const KeptPredictions* answers = nullptr;
    size_t at = 0;
    if (!replayed_.empty()) {
      answers = &owner_->final_[replayed_[k].first];
      at = replayed_[k].second;
    } else if (!learning_) {
      answers = owner_->keptAnswers(contigNumber_, ev->pos, recordKey(*ev), cursor_, at);
    } else if (keepAll_) {
      keepAll_->positions.push_back(ev->pos);
      keepAll_->keys.push_back(recordKey(*ev));
    }
    // The step's reference and 100 bases past it and past the record, so
    // that no answer depends on where a step ends; read when a filter that
    // reads it predicts.
    refNeed_ = std::max(end, static_cast<uint32_t>(ev->end)) + 100;
    // The first pass reads it for every call all the same: a reference that
    // cannot be read is an error whichever filters run.
    if (learning_ && owner_->pass_ == 0 && (!refLoaded_ || refNeed_ > refEnd_)) loadReference(refNeed_);
    // A call with kept answers is only annotated: its sample values (written
    // from the line) are not filled unless an annotation reads them. A
    // learning pass only reads the call: its values are read from the line.
    if (learning_)
      copyTNRecord(*ev, owner_->header_, record_);
    else
      copyVCFRecord(*ev, answers && owner_->sitesHeader_ ? *owner_->sitesHeader_ : owner_->header_, record_);
    filterRecord(record_, answers, at);
    if (learning_) continue;
    composeLine(*ev);
    const uint32_t from = static_cast<uint32_t>(ev->pos), to = static_cast<uint32_t>(ev->end);
    // The chunk's last line composed: its lines go (ev with them).
    if (!replayed_.empty() && --owner_->linesLeft_[replayed_[k].first] == 0)
      owner_->keptLines_[replayed_[k].first].release();
    if (sink_) {
      sink_->text += line_;
      sink_->lineEnds.push_back(sink_->text.size());
      sink_->spans.emplace_back(from, to);
      continue;
    }
    writeOrThrow(part_->out(), line_, owner_->name(), partPath_);
    part_->indexRecord(from, to);
  }
  if (!learning_ && !sink_) spillLog(false);
}

void TNFilterAlgo::Engine::writePiece(const char* contig, uint32_t start, uint32_t end, Piece& out) {
  context_->shard = Shard{contig, start, end, 0, 0, nullptr};
  auto it = owner_->contigNumbers_.find(contig);
  contigNumber_ = it == owner_->contigNumbers_.end() ? UINT32_MAX : it->second;
  context_->currentContig = it == owner_->contigNumbers_.end() ? nullptr : &owner_->contigs_[it->second];
  cursor_ = {SIZE_MAX, 0};
  reader_->setContig(contig);
  sink_ = &out;
  statsLog_ = &out.statsLog;
  struct Unset {
    Engine* e;
    ~Unset() {
      e->sink_ = nullptr;
      e->statsLog_ = nullptr;
    }
  } unset{this};
  for (uint32_t s = start; s < end; s += std::min(kStepSize, end - s)) process(s, std::min(end, s + kStepSize));
}

void TNFilterAlgo::Engine::writePieces() {
  thread_coop* pool = context_->pool;
  const Shard& shard = context_->shard;
  const size_t window = owner_->pieceSlots_.size();
  const uint32_t size = std::clamp<uint32_t>((shard.end - shard.start) / (kPiecesPerThread * window), kMinPieceSize,
                                             kMaxPieceSize);
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (uint32_t s = shard.start; s < shard.end;) {
    uint32_t e = s + std::min(size, shard.end - s);
    while (e - s > kStepSize && owner_->keptRecordsIn(contigNumber_, static_cast<int32_t>(s),
                                                      static_cast<int32_t>(e)) > kMaxPieceRecords)
      e = s + (e - s) / 2;
    ranges.emplace_back(s, e);
    s = e;
  }
  // Pieces stay where they are while others are added and removed at the ends.
  std::deque<Piece> pieces;
  std::deque<std::future<void>> running;
  size_t next = 0;
  auto submit = [&] {
    Piece& out = pieces.emplace_back();
    const auto [s, e] = ranges[next++];
    TNFilterAlgo* owner = owner_;
    const char* contig = shard.contig;
    running.push_back(pool->submit([owner, contig, s, e, &out] {
      const size_t t = static_cast<size_t>(std::max(coopThreadIndex(), 0));
      owner->pieceSlots_[t]->engine->writePiece(contig, s, e, out);
    }));
  };
  // Every task ends before an error leaves: they write into pieces.
  std::exception_ptr error;
  while (!running.empty() || (!error && next < ranges.size())) {
    while (!error && next < ranges.size() && running.size() < window) submit();
    // Helps the pool only while the next piece is not done: draining the
    // queue would leave this shard's writing and its next pieces waiting.
    while (running.front().wait_for(std::chrono::seconds(0)) != std::future_status::ready && pool->runOneTask()) {
    }
    try {
      running.front().get();
      if (!error) {
        const Piece& done = pieces.front();
        DeeperLevel deeper;
        size_t from = 0;
        for (size_t k = 0; k < done.spans.size(); ++k) {
          writeOrThrow(part_->out(), std::string_view(done.text).substr(from, done.lineEnds[k] - from),
                       owner_->name(), partPath_);
          part_->indexRecord(done.spans[k].first, done.spans[k].second);
          from = done.lineEnds[k];
        }
        statsLog_->insert(statsLog_->end(), done.statsLog.begin(), done.statsLog.end());
        spillLog(false);
      }
    } catch (...) {
      if (!error) error = std::current_exception();
    }
    running.pop_front();
    pieces.pop_front();
  }
  if (error) std::rethrow_exception(error);
}

std::vector<double> TNFilterAlgo::Engine::predict(size_t l, const VCFRecord& record) {
  if (readsReference_[l] && (!refLoaded_ || refNeed_ > refEnd_)) loadReference(refNeed_);
  return filters_[l]->predict(record, refBases_, refStart_);
}

void TNFilterAlgo::Engine::filterRecord(VCFRecord& record, const KeptPredictions* answers, size_t at) {
  const bool lastPass = learning_ && owner_->pass_ == owner_->lastPass_;
  const size_t count = filters_.size();
  answers_.resize(count);
  // Filters and the model read the same keys of the record: each looked up once.
  TNRecordScope scope(record);
  if (answers) {
    // The writing pass: every filter is in the map, its list read in place.
    present_.assign(count, 1);
    nodes_.update(probabilities_, filters_, present_);
    answers->readRow(at, answers->starts[at], [this](size_t l) -> std::vector<double>& { return *nodes_.slots[l]; });
  } else {
    present_.resize(count);
    if (keepAll_) keepAll_->starts.push_back(static_cast<uint32_t>(keepAll_->data.size()));
    // The fixed filters' kept answers, read before the others judge.
    const bool reading = learning_ && kept_ && !keeping_;
    if (reading)
      keptValueAt_ = kept_->readRow(keptAt_, keptValueAt_,
                                    [this](size_t slot) -> std::vector<double>& { return answers_[fixedOrder_[slot]]; });
    // A learning pass leaves out the filters without an opinion.
    const bool learning = learning_;
    for (size_t l = 0; l < count; ++l) {
      std::vector<double>& p = answers_[l];
      if (!learning_ || !kept_ || !fixed_[l]) {
        p = predict(l, record);
      } else if (keeping_) {
        p = predict(l, record);
        kept_->append(p);
      }
      if (keepAll_) keepAll_->append(p);
      present_[l] = !(learning && p.empty());
    }
    if (learning_ && kept_) {
      if (keeping_) {
        kept_->endRecord();
      } else {
        ++keptAt_;
      }
    }
    if (keepAll_) keepAll_->endRecord();
    // In the writing pass every filter's node stays: only the lists change hands.
    nodes_.update(probabilities_, filters_, present_);
    for (size_t l = 0; l < count; ++l)
      if (present_[l]) nodes_.slots[l]->swap(answers_[l]);
  }
  const size_t n = record.alt.size();
  combineFilterProbabilities(filters_, nodes_.slots, kinds_, n, maxima_, combined_);
  if (learning_) {
    if (owner_->debug_) printDebugRows(record);
    // Only the last pass's probabilities choose the threshold; the others'
    // would be emptied after their pass.
    if (lastPass) {
      for (size_t i = 0; i < n; ++i) threshold_->add(record.chrom, static_cast<uint32_t>(record.pos), combined_[i]);
      // Nothing learns from the last pass: no finishCollect or model
      // learning follows it, and its records raised any error in the first.
      return;
    }
    for (TNFilter* f : filters_) f->collect(record, combined_, maxima_, probabilities_);
    clustering_->accumulate(record, owner_->tumorSample_, maxima_[kArtifactError], maxima_[kNonSomaticError]);
    return;
  }
  scope.close();  // annotating changes the record
  const double t = clampThreshold(threshold_->threshold());
  for (const auto& [f, p] : probabilities_) f->annotate(record, p, t);
  statusWriter_->assign(record, nodes_.slots, t);
  HugeVector<double>& log = *statsLog_;
  log.push_back(static_cast<double>(n));
  log.insert(log.end(), combined_.begin(), combined_.end());
  const size_t countAt = log.size();
  log.push_back(0);
  for (size_t k = 0; k < filters_.size(); ++k) {
    const std::vector<double>* p = nodes_.slots[k];
    // A list of zeros adds nothing to any sum and prints no row.
    if (!p || std::all_of(p->begin(), p->end(), [](double q) { return q == 0; })) continue;
    log.push_back(static_cast<double>(k));
    log.push_back(static_cast<double>(p->size()));
    log.insert(log.end(), p->begin(), p->end());
    log[countAt] += 1;
  }
}

void TNFilterAlgo::Engine::composeLine(const VCFCacheEvent& ev) {
  // FILTER and INFO as the record writes them; every other column as it was
  // read, so that QUAL and the sample values keep their text. The record is
  // spent: its other site columns are emptied so that the text written and
  // searched is short.
  record_.chrom.clear();
  record_.id.clear();
  record_.ref.length = 0;
  record_.alt.clear();
  record_.qual = std::nan("");
  scratch_.clear();
  record_.appendText(scratch_, {});  // sites only, ending in a newline after INFO
  size_t filterAt = 0;
  for (int tabs = 0; tabs < 6; ++tabs) filterAt = scratch_.find('\t', filterAt) + 1;
  // A column's text: up to the NUL before the next one, the last (the sample
  // columns still joined by their tabs) up to the line's end.
  auto column = [&ev](int c) {
    if (c >= ev.columnCount) return std::string_view();
    const uint32_t from = ev.columnOffset[c];
    const uint32_t to =
        c + 1 < ev.columnCount ? ev.columnOffset[c + 1] - 1 : ev.columnOffset[VCFCacheEvent::kLineEnd];
    return std::string_view(ev.line + from, to - from);
  };
  line_.assign(ev.line);
  line_ += '\t';
  line_ += std::to_string(static_cast<uint32_t>(ev.pos) + 1);
  for (int c = VCFCacheEvent::kId; c <= VCFCacheEvent::kQual; ++c) {
    line_ += '\t';
    line_ += column(c);
  }
  line_ += '\t';
  line_.append(scratch_, filterAt, scratch_.size() - 1 - filterAt);
  for (int c = VCFCacheEvent::kFormat; c < ev.columnCount; ++c) {
    line_ += '\t';
    line_ += column(c);
  }
  line_ += '\n';
}

void TNFilterAlgo::Engine::spillLog(bool all) {
  HugeVector<double>& log = result_->statsLog;
  if (log.empty() || (log.size() < kLogSpill && !(all && logFile_))) return;
  if (!logFile_) {
    // The folder goes by the output's name ("/dev/stdout.stats" names no
    // stream): in the temporary folder for a stream, as the parts are.
    logPath_ = tempfile(owner_->output_ + ".stats", 0, owner_->output_);
    logFile_ = fopen(logPath_.c_str(), "wb");
    if (!logFile_)
      throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s\n", owner_->name().c_str(),
                                            logPath_.c_str(), strerror(errno)));
  }
  if (fwrite(log.data(), sizeof(double), log.size(), logFile_) != log.size())
    throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s\n", owner_->name().c_str(),
                                          logPath_.c_str(), strerror(errno)));
  log.clear();
}

Algo::Result* TNFilterAlgo::Engine::end() {
  if (learning_) return nullptr;
  if (pieced_) writePieces();
  spillLog(true);
  if (logFile_) {
    FILE* f = std::exchange(logFile_, nullptr);
    if (fclose(f) != 0)
      throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s\n", owner_->name().c_str(),
                                            logPath_.c_str(), strerror(errno)));
    result_->statsPath = std::exchange(logPath_, std::string());
  }
  result_->partPath = partPath_;
  DeeperLevel deeper;
  part_->flush(result_.get());
  part_->close();
  part_.reset();
  return result_.release();
}

QV_REGISTER_ALGO("TNfilter", TNFilterAlgo)
