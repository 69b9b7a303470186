// The per-allele annotators of the haplotype-based somatic callers (Somavix's
// small-variant caller and RErovivududa): the annotation context their
// engines fill, the debug switches and the registration of the builders.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "algo/onco/core/somatic_event.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "algo/vcalgo/annotation_context.h"
#include "readdata/allele.h"

class Algo;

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
// allele depth); an engine sets them, never clears them, while others read.
extern std::atomic<bool> annotatorDebugFlags[3];

// Registers the six annotators (read position, orientation counts, rank
// sums, QSS, AD, tandem repeats) with builders that answer only for the algos
// owns() accepts, after every builder registered before. For static
// initialisation; each caller registers its own set.
void registerSomaticAnnotators(bool (*owns)(const Algo*));
