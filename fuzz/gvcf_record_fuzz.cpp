// libFuzzer target for the GVCF record as joint genotyping reads it: each
// line split as the VCF reader splits it, its alleles parsed, and its INFO
// pairs and FORMAT keys with the sample's values walked.
#include <cstddef>
#include <cstdint>
#include <string>

#include "algo/vcall/gvcftyper/gvcftyper.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_field_iterator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  GVCFInputSite site;
  size_t sum = 0;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.empty() || line[0] == '#') continue;
    VCFCacheEvent e;
    if (e.parse(line.data()) != 0) continue;
    site.parse(&e, true);
    sum += static_cast<size_t>(site.nonRefNumber());
    for (int col : {-1, 0}) {
      if (col == 0 && e.columnCount < 8) break;
      for (VCFFieldIterator it(&e, col); it.state >= 0; it.next()) sum += static_cast<size_t>(it.valueLength);
    }
  }
  // Kept observable, so the walks are not optimised away.
  static volatile size_t sink = 0;
  sink = sink + sum;
  return 0;
}
