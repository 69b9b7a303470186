#include "base/logger.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace {

const char* const kLevelNames[] = {"ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};

const char* levelName(unsigned level) {
  return level < sizeof(kLevelNames) / sizeof(kLevelNames[0]) ? kLevelNames[level] : "?????";
}

// "%F/%T" local time and the microseconds of now.
int formatNow(char (&when)[80]) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm local;
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  if (strftime(when, sizeof(when), "%F/%T", &local) == 0) when[0] = '\0';
  return static_cast<int>(tv.tv_usec);
}

void writeLine(FILE* stream, const char* tag, const char* level, const char* message) {
  char when[80];
  int usec = formatNow(when);
  // One fprintf per line on a line-buffered stream keeps threads' lines whole.
  fprintf(stream, "%s.%06d %s %s:%s\n", when, usec, tag, level, message);
}

class StdioLoggerEngine : public Logger::Engine {
 public:
  explicit StdioLoggerEngine(FILE* stream) : stream_(stream) { setvbuf(stream_, nullptr, _IOLBF, 0); }
  ~StdioLoggerEngine() override { fflush(stream_); }

  void log(unsigned level, const char* message, const char* tag) override {
    writeLine(stream_, tag, levelName(level), message);
  }

  int level() const { return level_; }

 private:
  FILE* stream_;
  int level_ = kLogInfo;
};

// Created on first use and never deleted: loggers of other units may still
// write while static objects are destroyed at exit.
StdioLoggerEngine* processEngine() {
  static StdioLoggerEngine* engine = new StdioLoggerEngine(stderr);
  return engine;
}

}  // namespace

Logger::Engine::~Engine() = default;

Logger::Logger(const char* tag) : level_(kLogInfo), engine_(nullptr), tag_(tag) {
  if (tag) {
    StdioLoggerEngine* engine = processEngine();
    level_ = engine->level();
    engine_ = engine;
    return;
  }
  setvbuf(stderr, nullptr, _IOLBF, 0);
  writeLine(stderr, "INIT", levelName(kLogError), "Initial logger with NULL tag.");
  fflush(stderr);
}

void Logger::log(unsigned level, const char* message) const {
  if (engine_ && level_ >= 0 && static_cast<unsigned>(level_) >= level) engine_->log(level, message, tag_);
}
