// Sliding per-position buffers of the haplotype callers' scans: integer
// counts (PositionWindow, with the smallest windowed mean) and raw activity
// values (ActivityWindow). Both map 0-based positions onto a deque that
// starts at a base position, grows at its end with zeros and drops its front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class PositionWindow {
 public:
  // Empties the window; the base is pos - w/2 (0 when that is negative).
  void reset(int32_t pos, int32_t w);
  // Makes the window end at `to` (new entries 0, later ones dropped) and
  // stores src[k] at position from + k for [from, to). Positions below the
  // base are no longer held and are skipped.
  void assign(int32_t from, int32_t to, const int32_t* src);
  // The smallest mean, rounded up, of `width` consecutive values whose centre
  // lies in [from, to] (windows must fit in the stored values); 0 when the
  // window holds no more than `width` values or no centre qualifies.
  int32_t minWindowMean(int32_t from, int32_t to) const;
  // Drops the values before pos - width/2 (0 when negative) and moves the
  // base there; nothing when the base is already at or past it.
  void discardBefore(int32_t pos);

  int32_t base() const { return base_; }
  int32_t width() const { return width_; }
  size_t size() const { return values_.size(); }
  // Value at position pos, which must be held.
  int32_t at(int32_t pos) const { return values_[static_cast<size_t>(pos - base_)]; }

 private:
  std::deque<int32_t> values_;
  int32_t base_ = 0;
  int32_t width_ = 0;
};

class ActivityWindow {
 public:
  // Empties the window; the base becomes pos.
  void reset(int32_t pos);
  // Drops the values before pos and moves the base to pos; nothing when pos
  // is at or below the base.
  void discardBefore(int32_t pos);
  // As PositionWindow::assign.
  void assign(int32_t from, int32_t to, const double* src);
  // out = to - from values of [from, to), 0 where the window holds nothing.
  // Leaves out alone when from >= to.
  void copyRange(int32_t from, int32_t to, std::vector<double>& out) const;

  int32_t base() const { return base_; }
  size_t size() const { return values_.size(); }

 private:
  std::deque<double> values_;
  int32_t base_ = 0;
};
