/*
 * Exercises a pool whose workers run queued tasks while they wait for others. spawn() starts a
 * worker with its own function, submit() queues a task at the caller's nesting level and returns a
 * future, and runTasks() lets a worker run queued tasks at its own level or deeper. The tests read
 * the per-thread level through coopNestedAddress() and use join() as the point after which plain
 * locals written by workers may be read. The last parts run a large task tree on several workers
 * and check the level assertions.
 */
#include "base/coop/thread_coop.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "base/profile_timer.h"

namespace {

// Records the order in which tasks start.
struct Order {
  std::mutex mutex;
  std::vector<std::string> seen;
  // The returned closure keeps a pointer to this Order, so the Order has to outlive every task
  // made from it.
  std::function<void()> task(const std::string& name) {
    return [this, name] {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(name);
    };
  }
};

TEST(ThreadCoop, DeeperLevelFirstThenSubmissionOrder) {
  thread_coop pool;
  // Holds the single worker back until all three tasks are queued, so the order they run in
  // depends on the queues and not on timing.
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  // The only worker serves nothing until everything is queued.
  pool.spawn([started] { started.wait(); });

  Order order;
  std::vector<std::future<void>> futures;
  futures.push_back(pool.submit(order.task("level0-first")));
  futures.push_back(pool.submit(order.task("level0-second")));
  int prioritizedLevel = 0;
  // A separate thread, because prioritize() changes the level of the thread that calls it; the
  // main thread keeps its own. The unlocked push into futures is fine because output.join() comes
  // before the next use.
  std::thread output([&] {
    prioritize();
    prioritizedLevel = *coopNestedAddress();
    futures.push_back(pool.submit(order.task("level1")));
    pool.runTasks(-1);  // not a worker: runs nothing
  });
  output.join();
  EXPECT_EQ(prioritizedLevel, -2);
  // The future is still pending, which shows that runTasks(-1) on a thread outside the pool ran
  // nothing.
  EXPECT_EQ(futures.back().wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // Must come before join(): the worker is still blocked on this promise and would never finish.
  go.set_value();
  pool.join();
  for (auto& f : futures) f.get();
  EXPECT_EQ(order.seen, (std::vector<std::string>{"level1", "level0-first", "level0-second"}));
}

TEST(ThreadCoop, RunOneTaskRunsTheOldestOnly) {
  thread_coop pool;
  Order order;
  std::vector<std::future<void>> futures;
  std::vector<bool> ran;
  // With one worker nobody else can take a task, so the three results depend on this thread alone.
  pool.spawn([&] {
    futures.push_back(pool.submit(order.task("first")));
    futures.push_back(pool.submit(order.task("second")));
    ran.push_back(pool.runOneTask());
    ran.push_back(pool.runOneTask());
    ran.push_back(pool.runOneTask());  // nothing left
  });
  pool.join();
  EXPECT_EQ(ran, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(order.seen, (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(pool.runOneTask());  // not a worker
}

TEST(ThreadCoop, WaitingTaskLeavesShallowerTasksAlone) {
  thread_coop pool;
  std::atomic<bool> laterRan{false};
  // The starting values are the failing ones, so the checks below cannot pass if the first task
  // never runs.
  bool laterRanInside = true, deepRanInside = false;
  int levelInside = -1, levelOfDeep = -1;
  pool.spawn([&] {
    auto first = pool.submit([&] {
      levelInside = *coopNestedAddress();
      pool.runTasks(0);  // "later" is queued one level up: left alone
      laterRanInside = laterRan.load();
      auto deep = pool.submit([&] { levelOfDeep = *coopNestedAddress(); });
      pool.runTasks(0);
      deepRanInside = deep.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      deep.get();
    });
    // The single worker is still busy submitting, so "first" cannot start until runTasks(0) below,
    // and by then this task is queued too.
    auto later = pool.submit([&] { laterRan = true; });
    // Runs "first" as the older task. Inside it the level is 1, so its runTasks(0) skips "later"
    // at level 0 but runs "deep", which sees level 2. "later" gets its turn after "first" returns.
    pool.runTasks(0);
    first.get();
    later.get();
  });
  pool.join();
  EXPECT_EQ(levelInside, 1);
  EXPECT_FALSE(laterRanInside);
  EXPECT_TRUE(deepRanInside);
  EXPECT_EQ(levelOfDeep, 2);
  EXPECT_TRUE(laterRan);
}

TEST(ThreadCoop, NonWorkerRunsNothingAndUnrunTasksBreakTheirPromise) {
  std::future<void> f;
  bool ran = false;
  {
    // No worker is ever spawned, and the inner scope destroys the pool with the task still queued.
    // That breaks the promise, and f, declared outside, is left to report it.
    thread_coop pool;
    f = pool.submit([&] { ran = true; });
    pool.runTasks(0);
    pool.runTasks(-1);
    EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  }
  EXPECT_FALSE(ran);
  try {
    f.get();
    FAIL() << "a task never run reported success";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
}

TEST(ThreadCoop, JoinDrainsQueuesBeforeWorkersLeave) {
  thread_coop pool;
  // The workers' own functions return at once, so the 1000 tasks depend on workers serving the
  // queues before they leave.
  pool.spawn([] {});
  pool.spawn([] {});
  std::atomic<int> done{0};
  std::vector<std::future<void>> futures;
  for (int i = 0; i < 1000; ++i) futures.push_back(pool.submit([&] { ++done; }));
  pool.join();
  EXPECT_EQ(done.load(), 1000);
  // A zero wait suffices: once join() has returned, each future must already be ready.
  for (auto& f : futures) EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

TEST(ThreadCoop, ThreadIndexesRestartAfterJoin) {
  EXPECT_EQ(coopThreadIndex(), -1);
  thread_coop pool;
  // The same pool serves both rounds; if numbering carried on, the second would see 3, 4, 5.
  for (int round = 0; round < 2; ++round) {
    std::mutex mutex;
    std::set<int> indexes;
    for (int i = 0; i < 3; ++i) {
      pool.spawn([&] {
        std::lock_guard<std::mutex> lock(mutex);
        indexes.insert(coopThreadIndex());
      });
    }
    pool.join();
    EXPECT_EQ(indexes, (std::set<int>{0, 1, 2})) << "round " << round;
  }
}

TEST(ThreadCoop, ThrowingTaskFailsItsFutureNotItsRunner) {
  thread_coop pool;
  bool workerFinished = false;
  std::string message;
  bool badCall = false;
  pool.spawn([&] {
    auto throws = pool.submit([] { throw RuntimeError("Error: task failed\n"); });
    auto empty = pool.submit(std::function<void()>());
    auto fine = pool.submit([] {});
    // Has to precede the get() calls: this is the only worker, so blocking on a future first would
    // leave nobody to run the tasks. Exceptions end up in the futures and do not escape from here.
    pool.runTasks(0);
    try {
      throws.get();
    } catch (const RuntimeError& e) {
      message = e.what();
    }
    try {
      empty.get();
    } catch (const std::bad_function_call&) {
      badCall = true;
    }
    // Queued after the two failing tasks, so it proves the runner carried on past them.
    fine.get();
    workerFinished = true;
  });
  pool.join();
  EXPECT_TRUE(workerFinished);
  EXPECT_EQ(message, "Error: task failed\n");
  EXPECT_TRUE(badCall);
}

TEST(ThreadCoop, IdleTimerCountsWaits) {
  ProfileTimer* idle = getTimer("ThreadCoopTest.idle");
  {
    thread_coop pool(idle);
    // Nothing is ever queued: the worker waits out the timeout.
    pool.spawn([&] { pool.runTasks(20); });
    pool.join();
  }
  EXPECT_GE(idle->calls_.load(), 1u);
  EXPECT_GT(idle->real_.load(), 0u);
  removeTimer("ThreadCoopTest.idle");
}

// A tree of tasks over all eight levels; each inner task waits the cooperative
// way: submit, run what is ready, then wait on each future.
constexpr std::array<int, thread_coop::kLevels> kFanout = {5, 5, 5, 5, 4, 4, 4, 2};

// The counters are atomic because run() executes on several workers at once.
struct Tree {
  thread_coop& pool;
  std::atomic<long> tasks{0};
  std::atomic<long> leaves{0};
  std::atomic<long> misplaced{0};

  void run(int level) {
    ++tasks;
    // Whoever runs a task waits at the task's level or shallower.
    int runnerLevel = *coopNestedAddress() - 1;
    // A level 0 task run from a spawned function sees nesting 1, which gives runnerLevel 0. A
    // negative thread index would mean that a thread outside the pool ran the task.
    if (runnerLevel < 0 || runnerLevel > level || coopThreadIndex() < 0) ++misplaced;
    if (level + 1 == thread_coop::kLevels) {
      pool.runTasks(1);  // nothing can be deeper: returns at once
      ++leaves;
      return;
    }
    submitChildren(level + 1, 0, 1);
  }
  // Submits the children of this node at the given level (share k of n).
  void submitChildren(int level, int share, int shares) {
    std::vector<std::future<void>> children;
    // Shares interleave: with 4 workers and 5 children at level 0, share 0 submits children 0 and
    // 4 and the others one each. Inner nodes use share 0 of 1 and submit them all.
    for (int i = share; i < kFanout[level]; i += shares)
      children.push_back(pool.submit([this, level] { run(level); }));
    // Runs queued work before blocking. If every worker went straight to get(), nobody would be
    // left to run the children.
    pool.runTasks(0);
    for (auto& f : children) f.get();
  }
};

TEST(ThreadCoop, NestedTasksFinishOnTwoAndFourWorkers) {
  long expectedTasks = 0, width = 1;
  // width becomes the node count of each level in turn: 5, 25, 125, 625, 2500, 10000, 40000,
  // 80000. Their sum is 133280 tasks, and the final width is the number of leaves.
  for (int f : kFanout) expectedTasks += (width *= f);
  ASSERT_GE(expectedTasks, 100000);
  for (int workers : {2, 4}) {
    thread_coop pool;
    Tree tree{pool};
    for (int w = 0; w < workers; ++w) pool.spawn([&tree, w, workers] { tree.submitChildren(0, w, workers); });
    pool.join();
    EXPECT_EQ(tree.tasks.load(), expectedTasks) << workers << " workers";
    EXPECT_EQ(tree.leaves.load(), width) << workers << " workers";
    EXPECT_EQ(tree.misplaced.load(), 0) << workers << " workers";
  }
}

TEST(ThreadCoopDeathTest, LevelRulesAreChecked) {
  // This style runs the test program afresh for the dying child, which suits statements that start
  // threads better than a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A worker's level starts at 0, so prioritize() on it fails the "nested < 0" check.
  EXPECT_DEATH(
      {
        thread_coop pool;
        pool.spawn([] { prioritize(); });
        pool.join();
      },
      "prioritize.*nested < 0");
  // Eight steps down leave a non-worker with no level to submit at.
  EXPECT_DEATH(
      {
        thread_coop pool;
        for (int i = 0; i < thread_coop::kLevels; ++i) prioritize();
        pool.submit([] {});
      },
      "enqueue.*level < ");
}

}  // namespace
