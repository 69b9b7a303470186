// SVSolver's adjacency search: the seed of each breakend, reverse-
// complemented, looked up near the breakpoint of every later breakend (KMP over
// the window, or the seed index of the same windows), the overlap extended to
// a haplotype's end, and the candidates ranked and given out greedily.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <functional>
#include <future>
#include <utility>

#include "algo/assembler/cigar_utils.h"
#include "algo/sv/sv_base_code.h"
#include "algo/sv/sv_solver.h"
#include "base/coop/thread_coop.h"

namespace {

std::array<char, 256> makeComplementTable() {
  std::array<char, 256> t{};
  t.fill('=');
  const char* from = "=ACMGRSVTWYHKDBN";
  const char* to = "=TGKCYSBAWRDMHVN";
  for (int i = 0; i < 16; ++i) {
    t[static_cast<unsigned char>(from[i])] = to[i];
    // Lower-case letters keep their case; "=" has none.
    if (from[i] != '=')
      t[static_cast<unsigned char>(from[i] - 'A' + 'a')] = static_cast<char>(to[i] - 'A' + 'a');
  }
  return t;
}

const std::array<char, 256> kComplement = makeComplementTable();

// Codes 0, 7 and 8 advance both haplotype and reference, 1 and 4 the haplotype alone, 2 and 3 the
// reference alone; any other code advances neither.
bool consumesQuery(uint32_t op) { return op == 0 || op == 1 || op == 4 || op == 7 || op == 8; }
bool consumesReference(uint32_t op) { return op == 0 || op == 2 || op == 3 || op == 7 || op == 8; }

int32_t length(const std::string& s) { return static_cast<int32_t>(s.size()); }
int32_t innerLength(const SVSolver::Breakend& b) { return length(b.allele) - 2; }

// The search window [a, b) of H(b2) for a seed w bases short of b1's inner part.
std::pair<int32_t, int32_t> searchWindow(const SVSolver::Settings& s, int32_t seedLen, int32_t w,
                                         const SVSolver::Breakend& b2) {
  const int32_t n2 = innerLength(b2);
  const int32_t l2 = length(b2.hap);
  const int32_t maxIns = static_cast<int32_t>(std::min<int64_t>(s.max_insertion, INT32_MAX / 4));
  const int32_t maxOv = static_cast<int32_t>(std::min<int64_t>(s.max_overlap, INT32_MAX / 4));
  const int32_t a = std::max(0, std::max(0, n2 - maxIns) - w);
  const int32_t b = std::min(l2, seedLen + std::max(0, std::min(l2, n2 + maxOv) - w));
  return {a, b};
}

struct Seed {
  int32_t w = 0;
  int32_t end = 0;  // E
  std::string pattern;
};

// Takes the last s inner bases, or the first s bases of the haplotype when the inner part is
// shorter; w then counts the bases reaching past it. For s = 20, 30 inner bases give [10, 30) and
// w = 0, while 5 give [0, 20) and w = 15. The haplotype must hold at least s bases.
Seed seedOf(const SVSolver::Breakend& b1, int32_t s) {
  const int32_t n1 = innerLength(b1);
  Seed seed;
  seed.w = std::max(0, s - n1);
  const int32_t j = std::max(0, n1 - s);
  seed.end = j + s;
  seed.pattern = svSolverReverseComplement(std::string_view(b1.hap).substr(static_cast<size_t>(j), s));
  return seed;
}

// 2-bit code of an upper-case base, 4 for anything else.
constexpr std::array<uint8_t, 256> makeCodeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& c : t) c = 4;
  t['A'] = 0;
  t['C'] = 1;
  t['G'] = 2;
  t['T'] = 3;
  return t;
}
constexpr std::array<uint8_t, 256> kCode = makeCodeTable();

