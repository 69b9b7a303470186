/*
 * Builds, edits, compares and prints BAM records, each a fixed core plus one heap block holding
 * name, CIGAR, 4-bit bases, qualities and tags in that order. Functions that may enlarge the block
 * go through bam1_reserve, which can move it, so pointers into the block taken before are dead
 * afterwards. Tag walks step with bamTagValueSize, which checks a value against the end of the
 * data. Tags come last and l_aux counts their bytes within data_len, so a tag edit changes both by
 * the same amount. The end of the code copies, frees and compares file headers.
 */
#include "readdata/bam_record.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/exception.h"
#include "base/string_util.h"

namespace {

template <class T>
T loadLE(const uint8_t* p) {
  T v;
  // Values inside the block can lie at any address, so the bytes are copied; a direct load could
  // be misaligned.
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr std::array<BamTagClass, 128> makeTagClasses() {
  std::array<BamTagClass, 128> t{};
  for (char c : {'c', 'C', 's', 'S', 'i', 'I'}) t[static_cast<unsigned char>(c)] = kTagInteger;
  t['f'] = kTagFloat;
  t['d'] = kTagDouble;
  t['A'] = kTagCharacter;
  t['Z'] = kTagString;
  t['H'] = kTagString;
  return t;
}
constexpr auto kTagClasses = makeTagClasses();

// Letter -> 4-bit code. Lower case is folded; anything else is N, so that a
// stray letter never turns into '=' (a match to the reference).
constexpr std::array<uint8_t, 256> makeBaseCodes(const char* letters) {
  std::array<uint8_t, 256> t{};
  // N is filled in first and then overwritten for the 16 known letters.
  for (auto& v : t) v = 15;
  for (int i = 0; i < 16; ++i) {
    unsigned char c = static_cast<unsigned char>(letters[i]);
    t[c] = static_cast<uint8_t>(i);
    if (c >= 'A' && c <= 'Z') t[c - 'A' + 'a'] = static_cast<uint8_t>(i);
  }
  return t;
}
constexpr auto kBaseCodes = makeBaseCodes(kBaseLetters);
// Position i of this string is the complement of code i, so looking up a letter gives the code of
// its complement, in one step.
constexpr auto kComplementCodes = makeBaseCodes(kBaseComplementLetters);

// Size of the element of a B array subtype.
int arrayElementSize(uint8_t sub) {
  switch (sub) {
    case 'A': case 'C': case 'c': return 1;
    case 's': case 'S': return 2;
    case 'i': case 'I': case 'f': case 'F': return 4;
    // With an unknown subtype bamTagValueSize counts the 5 bytes of subtype and count alone.
    default: return 0;
  }
}

// Next tag name after the value at typePtr; end when the value runs past it.
const uint8_t* skipTag(const uint8_t* typePtr, const uint8_t* end) {
  int64_t n = bamTagValueSize(typePtr, end);
  // A value that runs past the end finishes the caller's walk. Otherwise the result lies at least
  // one byte further on, so the walk always advances.
  if (n < 0) return end;
  return typePtr + 1 + n;
}

uint8_t* auxEnd(const BamRecord* b) { return b->data + b->data_len; }

// Appends printf text to a bounded buffer, keeping it NUL-terminated.
struct TextOut {
  char* buf;
  size_t size;
  size_t len = 0;
  __attribute__((format(printf, 2, 3))) void put(const char* fmt, ...) {
    if (len + 1 >= size) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, so it is cut to what fits: with
    // size 10 and len 6, a text of 8 leaves len at 9, not 14. From then on further output is
    // dropped.
    if (n > 0) len = std::min(len + static_cast<size_t>(n), size - 1);
  }
  void ch(char c) {
    if (len + 1 < size) {
      buf[len++] = c;
      buf[len] = '\0';
    }
  }
};

int sign64(int64_t d) { return (d > 0) - (d < 0); }

}  // namespace

BamTagClass bamTagClass(uint8_t typeLetter) { return typeLetter < 128 ? kTagClasses[typeLetter] : kTagNone; }

uint32_t bam1_cigar_word(const uint32_t* cigar, int i) {
  // The CIGAR follows a name of any length and may be unaligned, so words are fetched by byte
  // address.
  return loadLE<uint32_t>(reinterpret_cast<const uint8_t*>(cigar) + 4 * static_cast<size_t>(i));
}

// Zero fill leaves data null and m_data 0, from which bam1_reserve can allocate the first block.
BamRecord* newBamRecord() { return static_cast<BamRecord*>(std::calloc(1, sizeof(BamRecord))); }

void freeBamRecord(BamRecord* b) {
  if (!b) return;
  std::free(b->data);
  std::free(b);
}

uint32_t bamRoundUp32(uint32_t n) {
  // Subtracting 1 first keeps exact powers of two: 128 stays 128, while 100 becomes 99, is filled
  // with ones to 127 and gives 128. An input of 0 wraps round to 0.
  --n;
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  return n + 1;
}

bool bam1_reserve(BamRecord* b, int64_t n) {
  if (n <= b->m_data) return true;
  if (n > (int64_t{1} << 30)) return false;  // keeps the round-up inside int32
  uint32_t cap = bamRoundUp32(static_cast<uint32_t>(n));
  // When realloc fails the old block is still valid and stays in the record; data_len is not
  // touched either way.
  auto* p = static_cast<uint8_t*>(std::realloc(b->data, cap));
  if (!p) return false;
  b->data = p;
  b->m_data = static_cast<int32_t>(cap);
  return true;
}

uint32_t bamReg2bin(uint32_t beg, uint32_t end) {
  // Turns the exclusive end into the last base. The tests then go from 16 kb bins upwards and take
  // the first level where both ends share a bin; the fractions are the first bin numbers of the
  // levels, 4681, 585, 73, 9 and 1. For 10000-10100 both shift to 0, giving 4681; 16000-17000
  // crosses a 16 kb border and gives 585.
  --end;
  if (beg >> 14 == end >> 14) return ((1u << 15) - 1) / 7 + (beg >> 14);
  if (beg >> 17 == end >> 17) return ((1u << 12) - 1) / 7 + (beg >> 17);
  if (beg >> 20 == end >> 20) return ((1u << 9) - 1) / 7 + (beg >> 20);
  if (beg >> 23 == end >> 23) return ((1u << 6) - 1) / 7 + (beg >> 23);
  if (beg >> 26 == end >> 26) return ((1u << 3) - 1) / 7 + (beg >> 26);
  return 0;
}

// --- Building and copying -------------------------------------------------

int bam1_build(BamRecord* b, const char* name, int nameLen, uint32_t flag, int32_t tid, int32_t pos,
               int32_t end, uint32_t mapq, int nCigar, const uint32_t* cigar, int32_t mtid, int32_t mpos,
               int32_t isize, int32_t lQseq, const char* bases, const uint8_t* quals, int32_t lAux,
               const uint8_t* aux) {
  // The name length with its NUL has to fit in 8 bits and the number of operations in 16.
  if (nameLen < 0 || nameLen > 254 || nCigar < 0 || nCigar > 0xffff || lQseq < 0 || lAux < 0) return -1;
  // Computed in 64 bits so that large lengths reach the limit in bam1_reserve without overflowing.
  // A 4-letter name, one operation and 5 bases without tags need 5 + 4 + 3 + 5 = 17 bytes.
  int64_t needed = int64_t{nameLen} + 1 + 4 * int64_t{nCigar} + (int64_t{lQseq} + 1) / 2 + lQseq + lAux;
  if (!bam1_reserve(b, needed)) return -1;
  b->data_len = static_cast<int32_t>(needed);
  b->l_aux = lAux;
  b->tid = tid;
  b->pos = pos;
  b->mapq = mapq & 0xff;
  b->l_qname = static_cast<uint32_t>(nameLen + 1);
  b->flag = flag & 0xffff;
  b->n_cigar = static_cast<uint32_t>(nCigar);
  b->l_qseq = lQseq;
  b->mtid = mtid;
  b->mpos = mpos;
  b->isize = isize;
  b->bin = bamReg2bin(static_cast<uint32_t>(pos), static_cast<uint32_t>(end)) & 0xffff;
  uint8_t* p = b->data;
  // The name is cut at its first NUL, and the rest of its nameLen + 1 bytes is filled with zeros.
  size_t n = name ? strnlen(name, static_cast<size_t>(nameLen)) : 0;
  std::memcpy(p, name, n);
  std::memset(p + n, 0, static_cast<size_t>(nameLen) + 1 - n);
  p += nameLen + 1;
  if (nCigar) std::memcpy(p, cigar, 4 * static_cast<size_t>(nCigar));
  p += 4 * nCigar;
  // The loop below ORs each code into its byte, so the bytes must start at zero; this also clears
  // the unused half byte of an odd length.
  std::memset(p, 0, static_cast<size_t>(lQseq + 1) / 2);
  // Two bases share a byte: an even i shifts its code by 4 into the upper half, an odd i by 0 into
  // the lower half.
  for (int32_t i = 0; i < lQseq; ++i)
    p[i >> 1] |= static_cast<uint8_t>(kBaseCodes[static_cast<unsigned char>(bases[i])] << ((~i & 1) << 2));
  p += (lQseq + 1) / 2;
  if (quals) {
    if (lQseq) std::memcpy(p, quals, static_cast<size_t>(lQseq));
  } else {
    // 0xff in the quality bytes marks a read without qualities.
    std::memset(p, 0xff, static_cast<size_t>(lQseq));
  }
  p += lQseq;
  if (lAux) std::memcpy(p, aux, static_cast<size_t>(lAux));
  return 0;
}

BamRecord* bam1_dup(const BamRecord* b) {
  auto* r = static_cast<BamRecord*>(std::calloc(1, sizeof(BamRecord)));
  if (!r) return nullptr;
  // Copies the core fields alone. The block pointer and its capacity must not come along, or both
  // records would free the same memory.
  std::memcpy(r, b, kBamCoreSize);
  r->l_aux = b->l_aux;
  r->data_len = b->data_len;
  r->m_data = b->data_len;
  // The copy's end is 0, meaning not computed, whereas bam1_copy carries the value over.
  r->end = 0;
  if (b->data_len > 0) {
    r->data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(b->data_len)));
    if (!r->data) {
      std::free(r);
      return nullptr;
    }
    std::memcpy(r->data, b->data, static_cast<size_t>(b->data_len));
  }
  return r;
}

