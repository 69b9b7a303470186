// Transforms of raw records, run by the read cache on every record of an
// input before the record becomes a read.
#pragma once

#include <string>

#include "readdata/bam_record.h"

class FAHandle;

class RawReadFilter {
 public:
  explicit RawReadFilter(const char* name) : name_(name) {}
  virtual ~RawReadFilter();

  // The record (changed in place or not), or null to drop it. Never frees
  // the record; inputIndex is the 0-based input it came from.
  virtual BamRecord* apply(BamRecord* record, int inputIndex) = 0;
  // Options after the name; the base accepts anything.
  virtual bool parse(const char* options);
  virtual bool init();
  // An independent copy for another reading thread, owned by the caller. The
  // read cache passes null.
  virtual RawReadFilter* clone(FAHandle* reference) = 0;

  const std::string& name() const { return name_; }

 protected:
  RawReadFilter(const RawReadFilter&) = default;
  RawReadFilter& operator=(const RawReadFilter&) = delete;

  std::string name_;
};
