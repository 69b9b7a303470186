// A run that prints no progress line for a while (a long shard, an algo's
// finish, a script's run()) still tells the user it goes on: a line at least
// every period.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

class ProgressHeartbeat {
 public:
  // Prints "progress: running, elapsed %.1fs, peak mem %dMB\n" on out once
  // period has passed without a progress line (noteProgressLine), until
  // destroyed.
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

// Called by whatever prints a progress line, so the heartbeat waits a full
// period from it.
void noteProgressLine();
