#include "algo/sv/sv_group_merge.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <unordered_map>

#include "algo/sv/sv_clip_group.h"

namespace sv {

namespace {

// Seeds (odd lengths: no k-mer is its own reverse complement). Any merge of
// two reads whose parts before and after the junction all have p bases or
// more overlaps them by more than p bases (leastOverlap), so a stretch of
// p + 1 bases that spans the junction of the read starting later lies in the
// overlap:
// - every record: its 11-mers that span its junction (p = 10);
// - records whose parts all have 20 bases or more, among themselves (p = 20):
//   the minimizers (smallest canonical 15-mer of each run of 7) of the 21-base
//   stretches that span the junction. Both reads of a merge see the same
//   stretch, so the same minimizer at the same place; 15-mers meet almost no
//   unrelated reads, and a read has few minimizers to look up.
constexpr uint32_t kShortK = kMinSeededPart + 1;
constexpr uint32_t kLongPart = 20;
constexpr uint32_t kLongK = 15;
constexpr uint32_t kLongRun = kLongPart + 1 - kLongK + 1;  // 15-mers in a 21-base stretch
constexpr uint32_t kContext = 4;

// Base i of a record's read in sequencing orientation.
inline uint32_t readBase(const PointMtStruct& r, uint32_t i) {
  return r.side == 'R' ? 3u - packedCode(r.packed, totalLength(r) - 1 - i) : packedCode(r.packed, i);
}

// A read's bases before and after its junction.
struct Shape {
  uint32_t pre = 0;
  uint32_t post = 0;
  uint32_t length() const { return pre + post; }
  uint32_t part() const { return std::min(pre, post); }
};

Shape shapeOf(const PointMtStruct& r) {
  const uint32_t j = junctionOffset(r);
  return {j, totalLength(r) - j};
}

// A lower bound on the overlap of any merge of a with b (b laid at a's offset
// k, as it is or reverse-complemented): mergeClipPair's window keeps each read
// starting before the other's junction and each junction before the other's
// last base, so the overlap holds the junction of the read that starts later
// and at least this many bases.
uint32_t leastOverlap(Shape a, Shape b) {
  const auto bound = [](uint32_t length, uint32_t x, uint32_t y) { return std::min(length, std::max(x, y)); };
  return std::min({bound(b.length(), b.pre + 2, a.post + 1), bound(a.length(), b.post + 1, a.pre + 2),
                   bound(b.length(), b.post + 2, a.post + 1), bound(a.length(), b.pre + 1, a.pre + 2)});
}

// The bases around a window of a read, on the window's canonical strand,
// nearest base lowest: a read that meets the window at a merge's offset agrees
// with them wherever it has those bases too.
struct Context {
  uint8_t before = 0, after = 0, nBefore = 0, nAfter = 0;
};

// One window of a read: its canonical code and which strand that is.
struct Window {
  uint64_t code = 0;
  bool forward = true;
};

// Codes of windows of k bases of one read, rolled base by base.
class Roller {
 public:
  explicit Roller(uint32_t k) : k_(k), mask_((uint64_t{1} << (2 * k)) - 1) {}
  void push(uint32_t b) {
    f_ = ((f_ << 2) | b) & mask_;
    r_ = (r_ >> 2) | (uint64_t{3u - b} << (2 * (k_ - 1)));
  }
  Window window() const { return {std::min(f_, r_), f_ < r_}; }

