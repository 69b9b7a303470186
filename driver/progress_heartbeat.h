// Runs without shards (--passthru: a script's run()) have no bases to count
// for the progress lines: a line every period tells the user the run goes on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

class ProgressHeartbeat {
 public:
  // Prints "progress: running, elapsed %.1fs, peak mem %dMB\n" on out every
  // period until destroyed.
  ProgressHeartbeat(std::chrono::milliseconds period, FILE* out);
  ~ProgressHeartbeat();
  ProgressHeartbeat(const ProgressHeartbeat&) = delete;
  ProgressHeartbeat& operator=(const ProgressHeartbeat&) = delete;

 private:
  void beat();

  std::chrono::milliseconds period_;
  FILE* out_;
  double start_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};
