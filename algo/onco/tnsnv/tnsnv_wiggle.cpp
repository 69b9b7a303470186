#include "algo/onco/tnsnv/tnsnv_wiggle.h"

bool WiggleSpan::advance(const WiggleSpan& part, bool verbose) {
  if (part.empty) return false;
  bool newBlock = true;
  if (empty) {
    startContig = part.startContig;
    startPos = part.startPos;
    empty = false;
  } else if (endContig == part.startContig && endPos == part.startPos) {
    newBlock = false;
  }
  endContig = part.endContig;
  endPos = part.endPos;
  return newBlock || verbose;
}

bool printFixedStep(FILE* out, const char* contig, int32_t pos) {
  return fprintf(out, "fixedStep chrom=%s start=%d step=1\n", contig, pos + 1) > 0;
}
