/*
 * Turns one step's reads into mate lines for abnormal pairs and consensus clips for the data
 * lines. collectReadEvidence runs its four stages in a fixed order because they pass results
 * through members: collectPairs leaves depth_, collectClips leaves candidates_, clusters_ and
 * consensus_, checkSupport updates the consensuses, and writeDataLines reads them and the depth.
 * Within collectClips, a tumor read's clips go through addClip into position clusters, and
 * buildConsensus reduces each cluster side to at most one record. Clip texts are pointers into
 * read bases, so the reads must outlive all four stages.
 */
#include "algo/sv/tnsv_evidence.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/annotator/read_support.h"
#include "base/string_util.h"
#include "readdata/bam_record.h"
#include "readdata/read/bam_read.h"
#include "readdata/read/read.h"
#include "readdata/sam_header.h"

namespace {

// Alignment-record order, positions first; reads without a record of their
// own fall back to the read order.
int compareMateReads(const Read& a, const Read& b) {
  const auto* ra = dynamic_cast<const BAMRead*>(&a);
  const auto* rb = dynamic_cast<const BAMRead*>(&b);
  if (ra != nullptr && rb != nullptr) return bam1_compare(&ra->record(), &rb->record(), 2, nullptr, nullptr, true);
  if (a.pos != b.pos) return a.pos < b.pos ? -1 : 1;
  return compareReads(a, b);
}

}  // namespace

// A forward read at 1000 to 1150 with isize 120 gets the end 1120, while isize 300 gives 1300,
// past the read, and cuts nothing. A reverse read at 970 to 1120 whose mate starts at 1000 gets
// the start 1000. Unpaired reads, unmapped mates, a zero isize and pairs on one strand keep the
// aligned span.
void tnsvReadWindow(const Read& read, uint32_t& start, uint32_t& end) {
  start = read.pos;
  end = read.end;
  const uint32_t f = read.flag;
  if ((f & 1) == 0 || (f & 8) != 0 || read.isize == 0) return;
  const bool reverse = (f & 0x10) != 0;
  if (reverse == ((f & 0x20) != 0)) return;
  const int64_t mate = static_cast<int32_t>(read.mpos);
  if (!reverse) {
    if (mate + read.isize >= static_cast<int64_t>(read.pos))
      end = static_cast<uint32_t>(std::min<int64_t>(int64_t{read.pos} + std::abs(int64_t{read.isize}), UINT32_MAX));
  } else if (mate + 1 < static_cast<int64_t>(read.end)) {
    start = static_cast<uint32_t>(std::max<int64_t>(mate, 0));
  }
}

TnsvEvidence::TnsvEvidence(const TNsvParamBlock& param, int32_t tumorId, thread_coop* pool, FAHandle* reference)
    : param_(param), tumorId_(tumorId), pool_(pool), reference_(reference) {}

void TnsvEvidence::collectReadEvidence(const TnsvStep& step, const std::vector<Read*>& reads, std::string& dataLines,
                                       std::string& mateLines) {
  dataLines.clear();
  mateLines.clear();
  collectPairs(step, reads, mateLines);
  collectClips(step, reads);
  checkSupport();
  writeDataLines(step, dataLines);
}

