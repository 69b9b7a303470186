// The ordered multiset of intervals behind the interval-tree layout of .idx
// indexes, answering overlap queries once its subtree maxima are computed.
#pragma once

#include <cstdint>
#include <vector>

#include "readdata/iohandle/genome_index.h"

struct Interval {
  uint32_t start = 0;   // 0-based start of the first record
  uint32_t end = 0;     // exclusive end of the last record added
  uint32_t maxEnd = 0;  // largest end in the node's subtree
  int32_t recordCount = 0;
  int64_t startOffset = 0;
  int64_t endOffset = 0;
};

// Order of the multiset: (start, end) unsigned, then (startOffset, endOffset).
bool intervalLess(const Interval& a, const Interval& b);

// Kept as a sorted array read as an implicit balanced tree (the middle of
// each range is the node): intervals mostly arrive in order, and a loaded
// tree is only queried.
class IntervalTree {
 public:
  // Inserts after any equal intervals.
  void insert(const Interval& interval);
  size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  // In tree order.
  const std::vector<Interval>& intervals() const { return nodes_; }
  // For edits that keep the order or are followed by resort().
  std::vector<Interval>& mutableIntervals() {
    maxEndValid_ = false;
    return nodes_;
  }
  void resort();
  // Computes every node's maxEnd bottom-up; queries then prune by it.
  void updateMaxEnd();
  // Appends {startOffset, endOffset} of every interval with start < b and
  // a < end.
  void query(uint32_t a, uint32_t b, std::vector<GenomeIndex::Chunk>& chunks) const;

 private:
  uint32_t updateRange(size_t low, size_t high);
  void queryRange(size_t low, size_t high, uint32_t a, uint32_t b,
                  std::vector<GenomeIndex::Chunk>& chunks) const;

  std::vector<Interval> nodes_;
  bool maxEndValid_ = true;
};
