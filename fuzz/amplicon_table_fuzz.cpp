// libFuzzer target for the amplicon table reader: the input is a table file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "algo/amplicon/amplicon_table.h"
#include "fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzFile(data, size, ".bed");
  try {
    std::vector<Amplicon> amplicons;
    AmpliconIndex index;
    (void)loadAmpliconTable(path.c_str(), amplicons, index);
  } catch (const std::exception&) {
  }
  unlink(path.c_str());
  return 0;
}
