#include "algo/dedup/duplicate_selection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <set>
#include <utility>

#include "readdata/bam_record.h"
#include "readdata/read/read.h"
#include "readdata/sam_header.h"

bool DecideRange::holds(const Read& r) const { return r.pos >= c && r.pos < hi && r.end > lo; }

namespace {

int32_t libraryOfRead(const Read& r, const std::vector<int32_t>& libraryOf) {
  if (!r.readGroup || r.readGroup->index < 0 || static_cast<size_t>(r.readGroup->index) >= libraryOf.size()) return 0;
  return libraryOf[static_cast<size_t>(r.readGroup->index)];
}

// The 5' position: unclipped with clip on, else the aligned 5' end.
uint32_t fivePrime(const Read& r, int32_t clip) {
  if (clip) return static_cast<uint32_t>(unclippedFivePrime(r));
  return (r.flag & 0x10) ? r.end - 1 : r.pos;
}

int32_t mateContigOf(const Read& r) { return r.mtid < 0 ? -1 : r.mtid; }

struct FragmentRecord {
  int32_t library;
  uint32_t pos;
  int32_t score;
  int32_t ordinal;
  uint8_t strand;
  uint8_t duplicate;
  uint8_t hasMappedMate;
  Read* read;
};

const char* recordName(const PairRecord& p) { return p.first ? p.first->name : p.second->name; }
uint32_t recordStart(const PairRecord& p) { return p.first ? p.first->pos : p.second->mpos; }

bool pairLess(const PairRecord& a, const PairRecord& b, bool byName) {
  if (a.library != b.library) return a.library < b.library;
  if (a.pos1 != b.pos1) return a.pos1 < b.pos1;
  if (a.orientation != b.orientation) return a.orientation < b.orientation;
  if (a.mateContig != b.mateContig) return a.mateContig < b.mateContig;
  if (a.pos2 != b.pos2) return a.pos2 < b.pos2;
  if (a.score != b.score) return a.score < b.score;
  if (byName) {
    const int c = strcmp(recordName(a), recordName(b));
    if (c != 0) return c > 0;
  }
  if (recordStart(a) != recordStart(b)) return recordStart(a) > recordStart(b);
  if (a.ordinal != b.ordinal) return a.ordinal > b.ordinal;
  return strcmp(recordName(a), recordName(b)) > 0;
}

bool sameKey(const PairRecord& a, const PairRecord& b) {
  return a.library == b.library && a.mateContig == b.mateContig && a.pos1 == b.pos1 && a.pos2 == b.pos2 &&
         a.orientation == b.orientation;
}

bool mateFar(const Read& r, int32_t thr) { return mateIsFar(r, thr); }

}  // namespace

void fixPairMates(Read* u, Read* v, const DecideRange& range, MateFixMap& fixes) {
  Read* r1 = (v->flag & 0x40) ? v : u;
  Read* r2 = r1 == v ? u : v;
  uint32_t f1 = r1->flag;
  uint32_t f2 = r2->flag;
  syncMateFlags(&f1, &f2);
  const int32_t t = templateLength(r1->tid, r1->flag, static_cast<int32_t>(r1->pos), static_cast<int32_t>(r1->end),
                                   r2->tid, r2->flag, static_cast<int32_t>(r2->pos), static_cast<int32_t>(r2->end));
  if (range.holds(*r1) && (f1 != r1->flag || t != r1->isize)) fixes[r1] = MateFix{static_cast<uint16_t>(f1), t};
  if (range.holds(*r2) && (f2 != r2->flag || -t != r2->isize)) fixes[r2] = MateFix{static_cast<uint16_t>(f2), -t};
}

void fixMateFromInfo(Read* r, const MateRecord& m, const DecideRange& range, MateFixMap& fixes) {
  if (!range.holds(*r)) return;
  uint32_t f = r->flag;
  uint32_t mf = static_cast<uint32_t>(m.flags);
  syncMateFlags(&f, &mf);
  const int32_t t = templateLength(r->tid, r->flag, static_cast<int32_t>(r->pos), static_cast<int32_t>(r->end),
                                   r->mtid, static_cast<uint32_t>(m.flags), static_cast<int32_t>(r->mpos), m.end);
  if (f != r->flag || t != r->isize) fixes[r] = MateFix{static_cast<uint16_t>(f), t};
}