BamRecord* bam1_copy(BamRecord* dst, const BamRecord* src) {
  if (dst == src) return dst;
  // The capacity is secured before any field changes, so a failure returns null with dst as it
  // was. The block dst already has is reused when it is large enough.
  if (!bam1_reserve(dst, src->data_len)) return nullptr;
  std::memcpy(dst, src, kBamCoreSize);
  dst->l_aux = src->l_aux;
  dst->data_len = src->data_len;
  dst->end = src->end;
  if (src->data_len > 0) std::memcpy(dst->data, src->data, static_cast<size_t>(src->data_len));
  return dst;
}

void bam1_get_seq(const BamRecord* b, char* out, bool revcomp) {
  const uint8_t* s = bam1_seq(b);
  int n = b->l_qseq;
  // The turn is made just for reads flagged as reverse (0x10), which gives back the read as it was
  // sequenced: a stored ACG comes out as CGT. out receives l_qseq letters and no NUL.
  if (revcomp && (b->flag & 0x10)) {
    for (int i = 0; i < n; ++i) out[i] = kBaseComplementLetters[bam1_seqi(s, n - 1 - i)];
  } else {
    for (int i = 0; i < n; ++i) out[i] = kBaseLetters[bam1_seqi(s, i)];
  }
}

void bam1_set_seq(BamRecord* b, const char* letters, bool revcomp) {
  uint8_t* s = bam1_seq(b);
  int n = b->l_qseq;
  std::memset(s, 0, static_cast<size_t>(n + 1) / 2);
  // The mirror of bam1_get_seq: called with the same revcomp value, it takes letters in the
  // orientation that function returns. The length stays l_qseq, so letters must hold that many.
  bool rc = revcomp && (b->flag & 0x10);
  for (int i = 0; i < n; ++i) {
    uint8_t code = rc ? kComplementCodes[static_cast<unsigned char>(letters[n - 1 - i])]
                      : kBaseCodes[static_cast<unsigned char>(letters[i])];
    s[i >> 1] |= static_cast<uint8_t>(code << ((~i & 1) << 2));
  }
}

int32_t bam1_ref_end(const BamRecord* b, const uint32_t* cigar) {
  int n = b->n_cigar;
  // The result is exclusive: pos 100 with 10M gives 110. Without a CIGAR it is pos itself, so
  // callers that want one base use pos + 1.
  int64_t end = b->pos;
  for (int k = 0; k < n; ++k) {
    uint32_t op = bam1_cigar_op(cigar, k);
    int64_t len = bam1_cigar_len(cigar, k);
    if (op != kCigarB) {
      if (cigarConsumesRef(op)) end += len;
      continue;
    }
    if (k == n - 1) continue;  // a trailing B means nothing
    // B steps back by len query bases. The operations before it are walked in reverse until that
    // many are used up, and the reference they cover is taken off again. At pos 100, 10M4B10M goes
    // to 110, back to 106 and ends at 116.
    int64_t u = 0, v = 0;
    bool stopped = false;
    for (int j = k - 1; j >= 0; --j) {
      uint32_t op2 = bam1_cigar_op(cigar, j);
      int64_t len2 = bam1_cigar_len(cigar, j);
      if (cigarConsumesQuery(op2)) {
        if (u + len2 >= len) {
          // Just the part of this operation that is still needed counts, not its full length.
          if (cigarConsumesRef(op2)) v += len - u;
          stopped = true;
          break;
        }
        u += len2;
      }
      if (cigarConsumesRef(op2)) v += len2;
    }
    // When the earlier operations hold fewer query bases than B asks for, the end falls back to
    // the read's start.
    end = stopped ? end - v : b->pos;
  }
  return static_cast<int32_t>(end);
}

