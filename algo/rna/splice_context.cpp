/*
 * Cuts reads at their N operations, trims piece ends that hang into a neighbouring intron, and
 * builds the records to write. splitRead walks a read's CIGAR and queues pieces and junctions in a
 * SpliceContext; takePieces later indexes the junctions, compares the overhanging bases with the
 * reference and clips; buildPieceRecord then packs a piece into a record. Until then a piece is
 * only a base range and an offset into the shared CigarStore, so the store must not be cleared,
 * nor the source reads freed, while pieces are in use. For each step the context is reset first,
 * then filled, given its reference, and emptied by takePieces.
 */
#include "algo/rna/splice_context.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "readdata/per_base_tags.h"
#include "readdata/read/bam_read.h"

namespace {

// Length sits above a 4-bit operation code, as in BAM: 30H (code 5) is 30 * 16 + 5 = 485.
constexpr uint32_t cigarWord(uint32_t op, int64_t len) { return static_cast<uint32_t>(len) << 4 | op; }
inline uint32_t opOf(uint32_t w) { return w & 0xf; }
inline int64_t lenOf(uint32_t w) { return w >> 4; }
inline bool aligns(uint32_t op) { return op == kCigarM || op == kCigarEq || op == kCigarX; }

// Hard clips are stepped over but not counted, as they have no stored bases: 5H10S40M gives 10.
int64_t leadingSoft(const uint32_t* c, int n) {
  int i = 0;
  while (i < n && opOf(c[i]) == kCigarH) ++i;
  int64_t s = 0;
  for (; i < n && opOf(c[i]) == kCigarS; ++i) s += lenOf(c[i]);
  return s;
}

int64_t trailingSoft(const uint32_t* c, int n) {
  int i = n - 1;
  while (i >= 0 && opOf(c[i]) == kCigarH) --i;
  int64_t s = 0;
  for (; i >= 0 && opOf(c[i]) == kCigarS; --i) s += lenOf(c[i]);
  return s;
}

// Total of the leading H and S operations.
int64_t leadingClips(const uint32_t* c, int n) {
  int64_t s = 0;
  for (int i = 0; i < n && (opOf(c[i]) == kCigarH || opOf(c[i]) == kCigarS); ++i) s += lenOf(c[i]);
  return s;
}

int64_t refLength(const uint32_t* c, int n) {
  int64_t s = 0;
  for (int i = 0; i < n; ++i)
    if (cigarConsumesRef(opOf(c[i]))) s += lenOf(c[i]);
  return s;
}

bool anyAligned(const uint32_t* c, int n) {
  for (int i = 0; i < n; ++i)
    if (aligns(opOf(c[i]))) return true;
  return false;
}

// Extends the aligned span by the soft clips alone, so that unclippedStart is the place of the
// first stored base: 5H10S40M at 100 spans 90 to 140.
void setUnclipped(PieceEntry& e, const CigarStore& store) {
  const uint32_t* c = pieceCigar(e.read, store);
  const int n = e.read.nCigar;
  // In a CIGAR of clips only, leadingSoft has already taken every S; adding trailingSoft would
  // count the same bases again at the other end.
  bool clipOnly = true;
  for (int i = 0; i < n && clipOnly; ++i) clipOnly = opOf(c[i]) == kCigarS || opOf(c[i]) == kCigarH;
  e.unclippedStart = e.read.pos - leadingSoft(c, n);
  e.unclippedEnd = clipOnly ? e.read.end : e.read.end + trailingSoft(c, n);
}

// Bases of the source read that a piece of offset / count may take: none for
// a read stored without bases, and never past the stored ones.
void clampBases(const Read& read, int64_t offset, int64_t count, PieceRead& out) {
  if (read.seqLen <= 0) {
    out.baseOffset = out.baseCount = 0;
    return;
  }
  // The offset is clamped first so that seqLen - offset cannot be negative, which would give
  // std::clamp an upper bound below its lower one.
  offset = std::clamp<int64_t>(offset, 0, read.seqLen);
  out.baseOffset = static_cast<int32_t>(offset);
  out.baseCount = static_cast<int32_t>(std::clamp<int64_t>(count, 0, read.seqLen - offset));
}

// Bases [from, from + count) of the packed sequence src into dst, packed from
// its first nibble.
void copyPackedBases(const uint8_t* src, int32_t from, int32_t count, uint8_t* dst) {
  const size_t bytes = static_cast<size_t>(count + 1) / 2;
  if (count <= 0) return;
  // Two bases share a byte, the first in the high nibble, so an even start keeps the byte layout
  // and can be copied whole.
  if ((from & 1) == 0) {
    std::memcpy(dst, src + from / 2, bytes);
  } else {
    // From an odd start each output byte joins the low nibble of one source byte to the high
    // nibble of the next. With from 3 and count 3, bases 3 and 4 fill dst[0] and base 5 the high
    // half of dst[1]; the odd last base is handled apart so that no byte beyond it is read.
    const uint8_t* s = src + from / 2;
    const int32_t pairs = count / 2;
    for (int32_t j = 0; j < pairs; ++j) dst[j] = static_cast<uint8_t>((s[j] & 0xf) << 4 | s[j + 1] >> 4);
    if (count & 1) dst[pairs] = static_cast<uint8_t>((s[pairs] & 0xf) << 4);
  }
  // The whole-byte copy may have brought along the base after the range; the unused nibble is
  // zeroed.
  if (count & 1) dst[bytes - 1] &= 0xf0;
}

}  // namespace

