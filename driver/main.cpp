#include "base/crash_handler.h"
#include "base/failure_cleanup.h"
#include "driver/driver_main.h"

int main(int argc, char** argv) {
  installCrashHandlers();
  removeFilesOnTermination();
  return driverMain(argc, argv);
}
