/*
 * Checks how the tumor and normal samples of a run are found among the read groups of a header,
 * and the exact messages given when that fails. A helper builds a header from short rows, calls
 * findSomaticSamples and turns an InvalidArgument into its text, so success and failure can be
 * compared as strings. On success the tests also look at the sample indices it filled in.
 */
#include "algo/onco/core/somatic_samples.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/sam_header.h"

namespace {

// One read group of a test header. The sample index is copied as given and not derived from the
// name, so rows with the same sample must repeat the same index.
struct Group {
  const char* id;
  const char* sample;  // null: no SM tag
  int32_t sampleIndex;
};

// findSomaticSamples over read groups given in header order: "" or the message.
std::string find(const std::vector<Group>& groups, const std::string& tumor, const std::string& normal,
                 SomaticSamples* found = nullptr, bool refuseUnnamed = true) {
  SamHeader header(std::vector<SamHeaderSource>{}, {}, 1);
  for (const Group& g : groups) {
    ReadGroupRecord& rg = header.readGroups.emplace_back();
    rg.id = g.id;
    rg.sample = g.sample;
    rg.sampleIndex = g.sampleIndex;
  }
  // Only the two names go in; the indices are filled in by the call below.
  SomaticSamples s{tumor, normal};
  try {
    findSomaticSamples("T", header, {.refuseUnnamedGroups = refuseUnnamed}, s);
  } catch (const InvalidArgument& e) {
    // The message is the result here. Another exception type isn't caught and would fail the test.
    return e.what();
  }
  // Reached only on success, so after a failure the caller's object is left as it was.
  if (found != nullptr) *found = s;
  return "";
}

TEST(SomaticSamples, EveryReadGroupOfATumorOnlyRunNamesTheTumor) {
  const std::string noName =
      "T: read group \"rg2\" has no sample name (SM); in a tumor-only run every read group must carry the tumor "
      "sample's name \"TUMOR\"";
  const std::string unused = "T: the input bam file has SM tags that are not being used";
  const std::string oneUnused =
      ": sample \"OTHER\" is neither the tumor (--tumor_sample \"TUMOR\") nor a normal (no --normal_sample given); "
      "for a tumor/normal run give --normal_sample OTHER, for tumor-only leave out its reads";
  // Without a normal's name, a group lacking a sample name is refused wherever it stands in the
  // header. Once a normal is named, the same groups fail for another reason: no group carries that
  // name, and the message lists the samples that exist.
  const struct {
    std::vector<Group> groups;
    const char* normal;
    std::string message;
  } cases[] = {
      {{{"rg1", "TUMOR", 0}, {"rg2", "", 1}}, "", noName},
      {{{"rg1", "TUMOR", 0}, {"rg2", nullptr, 1}}, "", noName},
      {{{"rg2", "", 1}, {"rg1", "TUMOR", 0}}, "", noName},
      {{{"rg1", "TUMOR", 0}, {"rg2", "OTHER", 1}}, "", unused + oneUnused},
      // Each unused sample named once, in header order.
      {{{"rg1", "TUMOR", 0}, {"rg2", "OTHER", 1}, {"rg3", "THIRD", 2}, {"rg4", "OTHER", 1}},
       "",
       unused + ": samples \"OTHER\", \"THIRD\" are neither the tumor (--tumor_sample \"TUMOR\") nor a normal (no "
                "--normal_sample given); a run calls one tumor and at most one normal: give the normal's name with "
                "--normal_sample and leave out the reads of the other samples"},
      {{{"rg1", "TUMOR", 0}, {"rg2", "NORMAL", 1}, {"rg3", "THIRD", 2}},
       "NORMAL",
       unused + ": sample \"THIRD\" is neither the tumor (--tumor_sample \"TUMOR\") nor the normal (--normal_sample "
                "\"NORMAL\"); a run calls one tumor and one normal: leave out the reads of the other samples"},
      {{{"rg1", "TUMOR", 0}, {"rg2", "", 1}}, "NORMAL",
       "T: normal sample SM tag \"NORMAL\" is not present in the bam file; the bam file holds samples \"TUMOR\", \"\""},
      {{{"rg1", "TUMOR", 0}, {"rg2", "TUMOR", 0}}, "", ""},
      {{{"rg1", "TUMOR", 0}, {"rg2", "NORMAL", 1}}, "NORMAL", ""},
  };
  for (const auto& c : cases) {
    SomaticSamples s;
    EXPECT_EQ(find(c.groups, "TUMOR", c.normal, &s), c.message) << c.groups.size() << " " << c.normal;
    // A refused header yields no indices to compare.
    if (!c.message.empty()) continue;
    EXPECT_EQ(s.tumorIndex, 0);
    // -1 stands for a run without a normal; otherwise the normal has index 1 in these rows.
    EXPECT_EQ(s.normalIndex, *c.normal == '\0' ? -1 : 1);
  }
  // Callers that name such a normal "NORMAL" keep taking it.
  SomaticSamples s;
  // With the refusal switched off, the same header is accepted and the unnamed group's sample
  // becomes the normal.
  EXPECT_EQ(find({{"rg1", "TUMOR", 0}, {"rg2", "", 1}}, "TUMOR", "", &s, false), "");
  EXPECT_EQ(s.normalIndex, 1);
}

// One name given as both: the text the run always gave, then the cause and the
// way out for where the normal's reads are (under the tumor's SM, or another).
TEST(SomaticSamples, OneNameForTumorAndNormalSaysTheNormalMustBeAnother) {
  // The name does occur in the header, but as the tumor's, so it can't serve as the normal. All
  // reads carry it, hence the advice to give the normal's groups another SM. The doubled backslash
  // puts a literal \t in the message, ready to be typed in a shell.
  EXPECT_EQ(find({{"rg1", "TUMOR", 0}, {"rg2", "TUMOR", 0}}, "TUMOR", "TUMOR"),
            "T: normal sample SM tag \"TUMOR\" is not present in the bam file; the bam file holds sample \"TUMOR\"; "
            "the normal must be another sample than the tumor (both are \"TUMOR\"); give the normal's read groups "
            "another SM, e.g. --replace_rg 'NORMAL_RG=ID:NORMAL_RG\\tSM:NORMAL' before the normal's -i");
  // Here the header holds a second sample, so no read group needs changing and the advice is to
  // pass that sample's name. The list also switches from "sample" to "samples" with two names.
  EXPECT_EQ(find({{"rg1", "TUMOR", 0}, {"rg2", "NORMAL", 1}}, "TUMOR", "TUMOR"),
            "T: normal sample SM tag \"TUMOR\" is not present in the bam file; the bam file holds samples \"TUMOR\", "
            "\"NORMAL\"; the normal must be another sample than the tumor (both are \"TUMOR\"); give --normal_sample "
            "the normal's sample name");
}

}  // namespace
