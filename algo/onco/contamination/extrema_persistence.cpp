/*
 * Sweeps the positions of a sequence from the lowest value up and tracks the basins that form
 * around local minima. A position with no visited neighbour starts a component, one with a single
 * visited neighbour extends that component, and one between two visited neighbours joins theirs,
 * which ends one of them and records a pair. labels_ ties visited positions to components and is
 * kept current only at component edges, which is all the sweep reads.
 */
#include "algo/onco/contamination/extrema_persistence.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace {

// A strict weak order also when NaN is present (NaN above everything), so
// the sorts stay well defined on any input.
bool lessNanLast(float a, float b) {
  if (std::isnan(a)) return false;
  return std::isnan(b) || a < b;
}

}  // namespace

bool ExtremaPersistence::Run(std::span<const float> values) {
  values_.assign(values.begin(), values.end());
  order_.clear();
  Components.clear();
  Pairs.clear();
  const int n = static_cast<int>(values_.size());
  labels_.assign(n, -1);
  if (n == 0) return false;
  Components.reserve(n / 20 + 1);
  Pairs.reserve(n / 20 + 1);

  order_.reserve(n);
  for (int i = 0; i < n; ++i) order_.push_back({i, values_[i]});
  // The index tie-break visits equal values from left to right, which mergeComponents relies on
  // when two minima are equal.
  std::sort(order_.begin(), order_.end(), [](const Entry& a, const Entry& b) {
    if (lessNanLast(a.value, b.value)) return true;
    if (lessNanLast(b.value, a.value)) return false;
    return a.index < b.index;
  });

  for (const Entry& e : order_) {
    const int i = e.index;
    // A lone item has no neighbour, and the edge branch would read labels_[1] past the end.
    if (n == 1) {
      createComponent(i);
    } else if (i == 0 || i == n - 1) {
      const int neighbour = labels_[i == 0 ? 1 : n - 2];
      if (neighbour == -1) {
        createComponent(i);
      } else {
        growComponent(neighbour, i);
      }
    } else {
      const int b = labels_[i - 1];
      const int c = labels_[i + 1];
      if (b == -1 && c == -1) {
        createComponent(i);
      } else if (b == -1 || c == -1) {
        growComponent(b == -1 ? c : b, i);
      } else {
        // In 3, 1, 4, 2, 5 the value 4 joins the basins of 1 and 2: that of 2 dies with
        // persistence 2, and 5 then extends the survivor.
        mergeComponents(b, c, i);
      }
    }
  }

  std::sort(Pairs.begin(), Pairs.end(), [](const Pair& a, const Pair& b) {
    if (lessNanLast(a.persistence, b.persistence)) return true;
    if (lessNanLast(b.persistence, a.persistence)) return false;
    return a.minIndex < b.minIndex;
  });
  return true;
}

int ExtremaPersistence::GetGlobalMinimumIndex() const {
  if (Components.empty()) return -1;
  assert(Components.front().Alive);
  return Components.front().minIndex;
}

void ExtremaPersistence::createComponent(int i) {
  Components.push_back({i, i, i, values_[i], true});
  labels_[i] = static_cast<int>(Components.size()) - 1;
}

void ExtremaPersistence::growComponent(int component, int i) {
  Component& c = Components[component];
  if (i + 1 == c.leftEdge) {
    c.leftEdge = i;
  } else if (i == c.rightEdge + 1) {
    c.rightEdge = i;
  }
  labels_[i] = component;
}

// Only the edge labels of the dying component are rewritten: the sweep looks
// at a component only through the position next to one of its edges.
void ExtremaPersistence::mergeComponents(int left, int right, int i) {
  const Component& b = Components[left];
  const Component& c = Components[right];
  const int younger = b.minValue > c.minValue ? left : right;
  recordPair(Components[younger].minIndex, i);

  int dying;
  if (b.minValue < c.minValue) {
    dying = right;
  } else if (b.minValue > c.minValue) {
    dying = left;
  } else {
    // Of two equal minima the left one was created first and has the smaller number, so the right
    // one dies, in line with the pair recorded above.
    dying = std::max(left, right);
  }
  const int survivor = dying == left ? right : left;
  Component& d = Components[dying];
  Component& s = Components[survivor];
  d.Alive = false;
  labels_[d.leftEdge] = survivor;
  labels_[d.rightEdge] = survivor;
  // Components are disjoint intervals, so comparing their minima tells on which side the dying one
  // lies.
  if (d.minIndex < s.minIndex) {
    s.leftEdge = d.leftEdge;
  } else {
    s.rightEdge = d.rightEdge;
  }
  // Position i - 1 is the right edge of the left component, and its label names the survivor
  // whichever side died.
  labels_[i] = labels_[i - 1];
}

void ExtremaPersistence::recordPair(int p, int q) {
  int maxIndex, minIndex;
  if (values_[p] > values_[q]) {
    maxIndex = p;
    // At equal heights the later index becomes the maximum: 2, 2, 1 gives minimum 0, maximum 1 and
    // persistence 0.
    minIndex = q;
  } else if (values_[p] < values_[q] || p < q) {
    maxIndex = q;
    minIndex = p;
  } else {
    maxIndex = p;
    minIndex = q;
  }
  const float persistence = values_[maxIndex] - values_[minIndex];
  Pairs.push_back({minIndex, maxIndex, persistence});
}