int32_t bam1_query_length(const BamRecord* b, const uint32_t* cigar) {
  int64_t n = 0;
  for (int k = 0; k < static_cast<int>(b->n_cigar); ++k)
    if (cigarConsumesQuery(bam1_cigar_op(cigar, k))) n += bam1_cigar_len(cigar, k);
  return static_cast<int32_t>(n);
}

int32_t bam1_ref_length(const BamRecord* b, const uint32_t* cigar) {
  // A plain sum that does not rewind at B, so on such a CIGAR it can differ from bam1_ref_end
  // minus pos.
  int64_t n = 0;
  for (int k = 0; k < static_cast<int>(b->n_cigar); ++k)
    if (cigarConsumesRef(bam1_cigar_op(cigar, k))) n += bam1_cigar_len(cigar, k);
  return static_cast<int32_t>(n);
}

int bam1_remove_B(BamRecord* b) {
  // Rewrites a read whose CIGAR steps back (B) as one without overlaps, merging the bases covered
  // twice. Unmapped reads and reads without B return 0 unchanged; a CIGAR that cannot be resolved
  // returns -1 and gets the unmapped flag.
  if (b->flag & 0x4) return 0;
  const uint32_t* cigar = bam1_cigar(b);
  const int n = b->n_cigar;
  bool hasB = false;
  for (int k = 0; k < n; ++k) hasB |= bam1_cigar_op(cigar, k) == kCigarB;
  if (!hasB) return 0;

  auto fail = [b]() {
    b->flag |= 0x4;
    return -1;
  };
  // A leading B has no earlier bases to step back over.
  if (bam1_cigar_op(cigar, 0) == kCigarB) return fail();
  // The walk reads the query at input positions; a CIGAR longer than the
  // sequence would read past it.
  int64_t inQuery = 0;
  for (int k = 0; k < n; ++k)
    if (bam1_cigar_op(cigar, k) != kCigarB && cigarConsumesQuery(bam1_cigar_op(cigar, k)))
      inQuery += bam1_cigar_len(cigar, k);
  if (inQuery > b->l_qseq) return fail();

  // Work on unpacked copies so that a failure leaves the record untouched.
  const int lq = b->l_qseq;
  std::vector<uint8_t> seq(static_cast<size_t>(lq)), qual(bam1_qual(b), bam1_qual(b) + lq);
  for (int i = 0; i < lq; ++i) seq[static_cast<size_t>(i)] = static_cast<uint8_t>(bam1_seqi(bam1_seq(b), i));
  // Remembered now because merging can turn the marker in the first quality into an ordinary
  // value; it is put back after the walk.
  const bool noQual = lq > 0 && qual[0] == 0xff;
  std::vector<uint32_t> out;  // op | len << 4
  // i is the read position in the input, j in the output. Output positions below endJ already hold
  // a base from before the last B.
  int64_t i = 0, j = 0, endJ = -1;
  for (int k = 0; k < n; ++k) {
    uint32_t op = bam1_cigar_op(cigar, k);
    int64_t len = bam1_cigar_len(cigar, k);
    if (op == kCigarB) {
      if (k == n - 1) continue;
      if (len > j) return fail();
      int64_t rem = len;
      size_t keep = out.size();
      // Takes len query bases off the end of the output CIGAR, along with operations in between
      // that hold none. For 10M4B8M the 10M shrinks to 6M and j goes from 10 to 6; the 8M then
      // merges 4 bases, appends 4, and the result is 14M over 14 bases.
      while (keep > 0) {
        uint32_t w = out[keep - 1];
        if (cigarConsumesQuery(w & 0xf)) {
          int64_t l2 = w >> 4;
          if (l2 >= rem) {
            out[keep - 1] = static_cast<uint32_t>((l2 - rem) << 4) | (w & 0xf);
            if (l2 == rem) --keep;
            rem = 0;
            break;
          }
          rem -= l2;
        }
        --keep;
      }
      out.resize(keep);
      endJ = j;
      j -= len;
      continue;
    }
    out.push_back(static_cast<uint32_t>(len << 4) | op);
    if (!cigarConsumesQuery(op)) continue;
    // Until the first step back input and output coincide and nothing has to be moved.
    if (i != j) {
      for (int64_t u = 0; u < len; ++u) {
        size_t from = static_cast<size_t>(i + u), to = static_cast<size_t>(j + u);
        if (j + u < endJ) {
          // Two readings of one position: if they agree, the higher quality is kept; if not, the
          // better base wins with the difference as its quality, so 30 against 20 leaves 10.
          if (seq[from] == seq[to]) {
            qual[to] = std::max(qual[to], qual[from]);
          } else if (qual[from] > qual[to]) {
            seq[to] = seq[from];
            qual[to] = static_cast<uint8_t>(qual[from] - qual[to]);
          } else {
            qual[to] = static_cast<uint8_t>(qual[to] - qual[from]);
          }
        } else {
          seq[to] = seq[from];
          qual[to] = qual[from];
        }
      }
    }
    i += len;
    j += len;
  }
  if (noQual && j > 0) qual[0] = 0xff;
  std::vector<uint32_t> merged;
  for (uint32_t w : out) {
    // Emptied operations go, and neighbours of the same kind are joined by adding the length bits,
    // which leaves the operation code alone.
    if ((w >> 4) == 0) continue;
    if (!merged.empty() && (merged.back() & 0xf) == (w & 0xf))
      merged.back() += w & ~0xfu;
    else
      merged.push_back(w);
  }

  const int nOut = static_cast<int>(merged.size());
  const int32_t lAux = b->l_aux;
  // Saved before the rewrite, because the tags move when the parts in front of them change size.
  // Pointers into the block are fetched again after bam1_reserve.
  std::vector<uint8_t> aux(bam1_aux(b), bam1_aux(b) + lAux);
  int64_t newLen = b->l_qname + 4 * int64_t{nOut} + (j + 1) / 2 + j + lAux;
  if (!bam1_reserve(b, newLen)) return fail();
  uint8_t* p = bam1_cigar_bytes(b);
  std::memcpy(p, merged.data(), 4 * static_cast<size_t>(nOut));
  p += 4 * nOut;
  std::memset(p, 0, static_cast<size_t>(j + 1) / 2);
  for (int64_t x = 0; x < j; ++x) p[x >> 1] |= static_cast<uint8_t>(seq[static_cast<size_t>(x)] << ((~x & 1) << 2));
  p += (j + 1) / 2;
  std::memcpy(p, qual.data(), static_cast<size_t>(j));
  p += j;
  if (lAux) std::memcpy(p, aux.data(), static_cast<size_t>(lAux));
  b->n_cigar = static_cast<uint32_t>(nOut);
  b->l_qseq = static_cast<int32_t>(j);
  b->data_len = static_cast<int32_t>(newLen);
  return 0;
}

