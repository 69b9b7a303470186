/*
 * Cuts reads down to the part inside a reference region and links the clips of overlapping mates
 * so that shared bases can be given lower qualities. Each builder turns region bounds into a query
 * range by walking the CIGAR, and the one that trims by quality maps the trimmed ends back to the
 * reference. The collect functions build clips for a list of reads and sort them, and the linking
 * functions then store pointers between clips. Linked clips must therefore stay where they are:
 * sorting or growing their vector afterwards would leave mate pointing at the wrong clip.
 */
#include "readdata/read/read_clip.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "base/cstr_hash.h"
#include "readdata/sam_header.h"

namespace {

bool isMatch(uint32_t op) { return op == kCigarM || op == kCigarEq || op == kCigarX; }
bool isRefOnly(uint32_t op) { return op == kCigarD || op == kCigarN; }

int leadingSoftClip(const Read& r) {
  int n = 0;
  for (int i = 0; i < r.nCigar; ++i) {
    const uint32_t op = r.cigarOp(i);
    if (op == kCigarH) continue;
    if (op != kCigarS) break;
    n += static_cast<int>(r.cigarLen(i));
  }
  return n;
}

int trailingSoftClip(const Read& r) {
  int n = 0;
  for (int i = r.nCigar - 1; i >= 0; --i) {
    const uint32_t op = r.cigarOp(i);
    if (op == kCigarH) continue;
    if (op != kCigarS) break;
    n += static_cast<int>(r.cigarLen(i));
  }
  return n;
}

// The state where a walk over the CIGAR stopped: operation index, its
// reference start and the query position at its start.
struct WalkPoint {
  int op = 0;
  uint32_t ref = 0;
  int64_t query = 0;
};

// Query offset of reference position target, walking from at (an insertion
// exactly at target included); at ends on the operation where it stopped.
int64_t walkToStart(const Read& r, WalkPoint& at, uint32_t target) {
  // The caller gets at back on the operation where the walk stopped, so that walkToEnd can go on
  // from there without rescanning the CIGAR.
  int64_t dist = int64_t{target} - at.ref;
  for (; at.op < r.nCigar; ++at.op) {
    const uint32_t op = r.cigarOp(at.op);
    const int64_t len = r.cigarLen(at.op);
    if (isMatch(op)) {
      if (dist < len) return at.query + dist;
      dist -= len;
      at.query += len;
      at.ref += static_cast<uint32_t>(len);
    } else if (op == kCigarI) {
      // For 10M2I10M at 100 and target 110 this returns 10, the first inserted base, so a clip
      // starting there keeps the insertion.
      if (dist == 0) return at.query;
      at.query += len;
    } else if (isRefOnly(op)) {
      // Inside a deletion or skip the query offset is that of the next base. The clip builders
      // then move the reference start past a deletion, using at.
      if (dist < len) return at.query;
      dist -= len;
      at.ref += static_cast<uint32_t>(len);
    } else if (op == kCigarS) {
      at.query += len;
    }
  }
  return at.query + dist;
}

// Query end of reference position target from at (insertions and soft clips
// right after it included), and the reference end after the deletion rules.
int64_t walkToEnd(const Read& r, WalkPoint at, uint32_t target, uint32_t& refEnd) {
  // at is a copy here, so the caller's walk point does not move.
  int64_t dist = int64_t{target} - at.ref;
  refEnd = target;
  int prevOp = -1;
  int64_t prevLen = 0;
  for (; at.op < r.nCigar; ++at.op) {
    const uint32_t op = r.cigarOp(at.op);
    const int64_t len = r.cigarLen(at.op);
    if (isMatch(op)) {
      // Breaks instead of returning, so that the check for a deletion right before the target
      // still runs.
      if (dist < len) break;
      dist -= len;
      at.query += len;
      at.ref += static_cast<uint32_t>(len);
    } else if (isRefOnly(op)) {
      if (dist < len) {
        if (op == kCigarD && dist > 0) refEnd = at.ref;  // inside a deletion: end before it
        return at.query;
      }
      dist -= len;
      at.ref += static_cast<uint32_t>(len);
    } else if (op == kCigarI || op == kCigarS) {
      at.query += len;
    }
    prevOp = static_cast<int>(op);
    prevLen = len;
  }
  // A range ending exactly where a deletion ends is pulled back in front of it: for 10M3D10M at
  // 100 and target 113, refEnd becomes 110 and the query end is 10.
  if (prevOp == kCigarD && dist == 0) refEnd = static_cast<uint32_t>(target - prevLen);
  return at.query + dist;
}

// Reference start of query offset q: inside M at its position, inside I or S
// at the operation's reference position; D and N stepped over.
uint32_t refOfQueryStart(const Read& r, uint32_t alignedStart, int64_t q) {
  uint32_t ref = alignedStart;
  int64_t pos = 0;
  for (int i = 0; i < r.nCigar; ++i) {
    const uint32_t op = r.cigarOp(i);
    const int64_t len = r.cigarLen(i);
    if (isMatch(op)) {
      // For 5S10M2D10M at 100, offset 15 is not below 5 + 10, so the walk steps over the deletion
      // and returns 112, the position of the base that starts the range.
      if (q < pos + len) return ref + static_cast<uint32_t>(q - pos);
      pos += len;
      ref += static_cast<uint32_t>(len);
    } else if (op == kCigarI || op == kCigarS) {
      if (q < pos + len) return ref;
      pos += len;
    } else if (isRefOnly(op)) {
      ref += static_cast<uint32_t>(len);
    }
  }
  return ref;
}

// Reference end of a query range ending (exclusive) at q: inside M after its
// last base, inside I or S at the operation's reference position; a D is
// stepped over unless the range ends right before it.
uint32_t refOfQueryEnd(const Read& r, uint32_t alignedStart, int64_t q) {
  uint32_t ref = alignedStart;
  int64_t rest = q;
  for (int i = 0; i < r.nCigar; ++i) {
    const uint32_t op = r.cigarOp(i);
    const int64_t len = r.cigarLen(i);
    if (isMatch(op)) {
      if (rest < len) return ref + static_cast<uint32_t>(rest);
      rest -= len;
      ref += static_cast<uint32_t>(len);
    } else if (op == kCigarI || op == kCigarS) {
      if (rest < len) return ref;
      rest -= len;
    } else if (op == kCigarD) {
      // For 5S10M2D10M at 100, an exclusive end of 15 leaves rest at 0 here and returns 110. The
      // same offset as a start gives 112, so a deletion at a border stays outside the range on
      // either side.
      if (rest == 0) return ref;
      ref += static_cast<uint32_t>(len);
    } else if (op == kCigarN) {
      ref += static_cast<uint32_t>(len);
    }
  }
  return ref;
}

// The query extent of the CIGAR; the clip builders refuse reads whose CIGAR
// runs past their bases (malformed) instead of reading beyond them.
bool cigarFitsRead(const Read& r) {
  // Summed in 64 bits, because the lengths come from the CIGAR unchecked.
  int64_t q = 0;
  for (int i = 0; i < r.nCigar; ++i)
    if (cigarConsumesQuery(r.cigarOp(i))) q += r.cigarLen(i);
  return q <= r.seqLen;
}

// Decides whether isize and mpos can be used to cut off bases beyond the fragment. The read must
// be paired, with both mates mapped, on opposite strands, and with positions consistent with mates
// that face each other.
bool passesAdaptorTest(const Read& r) {
  if (r.isize == 0) return false;
  if ((r.flag & 0x1) == 0 || (r.flag & 0x4) || (r.flag & 0x8)) return false;
  if (((r.flag & 0x10) != 0) == ((r.flag & 0x20) != 0)) return false;
  if (r.flag & 0x10) return r.end > r.mpos + 1;
  return int64_t{static_cast<int32_t>(r.mpos)} + r.isize >= int64_t{static_cast<int32_t>(r.pos)};
}

void setClip(ReadClip& out, Read& read, int64_t qs, int64_t qe, uint32_t refStart, uint32_t refEnd) {
  out.read = &read;
  out.queryStart = static_cast<int32_t>(qs);
  out.queryEnd = static_cast<int32_t>(qe);
  out.refStart = refStart;
  out.refEnd = refEnd;
  // Clears a link left over from an earlier use of out; a null mate is what makes the quality
  // getters skip the caps.
  out.mate = nullptr;
}

// The caps have no effect until a mate is linked, and the linking functions overwrite them. A
// capIndel above 221 leaves the indel qualities uncapped.
void setDefaults(ReadClip& out, uint32_t spanStart, uint32_t spanEnd) {
  out.overlapOffset = 0;
  out.overlapLength = 0;
  out.spanStart = spanStart;
  out.spanEnd = spanEnd;
  out.capAgree = 20;
  out.capDisagree = 0;
  out.capIndel = 255;
}

// i counts from the start of the overlap, and the same i is used on both reads, so the two are
// compared base by base without regard to indels inside the overlap.
uint8_t capFor(const ReadClip& clip, int32_t i) {
  const ReadClip& m = *clip.mate;
  const char* own = clip.read->getSeq();
  const char* other = m.read->getSeq();
  const int32_t p = clip.queryStart + clip.overlapOffset + i;
  const int32_t q = m.queryStart + m.overlapOffset + i;
  // Without letters to compare, or where the mate has no base at that offset, the bases count as
  // agreeing.
  if (!own || !other || q < 0 || q >= m.read->seqLen) return clip.capAgree;
  return own[p] == other[q] ? clip.capAgree : clip.capDisagree;
}

// The part of the overlap that lies inside the clip, as [from, to) offsets
// from queryStart; links made from odd ranges must not reach outside it.
void overlapInside(const ReadClip& clip, int32_t& from, int32_t& to) {
  // An offset of -3 with length 10 in a clip of 20 gives [0, 7). The result may be empty with to
  // below from, so callers must loop with i < to.
  from = std::max(clip.overlapOffset, 0);
  to = std::min(clip.overlapOffset + clip.overlapLength, clip.length());
  to = std::min(to, clip.read->seqLen - clip.queryStart);
}

// Returns the read's own text when nothing is capped and otherwise buffer, which needs room for
// clip.length() characters. The result is not NUL-terminated by this function.
const char* indelQuals(char* buffer, const ReadClip& clip, const char* text) {
  const int32_t n = clip.length();
  if (text) {
    text += clip.queryStart;
  } else {
    std::memset(buffer, 'N', static_cast<size_t>(std::max(n, 0)));
    text = buffer;
  }
  if (!clip.mate || clip.capIndel > 221) return text;
  if (text != buffer) std::memcpy(buffer, text, static_cast<size_t>(std::max(n, 0)));
  // The text is phred+33, so a cap of 30 is compared as the character '?'.
  const char cap = static_cast<char>(clip.capIndel + 33);
  int32_t from = 0, to = 0;
  overlapInside(clip, from, to);
  for (int32_t i = from; i < to; ++i) buffer[i] = std::min(buffer[i], cap);
  return buffer;
}

}  // namespace

