// The pileups TNsnv scores: one PileupEntry per read and candidate position,
// with the flag bits the scoring stages select on, and what works on one
// pileup or one read alone (the initial LOD term, the near-indel marks, the
// noOverlap stage, the trace lines).
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <vector>

class Read;
struct TNsnvLocus;

// PileupEntry::flags.
enum PileupFlag : int32_t {
  kEntryTumor = 0x001,
  kEntryForward = 0x002,
  kEntryReverse = 0x004,
  kEntrySelected = 0x008,  // survived the noOverlap stage
  kEntryQuality = 0x010,   // quality >= min_base_qual
  kEntryMapped = 0x020,    // mapping quality not 0
  kEntryClean = 0x040,     // the read passes the read filter
  kEntryBase = 0x080,      // an aligned A/C/G/T base; deletion entries lack it
  kEntryNearDeletion = 0x100,
  kEntryNearInsertion = 0x200,
};

// Stage masks: an entry is in a stage when its flags hold every bit.
enum PileupStage : int32_t {
  kStageNoOverlap = 0x008,
  kStageQualityFiltered = 0x098,
  kStageFinal = 0x0b8,
  kStageFinalForward = 0x0b2,
  kStageFinalReverse = 0x0b4,
  kStageT2 = 0x0f8,
  kStageT2Forward = 0x0f2,
  kStageT2Reverse = 0x0f4,
};

struct PileupEntry {
  int32_t flags;
  double errorProb;  // 10^(-quality/10)
  Read* read;        // not owned
  uint8_t base;      // 0..3; 0 for a deletion entry
  uint8_t quality;
};
static_assert(sizeof(PileupEntry) == 32);

inline bool inStage(const PileupEntry& e, int32_t mask) { return (e.flags & mask) == mask; }

// Adds one observation (reference index a, observed index b, quality q) to
// the initial LOD of every base of locus whose allele_status is 0.
void updateInitialLod(TNsnvLocus& locus, int a, int b, uint8_t q);

// Allele-fraction LOD of the entries of entries in stage mask, for reference
// r, alternate k and fraction f (0 for none).
double alleleFractionLod(const std::vector<PileupEntry>& entries, int32_t mask, int r, int k, double f);

// What the read filter of the pileups compares a read with.
struct ReadFilterLimits {
  const char* reference;    // the loaded reference, from referenceStart
  uint32_t referenceStart;  // 0-based
  size_t referenceLength;
  float maxClipFraction;    // max_read_clip_frac
  int32_t maxMismatchQualSum;
};
// True (the read fails) for an XT:A:M read, a read without bases, a
// soft-clipped share of the CIGAR of at least maxClipFraction, or a sum of
// the qualities of bases unlike the reference above maxMismatchQualSum.
bool isNoisyRead(const Read& read, const ReadFilterLimits& limits);

// The near-indel marks of read into marks (one byte per query base): 1 near
// an insertion, 2 near a deletion, the first mark winning.
void markIndelNeighbourhood(const Read& read, std::vector<uint8_t>& marks);

// The noOverlap stage: one entry per read name keeps kEntrySelected; mates
// showing different letters keep the non-reference one when
// preferNonReference is set, else neither.
void removeMateOverlaps(std::vector<PileupEntry>& pileup, int reference, bool preferNonReference);

// "name letter quality P|N" per entry in stage mask, sorted as text, then
// "Total cnt = N".
void dumpPileup(FILE* out, const std::vector<PileupEntry>& pileup, int32_t mask);

// (hom-ref, het, hom-alt) of ten genotype values for reference r and
// alternate k.
void refHetHom(const double* values, int r, int k, double out[3]);
// The most likely of ten genotype values; near-ties (1e-8) go to the later.
int bestGenotype(const double* values);
