#include "driver/walker.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/profile_timer.h"
#include "base/system_info.h"
#include "base/url_mask.h"
#include "driver/driver_options.h"
#include "driver/run_resources.h"
#include "driver/sharder.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/fa_handle.h"
#include "readdata/read_cache.h"

namespace {

[[noreturn]] void endProcess(const char* message) { endFailedRun(message, 255); }

// Local time as "%Y-%m-%d %H:%M:%S" followed by the second's fraction as
// "%.3f", its leading 0 included (12:00:000.123).
std::string timestamp() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local;
  localtime_r(&now.tv_sec, &local);
  char text[64];
  size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  snprintf(text + n, sizeof text - n, "%.3f", now.tv_nsec / 1e9);
  return text;
}

}  // namespace

Walker::Walker(Sharder* sharder, const std::vector<Contig>* contigs,
               const std::map<std::string, uint32_t>* contigIndex, DriverOptions* options, std::vector<Algo*> algos,
               thread_coop* pool, int64_t walkerIndex)
    : sharder_(sharder),
      contigs_(contigs),
      contigIndex_(contigIndex),
      options_(options),
      algos_(std::move(algos)),
      pool_(pool),
      walkerIndex_(walkerIndex) {}

void Walker::runWalker() {
  try {
    walk();
  } catch (const ThreadStartError& e) {
    const std::string what = "a thread in walker " + std::to_string(walkerIndex_);
    endProcess(threadStartFailure(what, options_->threadCount, e).c_str());
  } catch (const std::exception& e) {
    endProcess(e.what());
  } catch (...) {
    endProcess("Unknown exception in a walker");
  }
}

void Walker::walk() {
  std::unique_ptr<FAHandle> reference;
  if (options_->reference) reference = std::make_unique<FAHandle>(*options_->reference);
  // Teardown order: engines, the cache clone, the copy's CRAM cache, the copy.
  struct CramRefRelease {
    FAHandle* reference;
    ~CramRefRelease() {
      if (reference) releaseCramRef(reference);
    }
  } cramRelease{reference.get()};
  std::unique_ptr<ReadCache> cache;
  if (options_->readCache) cache.reset(options_->readCache->clone(reference.get()));
  if (!reference && !cache) throw RuntimeError(formatErrorMessage("No read input or reference file set"));

  AlgoContext context;
  context.mode = options_->mode;
  context.reference = reference.get();
  context.readCache = cache.get();
  context.intervals = options_->intervals;
  context.commandLine = options_->commandLine;
  if (!options_->shards.empty()) context.shards = &options_->shards;
  context.tempDir = options_->tempDir;
  context.pool = pool_;

  // Engines are given back to their algos however the walk ends. Giving one
  // back may fail (an engine's last write on a full disk): at the walk's end
  // that failure ends the run like any other; while unwinding from another
  // failure it is dropped, since a destructor must not throw.
  std::vector<Algo::Engine*> engines;
  struct EngineRelease {
    std::vector<Algo*>& algos;
    std::vector<Algo::Engine*>& engines;
    void releaseAll() {
      std::exception_ptr first;
      for (size_t i = 0; i < engines.size(); ++i) {
        try {
          algos[i]->destroyEngine(engines[i]);
        } catch (...) {
          if (!first) first = std::current_exception();
        }
      }
      engines.clear();
      if (first) std::rethrow_exception(first);
    }
    ~EngineRelease() {
      try {
        releaseAll();
      } catch (...) {
      }
    }
  } release{algos_, engines};
  for (Algo* algo : algos_) engines.push_back(algo->createEngine(&context));

  const size_t n = algos_.size();
  // The cache the walk fills: none when no algo of the run reads.
  ReadCache* walked =
      std::any_of(algos_.begin(), algos_.end(), [](const Algo* a) { return a->readsNeeded(); }) ? cache.get() : nullptr;
  std::vector<bool> started(n);
  int64_t readsBefore = walked ? walked->readsTaken() : 0;
  const uint32_t step = options_->traverseStep;
  if (step == 0) throw InvalidArgument(formatErrorMessage("Invalid traverse step %u: must be positive\n", step));

  while (sharder_->nextShard(context.shard, static_cast<int>(walkerIndex_))) {
    const Shard& shard = context.shard;
    ThreadTimes before;
    sampleThreadTimes(before);
    double t0 = 0;
    std::string stamp;
    if (progressLevel >= 2) {
      t0 = wallClockSeconds();
      stamp = timestamp();
    }
    if (walked) {
      walked->setContig(shard.contig);
      walked->setOwnedRange(shard.start, shard.end);
    }
    auto cit = contigIndex_->find(shard.contig);
    assert(cit != contigIndex_->end());
    const Contig& contig = (*contigs_)[cit->second];
    context.currentContig = &contig;

    const bool noCoor = strcmp(shard.contig, kNoCoorContig) == 0;
    uint32_t low = shard.end;
    uint32_t high = shard.end;
    for (size_t i = 0; i < n; ++i) {
      started[i] = engines[i] && (!noCoor || (!options_->skipNoCoor && !algos_[i]->ignoreNoCoor()));
      if (!started[i]) continue;
      engines[i]->start();
      low = std::min(low, engines[i]->windowStart());
      high = std::max(high, engines[i]->windowEnd());
    }
    high = std::min(high, contig.end);

    std::vector<Algo::Result*> results(n, nullptr);
    if (!noCoor) {
      low = std::max(low, contig.start);
      // 64 bits: a shard near the top of the coordinate range must not wrap.
      for (uint64_t pos = shard.start; pos < shard.end; pos += step) {
        uint32_t stepEnd = static_cast<uint32_t>(std::min<uint64_t>(pos + step, shard.end));
        // The step's end plus the right margin the engines asked for.
        uint32_t needEnd = stepEnd + (high > shard.end ? high - shard.end : 0);
        if (low < needEnd && walked) walked->moveWindow(low, needEnd);
        low = stepEnd;
        for (size_t i = 0; i < n; ++i) {
          if (!started[i]) continue;
          engines[i]->process(static_cast<uint32_t>(pos), stepEnd);
          low = std::min(low, engines[i]->windowStart());
        }
      }
    } else if (!options_->skipNoCoor && walked) {
      while (walked->fillUnmapped(kNoCoorBatch) > 0)
        for (size_t i = 0; i < n; ++i)
          if (started[i]) engines[i]->exec_no_coor();
    }
    for (size_t i = 0; i < n; ++i)
      if (started[i]) results[i] = engines[i]->end();

    ThreadTimes after;
    sampleThreadTimes(after);
    ShardStats stats;
    stats.userMicros = after.user_ - before.user_;
    stats.sysMicros = after.system_ - before.system_;
    stats.wallMicros = after.wall_ - before.wall_;
    stats.shardCount = 1;
    int64_t readsNow = walked ? walked->readsTaken() : 0;
    stats.readsLoaded = readsNow - readsBefore;
    readsBefore = readsNow;

    if (progressLevel >= 2) {
      double now = wallClockSeconds();
      int mem = static_cast<int>(peakMemory() >> 20);
      if (options_->readCountsKnown)
        printProgressLine(stderr,
                          "%d: %s:%u-%u rcv'd at %.3f s, finished in %.3f s, %ld reads, mem = %dM, timestamp %s\n",
                          shard.index, shard.contig, shard.start, shard.end, t0 - sharder_->startTime(), now - t0,
                          static_cast<long>(stats.readsLoaded), mem, stamp.c_str());
      else
        printProgressLine(stderr, "%d: %s:%u-%u rcv'd at %.3f s, finished in %.3f s, mem = %dM, timestamp %s\n",
                          shard.index, shard.contig, shard.start, shard.end, t0 - sharder_->startTime(), now - t0,
                          mem, stamp.c_str());
    }
    sharder_->handInResult(shard, results, stats, pool_);
    // Chunked work that engines of busy walkers queued makes progress here.
    if (pool_) pool_->runTasks(0);
  }
  release.releaseAll();
}

