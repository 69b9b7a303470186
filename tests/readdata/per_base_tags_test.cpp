#include "readdata/per_base_tags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/readdata/read/read_test_util.h"

namespace {

std::string cut(const std::string& block, int32_t seqLen, int32_t from, int32_t count, const char* drop) {
  std::vector<uint8_t> out(block.size() + 1);
  const size_t n = cutPerBaseTags(reinterpret_cast<const uint8_t*>(block.data()), block.size(), seqLen, from, count,
                                  drop, out.data());
  return std::string(reinterpret_cast<const char*>(out.data()), n);
}

TEST(CutPerBaseTags, CutsBiBdOqAndDropsListedTags) {
  const std::string nm("NMC\x03", 4);
  const std::string block = zTag("RG", "g1") + zTag("BI", "ABCDEFGH") + nm + zTag("BD", "abcdefgh") +
                            zTag("OQ", "01234567") + zTag("MD", "8") + zTag("XS", "+");
  EXPECT_EQ(cut(block, 8, 2, 3, "NMMD"),
            zTag("RG", "g1") + zTag("BI", "CDE") + zTag("BD", "cde") + zTag("OQ", "234") + zTag("XS", "+"));
  EXPECT_EQ(cut(block, 8, 0, 8, nullptr), block);
  EXPECT_EQ(cut(block, 8, 8, 0, "RG"), zTag("BI", "") + nm + zTag("BD", "") + zTag("OQ", "") + zTag("MD", "8") +
                                           zTag("XS", "+"));
}

TEST(CutPerBaseTags, ValuesOfAnotherLengthAndBrokenBlocks) {
  // A per-base value that does not match the read is left as it is.
  EXPECT_EQ(cut(zTag("BI", "ABC"), 8, 2, 3, nullptr), zTag("BI", "ABC"));
  // A string without its NUL ends the copy.
  const std::string broken = zTag("RG", "g1") + std::string("BIZABC", 6);
  EXPECT_EQ(cut(broken, 3, 0, 2, nullptr), zTag("RG", "g1"));
}

}  // namespace

namespace {

// The in-place form, as hard clipping uses it: the same cut, the record's
// tag block shrinks and a damaged tail stays for the reader to report.
TEST(CutPerBaseTags, InPlaceOnARecordKeepsADamagedTail) {
  const std::string tail("BIZAB", 5);  // no NUL: damaged
  const std::string block = zTag("RG", "g1") + zTag("OQ", "01234567") + zTag("BI", "ABCDEFGH") + tail;
  BamRecord b{};
  std::vector<uint8_t> data(block.begin(), block.end());
  b.data = data.data();
  b.data_len = static_cast<int32_t>(data.size());
  b.l_aux = b.data_len;
  EXPECT_EQ(cutPerBaseTags(&b, 1, 4, 8), 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bam1_aux(&b)), b.l_aux),
            zTag("RG", "g1") + zTag("OQ", "123") + zTag("BI", "BCD") + tail);
  EXPECT_EQ(cutPerBaseTags(&b, 2, 1, 3), 0);  // a range that is not a range changes nothing
}

}  // namespace
