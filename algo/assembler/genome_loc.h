// A reference interval of one contig: 0-based start, exclusive stop.
#pragma once

#include <cstdint>
#include <string>

struct GenomeLoc {
  int32_t start = 0;
  int32_t stop = 0;
  // Not owned: points into the caller's contig list, which outlives it.
  const char* contigName = nullptr;

  // "contig:start+1-stop", at most 1023 characters (longer text is cut).
  // A null contigName stops the program.
  std::string toString() const;
};
