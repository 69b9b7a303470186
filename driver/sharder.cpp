/*
 * Turns the run's contigs, intervals and shard selection into regions, cuts these into shards for
 * the walkers, and gives the results back in output order. buildRegionList numbers the regions by
 * group, one group for each interval that has a region. A walker loops over nextShard and
 * handInResult, while the output side loops over nextInOrderResults and calls resultsMerged for
 * each shard it took. Results arrive in whatever order walkers finish, so they wait in results_
 * until the frontier (outGroup_, nextOut_) has passed them. One mutex guards the queues, the
 * frontier and the counts of held shards and memory that make walkers wait when output falls
 * behind.
 */
#include "driver/sharder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/system_info.h"
#include "driver/driver_options.h"
#include "driver/progress_heartbeat.h"
#include "readdata/interval_list.h"

namespace {

bool isNoCoor(const char* name) { return std::strcmp(name, kNoCoorContig) == 0; }

// The region keeps a pointer into out.intervals, so that vector must be complete before the first
// call: a later push_back could reallocate it and leave the pointers dangling.
void addRegion(RegionList& out, const Contig& from, int32_t group, uint32_t start, uint32_t end) {
  Shard region;
  region.contig = from.name;
  region.start = start;
  region.end = end;
  region.group = group;
  region.interval = &out.intervals[group];
  out.regions.push_back(region);
}

// Every contig of the selection must follow the previous one without a gap.
bool checkContiguous(const std::vector<Contig>& contigs, const RegionMap& selection) {
  const Contig* earlier = nullptr;
  size_t earlierPos = 0;
  for (size_t pos = 0; pos < contigs.size(); ++pos) {
    auto it = selection.find(contigs[pos].name);
    if (it == selection.end() || it->second.empty()) continue;
    const std::vector<Contig>& ranges = it->second;
    // Neighbours must be adjacent in the contig list, the earlier one selected up to its end and
    // the later one from position 0. So chr1 from 500 to its end followed by chr2 0-100 passes,
    // while chr1 0-100 followed by chr2 fails if chr1 is longer than 100.
    if (earlier && (pos != earlierPos + 1 || earlier->end < contigs[earlierPos].end || ranges[0].start != 0)) {
      fprintf(stderr, "Discontinuity between shard %s and %s\n", formatRegion(*earlier).c_str(),
              formatRegion(ranges[0]).c_str());
      return false;
    }
    // The caller has merged the ranges, so two left on one contig have a gap between them. Past
    // this check a contig has at most one range.
    if (ranges.size() >= 2) {
      fprintf(stderr, "Discontinuity between shard %s and %s\n", formatRegion(ranges[0]).c_str(),
              formatRegion(ranges[1]).c_str());
      return false;
    }
    earlier = &ranges[0];
    earlierPos = pos;
  }
  return true;
}

}  // namespace

