#include <cstdio>

#include "base/exception.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return 0;
}
