/*
 * Overlays a copy-number and an SNP segmentation into one list of joint pieces, then folds weakly
 * supported pieces into a neighbour. joinSegments turns both segmentations into sorted boundary
 * events and walks them in adjacent pairs, keeping the open segment of each kind, so that the
 * stretch between two positions can become a piece. It then removes spurious middles, while
 * mergeSmallSegments makes a separate pass by target count. Both passes decide through
 * chooseNeighbour, which tries allele fractions, copy ratios and distance in that order, and
 * joinsLeft, which draws a random bit on equal scores.
 */
#include "algo/copynumber/segment_merge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

#include "algo/copynumber/allelic_fraction.h"
#include "algo/copynumber/cnv_debug.h"
#include "algo/copynumber/order_stats.h"
#include "algo/copynumber/segments.h"
#include "base/exception.h"
#include "base/java_random.h"

namespace {

size_t sz(int i) { return static_cast<size_t>(i); }

void printPieces(const char* title, const std::vector<JointSegment>& pieces) {
  if (!tncnvDebug) return;
  std::fputs(title, stderr);
  for (size_t i = 0; i < pieces.size(); ++i)
    std::fprintf(stderr, "%zu: %s %u -> %u\n", i + 1, pieces[i].contig.c_str(), pieces[i].start, pieces[i].end);
}

template <typename T>
void eraseAt(std::vector<T>& v, size_t i) {
  v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
}

// Index of x's position in sorted values, counting an equal element found.
size_t ksSearch(double x, const std::vector<double>& values) {
  // Without a match, lo ends as the number of values below x: 0.4 in {0.1, 0.3, 0.5} gives 2. A
  // match at index mid gives mid + 1, so 0.3 gives 2 as well. Among duplicates the element the
  // bisection meets first decides.
  int64_t lo = 0, hi = static_cast<int64_t>(values.size()) - 1;
  while (lo <= hi) {
    const int64_t mid = (lo + hi) / 2;
    const double v = values[static_cast<size_t>(mid)];
    if (x > v) {
      lo = mid + 1;
    } else if (x < v) {
      hi = mid - 1;
    } else {
      // Reached when neither comparison holds, so for equal values or a NaN. Read as signed
      // integers, the bits put -0.0 below 0.0, because its sign bit makes it negative.
      int64_t xb, vb;
      std::memcpy(&xb, &x, sizeof xb);
      std::memcpy(&vb, &v, sizeof vb);
      if (xb == vb) return static_cast<size_t>(mid + 1);
      if (vb < xb) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
  }
  return static_cast<size_t>(lo);
}

double medianOfDifferences(const std::vector<double>& a, const std::vector<double>& b) {
  // The NaN passes through medianShiftScores into both scores. It fails the 0.55 tests of
  // chooseNeighbour, which then moves on to its next criterion.
  if (a.empty() || b.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> d;
  // Every pair is stored, so memory grows with the product of the sizes: 1,000 by 1,000 values
  // need 8 MB.
  d.reserve(a.size() * b.size());
  for (double x : a)
    for (double y : b) d.push_back(x - y);
  return median(d.data(), d.size(), true);
}

}  // namespace

// Byte order puts "chr10" before "chr2". Kind is not compared, so events at one place tie and
// their order is left to the stable sort in joinSegments.
bool compareBoundaryEvents(const BoundaryEvent& a, const BoundaryEvent& b) {
  const int c = std::strcmp(a.contig.c_str(), b.contig.c_str());
  if (c != 0) return c < 0;
  return a.position < b.position;
}

std::vector<BoundaryEvent> boundaryEvents(const Segments& owner, int kind, std::set<std::string>* cnvKeys) {
  std::vector<BoundaryEvent> events;
  std::string current;
  bool madeAny = false;
  const auto& probes = owner.probes();
  for (const auto& seg : owner.segments()) {
    // start and end are probe indexes with end exclusive; an unset or empty range has no first and
    // last probe to read.
    if (seg->start < 0 || seg->end <= seg->start) continue;
    const SegmentProbe& first = probes[sz(seg->start)];
    const SegmentProbe& last = probes[sz(seg->end - 1)];
    const int start = static_cast<int>(first.start);
    const int end = static_cast<int>(kind == 1 ? last.start + 1 : last.end);
    // Touching segments share one event: 100-200 and 200-300 give an opening at 100, an opening at
    // 200 and a closing at 300. The closing event just written is turned into the opening of this
    // segment.
    if (madeAny && seg->contig == current && events.back().position == start) {
      events.back().opens = true;
      events.back().segment = seg.get();
    } else {
      events.push_back({seg->contig, start, kind, true, seg.get()});
    }
    events.push_back({seg->contig, end, kind, false, nullptr});
    madeAny = true;
    // The key uses the same positions as the events, so joinSegments can recognise a piece that is
    // exactly one whole copy-number segment.
    if (cnvKeys) cnvKeys->insert(jointSegmentKey(seg->contig, start, end));
    current = seg->contig;
  }
  return events;
}

std::string jointSegmentKey(const std::string& contig, int64_t start, int64_t end) {
  return contig + ":" + std::to_string(start) + ":" + std::to_string(end);
}

double altFraction(const HetSiteCount& site) {
  // Widened before adding, so that two large read counts cannot overflow an int.
  const int64_t n = int64_t{site.refCount} + site.otherCount;
  if (n == 0) throw RuntimeError("Failed to estimate Alt allele fraction.");
  return static_cast<double>(site.otherCount) / static_cast<double>(n);
}

// The samples are taken by value because both get sorted. The distance is checked at the points of
// each sample, since either distribution can step there: {0.2, 0.4} against {0.6, 0.8} reaches 2/2
// - 0/2 = 1 at 0.4.
double ksStatistic(std::vector<double> a, std::vector<double> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  const double na = static_cast<double>(a.size()), nb = static_cast<double>(b.size());
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i)
    d = std::max(d, std::fabs(static_cast<double>(i + 1) / na - static_cast<double>(ksSearch(a[i], b)) / nb));
  for (size_t j = 0; j < b.size(); ++j)
    d = std::max(d, std::fabs(static_cast<double>(ksSearch(b[j], a)) / na - static_cast<double>(j + 1) / nb));
  return d;
}

std::pair<double, double> medianShiftScores(const std::vector<double>& a, const std::vector<double>& b,
                                            const std::vector<double>& c) {
  const double dl = medianOfDifferences(a, b);
  const double dr = medianOfDifferences(b, c);
  if (dl == 0 && dr == 0) return {0.5, 0.5};
  // With opposite signs the middle is a peak or a dip and dl + dr may come close to zero, so the
  // smaller jump wins outright: 0.1 and -0.3 give (1, 0). Equal jumps go right.
  if (dl * dr < 0) return std::fabs(dr) > std::fabs(dl) ? std::make_pair(1.0, 0.0) : std::make_pair(0.0, 1.0);
  // The shares are crossed, since a large shift on one side speaks for the other: dl = 0.1 and dr
  // = 0.3 give the left 0.75 and the right 0.25.
  return {std::fabs(dr / (dl + dr)), std::fabs(dl / (dl + dr))};
}

std::pair<double, double> alleleFractionScores(const AllelicFraction& model, const JointSegment& left,
                                               const JointSegment& middle, const JointSegment& right) {
  const JointSegment* pieces[3] = {&left, &middle, &right};
  for (const JointSegment* p : pieces)
    if (p->siteCount <= 0) return {-1, -1};
  std::vector<double> alt[3], recip[3];
  const auto& sites = model.sites();
  const auto& estimates = model.estimateCache();
  bool few = false;
  for (int p = 0; p < 3; ++p) {
    for (int k = pieces[p]->firstSite; k < pieces[p]->endSite; ++k) {
      alt[p].push_back(altFraction(sites[sz(k)]));
      recip[p].push_back(1 / estimates[sz(k)]);
    }
    // One site in any piece is too little for a distribution distance, so the medians of the
    // reciprocal estimates decide instead.
    few = few || pieces[p]->siteCount < 2;
  }
  if (few) return medianShiftScores(recip[0], recip[1], recip[2]);
  const double dl = ksStatistic(alt[0], alt[1]);
  const double dr = ksStatistic(alt[1], alt[2]);
  if (std::fabs(dl) < 1e-8 && std::fabs(dr) < 1e-8) return {0.5, 0.5};
  // Distances within 0.05 of each other do not settle the choice, which then falls to the medians
  // below.
  if (std::fabs(dl - dr) > 0.05 && (dl < 0.95 || dr < 0.95)) {
    // Held as doubles so that the products cannot overflow. Each distance is weighted by the
    // square root of nx ny / (nx + ny), so a distance based on few sites counts less. With equal
    // counts, dl = 0.2 and dr = 0.6 give the left 0.6 / 0.8 = 0.75.
    const double nl = left.siteCount, nm = middle.siteCount, nr = right.siteCount;
    const double sl = std::sqrt(nl * nm / (nl + nm));
    const double sr = std::sqrt(nm * nr / (nm + nr));
    const double total = sr * dr + sl * dl;
    return {sr * dr / total, sl * dl / total};
  }
  return medianShiftScores(recip[0], recip[1], recip[2]);
}

std::pair<double, double> copyRatioScores(const JointSegment& left, const JointSegment& middle,
                                          const JointSegment& right) {
  const JointSegment* pieces[3] = {&left, &middle, &right};
  std::vector<double> values[3];
  for (int p = 0; p < 3; ++p) {
    const JointSegment& j = *pieces[p];
    if (j.targetCount <= 0 || !j.crOwner || !j.crOwner->values()) return {-1, -1};
    // The targets are a half-open range in the array of the piece's own crOwner, which must
    // outlive this copy.
    values[p].assign(j.crOwner->values() + j.firstTarget, j.crOwner->values() + j.endTarget);
  }
  return medianShiftScores(values[0], values[1], values[2]);
}

std::pair<double, double> chooseNeighbour(const AllelicFraction& model, const JointSegment& left,
                                          const JointSegment& middle, const JointSegment& right) {
  std::pair<double, double> s = alleleFractionScores(model, left, middle, right);
  // A winner needs more than 0.55, so near ties, the (-1, -1) of absent data and NaN scores all
  // pass to the next criterion.
  if (std::max(s.first, s.second) > 0.55) return s;
  s = copyRatioScores(left, middle, right);
  if (std::max(s.first, s.second) > 0.55) return s;
  // The added 1 keeps the gap of touching pieces at 1, so the sum below is not zero for them. Gaps
  // of 1 on the left and 4 on the right give (0.8, 0.2), and the nearer side wins.
  const double gl = static_cast<double>(int64_t{middle.start} + 1 - int64_t{left.end});
  const double gr = static_cast<double>(int64_t{right.start} + 1 - int64_t{middle.end});
  return {gr / (gl + gr), gl / (gl + gr)};
}

bool joinsLeft(std::pair<double, double> scores) {
  if (scores.first > scores.second) return true;
  if (scores.second > scores.first) return false;
  // Drawn on a tie alone, so a clear winner leaves the random sequence untouched.
  return segmentMergeRandom().nextBoolean();
}

std::vector<JointSegment> joinSegments(const AllelicFraction& model, const Segments& cnv) {
  std::set<std::string> cnvKeys;
  std::vector<BoundaryEvent> events = boundaryEvents(cnv, 0, &cnvKeys);
  if (model.segmentation()) {
    std::vector<BoundaryEvent> snp = boundaryEvents(*model.segmentation(), 1, nullptr);
    events.insert(events.end(), snp.begin(), snp.end());
  }
  // Stable: at one place the copy-number events come first, each kind in
  // list order, so the pieces never depend on the sort's whims.
  std::stable_sort(events.begin(), events.end(), compareBoundaryEvents);

  std::vector<JointSegment> pieces;
  // The open segment of each kind, indexed by the event's kind; a closing event stores null here.
  const Segment* current[2] = {nullptr, nullptr};
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    const BoundaryEvent& e = events[i];
    const BoundaryEvent& f = events[i + 1];
    if (e.contig != f.contig) {
      // The contig's last events close its segments: carried over, they would
      // lend their sites (positions of another contig) to the next contig's pieces.
      current[0] = current[1] = nullptr;
      continue;
    }
    current[e.kind] = e.segment;
    // Nothing lies between two events at one position; both are recorded and the piece starts at
    // the last of them.
    if (f.position == e.position) {
      current[f.kind] = f.segment;
      continue;
    }
    const Segment* c = current[0];
    const Segment* s = current[1];
    if (!c && !s) continue;
    JointSegment piece(e.contig, static_cast<uint32_t>(e.position), static_cast<uint32_t>(f.position), c, s);
    if (piece.targetCount == 0 && piece.siteCount == 0) continue;
    if (c && !s) {
      // The stretch after f must stay on this contig and have some width, or there is nothing for
      // the fringe to join.
      const bool nextDiffers =
          i + 2 < events.size() && events[i + 2].contig == f.contig && events[i + 2].position != f.position;
      if (e.kind == 0 && f.kind == 1 && nextDiffers) {
        // A copy-number-only fringe before an SNP segment joins its first stretch.
        JointSegment next(e.contig, static_cast<uint32_t>(f.position), static_cast<uint32_t>(events[i + 2].position),
                          c, f.segment);
        pieces.push_back(JointSegment::merge(piece, next));
        // The stretch after f is already used, so the walk skips it. With copy number 100-500 and
        // SNP 200-400, the fringe 100-200 joins 200-400 here, and the walk resumes at 400, where
        // 400-500 is folded back by the next case.
        current[1] = f.segment;
        ++i;
        continue;
      }
      if (e.kind == 1 && f.kind == 0 && !f.opens) {
        // The fringe after an SNP segment joins the piece before it; with no
        // piece of this contig yet, it stands alone.
        if (!pieces.empty() && pieces.back().contig == piece.contig) {
          pieces.back() = JointSegment::merge(pieces.back(), piece);
        } else {
          pieces.push_back(piece);
        }
        current[1] = nullptr;
        continue;
      }
    }
    pieces.push_back(piece);
  }
  printPieces("Merged segments:", pieces);

