// The simulated reads the BAM benchmarks write: 150-base reads in coordinate
// order over two contigs of 200 Mb ("c1", "c2"), random bases and qualities,
// an NM tag and, optionally, RG g1/g2 alternating. Deterministic.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "readdata/bam_record.h"

class SyntheticReads {
 public:
  // Each read starts a random 0..maxStep-1 bases after the previous one.
  SyntheticReads(uint32_t maxStep, bool readGroups) : maxStep_(maxStep), readGroups_(readGroups) {}

  // Builds the next read into rec: 1, or 0 past the end of the second
  // contig, or -1 when the record cannot be built.
  int next(BamRecord* rec) {
    pos_ += static_cast<int32_t>(rng_() % maxStep_);
    if (pos_ > 199000000) {
      if (tid_ == 1) return 0;
      tid_ = 1;
      pos_ = 0;
    }
    for (auto& c : seq_) c = "ACGT"[rng_() & 3];
    for (auto& q : qual_) q = static_cast<uint8_t>(20 + rng_() % 20);
    const std::string name = "read" + std::to_string(k_);
    uint8_t aux[] = {'N', 'M', 'C', static_cast<uint8_t>(rng_() % 4),
                     'R', 'G', 'Z', 'g', static_cast<uint8_t>('1' + (k_ & 1)), 0};
    ++k_;
    const uint32_t cigar = 150u << 4;
    return bam1_build(rec, name.c_str(), static_cast<int>(name.size()), 0, tid_, pos_, pos_ + 150, 60, 1, &cigar,
                      -1, -1, 0, 150, seq_.data(), qual_.data(), readGroups_ ? sizeof aux : 4, aux) == 0
               ? 1
               : -1;
  }

 private:
  std::mt19937 rng_{7};
  uint32_t maxStep_;
  bool readGroups_;
  int64_t k_ = 0;
  int32_t pos_ = 0, tid_ = 0;
  std::string seq_ = std::string(150, 'A');
  std::vector<uint8_t> qual_ = std::vector<uint8_t>(150);
};
