// libFuzzer target for the score-info reader: the input's lines are split as
// the VCF reader splits them and parsed as one chunk of score-info records.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "algo/dedup/score_info.h"
#include "readdata/vcf_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::list<std::string> lines;
  std::list<VCFCacheEvent> storage;
  std::vector<VCFCacheEvent*> events;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string& line = lines.emplace_back(text, at, nl - at);
    at = nl + 1;
    if (line.empty() || line[0] == '#') continue;
    VCFCacheEvent& e = storage.emplace_back();
    if (e.parse(line.data()) != 0) {
      storage.pop_back();
      continue;
    }
    events.push_back(&e);
  }
  ScoreInfoTaskData chunk;
  parseScoreInfoChunk(events.data(), 0, events.size(), chunk);
  return 0;
}
