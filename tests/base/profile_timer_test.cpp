/*
 * Tests the named time counters, the profile text printed from them, and the memory and CPU
 * readings of the process and its threads. Counters are filled directly or through add(), printed
 * to a stream or to standard error, and the text is compared or parsed back. Named counters are
 * shared by the whole process, so tests that use them take names starting with "ptest." and remove
 * them at the end.
 */
#include "base/profile_timer.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/sys_resources.h"
#include "base/system_info.h"

namespace {

// Overwrites the counts instead of adding to them, so the printed line can be predicted exactly.
void set(ProfileTimer* t, uint64_t user, uint64_t sys, uint64_t real, uint64_t calls) {
  t->user_ = user;
  t->system_ = sys;
  t->real_ = real;
  t->calls_ = calls;
}

std::string timerLine(const char* name, const ProfileTimer& t) {
  std::ostringstream out;
  printTimer(out, name, t);
  return out.str();
}

// Times are held in microseconds and cut, not rounded, to milliseconds: 1234567 prints as 1.234,
// 999 as 0.000 and 61999999 as 61.999.
TEST(ProfileTimer, LineFormat) {
  struct Case {
    uint64_t user, sys, real, calls;
    const char* line;
  } cases[] = {
      {1234567, 999, 2000000, 3, "t: 3 calls 1.234 user 0.000 sys 2.000 real\n"},
      {0, 1000, 61999999, 1, "t: 1 calls 0.000 user 0.001 sys 61.999 real\n"},
      {5, 5, 5, 0, ""},  // never measured: nothing
  };
  for (const Case& c : cases) {
    ProfileTimer t;
    set(&t, c.user, c.sys, c.real, c.calls);
    EXPECT_EQ(timerLine("t", t), c.line);
  }
}

TEST(ProfileTimer, NamedCountersAreSharedAndRemovable) {
  ProfileTimer* a = getTimer("ptest.shared");
  EXPECT_EQ(a, getTimer("ptest.shared"));
  set(a, 1, 1, 1, 1);
  removeTimer("ptest.shared");
  removeTimer("ptest.shared");  // absent: nothing happens
  // The name was removed, so this lookup must give a counter that starts from zero, without the
  // ones set above.
  ProfileTimer* b = getTimer("ptest.shared");
  EXPECT_EQ(b->calls_.load() + b->user_.load() + b->real_.load(), 0u);
  removeTimer("ptest.shared");
}

TEST(ProfileTimer, StretchesAddFromManyThreads) {
  ProfileTimer t;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&t] {
      // Each call adds one to the count and end minus start to the times, here 1, 2 and 3. Over 4
      // x 1000 calls that makes 4000, 8000 and 12000; an update lost between threads would leave a
      // sum short.
      for (int k = 0; k < 1000; ++k) t.add(ThreadTimes{1, 2, 3}, ThreadTimes{2, 4, 6});
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(t.calls_.load(), 4000u);
  EXPECT_EQ(t.user_.load(), 4000u);
  EXPECT_EQ(t.system_.load(), 8000u);
  EXPECT_EQ(t.real_.load(), 12000u);
}

struct Overall {
  unsigned long long mem, user, sys, real;  // seconds as milliseconds
};

// Reads the last "overall: " line of the text. The fraction is taken as a whole number of
// milliseconds, so 1.234 becomes 1 * 1000 + 234; this holds only while three digits are printed.
// The %n is not counted by sscanf, hence 7 fields and not 8.
Overall parseOverall(const std::string& text) {
  size_t at = text.rfind("overall: ");
  EXPECT_NE(at, std::string::npos) << text;
  if (at == std::string::npos) return {};
  std::string line = text.substr(at);
  unsigned long long mem, us, um, ss, sm, rs, rm;
  int used = 0;
  int n = sscanf(line.c_str(), "overall: %llu mem %llu.%3llu user %llu.%3llu sys %llu.%3llu real\n%n", &mem, &us,
                 &um, &ss, &sm, &rs, &rm, &used);
  EXPECT_EQ(n, 7) << line;
  EXPECT_EQ(static_cast<size_t>(used), line.size()) << line;  // the last line, ended by a newline
  return {mem, us * 1000 + um, ss * 1000 + sm, rs * 1000 + rm};
}

// The counters are created as b, then a, so finding a first shows that the listing does not follow
// creation order. The unused one has no calls and must not be listed.
TEST(ProfileTimer, ProfileListsCountersInOrderAndResets) {
  set(getTimer("ptest.b"), 0, 0, 1000, 2);
  set(getTimer("ptest.a"), 1234567, 0, 0, 1);
  getTimer("ptest.unused");

  // Taken before the print that resets, so that before to after spans the whole stretch the second
  // real time can cover.
  int64_t before = wallClockMicros();
  std::ostringstream first;
  printProfile(first, true);
  std::string text = first.str();
  size_t a = text.find("ptest.a: 1 calls 1.234 user 0.000 sys 0.000 real\n");
  size_t b = text.find("ptest.b: 2 calls 0.000 user 0.000 sys 0.001 real\n");
  ASSERT_NE(a, std::string::npos) << text;
  ASSERT_NE(b, std::string::npos) << text;
  EXPECT_LT(a, b);
  EXPECT_EQ(text.find("ptest.unused"), std::string::npos);
  Overall o1 = parseOverall(text);
  EXPECT_GT(o1.mem, 1u << 20);  // bytes, not KiB

  EXPECT_EQ(getTimer("ptest.a")->calls_.load(), 0u);
  EXPECT_EQ(getTimer("ptest.a")->user_.load(), 0u);
  EXPECT_EQ(getTimer("ptest.b")->real_.load(), 0u);

  std::ostringstream second;
  printProfile(second, false);
  int64_t after = wallClockMicros();
  EXPECT_EQ(second.str().find("ptest."), std::string::npos);
  Overall o2 = parseOverall(second.str());
  // Real time restarts at the reset; CPU time stays the process's total.
  EXPECT_LE(o2.real, static_cast<unsigned long long>((after - before) / 1000 + 1));
  EXPECT_GE(o2.user + o2.sys, o1.user + o1.sys);
  for (const char* n : {"ptest.a", "ptest.b", "ptest.unused"}) removeTimer(n);
}

TEST(ProfileTimer, TimersToStandardErrorWithPrefix) {
  set(getTimer("ptest.err"), 0, 0, 0, 4);
  // The first print must leave the counts alone, or the second would have nothing to show. The
  // leading newline in the second search tells the bare line from the prefixed one, where a tab
  // comes before the name.
  testing::internal::CaptureStderr();
  printTimers(false, "shard");
  printTimers(true, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("shard\tptest.err: 4 calls 0.000 user 0.000 sys 0.000 real\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\nptest.err: 4 calls"), std::string::npos) << err;
  EXPECT_EQ(getTimer("ptest.err")->calls_.load(), 0u);
  removeTimer("ptest.err");
}

TEST(SysResources, ResidentAndPeakMemoryInBytes) {
  // 64 MiB is 67108864 bytes but only 65536 KiB, so a reading in the wrong unit would fall far
  // short.
  constexpr size_t kSize = 64u << 20;
  std::vector<char> block(kSize, 1);  // touched, so resident
  volatile char sink = block[kSize / 2];
  (void)sink;
  EXPECT_GE(residentMemory(), static_cast<int64_t>(kSize));
  CpuTimes cpu;
  int64_t peak = 0;
  ASSERT_TRUE(processUsage(cpu, peak));
  EXPECT_GE(peak, static_cast<int64_t>(kSize));
}

TEST(SysResources, ThreadCpuTimeIsTheCallingThreads) {
  CpuTimes mainTimes;
  ASSERT_TRUE(threadCpuTimes(mainTimes));
  CpuTimes spun;
  std::thread t([&] {
    // Spin until the thread's own CPU clock shows 30 ms.
    timespec ts{};
    do {
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    } while (ts.tv_sec == 0 && ts.tv_nsec < 30000000);
    threadCpuTimes(spun);
  });
  // The join must come before spun is read, as the other thread writes it.
  t.join();
  EXPECT_GE(spun.user_ + spun.system_, 20000);
  CpuTimes mainAfter;
  threadCpuTimes(mainAfter);
  // The other thread's spin is not this thread's time.
  EXPECT_LT(mainAfter.user_ + mainAfter.system_ - mainTimes.user_ - mainTimes.system_, 20000);
}

}  // namespace
