// The raw alignment record and raw header of a BAM file, with the C-style
// helpers (prefix bam1_) that every reader, writer and transform uses on them.
//
// Helpers take raw pointers, never throw (except bam1_compare on corrupt BI/BD
// tags) and report failure by return value. Records and their data blocks are
// allocated with malloc/calloc and released with free (freeBamRecord).
// Coordinates are 0-based, ends exclusive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct BamRecord {
  int32_t tid;  // -1 = unplaced
  int32_t pos;  // 0-based; -1 = none
  // One little-endian 64-bit view of these two words: bin 0-15, mapq 16-23,
  // l_qname 24-31, flag 32-47, n_cigar 48-63.
  uint32_t bin : 16, mapq : 8, l_qname : 8;
  uint32_t flag : 16, n_cigar : 16;
  int32_t l_qseq;
  int32_t mtid;
  int32_t mpos;
  int32_t isize;
  int32_t l_aux;
  int32_t data_len;
  int32_t m_data;
  int32_t end;  // cached reference end; 0 = not known
  uint8_t* data;
};

// The core (first eight 32-bit words) is copied as one unit.
inline constexpr size_t kBamCoreSize = 32;

struct BamHeader {
  int32_t n_targets;
  char** target_name;
  uint32_t* target_len;
  uint32_t l_text;
  char* text;
};

// CIGAR operation codes.
enum BamCigarOp : uint32_t {
  kCigarM = 0, kCigarI = 1, kCigarD = 2, kCigarN = 3, kCigarS = 4,
  kCigarH = 5, kCigarP = 6, kCigarEq = 7, kCigarX = 8, kCigarB = 9,
};
inline constexpr const char kCigarLetters[] = "MIDNSHP=XB";
inline constexpr const char kBaseLetters[] = "=ACMGRSVTWYHKDBN";
inline constexpr const char kBaseComplementLetters[] = "=TGKCYWBASRDMHVN";
inline constexpr const char kFlagLetters[] = "pPuUrR12sqdS----bMn0CNz";

// Bit 0 of the table gives query consumption, bit 1 reference consumption.
inline bool cigarConsumesQuery(uint32_t op) { return (0x193u >> op) & 1u; }     // M I S = X
inline bool cigarConsumesRef(uint32_t op) { return (0x18du >> op) & 1u; }       // M D N = X

// Extra bits of the extended flag word (bits 16-22).
enum BamExtraFlag : uint32_t {
  kFlagBadMate = 0x10000,
  kFlagMalformedNcigar = 0x20000,
  kFlagNoMapQual = 0x40000,
  kFlagZeroMapQual = 0x80000,
  kFlagBadCigar = 0x100000,
  kFlagNcigar = 0x200000,
  kFlagZeroRefLen = 0x400000,
};

// Value classes of tag type letters, in comparison order.
enum BamTagClass : uint8_t {
  kTagNone = 0, kTagInteger = 1, kTagFloat = 2, kTagDouble = 3, kTagCharacter = 4, kTagString = 5,
};
BamTagClass bamTagClass(uint8_t typeLetter);

// Accessors into data. The CIGAR need not be 4-byte aligned: read words with
// bam1_cigar_op / bam1_cigar_len, never by dereferencing.
inline char* bam1_qname(const BamRecord* b) { return reinterpret_cast<char*>(b->data); }
inline uint8_t* bam1_cigar_bytes(const BamRecord* b) { return b->data + b->l_qname; }
inline uint32_t* bam1_cigar(const BamRecord* b) { return reinterpret_cast<uint32_t*>(bam1_cigar_bytes(b)); }
inline uint8_t* bam1_seq(const BamRecord* b) { return bam1_cigar_bytes(b) + 4 * b->n_cigar; }
inline uint8_t* bam1_qual(const BamRecord* b) { return bam1_seq(b) + (b->l_qseq + 1) / 2; }
inline uint8_t* bam1_aux(const BamRecord* b) { return b->data + b->data_len - b->l_aux; }
uint32_t bam1_cigar_word(const uint32_t* cigar, int i);
inline uint32_t bam1_cigar_op(const uint32_t* cigar, int i) { return bam1_cigar_word(cigar, i) & 0xf; }
inline uint32_t bam1_cigar_len(const uint32_t* cigar, int i) { return bam1_cigar_word(cigar, i) >> 4; }
// 4-bit code of base i.
inline int bam1_seqi(const uint8_t* seq, int i) { return (seq[i >> 1] >> ((~i & 1) << 2)) & 0xf; }

