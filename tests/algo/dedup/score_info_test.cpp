#include "algo/dedup/score_info.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "tests/algo/dedup/dedup_test_util.h"

namespace {

std::string line(const char* contig, uint32_t pos, MateRecord m, const char* name) {
  std::string s;
  formatScoreInfoLine(s, contig, pos, m, name);
  s.pop_back();  // the events are parsed without their newline
  return s;
}

std::unique_ptr<BAMRead> asker(const char* name, uint32_t pos, uint32_t flag) {
  RecordSpec s;
  s.name = name;
  s.pos = pos;
  s.flag = flag;
  return makeRead(s);
}

}  // namespace

TEST(ScoreInfo, LineRoundTrip) {
  const std::string long254(254, 'n');
  struct Row {
    MateRecord m;
    std::string name;
  } rows[] = {
      {{-7, 143, 4500, 0x20063, 12}, "SIM:1:FC:1:1101:100:200"},  // negative unclipped, extra flag bit
      {{100, 250, 255 * 150, 0x93, 1}, "a;b;c"},                  // ";" in the name
      {{0, 1, 0, 0x41, 3}, ""},                                   // empty name
      {{5, 9, 1, 0x81, 2}, long254},                              // longest BAM name, no fixed buffer
  };
  for (const Row& r : rows) {
    std::string s;
    formatScoreInfoLine(s, "c1", 10, r.m, r.name.c_str());
    EventLines ev({s.substr(0, s.size() - 1)});
    MateRecord back;
    const char* name = nullptr;
    ASSERT_TRUE(parseScoreInfoColumn(ev.events[0].column(VCFCacheEvent::kInfo), back, name)) << s;
    EXPECT_EQ(name, r.name);
    EXPECT_EQ(back.unclipped, r.m.unclipped);
    EXPECT_EQ(back.end, r.m.end);
    EXPECT_EQ(back.score, r.m.score);
    EXPECT_EQ(back.flags, r.m.flags);
    EXPECT_EQ(back.ordinal, r.m.ordinal);
  }
  std::string s;
  formatScoreInfoLine(s, "c2", 5001, {-3, 150, 60, 99, 4}, "q");
  EXPECT_EQ(s, "c2\t5001\t*\t*\t*\t*\t*\t-3;150;60;99;4;q\n");
  MateRecord m;
  const char* name = nullptr;
  for (const char* text : {"1;2;3;4", "1;2;3;4;", "1;x;3;4;5;n", "1;2;3;;5;n", "", "1;2;3;4;5;"})
    EXPECT_EQ(parseScoreInfoColumn(text, m, name), std::string(text) == "1;2;3;4;5;") << text;
}

TEST(ScoreInfo, HashAndKeys) {
  EXPECT_EQ(scoreNameHash(""), 0u);
  EXPECT_EQ(scoreNameHash("AB"), 65u * 131u + 66u);
  // Bytes count as signed: 0xBF is -65, so "B\xBF" hashes like "AB".
  EXPECT_EQ(scoreNameHash("B\xBF"), scoreNameHash("AB"));
}

TEST(MateInfoByVcf, LookupRules) {
  // Records of read 1 (flag 0x41) and read 2 (0x81) of pair p, filed at the
  // asking mate's start; two names of equal hash; a repeated key.
  EventLines ev({
      line("c1", 101, {90, 250, 10, 0x41, 1}, "p"),
      line("c1", 501, {700, 851, 20, 0x91, 2}, "p"),
      line("c1", 301, {1, 2, 3, 0x41, 1}, "AB"),
      line("c1", 301, {4, 5, 6, 0x41, 1}, "B\xBF"),
      line("c1", 301, {7, 8, 9, 0x41, 1}, "AB"),
  });
  MateInfoByVcf info;
  info.build(ev.pointers, nullptr);
  EXPECT_EQ(info.size(), 4u);
  // Read 2 at 100 finds read 1's record; read 1 at 100 finds nothing.
  auto r2 = asker("p", 100, 0x81);
  auto r1 = asker("p", 100, 0x41);
  ASSERT_TRUE(info.lookup(*r2));
  EXPECT_EQ(info.lookup(*r2)->unclipped, 90);
  EXPECT_FALSE(info.lookup(*r1));
  auto r1at500 = asker("p", 500, 0x41);
  ASSERT_TRUE(info.lookup(*r1at500));
  EXPECT_EQ(info.lookup(*r1at500)->score, 20);
  auto ab = asker("AB", 300, 0x81);
  auto bb = asker("B\xBF", 300, 0x81);
  EXPECT_EQ(info.lookup(*ab)->unclipped, 1);  // the first inserted stays
  EXPECT_EQ(info.lookup(*bb)->unclipped, 4);  // same hash, other name
  // A new build forgets the old records.
  EventLines other({line("c1", 11, {1, 2, 3, 0x41, 1}, "z")});
  info.build(other.pointers, nullptr);
  EXPECT_EQ(info.size(), 1u);
  EXPECT_FALSE(info.lookup(*r2));
}

