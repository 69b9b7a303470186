/*
 * Moves an aligned read into and out of a BAM record and works out what its CIGAR says: clip
 * lengths, unclipped ends, the blocks inside a reference window and the query range beneath one.
 * setFromRecord points the read into the record's data, and toRecord writes it back through the
 * virtual getSeq and getQual, so a derived read can supply its bases on demand. A block walk keeps
 * its state in a CigarWalk, which cigarWalkInit must fill before cigarWalkNext is called in a
 * loop. The pairing functions splice list nodes instead of copying reads, so the iterators in
 * their waiting tables stay valid.
 */
#include "readdata/read/read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/cigar_text.h"
#include "base/cstr_hash.h"
#include "readdata/sam_header.h"

namespace {

bool isMatchOp(uint32_t op) { return op == kCigarM || op == kCigarEq || op == kCigarX; }

// A hard clip maps to 0, which matches no kindMask, so a walk steps over it without delivering it.
uint32_t walkKind(uint32_t op) {
  switch (op) {
    case kCigarM: case kCigarEq: case kCigarX: return kCigarKindMatch;
    case kCigarI: return kCigarKindIns;
    case kCigarD: return kCigarKindDel;
    case kCigarS: return kCigarKindSoft;
    case kCigarH: return 0;
    default: return kCigarKindOther;
  }
}

// A hard clip that follows a block is reported as kCigarKindOther, because a nextKind of 0 already
// means that no operation follows.
uint32_t walkNextKind(uint32_t op) { return op == kCigarH ? kCigarKindOther : walkKind(op); }

// Null for a tid outside the contig list, such as the -1 of an unplaced read, and for a read
// without a read group or header.
const char* nameOfContig(const ReadGroupRecord* rg, int32_t tid) {
  if (!rg || !rg->header || tid < 0 || static_cast<size_t>(tid) >= rg->header->contigs.size()) return nullptr;
  return rg->header->contigs[static_cast<size_t>(tid)].name;
}

}  // namespace

Read::~Read() = default;

const char* Read::getSeq() { return seq; }
uint8_t* Read::getQual() { return qual; }
const char* Read::getBI() { return nullptr; }
const char* Read::getBD() { return nullptr; }
void Read::addBIBD() {}

int Read::toRecord(BamRecord* record) {
  // The terminating NUL is part of the name stored in a BAM record, hence the + 1.
  const int lQname = static_cast<int>(std::strlen(name)) + 1;
  // More operations than the record's 16-bit count holds: a placeholder
  // "<seqLen>S<reference length>N" and the real CIGAR in a CG:B,I tag.
  const bool longCigar = nCigar > 0xffff;
  const int32_t written = longCigar ? 2 : nCigar;
  // The tag value is one element type byte, a 4-byte count and 4 bytes per operation: 70,000
  // operations take 280,005 bytes.
  const int64_t cgLen = longCigar ? 5 + 4 * int64_t{nCigar} : 0;
  const int64_t dataLen = int64_t{lQname} + 4 * int64_t{written} + (seqLen + 1) / 2 + seqLen;
  // The extra 3 bytes are the CG tag's two letters and its type. BAM holds the name length in 8
  // bits, hence the limit of 255, and the sizes are summed in 64 bits so that the comparison with
  // INT32_MAX cannot wrap.
  if (lQname > 255 || nCigar < 0 || dataLen + 3 + cgLen > INT32_MAX || !bam1_reserve(record, dataLen + 3 + cgLen))
    return -1;
  record->tid = tid;
  record->pos = static_cast<int32_t>(pos);
  record->mtid = mtid;
  record->mpos = static_cast<int32_t>(mpos);
  record->isize = isize;
  record->mapq = mapq;
  record->flag = flag;
  record->bin = bamReg2bin(pos, end) & 0xffff;
  record->l_qname = static_cast<uint32_t>(lQname);
  record->n_cigar = static_cast<uint32_t>(written);
  record->l_qseq = seqLen;
  // The lengths first describe a record without tags; CG is appended only after the fixed parts
  // are in place.
  record->l_aux = 0;
  record->data_len = static_cast<int32_t>(dataLen);
  std::memcpy(record->data, name, static_cast<size_t>(lQname));
  if (longCigar) {
    // The placeholder keeps both extents of the read: 10,000 bases over 12,000 reference positions
    // become 10000S12000N, so the query length and the reference end can still be computed from
    // it.
    const uint32_t placeholder[2] = {static_cast<uint32_t>(seqLen) << 4 | kCigarS, (end - pos) << 4 | kCigarN};
    std::memcpy(bam1_cigar_bytes(record), placeholder, sizeof placeholder);
  } else if (nCigar) {
    std::memcpy(bam1_cigar_bytes(record), cigar, 4 * static_cast<size_t>(nCigar));
  }
  // Asked through the virtual method, because seq may be null in a read that decodes its bases on
  // demand.
  const char* letters = getSeq();
  if (letters) {
    bam1_set_seq(record, letters, false);
  } else {
    // Each byte packs two bases, and 0xff is the 4-bit code 15 twice, which is N in BAM.
    std::memset(bam1_seq(record), 0xff, static_cast<size_t>(seqLen + 1) / 2);
  }
  const uint8_t* quals = getQual();
  if (quals) {
    std::memcpy(bam1_qual(record), quals, static_cast<size_t>(seqLen));
  } else {
    // Qualities of 0xff are how BAM marks them as absent.
    std::memset(bam1_qual(record), 0xff, static_cast<size_t>(seqLen));
  }
  // setFromRecord takes a non-zero end as it stands, so storing it saves a later scan of the
  // CIGAR.
  record->end = static_cast<int32_t>(end);
  if (longCigar) {
    std::vector<uint8_t> value(static_cast<size_t>(cgLen));
    value[0] = 'I';
    const uint32_t count = static_cast<uint32_t>(nCigar);
    std::memcpy(value.data() + 1, &count, 4);
    std::memcpy(value.data() + 5, cigar, 4 * static_cast<size_t>(nCigar));
    // A failure here returns -1 after the record's earlier contents have already been overwritten.
    if (bam1_aux_append(record, "CG", 'B', static_cast<int>(cgLen), value.data()) != 0) return -1;
  }
  return 0;
}

