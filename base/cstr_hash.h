// Hash tables keyed by C-string content, shared by the error-format registry
// and the read-name sets.
#pragma once

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

// h = h * 131 + c over the bytes taken as signed chars, 64-bit wrapping.
// Stored name sets depend on this exact function.
struct CStrHash {
  size_t operator()(const char* s) const noexcept {
    uint64_t h = 0;
    for (; *s; ++s) h = h * 131 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*s)));
    return static_cast<size_t>(h);
  }
};

struct CStrEqual {
  bool operator()(const char* a, const char* b) const noexcept { return std::strcmp(a, b) == 0; }
};

// Keys are not owned: they must outlive the table.
template <class V>
using CStrHashMap = std::unordered_map<const char*, V, CStrHash, CStrEqual>;

// A set of C strings (keys not owned) for large name lists: chained buckets,
// a power-of-two bucket count (bucket h & (count - 1)), maximum load factor
// 1.0. Each bucket holds its first entry in place and the others chain
// through one pool, with every entry's hash kept beside it: a lookup touches
// the bucket and, only when a stored hash is equal, the stored name, and an
// insert allocates nothing of its own.
class CStrHashSet {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  size_t bucket_count() const { return buckets_.size(); }
  // The stored key equal to key, or null.
  const char* find(const char* key) const;
  // Stores key unless an equal key is stored; returns the stored key.
  const char* insert(const char* key);

 private:
  struct Entry {
    const char* key = nullptr;  // null: an empty bucket
    uint64_t hash = 0;
    size_t next = 0;  // 1 + index into chain_, 0: the end
  };
  const char* find(const char* key, uint64_t hash) const;
  void place(const char* key, uint64_t hash);
  void grow();

  std::vector<Entry> buckets_;
  std::vector<Entry> chain_;
  size_t size_ = 0;
};

// Returns the value stored under key, or null; a table that never held an
// entry yields null without hashing.
template <class V>
V* cstrHashFind(CStrHashMap<V>& table, const char* key) {
  if (table.bucket_count() == 0 || table.empty()) return nullptr;
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}
template <class V>
const V* cstrHashFind(const CStrHashMap<V>& table, const char* key) {
  if (table.empty()) return nullptr;
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

// The stored key equal to key, or null.
inline const char* cstrHashFind(const CStrHashSet& table, const char* key) {
  return table.find(key);
}
