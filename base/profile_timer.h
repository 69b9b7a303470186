// Named profiling counters (call counts and user, system and wall time) and
// the end-of-run profile lines with the process's resource summary.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>

// One sample of the calling thread's times, in microseconds.
struct ThreadTimes {
  int64_t user_ = 0;    // thread user CPU time
  int64_t system_ = 0;  // thread system CPU time
  int64_t wall_ = 0;    // time of day
};

// One counter. Fields are added to atomically, so several threads may feed it.
struct ProfileTimer {
  std::atomic<uint64_t> user_{0};    // microseconds
  std::atomic<uint64_t> system_{0};  // microseconds
  std::atomic<uint64_t> real_{0};    // microseconds
  std::atomic<uint64_t> calls_{0};

  // Adds one measured stretch: the differences between two samples and a call.
  void add(const ThreadTimes& before, const ThreadTimes& after);
  void reset();
};

// The counter of that name, created zeroed on first use. The pointer stays
// valid until removeTimer of that name.
ProfileTimer* getTimer(const char* name);
void removeTimer(const char* name);

// Fills the calling thread's CPU times (0 when unavailable) and the time of day
// (0 when unavailable).
void sampleThreadTimes(ThreadTimes& out);

// Writes "<name>: <calls> calls <user> user <sys> sys <real> real" when the
// counter has calls; nothing otherwise.
void printTimer(std::ostream& out, const char* name, const ProfileTimer& timer);

// Writes every counter's line in name order, then the "overall:" line with the
// peak resident bytes, the process's CPU times and the wall time since the run
// began (or since the last reset). With reset, zeroes the counters and restarts
// the wall time.
void printProfile(std::ostream& out, bool reset);

// Writes every counter's line to standard error, each after "<prefix>\t" when
// a prefix is given. With reset, zeroes the counters.
void printTimers(bool reset, const char* prefix);
