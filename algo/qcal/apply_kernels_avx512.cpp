// The AVX-512 loops of apply_kernels.h: base codes 64 bytes per step through
// a byte permute, one pass per read that makes both cell indexes from one
// load of the codes and fetches cells sixteen positions per gather, and the
// pass of the usual read, which codes the letters itself. Only this
// file's functions use the instructions; the dispatchers check the CPU before
// handing them out.
#include "algo/qcal/apply_kernels.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "algo/qcal/recal_tables.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace {

// Every lane: the masked forms keep g++ 12 from warning about the unmasked ones' undefined source.
constexpr __mmask16 kAll = 0xffff;

// The permute covers bytes 0-127 of the shared tables; the loop gives every
// byte from 128 up kBaseIndexInvalid, so the loop is handed out only where
// the tables agree.
bool highBytesInvalid() {
  const ByteCodeTables& t = byteCodeTables();
  for (size_t c = 128; c < 256; ++c)
    if (t.forward[c] != kBaseIndexInvalid || t.reverse[c] != kBaseIndexInvalid) return false;
  return true;
}

// Bits 0..x-1.
inline uint64_t lowBits(int64_t x) { return x <= 0 ? 0 : x >= 64 ? ~uint64_t{0} : (uint64_t{1} << x) - 1; }

__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))) void baseCodesVbmi(const char* bases, int length,
                                                                                      int start, int n, bool reverse,
                                                                                      uint8_t* codes) {
  const ByteCodeTables& tables = byteCodeTables();
  const uint8_t* table = reverse ? tables.reverse.data() : tables.forward.data();
  const __m512i lo = _mm512_load_si512(table);
  const __m512i hi = _mm512_load_si512(table + 64);
  const __m512i invalid = _mm512_set1_epi8(kBaseIndexInvalid);
  const int end = length + kCodePadAfter;
  for (int i = 0; i < end; i += 64) {
    const __mmask64 span = lowBits(int64_t{start} + n - i) & ~lowBits(int64_t{start} - i);
    const __m512i b = _mm512_maskz_loadu_epi8(span, bases + i);
    const __m512i v = _mm512_permutex2var_epi8(lo, b, hi);
    const __mmask64 valid = span & ~_mm512_movepi8_mask(b);
    _mm512_mask_storeu_epi8(codes + i, lowBits(end - i), _mm512_mask_mov_epi8(invalid, valid, v));
  }
}

// An event's table as the loop uses it, in registers: the byte stores of the
// loop could otherwise alias the table's fields and reload them every step.
// The lookups start one byte (one pair) in, so that index -1 is the
// read-group byte.
struct VectorTable {
  const uint8_t* cells;
  __m512i lo, count, block;  // count: qualities in the range
};

__attribute__((target("avx512f,avx512bw,avx512vl"))) inline VectorTable vectorTable(const EventApplyTable* t,
                                                                                    const uint8_t* cells) {
  if (!t || !t->table || !cells) return {nullptr, _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
  const int32_t count = t->hi < t->lo ? 0 : t->hi - t->lo + 1;
  return {cells, _mm512_set1_epi32(t->lo), _mm512_set1_epi32(count), _mm512_set1_epi32(t->block)};
}

// (b - lo) * block + cell for qualities inside the table's range, -1 (the
// read-group byte) outside it.
__attribute__((target("avx512f,avx512bw,avx512vl"))) inline __m512i cellOffset(__m512i b, __m512i cell,
                                                                               const VectorTable& t) {
  const __m512i d = _mm512_sub_epi32(b, t.lo);
  return _mm512_mask_add_epi32(_mm512_set1_epi32(-1), _mm512_cmplt_epu32_mask(d, t.count),
                               _mm512_mullo_epi32(d, t.block), cell);
}

// The low byte of each lane of v (the store truncates), but b where b < minQual, stored to q.
__attribute__((target("avx512f,avx512bw,avx512vl"))) inline void storeQualities(uint8_t* q, __mmask16 lanes,
                                                                                __m512i v, __m512i b,
                                                                                __m512i minQual) {
  v = _mm512_mask_mov_epi32(v, _mm512_cmplt_epi32_mask(b, minQual), b);
  _mm512_mask_cvtepi32_storeu_epi8(q, lanes, v);
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) inline __m512i loadQualities(const uint8_t* q,
                                                                                  __mmask16 lanes) {
  return _mm512_maskz_cvtepu8_epi32(lanes, _mm_maskz_loadu_epi8(lanes, q));
}

// One event through its own table.
__attribute__((target("avx512f,avx512bw,avx512vl"))) inline void applyOne(uint8_t* q, __mmask16 lanes, __m512i cell,
                                                                          const VectorTable& t, __m512i minQual) {
  const __m512i b = loadQualities(q, lanes);
  const __m512i v = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, cellOffset(b, cell, t), t.cells, 1);
  storeQualities(q, lanes, v, b, minQual);
}

