// The region list of a traversal run, the Sharder that cuts it lazily into
// shards for the walkers, and the ordered output queue that the walkers fill
// and the output thread drains in genome order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "readdata/contig.h"

struct DriverOptions;

// The regions to cut and the intervals they came from. Regions point into
// intervals (Shard::interval) and into the contig list (Shard::contig).
struct RegionList {
  std::vector<Contig> intervals;  // one per --interval entry, or one per contig
  std::vector<Shard> regions;
  int64_t totalBases = 0;
};

// Builds the region list from the contig list ("NO_COOR" last), the interval
// list (null: whole contigs) and the --shard selection (null or empty: none).
// Returns false after printing "Discontinuity between shard %s and %s\n" when
// the selection is not contiguous.
bool buildRegionList(const std::vector<Contig>& contigs, const IntervalList* intervals,
                     const RegionMap* selection, RegionList& out);

// Per-shard statistics a walker hands in with its results.
struct ShardStats {
  int64_t userMicros = 0;
  int64_t sysMicros = 0;
  int64_t wallMicros = 0;
  int64_t shardCount = 0;
  int64_t readsLoaded = 0;
};

// Hands shards out through one traverse group per walker: a walker refills
// its own group with a run of neighbouring shards and, once nothing is left
// to cut, steals from the others by the steal policies.
class ShardScheduler {
 public:
  explicit ShardScheduler(const DriverOptions& options);
  virtual ~ShardScheduler();
  ShardScheduler(const ShardScheduler&) = delete;
  ShardScheduler& operator=(const ShardScheduler&) = delete;

  // The next shard for walker walkerIndex (negative: the earliest pending
  // shard of any group); false once there is no more work.
  virtual bool nextShard(Shard& out, int walkerIndex);
  // The next shard in cut order; false when all are cut. Mutex held.
  virtual bool cutNextShard(Shard& out) = 0;
  // Fills the empty group with a run of neighbouring shards; false when
  // nothing was left to cut. Mutex held.
  virtual bool collectShard(std::vector<Shard>& group);

 protected:
  bool nextShardLocked(Shard& out, int walkerIndex);

  std::mutex mutex_;
  std::vector<std::vector<Shard>> groups_;
  unsigned short randomState_[3] = {7919, 0, 0};
  int32_t groupCount_;
  int32_t groupRefLen_;
  int32_t groupRefGap_;
  int32_t interPolicy_;
  int32_t intraPolicy_;
  Shard pending_;  // cut but put back; none when its contig is null
};

class thread_coop;

// Finished shards the ordered output holds per worker thread before walkers
// that run ahead wait (a lower --scheduler_capacity still wins). A slow shard
// then stalls the others instead of letting the rest of the genome queue up
// behind it in memory and leaving the whole join to the end of the run.
inline constexpr uint32_t kHeldShardsPerThread = 4;

class Sharder : public ShardScheduler {
 public:
  // Throws InvalidArgument for a shard size of 0, which could never advance.
  Sharder(const std::vector<Shard>& regions, const DriverOptions& options);
  ~Sharder() override;

  bool nextShard(Shard& out, int walkerIndex) override;
  bool cutNextShard(Shard& out) override;

  // A walker's results of one shard (one per algo, null where an engine gave
  // nothing); the queue owns them from here. While the queue is full a
  // walker waits when shards ready for output are still unmerged (the output
  // thread is behind), or when it runs ahead of the frontier and is not the
  // last walker running; meanwhile it runs the pool's queued tasks (when pool
  // is given) so that output work can always drain.
  void handInResult(const Shard& shard, const std::vector<Algo::Result*>& results, const ShardStats& stats,
                    thread_coop* pool);
  // Output thread: pops the results now in genome order, waiting for some.
  // False once every shard has been cut and output.
  bool nextInOrderResults(std::vector<Shard>& shards, std::vector<std::vector<Algo::Result*>>& results);
  // Output thread, after merging the popped results of one shard, which held
  // bytes bytes.
  void resultsMerged(uint64_t bytes);

  double startTime() const { return startTime_; }
  int64_t totalBases() const { return totalBases_; }

 private:
  struct ByGroupThenIndex {
    bool operator()(const Shard& a, const Shard& b) const {
      return a.group != b.group ? a.group < b.group : a.index < b.index;
    }
  };

  // Moves the frontier past the shard it stands on.
  void advanceFrontier();
  bool isFrontier(const Shard& shard) const { return shard.group == outGroup_ && shard.index == nextOut_; }
  bool queueFull() const;
  void reportProgress(const Shard& shard);

  std::vector<Shard> regions_;
  uint32_t shardSize_;
  uint32_t capacity_;
  int32_t resumeCapacity_;
  int64_t totalBases_ = 0;
  int64_t doneBases_ = 0;
  Shard progressShard_;  // the furthest finished shard, named by the progress lines
  int64_t pendingMemory_ = 0;
  int64_t heldShards_ = 0;    // handed in and not merged yet, popped ones included
  int64_t passedShards_ = 0;  // shards the frontier has passed (each once)
  int64_t mergedShards_ = 0;
  // Held shards that the frontier has passed: the output thread's work.
  int64_t readyShards() const { return passedShards_ - mergedShards_; }
  int64_t memoryCapacity_;
  int64_t resumeMemory_;
  int32_t cutIndex_ = -1;
  int32_t firstNoCoor_ = 0;
  int32_t regionEnd_ = 0;
  int32_t cutGroup_ = -1;
  int32_t shardCounter_ = 0;
  uint32_t cutPos_ = 0;
  int32_t outGroup_ = -1;
  int32_t nextOut_ = 0;
  struct GroupRange {
    int32_t first = 0;
    int32_t end = -1;
  };
  std::vector<GroupRange> groupRanges_;
  std::map<Shard, std::vector<Algo::Result*>, ByGroupThenIndex> results_;
  std::condition_variable resultsReady_;
  std::condition_variable roomInQueue_;
  int32_t activeWalkers_;
  uint64_t userMicros_ = 0;
  uint64_t sysMicros_ = 0;
  double startTime_;
};