// Returns a pointer into the read's qualities when there is no mate. Otherwise the caps are
// applied in buffer, which must hold clip.length() bytes, and the read's own values stay
// unchanged.
const uint8_t* ReadClip::getQuals(uint8_t* buffer, const ReadClip& clip) {
  const uint8_t* quals = clip.read->getQual() + clip.queryStart;
  if (!clip.mate) return quals;
  std::memcpy(buffer, quals, static_cast<size_t>(std::max(clip.length(), 0)));
  int32_t from = 0, to = 0;
  overlapInside(clip, from, to);
  for (int32_t i = from; i < to; ++i)
    buffer[i] = std::min(buffer[i], capFor(clip, i - clip.overlapOffset));
  return buffer;
}

// p is a position in the whole read, not in the clip, so it is compared with queryStart +
// overlapOffset.
uint8_t ReadClip::getQual(const ReadClip& clip, int32_t p) {
  const uint8_t q = clip.read->getQual()[p];
  if (!clip.mate) return q;
  const int32_t first = clip.queryStart + clip.overlapOffset;
  if (p < first || p >= first + clip.overlapLength) return q;
  return std::min(q, capFor(clip, p - first));
}

const char* ReadClip::getInsQuals(char* buffer, const ReadClip& clip) {
  return indelQuals(buffer, clip, clip.read->getBI());
}