void bamSwapRecordBytes(int nCigar, int lQname, int dataLen, int lAux, uint8_t* data) {
  auto rev = [](uint8_t* p, int n) { std::reverse(p, p + n); };
  uint8_t* c = data + lQname;
  // Names, packed bases and qualities are single bytes and need no swap; CIGAR words and the
  // multi-byte tag values do.
  for (int k = 0; k < nCigar; ++k) rev(c + 4 * k, 4);
  uint8_t* end = data + dataLen;
  // The tags are the last lAux bytes of the data, so their start is found from the end.
  uint8_t* p = end - lAux;
  while (p + 3 <= end) {
    uint8_t* t = p + 2;
    uint8_t type = static_cast<uint8_t>(asciiUpper(static_cast<char>(*t)));
    uint8_t* v = t + 1;
    int64_t size = bamTagValueSize(t, end);
    if (size < 0) break;
    if (type == 'S' || type == 'I' || type == 'F' || type == 'D') {
      rev(v, static_cast<int>(size));
    } else if (type == 'B') {
      int es = arrayElementSize(v[0]);
      // The walk runs over file data, so the count is still little-endian here.
      uint32_t count = loadLE<uint32_t>(v + 1);
      // One-byte elements have nothing to reverse. The array's count is swapped after its
      // elements, once it is no longer needed here.
      if (es > 1)
        for (uint32_t e = 0; e < count; ++e) rev(v + 5 + e * es, es);
      rev(v + 1, 4);
    }
    p = v + size;
  }
}

void bam1_swap_endian(BamRecord* b, int dataLen, uint8_t* data) {
  // On a little-endian host the data already has the file's byte order, and the call does nothing.
  if constexpr (std::endian::native == std::endian::little) {
    (void)b;
    (void)dataLen;
    (void)data;
  } else {
    bamSwapRecordBytes(b->n_cigar, b->l_qname, dataLen, b->l_aux, data);
  }
}

// --- Flags and CIGAR checks -----------------------------------------------

int checkCigar(const BamRecord* b, const uint32_t* cigar) {
  const int n = b->n_cigar;
  // The result is a set of bits: 1 for an unknown operation or a length that disagrees with the
  // bases, 2 for an odd arrangement, 4 for an N, 8 for no reference covered. No CIGAR gives 8 + 2,
  // plus 1 when there are bases.
  if (n == 0) return 10 + (b->l_qseq != 0 ? 1 : 0);
  auto isCore = [](int op) {
    return op == kCigarM || op == kCigarI || op == kCigarD || op == kCigarN || op == kCigarEq || op == kCigarX;
  };
  auto isClip = [](int op) { return op == kCigarS || op == kCigarH; };
  int r = 0;
  bool anyCore = false, allClip = true;
  for (int k = 0; k < n; ++k) {
    int op = static_cast<int>(bam1_cigar_op(cigar, k));
    if (bam1_cigar_len(cigar, k) == 0) r |= 2;
    if (isCore(op)) anyCore = true;
    if (!isClip(op)) allClip = false;
    // N is noted and skips the neighbour tests below; its zero length has already been checked
    // above.
    if (op == kCigarN) {
      r |= 4;
      continue;
    }
    if (op >= 10) r |= 1;
    const bool last = k == n - 1;
    const int prev = k > 0 ? static_cast<int>(bam1_cigar_op(cigar, k - 1)) : -1;
    const int next = last ? -1 : static_cast<int>(bam1_cigar_op(cigar, k + 1));
    // The first operation has no predecessor: a leading D is odd, and P needs an aligned,
    // inserted, deleted or skipped stretch after it.
    if (k == 0) {
      if (op == kCigarD) r |= 2;
      if (op == kCigarP && !(next >= 0 && isCore(next))) r |= 2;
      continue;
    }
    switch (op) {
      case kCigarD:
        if (isClip(prev) || last || (next >= 0 && isClip(next))) r |= 2;
        break;
      case kCigarP:
        if (last || !isCore(prev) || !isCore(next)) r |= 2;
        break;
      case kCigarH:
        if (!last) r |= 2;
        break;
      case kCigarS:
        // Soft clips belong at an end of the read, with at most a hard clip outside: 5H3S10M
        // passes, while an S between two M does not.
        if (!(prev == kCigarH || last || next == kCigarH)) r |= 2;
        break;
      default:
        break;
    }
    // An insertion or deletion directly after another one, as in 2I1D, is reported too.
    if ((op == kCigarI || op == kCigarD) && (prev == kCigarI || prev == kCigarD)) r |= 2;
  }
  if (bam1_query_length(b, cigar) != b->l_qseq) r |= 1;
  if (!anyCore || allClip) r |= 2;
  if (bam1_ref_length(b, cigar) == 0) r |= 8;
  return r;
}

uint32_t flagExtraBits(const BamRecord* b) {
  const bool mapped = !(b->flag & 0x4);
  // The CIGAR of an unmapped read is not judged, so its bits stay clear.
  const int c = mapped ? checkCigar(b, bam1_cigar(b)) : 0;
  uint32_t r = 0;
  if ((b->flag & 0x1) && !(b->flag & 0x8) && b->tid != b->mtid) r |= 1;
  if ((mapped && b->pos < 0) || b->l_qseq == 0 || (b->n_cigar > 0 && (c & 1))) r |= 2;
  if (b->mapq == 255) r |= 4;
  if (b->mapq == 0) r |= 8;
  // Moves the arrangement, N and no-reference bits to positions 4 to 6. Bit k of the result
  // corresponds to entry 16 + k of printFlagTable: a check of 10 gives 5, shifted to 0x50, which
  // is badCigar and zeroreflen.
  r |= static_cast<uint32_t>((c >> 1) & 7) << 4;
  return r;
}

