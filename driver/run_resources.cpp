#include "driver/run_resources.h"

#include <cstdio>
#include <string>
#include <unistd.h>

#include "base/exception.h"
#include "readdata/BamHandle/bam_handle.h"
#include "readdata/fa_handle.h"
#include "readdata/interval_list.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/read_filter.h"

bool addIntervals(DriverOptions& opts, const char* text) {
  if (!opts.intervals) opts.intervals = new IntervalList;
  if (access(text, R_OK) == 0) return opts.intervals->load(text);
  return opts.intervals->addRegions(text);
}

bool addShards(DriverOptions& opts, const char* text) {
  std::string copy = text;  // the map keeps its own copies of the names
  return parseRegionList(copy.data(), opts.shards);
}

size_t shardCount(const DriverOptions& opts) { return opts.shards.size(); }

void padAndMergeIntervals(DriverOptions& opts) {
  if (!opts.intervals) return;
  opts.intervals->pad(opts.intervalPadding);
  opts.intervals->merge();
}

void openReference(DriverOptions& opts) { opts.reference = new FAHandle(opts.referencePath.c_str()); }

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

bool buildContigList(DriverOptions& opts, std::vector<Contig>& contigs, std::map<std::string, uint32_t>& contigIndex,
                     StatsMap& stats) {
  if (opts.reference) {
    opts.reference->getContigs(contigs, contigIndex);
    contigIndex[kNoCoorContig] = static_cast<uint32_t>(contigs.size());
    contigs.push_back({kNoCoorContig, 0, 0});
    if (opts.intervals && opts.intervals->checkContigs(contigs) <= 0) {
      fprintf(stderr, "The contigs in the interval list don't match the reference");
      return false;
    }
  }
  // Without a reference the contigs come from the inputs' merged header,
  // which needs the read window (see openInputs).
  if (opts.readCountsKnown) stats["reads"].push_back("0");
  return true;
}

bool installReadFilters(DriverOptions&, thread_coop*) { return true; }

void releaseRunResources(DriverOptions& opts) {
  for (BAMHandle* input : opts.inputs) delete input;
  opts.inputs.clear();
  for (ReadFilter* filter : opts.readFilters) delete filter;
  opts.readFilters.clear();
  if (opts.reference) {
    releaseCramRef(opts.reference);
    delete opts.reference;
    opts.reference = nullptr;
  }
  delete opts.intervals;
  opts.intervals = nullptr;
}
