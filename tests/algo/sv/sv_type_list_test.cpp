/*
 * Checks the parsing of comma-separated SV type lists into bit masks, and the lookup of a single
 * name that gives one bit, by result and by what reaches stderr.
 */
#include "algo/sv/sv_type_list.h"

#include <gtest/gtest.h>

#include <string>

namespace sv {
namespace {

// Exclusions hold wherever they stand in the list, unknown names are reported in upper case and
// add no bits, and a lone "-all" still gives -1, not 0.
TEST(SvTypeList, Selections) {
  struct Case {
    const char* list;
    int want;
    const char* message;
  } cases[] = {
      {"del,dup", kSvTypeDel | kSvTypeDup, ""},
      {"ALL,-FUS", kSvTypeAll & ~kSvTypeFus, ""},
      {"-FUS,ALL", kSvTypeAll & ~kSvTypeFus, ""},
      {"DEL,-DUP", kSvTypeDel, ""},
      {"ALL,-DEL,DEL", kSvTypeAll & ~kSvTypeDel, ""},  // naming a type again does not undo its exclusion
      {"DEL,XYZ", kSvTypeDel, "Error: unrecognized SV Type: XYZ\n"},
      {"ALL", -1, ""},  // every bit, beyond the four types too
      {"Inv,fUs", kSvTypeInv | kSvTypeFus, ""},
      {"-all", -1, ""},
      {"xyz,-Abc", 0, "Error: unrecognized SV Type: XYZ\nError: unrecognized SV Type: ABC\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(parseSvTypeList(c.list), c.want) << c.list;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.list;
  }
  // The mask 15 keeps bits 1, 2, 4 and 8; without FUS (8), 7 is left.
  EXPECT_EQ(kSvTypeAll & ~kSvTypeFus & 15, kSvTypeDel | kSvTypeInv | kSvTypeDup);
}

TEST(SvTypeList, TypeBits) {
  struct Case {
    const char* name;
    int bit;
  } cases[] = {{"INV", 2}, {"del", 1}, {"Dup", 4}, {"FUS", 8}, {"all", -1}, {"DELX", 0}, {"", 0}};
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(svTypeBit(c.name, std::string(c.name).size()), c.bit) << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    // A message must appear exactly when the bit is 0, so the empty name is reported too.
    EXPECT_EQ(err.empty(), c.bit != 0) << c.name;
  }
  // Only the given length counts.
  EXPECT_EQ(svTypeBit("DUPLICATE", 3), kSvTypeDup);
}

}  // namespace
}  // namespace sv
