/*
 * Hands out memory in pieces cut from malloc'ed blocks, builds growable text, and splits or
 * searches text. Both pools look for room only in their newest block and add another when it is
 * short; pieces stay put until the pool is destroyed, and only the item pool takes single pieces
 * back. Text appends go through one reserve step that keeps room for the closing NUL. The scanning
 * helpers hold no state of their own: the tokenizer's position and the search tables live with the
 * caller between calls.
 */
#include "readdata/cram/cram_pools.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// --- Item pool ----------------------------------------------------------------

ItemPool* item_pool_create(size_t itemSize, size_t firstBlockBytes) {
  auto* pool = static_cast<ItemPool*>(calloc(1, sizeof(ItemPool)));
  if (pool == nullptr) return nullptr;
  // Rounding up to a multiple of 8 (20 becomes 24) keeps items aligned for pointers and leaves
  // each one room for the free-list link.
  itemSize = (itemSize + 7) & ~size_t{7};
  pool->itemSize = itemSize < 8 ? 8 : itemSize;
  // Halved here, doubled as the first block is made.
  if (firstBlockBytes < 64) firstBlockBytes = 64;
  pool->blockBytes = firstBlockBytes < kItemPoolBlockBytes ? firstBlockBytes / 2 : kItemPoolBlockBytes;
  return pool;
}

// Takes the most recently freed item first, then the next slot of the newest block, then the first
// slot of a new block. A reused item still holds its old bytes, with the link written over the
// first word.
void* item_pool_alloc(ItemPool* pool) {
  if (pool->freeList != nullptr) {
    void* item = pool->freeList;
    pool->freeList = *static_cast<void**>(item);
    return item;
  }
  if (pool->blockCount > 0) {
    ItemPoolBlock& last = pool->blocks[pool->blockCount - 1];
    // blockBytes describes the newest block only. With 24-byte items and a 64-byte block, 48 bytes
    // are allocated: the second item passes (24 + 24 < 64), a third does not (48 + 24), so no item
    // runs past the memory.
    if (last.used + pool->itemSize < pool->blockBytes) {
      void* item = last.memory + last.used;
      last.used += pool->itemSize;
      return item;
    }
  }
  const size_t blockBytes = std::min(pool->blockBytes * 2, kItemPoolBlockBytes);
  size_t bytes = blockBytes / pool->itemSize * pool->itemSize;
  // An item larger than the block size gets a block to itself.
  if (bytes == 0) bytes = pool->itemSize;
  auto* blocks = static_cast<ItemPoolBlock*>(realloc(pool->blocks, (pool->blockCount + 1) * sizeof(ItemPoolBlock)));
  if (blocks == nullptr) return nullptr;
  // Stored before the next malloc can fail, since realloc may already have freed the old array.
  // blockBytes and blockCount change only once the memory is there, so a failure leaves the pool
  // usable.
  pool->blocks = blocks;
  auto* memory = static_cast<uint8_t*>(malloc(bytes));
  if (memory == nullptr) return nullptr;
  pool->blockBytes = blockBytes;
  blocks[pool->blockCount++] = {memory, pool->itemSize};
  return memory;
}

// The item must come from this pool and not be on the free list already: a second free would link
// the list into a loop and hand the same item out twice.
void item_pool_free(ItemPool* pool, void* item) {
  if (item == nullptr) return;
  *static_cast<void**>(item) = pool->freeList;
  pool->freeList = item;
}

void item_pool_destroy(ItemPool* pool) {
  if (pool == nullptr) return;
  for (size_t i = 0; i < pool->blockCount; ++i) free(pool->blocks[i].memory);
  free(pool->blocks);
  free(pool);
}

// --- String pool --------------------------------------------------------------

StringPool* string_pool_create(size_t blockSize) {
  auto* pool = static_cast<StringPool*>(calloc(1, sizeof(StringPool)));
  if (pool == nullptr) return nullptr;
  pool->blockSize = blockSize < 1024 ? 1024 : blockSize;
  return pool;
}

// The bytes carry no alignment, as requests of any length are packed end to end. Room left in a
// block is given up once a newer block exists.
char* string_pool_alloc(StringPool* pool, size_t n) {
  if (n == 0) return nullptr;
  if (pool->blockCount > 0) {
    StringPoolBlock& last = pool->blocks[pool->blockCount - 1];
    if (last.used + n < pool->blockSize) {
      char* p = last.memory + last.used;
      last.used += n;
      return p;
    }
  }
  if (n > pool->blockSize) pool->blockSize = n;
  auto* blocks =
      static_cast<StringPoolBlock*>(realloc(pool->blocks, (pool->blockCount + 1) * sizeof(StringPoolBlock)));
  if (blocks == nullptr) return nullptr;
  pool->blocks = blocks;
  auto* memory = static_cast<char*>(malloc(pool->blockSize));
  if (memory == nullptr) return nullptr;
  blocks[pool->blockCount++] = {memory, n};
  return memory;
}

