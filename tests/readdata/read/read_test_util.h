// Reads made from CIGAR text for the read-layer tests.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam_record.h"
#include "readdata/read/bam_read.h"

// Each number and letter pair becomes one word: the length sits above the low four bits, which
// hold the letter's index in kCigarLetters. With M at index 0, "10M" gives 10 << 4, or 160. Each
// number must be followed by a letter found in that table.
inline std::vector<uint32_t> parseCigarText(const char* text) {
  std::vector<uint32_t> words;
  while (*text) {
    char* endp = nullptr;
    unsigned long len = std::strtoul(text, &endp, 10);
    const char* letter = std::strchr(kCigarLetters, *endp);
    words.push_back(static_cast<uint32_t>(len << 4 | static_cast<unsigned long>(letter - kCigarLetters)));
    text = endp + 1;
  }
  return words;
}

struct RecordSpec {
  const char* name = "r1";
  const char* cigar = "10M";
  uint32_t pos = 100;
  uint32_t flag = 0;
  int32_t tid = 0;
  int32_t mtid = -1;
  int32_t mpos = -1;
  int32_t isize = 0;
  int seqLen = -1;       // -1: the CIGAR's query length
  int qual = 30;         // every base
  std::string aux;       // raw aux bytes
  uint32_t mapq = 60;
};

using RecordPtr = std::unique_ptr<BamRecord, BamRecordFree>;

// The query and reference lengths are summed separately from the CIGAR: 5M2I3M has 10 query bases
// but spans 8 on the reference, so at pos 100 it ends at 108.
inline RecordPtr makeRecord(const RecordSpec& s) {
  std::vector<uint32_t> cigar = parseCigarText(s.cigar);
  int qlen = 0;
  int rlen = 0;
  for (uint32_t w : cigar) {
    if (cigarConsumesQuery(w & 0xf)) qlen += static_cast<int>(w >> 4);
    if (cigarConsumesRef(w & 0xf)) rlen += static_cast<int>(w >> 4);
  }
  // An explicit seqLen lets a test give a sequence whose length disagrees with the CIGAR; 0 counts
  // as explicit.
  const int n = s.seqLen >= 0 ? s.seqLen : qlen;
  std::string bases(static_cast<size_t>(n), 'A');
  for (int i = 0; i < n; ++i) bases[static_cast<size_t>(i)] = "ACGT"[i % 4];
  std::vector<uint8_t> quals(static_cast<size_t>(n), static_cast<uint8_t>(s.qual));
  RecordPtr rec(newBamRecord());
  // A CIGAR that consumes no reference still gets an end one past its start.
  const int32_t end = static_cast<int32_t>(s.pos) + (rlen ? rlen : 1);
  int rc = bam1_build(rec.get(), s.name, static_cast<int>(std::strlen(s.name)), s.flag, s.tid,
                      static_cast<int32_t>(s.pos), end, s.mapq, static_cast<int>(cigar.size()), cigar.data(),
                      s.mtid, s.mpos, s.isize, n, bases.data(), quals.data(), static_cast<int32_t>(s.aux.size()),
                      reinterpret_cast<const uint8_t*>(s.aux.data()));
  if (rc != 0) std::abort();
  return rec;
}

// The record is freed on return, so the caller owns only the read.
inline std::unique_ptr<BAMRead> makeRead(const RecordSpec& s, const ReadGroupRecord* rg = nullptr,
                                         bool defaultBIBD = false) {
  RecordPtr rec = makeRecord(s);
  return std::make_unique<BAMRead>(rec.get(), rg, defaultBIBD);
}

// Raw bytes of one Z tag.
inline std::string zTag(const char* tag, const std::string& value) {
  // The closing zero byte is part of the string and counted by size(), so results can be joined
  // into RecordSpec::aux. zTag("RG", "g") gives five bytes.
  std::string t(tag, 2);
  t += 'Z';
  t += value;
  t += '\0';
  return t;
}