int countOpticalDuplicates(const PairRecord* set, int k, const DecideRange& range, int32_t d) {
  if (d < 1 || !set[0].first || !range.holds(*set[0].first)) return 0;
  struct Point {
    const void* group;
    int16_t tile;
    int32_t x;
    int32_t y;
  };
  std::vector<Point> points;
  for (int i = 0; i < k; ++i) {
    const Read* r = set[i].first ? set[i].first : set[i].second;
    const char* name = r->name;
    if (!name || !*name) continue;
    int colons = 0;
    for (const char* p = name + 1; *p; ++p) colons += *p == ':';
    if (colons < 4) continue;
    const char* p = name + strlen(name);
    for (int seen = 0; seen < 3;)
      if (*--p == ':') ++seen;
    int tile = 0;
    int x = 0;
    int y = 0;
    if (sscanf(p + 1, "%d:%d:%d", &tile, &x, &y) < 3) continue;
    points.push_back(Point{r->readGroup, static_cast<int16_t>(tile), x, y});
  }
  std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
    if (a.group != b.group) return std::less<const void*>()(a.group, b.group);
    if (a.tile != b.tile) return a.tile < b.tile;
    if (a.x != b.x) return a.x < b.x;
    return a.y < b.y;
  });
  int optical = 0;
  std::vector<int> parent;
  for (size_t b = 0; b < points.size();) {
    size_t e = b;
    while (e < points.size() && points[e].group == points[b].group && points[e].tile == points[b].tile) ++e;
    if (points[b].tile >= 0) {
      const size_t n = e - b;
      parent.resize(n);
      std::iota(parent.begin(), parent.end(), 0);
      auto root = [&parent](int i) {
        while (parent[static_cast<size_t>(i)] != i) i = parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
        return i;
      };
      int groups = static_cast<int>(n);
      for (size_t i = 0; i < n; ++i) {
        const Point& pi = points[b + i];
        for (size_t j = i + 1; j < n && int64_t{points[b + j].x} <= int64_t{pi.x} + d; ++j) {
          const int64_t dy = int64_t{points[b + j].y} - pi.y;
          if (dy > d || dy < -d) continue;
          const int ri = root(static_cast<int>(i));
          const int rj = root(static_cast<int>(j));
          if (ri != rj) {
            parent[static_cast<size_t>(ri)] = rj;
            --groups;
          }
        }
      }
      optical += static_cast<int>(n) - groups;
    }
    b = e;
  }
  return optical;
}

