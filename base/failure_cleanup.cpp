#include "base/failure_cleanup.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/url_mask.h"

namespace {

struct Registry {
  std::mutex mutex;
  // Path to the number of owners that registered it: a writer that forgets
  // the file it closed leaves it registered for the step that made it.
  std::map<std::string, int> files;
  std::set<std::string> directories;
  std::set<pid_t> groups;
};

std::atomic<bool> sweepStarted{false};
std::atomic<bool> sweepDone{false};
// A crash handler asked the waiting thread for the sweep.
std::atomic<bool> crashSweep{false};
// A crash handler ran (the sweep's wait for commits is then bounded).
std::atomic<bool> crashed{false};
// A signal the waiting thread takes (0: no such thread).
std::atomic<int> wakeSignal{0};

// Orders progress lines and the failure's message (never destroyed, as the registry).
std::mutex& lineMutex() {
  static auto* m = new std::mutex;
  return *m;
}

// Never destroyed: workers may still register while the process exits.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// The sets being committed (CommitSection), which the sweep waits for.
struct Commits {
  std::mutex mutex;
  std::condition_variable done;
  int inProgress = 0;
};

Commits& commits() {
  static auto* c = new Commits;
  return *c;
}

// This thread's nesting of commit sections.
thread_local int commitDepth = 0;

void waitForCommits() {
  Commits& c = commits();
  std::unique_lock<std::mutex> lock(c.mutex);
  // A failure inside a set on the sweeping thread cannot wait for that set.
  const int own = commitDepth > 0 ? 1 : 0;
  // Polled, as a crash handler cannot notify a condition variable.
  const auto tick = std::chrono::milliseconds(10);
  int afterCrash = 0;
  while (c.inProgress > own) {
    if (crashed.load() && ++afterCrash > 200) return;
    c.done.wait_for(lock, tick);
  }
}

}  // namespace

namespace failure_cleanup_detail {
std::mutex& registryMutex() { return registry().mutex; }
void insertLocked(const std::string& path) { ++registry().files[path]; }
void insertGroupLocked(pid_t group) { registry().groups.insert(group); }
}  // namespace failure_cleanup_detail

void removeOnFailure(const std::string& path, bool directory) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (directory) r.directories.insert(path);
  else ++r.files[path];
}

void forgetProcessGroup(pid_t group) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.groups.erase(group);
}

FILE* fopenBeforeSweep(const std::string& path, const char* mode) {
  return openBeforeSweep([&] { return std::fopen(path.c_str(), mode); });
}

void keepOnFailure(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto it = r.files.find(path);
  if (it != r.files.end() && --it->second <= 0) r.files.erase(it);
  r.directories.erase(path);
}

bool failedRunSweepStarted() { return sweepStarted.load(); }

void signalTestPoint(const char* point, const std::string& detail) {
  static const char* const wanted = getenv("QUORVALE_TEST_SIGNAL_POINT");
  if (wanted == nullptr) return;
  const size_t length = strlen(point);
  if (strncmp(wanted, point, length) != 0) return;
  const char* count = wanted + length;
  if (*count == '\0') {
    fprintf(stderr, "signal point %s\n", point);
  } else {
    if (*count != ':') return;
    // One point is wanted a run: one count of passes.
    static std::atomic<long> passes{0};
    const long pass = ++passes;
    const long held = strtol(count + 1, nullptr, 10);
    if (held != 0 && pass != held) return;
    fprintf(stderr, "signal point %s:%ld%s%s\n", point, pass, detail.empty() ? "" : " ", detail.c_str());
    if (held == 0) return;
  }
  fflush(stderr);
  while (!sweepStarted.load()) usleep(1000);
  // The sweep waits for the set being committed: it is completed first.
  if (commitDepth > 0) return;
  for (;;) pause();  // the sweeping thread ends the process
}

CommitSection::CommitSection() {
  if (commitDepth++ > 0) return;
  Commits& c = commits();
  std::unique_lock<std::mutex> lock(c.mutex);
  // No set begins once the sweep has: it would outlast the sweep's wait.
  if (sweepStarted.load()) {
    lock.unlock();
    for (;;) pause();
  }
  ++c.inProgress;
}