// For a piece made here the pointer goes into the store's vector, and the next add() may move it;
// finish reading before adding.
const uint32_t* pieceCigar(const PieceRead& piece, const CigarStore& store) {
  return piece.madeHere ? store.at(piece.cigarAt) : piece.source->cigar;
}

// Works in place and updates n: 10H5D3N20M becomes 18H20M with a return of 8. Only the leading
// fold is returned, since a trailing one (20M5N10H to 20M15H) leaves the start where it was. D or
// N with no H beside it stays.
int64_t normaliseClipCigar(uint32_t* c, int& n) {
  int64_t shift = 0;
  if (n > 1 && opOf(c[0]) == kCigarH) {
    int j = 1;
    int64_t h = lenOf(c[0]);
    while (j < n && (opOf(c[j]) == kCigarD || opOf(c[j]) == kCigarN)) {
      h += lenOf(c[j]);
      shift += lenOf(c[j]);
      ++j;
    }
    if (j > 1) {
      c[0] = cigarWord(kCigarH, h);
      std::memmove(c + 1, c + j, sizeof(uint32_t) * static_cast<size_t>(n - j));
      n -= j - 1;
    }
  }
  if (n > 1 && opOf(c[n - 1]) == kCigarH) {
    int j = n - 2;
    int64_t h = lenOf(c[n - 1]);
    while (j >= 0 && (opOf(c[j]) == kCigarD || opOf(c[j]) == kCigarN)) h += lenOf(c[j--]);
    if (j < n - 2) {
      c[j + 1] = cigarWord(kCigarH, h);
      n = j + 2;
    }
  }
  return shift;
}