const char* ReadClip::getDelQuals(char* buffer, const ReadClip& clip) {
  return indelQuals(buffer, clip, clip.read->getBD());
}

// Clips without regard to base quality. A region that starts at or before the read takes the
// leading soft clip, and one that reaches the read's end takes the trailing clip.
bool makeSimpleReadClip(Read& read, uint32_t start, uint32_t end, ReadClip& out) {
  const uint32_t ws = std::max(start, read.pos);
  const uint32_t we = std::min(end, read.end);
  if (ws >= we || !cigarFitsRead(read)) return false;
  WalkPoint at;
  at.ref = read.pos;
  int64_t qs = start <= read.pos ? 0 : walkToStart(read, at, ws);
  uint32_t refStart = ws;
  // A start inside a deletion moves to the first base after it: for 10M3D10M at 100 and start 111,
  // qs is 10 and refStart 113.
  if (at.op < read.nCigar && read.cigarOp(at.op) == kCigarD) refStart = at.ref + read.cigarLen(at.op);
  if (refStart >= we) return false;
  uint32_t refEnd = we;
  const int64_t qe = walkToEnd(read, at, we, refEnd);
  // Equal ends pass, so a clip may have no query bases.
  if (qe > read.seqLen || qe < qs) return false;
  setClip(out, read, qs, qe, refStart, refEnd);
  setDefaults(out, read.pos, read.end);
  return true;
}