char* flagToLetters(uint32_t flags, char* out) {
  // The highest bit is written first. Flags without extra bits give 12 letters and others 23, so
  // out needs 13 or 24 bytes with the NUL.
  const int top = flags < 0x10000 ? 11 : 22;
  int o = 0;
  for (int bit = top; bit >= 0; --bit) out[o++] = (flags >> bit) & 1 ? kFlagLetters[bit] : '-';
  out[o] = '\0';
  return out;
}

void printFlagTable(bool withExtra) {
  static const char* const kDescr[23] = {
      "paired", "Proper pair", "unmap", "mate Unmap", "reverse", "mate Reverse", "read1", "read2",
      "secondary", "QC failure", "dup", "Supplementary", nullptr, nullptr, nullptr, nullptr,
      "badmate", "Malformed-Ncigar", "nomapqual", "zeromapqual", "badCigar", "Ncigar", "zeroreflen"};
  std::fprintf(stderr, "-------------------------\n");
  std::fprintf(stderr, "abbr\tflag\tdescr\n");
  for (int bit = 0; bit < (withExtra ? 23 : 12); ++bit) {
    if (!kDescr[bit]) continue;
    std::fprintf(stderr, "%c\t0x%x\t%s\n", kFlagLetters[bit], 1u << bit, kDescr[bit]);
  }
}

int32_t templateLength(int32_t tid1, uint32_t flag1, int32_t start1, int32_t end1, int32_t tid2,
                       uint32_t flag2, int32_t start2, int32_t end2) {
  if (tid1 != tid2 || (flag1 & 0x4) || (flag2 & 0x4)) return 0;
  // The distance runs between the 5' ends: a forward read counts from its start, a reverse read
  // from its last base, one before the exclusive end. A forward read at 100 and a reverse one
  // ending at 300 give 299 - 100 + 1 = 200, and -200 with the arguments swapped.
  int64_t p1 = (flag1 & 0x10) ? int64_t{end1} - 1 : start1;
  int64_t p2 = (flag2 & 0x10) ? int64_t{end2} - 1 : start2;
  int64_t d = p2 - p1;
  return static_cast<int32_t>(d > 0 ? d + 1 : d < 0 ? d - 1 : 0);
}

int32_t bam1_template_length(const BamRecord* a, const BamRecord* b) {
  auto endOf = [](const BamRecord* r) { return r->n_cigar ? bam1_ref_end(r, bam1_cigar(r)) : r->pos + 1; };
  return templateLength(a->tid, a->flag, a->pos, endOf(a), b->tid, b->flag, b->pos, endOf(b));
}

void syncMateFlags(uint32_t* a, uint32_t* b) {
  auto setBit = [](uint32_t* f, uint32_t bit, bool on) { *f = on ? (*f | bit) : (*f & ~bit); };
  // Copies each read's unmapped and reverse bits into the mate bits of the other. The bits read
  // are not among the bits written, so the order of the four steps does not matter.
  setBit(b, 0x8, *a & 0x4);
  setBit(a, 0x8, *b & 0x4);
  setBit(b, 0x20, *a & 0x10);
  setBit(a, 0x20, *b & 0x10);
}

// --- Tags -------------------------------------------------------------------

int64_t bamTagValueSize(const uint8_t* typePtr, const uint8_t* end) {
  // Gives the bytes of the value after the type letter, or -1 when it does not fit before end. A
  // string counts its NUL and fails without one.
  if (typePtr >= end) return -1;
  const uint8_t* v = typePtr + 1;
  const int64_t avail = end - v;
  int64_t size;
  switch (asciiUpper(static_cast<char>(*typePtr))) {
    case 'A': case 'C': size = 1; break;
    case 'S': size = 2; break;
    case 'I': case 'F': size = 4; break;
    case 'D': size = 8; break;
    case 'Z': case 'H': {
      const void* nul = avail > 0 ? std::memchr(v, 0, static_cast<size_t>(avail)) : nullptr;
      if (!nul) return -1;
      size = static_cast<const uint8_t*>(nul) - v + 1;
      break;
    }
    case 'B': {
      if (avail < 5) return -1;
      // The count is widened to 64 bits so that a large one cannot wrap before it is compared with
      // the bytes left. Three 2-byte elements give 5 + 6 = 11.
      int64_t count = loadLE<uint32_t>(v + 1);
      size = 5 + count * arrayElementSize(v[0]);
      break;
    }
    default: size = 0; break;
  }
  return size <= avail ? size : -1;
}

uint8_t* bam1_aux_get(const BamRecord* b, const char tag[2]) {
  uint8_t* p = bam1_aux(b);
  uint8_t* end = auxEnd(b);
  while (p + 3 <= end) {
    // The result points at the type letter, not the name, and the first tag of that name wins. It
    // stays valid until the block moves or the tags ahead of it change.
    if (p[0] == static_cast<uint8_t>(tag[0]) && p[1] == static_cast<uint8_t>(tag[1])) return p + 2;
    p = const_cast<uint8_t*>(skipTag(p + 2, end));
  }
  return nullptr;
}

void bam1_aux_list(const BamRecord* b, std::vector<uint8_t*>& out) {
  uint8_t* p = bam1_aux(b);
  uint8_t* end = auxEnd(b);
  while (p + 3 <= end) {
    // These pointers are to the tag names, two bytes before what bam1_aux_get returns. They are
    // appended to whatever out already holds.
    out.push_back(p);
    p = const_cast<uint8_t*>(skipTag(p + 2, end));
  }
}

bool bam1_long_cigar(const BamRecord* b, std::vector<uint32_t>& out) {
  if (b->n_cigar != 2) return false;
  const uint32_t* cigar = bam1_cigar(b);
  if (bam1_cigar_op(cigar, 0) != kCigarS || bam1_cigar_len(cigar, 0) != static_cast<uint32_t>(b->l_qseq) ||
      bam1_cigar_op(cigar, 1) != kCigarN)
    return false;
  const uint8_t* t = bam1_aux_get(b, "CG");
  if (!t || t[0] != 'B' || t[1] != 'I') return false;
  const uint8_t* end = b->data + b->data_len;
  // Six bytes are the type, the subtype and the count. The words are then compared with the bytes
  // left before out grows.
  if (end - t < 6) return false;
  uint32_t count;
  std::memcpy(&count, t + 2, 4);
  if (static_cast<uint64_t>(end - (t + 6)) < 4 * uint64_t{count}) return false;
  const size_t at = out.size();
  out.resize(at + count);
  std::memcpy(out.data() + at, t + 6, 4 * size_t{count});
  return true;
}

