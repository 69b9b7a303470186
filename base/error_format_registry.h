// The error-format registry: every format given to the formatter anywhere in
// the program, counted per call site, with the optional numbered texts.
#pragma once

#include <cstdio>

#include <cstdarg>
#include <vector>

#include "base/cstr_hash.h"

class ErrorFormatRegistry {
 public:
  // Built on first use from the link-time table, so a static initialiser in
  // any unit already sees every format.
  static const ErrorFormatRegistry& instance();

  // The whole numbered text of a format, or null when it is unnumbered.
  const char* numberedText(const char* format) const;
  // Lists the registry as the driver's --query_error_format does.
  void print(FILE* out) const;

  // Numbered texts to use instead of the built-in (empty) list; for tests.
  // Null-terminated. Returns the registry built from it.
  static ErrorFormatRegistry buildWith(const char* const* numbered);

  // Closest registered format texts to text by edit distance, nearest first,
  // at most top of them.
  std::vector<const char*> closest(const char* text, int top) const;

 private:
  ErrorFormatRegistry() = default;
  void load(const char* const* numbered);

  CStrHashMap<int> callSites_;
  CStrHashMap<const char*> entries_;  // format text -> numbered text
};

void printErrorFormats(FILE* out);

// The formatter over a given registry (the process one by default); for tests
// of numbered texts.
char* formatErrorMessageWith(const ErrorFormatRegistry& registry, const char* format, va_list args);
