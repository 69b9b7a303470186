// The cooperative thread pool: workers each run one long function, and any
// thread hands short tasks to the pool on eight nesting levels; a worker about
// to wait for its tasks runs queued tasks of its own level or deeper first.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

struct ProfileTimer;

// What spawn throws when a thread cannot start (a limit on processes,
// memory): its text says so and how to mend it, the system's cause last.
class ThreadStartError : public std::system_error {
 public:
  using std::system_error::system_error;
};

// A queued task and the promise its waiter holds the future of. If the
// function throws, the future carries the exception and get() rethrows it.
struct CoopTask {
  std::function<void()> fn_;
  std::promise<void> promise_;

  CoopTask() = default;
  explicit CoopTask(std::function<void()> fn) : fn_(std::move(fn)) {}
  CoopTask(CoopTask&&) = default;
  CoopTask& operator=(CoopTask&&) = default;
  CoopTask(const CoopTask&) = delete;
  CoopTask& operator=(const CoopTask&) = delete;
};

// Nesting levels: a worker is at level 0 and one deeper while it runs a task;
// a task submitted at level n may be run by any thread at level n or above it.
// Threads that are not workers (level < 0) submit at level -nested-1 and never
// run tasks.
class thread_coop {
 public:
  static constexpr int kLevels = 8;

  // idleTimer, when given, accumulates the time workers spend waiting for tasks.
  explicit thread_coop(ProfileTimer* idleTimer = nullptr);
  // All workers must have been joined. Tasks never run leave their futures with
  // a broken promise.
  ~thread_coop();
  thread_coop(const thread_coop&) = delete;
  thread_coop& operator=(const thread_coop&) = delete;

  // Starts a worker that runs fn, then serves tasks until join. Its thread
  // index is its position among the workers started since the last join.
  // Only the owner calls it. Throws ThreadStartError when the thread cannot
  // start; the pool is then as before the call.
  void spawn(std::function<void()> fn);

  // Queues fn at the caller's level; the future is ready once fn has run and
  // carries what fn threw.
  std::future<void> submit(std::function<void()> fn);

  // Runs queued tasks of the caller's level or deeper, deepest and oldest first,
  // until none has come within timeoutMs (0: only those ready now; negative:
  // until the pool is done). Does nothing but yield on a non-worker thread.
  void runTasks(int32_t timeoutMs);
  // Runs the one queued task runTasks would take first, if there is one now;
  // true when it ran one. For a thread that needs one task done and has its
  // own work to return to.
  bool runOneTask();

  // Ends the owner's participation, waits until every worker function has
  // returned and the queues are drained, and joins the workers. The pool may
  // then be spawned again.
  void join();

  // The number of worker threads started since the last join.
  int threadCount();

 private:
  struct Level {
    std::list<CoopTask> tasks;  // one node per task, moved in and out
    std::condition_variable wake;
    int32_t waiters = 0;
  };

  void enqueue(CoopTask&& task);
  void runTaken(std::list<CoopTask>& taken);
  // Moves the node of the task taken to the end of out.
  bool dequeue(std::list<CoopTask>& out, int32_t timeoutMs);
  void worker(std::function<void()> fn, int index);
  void leaveLocked();  // one participant fewer; wakes every waiter at the last

  std::mutex mutex_;
  std::array<Level, kLevels> taskq_;
  std::vector<std::thread> threads_;
  int32_t active_ = 1;
  ProfileTimer* idleTimer_;
};

// Moves the calling non-worker thread one level deeper, so its submissions are
// served before the workers' own. Aborts when called on a worker.
void prioritize();

// The calling thread's index in its pool, -1 outside workers.
int coopThreadIndex();
// Addresses of the calling thread's index and nesting level.
int* coopThreadIndexAddress();
int* coopNestedAddress();

// Waits for every task; error keeps the first task's failure unless it
// already holds one. No task still runs on what the caller owns afterwards.
void waitForTasks(std::vector<std::future<void>>& tasks, std::exception_ptr& error);
// Waits for every task, then raises the first task's error, if any.
void waitForAll(std::vector<std::future<void>>& tasks);
// Runs own on the calling thread while tasks run, then waits for every task;
// raises own's error, else the first task's. No task still runs on what the
// caller owns afterwards.
template <class Fn>
void finishWithTasks(std::vector<std::future<void>>& tasks, Fn&& own) {
  std::exception_ptr error;
  try {
    own();
  } catch (...) {
    error = std::current_exception();
  }
  waitForTasks(tasks, error);
  if (error) std::rethrow_exception(error);
}