int bam1_aux_append(BamRecord* b, const char tag[2], char type, int len, const void* value) {
  // The extra 3 bytes are name and type. value must not point into this record, as the block may
  // move before it is copied, and a string needs its NUL counted in len. No search is made for a
  // tag of the same name.
  if (len < 0 || !bam1_reserve(b, int64_t{b->data_len} + len + 3)) return -1;
  uint8_t* p = b->data + b->data_len;
  p[0] = static_cast<uint8_t>(tag[0]);
  p[1] = static_cast<uint8_t>(tag[1]);
  p[2] = static_cast<uint8_t>(type);
  if (len) std::memcpy(p + 3, value, static_cast<size_t>(len));
  b->data_len += len + 3;
  b->l_aux += len + 3;
  return 0;
}

int bam1_aux_update(BamRecord* b, const char tag[2], char type, int len, const void* value) {
  const uint8_t* t = bam1_aux_get(b, tag);
  if (!t) return bam1_aux_append(b, tag, type, len, value);
  if (len < 0) return -1;
  // Only offsets survive the possible realloc below (as plain integers, which
  // also keeps the compiler's use-after-free check from guessing).
  const uint8_t* end = auxEnd(b);
  const int64_t offset = static_cast<int64_t>(reinterpret_cast<uintptr_t>(t + 1) - reinterpret_cast<uintptr_t>(b->data));
  // An old value that runs past the end is taken to reach exactly to it, so the tail is never
  // negative.
  const int64_t oldSize = skipTag(t, end) - (t + 1);
  const int64_t tail = end - (t + 1) - oldSize;
  const int64_t newLen = b->data_len - oldSize + len;
  if (!bam1_reserve(b, newLen)) return -1;
  uint8_t* v = b->data + offset;
  // The tags behind are moved before the value is written, as a longer value would overwrite them.
  // Going from 4 bytes to 1 moves them down by 3.
  std::memmove(v + len, v + oldSize, static_cast<size_t>(tail));
  if (len) std::memcpy(v, value, static_cast<size_t>(len));
  b->l_aux += static_cast<int32_t>(len - oldSize);
  b->data_len = static_cast<int32_t>(newLen);
  return 0;
}

int bam1_aux_del(BamRecord* b, uint8_t* typePtr) {
  // Expects the pointer from bam1_aux_get and steps back over the name, so name, type and value go
  // together. Pointers to later tags are stale afterwards.
  uint8_t* s = typePtr - 2;
  const uint8_t* e = skipTag(typePtr, auxEnd(b));
  const int64_t gap = e - s;
  std::memmove(s, e, static_cast<size_t>(auxEnd(b) - e));
  b->data_len -= static_cast<int32_t>(gap);
  b->l_aux -= static_cast<int32_t>(gap);
  return 0;
}

void bam1_remove_pg(BamRecord* b) {
  if (uint8_t* t = bam1_aux_get(b, "PG")) bam1_aux_del(b, t);
}

int32_t bam1_aux_int(const uint8_t* t) {
  // A missing tag and a type that is not an integer both give 0, so the result of bam1_aux_get can
  // be passed in directly; a caller that must tell them from a stored 0 has to test the type.
  if (!t) return 0;
  switch (*t) {
    case 'C': return t[1];
    case 'c': return static_cast<int8_t>(t[1]);
    case 'S': return loadLE<uint16_t>(t + 1);
    case 's': return loadLE<int16_t>(t + 1);
    case 'i': case 'I': return loadLE<int32_t>(t + 1);
    default: return 0;
  }
}

// The type must match exactly: a double is not converted to float or the reverse, and gives 0 like
// a missing tag.
float bam1_aux_float(const uint8_t* t) { return t && *t == 'f' ? loadLE<float>(t + 1) : 0.0f; }
double bam1_aux_double(const uint8_t* t) { return t && *t == 'd' ? loadLE<double>(t + 1) : 0.0; }
char bam1_aux_char(const uint8_t* t) { return t && *t == 'A' ? static_cast<char>(t[1]) : '\0'; }
const char* bam1_aux_str(const uint8_t* t) {
  return t && (*t == 'Z' || *t == 'H') ? reinterpret_cast<const char*>(t + 1) : nullptr;
}

int bam1_aux_format(char* buf, size_t size, const uint8_t* p) {
  // p is at the tag's name here, unlike in the readers above. Integer types are all printed as i,
  // and an array shows as a dash. The return value is the full length even when buf was too small,
  // and 0 for a type it cannot print.
  const char a = static_cast<char>(p[0]), b = static_cast<char>(p[1]), t = static_cast<char>(p[2]);
  const uint8_t* v = p + 2;
  switch (t) {
    case 'A': return std::snprintf(buf, size, "%c%c:%c:%c", a, b, t, static_cast<char>(v[1]));
    case 'B': return std::snprintf(buf, size, "%c%c:%c:-", a, b, t);
    case 'C': case 'I': case 'S': case 'c': case 'i': case 's':
      return std::snprintf(buf, size, "%c%c:i:%d", a, b, bam1_aux_int(v));
    case 'H': case 'Z': return std::snprintf(buf, size, "%c%c:%c:%s", a, b, t, bam1_aux_str(v));
    case 'd': return std::snprintf(buf, size, "%c%c:%c:%lf", a, b, t, bam1_aux_double(v));
    case 'f': return std::snprintf(buf, size, "%c%c:%c:%f", a, b, t, static_cast<double>(bam1_aux_float(v)));
    default: return 0;
  }
}

// Cuts leading and trailing characters off the BI and BD strings. The result is either the given
// block, when there is nothing to cut or memory runs out, or a new malloc block; the caller tells
// which by comparing pointers, and has to free the new one.
uint8_t* trimBIBDTags(uint8_t* block, int size, int* outSize, int leading, int trailing) {
  const uint8_t* end = block + size;
  auto isBIBD = [](const uint8_t* p) { return p[0] == 'B' && (p[1] == 'I' || p[1] == 'D'); };
  const uint8_t* p = block;
  while (p + 3 <= end && !isBIBD(p)) p = skipTag(p + 2, end);
  if (p + 3 > end) {
    *outSize = size;
    return block;
  }
  // Strings can shrink but not grow here, so the input size is enough.
  auto* out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(std::max(size, 1))));
  if (!out) {
    *outSize = size;
    return block;
  }
  size_t o = static_cast<size_t>(p - block);
  std::memcpy(out, block, o);
  while (p + 3 <= end) {
    const uint8_t* next = skipTag(p + 2, end);
    if (isBIBD(p) && (p[2] == 'Z' || p[2] == 'H') && next > p + 3) {
      const int64_t len = next - (p + 3) - 1;  // string without NUL
      std::memcpy(out + o, p, 3);
      o += 3;
      // With 2 leading and 1 trailing, a string of 10 keeps 7 characters; one of 3 or fewer
      // becomes empty but keeps its tag and NUL.
      if (len > int64_t{leading} + trailing) {
        std::memcpy(out + o, p + 3 + leading, static_cast<size_t>(len - leading - trailing));
        o += static_cast<size_t>(len - leading - trailing);
      }
      out[o++] = 0;
    } else {
      std::memcpy(out + o, p, static_cast<size_t>(next - p));
      o += static_cast<size_t>(next - p);
    }
    p = next;
  }
  *outSize = static_cast<int>(o);
  return out;
}

