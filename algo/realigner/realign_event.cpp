/*
 * Turns known variants and read alignments into realignment targets. The work runs through one
 * vector of per-position states: reset sizes it for a range, markKnownSite and markRead set flags
 * and furthest ends in it, and makeEvents walks it in ascending order and appends or merges
 * targets. The order of marking matters, because a known indel assigns farestPos outright while a
 * read only raises it. The event list and the target index belong to the caller and carry on from
 * one range to the next.
 */
#include "algo/realigner/realign_event.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "readdata/read/read.h"
#include "readdata/vcf_field_iterator.h"

// Expects next to lie after this event, as makeEvents supplies it. For an indel the stop and the
// reach are taken over from next rather than maximised, while a start already set stays.
void RealignEvent::merge(const RealignEvent& next) {
  if (next.type & kEventIndel) {
    if (eventStart == -1) eventStart = next.eventStart;
    eventStop = next.eventStop;
    farestPos = next.farestPos;
  }
  if (next.type & kEventPoint) {
    const int32_t q = next.points.empty() ? next.locusStart : next.points.front();
    if (!points.empty()) {
      const int32_t r = points.back();
      // Two point variants close together open a span worth cleaning.
      if (q - r <= 9) {
        // Points at 100 and 109 open the span 100 to 109; points at 100 and 110 do not. A point
        // too far off is only recorded below and leaves farestPos alone, so by itself it does not
        // extend the reach of the event.
        eventStop = std::max(eventStop, q);
        farestPos = next.farestPos;
        eventStart = eventStart == -1 ? r : std::min(eventStart, r);
      }
    }
    points.push_back(q);
  }
}

// The tests run in order, so symbolic and breakend forms are caught before lengths are compared.
// With REF AC, ALT A gives 3 and ALT GT gives 2; with REF A, ALT C gives 1.
int alleleType(const char* allele, int length, int refLen) {
  if (length >= 3 && allele[0] == '<' && allele[length - 1] == '>') return 5;
  if (length == 1 && static_cast<unsigned char>(allele[0]) < 0x20) return 5;
  if (length > 0 && (allele[0] == '.' || allele[length - 1] == '.')) return 5;
  if (memchr(allele, '[', static_cast<size_t>(length)) || memchr(allele, ']', static_cast<size_t>(length))) return 5;
  if (length != refLen) return 3;
  return refLen == 1 ? 1 : 2;
}

void LocusScan::reset(int32_t a, int32_t b) {
  a_ = a;
  b_ = std::max(a, b);
  loci_.assign(static_cast<size_t>(b_ - a_), LocusState{});
}

