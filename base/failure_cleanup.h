// Files a failing run removes before it ends the process at once: temporary
// outputs and per-shard parts that the process' abrupt end would otherwise
// leave behind, some of them looking complete.
#pragma once

#include <sys/types.h>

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
// Forgets one registration of a path: the file got its final name or was
// removed. A path registered by several owners (the step that made a
// temporary, the writer that filled it) stays until each has forgotten it.
void keepOnFailure(const std::string& path);
// Runs spawn under the registry's lock; spawn returns the id of a process
// group it started (0 or less: none), which the sweep then kills (SIGKILL)
// before it removes files. No group is started once the sweep has begun.
template <class Spawn>
pid_t spawnKilledOnFailure(Spawn spawn);
// Forgets a group: call after its leader ended and before reaping it, so
// that its id cannot be reused by a process the sweep would then kill.
void forgetProcessGroup(pid_t group);
// Waits for the sets being committed (CommitSection; after a crash at most
// two seconds more, as the crashed thread may be the committing one), kills
// the registered process groups, removes every registered regular file, then
// every registered directory that is empty. Called just before the process
// ends on a failure; the calling thread must end the process right after it.
void removeFilesOfFailedRun();

// For a crash handler (async-signal-safe): has the thread that waits for
// the termination signals (removeFilesOnTermination) sweep as for a signal,
// and waits for the sweep, at most ten seconds; the handler then ends the
// process by its own signal. Without that thread, returns at once.
void removeFilesOnCrash() noexcept;

// Ends the process after a failure with status: the first caller prints
// message (URL credentials masked), removes the registered files and exits;
// a caller after it (a thread failing because the sweep removed its files)
// prints nothing and waits for the process to end.
[[noreturn]] void endFailedRun(const std::string& message, int status);
// True once a failed run's sweep has begun.
bool failedRunSweepStarted();
// Prints a line of a run that goes on (a progress line) on out, printf-style,
// unless the run is failing: endFailedRun waits for a line being printed,
// and from its message on (or a sweep's start) lines are dropped, so that
// the failure's message is the last line the run prints.
void printProgressLine(FILE* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// For signal tests: when QUORVALE_TEST_SIGNAL_POINT names point, prints
// "signal point <point>" and waits until a failed run's sweep has begun (the
// test's signal), then for the process to end; else returns at once. Makes
// "a signal during this step" certain instead of a guess about timing.
// "<point>:N" holds only at the point's Nth pass, printed as
// "signal point <point>:N <detail>"; "<point>:0" prints every pass so
// numbered and holds at none. Inside a commit (CommitSection) the point
// returns once the sweep has begun: the sweep waits for the set to be done.
void signalTestPoint(const char* point, const std::string& detail = std::string());

// Held while a set of outputs is committed (an output with its companions,
// or an algo's group of files, renamed into place): a failed run's sweep,
// whether a signal or a failure on another thread started it, waits until
// every set being committed is done, and so removes none of the files a set
// committed; every output is then the earlier set or the new one, whole.
// Once the sweep has begun no set begins, and a thread that completed its set
// goes no further: the constructor, or the destructor, blocks until the
// process ends. Nested on one thread, only the outermost counts.
class CommitSection {
 public:
  CommitSection();
  ~CommitSection();
  CommitSection(const CommitSection&) = delete;
  CommitSection& operator=(const CommitSection&) = delete;
};

// Makes SIGTERM, SIGINT, SIGHUP, SIGQUIT and SIGXFSZ end the run like a failure: a thread waiting for
// them (sigwait) removes the registered files and then ends the process by
// the same signal (status 143 or 130 in a shell). A signal ignored at start
// (nohup, a background job) stays ignored. Call once in main, before any
// other thread starts, so that every thread inherits the blocked signals.
// Throws std::system_error, the signals left as they were, when the thread
// cannot start.
void removeFilesOnTermination();

namespace failure_cleanup_detail {
std::mutex& registryMutex();
void insertLocked(const std::string& path);
void insertGroupLocked(pid_t group);
}  // namespace failure_cleanup_detail

template <class Spawn>
pid_t spawnKilledOnFailure(Spawn spawn) {
  std::lock_guard<std::mutex> lock(failure_cleanup_detail::registryMutex());
  const pid_t group = spawn();
  if (group > 0) failure_cleanup_detail::insertGroupLocked(group);
  return group;
}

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
