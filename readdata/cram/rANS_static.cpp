#include "readdata/cram/rANS_static.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "readdata/cram/rANS_byte.h"

namespace {

constexpr uint32_t kHeaderBytes = 9;
constexpr size_t kTableRoom = 257 * 257 * 3;
// Frequencies of one table sum to this; one slot of the 4096 stays unused.
constexpr uint32_t kNormTotal = 4095;

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) { return ransDecInit(p); }

// Completes a normalisation: the most frequent symbol (lowest value on ties)
// absorbs the difference to 4095. When it cannot, the largest frequencies
// give up the excess instead, so that every present symbol keeps at least 1.
void fixTotal(const uint32_t* raw, uint32_t* freq) {
  uint32_t sum = 0;
  int most = -1;
  for (int s = 0; s < 256; ++s) {
    if (raw[s] == 0) continue;
    sum += freq[s];
    if (most < 0 || raw[s] > raw[most]) most = s;
  }
  if (sum <= kNormTotal || freq[most] > sum - kNormTotal) {
    freq[most] = freq[most] + kNormTotal - sum;
    return;
  }
  uint32_t excess = sum - kNormTotal;
  while (excess > 0) {
    int largest = 0;
    for (int s = 1; s < 256; ++s)
      if (freq[s] > freq[largest]) largest = s;
    // At most 256 symbols share 4095 slots, so a frequency above 1 remains.
    uint32_t give = freq[largest] - 1 < excess ? freq[largest] - 1 : excess;
    freq[largest] -= give;
    excess -= give;
  }
}

// Encoded size bound in bytes of raw counts under normalised frequencies:
// rANS spends log2(4096 / f) bits per symbol, plus the flushed states.
double encodedBound(const uint32_t* raw, const uint32_t* freq) {
  double bits = 0;
  for (int s = 0; s < 256; ++s)
    if (raw[s] != 0) bits += raw[s] * std::log2(static_cast<double>(kRansTotal) / freq[s]);
  return bits / 8 + 64;
}

uint8_t* putFreq(uint8_t* cp, uint32_t f) {
  if (f < 128) {
    *cp++ = static_cast<uint8_t>(f);
  } else {
    *cp++ = static_cast<uint8_t>(0x80 | (f >> 8));
    *cp++ = static_cast<uint8_t>(f & 0xff);
  }
  return cp;
}

// The run-length coded symbol list of CRAM's rANS tables: a symbol that
// follows its predecessor carries the count of present symbols after it,
// which are then listed without their value. present(j) says whether j is in.
template <typename Present, typename Body>
uint8_t* putRunList(uint8_t* cp, Present present, Body body) {
  int rle = 0;
  for (int j = 0; j < 256; ++j) {
    if (!present(j)) continue;
    if (rle > 0) {
      --rle;
    } else {
      *cp++ = static_cast<uint8_t>(j);
      if (j > 0 && present(j - 1)) {
        for (rle = j + 1; rle < 256 && present(rle); ++rle) {
        }
        rle -= j + 1;
        *cp++ = static_cast<uint8_t>(rle);
      }
    }
    cp = body(cp, j);
  }
  *cp++ = 0;
  return cp;
}

uint8_t* putFreqTable(uint8_t* cp, const uint32_t* freq) {
  return putRunList(cp, [freq](int j) { return freq[j] != 0; },
                    [freq](uint8_t* p, int j) { return putFreq(p, freq[j]); });
}

// Walks a run-length coded symbol list, calling each(symbol) for every entry
// (which reads that entry's body): false on a truncated or malformed list.
template <typename Each>
bool readRunList(const uint8_t** pp, const uint8_t* end, Each each) {
  const uint8_t* p = *pp;
  if (p >= end) return false;
  int sym = *p++;
  int last = sym;
  int rle = 0;
  do {
    *pp = p;
    if (!each(sym)) return false;
    p = *pp;
    if (rle > 0) {
      --rle;
      if (++sym > 255) return false;
    } else {
      if (p >= end) return false;
      sym = *p++;
      if (sym == last + 1) {
        if (p >= end) return false;
        rle = *p++;
      }
    }
    last = sym;
  } while (sym != 0);
  *pp = p;
  return true;
}

