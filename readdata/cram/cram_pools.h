// Small memory and text utilities of the CRAM codec: fixed-size item pools,
// string pools, growable NUL-terminated text and three text helpers.
//
// C-style: results are null or -1 on failure, nothing throws.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// --- Item pool ----------------------------------------------------------------

struct ItemPoolBlock {
  uint8_t* memory;
  size_t used;  // bytes handed out
};

struct ItemPool {
  size_t itemSize;    // a multiple of 8, at least 8
  size_t blockBytes;  // bytes of the newest block; doubles up to kItemPoolBlockBytes
  ItemPoolBlock* blocks;
  size_t blockCount;
  void* freeList;  // first word of a free item links the next
};

// Bytes a pool block may hold; items never straddle two blocks.
inline constexpr size_t kItemPoolBlockBytes = 1048576;

// The first block holds firstBlockBytes (each later one twice the last, up to
// kItemPoolBlockBytes): a pool that stays small, like a SAM header's, then
// costs no large allocation, which the C library and the address sanitizer
// serve with a fresh mapping every time.
ItemPool* item_pool_create(size_t itemSize, size_t firstBlockBytes = kItemPoolBlockBytes);
// An uninitialised item, or null when memory runs out.
void* item_pool_alloc(ItemPool* pool);
void item_pool_free(ItemPool* pool, void* item);
void item_pool_destroy(ItemPool* pool);

// --- String pool --------------------------------------------------------------

struct StringPoolBlock {
  char* memory;
  size_t used;
};

struct StringPool {
  size_t blockSize;  // grows to the largest single request
  StringPoolBlock* blocks;
  size_t blockCount;
};

StringPool* string_pool_create(size_t blockSize);
// A NUL-terminated copy of at most length bytes (a NUL among them ends it),
// owned by the pool; null for a length of -1 or when memory runs out.
char* string_pool_ndup(StringPool* pool, const char* bytes, int64_t length);
char* string_pool_dup(StringPool* pool, const char* text);
// n raw bytes owned by the pool; null for 0.
char* string_pool_alloc(StringPool* pool, size_t n);
void string_pool_destroy(StringPool* pool);

// --- Growable text ------------------------------------------------------------

struct CramText {
  size_t length;    // bytes in use, not counting the NUL
  size_t capacity;  // bytes allocated
  char* data;       // null while capacity is 0
};

// The smallest power of two strictly greater than x.
size_t cram_pow2_above(size_t x);
// Makes room for need bytes in all (the NUL included), growing the capacity
// to cram_pow2_above(need) when it is short: 0, or -1 when memory runs out.
[[nodiscard]] int text_reserve(CramText* text, size_t need);
// Appends length bytes and a NUL: 0 or -1.
[[nodiscard]] int text_append(CramText* text, const char* bytes, size_t length);
// printf-style append; the number of characters written, or -1.
int text_vappendf(CramText* text, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
int text_appendf(CramText* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void text_free(CramText* text);

// --- Text helpers ---------------------------------------------------------------

struct TextTokenState {
  uint8_t set[32];  // delimiter bits, used when single is -1
  int single;       // the one delimiter, or -1
  int finished;
  char* last;  // the delimiter (or NUL) that ended the last token
};

// Re-entrant tokenizer. A non-null text starts a scan, a null one continues
// after the last token; non-null delimiters replace the delimiter set. Tokens
// are not terminated: a token runs from the result up to state->last.
// Consecutive delimiters give empty tokens; null once the text has ended.
char* text_tokenize(char* text, const char* delimiters, TextTokenState* state);

// Splits text in place at delimiter (0: white space), writing a NUL after
// each field and appending its start offset to *offsets (grown, capacity in
// *capacity). Empty fields are skipped. The number of fields; 0 with *offsets
// freed and null when memory runs out.
int text_split(char* text, int delimiter, int* capacity, int** offsets);

// Boyer-Moore search: the first occurrence of pattern in text, or null. A
// non-null cache pointing at null receives the pattern's tables (the caller
// frees them with free); a cache pointing at tables reuses them, so it must
// come from the same pattern.
const char* text_search(const char* text, size_t length, const char* pattern, size_t patternLength,
                        int** cache);
