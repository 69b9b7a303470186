// Turns asynchronous signals into ordinary calls on a thread of its own: the
// signals are blocked and a waiting thread collects them with sigwait.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

// Register handlers, then start() from the thread whose later children are
// to have the signals blocked; stop() (or the destructor) ends the waiting
// thread. Not restartable. SIGWINCH is the wake-up signal and never carries
// a handler.
class SignalHandlerThread {
 public:
  using Handler = std::function<void(int)>;

  SignalHandlerThread() = default;
  SignalHandlerThread(const SignalHandlerThread&) = delete;
  SignalHandlerThread& operator=(const SignalHandlerThread&) = delete;
  // Stops the thread when it runs.
  ~SignalHandlerThread();

  // Replaces the signal's handler; ignored for SIGWINCH and once started.
  void addHandler(int signal, Handler handler);
  // Ignored for SIGWINCH and once started.
  void removeHandler(int signal);

  // Blocks, in the calling thread, the registered signals 1 to 32 and
  // SIGWINCH, then starts the waiting thread, which calls each handler with
  // its signal number. Aborts (internal check) when called twice.
  void start();
  // Returns after the waiting thread has ended; no-op when never started.
  void stop();

  bool running() const { return running_.load(); }

 private:
  void run();
  sigset_t signalSet() const;

  std::thread thread_;
  std::map<int, Handler> handlers_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
};