void TnsvEvidence::collectPairs(const TnsvStep& step, const std::vector<Read*>& reads, std::string& mateLines) {
  const uint32_t width = step.fetchEnd - step.fetchStart;
  // depth_ first holds differences, summed after the loop. With fetchStart 100, a tumor read
  // covering 105 to 108 adds 1 at index 5 and takes 1 off at index 8, so the sum counts it at 5, 6
  // and 7. The extra slot takes the decrement of a read that reaches fetchEnd.
  depth_.assign(static_cast<size_t>(width) + 1, 0);
  mates_.clear();
  const uint32_t minMapq = static_cast<uint32_t>(param_.min_mapQ) & 0xff;
  for (Read* r : reads) {
    const bool tumor = readSampleNumber(*r) == tumorId_;
    // Every fetched tumor read counts, not only those starting in the region:
    // the depth at a junction is then whole and the same for any step.
    if (tumor) {
      const uint32_t from = std::max(r->pos, step.fetchStart);
      const uint32_t to = std::min(r->end, step.fetchEnd);
      if (from < to) {
        depth_[from - step.fetchStart]++;
        depth_[to - step.fetchStart]--;
      }
    }
    if (r->pos < step.regionStart || r->pos >= step.regionEnd) continue;
    // The flag test wants the paired bit set and the read's own unmapped bit clear. In SAM a mapq
    // of 255 means not available, so it must not pass as a high value.
    if (r->mapq < minMapq || r->mapq == 255 || (r->flag & 5) != 1) continue;
    const bool forward = (r->flag & 0x10) == 0;
    int32_t kind;
    if ((r->flag & 8) != 0) {
      kind = kPairMateUnmapped;
    } else if (forward == ((r->flag & 0x20) == 0)) {
      kind = kPairSameStrand;
    } else if (r->mtid != r->tid) {
      // Positions on two contigs say nothing about the distance.
      kind = kPairDistance;
    } else {
      const int32_t mate = static_cast<int32_t>(r->mpos);
      const int32_t self = static_cast<int32_t>(r->pos);
      // Signed so that both reads of a facing pair agree: forward at 1000 with its mate at 1300,
      // and reverse at 1300 with its mate at 1000, both give 300. Reads facing away give a
      // negative value. A distance equal to MinGap or MaxGap still counts as abnormal.
      const int32_t distance = static_cast<int32_t>(forward ? int64_t{mate} - self : int64_t{self} - mate);
      if (distance > param_.MinGap && distance < param_.MaxGap) continue;
      kind = kPairDistance;
    }
    mates_.push_back({r, kind, tumor ? 1 : 0, forward ? 1 : 0});
  }
  for (uint32_t i = 1; i < width; ++i) depth_[i] += depth_[i - 1];

  // Stable: equal records keep their input order, so a step's lines never
  // depend on how the sort breaks ties.
  std::stable_sort(mates_.begin(), mates_.end(),
                   [](const MateEntry& a, const MateEntry& b) { return compareMateReads(*a.read, *b.read) < 0; });
  for (const MateEntry& m : mates_) {
    const Read& r = *m.read;
    const char* mateContig = r.mateContigName();
    const char* contig = r.contigName();
    appendPrintf(mateLines, "%s\t%u\t%s\t*\t*\t%d\t*\tAR=%d;TN=%d;OR=%d;%s=%s;%s=%u;%s=%d;%s=%d\n",
            mateContig != nullptr ? mateContig : "*", r.mpos + 1, r.name, static_cast<int>(r.flag), m.kind, m.tumor,
            m.forward, kTnsvKeyAprrname, contig != nullptr ? contig : "*", kTnsvKeyAprpos, r.pos, kTnsvKeyAprmapq,
            static_cast<int>(r.mapq), kTnsvKeyAprend, static_cast<int>(r.end));
  }
}

// Cuts each text at its N nearest the junction, so both stay free of N and still meet there: a
// leading clip ACNGT keeps GT, a trailing one keeps AC. Only far ends are trimmed, so position
// stays valid. An N right at the junction empties a text and drops the clip.
void TnsvEvidence::addClip(Read* read, uint32_t position, uint32_t clipStart, uint32_t clipLen, int32_t side,
                           std::vector<SoftClipStruct>& out, bool& rejected) {
  const char* bases = read->getSeq();
  const uint32_t n = static_cast<uint32_t>(std::max(read->seqLen, 0));
  clipStart = std::min(clipStart, n);
  clipLen = std::min(clipLen, n - clipStart);
  const char* clip = bases + clipStart;
  const char* aligned;
  uint32_t alignedLen;
  if (side == 0) {
    // The clip runs up to the junction: keep what follows its last N.
    for (uint32_t i = clipLen; i > 0; --i)
      if (clip[i - 1] == 'N') {
        clip += i;
        clipLen -= i;
        break;
      }
    aligned = clip + clipLen;
    const char* stop = static_cast<const char*>(std::memchr(aligned, 'N', static_cast<size_t>(bases + n - aligned)));
    alignedLen = static_cast<uint32_t>((stop != nullptr ? stop : bases + n) - aligned);
  } else {
    const char* stop = static_cast<const char*>(std::memchr(clip, 'N', clipLen));
    if (stop != nullptr) clipLen = static_cast<uint32_t>(stop - clip);
    aligned = bases;
    alignedLen = clipStart;
    for (uint32_t i = alignedLen; i > 0; --i)
      if (aligned[i - 1] == 'N') {
        aligned += i;
        alignedLen -= i;
        break;
      }
  }
  // With 40 aligned bases, a clip of 60 is dropped and one of 59 is kept.
  if (clipLen == 0 || alignedLen == 0 ||
      static_cast<float>(clipLen) >= 1.5f * static_cast<float>(alignedLen)) {
    rejected = true;
    return;
  }
  SoftClipStruct& c = out.emplace_back();
  c.position = position;
  c.clip = clip;
  c.clipLen = clipLen;
  c.aligned = aligned;
  c.alignedLen = alignedLen;
  c.side = side;
  c.mapqSum = read->mapq;
  c.read = read;
}

