/*
 * Implements a stretch of a contig's signal that segmentation splits and tests. A segment covers
 * the half-open range from start to end in its owner's positions and keeps its own copy of the
 * values in work, so centring it leaves the owner's signal alone. center has to run before the arc
 * statistics, which read the tss it stores.
 */
#include <algorithm>
#include <cstring>

#include "algo/copynumber/segment_stats.h"
#include "algo/copynumber/segments.h"
#include "base/exception.h"

namespace {

// A negative count gives an empty array, and a null source gives zeros.
std::unique_ptr<double[]> copyOf(const double* from, int count) {
  auto out = std::make_unique<double[]>(static_cast<size_t>(std::max(count, 0)));
  if (from && count > 0) std::memcpy(out.get(), from, static_cast<size_t>(count) * sizeof(double));
  return out;
}

}  // namespace

// ownerObject must not be null, as its params are read at once. Given values are adopted and must
// hold count entries; otherwise they are copied from the owner.
Segment::Segment(std::string contigName, int first, int last, const Segments* ownerObject,
                 std::unique_ptr<double[]> values)
    : contig(std::move(contigName)),
      owner(ownerObject),
      start(first),
      end(last),
      count(last - first),
      params(ownerObject->params()) {
  if (values) {
    work = std::move(values);
  } else if (owner->values()) {
    work = copyOf(owner->values() + start, count);
  }
}

// Takes a and b in the owner's positions and copies the owner's values, so centring done on from
// is not carried over.
Segment::Segment(const Segment& from, int a, int b)
    : contig(from.contig), owner(from.owner), start(a), end(b), count(b - a), params(from.params) {
  if (owner->values()) work = copyOf(owner->values() + a, count);
}

// Copies work deeply. Fields are listed by hand, so a new one must be added here too.
Segment::Segment(const Segment& other)
    : contig(other.contig),
      owner(other.owner),
      start(other.start),
      end(other.end),
      count(other.count),
      maxStat(other.maxStat),
      tss(other.tss),
      work(other.work ? copyOf(other.work.get(), other.count) : nullptr),
      mean(other.mean),
      sum(other.sum),
      median(other.median),
      params(other.params),
      hybrid(other.hybrid),
      delta(other.delta),
      ngrid(other.ngrid),
      tol(other.tol),
      call(other.call) {}

Segment::~Segment() = default;

void Segment::resize(int a, int b) {
  // Compares with the old bounds, so it must precede the assignments. Shrinking only the end keeps
  // work: from 10-50 to 10-30, its first 20 entries still fit.
  if (b > end || a != start) work = owner->values() ? copyOf(owner->values() + a, b - a) : nullptr;
  start = a;
  end = b;
  count = b - a;
}

std::pair<int, double> Segment::valueAt(int index) const {
  if (index < start || index >= end)
    throw InvalidArgument("Subsegment signal index should be between start and end points.");
  if (!work) throw InvalidArgument("No valid signal is available.");
  return {index - start, work[static_cast<size_t>(index - start)]};
}

void Segment::center() {
  double total = 0;
  for (int i = 0; i < count; ++i) total += work[static_cast<size_t>(i)];
  const double m = total / count;
  double squares = 0;
  for (int i = 0; i < count; ++i) {
    double& v = work[static_cast<size_t>(i)];
    v -= m;
    squares += v * v;
  }
  tss = squares;
}

std::unique_ptr<Segment> Segment::maxStatistic() const {
  if (!work) throw InvalidArgument("No valid signal is available.");
  ArcWorkspace ws;
  const BestArc arc = maximalArc(work.get(), count, params.minWidth, ws);
  // The arc excludes i and includes j: with start 100, i = 4 and j = 9, the result covers 105 to
  // 110 and holds 5 values. They come from work, so they stay centred.
  auto out = std::make_unique<Segment>(contig, start + arc.i + 1, start + arc.j + 1, owner,
                                       copyOf(work.get() + arc.i + 1, arc.j - arc.i));
  out->maxStat = arcStatistic(arc.b, tss, count, false);
  return out;
}

double Segment::maxShortArcStatistic(int kmax) const {
  if (!work) throw InvalidArgument("No valid signal is available.");
  ArcWorkspace ws;
  return arcStatistic(maximalShortArc(work.get(), count, params.minWidth, kmax, ws), tss, count, true);
}

double Segment::twoSampleP(int nL, int nR, const double* values) const {
  std::vector<double> scratch;
  // The leading :: reaches the free function, which this method's name hides.
  return ::twoSampleP(nL, nR, values, params.nperm, segmentationRandom(), scratch);
}