// One frequency table: freq and start per symbol. Order 0 totals stay
// below 4096; an order-1 context may fill all 4096 slots, and its stored 0
// means one symbol of 4096 (zeroMeans4096).
bool readFreqTable(const uint8_t** pp, const uint8_t* end, uint16_t* freq, uint16_t* start, bool zeroMeans4096) {
  memset(freq, 0, 256 * sizeof(uint16_t));
  memset(start, 0, 256 * sizeof(uint16_t));
  uint32_t total = 0;
  bool ok = readRunList(pp, end, [&](int sym) {
    const uint8_t* p = *pp;
    if (p >= end) return false;
    uint32_t f = *p++;
    if (f >= 128) {
      if (p >= end) return false;
      f = ((f & 0x7f) << 8) | *p++;
    }
    *pp = p;
    if (f == 0 && zeroMeans4096) f = kRansTotal;
    if (total + f > (zeroMeans4096 ? kRansTotal : kRansTotal - 1)) return false;
    freq[sym] = static_cast<uint16_t>(f);
    start[sym] = static_cast<uint16_t>(total);
    total += f;
    return true;
  });
  return ok;
}

// Flushes the four states, moves the encoded bytes (written backwards from
// the end of the buffer) behind the frequency table at cp and fills in the
// header. Returns out.
uint8_t* finishStream(uint8_t* out, uint8_t* cp, size_t room, uint8_t* ptr, const uint32_t* states, uint8_t order,
                      uint32_t inSize, uint32_t* outSize) {
  for (int k = 3; k >= 0; --k) ransEncFlush(states[k], &ptr);
  const size_t stateBytes = static_cast<size_t>(out + room - ptr);
  memmove(cp, ptr, stateBytes);
  const size_t total = static_cast<size_t>(cp - out) + stateBytes;
  out[0] = order;
  put32(out + 1, static_cast<uint32_t>(total - kHeaderBytes));
  put32(out + 5, inSize);
  *outSize = static_cast<uint32_t>(total);
  return out;
}

// A decoding table of one frequency table: per slot of the 4096, the symbol
// (bits 0-7), the slot's offset from its symbol's start (8-19) and the
// frequency less one (20-31; an order-1 context may reach 4096), so that one
// load decodes a symbol. Slots no symbol claims stay 0: damaged input then
// decodes to garbage, never out of bounds.
void buildSlots(uint32_t* slots, const uint16_t* freq, const uint16_t* start) {
  memset(slots, 0, kRansTotal * sizeof(uint32_t));
  for (uint32_t c = 0; c < 256; ++c)
    for (uint32_t k = 0; k < freq[c]; ++k) slots[start[c] + k] = c | k << 8 | (freq[c] - 1u) << 20;
}

// Share of a table's probability on symbols that cost whole bits (a
// frequency of 4096 / 2^k). Such streams refill in a pattern: above 0.8 the
// branching refill is used, else the branch-free one.
double wholeBitShare(const uint16_t* freq) {
  uint32_t total = 0, whole = 0;
  for (int c = 0; c < 256; ++c) {
    const uint32_t f = freq[c];
    total += f;
    // Within 3% of a power of two (normalisation leaves 4095, not 4096).
    for (uint32_t p = 1; p <= kRansTotal; p <<= 1)
      if (f > 0 && f * 100 >= p * 97 && f * 100 <= p * 103) {
        whole += f;
        break;
      }
  }
  return total > 0 ? static_cast<double>(whole) / total : 1.0;
}

struct BranchingRefill {
  void operator()(uint32_t* state, const uint8_t** ptr) const { ransDecRenormFast(state, ptr); }
};
struct BranchFreeRefill {
  void operator()(uint32_t* state, const uint8_t** ptr) const { ransDecRenormFastBranchless(state, ptr); }
};

