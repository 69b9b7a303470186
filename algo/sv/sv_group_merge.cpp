#include "algo/sv/sv_group_merge.h"

#include <algorithm>
#include <set>
#include <string>

#include "algo/sv/sv_clip_group.h"

namespace sv {

namespace {

constexpr uint32_t kK = kMinSeededPart + 1;  // seed length (odd: no k-mer is its own reverse complement)
constexpr uint32_t kKmerMask = (uint32_t{1} << (2 * kK)) - 1;

// Base i of a record's read in sequencing orientation.
inline uint32_t readBase(const PointMtStruct& r, uint32_t i) {
  return r.side == 'R' ? 3u - packedCode(r.packed, totalLength(r) - 1 - i) : packedCode(r.packed, i);
}

// One junction-spanning k-mer of a record: its window starts at junction +
// rel (-kMinSeededPart .. -1), which a merge never moves relative to the
// junction.
struct Seed {
  uint32_t kmer;     // canonical code
  uint32_t id;       // record number in run order
  int8_t rel;
  bool forward;      // the canonical code is the read's own
};

// Seeds by k-mer: sorted, with an open-addressing table of k-mer ranges.
class SeedIndex {
 public:
  void build(std::vector<Seed> seeds) {
    std::sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) {
      return a.kmer != b.kmer ? a.kmer < b.kmer : a.id != b.id ? a.id < b.id : a.rel < b.rel;
    });
    seeds_ = std::move(seeds);
    size_t distinct = 0;
    for (size_t i = 0; i < seeds_.size(); ++i) distinct += i == 0 || seeds_[i].kmer != seeds_[i - 1].kmer;
    size_t capacity = 16;
    while (capacity < 2 * distinct) capacity *= 2;
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    for (size_t i = 0; i < seeds_.size();) {
      size_t j = i;
      while (j < seeds_.size() && seeds_[j].kmer == seeds_[i].kmer) ++j;
      size_t h = hash(seeds_[i].kmer);
      while (slots_[h].end != 0) h = (h + 1) & mask_;
      slots_[h] = {seeds_[i].kmer, static_cast<uint32_t>(i), static_cast<uint32_t>(j)};
      i = j;
    }
  }
  // Seeds of a k-mer as [begin, end).
  std::pair<const Seed*, const Seed*> find(uint32_t kmer) const {
    for (size_t h = hash(kmer);; h = (h + 1) & mask_) {
      const Slot& s = slots_[h];
      if (s.end == 0) return {nullptr, nullptr};
      if (s.kmer == kmer) return {seeds_.data() + s.begin, seeds_.data() + s.end};
    }
  }

