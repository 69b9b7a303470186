/*
 * Gives the plain loops for coding bases and applying one event's table, and picks vector kernels
 * by CPU. Each choice is made on the first call and kept in a function-local static. Base coding
 * falls back to the plain loop, while the read passes come back null.
 */
#include "algo/qcal/apply_kernels.h"

#include <algorithm>
#include <array>

#include "algo/qcal/recal_tables.h"

void applyEventScalar(uint8_t* q, int length, const int32_t* cells, const EventApplyTable& t, int minQual) {
  const QualityBlocks& blocks = *t.blocks;
  for (int i = 0; i < length; ++i) {
    const int b = q[i];
    const QualityBlock& block = blocks[static_cast<size_t>(b)];
    // Looked up before the minQual test, so cells[i] and the block must be readable even for
    // qualities that stay.
    const uint8_t v = block.block[cells[i] & block.mask];
    q[i] = b < minQual ? static_cast<uint8_t>(b) : v;
  }
}

const ByteCodeTables& byteCodeTables() {
  static const ByteCodeTables tables = [] {
    ByteCodeTables t;
    for (int c = 0; c < 256; ++c) {
      t.forward[static_cast<size_t>(c)] = static_cast<uint8_t>(baseIndexTable[c]);
      t.reverse[static_cast<size_t>(c)] = static_cast<uint8_t>(baseIndexTable[complementTable[c]]);
    }
    return t;
  }();
  return tables;
}

void baseCodesScalar(const char* bases, int length, int start, int n, bool reverse, uint8_t* codes) {
  const ByteCodeTables& tables = byteCodeTables();
  const uint8_t* indexOf = reverse ? tables.reverse.data() : tables.forward.data();
  std::fill(codes, codes + start, kBaseIndexInvalid);
  for (int p = start; p < start + n; ++p) codes[p] = indexOf[static_cast<uint8_t>(bases[p])];
  // With length 100, start 10 and n 80, positions 0-9 and 90-131 become invalid, so codes needs
  // length + kCodePadAfter writable bytes.
  std::fill(codes + start + n, codes + length + kCodePadAfter, kBaseIndexInvalid);
}

namespace {

bool hasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl");
}

bool hasAvx512Vbmi() { return hasAvx512() && __builtin_cpu_supports("avx512vbmi"); }

// The usual pass builds its span masks with a BMI2 instruction.
bool hasUsualPassCpu() { return hasAvx512Vbmi() && __builtin_cpu_supports("bmi2"); }

}  // namespace

BaseCodeFn baseCodesKernel() {
  static const BaseCodeFn chosen = [] {
    BaseCodeFn vbmi = baseCodesVbmiKernel();
    if (vbmi && hasAvx512Vbmi()) return vbmi;
    return &baseCodesScalar;
  }();
  return chosen;
}

ReadApplyFn readApplyKernel() {
  static const ReadApplyFn chosen = hasAvx512() ? readApplyAvx512Kernel() : nullptr;
  return chosen;
}

ReadApplyFn readApplyUsualKernel() {
  static const ReadApplyFn chosen = [] {
    // This call also sets the code table pointer that the pass reads, so it must come before any
    // run of it.
    ReadApplyFn vbmi = readApplyUsualVbmiKernel();
    return vbmi && hasUsualPassCpu() ? vbmi : nullptr;
  }();
  return chosen;
}