// Works in coordinates where soft clips are laid out on the reference beside the alignment: uStart
// and uEnd are the read's bounds with clips, alignedStart and alignedEnd those without. The region
// is mapped to the query, then both ends are pulled in to the bases of good quality. Qualities
// equal to minQual are kept.
bool makeReadClip(Read& read, uint32_t start, uint32_t end, int minQual, ReadClip& out, int options) {
  if (!cigarFitsRead(read)) return false;
  const uint8_t* quals = read.getQual();
  // The first and one past the last base of good quality, searched from
  // each end: most reads have both at their ends, and callers ask for a
  // read's clip once per region it touches.
  int64_t firstGood = 0;
  while (firstGood < read.seqLen && quals[firstGood] < minQual) ++firstGood;
  // Also covers a read without bases. Past this point a good base exists, so the backward search
  // must stop at it.
  if (firstGood == read.seqLen) return false;
  int64_t lastGood = read.seqLen;
  while (quals[lastGood - 1] < minQual) --lastGood;
  const int lead = leadingSoftClip(read);
  int64_t uStart = int64_t{read.pos} - lead;
  // Clipped bases that would lie before reference position 0 are excluded: pos 4 with 10S gives
  // uStart -6, so the first 6 bases are dropped.
  if (uStart < 0) {
    firstGood = std::max<int64_t>(firstGood, -uStart);
    uStart = 0;
  }
  int64_t uEnd = int64_t{read.end} + trailingSoftClip(read);
  int64_t alignedStart = read.pos, alignedEnd = read.end;
  // All good bases lie in the leading soft clip, ahead of the alignment, so the read is shifted
  // right until they end at pos. For 20S30M at 100 with good bases in the first 8, uStart is 80
  // and d is 12, so they end at 100.
  if (!(options & kClipNoShift) && uStart + lastGood < read.pos) {
    const int64_t d = int64_t{read.pos} - uStart - lastGood;
    alignedStart += d;
    alignedEnd += d;
    uStart += d;
    uEnd += d;
  }
  const bool adaptor = (options & kClipAdaptor) && passesAdaptorTest(read);
  int64_t spanStart = uStart, spanEnd = uEnd;
  // With kClipAdaptor, a read that fails the adaptor test loses its soft clips as well.
  if ((options & kClipAlignedOnly) || ((options & kClipAdaptor) && !adaptor)) {
    spanStart = alignedStart;
    spanEnd = alignedEnd;
  }
  if (adaptor) {
    // A reverse read is cut where its mate starts, a forward read at the fragment length counted
    // from its span start.
    if (read.flag & 0x10) {
      spanStart = std::max<int64_t>(spanStart, read.mpos);
    } else {
      spanEnd = std::min<int64_t>(spanEnd, spanStart + std::abs(int64_t{read.isize}));
    }
  }
  const int64_t ws = std::max<int64_t>(spanStart, start);
  const int64_t we = std::min<int64_t>(spanEnd, end);
  if (ws >= we) return false;

  const int64_t seqLen = read.seqLen;
  const uint32_t aStart = static_cast<uint32_t>(alignedStart);
  WalkPoint at;
  at.ref = aStart;
  int64_t qs;
  int64_t refStart = ws;
  // Three cases: in the leading clip the offset counts from uStart, in the trailing clip it counts
  // back from uEnd, and in between the CIGAR is walked. With 50 bases and uEnd 150, position 145
  // in the trailing clip is offset 45.
  if (ws <= alignedStart) {
    qs = ws - uStart;
  } else if (ws >= alignedEnd) {
    qs = seqLen - uEnd + ws;
  } else {
    qs = walkToStart(read, at, static_cast<uint32_t>(ws));
    if (at.op < read.nCigar && read.cigarOp(at.op) == kCigarD) refStart = at.ref + read.cigarLen(at.op);
  }
  // The quality trim moves the query start, so the reference start is recomputed with the same
  // three cases. at may stay behind, since walkToEnd measures from at's own reference and query
  // positions.
  if (qs < firstGood) {
    qs = firstGood;
    if (uStart + firstGood <= alignedStart) {
      refStart = uStart + firstGood;
    } else if (uEnd + firstGood - seqLen >= alignedEnd) {
      refStart = uEnd + firstGood - seqLen;
    } else {
      refStart = refOfQueryStart(read, aStart, firstGood);
    }
  }
  if (refStart >= we) return false;

  int64_t qe;
  int64_t refEnd = we;
  if (we <= alignedStart) {
    qe = we - uStart;
  } else if (we >= alignedEnd) {
    qe = seqLen - uEnd + we;
  } else {
    uint32_t e = 0;
    qe = walkToEnd(read, at, static_cast<uint32_t>(we), e);
    refEnd = e;
  }
  // As at the start: pulling the query end in to lastGood needs a new reference end.
  if (qe > lastGood) {
    qe = lastGood;
    if (uStart + lastGood <= alignedStart) {
      refEnd = uStart + lastGood;
    } else if (uEnd + lastGood - seqLen >= alignedEnd) {
      refEnd = uEnd + lastGood - seqLen;
    } else {
      refEnd = refOfQueryEnd(read, aStart, lastGood);
    }
  }
  if (qe <= qs || qs < 0 || qe > seqLen) return false;
  setClip(out, read, qs, qe, static_cast<uint32_t>(refStart), static_cast<uint32_t>(refEnd));
  // The span holds the aligned bounds after any shift. linkMateClips uses it to tell soft clips
  // from aligned bases.
  setDefaults(out, aStart, static_cast<uint32_t>(alignedEnd));
  return true;
}

