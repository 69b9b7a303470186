// One heterozygous site of one sample: where it is and the reads on each side.
#pragma once

#include <cstdint>
#include <string>

struct HetSiteCount {
  std::string contig;
  uint32_t position = 0;  // 0-based
  int refCount = 0;       // reads showing the reference base
  int otherCount = 0;     // reads showing any other of A, C, G, T
};