// One walk over the whole CIGAR finds the piece's reference start and its base range. The H
// lengths are reference distances, introns included: 10M50N20M at 100 gives 10M70H at 100 and
// 60H20M at 160.
bool makeSplitPiece(Read& read, int first, int end, CigarStore& store, PieceRead& out) {
  const uint32_t* c = read.cigar;
  const int n = read.nCigar;
  if (!anyAligned(c + first, end - first)) return false;
  int64_t p = read.pos;
  int64_t offset = 0;
  int64_t count = 0;
  int64_t start = p;
  int64_t pieceEnd = p;
  for (int i = 0; i < n; ++i) {
    if (i == first) start = p;
    if (i == end) pieceEnd = p;
    const uint32_t op = opOf(c[i]);
    if (cigarConsumesRef(op)) p += lenOf(c[i]);
    // Query bases before first make up the offset, those in [first, end) the count, and later ones
    // add nothing.
    if (cigarConsumesQuery(op)) (i < first ? offset : count) += i < end ? lenOf(c[i]) : 0;
  }
  if (end >= n) pieceEnd = p;
  const int64_t alignEnd = p;

  std::vector<uint32_t>& w = store.scratch();
  w.clear();
  if (first > 0) {
    const int64_t h = leadingSoft(c, n) + (start - read.pos);
    if (h > 0) w.push_back(cigarWord(kCigarH, h));
  }
  w.insert(w.end(), c + first, c + end);
  // When the cutting N is the last operation nothing follows it, and no trailing H is added.
  if (end < n - 1) {
    const int64_t t = trailingSoft(c, n) + (alignEnd - pieceEnd);
    if (t > 0) w.push_back(cigarWord(kCigarH, t));
  }
  int count2 = static_cast<int>(w.size());
  // A deletion right after the intron disappears into the H and moves the start: for 10M50N5D20M
  // at 100, 60H5D20M becomes 65H20M and pos goes from 160 to 165. From here count2 is the valid
  // length, as w keeps its old size.
  const int64_t shift = normaliseClipCigar(w.data(), count2);
  out.source = &read;
  out.madeHere = true;
  out.nCigar = count2;
  out.pos = start + shift;
  out.end = out.pos + refLength(w.data(), count2);
  out.cigarAt = store.add(w.data(), count2);
  clampBases(read, offset, count, out);
  return true;
}

// keepStart stops at 0 even when soft clips reach below it; clipPieceToKeep knows this case and
// does not take it for a cut. seen is left alone, so an entry set up again after a clip keeps its
// arrival mark.
void initPiece(PieceEntry& e, const PieceRead& read, bool owned, const CigarStore& store) {
  e.read = read;
  e.owned = owned;
  e.readLength = read.baseCount;
  setUnclipped(e, store);
  e.keepStart = std::max<int64_t>(e.unclippedStart, 0);
  e.keepEnd = e.unclippedEnd;
}

// Overwrites the keep range set by initPiece; the clip itself waits for finishPieceClip.
void initPieceInWindow(PieceEntry& e, const PieceRead& read, int64_t windowStart, int64_t windowEnd, bool owned,
                       const CigarStore& store) {
  initPiece(e, read, owned, store);
  e.keepStart = std::max(e.unclippedStart, windowStart);
  e.keepEnd = std::min(windowEnd, e.unclippedEnd);
}

// Intersects with the present range, so repeated calls can only shrink it. Without applyNow
// several narrowings can be gathered into one cut.
void narrowPiece(PieceEntry& e, int64_t start, int64_t end, bool applyNow, CigarStore& store) {
  e.keepStart = std::max(e.keepStart, start);
  e.keepEnd = std::min(end, e.keepEnd);
  if (applyNow) finishPieceClip(e, store);
}

// After a cut the entry is set up afresh, so its extents and readLength describe the clipped piece
// and a second clip starts from those. When nothing is cut the entry stays as it is, narrowed keep
// range included.
void finishPieceClip(PieceEntry& e, CigarStore& store) {
  PieceRead clipped;
  if (!clipPieceToKeep(e, store, clipped)) return;
  initPiece(e, clipped, true, store);
}

