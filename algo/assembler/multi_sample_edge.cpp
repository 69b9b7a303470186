/*
 * Keeps an edge's largest per-sample counts in a min-heap, so the front is the smallest one kept.
 * init seeds the heap and sets its capacity, so it must come first; addObservations then counts
 * the running sample and flushSampleCount closes it.
 */
#include "algo/assembler/multi_sample_edge.h"

#include <cassert>
#include <utility>

namespace GRAPH {

std::string SimpleEdge::getLabel() const { return std::to_string(multiplicity); }

void MultiSampleEdge::init(bool ref, int mult, int64_t capacity) {
  const int64_t singleSampleCapacity = capacity;
  assert(singleSampleCapacity > 0);
  isRef = ref;
  multiplicity = mult;
  this->singleSampleCapacity = singleSampleCapacity;
  sampleCounts.clear();
  heapPush(mult);
  currentSampleCount = mult;
}

void MultiSampleEdge::flushSampleCount() {
  // With capacity 1 and an edge created with count 1, four more observations flush 5: the heap
  // holds 1 and 5, drops 1, and pruningCount is 5.
  heapPush(currentSampleCount);
  currentSampleCount = 0;
  if (static_cast<int64_t>(sampleCounts.size()) == singleSampleCapacity + 1) heapPopTop();
}

std::string MultiSampleEdge::getLabel() const {
  return std::to_string(multiplicity) + "/" + std::to_string(static_cast<int32_t>(pruningCount()));
}

MultiSampleEdge MultiSampleEdge::fromTemplate() const {
  MultiSampleEdge e;
  e.init(isRef, multiplicity, singleSampleCapacity);
  return e;
}

void MultiSampleEdge::heapPush(int64_t value) {
  sampleCounts.push_back(value);
  size_t i = sampleCounts.size() - 1;
  while (i > 0) {
    size_t parent = (i - 1) / 2;
    if (sampleCounts[parent] < sampleCounts[i]) break;
    std::swap(sampleCounts[parent], sampleCounts[i]);
    i = parent;
  }
}

void MultiSampleEdge::heapPopTop() {
  // Moving the last value to the front leaves no hole; it then sinks below smaller children to
  // restore the heap order.
  std::swap(sampleCounts.front(), sampleCounts.back());
  sampleCounts.pop_back();
  const size_t n = sampleCounts.size();
  size_t i = 0;
  for (;;) {
    size_t smallest = i;
    size_t l = 2 * i + 1, r = 2 * i + 2;
    if (l < n && sampleCounts[l] < sampleCounts[smallest]) smallest = l;
    if (r < n && sampleCounts[r] < sampleCounts[smallest]) smallest = r;
    if (smallest == i) break;
    std::swap(sampleCounts[i], sampleCounts[smallest]);
    i = smallest;
  }
}

}  // namespace GRAPH
