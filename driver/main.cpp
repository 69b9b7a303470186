#include "base/crash_handler.h"
#include "base/failure_cleanup.h"
#include "base/library_threads.h"
#include "driver/driver_main.h"

QV_LIBRARY_THREAD_DEFAULTS

int main(int argc, char** argv) {
  installCrashHandlers();
  removeFilesOnTermination();
  return driverMain(argc, argv);
}