bool buildRegionList(const std::vector<Contig>& contigs, const IntervalList* intervals,
                     const RegionMap* selection, RegionList& out) {
  out = RegionList();
  if (intervals) {
    RegionMap byContig;
    intervals->getRegions(byContig);
    // Walking the contigs, not the map, puts the intervals in the run's contig order; the map is
    // sorted by name, which would place chr10 before chr2.
    for (const Contig& contig : contigs) {
      auto it = byContig.find(contig.name);
      if (it == byContig.end()) continue;
      for (const Contig& iv : it->second)
        out.intervals.push_back({contig.name, std::max(iv.start, contig.start), std::min(iv.end, contig.end)});
    }
    for (const auto& [name, ranges] : byContig) {
      bool known = std::any_of(contigs.begin(), contigs.end(),
                               [&](const Contig& c) { return name == c.name; });
      if (!known) fprintf(stderr, "Unknown contig %s, ignored\n", name.c_str());
    }
  } else {
    out.intervals = contigs;
  }

  // Without a selection each interval becomes one region and its position is the group number.
  // Empty intervals such as "NO_COOR" (0-0) get a region too, but add no bases; the comparison
  // keeps the unsigned subtraction from wrapping.
  if (!selection || selection->empty()) {
    for (size_t g = 0; g < out.intervals.size(); ++g) {
      const Contig& iv = out.intervals[g];
      addRegion(out, iv, static_cast<int32_t>(g), iv.start, iv.end);
      if (iv.end > iv.start) out.totalBases += iv.end - iv.start;
    }
    return true;
  }

  RegionMap chosen = *selection;
  mergeRegionMap(chosen);
  // Whole-contig selections run to kContigToEnd; the contig's length bounds them.
  for (const Contig& contig : contigs) {
    auto it = chosen.find(contig.name);
    if (it == chosen.end()) continue;
    for (Contig& r : it->second) r.end = std::min(r.end, contig.end);
  }
  if (!checkContiguous(contigs, chosen)) return false;

  // One cursor per contig, kept across its intervals: a range that ends before one interval starts
  // is not looked at again for the next.
  std::map<std::string, size_t> cursors;
  for (size_t g = 0; g < out.intervals.size(); ++g) {
    const Contig& iv = out.intervals[g];
    auto it = chosen.find(iv.name);
    if (it == chosen.end() || it->second.empty()) continue;
    const std::vector<Contig>& ranges = it->second;
    int32_t group = static_cast<int32_t>(g);
    // "NO_COOR" has length zero, so the overlap search below would skip its range (end 0 <= start
    // 0) and the reads without coordinates would get no region.
    if (isNoCoor(iv.name)) {
      addRegion(out, iv, group, std::max(iv.start, ranges[0].start), std::min(iv.end, ranges[0].end));
      continue;
    }
    size_t& c = cursors[iv.name];
    while (c < ranges.size() && ranges[c].end <= iv.start) ++c;
    for (; c < ranges.size() && ranges[c].start < iv.end; ++c) {
      uint32_t start = std::max(iv.start, ranges[c].start);
      uint32_t end = std::min(iv.end, ranges[c].end);
      addRegion(out, iv, group, start, end);
      if (end > start) out.totalBases += end - start;
      // Leaves the cursor on a range that reaches past this interval, as the next interval may
      // overlap it too. With range 0-1000 and intervals 100-200 and 500-600, both intervals are
      // cut from the same range.
      if (ranges[c].end > iv.end) break;
    }
  }
  // An interval left without a region (one that lies beyond its contig's end)
  // would leave a hole in the group numbers, and the output frontier would
  // wait for that group forever: close the holes, keeping the first number.
  int32_t dense = out.regions.empty() ? 0 : out.regions.front().group - 1;
  int32_t last = -1;
  // Groups 3, 3, 5, 6 become 3, 3, 4, 5. From here on a group number may no longer be the position
  // in out.intervals; region.interval still points to the right one.
  for (Shard& region : out.regions) {
    if (region.group != last) {
      last = region.group;
      ++dense;
    }
    region.group = dense;
  }
  return true;
}

// ---------------------------------------------------------------------------

ShardScheduler::ShardScheduler(const DriverOptions& options)
    : groups_(std::max(options.threadCount, 1)),
      groupCount_(std::max(options.threadCount, 1)),
      groupRefLen_(options.groupRefLen),
      groupRefGap_(options.groupRefGap),
      interPolicy_(options.interPolicy),
      intraPolicy_(options.intraPolicy) {}

ShardScheduler::~ShardScheduler() = default;

bool ShardScheduler::nextShard(Shard& out, int walkerIndex) {
  std::lock_guard<std::mutex> lock(mutex_);
  return nextShardLocked(out, walkerIndex);
}

// Fills group with consecutive shards of one contig until they span groupRefLen_. A shard that
// does not fit is already cut and cannot be put back, so it is kept in pending_ and opens the next
// group. False means nothing is left to cut.
bool ShardScheduler::collectShard(std::vector<Shard>& group) {
  group.clear();
  uint32_t groupStart = 0;
  uint32_t firstEnd = 0;
  for (;;) {
    Shard shard;
    if (pending_.contig) {
      shard = pending_;
      pending_ = Shard();
    } else if (!cutNextShard(shard)) {
      break;
    }
    int64_t span;
    if (group.empty()) {
      groupStart = shard.start;
      firstEnd = shard.end;
      // Contig names are compared as pointers. This works because all regions of a contig take the
      // name pointer from the same entry of the contig list.
      span = int64_t{shard.end} - shard.start;
    } else if (shard.contig == group.front().contig &&
               int64_t{shard.start} - firstEnd <= int64_t{groupRefGap_}) {
      span = int64_t{shard.end} - groupStart;
    } else {
      pending_ = shard;
      break;
    }
    group.push_back(shard);
    if (span >= groupRefLen_ || isNoCoor(shard.contig)) break;
  }
  return !group.empty();
}

