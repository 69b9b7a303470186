#include "algo/qcal/apply_kernels.h"

void applyEventScalar(uint8_t* q, int length, const int32_t* cells, const EventApplyTable& t, int minQual) {
  const QualityBlocks& blocks = *t.blocks;
  for (int i = 0; i < length; ++i) {
    const int b = q[i];
    const QualityBlock& block = blocks[static_cast<size_t>(b)];
    const uint8_t v = block.block[cells[i] & block.mask];
    q[i] = b < minQual ? static_cast<uint8_t>(b) : v;
  }
}

namespace {

bool hasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl");
}

}  // namespace

CellIndexFn cellIndexKernel() {
  static const CellIndexFn chosen = hasAvx512() ? cellIndexAvx512Kernel() : nullptr;
  return chosen;
}

ApplyEventFn applyEventKernel() {
  static const ApplyEventFn chosen = [] {
    ApplyEventFn avx512 = applyEventAvx512Kernel();
    if (avx512 && hasAvx512()) return avx512;
    return &applyEventScalar;
  }();
  return chosen;
}
