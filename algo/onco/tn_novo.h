// The parts of the Somavix caller's small-variant unit that its annotators
// need: the abstract algo base they test for, the per-allele annotation
// context the engine hands them, the locus event entry and the debug switches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/vcalgo/annotation_context.h"
#include "algo/vcalgo/variant_call_algo.h"
#include "readdata/allele.h"

// The Somavix caller's small-variant algo; the annotator builders of this
// unit answer only for algos of this type.
class RErovivududaNovoBase : public VariantCallAlgo {
 public:
  RErovivududaNovoBase(AlgoContext* context, const char* name) : VariantCallAlgo(context, name) {}
};

// One candidate allele at a locus: the haplotype it came from (-1 for a given
// allele), its reference and alternate bases and its padding count.
struct LocusEvent {
  int hap = -1;
  Allele ref;
  Allele alt;
  int pad = 0;
};

// Status bit of a read clip that overlaps the locus and passed the read checks.
inline constexpr int kClipInformative = 0x80;

// The context of one annotated alternate allele. The result fields are
// written by the annotators (hence mutable) and read back by the engine.
struct AnnotationContextTNnovo : AnnotationContext {
  int32_t normalSample = -1;  // read-group sample number; -1 without a normal
  int32_t tumorSample = -1;
  const Allele* locusRef = nullptr;
  const std::vector<LocusEvent*>* events = nullptr;  // candidate alternates
  int32_t eventIndex = 0;                            // annotated one; column eventIndex + 1
  const int* readStatus = nullptr;                   // one word per read clip
  int32_t statusMask = kClipInformative;

  mutable int32_t normalAltQualSum = 0;
  mutable int32_t normalAltDepth = 0;
  mutable double medianLeftOffset = 0;
  mutable double medianRightOffset = 0;
  mutable double madLeftOffset = 0;
  mutable double madRightOffset = 0;
  mutable int32_t repeatUnitLength = 0;
  mutable std::string repeatUnit;
  mutable int32_t refRepeatCount = 0;
  mutable int32_t altRepeatCount = 0;
};

// Debug switches of the annotators (position in read, base-quality sum,
// allele depth); the engine sets them, never clears them.
extern bool annotatorDebugFlags[3];