// Zero-filled record without a data block; null when out of memory.
BamRecord* newBamRecord();
// Frees the data block and the record; null is ignored.
void freeBamRecord(BamRecord* b);
struct BamRecordFree {
  void operator()(BamRecord* b) const { freeBamRecord(b); }
};

// Smallest power of two >= n (32-bit round-up); n itself when already one.
uint32_t bamRoundUp32(uint32_t n);
// Grows data to hold at least n bytes by the power-of-two rule; false when out of memory.
[[nodiscard]] bool bam1_reserve(BamRecord* b, int64_t n);

// BAI bin of [beg, end) by the standard reg2bin (last base end - 1), in
// 32-bit unsigned arithmetic; callers keep the low 16 bits.
uint32_t bamReg2bin(uint32_t beg, uint32_t end);

// --- Building and copying -------------------------------------------------

// Fills every field and the data block; bin from [pos, end). Lower-case bases
// are upper-cased and letters outside "=ACMGRSVTWYHKDBN" stored as N. Returns
// 0, or -1 when data cannot be grown or a size does not fit its field (name
// longer than 254, more than 65535 CIGAR operations, negative lengths).
[[nodiscard]] int bam1_build(BamRecord* b, const char* name, int nameLen, uint32_t flag, int32_t tid,
                             int32_t pos, int32_t end, uint32_t mapq, int nCigar, const uint32_t* cigar,
                             int32_t mtid, int32_t mpos, int32_t isize, int32_t lQseq, const char* bases,
                             const uint8_t* quals, int32_t lAux, const uint8_t* aux);
// New calloc'ed copy with data of exactly data_len bytes and end 0; null when out of memory.
BamRecord* bam1_dup(const BamRecord* b);
// Makes dst an exact copy of src; returns dst, or null when dst cannot grow.
BamRecord* bam1_copy(BamRecord* dst, const BamRecord* src);
// Writes l_qseq letters (no NUL); reverse-complemented when revcomp and the record is reverse.
void bam1_get_seq(const BamRecord* b, char* out, bool revcomp);
// Rewrites the l_qseq packed bases from letters (reverse complement as above).
void bam1_set_seq(BamRecord* b, const char* letters, bool revcomp);
int32_t bam1_ref_end(const BamRecord* b, const uint32_t* cigar);
int32_t bam1_query_length(const BamRecord* b, const uint32_t* cigar);
int32_t bam1_ref_length(const BamRecord* b, const uint32_t* cigar);
// Removes B operators, merging the overlapped bases. 0, or -1 when impossible
// (the unmapped bit is then set and the record otherwise unchanged).
[[nodiscard]] int bam1_remove_B(BamRecord* b);
// Converts CIGAR words and numeric tag values between little-endian and host
// order; a no-op on little-endian hosts.
void bam1_swap_endian(BamRecord* b, int dataLen, uint8_t* data);
// The unconditional byte swap behind bam1_swap_endian.
void bamSwapRecordBytes(int nCigar, int lQname, int dataLen, int lAux, uint8_t* data);

// --- Flags and CIGAR checks -----------------------------------------------

