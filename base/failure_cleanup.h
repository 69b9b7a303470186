// Files a failing run removes before it ends the process at once: temporary
// outputs and per-shard parts that the process' abrupt end would otherwise
// leave behind, some of them looking complete.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

// Registers a file (or, with directory set, an empty directory) for removal
// by removeFilesOfFailedRun. Thread-safe; blocks for good once the sweep has
// begun, so that nothing is registered after it.
void removeOnFailure(const std::string& path, bool directory = false);
// Runs create under the registry's lock and registers the file it returns
// (an empty name: nothing), so that no file is created after the sweep began.
// Exceptions of create pass through.
template <class Create>
std::string createRemovedOnFailure(Create create);
// Runs open under the registry's lock and returns its result, for a writer
// that opens a file created earlier (a part tempfile made) and so creates it
// again should it be gone: it does so before the sweep, which then removes
// it, or never (it blocks for good once the sweep has begun). Without the
// lock a part the sweep just removed could come back and outlive the run.
template <class Open>
auto openBeforeSweep(Open open) -> decltype(open());
// fopen(path, mode) through openBeforeSweep.
FILE* fopenBeforeSweep(const std::string& path, const char* mode);
// Forgets a path: the file got its final name or was removed.
void keepOnFailure(const std::string& path);
// Removes every registered regular file, then every registered directory
// that is empty. Called just before the process ends on a failure; the
// calling thread must end the process right after it.
void removeFilesOfFailedRun();

// Makes SIGTERM and SIGINT end the run like a failure: a thread waiting for
// them (sigwait) removes the registered files and then ends the process by
// the same signal (status 143 or 130 in a shell). A signal ignored at start
// (nohup, a background job) stays ignored. Call once in main, before any
// other thread starts, so that every thread inherits the blocked signals.
void removeFilesOnTermination();

namespace failure_cleanup_detail {
std::mutex& registryMutex();
void insertLocked(const std::string& path);
}  // namespace failure_cleanup_detail

template <class Create>
std::string createRemovedOnFailure(Create create) {
  std::lock_guard<std::mutex> lock(failure_cleanup_detail::registryMutex());
  std::string path = create();
  if (!path.empty()) failure_cleanup_detail::insertLocked(path);
  return path;
}

template <class Open>
auto openBeforeSweep(Open open) -> decltype(open()) {
  std::lock_guard<std::mutex> lock(failure_cleanup_detail::registryMutex());
  return open();
}
