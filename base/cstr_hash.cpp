#include "base/cstr_hash.h"

const char* CStrHashSet::find(const char* key) const {
  if (size_ == 0) return nullptr;
  return find(key, CStrHash()(key));
}

const char* CStrHashSet::find(const char* key, uint64_t hash) const {
  const Entry* e = &buckets_[hash & (buckets_.size() - 1)];
  if (e->key == nullptr) return nullptr;
  for (;;) {
    if (e->hash == hash && std::strcmp(e->key, key) == 0) return e->key;
    if (e->next == 0) return nullptr;
    e = &chain_[e->next - 1];
  }
}

const char* CStrHashSet::insert(const char* key) {
  const uint64_t hash = CStrHash()(key);
  if (size_ != 0) {
    if (const char* found = find(key, hash)) return found;
  }
  if (size_ + 1 > buckets_.size()) grow();
  place(key, hash);
  ++size_;
  return key;
}

void CStrHashSet::place(const char* key, uint64_t hash) {
  Entry& head = buckets_[hash & (buckets_.size() - 1)];
  if (head.key == nullptr) {
    head = Entry{key, hash, 0};
    return;
  }
  // The new entry goes second in the chain, behind the bucket's own.
  chain_.push_back(Entry{key, hash, head.next});
  head.next = chain_.size();
}

void CStrHashSet::grow() {
  std::vector<Entry> old;
  old.swap(buckets_);
  std::vector<Entry> oldChain;
  oldChain.swap(chain_);
  buckets_.assign(old.empty() ? 16 : old.size() * 2, Entry{});
  chain_.reserve(oldChain.size());
  for (const Entry& e : old) {
    if (e.key != nullptr) place(e.key, e.hash);
  }
  for (const Entry& e : oldChain) place(e.key, e.hash);
}
