// GVCF reference blocks: the block, its record form, joining two blocks, and
// the "#FGQB" line in which partial outputs keep the blocks still open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IOHandle;
class VCFRecord;

struct GQBlock {
  int32_t lo = -1;  // GQ band [lo, hi); -1 when the block holds no band
  int32_t hi = -1;
  uint32_t start = 0;  // 0-based; start > end marks the positions before start as taken
  uint32_t end = 0;
  std::vector<int32_t> minPL;  // per genotype
  std::vector<int32_t> GQs;    // per position
  std::vector<int32_t> DPs;
  std::vector<char> refs;  // '.' where the base is unknown

  // No band, empty at the old end.
  void reset();
};

// Fills a block whose start and end are set from one sample of a reference
// block record: keys is the FORMAT column, values the sample's column.
void parseGQBlock(GQBlock& block, const char* keys, const char* values);
// Joins the open block b1 with the next block b2: afterwards b1 holds what is
// finished (possibly empty) and b2 the block that stays open.
void mergeGQBlock(GQBlock& b1, GQBlock& b2);
// Appends the record line of a block of one sample, the text that
// VCFRecord::setGQBlock and VCFRecord::appendText give, without building the
// record. False (nothing appended) for the rare blocks it does not cover: no
// depths, fewer than two PLs, no reference base or no contig name.
bool appendGQBlockText(std::string& out, const GQBlock& block, const char* contig);
// Prints one "#FGQB" line; true when the handle reports no error afterwards.
bool writeGQBlockLine(const GQBlock& block, IOHandle* out, const char* contig);
// The longest block a "#FGQB" line may hold: the span a .tbi index can
// address. A longer length is taken for corruption rather than allocated.
inline constexpr int64_t kMaxGQBlockLength = int64_t{1} << 29;

// Reads one "#FGQB" line at the handle's position into block and contig (a
// buffer of size bytes). When no such line starts there (end of file
// included) the handle is left where it was, the block reset and contig
// emptied, and the result is true. False: a malformed line.
[[nodiscard]] bool readGQBlockLine(GQBlock& block, IOHandle* in, char* contig, int size);
// Reads one run-length coded integer field (items "v" or "vxk" joined by "+",
// ended by a TAB) that must fill values, already sized, exactly.
[[nodiscard]] bool readRunLengthInts(IOHandle* in, std::vector<int32_t>& values);
