// The assembly input of one active region: the reference haplotype, the
// alleles that must be represented and the usable runs of the read clips,
// each a view into text owned elsewhere.
#pragma once

#include <cstdint>
#include <vector>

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
