// Synthetic reads for the active-locus scan's tests: reads over a window of
// reference bases, given as CIGAR texts, each owning its bases and qualities.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "readdata/read/read.h"
#include "readdata/sam_header.h"

namespace scan_test {

class ScanReads {
 public:
  // ref holds the bases of [start, start + ref.size()); not owned.
  ScanReads(const std::string& ref, uint32_t start) : ref_(ref), start_(start) {
    tumor.sampleIndex = 0;
    normal.sampleIndex = 1;
  }
  // A read at pos with a CIGAR text; its bases are the reference's (A where
  // the reference has none) with base b at reference position at (0: none);
  // insertions and clips hold T. Tumor reads take the group of sample 0,
  // others that of sample 1.
  Read& add(bool isTumor, uint32_t pos, const char* cigar, uint32_t at = 0, char b = 'G', uint8_t q = 30,
            uint8_t mapq = 60) {
    std::vector<uint32_t>& words = cigars_.emplace_back();
    std::string& seq = seqs_.emplace_back();
    uint32_t r = pos;
    for (const char* c = cigar; *c;) {
      char* end = nullptr;
      const uint32_t n = static_cast<uint32_t>(strtoul(c, &end, 10));
      const uint32_t op = static_cast<uint32_t>(std::string("MIDNSHP=X").find(*end));
      words.push_back(n << 4 | op);
      for (uint32_t k = 0; k < n; ++k) {
        if (op == 0) {
          seq.push_back(r == at ? b : (r >= start_ && r < start_ + ref_.size() ? ref_[r - start_] : 'A'));
          ++r;
        } else if (op == 1 || op == 4) {
          seq.push_back('T');
        } else if (op == 2) {
          ++r;
        }
      }
      c = end + 1;
    }
    std::vector<uint8_t>& qual = quals_.emplace_back(seq.size(), q);
    Read& read = reads_.emplace_back();
    read.name = "r";
    read.seq = seq.data();
    read.qual = qual.data();
    read.seqLen = static_cast<int32_t>(seq.size());
    read.mapq = mapq;
    read.pos = pos;
    read.end = r;
    read.cigar = words.data();
    read.nCigar = static_cast<int32_t>(words.size());
    read.readGroup = isTumor ? &tumor : &normal;
    list.push_back(&read);
    return read;
  }

  ReadGroupRecord tumor, normal;
  std::vector<Read*> list;  // the reads added since the last clear of list

 private:
  const std::string& ref_;
  uint32_t start_;
  std::deque<std::vector<uint32_t>> cigars_;
  std::deque<std::string> seqs_;
  std::deque<std::vector<uint8_t>> quals_;
  std::deque<Read> reads_;
};

}  // namespace scan_test
