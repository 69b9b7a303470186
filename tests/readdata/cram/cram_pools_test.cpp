/*
 * Pins the exact behaviour of the memory pools, text helpers and open-addressing hash tables of
 * the CRAM code, down to block sizes, capacities and bucket numbers. Tests build their own pool,
 * text or table, drive it through its functions and read the struct fields between calls, so no
 * state passes from one test to another. The expected numbers follow from the growth rules, so a
 * change to a rounding, doubling or probing step shows up here even when the stored contents stay
 * right.
 */
#include "readdata/cram/cram_pools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "readdata/cram/cram_tables.h"

namespace {

// Items a fresh pool places before it starts its second block.
size_t itemsInFirstBlock(size_t itemSize) {
  ItemPool* pool = item_pool_create(itemSize);
  size_t n = 0;
  while (pool->blockCount < 2) {
    EXPECT_NE(item_pool_alloc(pool), nullptr);
    ++n;
  }
  item_pool_destroy(pool);
  // The item that opened the second block is not part of the first.
  return n - 1;
}

TEST(CramPools, ItemPoolBlockCapacities) {
  // A block is 1 MiB, 1,048,576 bytes. 43,690 items of 24 bytes fill 1,048,560 of them; the
  // 32,768th item of 32 bytes would end exactly at the block's end and is not placed.
  EXPECT_EQ(itemsInFirstBlock(24), 43690u);
  EXPECT_EQ(itemsInFirstBlock(32), 32767u);  // the last slot stays unused
  ItemPool* pool = item_pool_create(3);
  EXPECT_EQ(pool->itemSize, 8u);
  void* a = item_pool_alloc(pool);
  item_pool_free(pool, a);
  EXPECT_EQ(item_pool_alloc(pool), a);  // free list first
  item_pool_destroy(pool);
}

TEST(CramPools, ItemPoolBlocksGrowFromTheFirstSizeToTheCap) {
  ItemPool* pool = item_pool_create(24, 4096);
  std::vector<size_t> perBlock;
  std::vector<uint8_t*> items;
  size_t n = 0;
  while (pool->blockCount < 11) {
    const size_t blocks = pool->blockCount;
    auto* item = static_cast<uint8_t*>(item_pool_alloc(pool));
    ASSERT_NE(item, nullptr);
    // The item just returned already lies in the new block, so n is the count of the block before
    // it. The very first block has no predecessor, hence the test for blocks > 0.
    if (pool->blockCount != blocks && blocks > 0) {
      perBlock.push_back(n);
      n = 0;
    }
    ++n;
    memset(item, static_cast<int>(items.size() & 0xff), 24);
    items.push_back(item);
  }
  // 4 KiB, 8 KiB, ... 1 MiB, then 1 MiB blocks; the last slot of each stays unused.
  const std::vector<size_t> want{170, 341, 682, 1365, 2730, 5461, 10922, 21845, 43690, 43690};
  EXPECT_EQ(perBlock, want);
  EXPECT_EQ(pool->blockBytes, kItemPoolBlockBytes);
  // Each item was filled with the low byte of its index, so overlapping neighbours or contents
  // lost as the pool grew would show here.
  for (size_t i = 0; i < items.size(); ++i) ASSERT_EQ(items[i][23], static_cast<uint8_t>(i & 0xff)) << i;
  item_pool_destroy(pool);
  // A first size of zero still makes progress.
  pool = item_pool_create(8, 0);
  for (int i = 0; i < 100; ++i) ASSERT_NE(item_pool_alloc(pool), nullptr);
  EXPECT_LT(pool->blockCount, 5u);
  item_pool_destroy(pool);
}

TEST(CramPools, StringPoolGrowsItsBlockForALongString) {
  StringPool* pool = string_pool_create(100);
  EXPECT_EQ(pool->blockSize, 1024u);
  string_pool_destroy(pool);

  pool = string_pool_create(8192);
  char* small = string_pool_ndup(pool, "abc", 3);
  EXPECT_STREQ(small, "abc");
  std::string big(10000, 'x');
  // 10,000 characters and the NUL need 10,001 bytes, more than 8,192, so the pool raises its block
  // size and starts a second block with the copy.
  char* copy = string_pool_ndup(pool, big.data(), 10000);
  EXPECT_EQ(pool->blockSize, 10001u);
  EXPECT_EQ(pool->blockCount, 2u);
  EXPECT_EQ(copy, pool->blocks[1].memory);
  EXPECT_EQ(std::string(copy), big);
  EXPECT_EQ(string_pool_ndup(pool, "x", -1), nullptr);
  EXPECT_STREQ(string_pool_ndup(pool, "ab\0cd", 5), "ab");  // a NUL ends the copy
  EXPECT_EQ(string_pool_alloc(pool, 0), nullptr);
  string_pool_destroy(pool);
}

TEST(CramPools, GrowableTextCapacityIsAPowerOfTwoAboveTheNeed) {
  CramText t{};
  EXPECT_EQ(text_appendf(&t, "%s", "hello"), 5);
  EXPECT_EQ(t.capacity, 8u);
  EXPECT_EQ(text_appendf(&t, "%d", 12), 2);  // 8 bytes needed: fits
  EXPECT_EQ(t.capacity, 8u);
  EXPECT_EQ(text_appendf(&t, "%d", 3), 1);  // 9 bytes needed
  EXPECT_EQ(t.capacity, 16u);
  EXPECT_STREQ(t.data, "hello123");
  EXPECT_EQ(cram_pow2_above(0), 1u);
  EXPECT_EQ(cram_pow2_above(8), 16u);
  text_free(&t);
}

TEST(CramPools, TokenizeKeepsEmptyTokensAndLeavesTheText) {
  char text[] = "a,,bc;d";
  TextTokenState st{};
  std::vector<std::string> tokens;
  // The first call passes the text and its delimiters; later ones pass null and go on from st. A
  // token has no NUL of its own and ends at st.last, which is how the text stays unchanged.
  for (char* tok = text_tokenize(text, ",;", &st); tok; tok = text_tokenize(nullptr, nullptr, &st))
    tokens.emplace_back(tok, st.last);
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "", "bc", "d"}));
  EXPECT_STREQ(text, "a,,bc;d");

  char one[] = "x:y";
  tokens.clear();
  for (char* tok = text_tokenize(one, ":", &st); tok; tok = text_tokenize(nullptr, nullptr, &st))
    tokens.emplace_back(tok, st.last);
  EXPECT_EQ(tokens, (std::vector<std::string>{"x", "y"}));
}