// The caller holds mutex_. A walker is served from its own group, then from newly cut shards, and
// only when cutting is over from another walker's group. A negative walkerIndex asks for the
// earliest shard cut but not yet given out.
bool ShardScheduler::nextShardLocked(Shard& out, int walkerIndex) {
  size_t chosen = 0;
  if (walkerIndex < 0) {
    int32_t best = 0;
    bool found = false;
    // Groups are filled in cutting order and erasing keeps that order, so the front of each has
    // its lowest index. If all are empty, chosen stays 0 and a new group is cut there.
    for (size_t g = 0; g < groups_.size(); ++g) {
      if (groups_[g].empty()) continue;
      if (!found || groups_[g].front().index < best) {
        best = groups_[g].front().index;
        chosen = g;
        found = true;
      }
    }
  } else {
    chosen = static_cast<size_t>(walkerIndex) % groups_.size();
  }
  std::vector<Shard>& group = groups_[chosen];
  if (group.empty()) collectShard(group);
  if (!group.empty()) {
    out = group.front();
    group.erase(group.begin());
    return true;
  }

  // Nothing left to cut: steal.
  std::vector<size_t> nonEmpty;
  for (size_t g = 0; g < groups_.size(); ++g)
    if (!groups_[g].empty()) nonEmpty.push_back(g);
  if (nonEmpty.empty()) return false;
  size_t victim = nonEmpty.front();
  if (interPolicy_ == kStealLeast) {
    for (size_t g : nonEmpty)
      if (groups_[g].size() < groups_[victim].size()) victim = g;
  } else if (interPolicy_ == kStealMost) {
    for (size_t g : nonEmpty)
      if (groups_[g].size() > groups_[victim].size()) victim = g;
  } else {
    victim = nonEmpty[static_cast<size_t>(nrand48(randomState_)) % nonEmpty.size()];
  }
  std::vector<Shard>& from = groups_[victim];
  // Any policy other than the two below takes the victim's first shard.
  size_t at = 0;
  if (intraPolicy_ == kStealLast)
    at = from.size() - 1;
  else if (intraPolicy_ == kStealRandomInGroup)
    at = static_cast<size_t>(nrand48(randomState_)) % from.size();
  out = from[at];
  from.erase(from.begin() + static_cast<ptrdiff_t>(at));
  return true;
}

// ---------------------------------------------------------------------------

Sharder::Sharder(const std::vector<Shard>& regions, const DriverOptions& options)
    : ShardScheduler(options),
      regions_(regions),
      shardSize_(options.shardSize),
      capacity_(std::min(options.schedulerCapacity,
                         kHeldShardsPerThread * static_cast<uint32_t>(std::max(options.threadCount, 1)))),
      resumeCapacity_(static_cast<int32_t>(capacity_ * 0.8)),
      memoryCapacity_(options.memoryCapacity),
      resumeMemory_(static_cast<int64_t>(options.memoryCapacity * 0.8)),
      activeWalkers_(std::max(options.threadCount, 1)),
      startTime_(wallClockSeconds()) {
  // With size 0 cutPos_ would never advance and a region would be cut without end.
  if (shardSize_ == 0) throw InvalidArgument(formatErrorMessage("Invalid shard size %u: must be positive\n", 0u));
  if (!regions_.empty()) {
    int32_t n = static_cast<int32_t>(regions_.size());
    regionEnd_ = n;
    // k becomes the position of the first trailing "NO_COOR" region. When ordinary regions precede
    // it, "NO_COOR" is cut first although its output comes last: with 25 regions, the last one
    // "NO_COOR", cutting starts at 24, then regionEnd_ drops to 24 and cutting goes on from 0.
    int32_t k = n;
    while (k > 0 && isNoCoor(regions_[k - 1].contig)) --k;
    if (k == n) {
      firstNoCoor_ = 0;
      cutIndex_ = 0;
      nextOut_ = 0;
    } else if (k > 0) {
      firstNoCoor_ = k;
      cutIndex_ = k;
      nextOut_ = -1;  // nothing can be output before the first ordinary shard is cut
    } else {
      firstNoCoor_ = 0;
      cutIndex_ = 0;
      nextOut_ = 0;
    }
    cutPos_ = regions_[cutIndex_].start;
    cutGroup_ = regions_[cutIndex_].group;
    outGroup_ = regions_[0].group;
    // Group numbers rise along regions_, so the last region has the highest one and gives the
    // size.
    groupRanges_.assign(static_cast<size_t>(regions_.back().group) + 1, GroupRange());
    // The range of the group being cut opens with the first shard.
    groupRanges_[cutGroup_].first = 0;
  }
  for (const Shard& r : regions_)
    if (r.end > r.start) totalBases_ += r.end - r.start;
}

