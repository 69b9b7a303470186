// libFuzzer target for the raw annotation accumulators of joint genotyping:
// the first byte picks an allele map, the rest is one INFO value text fed to
// every accumulator kind, which is then formatted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "algo/annotator/raw_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<int> amap;
  for (int i = 0; i < (data[0] & 7); ++i) amap.push_back((data[0] >> 3) % 4 - 1 + i);
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t len = size - 1;
  MedianRawData median("M");
  SumRawData sum("S");
  ASSumRawData<double> realSums("D", 1 + (data[0] & 1));
  ASSumRawData<int32_t> intSums("I", 2);
  ASKVRawData<int, int> histograms("H");
  Annotator::RawData* all[] = {&median, &sum, &realSums, &intSums, &histograms};
  std::string key, value;
  for (Annotator::RawData* raw : all) {
    (void)raw->accumulate(amap, text, len);
    (void)raw->accumulate(amap, text, len);
    (void)raw->format(key, value);
  }
  return 0;
}
