// Realignment targets: the per-position state of a scanned range, the events
// made from it, and the marking of known sites and reads into the state.
//
// Positions are 0-based; trace positions are printed 1-based.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "readdata/contig.h"

class Read;
struct VCFCacheEvent;

// Bits of LocusState::flags.
enum LocusFlag : int32_t {
  kLocusIndel = 1,      // a read deletes this base, an insertion follows it, or a known indel covers it
  kLocusPoint = 2,      // a known point variant covers it
  kLocusInsertion = 4,  // an insertion follows this base
};

struct LocusState {
  int32_t flags = 0;
  int32_t farestPos = -1;  // furthest reference end of the reads covering it; -1 none
};

// Bits of RealignEvent::type.
enum RealignEventType : int32_t { kEventPoint = 1, kEventIndel = 2 };

// One realignment target.
struct RealignEvent {
  const char* contig = nullptr;
  int32_t locusStart = 0;
  int32_t locusStop = 0;  // locusStart + 1 for an insertion locus, else locusStart
  int32_t farestPos = -1;
  int32_t eventStart = -1;  // the indel span; -1 none
  int32_t eventStop = -1;
  int32_t type = 0;
  std::vector<int32_t> points;  // point loci merged into the event

  // The start used for emission: the event start unless it is -1 or before
  // the locus.
  int32_t position() const { return eventStart != -1 && eventStart >= locusStart ? eventStart : locusStart; }
  bool hasIndelSpan() const { return eventStart != -1 && eventStop >= eventStart; }
  // Absorbs the following event next.
  void merge(const RealignEvent& next);
};

// Kind of one ALT allele against a REF of refLen characters: 5 symbolic,
// breakend or "." at an end; 3 indel (other length); 1 SNP (refLen 1); 2 MNP.
int alleleType(const char* allele, int length, int refLen);

// Where per-locus traces go: bits of the realigner's debug level, printed
// only for positions inside [shardStart, shardEnd).
struct ScanTrace {
  int bits = 0;
  uint32_t shardStart = 0;
  uint32_t shardEnd = 0;
  bool on(int bit, int64_t pos) const {
    return (bits & bit) && pos >= shardStart && pos < static_cast<int64_t>(shardEnd);
  }
};

// The locus states of one scanned range [a, b): loci[i] is position a + i.
class LocusScan {
 public:
  // Empties the states for [a, b); the vector's capacity is reused.
  void reset(int32_t a, int32_t b);
  // One known-sites record overlapping the range.
  void markKnownSite(const VCFCacheEvent& record, const ScanTrace& trace);
  // One read: flags and furthest ends from its M, I and D blocks.
  void markRead(const Read& read, const ScanTrace& trace);
  // Appends the events of the range to events, merging into the last one
  // while reads reach from one to the next. targets, when given, are the
  // contig's sorted target intervals and nextTarget the first that may
  // still matter; only positions inside them make events.
  void makeEvents(const char* contig, const std::vector<Contig>* targets, int32_t& nextTarget,
                  std::vector<RealignEvent>& events, const ScanTrace& trace) const;

  const LocusState& at(int32_t pos) const { return loci_[static_cast<size_t>(pos - a_)]; }
  int32_t begin() const { return a_; }
  int32_t end() const { return b_; }

 private:
  LocusState& state(int64_t pos) { return loci_[static_cast<size_t>(pos - a_)]; }
  bool inside(int64_t pos) const { return pos >= a_ && pos < b_; }

  std::vector<LocusState> loci_;
  int32_t a_ = 0;
  int32_t b_ = 0;
};
