// A second unit: its call sites and a static initialiser that reads the
// registry before main.
#include <string>

#include "base/error_format_registry.h"
#include "base/exception.h"

std::string secondUnitMessage(const char* who) { return formatErrorMessage("%s: Missing reference", who); }
const char* secondUnitOnly() { return errorFormat("Second unit only format\n"); }

std::string listingSeenByStaticInit = [] {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  printErrorFormats(f);
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}();