// --- Comparison, text and headers -------------------------------------------

int bam1_core_compare(const BamRecord* a, const BamRecord* b, bool skipContig, uint32_t mask) {
  // Compared as unsigned, so that -1, an unplaced read, sorts after the contigs.
  if (!skipContig && a->tid != b->tid)
    return static_cast<uint32_t>(a->tid) < static_cast<uint32_t>(b->tid) ? -1 : 1;
  if (a->pos != b->pos) return sign64(int64_t{a->pos} - b->pos);
  // Forward reads come first at the same position, whatever the mask holds.
  const bool ra = a->flag & 0x10, rb = b->flag & 0x10;
  if (ra != rb) return ra ? 1 : -1;
  if (int c = std::strcmp(bam1_qname(a), bam1_qname(b))) return c;
  // The low 16 bits of mask name flag bits to ignore: 0x400 makes duplicates equal to their
  // unmarked copies. Two high bits, tested below, leave out isize and bin.
  const uint32_t keep = ~mask & 0xffff;
  if (int d = static_cast<int>(a->flag & keep) - static_cast<int>(b->flag & keep)) return d;
  if (int d = static_cast<int>(a->mapq) - static_cast<int>(b->mapq)) return d;
  if (a->mtid != b->mtid) return static_cast<uint32_t>(a->mtid) < static_cast<uint32_t>(b->mtid) ? -1 : 1;
  if (a->mpos != b->mpos) return sign64(int64_t{a->mpos} - b->mpos);
  if (!(mask & 0x10000000) && a->isize != b->isize) return sign64(int64_t{a->isize} - b->isize);
  if (!(mask & 0x20000000)) return static_cast<int>(a->bin) - static_cast<int>(b->bin);
  return 0;
}

int bam1_aux_compare(const uint8_t* p, const uint8_t* q) {
  // A missing tag sorts before a present one, and two missing ones are equal.
  if (!p || !q) return (p != nullptr) - (q != nullptr);
  const BamTagClass cp = bamTagClass(*p), cq = bamTagClass(*q);
  // Integer types of any width share a class, so 5 stored in one byte equals 5 stored in four.
  // Float and double values are not looked at: within the class they count as equal.
  if (cp != cq) return static_cast<int>(cp) - static_cast<int>(cq);
  switch (cp) {
    case kTagString: return std::strcmp(bam1_aux_str(p), bam1_aux_str(q));
    case kTagCharacter: return static_cast<int>(p[1]) - static_cast<int>(q[1]);
    case kTagInteger: return sign64(int64_t{bam1_aux_int(p)} - bam1_aux_int(q));
    default: return 0;
  }
}

int bam1_compare(const BamRecord* a, const BamRecord* b, int level, const std::vector<std::string>* tags,
                 int* coreOut, bool skipContig, uint32_t mask) {
  int r = bam1_core_compare(a, b, skipContig, mask);
  if (coreOut) *coreOut = r;
  // Level 0 stops at the core fields, 1 adds CIGAR, bases and qualities, and higher levels add
  // tags: 2 and 3 the listed ones, 4 those not listed in any order, and otherwise the raw tag
  // bytes.
  if (r != 0 || level <= 0) return r;
  // CIGAR, bases and qualities lie next to each other, so after the total lengths agree one memcmp
  // covers the three.
  const int64_t na = 4 * int64_t{a->n_cigar} + (a->l_qseq + 1) / 2 + a->l_qseq;
  const int64_t nb = 4 * int64_t{b->n_cigar} + (b->l_qseq + 1) / 2 + b->l_qseq;
  if (na != nb) return sign64(na - nb);
  if (int c = std::memcmp(bam1_cigar_bytes(a), bam1_cigar_bytes(b), static_cast<size_t>(na))) return c;
  if (level < 2) return 0;

  const bool listed = tags && !tags->empty();
  if ((level == 2 || level == 3) && listed) {
    auto checked = [](const BamRecord* rec, const std::string& name, uint8_t* t, const char* which) {
      // BI and BD need at least one byte per base after the type letter; a shorter one stops the
      // comparison with an error naming the read.
      if (t && (name == "BI" || name == "BD") && t + rec->l_qseq + 1 > rec->data + rec->data_len) {
        if (which[0] == 'f')
          throw RuntimeError(formatErrorMessage("Corrupted aux data for tag %s in the first bam file, read name %s\n",
                                                name.c_str(), bam1_qname(rec)));
        throw RuntimeError(formatErrorMessage("Corrupted aux data for tag %s in the second bam file, read name %s\n",
                                              name.c_str(), bam1_qname(rec)));
      }
      return t;
    };
    for (const std::string& name : *tags) {
      if (name.size() < 2) continue;
      uint8_t* p = checked(a, name, bam1_aux_get(a, name.c_str()), "first");
      uint8_t* q = checked(b, name, bam1_aux_get(b, name.c_str()), "second");
      if (int c = bam1_aux_compare(p, q)) return c;
    }
    return 0;
  }
  if (level == 4) {
    auto collect = [tags](const BamRecord* rec) {
      std::vector<uint8_t*> all, kept;
      bam1_aux_list(rec, all);
      for (uint8_t* t : all) {
        bool drop = false;
        if (tags)
          for (const std::string& name : *tags)
            drop |= name.size() >= 2 && t[0] == static_cast<uint8_t>(name[0]) && t[1] == static_cast<uint8_t>(name[1]);
        if (!drop) kept.push_back(t);
      }
      // Sorting by the two name letters makes the order in which the records store their tags
      // irrelevant.
      std::sort(kept.begin(), kept.end(), [](const uint8_t* x, const uint8_t* y) {
        return (x[0] << 8 | x[1]) < (y[0] << 8 | y[1]);
      });
      return kept;
    };
    std::vector<uint8_t*> ta = collect(a), tb = collect(b);
    if (ta.size() != tb.size()) return ta.size() < tb.size() ? -1 : 1;
    for (size_t k = 0; k < ta.size(); ++k) {
      if (int d = (ta[k][0] << 8 | ta[k][1]) - (tb[k][0] << 8 | tb[k][1])) return d;
      if (int c = bam1_aux_compare(ta[k] + 2, tb[k] + 2)) return c;
    }
    return 0;
  }
  // Here the stored order matters: the same tags in another order compare as different.
  if (a->l_aux != b->l_aux) return a->l_aux - b->l_aux;
  return std::memcmp(bam1_aux(a), bam1_aux(b), static_cast<size_t>(a->l_aux));
}

