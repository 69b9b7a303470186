/*
 * Collects call counts and times under names and prints them as text lines. A caller takes a
 * counter once with getTimer, brackets the work with two sampleThreadTimes calls and passes both
 * samples to add, which needs no lock. One mutex guards the map of names during lookup, removal
 * and printing, but not the counters' values, so threads may keep adding while a report is
 * written.
 */
#include "base/profile_timer.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "base/sys_resources.h"

namespace {

// Node-based map: a counter's address never changes while it exists.
using ProfileMap = std::map<std::string, ProfileTimer, std::less<>>;

struct Profile {
  std::mutex mutex;
  ProfileMap timers;
};

// Built on first use, so that static initialisers of other units may take
// counters before main.
Profile& profile() {
  static Profile p;
  return p;
}

// Start of the overall line's wall time; printProfile with reset moves it, printTimers leaves it
// alone.
std::atomic<int64_t> runBaseline{wallClockMicros()};

// "%llu.%03llu": whole seconds and milliseconds of a microsecond count.
unsigned long long secs(uint64_t us) { return us / 1000000; }
// Cuts rather than rounds: 1234567 us gives 1 and 234, printed as 1.234.
unsigned long long millis(uint64_t us) { return (us % 1000000) / 1000; }

// Formats a counter's line; returns its length, 0 when it has no calls.
int formatTimer(char (&buf)[1024], const char* name, const ProfileTimer& t) {
  uint64_t calls = t.calls_.load(std::memory_order_relaxed);
  if (calls == 0) return 0;
  uint64_t user = t.user_.load(std::memory_order_relaxed);
  uint64_t sys = t.system_.load(std::memory_order_relaxed);
  uint64_t real = t.real_.load(std::memory_order_relaxed);
  int n = snprintf(buf, sizeof buf, "%s: %llu calls %llu.%03llu user %llu.%03llu sys %llu.%03llu real\n",
                   name, static_cast<unsigned long long>(calls), secs(user), millis(user), secs(sys),
                   millis(sys), secs(real), millis(real));
  if (n < 0) return 0;
  // snprintf returns the length the whole line would need, so a long name can give 1500; the
  // callers may write only the 1023 characters that buf holds.
  return n < static_cast<int>(sizeof buf) ? n : static_cast<int>(sizeof buf) - 1;
}

}  // namespace

void ProfileTimer::add(const ThreadTimes& before, const ThreadTimes& after) {
  // A negative difference still adds up right, since unsigned addition wraps: -5 added to a total
  // of 100 leaves 95.
  user_.fetch_add(static_cast<uint64_t>(after.user_ - before.user_), std::memory_order_relaxed);
  system_.fetch_add(static_cast<uint64_t>(after.system_ - before.system_), std::memory_order_relaxed);
  real_.fetch_add(static_cast<uint64_t>(after.wall_ - before.wall_), std::memory_order_relaxed);
  calls_.fetch_add(1, std::memory_order_relaxed);
}

void ProfileTimer::reset() {
  user_.store(0, std::memory_order_relaxed);
  system_.store(0, std::memory_order_relaxed);
  real_.store(0, std::memory_order_relaxed);
  calls_.store(0, std::memory_order_relaxed);
}

ProfileTimer* getTimer(const char* name) {
  Profile& p = profile();
  std::lock_guard<std::mutex> lock(p.mutex);
  // The atomics cannot be moved, so the counter is built inside its map node; a name already
  // present keeps its counter and totals.
  return &p.timers.try_emplace(name).first->second;
}

void removeTimer(const char* name) {
  Profile& p = profile();
  std::lock_guard<std::mutex> lock(p.mutex);
  auto it = p.timers.find(std::string_view(name));
  // Erasing destroys the counter, so no thread may still hold its pointer.
  if (it != p.timers.end()) p.timers.erase(it);
}

void sampleThreadTimes(ThreadTimes& out) {
  CpuTimes cpu;
  threadCpuTimes(cpu);  // zeros when the thread's times cannot be read
  out.user_ = cpu.user_;
  out.system_ = cpu.system_;
  out.wall_ = wallClockMicros();
}

void printTimer(std::ostream& out, const char* name, const ProfileTimer& timer) {
  char buf[1024];
  if (int n = formatTimer(buf, name, timer)) out.write(buf, n);
}

void printProfile(std::ostream& out, bool reset) {
  Profile& p = profile();
  std::lock_guard<std::mutex> lock(p.mutex);
  char buf[1024];
  for (auto& [name, timer] : p.timers) {
    if (int n = formatTimer(buf, name.c_str(), timer)) out.write(buf, n);
    // Zeroes the values but keeps the entry, so pointers from getTimer stay valid.
    if (reset) timer.reset();
  }
  CpuTimes cpu;
  int64_t peak = 0;
  processUsage(cpu, peak);  // zeros on failure
  int64_t now = wallClockMicros();
  // A zero clock reading means no time of day, and subtracting the baseline from it would wrap to
  // a huge number.
  uint64_t real = now ? static_cast<uint64_t>(now - runBaseline.load()) : 0;
  // Unlike the wall time, the CPU times have no baseline subtracted, so a reset does not restart
  // them.
  uint64_t user = static_cast<uint64_t>(cpu.user_);
  uint64_t sys = static_cast<uint64_t>(cpu.system_);
  int n = snprintf(buf, sizeof buf, "overall: %llu mem %llu.%03llu user %llu.%03llu sys %llu.%03llu real\n",
                   static_cast<unsigned long long>(peak), secs(user), millis(user), secs(sys), millis(sys),
                   secs(real), millis(real));
  if (n > 0) out.write(buf, n);
  if (reset) runBaseline.store(wallClockMicros());
}

void printTimers(bool reset, const char* prefix) {
  Profile& p = profile();
  std::lock_guard<std::mutex> lock(p.mutex);
  char buf[1024];
  for (auto& [name, timer] : p.timers) {
    if (int n = formatTimer(buf, name.c_str(), timer)) {
      // Written only once a line is known to follow, so idle counters leave no bare prefix.
      if (prefix) fprintf(stderr, "%s\t", prefix);
      fwrite(buf, 1, static_cast<size_t>(n), stderr);
    }
    if (reset) timer.reset();
  }
}