void LocusScan::markKnownSite(const VCFCacheEvent& record, const ScanTrace& trace) {
  const int64_t pos = record.pos;
  if (record.end <= a_ || pos >= b_) return;
  const char* ref = record.column(VCFCacheEvent::kRef);
  const char* alt = record.column(VCFCacheEvent::kAlt);
  const char* id = record.column(VCFCacheEvent::kId);
  const int n = static_cast<int>(strlen(ref));
  const int altLen = static_cast<int>(strlen(alt));

  auto markPoint = [&](int64_t p) {
    if (!inside(p)) return;
    LocusState& s = state(p);
    s.flags |= kLocusPoint;
    if (trace.on(0x10, p)) fprintf(stderr, "locus:%d set point event by event %s\n", static_cast<int>(p + 1), id);
    // A point alone leaves farestPos as it is. If that is still -1 because no read raised it,
    // makeEvents passes the locus over.
    if (s.flags & kLocusIndel) {
      s.farestPos = static_cast<int32_t>(p + 1);
      if (trace.on(0x10, p))
        fprintf(stderr, "locus:%d set by event %s farestPos=%d\n", static_cast<int>(p + 1), id, s.farestPos);
    }
  };
  auto markIndel = [&](int64_t k, int32_t farest) {
    LocusState& s = state(k);
    s.flags |= kLocusIndel;
    s.farestPos = farest;
    if (trace.on(0x10, k))
      fprintf(stderr, "locus:%d set indel by event %s farestPos=%d\n", static_cast<int>(k + 1), id, farest);
  };

  if (n == 1 && altLen == 1) {
    markPoint(pos);
    return;
  }
  int type = 0;
  int alleles = 0;
  for (const char* p = alt;;) {
    const char* comma = strchr(p, ',');
    const int len = comma ? static_cast<int>(comma - p) : static_cast<int>(strlen(p));
    const int t = alleleType(p, len, n);
    // Alleles of differing kinds become 4 and stay so, since alleleType does not return 4: REF A
    // with ALT C,AT goes from 1 to 4.
    type = alleles == 0 ? t : (type == t ? type : 4);
    ++alleles;
    if (!comma) break;
    p = comma + 1;
  }
  // For pos 100 and REF ACG, farest is 103, one past the last REF base; first and last cut the
  // loci 100 to 102 to the scanned range.
  const int32_t farest = static_cast<int32_t>(pos + n);
  const int64_t first = std::max<int64_t>(pos, a_);
  const int64_t last = std::min<int64_t>(pos + n, b_);
  switch (type) {
    case 5:
      return;
    case 2:
      // Equal-length changes set no flag; they only rewrite the end on loci already marked as
      // indel.
      for (int64_t k = first; k < last; ++k) {
        LocusState& s = state(k);
        if (!(s.flags & kLocusIndel)) continue;
        s.farestPos = farest;
        if (trace.on(0x10, k))
          fprintf(stderr, "locus:%d set by event %s farestPos=%d\n", static_cast<int>(k + 1), id, farest);
      }
      return;
    case 1:
      markPoint(pos);
      return;
    case 4:
      for (int64_t k = first; k < last; ++k) {
        // The indel mark comes second so that farest replaces the p + 1 that markPoint may have
        // stored.
        markPoint(k);
        markIndel(k, farest);
      }
      return;
    default:
      break;
  }
  // A lone insertion is tied to the REF base before it. With several ALT alleles the base is
  // marked by the loop below instead, without kLocusInsertion.
  if (n == 1 && alleles == 1 && pos >= a_) {
    LocusState& s = state(pos);
    s.flags |= kLocusIndel | kLocusInsertion;
    s.farestPos = static_cast<int32_t>(pos + 1);
    if (trace.on(0x10, pos))
      fprintf(stderr, "locus:%d set insert by event %s farestPos=%d\n", static_cast<int>(pos + 1), id, s.farestPos);
    return;
  }
  for (int64_t k = first; k < last; ++k) markIndel(k, farest);
}

void LocusScan::markRead(const Read& read, const ScanTrace& trace) {
  CigarWalk walk;
  cigarWalkInit(read, walk, static_cast<uint32_t>(a_), static_cast<uint32_t>(b_),
                kCigarKindMatch | kCigarKindIns | kCigarKindDel);
  // Short fragments: the bases past the mate's end are adaptor.
  const uint32_t f = read.flag;
  // Only pairs with both mates mapped, on opposite strands, are cut. The size test is signed, so a
  // negative isize passes it.
  if (read.isize != 0 && read.isize <= 100 && (f & 0x1) && !(f & 0xc) && ((f >> 4) & 1) != ((f >> 5) & 1)) {
    if (!(f & 0x10)) {
      // A forward read at 500 with isize 80 is walked no further than 580.
      if (int64_t{read.mpos} + read.isize >= read.pos)
        walk.winEnd = static_cast<uint32_t>(std::min<int64_t>(walk.winEnd, int64_t{read.pos} + std::llabs(read.isize)));
    } else if (int64_t{read.end} > int64_t{read.mpos} + 1) {
      walk.winStart = std::max(walk.winStart, read.mpos);
    }
  }
  // This is the end of the whole read, not of a block, so a locus learns how far the reads over it
  // reach.
  const int32_t readEnd = static_cast<int32_t>(read.end);
  auto raise = [&](int64_t p, const char* what) {
    LocusState& s = state(p);
    if (readEnd > s.farestPos) {
      s.farestPos = readEnd;
      if (trace.on(0x10, p))
        fprintf(stderr, "locus:%d %s by read %s farestPos=%d\n", static_cast<int>(p + 1), what, read.name, readEnd);
    }
  };
  while (cigarWalkNext(read, walk)) {
    const int64_t j = walk.refStart;
    const int64_t stop = walk.refEnd;
    // An insertion covers no reference base; it is recorded through nextKind of the block before
    // it.
    if (walk.kind == kCigarKindIns || j >= b_ || stop <= a_) continue;
    if (walk.kind == kCigarKindMatch) {
      for (int64_t p = std::max<int64_t>(j, a_); p < stop; ++p) raise(p, "update farestPos");
    } else {
      for (int64_t p = std::max<int64_t>(j, a_); p < std::min<int64_t>(stop, b_); ++p) {
        state(p).flags |= kLocusIndel;
        raise(p, "set del");
      }
    }
    // With 10M2I starting at 100 the match block ends at 110 and base 109 gets the flags, the same
    // anchor base as for a known insertion.
    if (walk.nextKind == kCigarKindIns && stop <= b_ && inside(stop - 1)) {
      state(stop - 1).flags |= kLocusIndel | kLocusInsertion;
      raise(stop - 1, "set insertion");
    }
  }
}

