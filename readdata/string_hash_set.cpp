#include "readdata/string_hash_set.h"

#include <cstring>

StringHashSet::StringHashSet() = default;

StringHashSet::~StringHashSet() {
  for (char* chunk : chunks_) delete[] chunk;
}

bool StringHashSet::contains(const char* name) { return cstrHashFind(index_, name) != nullptr; }

bool StringHashSet::add(const char* name) {
  if (cstrHashFind(index_, name)) return true;
  const size_t bytes = std::strlen(name) + 1;
  index_.insert(store(name, bytes));
  return true;
}

char* StringHashSet::store(const char* name, size_t bytes) {
  char* slot;
  if (bytes > kChunkSize) {
    // A name longer than a chunk gets a chunk of its own size; the current
    // chunk stays open for the names after it.
    slot = new char[bytes];
    if (chunks_.empty()) {
      chunks_.push_back(slot);
    } else {
      chunks_.insert(chunks_.end() - 1, slot);
    }
  } else {
    if (kChunkSize - used_ < bytes) {
      chunks_.push_back(new char[kChunkSize]);
      used_ = 0;
    }
    slot = chunks_.back() + used_;
    used_ += bytes;
  }
  std::memcpy(slot, name, bytes);
  return slot;
}
