// Realigner::Engine::cleanReads: the consensus search of one event and the
// rewriting of the reads that fit the best consensus.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "algo/realigner/consensus.h"
#include "algo/realigner/realigner.h"
#include "base/exception.h"
#include "base/logger.h"
#include "readdata/fa_handle.h"
#include "readdata/read/read.h"
#include "readdata/vcf_cache.h"

namespace {

// Margin of reference around the reads of a cleaning window.
constexpr int64_t kWindowPad = 30;

// Counts alignment runs, not bases: 50M2D50M gives 2, 5S95M gives 1. cleanReads takes 2 as the
// shape of a read with a single indel.
int matchOps(const Read& r) {
  int n = 0;
  for (int i = 0; i < r.nCigar; ++i) {
    const uint32_t op = r.cigarOp(i);
    n += op == kCigarM || op == kCigarEq || op == kCigarX;
  }
  return n;
}

void printConsensusList(FILE* out, const std::vector<Consensus>& list) {
  for (const Consensus& c : list) {
    printConsensus(out, c);
    fputc('\n', out);
  }
}

void dumpRead(FILE* out, Read& r) {
  BamRecord* b = newBamRecord();
  flockfile(out);
  if (b && r.toRecord(b) == 0) dumpRecord(out, b);
  freeBamRecord(b);
  fputc('\n', out);
  funlockfile(out);
}

// Whether a known-sites record may become a consensus: one simple indel
// allele sharing its first base with REF, inside the window and over a
// position covered by a read to clean.
bool usableKnownIndel(const VCFCacheEvent& rec, int64_t windowStart, int64_t windowEnd, int64_t unpaddedStart,
                      int64_t unpaddedEnd, const std::vector<char>& covered) {
  const char* ref = rec.column(VCFCacheEvent::kRef);
  const char* alt = rec.column(VCFCacheEvent::kAlt);
  const int64_t n = static_cast<int64_t>(strlen(ref));
  const int64_t altLength = static_cast<int64_t>(strlen(alt));
  if (rec.end < unpaddedStart || rec.pos >= unpaddedEnd) return false;
  if (n == 1 && altLength == 1) return false;
  if (strchr(alt, ',')) return false;
  if (alleleType(alt, static_cast<int>(altLength), static_cast<int>(n)) != 3) return false;
  // One allele must be a single base: A to ACT and ACT to A pass, AC to ACTT does not.
  const bool simple = (n == 1 && altLength > 1) || (altLength == 1 && n > 1);
  if (!simple || ref[0] != alt[0]) return false;
  // The REF allele must end before the window does: with windowEnd 1000, a 5-base REF at 994
  // passes and one at 995 is refused.
  if (rec.pos < windowStart || rec.pos + n >= windowEnd) return false;
  const int64_t from = std::max<int64_t>(rec.pos, windowStart) - windowStart;
  const int64_t to = std::min<int64_t>(rec.end, windowEnd) - windowStart;
  for (int64_t p = from; p < to; ++p)
    if (covered[static_cast<size_t>(p)]) return true;
  return false;
}

}  // namespace

