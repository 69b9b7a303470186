#include "base/failure_cleanup.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

namespace {

struct Registry {
  std::mutex mutex;
  std::set<std::string> files;
  std::set<std::string> directories;
};

// Never destroyed: workers may still register while the process exits.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

}  // namespace

namespace failure_cleanup_detail {
std::mutex& registryMutex() { return registry().mutex; }
void insertLocked(const std::string& path) { registry().files.insert(path); }
}  // namespace failure_cleanup_detail

void removeOnFailure(const std::string& path, bool directory) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  (directory ? r.directories : r.files).insert(path);
}

FILE* fopenBeforeSweep(const std::string& path, const char* mode) {
  return openBeforeSweep([&] { return std::fopen(path.c_str(), mode); });
}

void keepOnFailure(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.files.erase(path);
  r.directories.erase(path);
}

void removeFilesOfFailedRun() {
  Registry& r = registry();
  // Held until the process ends: a worker that creates a part after the
  // sweep blocks in removeOnFailure instead of leaving it behind unseen.
  r.mutex.lock();
  for (const std::string& path : r.files) {
    struct stat st;
    // Only regular files: an output named /dev/null or a FIFO stays.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
  }
  for (const std::string& path : r.directories) rmdir(path.c_str());
}

void removeFilesOnTermination() {
  sigset_t set;
  sigemptyset(&set);
  // Every signal whose default ends the run (PIPE is ignored: a write then fails as an error).
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaddset(&set, sig);
  }
  if (sigisemptyset(&set) || pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  // Not in a handler: the sweep takes a lock and calls unlink, which a
  // handler could not do safely while another thread holds the lock.
  std::thread([set] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    removeFilesOfFailedRun();
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    _Exit(128 + sig);
  }).detach();
}
