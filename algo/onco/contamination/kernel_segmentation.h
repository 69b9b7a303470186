// Kernel change-point segmentation of an ordered sequence: low-rank features
// from a random landmark subsample (Nystrom), candidate change points from the
// persistent minima of a sliding two-window statistic, and the number of
// change points chosen by backward merging under a penalised cost.
#pragma once

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <vector>

#include "algo/onco/contamination/extrema_persistence.h"
#include "base/exception.h"
#include "base/java_random.h"
#include "base/svd.h"

template <typename T>
class KernelSegmentation {
 public:
  // Items [start, end) of the last segment call.
  struct Segment {
    int start;
    int end;
    double cost;
  };
  // A run of consecutive items, indices modulo numPoints (a run may wrap);
  // cost is the scatter of the items around their mean in feature space.
  struct WindowCost {
    double sumOfNorms;  // sum of the items' squared feature norms
    double normOfSum;   // squared norm of the sum of their features
    double cost;
    int first;
    int end;  // exclusive, modulo numPoints
    std::vector<double> featureSum;
  };

  virtual ~KernelSegmentation() = default;

  // Similarity of two items; must be symmetric and finite.
  virtual double kernel(const T&, const T&) const { return 0; }

  // Segments items, leaving the result in segments and changePoints. Equal
  // inputs give equal segments: the generator is reseeded on every call.
  // Throws RuntimeError when the kernel is not finite or the decomposition fails.
  void segment(const std::vector<T>& items) {
    assert(windowSize >= 1 && maxSubsample >= 1);
    data = items;
    numPoints = static_cast<int>(data.size());
    numSubsample = std::min(numPoints, maxSubsample);
    random.setSeed(seed);
    features.clear();
    featureNorms.clear();
    changePoints.clear();
    segments.clear();
    if (numPoints < 2 * windowSize) {
      segments.push_back({0, numPoints, 0});
      return;
    }
    computeFeatures();
    findCandidates();
    selectChangePoints();
    // The result is the segments: the per-item state (hundreds of bytes an
    // item) would otherwise stay until the next call.
    std::vector<T>().swap(data);
    std::vector<std::vector<double>>().swap(features);
    std::vector<double>().swap(featureNorms);
  }

  // The parameters are plain members that a subclass sets in its constructor;
  // the rest hold the last call's state and result.
  std::vector<T> data;
  std::vector<std::vector<double>> features;  // numPoints rows of numSubsample
  std::vector<double> featureNorms;           // squared norm of each row
  JavaUtil::Random random;                    // the landmark draws
  int seed = 1216;
  int numPoints = 0;
  int maxSubsample = 50;
  int numSubsample = 50;  // landmarks: min(numPoints, maxSubsample)
  int windowSize = 50;    // items on each side of a candidate
  int maxCandidates = 10;
  double linearPenalty = 1.0;     // per change point
  double logPenalty = 1.0;        // factor of k ln(n / k)
  std::vector<int> changePoints;  // ascending; a segment ends after each
  std::vector<Segment> segments;