// name, cigar and qual point into the record's data. readGroup must be set before the call, since
// the extra flag bits depend on it.
void Read::setFromRecord(const BamRecord* record) {
  tid = record->tid;
  pos = static_cast<uint32_t>(record->pos);
  mtid = record->mtid;
  mpos = static_cast<uint32_t>(record->mpos);
  mapq = static_cast<uint8_t>(record->mapq);
  flag = static_cast<uint16_t>(record->flag);
  isize = record->isize;
  // An end of 0 means not computed yet. It is then derived from the CIGAR, or taken as one base
  // past pos when there is none.
  if (record->end != 0) {
    end = static_cast<uint32_t>(record->end);
  } else if (record->n_cigar == 0) {
    end = pos + 1;
  } else {
    end = static_cast<uint32_t>(bam1_ref_end(record, bam1_cigar(record)));
  }
  uint32_t extra = flagExtraBits(record);
  // The value 2 becomes 0x20000 in flagWord(), so a mask can drop reads that have no read group or
  // that end beyond their contig.
  if (!readGroup) {
    extra |= 2;
  } else if (readGroup->header && tid >= 0 &&
             static_cast<size_t>(tid) < readGroup->header->contigs.size() &&
             end > readGroup->header->contigs[static_cast<size_t>(tid)].end) {
    extra |= 2;
  }
  extraFlags = static_cast<uint8_t>(extra);
  seqLen = record->l_qseq;
  nCigar = static_cast<int32_t>(record->n_cigar);
  name = bam1_qname(record);
  cigar = bam1_cigar(record);
  qual = bam1_qual(record);
  // The record holds packed bases, so there are no letters to point at; getSeq returns null unless
  // a derived class decodes them.
  seq = nullptr;
}

// With pos 100 and 5H10S90M the result is 90; with pos 4 and 10S it is 0, because the subtraction
// would wrap below zero.
uint32_t Read::unclippedStart() const {
  uint64_t clip = 0;
  for (int i = 0; i < nCigar; ++i) {
    uint32_t op = cigarOp(i);
    if (op == kCigarH) continue;
    if (op != kCigarS) break;
    clip += cigarLen(i);
  }
  return clip > pos ? 0 : pos - static_cast<uint32_t>(clip);
}

