/*
 * Formats a reference interval as text with a 1-based inclusive start, so start 99 and stop 200
 * read as 100-200.
 */
#include "algo/assembler/genome_loc.h"

#include <cassert>
#include <cstdio>

std::string GenomeLoc::toString() const {
  assert(contigName);
  char text[1024];
  const int n = std::snprintf(text, sizeof text, "%s:%lld-%d", contigName,
                              static_cast<long long>(start) + 1, stop);
  if (n < 0) return std::string();
  return std::string(text, n < static_cast<int>(sizeof text) ? n : sizeof text - 1);
}
