// Open-addressing hash tables of the CRAM codec's SAM header: int keys to
// record pointers (line types) and borrowed string keys to ints (names).
//
// The bucket order is visible in regenerated header text, so probing and
// resizing follow one fixed scheme: hash & (n - 1), then steps of 1, 2, 3...;
// n is a power of two of at least 4, filled to n * 0.77 before it grows.
// A zero-initialised table is empty and valid.
#pragma once

#include <cstdint>

struct CramSamHeaderRecord;

template <typename Key, typename Value>
struct CramOpenTable {
  uint32_t n;         // buckets
  uint32_t size;      // live entries
  uint32_t occupied;  // live plus deleted buckets
  uint32_t upper;     // occupied count that triggers a resize
  uint8_t* flags;     // per bucket: bit 1 empty, bit 0 deleted
  Key* keys;
  Value* values;
};

// Line type (first letter * 256 + second) -> first record of the type.
using CramTypeTable = CramOpenTable<int32_t, CramSamHeaderRecord*>;
// Name owned by the caller (never copied) -> entry index.
using CramNameTable = CramOpenTable<const char*, int32_t>;

// Inserts key when absent. Returns its bucket, with *status 1 (placed in an
// empty bucket), 2 (in a deleted one), 0 (already present) or -1 (a resize
// failed; the result is then meaningless). The caller stores the value.
uint32_t type_table_put(CramTypeTable* table, int32_t key, int* status);
uint32_t name_table_put(CramNameTable* table, const char* key, int* status);
// Rehashes into at least wanted buckets: 0, or -1 when memory runs out.
int type_table_resize(CramTypeTable* table, uint32_t wanted);
int name_table_resize(CramNameTable* table, uint32_t wanted);
// The key's bucket, or table->n when it is absent.
uint32_t type_table_get(const CramTypeTable* table, int32_t key);
uint32_t name_table_get(const CramNameTable* table, const char* key);
void type_table_free(CramTypeTable* table);
void name_table_free(CramNameTable* table);

// Whether bucket i holds a live entry (for iteration over 0..n-1).
template <typename K, typename V>
inline bool cram_table_live(const CramOpenTable<K, V>* table, uint32_t i) {
  return (table->flags[i] & 3) == 0;
}

// The string hash of the name tables: h = h * 31 + c over signed characters.
uint32_t cram_name_hash(const char* key);
