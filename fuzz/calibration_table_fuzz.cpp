// libFuzzer target for the calibration-table reader: the input is a table
// file, loaded raw-only and then with its apply tables built.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>

#include "algo/qcal/read_qual_cal.h"
#include "fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzFile(data, size, ".table");
  for (bool rawOnly : {true, false}) {
    try {
      ReadQualCal table(path, rawOnly);
      table.loadTable(false);
    } catch (const std::exception&) {
    }
  }
  unlink(path.c_str());
  return 0;
}