  for (size_t i = 1; i + 1 < pieces.size();) {
    const JointSegment& m = pieces[i];
    // The first and last piece of a contig stay, as do pieces with SNP sites and whole copy-number
    // segments. What remains is a cut made by SNP boundaries without sites to support it.
    const bool spurious = pieces[i - 1].contig == m.contig && pieces[i + 1].contig == m.contig && m.siteCount == 0 &&
                          cnvKeys.count(jointSegmentKey(m.contig, m.start, m.end)) == 0;
    if (!spurious) {
      ++i;
      continue;
    }
    if (joinsLeft(chooseNeighbour(model, pieces[i - 1], m, pieces[i + 1]))) {
      pieces[i - 1] = JointSegment::merge(pieces[i - 1], m);
      eraseAt(pieces, i);
      // The enlarged left piece may itself be a middle now, so it is tested again; index 0 has no
      // left neighbour, hence the floor of 1.
      i = std::max<size_t>(1, i - 1);
    } else {
      // Merged before the erase, because m refers into the vector. Index i then holds the merged
      // piece, which is tested next.
      pieces[i + 1] = JointSegment::merge(m, pieces[i + 1]);
      eraseAt(pieces, i);
    }
  }
  printPieces("Merged segments after removing spurious middles:", pieces);
  return pieces;
}

