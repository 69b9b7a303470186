// Breakpoint records cut from a random genome at planted junctions, in the
// core's record lists, and evidence files holding them, for the tests of the
// SV core's stages.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/sv/packed_word_arena.h"
#include "algo/sv/sv_base_code.h"
#include "algo/sv/sv_point_record.h"
#include "readdata/contig.h"
#include "readdata/vcf_sorter.h"

namespace svtest {

// Deterministic random bases.
inline std::string genomeBases(size_t n, uint32_t seed) {
  std::string s(n, 'A');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : s) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = "ACGT"[x & 3];
  }
  return s;
}

// One breakpoint as the evidence gives it: the junction lies just before
// 1-based pos; anchor and clip in sequencing orientation.
struct Breakpoint {
  char side = 'L';
  uint32_t pos = 0;
  std::string anchor;  // evidence key "ref"
  std::string clip;    // evidence key "alt"
  uint32_t support = 10;
  uint32_t mapqSum = 600;
  int32_t depth = 30;
};

// Bases [from, to) of the 0-based genome.
inline std::string cut(const std::string& g, int64_t from, int64_t to) {
  return g.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

// A right-clipped breakpoint before 1-based pos whose clip continues with
// the bases from 1-based clipFrom (reverse-complemented with reversed: the
// bases before clipFrom, read backwards).
inline Breakpoint rightClip(const std::string& g, uint32_t pos, uint32_t clipFrom, int anchorLen, int clipLen,
                            bool reversed = false) {
  Breakpoint b;
  b.side = 'R';
  b.pos = pos;
  b.anchor = cut(g, pos - 1 - anchorLen, pos - 1);
  b.clip = reversed ? sv::reverseComplement(cut(g, clipFrom - 1 - clipLen, clipFrom - 1))
                    : cut(g, clipFrom - 1, clipFrom - 1 + clipLen);
  return b;
}

// A left-clipped breakpoint before 1-based pos whose clip is the bases
// before 1-based clipTo (reverse-complemented with reversed: the bases from
// clipTo on).
inline Breakpoint leftClip(const std::string& g, uint32_t pos, uint32_t clipTo, int anchorLen, int clipLen,
                           bool reversed = false) {
  Breakpoint b;
  b.side = 'L';
  b.pos = pos;
  b.anchor = cut(g, pos - 1, pos - 1 + anchorLen);
  b.clip = reversed ? sv::reverseComplement(cut(g, clipTo - 1, clipTo - 1 + clipLen))
                    : cut(g, clipTo - 1 - clipLen, clipTo - 1);
  return b;
}

// The record the loader makes of a breakpoint.
inline sv::PointMtStruct toRecord(const Breakpoint& b, sv::PackedWordArena& arena) {
  sv::PointMtStruct r;
  r.side = b.side;
  r.pos = b.pos;
  r.end = b.pos + 1;
  r.support = b.support;
  r.mapqSum = b.mapqSum;
  r.depth = b.depth;
  EXPECT_TRUE(sv::packPointSequence(r, b.clip, b.anchor, arena));
  return r;
}

// The data evidence line of a breakpoint.
inline std::string evidenceLine(const std::string& contig, const Breakpoint& b) {
  return contig + "\t" + std::to_string(b.pos) + "\t*\t*\t*\t*\t*\tend=" + std::to_string(b.pos + 1) +
         ";rct=" + std::to_string(b.support) + ";type=" + std::string(1, b.side) + ";ref=" + b.anchor +
         ";alt=" + b.clip + ";tmapq=" + std::to_string(b.mapqSum) + ";rd=" + std::to_string(b.depth) + "\n";
}

// Writes lines (any order) as a sorted, bgzipped and indexed evidence file at
// path (ending in ".vcf.gz"), as TNsv's sorters do.
inline void writeEvidence(const std::string& path, const std::vector<Contig>& contigs, const std::string& lines,
                          const std::string& scratch) {
  std::string text = "##fileformat=VCFv4.2\n";
  for (const Contig& c : contigs)
    text += "##contig=<ID=" + std::string(c.name) + ",length=" + std::to_string(c.end) + ">\n";
  text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" + lines;
  const std::string plain = scratch + "/evidence_in.vcf";
  FILE* f = std::fopen(plain.c_str(), "w");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  sortVcfFile("test", &contigs, {plain}, path.c_str(), scratch, nullptr, nullptr);
  std::remove(plain.c_str());
}

}  // namespace svtest
