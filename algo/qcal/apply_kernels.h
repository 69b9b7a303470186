// The inner loops of applying a calibration table: a plain loop over one
// event's qualities given each position's cell index, and an AVX-512 pass
// that computes the cell indexes of a read and applies all its events at
// once. Chosen once from the CPU.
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
void applyEventScalar(uint8_t* q, int length, const int32_t* cells, const EventApplyTable& t, int minQual);

// Readable codes before position 0 and after the last position that the
// vector pass may load.
inline constexpr int kCodePadBefore = 8;
inline constexpr int kCodePadAfter = 32;

// Byte base codes (0-3, kBaseIndexInvalid otherwise) of positions
// 0..length-1 in sequencing orientation (complements for a reverse read),
// kBaseIndexInvalid outside the span [start, start + n) and in the
// kCodePadAfter bytes after the last position.
using BaseCodeFn = void (*)(const char* bases, int length, int start, int n, bool reverse, uint8_t* codes);
// Byte codes of every byte value, of the base and of its complement, built
// once from the start-up base tables.
struct ByteCodeTables {
  alignas(64) std::array<uint8_t, 256> forward;
  alignas(64) std::array<uint8_t, 256> reverse;
};
const ByteCodeTables& byteCodeTables();
void baseCodesScalar(const char* bases, int length, int start, int n, bool reverse, uint8_t* codes);
// The VBMI loop whatever the processor; null when the compiler cannot build it.
BaseCodeFn baseCodesVbmiKernel();
// The fastest loop the CPU runs, decided on the first call.
BaseCodeFn baseCodesKernel();

// One read for the vector pass. Cell indexes are cycle * (4^k + 1) + context,
// the k-base context ending at the position and running against the
// sequencing direction, missing (4^k) when any of its bases is invalid. The
// indel cycles are indelCycles[p], but indelMissing for the first and last
// indelEdge positions.
struct ReadApplyJob {
  const uint8_t* codes;    // baseCodes output, kCodePadBefore readable bytes before it
  // The letters and the span that codes were made of; only the usual-read
  // pass reads them (and not codes).
  const char* bases;
  int spanStart, spanLength;
  int length;
  bool reverse;
  int mismatchK, indelK;
  const int32_t* mismatchCycles;
  const int32_t* indelCycles;
  int indelEdge;
  int32_t indelMissing;
  // Null when the event is not applied (or its table is null).
  uint8_t* quals;
  uint8_t* bi;
  uint8_t* bd;
  const EventApplyTable* mismatch;
  const EventApplyTable* insertion;
  const EventApplyTable* deletion;
  // Insertion and deletion cells interleaved (both tables with one range;
  // 2 readable bytes past the end), or null: one lookup serves both events
  // where BI and BD hold the same byte.
  const uint8_t* indelPairs;
  int minQual;
  // Where every mismatch cycle index is cycleFirst + cycleStep * p (step 1
  // or -1; the read's cycles all inside the table's), else cycleStep 0. The
  // usual-read pass needs it and reads no cycle array.
  int32_t cycleFirst;
  int cycleStep;
  // The three events in one table, or null; only the usual-read pass reads
  // it. For mismatch block m (0 for a quality outside the mismatch range,
  // 1 + quality - lo inside it), cycle column c and full 3-base context x,
  // the 3 bytes from 3 * (m * combinedBlock + c * 64 + x) are the mismatch
  // byte (context x >> 2), the insertion byte and the deletion byte of indel
  // quality combinedIndelQual (1 readable byte past the end). It serves
  // sixteen positions at once where all have BI = BD = combinedIndelQual and
  // a full indel context; the edges' indel bytes (no indel cycle) come from
  // indelPairs.
  const uint8_t* combined;
  int32_t combinedIndelQual;
  int32_t combinedBlock;
};
using ReadApplyFn = void (*)(const ReadApplyJob& job);
// The AVX-512 pass whatever the processor; null when the compiler cannot build it.
ReadApplyFn readApplyAvx512Kernel();
// The AVX-512 pass, or null when the processor or the compiler lacks it.
ReadApplyFn readApplyKernel();

// The usual read: contexts of 2 (mismatch) and 3 (indel) bases, discrete
// cycles (indelCycles == mismatchCycles) linear in the position (cycleStep),
// quals, bi and bd given with all three tables and the interleaved indel table. The pass codes the bases of
// the span itself (job.codes unused) and makes contexts 64 positions at a
// time.
inline bool usualReadJob(const ReadApplyJob& job) {
  auto has = [](const EventApplyTable* t) { return t && t->table; };
  return job.mismatchK == 2 && job.indelK == 3 && job.indelCycles == job.mismatchCycles && job.bases && job.quals &&
         job.bi && job.bd && has(job.mismatch) && has(job.insertion) && has(job.deletion) && job.indelPairs &&
         (job.cycleStep == 1 || job.cycleStep == -1);
}
// That pass whatever the processor; null when the compiler cannot build it.
ReadApplyFn readApplyUsualVbmiKernel();
// That pass, or null when the processor (AVX-512 VBMI) or the compiler lacks it.
ReadApplyFn readApplyUsualKernel();