std::vector<JointSegment> mergeSmallSegments(const AllelicFraction& model, std::vector<JointSegment> pieces,
                                             int minWidth) {
  const std::string* previous = nullptr;
  // A copy of the name, since erasing shifts the pieces and would change the string behind a
  // pointer into them.
  std::string previousName;
  for (size_t f = 0; f < pieces.size();) {
    JointSegment& p = pieces[f];
    const bool nextSame = f + 1 < pieces.size() && pieces[f + 1].contig == p.contig;
    if (p.targetCount >= minWidth) {
      previousName = p.contig;
      previous = &previousName;
      ++f;
      continue;
    }
    // No piece of this contig has been settled yet, so the right is the one way to go. The result
    // stays at index f and is measured against minWidth again.
    if (!previous || *previous != p.contig) {
      if (nextSame) {
        pieces[f + 1] = JointSegment::merge(p, pieces[f + 1]);
        eraseAt(pieces, f);
      } else {
        // The contig's only piece has nowhere to go and is kept although it is small.
        previousName = p.contig;
        previous = &previousName;
        ++f;
      }
      continue;
    }
    if (nextSame) {
      if (joinsLeft(chooseNeighbour(model, pieces[f - 1], p, pieces[f + 1]))) {
        pieces[f - 1] = JointSegment::merge(pieces[f - 1], p);
        eraseAt(pieces, f);
        // Steps back to the enlarged left piece; f is at least 1 here because a piece of this
        // contig precedes it.
        --f;
      } else {
        pieces[f + 1] = JointSegment::merge(p, pieces[f + 1]);
        eraseAt(pieces, f);
      }
      continue;
    }
    // The last piece of a contig can only go left; index f then holds the next contig's first
    // piece, if there is one.
    pieces[f - 1] = JointSegment::merge(pieces[f - 1], p);
    eraseAt(pieces, f);
  }
  printPieces("After merging small segments:", pieces);
  return pieces;
}