void findDuplicates(const DecideParams& params, const MateInfoBase& mates, const DecideRange& range,
                    std::list<Read*>& reads, const std::vector<int32_t>& libraryOf, LibraryStats& lib,
                    DuplicateSet& dups, MateFixMap* fixes) {
  if (reads.empty()) return;
  auto grow = [&lib](int32_t l) {
    if (lib.counters.size() <= static_cast<size_t>(l)) lib.counters.resize(static_cast<size_t>(l) + 1);
    if (lib.stats.size() <= static_cast<size_t>(l)) lib.stats.resize(static_cast<size_t>(l) + 1);
  };
  // 1. Counting.
  for (const Read* r : reads) {
    if (!range.holds(*r)) continue;
    const int32_t l = libraryOfRead(*r, libraryOf);
    grow(l);
    DedupCounters& c = lib.counters[static_cast<size_t>(l)];
    ++c[DedupCounters::kReads];
    if (r->tid != r->mtid && r->tid >= 0 && r->mtid >= 0) ++c[DedupCounters::kChimericPaired];
    if (r->flag & 0x200) {
      ++c[DedupCounters::kQcfail];
    } else if (r->flag & 0x900) {
      ++c[DedupCounters::kSecondarySupplementary];
    } else if (r->flag & 0x4) {
      ++c[DedupCounters::kUnmapped];
    } else if ((r->flag & 0x1) && !(r->flag & 0x8)) {
      ++c[DedupCounters::kPaired];
    } else {
      ++c[DedupCounters::kUnpaired];
    }
  }
  // 2. Ordinals: 0 at the first read that starts at or after lo.
  std::unordered_map<const Read*, int32_t> ordinals;
  ordinals.reserve(reads.size());
  {
    int32_t leading = 0;
    for (const Read* r : reads) {
      if (r->pos >= range.lo) break;
      ++leading;
    }
    int32_t i = 0;
    for (const Read* r : reads) ordinals[r] = i++ - leading;
  }
  const int32_t t = reads.front()->tid;
  // 3. Candidates, paired by name.
  std::list<Read*> singles;
  for (Read* r : reads)
    if (!r->masked(params.mask)) singles.push_back(r);
  std::list<Read*> pairs;
  extractMatePairsMasked(singles, pairs, fixes ? 0 : 0x8);

  std::vector<PairRecord> records;
  std::vector<Read*> fragments;
  auto addPair = [&](Read* u, Read* v) {
    const uint32_t xu = fivePrime(*u, params.clip);
    const uint32_t xv = fivePrime(*v, params.clip);
    Read* first = xv < xu ? v : u;
    Read* second = first == v ? u : v;
    PairRecord p;
    p.library = libraryOfRead(*u, libraryOf);
    p.mateContig = mateContigOf(*first);
    p.pos1 = fivePrime(*first, params.clip);
    p.pos2 = fivePrime(*second, params.clip);
    p.score = dedupScore(*u) + dedupScore(*v);
    p.ordinal = ordinals[first];
    p.first = first;
    p.second = second;
    p.orientation = static_cast<uint8_t>(((first->flag & 0x10) ? 1 : 0) | ((second->flag & 0x10) ? 2 : 0));
    records.push_back(p);
  };
  std::vector<Read*> leftOver;
  // 4. Pairs.
  for (auto it = pairs.begin(); it != pairs.end();) {
    Read* u = *it++;
    Read* v = *it++;
    if (fixes) {
      fixPairMates(u, v, range, *fixes);
      const bool uu = u->flag & 0x4;
      const bool vu = v->flag & 0x4;
      if (uu && vu) continue;
      if (uu != vu) {
        leftOver.push_back(uu ? v : u);
        continue;
      }
    }
    addPair(u, v);
  }
  for (Read* r : singles) leftOver.push_back(r);
  // 5. Singles.
  for (Read* r : leftOver) {
    const uint32_t f = r->flag;
    if (!(f & 0x1) || (!fixes && (f & 0x8))) {
      fragments.push_back(r);
      continue;
    }
    if (!mateFar(*r, params.pairStartDistThr)) {
      fragments.push_back(r);
      continue;
    }
    std::optional<MateRecord> m = mates.lookup(*r);
    const uint32_t x = fivePrime(*r, params.clip);
    const int32_t k = mateContigOf(*r);
    const uint8_t rRev = (f & 0x10) ? 1 : 0;
    const uint8_t mRev = (f & 0x20) ? 1 : 0;
    PairRecord p;
    p.library = libraryOfRead(*r, libraryOf);
    p.mateContig = k;
    if (fixes) {
      if (m) fixMateFromInfo(r, *m, range, *fixes);
      if (!m || (f & 0x4) || (m->flags & 0x4)) {
        if (!(f & 0x4)) fragments.push_back(r);
        continue;
      }
    }
    if (m) {
      const uint32_t y = params.clip ? static_cast<uint32_t>(m->unclipped)
                                     : (f & 0x20) ? static_cast<uint32_t>(m->end - 1) : r->mpos;
      if (k < t || (k == t && y < x)) {
        p.pos1 = y;
        p.pos2 = x;
        p.second = r;
        p.ordinal = m->ordinal;
        p.orientation = static_cast<uint8_t>(mRev | rRev << 1);
      } else {
        p.pos1 = x;
        p.pos2 = y;
        p.first = r;
        p.ordinal = ordinals[r];
        p.orientation = static_cast<uint8_t>(rRev | mRev << 1);
      }
      p.score = dedupScore(*r) + m->score;
    } else {
      if (k < t) {
        p.pos1 = 0;
        p.pos2 = x;
        p.second = r;
        p.ordinal = 0;
        p.orientation = static_cast<uint8_t>(mRev | rRev << 1);
      } else {
        p.pos1 = x;
        p.pos2 = 0;
        p.first = r;
        p.ordinal = ordinals[r];
        p.orientation = static_cast<uint8_t>(rRev | mRev << 1);
      }
      p.score = dedupScore(*r);
      p.noMateInfo = 1;
    }
    records.push_back(p);
  }
  // 6.-7. Sort and mark: every record of a run of equal keys but the last.
  const bool byName = params.outputDupReadName != 0;
  std::sort(records.begin(), records.end(),
            [byName](const PairRecord& a, const PairRecord& b) { return pairLess(a, b, byName); });
  for (size_t i = 0; i + 1 < records.size(); ++i) {
    const PairRecord& p = records[i];
    const PairRecord& q = records[i + 1];
    if (!p.noMateInfo && !q.noMateInfo && sameKey(p, q)) records[i].duplicate = 1;
  }
  // 8.-9. Duplicates, the pair-end set, and optical duplicates per set.
  std::vector<std::set<std::pair<uint32_t, int>>> pairEnds;
  std::vector<uint64_t> optical;
  int run = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const PairRecord& p = records[i];
    if (p.duplicate) {
      if (p.first) dups.insert(p.first);
      if (p.second) dups.insert(p.second);
      ++run;
      continue;
    }
    const size_t l = static_cast<size_t>(p.library);
    if (pairEnds.size() <= l) pairEnds.resize(l + 1);
    if (p.first) pairEnds[l].insert({p.pos1, p.orientation & 1});
    if (p.second) pairEnds[l].insert({p.pos2, (p.orientation >> 1) & 1});
    if (run > 0 && params.opticalDupPixDist >= 1) {
      const int n = countOpticalDuplicates(&records[i - static_cast<size_t>(run)], run + 1, range,
                                           params.opticalDupPixDist);
      if (optical.size() <= l) optical.resize(l + 1);
      optical[l] += static_cast<uint64_t>(n);
      if (n >= 1) {
        grow(p.library);
        lib.stats[l].add(n);
      }
    }
    run = 0;
  }
  for (size_t l = 0; l < optical.size(); ++l) {
    if (!optical[l]) continue;
    grow(static_cast<int32_t>(l));
    lib.counters[l][DedupCounters::kOpticalDup] += optical[l];
  }
  // 10.-11. Fragments.
  std::vector<FragmentRecord> frags;
  for (Read* r : fragments) {
    const uint32_t x = fivePrime(*r, params.clip);
    const int s = (r->flag & 0x10) ? 1 : 0;
    const int32_t l = libraryOfRead(*r, libraryOf);
    const bool mappedMate = r->mtid >= 0 && !(r->flag & 0x8);
    if (!mappedMate && static_cast<size_t>(l) < pairEnds.size() && pairEnds[static_cast<size_t>(l)].count({x, s})) {
      dups.insert(r);
      continue;
    }
    frags.push_back(FragmentRecord{l, x, dedupScore(*r), ordinals[r], static_cast<uint8_t>(s), 0,
                                   static_cast<uint8_t>(mappedMate), r});
  }
  std::sort(frags.begin(), frags.end(), [byName](const FragmentRecord& a, const FragmentRecord& b) {
    if (a.library != b.library) return a.library < b.library;
    if (a.pos != b.pos) return a.pos < b.pos;
    if (a.strand != b.strand) return a.strand < b.strand;
    if (a.hasMappedMate != b.hasMappedMate) return a.hasMappedMate < b.hasMappedMate;
    if (a.score != b.score) return a.score < b.score;
    if (byName) return strcmp(a.read->name, b.read->name) > 0;
    return a.ordinal > b.ordinal;
  });
  for (size_t i = 0; i + 1 < frags.size(); ++i) {
    const FragmentRecord& p = frags[i];
    const FragmentRecord& q = frags[i + 1];
    if (p.library == q.library && p.pos == q.pos && p.strand == q.strand && !p.hasMappedMate) dups.insert(p.read);
  }
}

void computeMateFixes(int32_t pairStartDistThr, const MateInfoBase& mates, const DecideRange& range,
                      std::list<Read*>& reads, uint32_t mask, MateFixMap& fixes) {
  std::list<Read*> singles;
  for (Read* r : reads)
    if (!(r->flag & mask & 0xffff)) singles.push_back(r);
  std::list<Read*> pairs;
  extractMatePairsMasked(singles, pairs, 0);
  for (auto it = pairs.begin(); it != pairs.end();) {
    Read* u = *it++;
    Read* v = *it++;
    fixPairMates(u, v, range, fixes);
  }
  for (Read* r : singles) {
    if (!(r->flag & 0x1) || !range.holds(*r) || !mateFar(*r, pairStartDistThr)) continue;
    if (std::optional<MateRecord> m = mates.lookup(*r)) fixMateFromInfo(r, *m, range, fixes);
  }
}
