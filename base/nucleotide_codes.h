// 2-bit codes of the nucleotide letters, shared by the callers that pack or
// index bases: A 0, C 1, G 2, T 3, and 4 for every other byte (lower case
// and N included).
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::array<uint8_t, 256> kNucleotideCodes = [] {
  std::array<uint8_t, 256> codes{};
  codes.fill(4);
  codes['A'] = 0;
  codes['C'] = 1;
  codes['G'] = 2;
  codes['T'] = 3;
  return codes;
}();
