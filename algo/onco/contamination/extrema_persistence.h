// Ranks the local minima of a sequence by topological persistence: how far
// the level must rise before a minimum's basin joins that of a deeper one.
#pragma once

#include <span>
#include <vector>

class ExtremaPersistence {
 public:
  // An interval of positions whose values are at most the sweep level; its
  // minimum is the position that created it.
  struct Component {
    int leftEdge;
    int rightEdge;
    int minIndex;
    float minValue;
    bool Alive;
  };
  // A component that died: its minimum, the position where it met an older
  // basin, and the height between them.
  struct Pair {
    int minIndex;
    int maxIndex;
    float persistence;
  };

  // Analyses a sequence from a full reset. Returns false for an empty one
  // (the results are then empty). NaN sorts above every number.
  bool Run(std::span<const float> values);
  // The global minimum (the first component's minimum); -1 after an empty run.
  int GetGlobalMinimumIndex() const;

  // Ascending by persistence, equal persistence by minimum index.
  std::vector<Pair> Pairs;
  // In creation order; the first never dies.
  std::vector<Component> Components;

 private:
  struct Entry {
    int index;
    float value;
  };

  void createComponent(int i);
  void growComponent(int component, int i);
  void mergeComponents(int left, int right, int i);
  void recordPair(int p, int q);

  std::vector<float> values_;
  std::vector<Entry> order_;
  std::vector<int> labels_;
};
