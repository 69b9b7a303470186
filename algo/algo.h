// The algo interfaces: an analysis (`Algo`), its per-worker `Algo::Engine`,
// the per-shard `Algo::Result`, and the run context the driver hands them.
//
// Positions are 0-based with exclusive ends throughout.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "readdata/part_ranges.h"

struct Contig;
class FAHandle;
class ReadCache;
class IntervalList;
class thread_coop;

// Run modes, kept in AlgoContext::mode. Bit m of Algo::supportedModes says
// whether mode m is supported.
enum RunMode : uint32_t {
  kModeTraversal = 0,
  kModeShardedTraversal = 1,
  kModeNonTraversal = 2,
  kModeHelp = 31,  // algos are created only to print their usage
};

// Printed names of modes 0 to 2, indexed by the mode value.
extern const char* const kRunModeNames[3];

// One piece of work; also the element of the region list that is cut into
// shards. Results are output in (group, index) order.
struct Shard {
  const char* contig = nullptr;  // points into the driver's contig list; "NO_COOR" for unplaced reads
  uint32_t start = 0;            // "NO_COOR": 0
  uint32_t end = 0;              // exclusive; "NO_COOR": 0
  int32_t group = 0;             // interval (or whole contig) the shard was cut from
  int32_t index = 0;             // cut order; unique in the run, names the shard's temporary files
  const Contig* interval = nullptr;  // not owned
};

// The driver owns one for the run; each walker owns one more. No pointer is
// owned by the context.
struct AlgoContext {
  uint32_t mode = kModeTraversal;
  Shard shard;                           // walker contexts only
  const Contig* currentContig = nullptr; // {name, 0, length} of the shard's contig; walker contexts only
  FAHandle* reference = nullptr;         // null without a reference; a walker's own copy in its context
  ReadCache* readCache = nullptr;        // null without inputs; a walker's own clone in its context
  IntervalList* intervals = nullptr;     // the --interval list, or null
  std::string commandLine;               // program path and the driver's arguments before the first --algo
  const RegionMap* shards = nullptr;     // the parsed --shard selection; null when none was given
  std::string tempDir;                   // the job's temporary directory, empty when none
  thread_coop* pool = nullptr;
};

// The driver's statistics: key to values, printed in key order at the end.
using StatsMap = std::map<std::string, std::vector<std::string>>;

class Algo {
 public:
  class Engine;
  class Result;

  // argv[0] is the algo's name as typed after --algo. Subclass constructors
  // parse the remaining arguments (throwing InvalidArgument on bad ones), or
  // in help mode print their usage and call markHelpOnly().
  Algo(AlgoContext* context, int argc, char** argv);
  virtual ~Algo();
  Algo(const Algo&) = delete;
  Algo& operator=(const Algo&) = delete;

  // Once per run after every algo is created. The base checks that the run's
  // mode is supported and throws RuntimeError otherwise; overrides call it.
  virtual void init();
  // Once after every shard has been merged: final outputs.
  virtual void finish();
  // Output thread only, in genome order, for each non-null shard result;
  // the algo takes ownership of result.
  virtual void merge(const Shard& shard, Result* result) = 0;
  // Once per walker, with the walker's context.
  virtual Engine* createEngine(AlgoContext* context) = 0;
  // Deletes the engine (null is ignored).
  virtual void destroyEngine(Engine* engine);
  // False for algos that want the reads without coordinates.
  virtual bool ignoreNoCoor();
  // Once at the end: appends the algo's own statistics.
  virtual void reportStats(StatsMap& stats);
  // False for an algo whose engines fetch no reads in this run: when no
  // algo of the run needs them, the walkers read none.
  virtual bool readsNeeded() const { return true; }

  AlgoContext* context() const { return context_; }
  const std::string& name() const { return name_; }
  uint32_t supportedModes() const { return supportedModes_; }

 protected:
  // In help mode the constructor prints its usage and calls this instead of
  // parsing options.
  void markHelpOnly() { supportedModes_ |= 1u << kModeHelp; }

  AlgoContext* context_;
  std::string name_;
  uint32_t supportedModes_ = 1u << kModeTraversal;  // subclasses add bits 1 and 2
};

// One per walker thread; used by that thread only.
class Algo::Engine {
 public:
  Engine(AlgoContext* context, Algo* algo) : context_(context), algo_(algo) {}
  virtual ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // At the start of each shard. The base sets the window to the shard;
  // overrides call it and then widen the window or open per-shard outputs.
  virtual void start();
  // One step [start, end) of the shard, once the read cache holds the
  // window's reads. On return windowStart() is the lowest position whose
  // reads the engine still needs.
  virtual void process(uint32_t start, uint32_t end) = 0;
  // One batch of reads without coordinates; reached only for algos whose
  // ignoreNoCoor() is false.
  virtual void exec_no_coor();
  // At the end of each shard; the result (may be null) goes to the output queue.
  virtual Result* end() = 0;

  // A new empty temporary file for this shard's part of an output: the name
  // with "_<shard index>" before its last suffixLength characters (when they
  // are its extension: keptSuffixLength), created by tempfile() in the job's
  // temporary directory; without one, beside the output, or in the system's
  // temporary folder for an output written in place (a device, a FIFO,
  // /dev/stdout). output, when given, is the output file belongs to and
  // places it instead (a side file of a stream has no folder of its own).
  // Throws RuntimeError when it cannot be created.
  std::string tempfile(const std::string& file, int suffixLength, const std::string& output = std::string()) const;

  // The lowest read start that the step [start, ...) of the current shard
  // takes: start itself, except at the first step of a region, where reads
  // that start in the gap before the region belong to it too (from the end of
  // the region before it on the same contig, else from 0). Every read is thus
  // taken once, in the first step it overlaps.
  uint32_t countFrom(uint32_t start) const;

  AlgoContext* context() const { return context_; }
  Algo* algo() const { return algo_; }
  uint32_t windowStart() const { return windowStart_; }
  uint32_t windowEnd() const { return windowEnd_; }

 protected:
  AlgoContext* context_;
  Algo* algo_;
  uint32_t windowStart_ = 0;
  uint32_t windowEnd_ = 0;
};

// A shard's output for its algo's merge.
class Algo::Result {
 public:
  virtual ~Result();
  // Estimated bytes held, for the output queue's memory limit; must not
  // change between calls.
  virtual uint64_t memorySize() const;
};

// The run's command line as an algo records it in its outputs: the driver's
// command line, " --algo", then argv[0..argc) each after a blank; URL
// credentials masked.
std::string algoCommandLine(const AlgoContext* context, int argc, char** argv);
// The same from a driver command line; an empty argument is written "''"
// when quoteEmpty is set, else as nothing.
std::string algoCommandLine(const std::string& driverCommandLine, int argc, char** argv, bool quoteEmpty);

// This run's shard ranges: its parsed --shard selection over the reference's
// contigs (the inputs' header's without a reference), which its partial
// outputs carry so that a merge can tell a part left out or given twice.
// Unknown outside a sharded run.
PartRanges runShardRanges(const AlgoContext* context);
