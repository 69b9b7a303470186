#include "algo/onco/core/somatic_samples.h"

#include <string>

#include "base/exception.h"
#include "base/string_util.h"
#include "readdata/sam_header.h"

namespace {

// "; the bam file holds samples A, B" (SM tags in header order, each once).
std::string samplesPresent(const SamHeader& header) {
  return "; " + samplesHeldText("the bam file", readGroupSampleNames(header));
}

}  // namespace

void findSomaticSamples(const std::string& algo, const SamHeader& header, const SomaticSampleRules& rules,
                        SomaticSamples& samples) {
  int32_t& tumor = samples.tumorIndex;
  int32_t& normal = samples.normalIndex;
  tumor = normal = -1;
  bool unused = false;
  for (const ReadGroupRecord& rg : header.readGroups) {
    const int32_t number = rg.sampleIndex;
    // Further read groups of a sample already placed.
    if (number == tumor || (normal >= 0 && number == normal)) continue;
    const std::string sm = rg.sample != nullptr ? rg.sample : "";
    if (rules.detectPon || sm == samples.tumorName) {
      if (tumor >= 0)
        throw InvalidArgument(algo + ": multiple tumor sample id" +
                              (rules.detectPon ? ": --detect_pon calls one sample's reads alone" + samplesPresent(header)
                                               : ""));
      tumor = number;
      if (rules.detectPon && (!rules.keepGivenName || samples.tumorName.empty())) samples.tumorName = sm;
    } else if (rules.refuseUnnamedGroups && samples.normalName.empty() && sm.empty()) {
      // Taken for the normal, it would give a sample column without a name.
      throw InvalidArgument(algo + ": read group \"" + (rg.id != nullptr ? rg.id : "") +
                            "\" has no sample name (SM); in a tumor-only run every read group must carry the "
                            "tumor sample's name \"" + samples.tumorName + "\"");
    } else if (sm == samples.normalName) {
      if (normal >= 0) throw InvalidArgument(algo + ": multiple normal sample id");
      normal = number;
    } else {
      unused = true;
    }
  }
  if (tumor < 0)
    throw InvalidArgument(algo + ": tumor sample SM tag \"" + samples.tumorName + "\" is not present in the bam file" +
                          (samples.tumorName.empty() ? " (--tumor_sample is required)" : "") + samplesPresent(header));
  if (!samples.normalName.empty() && normal < 0) {
    // Panel mode takes every sample as the tumor: a normal that is present was
    // taken, not missed, and the cause after the usual text says so.
    bool present = false;
    for (const ReadGroupRecord& rg : header.readGroups)
      present |= rg.sample != nullptr && rg.sample == samples.normalName;
    const std::string absent =
        algo + ": normal sample SM tag \"" + samples.normalName + "\" is not present in the bam file";
    if (rules.detectPon && present)
      throw InvalidArgument(absent + ": --detect_pon took sample \"" + samples.normalName +
                            "\" as the tumor and calls one sample's reads alone, with no normal; give --detect_pon "
                            "without --normal_sample");
    throw InvalidArgument(absent + samplesPresent(header));
  }
  if (unused) throw InvalidArgument(algo + ": the input bam file has SM tags that are not being used");
}
