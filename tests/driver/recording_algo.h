// Test-only algo that records every step its engines process and every
// batch of unplaced reads, and merges the records into one log in the order
// the output thread hands them over. Never registered.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <list>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "algo/algo.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "readdata/contig.h"
#include "readdata/read_cache.h"

struct RecorderSettings {
  bool wantsNoCoor = false;       // ignoreNoCoor() returns false
  bool countReads = false;        // log the reads starting in each step
  uint32_t widen = 0;             // window padding on both sides
  int maxSleepMicros = 0;         // random delay per step
  uint32_t throwAt = UINT32_MAX;  // a step starting here throws
  int throwDelayMillis = 0;       // after this long
  bool throwInMerge = false;
  bool mergeUsesPool = false;     // merge waits for a task run by the pool, as block compression does
  uint64_t resultBytes = 1024;
  uint32_t slowAt = UINT32_MAX;   // a step starting here sleeps slowMillis
  int slowMillis = 0;
};

class RecordingAlgo : public Algo {
 public:
  class Result : public Algo::Result {
   public:
    Result(std::string text, uint64_t bytes) : text_(std::move(text)), bytes_(bytes) {}
    uint64_t memorySize() const override { return bytes_; }
    std::string text_;
    uint64_t bytes_;
  };

  class Engine : public Algo::Engine {
   public:
    Engine(AlgoContext* context, RecordingAlgo* algo) : Algo::Engine(context, algo), owner_(algo) {}

    void start() override {
      Algo::Engine::start();
      const RecorderSettings& s = owner_->settings_;
      const Contig* contig = context_->currentContig;
      if (std::strcmp(contig->name, kNoCoorContig) != 0) {
        windowStart_ = windowStart_ > s.widen ? windowStart_ - s.widen : 0;
        windowEnd_ += s.widen;
      }
      text_.clear();
    }

    void process(uint32_t start, uint32_t end) override {
      const RecorderSettings& s = owner_->settings_;
      const Shard& shard = context_->shard;
      if (start == s.throwAt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(s.throwDelayMillis));
        throw RuntimeError(formatErrorMessage("Recorder: engine failed at %s:%u", shard.contig, start));
      }
      if (start == s.slowAt) std::this_thread::sleep_for(std::chrono::milliseconds(s.slowMillis));
      if (s.maxSleepMicros > 0) {
        thread_local std::mt19937 random(std::random_device{}());
        std::this_thread::sleep_for(std::chrono::microseconds(random() % s.maxSleepMicros));
      }
      text_ += std::string(shard.contig) + ":" + std::to_string(start) + "-" + std::to_string(end);
      ReadCache* cache = context_->readCache;
      if (cache) {
        checkWindow(*cache, start, end);
        if (s.countReads) {
          std::list<Read*> reads;
          cache->getReads(start, end, 0, reads);
          int n = 0;
          for (Read* r : reads) n += r->pos >= start && r->pos < end;
          text_ += " reads " + std::to_string(n);
        }
      }
      text_ += "\n";
    }

    void exec_no_coor() override {
      std::list<Read*> reads;
      context_->readCache->getAllReads(0, reads);
      text_ += "NO_COOR batch " + std::to_string(reads.size()) + "\n";
    }

    Algo::Result* end() override {
      if (text_.empty() && std::strcmp(context_->shard.contig, kNoCoorContig) != 0) return nullptr;
      owner_->resultMade();
      return new Result(text_, owner_->settings_.resultBytes);
    }

   private:
    // The walker must have read every base the engine asked for, and nothing
    // outside the contig.
    void checkWindow(const ReadCache& cache, uint32_t start, uint32_t end) {
      const Contig& contig = *context_->currentContig;
      uint32_t want = start > owner_->settings_.widen ? start - owner_->settings_.widen : 0;
      if (cache.winStart() > want) ADD_FAILURE() << "window starts at " << cache.winStart() << " past " << want;
      // Each step's end plus the margin past the shard's end, up to the contig's end.
      const uint32_t shardEnd = context_->shard.end;
      uint64_t need = end + (std::min<uint64_t>(uint64_t{shardEnd} + owner_->settings_.widen, contig.end) - shardEnd);
      if (cache.filledEnd() < need) ADD_FAILURE() << "window ends at " << cache.filledEnd() << " before " << need;
      if (cache.filledEnd() > contig.end) ADD_FAILURE() << "window runs past the contig's end";
    }

    RecordingAlgo* owner_;
    std::string text_;
  };

  RecordingAlgo(AlgoContext* context, const RecorderSettings& settings)
      : Algo(context, 1, const_cast<char**>(kArgv)), settings_(settings) {}

  bool ignoreNoCoor() override { return !settings_.wantsNoCoor; }

  Algo::Engine* createEngine(AlgoContext* context) override {
    ++engines_;
    return new Engine(context, this);
  }
  void destroyEngine(Algo::Engine* engine) override {
    --engines_;
    Algo::destroyEngine(engine);
  }

  void merge(const Shard& shard, Algo::Result* result) override {
    std::unique_ptr<Result> owned(static_cast<Result*>(result));
    if (settings_.throwInMerge) throw RuntimeError(formatErrorMessage("Recorder: merge failed"));
    if (settings_.mergeUsesPool) {
      std::atomic<bool> ran{false};
      context_->pool->submit([&ran] { ran = true; }).get();
      if (!ran) ADD_FAILURE() << "pool task not run";
    }
    merged_.push_back(shard);
    log_ += owned->text_;
    --unmerged_;
  }

  const std::string& log() const { return log_; }
  const std::vector<Shard>& merged() const { return merged_; }
  int liveEngines() const { return engines_; }
  // Most results made by engines and not yet merged at any one time.
  int peakUnmerged() const { return peakUnmerged_; }
  void resultMade() {
    const int now = ++unmerged_;
    for (int peak = peakUnmerged_; now > peak && !peakUnmerged_.compare_exchange_weak(peak, now);) {
    }
  }

 private:
  static constexpr const char* kArgv[] = {"Recorder", nullptr};

  RecorderSettings settings_;
  std::string log_;  // output thread only
  std::vector<Shard> merged_;
  std::atomic<int> engines_{0};
  std::atomic<int> unmerged_{0};
  std::atomic<int> peakUnmerged_{0};
};
