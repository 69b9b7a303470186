#include "readdata/contig.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/string_util.h"

namespace {

enum class Scan { kNumber, kNoDigits, kEnd, kBad };

// Reads an unsigned decimal the way "%u" does (leading blanks, optional '+'),
// but refuses a minus sign and values beyond 32 bits instead of wrapping them:
// "chr1:-5" and "chr1:99999999999" must not become valid ranges.
Scan scanNumber(const char*& p, uint32_t& value) {
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '\0') return Scan::kEnd;
  if (*p == '-') return Scan::kBad;
  const char* q = p;
  if (*q == '+') ++q;
  if (!std::isdigit(static_cast<unsigned char>(*q))) return Scan::kNoDigits;
  uint64_t v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*q)); ++q) {
    v = v * 10 + static_cast<uint64_t>(*q - '0');
    if (v > 0xFFFFFFFFull) return Scan::kBad;
  }
  p = q;
  value = static_cast<uint32_t>(v);
  return Scan::kNumber;
}

// The position text at p as typed: up to the '-' or '+' that would end a
// start, or the end of the text.
std::string positionText(const char* p) {
  const char* q = p;
  if (*q == '-' || *q == '+') ++q;
  while (*q != '\0' && *q != '-' && *q != '+') ++q;
  return std::string(p, q);
}

std::string notAPosition(const char* p) {
  const std::string text = positionText(p);
  const bool digits = text.find_first_not_of("0123456789") == std::string::npos;
  return "\"" + visibleText(text) + "\" is not a position: " +
         (digits && text.find_first_not_of('0') != std::string::npos
              ? "positions end at 4294967295"
              : "positions start at 1, with no sign, as whole numbers");
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The text without the blanks, tabs and CRs around it: [begin, end).
void blankTrimmed(char* text, char*& begin, char*& end) {
  begin = text;
  while (isBlank(*begin)) ++begin;
  end = begin + std::strlen(begin);
  while (end > begin && isBlank(end[-1])) --end;
}

bool byStartThenEnd(const Contig& a, const Contig& b) {
  return a.start != b.start ? a.start < b.start : a.end < b.end;
}

// Reads region text without changing it: the range, the colon that ends the
// name (null: no coordinates) and where reading stopped (rest), so that the
// lenient and the whole parse differ only in what they make of rest. A range
// that ends before it starts sets cause, when given.
bool readRegion(char* text, Contig& region, char*& colon, const char*& rest, std::string* cause = nullptr) {
  colon = std::strrchr(text, ':');
  rest = text + std::strlen(text);
  region = {text, 0, kContigToEnd};
  if (colon == nullptr) return true;
  size_t nameLen = static_cast<size_t>(colon - text);
  if (nameLen == std::strlen(kNoCoorContig) && std::strncmp(text, kNoCoorContig, nameLen) == 0) return true;

  uint32_t first = 1;
  uint32_t end = kContigToEnd;
  const char* p = colon + 1;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char* firstText = p;
  const auto bad = [&](const char* text) {
    if (cause) *cause = notAPosition(text);
    return false;
  };
  switch (scanNumber(p, first)) {
    case Scan::kEnd:  // "name:" is the whole contig
      break;
    case Scan::kNoDigits:
    case Scan::kBad:
      return bad(firstText);
    case Scan::kNumber: {
      if (first == 0) return bad(firstText);
      uint32_t start = first - 1;
      char sep = *p;
      if (sep == '\0') {
        end = first;
        break;
      }
      if (sep != '-' && sep != '+') return bad(firstText);
      ++p;
      while (std::isspace(static_cast<unsigned char>(*p))) ++p;
      const char* secondText = p;
      uint32_t second = 0;
      Scan s = scanNumber(p, second);
      if (s == Scan::kBad) return bad(secondText);
      if (s == Scan::kNumber) {
        if (sep == '-') {
          end = second;
        } else {
          uint64_t e = static_cast<uint64_t>(start) + second;
          if (e > 0xFFFFFFFFull) return false;
          end = static_cast<uint32_t>(e);
        }
      }
      if (end <= start) {
        if (cause && s == Scan::kNumber)
          *cause = sep == '-' ? "the end " + std::to_string(second) + " is before the start " + std::to_string(first)
                              : std::string("the length is 0");
        return false;
      }
      break;
    }
  }
  region = {text, first - 1, end};
  rest = p;
  return true;
}

// parseRegion, with the cause of a range that ends before it starts.
bool parseLenientRegion(Contig& region, char* text, std::string* cause) {
  Contig read;
  char* colon = nullptr;
  const char* rest = nullptr;
  if (!readRegion(text, read, colon, rest, cause)) return false;
  if (colon) *colon = '\0';
  region = read;
  return true;
}

}  // namespace