CommitSection::~CommitSection() {
  if (--commitDepth > 0) return;
  {
    Commits& c = commits();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (--c.inProgress == 0) c.done.notify_all();
  }
  // The set is done and the run is ending: nothing more of this thread's
  // (a file it would make now could outlast the sweep).
  if (sweepStarted.load()) {
    for (;;) pause();
  }
}

void printProgressLine(FILE* out, const char* format, ...) {
  std::lock_guard<std::mutex> lock(lineMutex());
  if (sweepStarted.load()) return;
  va_list args;
  va_start(args, format);
  vfprintf(out, format, args);
  va_end(args);
}

void endFailedRun(const std::string& message, int status) {
  // A thread that fails because another one's sweep removed its files (a
  // part gone before it was read) has nothing to add: it waits for the end.
  bool first = false;
  {
    // After a progress line being printed; no progress line after it.
    std::lock_guard<std::mutex> lock(lineMutex());
    first = !sweepStarted.exchange(true);
    if (first) fprintf(stderr, "%s\n", maskUrlCredentials(message).c_str());
  }
  if (!first) {
    for (;;) pause();
  }
  removeFilesOfFailedRun();
  fflush(stdout);
  fflush(stderr);
  _Exit(status);
}

void removeFilesOfFailedRun() {
  sweepStarted.store(true);
  // A set being committed is done first: none of its files is removed, and
  // its commit may still take the registry's lock.
  waitForCommits();
  Registry& r = registry();
  // Held until the process ends: a worker that creates a part after the
  // sweep blocks in removeOnFailure instead of leaving it behind unseen.
  r.mutex.lock();
  // Commands first: a mapper still writing could recreate what is removed.
  for (pid_t group : r.groups) kill(-group, SIGKILL);
  for (const auto& [path, owners] : r.files) {
    struct stat st;
    // Only regular files: an output named /dev/null or a FIFO stays.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
  }
  for (const std::string& path : r.directories) rmdir(path.c_str());
  sweepDone.store(true);
}

void removeFilesOnCrash() noexcept {
  crashed.store(true);
  // A sweep under way (a failure on another thread) is only waited for.
  if (!sweepStarted.load()) {
    const int sig = wakeSignal.load();
    if (sig == 0 || crashSweep.exchange(true)) return;
    kill(getpid(), sig);
  }
  // Bounded: the crashing thread may hold the registry's lock, or be the
  // sweeping one.
  for (int i = 0; i < 1000 && !sweepDone.load(); ++i) {
    const struct timespec tick = {0, 10 * 1000 * 1000};
    nanosleep(&tick, nullptr);
  }
}

void removeFilesOnTermination() {
  sigset_t set;
  sigemptyset(&set);
  // Every signal whose default ends the run (PIPE is ignored: a write then fails as an error).
  // XFSZ too: sent by a process it ends the run like TERM; raised by a write
  // past the file-size limit it stays pending on that thread, and the write
  // fails with EFBIG, reported with the file's name like any write error.
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGXFSZ}) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaddset(&set, sig);
  }
  if (sigisemptyset(&set) || pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGXFSZ})
    if (sigismember(&set, sig)) {
      wakeSignal.store(sig);
      break;
    }
  // Not in a handler: the sweep takes a lock and calls unlink, which a
  // handler could not do safely while another thread holds the lock. A
  // crash handler wakes this thread with one of the signals for the same
  // sweep; the crash then ends the process by its own signal.
  std::thread waiter;
  try {
    waiter = std::thread([set] {
      int sig = 0;
      while (sigwait(&set, &sig) != 0) {
      }
      removeFilesOfFailedRun();
      if (crashSweep.load()) {
        for (;;) pause();
      }
      signal(sig, SIG_DFL);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, sig);
      pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
      raise(sig);
      _Exit(128 + sig);
    });
  } catch (...) {
    // Without the thread a blocked signal would never end the run.
    wakeSignal.store(0);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    throw;
  }
  waiter.detach();
}