inline uint32_t slotAdvance(uint32_t state, uint32_t slot) {
  return ((slot >> 20) + 1) * (state >> kRansScaleBits) + ((slot >> 8) & (kRansTotal - 1));
}

struct O1Tables {
  uint32_t raw[256][256];
  uint32_t freq[256][256];
  uint32_t contextTotal[256];
  RansEncSymbol syms[256][256];
  uint16_t decFreq[256][256];
  uint16_t decStart[256][256];
};

// The calling thread's tables, or null when they cannot be allocated.
O1Tables* o1Tables() {
  static thread_local O1Tables* tables = nullptr;
  static thread_local struct Owner {
    O1Tables** slot;
    ~Owner() { free(*slot); }
  } owner{&tables};
  if (tables == nullptr) tables = static_cast<O1Tables*>(malloc(sizeof(O1Tables)));
  return tables;
}

}  // namespace

uint8_t* rans_compress_order(const uint8_t* in, uint32_t inSize, uint32_t* outSize, int order) {
  return order == 0 ? rans_compress_O0(in, inSize, outSize) : rans_compress_O1(in, inSize, outSize);
}

uint8_t* rans_uncompress_any(const uint8_t* in, uint32_t inSize, uint32_t* outSize) {
  if (inSize < 1) return nullptr;
  return in[0] == 0 ? rans_uncompress_O0(in, inSize, outSize) : rans_uncompress_O1(in, inSize, outSize);
}

uint8_t* rans_compress_O0(const uint8_t* in, uint32_t inSize, uint32_t* outSize) {
  if (inSize == 0) return nullptr;
  uint32_t raw[256] = {};
  {
    uint32_t r1[256] = {}, r2[256] = {}, r3[256] = {};
    uint32_t i = 0;
    for (; i + 4 <= inSize; i += 4) {
      ++raw[in[i]];
      ++r1[in[i + 1]];
      ++r2[in[i + 2]];
      ++r3[in[i + 3]];
    }
    for (; i < inSize; ++i) ++raw[in[i]];
    for (int s = 0; s < 256; ++s) raw[s] += r1[s] + r2[s] + r3[s];
  }
  uint32_t freq[256] = {};
  const uint64_t tr = (uint64_t{1} << 43) / inSize + (uint64_t{1} << 30) / inSize;
  for (int s = 0; s < 256; ++s) {
    if (raw[s] == 0) continue;
    freq[s] = static_cast<uint32_t>((raw[s] * tr) >> 31);
    if (freq[s] == 0) freq[s] = 1;
  }
  fixTotal(raw, freq);

  size_t room = static_cast<size_t>(1.05 * inSize) + kTableRoom + kHeaderBytes;
  const double bound = encodedBound(raw, freq) + kHeaderBytes + 256 * 3 + 1;
  if (bound > static_cast<double>(room)) room = static_cast<size_t>(bound) + 1;
  auto* out = static_cast<uint8_t*>(malloc(room));
  if (out == nullptr) return nullptr;
  uint8_t* cp = putFreqTable(out + kHeaderBytes, freq);

  RansEncSymbol syms[256];
  for (uint32_t s = 0, x = 0; s < 256; ++s) {
    if (freq[s] == 0) continue;
    ransEncSymbolInit(&syms[s], x, freq[s]);
    x += freq[s];
  }
  uint32_t r0 = kRansLow, r1 = kRansLow, r2 = kRansLow, r3 = kRansLow;
  uint8_t* ptr = out + room;
  const uint32_t body = inSize & ~3u;
  switch (inSize & 3) {
    case 3:
      ransEncPut(&r2, &ptr, &syms[in[body + 2]]);
      [[fallthrough]];
    case 2:
      ransEncPut(&r1, &ptr, &syms[in[body + 1]]);
      [[fallthrough]];
    case 1:
      ransEncPut(&r0, &ptr, &syms[in[body]]);
      [[fallthrough]];
    default:
      break;
  }
  for (uint32_t i = body; i > 0; i -= 4) {
    ransEncPut(&r3, &ptr, &syms[in[i - 1]]);
    ransEncPut(&r2, &ptr, &syms[in[i - 2]]);
    ransEncPut(&r1, &ptr, &syms[in[i - 3]]);
    ransEncPut(&r0, &ptr, &syms[in[i - 4]]);
  }
  const uint32_t states[4] = {r0, r1, r2, r3};
  return finishStream(out, cp, room, ptr, states, 0, inSize, outSize);
}

