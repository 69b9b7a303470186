// The direction-coded engine with the alternate on the rows ("base-ar"), and
// its stitched multiple alignment: rows of a shared alternate prefix (forward
// matrix) and suffix (backward matrix) are kept from one alternate to the
// next, and each alternate computes only the rows in between, joined at a
// split row. Alternate bases are read through the code table.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/assembler/sw/sw_engine_base.h"

namespace SMITHWATERMAN {

class SWEngineAR : public SWEngineBase {
 public:
  std::unique_ptr<SWEngine> create() const override;
  void calculateMatrix(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                       int32_t alt_len, const SWParameters& param, int32_t mode) override;
  void setReference(const char* ref, int32_t ref_len, int32_t max_alt_len,
                    const SWParameters& param, int32_t mode) override;
  void align(const char* alt, int32_t alt_len, SWResult& result, int32_t split_hint) override;

 private:
  // A crossing of the split, an end cell, or a state to explore.
  struct Step {
    int32_t row;
    int32_t col;
    int32_t kind;
  };

  void stitchedAlign(const char* alt, int32_t alt_len, SWResult& result, int32_t split_hint);
  void forwardRow(int32_t p, const char* alt);
  void backwardRow(int32_t b, char base);
  void arrive(int32_t p, int32_t q, int state, int from);
  void backtrack(int32_t alt_len, int32_t split, int32_t endRow, int32_t endCol, SWResult& result);

  bool stitching_ = false;  // setReference prepared the rows below
  int32_t maxLen_ = 0;
  int32_t fwdRows_ = 0;
  int32_t bwdRows_ = 0;
  int32_t prevLen_ = 0;
  int32_t width_ = 0;             // reference columns 0..refLen
  std::vector<int32_t> profile_;  // per symbol, columns 1..refLen
  std::vector<int32_t> fwdH_;     // forward scores, row p = alternate bases consumed
  std::vector<int32_t> fwdF_;     // vertical gap value entering row p + 1
  std::vector<uint8_t> fwdDir_;   // direction bytes of forward row p
  std::vector<int32_t> bwdG_;     // best continuation after cell, row b = suffix length
  std::vector<int32_t> bwdGI_;    // the same inside an insertion
  std::vector<uint8_t> bwdTie_;   // which moves attain the continuation
  std::vector<uint8_t> marks_;    // per forward row: the state before each cell and state
  std::vector<char> fwdAlt_;      // alternate of the cached forward rows
  std::vector<char> bwdAlt_;      // reversed alternate of the cached backward rows
  std::vector<Step> candidates_;
  std::vector<Step> stack_;
  std::vector<Step> ends_;
  std::vector<size_t> touched_;  // marks set by the current alignment
};

}  // namespace SMITHWATERMAN
