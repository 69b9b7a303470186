// Junction matching on 2-bit packed sequences: equal-base runs compared a word
// at a time, the shift test of two breakpoints' reads across their junctions,
// and the junction-seed extension of the second SV stage.
//
// Positions count bases. A sequence may start at a base offset within its
// words (a reverse-complement buffer starts with padding bases), and no word
// past the last compared base is read.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "algo/sv/sv_base_code.h"

namespace sv {

// Start positions of each k-mer code in the reverse complement R of a
// record's packed sequence, highest first.
using KmerIndex = std::unordered_map<uint64_t, std::vector<uint32_t>>;

// Padding bases before R in its buffer for a record of length len: R ends at
// the end of the record's packedWordCount(len) words.
constexpr uint32_t reversePad(uint32_t len) { return packedWordCount(len) * BASE_PER_DATA - len; }

// Number of leading equal bases of X[xOffset + x + k] and Y[y + k],
// k = 0 .. n-1; n when all are equal, 0 when n <= 0.
int32_t forwardMatchRun(const uint64_t* xWords, uint32_t xOffset, int32_t x, const uint64_t* yWords, int32_t y,
                        int32_t n);
// The same going backwards: X[xOffset + x - k] against Y[y - k].
int32_t backwardMatchRun(const uint64_t* xWords, uint32_t xOffset, int32_t x, const uint64_t* yWords, int32_t y,
                         int32_t n);

// Outcome of one shift of checkPartialMatch2. The run lengths are those of
// the match (or of the step that refused it).
struct PartialMatch {
  bool mismatch = true;
  int32_t startX = 0;   // first X base of the overlap
  int32_t startY = 0;   // first Y base of the overlap
  int32_t overlap = 0;  // overlapping bases
  int32_t fwd = 0;      // agreeing bases from the junction on
  int32_t bwd = 0;      // agreeing bases before it, plus one
};

// Whether X and Y agree across their junctions with Y base j facing X base
// j + d. f and g are the junctions of X and Y; h the least agreeing bases
// wanted on each side of Y's junction. Requires g <= lenY.
PartialMatch checkPartialMatch2(const uint64_t* xWords, int32_t lenX, uint32_t xOffset, const uint64_t* yWords,
                                int32_t lenY, int32_t d, int32_t minOverlap, int32_t f, int32_t g, int32_t h);

// Outcome of seedJunctionMatch. Values written while trying a seed hit that
// failed stay when no hit matches.
struct SeedMatch {
  bool mismatch = true;
  int32_t startR = 0;  // first R base of the matched stretch
  int32_t startY = 0;  // first Y base of it
  int32_t total = 0;   // back + fwd
  int32_t back = 0;    // agreeing bases before the junction point
  int32_t fwd = 0;     // agreeing bases from it on
  int32_t shift = 0;   // bases between R's junction and Y's
};

// Lays Y's junction seed (k bases from seedOffset, code seedCode) on each of
// its hits in R (index, highest first) and extends both ways; the first hit
// that agrees over slack bases each way and minTotal in all is the match.
// rWords holds R of length lenR after reversePad(lenR) padding bases;
// anchorLen, side and position are those of R's record (position already
// lowered by 1 for side 'R'). On a match with a negative shift, position
// moves by the shift. match comes in with the caller's initial values.
void seedJunctionMatch(const uint64_t* rWords, int32_t lenR, const uint64_t* yWords, int32_t lenY, uint64_t seedCode,
                       const KmerIndex& index, int32_t seedOffset, int32_t k, int32_t minTotal, int32_t anchorLen,
                       int32_t slack, char side, int32_t& position, SeedMatch& match);

}  // namespace sv
