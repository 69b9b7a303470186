// The traversal of a run: one Walker per worker thread drives every algo's
// engine over the shards of the Sharder, and one output thread merges their
// results into the algos strictly in genome order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "readdata/contig.h"

class Sharder;
class thread_coop;
struct DriverOptions;

// Largest batch of reads without coordinates handed to the engines at once.
inline constexpr int kNoCoorBatch = 100000;

class Walker {
 public:
  // Nothing is owned; everything must outlive walk().
  Walker(Sharder* sharder, const std::vector<Contig>* contigs, const std::map<std::string, uint32_t>* contigIndex,
         DriverOptions* options, std::vector<Algo*> algos, thread_coop* pool, int64_t walkerIndex);

  // The walker's body: takes shards until there are none left. Throws what
  // the engines throw; runWalker() is the form that ends the process instead.
  void walk();
  // walk(), ending the process with status 255 after printing the message of
  // any exception.
  void runWalker();

 private:
  Sharder* sharder_;
  const std::vector<Contig>* contigs_;
  const std::map<std::string, uint32_t>* contigIndex_;
  DriverOptions* options_;
  std::vector<Algo*> algos_;
  thread_coop* pool_;
  int64_t walkerIndex_;
};

// The output thread's body: merges popped results into their algos in genome
// order until every shard is out. It never runs pool tasks. An exception ends
// the process with status 255 after its message (a thread that cannot start:
// the message of threadStartFailure, with threadCount as -t).
void outputLoop(Sharder* sharder, std::vector<Algo*> algos, int threadCount);

// Traversal of a run (modes 0 and 1), after the algos were initialised:
// builds the region list (appending "contig: ..." to runLog), shards it, runs
// the output thread and one walker per worker thread, and waits for them.
// Returns -1 when done, or 1 after printing why the shard selection was
// refused. contigs ends with "NO_COOR"; contigIndex maps names to positions.
int runTraversal(DriverOptions& options, const std::vector<Contig>& contigs,
                 const std::map<std::string, uint32_t>& contigIndex, const RegionMap* selection,
                 const std::vector<Algo*>& algos, thread_coop* pool, std::string& runLog);
