#include "driver/run_resources.h"

#include <cstdio>

#include "base/exception.h"
#include "readdata/BamHandle/bam_handle.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/read_filter.h"

// Intervals, shards, the reference and the read window need layers that are
// not in the build yet; each entry says so.

bool addIntervals(DriverOptions&, const char*) {
  fprintf(stderr, "driver: --interval is not available yet: this build has no interval lists\n");
  return false;
}

bool addShards(DriverOptions&, const char*) {
  fprintf(stderr, "driver: --shard is not available yet: this build has no region lists\n");
  return false;
}

size_t shardCount(const DriverOptions&) { return 0; }

void padAndMergeIntervals(DriverOptions&) {}

void openReference(DriverOptions& opts) {
  throw RuntimeError(formatErrorMessage("Failed to open reference %s: not available yet in this build\n",
                                        opts.referencePath.c_str()));
}

bool openInputs(DriverOptions& opts, StatsMap& stats) {
  for (const std::string& path : opts.inputPaths)
    stats["input file size"].push_back(std::to_string(getFileSize(path.c_str())));
  std::vector<std::string> cramOptions;
  for (const auto& [key, value] : opts.cramReadOptions) cramOptions.push_back(key + "=" + value);
  for (const std::string& path : opts.inputPaths) {
    BAMHandle* input = openReadInput(path, opts.reference, true);
    opts.inputs.push_back(input);
    if (!input->setOptions(cramOptions)) return false;
    if (!input->hasReadCounts()) opts.readCountsKnown = false;
  }
  // The read window over the inputs comes with the read layer.
  throw RuntimeError(formatErrorMessage("Failed to read %s: reading alignment inputs is not available yet\n",
                                        opts.inputPaths.front().c_str()));
}

bool buildContigList(DriverOptions&, StatsMap&) { return true; }

bool installReadFilters(DriverOptions&, thread_coop*) { return true; }

void releaseRunResources(DriverOptions& opts) {
  for (BAMHandle* input : opts.inputs) delete input;
  opts.inputs.clear();
  for (ReadFilter* filter : opts.readFilters) delete filter;
  opts.readFilters.clear();
}