char* string_pool_ndup(StringPool* pool, const char* bytes, int64_t length) {
  if (length < 0) return nullptr;
  // The extra byte makes the request at least 1, so a length of 0 yields an empty string and not
  // the null that a request for 0 bytes returns.
  char* copy = string_pool_alloc(pool, static_cast<size_t>(length) + 1);
  if (copy == nullptr) return nullptr;
  // strncpy's meaning (stop at a NUL, zero the rest) without its truncation warning.
  const size_t n = strnlen(bytes, static_cast<size_t>(length));
  memcpy(copy, bytes, n);
  // Clears the rest and the terminator: for length 6 and a NUL after two characters, 2 bytes are
  // copied and 5 cleared, 7 in all.
  memset(copy + n, 0, static_cast<size_t>(length) - n + 1);
  return copy;
}

char* string_pool_dup(StringPool* pool, const char* text) {
  return string_pool_ndup(pool, text, static_cast<int64_t>(strlen(text)));
}

void string_pool_destroy(StringPool* pool) {
  if (pool == nullptr) return;
  for (size_t i = 0; i < pool->blockCount; ++i) free(pool->blocks[i].memory);
  free(pool->blocks);
  free(pool);
}

// --- Growable text ------------------------------------------------------------

size_t cram_pow2_above(size_t x) {
  // Strictly above: 0 gives 1 and 8 gives 16. When no larger power fits in size_t the shift ends
  // at 0, which text_reserve takes as failure.
  size_t p = 1;
  while (p <= x && p != 0) p <<= 1;
  return p;
}

int text_reserve(CramText* text, size_t need) {
  if (text->capacity >= need) return 0;
  size_t capacity = cram_pow2_above(need);
  if (capacity == 0) return -1;
  // On failure realloc leaves the old buffer alone, so the text keeps its data and capacity.
  auto* data = static_cast<char*>(realloc(text->data, capacity));
  if (data == nullptr) return -1;
  text->data = data;
  text->capacity = capacity;
  return 0;
}

// bytes must not point into the text itself, because growing may move the buffer. A length of 0
// still leaves a terminated, non-null string.
int text_append(CramText* text, const char* bytes, size_t length) {
  if (text_reserve(text, text->length + length + 1) != 0) return -1;
  if (length > 0) memcpy(text->data + text->length, bytes, length);
  text->length += length;
  text->data[text->length] = '\0';
  return 0;
}

int text_vappendf(CramText* text, const char* format, va_list args) {
  va_list again;
  // The first vsnprintf uses up args, so the second pass needs its own copy.
  va_copy(again, args);
  size_t room = text->capacity - text->length;
  int n = vsnprintf(text->data != nullptr ? text->data + text->length : nullptr, room, format, args);
  // The first pass also measures: n excludes the NUL, so 10 characters in a room of 10 were cut
  // and are printed again after growing to at least 11 more bytes.
  if (n >= 0 && room < static_cast<size_t>(n) + 1) {
    if (text_reserve(text, text->length + static_cast<size_t>(n) + 1) != 0) {
      va_end(again);
      return -1;
    }
    n = vsnprintf(text->data + text->length, text->capacity - text->length, format, again);
  }
  va_end(again);
  if (n < 0) return -1;
  text->length += static_cast<size_t>(n);
  return n;
}

int text_appendf(CramText* text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = text_vappendf(text, format, args);
  va_end(args);
  return n;
}

void text_free(CramText* text) {
  free(text->data);
  *text = CramText{};
}

// --- Text helpers ---------------------------------------------------------------

char* text_tokenize(char* text, const char* delimiters, TextTokenState* state) {
  if (delimiters != nullptr) {
    state->finished = 0;
    // A single delimiter is compared directly; several, or none, go through a bitmap with one bit
    // per byte value. An empty delimiter string sets no bit, so the whole text is one token.
    if (delimiters[0] != '\0' && delimiters[1] == '\0') {
      state->single = static_cast<unsigned char>(delimiters[0]);
    } else {
      state->single = -1;
      memset(state->set, 0, sizeof state->set);
      for (const unsigned char* d = reinterpret_cast<const unsigned char*>(delimiters); *d; ++d)
        state->set[*d >> 3] |= static_cast<uint8_t>(1u << (*d & 7));
    }
  }
  char* start;
  if (text != nullptr) {
    start = text;
  } else {
    if (state->finished) return nullptr;
    start = state->last + 1;
  }
  char* p = start;
  if (state->single >= 0) {
    while (*p && static_cast<unsigned char>(*p) != state->single) ++p;
  } else {
    while (*p) {
      auto c = static_cast<unsigned char>(*p);
      if (state->set[c >> 3] & (1u << (c & 7))) break;
      ++p;
    }
  }
  state->last = p;
  // Keeps the next continuing call from stepping past the NUL. "a,,b" gives "a", an empty token,
  // "b", then null.
  if (*p == '\0') state->finished = 1;
  return start;
}

