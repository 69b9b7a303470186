/*
 * Both kinds of table share one set of templates, with IntKeys and NameKeys supplying the hash and
 * the comparison. A put first resizes if the occupied count has reached its limit, then probes for
 * the key or for a bucket to place it in; a get follows the same probe path without changing
 * anything. The flags array decides which buckets are live, so a key or value means something only
 * where its flags are clear.
 */
#include "readdata/cram/cram_tables.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t kEmpty = 2;
constexpr uint8_t kDeleted = 1;

struct IntKeys {
  static uint32_t hash(int32_t key) { return static_cast<uint32_t>(key); }
  static bool equal(int32_t a, int32_t b) { return a == b; }
};

struct NameKeys {
  static uint32_t hash(const char* key) { return cram_name_hash(key); }
  static bool equal(const char* a, const char* b) { return strcmp(a, b) == 0; }
};

// Gives 3 for 4 buckets and 6 for 8: below n, so that an empty bucket remains to end a probe.
uint32_t upperBound(uint32_t n) { return static_cast<uint32_t>(n * 0.77 + 0.5); }

template <typename T>
bool growArray(T** array, uint32_t n) {
  auto* grown = static_cast<T*>(realloc(*array, sizeof(T) * n));
  if (grown == nullptr) return false;
  *array = grown;
  return true;
}

template <typename Keys, typename K, typename V>
uint32_t tableGet(const CramOpenTable<K, V>* t, K key) {
  if (t->n == 0) return 0;
  const uint32_t mask = t->n - 1;
  uint32_t i = Keys::hash(key) & mask;
  const uint32_t start = i;
  uint32_t step = 0;
  // Deleted buckets are stepped over, as the key may lie beyond them. From bucket 0 of 8 the path
  // is 0, 1, 3, 6, 2, 7, 5, 4, so every bucket is seen before the probe returns to start.
  while (!(t->flags[i] & kEmpty) && ((t->flags[i] & kDeleted) || !Keys::equal(t->keys[i], key))) {
    i = (i + ++step) & mask;
    if (i == start) return t->n;
  }
  return (t->flags[i] & 3) ? t->n : i;
}

template <typename Keys, typename K, typename V>
int tableResize(CramOpenTable<K, V>* t, uint32_t wanted) {
  uint32_t m = 4;
  while (m < wanted) m <<= 1;
  if (t->size >= upperBound(m)) return 0;
  auto* flags = static_cast<uint8_t*>(malloc(m));
  if (flags == nullptr) return -1;
  memset(flags, kEmpty, m);
  // The arrays grow first because entries are rehashed in place. On failure the old flags and n
  // still describe the table.
  if (m > t->n && (!growArray(&t->keys, m) || !growArray(&t->values, m))) {
    free(flags);
    return -1;
  }
  const uint32_t mask = m - 1;
  for (uint32_t j = 0; j < t->n; ++j) {
    if (t->flags[j] & 3) continue;
    K key = t->keys[j];
    V value = t->values[j];
    // Marks the bucket as vacated, so that its entry is not moved twice and another may take its
    // place.
    t->flags[j] |= kDeleted;
    for (;;) {
      uint32_t i = Keys::hash(key) & mask;
      uint32_t step = 0;
      while (!(flags[i] & kEmpty)) i = (i + ++step) & mask;
      flags[i] &= static_cast<uint8_t>(~kEmpty);
      if (i < t->n && !(t->flags[i] & 3)) {
        // A live old entry sits in the new bucket: carry it on.
        K k = t->keys[i];
        t->keys[i] = key;
        key = k;
        V v = t->values[i];
        t->values[i] = value;
        value = v;
        t->flags[i] |= kDeleted;
      } else {
        t->keys[i] = key;
        t->values[i] = value;
        break;
      }
    }
  }
  if (m < t->n) {
    // Shrinking cannot fail to keep the old block; a failed realloc keeps it.
    growArray(&t->keys, m);
    growArray(&t->values, m);
  }
  free(t->flags);
  t->flags = flags;
  t->n = m;
  t->occupied = t->size;
  t->upper = upperBound(m);
  return 0;
}

template <typename Keys, typename K, typename V>
uint32_t tablePut(CramOpenTable<K, V>* t, K key, int* status) {
  if (t->occupied >= t->upper) {
    // Sizes round up to a power of two, so n - 1 rehashes at the same size to shed deleted
    // buckets, while n + 1 doubles. A zeroed table also comes here (0 >= 0) and gets 4 buckets.
    int r = t->size * 2 < t->n ? tableResize<Keys>(t, t->n - 1) : tableResize<Keys>(t, t->n + 1);
    if (r != 0) {
      *status = -1;
      return t->n;
    }
  }
  const uint32_t mask = t->n - 1;
  uint32_t i = Keys::hash(key) & mask;
  uint32_t x = t->n;
  uint32_t site = t->n;
  if (t->flags[i] & kEmpty) {
    x = i;
  } else {
    const uint32_t start = i;
    uint32_t step = 0;
    while (!(t->flags[i] & kEmpty) && ((t->flags[i] & kDeleted) || !Keys::equal(t->keys[i], key))) {
      if ((t->flags[i] & kDeleted) && site == t->n) site = i;
      i = (i + ++step) & mask;
      if (i == start) {
        x = site;
        break;
      }
    }
    // A deleted bucket is reused only once an empty one proves the key absent; otherwise a
    // duplicate could arise.
    if (x == t->n) x = ((t->flags[i] & kEmpty) && site != t->n) ? site : i;
  }
  if (t->flags[x] & kEmpty) {
    t->keys[x] = key;
    t->flags[x] = 0;
    ++t->size;
    ++t->occupied;
    *status = 1;
  } else if (t->flags[x] & kDeleted) {
    t->keys[x] = key;
    t->flags[x] = 0;
    // Unlike above, occupied stays as it is: it already counts deleted buckets.
    ++t->size;
    *status = 2;
  } else {
    *status = 0;
  }
  return x;
}

// Name strings are not freed. The reset leaves an empty table that can be filled again.
template <typename K, typename V>
void tableFree(CramOpenTable<K, V>* t) {
  free(t->flags);
  free(t->keys);
  free(t->values);
  *t = CramOpenTable<K, V>{};
}

}  // namespace

// The signed cast gives bytes from 128 up the same hash whether plain char is signed or not. "AB"
// gives 65 * 31 + 66 = 2081.
uint32_t cram_name_hash(const char* key) {
  auto h = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*key)));
  if (h != 0)
    for (++key; *key; ++key) h = h * 31 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*key)));
  return h;
}

uint32_t type_table_put(CramTypeTable* table, int32_t key, int* status) {
  return tablePut<IntKeys>(table, key, status);
}
uint32_t name_table_put(CramNameTable* table, const char* key, int* status) {
  return tablePut<NameKeys>(table, key, status);
}
int type_table_resize(CramTypeTable* table, uint32_t wanted) { return tableResize<IntKeys>(table, wanted); }
int name_table_resize(CramNameTable* table, uint32_t wanted) { return tableResize<NameKeys>(table, wanted); }
uint32_t type_table_get(const CramTypeTable* table, int32_t key) { return tableGet<IntKeys>(table, key); }
uint32_t name_table_get(const CramNameTable* table, const char* key) { return tableGet<NameKeys>(table, key); }
void type_table_free(CramTypeTable* table) { tableFree(table); }
void name_table_free(CramNameTable* table) { tableFree(table); }
