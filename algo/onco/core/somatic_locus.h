// The events of a somatic region's haplotypes by reference position and the
// alleles of one locus built from them: what the region step hands the
// genotyping step, and what the genotyping step asks of each position.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "algo/assembler/genome_loc.h"
#include "algo/onco/core/somatic_event.h"
#include "algo/onco/core/somatic_locus_model.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "readdata/allele.h"

class Haplotype;
struct ReadClip;

// Event entries of a region by 0-based reference position, ascending. An
// entry's alt.isRef holds the sign bit for insertions, deletions and clip
// events until the allele is padded, then the number of reference bases
// appended (LocusEvent::pad mirrors it for the annotators).
using HaplotypeEventMap = std::map<int32_t, std::vector<LocusEvent>>;

// The locus being genotyped; rebuilt at every position.
struct SomaticLocus {
  Allele ref;                          // the longest reference allele
  int32_t refLength = 0;               // L
  std::vector<Allele> alts;            // distinct alternates, first-seen order (the empty allele included)
  std::vector<LocusEvent*> firstEvent;  // per alternate: its first entry
  std::vector<int> given;              // per alternate: 1 when it matches a given allele
  // haps[0]: haplotypes with no entry here (they support the reference);
  // haps[k]: those carrying alts[k - 1].
  std::vector<std::vector<int>> haps;
  std::vector<AlleleName> names;       // reference first, then alternates sorted by text
  std::vector<double> readLikelihoods;  // nRead x (alts + 1), log10; NaN in column 0: unused
  std::vector<double> fragLikelihoods;  // same shape; filled only with mates merged
};

// How a caller enters haplotype events. VEverazerava2: substitutions within
// maxMnpDistance merged, empty-alternate entries at the positions an event
// covers past its anchor, indels and clips marked in alt.isRef. Somavix:
// single-base substitutions, insertions and deletions marked in pad (its top
// bit), and in given mode only positions the map already holds.
struct HaplotypeEventRules {
  int32_t maxMnpDistance = 0;
  bool coverPositions = true;
  bool markInAlt = true;
  bool givenOnly = false;
};
inline constexpr HaplotypeEventRules somavixEventRules(bool given) { return {0, false, false, given}; }

// Adds the events of every haplotype (index = its place) against the
// reference haplotype's window to events: events with a base other than A,
// C, G or T (upper case) in either allele are left out, and a haplotype's
// second event at one start widens its first. hapAlleles gets the haplotype
// list the pair-HMM scores {bases, length, reference flag}.
void collectHaplotypeEvents(const Haplotype& refHaplotype, const std::vector<Haplotype*>& haplotypes,
                            const HaplotypeEventRules& rules, HaplotypeEventMap& events,
                            std::vector<Allele>& hapAlleles);

// Bytes the padded alternates of the positions [start, end) of events need;
// anchorInPad: the anchor mark is in LocusEvent::pad (Somavix).
size_t locusTextSize(const HaplotypeEventMap& events, int32_t start, int32_t end, bool anchorInPad = false);
// The Somavix form: the allele-text buffer of region.
inline size_t alleleTextSize(const GenomeLoc& region, const HaplotypeEventMap& events) {
  return locusTextSize(events, region.start, region.stop, true);
}

// The alleles of the locus at pos and the read rows over them; text is the
// region's allele buffer cursor (advanced). Returns whether any read got a
// row; a locus whose alternates are all empty returns false with alts set.
struct LocusInputs {
  const std::vector<ReadClip>* clips = nullptr;
  const std::vector<double>* hapLikelihoods = nullptr;  // nRead x nHap
  size_t nHap = 0;
  const FragmentRows* fragments = nullptr;  // null with independent mates
  bool independentMates = false;
  int32_t debugLevel = 0;
  FILE* debug = nullptr;
  int32_t tumorSample = -1;
  // Somavix: the anchor mark of an indel in LocusEvent::pad, entries without
  // an alternate left out, given-allele entries (hap < 0) re-pointed at the
  // reference here, only given alleles opening alleles (given mode), and its
  // dump lines.
  bool anchorInPad = false;
  bool skipEmptyAlts = false;
  const char* refAtPos = nullptr;
  bool givenOpensOnly = false;
  bool somavixDump = false;
  int32_t normalSample = -1;
};
bool buildLocusAlleles(int32_t pos, std::vector<LocusEvent>& entries, const std::vector<LocusEvent>* given,
                       const LocusInputs& in, char*& text, std::vector<int32_t>& clipstatus, SomaticLocus& locus);

// What the locus loop of RErovivududa and RErovivududaNovo hands
// buildLocusAlleles and downsampleForContamination: mates scored
// independently, the Somavix allele rules and dump lines, and the
// contamination settings of the run's two samples (names as they stand in
// the run; the strings must outlive the result).
struct HaplotypeLocusSetup {
  LocusInputs inputs;
  ContaminationSettings contamination;
};
HaplotypeLocusSetup haplotypeLocusSetup(const std::vector<ReadClip>& clips, const std::vector<double>& hapLikelihoods,
                                        size_t nHap, int32_t debugLevel, int32_t tumorSample, int32_t normalSample,
                                        const std::string& tumorName, const std::string& normalName,
                                        double tumorFraction, double normalFraction, int32_t contaminationMode);
// The locus model's view of one site: the locus's likelihoods over the
// reads in clips, with each read's sample, mapping quality and clip status.
LocusReads siteLocusReads(const SomaticLocus& locus, const std::vector<ReadClip>& clips,
                          const std::vector<int32_t>& samples, const std::vector<uint8_t>& mapq,
                          const std::vector<int32_t>& clipstatus, int32_t tumorSample, int32_t normalSample);
