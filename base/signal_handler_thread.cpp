/*
 * Collects blocked signals with sigwait on one thread and passes them to the registered functions.
 * The handler map needs no lock, because running_ is set first in start(), is not reset and turns
 * later changes away. stop() raises stop_ before it sends SIGWINCH, so the woken loop finds the
 * flag set.
 */
#include "base/signal_handler_thread.h"

#include <pthread.h>
#include <signal.h>

#include <cassert>

namespace {

void ignoreWakeUp(int) {}

}  // namespace

SignalHandlerThread::~SignalHandlerThread() { stop(); }

void SignalHandlerThread::addHandler(int signal, Handler handler) {
  if (signal == SIGWINCH || running_.load()) return;
  handlers_[signal] = std::move(handler);
}

void SignalHandlerThread::removeHandler(int signal) {
  if (signal == SIGWINCH || running_.load()) return;
  handlers_.erase(signal);
}

sigset_t SignalHandlerThread::signalSet() const {
  sigset_t set;
  sigemptyset(&set);
  for (const auto& [signal, handler] : handlers_)
    if (signal >= 1 && signal <= 32) sigaddset(&set, signal);
  sigaddset(&set, SIGWINCH);
  return set;
}

void SignalHandlerThread::start() {
  const bool running = running_.exchange(true);
  assert(!running);
  (void)running;
  const sigset_t set = signalSet();
  // Done before the thread is created: the thread inherits this mask, and sigwait needs its
  // signals blocked.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = std::thread(&SignalHandlerThread::run, this);
}

void SignalHandlerThread::stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  // Aimed at the waiting thread: a thread that does not block SIGWINCH could
  // otherwise take a process-directed signal and leave the waiter asleep.
  pthread_kill(thread_.native_handle(), SIGWINCH);
  thread_.join();
}

void SignalHandlerThread::run() {
  const sigset_t set = signalSet();
  struct sigaction action {};
  // SIGWINCH is ignored by default, and POSIX leaves open whether a blocked signal that is ignored
  // stays pending for sigwait; with a function installed it does.
  action.sa_handler = ignoreWakeUp;
  sigemptyset(&action.sa_mask);
  sigaction(SIGWINCH, &action, nullptr);
  while (!stop_.load()) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    const auto it = handlers_.find(signal);
    if (it != handlers_.end()) it->second(signal);
  }
}
