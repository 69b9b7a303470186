#include "base/library_threads.h"

#include <unistd.h>

namespace {

// The value of name in environ, or nullptr. Written out: this runs inside
// other libraries' start-up, where even strlen may be a sanitizer's.
char* environValue(const char* name) {
  if (environ == nullptr) return nullptr;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* e = *entry;
    const char* n = name;
    while (*n != '\0' && *e == *n) {
      ++e;
      ++n;
    }
    if (*n == '\0' && *e == '=') return const_cast<char*>(e + 1);
  }
  return nullptr;
}

bool sameName(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace

char* getenvWithLibraryDefaults(const char* name) {
  if (char* value = environValue(name)) return value;
  // GNU OpenMP spins 300,000 rounds before it sleeps unless told otherwise,
  // and the trees' many short parallel loops meet at a barrier each: on
  // busy cores the spinning workers take the time of the one still working.
  // A spin count of the user's own is a choice too.
  static char passive[] = "PASSIVE";
  if (sameName(name, "OMP_WAIT_POLICY") && environValue("GOMP_SPINCOUNT") == nullptr) return passive;
  return nullptr;
}
