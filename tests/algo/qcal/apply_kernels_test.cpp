#include "algo/qcal/apply_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "algo/qcal/covariates.h"
#include "algo/qcal/recal_tables.h"

namespace {

struct Lcg {
  uint32_t seed;
  uint32_t operator()() { return seed = seed * 1103515245u + 12345u, seed >> 16; }
};

struct Table {
  std::vector<uint8_t> bytes;
  QualityBlocks blocks;
  EventApplyTable view;
};

// A table over qualities lo..hi with random cells, as ReadQualCal lays it out.
Table makeTable(int32_t lo, int32_t hi, int32_t block, Lcg& next) {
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

// Two tables of one range interleaved, as ReadQualCal builds them.
std::vector<uint8_t> interleave(const Table& a, const Table& b) {
  const size_t size = a.bytes.size() - 3;
  std::vector<uint8_t> pairs(2 * size + 2, 0);
  for (size_t i = 0; i < size; ++i) {
    pairs[2 * i] = a.bytes[i];
    pairs[2 * i + 1] = b.bytes[i];
  }
  return pairs;
}

// The three-event table of ReadApplyJob from the separate ones (contexts of 2
// and 3 bases, indel tables of one quality).
std::vector<uint8_t> combine(const Table& mismatch, const Table& ins, const Table& del, int32_t columns) {
  const int32_t blocks = 1 + (mismatch.view.hi < mismatch.view.lo ? 0 : mismatch.view.hi - mismatch.view.lo + 1);
  std::vector<uint8_t> out;
  for (int32_t m = 0; m < blocks; ++m)
    for (int32_t c = 0; c < columns; ++c)
      for (int32_t x = 0; x < 64; ++x) {
        out.push_back(
            mismatch.bytes[m == 0 ? 0 : static_cast<size_t>(1 + (m - 1) * mismatch.view.block + c * 17 + (x >> 2))]);
        const size_t cell = static_cast<size_t>(1 + c * 65 + x);
        out.push_back(ins.bytes[cell]);
        out.push_back(del.bytes[cell]);
      }
  out.push_back(0);  // the last cell's 4-byte load
  return out;
}

bool hasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl");
}

}  // namespace

// The byte-permute base codes against the plain table loop: every byte value,
// both strands, spans at the edges and inside, lengths around 64.
TEST(ApplyKernels, VectorBaseCodesEqualPlainLoop) {
  BaseCodeFn vector = baseCodesVbmiKernel();
  __builtin_cpu_init();
  if (!vector || !hasAvx512() || !__builtin_cpu_supports("avx512vbmi")) GTEST_SKIP() << "no AVX-512 VBMI here";
  Lcg next{5};
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  for (int length : {0, 1, 15, 16, 63, 64, 65, 150, 256, 300}) {
    std::string bases;
    for (int i = 0; i < length; ++i) bases += i < 256 && length >= 256 ? all[static_cast<size_t>(i)] : "ACGTNacgt*=R\x80\xff"[next() % 14];
    const int spans[][2] = {{0, length}, {0, 0}, {length / 3, length / 2}, {length > 0 ? 1 : 0, length > 1 ? length - 2 : 0}};
    for (const auto& span : spans)
      for (bool reverse : {false, true}) {
        std::vector<uint8_t> plain(static_cast<size_t>(length) + kCodePadAfter, 99), vectored(plain);
        baseCodesScalar(bases.data(), length, span[0], span[1], reverse, plain.data());
        vector(bases.data(), length, span[0], span[1], reverse, vectored.data());
        ASSERT_EQ(plain, vectored) << "length " << length << " span " << span[0] << "+" << span[1] << " reverse "
                                   << reverse;
      }
  }
}

