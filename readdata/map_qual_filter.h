// Read filters on simple read properties: mapping-quality and read-length
// windows, and too little aligned sequence between soft clips.
#pragma once

#include <cstdint>
#include <string>

#include "readdata/read_filter.h"

// Keeps reads with min_map_qual <= mapping quality <= max_map_qual.
class MapQualFilter : public ReadFilter {
 public:
  explicit MapQualFilter(const char* name) : ReadFilter(name) {}
  Read* apply(Read* read) override;
  bool parse(const char* options) override;
  ReadFilter* clone(FAHandle* reference) override;
  static void printHelp(const char* name);

  uint32_t minMapQual() const { return minMapQual_; }
  uint32_t maxMapQual() const { return maxMapQual_; }

 private:
  uint32_t minMapQual_ = 0;
  uint32_t maxMapQual_ = 255;
};

// Keeps reads with min_read_len <= number of bases <= max_read_len.
class ReadLengthFilter : public ReadFilter {
 public:
  explicit ReadLengthFilter(const char* name) : ReadFilter(name) {}
  Read* apply(Read* read) override;
  bool parse(const char* options) override;
  ReadFilter* clone(FAHandle* reference) override;
  static void printHelp(const char* name);

 private:
  uint32_t minReadLen_ = 0;
  uint32_t maxReadLen_ = 4294967295u;
};

// Drops reads with fewer than min_align_len bases between their soft clips:
// those clipped at both ends, or, without count_both_ends, at either end.
class OverclippingFilter : public ReadFilter {
 public:
  explicit OverclippingFilter(const char* name) : ReadFilter(name) {}
  Read* apply(Read* read) override;
  bool parse(const char* options) override;
  ReadFilter* clone(FAHandle* reference) override;
  static void printHelp(const char* name);

 private:
  int32_t minAlignLen_ = 30;
  bool countBothEnds_ = true;
};

// Shared by the numeric options of the standard filters: parses value into
// out, printing "Invalid ... value" or "out of range" messages prefixed with
// filterName. False on error.
bool parseFilterUInt(const char* filterName, const std::string& key, const std::string& value, uint32_t lo,
                     uint32_t hi, uint32_t& out);
bool parseFilterInt(const char* filterName, const std::string& key, const std::string& value, int32_t lo,
                    int32_t hi, int32_t& out);
