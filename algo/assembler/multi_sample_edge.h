// Edge data of the assembly graphs: the plain counted edge of the sequence
// graph and the k-mer graph's edge that also keeps its largest per-sample
// counts for pruning.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace GRAPH {

// The kept per-sample counts of one edge: at most capacity + 1 values, and
// the capacity is 1 in practice, so they live inside the edge and only a
// larger capacity reaches the heap. Every k-mer graph edge has one; a vector
// each cost three allocations per edge (create, grow, copy into the graph).
class SampleCounts {
 public:
  size_t size() const { return spilled_ ? big_.size() : n_; }
  bool empty() const { return size() == 0; }
  int64_t* data() { return spilled_ ? big_.data() : small_.data(); }
  const int64_t* data() const { return spilled_ ? big_.data() : small_.data(); }
  int64_t& operator[](size_t i) { return data()[i]; }
  const int64_t& operator[](size_t i) const { return data()[i]; }
  int64_t& front() { return data()[0]; }
  const int64_t& front() const { return data()[0]; }
  int64_t& back() { return data()[size() - 1]; }
  const int64_t* begin() const { return data(); }
  const int64_t* end() const { return data() + size(); }
  void clear() {
    n_ = 0;
    big_.clear();
    spilled_ = false;
  }
  void push_back(int64_t v) {
    if (!spilled_ && n_ < small_.size()) {
      small_[n_++] = v;
      return;
    }
    if (!spilled_) {
      big_.assign(small_.begin(), small_.begin() + n_);
      spilled_ = true;
    }
    big_.push_back(v);
  }
  void pop_back() {
    if (spilled_) big_.pop_back();
    else --n_;
  }
  std::vector<int64_t> values() const { return {begin(), end()}; }

 private:
  std::array<int64_t, 4> small_{};
  size_t n_ = 0;
  bool spilled_ = false;
  std::vector<int64_t> big_;
};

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
  SampleCounts sampleCounts;  // min-heap, smallest at the front

 private:
  void heapPush(int64_t value);
  void heapPopTop();
};

}  // namespace GRAPH
