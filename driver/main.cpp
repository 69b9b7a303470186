#include "base/crash_handler.h"
#include "driver/driver_main.h"

int main(int argc, char** argv) {
  installCrashHandlers();
  return driverMain(argc, argv);
}
