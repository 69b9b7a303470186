// What a printer writes to a FILE*, as a string, for tests of text outputs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// Runs print(FILE*) on an in-memory stream and returns the bytes written.
template <class Print>
std::string printedText(Print print) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  print(f);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}
