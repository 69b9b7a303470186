// The C-string hash set behind the in-memory read-name sets.
#include "base/cstr_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CStrHashSet, FindsWhatWasInsertedThroughGrowthAndChains) {
  CStrHashSet set;
  EXPECT_EQ(cstrHashFind(set, "r1"), nullptr);  // never held an entry
  std::vector<std::string> keys;
  for (int i = 0; i < 5000; ++i) keys.push_back("read:" + std::to_string(i * 7919 % 100003));
  for (const auto& k : keys) EXPECT_EQ(set.insert(k.c_str()), k.c_str());
  EXPECT_EQ(set.size(), keys.size());
  EXPECT_GE(set.bucket_count(), set.size());  // load factor at most 1.0
  EXPECT_EQ(set.bucket_count() & (set.bucket_count() - 1), 0u);
  for (const auto& k : keys) {
    const std::string copy = k;
    EXPECT_EQ(cstrHashFind(set, copy.c_str()), k.c_str());  // by content, the stored key
  }
  EXPECT_EQ(cstrHashFind(set, "read:-1"), nullptr);
  EXPECT_EQ(cstrHashFind(set, ""), nullptr);
  // An equal key is not stored twice.
  const std::string again = keys[17];
  EXPECT_EQ(set.insert(again.c_str()), keys[17].c_str());
  EXPECT_EQ(set.size(), keys.size());
}

TEST(CStrHashSet, KeysWithTheSameHashStayDistinct) {
  // 'a' * 131 + 'b' == 'b' * 131 + (signed char)0xDF: one 64-bit hash.
  const char a[] = "ab", b[] = "b\xDF";
  ASSERT_EQ(CStrHash()(a), CStrHash()(b));
  CStrHashSet set;
  set.insert(a);
  EXPECT_EQ(cstrHashFind(set, b), nullptr);
  set.insert(b);
  EXPECT_EQ(cstrHashFind(set, "ab"), a);
  EXPECT_EQ(cstrHashFind(set, "b\xDF"), b);
  EXPECT_EQ(set.size(), 2u);
  set.insert("");
  EXPECT_STREQ(cstrHashFind(set, ""), "");
}

}  // namespace