int text_split(char* text, int delimiter, int* capacity, int** offsets) {
  int count = 0;
  int lastChar = 0;
  int lastStart = 0;
  auto fieldChar = [delimiter](int c) {
    return c != 0 && (delimiter == 0 ? !isspace(c) : c != delimiter);
  };
  for (int i = 0;; ++i) {
    int c = static_cast<unsigned char>(text[i]);
    // A field closes at the first non-field character after it, and the final NUL counts as one,
    // so the last field is recorded before the loop ends. With white space, " ab  c" gives offsets
    // 1 and 5.
    if (!fieldChar(c)) {
      if (fieldChar(lastChar)) {
        text[i] = '\0';
        if (count == *capacity || *offsets == nullptr) {
          int grown = *capacity > 0 ? *capacity * 2 : 2;
          auto* more = static_cast<int*>(realloc(*offsets, sizeof(int) * static_cast<size_t>(grown)));
          if (more == nullptr) {
            free(*offsets);
            *offsets = nullptr;
            *capacity = 0;
            return 0;
          }
          *offsets = more;
          *capacity = grown;
        }
        (*offsets)[count++] = lastStart;
      }
    } else if (!fieldChar(lastChar)) {
      lastStart = i;
    }
    if (c == 0) break;
    lastChar = c;
  }
  return count;
}

namespace {

// Good-suffix shifts of Boyer-Moore; suffix is scratch of m entries.
void goodSuffixes(const unsigned char* pat, int m, int* shift, int* suffix) {
  // suffix[i] is the length of the longest run ending at i that also ends the pattern; for "abab"
  // it is 0, 2, 0, 4. g and f bound the last run compared, so values inside it can be copied and
  // not matched again.
  suffix[m - 1] = m;
  int g = m - 1, f = 0;
  for (int i = m - 2; i >= 0; --i) {
    if (i > g && suffix[i + m - 1 - f] < i - g) {
      suffix[i] = suffix[i + m - 1 - f];
    } else {
      if (i < g) g = i;
      f = i;
      while (g >= 0 && pat[g] == pat[g + m - 1 - f]) --g;
      suffix[i] = f - g;
    }
  }
  // Starts from a full shift, lowers it where a prefix equals a suffix, then where the matched end
  // recurs inside the pattern. In the last pass i rises, so the smallest shift is written last.
  // "abab" ends with 2, 2, 4, 1.
  for (int i = 0; i < m; ++i) shift[i] = m;
  for (int i = m - 1, j = 0; i >= 0; --i)
    if (suffix[i] == i + 1)
      for (; j < m - 1 - i; ++j)
        if (shift[j] == m) shift[j] = m - 1 - i;
  for (int i = 0; i <= m - 2; ++i) shift[m - 1 - suffix[i]] = m - 1 - i;
}

// 256 bad-character shifts followed by m good-suffix shifts.
int* buildSearchTables(const unsigned char* pat, int m) {
  auto* tables = static_cast<int*>(malloc(sizeof(int) * (256 + static_cast<size_t>(m))));
  auto* suffix = static_cast<int*>(malloc(sizeof(int) * static_cast<size_t>(m)));
  if (tables == nullptr || suffix == nullptr) {
    free(tables);
    free(suffix);
    return nullptr;
  }
  for (int i = 0; i < 256; ++i) tables[i] = m;
  // Distance from a byte's last occurrence to the pattern's end. The final position is left out,
  // as it would give a distance of 0.
  for (int i = 0; i < m - 1; ++i) tables[pat[i]] = m - 1 - i;
  goodSuffixes(pat, m, tables + 256, suffix);
  free(suffix);
  return tables;
}

}  // namespace

const char* text_search(const char* text, size_t length, const char* pattern, size_t patternLength,
                        int** cache) {
  if (patternLength == 0) return text;
  if (patternLength > length || patternLength > 0x7fffffff) return nullptr;
  const auto* pat = reinterpret_cast<const unsigned char*>(pattern);
  const auto* str = reinterpret_cast<const unsigned char*>(text);
  int m = static_cast<int>(patternLength);
  int* tables = cache != nullptr ? *cache : nullptr;
  if (tables == nullptr) {
    tables = buildSearchTables(pat, m);
    // Running out of memory looks the same to the caller as no match.
    if (tables == nullptr) return nullptr;
    if (cache != nullptr) *cache = tables;
  }
  const int* badChar = tables;
  const int* goodSuffix = tables + 256;
  const char* found = nullptr;
  for (size_t j = 0; j + patternLength <= length;) {
    int i = m - 1;
    while (i >= 0 && pat[i] == str[i + j]) --i;
    if (i < 0) {
      found = text + j;
      break;
    }
    // Lines the mismatched text byte up with its last place in the pattern. This may be zero or
    // negative, but the good-suffix shift is at least 1, so the search moves on. For "abab" in
    // "abaabab", j goes 0, 1, 3 and matches at 3.
    int bc = badChar[str[i + j]] - m + 1 + i;
    j += static_cast<size_t>(goodSuffix[i] > bc ? goodSuffix[i] : bc);
  }
  if (cache == nullptr) free(tables);
  return found;
}
