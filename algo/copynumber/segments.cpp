/*
 * Cuts each contig's probe values into stretches of constant level and gives every stretch a mean.
 * prepare sets up what the rest relies on: working values, contig runs, the trimmed standard
 * deviation and the stopping boundary. segment then passes each run to findChangePoints, which
 * splits at the best arc as long as the tests accept it, and may hand the result to undoPrune or
 * undoSD to take weak splits back. The random generator and the boundary are shared by all objects
 * in the process, so the order of contigs and the number of draws affect later results.
 */
#include "algo/copynumber/segments.h"

#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "algo/copynumber/cnv_debug.h"
#include "algo/copynumber/order_stats.h"
#include "algo/copynumber/segment_stats.h"
#include "base/exception.h"
#include "base/mt_random.h"
#include "readdata/interval_list.h"

namespace {

// The boundary with the parameters it was built for: an object with other
// values gets a new one, as a larger nperm x alpha would index past its end.
struct BoundaryState {
  std::vector<int32_t> entries;
  int nperm = 0;
  double alpha = 0;
  double eta = 0;
};

// The state is built on first use and refilled in place, so a reference obtained from
// segmentationBoundary sees the new contents after a rebuild for other parameters.
BoundaryState& boundaryState() {
  static BoundaryState state;
  return state;
}

SplitTestHook splitHook = nullptr;
void* splitHookContext = nullptr;

// The inflation that turns the trimmed mean square of successive differences
// of normal values into their variance.
double trimInflation(double trim) {
  // The quantile of 1 is infinite, so zero cannot go through the integration.
  if (trim == 0) return 1;  // nothing trimmed; the integral below is 1 in the limit
  const double a = boost::math::quantile(boost::math::normal(), 1 - trim);
  double s = 0;
  for (int i = 0; i < 10000; ++i) {
    // Midpoint rule over [-a, a] in 10000 cells of width 2a / 10000; u is the centre of cell i.
    // For trim = 0.025, a is about 1.96, the integral about 0.759 and the returned factor about
    // 1.318.
    const double u = -a + (2 * i + 1) * a / 10000;
    const double phi = std::exp(-u * u / 2) / 2.5066282746310002;
    s += u * u * phi / (1 - 2 * trim);
  }
  return 1 / (s * (2 * a / 10000));
}

size_t sz(int i) { return static_cast<size_t>(i); }

// CPU time of the whole process, not elapsed time, so waiting does not count.
double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

MTRandom& segmentationRandom() {
  static MTRandom random(25);
  return random;
}

const std::vector<int32_t>& segmentationBoundary() { return boundaryState().entries; }

void setSplitTestHook(SplitTestHook hook, void* context) {
  splitHook = hook;
  splitHookContext = context;
}

// n_ is declared before probes_ and so is set before the list is moved away; with the members
// swapped it would count an emptied list. The source pointer is kept besides the copy, because
// callSegments reads the caller's values later: that array must live as long as it may be called.
Segments::Segments(std::vector<SegmentProbe> probeList, const double* source)
    : n_(static_cast<int>(probeList.size())), probes_(std::move(probeList)), source_(source) {
  if (source_) {
    values_ = std::make_unique<double[]>(sz(n_));
    std::copy(source_, source_ + n_, values_.get());
  }
}

std::vector<SegmentProbe> probesOf(const std::vector<const IntervalRecord*>& targets) {
  std::vector<SegmentProbe> out;
  out.reserve(targets.size());
  for (const IntervalRecord* t : targets) out.push_back({t->contig, t->start, t->end});
  return out;
}

Segments::Segments(const std::vector<const IntervalRecord*>& targets, const double* source)
    : Segments(probesOf(targets), source) {}

Segments::~Segments() = default;

void Segments::setParameters(int minWidth, double alpha, int nperm, int kmax, int nmin, const std::string& undoSplits,
                             double eta, double trim, double undoPrune, double undoSD) {
  // Each would divide by zero, size the boundary wrongly or leave the
  // trimmed standard deviation nothing to keep.
  if (minWidth < 1) throw InvalidArgument(name_ + ": min_width must be at least 1");
  if (kmax < 1) throw InvalidArgument(name_ + ": kmax must be at least 1");
  if (nperm < 1) throw InvalidArgument(name_ + ": nperm must be at least 1");
  // Written as a negated range so that NaN is refused too; the same holds for trim. All checks
  // come before the first assignment, so a throw leaves the old parameters in place.
  if (!(alpha >= 0 && alpha <= 1)) throw InvalidArgument(name_ + ": alpha must lie in [0, 1]");
  if (!(trim >= 0 && trim < 0.5)) throw InvalidArgument(name_ + ": trim must lie in [0, 0.5)");
  params_.minWidth = minWidth;
  params_.alpha = alpha;
  params_.nperm = nperm;
  params_.kmax = kmax;
  params_.nmin = nmin;
  undoSplits_ = undoSplits;
  params_.eta = eta;
  params_.trim = trim;
  params_.undoPrune = undoPrune;
  params_.undoSD = static_cast<int>(undoSD);
}

void Segments::prepare(bool smooth, bool log2) {
  if (n_ > 0 && !values_) throw InvalidArgument(name_ + ": no values to segment");
  // The order matters. The log2 step can drop probes and so change the run lengths, smoothing
  // needs the runs to keep its windows inside one contig, and the trimmed deviation has to
  // describe the smoothed values that are segmented.
  if (log2) log2Transform();
  buildContigRuns();
  if (smooth) smoothOutliers();
  trimmedSD_ = trimmedSD(params_.trim);
  computeBoundary();
}

// Probes whose value is zero, negative or NaN have no usable logarithm and are dropped. Values,
// probe list and n_ are replaced together, so that one index keeps serving both arrays; indexes
// taken before the call may be stale after it.
void Segments::log2Transform() {
  int positive = 0;
  for (int i = 0; i < n_; ++i) positive += values_[sz(i)] > 0;
  if (positive == n_) {
    for (int i = 0; i < n_; ++i) values_[sz(i)] = std::log2(values_[sz(i)]);
    return;
  }
  auto kept = std::make_unique<double[]>(sz(positive));
  std::vector<SegmentProbe> keptProbes;
  keptProbes.reserve(sz(positive));
  for (int i = 0; i < n_; ++i) {
    if (!(values_[sz(i)] > 0)) continue;
    // The size of keptProbes is the next free slot, so the value must be stored before the probe
    // is pushed.
    kept[keptProbes.size()] = std::log2(values_[sz(i)]);
    keptProbes.push_back(probes_[sz(i)]);
  }
  values_ = std::move(kept);
  probes_ = std::move(keptProbes);
  n_ = positive;
}

void Segments::buildContigRuns() {
  contigRuns_.clear();
  for (int i = 0; i < n_; ++i) {
    const char* name = probes_[sz(i)].contig;
    // Names are compared by content, since equal names may sit at different addresses. A contig
    // that comes back after another one opens a second run, which segment refuses.
    if (contigRuns_.empty() || std::strcmp(contigRuns_.back().contig.c_str(), name) != 0) {
      contigRuns_.push_back({name, 0});
    }
    ++contigRuns_.back().count;
  }
}

// A value is pulled in when it differs by more than oSD from every neighbour within k probes of
// the same contig and lies on one side of them all. Results go to a separate array, so a replaced
// value does not influence the test of the next one.
void Segments::smoothOutliers() {
  const double s = trimmedSD(0.025);
  const double oSD = params_.outlierSDScale * s;
  const double sSD = params_.smoothSDScale * s;
  const int k = params_.smoothRegion;
  const double* x = values_.get();
  auto out = std::make_unique<double[]>(sz(n_));
  std::copy(x, x + n_, out.get());
  int r0 = 0;
  for (const ContigRun& run : contigRuns_) {
    const int r1 = r0 + run.count;
    for (int j = r0; j < r1; ++j) {
      const int lo = std::max(r0, j - k), hi = std::min(r1 - 1, j + k);
      // up ends as the smallest height above a neighbour and down as the smallest depth below one.
      // A positive value means that the probe lies above, or below, all its neighbours; with
      // neighbours on both sides both turn negative and the probe is left alone.
      double up = 100 * oSD, down = 100 * oSD;
      bool near = false;
      for (int m = lo; m <= hi && !near; ++m) {
        if (m == j) continue;
        const double d = x[j] - x[m];
        if (std::fabs(d) <= oSD) {
          near = true;
        } else {
          up = std::min(up, d);
          down = std::min(down, -d);
        }
      }
      if (near || !(up > 0 || down > 0)) continue;
      const double med = median(const_cast<double*>(x) + lo, sz(hi - lo + 1), false);
      // With s = 1 and the default scales, a value of 10 among neighbours near 0 exceeds the limit
      // of 4 and becomes the window median plus 2.
      out[sz(j)] = down > 0 ? med - sSD : med + sSD;
    }
    r0 = r1;
  }
  values_ = std::move(out);
}

double Segments::trimmedSD(double trim) const {
  if (n_ < 2) return 0;
  std::vector<double> d(sz(n_ - 1));
  for (int i = 0; i + 1 < n_; ++i) d[sz(i)] = std::fabs(values_[sz(i + 1)] - values_[sz(i)]);
  // NaN differences sort last, so that the order stays a strict weak one.
  std::sort(d.begin(), d.end(), [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
  // Trimming cuts only the top of the sorted absolute differences, where real level changes end
  // up. With 101 values and trim = 0.025, 95 of the 100 differences are kept.
  const long keep = std::lround((1 - 2 * trim) * (n_ - 1));
  if (keep < 1) return 0;
  const double inflation = trimInflation(trim);
  double sum = 0;
  // The 2 is there because the difference of two independent values has twice the variance of one.
  for (long i = 0; i < keep && i < n_ - 1; ++i) sum += d[static_cast<size_t>(i)] * d[static_cast<size_t>(i)] / (2.0 * keep);
  return std::sqrt(inflation * sum);
}

void Segments::computeBoundary() const {
  BoundaryState& b = boundaryState();
  if (!b.entries.empty() && b.nperm == params_.nperm && b.alpha == params_.alpha && b.eta == params_.eta) return;
  b.entries = stoppingBoundary(params_.nperm, params_.alpha, params_.eta);
  b.nperm = params_.nperm;
  b.alpha = params_.alpha;
  b.eta = params_.eta;
}

namespace {

// A stretch waiting to be segmented, or (seg null) a line to log when the
// stretches before it on the stack are done, as the recursion would.
struct Pending {
  std::unique_ptr<Segment> seg;
  int from = 0, to = 0;
};

void logNewSegment(int from, int to) {
  if (cnvDebug) std::fprintf(stderr, "Identified new segment: %d -> %d.\n", from, to);
}

}  // namespace

// The recursion runs on an explicit stack (a contig may split into very many
// segments), in the recursion's order: the rightmost first.
Segments::SegmentList Segments::findChangePoints(std::unique_ptr<Segment> top) const {
  // Repeated here although prepare did it: another object with other parameters may have rebuilt
  // the shared boundary since.
  computeBoundary();
  const std::vector<int32_t>& boundary = boundaryState().entries;
  MTRandom& random = segmentationRandom();
  ArcWorkspace ws;
  std::vector<double> scratch;
  SegmentList done;  // right to left
  std::vector<Pending> stack;
  stack.push_back({std::move(top)});
  while (!stack.empty()) {
    Pending item = std::move(stack.back());
    stack.pop_back();
    if (!item.seg) {
      logNewSegment(item.from, item.to);
      continue;
    }
    std::unique_ptr<Segment> s = std::move(item.seg);
    const int n = s->count;
    const SegmentParams& p = s->params;
    if (cnvDebug)
      std::fprintf(stderr, "Performing segmentation on segment from %d to %d (%d probes).\n", s->start, s->end, n);
    auto keep = [&]() { done.push_back(std::move(s)); };
    // A split needs room for two stretches of minWidth, so with the default of 2 a segment of
    // three probes is final.
    if (n < 2 * params_.minWidth || !s->work) {
      keep();
      continue;
    }
    // Centering comes first because maxStatistic and the permutation statistics below use the sum
    // of squares it stores.
    s->center();
    s->hybrid = p.pMethod == "hybrid" && p.nmin < n;
    // The share of the segment that the shortest arc beyond kmax takes up: kmax = 25 and n = 260
    // give 0.1. tailProbability accounts for those longer arcs, the permutations for the short
    // ones.
    if (s->hybrid) s->delta = (p.kmax + 1.0) / n;
    std::unique_ptr<Segment> a = s->maxStatistic();
    const double b = std::sqrt(a->maxStat);
    if (!(b > 0.1)) {  // NaN values end here too
      keep();
      continue;
    }
    // The slight reduction lets a permutation that reaches the same statistic, apart from
    // rounding, count as a rejection.
    a->maxStat *= 0.99999;
    const int length = a->count;
    // A statistic this large with at least 10 probes both inside and outside the arc is accepted
    // outright, without drawing any random numbers.
    if (!(b >= 7 && std::min(length, n - length) >= 10)) {
      double tailP = 0;
      int allowed;
      bool split = true;
      int rejections = 0, permutations = 0;
      if (s->hybrid) {
        tailP = tailProbability(b, s->delta, n, s->ngrid, s->tol);
        if (!(tailP <= p.alpha)) split = false;
        // The tail probability uses up part of alpha and the permutations get the rest: nperm =
        // 10000, alpha = 0.01 and tailP = 0.00255 leave 74.5, truncated to 74 rejections.
        allowed = split ? static_cast<int>(p.nperm * (p.alpha - tailP)) : 0;
      } else {
        allowed = static_cast<int>(p.nperm * p.alpha);
      }
      const char* mode = s->hybrid ? "Hybrid" : "Brute-force";
      // The boundary is a triangular table: the row for a given number of allowed rejections
      // starts at this index and has one entry per rejection count from 0. With allowed = 2 the
      // row covers indexes 3 to 5, and k moves one entry on with each rejection.
      size_t k = static_cast<size_t>(allowed) * (static_cast<size_t>(allowed) + 1) / 2;
      const double clock0 = splitHook ? processSeconds() : 0;
      for (int np = 0; split && np < p.nperm; ++np) {
        // Each permutation starts from a fresh copy, so the segment's own values keep their order
        // for the edge tests further down.
        scratch.assign(s->work.get(), s->work.get() + n);
        permuteValues(scratch.data(), n, random);
        const double stat =
            s->hybrid ? arcStatistic(maximalShortArc(scratch.data(), n, p.minWidth, p.kmax, ws), s->tss, n, true)
                      : arcStatistic(maximalArc(scratch.data(), n, p.minWidth, ws).b, s->tss, n, false);
        permutations = np + 1;
        if (stat >= a->maxStat) {
          ++rejections;
          ++k;
        }
        // This test has to precede the boundary lookup: once rejections exceed the allowance, k
        // already points into the next row.
        if (rejections > allowed) {
          split = false;
          if (cnvDebug == 2) std::fprintf(stderr, "nrej reached %d with np = %d in %s mode.\n", allowed, np, mode);
        } else if (np + 1 >= boundary[k]) {
          if (cnvDebug == 2) std::fprintf(stderr, "seg bdry reached %d with np = %d in %s mode.\n", boundary[k], np, mode);
          break;
        }
      }
      if (splitHook)
        splitHook({s->start, s->end, a->start, a->end, s->hybrid, tailP, rejections, permutations, split,
                   processSeconds() - clock0},
                  splitHookContext);
      if (!split) {
        keep();
        continue;
      }
    }

    const int s0 = s->start, s1 = s->end, a0 = a->start, a1 = a->end;
    // The arc reaches the end of the segment, so there is only one change point between them,
    // already tested as such, and the edge tests are not needed.
    if (a1 == s1) {
      s->resize(s0, a0);
      stack.push_back({std::move(s)});
      stack.push_back({std::move(a)});
      continue;
    }
    // Each edge of the arc is tested alone against its neighbour. For a segment 0 to 100 with arc
    // 40 to 60, pL compares the first 40 values with the next 20, and pR starts at offset 40 and
    // compares 20 values with the last 40. Both calls draw random numbers, so swapping them would
    // change the results.
    const double pL = s->twoSampleP(a0 - s0, length, s->work.get());
    const double pR = s->twoSampleP(length, s1 - a1, s->work.get() + (a0 - s0));
    // Only edges with p at most alpha become cuts. Both give three stretches, one gives two with
    // the arc joined to the side whose edge failed, and none leaves the segment whole.
    if (pR <= p.alpha) {
      logNewSegment(a1, s1);
      auto right = std::make_unique<Segment>(s->contig, a1, s1, this);
      if (pL <= p.alpha) {
        // What is pushed last is handled first. The right stretch and all its descendants
        // therefore finish before the log lines, the arc and the left stretch, which keeps done in
        // right-to-left order.
        s->resize(s0, a0);
        stack.push_back({std::move(s)});
        stack.push_back({std::move(a)});
        stack.push_back({nullptr, a0, a1});
        stack.push_back({nullptr, s0, a0});
      } else {
        s->resize(s0, a1);
        stack.push_back({std::move(s)});
        stack.push_back({nullptr, s0, a1});
      }
      stack.push_back({std::move(right)});
    } else if (pL <= p.alpha) {
      logNewSegment(a0, s1);
      logNewSegment(s0, a0);
      // The arc grows past its old end here, so resize fetches its values afresh from the owner.
      a->resize(a0, s1);
      s->resize(s0, a0);
      stack.push_back({std::move(s)});
      stack.push_back({std::move(a)});
    } else {
      keep();
    }
  }
  std::reverse(done.begin(), done.end());
  return done;
}

// As DNAcopy prunes: for k = c - 1 down to 1 kept change points (of the c a
// contig has), the k-subset with the least residual sum of squares; the
// first k whose best exceeds (1 + undo_prune) times the residual of all c
// stops the search and the previous subset stays. When even one change point
// passes, DNAcopy keeps the contig's last one, and so does this. The best
// subsets come from a dynamic programme over the segments instead of
// DNAcopy's enumeration of every subset.
void Segments::undoPrune(SegmentList& list) const {
  const int m = static_cast<int>(list.size());
  const int c = m - 1;
  // At least one change point is kept, so with fewer than two there is nothing to take back.
  if (c < 2) return;
  const double* x = values_.get();
  double ssq = 0;
  for (int i = list.front()->start; i < list.back()->end; ++i) ssq += x[i] * x[i];
  // prefix sums over the segments: a group of segments a .. b - 1 fits
  // (sum)^2 / count of the residual away
  std::vector<double> sums(sz(m) + 1, 0.0);
  std::vector<double> counts(sz(m) + 1, 0.0);
  double fitted = 0;
  for (int g = 0; g < m; ++g) {
    const Segment& seg = *list[sz(g)];
    double total = 0;
    for (int i = seg.start; i < seg.end; ++i) total += x[i];
    sums[sz(g) + 1] = sums[sz(g)] + total;
    counts[sz(g) + 1] = counts[sz(g)] + seg.count;
    fitted += total * total / seg.count;
  }
  // The residual with every change point in place, the yardstick for all smaller subsets.
  const double w = ssq - fitted;
  auto fit = [&](int a, int b) {
    const double t = sums[sz(b)] - sums[sz(a)];
    return t * t / (counts[sz(b)] - counts[sz(a)]);
  };
  // best[g][j]: the largest fit of segments 0 .. j - 1 cut into g groups;
  // from[g][j] where the last group starts.
  const double none = -std::numeric_limits<double>::infinity();
  std::vector<std::vector<double>> best(sz(c) + 1, std::vector<double>(sz(m) + 1, none));
  std::vector<std::vector<int>> from(sz(c) + 1, std::vector<int>(sz(m) + 1, 0));
  for (int j = 1; j <= m; ++j) best[1][sz(j)] = fit(0, j);
  // The last group starts at i, and i begins at g - 1 so that each earlier group has at least one
  // segment.
  for (int g = 2; g <= c; ++g)
    for (int j = g; j <= m; ++j)
      for (int i = g - 1; i < j; ++i) {
        const double v = best[sz(g) - 1][sz(i)] + fit(i, j);
        if (v > best[sz(g)][sz(j)]) {
          best[sz(g)][sz(j)] = v;
          from[sz(g)][sz(j)] = i;
        }
      }
  // Group starts of the kept cut set, as segment indexes.
  auto startsOf = [&](int groups) {
    std::vector<int> starts(sz(groups));
    // Walks back from the end, each group's start being the end of the one before. With six
    // segments, from[3][6] = 4 and from[2][4] = 1 give the starts 0, 1, 4.
    for (int g = groups, j = m; g >= 1; --g) {
      starts[sz(g) - 1] = g == 1 ? 0 : from[sz(g)][sz(j)];
      j = starts[sz(g) - 1];
    }
    return starts;
  };
  std::vector<int> kept;  // empty: every change point stays
  bool stopped = false;
  for (int k = c - 1; k >= 1 && !stopped; --k) {
    // k change points make k + 1 groups. With w = 100 and undoPrune = 0.05, a subset passes while
    // its residual is at most 105; kept then holds the smallest subset that has passed so far.
    if ((ssq - best[sz(k) + 1][sz(m)]) / w > 1 + params_.undoPrune) {
      stopped = true;
    } else {
      kept = startsOf(k + 1);
    }
  }
  if (!stopped) kept = {0, m - 1};
  if (kept.empty()) return;
  // The closing entry gives the last group its end, since each group runs from one entry to the
  // next.
  kept.push_back(m);
  SegmentList merged;
  for (size_t g = 0; g + 1 < kept.size(); ++g) {
    const int a = kept[g], b = kept[g + 1];
    if (b - a > 1) {
      if (cnvDebug) std::fprintf(stderr, "Skip segments %d - %d.\n", a + 1, b - 1);
      list[sz(a)]->resize(list[sz(a)]->start, list[sz(b) - 1]->end);
    }
    merged.push_back(std::move(list[sz(a)]));
  }
  list = std::move(merged);
}

// Merges greedily: the neighbours with the closest medians go first, and the merged median is
// taken anew before the next search. With a threshold of 0.3, medians 0, 0.2 and 1.0 lose the
// first cut and keep the second if the new median stays at least 0.3 from 1.0. Of equal gaps the
// leftmost is merged.
void Segments::undoSD(SegmentList& list) const {
  const double threshold = params_.undoSD * trimmedSD_;
  auto medianOfSegment = [&](Segment& seg) {
    seg.median = median(values_.get() + seg.start, sz(seg.count), false);
  };
  for (auto& seg : list) medianOfSegment(*seg);
  while (list.size() > 1) {
    size_t at = 0;
    double smallest = std::fabs(list[0]->median - list[1]->median);
    for (size_t i = 1; i + 1 < list.size(); ++i) {
      const double d = std::fabs(list[i]->median - list[i + 1]->median);
      if (d < smallest) {
        smallest = d;
        at = i;
      }
    }
    // The negated form also stops on a NaN gap, which would otherwise lead to a merge without
    // grounds.
    if (!(smallest < threshold)) return;
    list[at]->resize(list[at]->start, list[at + 1]->end);
    medianOfSegment(*list[at]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  }
}

// Contigs are worked through by name but filed under their position in the probe list. The draws
// thus do not depend on how the contigs are arranged in the list, while the final segments still
// come out in probe order.
void Segments::segment() {
  const size_t runs = contigRuns_.size();
  std::vector<int> first(runs);
  std::vector<size_t> order(runs);
  for (size_t r = 0, at = 0; r < runs; ++r) {
    first[r] = static_cast<int>(at);
    at += static_cast<size_t>(contigRuns_[r].count);
    order[r] = r;
  }
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return contigRuns_[a].contig < contigRuns_[b].contig; });
  // Each contig's segments are kept under its name: a second run of the
  // same contig would lose its own and repeat the first run's.
  for (size_t r = 1; r < runs; ++r)
    if (contigRuns_[order[r]].contig == contigRuns_[order[r - 1]].contig)
      throw InvalidArgument(name_ + ": the probes of contig " + contigRuns_[order[r]].contig +
                            " are not together in the probe list");
  segmentationRandom().refillKeepingPosition();
  std::vector<SegmentList> lists(runs);
  for (size_t r : order) {
    const ContigRun& run = contigRuns_[r];
    if (cnvDebug) std::fprintf(stderr, "Perform segmentation on contig %s.\n", run.contig.c_str());
    SegmentList list = findChangePoints(std::make_unique<Segment>(run.contig, first[r], first[r] + run.count, this));
    if (undoSplits_ == "prune") {
      undoPrune(list);
    } else if (undoSplits_ == "sdundo") {
      undoSD(list);
    }
    if (cnvDebug) std::fprintf(stderr, "Contig %s: number of segments: %lu.\n", run.contig.c_str(), list.size());
    lists[r] = std::move(list);
  }
  segments_.clear();
  for (SegmentList& list : lists)
    for (auto& seg : list) segments_.push_back(std::move(seg));
  for (auto& seg : segments_) {
    double total = 0;
    // The sum is taken from the object's values because a segment's working copy has been centered
    // during splitting.
    for (int i = seg->start; i < seg->end; ++i) total += values_[sz(i)];
    // The average is taken on the log scale and then turned back, which makes it a geometric mean:
    // log2 values 0 and 2 average 1 and give 2, not 2.5.
    seg->mean = std::exp2(total / seg->count);
  }
  if (cnvDebug) std::fprintf(stderr, "Total number of segments: %lu.\n", segments_.size());
}
