#include "algo/sv/sv_stage_two.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/coop/thread_coop.h"
#include "base/system_info.h"
#include "tests/algo/sv/sv_core_scene.h"
#include "tests/algo/sv/sv_match_twins.h"
#include "tests/algo/sv/sv_stage_two_scene.h"

namespace sv {
namespace {

using svtest::Breakpoint;

// The packed sequence of a record as letters (clip first).
std::string packedText(const PointMtStruct& r) {
  std::string s;
  for (uint32_t i = 0; i < totalLength(r); ++i) s += kSvBaseLetters[packedCode(r.packed, i)];
  return s;
}

TEST(SvStageTwoSeeding, KmerSizeFromMinMatchLen) {
  for (const auto& [minMatchLen, k, h] : {std::tuple{40, 20, 10}, std::tuple{13, 16, 8}, std::tuple{8, 8, 4},
                                          std::tuple{19, 20, 10}, std::tuple{1, 4, 2}, std::tuple{0, 0, 0},
                                          std::tuple{-7, 0, 0}}) {
    EXPECT_EQ(stageTwoKmerSize(minMatchLen), k) << minMatchLen;
    EXPECT_EQ(stageTwoKmerSize(minMatchLen) / 2, h) << minMatchLen;
  }
}

TEST(SvStageTwoSeeding, WhichRecordsAreSeededAndSelected) {
  struct Row {
    const char* contig;
    uint32_t anchorLen, clipLen, support;
    bool retired;
    int16_t seedOffset;  // expected
    bool selected;
  };
  // minMatchLen 40 (k 20, h 10), min_read_support 3.
  const Row rows[] = {
      {"chr2", 60, 30, 10, false, 20, true},
      {"chr2", 60, 9, 10, false, -1, false},  // clip below 10, whatever the support
      {"chr2", 9, 60, 10, false, -1, false},  // anchor below 10
      {"chr2", 20, 19, 10, false, -1, false},  // 39 b, below minMatchLen
      {"chr2", 20, 20, 10, false, 10, true},
      {"chr2", 60, 30, 3, false, 20, false},  // support equal to the threshold: offset, no seed
      {"chr1", 100, 70, 4, true, 60, true},   // retired records are selected too
      {"chr1", 300, 40, 9, false, 30, true},
  };
  PackedWordArena arena;
  SvRecordLists lists;
  std::mt19937 rng(5);
  for (const Row& row : rows) {
    PointMtStruct r;
    r.side = rng() % 2 ? 'L' : 'R';
    r.support = row.support;
    r.active = row.retired ? 0 : 1;
    r.junctionSeed = 0;
    ASSERT_TRUE(packPointSequence(r, svtwin::randomBases(rng, row.clipLen), svtwin::randomBases(rng, row.anchorLen),
                                  arena));
    lists[row.contig].push_back(r);
  }
  const StageTwoSelection sel = seedStageTwo(lists, 40, 20, 3);
  EXPECT_EQ(sel.count, 4u);
  EXPECT_EQ(sel.bufferWords, packedWordCount(340));
  std::vector<const PointMtStruct*> want;
  size_t chr1 = 0, chr2 = 0;
  for (const Row& row : rows) {
    const bool first = std::string(row.contig) == "chr1";
    const PointMtStruct& r = lists[row.contig][first ? chr1++ : chr2++];
    SCOPED_TRACE(std::to_string(row.anchorLen) + "/" + std::to_string(row.clipLen));
    EXPECT_EQ(r.seedOffset, row.seedOffset);
    const uint64_t seed =
        row.selected ? svtwin::kmerCode(packedText(r), static_cast<size_t>(row.seedOffset), 20) : uint64_t{0};
    EXPECT_EQ(r.junctionSeed, seed);
  }
  // Contigs in name order, records in list order.
  ASSERT_EQ(sel.records.size(), 2u);
  EXPECT_EQ(sel.records.at("chr1"), (std::vector<PointMtStruct*>{&lists["chr1"][0], &lists["chr1"][1]}));
  EXPECT_EQ(sel.records.at("chr2"),
            (std::vector<PointMtStruct*>{&lists["chr2"][0], &lists["chr2"][4]}));
  EXPECT_EQ(sel.records.begin()->first, "chr1");
  // Nothing above a threshold of 10.
  EXPECT_EQ(seedStageTwo(lists, 40, 20, 10).count, 0u);
}

TEST(SvStageTwoKmerIndex, ChunkTableIsTheReverseComplementOfEightBases) {
  const std::array<uint16_t, 65536>& table = reverseComplementChunks();
  EXPECT_EQ(&table, &reverseComplementChunks());  // built once
  for (uint32_t v = 0; v < 65536; ++v) {
    std::string bases, rc;
    for (int j = 0; j < 8; ++j) bases += kSvBaseLetters[(v >> (2 * j)) & 3];
    for (int j = 0; j < 8; ++j) rc += kSvBaseLetters[(table[v] >> (2 * j)) & 3];
    ASSERT_EQ(rc, reverseComplement(bases)) << v;
  }
}

TEST(SvStageTwoKmerIndex, EqualsANaiveScanOfTheReverseComplement) {
  std::mt19937 rng(11);
  PackedWordArena arena;
  std::vector<uint32_t> lengths{0, 1, 7, 8, 19, 20, 21, 31, 32, 33, 63, 64, 65, 127, 128, 129, 600};
  for (int i = 0; i < 60; ++i) lengths.push_back(rng() % 601);
  for (const uint32_t len : lengths) {
    for (const int32_t k : {8, 12, 16, 20}) {
      PointMtStruct r;
      r.side = rng() % 2 ? 'L' : 'R';
      const uint32_t clip = len == 0 ? 0 : static_cast<uint32_t>(rng() % (len + 1));
      ASSERT_TRUE(packPointSequence(r, svtwin::randomBases(rng, clip), svtwin::randomBases(rng, len - clip), arena));
      const std::string rText = reverseComplement(packedText(r));
      // A buffer of exactly the words R needs: a read past it is a sanitizer error.
      const uint32_t w = packedWordCount(len);
      std::unique_ptr<uint64_t[]> words(new uint64_t[w > 0 ? w : 1]);
      const auto [index, got] = buildKmerIndex(r, k, words.get());
      SCOPED_TRACE("L " + std::to_string(len) + " k " + std::to_string(k));
      EXPECT_EQ(got, len);
      const uint32_t pad = reversePad(len);
      std::string inBuffer;
      for (uint32_t n = 0; n < len; ++n) inBuffer += kSvBaseLetters[packedCode(words.get(), pad + n)];
      EXPECT_EQ(inBuffer, rText);
      KmerIndex naive;
      for (int64_t n = static_cast<int64_t>(len) - k; n >= 0; --n)
        naive[svtwin::kmerCode(rText, static_cast<size_t>(n), static_cast<uint32_t>(k))].push_back(
            static_cast<uint32_t>(n));
      EXPECT_EQ(index, naive);
      if (len < static_cast<uint32_t>(k)) {
        EXPECT_TRUE(index.empty());
      }
      EXPECT_LE(index.max_load_factor(), 1.0f);
    }
  }
}

// Contigs of random bases and breakpoints at planted junctions between them,
// seeded for the second stage.
struct StageScene {
  std::map<std::string, std::string> genome;
  PackedWordArena arena;
  SvRecordLists lists;
  std::vector<PMUGroup> groups;
  std::map<std::string, int32_t, std::less<>> numbers;
  StageTwoSelection selection;
  BndPairMap results;
  uint64_t progress = 0;
  std::unique_ptr<StageWordBuffers> buffers;
  SvStageTwoArgs args;

