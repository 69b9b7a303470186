#include "base/error_report.h"

#include <atomic>
#include <cstdio>

#include "base/exception.h"

namespace {

constexpr const char* kFrame =
    "$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$";

std::atomic<long> levelDelta{0};

// The report in progress is the calling thread's own: a fatal report now
// throws in the thread that made it, so another thread's report must not
// change its level.
struct OpenReport {
  long level = 0;
  char routine[64] = "";
  char message[256] = "";
};
thread_local OpenReport current;

bool silent() { return current.level < -1; }
bool fatal() { return current.level >= 2; }

void endIfLast(char flag) {
  if (flag == '.') finishErrorReport();
}

}  // namespace

void reportError(const char* routine, long number, long level, const char* message, char flag) {
  if (level <= -1001) {
    levelDelta.store(level + 10000, std::memory_order_relaxed);
    return;
  }
  current.level = level + levelDelta.load(std::memory_order_relaxed);
  snprintf(current.routine, sizeof current.routine, "%s", routine);
  snprintf(current.message, sizeof current.message, "%s", message);
  if (silent()) {
    endIfLast(flag);
    return;
  }
  fprintf(stderr, " \n%s\n SUBPROGRAM %s REPORTS ERROR NO. %4ld\n", kFrame, routine, number);
  if (fatal()) {
    fprintf(stderr, errorFormat("%s \n"), message);
  } else {
    fprintf(stderr, "%s \n", message);
  }
  endIfLast(flag);
}

void reportErrorMore(const char* text, char flag) {
  if (!silent()) {
    if (fatal()) {
      fprintf(stderr, errorFormat("%s \n"), text);
    } else {
      fprintf(stderr, "%s \n", text);
    }
  }
  endIfLast(flag);
}

void reportIntValue(const char* label, long value, char flag) {
  if (!silent()) {
    if (fatal()) {
      fprintf(stderr, errorFormat("%s = %5ld\n"), label, value);
    } else {
      fprintf(stderr, "\t%s = %5ld\n", label, value);
    }
  }
  endIfLast(flag);
}

void reportRealValue(const char* label, char flag, double value) {
  if (!silent()) {
    if (fatal()) {
      fprintf(stderr, errorFormat("%s\t = %g \n"), label, value);
    } else {
      fprintf(stderr, "%s\t = %g \n", label, value);
    }
  }
  endIfLast(flag);
}

void reportErrorWithInt(const char* routine, long number, long level, const char* message,
                        const char* label, long value, char flag) {
  reportError(routine, number, level, message, ',');
  reportIntValue(label, value, flag);
}

void reportErrorWithReal(const char* routine, long number, long level, const char* message,
                         const char* label, char flag, double value) {
  reportError(routine, number, level, message, ',');
  reportRealValue(label, flag, value);
}

void finishErrorReport() {
  if (silent()) return;
  fprintf(stderr, "%s\n \n", kFrame);
  // A fatal report is a failure of the caller: it must not end the process
  // as if the run had succeeded.
  if (fatal()) {
    throw RuntimeError(formatErrorMessage("%s: %s\n", current.routine, current.message));
  }
}

void setErrorLevelDelta(long delta) { reportError(" ", 0, delta - 10000, " ", ' '); }