uint8_t* rans_uncompress_O0(const uint8_t* in, uint32_t inSize, uint32_t* outSize) {
  if (inSize < kHeaderBytes || in[0] != 0) return nullptr;
  if (uint64_t{get32(in + 1)} + kHeaderBytes != inSize) return nullptr;
  const uint32_t n = get32(in + 5);
  const uint8_t* cp = in + kHeaderBytes;
  const uint8_t* end = in + inSize;
  uint16_t freq[256], start[256];
  if (!readFreqTable(&cp, end, freq, start, false)) return nullptr;
  if (end - cp < 16) return nullptr;
  uint32_t r0 = ransDecInit(cp), r1 = ransDecInit(cp + 4), r2 = ransDecInit(cp + 8), r3 = ransDecInit(cp + 12);
  cp += 16;
  auto* out = static_cast<uint8_t*>(malloc(n > 0 ? n : 1));
  if (out == nullptr) return nullptr;
  uint32_t slots[kRansTotal];
  buildSlots(slots, freq, start);
  constexpr uint32_t mask = kRansTotal - 1;
  auto step = [&slots](uint32_t& state) {
    const uint32_t e = slots[state & mask];
    state = slotAdvance(state, e);
    return static_cast<uint8_t>(e);
  };
  const uint32_t body = n & ~3u;
  uint32_t i = 0;
  auto fast = [&](auto refill) {
    for (; i < body && end - cp >= 8; i += 4) {
      out[i] = step(r0);
      out[i + 1] = step(r1);
      out[i + 2] = step(r2);
      out[i + 3] = step(r3);
      refill(&r0, &cp);
      refill(&r1, &cp);
      refill(&r2, &cp);
      refill(&r3, &cp);
    }
  };
  if (wholeBitShare(freq) > 0.8)
    fast(BranchingRefill{});
  else
    fast(BranchFreeRefill{});
  for (; i < body; i += 4) {
    out[i] = step(r0);
    out[i + 1] = step(r1);
    out[i + 2] = step(r2);
    out[i + 3] = step(r3);
    if (!ransDecRenorm(&r0, &cp, end) || !ransDecRenorm(&r1, &cp, end) || !ransDecRenorm(&r2, &cp, end) ||
        !ransDecRenorm(&r3, &cp, end)) {
      free(out);
      return nullptr;
    }
  }
  // The last n mod 4 bytes come from states 0, 1 and 2; nothing follows them.
  switch (n & 3) {
    case 3:
      out[body + 2] = step(r2);
      [[fallthrough]];
    case 2:
      out[body + 1] = step(r1);
      [[fallthrough]];
    case 1:
      out[body] = step(r0);
      [[fallthrough]];
    default:
      break;
  }
  *outSize = n;
  return out;
}

