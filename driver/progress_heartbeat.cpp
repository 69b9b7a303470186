#include "driver/progress_heartbeat.h"

#include "base/system_info.h"

ProgressHeartbeat::ProgressHeartbeat(std::chrono::milliseconds period, FILE* out)
    : period_(period), out_(out), start_(wallClockSeconds()), thread_([this] { beat(); }) {}

ProgressHeartbeat::~ProgressHeartbeat() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  thread_.join();
}

void ProgressHeartbeat::beat() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_.wait_for(lock, period_, [this] { return stopping_; }))
    fprintf(out_, "progress: running, elapsed %.1fs, peak mem %dMB\n", wallClockSeconds() - start_,
            static_cast<int>(peakMemory() >> 20));
}
