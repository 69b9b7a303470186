// libFuzzer target for TNcnv's tumour het-site file reader and the sort of
// its sites: the input is a het file, read against reference contigs c1, c2
// and 20.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "algo/copynumber/allelic_fraction.h"
#include "algo/copynumber/het_site_count.h"
#include "fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzFile(data, size, ".het");
  static const ContigRanks contigs{{"c1", 0}, {"c2", 1}, {"20", 2}};
  try {
    AllelicFraction model;
    model.setInputSites(readHetPileup(path, &contigs));
    model.sortHetSites();
    model.buildSiteRecords();
  } catch (const std::exception&) {
  }
  unlink(path.c_str());
  return 0;
}
