// libFuzzer target for the orientation prior table reader (TNfilter's
// orientation filter): the input is a table file read for sample TUMOR, then
// the priors read are used once.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>

#include "algo/onco/orientation/orientation_bias_model.h"
#include "fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzFile(data, size, ".table");
  OrientationBiasModel model;
  try {
    model.readPriorTable(path, "TUMOR");
    model.initStateDistributions();
    (void)model.artifactPosterior("ACG", 'T', 3, 2, 20);
  } catch (const std::exception&) {
  }
  unlink(path.c_str());
  return 0;
}
