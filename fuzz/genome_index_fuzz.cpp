// libFuzzer target for the genome-index loaders: the first byte picks .idx
// or .tbi (whose bytes are BGZF-compressed here, so the fuzzer works on the
// layout), the rest is the index file. A loaded index is queried per contig.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/bgzfhandle/bgzf_handle.h"
#include "readdata/iohandle/genome_index.h"
#include "readdata/linearindex/linear_index.h"
#include "readdata/tabix/tabix.h"

namespace {

const std::string& scratch() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/gindex_fuzz.XXXXXX";
    return std::string(mkdtemp(tmpl) ? tmpl : "/tmp");
  }();
  return dir;
}

bool spill(IOHandle* out, const uint8_t* data, size_t size) {
  if (out == nullptr) return false;
  bool ok = out->write(data, static_cast<int64_t>(size)) == static_cast<int64_t>(size);
  ok = out->close() == 0 && ok;
  delete out;
  return ok;
}

void exercise(GenomeIndex& index) {
  std::vector<GenomeIndex::Chunk> chunks;
  for (const Contig& c : index.contigs()) {
    GenomeIndex::ContigIndex* ci = index.getContigIndex(c.name);
    if (ci == nullptr) continue;
    for (uint32_t start : {0u, 100000u, 1u << 28, 0xFFFFFFF0u}) ci->query(start, start + 5000, chunks);
    index.releaseContigIndex(ci);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool tabix = data[0] & 1;
  GenomeIndex::Param param;
  param.lazyLoad = data[0] & 2;
  param.gvcf = data[0] & 4;
  std::string path = scratch() + (tabix ? "/x.vcf.gz" : "/x.vcf");
  if (!spill(openIOHandle(path.c_str(), "w"), data, 0)) return 0;
  std::string indexPath = path + (tabix ? ".tbi" : ".idx");
  IOHandle* out = openIOHandle(indexPath.c_str(), "w");
  if (tabix && out != nullptr) out = new BGZFHandle(out, -1);
  if (!spill(out, data + 1, size - 1)) return 0;
  std::unique_ptr<GenomeIndex> index(tabix ? static_cast<GenomeIndex*>(new Tabix(param))
                                            : new LinearIndex(param));
  // Messages on standard error are expected; the loader must only not crash.
  if (index->loadIndices(path.c_str())) {
    try {
      exercise(*index);
    } catch (const Exception&) {
    }
  }
  return 0;
}
