// Internals shared by the Smith-Waterman engines: process-wide settings, the
// capture dump, score-block helpers and the backwards CIGAR collector.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "algo/assembler/sw/sw_engine.h"

namespace SMITHWATERMAN::detail {

inline constexpr uint32_t kOpM = 0;
inline constexpr uint32_t kOpI = 1;
inline constexpr uint32_t kOpD = 2;
inline constexpr uint32_t kOpS = 4;

// Below any score a valid block reaches (see scoreRangeFits).
inline constexpr int32_t kNegInf = -(1 << 30);

// swdbg and stitch, read from the environment once at start-up. Tests change
// them through the setters; nothing else writes them.
int debugLevel();
int stitchSetting();
void setDebugLevel(int level);
void setStitchSetting(int value);

// The swcap dump. The limit is read from swcap on first use; the test hook
// sets it and restarts the count.
void setCaptureLimitForTest(int limit);
// Prints the reference record when fewer alignments than the limit were
// dumped; returns whether it printed.
bool dumpReference(const char* ref, int32_t ref_len, int32_t max_alt_len, const SWParameters& param,
                   int32_t mode);
// Prints the alignment record and counts it, while below the limit.
void dumpAlignment(const SWResult& result, const char* alt, int32_t alt_len);

// Whether every score an alignment of these lengths can reach, and the
// sentinels the engines add gap scores to, stay far inside int32.
bool scoreRangeFits(const SWParameters& param, int64_t ref_len, int64_t alt_len);

// The symbols, code table and matrix layout of a block with its defaults.
struct ScoreTables {
  const uint8_t* code;
  const char* symbols;
  int32_t rows;    // profile rows: n_symbols with a code table, else 5
  int32_t stride;  // matrix row length
  explicit ScoreTables(const SWParameters& param);
};

// Profile of the column bases: out[s * stride + c] (c from 1, index 0 unused)
// is the score of symbol s against column base c - 1.
void buildProfile(const SWParameters& param, const ScoreTables& tables, const char* cols,
                  int32_t n_cols, int32_t* out, int32_t out_stride);

// Substitution score of two bases as the two-matrix engine reads them: the
// matrix entry of their codes, else exact byte equality.
inline int32_t pairScore(const SWParameters& param, const ScoreTables& tables, uint8_t a,
                         uint8_t b) {
  if (param.w_matrix) return param.w_matrix[tables.code[a] * tables.stride + tables.code[b]];
  return a == b ? param.w_match : param.w_mismatch;
}

// CIGAR elements collected from the end backwards into result.cigar; a push
// with the op of the last collected element lengthens it. finish() puts the
// new elements into forward order.
class CigarCollector {
 public:
  explicit CigarCollector(std::vector<uint32_t>* cigar) : cigar_(cigar), start_(cigar->size()) {}
  void push(uint32_t op, int64_t len) {
    if (len <= 0) return;
    if (cigar_->size() > start_ && (cigar_->back() & 0xf) == op) {
      cigar_->back() += static_cast<uint32_t>(len) << 4;
    } else {
      cigar_->push_back(static_cast<uint32_t>(len) << 4 | op);
    }
  }
  void finish();

 private:
  std::vector<uint32_t>* cigar_;
  size_t start_;
};

// Direction byte of a cell: src 0 diagonal, 1 I-direction gap, 2 D-direction
// gap; open1/open2: the vertical/horizontal gap handed on is opened here;
// start: the cell is at or below the floor (local mode).
inline uint8_t directionByte(int src, bool open1, bool open2, bool start) {
  return static_cast<uint8_t>(src ^ (open1 ? 7 : 0) ^ (open2 ? 15 : 0) ^ (start ? 31 : 0));
}
inline bool byteOpen1(uint8_t v) { return ((v >> 2) ^ (v >> 3)) & 1; }
inline bool byteOpen2(uint8_t v) { return (v >> 3) & 1; }
inline int byteSrc(uint8_t v) { return (v & 3) ^ (byteOpen1(v) ? 3 : 0) ^ (byteOpen2(v) ? 3 : 0); }

// One row of the direction-coded fill. prevH/curH hold columns 0..n_cols
// (0 the left border; they may be the same array), fin/fout the vertical gap
// values entering this row and the next (columns 1..n_cols; may alias), prof
// the substitution scores of the row base (columns 1..n_cols). kAR: the
// vertical gap is the I direction, else the horizontal one.
template <bool kAR>
inline void fillRow(const int32_t* prevH, int32_t* curH, const int32_t* fin, int32_t* fout,
                    const int32_t* prof, int32_t n_cols, int32_t left, int32_t o, int32_t x,
                    bool local, uint8_t* dir) {
  int32_t diagPrev = prevH[0];
  int32_t e = left + o;
  curH[0] = left;
  for (int32_t j = 1; j <= n_cols; ++j) {
    const int32_t d = diagPrev + prof[j];
    diagPrev = prevH[j];
    const int32_t f = fin[j];
    const int32_t iv = kAR ? f : e;
    const int32_t dv = kAR ? e : f;
    int32_t h;
    int src;
    if (d >= e && d >= f) {
      h = d;
      src = 0;
    } else if (iv >= dv) {
      h = iv;
      src = 1;
    } else {
      h = dv;
      src = 2;
    }
    bool start = false;
    if (local && h <= 0) {
      h = 0;
      start = true;
    }
    const int32_t opened = h + o;
    const bool open1 = opened > f + x;
    fout[j] = open1 ? opened : f + x;
    const bool open2 = opened > e + x;
    e = open2 ? opened : e + x;
    curH[j] = h;
    dir[j] = directionByte(src, open1, open2, start);
  }
}

// Border score of the k-th cell of row 0 or column 0.
inline int32_t borderScore(const SWParameters& param, int32_t mode, int32_t k) {
  if (k == 0 || (mode != SW_MODE_GLOBAL && mode != SW_MODE_LEADING_GAP)) return 0;
  return param.w_open + (k - 1) * param.w_extend;
}

// Decode tables of the RA and AR engines: for a byte 0-15, bits 0-1 the next
// state from M, bits 2-3 from state 1 (0: opened here), bits 4-5 from state 2.
const uint8_t* decodeTableRA();
const uint8_t* decodeTableAR();

}  // namespace SMITHWATERMAN::detail