const char* bam1_tid_name(char* const* names, int count, int tid) {
  if (tid < 0) return "*";
  if (tid < count) return names[tid];
  return "INVALID_TID";
}

// buf must hold 59 bytes for the long form, NUL included.
char* bam1_text_header(char* buf, bool longForm) {
  std::strcpy(buf, longForm ? "#qname flag tid pos qual cigar mtid mpos isize bases quals"
                            : "#tid pos end flag qname qual mtid mpos isize");
  return buf;
}

int bam1_to_text(const BamRecord* b, char* buf, size_t size, int mode, char* const* names, int count) {
  // Modes up to 0 give a short line, 1 a SAM-like one, and 2 or more add the tags. Text beyond the
  // buffer is cut, and the return value is the length written, not the length needed.
  if (size == 0) return 0;
  buf[0] = '\0';
  TextOut o{buf, size};
  const uint32_t* cigar = bam1_cigar(b);
  const int32_t end = b->n_cigar ? bam1_ref_end(b, cigar) : b->pos + 1;
  if (mode <= 0) {
    o.put("%s %u %u %d %s %d %s %d %d", bam1_tid_name(names, count, b->tid), static_cast<uint32_t>(b->pos + 1),
          static_cast<uint32_t>(end + 1), static_cast<int>(b->flag), bam1_qname(b), static_cast<int>(b->mapq),
          bam1_tid_name(names, count, b->mtid), b->mpos + 1, b->isize);
    return static_cast<int>(o.len);
  }
  // Reads of more than 2048 bases show dots for CIGAR, bases and qualities, and return before the
  // tags.
  const bool longRead = b->l_qseq > 2048;
  o.put("%s\t%d\t%s\t%d\t%d\t", bam1_qname(b), static_cast<int>(b->flag), bam1_tid_name(names, count, b->tid),
        b->pos + 1, static_cast<int>(b->mapq));
  if (longRead) {
    o.put("...");
  } else if (b->n_cigar == 0) {
    o.ch('*');
  } else {
    for (int k = 0; k < static_cast<int>(b->n_cigar); ++k) {
      uint32_t op = bam1_cigar_op(cigar, k);
      o.put("%d%c", static_cast<int>(bam1_cigar_len(cigar, k)), op < 10 ? kCigarLetters[op] : '?');
    }
  }
  o.ch('\t');
  if (b->mtid == b->tid)
    o.ch('=');
  else
    o.put("%s", bam1_tid_name(names, count, b->mtid));
  o.put("\t%d\t%d\t", b->mpos + 1, b->isize);
  if (longRead) {
    o.put("...\t...");
    return static_cast<int>(o.len);
  }
  const uint8_t* s = bam1_seq(b);
  for (int i = 0; i < b->l_qseq; ++i) o.ch(kBaseLetters[bam1_seqi(s, i)]);
  o.ch('\t');
  const uint8_t* q = bam1_qual(b);
  // The usual offset of 33, kept to one byte: a missing quality of 255 becomes 288, wraps to 32
  // and prints as a blank.
  for (int i = 0; i < b->l_qseq; ++i) o.ch(static_cast<char>((q[i] + 33) & 0xff));
  if (mode >= 2) {
    std::vector<uint8_t*> tags;
    bam1_aux_list(b, tags);
    char tmp[256];
    for (uint8_t* t : tags) {
      int n = bam1_aux_format(tmp, sizeof tmp, t);
      if (n <= 0) continue;
      o.ch('\t');
      // n is the length needed, so a longer tag was cut in tmp and is formatted again in a buffer
      // of exactly its size.
      if (static_cast<size_t>(n) < sizeof tmp) {
        o.put("%s", tmp);
      } else {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        bam1_aux_format(big.data(), big.size(), t);
        o.put("%s", big.data());
      }
    }
    // The stored bin is printed just when it differs from the one computed from the alignment.
    uint32_t bin = bamReg2bin(static_cast<uint32_t>(b->pos), static_cast<uint32_t>(end)) & 0xffff;
    if (bin != b->bin) o.put("\tbin=%u(!)", static_cast<unsigned>(b->bin));
  }
  return static_cast<int>(o.len);
}

BamHeader* dupBamHeader(const BamHeader* h) {
  if (!h) return nullptr;
  auto* r = static_cast<BamHeader*>(std::calloc(1, sizeof(BamHeader)));
  if (!r) return nullptr;
  if (h->target_name && h->n_targets > 0) {
    const size_t n = static_cast<size_t>(h->n_targets);
    r->target_name = static_cast<char**>(std::calloc(n, sizeof(char*)));
    r->target_len = static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t)));
    // n_targets is still 0 here, so freeBamHeader does not walk a name list that may be null. It
    // frees the contents alone, hence the separate free of the struct.
    if (!r->target_name || !r->target_len) {
      freeBamHeader(r);
      std::free(r);
      return nullptr;
    }
    r->n_targets = h->n_targets;
    for (size_t i = 0; i < n; ++i) {
      r->target_name[i] = h->target_name[i] ? strdup(h->target_name[i]) : nullptr;
      if (h->target_len) r->target_len[i] = h->target_len[i];
    }
  }
  r->l_text = h->l_text;
  // One extra zero byte ends the text, which the source need not have terminated within l_text.
  r->text = static_cast<char*>(std::calloc(size_t{h->l_text} + 1, 1));
  if (r->text && h->text) std::memcpy(r->text, h->text, h->l_text);
  return r;
}

void freeBamHeader(BamHeader* h) {
  if (!h) return;
  if (h->target_name)
    for (int32_t i = 0; i < h->n_targets; ++i) std::free(h->target_name[i]);
  std::free(h->target_name);
  std::free(h->target_len);
  std::free(h->text);
  // The fields are reset, so a second call on the same header frees nothing more. The struct
  // itself stays with its owner.
  h->target_name = nullptr;
  h->target_len = nullptr;
  h->text = nullptr;
  h->n_targets = 0;
  h->l_text = 0;
}

int compareBamHeader(const BamHeader* a, const BamHeader* b) {
  // A header without contig names sorts first. Then the number of contigs decides, and for each
  // contig its length before its name; the header text plays no part.
  if (!a->target_name || !b->target_name) return (a->target_name != nullptr) - (b->target_name != nullptr);
  if (a->n_targets != b->n_targets) return a->n_targets - b->n_targets;
  for (int32_t i = 0; i < a->n_targets; ++i) {
    if (a->target_len[i] != b->target_len[i]) return a->target_len[i] < b->target_len[i] ? -1 : 1;
    if (int c = std::strcmp(a->target_name[i], b->target_name[i])) return c;
  }
  return 0;
}