// Turns the keep range into a window [h, k) of offsets along the piece and rebuilds the CIGAR from
// what falls inside. For 10M5D20M at 100 with keepStart 112, h is 12: the first M goes, the
// deletion adds 5 to the head clip, 2 of the 20M go, and the result is 17H18M at 117 with 12 bases
// dropped.
bool clipPieceToKeep(const PieceEntry& e, CigarStore& store, PieceRead& out) {
  const int64_t us = e.unclippedStart, ue = e.unclippedEnd;
  const bool negativeStart = us < 0 && e.keepStart == 0;
  if ((e.keepStart == us || negativeStart) && e.keepEnd == ue) return false;
  if (e.keepStart >= e.keepEnd) return false;
  const int64_t h = negativeStart ? 0 : e.keepStart - us;
  const int64_t t = ue - e.keepEnd;
  const int64_t k = e.readLength - t;
  // Nothing would be left between the cuts. A read without bases has readLength 0 and ends here
  // too.
  if (k <= h) return false;

  const uint32_t* c = pieceCigar(e.read, store);
  const int n = e.read.nCigar;
  int64_t leadH = 0, trailH = 0;
  for (int i = 0; i < n && opOf(c[i]) == kCigarH; ++i) leadH += lenOf(c[i]);
  for (int i = n - 1; i >= 0 && opOf(c[i]) == kCigarH; --i) trailH += lenOf(c[i]);

  std::vector<uint32_t>& w = store.scratch();
  w.clear();
  w.push_back(0);  // room for the leading H
  // q is the offset along the piece. removedHead counts dropped bases; headShift and tailShift
  // correct the hard clips to reference length, less for dropped insertions and more for dropped
  // deletions.
  int64_t q = 0, removedHead = 0, headShift = 0, tailShift = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t op = opOf(c[i]);
    const int64_t len = lenOf(c[i]);
    switch (op) {
      case kCigarM: case kCigarI: case kCigarN: case kCigarS: case kCigarEq: case kCigarX: {
        const int64_t from = std::max(q, h), to = std::min(q + len, k);
        if (to > from) w.push_back(cigarWord(op, to - from));
        // The parts of this operation ahead of h and from k on: a 20M at q 10 with h 12 loses 2 in
        // front.
        const int64_t before = std::max<int64_t>(0, std::min(q + len, h) - q);
        const int64_t after = std::max<int64_t>(0, q + len - std::max(q, k));
        if (op != kCigarN) removedHead += before;
        if (op == kCigarI) {
          headShift -= before;
          tailShift -= after;
        }
        q += len;
        break;
      }
      case kCigarD: case kCigarP:
        // D and P have no width in q. A deletion exactly at the head cut is kept here and folded
        // into the H by normaliseClipCigar; one exactly at the tail cut goes into tailShift.
        if (h <= q && q < k) w.push_back(c[i]);
        if (op == kCigarD && q < h) headShift += len;
        if (op == kCigarD && q >= k) tailShift += len;
        break;
      default:
        break;  // H is rebuilt below
    }
  }
  const int64_t lead = h + leadH + headShift;
  uint32_t* words = w.data();
  int count = static_cast<int>(w.size());
  if (lead > 0) {
    words[0] = cigarWord(kCigarH, lead);
  } else {
    // No leading H is needed, so the reserved first word is skipped.
    ++words;
    --count;
  }
  const int64_t trail = trailH + tailShift + t;
  if (trail > 0) {
    w.push_back(cigarWord(kCigarH, trail));
    // push_back may have moved the buffer, so the pointer is taken again.
    words = w.data() + (lead > 0 ? 0 : 1);
    ++count;
  }
  // The returned shift is not needed: pos is derived below from the leading clips, which already
  // hold anything folded in.
  normaliseClipCigar(words, count);
  // A cut that leaves no aligned base would make a mapped record aligning nothing.
  if (!anyAligned(words, count)) return false;

  int64_t pos = e.read.pos;
  // The start moves by the growth of the leading clips, not by the bases dropped. 5S20M at 100 cut
  // by 7 becomes 7H18M, so pos rises by 7 - 5 = 2; cut by 2 it becomes 2H3S20M and pos stays.
  if (removedHead > 0) pos += leadingClips(words, count) - leadingClips(c, n);
  out.source = e.read.source;
  out.madeHere = true;
  out.nCigar = count;
  out.pos = pos;
  out.end = pos + refLength(words, count);
  out.cigarAt = store.add(words, count);
  out.baseOffset = e.read.baseOffset + static_cast<int32_t>(removedHead);
  out.baseCount = static_cast<int32_t>(k - h);
  if (e.read.baseCount == 0) out.baseOffset = e.read.baseOffset, out.baseCount = 0;
  return true;
}

