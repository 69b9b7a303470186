/*
 * Ties a stretch of one contig to index ranges in two separate probe lists and turns a list of
 * such intervals back into segments. The constructor finds both ranges by scanning the probes of
 * the given segments, merge joins two intervals by index alone, and updateBounds reads the probes
 * again to fit start and end to the data. Ranges are half-open, with -1 for none, and index the
 * owners' probes, so the owners must stay alive and keep their probe order while updateBounds may
 * still be called.
 */
#include "algo/copynumber/joint_segment.h"

#include <algorithm>

#include "algo/copynumber/segments.h"
#include "base/exception.h"

namespace {

uint32_t u32(int64_t v) { return static_cast<uint32_t>(v); }

// The first and one-past-last probe of seg kept by covers(probe), stopping at
// the first probe for which stop(probe) holds; -1, -1 without any.
template <typename Covers, typename Stop>
void coveredRange(const Segment* seg, Covers covers, Stop stop, int& first, int& end, int& count) {
  first = end = -1;
  count = 0;
  if (!seg || !seg->owner || seg->start < 0) return;
  const std::vector<SegmentProbe>& probes = seg->owner->probes();
  for (int k = seg->start; k < seg->end && k < static_cast<int>(probes.size()); ++k) {
    const SegmentProbe& p = probes[static_cast<size_t>(k)];
    if (stop(p)) break;
    if (!covers(p)) continue;
    if (first < 0) first = k;
    end = k + 1;
  }
  // The count spans first to end, so probes that covers skipped in between are included: with 4
  // and 6 kept and 5 skipped, the range is 4, 7 and the count 3.
  if (first >= 0) count = end - first;
}

// An empty side gives way to the other. With both filled, the probes in the gap are taken in too:
// 3, 5 and 8, 10 give 3, 10 with a count of 7.
void joinRange(int lFirst, int lEnd, int rFirst, int rEnd, int& first, int& end, int& count) {
  if (lFirst < 0 || lEnd - lFirst <= 0) {
    first = rFirst;
    end = rEnd;
  } else if (rFirst < 0 || rEnd - rFirst <= 0) {
    first = lFirst;
    end = lEnd;
  } else {
    first = lFirst;
    end = rEnd;
  }
  count = first < 0 ? 0 : end - first;
}

}  // namespace

JointSegment::JointSegment(std::string contigName, uint32_t first, uint32_t last, const Segment* cr,
                           const Segment* af)
    : contig(std::move(contigName)),
      start(first),
      end(last),
      length(static_cast<int>(last - first)),
      crOwner(cr ? cr->owner : nullptr),
      afOwner(af ? af->owner : nullptr) {
  // Stopping at the first probe that starts at or past end relies on probes ordered by start. For
  // the span [100, 200) a site at 100 is kept and one at 200 ends the scan; a target 90-101 is
  // kept, 80-100 is not.
  coveredRange(
      af, [&](const SegmentProbe& p) { return u32(p.start) >= start; },
      [&](const SegmentProbe& p) { return u32(p.start) >= end; }, firstSite, endSite, siteCount);
  coveredRange(
      cr, [&](const SegmentProbe& p) { return u32(p.end) > start; },
      [&](const SegmentProbe& p) { return u32(p.start) >= end; }, firstTarget, endTarget, targetCount);
}

JointSegment JointSegment::merge(const JointSegment& left, const JointSegment& right) {
  if (left.contig != right.contig) throw RuntimeError("Cannot merge two segements on two contigs.");
  JointSegment out;
  out.contig = left.contig;
  out.start = left.start;
  out.end = right.end;
  out.length = static_cast<int>(out.end - out.start);
  // The joined indexes are read against this one owner, so when both sides have probes they must
  // come from the same owner.
  out.crOwner = left.crOwner ? left.crOwner : right.crOwner;
  out.afOwner = left.afOwner ? left.afOwner : right.afOwner;
  joinRange(left.firstTarget, left.endTarget, right.firstTarget, right.endTarget, out.firstTarget, out.endTarget,
            out.targetCount);
  joinRange(left.firstSite, left.endSite, right.firstSite, right.endSite, out.firstSite, out.endSite, out.siteCount);
  return out;
}

void JointSegment::updateBounds() {
  const bool hasSites = siteCount > 0 && afOwner;
  const bool hasTargets = targetCount > 0 && crOwner;
  if (hasTargets) {
    const auto& t = crOwner->probes();
    // Targets clip first and sites widen after. Span 100-500 with targets 150-400 and sites
    // 120-450 becomes 150-400, then 120-450.
    start = std::max(start, u32(t[static_cast<size_t>(firstTarget)].start));
    end = std::min(end, u32(t[static_cast<size_t>(endTarget - 1)].end));
  }
  if (hasSites) {
    const auto& s = afOwner->probes();
    const uint32_t siteStart = u32(s[static_cast<size_t>(firstSite)].start);
    const uint32_t siteEnd = u32(s[static_cast<size_t>(endSite - 1)].end);
    // Without targets the site extent replaces the span, since widening alone could never shrink
    // it.
    start = hasTargets ? std::min(start, siteStart) : siteStart;
    end = hasTargets ? std::max(end, siteEnd) : siteEnd;
  }
}

void Segments::resetSegments(const std::vector<JointSegment>& joint) {
  segments_.clear();
  for (const JointSegment& j : joint) {
    // An interval without sites still gets a segment, so segment i keeps matching joint[i].
    if (j.firstSite < 0 || j.endSite <= j.firstSite) {
      // Built on an empty value array, then left without one: no site, no values.
      auto seg = std::make_unique<Segment>(j.contig, -1, -1, this, std::make_unique<double[]>(0));
      seg->work.reset();
      segments_.push_back(std::move(seg));
    } else {
      segments_.push_back(std::make_unique<Segment>(j.contig, j.firstSite, j.endSite, this));
    }
  }
}
