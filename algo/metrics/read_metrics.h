// The per-read metric accumulator of the metrics algos and its factory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class BAMRead;

// One accumulator of one metric over a set of reads. The engine hands every
// read of a shard to a fresh set of accumulators; the output thread merges
// them into the algo's in genome order.
class ReadMetrics {
 public:
  virtual ~ReadMetrics();
  // reference holds the bases from refStart (upper case; 0 where none were
  // read) up to the largest alignment end of the read's batch.
  virtual void addRead(BAMRead* read, const std::string& reference, uint32_t refStart) = 0;
  // The engine's entry for every read; mate is the overlapping mate of the
  // step, or null. The default drops the mate.
  virtual void addReadPlain(BAMRead* read, BAMRead* mate, const std::string& reference, uint32_t refStart);
  // Adds an accumulator of the same concrete kind.
  virtual void merge(const ReadMetrics& other) = 0;
  virtual void reset() = 0;
  // Derived values, once before output.
  virtual void finish();
  // Number of tables written.
  virtual int nType();
  // Exactly nType header lines (no line ends).
  virtual void getTitles(std::vector<std::string>& titles) = 0;
  // Exactly nType lists of row lines (no line ends).
  virtual void getTextOutputs(std::vector<std::vector<std::string>>& lines) = 0;
  // Reads counted.
  virtual int64_t count() = 0;
};

class ReadMetricsFactory {
 public:
  virtual ~ReadMetricsFactory();
  // A new empty metric, owned by the caller; it may point to the factory's
  // parameters, so the factory outlives it.
  virtual ReadMetrics* create() = 0;
};

// Whether the read carries base qualities: BAM marks absent ones with 0xFF,
// which no metric counts as a quality.
bool hasQualities(const BAMRead& read);