// Cells of the lanes through one gather. A gather costs about the same
// whatever its mask, so eight lanes or fewer (a read's last block) take the
// half-width one, at about half the cost.
template <int kScale>
__attribute__((target("avx512f,avx512bw,avx512vl"))) inline __m512i gatherCells(__mmask16 lanes, bool narrow,
                                                                                __m512i offsets, const uint8_t* cells) {
  if (narrow) {
    const __m256i half = _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), static_cast<__mmask8>(lanes),
                                                      _mm512_maskz_extracti64x4_epi64(0xff, offsets, 0), cells, kScale);
    return _mm512_maskz_inserti64x4(0xff, _mm512_setzero_si512(), half, 0);
  }
  return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, offsets, cells, kScale);
}

// An event's table for the usual pass, in registers.
struct UsualTable {
  __m512i lo, count, block;  // count: qualities in the range
};

__attribute__((target("avx512f,avx512bw,avx512vl"))) inline UsualTable usualTable(const EventApplyTable& t) {
  const int32_t count = t.hi < t.lo ? 0 : t.hi - t.lo + 1;
  return {_mm512_set1_epi32(t.lo), _mm512_set1_epi32(count), _mm512_set1_epi32(t.block)};
}

// (b - lo) * block + cell for qualities inside the table's range (cell
// counts the read-group byte), 0 outside it.
__attribute__((target("avx512f,avx512bw,avx512vl"))) inline __m512i cellOffset(__m512i b, __m512i cell,
                                                                               const UsualTable& t) {
  const __m512i d = _mm512_sub_epi32(b, t.lo);
  return _mm512_maskz_add_epi32(_mm512_cmplt_epu32_mask(d, t.count), _mm512_mullo_epi32(d, t.block), cell);
}

// Insertion and deletion from the interleaved table: byte 0 of a lane
// insertion, byte 1 deletion; a second lookup only where BI and BD differ.
// Qualities below minQual keep their byte: their lanes are not stored. Table
// is either pass's table in registers, with its cellOffset.
template <class Table>
__attribute__((target("avx512f,avx512bw,avx512vl"))) inline void applyIndelPairs(
    uint8_t* bi, uint8_t* bd, __mmask16 lanes, bool narrow, __m512i cell, const Table& insertion,
    const Table& deletion, const uint8_t* pairs, __m512i minQual) {
  const __m128i insBytes = _mm_maskz_loadu_epi8(lanes, bi), delBytes = _mm_maskz_loadu_epi8(lanes, bd);
  const __m512i bI = _mm512_maskz_cvtepu8_epi32(kAll, insBytes);
  const __m512i v = gatherCells<2>(lanes, narrow, cellOffset(bI, cell, insertion), pairs);
  const __mmask16 keepI = _mm512_mask_cmpge_epi32_mask(lanes, bI, minQual);
  _mm512_mask_cvtepi32_storeu_epi8(bi, keepI, v);
  __m512i w = v;
  __mmask16 keepD = keepI;
  if (_mm_mask_cmpneq_epu8_mask(lanes, insBytes, delBytes)) {
    const __m512i bD = _mm512_maskz_cvtepu8_epi32(kAll, delBytes);
    w = gatherCells<2>(lanes, narrow, cellOffset(bD, cell, deletion), pairs);
    keepD = _mm512_mask_cmpge_epi32_mask(lanes, bD, minQual);
  }
  _mm512_mask_cvtepi32_storeu_epi8(bd, keepD, _mm512_maskz_srli_epi32(kAll, w, 8));
}

