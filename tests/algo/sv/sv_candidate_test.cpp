/*
 * Checks the support total over grouped records and the FASTQ text written for candidates, which
 * is caught in a memory stream.
 */
#include "algo/sv/sv_candidate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace sv {
namespace {

TEST(GroupSupport, CountsEachGroupOnceWithEveryMember) {
  SvRecordLists lists;
  auto& x = lists["chr1"];
  x.resize(4);
  x[0].support = 3, x[1].support = 4, x[2].support = 5;  // group 0
  x[3].support = 2;                                      // no group
  for (int i = 0; i < 3; ++i) x[static_cast<size_t>(i)].group = 0;
  std::vector<PMUGroup> groups(1);
  groups[0].members = {{"chr1", 0}, {"chr1", 1}, {"chr1", 2}};
  // Passing one member brings in the whole group: 3 + 4 + 5 = 12, plus 2 for the ungrouped record.
  EXPECT_EQ(groupSupport(groups, lists, {&x[0], &x[3]}), 14);
  // A second member of group 0 adds nothing more, and the null entry is skipped.
  EXPECT_EQ(groupSupport(groups, lists, {&x[0], &x[1], nullptr, &x[3]}), 14);
  EXPECT_EQ(groupSupport(groups, lists, {&x[3]}), 2);
  EXPECT_EQ(groupSupport(groups, lists, {nullptr}), 0);
}

std::string fastq(const std::vector<SvCandidate>& candidates, const char* prefix) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  writeCandidateFastq(candidates, f, prefix);
  // buf and len are settled only once the stream is flushed or closed, so the string is built
  // after this; the buffer is then the caller's to free.
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

TEST(WriteCandidateFastq, TwoRecordsPerCandidateQualityRepeatsTheBases) {
  EXPECT_EQ(fastq({}, "ID"), "");
  SvCandidate a, b;
  a.flankL = "ACGT", a.flankR = "GG";
  b.flankL = "TTA";  // one flank: the R record is empty
  EXPECT_EQ(fastq({a, b}, "DD"),
            "@DD_L_0\nACGT\n+\nACGT\n@DD_R_0\nGG\n+\nGG\n@DD_L_1\nTTA\n+\nTTA\n@DD_R_1\n\n+\n\n");
}

}  // namespace
}  // namespace sv