void outputLoop(Sharder* sharder, std::vector<Algo*> algos, int threadCount) {
  prioritize();
  try {
    std::vector<Shard> shards;
    std::vector<std::vector<Algo::Result*>> results;
    while (sharder->nextInOrderResults(shards, results)) {
      for (size_t k = 0; k < shards.size(); ++k) {
        uint64_t bytes = 0;
        for (size_t i = 0; i < algos.size() && i < results[k].size(); ++i) {
          Algo::Result* result = results[k][i];
          if (!result) continue;
          results[k][i] = nullptr;
          bytes += result->memorySize();
          algos[i]->merge(shards[k], result);
        }
        sharder->resultsMerged(bytes);
      }
    }
  } catch (const ThreadStartError& e) {
    endProcess(threadStartFailure("a thread in the output thread", threadCount, e).c_str());
  } catch (const std::exception& e) {
    endProcess(e.what());
  } catch (...) {
    endProcess("Unknown exception in the output thread");
  }
}

int runTraversal(DriverOptions& options, const std::vector<Contig>& contigs,
                 const std::map<std::string, uint32_t>& contigIndex, const RegionMap* selection,
                 const std::vector<Algo*>& algos, thread_coop* pool, std::string& runLog) {
  // Checked before any thread starts: a step of 0 would never advance.
  if (options.traverseStep == 0)
    throw InvalidArgument(formatErrorMessage("Invalid traverse step %u: must be positive\n", 0u));
  if (!options.skipNoCoor &&
      std::all_of(algos.begin(), algos.end(), [](Algo* algo) { return algo->ignoreNoCoor(); }))
    options.skipNoCoor = true;

  RegionList list;
  if (!buildRegionList(contigs, options.intervals, selection, list)) return 1;
  warnIfNothingSelected(options, list.totalBases,
                        std::any_of(list.regions.begin(), list.regions.end(),
                                    [](const Shard& r) { return strcmp(r.contig, kNoCoorContig) == 0; }));
  runLog += "contig: " + std::to_string(list.intervals.size()) + " intervals " + std::to_string(list.totalBases) +
            " bases\n";

  Sharder sharder(list.regions, options);
  std::thread output;
  try {
    output = std::thread(outputLoop, &sharder, algos, options.threadCount);
  } catch (const std::system_error& e) {
    // After the algos' init, as a failure in the output thread itself.
    endProcess(threadStartFailure("the output thread", options.threadCount, e).c_str());
  }
  std::vector<std::unique_ptr<Walker>> walkers;
  std::vector<std::future<void>> done;
  for (int32_t i = 0; i < std::max(options.threadCount, 1); ++i) {
    walkers.push_back(std::make_unique<Walker>(&sharder, &contigs, &contigIndex, &options, algos, pool, i));
    Walker* walker = walkers.back().get();
    done.push_back(pool->submit([walker] { walker->runWalker(); }));
  }
  for (std::future<void>& f : done) f.get();
  walkers.clear();
  output.join();
  return -1;
}
