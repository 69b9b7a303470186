/*
 * Installs the crash handlers and the clean-up on termination before driverMain runs, and ends
 * with status 1 if the signal thread can't start.
 */
#include <cstdio>
#include <system_error>

#include "base/crash_handler.h"
#include "base/failure_cleanup.h"
#include "base/library_threads.h"
#include "driver/driver_main.h"
#include "driver/run_resources.h"

QV_LIBRARY_THREAD_DEFAULTS

int main(int argc, char** argv) {
  installCrashHandlers();
  try {
    removeFilesOnTermination();
  } catch (const std::system_error& e) {
    fprintf(stderr, "%s\n", threadStartFailure("the signal thread", 0, e).c_str());
    return 1;
  }
  return driverMain(argc, argv);
}