uint32_t Read::unclippedEnd() const {
  uint32_t r = end;
  for (int i = nCigar - 1; i >= 0; --i) {
    uint32_t op = cigarOp(i);
    if (op == kCigarH) continue;
    if (op != kCigarS) break;
    r += cigarLen(i);
  }
  return r;
}

// The two ends are scanned independently, so a CIGAR of soft clips alone counts at both: 50S gives
// leading 50 and trailing 50.
void Read::getSoftClips(int& leading, int& trailing) const {
  leading = trailing = 0;
  for (int i = 0; i < nCigar; ++i) {
    uint32_t op = cigarOp(i);
    if (op == kCigarH) continue;
    if (op != kCigarS) break;
    leading += static_cast<int>(cigarLen(i));
  }
  for (int i = nCigar - 1; i >= 0; --i) {
    uint32_t op = cigarOp(i);
    if (op == kCigarH) continue;
    if (op != kCigarS) break;
    trailing += static_cast<int>(cigarLen(i));
  }
}

void Read::getHardClips(int& leading, int& trailing) const {
  leading = nCigar > 0 && cigarOp(0) == kCigarH ? static_cast<int>(cigarLen(0)) : 0;
  // Requiring a second operation keeps a lone hard clip, already counted as leading, from being
  // counted again.
  trailing = nCigar > 1 && cigarOp(nCigar - 1) == kCigarH ? static_cast<int>(cigarLen(nCigar - 1)) : 0;
}

// Both counts stay 0 when the read has no qualities.
void Read::countHighQualSoftClips(int& leading, int& trailing, int minQual) {
  int lead = 0, trail = 0;
  getSoftClips(lead, trail);
  leading = trailing = 0;
  const uint8_t* q = getQual();
  if (!q) return;
  // A malformed read may clip more bases than it has.
  lead = std::min(lead, seqLen);
  trail = std::min(trail, seqLen);
  for (int i = 0; i < lead; ++i) leading += q[i] >= minQual;
  for (int i = seqLen - trail; i < seqLen; ++i) trailing += q[i] >= minQual;
}

std::string Read::cigarString() const { return cigarOpsToText(static_cast<size_t>(nCigar), cigar); }

std::string Read::flagString() const {
  char buf[32];
  return flagToLetters(flagWord(), buf);
}

const char* Read::contigName() const { return nameOfContig(readGroup, tid); }
const char* Read::mateContigName() const { return nameOfContig(readGroup, mtid); }

// Cuts the window to the read's extent and sets refEnd to the read's start, from which the first
// step takes its refStart.
void cigarWalkInit(const Read& read, CigarWalk& walk, uint32_t start, uint32_t end, uint32_t kindMask) {
  walk = CigarWalk{};
  walk.winStart = std::max(start, read.pos);
  walk.winEnd = std::min(end, read.end);
  walk.refEnd = read.pos;
  walk.kindMask = kindMask;
}

bool cigarWalkNext(const Read& read, CigarWalk& w) {
  const uint32_t n = static_cast<uint32_t>(read.nCigar);
  if (w.nextOp >= n) return false;
  // Equality lets the walk go on after a block that ends exactly at winEnd, so an insertion
  // sitting there is still delivered.
  while (w.refEnd <= w.winEnd) {
    // prevKind is the kind of the operation just before, whether or not kindMask asked for it.
    w.prevKind = w.kind;
    w.nextKind = 0;
    w.refStart = w.refEnd;
    w.queryStart = w.queryEnd;
    const uint32_t op = read.cigarOp(static_cast<int>(w.nextOp));
    const uint32_t len = read.cigarLen(static_cast<int>(w.nextOp));
    ++w.nextOp;
    w.opLetter = static_cast<uint32_t>(cigarOpLetter(op));
    const bool usesRef = cigarConsumesRef(op);
    if (usesRef) w.refEnd += len;
    if (cigarConsumesQuery(op)) w.queryEnd += len;
    w.kind = walkKind(op);
    // A reference-consuming block that ends exactly at winStart has no base in the window and is
    // passed over; an insertion at winStart is kept.
    if ((w.kind & w.kindMask) && w.refEnd >= w.winStart && (!usesRef || w.refEnd != w.winStart)) {
      const bool hasQuery = w.queryStart < w.queryEnd;
      // For 50M at 100 and the window [120, 130), the cut here moves refStart to 120 and
      // queryStart to 20, and the next one sets refEnd to 130 and queryEnd to 30. A deletion has
      // no query range to shift.
      if (w.refStart < w.winStart) {
        if (hasQuery) w.queryStart += w.winStart - w.refStart;
        w.prevKind = w.kind;
        w.refStart = w.winStart;
      }
      if (w.refEnd > w.winEnd) {
        if (hasQuery) w.queryEnd -= w.refEnd - w.winEnd;
        w.refEnd = w.winEnd;
        w.nextKind = w.kind;
        // Ends the walk: refEnd was just pulled back to winEnd, so the loop condition alone would
        // let later operations through at a wrong position.
        w.nextOp = n;
      } else if (w.nextOp < n) {
        w.nextKind = walkNextKind(read.cigarOp(static_cast<int>(w.nextOp)));
      }
      // Insertions and soft clips have an empty reference range, so for them the query range
      // decides.
      if (w.refStart < w.refEnd) return true;
      return static_cast<int32_t>(w.queryStart) < static_cast<int32_t>(w.queryEnd);
    }
    if (w.nextOp >= n) return false;
  }
  return false;
}

