// The duplication counters of a library, the histogram of optical
// duplicates per duplicate set, the library-size estimate, and the metrics
// table and partial counter files that Dedup writes and merges.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "readdata/part_ranges.h"

class TextOutput;

// The counters of one library, in the order of the files and messages.
struct DedupCounters {
  enum Index {
    kChimericPaired,
    kDuped,
    kDupedChimericPaired,
    kDupedPaired,
    kDupedUnpaired,
    kIsizeErrors,
    kOpticalDup,
    kPaired,
    kReads,
    kRErrors,
    kSecondarySupplementary,
    kUErrors,
    kUnmapped,
    kUnpaired,
    kQcfail,
    kCount
  };
  static const char* const kNames[kCount];
  // The index of a counter name, -1 when none.
  static int find(const char* name);

  uint64_t& operator[](int i) { return values[static_cast<size_t>(i)]; }
  uint64_t operator[](int i) const { return values[static_cast<size_t>(i)]; }
  DedupCounters& operator+=(const DedupCounters& o);

  std::array<uint64_t, kCount> values{};
};

// A histogram of values; bin j holds the values v with
// ceil((v - min) / binsize) = j.
struct LocusStat {
  LocusStat(double binsize = 1, double min = 1, double max = 2147483647, double highest = 1)
      : binsize(binsize), min(min), max(max), highest(highest) {}
  void add(double v);
  // Aborts unless other has the same min and binsize.
  LocusStat& operator+=(const LocusStat& other);
  void reset() {
    bins.clear();
    highest = min;
  }
  uint64_t total() const;

  std::vector<int32_t> bins;
  double binsize;
  double min;
  double max;
  double highest;
};

// The library size from read pairs n and unique read pairs U: 0 when there
// are no non-optical duplicates (or U is 0), -1 with a message on standard
// error when the equation has no bracketed root.
int64_t estimateLibrarySize(int64_t n, int64_t u);

// Writes the metrics table (or, in sharded traversal, the partial counter
// file, which names the run's shard ranges when known and ends in an "#END"
// line) under a temporary name renamed when complete; into held instead,
// complete and closed but not renamed, for a caller that commits it with
// other files. Throws RuntimeError when the file cannot be opened, written
// or closed.
void writeDedupMetrics(const std::string& path, const std::vector<DedupCounters>& counters,
                       const std::vector<std::string>& libraries, uint32_t mode, const std::string& commandLine,
                       const PartRanges& ranges = PartRanges(), TextOutput* held = nullptr);

// One partial counter file, read whole.
struct PartialCounts {
  std::vector<std::string> names;       // of its "#LIBRARY" lines, in order
  std::vector<DedupCounters> counters;  // by library index
  PartRanges ranges;                    // unknown in a file of an earlier version
  std::string digest;                   // its "#LIBRARY" and counter lines
  bool holdsData = false;               // a counter is not zero
};

// Reads a partial counter file whole. Throws InvalidArgument naming the file
// and the cause when it cannot be opened or read, does not begin with its
// command-line line, has no "#LIBRARY" line, holds a line that is no counter,
// is cut short (no line end at its end; with shard ranges, no "#END" line
// last), holds a line after "#END", or carries any of the range, checksum
// and end lines without a checksum that matches its bytes, right before
// "#END" (a part of an earlier version carries none of them). A final
// metrics table is named as one.
PartialCounts readPartialCounts(const std::string& path);
// Adds a file's counters to counters, matched by library name: a library
// not in names yet is added after the others (so a first file sets the
// order). A counter of an index beyond the file's "#LIBRARY" lines adds to
// that index (grown as needed).
void addPartialCounts(const PartialCounts& part, std::vector<DedupCounters>& counters,
                      std::vector<std::string>& names);
