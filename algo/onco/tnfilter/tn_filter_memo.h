// A per-thread memo of filter terms that depend only on a few exact inputs
// (read counts, a population frequency, a filter setting): the same inputs
// recur from record to record and from pass to pass. Direct-mapped, a new key
// replaces the entry in its slot; an entry keeps its whole key, so a hit
// gives the bits computed afresh.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/huge_pages.h"

template <class Value>
class TNTermMemo {
 public:
  struct Key {
    uint64_t a = 0, b = 0, c = 0;
    bool operator==(const Key&) const = default;
  };

  explicit TNTermMemo(int bits) : shift_(64 - bits), entries_(size_t{1} << bits) {}

  // The value stored for key, else compute() stored and returned.
  template <class Compute>
  const Value& get(const Key& key, Compute compute) {
    Entry& e = entries_[slot(key)];
    if (!e.used || !(e.key == key)) {
      e.value = compute();
      e.key = key;
      e.used = true;
    }
    return e.value;
  }

  static uint64_t bitsOf(double x) { return std::bit_cast<uint64_t>(x); }
  // Two ints in one key word.
  static uint64_t pairOf(int x, int y) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y);
  }

 private:
  struct Entry {
    Key key;
    Value value{};
    bool used = false;
  };

  size_t slot(const Key& k) const {
    uint64_t h = k.a * 0x9E3779B97F4A7C15ull ^ (k.b + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full ^
                 (k.c + 0x165667B19E3779F9ull) * 0xD6E8FEB86659FD93ull;
    h ^= h >> 31;
    return static_cast<size_t>((h * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  int shift_;
  HugeVector<Entry> entries_;  // a table of a MB or more: on huge pages, a fault or two, not hundreds
};