// Each step can be undone, so different codes stay different. The spreading matters because the
// filter in buildSeedIndex looks at the low 22 bits, which in a raw code are just the last 11
// bases.
uint64_t mix(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The hash of a seed: its bases as 2-bit codes (seeds are at most 20 bases),
// or, with any other character, a hash of the text. Equal texts, equal hashes.
uint64_t seedHash(std::string_view text) {
  uint64_t code = 0;
  for (char c : text) {
    const uint8_t b = kCode[static_cast<unsigned char>(c)];
    if (b > 3 || text.size() > 32) return std::hash<std::string_view>()(text) | 1;
    code = code << 2 | b;
  }
  return mix(code) & ~uint64_t{1};
}

enum class Outcome { kSkip, kAppend, kStop };

// One occurrence of b1's pattern at k in H(b2).
Outcome examine(const SVSolver::Settings& s, const SVSolver::Breakend& b1, const SVSolver::Breakend& b2,
                int32_t seedEnd, int32_t k, SVSolver::Adjacency& out) {
  const std::string& h1 = b1.hap;
  const std::string& h2 = b2.hap;
  const int32_t l1 = length(h1), l2 = length(h2);
  const int32_t g = l1 - seedEnd;
  const int32_t ak = std::max(0, k - g);
  const int32_t aj = l1 - std::max(0, g - k);
  int32_t m = 0;
  if (ak < l2 && aj > 0) {
    while (m < aj && ak + m < l2 &&
           svSolverComplement(h1[static_cast<size_t>(aj - 1 - m)]) == h2[static_cast<size_t>(ak + m)])
      ++m;
  }
  const int32_t d = ak + m, e = aj - m;
  // The run has to reach the end of h2 or the start of h1; a mismatch before either means that the
  // haplotypes disagree.
  if (d != l2 && e != 0) return Outcome::kSkip;
  const int32_t overlap = std::min(aj, l2 - ak);
  if (overlap < s.min_match) return Outcome::kSkip;
  // Measures how far the breakpoints lie apart on the shared sequence. With e = 0, d = 70 and 30
  // inner bases in b1, 45 inner bases in b2 give -30 + 25 = -5, an overlap of 5; 35 give +5, a gap
  // of 5.
  const int32_t j = (e - innerLength(b1)) + (d - innerLength(b2));
  // Without a CIGAR an inserted stretch has no reference offset.
  if (j > 0 && (Cigar(b1.cigar).empty() || Cigar(b2.cigar).empty())) return Outcome::kSkip;
  const int32_t o1 = hapRefOffset(b1, j);
  const int32_t o2 = hapRefOffset(b2, j);
  // Example with zero offsets: b1 at position 999 with direction 1 and b2 at 1000 with direction 0
  // satisfy 1000 = 0 + 999 + 1, which merely joins neighbouring reference bases.
  if (b1.contig == b2.contig && b1.direction != b2.direction && o1 == -o2 &&
      static_cast<int64_t>(b2.pos) + 2 * b2.direction == static_cast<int64_t>(o1) + b1.pos + 1)
    return Outcome::kStop;  // the reference junction restated
  out = {overlap, j, o1, o2, &b1, &b2};
  return Outcome::kAppend;
}

}  // namespace

char svSolverComplement(char c) { return kComplement[static_cast<unsigned char>(c)]; }

std::string svSolverReverseComplement(std::string_view text) {
  std::string out(text.size(), '=');
  for (size_t i = 0; i < text.size(); ++i) out[text.size() - 1 - i] = svSolverComplement(text[i]);
  return out;
}

// Entry i + 1 is the length of the longest proper prefix of the first i + 1 characters that is
// also their suffix: "ACAC" gives -1, 0, 0, 1, 2. The -1 in front ends the fallback loop, and ++k
// then restarts at 0.
void kmpFailureTable(std::string_view pattern, std::vector<int32_t>& table) {
  const int32_t n = static_cast<int32_t>(pattern.size());
  table.assign(static_cast<size_t>(n) + 1, -1);
  int32_t k = -1;
  for (int32_t i = 0; i < n; ++i) {
    while (k >= 0 && pattern[static_cast<size_t>(k)] != pattern[static_cast<size_t>(i)])
      k = table[static_cast<size_t>(k)];
    ++k;
    table[static_cast<size_t>(i) + 1] = k;
  }
}