// Two passes share one walk: the first finds the query start, the second goes on from the same
// operation to the end. For 10M5D10M at 100 and the window [105, 120) the result is [5, 15).
bool getAlignment(const Read& read, uint32_t start, uint32_t end, int& queryStart, int& queryEnd) {
  if (read.pos >= end || read.end <= start) return false;
  const uint32_t winStart = std::max(start, read.pos);
  const uint32_t winEnd = std::min(end, read.end);
  const int n = read.nCigar;
  int64_t q = 0;          // query position at the start of operation i
  uint32_t opRef = read.pos;  // reference position at the start of operation i
  int64_t off = winStart - read.pos;
  int i = 0;
  int64_t qs = -1;
  for (; i < n && qs < 0; ++i) {
    const uint32_t op = read.cigarOp(i);
    const int64_t len = read.cigarLen(i);
    if (isMatchOp(op) || op == kCigarD || op == kCigarN) {
      if (off < len) {
        qs = isMatchOp(op) ? q + off : q;
        // Leaves i, q and opRef at the start of this operation, because the second loop must
        // examine it again when the window also ends inside it.
        break;
      }
      // When the window starts right after this operation, off becomes 0 and a following insertion
      // still adds to q, which leaves it out of the range.
      off -= len;
      opRef += static_cast<uint32_t>(len);
      if (isMatchOp(op)) q += len;
    } else if (op == kCigarI || op == kCigarS) {
      q += len;
    }
  }
  if (qs < 0) qs = q + off;
  // Measured from the start of operation i, not from the window start, to match q.
  int64_t off2 = winEnd - opRef;
  int64_t qe = -1;
  for (; i < n; ++i) {
    const uint32_t op = read.cigarOp(i);
    const int64_t len = read.cigarLen(i);
    if (isMatchOp(op) || op == kCigarD || op == kCigarN) {
      // A distance of 0 does not stop at an insertion or soft clip, so one right after the window
      // end is counted in. A window reaching the read's end therefore takes the trailing soft clip
      // too.
      if (off2 < len) {
        qe = isMatchOp(op) ? q + off2 : q;
        break;
      }
      off2 -= len;
      if (isMatchOp(op)) q += len;
    } else if (op == kCigarI || op == kCigarS) {
      q += len;
    }
  }
  if (qe < 0) qe = q + off2;
  // A CIGAR that runs past the read's bases: malformed, not ours to abort on.
  if (qe > read.seqLen) return false;
  queryStart = static_cast<int>(qs);
  queryEnd = static_cast<int>(qe);
  return true;
}