 private:
  uint32_t k_;
  uint64_t mask_;
  uint64_t f_ = 0, r_ = 0;
};

Context contextOf(const PointMtStruct& r, int64_t start, uint32_t k, bool forward) {
  const int64_t len = totalLength(r);
  const int64_t left = std::min<int64_t>(kContext, start);
  const int64_t right = std::min<int64_t>(kContext, len - start - k);
  uint8_t l = 0, rt = 0;  // the read's own strand
  for (int64_t i = 0; i < left; ++i) l |= static_cast<uint8_t>(readBase(r, static_cast<uint32_t>(start - 1 - i)) << (2 * i));
  for (int64_t i = 0; i < right; ++i) rt |= static_cast<uint8_t>(readBase(r, static_cast<uint32_t>(start + k + i)) << (2 * i));
  if (forward) return {l, rt, static_cast<uint8_t>(left), static_cast<uint8_t>(right)};
  // The other strand: what follows, complemented, comes before.
  const auto complement = [](uint8_t x, int64_t n) { return static_cast<uint8_t>(~x & ((1u << (2 * n)) - 1)); };
  return {complement(rt, right), complement(l, left), static_cast<uint8_t>(right), static_cast<uint8_t>(left)};
}

// One window of k bases that spans a record's junction: it starts at junction
// + rel, which a merge never moves relative to the junction.
struct Seed {
  uint64_t code;
  uint32_t id;  // record number in run order
  int8_t rel;
  bool forward;
  Context context;
};

inline bool sameContext(const Context& u, const Context& s) {
  const auto agree = [](uint8_t x, uint8_t y, uint8_t n) { return ((x ^ y) & ((1u << (2 * n)) - 1)) == 0; };
  return agree(u.before, s.before, std::min(u.nBefore, s.nBefore)) &&
         agree(u.after, s.after, std::min(u.nAfter, s.nAfter));
}

// Seeds of one length by code: a sorted table with an open-addressing map of
// code ranges, seeds added later in a map beside it, and one bit per hashed
// code (512 KiB) that spares most lookups the tables.
class SeedTable {
 public:
  void build(std::vector<Seed> seeds) {
    std::sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) {
      return a.code != b.code ? a.code < b.code : a.id != b.id ? a.id < b.id : a.rel < b.rel;
    });
    seeds_ = std::move(seeds);
    size_t distinct = 0;
    for (size_t i = 0; i < seeds_.size(); ++i) distinct += i == 0 || seeds_[i].code != seeds_[i - 1].code;
    size_t capacity = 16;
    while (capacity < 2 * distinct) capacity *= 2;
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    for (size_t i = 0; i < seeds_.size();) {
      size_t j = i;
      while (j < seeds_.size() && seeds_[j].code == seeds_[i].code) ++j;
      size_t h = hash(seeds_[i].code) & mask_;
      while (slots_[h].end != 0) h = (h + 1) & mask_;
      slots_[h] = {seeds_[i].code, static_cast<uint32_t>(i), static_cast<uint32_t>(j)};
      mark(seeds_[i].code);
      i = j;
    }
  }
  void add(const Seed& s) {
    extra_[s.code].push_back(s);
    mark(s.code);
  }
  template <class Visit>
  void forEach(uint64_t code, Visit&& visit) const {
    const uint64_t h = hash(code);
    if (((bits_[(h >> 6) & kBitWordMask] >> (h & 63)) & 1) == 0) return;
    for (size_t i = h & mask_; !slots_.empty(); i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.end == 0) break;
      if (s.code != code) continue;
      for (uint32_t k = s.begin; k < s.end; ++k) visit(seeds_[k]);
      break;
    }
    if (extra_.empty()) return;
    const auto more = extra_.find(code);
    if (more != extra_.end())
      for (const Seed& s : more->second) visit(s);
  }

 private:
  static constexpr uint64_t kBitWordMask = (uint64_t{1} << 16) - 1;
  struct Slot {
    uint64_t code = 0;
    uint32_t begin = 0;
    uint32_t end = 0;  // 0: empty (a used slot ends past its first seed)
  };
  static uint64_t hash(uint64_t code) { return (code * 0x9E3779B97F4A7C15ull) >> 20; }
  void mark(uint64_t code) {
    const uint64_t h = hash(code);
    bits_[(h >> 6) & kBitWordMask] |= uint64_t{1} << (h & 63);
  }
  std::vector<Seed> seeds_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  std::unordered_map<uint64_t, std::vector<Seed>> extra_;
  std::vector<uint64_t> bits_ = std::vector<uint64_t>(kBitWordMask + 1);
};

