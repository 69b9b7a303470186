// The support check of the consensus clips and the data lines of a step.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>

#include "algo/sv/tnsv_evidence.h"
#include "base/coop/thread_coop.h"
#include "algo/annotator/read_support.h"
#include "base/string_util.h"
#include "readdata/fa_handle.h"
#include "readdata/read/read.h"
#include "readdata/sam_header.h"

namespace {

// An aligned block of a read: reference start and end, query start and end.
struct Block {
  uint32_t refStart = 0, refEnd = 0, queryStart = 0, queryEnd = 0;
};

// The read's aligned blocks as the support check needs them: the first, the
// last and the one holding reference position target (held false when none does).
bool alignedBlocks(const Read& r, uint32_t target, Block& first, Block& last, Block& holding, bool& held) {
  uint32_t from, to;
  // The walk is held to this window, so blocks past the fragment's end count neither as first or
  // last nor as holding.
  tnsvReadWindow(r, from, to);
  CigarWalk w;
  cigarWalkInit(r, w, from, to, kCigarKindMatch | kCigarKindIns | kCigarKindDel | kCigarKindSoft | kCigarKindOther);
  bool any = false;
  held = false;
  while (cigarWalkNext(r, w)) {
    if (w.kind == kCigarKindOther) {
      const char* at = std::strchr(kCigarLetters, static_cast<int>(w.opLetter));
      fprintf(stderr, "Unrecognized cigar operator: %d\n", at != nullptr ? static_cast<int>(at - kCigarLetters) : -1);
      continue;
    }
    if (w.kind != kCigarKindMatch) continue;
    const Block b{w.refStart, w.refEnd, w.queryStart, w.queryEnd};
    if (!any) first = b;
    last = b;
    any = true;
    if (!held && b.refStart <= target && target < b.refEnd) {
      holding = b;
      held = true;
    }
  }
  return any;
}

// How far the read reproduces the consensus's clipped sequence across its
// junction: k when all k comparable bases agree, -m when the m bases nearest
// the junction agree and the next does not, 0 otherwise.
int32_t junctionMatch(const SoftClipStruct& c, const char* bases, uint32_t len, const Block& holding, bool held,
                      bool tumor) {
  if (!held) return 0;
  const uint32_t p = c.position;
  uint32_t k, m = 0;
  if (c.side == 0) {
    // q is the query index of the first aligned base, and the loop compares outward from bases[q -
    // 1] and the clip's last base. With a block at reference 100 and query 10, p = 105 gives q =
    // 15, so a 20-base clip has k = 15 comparable bases. Fifteen agreeing return 15; four agreeing
    // before a mismatch return -4.
    const uint32_t q = holding.queryStart + (p - holding.refStart);
    if (q < 1 || q >= len) return 0;
    // A tumor read must also carry the consensus's aligned side.
    if (tumor && std::memcmp(bases + q, c.aligned, std::min(c.alignedLen, len - q)) != 0) return 0;
    k = std::min(c.clipLen, q);
    while (m < k && bases[q - 1 - m] == c.clip[c.clipLen - 1 - m]) ++m;
  } else {
    // Goes through p - 1, the last aligned base, because p itself may equal the block's refEnd. q
    // is then the first query base past the junction, and a read that ends there has nothing to
    // compare.
    const uint32_t q = holding.queryStart + (p - 1 - holding.refStart) + 1;
    if (q == 0 || q >= len) return 0;
    const uint32_t j = std::min(q, c.alignedLen);
    if (tumor && std::memcmp(bases + q - j, c.aligned + c.alignedLen - j, j) != 0) return 0;
    k = std::min(c.clipLen, len - q);
    while (m < k && bases[q + m] == c.clip[m]) ++m;
  }
  return m == k ? static_cast<int32_t>(k) : -static_cast<int32_t>(m);
}

}  // namespace

