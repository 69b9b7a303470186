// libFuzzer target for CNV's panel-of-normals reader: the input is a panel
// file (seed with small panels: variable-length strings as written now and by
// h5py, and fixed-length strings with a checksum as written for a while).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "algo/copynumber/panel_of_normals.h"
#include "fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzFile(data, size, ".h5");
  try {
    PanelOfNormals panel(path.c_str());
  } catch (const std::exception&) {
  }
  unlink(path.c_str());
  return 0;
}
