/*
 * The tests put tile, x and y into read names and check how many records countOpticalDuplicates
 * reports. Points close to each other form clusters, and a cluster of k points adds k - 1 to the
 * count. Fixed cases cover the distance limit, name forms, read groups and the decided range; a
 * random test compares the count with a plain union of close pairs.
 */
#include <gtest/gtest.h>

#include <random>

#include "algo/dedup/duplicate_selection.h"
#include "readdata/sam_header.h"
#include "tests/algo/dedup/dedup_test_util.h"

namespace {

// Builds one duplicate set with a record per name. The records point at reads owned by the same
// object, so both live and die together.
struct Set {
  Set(const std::vector<std::string>& names, const std::vector<int>& groups = {}) {
    rg[0].index = 0;
    rg[1].index = 1;
    for (size_t i = 0; i < names.size(); ++i) {
      RecordSpec s;
      s.name = names[i].c_str();
      s.pos = 100;
      s.flag = 0x41;
      // A name without an entry in groups goes to read group 0.
      reads.push_back(makeRead(s, &rg[i < groups.size() ? groups[i] : 0]));
      PairRecord p;
      p.first = reads.back().get();
      records.push_back(p);
    }
  }
  int count(int32_t d = 100) {
    return countOpticalDuplicates(records.data(), static_cast<int>(records.size()), DecideRange{0, 0, 1000}, d);
  }
  ReadGroupRecord rg[2];
  std::vector<std::unique_ptr<BAMRead>> reads;
  std::vector<PairRecord> records;
};

// The name has seven colon-separated fields, with tile, x and y as the last three; the suffix
// lands directly behind y.
std::string at(int tile, int x, int y, const char* suffix = "") {
  return "M1:7:FC:1:" + std::to_string(tile) + ":" + std::to_string(x) + ":" + std::to_string(y) + suffix;
}

}  // namespace

TEST(OpticalDuplicates, Cases) {
  struct Case {
    // In the chain the first and third points differ by 130 and 150, beyond 100, but both are
    // close to the second, so one cluster of three counts 2. The limit is inclusive and holds for
    // x and y separately. Tiles wrap at 16 bits: 65541 - 65536 = 5 and 40000 - 65536 = -25536.
    const char* what;
    std::vector<std::string> names;
    std::vector<int> groups;
    int32_t d;
    int count;
  } cases[] = {
      {"chain of three", {at(5, 100, 100), at(5, 150, 180), at(5, 230, 250)}, {}, 100, 2},
      {"y 101 apart", {at(5, 100, 100), at(5, 100, 201)}, {}, 100, 0},
      {"y 100 apart", {at(5, 100, 100), at(5, 100, 200)}, {}, 100, 1},
      {"other tile", {at(5, 100, 100), at(6, 100, 100)}, {}, 100, 0},
      {"other read group", {at(5, 100, 100), at(5, 100, 100)}, {0, 1}, 100, 0},
      {"three colons", {"a:5:100:100", "a:5:100:100"}, {}, 100, 0},
      {"tile 40000 wraps negative", {at(40000, 100, 100), at(40000, 100, 100)}, {}, 100, 0},
      {"tile 65541 wraps to 5", {at(65541, 1, 1), at(65541, 1, 1)}, {}, 100, 1},
      {"#0/1 suffix", {at(5, 100, 100, "#0/1"), at(5, 120, 90, "#0/1")}, {}, 100, 1},
      {"d of 0", {at(5, 100, 100), at(5, 100, 100)}, {}, 0, 0},
  };
  for (const Case& c : cases) {
    Set s(c.names, c.groups);
    EXPECT_EQ(s.count(c.d), c.count) << c.what;
  }
  // A set whose first record has no first read counts 0 here.
  Set s({at(5, 100, 100), at(5, 100, 100)});
  // The read only moves to the other slot; the same two points with first in place would count 1.
  s.records[0].second = s.records[0].first;
  s.records[0].first = nullptr;
  EXPECT_EQ(s.count(), 0);
  // ... and so does a first read outside the decided range.
  Set t({at(5, 100, 100), at(5, 100, 100)});
  // The reads start at 100, past the range end of 50.
  EXPECT_EQ(countOpticalDuplicates(t.records.data(), 2, DecideRange{0, 0, 50}, 100), 0);
}

TEST(OpticalDuplicates, RandomPointsAgainstUnionOfAllPairs) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const int n = 2 + static_cast<int>(rng() % 30);
    std::vector<std::string> names;
    std::vector<std::array<int, 3>> pts;
    for (int i = 0; i < n; ++i) {
      // Two tiles and a 500 by 500 field, so that a limit of 60 gives both lone points and
      // clusters.
      std::array<int, 3> p{static_cast<int>(rng() % 2), static_cast<int>(rng() % 500), static_cast<int>(rng() % 500)};
      pts.push_back(p);
      names.push_back(at(1 + p[0], p[1], p[2]));
    }
    std::vector<int> parent(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) parent[static_cast<size_t>(i)] = i;
    std::function<int(int)> root = [&](int i) { return parent[static_cast<size_t>(i)] == i ? i : root(parent[static_cast<size_t>(i)]); };
    // Starts with each point as its own group and falls by one per join, so n - groups is the sum
    // of cluster sizes less one each.
    int groups = n;
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) {
        const auto& a = pts[static_cast<size_t>(i)];
        const auto& b = pts[static_cast<size_t>(j)];
        // The 60 here has to match the distance passed to count() below.
        if (a[0] != b[0] || std::abs(a[1] - b[1]) > 60 || std::abs(a[2] - b[2]) > 60) continue;
        const int ri = root(i);
        const int rj = root(j);
        // Points already joined through others must not lower groups again: three mutually close
        // points have three close pairs but only two joins.
        if (ri != rj) {
          parent[static_cast<size_t>(ri)] = rj;
          --groups;
        }
      }
    Set s(names);
    ASSERT_EQ(s.count(60), n - groups) << round;
  }
}