 private:
  struct Slot {
    uint32_t kmer = 0;
    uint32_t begin = 0;
    uint32_t end = 0;  // 0: empty (a used slot ends past its first seed)
  };
  size_t hash(uint32_t kmer) const { return (kmer * 0x9E3779B1u) & mask_; }
  std::vector<Seed> seeds_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

enum class Kind : uint8_t { kInert, kPlain, kSeeded };

class GroupMerger {
 public:
  GroupMerger(SvRecordLists& lists, std::vector<PMUGroup>& groups, PackedWordArena& arena)
      : groups_(groups), arena_(arena) {
    for (auto& [name, records] : lists) {
      for (size_t i = 0; i < records.size(); ++i) {
        PointMtStruct& r = records[i];
        const uint32_t part = std::min<uint32_t>(r.clipLen, r.anchorLen);
        refs_.push_back({&r, &name, static_cast<int32_t>(i)});
        // A record without a clip or an anchor never merges and never changes.
        kinds_.push_back(part == 0 ? Kind::kInert : part < kMinSeededPart ? Kind::kPlain : Kind::kSeeded);
      }
    }
    std::vector<Seed> seeds;
    for (uint32_t id = 0; id < refs_.size(); ++id) {
      if (kinds_[id] != Kind::kSeeded) {
        if (kinds_[id] == Kind::kPlain) plain_.push_back(id);
        continue;
      }
      const PointMtStruct& r = *refs_[id].record;
      const uint32_t j = junctionOffset(r);
      for (int rel = -static_cast<int>(kMinSeededPart); rel < 0; ++rel) {
        uint32_t f = 0, rc = 0;
        const uint32_t start = j + static_cast<uint32_t>(rel);
        for (uint32_t i = 0; i < kK; ++i) {
          const uint32_t b = readBase(r, start + i);
          f = (f << 2) | b;
          rc |= (3u - b) << (2 * i);
        }
        seeds.push_back({std::min(f, rc), id, static_cast<int8_t>(rel), f < rc});
      }
    }
    index_.build(std::move(seeds));
    candidates_.resize(refs_.size());
    for (uint32_t id = 0; id < refs_.size(); ++id)
      if (kinds_[id] == Kind::kSeeded) scan(id);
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
      if (kinds_[row_] == Kind::kInert) continue;
      pending_.clear();
      pending_.insert(own.begin(), own.end());
      if (kinds_[row_] == Kind::kPlain) {
        for (uint32_t id = row_ + 1; id < refs_.size(); ++id)
          if (kinds_[id] != Kind::kInert) pending_.insert(id);
      } else {
        pending_.insert(std::upper_bound(plain_.begin(), plain_.end(), row_), plain_.end());
      }
      while (!pending_.empty()) {
        column_ = *pending_.begin();
        pending_.erase(pending_.begin());
        const Ref& a = refs_[row_];
        const Ref& b = refs_[column_];
        if (!mergeClipPair(*a.record, *b.record, groups_, {*a.contig, a.index}, {*b.contig, b.index}, arena_))
          continue;
        // Both reads grew: k-mers of other records may now lie in them.
        if (kinds_[row_] == Kind::kSeeded) scan(row_);
        if (kinds_[column_] == Kind::kSeeded) scan(column_);
      }
    }
  }

 private:
  struct Ref {
    PointMtStruct* record;
    const std::string* contig;
    int32_t index;
  };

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

  // Looks the k-mers of u's read up among the junction seeds and files every
  // pair whose reads agree at the offset a hit gives.
  void scan(uint32_t u) {
    const PointMtStruct& r = *refs_[u].record;
    const uint32_t len = totalLength(r);
    uint32_t f = 0, rc = 0;
    uint32_t lastPartner = UINT32_MAX;
    for (uint32_t i = 0; i < len; ++i) {
      const uint32_t b = readBase(r, i);
      f = ((f << 2) | b) & kKmerMask;
      rc = (rc >> 2) | ((3u - b) << (2 * (kK - 1)));
      if (i + 1 < kK) continue;
      const int64_t p = int64_t{i} + 1 - kK;  // window start in u
      const bool forwardU = f < rc;
      const auto [begin, end] = index_.find(forwardU ? f : rc);
      for (const Seed* s = begin; s != end; ++s) {
        const uint32_t v = s->id;
        if (v == u || v == lastPartner) continue;
        const PointMtStruct& rv = *refs_[v].record;
        const int64_t lv = totalLength(rv);
        const int64_t pv = int64_t{junctionOffset(rv)} + s->rel;
        const bool same = s->forward == forwardU;
        // v (or rc(v)) laid at u's position o.
        const int64_t o = same ? p - pv : p - (lv - pv - kK);
        int64_t k;
        bool rcB = !same;
        uint32_t a, bId;
        if (u < v) {
          a = u, bId = v, k = o;
        } else {
          a = v, bId = u;
          k = same ? -o : o + lv - int64_t{len};
        }
        if (agreeAt(a, bId, rcB, k)) {
          file(a, bId);
          lastPartner = v;  // one filing per partner and scan is enough
        }
      }
    }
  }

  std::vector<PMUGroup>& groups_;
  PackedWordArena& arena_;
  std::vector<Ref> refs_;
  std::vector<Kind> kinds_;
  std::vector<uint32_t> plain_;  // records offered every pair, ascending
  SeedIndex index_;
  std::vector<std::vector<uint32_t>> candidates_;  // by row: partners after it
  std::set<uint32_t> pending_;                     // partners left in the current row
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