class GroupMerger {
 public:
  GroupMerger(SvRecordLists& lists, std::vector<PMUGroup>& groups, PackedWordArena& arena)
      : groups_(groups), arena_(arena) {
    for (auto& [name, records] : lists)
      for (size_t i = 0; i < records.size(); ++i) refs_.push_back({&records[i], &name, static_cast<int32_t>(i)});
    const uint32_t n = static_cast<uint32_t>(refs_.size());
    shapes_.resize(n);
    indexed_.assign(n, {});
    std::array<std::vector<Seed>, 3> seeds;
    for (uint32_t id = 0; id < n; ++id) {
      const Shape s = shapeOf(*refs_[id].record);
      shapes_[id] = s;
      // A record without a clip or an anchor never merges and never changes.
      if (s.part() == 0) continue;
      if (s.part() < kMinSeededPart) narrow_.push_back(id);
      if (s.length() < kShortK) tiny_.push_back(id);
      addSeeds(id, seeds);
    }
    for (int t = 0; t < 3; ++t) tables_[static_cast<size_t>(t)].build(std::move(seeds[static_cast<size_t>(t)]));
    candidates_.resize(n);
    filedIn_.assign(n, 0);
    for (uint32_t id = 0; id < n; ++id) scan(id);
  }

  void run(bool verbose) {
    const std::string* contig = nullptr;
    started_ = true;
    for (row_ = 0; row_ < refs_.size(); ++row_) {
      if (refs_[row_].contig != contig) {
        contig = refs_[row_].contig;
        if (verbose) printDedupLine(*contig);
      }
      std::vector<uint32_t> own = std::move(candidates_[row_]);
      const Shape x = shapes_[row_];
      if (x.part() == 0) continue;
      pending_.clear();
      pending_.insert(own.begin(), own.end());
      // Pairs whose overlap may be shorter than a short seed are offered as
      // they are.
      if (x.length() < kShortK) {
        for (uint32_t id = row_ + 1; id < refs_.size(); ++id)
          if (shapes_[id].part() != 0) pending_.insert(id);
      } else if (x.part() >= kMinSeededPart) {
        pending_.insert(std::upper_bound(tiny_.begin(), tiny_.end(), row_), tiny_.end());
      } else {
        for (auto it = std::upper_bound(narrow_.begin(), narrow_.end(), row_); it != narrow_.end(); ++it)
          if (leastOverlap(x, shapes_[*it]) < kShortK) pending_.insert(*it);
      }
      while (!pending_.empty()) {
        column_ = *pending_.begin();
        pending_.erase(pending_.begin());
        const Ref& a = refs_[row_];
        const Ref& b = refs_[column_];
        if (!mergeClipPair(*a.record, *b.record, groups_, {*a.contig, a.index}, {*b.contig, b.index}, arena_))
          continue;
        // Both reads grew around their junctions: more of their windows may
        // span a junction, and other records' seeds may now lie in them.
        for (uint32_t id : {row_, column_}) {
          std::array<std::vector<Seed>, 3> more;
          addSeeds(id, more);
          for (size_t t = 0; t < 3; ++t)
            for (const Seed& s : more[t]) tables_[t].add(s);
        }
        scan(row_);
        scan(column_);
      }
    }
  }

 private:
  struct Ref {
    PointMtStruct* record;
    const std::string* contig;
    int32_t index;
  };
  // Tables: short seeds of records with a part below kLongPart, short and
  // long seeds of the others. A record keeps the class it was loaded with.
  enum Table { kShortOfNarrow = 0, kShortOfLong = 1, kLongOfLong = 2 };
  bool longParts(uint32_t id) const { return shapes_[id].part() >= kLongPart; }

