// Hash tables keyed by C-string content, shared by the error-format registry
// and the read-name sets.
#pragma once

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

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
using CStrHashSet = std::unordered_set<const char*, CStrHash, CStrEqual>;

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
  if (table.empty()) return nullptr;
  auto it = table.find(key);
  return it == table.end() ? nullptr : *it;
}