  explicit StageScene(std::vector<std::string> contigs, size_t length = 20000) {
    uint32_t seed = 1;
    for (const std::string& c : contigs) genome[c] = svtest::genomeBases(length, seed++);
  }
  std::string cut(const std::string& contig, int64_t from, int64_t to) { return svtest::cut(genome[contig], from, to); }
  // A right-clipped record before 1-based pos of a joined to a left-clipped
  // one at 1-based q of b: the junction ...a[pos-1] | b[q]...
  void join(const std::string& a, uint32_t pos, const std::string& b, uint32_t q, int anchorLen = 50, int clipLen = 40,
            uint32_t support = 10) {
    Breakpoint r, l;
    r.side = 'R', r.pos = pos, r.support = support;
    r.anchor = cut(a, pos - 1 - anchorLen, pos - 1);
    r.clip = cut(b, q - 1, q - 1 + clipLen);
    l.side = 'L', l.pos = q, l.support = support;
    l.anchor = cut(b, q - 1, q - 1 + anchorLen);
    l.clip = cut(a, pos - 1 - clipLen, pos - 1);
    add(a, r);
    add(b, l);
  }
  void add(const std::string& contig, const Breakpoint& b) { lists[contig].push_back(svtest::toRecord(b, arena)); }
  // Records in position order, numbers for the contigs given, the selection
  // and the worker's arguments (minMatchLen 40, MinSVSize 150, threshold 3).
  void prepare(const std::vector<std::string>& numbered) {
    selection = svtest::seedStageTwoScene(lists, numbered, numbers);
    buffers = std::make_unique<StageWordBuffers>(selection.bufferWords);
    args = svtest::stageTwoArgs(selection, groups, numbers, results, progress, *buffers);
  }
  // One task; its progress lines are dropped.
  void work(const std::string& contig, uint32_t index) {
    testing::internal::CaptureStderr();
    SvStageTwoWorker(args, selection.records.find(contig), index);
    (void)testing::internal::GetCapturedStderr();
  }
  // The partner filed for a record: "contig:pos side", or "" for none.
  std::string partner(const std::string& contig, uint32_t index) {
    const auto c = results.find(contig);
    if (c == results.end() || !c->second.contains(index)) return "";
    const BndPairList& list = c->second.at(index);
    EXPECT_EQ(list.size(), 1u);
    const PointMtStruct* t = list[0]->second;
    for (const auto& [name, records] : lists)
      for (const PointMtStruct& r : records)
        if (&r == t) return name + ":" + std::to_string(r.pos) + r.side;
    return "?";
  }
};

TEST(SvStageTwoWorker, PairsTheFirstPartnerAndCountsWhatItPassesOver) {
  StageScene s({"chrA", "chrB", "chrC"});
  s.join("chrA", 5000, "chrA", 9000);  // a deletion of [5000, 9000)
  s.join("chrA", 12000, "chrC", 3000);
  s.prepare({"chrA", "chrB", "chrC"});
  // chrA: 5000R, 9000L, 12000R; chrC: 3000L.
  ASSERT_EQ(s.selection.count, 4u);
  s.work("chrA", 0);
  EXPECT_EQ(s.partner("chrA", 0), "chrA:9000L");
  EXPECT_EQ(s.progress, 3u);  // the partner, then the rest: 12000R and chrC
  s.work("chrA", 2);
  EXPECT_EQ(s.partner("chrA", 2), "chrC:3000L");
  EXPECT_EQ(s.progress, 4u);
  // No partner after 9000L: chrA's last record and chrC's.
  s.work("chrA", 1);
  EXPECT_EQ(s.partner("chrA", 1), "");
  EXPECT_EQ(s.progress, 6u);
  // The last record has no candidate.
  s.work("chrC", 0);
  EXPECT_EQ(s.progress, 6u);
  EXPECT_EQ(s.args.totalPairs, 6u);
  // Across contigs the records may lie at any distance; within one they must
  // be more than MinSVSize apart.
  StageScene near({"chrA"});
  near.join("chrA", 5000, "chrA", 5150);
  near.join("chrA", 8000, "chrA", 8151);
  near.prepare({"chrA"});
  for (uint32_t i = 0; i < 4; ++i) near.work("chrA", i);
  EXPECT_EQ(near.partner("chrA", 0), "");
  EXPECT_EQ(near.partner("chrA", 2), "chrA:8151L");
}

TEST(SvStageTwoWorker, OnlyTheFirstOfTwoMatchesIsKept) {
  StageScene s({"chrA", "chrB"});
  s.join("chrA", 5000, "chrA", 9000);
  // The same left-clipped read again, later on chrA and on chrB.
  PointMtStruct copy = s.lists["chrA"][1];
  copy.pos = 15000;
  s.lists["chrA"].push_back(copy);
  copy.pos = 2000;
  s.lists["chrB"].push_back(copy);
  s.prepare({"chrA", "chrB"});
  for (uint32_t i = 0; i < 3; ++i) s.work("chrA", i);
  s.work("chrB", 0);
  EXPECT_EQ(s.partner("chrA", 0), "chrA:9000L");
  EXPECT_EQ(s.partner("chrA", 1), "");
  EXPECT_EQ(s.partner("chrA", 2), "");
  size_t filed = 0;
  for (const auto& [contig, byIndex] : s.results) filed += byIndex.size();
  EXPECT_EQ(filed, 1u);
}

TEST(SvStageTwoWorker, RecordsThatNeitherPairNorCount) {
  struct Case {
    const char* what;
    int32_t minReadSupport;
    uint32_t minMatchLen;
    bool retire;
  };
  // Seeded at threshold 3 and minMatchLen 40; the worker is given other values.
  for (const Case& c : {Case{"support equal to the threshold", 10, 40, false},
                        Case{"shorter than minMatchLen", 3, 91, false}, Case{"retired", 3, 40, true}}) {
    SCOPED_TRACE(c.what);
    StageScene s({"chrA"});
    s.join("chrA", 5000, "chrA", 9000);
    s.prepare({"chrA"});
    s.args.minReadSupport = c.minReadSupport;
    s.args.minMatchLen = c.minMatchLen;
    if (c.retire) s.lists["chrA"][0].active = 0;
    s.work("chrA", 0);
    EXPECT_EQ(s.partner("chrA", 0), "");
    EXPECT_EQ(s.progress, 0u);  // below the total of 1
  }
  // A grouped record follows its group.
  StageScene s({"chrA"});
  s.join("chrA", 5000, "chrA", 9000);
  s.prepare({"chrA"});
  s.groups.push_back(PMUGroup{0, {{"chrA", 0}}});
  s.lists["chrA"][0].group = 0;
  s.work("chrA", 0);
  EXPECT_EQ(s.partner("chrA", 0), "");
  s.groups[0].active = 1;
  s.work("chrA", 0);
  EXPECT_EQ(s.partner("chrA", 0), "chrA:9000L");
}

TEST(SvStageTwoWorker, ContigsMissingFromTheMapAreCountedOnlyAfterAnEarlyEnd) {
  // chrB is not numbered: its records are never tried.
  StageScene s({"chrA", "chrB", "chrC"});
  s.join("chrA", 5000, "chrB", 3000);
  s.join("chrA", 12000, "chrC", 7000);
  s.join("chrB", 9000, "chrB", 15000);
  s.prepare({"chrA", "chrC"});
  // chrA: 5000R 12000R; chrB: 3000L 9000R 15000L; chrC: 7000L.
  s.work("chrA", 0);
  EXPECT_EQ(s.partner("chrA", 0), "");
  EXPECT_EQ(s.progress, 2u);  // 12000R and chrC's record
  s.work("chrA", 1);
  EXPECT_EQ(s.partner("chrA", 1), "chrC:7000L");
  EXPECT_EQ(s.progress, 3u);  // chrC's record; chrB skipped
  // The early end counts the rest whatever the map says: ended at chrA's
  // second record, the rest of chrA and all of chrB and chrC.
  StageScene e({"chrA", "chrB", "chrC"});
  e.join("chrA", 5000, "chrA", 9000);
  e.join("chrB", 3000, "chrB", 9000);
  e.join("chrC", 3000, "chrC", 9000);
  e.prepare({"chrA", "chrC"});
  e.work("chrA", 0);
  EXPECT_EQ(e.partner("chrA", 0), "chrA:9000L");
  EXPECT_EQ(e.progress, 5u);
  // Every record on an unnumbered contig: nothing paired, nothing counted.
  for (uint32_t i = 0; i < 2; ++i) e.work("chrB", i);
  EXPECT_EQ(e.progress, 5u);
  EXPECT_EQ(e.results.count("chrB"), 0u);
}

// Runs the whole stage with stderr captured; returns it.
std::string runCaptured(StageScene& s, thread_coop* pool) {
  testing::internal::CaptureStderr();
  runStageTwoTasks(pool, s.args);
  return testing::internal::GetCapturedStderr();
}

TEST(SvStageTwoTasks, ProgressLinesAtFivePercentSteps) {
  // One record: no pair to look at, no line.
  StageScene one({"chrA"});
  one.add("chrA", svtest::rightClip(one.genome["chrA"], 5000, 9000, 50, 40));
  one.prepare({"chrA"});
  EXPECT_EQ(one.args.totalPairs, 0u);
  EXPECT_EQ(runCaptured(one, nullptr), "");
  // One pair: the first count is 100%.
  StageScene two({"chrA"});
  two.join("chrA", 5000, "chrA", 9000);
  two.prepare({"chrA"});
  two.progress = 77;  // zeroed by the stage
  const std::string line = runCaptured(two, nullptr);
  EXPECT_TRUE(line.starts_with("TNsv 2nd stage: progress 100%, elapsed ")) << line;
  EXPECT_NE(line.find("s, est remaining 0.0s, cur mem "), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with("MB\n")) << line;
  EXPECT_EQ(two.progress, 1u);
  // 30 records: a line at each 5% step the counter crosses, never twice.
  StageScene many({"chrA"});
  for (uint32_t i = 0; i < 15; ++i) many.join("chrA", 1000 + 1000 * i, "chrA", 1500 + 1000 * i);
  many.prepare({"chrA"});
  const std::string lines = runCaptured(many, nullptr);
  std::vector<int> steps;
  for (size_t at = 0; (at = lines.find("progress ", at)) != std::string::npos; at += 9)
    steps.push_back(std::stoi(lines.substr(at + 9)));
  ASSERT_FALSE(steps.empty());
  for (size_t i = 1; i < steps.size(); ++i) EXPECT_GT(steps[i] / 5, steps[i - 1] / 5);
  EXPECT_EQ(many.progress, 435u);  // n(n-1)/2: each record meets all later ones or ends early
}

// The pairs as text, in map order.
std::string dump(StageScene& s) {
  std::string out;
  for (const auto& [contig, byIndex] : s.results)
    for (const auto& [index, list] : byIndex)
      for (const auto& p : list)
        out += contig + "#" + std::to_string(index) + " " + s.partner(contig, index) + " " +
               std::to_string(p->contigFirst) + ":" + std::to_string(p->posFirst) + " " +
               std::to_string(p->contigSecond) + ":" + std::to_string(p->posSecond) + " " + std::to_string(p->shift) +
               " " + std::to_string(p->extentA) + "/" + std::to_string(p->extentB) + " " + p->insertFirst + "/" +
               p->insertSecond + "\n";
  return out;
}

// Junctions within and between contigs, reads with differing bases, and as
// many unrelated records, with lengths up to 600 b: enough records for many
// tasks.
void plant(StageScene& s, uint32_t seed, int junctions = 250) {
  std::mt19937 rng(seed);
  const std::vector<std::string> names{"chr1", "chr2", "chr3"};
  for (int i = 0; i < junctions; ++i) {
    const std::string& a = names[rng() % 3];
    const std::string& b = names[rng() % 3];
    const uint32_t pos = 700 + static_cast<uint32_t>(rng() % 18000), q = 700 + static_cast<uint32_t>(rng() % 18000);
    s.join(a, pos, b, q, 20 + static_cast<int>(rng() % 280), 20 + static_cast<int>(rng() % 280),
           static_cast<uint32_t>(2 + rng() % 10));
    if (rng() % 4 == 0) {  // a sequencing error in one read
      PointMtStruct& r = s.lists[b].back();
      const uint32_t at = static_cast<uint32_t>(rng() % totalLength(r));
      r.packed[at / 32] ^= uint64_t{1} << (2 * (at % 32));
    }
  }
  for (int i = 0; i < junctions; ++i) {
    Breakpoint b;
    b.side = rng() % 2 ? 'L' : 'R';
    b.pos = 1 + static_cast<uint32_t>(rng() % 20000);
    b.anchor = svtwin::randomBases(rng, 10 + rng() % 300);
    b.clip = svtwin::randomBases(rng, 10 + rng() % 300);
    b.support = static_cast<uint32_t>(rng() % 12);
    s.add(names[rng() % 3], b);
  }
}

TEST(SvStageTwoTasks, TheSamePairsWithoutAPoolAndOnPoolsOfAnySize) {
  std::string first;
  uint64_t count = 0;
  for (const int threads : {0, 1, 2, 8}) {
    SCOPED_TRACE(threads);
    StageScene s({"chr1", "chr2", "chr3"});
    plant(s, 3);
    s.prepare({"chr1", "chr2", "chr3"});
    thread_coop pool;
    for (int i = 0; i < threads; ++i) pool.spawn([] {});
    runCaptured(s, threads > 0 ? &pool : nullptr);
    pool.join();
    const std::string d = dump(s);
    if (threads == 0) {
      first = d, count = s.progress;
      EXPECT_GT(std::count(d.begin(), d.end(), '\n'), 100);
      EXPECT_GT(s.selection.count, 500u);  // 125,000 pairs: several tasks
    } else {
      EXPECT_EQ(d, first);
      EXPECT_EQ(s.progress, count);
    }
  }
}

TEST(SvStageTwoTasks, ATaskThatThrowsLeavesAfterEveryTaskHasFinished) {
  static std::atomic<int> started{0}, finished{0};
  setStageTwoRecordHook([](const std::string& contig, uint32_t index) {
    ++started;
    if (contig == "chr1" && index == 2) throw std::runtime_error("record chr1 #2 failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++finished;
  });
  for (const int threads : {0, 4}) {
    started = finished = 0;
    StageScene s({"chr1", "chr2", "chr3"});
    plant(s, 4);
    s.prepare({"chr1", "chr2", "chr3"});
    thread_coop pool;
    for (int i = 0; i < threads; ++i) pool.spawn([] {});
    try {
      runCaptured(s, threads > 0 ? &pool : nullptr);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      (void)testing::internal::GetCapturedStderr();
      EXPECT_STREQ(e.what(), "record chr1 #2 failed");
    }
    // Nothing runs any more once the error is out.
    const int seen = finished;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(finished, seen);
    EXPECT_EQ(started, finished + 1);
    if (threads == 0) {
      EXPECT_EQ(started, 3);  // in order: the third record fails
    }
    pool.join();
  }
  setStageTwoRecordHook(nullptr);
}

}  // namespace
}  // namespace sv
