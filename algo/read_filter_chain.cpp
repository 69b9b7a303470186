/*
 * Passes reads through an ordered list of filters and remembers each result. A master chain gets
 * its filters through add, and clone copies them for one engine; fetch and advance are for clones.
 * fetch takes raw reads from the read cache and looks each up in cache_, running the filters on a
 * miss. advance drops the results of reads left behind, freeing those the filters made.
 */
#include "algo/read_filter_chain.h"

#include <cassert>
#include <cstdio>

#include "base/exception.h"
#include "readdata/read/read.h"
#include "readdata/read_cache.h"
#include "readdata/read_filter.h"

// ownerName_ is a reference, so the string must outlive the chain and its clones.
ReadFilterChain::ReadFilterChain(const std::string& ownerName, AlgoContext* context, uint32_t readFlagMask)
    : ownerName_(ownerName), context_(context), readFlagMask_(readFlagMask) {}

ReadFilterChain::~ReadFilterChain() {
  for (const auto& [key, result] : cache_) releaseResult(key, result);
  for (ReadFilter* filter : filters_) delete filter;
}

bool ReadFilterChain::add(const char* name, const char* options) {
  const bool is_clone = isClone_;
  assert(!is_clone);
  (void)is_clone;
  const std::string label = ownerName_ + ":" + name;
  ReadFilterBuilder* builder = findReadFilterBuilder(name);
  if (!builder) {
    fprintf(stderr, "Unknown ReadFilter %s\n", name);
    return false;
  }
  ReadFilter* filter = builder->create(label.c_str(), options);
  if (!filter) return false;
  const SamHeader* header = context_->readCache ? context_->readCache->header() : nullptr;
  // Until push_back hands the filter to the chain, whose destructor deletes it, a failure has to
  // delete it here.
  if (!filter->init(header, context_->reference, context_->pool)) {
    delete filter;
    return false;
  }
  filters_.push_back(filter);
  return true;
}

ReadFilterChain* ReadFilterChain::clone(AlgoContext* engineContext) const {
  const bool is_clone = isClone_;
  assert(!is_clone);
  (void)is_clone;
  auto* copy = new ReadFilterChain(ownerName_, engineContext, readFlagMask_);
  copy->isClone_ = true;
  copy->filters_.reserve(filters_.size());
  for (ReadFilter* filter : filters_) copy->filters_.push_back(filter->clone(engineContext->reference));
  return copy;
}

Read* ReadFilterChain::runFilters(Read* read) {
  Read* current = read;
  for (ReadFilter* filter : filters_) {
    Read* result = filter->apply(current);
    // An intermediate read made by an earlier filter is ours once replaced
    // or dropped; the cache's own read never is.
    if (current != read && current != result) delete current;
    current = result;
    if (!current) break;
  }
  return current;
}

int ReadFilterChain::fetch(uint32_t start, uint32_t end, std::list<Read*>& out) {
  const bool is_clone = isClone_;
  assert(is_clone);
  (void)is_clone;
  int n = context_->readCache->getReads(start, end, readFlagMask_, out);
  if (n <= 0 || filters_.empty()) return n;
  for (auto it = out.begin(); it != out.end();) {
    // A read that the filters made stays owned by cache_, so the pointer handed out is valid only
    // until advance passes the read or the chain is destroyed.
    Read* result = filtered(*it);
    if (result) {
      *it = result;
      ++it;
    } else {
      it = out.erase(it);
    }
  }
  return static_cast<int>(out.size());
}

int ReadFilterChain::fetch(uint32_t start, uint32_t end, std::vector<Read*>& out) {
  const bool is_clone = isClone_;
  assert(is_clone);
  (void)is_clone;
  out.clear();
  int n = context_->readCache->getReads(start, end, readFlagMask_, out);
  if (n <= 0 || filters_.empty()) return n;
  // Kept reads are packed to the front in place; kept never passes the read position, so no unread
  // entry is overwritten.
  size_t kept = 0;
  for (Read* read : out) {
    Read* result = filtered(read);
    if (result) out[kept++] = result;
  }
  out.resize(kept);
  return static_cast<int>(kept);
}

Read* ReadFilterChain::filtered(Read* read) {
  // The address tells apart reads with the same start and end. A null result is cached too, so a
  // dropped read is not filtered again.
  Key key{read->pos, read->end, reinterpret_cast<uintptr_t>(read)};
  auto [pos, inserted] = cache_.try_emplace(key, nullptr);
  if (inserted) pos->second = runFilters(read);
  return pos->second;
}

void ReadFilterChain::advance(uint32_t pos) {
  const bool is_clone = isClone_;
  assert(is_clone);
  (void)is_clone;
  // Keys sort by start, so the scan can stop at the first start not below pos. For pos 100, a read
  // over 50-100 is forgotten and one over 50-120 stays.
  for (auto it = cache_.begin(); it != cache_.end() && std::get<0>(it->first) < pos;) {
    if (std::get<1>(it->first) <= pos) {
      releaseResult(it->first, it->second);
      it = cache_.erase(it);
    } else {
      ++it;
    }
  }
}

void ReadFilterChain::releaseResult(const Key& key, Read* result) {
  if (result && reinterpret_cast<uintptr_t>(result) != std::get<2>(key)) delete result;
}

void addSomaticReadFilters(ReadFilterChain& chain, const std::string& ownerName, int minMapQual, bool clipPalindromes) {
  auto add = [&](const char* filter, const char* key, int value) {
    char options[256];
    snprintf(options, sizeof options, "%s=%d", key, value);
    // When this throws, filters added earlier remain in the chain.
    if (!chain.add(filter, options))
      throw RuntimeError(ownerName + ": failed to instantiate the \"" + filter + "\" read filter\n");
  };
  add("MapQualFilter", "min_map_qual", minMapQual);
  add("ReadLengthFilter", "min_read_len", 30);
  if (clipPalindromes) add("ClipPalindromeReadTransform", "min_palindrome_size", 5);
}
