// libFuzzer target for the contamination table reader (TNfilter's
// contamination filter): the input is a table file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>

#include "algo/onco/tnfilter/tn_filter_tables.h"
#include "fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzFile(data, size, ".table");
  try {
    (void)readContaminationRows(path);
    (void)readContaminationTable(path);
  } catch (const std::exception&) {
  }
  unlink(path.c_str());
  return 0;
}
