// The look-back replay of a region caller's activity scan before a shard's
// start. Region cuts past the start must not depend on where the shard
// begins, so the scan is first run over a look-back of a few region sizes
// (never before the shard's interval) and widened, doubling, until it holds a
// quiet position past the kernel's reach: from there on the region finder's
// state equals that of a run that started earlier. The widened retries read
// through the engine's own clone of the read cache and of its read filters,
// so the walker's window and the filters that count reads are untouched.
//
// Positions are 0-based, ends exclusive. One per engine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "algo/algo.h"

class ActiveRegionFinder;
class PositionWindow;
class ReadCache;
class ReadFilterChain;

class ActivityReplay {
 public:
  // Positions replayed before a shard start at first: four region sizes and
  // the kernel's reach.
  static constexpr uint32_t kLookBack = 4 * 300 + 150;
  // The widest look-back; a replay that needs more warns and goes on.
  static constexpr uint32_t kMaxLookBack = 65536;

  // One activity scan of [from, to) reading through chain; known-site readers
  // load from floor on; a quiet scan counts and prints nothing.
  using Scan = std::function<void(uint32_t from, uint32_t to, ReadFilterChain& chain, uint32_t floor, bool quiet)>;

  // context: the engine's walker context; prototype: the algo's read filters,
  // cloned for the wide retries; the finder and window are the engine's, the
  // window reset with windowWidth. None is owned; all outlive the replay.
  ActivityReplay(AlgoContext* context, const ReadFilterChain* prototype, ActiveRegionFinder* finder,
                 PositionWindow* window, int32_t windowWidth, std::string algoName, Scan scan);
  ~ActivityReplay();
  ActivityReplay(const ActivityReplay&) = delete;
  ActivityReplay& operator=(const ActivityReplay&) = delete;

  // At a shard's start: windowStart (the engine's read-window start) lowered
  // to the first look-back start, never below the shard's interval start.
  // The result is where the replay starts and the walker's reads begin.
  uint32_t start(uint32_t windowStart);
  // At the shard's first step: the scan of [from(), replayEnd) through the
  // walker's chain (floor from(), not quiet), then, while it holds no quiet
  // position, quiet retries from wider look-backs, each after a reset of the
  // finder and the window, in steps of step ending where the walker's end.
  void run(uint32_t replayEnd, uint32_t step, ReadFilterChain& walkerChain);

  // Where the replay currently starts.
  uint32_t from() const { return from_; }
  // The lowest read the walker's cache holds for the shard: the engine's
  // read-window start must never go below it.
  uint32_t cacheFrom() const { return cacheFrom_; }

 private:
  // True when the finder's cuts past the replay no longer depend on where
  // the replay started.
  bool passes(uint32_t replayEnd) const;
  // Replays [from, to) from the engine's own read cache, one step at a time.
  void runWide(uint32_t from, uint32_t to, uint32_t step);

  AlgoContext* context_;
  const ReadFilterChain* prototype_;
  ActiveRegionFinder* finder_;
  PositionWindow* window_;
  int32_t windowWidth_;
  std::string algoName_;
  Scan scan_;
  uint32_t from_ = 0;
  uint32_t cacheFrom_ = 0;
  // Made on the first wide retry.
  AlgoContext wideContext_;
  std::unique_ptr<ReadCache> wideCache_;
  std::unique_ptr<ReadFilterChain> wideFilters_;
};
