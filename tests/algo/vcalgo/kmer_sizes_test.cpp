/*
 * Checks the parsing of k-mer size lists, where a plain list replaces the sizes held so far and a
 * leading "+" adds to them. The second test covers the assembly variant, which also refuses an
 * empty list and sizes below 1.
 */
#include "algo/vcalgo/kmer_sizes.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/exception.h"

TEST(KmerSizes, Lists) {
  struct Case {
    // Parsed one after the other into the same list: "12" replaces the defaults, then "+13,14"
    // extends the result to 12, 13, 14.
    std::vector<const char*> values;
    bool refuseEmpty;
    std::vector<int32_t> sizes;
    // Null means that parsing must succeed.
    const char* error;
  } cases[] = {
      {{"+35"}, false, {10, 25, 35}, nullptr},
      {{"31"}, true, {31}, nullptr},
      {{"0x10,20"}, false, {16, 20}, nullptr},
      {{"0x10,21"}, true, {16, 21}, nullptr},
      {{"010"}, false, {8}, nullptr},
      {{"12", "+13,14"}, false, {12, 13, 14}, nullptr},
      {{""}, false, {}, nullptr},
      {{"+"}, false, {10, 25}, nullptr},
      {{"+"}, true, {10, 25}, nullptr},
      {{""}, true, {}, "Z: kmer size list "},
      {{"10,x"}, false, {}, "Z: kmer size list 10,x"},
      {{"+10,"}, false, {}, "Z: kmer size list 10,"},
      {{"7q"}, false, {}, "Z: kmer size list 7q"},
      {{"1x"}, true, {}, "Z: kmer size list 1x"},
      {{"99999999999"}, false, {}, "Z: kmer size list 99999999999"},
  };
  for (const Case& c : cases) {
    // Starts from a fresh default list for each case, so "+35" gives 10, 25, 35.
    std::vector<int32_t> sizes{10, 25};
    try {
      for (const char* v : c.values) parseKmerSizes("Z", v, sizes, c.refuseEmpty);
      EXPECT_EQ(c.error, nullptr) << c.values[0];
      EXPECT_EQ(sizes, c.sizes) << c.values[0];
    } catch (const InvalidArgument& e) {
      // An exception in a case that should succeed ends the test here.
      ASSERT_NE(c.error, nullptr) << c.values[0];
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(KmerSizes, AssemblySizesArePositive) {
  const struct {
    const char* value;
    const char* error;
  } cases[] = {{"10,25", nullptr}, {"+1", nullptr}, {"0", "Z: kmer size list 0"}, {"25,-3", "Z: kmer size list 25,-3"},
               {"+0", "Z: kmer size list 0"}, {"", "Z: kmer size list "}};
  for (const auto& c : cases) {
    // The checks look at acceptance alone; "+0" shows that an added size is tested like a
    // replacing one.
    std::vector<int32_t> sizes{10, 25};
    try {
      parseAssemblyKmerSizes("Z", c.value, sizes);
      EXPECT_EQ(c.error, nullptr) << c.value;
    } catch (const InvalidArgument& e) {
      ASSERT_NE(c.error, nullptr) << c.value;
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}