// Selects the query range for the region, trims it by quality, and keeps soft clips only when an
// aligned end lies near site. The reference range stored in out is then widened by distance on
// both sides, so it is larger than the bases kept.
bool makeReadClipInRegion(Read& read, uint32_t start, uint32_t end, uint32_t site, int32_t distance, int minQual,
                          ReadClip& out) {
  if (!cigarFitsRead(read) || read.seqLen <= 0) return false;
  const int lead = leadingSoftClip(read);
  const int trail = trailingSoftClip(read);
  const int64_t seqLen = read.seqLen;
  const int64_t trueStart = int64_t{read.pos} - lead;  // may lie before 0
  int64_t spanStart = std::max<int64_t>(trueStart, 0);
  int64_t spanEnd = int64_t{read.end} + trail;
  // firstOff and lastOff are the query offsets that match spanStart and spanEnd, and must be moved
  // together with them.
  int64_t firstOff = spanStart - trueStart;
  int64_t lastOff = seqLen;
  if (passesAdaptorTest(read)) {
    if (!(read.flag & 0x10)) {
      // For 50M10S at 100 with isize 40, spanEnd goes from 160 to 140 and lastOff from 60 to 40.
      // The cut is at most read.end, so the trailing soft clip goes too.
      const int64_t cut = std::min<int64_t>(read.end, int64_t{read.pos} + std::abs(int64_t{read.isize}));
      lastOff -= spanEnd - cut;
      spanEnd = cut;
    } else if (read.pos < read.mpos) {
      firstOff += int64_t{read.mpos} - spanStart;
      spanStart = read.mpos;
    }
  }
  if (lastOff <= firstOff) return false;

  // Region to query range, counted along the query from the span start.
  int64_t qEnd = lastOff;
  // An end within one base of spanStart, or at or beyond the span, leaves the whole span in place.
  // The offset counts one base per position, without regard to indels.
  if (!(end <= spanStart + 1 || end >= spanStart + (lastOff - firstOff))) qEnd = int64_t{end} - spanStart + firstOff;
  const int64_t qEndRef = spanStart + (qEnd - firstOff);
  int64_t qStart = firstOff;
  if (!(start <= spanStart + 1 || start >= qEndRef)) {
    if (start < read.pos) {
      qStart = int64_t{start} - trueStart;
    } else {
      WalkPoint at;
      at.ref = read.pos;
      int64_t dist = int64_t{start} - read.pos;
      qStart = -1;
      // Unlike walkToStart, this loop passes an insertion located exactly at start: for 10M2I10M
      // at 100 and start 110 the result is 12, not 10.
      for (; at.op < read.nCigar && qStart < 0; ++at.op) {
        const uint32_t op = read.cigarOp(at.op);
        const int64_t len = read.cigarLen(at.op);
        if (isMatch(op)) {
          if (dist < len) qStart = at.query + dist;
          dist -= len;
          at.query += len;
        } else if (isRefOnly(op)) {
          if (dist < len) qStart = at.query;  // the base after the deletion
          dist -= len;
        } else if (op == kCigarI || op == kCigarS) {
          at.query += len;
        }
      }
      if (qStart < 0) qStart = at.query + dist;
    }
    // qEnd lies above firstOff in both cases, so the clamp bounds are in order.
    qStart = std::clamp(qStart, firstOff, qEnd);
  }

  const uint8_t* quals = read.getQual();
  int64_t tStart = -1, tEnd = -1;
  for (int64_t i = qStart; i < qEnd; ++i) {
    // A base must exceed minQual here, whereas makeReadClip accepts an equal value. Poor bases
    // between the first and the last good one stay in the range.
    if (quals[i] <= minQual) continue;
    if (tStart < 0) tStart = i;
    tEnd = i + 1;
  }
  if (tStart < 0) return false;

  // Soft-clip-inclusive bounds S and aligned-only bounds A of the trimmed range.
  auto refWithClips = [&](int64_t q, bool isEnd) -> int64_t {
    // An exclusive end may equal lead and still belongs to the leading clip, while a start at lead
    // is the first base after it. With pos 100 and 5S, start offset 2 maps to 97 and end offset 5
    // to 100.
    if (isEnd ? q <= lead : q < lead) return trueStart + q;
    if (trail > 0 && (isEnd ? q > seqLen - trail : q >= seqLen - trail))
      return int64_t{read.end} + (q - (seqLen - trail));
    return isEnd ? refOfQueryEnd(read, read.pos, q) : refOfQueryStart(read, read.pos, q);
  };
  const int64_t sStart = std::max<int64_t>(refWithClips(tStart, false), 0);
  const int64_t sEnd = refWithClips(tEnd, true);
  // Clamping the offsets to the unclipped bases gives the bounds the range would have without its
  // soft clips.
  int64_t aStart = refOfQueryStart(read, read.pos, std::clamp<int64_t>(tStart, lead, seqLen - trail));
  int64_t aEnd = refOfQueryEnd(read, read.pos, std::clamp<int64_t>(tEnd, lead, seqLen - trail));
  // The good bases all lie in a soft clip. Away from site this empties the range: with 10S at 100
  // and good bases [0, 5), sStart is 90 and all others 95, so qs and qe both become 5 and the read
  // is refused.
  if (aEnd <= aStart) aStart = aEnd = sEnd;

  const int64_t s = site, dist = std::abs(int64_t{distance});
  // With site 100 and distance 10, an aligned start from 90 to 101 or an aligned end from 101 to
  // 111 counts as near.
  const bool near = (s - distance <= aStart && aStart <= s + 1) || (s < aEnd && aEnd <= s + 1 + distance);
  int64_t refStart, refEnd, qs = tStart, qe = tEnd;
  if (near) {
    refStart = sStart;
    refEnd = sEnd;
  } else {
    // Drops the soft-clipped bases from the query range by the amount the reference bounds moved.
    qs += aStart - sStart;
    qe -= sEnd - aEnd;
    refStart = aStart;
    refEnd = aEnd;
  }
  if (qe <= qs) return false;
  const bool startsWithIns = read.nCigar > 0 && read.cigarOp(0) == kCigarI;
  const bool endsWithIns = read.nCigar > 0 && read.cigarOp(read.nCigar - 1) == kCigarI;
  int64_t clipStart = std::max<int64_t>(0, refStart - dist);
  // An insertion at the very edge takes no reference positions, so its length is added to the
  // margin on that side.
  if (sStart == read.pos && startsWithIns) clipStart = std::max<int64_t>(0, clipStart - read.cigarLen(0));
  int64_t clipEnd = refEnd + dist;
  if (sEnd == read.end && endsWithIns) clipEnd += read.cigarLen(read.nCigar - 1);
  setClip(out, read, qs, qe, static_cast<uint32_t>(clipStart), static_cast<uint32_t>(clipEnd));
  return true;
}