void TnsvEvidence::collectClips(const TnsvStep& step, const std::vector<Read*>& reads) {
  candidates_.clear();
  clusters_.clear();
  consensus_.clear();
  consensusCluster_.clear();
  const bool syn = param_.syn_mode != 0;
  const uint64_t gap = static_cast<uint32_t>(param_.max_locus_gap);
  for (Read* r : reads) {
    if (readSampleNumber(*r) != tumorId_) {
      candidates_.push_back(r);
      continue;
    }
    if (r->end <= step.regionStart || r->pos >= step.regionEnd || (!syn && r->mapq == 255)) continue;
    uint32_t from, to;
    tnsvReadWindow(*r, from, to);
    CigarWalk w;
    cigarWalkInit(*r, w, from, to, kCigarKindIns | kCigarKindSoft);
    readClips_.clear();
    int32_t endClips = 0;
    bool rejected = false;
    uint32_t previousLen = 0;
    while (cigarWalkNext(*r, w)) {
      uint32_t len = w.queryEnd - w.queryStart;
      if (w.prevKind == 0) {
        ++endClips;
        // Leading junctions count in [regionStart, regionEnd) and trailing ones in (regionStart,
        // regionEnd], as r->end is one past the last aligned base. Neighbouring regions thus never
        // claim the same junction.
        if (r->pos >= step.regionStart) {
          // An inserted stretch beside the clip has no reference position either, so it joins the
          // clip: 20S5I100M gives 25 bases. The trailing branch does the same through previousLen.
          if (w.nextKind == kCigarKindIns && cigarWalkNext(*r, w)) len += w.queryEnd - w.queryStart;
          addClip(r, r->pos, 0, len, 0, readClips_, rejected);
        }
      } else if (w.nextKind == 0) {
        ++endClips;
        if (step.regionStart <= r->end && r->end <= step.regionEnd) {
          if (w.prevKind == kCigarKindIns) len += previousLen;
          const uint32_t n = static_cast<uint32_t>(std::max(r->seqLen, 0));
          addClip(r, r->end, n - std::min(len, n), len, 1, readClips_, rejected);
        }
      } else if (w.kind == kCigarKindSoft) {
        fprintf(stderr, "Read %s has soft clips in the middle!", r->name);
      }
      previousLen = w.queryEnd - w.queryStart;
    }
    if (syn && endClips > 1) readClips_.clear();
    if (readClips_.empty()) {
      // endClips also counts clips outside the region and those addClip dropped. Such a read is
      // left out of the check unless syn mode is on. A read whose clip entered a cluster is no
      // candidate, so it cannot add support twice.
      if (endClips == 0 || syn) candidates_.push_back(r);
      continue;
    }
    for (SoftClipStruct& c : readClips_) {
      const uint64_t p = c.position;
      uint32_t key = c.position;
      // Joins the lowest key within gap, not the nearest: with gap 5 and keys 100 and 108,
      // position 105 goes to 100. A key stays where its first clip put it, so the clusters depend
      // on read order. A position below gap joins only an identical key.
      if (gap > 0 && p >= gap) {
        auto it = clusters_.lower_bound(static_cast<uint32_t>(p - gap));
        if (it != clusters_.end() && it->first <= p + gap) key = it->first;
      }
      clusters_[key].side[c.side].push_back(std::move(c));
    }
  }
  for (auto& [position, cluster] : clusters_)
    for (int32_t side = 0; side < 2; ++side) {
      const size_t before = consensus_.size();
      buildConsensus(cluster, side);
      if (consensus_.size() > before) consensusCluster_.push_back(position);
    }
}

