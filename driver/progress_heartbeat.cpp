/*
 * Prints a sign of life from its own thread when no progress line has appeared for a whole period.
 * Printers elsewhere call noteProgressLine, which moves the shared time stamp and so delays the
 * next heartbeat.
 */
#include "driver/progress_heartbeat.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "base/failure_cleanup.h"
#include "base/system_info.h"

namespace {

std::atomic<int64_t> lastLineMillis{0};

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void noteProgressLine() { lastLineMillis.store(nowMillis(), std::memory_order_relaxed); }

ProgressHeartbeat::ProgressHeartbeat(std::chrono::milliseconds period, FILE* out)
    : period_(period), out_(out), start_(wallClockSeconds()) {
  // Counts the start as a line, so the first heartbeat is due one period later.
  noteProgressLine();
  thread_ = std::thread([this] { beat(); });
}

ProgressHeartbeat::~ProgressHeartbeat() {
  {
    // Set under the mutex so that beat can't miss the wake-up between testing stopping_ and going
    // to sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  thread_.join();
}

void ProgressHeartbeat::beat() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // A full period after the last line, whoever printed it.
    const int64_t due = lastLineMillis.load(std::memory_order_relaxed) + period_.count();
    const auto wait = std::chrono::milliseconds(std::max<int64_t>(due - nowMillis(), 0));
    if (stop_.wait_for(lock, wait, [this] { return stopping_; })) return;
    // Another line may have come during the wait: with a 60s period and a line at 50s, the wake-up
    // at 60s prints nothing and waits until 110s.
    if (nowMillis() < lastLineMillis.load(std::memory_order_relaxed) + period_.count()) continue;
    printProgressLine(out_, "progress: running, elapsed %.1fs, peak mem %dMB\n", wallClockSeconds() - start_,
                      static_cast<int>(peakMemory() >> 20));
    noteProgressLine();
  }
}