Sharder::~Sharder() {
  // Results still in the map belong to the sharder; those handed out by nextInOrderResults were
  // erased from it and are the caller's.
  for (auto& [shard, results] : results_)
    for (Algo::Result* result : results) delete result;
}

bool Sharder::nextShard(Shard& out, int walkerIndex) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The only walker not blocked in the hand-in takes the earliest pending
  // shard, which is what the blocked ones wait for.
  if (activeWalkers_ < 2) walkerIndex = -1;
  return nextShardLocked(out, walkerIndex);
}

bool Sharder::cutNextShard(Shard& out) {
  if (cutIndex_ < 0) return false;
  const Shard& region = regions_[cutIndex_];
  out = region;
  out.start = cutPos_;
  out.end = cutPos_ + shardSize_;
  // The index counts shards in cutting order, not output order: a "NO_COOR" shard cut first gets
  // index 0, yet its higher group puts it last in the output.
  out.index = shardCounter_;
  // A region reaching the top of the coordinate range must not wrap around.
  bool regionDone = uint64_t{cutPos_} + shardSize_ >= region.end;
  cutPos_ += shardSize_;
  ++shardCounter_;
  if (!regionDone) return true;

  // The last shard is trimmed to the region: 0-250 with size 100 gives 0-100, 100-200 and 200-250.
  // An empty region still gives one shard.
  out.end = region.end;
  ++cutIndex_;
  if (cutIndex_ < regionEnd_) {
    const Shard& next = regions_[cutIndex_];
    cutPos_ = next.start;
    if (next.group != cutGroup_) {
      // A group covers the indices from first up to, not including, end. Its end is set in the
      // same call that cuts its last shard, so it is known before that shard can be handed in and
      // advanceFrontier can rely on it.
      groupRanges_[cutGroup_].end = shardCounter_;
      cutGroup_ = next.group;
      groupRanges_[cutGroup_].first = shardCounter_;
    }
    return true;
  }
  if (firstNoCoor_ > 0) {
    // The "NO_COOR" pass is over; cut the genome from its start.
    regionEnd_ = firstNoCoor_;
    cutIndex_ = 0;
    firstNoCoor_ = 0;
    cutPos_ = regions_[0].start;
    if (regions_[0].group != cutGroup_) {
      groupRanges_[cutGroup_].end = shardCounter_;
      cutGroup_ = regions_[0].group;
      groupRanges_[cutGroup_].first = shardCounter_;
    }
    // Output starts with the first ordinary group, whose first index is known only now that the
    // "NO_COOR" shards have used up the lower ones.
    outGroup_ = cutGroup_;
    nextOut_ = groupRanges_[cutGroup_].first;
    return true;
  }
  cutIndex_ = -1;
  groupRanges_[cutGroup_].end = shardCounter_;
  resultsReady_.notify_one();
  return true;
}

// Moves the frontier one shard on, and into the next group at a group's end; outGroup_ -1 means
// that every shard is past it. Stepping by one group needs group numbers without holes. The caller
// holds mutex_.
void Sharder::advanceFrontier() {
  ++passedShards_;
  ++nextOut_;
  if (nextOut_ == groupRanges_[outGroup_].end) {
    if (outGroup_ + 1 < static_cast<int32_t>(groupRanges_.size())) {
      ++outGroup_;
      nextOut_ = groupRanges_[outGroup_].first;
    } else {
      outGroup_ = -1;
    }
  }
}

bool Sharder::queueFull() const {
  return heldShards_ > int64_t{capacity_} || pendingMemory_ > memoryCapacity_;
}

