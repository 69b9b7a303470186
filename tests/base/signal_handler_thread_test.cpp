#include "base/signal_handler_thread.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// The scenario runs in a fresh single-threaded child (death-test style
// "threadsafe"): a process-directed signal may go to any thread that does not
// block it, and in the child that is none but the waiting thread.
void signalScenario() {
  std::mutex mutex;
  std::condition_variable cv;
  int seen = 0;
  bool otherThread = false;
  bool winch = false;
  const std::thread::id self = std::this_thread::get_id();
  SignalHandlerThread signals;
  signals.addHandler(SIGWINCH, [&](int) { winch = true; });
  signals.addHandler(SIGUSR2, [](int) {});
  signals.removeHandler(SIGUSR2);
  signals.addHandler(SIGUSR1, [&](int signal) {
    std::lock_guard<std::mutex> lock(mutex);
    seen = signal;
    otherThread = std::this_thread::get_id() != self;
    cv.notify_all();
  });
  signals.start();
  signals.addHandler(SIGUSR2, [](int) {});  // too late: ignored
  sigset_t blocked;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  const bool maskOk = sigismember(&blocked, SIGUSR1) && sigismember(&blocked, SIGWINCH) &&
                      !sigismember(&blocked, SIGUSR2);
  kill(getpid(), SIGUSR1);
  bool handled;
  {
    std::unique_lock<std::mutex> lock(mutex);
    handled = cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen != 0; });
  }
  kill(getpid(), SIGWINCH);  // the wake-up signal carries no handler
  signals.stop();
  signals.stop();  // a second stop is harmless
  std::fprintf(stderr, "mask=%d handled=%d signal=%d other=%d winch=%d running=%d\n", maskOk, handled,
               seen, otherThread, winch, signals.running());
  std::exit(0);
}

TEST(SignalHandlerThread, HandlesSignalsOnTheWaitingThreadAndStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char expected[128];
  std::snprintf(expected, sizeof expected, "mask=1 handled=1 signal=%d other=1 winch=0 running=1", SIGUSR1);
  EXPECT_EXIT(signalScenario(), testing::ExitedWithCode(0), expected);
}

TEST(SignalHandlerThread, StopWithoutStartAndDeathOnSecondStart) {
  {
    SignalHandlerThread idle;
    idle.stop();
    EXPECT_FALSE(idle.running());
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        SignalHandlerThread signals;
        signals.start();
        signals.stop();
        signals.start();
      },
      "!running");
}

}  // namespace
