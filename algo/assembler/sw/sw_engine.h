// Affine-gap Smith-Waterman alignment: score blocks, results, the engine
// interface, the per-thread engine factory and the two front objects.
//
// An engine aligns an alternate (read, haplotype, primer) against a reference
// and returns a packed CIGAR of the alternate (length << 4 | op; ops M 0,
// I 1, D 2, S 4) with the score, the end cell and the offset of the first
// aligned reference base. Preconditions are fatal assertions; there are no
// error codes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace SMITHWATERMAN {

// End treatments of an alignment.
enum : int32_t {
  SW_MODE_CLIP = 0,            // free overhangs, soft-clipped
  SW_MODE_GLOBAL = 1,          // all of both sequences
  SW_MODE_LEADING_GAP = 2,     // all of the alternate, trailing reference free
  SW_MODE_OVERHANG_MATCH = 3,  // as clip, overhangs written as M
  SW_MODE_LOCAL = 4,           // best local alignment
};

// The score block. The caller owns it (and the tables it points to) for the
// whole alignment, or until the last align of a multiple alignment.
struct SWParameters {
  int32_t w_match = 0;
  int32_t w_mismatch = 0;
  int32_t w_open = 0;                   // a gap of length 1
  int32_t w_extend = 0;                 // each further base of the same gap
  const int32_t* w_matrix = nullptr;    // n_symbols x n_symbols; replaces match/mismatch
  const char* symbols = nullptr;        // symbol per matrix row; absent: "ACGTN"
  const uint8_t* code_table = nullptr;  // base byte -> symbol index; absent: standard
  int32_t n_symbols = 0;                // used only with one of the pointers, else 5
};

// The outcome of one alignment; owned by the caller.
struct SWResult {
  std::vector<uint32_t>* cigar = nullptr;  // empty on entry; the engine appends
  int32_t score = 0;
  int32_t alignment_offset = -1;  // reference bases before the first covered one
  int32_t ref_end = -1;           // reference bases up to the end cell (0 = none)
  int32_t alt_end = -1;           // alternate bases up to the end cell
  uint8_t reserved = 0;
  uint8_t ambiguous_gap = 0;
  uint8_t ambiguous_path = 0;
  uint8_t ambiguous_indel = 0;
};

// Back to the prepared state: empty CIGAR, score 0, offset and ends -1, flags 0.
void resetResult(SWResult& result);

// Base code of the standard table: A/a 0, C/c 1, G/g 2, T/t 3, anything else 4.
const uint8_t* standardCodeTable();

class SWEngine {
 public:
  virtual ~SWEngine() = default;
  // A new engine of the same kind, with nothing remembered.
  virtual std::unique_ptr<SWEngine> create() const = 0;
  // A complete pairwise alignment of alt against ref.
  virtual void calculateMatrix(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                               int32_t alt_len, const SWParameters& param, int32_t mode) = 0;
  // Remembers the reference (not copied), the block and the mode for align.
  virtual void setReference(const char* ref, int32_t ref_len, int32_t max_alt_len,
                            const SWParameters& param, int32_t mode) = 0;
  // Aligns one alternate against the remembered reference. split_hint is -1 or
  // a position after which alt shares its suffix with the next alternate.
  virtual void align(const char* alt, int32_t alt_len, SWResult& result, int32_t split_hint) = 0;
};

// The calling thread's engine, built on its first call from the kind named by
// the environment variable swimpl (else defaultEngineName()) and deleted when
// the thread ends. An unknown swimpl stops the program; one naming a vector
// engine the processor lacks throws RuntimeError on every call.
SWEngine* create();

// The engine a thread takes without swimpl: "sse4-ar" with SSE4.1, else
// "sse2-ar" with SSSE3, else the scalar "base-ar".
const char* defaultEngineName();

// One reference, one alternate, on the constructing thread's engine.
class SWPairwiseAlignment {
 public:
  explicit SWPairwiseAlignment(int32_t mode);
  virtual ~SWPairwiseAlignment() = default;
  void align(SWResult& result, const char* ref, int32_t ref_len, const char* alt, int32_t alt_len,
             const SWParameters& param);

 private:
  int32_t mode_;
  SWEngine* engine_;
};

// One reference set once, then many alternates. Between setReference and the
// last align the thread runs no other alignment: its single engine holds the
// reference's prepared rows.
class SWMultipleAlignment {
 public:
  explicit SWMultipleAlignment(int32_t mode);
  virtual ~SWMultipleAlignment() = default;
  void setReference(const char* ref, int32_t ref_len, int32_t max_alt_len,
                    const SWParameters& param);
  void align(const char* alt, int32_t alt_len, SWResult& result, int32_t split_hint);

 private:
  int32_t mode_;
  SWEngine* engine_;
};

}  // namespace SMITHWATERMAN
