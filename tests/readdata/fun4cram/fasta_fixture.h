// Synthetic FASTA references with their .fai for the reference-cache tests:
// every base is a function of its contig's seed and position, so any range
// can be checked without keeping the sequence.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The upper-case base at position i of the contig with this seed.
inline char syntheticBase(uint32_t seed, uint64_t i) {
  uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull ^ (uint64_t{seed} << 32 | seed);
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 32;
  return "ACGTACGTACGTACGN"[x & 15];
}

inline std::string syntheticBases(uint32_t seed, uint64_t start, uint64_t end) {
  std::string s(end - start, '\0');
  for (uint64_t i = start; i < end; ++i) s[i - start] = syntheticBase(seed, i);
  return s;
}

struct FastaContig {
  std::string name;
  uint64_t length = 0;
  uint32_t seed = 1;
  bool lower = false;       // written in lower case
  uint64_t written = ~0ull;  // fewer bases than the .fai promises: a truncated file
};

// Writes path and path.fai, lineWidth bases per line.
inline void writeFasta(const std::string& path, const std::vector<FastaContig>& contigs, int lineWidth = 60) {
  FILE* fa = fopen(path.c_str(), "wb");
  FILE* fai = fopen((path + ".fai").c_str(), "wb");
  uint64_t offset = 0;
  std::string line;
  for (const FastaContig& c : contigs) {
    const std::string head = ">" + c.name + "\n";
    fputs(head.c_str(), fa);
    offset += head.size();
    fprintf(fai, "%s\t%llu\t%llu\t%d\t%d\n", c.name.c_str(), static_cast<unsigned long long>(c.length),
            static_cast<unsigned long long>(offset), lineWidth, lineWidth + 1);
    const uint64_t written = c.written < c.length ? c.written : c.length;
    for (uint64_t i = 0; i < written; i += static_cast<uint64_t>(lineWidth)) {
      const uint64_t n = written - i < static_cast<uint64_t>(lineWidth) ? written - i : lineWidth;
      line.resize(n);
      for (uint64_t k = 0; k < n; ++k) {
        char b = syntheticBase(c.seed, i + k);
        line[k] = c.lower ? static_cast<char>(b | 0x20) : b;
      }
      line += '\n';
      fwrite(line.data(), 1, line.size(), fa);
      offset += line.size();
    }
  }
  fclose(fa);
  fclose(fai);
}