TEST(MateInfoByVcf, ChunksOnThePoolAndMalformedLines) {
  std::vector<std::string> lines;
  for (int i = 0; i < 50000; ++i) {
    char name[32];
    snprintf(name, sizeof name, "r%d", i % 45000);  // repeats: the first one stays
    lines.push_back(line("c1", static_cast<uint32_t>(1 + i / 3), {i, i + 1, i + 2, (i & 1) ? 0x41 : 0x81, i}, name));
  }
  EventLines ev(lines);
  MateInfoByVcf serial;
  serial.build(ev.pointers, nullptr);
  thread_coop pool;
  for (int i = 0; i < 3; ++i) pool.spawn([] {});
  MateInfoByVcf parallel;
  parallel.build(ev.pointers, &pool);
  EXPECT_EQ(parallel.size(), serial.size());
  for (int i = 0; i < 50000; i += 97) {
    char name[32];
    snprintf(name, sizeof name, "r%d", i % 45000);
    auto r = asker(name, static_cast<uint32_t>(i / 3), (i & 1) ? 0x81 : 0x41);
    auto a = serial.lookup(*r);
    auto b = parallel.lookup(*r);
    ASSERT_TRUE(a && b) << i;
    EXPECT_EQ(a->ordinal, b->ordinal);
    EXPECT_LE(a->ordinal, i);
  }
  // One line with four ";" in the last chunk fails the whole load, with the
  // pool and without.
  lines.back() = "c1\t9\t*\t*\t*\t*\t*\t1;2;3;4;";
  EventLines bad(lines);
  for (thread_coop* p : {static_cast<thread_coop*>(nullptr), &pool}) {
    MateInfoByVcf info;
    try {
      info.build(bad.pointers, p);
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), "Dedup: score info fie is in incorrect format or corrupted");
    }
  }
  pool.join();
  // A name longer than a BAM record can hold makes the line malformed.
  EventLines tooLong({line("c1", 1, {1, 2, 3, 4, 5}, std::string(255, 'n').c_str())});
  MateInfoByVcf info;
  EXPECT_THROW(info.build(tooLong.pointers, nullptr), RuntimeError);
}

namespace {

void putRecord(std::string& out, int32_t contig, int32_t pos, MateRecord m, const std::string& name) {
  auto put = [&](int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff));
  };
  for (int32_t v : {contig, pos, m.unclipped, m.end, m.score, m.flags, m.ordinal, static_cast<int32_t>(name.size())})
    put(v);
  out += name;
}

}  // namespace

TEST(MateInfoByMap, BinaryScoreFiles) {
  ScratchDir dir;
  std::string a;
  putRecord(a, 1, 1000, {995, 1150, 40, 0x41, 1}, "p");   // read 1 of p, on contig 1 at 1000
  putRecord(a, 0, 20, {20, 170, 50, 0x81, 2}, "q");
  putRecord(a, 1, 1000, {1, 1, 1, 0x41, 9}, "p");         // repeated key: the first stays
  std::string b;
  putRecord(b, 1, 7, {7, 157, 60, 0x81, 3}, "s");
  const std::string full = b;
  putRecord(b, 1, 9, {9, 159, 60, 0x81, 4}, "t");
  b.resize(full.size() + 13);  // cut inside the next record
  std::ofstream(dir.file("a.bin"), std::ios::binary) << a;
  std::ofstream(dir.file("b.bin"), std::ios::binary) << b;

  MateInfoByMap info({dir.file("a.bin"), dir.file("b.bin")});
  testing::internal::CaptureStderr();
  info.load();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "2 files, count 3\n");
  RecordSpec s;
  s.name = "p";
  s.flag = 0x81;  // read 2 asks for read 1
  s.mtid = 1;
  s.mpos = 1000;
  auto r2 = makeRead(s);
  ASSERT_TRUE(info.lookup(*r2));
  EXPECT_EQ(info.lookup(*r2)->unclipped, 995);
  s.flag = 0x41;
  EXPECT_FALSE(info.lookup(*makeRead(s)));
  s.mtid = 5;  // no records on that contig
  s.flag = 0x81;
  EXPECT_FALSE(info.lookup(*makeRead(s)));

  MateInfoByMap one({dir.file("a.bin")});
  testing::internal::CaptureStderr();
  one.load();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), dir.file("a.bin") + " count 2\n");

  MateInfoByMap missing({dir.file("none.bin")});
  EXPECT_THROW(missing.load(), InvalidArgument);
  // A name length no BAM name can have ends the load with an error.
  std::string huge;
  putRecord(huge, 0, 1, {1, 2, 3, 4, 5}, std::string(300, 'x'));
  std::ofstream(dir.file("h.bin"), std::ios::binary) << huge;
  MateInfoByMap h({dir.file("h.bin")});
  EXPECT_THROW(h.load(), RuntimeError);
}