// Links two clips whose reference ranges overlap and returns false, changing neither, when they do
// not. The overlap begins at the second clip's first base, so the work lies in finding the
// matching offset in the first clip.
bool linkMateClips(ReadClip& a, ReadClip& b, uint8_t capAgree, uint8_t capDisagree, uint8_t capIndel) {
  if (b.refStart >= a.refEnd || b.refEnd <= a.refStart) return false;
  ReadClip& first = b.refStart < a.refStart ? b : a;
  ReadClip& second = &first == &a ? b : a;
  int64_t offset;
  if (second.refStart == first.refStart) {
    offset = 0;
  } else if (second.refStart <= first.spanStart) {
    offset = int64_t{second.refStart} - first.refStart;
  } else if (second.refStart >= first.spanEnd) {
    offset = int64_t{second.refStart} - first.refEnd + first.length();
  } else {
    WalkPoint at;
    at.ref = first.spanStart;
    int64_t dist = int64_t{second.refStart} - first.spanStart;
    int64_t q = -1;
    const Read& r = *first.read;
    for (; at.op < r.nCigar && q < 0; ++at.op) {
      const uint32_t op = r.cigarOp(at.op);
      const int64_t len = r.cigarLen(at.op);
      if (isMatch(op)) {
        if (dist < len) q = at.query + dist;
        dist -= len;
        at.query += len;
      } else if (isRefOnly(op)) {
        if (dist < len) q = at.query;
        dist -= len;
      } else if (op == kCigarI || op == kCigarS) {
        at.query += len;
      }
    }
    if (q < 0) q = at.query + dist;
    // The walk counts from the read's first base, but overlapOffset counts from the clip's.
    offset = q - first.queryStart;
  }
  const int64_t length = std::min<int64_t>(first.length() - offset, second.length());
  first.mate = &second;
  first.overlapOffset = static_cast<int32_t>(offset);
  first.overlapLength = static_cast<int32_t>(length);
  second.mate = &first;
  second.overlapOffset = 0;
  second.overlapLength = static_cast<int32_t>(length);
  for (ReadClip* c : {&first, &second}) {
    c->capAgree = capAgree;
    c->capDisagree = capDisagree;
    c->capIndel = capIndel;
  }
  return true;
}

