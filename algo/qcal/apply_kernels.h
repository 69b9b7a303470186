// The inner loop of applying a calibration table: one event's qualities of a
// read through its apply table, given each position's cell index. A plain
// loop and an AVX-512 one, chosen once from the CPU.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Where a quality byte's cells start in an apply table, and the mask of its
// cell index: 0 for a quality outside the built range, which the table's first
// byte serves.
struct QualityBlock {
  const uint8_t* block = nullptr;
  int32_t mask = 0;
};
using QualityBlocks = std::array<QualityBlock, 256>;

// One read group's apply table of one event. The table has 3 readable bytes
// past its end (the vector loop loads 4 bytes per cell).
struct EventApplyTable {
  const uint8_t* table;
  int32_t lo, hi;          // built quality range; empty while hi < lo
  int32_t block;           // bytes per quality
  const QualityBlocks* blocks;
};

// q[i] becomes its cell of the table (cell index cells[i] within the block of
// quality q[i]); qualities below minQual stay.
using ApplyEventFn = void (*)(uint8_t* q, int length, const int32_t* cells, const EventApplyTable& t, int minQual);
void applyEventScalar(uint8_t* q, int length, const int32_t* cells, const EventApplyTable& t, int minQual);
// Null when the compiler cannot build it.
ApplyEventFn applyEventAvx512Kernel();
// The fastest loop the CPU runs, decided on the first call.
ApplyEventFn applyEventKernel();

// Readable codes before position 0 and after the last position that the
// vector cell-index loop may load.
inline constexpr int kCodePadBefore = 8;
inline constexpr int kCodePadAfter = 32;
// Cell indexes (cycles[p] * (4^k + 1) + context) of positions 0..length-1
// from base codes (computeBaseCodes; the padding around them holds
// kBaseIndexInvalid): the k-base context ends at p and runs against the
// sequencing direction, missing (4^k) when any of its bases is invalid.
using CellIndexFn = void (*)(const int32_t* codes, int length, bool reverse, int k, const int32_t* cycles,
                             int32_t* out);
// The AVX-512 loop, or null when the processor or the compiler lacks it.
CellIndexFn cellIndexKernel();
// The AVX-512 loop whatever the processor; null when the compiler cannot build it.
CellIndexFn cellIndexAvx512Kernel();
