#include "base/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>

namespace {

TEST(HugePages, MapsAlignedWholePagesAndUnmapsThem) {
  HugePages pages;
  const size_t sizes[] = {HugePages::kMinBytes, HugePages::kPageSize, HugePages::kPageSize + 1,
                          5 * HugePages::kPageSize};
  for (size_t bytes : sizes) {
    SCOPED_TRACE(bytes);
    char* p = static_cast<char*>(pages.allocate(bytes));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % HugePages::kPageSize, 0u);
    const size_t whole = (bytes + HugePages::kPageSize - 1) / HugePages::kPageSize * HugePages::kPageSize;
    EXPECT_EQ(pages.mappedBytes(), whole);
    std::memset(p, 0x5a, whole);  // every byte of the whole pages is usable
    EXPECT_EQ(p[whole - 1], 0x5a);
    pages.deallocate(p, bytes);
    EXPECT_EQ(pages.mappedBytes(), 0u);
  }
  pages.deallocate(nullptr, HugePages::kMinBytes);
}

TEST(HugePages, TakesBackWhatOperatorNewGave) {
  // What allocate hands out when mapping fails: not a region it mapped.
  HugePages pages;
  void* p = ::operator new(HugePages::kMinBytes);
  pages.deallocate(p, HugePages::kMinBytes);
  EXPECT_EQ(pages.mappedBytes(), 0u);
}

TEST(HugePageAllocator, VectorsKeepTheirValuesAcrossTheThreshold) {
  // Growing past kMinBytes moves the values from operator new to huge pages
  // and back when shrunk; a copy and a swap keep them too.
  HugeVector<uint64_t> v;
  const size_t n = 3 * HugePages::kPageSize / sizeof(uint64_t) + 7;
  for (size_t i = 0; i < n; ++i) v.push_back(i);
  HugeVector<uint64_t> copy = v;
  EXPECT_EQ(std::accumulate(copy.begin(), copy.end(), uint64_t{0}), uint64_t{n} * (n - 1) / 2);
  copy.resize(10);
  copy.shrink_to_fit();
  HugeVector<uint64_t>().swap(v);
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(copy[9], 9u);
  LargeBuffer block(HugePages::kPageSize);
  LargeBuffer moved = std::move(block);
  EXPECT_EQ(block.data(), nullptr);
  ASSERT_NE(moved.data(), nullptr);
  moved.data()[HugePages::kPageSize - 1] = 'x';
  EXPECT_EQ(moved.size(), HugePages::kPageSize);
}

}  // namespace