// Aligns the two reads themselves from the first reference position they share, and reduces the
// result to the bases inside both clips. The clips' own reference ranges are not used, so they may
// be unset.
bool linkOverlappingClips(ReadClip& a, ReadClip& b, uint8_t capAgree, uint8_t capDisagree, uint8_t capIndel) {
  const Read& ra = *a.read;
  const Read& rb = *b.read;
  if (ra.pos >= rb.end || rb.pos >= ra.end) return false;
  const uint32_t common = std::max(ra.pos, rb.pos);
  int sa = 0, ea = 0, sb = 0, eb = 0;
  if (!getAlignment(ra, common, ra.end, sa, ea) || !getAlignment(rb, common, rb.end, sb, eb)) return false;
  // getAlignment includes the trailing soft clip when the window reaches the read's end; those
  // bases are not part of the aligned overlap.
  if (ea == ra.seqLen) ea -= trailingSoftClip(ra);
  if (eb == rb.seqLen) eb -= trailingSoftClip(rb);
  // If either clip starts later than the shared position, both sides skip the same number of bases
  // to stay in step. With sa 4, a.queryStart 10 and both b values 0, sa becomes 10 and sb 6.
  const int shortfall = std::max({a.queryStart - sa, b.queryStart - sb, 0});
  sa += shortfall;
  sb += shortfall;
  const int length = std::min(std::min(ea, a.queryEnd) - sa, std::min(eb, b.queryEnd) - sb);
  if (length <= 0) return false;
  a.overlapOffset = sa - a.queryStart;
  b.overlapOffset = sb - b.queryStart;
  a.overlapLength = b.overlapLength = length;
  a.mate = &b;
  b.mate = &a;
  for (ReadClip* c : {&a, &b}) {
    c->capAgree = capAgree;
    c->capDisagree = capDisagree;
    c->capIndel = capIndel;
  }
  return true;
}

// The tie-break by read keeps the order independent of the list's order, except among reads that
// compareReads calls equal.
bool readClipLess(const ReadClip& a, const ReadClip& b) {
  if (a.refStart != b.refStart) return a.refStart < b.refStart;
  return compareReads(*a.read, *b.read) < 0;
}

void collectSimpleReadClips(uint32_t start, uint32_t end, const std::list<Read*>& reads, std::vector<ReadClip>& out) {
  out.clear();
  out.reserve(reads.size());
  ReadClip clip{};
  for (Read* r : reads)
    if (makeSimpleReadClip(*r, start, end, clip)) out.push_back(clip);
  std::sort(out.begin(), out.end(), readClipLess);
}

void collectReadClips(uint32_t start, uint32_t end, int minQual, const std::list<Read*>& reads,
                      std::vector<ReadClip>& out, int options) {
  out.clear();
  out.reserve(reads.size());
  ReadClip clip{};
  for (Read* r : reads)
    if (makeReadClip(*r, start, end, minQual, clip, options)) out.push_back(clip);
  std::sort(out.begin(), out.end(), readClipLess);
}