  // The junction-spanning windows of k bases not indexed yet: starts from
  // junction - (k - 1) to junction - 1, within the read.
  void addWindows(uint32_t id, uint32_t k, std::vector<Seed>& out, std::pair<int8_t, int8_t>& done) {
    const PointMtStruct& r = *refs_[id].record;
    const Shape s = shapeOf(r);
    if (s.length() < k) return;
    const int lo = -static_cast<int>(std::min(s.pre, k - 1));
    const int hi = std::min(-1, static_cast<int>(s.post) - static_cast<int>(k));
    for (int rel = lo; rel <= hi; ++rel) {
      if (rel >= done.first && rel < done.second) continue;
      Roller roll(k);
      const uint32_t start = static_cast<uint32_t>(static_cast<int>(s.pre) + rel);
      for (uint32_t i = 0; i < k; ++i) roll.push(readBase(r, start + i));
      const Window w = roll.window();
      out.push_back({w.code, id, static_cast<int8_t>(rel), w.forward, contextOf(r, start, k, w.forward)});
    }
    if (lo <= hi) done = {static_cast<int8_t>(lo), static_cast<int8_t>(hi + 1)};
  }
  // Canonical 15-mers from base from on, and the starts that are the smallest
  // of some run of kLongRun consecutive ones from first on (ties: all).
  static std::vector<Window> longWindows(const PointMtStruct& r, uint32_t from, uint32_t count) {
    std::vector<Window> w(count);
    Roller roll(kLongK);
    for (uint32_t i = 0; i < count + kLongK - 1; ++i) {
      roll.push(readBase(r, from + i));
      if (i + 1 >= kLongK) w[i + 1 - kLongK] = roll.window();
    }
    return w;
  }
  static void markMinimizers(const std::vector<Window>& w, std::vector<bool>& marked) {
    marked.assign(w.size(), false);
    for (size_t i = 0; i + kLongRun <= w.size(); ++i) {
      uint64_t least = UINT64_MAX;
      for (size_t j = i; j < i + kLongRun; ++j) least = std::min(least, w[j].code);
      for (size_t j = i; j < i + kLongRun; ++j)
        if (w[j].code == least) marked[j] = true;
    }
  }
  // The minimizers of the 21-base stretches over the junction (records whose
  // parts all reach kLongPart, so the stretches lie in the read). They never
  // move relative to the junction: indexed once.
  void addLongSeeds(uint32_t id, std::vector<Seed>& out) {
    auto& done = indexed_[id][1];
    if (done.first != done.second) return;
    const PointMtStruct& r = *refs_[id].record;
    const uint32_t j = junctionOffset(r);
    const uint32_t from = j - kLongPart;  // first 15-mer of the first stretch
    const std::vector<Window> w = longWindows(r, from, kLongPart + kLongRun - 1);
    std::vector<bool> marked;
    markMinimizers(w, marked);
    for (uint32_t i = 0; i < w.size(); ++i)
      if (marked[i])
        out.push_back({w[i].code, id, static_cast<int8_t>(static_cast<int>(from + i) - static_cast<int>(j)),
                       w[i].forward, contextOf(r, from + i, kLongK, w[i].forward)});
    done = {0, 1};
  }
  void addSeeds(uint32_t id, std::array<std::vector<Seed>, 3>& out) {
    if (longParts(id)) {
      addWindows(id, kShortK, out[kShortOfLong], indexed_[id][0]);
      addLongSeeds(id, out[kLongOfLong]);
    } else {
      addWindows(id, kShortK, out[kShortOfNarrow], indexed_[id][0]);
    }
  }

  // Files the pair (a < b) for its row, unless that row has passed it.
  void file(uint32_t a, uint32_t b) {
    if (!started_ || a > row_) {
      candidates_[a].push_back(b);
    } else if (a == row_ && b > column_) {
      pending_.insert(b);
    }
  }

  // Whether a's read and b's (reverse-complemented with rcB), b laid at a's
  // position k, agree over their whole overlap.
  bool agreeAt(uint32_t a, uint32_t b, bool rcB, int64_t k) const {
    const PointMtStruct& ra = *refs_[a].record;
    const PointMtStruct& rb = *refs_[b].record;
    const int64_t la = totalLength(ra), lb = totalLength(rb);
    const int64_t fromA = std::max<int64_t>(k, 0), fromB = std::max<int64_t>(-k, 0);
    const int64_t n = std::min(la - fromA, lb - fromB);
    if (n <= 0) return false;
    for (int64_t t = 0; t < n; ++t) {
      const uint32_t x = readBase(ra, static_cast<uint32_t>(fromA + t));
      const uint32_t j = static_cast<uint32_t>(fromB + t);
      const uint32_t y = rcB ? 3u - readBase(rb, static_cast<uint32_t>(lb - 1 - j)) : readBase(rb, j);
      if (x != y) return false;
    }
    return true;
  }