TEST(CramPools, SplitSkipsEmptyFields) {
  struct Case {
    const char* text;
    int delimiter;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"ab    cd", 0, {"ab", "cd"}},
      {"  lead trail  ", 0, {"lead", "trail"}},
      {"a,,b,", ',', {"a", "b"}},
      {"", ',', {}},
      {"one", 0, {"one"}},
  };
  for (const Case& c : cases) {
    // The split needs a writable copy, as fields are read back as NUL-terminated strings inside
    // the buffer. In "a,,b," the offsets are 0 and 3.
    std::string buffer = c.text;
    int capacity = 0;
    int* offsets = nullptr;
    int n = text_split(buffer.data(), c.delimiter, &capacity, &offsets);
    ASSERT_EQ(n, static_cast<int>(c.fields.size())) << c.text;
    for (int i = 0; i < n; ++i) EXPECT_EQ(std::string(buffer.data() + offsets[i]), c.fields[i]) << c.text;
    free(offsets);
  }
}

TEST(CramPools, SearchFindsTheFirstMatchAndReusesItsCache) {
  const std::string text = "GATTACAGATTACATTAC";
  struct Case {
    const char* pattern;
    long where;  // -1 for none
  };
  const Case cases[] = {{"TTAC", 2}, {"ACAT", 11}, {"G", 0}, {"", 0}, {"CCC", -1}, {"GATTACAGATTACATTACX", -1}};
  for (const Case& c : cases) {
    const char* hit = text_search(text.data(), text.size(), c.pattern, strlen(c.pattern), nullptr);
    EXPECT_EQ(hit ? hit - text.data() : -1, c.where) << c.pattern;
  }
  int* cache = nullptr;
  EXPECT_EQ(text_search(text.data(), text.size(), "TAC", 3, &cache), text.data() + 3);
  ASSERT_NE(cache, nullptr);
  // The same pattern goes with the same cache, while the text now starts at offset 4, past the
  // match at 3; the next match is at 10.
  EXPECT_EQ(text_search(text.data() + 4, text.size() - 4, "TAC", 3, &cache), text.data() + 10);
  free(cache);
}

