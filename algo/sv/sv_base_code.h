// Bases of the structural-variant core: letters, 2-bit codes and the packed
// word layout that every SV stage compares.
//
// Codes are A 0, C 1, G 2, T 3; the complement of code c is 3 - c. A packed
// sequence holds 32 bases per 64-bit word, base i in bits 2*(i%32) and
// 2*(i%32)+1 of word i/32, the first base in the lowest bits; bits past the
// last base are zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/nucleotide_codes.h"

namespace sv {

inline constexpr uint32_t BASE_PER_DATA = 32;
// Code to letter.
inline constexpr char kSvBaseLetters[] = "ACGT";

namespace detail {
[[gnu::cold]] void reportInvalidBase(char letter);
}  // namespace detail

// The 2-bit code of A, C, G or T. Any other letter writes "Invalid base "
// with the letter to standard error and gives 0.
inline uint8_t svBaseCode(char letter) {
  const uint8_t code = kNucleotideCodes[static_cast<unsigned char>(letter)];
  if (code < 4) [[likely]]
    return code;
  detail::reportInvalidBase(letter);
  return 0;
}

// The complement of A, C, G, T or N. Any other letter writes "unrecognized
// base " with the letter to standard error and gives 'N'.
char complementBase(char letter);

// The reverse complement; a letter other than A, C, G, T, N keeps its place in
// the reversed text unchanged and is reported as "unrecognized base ".
std::string reverseComplement(std::string_view text);
// Into a reused text.
void reverseComplement(std::string_view text, std::string& out);
// The same over a buffer of length letters, as a new NUL-terminated buffer.
std::unique_ptr<char[]> reverseComplement(const char* text, size_t length);

// text[from, to), clamped to the text (an offset past either end gives an
// empty or shorter part).
inline std::string_view clampedSlice(std::string_view text, int64_t from, int64_t to = INT64_MAX) {
  const int64_t size = static_cast<int64_t>(text.size());
  from = from < 0 ? 0 : from > size ? size : from;
  to = to < from ? from : to > size ? size : to;
  return text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

// Words of a packed sequence of n bases: n rounded up to whole bytes, bytes to
// whole words (unsigned 32-bit arithmetic).
constexpr uint32_t packedWordCount(uint32_t n) { return ((n + 3) / 4 + 7) / 8; }

// Code of base i.
inline uint8_t packedCode(const uint64_t* words, size_t i) {
  return static_cast<uint8_t>((words[i / BASE_PER_DATA] >> (2 * (i % BASE_PER_DATA))) & 3);
}

// The k bases (k <= 32) from base pos as a 2k-bit code, first base lowest;
// reads only the words that hold them.
inline uint64_t packedKmer(const uint64_t* words, size_t pos, uint32_t k) {
  if (k == 0) return 0;
  const size_t w = pos / BASE_PER_DATA;
  const uint32_t s = static_cast<uint32_t>(pos % BASE_PER_DATA);
  uint64_t v = words[w] >> (2 * s);
  if (s != 0 && s + k > BASE_PER_DATA) v |= words[w + 1] << (64 - 2 * s);
  return k >= BASE_PER_DATA ? v : v & ((uint64_t{1} << (2 * k)) - 1);
}

// Appends the letters of bases [from, from + n) to out, reverse-complemented
// (read from the last base down) when reverse is set.
void appendPackedBases(const uint64_t* words, size_t from, size_t n, bool reverse, std::string& out);

}  // namespace sv
