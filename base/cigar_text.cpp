#include "base/cigar_text.h"

#include <cstdio>

char cigarOpLetter(uint32_t op) {
  static constexpr char kLetters[] = "MIDNSHP=XB";
  op &= 0xf;
  return op < 10 ? kLetters[op] : '?';
}

std::string cigarOpsToText(size_t count, const uint32_t* words) {
  std::string text;
  text.reserve(count * 4);
  char buf[16];
  for (size_t i = 0; i < count; ++i) {
    int n = std::snprintf(buf, sizeof buf, "%u%c", words[i] >> 4, cigarOpLetter(words[i]));
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

std::string cigarToString(const std::vector<uint32_t>& cigar) {
  return cigarOpsToText(cigar.size(), cigar.data());
}
