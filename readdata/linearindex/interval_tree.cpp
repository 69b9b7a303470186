/*
 * Keeps intervals sorted and finds those overlapping a range. Inserting or resorting drops the
 * subtree maxima; updateMaxEnd computes them again, and until then query scans in order.
 * updateRange and queryRange must split a range at the same middle, or the maxima would belong to
 * other subtrees.
 */
#include "readdata/linearindex/interval_tree.h"

#include <algorithm>
#include <tuple>

bool intervalLess(const Interval& a, const Interval& b) {
  return std::tie(a.start, a.end, a.startOffset, a.endOffset) <
         std::tie(b.start, b.end, b.startOffset, b.endOffset);
}

void IntervalTree::insert(const Interval& interval) {
  auto at = std::upper_bound(nodes_.begin(), nodes_.end(), interval, intervalLess);
  nodes_.insert(at, interval);
  maxEndValid_ = false;
}

void IntervalTree::resort() {
  std::stable_sort(nodes_.begin(), nodes_.end(), intervalLess);
  maxEndValid_ = false;
}

void IntervalTree::updateMaxEnd() {
  updateRange(0, nodes_.size());
  maxEndValid_ = true;
}

uint32_t IntervalTree::updateRange(size_t low, size_t high) {
  if (low >= high) return 0;
  size_t mid = low + (high - low) / 2;
  Interval& node = nodes_[mid];
  // Ends 50, 20, 40 in tree order give maxima 50, 50, 40; an empty range gives 0, which changes no
  // maximum.
  node.maxEnd = std::max({node.end, updateRange(low, mid), updateRange(mid + 1, high)});
  return node.maxEnd;
}

void IntervalTree::query(uint32_t a, uint32_t b, std::vector<GenomeIndex::Chunk>& chunks) const {
  if (maxEndValid_) {
    queryRange(0, nodes_.size(), a, b, chunks);
    return;
  }
  // A tree still being built has no maxima; the same answer by a scan.
  for (const Interval& node : nodes_) {
    if (node.start >= b) break;
    if (a < node.end) chunks.push_back({node.startOffset, node.endOffset});
  }
}

void IntervalTree::queryRange(size_t low, size_t high, uint32_t a, uint32_t b,
                              std::vector<GenomeIndex::Chunk>& chunks) const {
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    const Interval& node = nodes_[mid];
    // No interval in this subtree ends after a.
    if (a >= node.maxEnd) return;
    queryRange(low, mid, a, b, chunks);
    // Starts do not decrease to the right, so nothing there can overlap.
    if (node.start >= b) return;
    if (a < node.end) chunks.push_back({node.startOffset, node.endOffset});
    low = mid + 1;
  }
}
