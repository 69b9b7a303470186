// The dbgloc setting of the haplotype callers: a comma-separated list of
// regions in parseRegion's text form ("chr1:100-200", "chr2", "*" for any
// range), optionally followed by "#" and a debug level (1 when absent).
// Every caller parses it with this one parser; how a caller treats a
// malformed text and an empty list are its rules.
//
// Ranges are 0-based with exclusive ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DebugLocationRules {
  // With no region listed, every range matches (else none does).
  bool emptyListMatchesAll = false;
  // A level that is not wholly a non-negative number, or a region that does
  // not parse, refuses the whole text. Otherwise the level is read with atoi
  // and a region that does not parse is skipped.
  bool strict = false;
};

class DebugLocations {
 public:
  struct Entry {
    std::string contig;  // "*": any contig and range
    uint32_t start = 0;
    uint32_t end = 0;
  };

  // The state of an unset dbgloc: level 0, no entries, nothing matches.
  DebugLocations() = default;

  // Replaces the state by text's under rules; text itself is not changed.
  // False when strict rules refuse it: the state is then that of an unset
  // dbgloc.
  bool parse(const char* text, const DebugLocationRules& rules);
  // parse of the environment variable dbgloc; true and the unset state when
  // the variable is not set.
  bool parseEnvironment(const DebugLocationRules& rules);

  // The debug level: 0 while unset.
  int32_t level() const { return level_; }
  const std::vector<Entry>& entries() const { return entries_; }
  // Whether an entry matches [start, end) of contig: "*", or the same
  // contig name and an overlap. An empty list follows the rules.
  bool matches(const char* contig, uint32_t start, uint32_t end) const;
  // level() when the range matches, else 0.
  int32_t levelAt(const char* contig, uint32_t start, uint32_t end) const {
    return matches(contig, start, end) ? level_ : 0;
  }

 private:
  int32_t level_ = 0;
  bool emptyListMatchesAll_ = false;
  std::vector<Entry> entries_;
};