// Each segment is queued before the N that ends it is registered, so the piece left of an intron
// sees that junction as a later one and the piece right of it as already known. fixOverhangs
// relies on this order.
void splitRead(Read& read, int64_t windowStart, int64_t windowEnd, SpliceContext* context, CigarStore& store,
               std::vector<PieceEntry>& list) {
  auto add = [&](const PieceEntry& e) {
    if (context) {
      context->addPiece(e);
    } else {
      list.push_back(e);
    }
  };
  const uint32_t* c = read.cigar;
  const int n = read.nCigar;
  bool hasN = false;
  for (int i = 0; i < n && !hasN; ++i) hasN = opOf(c[i]) == kCigarN;
  PieceEntry entry;
  if (!hasN) {
    // Tested before anything is built, so a read outside the keep range costs only a count.
    if (context && !context->keeps(read.pos, read.end)) {
      context->countPiece();
      return;
    }
    // madeHere stays false, which later makes buildPieceRecord write the source read as it is.
    PieceRead whole;
    whole.source = &read;
    whole.nCigar = n;
    whole.pos = read.pos;
    whole.end = read.end;
    whole.baseCount = std::max(read.seqLen, 0);
    initPiece(entry, whole, false, store);
    add(entry);
    return;
  }
  PieceRead piece;
  auto addSegment = [&](int first, int end, int64_t start, int64_t stop) {
    if (context && !context->keeps(start, stop)) {
      // Counted as made when it would be; its span only shrinks when made.
      if (anyAligned(c + first, end - first)) context->countPiece();
      return;
    }
    if (!makeSplitPiece(read, first, end, store, piece)) return;
    initPiece(entry, piece, true, store);
    add(entry);
  };
  int64_t p = read.pos;
  int64_t segmentStart = p;
  int segmentFirst = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t op = opOf(c[i]);
    const int64_t len = lenOf(c[i]);
    if (op != kCigarN) {
      if (cigarConsumesRef(op)) p += len;
      continue;
    }
    if (segmentStart < windowEnd && windowStart < p) addSegment(segmentFirst, i, segmentStart, p);
    // Registered even when the segments beside it were not made, because the junction can still
    // decide the overhangs of other reads.
    if (context && p + len > windowStart && p < windowEnd) context->addJunction(p, p + len);
    p += len;
    segmentStart = p;
    segmentFirst = i + 1;
  }
  // The last segment has no N behind it to trigger its piece in the loop.
  if (segmentStart < windowEnd && windowStart < p) addSegment(segmentFirst, n, segmentStart, p);
}

// --- SpliceContext -------------------------------------------------------------

void SpliceContext::reset(int32_t maxBases, int32_t maxMismatches, const char* ref, int64_t refStart,
                          int64_t refEnd, CigarStore* store) {
  maxBases_ = maxBases;
  maxMismatches_ = maxMismatches;
  ref_ = ref;
  refStart_ = refStart;
  refEnd_ = refEnd;
  store_ = store;
  pending_.clear();
  uncounted_ = 0;
  // Back to keeping everything, so setKeepRange has to come after the reset.
  keepFrom_ = INT64_MIN;
  keepTo_ = INT64_MAX;
  registrations_.clear();
  registrationCount_ = 0;
  byStart_.clear();
  byEnd_.clear();
  indexed_ = true;
}

void SpliceContext::addPiece(const PieceEntry& entry) {
  pending_.push_back(entry);
  // Registrations numbered below this mark were known when the piece came; fixOverhangs splits its
  // candidates by it.
  pending_.back().seen = registrationCount_;
}

// Repeats are stored as well, each with its own number, and merged only by index(), which saves a
// lookup for every N operation.
void SpliceContext::addJunction(int64_t start, int64_t end) {
  registrations_.push_back(Registered{Junction{start, end}, registrationCount_++});
  indexed_ = false;
}

void SpliceContext::index() {
  if (indexed_) return;
  byStart_ = registrations_;
  std::sort(byStart_.begin(), byStart_.end(), [](const Registered& a, const Registered& b) {
    if (a.junction.start != b.junction.start) return a.junction.start < b.junction.start;
    if (a.junction.end != b.junction.end) return a.junction.end < b.junction.end;
    // std::unique keeps the first of equal elements, so this tie-break preserves the earliest
    // registration; otherwise a junction known to a piece could pass for a later one.
    return a.seq < b.seq;
  });
  byStart_.erase(std::unique(byStart_.begin(), byStart_.end(),
                             [](const Registered& a, const Registered& b) {
                               return a.junction.start == b.junction.start && a.junction.end == b.junction.end;
                             }),
                 byStart_.end());
  byEnd_.resize(byStart_.size());
  for (uint32_t i = 0; i < byEnd_.size(); ++i) byEnd_[i] = i;
  std::sort(byEnd_.begin(), byEnd_.end(),
            [this](uint32_t a, uint32_t b) { return byStart_[a].junction.end < byStart_[b].junction.end; });
  indexed_ = true;
}

