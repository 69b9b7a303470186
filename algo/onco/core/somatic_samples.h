// The tumor and normal samples of a somatic caller among the read groups of
// its inputs, found by their SM texts.
#pragma once

#include <cstdint>
#include <string>

class SamHeader;

struct SomaticSamples {
  std::string tumorName;
  std::string normalName;  // empty: no normal sample
  int32_t tumorIndex = -1;   // sample index of the read groups (SamHeader)
  int32_t normalIndex = -1;  // -1 without a normal sample
};

struct SomaticSampleRules {
  // Panel-of-normals mode: the one sample of the input is the tumor.
  bool detectPon = false;
  // In that mode the tumor takes the sample's SM as its name only when no
  // name was given (else always).
  bool keepGivenName = false;
  // Without a normal name, a read group whose SM is empty would be taken for
  // the normal: refuse it instead (callers that would then write a sample
  // column without a name, or treat those reads as a normal nobody named).
  bool refuseUnnamedGroups = false;
};

// Walks the read groups in header order and sets the indices (and in
// panel-of-normals mode the tumor name) of samples. Throws InvalidArgument
// "<algo>: multiple tumor sample id", "<algo>: multiple normal sample id",
// "<algo>: read group \"<ID>\" has no sample name (SM); ..." (refuseUnnamedGroups
// without a normal name),
// "<algo>: tumor sample SM tag \"<name>\" is not present in the bam file",
// the same for the normal sample, or "<algo>: the input bam file has SM tags
// that are not being used", in this order of checking; the cause (and the
// samples the header holds) may follow each text: sameSampleCause when the
// tumor and normal names are one.
void findSomaticSamples(const std::string& algo, const SamHeader& header, const SomaticSampleRules& rules,
                        SomaticSamples& samples);
