// The run's reference, inputs, intervals and contig list: what the driver
// opens and checks before the algos run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "algo/algo.h"
#include "driver/driver_options.h"
#include "readdata/contig.h"

// Reads the --interval values (a readable file as an interval file, else
// comma-separated regions; a file that selects nothing is warned of, region
// text that adds no region refused) and the --shard values into the shard
// selection, then pads and merges the intervals. Called once the reference
// and the inputs are open: region text that is the whole name of one of the
// run's contigs is that contig, though the name holds ':'. False after the
// reason was printed.
bool readRegionOptions(DriverOptions& opts);
// Whether a --shard value names a region (the run is then sharded), before
// the values are read.
bool shardsGiven(const DriverOptions& opts);
// Whether every --shard value reads as region text, with no contig names
// known; false after printing why one does not.
bool shardTextReads(const DriverOptions& opts);
// Prints "Warning: <what> selects no bases; <cause>the outputs will be
// empty": a selection that is legal, and makes empty outputs.
void warnSelectsNoBases(const std::string& what, const char* cause);
// With the region list built (its bases and whether it holds "NO_COOR"):
// warns when intervals with bases select none of the run (every interval
// outside the --shard selection, past its contig's end or on a contig the
// run lacks).
void warnIfNothingSelected(const DriverOptions& opts, int64_t totalBases, bool noCoorSelected);
// Pads every interval by --interval_padding, then sorts and merges them.
void padAndMergeIntervals(DriverOptions& opts);
// Every contig of the shard selection is one of the run's contigs, and every
// range starts before its contig's end: a shard that selects nothing would
// leave a part that a later merge joins without a word. False after
// printing why.
bool checkShards(const DriverOptions& opts, const std::vector<Contig>& contigs,
                 const std::map<std::string, uint32_t>& contigIndex);

// Opens the reference named by -r. Throws on failure.
void openReference(DriverOptions& opts);
// Notes every input's size under "input file size", opens the inputs with
// the CRAM read options and builds the read cache over them. Throws on
// failure; returns false after printing why an input refused its options or
// why one file given twice (opts.repeatedInputs) would be read into one
// sample.
bool openInputs(DriverOptions& opts, StatsMap& stats);
// Builds the contig list of traversal runs (reference or merged header order,
// "NO_COOR" last) with the position of each name, and checks the inputs and
// the interval list against it; records "reads" unless some input cannot
// count them. Returns false after printing why.
bool buildContigList(DriverOptions& opts, std::vector<Contig>& contigs, std::map<std::string, uint32_t>& contigIndex,
                     StatsMap& stats);
// Initialises the global read filters and installs them on the read cache.
// False after "Failed to initialize some read filters\n".
bool installReadFilters(DriverOptions& opts, thread_coop* pool);
// The message for a thread the run could not start (what: "worker thread 5
// of 60", "the output thread"): the -t given (threadCount < 1: not yet
// known), the fix, and the system's cause last.
std::string threadStartFailure(const std::string& what, int threadCount, const std::system_error& error);
// "driver: Input files <first> and <second> (-i number ...) are the same
// file: ...; give it once" and cause: one file given twice (positions in
// opts.inputPaths).
std::string repeatedInputMessage(const DriverOptions& opts, size_t first, size_t second, const std::string& cause);
// Deletes the inputs, read cache, filters, modifiers, reference and intervals.
void releaseRunResources(DriverOptions& opts);
