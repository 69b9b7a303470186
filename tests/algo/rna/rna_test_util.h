// Reads with chosen bases and pieces as text, for the RNA splitting tests.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algo/rna/splice_context.h"
#include "base/cigar_text.h"
#include "readdata/read/bam_read.h"
#include "tests/readdata/read/read_test_util.h"

// A read at pos with the given CIGAR and bases ("" gives A/C/G/T repeated to
// the CIGAR's query length), qualities 0, 1, 2, ... and the raw tags aux.
inline std::unique_ptr<BAMRead> rnaRead(const char* name, int64_t pos, const char* cigar, std::string bases = "",
                                        const std::string& aux = "", uint32_t flag = 0) {
  std::vector<uint32_t> words = parseCigarText(cigar);
  int qlen = 0, rlen = 0;
  for (uint32_t w : words) {
    if (cigarConsumesQuery(w & 0xf)) qlen += static_cast<int>(w >> 4);
    if (cigarConsumesRef(w & 0xf)) rlen += static_cast<int>(w >> 4);
  }
  if (bases.empty())
    for (int i = 0; i < qlen; ++i) bases += "ACGT"[i % 4];
  std::vector<uint8_t> quals(bases.size());
  for (size_t i = 0; i < quals.size(); ++i) quals[i] = static_cast<uint8_t>(i % 60);
  RecordPtr rec(newBamRecord());
  const auto p = static_cast<int32_t>(pos);
  if (bam1_build(rec.get(), name, static_cast<int>(std::strlen(name)), flag, 0, p, p + (rlen ? rlen : 1), 60,
                 static_cast<int>(words.size()), words.data(), -1, -1, 0, static_cast<int32_t>(bases.size()),
                 bases.data(), quals.data(), static_cast<int32_t>(aux.size()),
                 reinterpret_cast<const uint8_t*>(aux.data())) != 0)
    std::abort();
  return std::make_unique<BAMRead>(rec.get(), nullptr, false);
}

// "pos cigar" of a piece (0-based pos).
inline std::string pieceText(const PieceRead& p, const CigarStore& store) {
  return std::to_string(p.pos) + " " + cigarOpsToText(static_cast<size_t>(p.nCigar), pieceCigar(p, store));
}