// The sample index is multiplied by a large constant so that small indexes reach the high bits
// before being combined with the name hash.
size_t MateKeyHash::operator()(const MateKey& k) const noexcept {
  return CStrHash()(k.name) ^ static_cast<size_t>(static_cast<uint32_t>(k.sample)) * 0x9e3779b97f4a7c15ull;
}

// Including the sample keeps reads of the same name in different samples apart; reads without a
// read group share sample -1.
MateKey mateKey(const Read& read) {
  return MateKey{read.name, read.readGroup != nullptr ? read.readGroup->sampleIndex : -1};
}

void findMateClips(uint32_t start, uint32_t end, const std::list<Read*>& reads, std::vector<ReadClip>& clips,
                   std::vector<int>& partners) {
  collectSimpleReadClips(start, end, reads, clips);
  mateIndexes(clips, partners);
}

// partners runs parallel to clips, with -1 for no partner. The first clip of a key stays in the
// table, so with three clips of one key, 1 and 2 both point at 0 while 0 points at 2.
void mateIndexes(const std::vector<ReadClip>& clips, std::vector<int>& partners) {
  partners.assign(clips.size(), -1);
  std::unordered_map<MateKey, int, MateKeyHash> seen;
  for (size_t i = 0; i < clips.size(); ++i) {
    const MateKey key = mateKey(*clips[i].read);
    auto it = seen.find(key);
    if (it == seen.end()) {
      seen.emplace(key, static_cast<int>(i));
      continue;
    }
    partners[i] = it->second;
    partners[static_cast<size_t>(it->second)] = static_cast<int>(i);
  }
}

// Run this after clips has been sorted, since the links point into it.
void markOverlappingMates(std::vector<ReadClip>& clips, uint8_t capAgree, uint8_t capDisagree, uint8_t capIndel) {
  std::unordered_map<MateKey, size_t, MateKeyHash> waiting;
  for (size_t i = 0; i < clips.size(); ++i) {
    const Read& r = *clips[i].read;
    if (r.mpos == 0xFFFFFFFFu || r.mpos >= clips[i].refEnd) continue;
    const MateKey key = mateKey(r);
    auto it = waiting.find(key);
    if (it == waiting.end()) {
      waiting.emplace(key, i);
      continue;
    }
    linkMateClips(clips[it->second], clips[i], capAgree, capDisagree, capIndel);
    // The entry goes whether or not the link succeeded, so a third clip of the same key starts
    // waiting afresh.
    waiting.erase(it);
  }
}

// For each mate whose partner has a clip, adds a clip of the whole mate to out and links the two.
// The links point both ways between clips and out, so neither vector may be reallocated or
// reordered while they are in use.
void makePairedReadClips(std::vector<ReadClip>& clips, const std::list<Read*>& reads, std::vector<ReadClip>& out,
                         uint8_t capAgree, uint8_t capDisagree, uint8_t capIndel) {
  std::unordered_map<const Read*, size_t> clipOf;
  for (size_t i = 0; i < clips.size(); ++i) clipOf.emplace(clips[i].read, i);
  std::vector<Read*> candidates;
  for (Read* r : reads)
    if (r->mpos != 0xFFFFFFFFu && r->mpos < r->end) candidates.push_back(r);
  // By name, then sample: mates end up next to each other.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Read* a, const Read* b) {
    const int d = std::strcmp(a->name, b->name);
    return d != 0 ? d < 0 : mateKey(*a).sample < mateKey(*b).sample;
  });
  // Every link points into out, so it must never reallocate while it fills.
  out.reserve(out.size() + std::max(clips.size(), 2 * candidates.size()));
  auto pairUp = [&](Read* r, Read* m) {
    auto it = clipOf.find(r);
    if (it == clipOf.end()) return;
    ReadClip whole{};
    // The reference bounds stay 0, because linkOverlappingClips works from the reads' positions
    // and the query ranges.
    setClip(whole, *m, 0, m->seqLen, 0, 0);
    whole.spanStart = m->pos;
    whole.spanEnd = m->end;
    out.push_back(whole);
    // If the reads do not overlap, the new clip stays in out without a mate.
    linkOverlappingClips(clips[it->second], out.back(), capAgree, capDisagree, capIndel);
  };
  // Neighbours are compared without skipping past a pair, so three reads of one key form two
  // pairs. Each step adds at most two clips, which the space reserved above covers.
  for (size_t k = 0; k + 1 < candidates.size(); ++k) {
    if (!(mateKey(*candidates[k]) == mateKey(*candidates[k + 1]))) continue;
    pairUp(candidates[k], candidates[k + 1]);
    pairUp(candidates[k + 1], candidates[k]);
  }
}