bool parseRegion(Contig& region, char* text) { return parseLenientRegion(region, text, nullptr); }

bool parseWholeRegion(Contig& region, char* text, std::string& cause) {
  Contig read;
  char* colon = nullptr;
  const char* rest = nullptr;
  cause.clear();
  // Blanks, tabs and CRs around the region (a list joined with ", ", a
  // script saved with CRLF line ends) hide no typo, as no contig name starts
  // or ends with one: read without them, and give the text back whole when
  // it fails.
  char* begin = nullptr;
  char* end = nullptr;
  blankTrimmed(text, begin, end);
  const char cut = *end;
  *end = '\0';
  bool ok = readRegion(begin, read, colon, rest, &cause);
  if (ok && *rest != '\0') {
    const std::string after(begin, static_cast<size_t>(rest - begin));
    *end = cut;
    cause = "unexpected \"" + visibleText(rest) + "\" after " + visibleText(after);
    ok = false;
  }
  if (!ok) {
    *end = cut;
    return false;
  }
  if (colon) *colon = '\0';
  region = read;
  return true;
}

bool parseRegionText(Contig& region, char* text, const ContigNameTest& isContig, std::string& cause) {
  if (isContig && std::strchr(text, ':') != nullptr) {
    char* begin = nullptr;
    char* end = nullptr;
    blankTrimmed(text, begin, end);
    if (isContig(std::string_view(begin, static_cast<size_t>(end - begin)))) {
      *end = '\0';
      cause.clear();
      region = {begin, 0, kContigToEnd};
      return true;
    }
  }
  return parseWholeRegion(region, text, cause);
}

bool parseRegionItem(Contig& region, char* text, bool whole, const ContigNameTest& isContig) {
  std::string cause;
  if (whole ? parseRegionText(region, text, isContig, cause) : parseLenientRegion(region, text, &cause)) return true;
  std::fprintf(stderr, "Failed to parse interval string %s%s%s\n", visibleText(text).c_str(), cause.empty() ? "" : ": ",
               cause.c_str());
  return false;
}

std::string formatRegion(const Contig& region) {
  if (std::strcmp(region.name, kNoCoorContig) == 0) return region.name;
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s:%u-%u", region.name, region.start + 1, region.end);
  return buf;
}

bool parseRegionList(char* text, RegionMap& map, bool whole, const ContigNameTest& isContig) {
  std::vector<char*> items;
  splitInPlace(text, ",", items);
  for (char* item : items) {
    Contig region;
    if (!parseRegionItem(region, item, whole, isContig)) return false;
    if (*region.name == '\0') continue;
    auto it = map.try_emplace(region.name).first;
    region.name = it->first.c_str();
    it->second.push_back(region);
  }
  return true;
}

uint64_t mergeRegionMap(RegionMap& map) {
  uint64_t total = 0;
  for (auto it = map.begin(); it != map.end();) {
    std::vector<Contig>& ranges = it->second;
    if (ranges.empty()) {
      it = map.erase(it);
      continue;
    }
    std::sort(ranges.begin(), ranges.end(), byStartThenEnd);
    std::vector<Contig> merged;
    for (const Contig& r : ranges) {
      if (r.end <= r.start) continue;
      if (!merged.empty() && r.start <= merged.back().end) {
        merged.back().end = std::max(merged.back().end, r.end);
      } else {
        merged.push_back(r);
      }
    }
    total += merged.size();
    ranges = std::move(merged);
    ++it;
  }
  return total;
}