// Keys in bucket order.
std::vector<int32_t> bucketOrder(const CramTypeTable& t) {
  std::vector<int32_t> keys;
  for (uint32_t i = 0; i < t.n; ++i)
    if (cram_table_live(&t, i)) keys.push_back(t.keys[i]);
  return keys;
}

TEST(CramTables, GrowthAndBucketOrderFollowTheProbeScheme) {
  CramTypeTable t{};
  int status;
  const int32_t hd = 'H' << 8 | 'D', sq = 'S' << 8 | 'Q', rg = 'R' << 8 | 'G', pg = 'P' << 8 | 'G';
  // A key's low bits pick its first bucket: 'D' is 0x44, bucket 0 of 4 and bucket 4 of 8. PG and
  // RG both end in 'G', 0x47, bucket 7 of 8; PG comes later and wraps round to bucket 0. A
  // returned bucket number holds only until a put resizes the table.
  EXPECT_EQ(type_table_put(&t, hd, &status), 0u);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(type_table_put(&t, sq, &status), 1u);
  EXPECT_EQ(type_table_put(&t, rg, &status), 3u);
  EXPECT_EQ(t.n, 4u);  // three keys fit in 4 buckets
  EXPECT_EQ(type_table_put(&t, hd, &status), 4u);  // present: a resize to 8 first
  EXPECT_EQ(status, 0);
  EXPECT_EQ(t.n, 8u);
  type_table_put(&t, pg, &status);
  EXPECT_EQ(bucketOrder(t), (std::vector<int32_t>{pg, sq, hd, rg}));
  EXPECT_EQ(type_table_get(&t, rg), 7u);
  EXPECT_EQ(type_table_get(&t, 'C' << 8 | 'O'), t.n);
  type_table_free(&t);

  // Capacities: 4 -> 3 entries, 8 -> 6, 16 -> 12, 32 -> 25, 64 -> 49.
  const uint32_t expected[][2] = {{3, 4}, {4, 8}, {6, 8}, {7, 16}, {12, 16}, {13, 32}, {25, 32}, {26, 64}, {49, 64}};
  for (const auto& e : expected) {
    CramTypeTable u{};
    for (uint32_t k = 0; k < e[0]; ++k) type_table_put(&u, static_cast<int32_t>(k * 7919), &status);
    EXPECT_EQ(u.n, e[1]) << e[0] << " keys";
    EXPECT_EQ(u.size, e[0]);
    type_table_free(&u);
  }
}

TEST(CramTables, NameTableHashesSignedCharactersAndFindsEveryName) {
  EXPECT_EQ(cram_name_hash(""), 0u);
  EXPECT_EQ(cram_name_hash("ab"), static_cast<uint32_t>('a' * 31 + 'b'));
  // As a signed char 0xff is -1, which becomes 0xffffffff in 32 unsigned bits; an unsigned reading
  // would give 255.
  EXPECT_EQ(cram_name_hash("\xff"), 0xffffffffu);
  CramNameTable t{};
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back("chr" + std::to_string(i));
  int status;
  for (int i = 0; i < 200; ++i) {
    uint32_t b = name_table_put(&t, names[i].c_str(), &status);
    t.values[b] = i;
  }
  for (int i = 0; i < 200; ++i) {
    uint32_t b = name_table_get(&t, names[i].c_str());
    // This is an ASSERT because a missing name yields t.n, one past the last bucket, which must
    // not be used as an index.
    ASSERT_NE(b, t.n);
    EXPECT_EQ(t.values[b], i);
  }
  EXPECT_EQ(name_table_get(&t, "chrX"), t.n);
  EXPECT_EQ(name_table_resize(&t, 4), 0);  // too small for 200 entries: unchanged
  EXPECT_EQ(t.n, 512u);
  name_table_free(&t);
}

}  // namespace
