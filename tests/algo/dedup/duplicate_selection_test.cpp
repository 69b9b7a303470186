#include "algo/dedup/duplicate_selection.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <tuple>

#include "readdata/sam_header.h"
#include "tests/algo/dedup/dedup_test_util.h"

namespace {

struct R {
  const char* name;
  uint32_t pos;
  uint32_t flag;
  int32_t mpos;
  const char* cigar = "10M";
  int qual = 30;
  int lib = 0;
  int32_t mtid = 0;
};

// Mate records keyed by the asking read's name and READ1 bit.
class FakeMates : public MateInfoBase {
 public:
  std::optional<MateRecord> lookup(const Read& r) const override {
    auto it = records.find({r.name, (r.flag & 0x40) != 0});
    if (it == records.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::pair<std::string, bool>, MateRecord> records;
};

struct Step {
  explicit Step(const std::vector<R>& rows) {
    groups[0].index = 0;
    groups[1].index = 1;
    for (const R& r : rows) {
      RecordSpec s;
      s.name = r.name;
      s.pos = r.pos;
      s.flag = r.flag;
      s.mtid = (r.flag & 0x1) ? r.mtid : -1;
      s.mpos = r.mpos;
      s.cigar = r.cigar;
      s.qual = r.qual;
      owned.push_back(makeRead(s, &groups[r.lib]));
      owned.back()->extraFlags = 0;
      list.push_back(owned.back().get());
    }
  }
  // The duplicate reads as "name/1", "name/2" or "name" (unpaired).
  std::set<std::string> run(const MateInfoBase& mates, DecideParams p = DecideParams(), MateFixMap* fixes = nullptr) {
    DecideRange range{0, 0, 1000000};
    DuplicateSet dups;
    findDuplicates(p, mates, range, list, {0, 1}, lib, dups, fixes);
    std::set<std::string> out;
    for (const Read* r : dups)
      out.insert(std::string(r->name) + ((r->flag & 0x1) ? ((r->flag & 0x40) ? "/1" : "/2") : ""));
    return out;
  }
  ReadGroupRecord groups[2];
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::list<Read*> list;
  LibraryStats lib;
};

}  // namespace

TEST(FindDuplicates, StepScenarios) {
  FakeMates none;
  FakeMates far;
  // Far mates at 5000 (forward) for reads f, g; mate-first records for h, i.
  far.records[{"f", true}] = MateRecord{5000, 5010, 300, 0x91, 7};
  far.records[{"g", true}] = MateRecord{5000, 5010, 200, 0x91, 8};
  far.records[{"h", true}] = MateRecord{100, 110, 300, 0x81, 3};
  far.records[{"i", true}] = MateRecord{100, 110, 290, 0x81, 4};
  DecideParams clip0;
  clip0.clip = 0;
  DecideParams byName;
  byName.outputDupReadName = 1;
  struct Case {
    const char* what;
    std::vector<R> reads;
    const MateInfoBase* mates;
    DecideParams params;
    std::set<std::string> dups;
  } cases[] = {
      {"higher summed score kept",
       {{"a", 100, 0x61, 300}, {"b", 100, 0x61, 300, "10M", 20}, {"a", 300, 0x91, 100}, {"b", 300, 0x91, 100}},
       &none, {}, {"b/1", "b/2"}},
      {"5S at 105 = unclipped 100: a tie kept by the leftmost start",
       {{"a", 100, 0x61, 300}, {"b", 105, 0x61, 300, "5S10M", 20}, {"a", 300, 0x91, 100}, {"b", 300, 0x91, 105}},
       &none, {}, {"b/1", "b/2"}},
      {"the same with clip 0: different keys",
       {{"a", 100, 0x61, 300}, {"b", 105, 0x61, 300, "5S10M", 20}, {"a", 300, 0x91, 100}, {"b", 300, 0x91, 105}},
       &none, clip0, {}},
      {"equal starts and scores: the lowest ordinal kept",
       {{"b", 100, 0x61, 300}, {"a", 100, 0x61, 300}, {"b", 300, 0x91, 100}, {"a", 300, 0x91, 100}}, &none, {},
       {"a/1", "a/2"}},
      {"names first with output_dup_read_name",
       {{"b", 100, 0x61, 300}, {"a", 100, 0x61, 300}, {"b", 300, 0x91, 100}, {"a", 300, 0x91, 100}}, &none, byName,
       {"b/1", "b/2"}},
      {"other library or orientation: no duplicates",
       {{"a", 100, 0x61, 300}, {"b", 100, 0x61, 300, "10M", 20, 1}, {"c", 100, 0x41, 300}, {"a", 300, 0x91, 100},
        {"b", 300, 0x91, 100, "10M", 30, 1}, {"c", 300, 0x81, 100}},
       &none, {}, {}},
      {"single-end read on a kept pair's end, whatever its score",
       {{"a", 100, 0x61, 300, "10M", 5}, {"s", 100, 0x0, -1, "10M", 40}, {"a", 300, 0x91, 100, "10M", 5}}, &none, {},
       {"s"}},
      {"two single-end reads: the lower score",
       {{"s", 100, 0x0, -1, "10M", 20}, {"t", 100, 0x0, -1, "10M", 30}, {"u", 100, 0x10, -1}}, &none, {}, {"s"}},
      {"a paired read with an absent near mate marks the single-end reads, never itself",
       {{"p", 100, 0x61, 300, "10M", 10}, {"s", 100, 0x0, -1, "10M", 40}, {"t", 100, 0x0, -1, "10M", 35}}, &none, {},
       {"s", "t"}},
      {"far reads without mate info are never marked",
       {{"f", 100, 0x41, 5000}, {"g", 100, 0x41, 5000, "10M", 20}}, &none, {}, {}},
      {"far reads with mate info: half pairs, the lower total marked",
       {{"f", 100, 0x41, 5000}, {"g", 100, 0x41, 5000, "10M", 20}}, &far, {}, {"g/1"}},
      {"half pairs whose mate comes first",
       {{"h", 5000, 0x41, 100}, {"i", 5000, 0x41, 100}}, &far, {}, {"i/1"}},
      {"one mate unmapped: the mapped reads are fragments",
       {{"a", 100, 0x49, 100}, {"a", 100, 0x85, 100}, {"b", 100, 0x49, 100, "10M", 20}, {"b", 100, 0x85, 100}},
       &none, {}, {"b/1"}},
      {"negative unclipped 5' ends still pair up",
       {{"a", 2, 0x61, 300, "5S10M"}, {"b", 2, 0x61, 300, "5S10M", 20}, {"a", 300, 0x91, 2}, {"b", 300, 0x91, 2}},
       &none, {}, {"b/1", "b/2"}},
  };
  for (const Case& c : cases) {
    Step s(c.reads);
    EXPECT_EQ(s.run(*c.mates, c.params), c.dups) << c.what;
  }
  // With the fixmate setting a pair with one unmapped mate gets mate fixes
  // and its mapped read becomes a single.
  Step s({{"a", 100, 0x41, 100}, {"a", 100, 0x85, 100}, {"b", 100, 0x49, 100, "10M", 20}, {"b", 100, 0x85, 100}});
  DecideParams fixing;
  fixing.mask = kDedupFixmateMask;
  MateFixMap fixes;
  EXPECT_EQ(s.run(none, fixing, &fixes), std::set<std::string>{"b/1"});
  ASSERT_EQ(fixes.count(s.list.front()), 1u);
  EXPECT_EQ(fixes[s.list.front()].flag, 0x49);  // a/1 learns its mate is unmapped
}

TEST(FindDuplicates, Counters) {
  Step s({{"a", 100, 0x61, 300}, {"b", 100, 0x61, 300, "10M", 20}, {"a", 300, 0x91, 100}, {"b", 300, 0x91, 100},
          {"q", 120, 0x200, -1}, {"x", 130, 0x900, -1}, {"u", 140, 0x4, -1}, {"s", 150, 0x0, -1},
          {"m", 160, 0x9, 160}, {"c", 170, 0x41, 10, "10M", 30, 1, 1}});
  FakeMates none;
  s.run(none);
  const DedupCounters& c = s.lib.counters[0];
  EXPECT_EQ(c[DedupCounters::kReads], 9u);
  EXPECT_EQ(c[DedupCounters::kPaired], 4u);
  EXPECT_EQ(c[DedupCounters::kQcfail], 1u);
  EXPECT_EQ(c[DedupCounters::kSecondarySupplementary], 1u);
  EXPECT_EQ(c[DedupCounters::kUnmapped], 1u);
  EXPECT_EQ(c[DedupCounters::kUnpaired], 2u);
  EXPECT_EQ(s.lib.counters[1][DedupCounters::kChimericPaired], 1u);
  EXPECT_EQ(s.lib.counters[1][DedupCounters::kPaired], 1u);
}

TEST(FixPairMates, LengthsAndFlags) {
  struct Row {
    uint32_t pos1, flag1, pos2, flag2;
    int32_t t;
  } rows[] = {
      {100, 0x41, 300, 0x91, 210},  // 5' ends 100 and 309
      {300, 0x51, 100, 0x81, -210},  // read 1 reverse at 300: 5' 309 vs 100
      {100, 0x41, 91, 0x91, 0},      // coinciding 5' ends (91 + 10 - 1 = 100)
  };
  for (const Row& r : rows) {
    Step s({{"p", r.pos1, r.flag1, static_cast<int32_t>(r.pos2)}, {"p", r.pos2, r.flag2, static_cast<int32_t>(r.pos1)}});
    MateFixMap fixes;
    Read* u = s.list.front();
    Read* v = s.list.back();
    fixPairMates(v, u, DecideRange{0, 0, 1000}, fixes);
    // A read whose fields are right already gets no fix.
    auto fixed = [&fixes](Read* x) { auto it = fixes.find(x); return it == fixes.end() ? MateFix{x->flag, x->isize} : it->second; };
    EXPECT_EQ(fixed(u).isize, r.t);
    EXPECT_EQ(fixed(v).isize, -r.t);
    EXPECT_EQ(fixed(u).flag & 0x20, (r.flag2 & 0x10) ? 0x20 : 0);
    EXPECT_EQ(fixed(v).flag & 0x20, (r.flag1 & 0x10) ? 0x20 : 0);
  }
  // Reads outside the decided range get no fix.
  Step s({{"p", 100, 0x41, 300}, {"p", 300, 0x91, 100}});
  MateFixMap fixes;
  fixPairMates(s.list.front(), s.list.back(), DecideRange{0, 200, 1000}, fixes);
  EXPECT_EQ(fixes.size(), 1u);
  EXPECT_EQ(fixes.count(s.list.back()), 1u);
}

// The Part's key, score and tie rules applied by brute force, for near pairs
// and unpaired reads.
TEST(FindDuplicates, AgainstNaiveGrouping) {
  std::mt19937 rng(12345);
  FakeMates none;
  for (int step = 0; step < 1000; ++step) {
    std::vector<R> rows;
    std::vector<std::string> names;
    const int n = 20 + static_cast<int>(rng() % 41);
    for (int i = 0; i < n; ++i) names.push_back("n" + std::to_string(i));
    const char* cigars[] = {"10M", "2S8M", "8M2S", "3S7M"};
    for (int i = 0; i < n; ++i) {
      const uint32_t p = 100 + static_cast<uint32_t>(rng() % 4) * 3;
      const int q = 20 + static_cast<int>(rng() % 3) * 5;
      const int lib = static_cast<int>(rng() % 2);
      const char* cg = cigars[rng() % 4];
      if (rng() % 4 == 0) {
        rows.push_back({names[static_cast<size_t>(i)].c_str(), p, (rng() % 2) ? 0x10u : 0u, -1, cg, q, lib});
      } else {
        const uint32_t m = 200 + static_cast<uint32_t>(rng() % 3) * 4;
        const bool rev = rng() % 2;
        rows.push_back({names[static_cast<size_t>(i)].c_str(), p, 0x41u | (rev ? 0x10u : 0x20u), static_cast<int32_t>(m), cg, q, lib});
        rows.push_back({names[static_cast<size_t>(i)].c_str(), m, 0x81u | (rev ? 0x20u : 0x10u), static_cast<int32_t>(p), cigars[rng() % 4], q, lib});
      }
    }
    std::sort(rows.begin(), rows.end(), [](const R& a, const R& b) { return a.pos < b.pos; });
    Step s(rows);
    const std::set<std::string> got = s.run(none);

    // Naive: every read's 5' end, score and ordinal; pairs by name.
    std::vector<Read*> reads(s.list.begin(), s.list.end());
    auto five = [](const Read* r) { return static_cast<uint32_t>(unclippedFivePrime(*r)); };
    auto score = [](Read* r) { return dedupScore(*r); };
    auto tag = [](const Read* r) { return std::string(r->name) + ((r->flag & 1) ? ((r->flag & 0x40) ? "/1" : "/2") : ""); };
    std::map<std::string, std::vector<int>> byName;
    for (size_t i = 0; i < reads.size(); ++i)
      if (reads[i]->flag & 1) byName[reads[i]->name].push_back(static_cast<int>(i));
    struct P { int lib; uint32_t p1, p2; int orient; int score; uint32_t start; int ordinal; std::string name; int a, b; };
    std::vector<P> pairs;
    for (auto& [name, idx] : byName) {
      Read* u = reads[static_cast<size_t>(idx[0])];
      Read* v = reads[static_cast<size_t>(idx[1])];
      int fi = five(v) < five(u) ? idx[1] : idx[0];
      int si = fi == idx[0] ? idx[1] : idx[0];
      Read* f = reads[static_cast<size_t>(fi)];
      Read* sc = reads[static_cast<size_t>(si)];
      pairs.push_back({static_cast<int>(u->readGroup->index), five(f), five(sc),
                       ((f->flag & 0x10) ? 1 : 0) | ((sc->flag & 0x10) ? 2 : 0), score(u) + score(v), f->pos, fi, name,
                       fi, si});
    }
    std::set<std::string> want;
    std::set<std::tuple<int, uint32_t, int>> ends;
    for (const P& a : pairs) {
      bool beaten = false;
      for (const P& b : pairs) {
        if (&a == &b || a.lib != b.lib || a.p1 != b.p1 || a.p2 != b.p2 || a.orient != b.orient) continue;
        // b beats a: higher score, then smaller start, lower ordinal.
        if (b.score != a.score ? b.score > a.score : b.start != a.start ? b.start < a.start : b.ordinal < a.ordinal)
          beaten = true;
      }
      if (beaten) {
        want.insert(tag(reads[static_cast<size_t>(a.a)]));
        want.insert(tag(reads[static_cast<size_t>(a.b)]));
      } else {
        ends.insert({a.lib, a.p1, a.orient & 1});
        ends.insert({a.lib, a.p2, (a.orient >> 1) & 1});
      }
    }
    for (size_t i = 0; i < reads.size(); ++i) {
      Read* r = reads[i];
      if (r->flag & 1) continue;
      const int lib = r->readGroup->index;
      const int strand = (r->flag & 0x10) ? 1 : 0;
      bool dup = ends.count({lib, five(r), strand}) != 0;
      for (size_t j = 0; j < reads.size() && !dup; ++j) {
        Read* o = reads[j];
        if (j == i || (o->flag & 1) || o->readGroup->index != lib || five(o) != five(r) || ((o->flag & 0x10) ? 1 : 0) != strand)
          continue;
        if (score(o) != score(r) ? score(o) > score(r) : j < i) dup = true;
      }
      if (dup) want.insert(tag(r));
    }
    ASSERT_EQ(got, want) << "step " << step;
  }
}
