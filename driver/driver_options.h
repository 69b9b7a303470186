// The driver's own options: the option table, the usage text and the parsed
// record that main, the sharder and the walkers read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algo/algo.h"
#include "base/option_table.h"
#include "readdata/contig.h"

class BAMHandle;
class ReadFilter;
class ReadGroupModifier;

// The rows of the driver's option table, ended by an empty row.
extern const OptionSpec kDriverOptionRows[];
// Help texts of the accepted rows that the option tables do not list.
extern const OptionSpec kUnlistedOptionNotes[];

// Mode before the options decide it.
inline constexpr uint32_t kModeUndecided = 0xFFFFFFFFu;

// Steal policies of the shard scheduler.
enum IntraGroupPolicy : int32_t { kStealFirst = 0, kStealLast = 1, kStealRandomInGroup = 2 };
enum InterGroupPolicy : int32_t { kStealLeast = 0, kStealMost = 1, kStealRandomGroup = 2 };

// Progress level read by the walkers and the output queue: 0 silences the
// progress lines, 2 or more adds a timing line per shard.
extern int progressLevel;

// One --interval value: a file or region text, and the number of the first
// contig it added to the interval list (later values add later numbers).
struct IntervalSource {
  std::string value;
  bool file = false;
  size_t firstContig = 0;
};

struct DriverOptions {
  std::string referencePath;
  std::vector<std::string> inputPaths;
  uint32_t mode = kModeUndecided;
  uint32_t shardSize = 1000000;
  uint32_t traverseStep = 1000;
  int32_t groupRefLen = 1;
  int32_t groupRefGap = 1;
  int32_t intraPolicy = kStealLast;
  int32_t interPolicy = kStealRandomGroup;
  IntervalList* intervals = nullptr;  // null until the --interval values are read
  std::vector<std::string> intervalValues;  // the --interval values as given
  std::vector<IntervalSource> intervalSources;  // in command-line order
  RegionMap shards;                   // the --shard selection, once read
  std::vector<std::string> shardValues;  // the --shard values as given
  int32_t threadCount = -1;           // -1 until decided
  uint32_t schedulerCapacity = 1000000;
  int64_t memoryCapacity = int64_t{6} << 30;
  bool readCountsKnown = true;
  bool skipNoCoor = false;
  FAHandle* reference = nullptr;
  std::vector<BAMHandle*> inputs;
  ReadCache* readCache = nullptr;
  std::vector<ReadFilter*> readFilters;  // --qual_cal and --read_filter, in command-line order
  std::vector<ReadGroupModifier*> readGroupModifiers;  // handed to the read cache when it is built
  std::map<std::string, std::string> cramReadOptions;
  std::string tempDir;
  std::string commandLine;  // program path and the arguments before the first --algo

  // Positions of one file given twice where a --replace_rg is bound to a copy:
  // refused once the headers are read if both copies are one sample.
  std::vector<std::pair<size_t, size_t>> repeatedInputs;
  // The last --replace_rg text and the number of inputs given before it.
  std::pair<std::string, int> lastReplaceRg{"", -1};
  int32_t intervalPadding = 0;
};

// Writes the usage text on standard error.
void printUsage(const char* program, const OptionTable& table);

// Parses the driver's arguments argv[0, argc) (argv[0] the program) into opts
// and finishes the options (mode, thread count, job directory name). Returns
// -1 to go on, or the status to end the process with after the option acted
// (--version, --query_error_format, a help topic) or failed (its message
// printed). May throw; the caller ends the process with status 255 then.
int parseDriverOptions(DriverOptions& opts, OptionTable& table, int argc, char** argv);

// Number of CPUs this process may run on, at least 1.
int usableCpuCount();