 protected:
  // Features whose inner products approximate the kernel: the cross kernel
  // to the landmarks projected by the landmark matrix's decomposition.
  void computeFeatures() {
    const int n = numPoints, m = numSubsample;
    std::vector<const T*> landmarks;
    landmarks.reserve(m);
    if (m < n) {
      for (int k = 0; k < m; ++k) landmarks.push_back(&data[random.nextInt(n)]);
    } else {
      for (const T& item : data) landmarks.push_back(&item);
    }
    const size_t ms = static_cast<size_t>(m);
    std::vector<double> w(ms * ms);
    for (size_t k = 0; k < ms; ++k) {
      for (size_t l = 0; l < ms; ++l) w[k * ms + l] = checkedKernel(*landmarks[k], *landmarks[l]);
    }
    // W is symmetric, so its row-major storage is its column-major one.
    svd decomposition(m, m);
    if (!decomposition.decompose('S', 'S', w.data(), false)) {
      throw RuntimeError("Could not perfrom on reduced Kernel matrix.");
    }
    // The guard keeps directions of zero singular value (repeated landmarks,
    // a constant series) finite.
    std::vector<double> projection(ms * ms);
    const std::vector<double>& u = decomposition.u();
    const std::vector<double>& s = decomposition.s();
    for (size_t r = 0; r < ms; ++r) {
      for (size_t c = 0; c < ms; ++c) projection[r * ms + c] = u[c * ms + r] / std::sqrt(s[c] + 1e-10);
    }
    // One item's cross kernel at a time: the whole n x m matrix would double
    // the peak of a long contig.
    features.assign(n, std::vector<double>(ms, 0.0));
    featureNorms.assign(n, 0.0);
    std::vector<double> cross(ms);
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      for (size_t j = 0; j < ms; ++j) cross[j] = checkedKernel(data[i], *landmarks[j]);
      std::vector<double>& f = features[i];
      for (size_t r = 0; r < ms; ++r) {
        const double x = cross[r];
        const double* p = &projection[r * ms];
        for (size_t c = 0; c < ms; ++c) f[c] += x * p[c];
      }
      double norm = 0;
      for (double v : f) norm += v * v;
      featureNorms[i] = norm;
    }
  }

  // Initial change points: the global minimum and the most persistent minima
  // of the two-window statistic, never the first or last item.
  void findCandidates() {
    const int n = numPoints, w = windowSize;
    WindowCost a = makeWindowCost(n - 1, (n - 1 + w) % n);
    WindowCost b = makeWindowCost(n - 1, (n - 1 + 2 * w) % n);
    std::vector<double> costA(n), costB(n);
    for (int i = 0; i < n; ++i) {
      slideWindowCost(a, w);
      slideWindowCost(b, 2 * w);
      costA[i] = a.cost;
      costB[i] = b.cost;
    }
    const std::vector<float> statistic = twoWindowStatistic(costA, costB, w);
    ExtremaPersistence persistence;
    persistence.Run(statistic);
    std::vector<int> candidates;
    const int globalMin = persistence.GetGlobalMinimumIndex();
    if (globalMin != 0 && globalMin != n - 1) candidates.push_back(globalMin);
    for (auto p = persistence.Pairs.rbegin(); p != persistence.Pairs.rend(); ++p) {
      if (static_cast<int>(candidates.size()) >= maxCandidates) break;
      if (p->minIndex == 0 || p->minIndex == n - 1 || p->minIndex == globalMin) continue;
      candidates.push_back(p->minIndex);
    }
    std::sort(candidates.begin(), candidates.end());
    changePoints = candidates;
    buildSegments(true);
  }

  // Merges the candidates back one by one, cheapest merge first, and keeps
  // the number of change points with the smallest penalised cost.
  void selectChangePoints() {
    const int numCandidates = static_cast<int>(changePoints.size());
    std::vector<double> cost(numCandidates + 1, 0.0);
    std::vector<int> removed(numCandidates);
    std::vector<int> points = changePoints;
    std::vector<Segment> runs = segments;
    for (int i = numCandidates - 1; i >= 0; --i) {
      // Ties keep the leftmost pair. A start of infinity rather than a fixed
      // bound: only non-finite costs leave no pair to merge.
      double best = std::numeric_limits<double>::infinity();
      int bestJ = -1;
      for (int j = 0; j <= i; ++j) {
        const double h = makeWindowCost(runs[j].start, runs[j + 1].end).cost - runs[j].cost - runs[j + 1].cost;
        if (h < best) {
          best = h;
          bestJ = j;
        }
      }
      if (bestJ < 0) throw RuntimeError("kernel segmentation: non-finite kernel value");
      removed[i] = points[bestJ];
      cost[i] = cost[i + 1] + best;
      points.erase(points.begin() + bestJ);
      runs[bestJ] = {runs[bestJ].start, runs[bestJ + 1].end, best + runs[bestJ].cost + runs[bestJ + 1].cost};
      runs.erase(runs.begin() + bestJ + 1);
    }
    int chosen = 0;
    for (int k = 0; k <= numCandidates; ++k) {
      cost[k] += linearPenalty * k + logPenalty * k * std::log(numPoints / (k + 1e-10));
      if (cost[k] < cost[chosen]) chosen = k;
    }
    changePoints.assign(removed.begin(), removed.begin() + chosen);
    std::sort(changePoints.begin(), changePoints.end());
    buildSegments(false);
  }

  // The run first, first+1, ... up to end (modulo numPoints); first == end
  // is the whole circle.
  WindowCost makeWindowCost(int first, int end) const {
    const int n = numPoints;
    WindowCost window{0, 0, 0, first, end % n, features[first]};
    double cross = 0;
    window.sumOfNorms = featureNorms[first];
    int count = 1;
    for (int i = (first + 1) % n; i != window.end; i = (i + 1) % n) {
      const std::vector<double>& f = features[i];
      cross += 2 * dot(f, window.featureSum);
      for (size_t c = 0; c < f.size(); ++c) window.featureSum[c] += f[c];
      window.sumOfNorms += featureNorms[i];
      ++count;
    }
    window.normOfSum = window.sumOfNorms + cross;
    window.cost = window.sumOfNorms - window.normOfSum / count;
    return window;
  }

  // Moves a run of fixed length one item to the right, updating its sums in
  // O(features) instead of recomputing them.
  void slideWindowCost(WindowCost& window, int length) const {
    const int n = numPoints;
    const std::vector<double>& out = features[window.first];
    const std::vector<double>& in = features[window.end];
    std::vector<double>& sum = window.featureSum;
    window.sumOfNorms -= featureNorms[window.first];
    window.sumOfNorms += featureNorms[window.end];
    double outCross = 0;
    for (size_t c = 0; c < sum.size(); ++c) outCross += out[c] * (sum[c] - out[c]);
    window.normOfSum -= 2 * outCross;
    for (size_t c = 0; c < sum.size(); ++c) sum[c] -= out[c];
    window.normOfSum += 2 * dot(in, sum);
    for (size_t c = 0; c < sum.size(); ++c) sum[c] += in[c];
    window.normOfSum += featureNorms[window.end] - featureNorms[window.first];
    window.cost = window.sumOfNorms - window.normOfSum / length;
    window.first = (window.first + 1) % n;
    window.end = (window.end + 1) % n;
  }

  // s[t] compares the w items ending at t and the w starting at t+1 with the
  // 2w together (circularly); strongly negative where the two sides differ.
  // Formed in single precision, the precision the persistence analysis ranks.
  static std::vector<float> twoWindowStatistic(const std::vector<double>& costA, const std::vector<double>& costB,
                                               int w) {
    const int n = static_cast<int>(costA.size());
    std::vector<float> s(n);
    for (int t = 0; t < n; ++t) {
      const int j = t + 1;
      const int i = ((j - w) % n + n) % n;
      s[t] = static_cast<float>(costA[j % n]) + static_cast<float>(costA[i]) - static_cast<float>(costB[i]);
    }
    return s;
  }

  // segments from changePoints: {0, c1+1}, {c1+1, c2+1}, ..., {ck+1, n}.
  void buildSegments(bool withCosts) {
    segments.clear();
    int start = 0;
    for (size_t k = 0; k <= changePoints.size(); ++k) {
      const int end = k < changePoints.size() ? changePoints[k] + 1 : numPoints;
      segments.push_back({start, end, withCosts ? makeWindowCost(start, end).cost : 0.0});
      start = end;
    }
  }

 private:
  double checkedKernel(const T& a, const T& b) const {
    const double value = kernel(a, b);
    if (!std::isfinite(value)) throw RuntimeError("kernel segmentation: non-finite kernel value");
    return value;
  }

  static double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0;
    for (size_t c = 0; c < a.size(); ++c) sum += a[c] * b[c];
    return sum;
  }
};
