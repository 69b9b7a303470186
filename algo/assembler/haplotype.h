// Candidate sequences of an active region: the haplotype with its reference
// interval, score and CIGAR, the variant events it carries against the
// reference haplotype, its text forms, the callers' sort order and the base
// tables of the assembly code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/assembler/cigar_utils.h"
#include "algo/assembler/genome_loc.h"

// Byte -> 0-3 for A, C, G, T in either case, 4 for anything else. A base is
// valid when its index is at most 3.
extern const std::array<int, 256> baseIndex;
// "ACGTND", indexed 0-5.
extern const char baseLetters[7];

class Haplotype;

struct HaplotypeEvent {
  enum Type : int32_t { Mismatch = 0, Insertion = 1, Deletion = 2, SoftClip = 3 };
  int32_t type = Mismatch;
  GenomeLoc loc;                         // reference bases replaced, anchor included
  const Haplotype* haplotype = nullptr;  // holds the allele; not owned
  int32_t offset = 0;                    // allele start in haplotype->bases
  int32_t length = 0;                    // allele length
};

using EventMap = std::vector<HaplotypeEvent>;

class Haplotype {
 public:
  Haplotype() = default;
  // Releases bases with free() when ownsBases is set.
  virtual ~Haplotype();
  Haplotype(const Haplotype&) = delete;
  Haplotype& operator=(const Haplotype&) = delete;

  // "bases=%s,len=%zu,GenomeLoc=%s,isRef=%c,score=%d*.001,cigar=%s", at most
  // 1023 characters; the score is x1000 rounded when withScore, else 0.
  std::string toString(bool withScore) const;

  // Appends this haplotype's events against refHaplotype to events, keeping
  // what is there. mnpDistance <= 0 reports each mismatching base alone; a
  // positive distance merges mismatches at most that far apart into one run
  // (never across CIGAR elements). A soft clip inside the CIGAR, or a trailing
  // clip before the reference start, stops the program.
  void getEvents(const Haplotype& refHaplotype, EventMap& events, int mnpDistance) const;

  // toString, then ",events=EventMap{", "loc/allele," per event (mnpDistance
  // 0) and "}". No line end.
  void dumpEvents(FILE* out, const Haplotype& refHaplotype, bool withScore) const;

  const char* bases = nullptr;  // len meaningful bases; copies made here end in NUL
  size_t len = 0;
  GenomeLoc genomeLoc;
  bool isRef = false;
  bool ownsBases = false;
  bool givenAllele = false;  // made to carry a given allele
  double score = 0;
  Cigar cigar;
};

// Makes h the reference haplotype of loc: len bases (not owned) and one
// alignment element over them (none when len is 0).
void setReferenceHaplotype(Haplotype& h, const char* bases, size_t len, const GenomeLoc& loc);

// A copy of len bases from src, NUL-terminated, allocated for free().
char* copyBases(const char* src, size_t len);

// Saturating double -> int32 conversion: NaN gives 0, values beyond the
// range the nearest bound. round: to nearest, else toward zero.
int32_t saturatedInt32(double value, bool round);

// Stable sort in the callers' order: the reference first, then higher score
// (x1e6, truncated), shorter, smaller bases.
void stableSortHaplotypes(std::vector<Haplotype*>& haplotypes);
