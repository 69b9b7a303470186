/*
 * Slides two position-indexed buffers forward along a scan: assign writes at the end,
 * discardBefore drops the front, and position p is found at index p - base_. Both classes go
 * through the same two templates, so they fill gaps and move the base alike. reset picks the base,
 * and for counts the width, that later calls measure from.
 */
#include "algo/vcalgo/position_window.h"

#include <algorithm>

namespace {

// Resizes a window based at `base` so that it ends at `to`, then copies
// src over [from, to), skipping what lies below the base.
template <class T>
void assignRange(std::deque<T>& values, int32_t base, int32_t from, int32_t to, const T* src) {
  const int64_t size = std::max<int64_t>(0, int64_t{to} - base);
  // The resize also fills a gap: if the window ended at 50 and from is 55, positions 50 to 54
  // become zeros.
  values.resize(static_cast<size_t>(size), T{});
  for (int64_t p = std::max<int64_t>(from, base); p < to; ++p)
    values[static_cast<size_t>(p - base)] = src[p - from];
}

template <class T>
void dropFront(std::deque<T>& values, int32_t& base, int32_t pos) {
  if (pos <= base) return;
  const int64_t n = int64_t{pos} - base;
  if (n >= static_cast<int64_t>(values.size())) {
    values.clear();
  } else {
    values.erase(values.begin(), values.begin() + n);
  }
  // The base moves even when everything was dropped, so it may lie past the old end.
  base = pos;
}

}  // namespace

void PositionWindow::reset(int32_t pos, int32_t w) {
  values_.clear();
  width_ = w;
  base_ = pos < w / 2 ? 0 : pos - w / 2;
}

void PositionWindow::assign(int32_t from, int32_t to, const int32_t* src) {
  assignRange(values_, base_, from, to, src);
}

int32_t PositionWindow::minWindowMean(int32_t from, int32_t to) const {
  const int64_t w = width_;
  const int64_t h = w / 2;
  const int64_t n = static_cast<int64_t>(values_.size());
  if (w <= 0 || w >= n) return 0;
  int64_t last = to;
  // The last centre whose window still fits in the stored values.
  if (base_ + n < w + last - h) last = base_ + n - w + h;
  // A window centred at c covers [c - h, c - h + w). With base 100, 10 values and w = 5, centres
  // run from 102 to 107.
  const int64_t first = std::max<int64_t>(from, base_ + h);
  if (last <= first) return 0;
  int64_t left = first - base_ - h;  // index of the window's first value
  int64_t sum = 0;
  for (int64_t k = 0; k < w; ++k) sum += values_[static_cast<size_t>(left + k)];
  int64_t best = sum;
  for (int64_t c = first + 1; c <= last; ++c, ++left) {
    sum += values_[static_cast<size_t>(left + w)] - values_[static_cast<size_t>(left)];
    best = std::min(best, sum);
  }
  // Adding w - 1 rounds a non-negative sum up: 11 over 5 values gives 3.
  return static_cast<int32_t>((w + best - 1) / w);
}

void PositionWindow::discardBefore(int32_t pos) {
  const int32_t half = width_ / 2;
  dropFront(values_, base_, pos < half ? 0 : pos - half);
}

void ActivityWindow::reset(int32_t pos) {
  values_.clear();
  base_ = pos;
}

void ActivityWindow::discardBefore(int32_t pos) { dropFront(values_, base_, pos); }

void ActivityWindow::assign(int32_t from, int32_t to, const double* src) {
  assignRange(values_, base_, from, to, src);
}

void ActivityWindow::copyRange(int32_t from, int32_t to, std::vector<double>& out) const {
  if (from >= to) return;
  out.assign(static_cast<size_t>(int64_t{to} - from), 0.0);
  const int64_t lo = std::max<int64_t>(from, base_);
  const int64_t hi = std::min<int64_t>(to, base_ + static_cast<int64_t>(values_.size()));
  for (int64_t p = lo; p < hi; ++p) out[static_cast<size_t>(p - from)] = values_[static_cast<size_t>(p - base_)];
}
