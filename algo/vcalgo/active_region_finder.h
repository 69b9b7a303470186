// Active regions of the haplotype callers: per-position activity (the chance
// that a position carries variation), smoothed with a truncated Gaussian
// kernel, cut into regions of bounded size at local minima of the activity.
//
// Positions are 0-based, region ends exclusive. Used by one engine thread.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

class ActiveRegionFinder {
 public:
  // A position is active when its activity is above this.
  static constexpr double kActiveThreshold = 0.002;
  // Position value meaning "every position is final".
  static constexpr uint32_t kUnset = 0xFFFFFFFFu;

  // Builds one half of a Gaussian kernel of half-width `width` (none when
  // width is 0), cut after the last weight of at least `threshold`. The
  // callers use (50, 17, 0.00001): 51 weights.
  ActiveRegionFinder(uint32_t width, double sigma, double threshold);

  // Starts an interval: no activity is spread below lowerBound; the profile
  // and the last and final positions are cleared.
  void reset(int32_t lowerBound);
  // The reach of one position's activity: 50 without a kernel, else the
  // kernel's size + 49.
  int extent() const { return kernel_.empty() ? 50 : static_cast<int>(kernel_.size()) + 49; }
  // Adds the activity of [start, end): values[j] and spans[j] belong to
  // start + j; values of 0 or less are ignored; a span above 0 weighs the
  // value by the span's size. Positions below end - extent() become final.
  void addActivity(uint32_t start, uint32_t end, const double* values, const int32_t* spans);
  // Ends the scan at pos (at most the last end added): drops the activity at
  // and after pos and makes every remaining position final, so that the
  // regions still pending are returned by nextRegion.
  void discardBefore(uint32_t pos);
  // The next finished active region [regionStart, regionEnd) of at most
  // maxSize positions, cut at the deepest local minimum at least minSize
  // from its start when it would run longer. False when none is finished;
  // regionEnd then tells how far the activity has been consumed (0 while
  // the final position is at most maxSize, the pending region's start, or
  // the final position).
  bool nextRegion(uint32_t& regionStart, uint32_t& regionEnd, uint32_t minSize, uint32_t maxSize);

  // On after construction: a value with a span is weighed at its position;
  // off: it is spread over the span's positions (at most 50 each side).
  void setSmoothing(bool on) { smoothing_ = on; }
  const std::vector<double>& kernel() const { return kernel_; }
  uint32_t lastPos() const { return lastPos_; }
  uint32_t finalisedPos() const { return finalisedPos_; }
  // The activity held at pos (0 when it has no entry).
  double activityAt(uint32_t pos) const;

 private:
  using Entry = std::pair<uint32_t, double>;  // position, activity

  void add(uint32_t pos, double x);

  // Ordered by position; callers add at increasing positions, so entries are
  // nearly always appended at the back and taken from the front.
  std::deque<Entry> activity_;
  std::vector<double> kernel_;
  int32_t lowerBound_ = 0;
  uint32_t lastPos_ = 0;
  uint32_t finalisedPos_ = 0;
  bool smoothing_ = true;
};