// With targets, ranges must come in ascending order, since nextTarget only moves forward. Events
// store the contig pointer itself, so the name must outlive them.
void LocusScan::makeEvents(const char* contig, const std::vector<Contig>* targets, int32_t& nextTarget,
                           std::vector<RealignEvent>& events, const ScanTrace& trace) const {
  auto target = [&]() -> const Contig& { return (*targets)[static_cast<size_t>(nextTarget)]; };
  for (int32_t e = a_; e < b_; ++e) {
    if (targets) {
      const size_t count = targets->size();
      while (static_cast<size_t>(nextTarget) < count && target().end <= static_cast<uint32_t>(e)) ++nextTarget;
      if (static_cast<size_t>(nextTarget) >= count) return;
      const uint32_t start = target().start;
      if (static_cast<uint32_t>(e) < start) {
        if (start >= static_cast<uint32_t>(b_)) return;
        // The loop's increment then lands on the first base of the target.
        e = static_cast<int32_t>(start) - 1;
        continue;
      }
    }
    const LocusState& s = at(e);
    if (!(s.flags & (kLocusIndel | kLocusPoint)) || s.farestPos == -1) continue;
    RealignEvent ev;
    ev.contig = contig;
    ev.locusStart = e;
    ev.locusStop = (s.flags & kLocusInsertion) ? e + 1 : e;
    ev.farestPos = s.farestPos;
    if (s.flags & kLocusIndel) {
      ev.type = kEventIndel | ((s.flags & kLocusPoint) ? kEventPoint : 0);
      ev.eventStart = e;
      ev.eventStop = ev.locusStop;
    } else {
      ev.type = kEventPoint;
    }
    if (ev.type & kEventPoint) ev.points.push_back(e);
    if (trace.on(0x8, e)) {
      auto tf = [&](int bit) { return (s.flags & bit) ? 't' : 'f'; };
      fprintf(stderr, "locus:%s:%d-%d indel:%c point:%c insertion:%c farestPos:%d\n", contig, e + 1, ev.locusStop + 1,
              tf(kLocusIndel), tf(kLocusPoint), tf(kLocusInsertion), ev.farestPos);
      fprintf(stderr, "Event: start=%d stop=%d farestPos:%d\n", ev.eventStart == -1 ? -1 : ev.eventStart + 1,
              ev.eventStop == -1 ? -1 : ev.eventStop + 1, ev.farestPos);
    }
    // A last event reaching 150 absorbs a locus at 149, while a locus at 150 starts a new event.
    // The last event may stem from an earlier call, which joins targets across range borders.
    if (!events.empty() && events.back().farestPos > 0 && events.back().farestPos > e) {
      events.back().merge(ev);
    } else {
      events.push_back(std::move(ev));
    }
  }
}
