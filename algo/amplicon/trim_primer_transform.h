// The two read transforms over the primer trimming engine: one on Reads as
// the read cache loads them (TrimPrimerReadTransform, a driver-level read
// filter hidden from the help listing), one on raw records in place, with
// the entry points that trim the records of one read name and repair their
// mate fields (TrimPrimerAndFixmate).
#pragma once

#include <memory>

#include "algo/amplicon/trim_primer.h"
#include "readdata/raw_read_filter.h"
#include "readdata/read_filter.h"

class TrimPrimerReadTransform : public ReadFilter {
 public:
  explicit TrimPrimerReadTransform(const char* name);
  ~TrimPrimerReadTransform() override;
  Read* apply(Read* read) override;
  bool parse(const char* options) override;
  bool init(const SamHeader* header, FAHandle* reference, thread_coop* pool) override;
  ReadFilter* clone(FAHandle* reference) override;
  // The origin's report, after every worker's clone is gone.
  bool finish() override;
  static void printHelp(const char* name);

  TrimPrimer& engine() { return *engine_; }

 private:
  std::unique_ptr<TrimPrimer> engine_;
};

class TrimPrimerRawReadTransform : public RawReadFilter {
 public:
  explicit TrimPrimerRawReadTransform(const char* name);
  ~TrimPrimerRawReadTransform() override;
  BamRecord* apply(BamRecord* record, int inputIndex) override;
  bool parse(const char* options) override;
  bool init(FAHandle* reference);
  RawReadFilter* clone(FAHandle* reference) override;

  TrimPrimer& engine() { return *engine_; }

 private:
  std::unique_ptr<TrimPrimer> engine_;
};

// The caller owns the cell and the transform in it.
struct TrimPrimerAndFixmateHandle {
  TrimPrimerRawReadTransform* transform = nullptr;
};

// Stores a new transform named "TrimPrimerAndFixmate" in *handle (a new
// cell), parses options and initialises it with reference. Throws
// RuntimeError when either fails; the transform stays in the cell.
void createTrimPrimerAndFixmate(TrimPrimerAndFixmateHandle** handle, FAHandle* reference, const char* options);
// A new cell holding a clone of the transform, for another thread.
TrimPrimerAndFixmateHandle* cloneTrimPrimerAndFixmate(TrimPrimerAndFixmateHandle* handle, FAHandle* reference);
// Trims the n records of one read name in place, marks dropped[i] 1 for the
// records the transform dropped (they still take part in the mate repair),
// repairs mate contig, position, flags, template length and MC between
// read 1 and read 2, and hands the new mate fields to their secondary and
// supplementary records. Returns the number of records kept.
int trimPrimerAndFixmate(TrimPrimerAndFixmateHandle* handle, BamRecord** records, int n, int* dropped);
