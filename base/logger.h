// Tagged loggers writing timestamped lines to standard error through one
// process-wide engine.
#pragma once

#include <cstdio>

// Levels: a message is written when the logger's level is at least its level.
enum LogLevel : unsigned {
  kLogError = 0,
  kLogWarn = 1,
  kLogInfo = 2,
  kLogDebug = 3,
  kLogTrace = 4,
};

// One static object per source unit that logs, named by a tag. Constructed by
// static initialisers, so the engine exists before any other thread does.
class Logger {
 public:
  class Engine {
   public:
    virtual ~Engine();
    // Writes one line: time, tag, level name, message.
    virtual void log(unsigned level, const char* message, const char* tag) = 0;
  };

  // tag: a static string naming the unit, not copied. A null tag reports the
  // mistake once on standard error and gives a logger that never writes.
  explicit Logger(const char* tag);

  // Hands the message to the engine when level is at most the logger's level.
  // Callers format the message beforehand.
  void log(unsigned level, const char* message) const;

  int level() const { return level_; }
  const char* tag() const { return tag_; }

 private:
  int level_;
  Engine* engine_;  // process-wide, not owned; null: never writes
  const char* tag_;
};

// Holds standard error's stream lock while a diagnostic line or block is
// written by several calls, so another thread's line (the driver's progress)
// cannot split it. Only stdio writes may happen while it is held.
class StderrLineLock {
 public:
  StderrLineLock() { flockfile(stderr); }
  ~StderrLineLock() { funlockfile(stderr); }
  StderrLineLock(const StderrLineLock&) = delete;
  StderrLineLock& operator=(const StderrLineLock&) = delete;
};
