// Where the wiggle coverage rows of TNsnv start and where the next row is
// expected: kept by the algo for what its outputs hold, by each engine for its
// shard's part, and carried by each shard result. Positions are 0-based.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct WiggleSpan {
  std::string startContig;
  int32_t startPos = 0;
  std::string endContig;
  int32_t endPos = 0;  // where the next row is expected
  bool empty = true;

  // Appends a shard part's span to this one (what the outputs hold so far).
  // True when the part's rows need a fixedStep line before them: the first
  // part, a new contig, a gap, or verbose. An empty part changes nothing and
  // needs none.
  bool advance(const WiggleSpan& part, bool verbose);
};

// "fixedStep chrom=<contig> start=<1-based pos> step=1\n".
std::string fixedStepLine(const char* contig, int32_t pos);
// Writes fixedStepLine; false on a write error.
[[nodiscard]] bool printFixedStep(FILE* out, const char* contig, int32_t pos);
