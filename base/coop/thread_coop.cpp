#include "base/coop/thread_coop.h"

#include <sched.h>

#include <cassert>
#include <chrono>
#include <exception>
#include <system_error>

#include "base/profile_timer.h"

namespace {

// Shared by every pool the thread touches.
thread_local int nested = -1;
thread_local int threadIndex = -1;

// Bound of one untimed wait; the wait is then repeated.
constexpr std::chrono::nanoseconds kLongestWait{3600000000000LL};

}  // namespace

thread_coop::thread_coop(ProfileTimer* idleTimer) : idleTimer_(idleTimer) {}

thread_coop::~thread_coop() = default;

void thread_coop::spawn(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++active_;
  int index = static_cast<int>(threads_.size());
  try {
    threads_.emplace_back(&thread_coop::worker, this, std::move(fn), index);
  } catch (const std::system_error& e) {
    // No worker will leave for it: join() would wait for good.
    --active_;
    throw ThreadStartError(e.code(), "Cannot start a thread (run with fewer threads or a higher limit on processes)");
  } catch (...) {
    --active_;
    throw;
  }
}

std::future<void> thread_coop::submit(std::function<void()> fn) {
  CoopTask task(std::move(fn));
  std::future<void> result = task.promise_.get_future();
  enqueue(std::move(task));
  return result;
}

void thread_coop::enqueue(CoopTask&& task) {
  int level = nested >= 0 ? nested : -nested - 1;
  // A task running at the deepest level must not submit.
  assert(level < (int)taskq_.size());
  std::list<CoopTask> node;
  node.push_back(std::move(task));  // allocate outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  for (int l = level; l >= 0; --l) {
    if (taskq_[l].waiters != 0) {
      taskq_[l].wake.notify_one();
      break;
    }
  }
  taskq_[level].tasks.splice(taskq_[level].tasks.end(), node);
}

bool thread_coop::dequeue(std::list<CoopTask>& out, int32_t timeoutMs) {
  assert(nested >= 0);
  // A task at the deepest level may wait too; nothing can be queued below it.
  if (nested >= kLevels) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (int l = kLevels - 1; l >= nested; --l) {
      std::list<CoopTask>& q = taskq_[l].tasks;
      if (!q.empty()) {
        out.splice(out.end(), q, q.begin());
        return true;
      }
    }
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
    // Queued tasks are always taken first, so workers drain before they leave.
    if (active_ < 1) return false;

    Level& own = taskq_[nested];
    ThreadTimes before;
    if (idleTimer_) sampleThreadTimes(before);
    ++own.waiters;
    if (timeoutMs >= 0)
      own.wake.wait_until(lock, deadline);
    else
      own.wake.wait_for(lock, kLongestWait);
    --own.waiters;
    if (idleTimer_) {
      ThreadTimes after;
      sampleThreadTimes(after);
      idleTimer_->add(before, after);
    }
  }
}

void thread_coop::runTasks(int32_t timeoutMs) {
  if (nested < 0) {
    sched_yield();
    return;
  }
  std::list<CoopTask> taken;  // the task's own node, spliced out of its level
  while (dequeue(taken, timeoutMs)) runTaken(taken);
}

bool thread_coop::runOneTask() {
  if (nested < 0) return false;
  std::list<CoopTask> taken;
  if (!dequeue(taken, 0)) return false;
  runTaken(taken);
  return true;
}

void thread_coop::runTaken(std::list<CoopTask>& taken) {
  CoopTask& task = taken.front();
  ++nested;
  // A failure belongs to whoever waits on the task, not to the thread that
  // happened to run it.
  std::exception_ptr failure;
  try {
    task.fn_();
  } catch (...) {
    failure = std::current_exception();
  }
  // Release the captures before the waiter resumes: it may free what they use.
  task.fn_ = nullptr;
  if (failure)
    task.promise_.set_exception(failure);
  else
    task.promise_.set_value();
  taken.clear();
  --nested;
}

void thread_coop::leaveLocked() {
  if (--active_ <= 0) {
    for (Level& level : taskq_) level.wake.notify_all();
  }
}

void thread_coop::worker(std::function<void()> fn, int index) {
  nested = 0;
  threadIndex = index;
  fn();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    leaveLocked();
  }
  runTasks(-1);
}

void thread_coop::join() {
  sched_yield();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    leaveLocked();
  }
  // Workers only leave once active_ has reached zero, so the list is stable.
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  ++active_;
}

void prioritize() {
  assert(nested < 0);
  --nested;
}

int coopThreadIndex() { return threadIndex; }
int* coopThreadIndexAddress() { return &threadIndex; }
int* coopNestedAddress() { return &nested; }

int thread_coop::threadCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(threads_.size());
}

void waitForTasks(std::vector<std::future<void>>& tasks, std::exception_ptr& error) {
  for (std::future<void>& t : tasks) {
    try {
      t.get();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
}

void waitForAll(std::vector<std::future<void>>& tasks) {
  std::exception_ptr error;
  waitForTasks(tasks, error);
  if (error) std::rethrow_exception(error);
}