uint8_t* rans_compress_O1(const uint8_t* in, uint32_t inSize, uint32_t* outSize) {
  if (inSize <= 3) return rans_compress_O0(in, inSize, outSize);
  O1Tables* t = o1Tables();
  if (t == nullptr) return nullptr;
  memset(t->raw, 0, sizeof t->raw);
  memset(t->contextTotal, 0, sizeof t->contextTotal);
  const uint32_t q = inSize >> 2;
  {
    uint32_t last = 0;
    for (uint32_t i = 0; i < inSize; ++i) {
      if (i == q || i == 2 * q || i == 3 * q) last = 0;  // each quarter starts in context 0
      ++t->raw[last][in[i]];
      last = in[i];
    }
  }
  double bound = kHeaderBytes + 1;
  for (int c = 0; c < 256; ++c) {
    uint32_t total = 0;
    for (int s = 0; s < 256; ++s) total += t->raw[c][s];
    t->contextTotal[c] = total;
    if (total == 0) continue;
    const double p = static_cast<double>(kRansTotal) / total;
    for (int s = 0; s < 256; ++s) {
      uint32_t f = t->raw[c][s] == 0 ? 0 : static_cast<uint32_t>(t->raw[c][s] * p);
      t->freq[c][s] = (t->raw[c][s] != 0 && f == 0) ? 1 : f;
    }
    fixTotal(t->raw[c], t->freq[c]);
    bound += encodedBound(t->raw[c], t->freq[c]) + 256 * 3 + 2;
  }
  size_t room = static_cast<size_t>(1.05 * inSize) + kTableRoom + kHeaderBytes;
  if (bound > static_cast<double>(room)) room = static_cast<size_t>(bound) + 1;
  auto* out = static_cast<uint8_t*>(malloc(room));
  if (out == nullptr) return nullptr;
  uint8_t* cp = putRunList(
      out + kHeaderBytes, [t](int c) { return t->contextTotal[c] != 0; },
      [t](uint8_t* p, int c) { return putFreqTable(p, t->freq[c]); });
  if (static_cast<size_t>(cp - out - kHeaderBytes) >= kTableRoom) {
    free(out);
    return nullptr;
  }
  for (int c = 0; c < 256; ++c) {
    if (t->contextTotal[c] == 0) continue;
    for (uint32_t s = 0, x = 0; s < 256; ++s) {
      if (t->freq[c][s] == 0) continue;
      ransEncSymbolInit(&t->syms[c][s], x, t->freq[c][s]);
      x += t->freq[c][s];
    }
  }

  uint32_t r0 = kRansLow, r1 = kRansLow, r2 = kRansLow, r3 = kRansLow;
  uint8_t* ptr = out + room;
  int64_t i0 = int64_t{q} - 2, i1 = 2 * int64_t{q} - 2, i2 = 3 * int64_t{q} - 2;
  uint8_t l0 = in[i0 + 1], l1 = in[i1 + 1], l2 = in[i2 + 1], l3 = in[inSize - 1];
  // The tail of the fourth quarter goes first (it is decoded last).
  int64_t i3 = int64_t{inSize} - 2;
  for (; i3 > 4 * int64_t{q} - 2; --i3) {
    uint8_t c3 = in[i3];
    ransEncPut(&r3, &ptr, &t->syms[c3][l3]);
    l3 = c3;
  }
  for (; i0 >= 0; --i0, --i1, --i2, --i3) {
    uint8_t c0 = in[i0], c1 = in[i1], c2 = in[i2], c3 = in[i3];
    ransEncPut(&r3, &ptr, &t->syms[c3][l3]);
    ransEncPut(&r2, &ptr, &t->syms[c2][l2]);
    ransEncPut(&r1, &ptr, &t->syms[c1][l1]);
    ransEncPut(&r0, &ptr, &t->syms[c0][l0]);
    l0 = c0;
    l1 = c1;
    l2 = c2;
    l3 = c3;
  }
  ransEncPut(&r3, &ptr, &t->syms[0][l3]);
  ransEncPut(&r2, &ptr, &t->syms[0][l2]);
  ransEncPut(&r1, &ptr, &t->syms[0][l1]);
  ransEncPut(&r0, &ptr, &t->syms[0][l0]);
  const uint32_t states[4] = {r0, r1, r2, r3};
  return finishStream(out, cp, room, ptr, states, 1, inSize, outSize);
}