int compareReads(const Read& a, const Read& b) {
  int d = (a.flag & 0x10) - (b.flag & 0x10);
  if (d) return d;
  d = std::strcmp(a.name, b.name);
  if (d) return d;
  // Differences are taken in 64 bits, so widely separated values cannot overflow and flip the
  // order.
  auto sign = [](int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
  if (int64_t v = int64_t{a.flag} - b.flag) return sign(v);
  if (int64_t v = int64_t{a.mapq} - b.mapq) return sign(v);
  if (int64_t v = int64_t{a.mtid} - b.mtid) return sign(v);
  // Compared as signed, so the unset mate position 0xFFFFFFFF counts as -1 and sorts before real
  // positions.
  if (int64_t v = int64_t{static_cast<int32_t>(a.mpos)} - static_cast<int32_t>(b.mpos)) return sign(v);
  return sign(int64_t{a.isize} - b.isize);
}

namespace {

using ReadIter = std::list<Read*>::iterator;

// Walks list; take(read) says whether the read takes part, pairs(waiting,
// read) whether it pairs with the waiting read of its name (else it waits in
// its place).
template <class Take, class Pairs>
void extractPairs(std::list<Read*>& list, std::list<Read*>& out, Take take, Pairs pairs) {
  // The keys are the reads' own name pointers, so the reads must stay alive during the walk.
  CStrHashMap<ReadIter> waiting;
  for (auto it = list.begin(); it != list.end();) {
    Read* r = *it;
    if (!take(*r)) {
      ++it;
      continue;
    }
    auto found = waiting.find(r->name);
    if (found == waiting.end()) {
      waiting.emplace(r->name, it);
      ++it;
      continue;
    }
    ReadIter first = found->second;
    if (!pairs(**first, *r)) {
      waiting.erase(found);
      waiting.emplace(r->name, it);
      ++it;
      continue;
    }
    waiting.erase(found);
    // Taken before the splices: afterwards it belongs to out, and advancing it would walk the
    // wrong list.
    ReadIter next = std::next(it);
    out.splice(out.end(), list, first);
    out.splice(out.end(), list, it);
    it = next;
  }
}

}  // namespace

// A read takes part only if it has a mate position and the mate starts before the read ends;
// pairing is then by name alone.
void extractOverlappingMates(std::list<Read*>& list, std::list<Read*>& out) {
  extractPairs(
      list, out, [](const Read& r) { return r.mpos != 0xFFFFFFFFu && r.mpos < r.end; },
      [](const Read&, const Read&) { return true; });
}

void extractMatePairs(std::list<Read*>& list, std::list<Read*>& out) {
  // A name alone does not make a mate: a supplementary alignment shares it,
  // and so do templates of inputs whose names repeat. The mate is the read of
  // the name that this read's mate fields point at and that points back, so
  // the pairs of a read set do not depend on which other reads it holds.
  // In position order only a read whose mate starts inside it can be met
  // first, and only one whose mate starts at or before it second: the others
  // (most, with long inserts) need no table entry.
  std::unordered_multimap<const char*, ReadIter, CStrHash, CStrEqual> waiting;
  for (auto it = list.begin(); it != list.end();) {
    Read* r = *it;
    const bool sameContig = (r->flag & 0x1) && r->mtid == r->tid;
    // Both tests hold when the mates start at the same position: the one met first finds no
    // partner and waits, the other finds it.
    const bool metSecond = sameContig && r->mpos <= r->pos;
    const bool metFirst = sameContig && r->mpos >= r->pos && r->mpos < r->end;
    auto found = waiting.end();
    if (metSecond) {
      auto [from, to] = waiting.equal_range(r->name);
      // The mate fields must agree in both directions, and the waiting read must reach past this
      // read's start.
      found = std::find_if(from, to, [r](const auto& entry) {
        const Read& w = **entry.second;
        return w.pos == r->mpos && w.tid == r->mtid && r->pos == w.mpos && r->tid == w.mtid && w.end > r->pos;
      });
      if (found == to) found = waiting.end();
    }
    if (found == waiting.end()) {
      // Several reads of one name may wait together, which is why the table is a multimap.
      if (metFirst) waiting.emplace(r->name, it);
      ++it;
      continue;
    }
    ReadIter first = found->second;
    waiting.erase(found);
    ReadIter next = std::next(it);
    out.splice(out.end(), list, first);
    out.splice(out.end(), list, it);
    it = next;
  }
}

// Takes paired reads whose flag word misses the mask. Positions are not examined, so the mates
// need not overlap.
void extractMatePairsMasked(std::list<Read*>& list, std::list<Read*>& out, uint32_t mask) {
  extractPairs(
      list, out, [mask](const Read& r) { return (r.flag & 0x1) && !r.masked(mask); },
      [](const Read&, const Read&) { return true; });
}