// The table must come from the same pattern. After a hit k falls back to the last entry instead of
// 0, which is how overlapping hits are found: "ACAC" in "ACACAC" is reported at 0 and 2. An empty
// pattern or a negative from leaves hits empty.
void kmpSearch(std::string_view pattern, const std::vector<int32_t>& table, std::string_view text, int32_t from,
               int32_t to, std::vector<int32_t>& hits) {
  hits.clear();
  const int32_t n = static_cast<int32_t>(pattern.size());
  to = std::min(to, static_cast<int32_t>(text.size()));
  if (n == 0 || from < 0) return;
  int32_t k = 0;
  for (int32_t i = from; i < to; ++i) {
    while (k >= 0 && pattern[static_cast<size_t>(k)] != text[static_cast<size_t>(i)]) k = table[static_cast<size_t>(k)];
    ++k;
    if (k == n) {
      hits.push_back(i + 1 - n);
      k = table[static_cast<size_t>(k)];
    }
  }
}

// Walks the CIGAR away from the breakpoint, leaving out the first entry for direction 0 and the
// last for direction 1, where the walk runs backwards and the result is negative. If the entries
// walked are 10 bases on both, 5 on the reference alone and 20 on both, a = 15 gives 10 + 5 + 5 =
// 20. A reference-only entry met right after the last counted base is still added, so a = 10 gives
// 15.
int32_t hapRefOffset(const SVSolver::Breakend& b, int32_t a) {
  if (a <= 0) return 0;
  const Cigar cigar(b.cigar);
  if (cigar.empty()) return 0;
  const int32_t count = static_cast<int32_t>(cigar.size());
  int64_t r = 0;
  int64_t left = a;
  for (int32_t t = 0; t + 1 < count; ++t) {
    const uint32_t e = cigar[static_cast<size_t>(b.direction == 0 ? t + 1 : count - 2 - t)];
    const int64_t n = cigarLen(e);
    const uint32_t op = cigarOp(e);
    if (left < n && consumesQuery(op)) {
      if (consumesReference(op)) r += left;
      break;
    }
    if (consumesQuery(op)) left -= n;
    if (consumesReference(op)) r += n;
  }
  r = std::clamp<int64_t>(r, -INT32_MAX, INT32_MAX);
  return static_cast<int32_t>(b.direction == 0 ? r : -r);
}

std::string formatBndAllele(const SVSolver::Adjacency& adjacency, const SVSolver::Breakend& self) {
  // When a breakend is paired with itself, it counts as the first side and is its own mate.
  const bool selfFirst = adjacency.first == &self;
  const SVSolver::Breakend& mate = selfFirst ? *adjacency.second : *adjacency.first;
  const int32_t mateOffset = selfFirst ? adjacency.offset2 : adjacency.offset1;
  const int32_t j = adjacency.junction;
  const int32_t n = innerLength(self);
  const std::string_view hap = self.hap;
  std::string local;
  if (j >= 0) {
    local = sv::clampedSlice(hap, n, int64_t{n} + 1);
  } else if (n + j >= 0) {
    // The shared bases and the one after the inner part: n = 40 and j = -5 take [35, 41).
    local = sv::clampedSlice(hap, int64_t{n} + j, int64_t{n} + 1);
  } else {
    // The overlap is longer than self's inner part, so the missing bases come from the end of the
    // mate's. With n = 3, 40 inner bases in the mate and j = -10, from is 33 and count 7; those 7
    // bases, reverse-complemented, and self's first 4 make the 10 shared bases plus one.
    const int64_t from = int64_t{length(mate.allele)} + length(self.allele) + j - 4;
    const int64_t count = int64_t{2} - j - length(self.allele);
    local = svSolverReverseComplement(sv::clampedSlice(mate.hap, from, from + count));
    local += sv::clampedSlice(hap, 0, int64_t{n} + 1);
  }
  const char bracket = mate.direction == 0 ? '[' : ']';
  char text[64];
  const std::string mateText = bracket + mate.contig + ":" +
                               (std::snprintf(text, sizeof text, "%u",
                                              static_cast<uint32_t>(int64_t{mate.pos} + mateOffset + 1)),
                                std::string(text)) +
                               bracket;
  // Haplotypes of direction 1 are stored reverse-complemented, so the local bases are turned back
  // here. A local "C" with a direction 0 mate at position 999 of chr2 and no offset gives
  // "G[chr2:1000[".
  if (self.direction == 1) return svSolverReverseComplement(local) + mateText;
  return mateText + local;
}

