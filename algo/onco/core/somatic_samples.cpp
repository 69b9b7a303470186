#include "algo/onco/core/somatic_samples.h"

#include <algorithm>
#include <string>
#include <vector>

#include "algo/tumor_normal_samples.h"
#include "base/exception.h"
#include "base/string_util.h"
#include "readdata/sam_header.h"

namespace {

// "; the bam file holds samples A, B" (SM tags in header order, each once).
std::string samplesPresent(const SamHeader& header) {
  return "; " + samplesHeldText("the bam file", readGroupSampleNames(header));
}

// Which samples no option names, and the way out: most often the normal's
// BAM given without --normal_sample.
std::string unusedSamplesCause(const std::vector<std::string>& unused, const SomaticSamples& samples) {
  std::string names;
  for (size_t k = 0; k < unused.size(); ++k) names += (k ? ", \"" : "\"") + unused[k] + "\"";
  std::string text = unused.size() > 1 ? ": samples " + names + " are" : ": sample " + names + " is";
  text += " neither the tumor (--tumor_sample \"" + samples.tumorName + "\")";
  if (!samples.normalName.empty())
    return text + " nor the normal (--normal_sample \"" + samples.normalName +
           "\"); a run calls one tumor and one normal: leave out the reads of the other samples";
  text += " nor a normal (no --normal_sample given); ";
  if (unused.size() > 1)
    return text + "a run calls one tumor and at most one normal: give the normal's name with --normal_sample and "
                  "leave out the reads of the other samples";
  return text + "for a tumor/normal run give --normal_sample " + unused[0] + ", for tumor-only leave out its reads";
}

}  // namespace

void findSomaticSamples(const std::string& algo, const SamHeader& header, const SomaticSampleRules& rules,
                        SomaticSamples& samples) {
  int32_t& tumor = samples.tumorIndex;
  int32_t& normal = samples.normalIndex;
  tumor = normal = -1;
  std::vector<std::string> unused;  // SM texts, each once, in header order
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
    } else if (std::find(unused.begin(), unused.end(), sm) == unused.end()) {
      unused.push_back(sm);
    }
  }
  // One name given for both: whichever of them is missed, that is the cause.
  const std::string sameName = !samples.normalName.empty() && samples.normalName == samples.tumorName
                                   ? "; " + sameSampleCause(samples.tumorName, readGroupSampleNames(header))
                                   : std::string();
  if (tumor < 0)
    throw InvalidArgument(algo + ": tumor sample SM tag \"" + samples.tumorName + "\" is not present in the bam file" +
                          (samples.tumorName.empty() ? " (--tumor_sample is required)" : "") + samplesPresent(header) +
                          sameName);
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
    throw InvalidArgument(absent + samplesPresent(header) + sameName);
  }
  if (!unused.empty())
    throw InvalidArgument(algo + ": the input bam file has SM tags that are not being used" +
                          unusedSamplesCause(unused, samples));
}
