#include "driver/unbuilt_services.h"

#include <cstdio>

void printCramReadOptions(int, char**) {
  fprintf(stderr, "CRAM read options are not available: this build has no CRAM support\n");
}

void printCramWriteOptions(int, char**) {
  fprintf(stderr, "CRAM write options are not available: this build has no CRAM support\n");
}