uint8_t* rans_uncompress_O1(const uint8_t* in, uint32_t inSize, uint32_t* outSize) {
  if (inSize < kHeaderBytes || in[0] != 1) return nullptr;
  if (uint64_t{get32(in + 1)} + kHeaderBytes != inSize) return nullptr;
  const uint32_t n = get32(in + 5);
  const uint8_t* cp = in + kHeaderBytes;
  const uint8_t* end = in + inSize;
  O1Tables* t = o1Tables();
  if (t == nullptr) return nullptr;
  // First the tables as stored, then one slot table per context present;
  // absent contexts share an all-zero table.
  int contexts[256];
  int present = 0;
  bool seen[256] = {};
  bool ok = readRunList(&cp, end, [&](int c) {
    if (!seen[c]) contexts[present++] = c;
    seen[c] = true;
    return readFreqTable(&cp, end, t->decFreq[c], t->decStart[c], true);
  });
  if (!ok || end - cp < 16) return nullptr;
  auto* tables = static_cast<uint32_t*>(malloc((static_cast<size_t>(present) + 1) * kRansTotal * sizeof(uint32_t)));
  auto* out = static_cast<uint8_t*>(malloc(n > 0 ? n : 1));
  if (tables == nullptr || out == nullptr) {
    free(tables);
    free(out);
    return nullptr;
  }
  const uint32_t* slotsOf[256];
  uint32_t* empty = tables + static_cast<size_t>(present) * kRansTotal;
  memset(empty, 0, kRansTotal * sizeof(uint32_t));
  for (const uint32_t*& slots : slotsOf) slots = empty;
  for (int k = 0; k < present; ++k) {
    uint32_t* slots = tables + static_cast<size_t>(k) * kRansTotal;
    buildSlots(slots, t->decFreq[contexts[k]], t->decStart[contexts[k]]);
    slotsOf[contexts[k]] = slots;
  }
  uint32_t r0 = ransDecInit(cp), r1 = ransDecInit(cp + 4), r2 = ransDecInit(cp + 8), r3 = ransDecInit(cp + 12);
  cp += 16;
  const uint32_t q = n >> 2;
  constexpr uint32_t mask = kRansTotal - 1;
  uint8_t l0 = 0, l1 = 0, l2 = 0, l3 = 0;
  auto step = [&](uint32_t& r, uint8_t& l) {
    const uint32_t e = slotsOf[l][r & mask];
    r = slotAdvance(r, e);
    l = static_cast<uint8_t>(e);
    return l;
  };
  uint32_t i = 0;
  auto fast = [&](auto refill) {
    for (; i < q && end - cp >= 8; ++i) {
      out[i] = step(r0, l0);
      out[i + q] = step(r1, l1);
      out[i + 2 * q] = step(r2, l2);
      out[i + 3 * q] = step(r3, l3);
      refill(&r0, &cp);
      refill(&r1, &cp);
      refill(&r2, &cp);
      refill(&r3, &cp);
    }
  };
  double share = 0;
  for (int k = 0; k < present; ++k) share += wholeBitShare(t->decFreq[contexts[k]]);
  if (present == 0 || share / present > 0.8)
    fast(BranchingRefill{});
  else
    fast(BranchFreeRefill{});
  for (; ok && i < q; ++i) {
    out[i] = step(r0, l0);
    out[i + q] = step(r1, l1);
    out[i + 2 * q] = step(r2, l2);
    out[i + 3 * q] = step(r3, l3);
    ok = ransDecRenorm(&r0, &cp, end) && ransDecRenorm(&r1, &cp, end) && ransDecRenorm(&r2, &cp, end) &&
         ransDecRenorm(&r3, &cp, end);
  }
  // The remainder belongs to the fourth quarter.
  for (uint32_t k = 4 * q; ok && k < n; ++k) {
    out[k] = step(r3, l3);
    ok = ransDecRenorm(&r3, &cp, end);
  }
  free(tables);
  if (!ok) {
    free(out);
    return nullptr;
  }
  *outSize = n;
  return out;
}
