// The assembly input of one active region: the reference haplotype, the
// alleles that must be represented and the usable runs of the read clips,
// each a view into text owned elsewhere.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class Haplotype;
class Read;
struct ReadClip;

// Sample name of the reference and the active alleles. Samples are told apart
// by pointer, so every such sequence uses this one pointer.
extern const char* const kDefaultSampleName;

// One sequence to thread into a graph. Owns none of its text: every pointer
// stays valid only as long as the clips, reads and haplotypes it came from.
struct ReadSequence {
  const char* sampleName = nullptr;
  const char* name = nullptr;
  // For a read run: the read's bases at the clip's query start, not at the
  // run start.
  const char* bases = nullptr;
  int start = 0;  // first base of the sequence within bases
  int stop = 0;   // one past the last base
  int count = 0;  // weight of one observation in the graph
  bool isRef = false;
};

struct ReadSequenceSet {
  int minKmerSize = 0;
  int8_t minBaseQuality = 0;
  // The counters cover read runs only, never the reference or the alleles.
  int maxRunLength = 0;
  int64_t totalRunLength = 0;
  int runCount = 0;
  // The reference first, then the active alleles, then the read runs.
  std::vector<ReadSequence> sequences;
};

// The input of one region: the reference haplotype ("ref", count 1), each
// active allele ("activeAllele", count 1000, never the reference), then the
// usable runs of every clip in order, cut by the clip's mate-capped
// qualities when it is linked to its mate. Bases below minBaseQuality (low 8
// bits, signed) and 'N' are unusable; runs shorter than minKmerSize are
// dropped. With debugFile set, each clip's bases and qualities are written
// there. The set points into clips, their reads and the haplotypes, which
// must outlive it.
ReadSequenceSet buildReadSequenceSet(int minBaseQuality, const std::vector<ReadClip>& clips,
                                     const Haplotype& refHaplotype, const std::vector<Haplotype*>& activeAlleles,
                                     FILE* debugFile, int minKmerSize);

// Appends the reference haplotype ("ref", count 1) and each active allele
// ("activeAllele", count 1000): the start of every region's input.
void addReferenceAndAlleles(ReadSequenceSet& set, const Haplotype& refHaplotype,
                            const std::vector<Haplotype*>& activeAlleles);

// The debug text of one sequence: "name:start-stop:count:bases:r" (":-"
// for a non-reference sequence).
std::string readSequenceToString(const ReadSequence& seq);

// Appends one sequence as given.
void addSequence(ReadSequenceSet& set, const char* name, const char* sampleName, const char* bases, int start,
                 int stop, int count, bool isRef);

// Appends the usable runs of the read's query range [queryStart, queryEnd)
// that are at least minKmerSize long; quals is indexed by query position.
void addReadRuns(ReadSequenceSet& set, Read& read, int queryStart, int queryEnd, const uint8_t* quals);