// The pass; with kFixed1 > 0 the context sizes are known at compile time
// (the caller checked them and that both the mismatch and an indel event apply).
template <int kFixed1, int kFixed2>
__attribute__((target("avx512f,avx512bw,avx512vl"))) void readPass(const ReadApplyJob& job) {
  auto cellsOf = [](const EventApplyTable* t) { return t && t->table ? t->table + 1 : nullptr; };
  const VectorTable mismatchTable = vectorTable(job.mismatch, job.quals ? cellsOf(job.mismatch) : nullptr);
  const VectorTable insertionTable = vectorTable(job.insertion, job.bi ? cellsOf(job.insertion) : nullptr);
  const VectorTable deletionTable = vectorTable(job.deletion, job.bd ? cellsOf(job.deletion) : nullptr);
  const bool mismatch = mismatchTable.cells, insertion = insertionTable.cells, deletion = deletionTable.cells;
  if (!mismatch && !insertion && !deletion) return;
  const bool indel = insertion || deletion;
  const uint8_t* pairs = insertion && deletion && job.indelPairs ? job.indelPairs + 2 : nullptr;
  const uint8_t* codes = job.codes;
  const int32_t* mismatchCycles = job.mismatchCycles;
  const int32_t* indelCycles = job.indelCycles;
  uint8_t* quals = job.quals;
  uint8_t* bi = job.bi;
  uint8_t* bd = job.bd;
  // The longer context holds the shorter one in its top bits: the newest
  // base sits highest, so k bases of it are value >> 2 (kMax - k).
  const int k1 = kFixed1 > 0 ? kFixed1 : mismatch ? job.mismatchK : 0;
  const int k2 = kFixed1 > 0 ? kFixed2 : indel ? job.indelK : 0;
  const int kMax = std::max(k1, k2);
  const __m128i shift1 = _mm_cvtsi32_si128(2 * (kMax - k1)), shift2 = _mm_cvtsi32_si128(2 * (kMax - k2));
  const __m512i missing1 = _mm512_set1_epi32(1 << (2 * k1)), missing2 = _mm512_set1_epi32(1 << (2 * k2));
  const __m512i rows1 = _mm512_set1_epi32((1 << (2 * k1)) + 1), rows2 = _mm512_set1_epi32((1 << (2 * k2)) + 1);
  const __m512i low2 = _mm512_set1_epi32(3);
  const __m512i invalidBit = _mm512_set1_epi32(kBaseIndexInvalid);
  const __m512i minQual = _mm512_set1_epi32(job.minQual);
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i edgeBelow = _mm512_set1_epi32(job.indelEdge);
  const __m512i edgeFrom = _mm512_set1_epi32(job.length - job.indelEdge);
  const __m512i indelMissing = _mm512_set1_epi32(job.indelMissing);
  const int step = job.reverse ? 1 : -1;  // towards the older bases of a context
  const int length = job.length;
  for (int i = 0; i < length; i += 16) {
    const int left = length - i;
    const __mmask16 lanes = left >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << left) - 1);
    __m512i value = _mm512_setzero_si512();
    __m512i any1 = _mm512_setzero_si512(), any2 = _mm512_setzero_si512();