int32_t SVSolver::seedLength() const {
  return static_cast<int32_t>(std::min(settings_.min_match, settings_.max_seed_len));
}

// Runs fn(c) for chunks c = 0 .. chunks - 1: as pool tasks when there is a
// pool and more than one chunk, else in turn on this thread.
template <class Fn>
void forEachChunk(thread_coop* pool, int64_t chunks, Fn fn) {
  if (pool == nullptr || chunks <= 1) {
    for (int64_t c = 0; c < chunks; ++c) fn(c);
    return;
  }
  std::vector<std::future<void>> tasks;
  tasks.reserve(static_cast<size_t>(chunks));
  for (int64_t c = 0; c < chunks; ++c) tasks.push_back(pool->submit([&fn, c] { fn(c); }));
  // Every task writes into the caller's lists: all are waited for before an error leaves.
  for (std::future<void>& t : tasks) {
    pool->runTasks(0);
    t.wait();
  }
  for (std::future<void>& t : tasks) t.get();
}

// Hashes the seed pattern of each long enough breakend, sorts the hashes, then slides once over
// each breakend's window and looks its texts up. order_ points at the map's keys, so breakends_
// must not change while the index is in use.
void SVSolver::buildSeedIndex() {
  const int32_t s = seedLength();
  order_.clear();
  order_.reserve(breakends_.size());
  for (const auto& entry : breakends_) order_.push_back(&entry.first);
  const int32_t count = static_cast<int32_t>(order_.size());
  // The pattern of every breakend, by hash.
  std::vector<std::pair<uint64_t, int32_t>> patterns;
  patterns.reserve(order_.size());
  for (int32_t i = 0; i < count; ++i) {
    const Breakend& b1 = *order_[static_cast<size_t>(i)];
    if (length(b1.hap) >= s) patterns.emplace_back(seedHash(seedOf(b1, s).pattern), i);
  }
  std::sort(patterns.begin(), patterns.end());
  // One bit per hash value modulo 2^22: most window texts are turned away here.
  constexpr uint64_t kFilterBits = uint64_t{1} << 22;
  std::vector<uint64_t> filter(kFilterBits / 64, 0);
  for (const auto& p : patterns) filter[(p.first % kFilterBits) / 64] |= uint64_t{1} << (p.first % 64);
  // Each breakend's windows scanned once for the patterns of itself and the
  // breakends before it, chunk by chunk.
  const int64_t chunk = settings_.chunk_size > 0 ? settings_.chunk_size : count;
  // Rounded up, so 250 breakends in chunks of 100 make 3 chunks. The test for 0 avoids dividing by
  // a chunk that took its size from count.
  const int64_t chunks = count == 0 ? 0 : (count + chunk - 1) / chunk;
  std::vector<std::vector<SeedHit>> found(static_cast<size_t>(chunks));
  forEachChunk(settings_.chunk_size > 0 ? context_->pool : nullptr, chunks, [&](int64_t c) {
    std::vector<SeedHit>& out = found[static_cast<size_t>(c)];
    const int32_t last = static_cast<int32_t>(std::min<int64_t>(count, (c + 1) * chunk));
    for (int32_t i2 = static_cast<int32_t>(c * chunk); i2 < last; ++i2) {
      const Breakend& b2 = *order_[static_cast<size_t>(i2)];
      // Every window of any seed: the widest reach of w = s and w = 0.
      const int32_t a = searchWindow(settings_, s, s, b2).first;
      const int32_t b = searchWindow(settings_, s, 0, b2).second;
      const std::string_view hap = b2.hap;
      // Rolling codes; a seed over another character is hashed as text.
      const uint64_t mask = s >= 32 ? ~uint64_t{0} : (uint64_t{1} << (2 * s)) - 1;
      uint64_t code = 0;
      int32_t lastOther = -1;
      for (int32_t k = a; k < b; ++k) {
        const uint8_t base = kCode[static_cast<unsigned char>(hap[static_cast<size_t>(k)])];
        if (base > 3) lastOther = k;
        code = (code << 2 | (base & 3)) & mask;
        const int32_t from = k + 1 - s;
        if (from < a) continue;
        // Another character enters the rolling code as if it were "A", so while one lies inside
        // the window the text itself is hashed, as it was for the pattern.
        const uint64_t hash = lastOther >= from || s > 32 ? seedHash(hap.substr(static_cast<size_t>(from), s))
                                                          : mix(code) & ~uint64_t{1};
        if ((filter[(hash % kFilterBits) / 64] >> (hash % 64) & 1) == 0) continue;
        // The -1 sorts before all breakend numbers, so the search lands on the first pattern with
        // this hash. Numbers ascend within a hash, and stopping beyond i2 keeps first <= second.
        auto p = std::lower_bound(patterns.begin(), patterns.end(), std::make_pair(hash, int32_t{-1}));
        for (; p != patterns.end() && p->first == hash && p->second <= i2; ++p) out.push_back({p->second, i2, from});
      }
    }
  });
  seedHits_.clear();
  for (const auto& list : found) seedHits_.insert(seedHits_.end(), list.begin(), list.end());
  std::sort(seedHits_.begin(), seedHits_.end(), [](const SeedHit& x, const SeedHit& y) {
    if (x.first != y.first) return x.first < y.first;
    if (x.second != y.second) return x.second < y.second;
    return x.k < y.k;
  });
  hitStart_.assign(static_cast<size_t>(count) + 1, 0);
  for (const SeedHit& h : seedHits_) ++hitStart_[static_cast<size_t>(h.first) + 1];
  // Turns counts into starting points: 2, 0 and 3 hits give 0, 2, 2, 5, so breakend i owns the
  // hits from hitStart_[i] up to hitStart_[i + 1].
  for (size_t i = 1; i < hitStart_.size(); ++i) hitStart_[i] += hitStart_[i - 1];
  seedIndexBuilt_ = true;
}