void TnsvEvidence::buildConsensus(Cluster& cluster, int32_t side) {
  std::vector<SoftClipStruct>& recs = cluster.side[side];
  if (recs.empty()) return;
  int64_t lo = INT64_MAX, hi = 0;
  uint32_t junction = recs.front().position;
  for (const SoftClipStruct& c : recs) {
    const int64_t p = c.position;
    if (side == 0) {
      lo = std::min(lo, std::max<int64_t>(p - c.clipLen, 0));
      hi = std::max(hi, p + c.alignedLen);
      junction = std::max(junction, c.position);
    } else {
      lo = std::min(lo, std::max<int64_t>(p - c.alignedLen, 0));
      hi = std::max(hi, p + c.clipLen);
      junction = std::min(junction, c.position);
    }
  }
  cluster.bounds.lo[side] = static_cast<uint32_t>(std::min<int64_t>(lo, UINT32_MAX));
  cluster.bounds.hi[side] = static_cast<uint32_t>(std::min<int64_t>(hi, UINT32_MAX));
  // When the leading junction is 0, lo is 0 too, and that side gives no consensus.
  if (side == 0 ? lo >= junction : junction >= hi) return;

  for (SoftClipStruct& c : recs) {
    // Brings the texts to one junction, the rightmost for side 0 and the leftmost for side 1, by
    // moving d bases from aligned to clip. For leading clips at 100 and 103, the first has d = 3,
    // so 12 clipped and 40 aligned bases become 15 and 37. This relies on the two texts being
    // adjacent in the read.
    const uint32_t d = side == 0 ? junction - c.position : c.position - junction;
    c.state = 0;
    if (d == 0) continue;
    if (d > c.alignedLen) {
      c.state = 2;
      continue;
    }
    if (side == 0) {
      c.aligned += d;
    } else {
      c.clip -= d;
    }
    c.clipLen += d;
    c.alignedLen -= d;
  }
  const uint32_t initMin = static_cast<uint32_t>(param_.init_min_read_support);
  const uint32_t minMut = static_cast<uint32_t>(param_.min_mut_len);
  if (recs.size() <= initMin) return;
  // Longest first, so a seed's clip is at least as long as those after it and can be compared with
  // them over their whole length.
  std::stable_sort(recs.begin(), recs.end(),
                   [](const SoftClipStruct& a, const SoftClipStruct& b) { return a.clipLen > b.clipLen; });
  if (recs.front().clipLen < minMut) return;

  const bool syn = param_.syn_mode != 0;
  SoftClipStruct best;
  bool found = false;
  for (size_t i = 0; i < recs.size() && recs[i].clipLen >= minMut; ++i) {
    const SoftClipStruct& seed = recs[i];
    if (seed.state != 0) continue;
    SoftClipStruct cand = seed;
    if (initMin == 0) cand.supportedClipLen = static_cast<int32_t>(cand.clipLen);
    for (size_t j = i + 1; j < recs.size(); ++j) {
      SoftClipStruct& o = recs[j];
      // Only state 2 is skipped: a clip already grouped can no longer be a seed, but it can still
      // support a later one.
      if (o.state == 2 || o.clipLen > seed.clipLen) continue;
      uint32_t m = std::min(seed.alignedLen, o.alignedLen);
      if (!syn) m = std::min(m, 25u);
      bool same;
      if (side == 0) {
        // Clips are lined up at the junction, so a shorter leading clip is held against the end of
        // the seed's clip; for trailing clips it is the beginning.
        same = std::memcmp(o.clip, seed.clip + (seed.clipLen - o.clipLen), o.clipLen) == 0 &&
               std::memcmp(o.aligned, seed.aligned, m) == 0;
      } else {
        same = std::memcmp(o.clip, seed.clip, o.clipLen) == 0 &&
               std::memcmp(o.aligned + (o.alignedLen - m), seed.aligned + (seed.alignedLen - m), m) == 0;
      }
      if (!same) continue;
      cand.support++;
      cand.mapqSum += o.mapqSum;
      o.state = 1;
      if (o.alignedLen > cand.alignedLen) {
        cand.aligned = o.aligned;
        cand.alignedLen = o.alignedLen;
      }
      // Records the clip length that initMin + 1 reads reach. With initMin 2 and agreeing clips of
      // 30, 25 and 18 bases, the third brings support to 3 and the value is 18.
      if (static_cast<uint32_t>(cand.support) == initMin + 1) cand.supportedClipLen = static_cast<int32_t>(o.clipLen);
    }
    // The strict comparison lets the earlier seed, whose clip is at least as long, win a tie.
    if (static_cast<uint32_t>(cand.support) > initMin && (!found || cand.support > best.support)) {
      best = std::move(cand);
      found = true;
    }
  }
  if (!found) return;
  best.intrusion = 0;
  consensus_.push_back(std::move(best));
}
