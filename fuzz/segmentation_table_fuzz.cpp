// libFuzzer target for the tumor segmentation table reader (TNfilter's
// germline filter): the input is a table file read for sample TUMOR.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>

#include "algo/onco/tnfilter/tn_filter_tables.h"
#include "fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzFile(data, size, ".table");
  try {
    (void)readSegmentationTable(path, "TUMOR");
  } catch (const std::exception&) {
  }
  unlink(path.c_str());
  return 0;
}