// Looks for partners of each first breakend among itself and those after it, so a pair is examined
// from one side only. The seed index and the KMP search have to deliver the same hits in the same
// order. algo is only read here, which lets chunks run at the same time, each with its own out.
void solveChunk(const SVSolver& algo, std::vector<SVSolver::Adjacency>& out,
                SVSolver::BreakendMap::const_iterator first, SVSolver::BreakendMap::const_iterator last) {
  const SVSolver::Settings& s = algo.settings_;
  const int32_t seedLen = algo.seedLength();
  const auto end = algo.breakends_.end();
  std::vector<int32_t> table, hits;
  int32_t index = static_cast<int32_t>(std::distance(algo.breakends_.begin(), first));
  for (auto it1 = first; it1 != last; ++it1, ++index) {
    const SVSolver::Breakend& b1 = it1->first;
    assert(length(b1.hap) >= seedLen && "b1.hap.size() >= seed_len");
    if (length(b1.hap) < seedLen) continue;
    const Seed seed = seedOf(b1, seedLen);
    SVSolver::Adjacency adj;
    if (algo.seedIndexBuilt_) {
      // The windows' texts of the pattern's hash, by later breakend and
      // offset; texts of the same hash but other bases are passed over.
      const auto& hitsOf = algo.seedHits_;
      size_t h = algo.hitStart_[static_cast<size_t>(index)];
      const size_t stopAt = algo.hitStart_[static_cast<size_t>(index) + 1];
      while (h < stopAt) {
        const int32_t i2 = hitsOf[h].second;
        const SVSolver::Breakend& b2 = *algo.order_[static_cast<size_t>(i2)];
        const auto [a, b] = searchWindow(s, seedLen, seed.w, b2);
        bool stop = false;
        for (; h < stopAt && hitsOf[h].second == i2; ++h) {
          const int32_t k = hitsOf[h].k;
          // The index covers the widest window, so hits outside this seed's own are dropped here.
          // After a stop the loop still runs through the rest of this partner's hits; leaving
          // early would let the outer loop take them up again as a new partner.
          if (stop || k < a || k + seedLen > b) continue;
          if (std::string_view(b2.hap).substr(static_cast<size_t>(k), seed.pattern.size()) != seed.pattern) continue;
          const Outcome o = examine(s, b1, b2, seed.end, k, adj);
          if (o == Outcome::kAppend) out.push_back(adj);
          stop = o == Outcome::kStop;
        }
      }
      continue;
    }
    kmpFailureTable(seed.pattern, table);
    for (auto it2 = it1; it2 != end; ++it2) {
      const SVSolver::Breakend& b2 = it2->first;
      const auto [a, b] = searchWindow(s, seedLen, seed.w, b2);
      if (b - a < seedLen) continue;
      kmpSearch(seed.pattern, table, b2.hap, a, b, hits);
      for (int32_t k : hits) {
        const Outcome o = examine(s, b1, b2, seed.end, k, adj);
        // Gives up the remaining hits of this partner only; the next one is still searched.
        if (o == Outcome::kStop) break;
        if (o == Outcome::kAppend) out.push_back(adj);
      }
    }
  }
}

