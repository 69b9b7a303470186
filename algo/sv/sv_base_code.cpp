/*
 * Complements base text and unpacks 2-bit words into letters, relying on codes that pair up as c
 * and 3 - c. The reverseComplement overloads share one loop that fills a buffer its caller has
 * already sized.
 */
#include "algo/sv/sv_base_code.h"

#include <cstdio>

namespace sv {

namespace detail {

void reportInvalidBase(char letter) { fprintf(stderr, "Invalid base %c\n", letter); }

}  // namespace detail

namespace {

// 0 for a letter without a complement.
char complementOrZero(char letter) {
  const uint8_t code = kNucleotideCodes[static_cast<unsigned char>(letter)];
  // N has no 2-bit code, so it is matched by letter; G (2) gives 3 - 2 = 1, which is C.
  return code < 4 ? kSvBaseLetters[3 - code] : letter == 'N' ? 'N' : '\0';
}

[[gnu::cold]] void reportUnrecognized(char letter) { fprintf(stderr, "unrecognized base %c\n", letter); }

// The buffer out must not overlap text: the first writes would replace letters that the last reads
// still need. ACGN gives NCGT.
void reverseComplementInto(const char* text, size_t length, char* out) {
  for (size_t i = 0; i < length; ++i) {
    const char letter = text[length - 1 - i];
    const char c = complementOrZero(letter);
    if (c == 0) reportUnrecognized(letter);
    out[i] = c == 0 ? letter : c;
  }
}

}  // namespace

char complementBase(char letter) {
  const char c = complementOrZero(letter);
  if (c != 0) return c;
  reportUnrecognized(letter);
  return 'N';
}

void reverseComplement(std::string_view text, std::string& out) {
  out.resize(text.size());
  reverseComplementInto(text.data(), text.size(), out.data());
}

std::string reverseComplement(std::string_view text) {
  std::string out;
  reverseComplement(text, out);
  return out;
}

std::unique_ptr<char[]> reverseComplement(const char* text, size_t length) {
  auto out = std::make_unique_for_overwrite<char[]>(length + 1);
  reverseComplementInto(text, length, out.get());
  out[length] = '\0';
  return out;
}

void appendPackedBases(const uint64_t* words, size_t from, size_t n, bool reverse, std::string& out) {
  const size_t at = out.size();
  out.resize(at + n);
  // Taken after resize, which may move the buffer.
  char* dst = out.data() + at;
  if (reverse) {
    // With from 10 and n 3 this reads bases 12, 11, 10.
    for (size_t i = 0; i < n; ++i) dst[i] = kSvBaseLetters[3 - packedCode(words, from + n - 1 - i)];
  } else {
    for (size_t i = 0; i < n; ++i) dst[i] = kSvBaseLetters[packedCode(words, from + i)];
  }
}

}  // namespace sv
