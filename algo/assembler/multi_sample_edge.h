// Edge data of the assembly graphs: the plain counted edge of the sequence
// graph and the k-mer graph's edge that also keeps its largest per-sample
// counts for pruning.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace GRAPH {

class SimpleEdge {
 public:
  SimpleEdge() = default;
  SimpleEdge(bool ref, int mult) : multiplicity(mult), isRef(ref) {}
  virtual ~SimpleEdge() = default;
  SimpleEdge(const SimpleEdge&) = default;
  SimpleEdge& operator=(const SimpleEdge&) = default;

  // Decimal multiplicity.
  virtual std::string getLabel() const;
  // The edge a graph stores when this one is used as a template.
  SimpleEdge fromTemplate() const { return SimpleEdge(isRef, multiplicity); }

  int multiplicity = 0;  // observations, each weighted by its sequence's count
  bool isRef = false;
};

class MultiSampleEdge : public SimpleEdge {
 public:
  MultiSampleEdge() = default;
  ~MultiSampleEdge() override = default;
  MultiSampleEdge(const MultiSampleEdge&) = default;
  MultiSampleEdge& operator=(const MultiSampleEdge&) = default;

  // capacity must be at least 1. The creating count is the first sample count.
  void init(bool ref, int mult, int64_t capacity);
  // Ends the current sample: its count joins the kept counts, and the
  // smallest is dropped once more than singleSampleCapacity are kept.
  void flushSampleCount();
  // Adds n observations of the current sample.
  void addObservations(int n) {
    multiplicity += n;
    currentSampleCount += n;
  }
  // The smallest kept per-sample count.
  int64_t pruningCount() const { return sampleCounts.front(); }
  // "multiplicity/pruningCount".
  std::string getLabel() const override;
  MultiSampleEdge fromTemplate() const;

  int64_t currentSampleCount = 0;
  int64_t singleSampleCapacity = 0;
  std::vector<int64_t> sampleCounts;  // min-heap, smallest at the front

 private:
  void heapPush(int64_t value);
  void heapPopTop();
};

}  // namespace GRAPH