void Sharder::handInResult(const Shard& shard, const std::vector<Algo::Result*>& results,
                           const ShardStats& stats, thread_coop* pool) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A walker does not count as active while it is in here, so in mustWait a count of 0 means that
  // no other walker is running, and nextShard can tell when just one is left.
  --activeWalkers_;
  for (Algo::Result* result : results)
    if (result) pendingMemory_ += static_cast<int64_t>(result->memorySize());
  userMicros_ += static_cast<uint64_t>(stats.userMicros);
  sysMicros_ += static_cast<uint64_t>(stats.sysMicros);
  reportProgress(shard);
  auto inserted = results_.emplace(shard, results).first;
  ++heldShards_;

  if (isFrontier(shard)) {
    advanceFrontier();
    // Later shards may have been waiting for this one. If 6, 7 and 9 of the group are stored and 5
    // comes in, the frontier moves to 8 and stops there.
    for (auto it = std::next(inserted); it != results_.end() && outGroup_ >= 0; ++it) {
      if (ByGroupThenIndex()(it->first, Shard{nullptr, 0, 0, outGroup_, nextOut_, nullptr})) continue;
      if (!isFrontier(it->first)) break;
      advanceFrontier();
    }
    resultsReady_.notify_one();
  }

  // A full queue with shards ready for output means the output thread is
  // behind; it drains them without any walker, so every walker may wait.
  // Otherwise only a walker ahead of the frontier waits, and never the last
  // one running, so that the frontier shard is always worked on.
  auto mustWait = [&] {
    if (!queueFull()) return false;
    if (readyShards() > 0) return true;
    return activeWalkers_ != 0 && shard.index > nextOut_ && nextOut_ >= 0;
  };
  while (mustWait()) {
    if (!pool) {
      roomInQueue_.wait(lock);
      continue;
    }
    // The output thread's own work (block compression) runs on the pool, whose
    // workers may all be walkers waiting here: keep serving it while waiting.
    roomInQueue_.wait_for(lock, std::chrono::milliseconds(5));
    if (!mustWait()) break;
    // The output thread and the other walkers need the mutex to free room, so it must not be held
    // while tasks run.
    lock.unlock();
    pool->runTasks(0);
    lock.lock();
  }
  ++activeWalkers_;
}

void Sharder::reportProgress(const Shard& shard) {
  if (progressLevel == 0) return;
  // A line is printed only when a 5% step is crossed: going from 24% to 27% moves from step 4 to
  // step 5. With no bases in the run both sides are 20 and nothing is printed.
  int64_t before = totalBases_ ? doneBases_ * 100 / totalBases_ / 5 : 20;
  if (shard.end > shard.start) doneBases_ += shard.end - shard.start;
  int64_t pct = totalBases_ ? doneBases_ * 100 / totalBases_ : 100;
  // Shards finish out of order: the line names the furthest shard finished,
  // so the locus never goes back.
  if (!progressShard_.contig || shard.index > progressShard_.index) progressShard_ = shard;
  if (pct / 5 <= before) return;
  double elapsed = wallClockSeconds() - startTime_;
  // Assumes a steady rate: 25% done after 60s leaves 75 * 60 / 25 = 180s.
  double remaining = pct ? (100 - pct) * elapsed / pct : 0;
  printProgressLine(
      stderr,
      "progress %d%% @%s:%d, elapsed %.1fs, est remaining %.1fs, peak mem %dMB, user %.1fs, sys %.1fs, "
      "output queue size %d\n",
      static_cast<int>(pct), progressShard_.contig, static_cast<int>(progressShard_.start + 1), elapsed, remaining,
      static_cast<int>(peakMemory() >> 20), userMicros_ / 1e6, sysMicros_ / 1e6, static_cast<int>(results_.size()));
  noteProgressLine();
}

bool Sharder::nextInOrderResults(std::vector<Shard>& shards, std::vector<std::vector<Algo::Result*>>& results) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    shards.clear();
    results.clear();
    while (!results_.empty()) {
      auto first = results_.begin();
      // The map is sorted by group, then index, so the loop takes everything the frontier has
      // passed and stops at the first shard it has not.
      bool beforeFrontier = outGroup_ < 0 || first->first.group < outGroup_ ||
                            (first->first.group == outGroup_ && first->first.index < nextOut_);
      if (!beforeFrontier) break;
      shards.push_back(first->first);
      results.push_back(std::move(first->second));
      results_.erase(first);
    }
    if (!shards.empty()) return true;
    // The end is reached only when nothing is left to cut and the frontier has passed the last
    // group; an empty map alone may just mean that walkers are still busy.
    if (cutIndex_ == -1 && outGroup_ == -1) return false;
    resultsReady_.wait(lock);
  }
}

// Called once for each shard taken. The shard counts as held until now, and bytes must equal what
// handInResult added for it, or pendingMemory_ drifts.
void Sharder::resultsMerged(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  pendingMemory_ -= static_cast<int64_t>(bytes);
  --heldShards_;
  ++mergedShards_;
  // Waking at 80% instead of just below the limit keeps walkers from stopping and starting at each
  // merged shard: with capacity 100 they wait from 101 and are notified at 80. When no shard is
  // ready, the output thread has nothing more to merge and no later call would wake them, so they
  // must check again now.
  if ((heldShards_ <= resumeCapacity_ && pendingMemory_ <= resumeMemory_) || readyShards() == 0)
    roomInQueue_.notify_all();
}