void SVSolver::collectAdjacencies(std::vector<Adjacency>& out) const {
  out.clear();
  const int64_t chunk = settings_.chunk_size;
  const int64_t count = static_cast<int64_t>(breakends_.size());
  thread_coop* pool = context_->pool;
  if (chunk <= 0 || pool == nullptr || count <= chunk) {
    solveChunk(*this, out, breakends_.begin(), breakends_.end());
    return;
  }
  const int64_t chunks = (count + chunk - 1) / chunk;
  std::vector<BreakendMap::const_iterator> bounds{breakends_.begin()};
  for (int64_t c = 0; c < chunks; ++c) {
    auto next = bounds.back();
    // The last step is shortened to what remains, since advancing past the map's end is undefined:
    // 250 breakends in chunks of 100 step by 100, 100 and 50.
    std::advance(next, std::min(chunk, count - c * chunk));
    bounds.push_back(next);
  }
  std::vector<std::vector<Adjacency>> lists(static_cast<size_t>(chunks));
  forEachChunk(pool, chunks, [&](int64_t c) {
    const size_t i = static_cast<size_t>(c);
    solveChunk(*this, lists[i], bounds[i], bounds[i + 1]);
  });
  // Joined in chunk order, so the list is the same as from a single solveChunk call over the whole
  // map.
  for (const auto& list : lists) out.insert(out.end(), list.begin(), list.end());
}

// The index lives only for the collection step. Sorting has to be finished before the last loop,
// because the map then holds the addresses of elements of adjacencies_, and moving them would
// point entries at the wrong adjacency.
void SVSolver::solveAdjacencies() {
  buildSeedIndex();
  collectAdjacencies(adjacencies_);
  dropSeedIndex();
  const BreakendLess less;
  std::sort(adjacencies_.begin(), adjacencies_.end(), [&less](const Adjacency& x, const Adjacency& y) {
    if (x.overlap != y.overlap) return x.overlap > y.overlap;
    if (less(*x.first, *y.first)) return true;
    if (less(*y.first, *x.first)) return false;
    return less(*x.second, *y.second);
  });
  if (settings_.dump_matches) {
    for (const Adjacency& a : adjacencies_) {
      fprintf(stderr, "%d\t%d\t%s:%u:%c\t%d\t%s:%u:%c\t%d\n", a.overlap, a.junction, a.first->contig.c_str(),
              static_cast<uint32_t>(a.first->pos + 1), a.first->direction == 0 ? 'L' : 'R', a.first->support,
              a.second->contig.c_str(), static_cast<uint32_t>(a.second->pos + 1),
              a.second->direction == 0 ? 'L' : 'R', a.second->support);
    }
  }
  // Greedy from the longest overlap down, with a breakend used at most once. If A-B overlaps by
  // 60, B-C by 50 and C-D by 40, A-B is taken, B-C is passed over because B is gone, and C-D is
  // taken.
  for (const Adjacency& a : adjacencies_) {
    auto f = breakends_.find(*a.first);
    auto s = breakends_.find(*a.second);
    if (f->second != nullptr || s->second != nullptr) continue;
    f->second = &a;
    s->second = &a;
  }
}
