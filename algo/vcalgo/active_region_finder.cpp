/*
 * Spreads each activity value into a sorted run of (position, activity) entries and takes finished
 * regions off its front. After reset, addActivity expects ranges in increasing order; each call
 * moves the final position, below which later values no longer reach. nextRegion removes what it
 * returns, so repeated calls walk through the finished regions until one gives false.
 * discardBefore ends the scan by making all that is left final.
 */
#include "algo/vcalgo/active_region_finder.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// extent() counts on this 50: a wider spread would change positions already declared final.
constexpr int64_t kMaxUnsmoothedSpan = 50;

double gaussian(double i, double sigma) {
  return std::exp(-i * i / (2 * sigma * sigma)) / (std::sqrt(2 * M_PI) * sigma);
}

// Weights 0..n of the Gaussian normalised over the offsets -n..n.
std::vector<double> normalisedHalfKernel(uint32_t n, double sigma) {
  std::vector<double> k(n + 1);
  double sum = 0;
  for (uint32_t i = 0; i <= n; ++i) {
    k[i] = gaussian(i, sigma);
    // Offsets i and -i share one stored weight, so all but the centre count twice.
    sum += i == 0 ? k[i] : 2 * k[i];
  }
  for (double& v : k) v /= sum;
  return k;
}

bool entryLess(const std::pair<uint32_t, double>& e, uint32_t pos) { return e.first < pos; }

}  // namespace

ActiveRegionFinder::ActiveRegionFinder(uint32_t width, double sigma, double threshold) {
  if (width == 0) return;
  const std::vector<double> full = normalisedHalfKernel(width, sigma);
  uint32_t n = width;
  bool found = false;
  for (uint32_t i = 0; i <= width; ++i) {
    // Weights fall with distance, so the last hit is the cut. With (50, 17, 0.00001) the weight at
    // 50 is about 0.0003, and all 51 stay.
    if (full[i] >= threshold) {
      n = i;
      found = true;
    }
  }
  if (!found) n = width;
  kernel_ = normalisedHalfKernel(n, sigma);
}

void ActiveRegionFinder::reset(int32_t lowerBound) {
  lowerBound_ = lowerBound;
  lastPos_ = 0;
  finalisedPos_ = 0;
  activity_.clear();
}

double ActiveRegionFinder::activityAt(uint32_t pos) const {
  auto it = std::lower_bound(activity_.begin(), activity_.end(), pos, entryLess);
  return it != activity_.end() && it->first == pos ? it->second : 0.0;
}

void ActiveRegionFinder::add(uint32_t pos, double x) {
  int64_t lo = pos;
  int64_t hi = pos;
  if (!kernel_.empty()) {
    const int64_t h = static_cast<int64_t>(kernel_.size()) - 1;
    // Clips the left side at lowerBound_: with pos 110, lowerBound_ 100 and 51 weights, lo is 100
    // rather than 60.
    lo = pos - std::min<int64_t>(h, int64_t{pos} - lowerBound_);
    hi = pos + h;
  }
  lo = std::max<int64_t>(lo, 0);
  hi = std::min<int64_t>(hi, kUnset - 1);
  if (lo > hi) return;
  auto it = activity_.end();
  if (!activity_.empty() && activity_.back().first >= lo)
    it = std::lower_bound(activity_.begin(), activity_.end(), static_cast<uint32_t>(lo), entryLess);
  for (int64_t q = lo; q <= hi; ++q) {
    if (it == activity_.end() || it->first != q) it = activity_.insert(it, Entry{static_cast<uint32_t>(q), 0.0});
    const double w = kernel_.empty() ? 1.0 : kernel_[static_cast<size_t>(q > pos ? q - pos : pos - q)];
    it->second += x * w;
    ++it;
  }
}

void ActiveRegionFinder::addActivity(uint32_t start, uint32_t end, const double* values, const int32_t* spans) {
  const int64_t reach = extent();
  for (uint32_t p = start; p < end; ++p) {
    const double x = values[p - start];
    // Written this way round so that NaN is skipped too.
    if (!(x > 0)) continue;
    const int64_t s = spans[p - start];
    if (s <= 0) {
      add(p, x);
    } else if (!smoothing_) {
      const int64_t span = std::min(s, kMaxUnsmoothedSpan);
      for (int64_t q = p - std::min<int64_t>(p, span); q <= p + span; ++q) add(static_cast<uint32_t>(q), x);
    } else {
      // Weighed by the span's size and smoothed around p itself: one add of
      // the summed weight rather than one per position of the span.
      const int64_t span = std::min(s, reach);
      // With p 100 and span 10 this is 10 + 10 + 1 = 21 times x; near position 0 the left part
      // shrinks to p.
      add(p, x * static_cast<double>(span + std::min<int64_t>(p, span) + 1));
    }
  }
  // A later value reaches back at most 50 span positions plus the kernel's half-width: 50 + 50 =
  // 100 with 51 weights.
  finalisedPos_ = end < reach ? 0 : static_cast<uint32_t>(end - reach);
  lastPos_ = end;
}

void ActiveRegionFinder::discardBefore(uint32_t pos) {
  pos = std::min(pos, lastPos_);
  lastPos_ = pos;
  while (!activity_.empty() && activity_.back().first >= pos) activity_.pop_back();
  finalisedPos_ = kUnset;
}

bool ActiveRegionFinder::nextRegion(uint32_t& regionStart, uint32_t& regionEnd, uint32_t minSize, uint32_t maxSize) {
  const uint64_t final = finalisedPos_;
  if (final <= maxSize) {
    regionStart = regionEnd = 0;
    return false;
  }
  regionStart = regionEnd = finalisedPos_;
  while (!activity_.empty() && activity_.front().first < final && activity_.front().second <= kActiveThreshold)
    activity_.pop_front();
  if (activity_.empty() || activity_.front().first >= final) return false;
  const uint32_t rs = activity_.front().first;
  regionStart = rs;
  const uint64_t limit = uint64_t{rs} + maxSize;
  // The region could still grow into activity that is not final, so it waits for more.
  if (final < limit) {
    regionEnd = rs;
    return false;
  }

  // Grow over consecutive active positions; g is the position being taken,
  // f the activity of g - 1 and l that of g - 2.
  uint64_t g = uint64_t{rs} + 1;
  size_t k = 1;  // index of the entry that would hold g
  double f = activity_.front().second;
  double l = 0;
  double best = DBL_MAX;
  uint64_t cut = rs;
  while (g < limit && k < activity_.size() && activity_[k].first == g && activity_[k].second > kActiveThreshold) {
    const double r = activity_[k].second;
    // Position g - 1 is a local minimum and would end the region. With activities 0.5, 0.3, 0.1,
    // 0.4, 0.6 from position 100, minSize 2 and maxSize 5, cut becomes 103. Equal minima take the
    // later one.
    if (l > f && r >= f && f <= best && g >= uint64_t{rs} + minSize) {
      best = f;
      cut = g;
    }
    ++g;
    ++k;
    l = f;
    f = r;
  }
  uint64_t end = g;
  // Only a run stopped by the limit is cut. The loop never tested its last position as a minimum,
  // so that is done here; if it is the deepest, the full length stays.
  if (cut > rs && g == limit) {
    const bool nextHeld = k < activity_.size() && activity_[k].first == g;
    const bool lastIsMinimum = nextHeld && l > f && activity_[k].second >= f && f <= best;
    if (!lastIsMinimum) end = cut;
  }
  regionEnd = static_cast<uint32_t>(end);
  while (!activity_.empty() && activity_.front().first < end) activity_.pop_front();
  return true;
}