#pragma GCC unroll 8
    for (int j = 0; j < kMax; ++j) {
      const __m512i c =
          _mm512_maskz_cvtepu8_epi32(kAll, _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + i + j * step)));
      if (j < k1) any1 = _mm512_or_si512(any1, c);
      if (j < k2) any2 = _mm512_or_si512(any2, c);
      value = _mm512_or_si512(
          value, _mm512_maskz_sll_epi32(kAll, _mm512_and_si512(c, low2), _mm_cvtsi32_si128(2 * (kMax - 1 - j))));
    }
    if (mismatch) {
      const __m512i context = _mm512_mask_mov_epi32(missing1, _mm512_testn_epi32_mask(any1, invalidBit),
                                                    _mm512_maskz_srl_epi32(kAll, value, shift1));
      const __m512i cycle = _mm512_maskz_loadu_epi32(lanes, mismatchCycles + i);
      applyOne(quals + i, lanes, _mm512_add_epi32(_mm512_mullo_epi32(cycle, rows1), context), mismatchTable, minQual);
    }
    if (!indel) continue;
    const __m512i context = _mm512_mask_mov_epi32(missing2, _mm512_testn_epi32_mask(any2, invalidBit),
                                                  _mm512_maskz_srl_epi32(kAll, value, shift2));
    const __m512i p = _mm512_add_epi32(lane, _mm512_set1_epi32(i));
    const __mmask16 edge = _mm512_cmplt_epi32_mask(p, edgeBelow) | _mm512_cmpge_epi32_mask(p, edgeFrom);
    const __m512i cycle = _mm512_mask_mov_epi32(_mm512_maskz_loadu_epi32(lanes, indelCycles + i), edge, indelMissing);
    const __m512i cell = _mm512_add_epi32(_mm512_mullo_epi32(cycle, rows2), context);
    if (!pairs) {
      if (insertion) applyOne(bi + i, lanes, cell, insertionTable, minQual);
      if (deletion) applyOne(bd + i, lanes, cell, deletionTable, minQual);
      continue;
    }
    applyIndelPairs(bi + i, bd + i, lanes, left <= 8, cell, insertionTable, deletionTable, pairs, minQual);
  }
}

// Bits 0..x-1 without branches.
__attribute__((target("bmi2"))) inline uint64_t lowBitsBmi(int64_t x) {
  return _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(std::clamp<int64_t>(x, 0, 64)));
}

// The byte codes of the 64 positions from `from`: the span's letters through
// the byte permute of the code table (lo, hi: its bytes 0-127),
// kBaseIndexInvalid outside the span and for bytes from 128 up.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi2"))) inline __m512i spanCodes(
    const char* bases, int64_t from, int64_t spanStart, int64_t spanEnd, __m512i lo, __m512i hi, __m512i invalid) {
  const __mmask64 span = lowBitsBmi(spanEnd - from) & ~lowBitsBmi(spanStart - from);
  // Lanes outside the span are neither read nor faulted, before the letters too.
  const void* at = reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(bases) + static_cast<uintptr_t>(from));
  const __m512i b = _mm512_maskz_loadu_epi8(span, at);
  const __m512i v = _mm512_permutex2var_epi8(lo, b, hi);
  return _mm512_mask_mov_epi8(invalid, span & ~_mm512_movepi8_mask(b), v);
}

// Byte permutes of two blocks of codes that give each position the code one
// (two) positions older in sequencing order: for a forward read the position
// before it (the block before for position 0), for a reverse read the one
// after it (the block after for position 63). Index bit 6 picks the other block.
struct OlderIndexes {
  alignas(64) uint8_t forward1[64], forward2[64], reverse1[64], reverse2[64];
};
constexpr OlderIndexes makeOlderIndexes() {
  OlderIndexes t{};
  for (int j = 0; j < 64; ++j) {
    t.forward1[j] = static_cast<uint8_t>(j >= 1 ? j - 1 : 64 + 63);
    t.forward2[j] = static_cast<uint8_t>(j >= 2 ? j - 2 : 64 + 62 + j);
    t.reverse1[j] = static_cast<uint8_t>(j <= 62 ? j + 1 : 64);
    t.reverse2[j] = static_cast<uint8_t>(j <= 61 ? j + 2 : 64 + j - 62);
  }
  return t;
}
constexpr OlderIndexes kOlderIndexes = makeOlderIndexes();

// The code tables, set before the usual pass is handed out.
const ByteCodeTables* usualCodeTables = nullptr;