size_t SpliceContext::junctionCount() {
  index();
  return byStart_.size();
}

void SpliceContext::printJunctions(FILE* out) {
  index();
  for (const Registered& r : byStart_)
    fprintf(out, "%d %d\n", static_cast<int>(r.junction.start), static_cast<int>(r.junction.end));
}

// Handles a piece with one end inside the intron and the other beyond its edge. For junction [150,
// 1000) a piece spanning 100 to 153 has a tail overhang of 3; one that covers or lies within the
// intron is left alone. Soft-clipped bases count, since the extents are the unclipped ones.
bool SpliceContext::tryClip(const Junction& j, PieceEntry& e) {
  const int64_t us = e.unclippedStart, ue = e.unclippedEnd;
  bool tail;
  int64_t overhang;
  if (us < j.start && j.start < ue && ue < j.end) {
    tail = true;
    overhang = ue - j.start;
  } else if (j.start < us && us < j.end && j.end < ue) {
    tail = false;
    overhang = j.end - us;
  } else {
    return false;
  }
  // An overhang of more than half the piece is more likely its real place than a stray end. A
  // piece without bases also stops here, before its sequence is read.
  if (overhang > e.readLength / 2 || overhang > maxBases_) return false;
  const int64_t from = tail ? ue - overhang : us;
  // The comparison needs every overhanging base covered by the loaded reference.
  if (from < refStart_ || from + overhang > refEnd_) return false;
  const char* bases = e.read.source->getSeq() + e.read.baseOffset + (tail ? e.readLength - overhang : 0);
  const char* ref = ref_ + (from - refStart_);
  int64_t mismatches = 0;
  // Stops once over the limit: the exact count no longer changes the outcome.
  for (int64_t i = 0; i < overhang && mismatches <= maxMismatches_; ++i) mismatches += bases[i] != ref[i];
  // Short overhangs are judged more strictly: with maxMismatches_ at 1, one mismatch in 3 bases is
  // tolerated (1 < 2), but one in 2 bases is not (1 < 1 fails).
  if (mismatches <= maxMismatches_ && mismatches < (overhang + 1) / 2) return false;
  if (tail) {
    e.keepEnd = std::min(e.keepEnd, j.start);
    e.keepStart = std::max<int64_t>(e.keepStart, 0);
  } else {
    e.keepStart = std::max(e.keepStart, j.end);
  }
  finishPieceClip(e, *store_);
  return true;
}

// Needs a current index. Binary searches gather the junctions with a start or an end strictly
// inside the piece; tryClip tests each again, since an earlier clip may have changed the extents.
void SpliceContext::fixOverhangs(PieceEntry& e) {
  const int64_t us = e.unclippedStart, ue = e.unclippedEnd;
  candidates_.clear();
  auto startAbove = std::upper_bound(byStart_.begin(), byStart_.end(), us,
                                     [](int64_t v, const Registered& r) { return v < r.junction.start; });
  for (auto it = startAbove; it != byStart_.end() && it->junction.start < ue; ++it)
    candidates_.push_back(static_cast<uint32_t>(it - byStart_.begin()));
  auto endAbove = std::upper_bound(byEnd_.begin(), byEnd_.end(), us,
                                   [this](int64_t v, uint32_t i) { return v < byStart_[i].junction.end; });
  for (auto it = endAbove; it != byEnd_.end() && byStart_[*it].junction.end < ue; ++it) candidates_.push_back(*it);
  if (candidates_.empty()) return;
  // Index order in byStart_ is (start, end) order, and sorting brings together a junction found by
  // both searches so that it is tried once.
  std::sort(candidates_.begin(), candidates_.end());
  candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
  // Junctions known when the piece came, in (start, end) order; then the
  // later ones in the order they were registered.
  const uint32_t seen = e.seen;
  size_t later = 0;
  for (uint32_t i : candidates_) {
    if (byStart_[i].seq < seen) {
      tryClip(byStart_[i].junction, e);
    } else {
      // Compacts in place: later never passes the element being read.
      candidates_[later++] = i;
    }
  }
  candidates_.resize(later);
  std::sort(candidates_.begin(), candidates_.end(),
            [this](uint32_t a, uint32_t b) { return byStart_[a].seq < byStart_[b].seq; });
  for (uint32_t i : candidates_) tryClip(byStart_[i].junction, e);
}