// The one-pass vector recalibration against the plain loops (cell indexes from
// one walk, then one event at a time) on a table of cases: short reads and
// lengths off a multiple of 16, both strands, N and other invalid bases, spans
// cut by low tails, qualities below minQual and outside the built ranges,
// context sizes 1 to 8, discrete (shared cycles one apart near the table's
// bounds or any, edges missing) and flow cycles, interleaved indel tables with
// BI equal to BD or not, and only some events applied; where a case is a usual
// read, also the pass that codes the letters and makes the cycles itself
// (bytes from 128 up among them), with the three-event table where a case has
// one: BI and BD at its indel quality or not, within a read's sixteens or
// across them, that quality below minQual.
TEST(ApplyKernels, VectorReadPassEqualsPlainLoops) {
  ReadApplyFn vector = readApplyAvx512Kernel();
  if (!vector || !hasAvx512()) GTEST_SKIP() << "no AVX-512 here";
  __builtin_cpu_init();
  const ReadApplyFn usual = __builtin_cpu_supports("avx512vbmi") ? readApplyUsualVbmiKernel() : nullptr;
  const struct Case {
    const char* what;
    int mismatchK, indelK;
    bool quals, bi, bd, pairs, flow;
    int insLo, insHi, delLo, delHi;  // BI / BD byte ranges
    int minQual;
    bool combined = false;  // a three-event table for the usual pass
    int otherIndel = 7;     // one BI in otherIndel is not indelByte (0: none)
    int indelByte = 78;
  } cases[] = {
      {"usual", 2, 3, true, true, true, true, false, 78, 78, 78, 78, 6},
      {"usual, three-event table", 2, 3, true, true, true, true, false, 78, 78, 78, 78, 6, true, 0},
      {"three-event table, some other BI", 2, 3, true, true, true, true, false, 78, 78, 78, 78, 6, true, 60},
      {"three-event table, indel quality below minQual", 2, 3, true, true, true, true, false, 25, 25, 25, 25, 30, true,
       0, 25},
      {"usual, flow cycles", 2, 3, true, true, true, true, true, 78, 78, 78, 78, 6},
      {"usual, wide pair range", 2, 3, true, true, true, true, false, 33, 90, 33, 90, 50},
      {"no pair table", 2, 3, true, true, true, false, false, 78, 78, 78, 78, 6},
      {"indel ranges differ", 2, 3, true, true, true, false, false, 40, 78, 60, 90, 6},
      {"wide pair range", 1, 5, true, true, true, true, false, 33, 90, 33, 90, 50},
      {"empty indel ranges", 4, 4, true, true, true, true, false, 255, 0, 255, 0, 6},
      {"mismatch only", 8, 1, true, false, false, false, false, 78, 78, 78, 78, 0},
      {"insertion only", 3, 5, false, true, false, false, false, 70, 80, 70, 80, 6},
      {"deletion only", 3, 8, true, false, true, false, true, 78, 79, 78, 79, 300},
      {"indel without mismatch", 5, 2, false, true, true, true, false, 78, 78, 78, 78, -1},
  };
  Lcg next{11};
  const char letters[] = "ACGTACGTACGTACGTNacgt*=R\x80\xff";
  int usualRuns = 0, combinedRuns = 0;
  for (const Case& c : cases) {
    // Room for the longest read's cycles where the usual pass may run.
    const int32_t columns = c.mismatchK == 2 && c.indelK == 3 && !c.flow ? 310 : 12, missingCycle = columns - 1;
    const int32_t rows1 = (1 << (2 * c.mismatchK)) + 1, rows2 = (1 << (2 * c.indelK)) + 1;
    // Long contexts with few qualities: tables of a few MB.
    Table mismatch = c.mismatchK >= 6 ? makeTable(20, 23, rows1 * columns, next) : makeTable(7, 41, rows1 * columns, next);
    Table ins = makeTable(c.insLo, c.insHi, rows2 * columns, next);
    Table del = makeTable(c.delLo, c.delHi, rows2 * columns, next);
    const std::vector<uint8_t> pairs = c.pairs ? interleave(ins, del) : std::vector<uint8_t>{};
    const std::vector<uint8_t> combined = c.combined ? combine(mismatch, ins, del, columns) : std::vector<uint8_t>{};
    for (int length : {0, 1, 2, 5, 8, 9, 15, 16, 17, 31, 33, 64, 70, 150, 151, 200, 300}) {
      for (int trial = 0; trial < 8; ++trial) {
        const bool reverse = trial & 1;
        std::string bases;
        // The three-event cases: mostly A, C, G and T, so that whole sixteens have full contexts.
        for (int i = 0; i < length; ++i)
          bases += c.combined && next() % 64 != 0 ? "ACGT"[next() % 4] : letters[next() % (sizeof letters - 1)];
        std::vector<uint8_t> quals(static_cast<size_t>(length)), bi(quals), bd(quals);
        for (int i = 0; i < length; ++i) {
          const uint32_t r = next();
          quals[static_cast<size_t>(i)] = static_cast<uint8_t>(r % 5 == 0 ? next() % 64 : 7 + next() % 35);
          const bool other = c.otherIndel > 0 && r % static_cast<uint32_t>(c.otherIndel) == 0;
          bi[static_cast<size_t>(i)] = static_cast<uint8_t>(other ? 33 + next() % 70 : c.indelByte);
          // Mostly BD equal to BI, the usual case; some trials differ once.
          bd[static_cast<size_t>(i)] = trial >= 4 && r % 11 == 0 ? static_cast<uint8_t>(33 + next() % 70)
                                                                 : bi[static_cast<size_t>(i)];
        }
        int start = 0, n = length;
        if (trial >= 2 && length > 0) {  // low-quality tails
          start = static_cast<int>(next() % static_cast<uint32_t>(length));
          n = static_cast<int>(next() % static_cast<uint32_t>(length - start + 1));
        }
        std::vector<int32_t> cycles(static_cast<size_t>(length)), indelCycles(cycles);
        // A discrete read's cycles run one apart, missing outside the table's:
        // from a bound, to one, past one, from anywhere; or any indexes.
        const int dir = next() % 2 ? 1 : -1;
        int32_t from = static_cast<int32_t>(next() % static_cast<uint32_t>(missingCycle));
        const uint32_t shape = next() % 5;
        if (shape == 0) from = dir > 0 ? 0 : missingCycle - 1;
        if (shape == 1) from = dir > 0 ? missingCycle - length : length - 1;
        if (shape == 2) from = dir > 0 ? missingCycle - length + 1 : length - 2;
        for (int p = 0; p < length; ++p) {
          const int32_t y = from + dir * p;
          cycles[static_cast<size_t>(p)] = shape == 4 ? static_cast<int32_t>(next() % columns)
                                           : y >= 0 && y < missingCycle ? y
                                                                        : missingCycle;
        }
        int32_t first = 0;
        int step = 0;
        if (!c.flow) linearCycles(cycles.data(), length, missingCycle, first, step);
        int edge = 0;
        if (c.flow) {
          for (int32_t& y : indelCycles) y = static_cast<int32_t>(next() % columns);
        } else {
          edge = indelCycleEdge(length);
          for (int p = 0; p < length; ++p)
            indelCycles[static_cast<size_t>(p)] = p < edge || p >= length - edge ? missingCycle : cycles[static_cast<size_t>(p)];
        }
        // The plain loops.
        std::vector<uint8_t> q0 = quals, bi0 = bi, bd0 = bd;
        std::vector<int32_t> cells1(static_cast<size_t>(length)), cells2(cells1);
        computeCellIndexes(bases.data(), length, start, n, reverse, {c.mismatchK, cycles.data(), cells1.data()},
                           {c.indelK, indelCycles.data(), cells2.data()});
        if (c.quals) applyEventScalar(q0.data(), length, cells1.data(), mismatch.view, c.minQual);
        if (c.bi) applyEventScalar(bi0.data(), length, cells2.data(), ins.view, c.minQual);
        if (c.bd) applyEventScalar(bd0.data(), length, cells2.data(), del.view, c.minQual);
        // The vector pass.
        std::vector<uint8_t> codes(static_cast<size_t>(length) + kCodePadBefore + kCodePadAfter, kBaseIndexInvalid);
        baseCodesKernel()(bases.data(), length, start, n, reverse, codes.data() + kCodePadBefore);
        std::vector<uint8_t> q1 = quals, bi1 = bi, bd1 = bd;
        const ReadApplyJob job{codes.data() + kCodePadBefore,
                               bases.data(),
                               start,
                               n,
                               length,
                               reverse,
                               c.mismatchK,
                               c.indelK,
                               cycles.data(),
                               c.flow ? indelCycles.data() : cycles.data(),
                               edge,
                               missingCycle,
                               c.quals ? q1.data() : nullptr,
                               c.bi ? bi1.data() : nullptr,
                               c.bd ? bd1.data() : nullptr,
                               &mismatch.view,
                               &ins.view,
                               &del.view,
                               c.pairs ? pairs.data() : nullptr,
                               c.minQual,
                               first,
                               step,
                               nullptr,
                               0,
                               0};
        vector(job);
        const std::string where = std::string(c.what) + " length " + std::to_string(length) + " trial " +
                                  std::to_string(trial) + " " + bases;
        ASSERT_EQ(q0, q1) << where;
        ASSERT_EQ(bi0, bi1) << where;
        ASSERT_EQ(bd0, bd1) << where;
        // The usual-read pass, from the letters.
        ASSERT_EQ(usualReadJob(job), length > 0 && c.mismatchK == 2 && c.indelK == 3 && c.quals && c.bi && c.bd &&
                                         c.pairs && !c.flow && step != 0)
            << where;
        if (usual && usualReadJob(job)) {
          ReadApplyJob fromBases = job;
          fromBases.codes = nullptr;
          std::vector<uint8_t> q2 = quals, bi2 = bi, bd2 = bd;
          fromBases.quals = q2.data();
          fromBases.bi = bi2.data();
          fromBases.bd = bd2.data();
          if (c.combined) {
            fromBases.combined = combined.data();
            fromBases.combinedIndelQual = c.insLo;
            fromBases.combinedBlock = 64 * columns;
          }
          usual(fromBases);
          ++usualRuns;
          ASSERT_EQ(q0, q2) << "usual pass, " << where;
          ASSERT_EQ(bi0, bi2) << "usual pass, " << where;
          ASSERT_EQ(bd0, bd2) << "usual pass, " << where;
          if (c.combined) {
            // A blank three-event table changes the output where the pass read it.
            const std::vector<uint8_t> blank(combined.size(), 0);
            fromBases.combined = blank.data();
            std::copy(quals.begin(), quals.end(), q2.begin());
            std::copy(bi.begin(), bi.end(), bi2.begin());
            std::copy(bd.begin(), bd.end(), bd2.begin());
            usual(fromBases);
            if (q2 != q0 || bi2 != bi0) ++combinedRuns;
          }
        }
      }
    }
  }
  if (usual) {
    EXPECT_GT(usualRuns, 100);
    EXPECT_GT(combinedRuns, 20);
  }
}