// bit 0 malformed, bit 1 bad CIGAR, bit 2 has N, bit 3 zero reference length.
int checkCigar(const BamRecord* b, const uint32_t* cigar);
// The seven extra bits, unshifted (bit 0 = badmate).
uint32_t flagExtraBits(const BamRecord* b);
// 12 or 23 letters and a NUL into out (>= 24 bytes); returns out.
char* flagToLetters(uint32_t flags, char* out);
void printFlagTable(bool withExtra);
int32_t templateLength(int32_t tid1, uint32_t flag1, int32_t start1, int32_t end1, int32_t tid2,
                       uint32_t flag2, int32_t start2, int32_t end2);
int32_t bam1_template_length(const BamRecord* a, const BamRecord* b);
void syncMateFlags(uint32_t* a, uint32_t* b);

// --- Tags -------------------------------------------------------------------

// Pointer to the type letter of the first tag named tag[0]tag[1], or null.
uint8_t* bam1_aux_get(const BamRecord* b, const char tag[2]);
// Appends a pointer to the name of every tag, in block order.
void bam1_aux_list(const BamRecord* b, std::vector<uint8_t*>& out);
// Both return 0, or -1 when data cannot be grown.
[[nodiscard]] int bam1_aux_append(BamRecord* b, const char tag[2], char type, int len, const void* value);
[[nodiscard]] int bam1_aux_update(BamRecord* b, const char tag[2], char type, int len, const void* value);
int bam1_aux_del(BamRecord* b, uint8_t* typePtr);
void bam1_remove_pg(BamRecord* b);
// CIGARs of more than 65,535 operations live in a CG:B,I tag, the record
// holding the placeholder "<l_qseq>S<reference length>N". The real
// operations of such a record appended to out (true), or false when the
// record holds no placeholder and CG pair (out unchanged).
bool bam1_long_cigar(const BamRecord* b, std::vector<uint32_t>& out);
int32_t bam1_aux_int(const uint8_t* typePtr);
float bam1_aux_float(const uint8_t* typePtr);
double bam1_aux_double(const uint8_t* typePtr);
char bam1_aux_char(const uint8_t* typePtr);
const char* bam1_aux_str(const uint8_t* typePtr);
// The tag at namePtr as SAM text cut to size; returns the full length, 0 for an unknown type.
int bam1_aux_format(char* buf, size_t size, const uint8_t* namePtr);
// A new malloc'ed block with BI/BD strings trimmed (caller frees), or block
// itself when it has neither tag; *outSize is the returned block's size.
uint8_t* trimBIBDTags(uint8_t* block, int size, int* outSize, int leading, int trailing);
// Value size of the tag whose type letter is at typePtr, bounded by end; -1
// when the value runs past end or a string has no NUL.
int64_t bamTagValueSize(const uint8_t* typePtr, const uint8_t* end);

// --- Comparison, text and headers -------------------------------------------

int bam1_core_compare(const BamRecord* a, const BamRecord* b, bool skipContig, uint32_t mask);
int bam1_aux_compare(const uint8_t* p, const uint8_t* q);
// Throws RuntimeError on a listed BI/BD tag that runs past its record.
int bam1_compare(const BamRecord* a, const BamRecord* b, int level, const std::vector<std::string>* tags,
                 int* coreOut = nullptr, bool skipContig = false, uint32_t mask = 0);
const char* bam1_tid_name(char* const* names, int count, int tid);
// Writes the column header line of bam1_to_text into buf (>= 64 bytes); returns buf.
char* bam1_text_header(char* buf, bool longForm);
// One line of text, NUL-terminated and cut to size; returns its length.
int bam1_to_text(const BamRecord* b, char* buf, size_t size, int mode, char* const* names, int count);

// New zero-filled header with copies of the contig list and text; null for null.
BamHeader* dupBamHeader(const BamHeader* h);
// Frees the parts; the caller frees the header block itself.
void freeBamHeader(BamHeader* h);
int compareBamHeader(const BamHeader* a, const BamHeader* b);
