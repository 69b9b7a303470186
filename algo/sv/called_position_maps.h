// Positions of the calls already written, per side of their breakpoint
// records, which the insertion rescue and the breakend pairs near calls
// measure their distances against.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace sv {

// Distance reported when no registered call qualifies.
inline constexpr uint32_t kNoCallDistance = 2147483647;

struct CalledPositionMaps {
  // Contig name to registered position to its number of calls.
  using SideMap = std::map<std::string, std::map<uint32_t, int32_t>, std::less<>>;
  SideMap left;   // records of side 'L'
  SideMap right;  // every other side

  SideMap& forSide(char side) { return side == 'L' ? left : right; }
  const SideMap& forSide(char side) const { return side == 'L' ? left : right; }

  void registerCall(char side, std::string_view contig, uint32_t pos) {
    SideMap& m = forSide(side);
    auto it = m.find(contig);
    if (it == m.end()) it = m.emplace(std::string(contig), std::map<uint32_t, int32_t>{}).first;
    ++it->second[pos];
  }
};

// q - pos for the smallest registered q >= pos on contig, else kNoCallDistance.
inline uint32_t distanceToNextCall(const CalledPositionMaps::SideMap& m, std::string_view contig, uint32_t pos) {
  const auto c = m.find(contig);
  if (c == m.end()) return kNoCallDistance;
  const auto q = c->second.lower_bound(pos);
  return q == c->second.end() ? kNoCallDistance : q->first - pos;
}

// pos - q for the largest registered q <= pos on contig, else kNoCallDistance.
inline uint32_t distanceFromPreviousCall(const CalledPositionMaps::SideMap& m, std::string_view contig, uint32_t pos) {
  const auto c = m.find(contig);
  if (c == m.end()) return kNoCallDistance;
  auto q = c->second.upper_bound(pos);
  if (q == c->second.begin()) return kNoCallDistance;
  return pos - (--q)->first;
}

}  // namespace sv
