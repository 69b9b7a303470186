#include "algo/qcal/apply_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "algo/qcal/covariates.h"
#include "algo/qcal/recal_tables.h"

namespace {

struct Table {
  std::vector<uint8_t> bytes;
  QualityBlocks blocks;
  EventApplyTable view;
};

// A table over qualities lo..hi with random cells, as ReadQualCal lays it out.
Table makeTable(int32_t lo, int32_t hi, int32_t block, uint32_t& seed) {
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  Table t;
  const int64_t size = hi < lo ? 1 : 1 + int64_t{hi - lo + 1} * block;
  t.bytes.resize(static_cast<size_t>(size) + 3, 0);
  for (int64_t i = 0; i < size; ++i) t.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(next());
  for (int b = 0; b < 256; ++b) {
    const bool in = b >= lo && b <= hi;
    t.blocks[static_cast<size_t>(b)] = {t.bytes.data() + (in ? 1 + (b - lo) * block : 0), in ? -1 : 0};
  }
  t.view = {t.bytes.data(), lo, hi, block, &t.blocks};
  return t;
}

}  // namespace

// The vector loop against the plain one: ranges (one empty), qualities below
// minQual, inside and outside the range, every length to 70 at odd offsets.
TEST(ApplyKernels, VectorLoopEqualsPlainLoop) {
  ApplyEventFn vector = applyEventAvx512Kernel();
  __builtin_cpu_init();
  if (!vector || !__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
      !__builtin_cpu_supports("avx512vl"))
    GTEST_SKIP() << "no AVX-512 here";
  uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  const struct {
    int32_t lo, hi, block, minQual;
  } cases[] = {{7, 41, 17 * 302, 6}, {78, 78, 65 * 302, 6}, {255, 0, 17, 6}, {0, 255, 5, -1}, {2, 60, 9, 300}};
  for (const auto& c : cases) {
    Table t = makeTable(c.lo, c.hi, c.block, seed);
    for (int length = 0; length <= 70; ++length) {
      for (int offset : {0, 3}) {
        std::vector<uint8_t> quals(static_cast<size_t>(length + offset));
        std::vector<int32_t> cells(static_cast<size_t>(length + offset));
        for (size_t i = 0; i < quals.size(); ++i) {
          quals[i] = static_cast<uint8_t>(next() % 3 == 0 ? next() : c.lo + static_cast<int32_t>(next() % 8));
          cells[i] = static_cast<int32_t>(next() % static_cast<uint32_t>(c.block));
        }
        std::vector<uint8_t> plain = quals, vectored = quals;
        applyEventScalar(plain.data() + offset, length, cells.data() + offset, t.view, c.minQual);
        vector(vectored.data() + offset, length, cells.data() + offset, t.view, c.minQual);
        ASSERT_EQ(plain, vectored) << "lo " << c.lo << " length " << length << " offset " << offset;
      }
    }
  }
}

// The vector cell-index loop from base codes against the one-walk plain loop:
// random reads with invalid bases, both strands, random spans, sizes 1 to 8.
TEST(ApplyKernels, VectorCellIndexesEqualPlainWalk) {
  CellIndexFn vector = cellIndexKernel();
  if (!vector) GTEST_SKIP() << "no AVX-512 here";
  uint32_t seed = 99;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  const char letters[] = "ACGTACGTACGTNacgt*";
  for (int trial = 0; trial < 400; ++trial) {
    const int length = static_cast<int>(next() % 60);
    std::string bases;
    for (int i = 0; i < length; ++i) bases += letters[next() % (sizeof letters - 1)];
    const int start = length ? static_cast<int>(next() % static_cast<uint32_t>(length)) : 0;
    const int n = static_cast<int>(next() % static_cast<uint32_t>(length - start + 1));
    const bool reverse = next() & 1;
    const int k = 1 + trial % 8;
    std::vector<int32_t> cycles(static_cast<size_t>(length) + 1);
    for (int32_t& c : cycles) c = static_cast<int32_t>(next() % 300);
    std::vector<int32_t> plain(static_cast<size_t>(length) + 1, -1), vectored(plain);
    computeCellIndexes(bases.c_str(), length, start, n, reverse, {k, cycles.data(), plain.data()},
                       {k, cycles.data(), nullptr});
    std::vector<int32_t> codes(static_cast<size_t>(length) + kCodePadBefore + kCodePadAfter, kBaseIndexInvalid);
    computeBaseCodes(bases.c_str(), length, start, n, reverse, codes.data() + kCodePadBefore);
    vector(codes.data() + kCodePadBefore, length, reverse, k, cycles.data(), vectored.data());
    ASSERT_EQ(plain, vectored) << bases << " k " << k << " start " << start << " n " << n << " reverse " << reverse;
  }
}
