/*
 * Decides read by read whether to keep it, by mapping quality, by length, or by how much sequence
 * is left between its soft clips. Each apply hands back the same read to keep it, or null to drop
 * it, and changes neither the read nor the filter. The limits come from parse, which overwrites
 * the members' defaults in place, so it has to run before apply for options to count. The two
 * window filters share one parser, built on the checked integer parsers that are also exported
 * from here.
 */
#include "readdata/map_qual_filter.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <strings.h>

#include "base/string_util.h"
#include "base/text_parse.h"
#include "readdata/read/read.h"

namespace {

// Turns a parse result code into a message and a success flag: 22 prints the invalid-value text,
// 34 the range text. Any other nonzero code fails without a message.
bool reportParse(const char* filterName, const std::string& key, const std::string& value, int rc,
                 const std::string& range) {
  if (rc == 22) {
    fprintf(stderr, "%s: Invalid %s value %s\n", filterName, key.c_str(), value.c_str());
    return false;
  }
  if (rc == 34) {
    fprintf(stderr, "%s: %s val %s is %s\n", filterName, key.c_str(), value.c_str(), range.c_str());
    return false;
  }
  return rc == 0;
}

std::string rangeText(uint64_t lo, uint64_t hi) {
  return "out of range [" + std::to_string(lo) + ", " + std::to_string(hi) + "]";
}

// The min/max window options shared by MapQualFilter and ReadLengthFilter.
bool parseWindow(const std::string& name, const char* options, const char* minKey, const char* maxKey,
                 uint32_t hi, uint32_t& lo, uint32_t& up) {
  // lo and up come in holding the caller's current limits, so an option left out keeps its value:
  // min_map_qual=40 alone gives the window 40 to 255.
  bool ok = true;
  if (options) {
    std::map<std::string, std::string> kv;
    parseKeyValueMap(options, ",", "=", kv);
    // A failure doesn't end the loop, so one run reports every bad option. The map yields keys in
    // sorted order, not as typed.
    for (const auto& [key, value] : kv) {
      if (key == minKey) {
        ok &= parseFilterUInt(name.c_str(), key, value, 0, hi, lo);
      } else if (key == maxKey) {
        ok &= parseFilterUInt(name.c_str(), key, value, 0, hi, up);
      } else {
        fprintf(stderr, "%s: Unknown option %s\n", name.c_str(), key.c_str());
        ok = false;
      }
    }
  }
  // Compared only after all options are read, since either limit may come first. Equal limits pass
  // and keep a single value.
  if (ok && lo > up) {
    fprintf(stderr, "%s: %s %u is larger than %s %u\n", name.c_str(), minKey, lo, maxKey, up);
    return false;
  }
  return ok;
}

}  // namespace

bool parseFilterUInt(const char* filterName, const std::string& key, const std::string& value, uint32_t lo,
                     uint32_t hi, uint32_t& out) {
  int64_t v = 0;
  const int rc = parseWholeInt64(value.c_str(), lo, hi, v, 0);
  // On failure out keeps its previous value.
  if (rc == 0) out = static_cast<uint32_t>(v);
  return reportParse(filterName, key, value, rc, rangeText(lo, hi));
}

bool parseFilterInt(const char* filterName, const std::string& key, const std::string& value, int32_t lo,
                    int32_t hi, int32_t& out) {
  int64_t v = 0;
  const int rc = parseWholeInt64(value.c_str(), lo, hi, v, 0);
  if (rc == 0) out = static_cast<int32_t>(v);
  return reportParse(filterName, key, value, rc,
                     rangeText(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi)));
}

// --- MapQualFilter ------------------------------------------------------------

Read* MapQualFilter::apply(Read* read) {
  return read->mapq >= minMapQual_ && read->mapq <= maxMapQual_ ? read : nullptr;
}

bool MapQualFilter::parse(const char* options) {
  return parseWindow(name_, options, "min_map_qual", "max_map_qual", 255, minMapQual_, maxMapQual_);
}

// The copy carries the parsed limits along; the reference handle is not used.
ReadFilter* MapQualFilter::clone(FAHandle*) { return new MapQualFilter(*this); }