void Realigner::Engine::cleanReads(const RealignEvent& ev, std::vector<Read*>& toClean, AlignedReadMap& map) {
  // toClean must not be empty, and its first read should be the leftmost, because the flush test
  // and the left edge of the window look at no other read.
  Read* first = toClean.front();
  // Reads before a forced flush of the mate fixer may already be written.
  const int32_t flushed = fixer_.lastForcedFlushPos();
  // With a flush at 10000 and maxIsize_ 3000, an event whose first read starts at 13000 or before
  // is left alone, while 13001 goes on. Returning adds nothing to map, which is how each early
  // exit here keeps the input alignments.
  if (flushed != -1 && int64_t{flushed} + maxIsize_ >= first->pos) return;
  const Shard& shard = context_->shard;
  const bool trace = (debugLevel() & 0x2) && static_cast<uint32_t>(ev.eventStart) >= shard.start &&
                     static_cast<uint32_t>(ev.eventStart) < shard.end;
  if (trace) {
    StderrLineLock block;
    fprintf(stderr, "clean reads for %s:%d", ev.contig, ev.eventStart + 1);
    if (ev.eventStop > ev.eventStart) fprintf(stderr, "-%d", ev.eventStop + 1);
    fputc('\n', stderr);
    for (Read* r : toClean) dumpRead(stderr, *r);
    fputs("-----\n", stderr);
  }

  // The window: the reads with their soft clips, and a margin.
  int leading = 0, trailing = 0;
  first->getSoftClips(leading, trailing);
  // A first read at 1000 with 10 leading clipped bases gives 990, and the margin then moves w to
  // 960. The minimum with eventStop keeps the window from starting past the event when the reads
  // begin after it.
  const int64_t unpaddedStart = std::max<int64_t>(0, std::min<int64_t>(ev.eventStop, int64_t{first->pos} - leading));
  int64_t unpaddedEnd = ev.eventStart;
  for (Read* r : toClean) {
    r->getSoftClips(leading, trailing);
    unpaddedEnd = std::max<int64_t>(unpaddedEnd, int64_t{r->end} + trailing);
  }
  const int64_t w64 = std::max<int64_t>(0, unpaddedStart - kWindowPad);
  const int64_t windowEnd = unpaddedEnd + kWindowPad;
  const int32_t w = static_cast<int32_t>(w64);
  cleanText_.resize(static_cast<size_t>(windowEnd - w64));
  const int got = context_->reference->getSequence(ev.contig, static_cast<uint32_t>(w64),
                                                   static_cast<uint32_t>(windowEnd), cleanText_.data());
  if (got < 0)
    throw RuntimeError(formatErrorMessage("%s: Failed to read %s:%d-%d of the reference %s\n", algo_->name().c_str(),
                                          ev.contig, w + 1, static_cast<int>(windowEnd),
                                          context_->reference->path().c_str()));
  if (got == 0) return;
  // The reference may return fewer bases than asked for; from here on text and textEnd, not
  // windowEnd, give the real bounds.
  cleanText_.resize(static_cast<size_t>(got));
  const std::string_view text = cleanText_;
  const int64_t textEnd = w64 + got;
  if (trace) fprintf(stderr, "leftMostIndex=%d ref=%s\n", w + 1, cleanText_.c_str());
  std::vector<char> covered(text.size(), 0);
  for (Read* r : toClean) {
    for (int64_t p = std::max<int64_t>(r->pos, w64); p < std::min<int64_t>(r->end, textEnd); ++p)
      covered[static_cast<size_t>(p - w64)] = 1;
    // Decoded here, so that scoring tasks on other threads only read them.
    r->getSeq();
    r->getQual();
  }

  // Candidate consensuses from the known indels around the reads.
  std::vector<Consensus> consensuses;
  // Indels placed differently in a repeat can spell the same sequence, so candidates are told
  // apart by sequence. The first one stays, which puts known indels ahead of those from reads.
  std::unordered_set<std::string> sequences;
  records_.clear();
  for (std::unique_ptr<VCFCache>& sites : knownSites_)
    sites->query(static_cast<int32_t>(unpaddedStart), static_cast<int32_t>(unpaddedEnd), records_);
  std::vector<bool> taken(records_.size(), false);
  for (Read* r : toClean) {
    for (size_t i = 0; i < records_.size(); ++i) {
      const VCFCacheEvent& rec = *records_[i];
      if (taken[i] || rec.end < static_cast<int32_t>(r->pos) || rec.pos >= static_cast<int32_t>(r->end)) continue;
      // Marked before the test, since the test does not depend on the read: a refused record need
      // not be judged again for the next one.
      taken[i] = true;
      if (!usableKnownIndel(rec, w64, textEnd, unpaddedStart, unpaddedEnd, covered)) continue;
      Consensus c;
      const char* alt = rec.column(VCFCacheEvent::kAlt);
      createConsensus(text, w, rec.pos, static_cast<int32_t>(strlen(rec.column(VCFCacheEvent::kRef))), alt, c);
      if (sequences.insert(c.sequence).second) consensuses.push_back(std::move(c));
    }
  }
  if (trace) {
    fputs("altConsenses from knownIndels:\n", stderr);
    printConsensusList(stderr, consensuses);
  }

  // The reads: those that fit the reference ungapped stay as they are; the
  // others are scored, and their own single indels become consensuses.
  std::vector<Read*> refReads;
  // owned holds the objects and altReads points at them under the same index, which is also the
  // index used in realigned. Entries not moved into map at the end are freed on return.
  std::vector<std::unique_ptr<AlignedRead>> owned;
  std::vector<AlignedRead*> altReads;
  int64_t totalRawMismatchSum = 0;
  for (Read* r : toClean) {
    r->getSoftClips(leading, trailing);
    const int32_t mismatches =
        r->nCigar == 0 ? 0 : mismatchQualitySum(*r, text, w, leading, trailing, 0, INT32_MAX);
    if (mismatches == 0) {
      refReads.push_back(r);
      continue;
    }
    auto a = std::make_unique<AlignedRead>(r, leading, trailing);
    const bool oneIndelShape = matchOps(*r) == 2;
    if (oneIndelShape) {
      a->initCoreCigar();
      // The view starts behind the leading clip, so base 0 is the base aligned at r->pos and
      // matches text index r->pos - w.
      const std::string_view bases(r->getSeq() + leading, static_cast<size_t>(r->seqLen - leading));
      std::vector<uint32_t> cigar = leftAlignIndel(a->newCigar, text, bases, static_cast<int32_t>(r->pos - w), 0);
      // A deletion shifted to the front: the alignment starts after it.
      if (!cigar.empty() && (cigar.front() & 0xf) == kCigarD) {
        // A CIGAR element holds its length above the low 4 bits: 3D97M at 1000 becomes 97M with
        // newStart 1003.
        a->newStart = static_cast<int32_t>(r->pos + (cigar.front() >> 4));
        cigar.erase(cigar.begin());
      }
      a->newCigar = std::move(cigar);
    }
    a->mismatchScore = mismatches;
    a->alignedScore = alignedMismatchQualitySum(*r, text, w);
    // Duplicates are scored and may be realigned, but their mismatches do not raise the sum that a
    // consensus has to beat.
    if (!(r->flag & 0x400)) totalRawMismatchSum += mismatches;
    if (oneIndelShape) {
      Consensus c;
      if (consensusFromRead(text, w, *a, c) && sequences.insert(c.sequence).second) {
        if (trace) {
          fputs("generate consensus by read:\n", stderr);
          printAlignedRead(stderr, *a);
          printConsensus(stderr, c);
          fputc('\n', stderr);
        }
        consensuses.push_back(std::move(c));
      }
    }
    altReads.push_back(a.get());
    owned.push_back(std::move(a));
  }
  if (trace) {
    fprintf(stderr, "From reads totalRawMismatchSum=%lu\n", static_cast<unsigned long>(totalRawMismatchSum));
    fputs("altConsenses:\n", stderr);
    printConsensusList(stderr, consensuses);
    fputs("refReads:\n", stderr);
    for (Read* r : refReads) dumpRead(stderr, *r);
    fputs("altReads:\n", stderr);
    for (AlignedRead* a : altReads) printAlignedRead(stderr, *a);
  }

  RealignedList realigned;
  int32_t best;
  // The product estimates the work: 3 consensuses and 4000 reads make 12000, above the default
  // 10000, and go to the pool. A single consensus takes the plain call whatever the number of
  // reads.
  if (chunkSize_ > 0 && context_->pool && consensuses.size() >= 2 &&
      static_cast<int64_t>(consensuses.size()) * static_cast<int64_t>(altReads.size()) > chunkSize_) {
    best = scoreConsensusesParallel(text, w, altReads, consensuses, chunkSize_, *context_->pool, realigned);
  } else {
    best = scoreConsensuses(text, w, altReads, consensuses, realigned);
  }
  if (trace && best >= 0) {
    StderrLineLock block;
    fputs("bestConsensus:", stderr);
    printConsensus(stderr, consensuses[static_cast<size_t>(best)]);
    fputs("\nreadIdx", stderr);
    for (const auto& [index, offset] : realigned) fprintf(stderr, ":%d-%d", index, offset);
    fputc('\n', stderr);
  }
  // The sum must fall by at least 50: from 640 to 580 gives 6.0 and goes on, from 640 to 600 gives
  // 4.0 and stops. With no best consensus the value is -1.0, so past the check best is a valid
  // index.
  const int64_t reduction = best >= 0 ? totalRawMismatchSum - consensuses[static_cast<size_t>(best)].total : 0;
  const double improvement = best >= 0 ? static_cast<double>(reduction) * 0.1 : -1.0;
  if (trace) fprintf(stderr, "realign improve:%d*0.001\n", static_cast<int>(std::lround(improvement * 1000)));
  if (improvement < 5.0) return;

  Consensus& consensus = consensuses[static_cast<size_t>(best)];
  // Only the CIGAR changes, not the sequence, so the offsets found in scoring still hold. It
  // happens before the loop below so that reads are placed against the shifted indel.
  consensus.cigar = leftAlignIndel(consensus.cigar, text, consensus.sequence, consensus.offset, consensus.offset);
  if (trace) {
    fputs("left aligned bestConsensus:", stderr);
    printConsensus(stderr, consensus);
    fputs("\nupdated reads:\n", stderr);
  }
  std::vector<bool> placed(altReads.size(), false);
  for (const auto& [index, offset] : realigned) {
    if (!placeReadOnConsensus(consensus, w, *altReads[static_cast<size_t>(index)], offset)) break;
    placed[static_cast<size_t>(index)] = true;
  }
  // The test gets the whole of altReads, including reads that were not realigned, and runs before
  // anything enters map, so a failure leaves the reads of the event as they came.
  if (!reducesMismatchColumns(altReads, text, w, trace) || realigned.empty()) return;

  for (const auto& [index, offset] : realigned) {
    AlignedRead& a = *altReads[static_cast<size_t>(index)];
    // Placing stopped on an unsupported consensus: the rest keep their input alignment.
    if (!placed[static_cast<size_t>(index)]) {
      a.newCigar.clear();
      a.newStart = -1;
    }
    // kMaxMove limits the shift to 200 bases; a read that is not confirmed stays out of map.
    if (!a.confirmRealignment(kMaxMove)) continue;
    const uint8_t mapq = a.read()->mapq;
    // 255 means an unavailable quality in SAM and is kept. Other values gain 10 but stop at 254,
    // so 60 becomes 70 and 250 becomes 254 without turning into 255.
    a.realignedMappingQual = mapq == 255 ? 255 : std::min(mapq + 10, 254);
    a.computeEditDistance(text.data(), static_cast<int32_t>(text.size()), w);
    if (trace) printAlignedRead(stderr, a);
    map[a.read()] = std::move(owned[static_cast<size_t>(index)]);
  }
}
