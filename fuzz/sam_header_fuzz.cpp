// Fuzz target for the input header merge: the data is cut at the first NUL
// byte into a --replace_rg option text and header texts separated by \x01;
// every text gets the same two-contig reference list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/read_group_modifier.h"
#include "readdata/sam_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string all(reinterpret_cast<const char*>(data), size);
  const size_t nul = all.find('\0');
  std::string option = nul == std::string::npos ? std::string() : all.substr(0, nul);
  std::string rest = nul == std::string::npos ? all : all.substr(nul + 1);
  std::vector<std::string> texts;
  size_t p = 0;
  while (texts.size() < 4) {
    size_t q = rest.find('\x01', p);
    texts.push_back(rest.substr(p, q == std::string::npos ? std::string::npos : q - p));
    if (q == std::string::npos) break;
    p = q + 1;
  }
  char c1[] = "c1", c2[] = "c2";
  char* names[] = {c1, c2};
  uint32_t lens[] = {1000, 2000};
  std::vector<BamHeader> raws(texts.size());
  std::vector<SamHeaderSource> sources;
  for (size_t i = 0; i < texts.size(); ++i) {
    raws[i] = BamHeader{static_cast<int32_t>(i % 3), names, lens, static_cast<uint32_t>(texts[i].size()),
                        texts[i].data()};
    sources.push_back({"in" + std::to_string(i), &raws[i]});
  }
  try {
    std::vector<ReadHeaderModifier*> modifiers;
    ReadGroupModifier modifier(option.c_str(), 0);
    if (!option.empty()) modifiers.push_back(&modifier);
    SamHeader merged(sources, modifiers, static_cast<int>(size & 1));
    std::vector<Contig> ref{{"c2", 0, 2000}, {"c1", 0, 1000}};
    (void)checkContigOrder(merged, ref, false);
    (void)orderContigsByInputs(merged);
  } catch (const Exception&) {
  }
  return 0;
}