void SpliceContext::takePieces(std::vector<PieceEntry>& list, int64_t from, int64_t to) {
  index();
  size_t kept = 0;
  for (PieceEntry& e : pending_) {
    // A piece of zero reference length counts as one position, as in keeps().
    const int64_t end = e.read.end == e.read.pos ? e.read.end + 1 : e.read.end;
    // Pieces outside the range are dropped from the queue for good, before any base is compared.
    if (e.read.pos >= to || end <= from) continue;
    if (!byStart_.empty()) fixOverhangs(e);
    pending_[kept++] = e;
  }
  pending_.resize(kept);
  if (list.empty()) {
    // The buffers trade places, so that neither is copied nor regrown.
    list.swap(pending_);
  } else {
    list.insert(list.end(), pending_.begin(), pending_.end());
  }
  pending_.clear();
}

// --- Records -------------------------------------------------------------------

int buildPieceRecord(const PieceRead& piece, const CigarStore& store, BamRecord* out, BamRecord* scratch) {
  Read* read = piece.source;
  if (!piece.madeHere) return read->toRecord(out);
  const BamRecord* src;
  // Exact type test: cheaper than a dynamic cast once per written piece.
  if (typeid(*read) == typeid(BAMRead)) {
    // Borrows the read's own record, so scratch is used only for other read types. out must be a
    // different record from the source, which is still read while out is filled.
    src = &static_cast<BAMRead*>(read)->record();
  } else {
    if (read->toRecord(scratch) != 0) return -1;
    src = scratch;
  }
  const int32_t count = src->l_qseq > 0 ? piece.baseCount : 0;
  // An upper bound: the tags are counted at full size although cutting can shrink them. Three
  // bases take 2 bytes of sequence and 3 of quality.
  const int64_t needed = int64_t{src->l_qname} + 4 * int64_t{piece.nCigar} + (count + 1) / 2 + count + src->l_aux;
  if (!bam1_reserve(out, needed)) return -1;
  // Copies the fixed fields first; those that depend on the piece or are held by the read are then
  // overwritten.
  std::memcpy(out, src, kBamCoreSize);
  out->tid = read->tid;
  out->mtid = read->mtid;
  out->flag = read->flag;
  out->pos = static_cast<int32_t>(piece.pos);
  out->n_cigar = static_cast<uint32_t>(piece.nCigar);
  out->l_qseq = count;
  // The bin follows from the span, so the source's value would mislead index lookups for the
  // piece.
  out->bin = bamReg2bin(static_cast<uint32_t>(piece.pos), static_cast<uint32_t>(piece.end)) & 0xffff;
  out->end = static_cast<int32_t>(piece.end);
  uint8_t* p = out->data;
  // The variable part must follow the BAM order: name, CIGAR, sequence, qualities, tags.
  std::memcpy(p, src->data, src->l_qname);
  p += src->l_qname;
  std::memcpy(p, store.at(piece.cigarAt), 4 * static_cast<size_t>(piece.nCigar));
  p += 4 * piece.nCigar;
  copyPackedBases(bam1_seq(src), piece.baseOffset, count, p);
  p += (count + 1) / 2;
  if (count > 0) std::memcpy(p, bam1_qual(src) + piece.baseOffset, static_cast<size_t>(count));
  p += count;
  const size_t aux = cutPerBaseTags(bam1_aux(src), static_cast<size_t>(src->l_aux), src->l_qseq, piece.baseOffset,
                                    count, "NMMDPG", p);
  out->l_aux = static_cast<int32_t>(aux);
  // Uses the tag bytes really written, not the size reserved.
  out->data_len = static_cast<int32_t>(p - out->data + static_cast<int64_t>(aux));
  return 0;
}
