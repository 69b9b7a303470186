#include "algo/amplicon/amplicon_stat.h"

#include <gtest/gtest.h>

#include <thread>

#include "amplicon_test_util.h"

namespace {

std::vector<Amplicon> sixAmplicons() {
  std::vector<Amplicon> v(6);
  for (int i = 0; i < 6; ++i) {
    v[static_cast<size_t>(i)].id = i;
    v[static_cast<size_t>(i)].contig = "chr1";
    v[static_cast<size_t>(i)].pcrStart = 100u * static_cast<uint32_t>(i);
    v[static_cast<size_t>(i)].pcrEnd = v[static_cast<size_t>(i)].pcrStart + 90;
    v[static_cast<size_t>(i)].insertStart = v[static_cast<size_t>(i)].pcrStart + 10;
    v[static_cast<size_t>(i)].insertEnd = v[static_cast<size_t>(i)].pcrStart + 80;
  }
  return v;
}

std::string print(const AmpliconStatBlock& b, const std::vector<Amplicon>& a, bool details) {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  printAmpliconStat(b, a, f, details);
  fclose(f);
  std::string s(text, size);
  free(text);
  return s;
}

}  // namespace

TEST(AmpliconStat, CountsAndReport) {
  const std::vector<Amplicon> a = sixAmplicons();
  AmpliconStatBlock b;
  b.reset(a.size());
  countMatch(b, &a[1], &a[1], 3);  // both ends: once in total and both
  countMatch(b, &a[3], &a[5], 1);  // start on 3, end on 5: the cross pair (3, 5)
  countMatch(b, &a[5], &a[3], 1);  // the reverse: no cross pair
  countMatch(b, nullptr, &a[2], 1);  // other end only, sides 1: an end match
  countMatch(b, nullptr, &a[2], 2);  // sides 2: a start match
  countMatch(b, nullptr, nullptr, 0);
  b.unmatched = 4;
  b.skipped = 2;
  EXPECT_EQ(print(b, a, false),
            "Amplicon stat:\ntotal_matched : 5\nmatch_start : 3\nmatch_end : 1\nmatch_both_ends : 1\n"
            "unmatched : 4\nskipped : 2\ncross_matched : 1\n");
  const std::string rule(67, '-');
  EXPECT_EQ(print(b, a, true),
            print(b, a, false) + rule + "\n" +
                "id total_matches match_start match_end match_both chr pcr_start pcr_end insert_start insert_end\n"
                "0 0 0 0 0 chr1 1 90 11 80\n1 1 0 0 1 chr1 101 190 111 180\n2 2 1 1 0 chr1 201 290 211 280\n"
                "3 1 1 0 0 chr1 301 390 311 380\n4 0 0 0 0 chr1 401 490 411 480\n5 1 1 0 0 chr1 501 590 511 580\n" +
                rule + "\ncross matched:\namp1 amp2 matches\n3 5 1\n");
}

TEST(AmpliconStat, NothingMatched) {
  const std::vector<Amplicon> a = sixAmplicons();
  AmpliconStatBlock b;
  b.reset(a.size());
  b.unmatched = 3;
  b.skipped = 1;
  const std::string text = print(b, a, true);
  EXPECT_NE(text.find("total_matched : 0\nmatch_start : 0\nmatch_end : 0\nmatch_both_ends : 0\nunmatched : 3\n"
                      "skipped : 1\ncross_matched : 0\n"),
            std::string::npos);
  EXPECT_NE(text.find("5 0 0 0 0 chr1 501 590 511 580\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 33), "cross matched:\namp1 amp2 matches\n");
}

TEST(AmpliconStat, EightThreadsMergingGiveTheSingleThreadTotals) {
  const std::vector<Amplicon> a = sixAmplicons();
  auto work = [&](AmpliconStatBlock& b, int seed) {
    for (int i = 0; i < 5000; ++i) {
      const int x = (i * 7 + seed) % 6, y = (i * 5 + seed * 3) % 6;
      countMatch(b, &a[static_cast<size_t>(x)], &a[static_cast<size_t>(y)], 1 + i % 3);
      b.unmatched += i % 2;
      b.skipped += i % 3 == 0;
    }
  };
  AmpliconStatBlock single;
  single.reset(a.size());
  for (int t = 0; t < 8; ++t) work(single, t);

  AmpliconStatBlock origin;
  origin.reset(a.size());
  std::vector<AmpliconStatBlock> clones(8);
  for (auto& c : clones) c.reset(a.size());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      work(clones[static_cast<size_t>(t)], t);
      std::lock_guard<std::mutex> lock(ampliconStatMutex());
      mergeAmpliconStat(origin, clones[static_cast<size_t>(t)]);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(print(origin, a, true), print(single, a, true));
}