void checkClipSupport(const std::vector<Read*>& candidates, SoftClipStruct& c, const ClipBounds& bounds,
                      uint32_t minMutLen, int32_t tumorId, bool synMode) {
  // Set before the early return, so a consensus with empty bounds still counts as checked and
  // stays eligible in writeDataLines.
  c.state = 1;
  const uint32_t lo = bounds.lo[c.side];
  const uint32_t hi = bounds.hi[c.side];
  if (hi <= lo) return;

  // The junction text of the seed read: clipped bases next to the junction
  // and as many bases on the aligned side.
  const char* seed = c.read->getSeq();
  const uint32_t seedLen = static_cast<uint32_t>(std::max(c.read->seqLen, 0));
  const uint32_t clipStart = static_cast<uint32_t>(c.clip - seed);
  const uint32_t clipEnd = clipStart + c.clipLen;
  const uint32_t kc = std::min(c.clipLen, minMutLen);
  // c.aligned may point into another read, since buildConsensus keeps the longest aligned text of
  // a group. The junction text is therefore cut from the seed's own bases, and ka is capped by
  // what the seed has on that side. With minMutLen 10, a 30-base clip and enough aligned bases, it
  // is the 10 + 10 bases around the junction.
  const uint32_t ka = std::min({c.alignedLen, kc, c.side == 0 ? seedLen - clipEnd : clipStart});
  const char* text = c.side == 0 ? seed + clipEnd - kc : seed + clipStart - ka;
  const uint32_t textLen = kc + ka;
  // The aligned base next to the junction. For side 1 at position 0 the subtraction wraps, which
  // is why held is cleared in the loop.
  const uint32_t target = c.side == 0 ? c.position : c.position - 1;

  for (Read* r : candidates) {
    if (!(lo <= r->end && r->pos <= hi)) continue;
    Block first, last, holding;
    bool held = false;
    if (!alignedBlocks(*r, target, first, last, holding, held)) continue;
    if (c.side == 1 && c.position == 0) held = false;
    const bool tumor = readSampleNumber(*r) == tumorId;
    const char* bases = r->getSeq();
    const uint32_t len = static_cast<uint32_t>(std::max(r->seqLen, 0));
    int32_t o = 0;
    // Reads of other samples are searched whole, so the junction text counts wherever it lies in
    // the read and however the read was aligned. The textLen test is needed because memmem finds
    // an empty text in any read.
    if (!tumor && textLen > 0 && memmem(bases, len, text, textLen) != nullptr) {
      o = static_cast<int32_t>(kc);
    } else {
      o = junctionMatch(c, bases, len, holding, held, tumor);
    }
    if (tumor) {
      // A tumor read adds support only when all comparable bases agree, even if that is a single
      // base; a partial match counts as intrusion instead.
      if (o > 0) {
        c.support++;
        c.mapqSum += r->mapq;
      } else if (o < 0) {
        c.histogram[static_cast<uint32_t>(-o)]++;
      }
      continue;
    }
    if (o == 0) continue;
    const uint32_t u = static_cast<uint32_t>(o < 0 ? -o : o);
    if (synMode) {
      const bool clippedHere = c.side == 0 ? first.refStart == c.position && first.queryStart > minMutLen
                                           : last.refEnd == c.position && len - last.queryEnd > minMutLen;
      // One such read is enough to reject. The zeroed support also lowers the cluster total that
      // writeDataLines holds against min_read_support, so the cluster's other side may fall with
      // it.
      if (u >= minMutLen || int64_t{u} >= c.supportedClipLen || clippedHere) {
        c.state = 2;
        c.support = 0;
        return;
      }
    }
    c.histogram[u]++;
  }
}

// Adds up the reads from the longest length down. With lengths 12, 8 and 3 seen 1, 1 and 4 times,
// threshold 2 and support 10, the total reaches 2 at length 8, which is returned. With support 1,
// the first read already passes 0.8 and the result is 12.
uint32_t intrusionLength(const SoftClipStruct& c, int32_t threshold) {
  int64_t total = 0;
  for (auto it = c.histogram.rbegin(); it != c.histogram.rend(); ++it) {
    total += it->second;
    if (total >= threshold || static_cast<double>(total) >= 0.8 * c.support) return it->first;
  }
  return 0;
}

void TnsvEvidence::checkSupport() {
  const uint32_t minMut = static_cast<uint32_t>(param_.min_mut_len);
  const bool syn = param_.syn_mode != 0;
  const size_t n = consensus_.size();
  if (n > 100 && pool_ != nullptr) {
    // Decoded here, once: the checks run at once and share the reads.
    for (Read* r : candidates_) r->getSeq();
    std::vector<std::future<void>> tasks;
    tasks.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      // The entries of consensusCluster_ are keys of clusters_, so find succeeds, and the map is
      // not changed while the tasks hold pointers into it.
      const ClipBounds* bounds = &clusters_.find(consensusCluster_[i])->second.bounds;
      SoftClipStruct* c = &consensus_[i];
      tasks.push_back(pool_->submit([this, c, bounds, minMut, syn] {
        checkClipSupport(candidates_, *c, *bounds, minMut, tumorId_, syn);
      }));
    }
    // Every task writes into consensus_: all are waited for before an error leaves.
    for (std::future<void>& t : tasks) {
      pool_->runTasks(0);
      t.wait();
    }
    for (std::future<void>& t : tasks) t.get();
    return;
  }
  for (size_t i = 0; i < n; ++i)
    checkClipSupport(candidates_, consensus_[i], clusters_.find(consensusCluster_[i])->second.bounds, minMut,
                     tumorId_, syn);
}

