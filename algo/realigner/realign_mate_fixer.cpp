/*
 * Puts reads back into sorted order before they are written and makes the mate fields of a pair
 * agree after either read has moved. addRead places each accepted read in a sorted buffer and
 * looks up its name among the waiting reads; when the mate is there, fixMates updates both
 * entries. Those updates stay in the MateFixRead entries until writeOut copies them into a record.
 * The buffer is drained from the front by addRead, emit and flushAll. A read written while its
 * mate is still awaited moves to a kept list, and finished entries and records are recycled.
 */
#include "algo/realigner/realign_mate_fixer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "algo/algo.h"
#include "algo/realigner/aligned_read.h"
#include "base/cigar_text.h"
#include "base/cstr_hash.h"
#include "base/exception.h"
#include "readdata/bam_writer/read_writer.h"

namespace {

// Spare records kept for reuse; beyond this they are freed.
constexpr size_t kMaxSpareRecords = 1u << 16;

int sign64(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// A non-zero cached end wins; a read without CIGAR counts as covering one base.
int32_t recordEnd(const BamRecord* b) {
  if (b->end != 0) return b->end;
  if (b->n_cigar == 0) return b->pos + 1;
  return bam1_ref_end(b, bam1_cigar(b));
}

// 5' end of a read: its last covered reference position when reverse.
int64_t fivePrime(const BamRecord* b) { return (b->flag & 0x10) ? int64_t{recordEnd(b)} - 1 : b->pos; }

// CIGAR, packed bases and qualities lie one after another, so one memcmp can cover them. One
// operation and 5 bases give 4 + 3 + 5 = 12 bytes, the odd base taking a byte of its own.
int32_t payloadLength(const BamRecord* b) {
  return 4 * static_cast<int32_t>(b->n_cigar) + (b->l_qseq + 1) / 2 + b->l_qseq;
}

// Buffer order: the read order, then CIGAR, bases and qualities.
bool bufferLess(const MateFixRead* a, const MateFixRead* b) {
  if (int d = readOrderCompare(*a, *b)) return d < 0;
  // Comparing lengths first keeps memcmp inside both records.
  const int32_t la = payloadLength(a->record);
  const int32_t lb = payloadLength(b->record);
  if (la != lb) return la < lb;
  return memcmp(bam1_cigar_bytes(a->record), bam1_cigar_bytes(b->record), static_cast<size_t>(la)) < 0;
}

// Only deletes the tag. writeOut appends the new value afterwards, or none when there is nothing
// to tell about the mate.
void replaceTag(BamRecord* b, const char tag[2]) {
  if (uint8_t* p = bam1_aux_get(b, tag)) bam1_aux_del(b, p);
}

char tf(bool v) { return v ? 't' : 'f'; }

// The record's CIGAR as SAM text into out; the words of a record need not be
// aligned.
void cigarText(const BamRecord* b, std::string& out) {
  out.clear();
  // A length has 28 bits, at most 268435455, so nine digits, the letter and the terminator fit.
  char buf[16];
  for (int i = 0; i < static_cast<int>(b->n_cigar); ++i) {
    const uint32_t w = bam1_cigar_word(bam1_cigar(b), i);
    const int n = snprintf(buf, sizeof buf, "%u%c", w >> 4, cigarOpLetter(w & 0xf));
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

// Must run after the record is filled, since the sort and mate fields are copies. The low 16 bits
// of mateWord start as the bin; fixMates later stores the mate's mapping quality in bits 16 to 23
// and its marks in the same word. Clearing mateCigar matters because entries are recycled.
void MateFixRead::assign(BamRecord* b, uint8_t flagBits) {
  record = b;
  pos = b->pos;
  matePos = b->mpos;
  isize = b->isize;
  mateWord = b->bin & 0xffff;
  mateCigar.clear();
  flags = flagBits;
  inBuffer = false;
  keptIndex = -1;
}

// Position, mate position, isize and bin come from the entries, not the records, so changing them
// in a buffered entry can change its sorted place.
int readOrderCompare(const MateFixRead& a, const MateFixRead& b) {
  const BamRecord* x = a.record;
  const BamRecord* y = b.record;
  // The unsigned comparison sorts a tid of -1 after the real contigs.
  if (x->tid != y->tid) return static_cast<uint32_t>(x->tid) < static_cast<uint32_t>(y->tid) ? -1 : 1;
  if (a.pos != b.pos) return sign64(int64_t{a.pos} - b.pos);
  if (int d = static_cast<int>(x->flag & 0x10) - static_cast<int>(y->flag & 0x10)) return sign64(d);
  if (int d = strcmp(bam1_qname(x), bam1_qname(y))) return sign64(d);
  if (x->flag != y->flag) return x->flag < y->flag ? -1 : 1;
  if (x->mapq != y->mapq) return x->mapq < y->mapq ? -1 : 1;
  if (x->mtid != y->mtid) return static_cast<uint32_t>(x->mtid) < static_cast<uint32_t>(y->mtid) ? -1 : 1;
  if (a.matePos != b.matePos) return sign64(int64_t{a.matePos} - b.matePos);
  if (a.isize != b.isize) return sign64(int64_t{a.isize} - b.isize);
  return sign64(int64_t{a.bin()} - b.bin());
}

// --- Name table --------------------------------------------------------------

size_t RealignMateFixer::NameTable::findSlot(const char* name, uint64_t hash) const {
  // Sizes start at 1024 and double, so they are powers of two and the mask stands in for a modulo.
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (!s.read || (s.hash == hash && strcmp(s.read->name(), name) == 0)) return i;
  }
}

MateFixRead* RealignMateFixer::NameTable::find(const char* name) const {
  if (size_ == 0) return nullptr;
  return slots_[findSlot(name, CStrHash()(name))].read;
}

void RealignMateFixer::NameTable::grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  const size_t mask = slots_.size() - 1;
  // The stored hashes are enough to place the entries again, and names are already distinct, so
  // the first free slot will do.
  for (const Slot& s : old) {
    if (!s.read) continue;
    size_t i = s.hash & mask;
    while (slots_[i].read) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void RealignMateFixer::NameTable::insert(MateFixRead* read) {
  // Keeps the table at most half full: with 1024 slots the 513th name makes it grow. An empty
  // table grows here too.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  const uint64_t hash = CStrHash()(read->name());
  const size_t i = findSlot(read->name(), hash);
  // An equal name replaces the stored pointer without raising the count. The table does not own
  // its entries, so the old one is not released.
  if (!slots_[i].read) ++size_;
  slots_[i] = Slot{hash, read};
}

// Returns the entry without releasing it; eraseWaiting decides what becomes of it.
MateFixRead* RealignMateFixer::NameTable::erase(const char* name) {
  if (size_ == 0) return nullptr;
  const size_t mask = slots_.size() - 1;
  size_t i = findSlot(name, CStrHash()(name));
  MateFixRead* read = slots_[i].read;
  if (!read) return nullptr;
  // Backward-shift deletion keeps every probe chain unbroken.
  for (size_t j = (i + 1) & mask; slots_[j].read; j = (j + 1) & mask) {
    const size_t home = slots_[j].hash & mask;
    // An entry stays if its home slot lies cyclically after the hole i and up to j. With the hole
    // at 5 and j at 7, home 6 stays but home 4 moves into the hole, as a probe from 4 would stop
    // there. The second form covers a chain that wraps past the end of the table.
    const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    i = j;
  }
  slots_[i] = Slot{};
  --size_;
  return read;
}

void RealignMateFixer::NameTable::clear() {
  if (size_ == 0) return;
  std::fill(slots_.begin(), slots_.end(), Slot{});
  size_ = 0;
}

// --- Fixer -------------------------------------------------------------------

RealignMateFixer::RealignMateFixer(AlgoContext* context, ReadWriter* writer, int32_t maxIsize, int32_t maxMove,
                                   int32_t flushThreshold)
    : context_(context), writer_(writer), maxIsize_(maxIsize), maxMove_(maxMove), flushThreshold_(flushThreshold) {}

RealignMateFixer::~RealignMateFixer() {
  // Sends buffered and kept entries to the free lists first, so that the loops below reach them.
  reset(0);
  for (MateFixRead* r : freeReads_) delete r;
  for (BamRecord* b : freeRecords_) freeBamRecord(b);
  freeBamRecord(scratch_);
}

// The entry owns its record, but its position and mate fields are not set here; a recycled entry
// still shows old values until assign copies them from the filled record.
MateFixRead* RealignMateFixer::newRead() {
  BamRecord* b;
  if (!freeRecords_.empty()) {
    b = freeRecords_.back();
    freeRecords_.pop_back();
  } else {
    b = newBamRecord();
    if (!b) throw std::bad_alloc();
  }
  MateFixRead* r = takeEntry();
  r->record = b;
  r->flags = MateFixRead::kOwned;
  return r;
}

MateFixRead* RealignMateFixer::takeEntry() {
  if (freeReads_.empty()) return new MateFixRead;
  MateFixRead* r = freeReads_.back();
  freeReads_.pop_back();
  return r;
}

// Without owned the record stays the caller's: release leaves it alone, and it must live until the
// read is written or ownRecord has copied it.
MateFixRead* RealignMateFixer::newRead(BamRecord* record, bool modified, bool owned) {
  MateFixRead* r = takeEntry();
  r->assign(record, static_cast<uint8_t>((modified ? MateFixRead::kModified : 0) | (owned ? MateFixRead::kOwned : 0)));
  return r;
}

// The caller must have taken the entry out of the buffer, the kept list and the name table, since
// the same object will be handed out again.
void RealignMateFixer::release(MateFixRead* r) {
  if (r->flags & MateFixRead::kOwned) {
    if (freeRecords_.size() < kMaxSpareRecords) {
      freeRecords_.push_back(r->record);
    } else {
      freeBamRecord(r->record);
    }
  }
  r->record = nullptr;
  r->inBuffer = false;
  r->keptIndex = -1;
  freeReads_.push_back(r);
}

void RealignMateFixer::ownRecord(MateFixRead* r) {
  if (r->flags & MateFixRead::kOwned) return;
  BamRecord* copy = bam1_dup(r->record);
  if (!copy) throw std::bad_alloc();
  // Carries the cached end over so that recordEnd answers the same for the copy.
  copy->end = r->record->end;
  r->record = copy;
  r->flags |= MateFixRead::kOwned;
}

void RealignMateFixer::keep(MateFixRead* r) {
  r->keptIndex = static_cast<int32_t>(kept_.size());
  kept_.push_back(r);
}

// Fills the gap with the last entry, which takes constant time but does not preserve order. If r
// is the last entry itself, its index is first set to i, so the -1 has to be written at the end.
void RealignMateFixer::unkeep(MateFixRead* r) {
  const size_t i = static_cast<size_t>(r->keptIndex);
  kept_[i] = kept_.back();
  kept_[i]->keptIndex = static_cast<int32_t>(i);
  kept_.pop_back();
  r->keptIndex = -1;
}

// Entries in the name table are also in the buffer or the kept list, so those two loops release
// them and the table is merely emptied. Pending reads are dropped, not written; flushAll has to
// come first if they are wanted.
void RealignMateFixer::reset(uint32_t lowestAccepted) {
  for (MateFixRead* r : buffer_) release(r);
  buffer_.clear();
  for (MateFixRead* r : kept_) release(r);
  kept_.clear();
  waiting_.clear();
  lowestAccepted_ = lowestAccepted;
  addCount_ = 0;
  lastForcedFlush_ = -1;
}

// Decides whether a mate is worth waiting for. A maximum of zero or less turns mate fixing off,
// and the contig test is skipped when the mate is unmapped.
bool RealignMateFixer::isMateCandidate(const MateFixRead& r) const {
  const BamRecord* b = r.record;
  if (maxIsize_ <= 0 || !(b->flag & 0x1) || (b->flag & 0xc) == 0xc) return false;
  if (!(b->flag & 0x8) && b->tid != b->mtid) return false;
  return std::llabs(int64_t{b->isize}) <= maxIsize_;
}

// Uses the entry's position, so an unmapped read that fixMates has placed at its mate is judged by
// its new place.
bool RealignMateFixer::inShard(const MateFixRead& r) const {
  const uint32_t p = static_cast<uint32_t>(r.pos);
  return p >= context_->shard.start && p < context_->shard.end;
}

void RealignMateFixer::insertBuffered(MateFixRead* r) {
  // Reads arrive nearly sorted: equal keys keep their arrival order.
  buffer_.insert(std::upper_bound(buffer_.begin(), buffer_.end(), r, bufferLess), r);
  r->inBuffer = true;
}

void RealignMateFixer::removeBuffered(MateFixRead* r) {
  // lower_bound gives the first entry with an equal key, and the walk goes on through equal keys
  // to the very same pointer. r must be in the buffer, because the iterator found is erased
  // without a further test.
  auto it = std::lower_bound(buffer_.begin(), buffer_.end(), r, bufferLess);
  while (it != buffer_.end() && *it != r && !bufferLess(r, *it)) ++it;
  // A read whose mate fields changed in place may sit off its sorted place.
  if (it == buffer_.end() || *it != r) it = std::find(buffer_.begin(), buffer_.end(), r);
  buffer_.erase(it);
  r->inBuffer = false;
}

void RealignMateFixer::trace(const char* label, const MateFixRead& r) const {
  fputs(label, trace_);
  dumpMateFixRead(trace_, r);
  fputc('\n', trace_);
}

// An entry still in the buffer only leaves the table. One already written was held just for its
// mate and is released, so name must not be used afterwards if it points into that entry.
void RealignMateFixer::eraseWaiting(const char* name) {
  MateFixRead* w = waiting_.erase(name);
  if (w && w->keptIndex >= 0) {
    unkeep(w);
    release(w);
  }
}

// Takes over r in every case: it is buffered, or released at once when it lies before the lowest
// accepted position.
void RealignMateFixer::addRead(MateFixRead* r, bool canFlush) {
  if (trace_) {
    flockfile(trace_);
    fputs("addRead for read:", trace_);
    dumpRecord(trace_, r->record);
    fprintf(trace_, "\n isModified:%c canFlush:%c\n", tf(r->isModified()), tf(canFlush));
    funlockfile(trace_);
  }
  // emit has already written up to this position, so an earlier read would break the output order.
  if (static_cast<uint32_t>(r->pos) < lowestAccepted_) {
    release(r);
    return;
  }
  const BamRecord* b = r->record;
  if (canFlush && buffer_.size() >= static_cast<size_t>(flushThreshold_)) {
    // Only reads that no later read can precede: the part stays sorted.
    int32_t last = -1;
    // With maxMove_ 200, a buffered read at 1000 is written once a read at 1401 arrives, but not
    // at 1400. Mates are not considered here, unlike in emit, so writeOut may have to keep the
    // entry.
    while (!buffer_.empty() && int64_t{buffer_.front()->pos} + 2 * int64_t{maxMove_} < b->pos) {
      MateFixRead* e = buffer_.front();
      buffer_.pop_front();
      e->inBuffer = false;
      if (trace_) trace("flush read:", *e);
      last = e->pos;
      writeOut(e);
    }
    if (last != -1) lastForcedFlush_ = last;
    // Written reads stop waiting unless they were realigned: their mates
    // still need the new position.
    std::vector<const char*> done;
    // Names are collected first because erasing shifts slots while forEach is still running.
    waiting_.forEach([&](MateFixRead* w) {
      if (!w->isModified() && w->keptIndex >= 0) done.push_back(w->name());
    });
    for (const char* name : done) {
      if (trace_) fprintf(trace_, "forMateMatching.erase (B): %s\n", name);
      eraseWaiting(name);
    }
  }
  // Secondary and supplementary reads share the name of their primary read and would be taken for
  // its mate.
  if ((b->flag & 0x1) && !(b->flag & 0x900) && maxIsize_ > 0) {
    MateFixRead* w = waiting_.find(r->name());
    if (w) {
      if (trace_) {
        trace("mate read:", *w);
        fprintf(trace_, " isModified:%c\n", tf(w->isModified()));
      }
      const bool rUnmapped = b->flag & 0x4;
      const bool wUnmapped = w->record->flag & 0x4;
      // Two unmapped reads have no position to share, and an unmapped read is left alone once its
      // mate has been written. A mapped read is still fixed from a written mate, whose own entry
      // then changes without effect on the output.
      bool doNotFix = rUnmapped && (wUnmapped || !w->inBuffer);
      // An unmapped read far from its mate is left where it is: moving it
      // could take it out of the window of the shard that must write it.
      if (rUnmapped != wUnmapped && std::llabs(int64_t{w->record->pos} - b->pos) > 2 * int64_t{maxMove_})
        doNotFix = true;
      if (trace_) fprintf(trace_, "doNotFixMates:%c\n", tf(doNotFix));
      if (!doNotFix) {
        // fixMates moves an unmapped w to the position of r. It has to leave the buffer while its
        // sort key is still the old one and go back in afterwards.
        const bool requeue = !rUnmapped && wUnmapped && w->inBuffer;
        if (trace_) fprintf(trace_, "reQueueMate:%c\n", tf(requeue));
        if (requeue) {
          removeBuffered(w);
          ownRecord(w);
        }
        fixMates(*w, *r);
        if (requeue) {
          if (trace_) trace("insert mate to bamOutputBuff:", *w);
          insertBuffered(w);
        }
      }
      if (trace_) fprintf(trace_, "forMateMatching.erase (C): %s\n", r->name());
      // May release w, so w must not be touched after this; the name is taken from r for that
      // reason.
      eraseWaiting(r->name());
    } else if (isMateCandidate(*r)) {
      if (trace_) fprintf(trace_, "forMateMatching add (D): %s\n", r->name());
      // The same entry also goes into the buffer below, so it can be written before its mate turns
      // up.
      waiting_.insert(r);
    }
  }
  if (trace_) trace("insert read to bamOutputBuff:", *r);
  insertBuffered(r);
  if (++addCount_ % 1000 == 0 && !buffer_.empty()) emit(r->record->pos);
  if (trace_) fputs("Done add Read\n", trace_);
}

// Writes from the front and stops at the first read that could still be preceded or changed. With
// maxMove_ 200 and position 10000, a read at 9599 goes out and one at 9600 stays. A mate candidate
// also stays while its mate's position is that near or beyond, and everything behind it waits too,
// which keeps the output sorted.
void RealignMateFixer::emit(int32_t position) {
  const int64_t reach = 2 * int64_t{maxMove_};
  while (!buffer_.empty()) {
    MateFixRead* e = buffer_.front();
    if (e->pos + reach >= position || (isMateCandidate(*e) && e->matePos + reach >= position)) {
      if (trace_) trace("stop emit read:", *e);
      break;
    }
    // Supplementary reads never wait for a mate, so the entry of their name
    // is another read's.
    if (!(e->record->flag & 0x900) && waiting_.find(e->name())) {
      if (trace_) fprintf(trace_, "forMateMatching.erase (E): %s\n", e->name());
      // The mate is overdue; without this, writeOut would keep the entry.
      eraseWaiting(e->name());
    }
    lowestAccepted_ = static_cast<uint32_t>(e->pos);
    buffer_.pop_front();
    e->inBuffer = false;
    if (trace_) trace("emit read:", *e);
    writeOut(e);
  }
}

// Applies no distance test. Reads still awaiting a mate end up in the kept list and stay there
// until their mate arrives or reset is called.
void RealignMateFixer::flushAll() {
  if (trace_) fputs("flush at shard end\n", trace_);
  while (!buffer_.empty()) {
    MateFixRead* e = buffer_.front();
    buffer_.pop_front();
    e->inBuffer = false;
    writeOut(e);
  }
}

// Changes the entries only and reads the original positions from the records, so the order of the
// assignments does not matter.
void RealignMateFixer::fixMates(MateFixRead& w, MateFixRead& r) {
  w.mateWord |= MateFixRead::kMateChanged;
  r.mateWord |= MateFixRead::kMateChanged;
  const BamRecord* wb = w.record;
  const BamRecord* rb = r.record;
  const bool wUnmapped = wb->flag & 0x4;
  const bool rUnmapped = rb->flag & 0x4;
  auto setMateQual = [](MateFixRead& x, uint32_t mapq) {
    x.mateWord = (x.mateWord & ~0xff0000u) | (mapq & 0xff) << 16;
  };
  // Places unmapped read u at its mapped mate m.
  auto place = [&](MateFixRead& u, MateFixRead& m) {
    const BamRecord* ub = u.record;
    const BamRecord* mb = m.record;
    // The length serves only to compute the bin; an unmapped read without CIGAR counts as one
    // base.
    const int64_t len = ub->n_cigar ? int64_t{recordEnd(ub)} - ub->pos : 1;
    u.pos = mb->pos;
    u.matePos = mb->pos;
    m.matePos = mb->pos;
    u.mateWord = (u.mateWord & ~0xffffu) |
                 (bamReg2bin(static_cast<uint32_t>(mb->pos), static_cast<uint32_t>(mb->pos + len)) & 0xffff);
    cigarText(mb, u.mateCigar);
    setMateQual(u, mb->mapq);
    // An unmapped mate has no mapping quality to report, so writeOut leaves MQ out for m.
    m.mateWord |= MateFixRead::kNoMateQual;
  };
  if (wUnmapped && rUnmapped) {
    w.mateWord |= MateFixRead::kNoMateQual;
    r.mateWord |= MateFixRead::kNoMateQual;
  } else if (wUnmapped) {
    place(w, r);
  } else if (rUnmapped) {
    place(r, w);
  } else {
    w.matePos = rb->pos;
    r.matePos = wb->pos;
    cigarText(rb, w.mateCigar);
    cigarText(wb, r.mateCigar);
    setMateQual(w, rb->mapq);
    setMateQual(r, wb->mapq);
  }
  if (wUnmapped || rUnmapped || wb->tid != rb->tid) {
    w.isize = 0;
    r.isize = 0;
    return;
  }
  // Measured between 5' ends, both included. A forward w at 100 and a reverse r whose last base is
  // 249 give d = 149 and t = 150, so w gets 150 and r gets -150. Equal 5' ends give 1 and -1.
  const int64_t d = fivePrime(rb) - fivePrime(wb);
  const int32_t t = static_cast<int32_t>(d >= 0 ? d + 1 : d - 1);
  w.isize = t;
  r.isize = -t;
}

// The caller has already taken e off the buffer. If the name table still points to e, its mate is
// yet to come, so e gets its own record and is kept; otherwise it is released here. Reads outside
// the shard are not written but still serve their mates.
void RealignMateFixer::writeOut(MateFixRead* e) {
  if (trace_) trace("writeOut read:", *e);
  const bool kept = waiting_.find(e->name()) == e;
  if (kept) {
    ownRecord(e);
    keep(e);
  }
  int rc = 0;
  if (inShard(*e)) {
    BamRecord* b = e->record;
    // A kept record stays as it came: the name table reads its name.
    if (kept || !(e->flags & MateFixRead::kOwned)) {
      // A borrowed record belongs to the caller, so its edits go to the scratch copy as well.
      if (!scratch_) scratch_ = newBamRecord();
      if (!scratch_ || !bam1_copy(scratch_, e->record)) throw std::bad_alloc();
      b = scratch_;
    }
    // Without a mate fix the record's own fields and tags go out as they came.
    if (e->mateWord & MateFixRead::kMateChanged) {
      b->pos = e->pos;
      b->mpos = e->matePos;
      b->isize = e->isize;
      b->bin = e->bin();
      replaceTag(b, "MC");
      if (!e->mateCigar.empty())
        rc |= bam1_aux_append(b, "MC", 'Z', static_cast<int>(e->mateCigar.size() + 1), e->mateCigar.c_str());
      replaceTag(b, "MQ");
      if (!(e->mateWord & MateFixRead::kNoMateQual)) {
        const uint8_t mq = static_cast<uint8_t>(e->mateWord >> 16);
        rc |= bam1_aux_append(b, "MQ", 'C', 1, &mq);
      }
    }
    bam1_remove_pg(b);
    if (rc == 0) rc = writer_->write(*b) < 0 ? -1 : 0;
  }
  // Comes before the throw so that a failed write does not lose the entry; b may already be
  // recycled after this.
  if (!kept) release(e);
  if (rc != 0)
    throw RuntimeError(formatErrorMessage("%s: Failed to write to %s: %s\n", "Realigner",
                                          writer_->currentPath().c_str(), writer_->errorString().c_str()));
}
