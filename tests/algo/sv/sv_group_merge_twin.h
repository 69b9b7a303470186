// The group merge as a plain double loop over every pair of records (the
// twin of mergeClipGroups), and random breakpoint records with planted
// overlaps to compare the two on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/sv/packed_word_arena.h"
#include "algo/sv/sv_base_code.h"
#include "algo/sv/sv_clip_group.h"
#include "algo/sv/sv_group_merge.h"
#include "algo/sv/sv_point_record.h"

namespace svtest {

// Every pair of the run, the earlier record first, across contigs too.
inline void mergeClipGroupsPlain(sv::SvRecordLists& lists, std::vector<sv::PMUGroup>& groups,
                                 sv::PackedWordArena& arena, bool verbose) {
  for (auto c1 = lists.begin(); c1 != lists.end(); ++c1) {
    if (verbose) sv::printDedupLine(c1->first);
    for (size_t i = 0; i < c1->second.size(); ++i)
      for (auto c2 = c1; c2 != lists.end(); ++c2)
        for (size_t j = c2 == c1 ? i + 1 : 0; j < c2->second.size(); ++j)
          sv::mergeClipPair(c1->second[i], c2->second[j], groups, {c1->first, static_cast<int32_t>(i)},
                            {c2->first, static_cast<int32_t>(j)}, arena);
  }
}

// Deterministic generator.
class SplitMix {
 public:
  explicit SplitMix(uint64_t seed) : x_(seed) {}
  uint64_t next() {
    uint64_t z = (x_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int in(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1)); }

 private:
  uint64_t x_;
};

// One record of a read cut at its junction j (bases before it); side 'L'
// reads carry their clip first, side 'R' their anchor.
inline sv::PointMtStruct recordOfRead(const std::string& read, size_t j, char side, uint32_t pos,
                                      sv::PackedWordArena& arena) {
  sv::PointMtStruct r;
  r.side = side;
  r.pos = pos;
  r.end = pos + 1;
  r.support = 5;
  r.mapqSum = 300;
  const std::string before = read.substr(0, j), after = read.substr(j);
  const bool packed = side == 'L' ? sv::packPointSequence(r, before, after, arena)
                                  : sv::packPointSequence(r, after, before, arena);
  (void)packed;
  return r;
}

// n records over three contigs, in ascending positions per contig: about a
// third unrelated, the others in clusters of 2 to 4 whose reads are pieces of
// one stretch around junctions a few bases apart, some reverse-complemented;
// one in fifty with a clip or an anchor shorter than 10 bases.
inline sv::SvRecordLists randomClipRecords(size_t n, uint64_t seed, sv::PackedWordArena& arena) {
  SplitMix rng(seed);
  const auto bases = [&](size_t len) {
    std::string s(len, 'A');
    for (char& c : s) c = "ACGT"[rng.next() & 3];
    return s;
  };
  static const char* kContigs[] = {"chr1", "chr2", "chrX"};
  sv::SvRecordLists lists;
  std::vector<uint32_t> next(3, 1000);
  const auto place = [&](const std::string& read, size_t j, char side) {
    const int c = rng.in(0, 2);
    next[c] += static_cast<uint32_t>(rng.in(1, 40));
    lists[kContigs[c]].push_back(recordOfRead(read, j, side, next[c], arena));
  };
  size_t made = 0;
  while (made < n) {
    const bool shortPart = rng.in(0, 49) == 0;
    if (rng.in(0, 2) == 0 || shortPart) {
      const int pre = shortPart ? rng.in(1, 9) : rng.in(10, 80);
      const int post = rng.in(10, 100);
      const bool flip = rng.next() & 1;
      place(bases(static_cast<size_t>(pre + post)), flip ? static_cast<size_t>(post) : static_cast<size_t>(pre),
            rng.next() & 1 ? 'L' : 'R');
      ++made;
      continue;
    }
    const std::string stretch = bases(static_cast<size_t>(rng.in(120, 260)));
    const int junction = static_cast<int>(stretch.size() / 2);
    const int members = rng.in(2, 4);
    for (int m = 0; m < members && made < n; ++m, ++made) {
      const int j = junction + rng.in(-4, 4);
      const int from = std::max(0, j - rng.in(10, 90));
      const int to = std::min(static_cast<int>(stretch.size()), j + rng.in(10, 110));
      std::string read = stretch.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
      size_t cut = static_cast<size_t>(j - from);
      if (rng.in(0, 3) == 0) {
        read = sv::reverseComplement(read);
        cut = read.size() - cut;
      }
      place(read, cut, rng.next() & 1 ? 'L' : 'R');
    }
  }
  return lists;
}

}  // namespace svtest