void TnsvEvidence::shiftOffN(const TnsvStep& step, const SoftClipStruct& c, DataLine& line) {
  // At most alignedLen - 1 bases are skipped, so ref keeps at least one base; the caller ensures
  // alignedLen is 2 or more, without which this could reach 0 or wrap.
  const uint32_t most = c.alignedLen - 1;
  const char* seed = c.read->getSeq();
  const uint32_t seedLen = static_cast<uint32_t>(std::max(c.read->seqLen, 0));
  const uint32_t clipStart = static_cast<uint32_t>(c.clip - seed);
  refBases_.resize(most);
  if (c.side == 0) {
    const int got = reference_->getSequence(step.contig, line.start, line.start + most, refBases_.data());
    uint32_t i = 0;
    while (got > 0 && i < static_cast<uint32_t>(got) && refBases_[i] == 'N') ++i;
    if (i == 0) return;
    // Skipped bases move from ref to alt. With start 500, 50 aligned and 20 clipped bases and
    // three N in the reference, start becomes 503, refLen 47 and altLen 23, if the seed has three
    // bases after its clip.
    line.start += i;
    line.ref += i;
    line.refLen -= i;
    line.altLen += std::min(i, seedLen - (clipStart + c.clipLen));
  } else {
    if (line.start == 0) return;
    const uint32_t from = line.start > most ? line.start - most : 0;
    const int got = reference_->getSequence(step.contig, from, line.start, refBases_.data());
    uint32_t k = 0;
    while (got > 0 && k < static_cast<uint32_t>(got) && refBases_[static_cast<size_t>(got) - 1 - k] == 'N') ++k;
    if (k == 0) return;
    line.start -= k;
    line.refLen -= k;
    // alt points into the seed's bases, so it can move back no further than their beginning.
    const uint32_t gained = std::min(k, clipStart);
    line.alt -= gained;
    line.altLen += gained;
  }
}

void TnsvEvidence::writeDataLines(const TnsvStep& step, std::string& dataLines) {
  lines_.clear();
  const uint32_t minMut = static_cast<uint32_t>(param_.min_mut_len);
  const int32_t threshold = param_.SVIntrusionThres_set ? param_.SVIntrusionThres : 1;
  for (size_t first = 0; first < consensus_.size();) {
    size_t end = first;
    int64_t support = 0;
    // Consensuses of one cluster are adjacent, because collectClips appends them cluster by
    // cluster. In syn mode both sides pass or fail on their summed support.
    while (end < consensus_.size() && consensusCluster_[end] == consensusCluster_[first])
      support += consensus_[end++].support;
    if (param_.syn_mode != 0 && support <= static_cast<uint32_t>(param_.min_read_support)) {
      first = end;
      continue;
    }
    for (; first < end; ++first) {
      SoftClipStruct& c = consensus_[first];
      const uint32_t intrusion = intrusionLength(c, threshold);
      c.intrusion = static_cast<int32_t>(intrusion);
      // The clip must keep minMut bases beyond the intrusion. With minMut 10, a 14-base clip and
      // intrusion 5 pass the first two length tests (5 < 10, 5 < 11.2) but fail the third, as 14 <
      // 15.
      if (c.state != 1 || intrusion >= minMut || intrusion >= 0.8 * c.clipLen ||
          uint64_t{c.clipLen} < uint64_t{intrusion} + minMut || intrusion > c.position)
        continue;
      DataLine line{c.position, c.side == 0 ? 'L' : 'R', c.aligned, c.alignedLen, c.clip, c.clipLen,
                    static_cast<uint32_t>(c.support), static_cast<uint32_t>(c.mapqSum), 0};
      if (reference_ != nullptr && c.alignedLen >= 2) shiftOffN(step, c, line);
      // Taken after shiftOffN, so the depth belongs to the start that is written. A trailing
      // junction can equal fetchEnd, one past the last depth position, hence the clamp.
      const uint32_t at = std::clamp(line.start, step.fetchStart, step.fetchEnd - 1);
      line.rd = static_cast<uint32_t>(depth_[at - step.fetchStart]);
      lines_.push_back(line);
    }
  }
  // Stable, "L" before "R" at one start: a step's lines never depend on the sort.
  std::stable_sort(lines_.begin(), lines_.end(), [](const DataLine& a, const DataLine& b) {
    return a.start != b.start ? a.start < b.start : a.type < b.type;
  });
  // The texts are slices of read bases with no terminator of their own, so their lengths must go
  // with them.
  for (const DataLine& l : lines_)
    appendPrintf(dataLines, "%s\t%u\t*\t*\t*\t*\t*\t%s=%u;%s=%u;%s=%c;%s=%.*s;%s=%.*s;%s=%u;%s=%u\n", step.contig,
               l.start + 1, kTnsvKeyEnd, l.start + 2, kTnsvKeyRct, l.rct, kTnsvKeyType, l.type, kTnsvKeyRef,
               static_cast<int>(l.refLen), l.ref, kTnsvKeyAlt, static_cast<int>(l.altLen), l.alt, kTnsvKeyTmapq,
               l.tmapq, kTnsvKeyRd, l.rd);
}
