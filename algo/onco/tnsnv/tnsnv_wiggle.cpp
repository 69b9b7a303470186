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

std::string fixedStepLine(const char* contig, int32_t pos) {
  return std::string("fixedStep chrom=") + contig + " start=" + std::to_string(pos + 1) + " step=1\n";
}

bool printFixedStep(FILE* out, const char* contig, int32_t pos) {
  const std::string line = fixedStepLine(contig, pos);
  return fwrite(line.data(), 1, line.size(), out) == line.size();
}