  // A seed of v (k bases) met at window start p of u: files the pair when the
  // reads agree at the offset it gives; returns whether it did.
  bool hit(uint32_t u, int64_t p, bool forwardU, const Seed& s, uint32_t k) {
    const uint32_t v = s.id;
    const int64_t lu = totalLength(*refs_[u].record);
    const PointMtStruct& rv = *refs_[v].record;
    const int64_t lv = totalLength(rv);
    const int64_t pv = int64_t{junctionOffset(rv)} + s.rel;
    const bool same = s.forward == forwardU;
    const int64_t o = same ? p - pv : p - (lv - pv - k);  // v (or rc(v)) laid at u's position o
    if (u < v ? !agreeAt(u, v, !same, o) : !agreeAt(v, u, !same, same ? -o : o + lv - lu)) return false;
    file(std::min(u, v), std::max(u, v));
    return true;
  }

  // Looks the windows of u's read up among the seeds its class may meet:
  // every short seed for a record with a part below kLongPart; the short seeds
  // of those records and the long seeds of the others for the rest.
  void scan(uint32_t u) {
    const PointMtStruct& r = *refs_[u].record;
    const uint32_t len = totalLength(r);
    if (len < kShortK || shapes_[u].part() == 0) return;
    ++scanStamp_;
    const bool longU = longParts(u);
    // i: the window's last base.
    const auto lookUp = [&](const SeedTable& table, const Window& w, uint32_t i, uint32_t k) {
      const int64_t p = int64_t{i} + 1 - k;  // window start in u
      bool contextKnown = false;
      Context c;
      table.forEach(w.code, [&](const Seed& s) {
        // One filing per partner and scan is enough.
        if (s.id == u || filedIn_[s.id] == scanStamp_) return;
        if (!contextKnown) c = contextOf(r, p, k, w.forward), contextKnown = true;
        if (sameContext(c, s.context) && hit(u, p, w.forward, s, k)) filedIn_[s.id] = scanStamp_;
      });
    };
    Roller shortRoll(kShortK);
    for (uint32_t i = 0; i < len; ++i) {
      shortRoll.push(readBase(r, i));
      if (i + 1 < kShortK) continue;
      const Window w = shortRoll.window();
      lookUp(tables_[kShortOfNarrow], w, i, kShortK);
      if (!longU) lookUp(tables_[kShortOfLong], w, i, kShortK);
    }
    if (!longU || len < kLongPart + 1) return;
    const std::vector<Window> w = longWindows(r, 0, len - kLongK + 1);
    std::vector<bool> marked;
    markMinimizers(w, marked);
    for (uint32_t i = 0; i < w.size(); ++i)
      if (marked[i]) lookUp(tables_[kLongOfLong], w[i], i + kLongK - 1, kLongK);
  }

  std::vector<PMUGroup>& groups_;
  PackedWordArena& arena_;
  std::vector<Ref> refs_;
  std::vector<Shape> shapes_;  // as loaded (parts only grow)
  // Seed windows indexed per record, as [first rel, last rel + 1): short
  // ones, and whether the long ones are.
  std::vector<std::array<std::pair<int8_t, int8_t>, 2>> indexed_;
  std::vector<uint32_t> narrow_;  // a part below kMinSeededPart, ascending
  std::vector<uint32_t> tiny_;    // reads below kShortK bases, ascending
  std::array<SeedTable, 3> tables_;
  std::vector<std::vector<uint32_t>> candidates_;  // by row: partners after it
  std::set<uint32_t> pending_;                     // partners left in the current row
  std::vector<uint32_t> filedIn_;                  // the scan that last filed a record
  uint32_t scanStamp_ = 0;
  uint32_t row_ = 0;
  uint32_t column_ = 0;
  bool started_ = false;
};

}  // namespace

void printDedupLine(const std::string& contig) {
  fprintf(stderr, "\rDedup %s........%14s", contig.c_str(), "");
}

void mergeClipGroups(SvRecordLists& lists, std::vector<PMUGroup>& groups, PackedWordArena& arena, bool verbose) {
  GroupMerger merger(lists, groups, arena);
  merger.run(verbose);
}

}  // namespace sv
