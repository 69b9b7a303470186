/*
 * Parses a comma-separated kmer size list that replaces or extends the sizes already held; the
 * assembler variant also checks the resulting values.
 */
#include "algo/vcalgo/kmer_sizes.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/exception.h"

void parseKmerSizes(const std::string& algoName, const char* value, std::vector<int32_t>& sizes, bool refuseEmpty) {
  const char* text = value;
  const bool append = *text == '+';
  if (append) ++text;
  if (*text == '\0') {
    if (!append && refuseEmpty) throw InvalidArgument(algoName + ": kmer size list " + text);
    if (!append) sizes.clear();
    return;
  }
  if (!append) sizes.clear();
  const char* p = text;
  while (true) {
    char* endp = nullptr;
    errno = 0;
    const long v = strtol(p, &endp, 0);
    // An empty item, as in "10,,25" or after a trailing comma, leaves endp at p; errno reports
    // overflow of long, and the bounds catch what a wider long still holds.
    if (endp == p || (*endp != ',' && *endp != '\0') || errno != 0 || v < INT32_MIN || v > INT32_MAX)
      throw InvalidArgument(algoName + ": kmer size list " + text);
    sizes.push_back(static_cast<int32_t>(v));
    if (*endp == '\0') break;
    p = endp + 1;
  }
}

void parseAssemblyKmerSizes(const std::string& algoName, const char* text, std::vector<int32_t>& sizes) {
  parseKmerSizes(algoName, text, sizes, true);
  // Checks the whole vector, so after a '+' text the sizes held before are tested too.
  for (int32_t k : sizes)
    if (k <= 0) throw InvalidArgument(algoName + ": kmer size list " + (*text == '+' ? text + 1 : text));
}
