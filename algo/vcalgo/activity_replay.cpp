#include "algo/vcalgo/activity_replay.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "algo/read_filter_chain.h"
#include "algo/vcalgo/active_region_finder.h"
#include "algo/vcalgo/position_window.h"
#include "readdata/read_cache.h"

ActivityReplay::ActivityReplay(AlgoContext* context, const ReadFilterChain* prototype, ActiveRegionFinder* finder,
                               PositionWindow* window, int32_t windowWidth, std::string algoName, Scan scan)
    : context_(context), prototype_(prototype), finder_(finder), window_(window), windowWidth_(windowWidth),
      algoName_(std::move(algoName)), scan_(std::move(scan)) {}

ActivityReplay::~ActivityReplay() = default;

uint32_t ActivityReplay::start(uint32_t windowStart) {
  const Shard& shard = context_->shard;
  const uint32_t intervalStart = shard.interval != nullptr ? shard.interval->start : shard.start;
  const uint32_t lookBack = shard.start > kLookBack ? shard.start - kLookBack : 0;
  from_ = cacheFrom_ = std::min(windowStart, std::max(lookBack, intervalStart));
  return from_;
}

void ActivityReplay::run(uint32_t replayEnd, uint32_t step, ReadFilterChain& walkerChain) {
  scan_(from_, replayEnd, walkerChain, from_, false);
  const Contig* interval = context_->shard.interval;
  const uint32_t intervalStart = interval != nullptr ? interval->start : 0;
  const uint32_t shardStart = context_->shard.start;
  uint32_t lookBack = kLookBack;
  while (!passes(replayEnd)) {
    if (lookBack >= kMaxLookBack) {
      fprintf(stderr,
              "%s: warning: activity without a pause over %u bases before %s:%u; region cuts may depend on the "
              "shard size\n",
              algoName_.c_str(), replayEnd - from_, context_->shard.contig, shardStart + 1);
      return;
    }
    lookBack = std::min(2 * lookBack, kMaxLookBack);
    const uint32_t from = std::max(shardStart > lookBack ? shardStart - lookBack : 0, intervalStart);
    if (from >= from_) return;  // cannot reach further back
    // Start over from the wider look-back: nothing of the shorter replay is kept.
    from_ = from;
    finder_->reset(static_cast<int32_t>(intervalStart));
    window_->reset(static_cast<int32_t>(from), windowWidth_);
    runWide(from, replayEnd, step);
  }
}

bool ActivityReplay::passes(uint32_t replayEnd) const {
  const Contig* interval = context_->shard.interval;
  if (interval != nullptr && from_ <= interval->start) return true;  // a single run starts there too
  if (from_ == 0) return true;
  // Past the kernel's reach into the replay, a quiet position means the
  // pending state no longer depends on what came before the replay.
  const uint32_t reach = static_cast<uint32_t>(finder_->extent());
  for (uint32_t p = from_ + reach; p + reach < replayEnd; ++p)
    if (finder_->activityAt(p) <= ActiveRegionFinder::kActiveThreshold) return true;
  return false;
}

void ActivityReplay::runWide(uint32_t from, uint32_t to, uint32_t step) {
  if (wideCache_ == nullptr) {
    wideContext_ = *context_;
    wideCache_.reset(context_->readCache->clone(context_->reference));
    wideContext_.readCache = wideCache_.get();
    wideFilters_.reset(prototype_->clone(&wideContext_));
  }
  wideContext_.shard = context_->shard;
  wideContext_.currentContig = context_->currentContig;
  wideCache_->setContig(context_->shard.contig);
  // Reads seen here belong to no shard: counting read filters skip them.
  wideCache_->setOwnedRange(0, 0);
  // The steps end where the walker's steps end ([to - k * step, ...)), the
  // first one at from.
  step = std::max(step, 1u);
  uint32_t a = from;
  while (a < to) {
    const uint32_t behind = (to - a) % step;
    const uint32_t b = behind != 0 ? a + behind : std::min(to, a + step);
    wideCache_->moveWindow(a, b);
    scan_(a, b, *wideFilters_, from, true);
    wideFilters_->advance(b);
    a = b;
  }
  wideFilters_->advance(UINT32_MAX);
  wideCache_->clearReads();
}