// The pass over a usual read (usualReadJob): codes and contexts 64 positions
// at a time in bytes (one masked load of letters per 64, the older bases by
// byte permutes across two blocks), cells sixteen at a time, two gathers per
// sixteen, or one from the three-event table where all sixteen fit it. The
// byte contexts need the codes below 8 with kBaseIndexInvalid one bit above
// the two of a base.
static_assert(kBaseIndexInvalid == 4);
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi2"))) void readPassUsual(const ReadApplyJob& job) {
  const bool reverse = job.reverse;
  const uint8_t* codeTable = reverse ? usualCodeTables->reverse.data() : usualCodeTables->forward.data();
  const __m512i codeLo = _mm512_load_si512(codeTable), codeHi = _mm512_load_si512(codeTable + 64);
  const __m512i older1 = _mm512_load_si512(reverse ? kOlderIndexes.reverse1 : kOlderIndexes.forward1);
  const __m512i older2 = _mm512_load_si512(reverse ? kOlderIndexes.reverse2 : kOlderIndexes.forward2);
  const char* bases = job.bases;
  const int64_t spanStart = job.spanStart, spanEnd = int64_t{job.spanStart} + job.spanLength;
  uint8_t* quals = job.quals;
  uint8_t* bi = job.bi;
  uint8_t* bd = job.bd;
  // Offsets count from the tables' first cell (pair), the read group's: a
  // quality outside the built range takes offset 0, the others one more than
  // their cell.
  const uint8_t* mismatchCells = job.mismatch->table;
  const uint8_t* pairs = job.indelPairs;
  const UsualTable mismatchTable = usualTable(*job.mismatch), insertionTable = usualTable(*job.insertion),
                   deletionTable = usualTable(*job.deletion);
  const __m512i minQual = _mm512_set1_epi32(job.minQual);
  // Cycle column times the rows of a column (17 and 65 contexts), plus the
  // one, of the sixteen positions from i: linear in the position.
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const int32_t first = job.cycleFirst, step = job.cycleStep;
  __m512i column1 =
      _mm512_add_epi32(_mm512_set1_epi32(first * 17 + 1), _mm512_mullo_epi32(lane, _mm512_set1_epi32(step * 17)));
  __m512i column3 =
      _mm512_add_epi32(_mm512_set1_epi32(first * 65 + 1), _mm512_mullo_epi32(lane, _mm512_set1_epi32(step * 65)));
  const __m512i next1 = _mm512_set1_epi32(step * 17 * 16), next3 = _mm512_set1_epi32(step * 65 * 16);
  const __m512i indelMissing = _mm512_set1_epi32(job.indelMissing * 65 + 1);
  // The three-event table: its cycle column times 64, its mismatch blocks and indel quality.
  const uint8_t* combined = job.combined;
  __m512i column64 =
      _mm512_add_epi32(_mm512_set1_epi32(first * 64), _mm512_mullo_epi32(lane, _mm512_set1_epi32(step * 64)));
  const __m512i next64 = _mm512_set1_epi32(step * 64 * 16);
  const __m512i combinedBlock = _mm512_set1_epi32(job.combinedBlock), one = _mm512_set1_epi32(1);
  const __m128i indelQual = _mm_set1_epi8(static_cast<char>(job.combinedIndelQual));
  // Its BI and BD bytes are stored where the indel quality is recalibrated at all.
  const bool indelStored = job.combinedIndelQual >= job.minQual;
  // The indel pairs of the missing cycle, the read's first and last `edge`
  // positions, for contexts 0-63: a byte permute serves those lanes.
  const uint8_t* edgePairs = combined ? pairs + 2 * (int64_t{job.indelMissing} * 65 + 1) : nullptr;
  const __m512i edgeLo = combined ? _mm512_loadu_si512(edgePairs) : _mm512_setzero_si512();
  const __m512i edgeHi = combined ? _mm512_loadu_si512(edgePairs + 64) : _mm512_setzero_si512();
  const __m512i invalid = _mm512_set1_epi8(kBaseIndexInvalid);
  const __m512i low2 = _mm512_set1_epi8(3), low4 = _mm512_set1_epi8(15), low6 = _mm512_set1_epi8(63);
  const __m512i missing2 = _mm512_set1_epi8(16), missing3 = _mm512_set1_epi8(64);
  const int length = job.length, edge = job.indelEdge;
  __m512i before = invalid;  // the codes of the block before (none before position 0)
  __m512i a = spanCodes(bases, 0, spanStart, spanEnd, codeLo, codeHi, invalid);
  for (int i0 = 0; i0 < length; i0 += 64) {
    const __m512i after = spanCodes(bases, i0 + 64, spanStart, spanEnd, codeLo, codeHi, invalid);
    const __m512i other = reverse ? after : before;
    // Contexts of positions i0..i0+63, the newest base highest: a the base
    // at the position, b and c the two before it in sequencing order.
    const __m512i b = _mm512_permutex2var_epi8(a, older1, other);
    const __m512i c = _mm512_permutex2var_epi8(a, older2, other);
    const __mmask64 invalid2 = _mm512_test_epi8_mask(_mm512_or_si512(a, b), invalid);
    const __mmask64 invalid3 = invalid2 | _mm512_test_epi8_mask(c, invalid);
    // Codes (below 8) shift inside their 16-bit lanes without reaching the
    // next byte. The invalid bit of c would land in the 2-base context: c
    // loses it first (an invalid c makes the 3-base context missing anyway).
    const __m512i v3 = _mm512_and_si512(
        _mm512_ternarylogic_epi32(_mm512_maskz_slli_epi16(~__mmask32{0}, a, 4),
                                  _mm512_maskz_slli_epi16(~__mmask32{0}, b, 2), _mm512_and_si512(c, low2), 0xfe),
        low6);
    __m512i ctx3 = _mm512_mask_mov_epi8(v3, invalid3, missing3);
    __m512i ctx2 =
        _mm512_mask_mov_epi8(_mm512_and_si512(_mm512_maskz_srli_epi16(~__mmask32{0}, v3, 2), low4), invalid2, missing2);
    before = a;
    a = after;
    // Positions whose indel cycle is missing: the read's first and last `edge`.
    uint64_t edges = lowBitsBmi(int64_t{edge} - i0) | ~lowBitsBmi(int64_t{length} - edge - i0);
    // Positions the three-event table cannot serve: no full context.
    uint64_t apart = invalid3;
    // Each step moves the cycle columns on by sixteen positions.
    for (int i = i0; i < i0 + 64 && i < length; i += 16, edges >>= 16, apart >>= 16,
             column1 = _mm512_add_epi32(column1, next1), column3 = _mm512_add_epi32(column3, next3),
             column64 = _mm512_add_epi32(column64, next64)) {
      const int left = length - i;
      const __mmask16 lanes = left >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << left) - 1);
      const bool narrow = left <= 8;
      const __m512i context2 = _mm512_maskz_cvtepu8_epi32(kAll, _mm512_maskz_extracti32x4_epi32(0xf, ctx2, 0));
      const __m128i contextBytes3 = _mm512_maskz_extracti32x4_epi32(0xf, ctx3, 0);
      const __m512i context3 = _mm512_maskz_cvtepu8_epi32(kAll, contextBytes3);
      // The next sixteen positions' contexts to the bottom.
      ctx2 = _mm512_maskz_alignr_epi32(kAll, ctx2, ctx2, 4);
      ctx3 = _mm512_maskz_alignr_epi32(kAll, ctx3, ctx3, 4);
      const __m512i bM = _mm512_maskz_cvtepu8_epi32(kAll, _mm_maskz_loadu_epi8(lanes, quals + i));
      if (combined) {
        const __mmask16 fit = static_cast<__mmask16>(lanes & ~apart);
        const __mmask16 same = _mm_mask_cmpeq_epi8_mask(fit, _mm_maskz_loadu_epi8(lanes, bi + i), indelQual) &
                               _mm_mask_cmpeq_epi8_mask(fit, _mm_maskz_loadu_epi8(lanes, bd + i), indelQual);
        if (same == lanes) {
          // Block 0 for mismatch qualities outside the range, 1 + (b - lo) inside it.
          const __m512i d = _mm512_sub_epi32(bM, mismatchTable.lo);
          const __m512i block = _mm512_maskz_add_epi32(_mm512_cmplt_epu32_mask(d, mismatchTable.count), d, one);
          // Cells of 3 bytes: the lane's 4-byte load takes the next cell's first byte too.
          const __m512i cell =
              _mm512_add_epi32(_mm512_mullo_epi32(block, combinedBlock), _mm512_add_epi32(column64, context3));
          const __m512i v = gatherCells<1>(
              lanes, narrow, _mm512_add_epi32(cell, _mm512_maskz_slli_epi32(kAll, cell, 1)), combined);
          _mm512_mask_cvtepi32_storeu_epi8(quals + i, _mm512_mask_cmpge_epi32_mask(lanes, bM, minQual), v);
          if (indelStored) {
            __m512i vI = _mm512_maskz_srli_epi32(kAll, v, 8), vD = _mm512_maskz_srli_epi32(kAll, v, 16);
            const __mmask16 edgeLanes = static_cast<__mmask16>(edges) & lanes;
            if (edgeLanes) {
              // Pair bytes 2x and 2x + 1 of context x.
              const __m512i x2 = _mm512_zextsi128_si512(_mm_add_epi8(contextBytes3, contextBytes3));
              const __m512i eI = _mm512_permutex2var_epi8(edgeLo, x2, edgeHi);
              const __m512i eD = _mm512_permutex2var_epi8(edgeLo, _mm512_add_epi8(x2, _mm512_set1_epi8(1)), edgeHi);
              vI = _mm512_mask_mov_epi32(vI, edgeLanes,
                                         _mm512_maskz_cvtepu8_epi32(kAll, _mm512_maskz_extracti32x4_epi32(0xf, eI, 0)));
              vD = _mm512_mask_mov_epi32(vD, edgeLanes,
                                         _mm512_maskz_cvtepu8_epi32(kAll, _mm512_maskz_extracti32x4_epi32(0xf, eD, 0)));
            }
            _mm512_mask_cvtepi32_storeu_epi8(bi + i, lanes, vI);
            _mm512_mask_cvtepi32_storeu_epi8(bd + i, lanes, vD);
          }
          continue;
        }
      }
      // Mismatch.
      const __m512i vM = gatherCells<1>(
          lanes, narrow, cellOffset(bM, _mm512_add_epi32(column1, context2), mismatchTable), mismatchCells);
      // Qualities below minQual keep their byte: their lanes are not stored.
      _mm512_mask_cvtepi32_storeu_epi8(quals + i, _mm512_mask_cmpge_epi32_mask(lanes, bM, minQual), vM);
      const __m512i cell = _mm512_add_epi32(
          _mm512_mask_mov_epi32(column3, static_cast<__mmask16>(edges), indelMissing), context3);
      applyIndelPairs(bi + i, bd + i, lanes, narrow, cell, insertionTable, deletionTable, pairs, minQual);
    }
  }
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) void readApplyAvx512(const ReadApplyJob& job) {
  // The usual sizes with every event applied: the context loop unrolled.
  if (job.mismatchK == 2 && job.indelK == 3 && job.quals && job.mismatch && job.mismatch->table &&
      ((job.bi && job.insertion && job.insertion->table) || (job.bd && job.deletion && job.deletion->table)))
    readPass<2, 3>(job);
  else
    readPass<0, 0>(job);
}

}  // namespace

BaseCodeFn baseCodesVbmiKernel() {
  static const bool usable = highBytesInvalid();
  return usable ? &baseCodesVbmi : nullptr;
}
ReadApplyFn readApplyAvx512Kernel() { return &readApplyAvx512; }
ReadApplyFn readApplyUsualVbmiKernel() {
  static const bool usable = (usualCodeTables = &byteCodeTables(), highBytesInvalid());
  return usable ? &readPassUsual : nullptr;
}

#else

BaseCodeFn baseCodesVbmiKernel() { return nullptr; }
ReadApplyFn readApplyAvx512Kernel() { return nullptr; }
ReadApplyFn readApplyUsualVbmiKernel() { return nullptr; }

#endif
