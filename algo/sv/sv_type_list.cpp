/*
 * Turns a comma-separated list of type names into a bit set, gathering inclusions and exclusions
 * separately so that their order does not matter.
 */
#include "algo/sv/sv_type_list.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace sv {

int svTypeBit(const char* text, size_t length) {
  std::string name(text, length);
  // The cast matters: toupper is undefined for a negative char.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name == "INV") return kSvTypeInv;
  if (name == "DEL") return kSvTypeDel;
  if (name == "DUP") return kSvTypeDup;
  if (name == "FUS") return kSvTypeFus;
  if (name == "ALL") return kSvTypeAll;
  fprintf(stderr, "Error: unrecognized SV Type: %s\n", name.c_str());
  // Zero changes neither the union nor the exclusion mask.
  return 0;
}

int parseSvTypeList(std::string_view text) {
  int included = 0, excludedMask = kSvTypeAll;
  bool allSeen = false;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    std::string_view token =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const bool exclude = !token.empty() && token[0] == '-';
    if (exclude) token.remove_prefix(1);
    const int bit = svTypeBit(token.data(), token.size());
    if (bit == kSvTypeAll) {
      allSeen = true;
    } else if (exclude) {
      excludedMask &= ~bit;
    } else {
      included |= bit;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // "ALL,-FUS" gives every bit but 8, while "DEL,-DUP" gives just 1, its exclusion having no
  // effect without "ALL".
  return allSeen ? excludedMask : included;
}

}  // namespace sv
