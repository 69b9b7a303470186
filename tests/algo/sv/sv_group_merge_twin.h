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

// How often a record has a short part: one in narrowEvery a part of 1 to 9
// bases, one in smallEvery of 10 to 19, one in tinyEvery a read of 2 to 10
// bases (0: never). The others have parts of 20 to 140 bases, as most of the
// read pass's do.
struct ClipMix {
  int narrowEvery = 50;
  int smallEvery = 10;
  int tinyEvery = 0;
};

// n records over three contigs, in ascending positions per contig: about a
// third unrelated, the others in clusters of 2 to 4 whose reads are pieces of
// one stretch around junctions a few bases apart, some reverse-complemented.
inline sv::SvRecordLists randomClipRecords(size_t n, uint64_t seed, sv::PackedWordArena& arena, ClipMix mix = {}) {
  SplitMix rng(seed);
  const auto bases = [&](size_t len) {
    std::string s(len, 'A');
    for (char& c : s) c = "ACGT"[rng.next() & 3];
    return s;
  };
  const auto every = [&](int k) { return k > 0 && rng.in(1, k) == 1; };
  // A short part for one side of the read, a usual one for the other.
  const auto parts = [&]() -> std::pair<int, int> {
    if (every(mix.tinyEvery)) return {rng.in(1, 5), rng.in(1, 5)};
    const int other = rng.in(20, 140);
    const int part = every(mix.narrowEvery) ? rng.in(1, 9) : every(mix.smallEvery) ? rng.in(10, 19) : rng.in(20, 120);
    return rng.next() & 1 ? std::pair{part, other} : std::pair{other, part};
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
    if (rng.in(0, 2) == 0) {
      const auto [pre, post] = parts();
      place(bases(static_cast<size_t>(pre + post)), static_cast<size_t>(pre), rng.next() & 1 ? 'L' : 'R');
      ++made;
      continue;
    }
    const std::string stretch = bases(300);
    const int members = rng.in(2, 4);
    for (int m = 0; m < members && made < n; ++m, ++made) {
      const int j = 150 + rng.in(-4, 4);
      const auto [pre, post] = parts();
      std::string read = stretch.substr(static_cast<size_t>(j - pre), static_cast<size_t>(pre + post));
      size_t cut = static_cast<size_t>(pre);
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