void MapQualFilter::printHelp(const char* name) {
  fprintf(stderr, "%s option:\n", name);
  fprintf(stderr, "\n  --read_filter %s,min_map_qual=INT,max_map_qual=INT\n", name);
  fprintf(stderr, "\n");
}

// --- ReadLengthFilter ---------------------------------------------------------

Read* ReadLengthFilter::apply(Read* read) {
  const uint32_t len = static_cast<uint32_t>(read->seqLen);
  return len >= minReadLen_ && len <= maxReadLen_ ? read : nullptr;
}

bool ReadLengthFilter::parse(const char* options) {
  return parseWindow(name_, options, "min_read_len", "max_read_len", 4294967295u, minReadLen_, maxReadLen_);
}

ReadFilter* ReadLengthFilter::clone(FAHandle*) { return new ReadLengthFilter(*this); }

void ReadLengthFilter::printHelp(const char* name) {
  fprintf(stderr, "%s option:\n", name);
  fprintf(stderr, "\n  --read_filter %s,min_read_len=INT,max_read_len=INT\n", name);
  fprintf(stderr, "\n");
}

// --- OverclippingFilter -------------------------------------------------------

Read* OverclippingFilter::apply(Read* read) {
  int left = 0, right = 0;
  read->getSoftClips(left, right);
  // Widened to 64 bits before subtracting. For 100 bases with clips of 45 and 35, 20 remain, below
  // the default 30.
  const int64_t aligned = int64_t{read->seqLen} - left - right;
  if (aligned >= minAlignLen_) return read;
  const int ends = (left > 0) + (right > 0);
  // Only reads that are too short get here. With 80 of 100 bases clipped at one end, the read
  // stays when both ends are required and is dropped otherwise. An unclipped short read stays in
  // either mode.
  if (countBothEnds_) return ends == 2 ? nullptr : read;
  return ends == 0 ? read : nullptr;
}

bool OverclippingFilter::parse(const char* options) {
  if (!options) return true;
  std::map<std::string, std::string> kv;
  parseKeyValueMap(options, ",", "=", kv);
  bool ok = true;
  for (const auto& [key, value] : kv) {
    if (key == "min_align_len") {
      // The decimal prefix, as atoi reads it (no digits: 0), without its overflow.
      const long v = strtol(value.c_str(), nullptr, 10);
      // Clamped before narrowing, so with a 64-bit long 5000000000 becomes 2147483647 instead of
      // wrapping.
      minAlignLen_ = static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
      // The negative value is already stored, so the filter is not fit for use once parse returns
      // false.
      if (minAlignLen_ < 0) {
        fprintf(stderr, "%s: min_align_len need be non-negative\n", name_.c_str());
        ok = false;
      }
    } else if (key == "count_both_ends") {
      if (!strcasecmp(value.c_str(), "true")) {
        countBothEnds_ = true;
      } else if (!strcasecmp(value.c_str(), "false")) {
        countBothEnds_ = false;
      } else {
        fprintf(stderr, "%s: Unknown count_both_ends val %s\n", name_.c_str(), value.c_str());
        ok = false;
      }
    } else {
      fprintf(stderr, "%s: Unknown option %s\n", name_.c_str(), key.c_str());
      ok = false;
    }
  }
  return ok;
}

ReadFilter* OverclippingFilter::clone(FAHandle*) { return new OverclippingFilter(*this); }

void OverclippingFilter::printHelp(const char* name) {
  fprintf(stderr, "%s option:\n", name);
  fprintf(stderr, "\n  --read_filter %s,min_align_len=INT,count_both_ends=true/false\n", name);
  fprintf(stderr, "\n");
}

QV_REGISTER_READ_FILTER("MapQualFilter", "__INTERNAL__", MapQualFilter)
QV_REGISTER_READ_FILTER("ReadLengthFilter", "__INTERNAL__", ReadLengthFilter)
QV_REGISTER_READ_FILTER("OverclippingFilter", "OverclippingFilter", OverclippingFilter)
