// GVCF reference blocks: the block, its record form, joining two blocks, and
// the "#FGQB" line in which partial outputs keep the blocks still open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class IOHandle;
class VCFRecord;

// Per-position values of a block as runs of one value: a block over a
// stretch without reads is one run however long, so an open block costs
// little more than its reference bases. Adjacent runs always differ.
class RunLengthInts {
 public:
  struct Run {
    int32_t value;
    uint32_t count;
    bool operator==(const Run&) const = default;
  };
  RunLengthInts() = default;
  RunLengthInts(std::initializer_list<int32_t> values) { appendValues(values.begin(), values.end()); }
  RunLengthInts(const std::vector<int32_t>& values) { appendValues(values.begin(), values.end()); }  // NOLINT

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::vector<Run>& runs() const { return runs_; }
  int32_t back() const { return runs_.back().value; }
  // The value at position i: a walk over the runs, for tests and rare use.
  int32_t operator[](size_t i) const;
  std::vector<int32_t> values() const;

  void clear() {
    runs_.clear();
    size_ = 0;
  }
  void assign(size_t n, int32_t v) {
    clear();
    append(v, n);
  }
  void push_back(int32_t v) { append(v, 1); }
  void append(int32_t v, size_t n);
  // Appends other's values from position from on.
  void append(const RunLengthInts& other, size_t from);
  // Keeps the first n values, or pads with v up to n.
  void resize(size_t n, int32_t v = 0);
  // Drops the first n values.
  void eraseFront(size_t n);
  // The smallest value and the value at the middle (size / 2) of the sorted values.
  void minAndMedian(int32_t& minValue, int32_t& median) const;

  friend bool operator==(const RunLengthInts& a, const RunLengthInts& b) { return a.runs_ == b.runs_; }

 private:
  template <class It>
  void appendValues(It first, It last) {
    for (; first != last; ++first) push_back(*first);
  }
  std::vector<Run> runs_;
  size_t size_ = 0;
};

struct GQBlock {
  int32_t lo = -1;  // GQ band [lo, hi); -1 when the block holds no band
  int32_t hi = -1;
  uint32_t start = 0;  // 0-based; start > end marks the positions before start as taken
  uint32_t end = 0;
  std::vector<int32_t> minPL;  // per genotype
  RunLengthInts GQs;  // per position
  RunLengthInts DPs;
  // The bases of the block's positions from its start, '.' where unknown: all
  // of them, or only the first in the open block of a final (not partial)
  // output, which only ever loses its end and needs no more.
  std::vector<char> refs;

  // No band, empty at the old end.
  void reset();
  // Whether refs holds every position's base (not only the first).
  bool refsWhole() const { return refs.size() == end - start; }
};

// Fills a block whose start and end are set from one sample of a reference
// block record: keys is the FORMAT column, values the sample's column. False
// when the two hold different numbers of fields or there is no DP or GQ
// (every block record of ours has both).
[[nodiscard]] bool parseGQBlock(GQBlock& block, const char* keys, const char* values);
// Joins the open block b1 with the next block b2: afterwards b1 holds what is
// finished (possibly empty) and b2 the block that stays open. Two blocks of
// one band that meet must hold as many PL values (gqBlocksJoinable).
void mergeGQBlock(GQBlock& b1, GQBlock& b2);
// False when mergeGQBlock would join b1 and b2 while their PL counts differ
// (blocks of files of different ploidy).
bool gqBlocksJoinable(const GQBlock& b1, const GQBlock& b2);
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
// ended by a TAB) of exactly count values into values.
[[nodiscard]] bool readRunLengthInts(IOHandle* in, RunLengthInts& values, size_t count);
