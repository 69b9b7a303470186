/*
 * Turns the dbgloc text into a debug level and a list of regions, and tests ranges against that
 * list. Parsing cuts off the level at '#' first and then splits the rest at commas.
 */
#include "algo/vcalgo/debug_locations.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "readdata/contig.h"

bool DebugLocations::parse(const char* text, const DebugLocationRules& rules) {
  *this = DebugLocations();
  emptyListMatchesAll_ = rules.emptyListMatchesAll;
  // A copy: the region parser writes into its text.
  std::string list = text;
  int32_t level = 1;
  const size_t hash = list.find('#');
  if (hash != std::string::npos) {
    const char* digits = list.c_str() + hash + 1;
    if (rules.strict) {
      char* end = nullptr;
      errno = 0;
      // Base 0 accepts hexadecimal and octal, so "#010" gives level 8 here but 10 through atoi
      // below.
      const long v = strtol(digits, &end, 0);
      if (end == digits || *end != '\0' || errno != 0 || v < 0 || v > INT32_MAX) return false;
      level = static_cast<int32_t>(v);
    } else {
      level = atoi(digits);
    }
    list.resize(hash);
  }
  std::vector<Entry> entries;
  size_t at = 0;
  while (at < list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    std::string item = list.substr(at, comma - at);
    // After the last item this is size + 1, which ends the loop.
    at = comma + 1;
    if (item.empty()) continue;
    Contig region;
    if (!parseRegion(region, item.data())) {
      if (rules.strict) return false;
      continue;
    }
    entries.push_back({region.name, region.start, region.end});
  }
  // Level and entries are stored only once the whole text is accepted, so a refusal leaves neither
  // behind.
  level_ = level;
  entries_ = std::move(entries);
  return true;
}

bool DebugLocations::parseEnvironment(const DebugLocationRules& rules) {
  const char* env = getenv("dbgloc");
  if (env == nullptr) {
    *this = DebugLocations();
    emptyListMatchesAll_ = rules.emptyListMatchesAll;
    return true;
  }
  return parse(env, rules);
}

bool DebugLocations::matches(const char* contig, uint32_t start, uint32_t end) const {
  if (entries_.empty()) return emptyListMatchesAll_;
  // Ends are exclusive: an entry with start 100 and end 200 matches [199, 300) but not [200, 300).
  for (const Entry& e : entries_)
    if (e.contig == "*" || (e.contig == contig && e.start < end && start < e.end)) return true;
  return false;
}
