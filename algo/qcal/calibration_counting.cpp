/*
 * Counts observations and errors of a chunk's reads into the cells of their read groups. For each
 * usable read, countChunkReads has prepareReadCigar reduce the alignment to a short operation
 * list, strips the clips, masks known sites and hands the rest to countReducedRead. That flags
 * errors, runs the BAQ model only when there are some, and adds the result by quality, context and
 * cycle. Positions are in contig, BAQ window or reduced read coordinates, so check which one a
 * variable uses. The work arrays sit in the scratch of counts and are overwritten read by read, so
 * one AlignQualBase can serve only one thread at a time.
 */
#include "algo/qcal/calibration_counting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "algo/qcal/baq.h"
#include "algo/qcal/covariates.h"
#include "algo/qcal/recal_tables.h"
#include "readdata/read/read.h"
#include "readdata/sam_header.h"

namespace {

// Applies to the base quality, and through the shared skip array it also leaves a base out of the
// insertion and deletion counts.
constexpr int kMinCountedQual = 6;
// Taken for every base when a read has no insertion or deletion quality string. It keeps the
// offset of 33 because the bytes of those strings are used as cell indexes without subtracting it.
constexpr uint8_t kDefaultIndelQual = 78;  // quality 45 as Phred + 33
// Reference bases added on both sides of the aligned span, giving the pair HMM room to shift the
// read against the reference.
constexpr int kBaqHalfBand = 3;

// Whatever is neither a match nor an insertion becomes a deletion, which relies on the walk being
// asked for just these three kinds.
int32_t walkKindToOp(uint32_t kind) {
  return kind == kCigarKindMatch ? kOpMatch : kind == kCigarKindIns ? kOpInsertion : kOpDeletion;
}

}  // namespace

// Walks the CIGAR once and derives everything in out from the blocks seen. The count is the same
// with or without arrays, but only ops is tested for null, so pass both or neither. It still
// includes a leading soft clip, a leading deletion and a trailing soft clip, which the caller
// steps over.
int prepareReadCigar(const Read& read, PreparedCigar& out, uint32_t refBound, int32_t* ops, int32_t* lens) {
  out = PreparedCigar{};
  uint32_t winStart = read.pos;
  uint32_t winEnd = read.end;
  const uint16_t flag = read.flag;
  const bool reverse = flag & 0x10;
  // Only a pair with both mates mapped on opposite strands is cut, so that bases beyond the
  // fragment are not counted. A forward read from 100 to 200 with isize 60 and its mate at 120
  // ends at 160.
  if (read.isize != 0 && (flag & 0x1) && !(flag & 0x4) && !(flag & 0x8) && reverse != static_cast<bool>(flag & 0x20)) {
    const int64_t span = std::abs(static_cast<int64_t>(read.isize));
    if (!reverse) {
      if (static_cast<int64_t>(read.mpos) + read.isize >= static_cast<int64_t>(read.pos))
        winEnd = static_cast<uint32_t>(std::min<int64_t>(winEnd, read.pos + span));
    } else if (static_cast<int64_t>(read.end) > static_cast<int64_t>(read.mpos) + 1) {
      // A reverse read is cut on its left side instead: with pos 100, end 200 and mpos 130 its
      // window starts at 130.
      winStart = std::max(winStart, read.mpos);
    }
  }
  int n = 0;
  auto push = [&](int32_t op, int32_t len) {
    if (ops) {
      ops[n] = op;
      lens[n] = len;
    }
    ++n;
  };
  // Codes and lengths are needed below even without caller arrays.
  int32_t firstCode = 0, firstLen = 0, lastCode = 0, lastLen = 0;
  int blocks = 0;
  int64_t readBases = 0;
  out.queryLength = read.seqLen;
  uint32_t prevEnd = 0;
  CigarWalk walk;
  cigarWalkInit(read, walk, winStart, winEnd, kCigarKindMatch | kCigarKindIns | kCigarKindDel);
  while (cigarWalkNext(read, walk)) {
    const int32_t op = walkKindToOp(walk.kind);
    if (blocks == 0) {
      const int32_t o = static_cast<int32_t>(walk.queryStart);
      if (o > 0) {
        // A first block beyond read.pos means the window cut the alignment, so the bases before it
        // are dropped and leave queryLength. Otherwise they are unaligned bases at the read's
        // start, which stay in queryLength and become a soft clip operation.
        if (walk.refStart > read.pos) {
          out.leadDrop = o;
          out.queryLength -= o;
        } else {
          push(kOpSoftClip, o);
          readBases += o;
          out.firstOpSoft = true;
        }
        out.leadAdjust = true;
      }
      out.firstRef = walk.refStart;
    } else if (walk.refStart > prevEnd) {
      // Deletions arrive as blocks of their own, so a jump from the end of the previous block can
      // only be skipped reference.
      push(kOpGap, static_cast<int32_t>(walk.refStart - prevEnd));
      out.gap = true;
    }
    // An insertion covers no reference, so its length has to come from the query side.
    const int32_t len = static_cast<int32_t>(op == kOpInsertion ? walk.queryEnd - walk.queryStart : walk.refEnd - walk.refStart);
    if (blocks == 0) {
      firstCode = op;
      firstLen = len;
    }
    push(op, len);
    if (op != kOpDeletion) readBases += len;
    prevEnd = walk.refEnd;
    out.lastRef = walk.refEnd;
    lastCode = op;
    lastLen = len;
    ++blocks;
  }
  if (blocks == 0) return 0;
  // Some bases lie after the last block. If the walk ended before read.end, the window cut them
  // off and queryLength shrinks to the bases seen. Otherwise they form a trailing soft clip: with
  // queryLength 100 and 90 bases seen, a clip of 10 is pushed.
  if (readBases != out.queryLength) {
    if (out.lastRef < read.end) {
      out.queryLength = static_cast<int32_t>(readBases);
      // A deletion left last by the cut has no aligned base after it, so it is taken off the list
      // and lastRef returns to where it began.
      if (lastCode == kOpDeletion || lastCode == kOpGap) {
        --n;
        out.lastRef -= static_cast<uint32_t>(lastLen);
      }
    } else {
      push(kOpSoftClip, static_cast<int32_t>(out.queryLength - readBases));
    }
    out.trailAdjust = true;
  }
  // The first operation after a leading soft clip; a deletion there is skipped.
  if (firstCode == kOpDeletion) {
    // firstRef has to move together with the skipped operation, because later walks pair the first
    // remaining operation with firstRef.
    out.leadSkip = 1;
    out.firstRef += static_cast<uint32_t>(firstLen);
  }
  const bool firstIsInsertion = firstCode == kOpInsertion;
  const bool lastIsInsertion = !out.trailAdjust && lastCode == kOpInsertion;
  // An insertion at either end widens the window by its length, so its bases have reference to be
  // matched against. With firstRef 1000 and a leading insertion of 4 the window starts at 1000 - 3
  // - 4 = 993. Signed 64-bit arithmetic lets the value fall below zero near the contig start
  // before it is clamped.
  const int64_t start = static_cast<int64_t>(out.firstRef) - kBaqHalfBand -
                        (firstIsInsertion && !out.leadAdjust ? firstLen : 0);
  out.baqStart = static_cast<uint32_t>(std::max<int64_t>(0, start));
  out.baqEnd = static_cast<uint32_t>(std::min<int64_t>(
      refBound, static_cast<int64_t>(out.lastRef) + kBaqHalfBand + (lastIsInsertion ? lastLen : 0)));
  out.opCount = n;
  return n;
}

// Means are taken from flags, not from out, so values already written do not feed into later ones.
// Flags 0 1 0 0 with drops 0 0 5 0 give 0, 1/3, 1/3, 1/3: the run at position 2 is widened to 1 to
// 3, and the 1 first written at position 1 is replaced. When the next run starts right after a
// widened range, the position they share takes the later mean.
void spreadErrors(const int32_t* flags, const uint8_t* drops, int length, double* out) {
  int i = 0;
  while (i < length) {
    if (drops[i] == 0) {
      out[i] = flags[i];
      ++i;
      continue;
    }
    int j = i;
    while (j < length && drops[j] != 0) ++j;
    const int from = std::max(i - 1, 0);
    const int to = j < length ? j + 1 : length;  // exclusive
    int sum = 0;
    for (int p = from; p < to; ++p) sum += flags[p];
    const double mean = static_cast<double>(sum) / (to - from);
    for (int p = from; p < to; ++p) out[p] = mean;
    i = to;
  }
}

namespace {

// One read reduced to its counted part.
struct ReducedRead {
  // The pointers borrow from the read, the scratch arrays and the chunk's reference, so the struct
  // is valid only until the next read is prepared.
  const char* bases;
  const uint8_t* quals;
  // Null when the read carries no such string; bd below follows the same rule.
  const uint8_t* bi;
  const uint8_t* bd;
  int length;
  // Starts after a leading soft clip and deletion and ends before a trailing soft clip, so its
  // first entry begins at base 0.
  const int32_t* ops;
  const int32_t* lens;
  int opCount;
  int32_t windowOffset;  // of the first aligned base in the BAQ window
  const char* window;    // reference bases of the BAQ window
  int32_t windowLength;
  bool reverse;
  bool refused;          // the BAQ window would reach past the contig
};

// Read position of a reference position inside the aligned span.
int refToReadPos(const ReducedRead& r, uint32_t firstRef, uint32_t x) {
  // x must not lie before firstRef. A position inside a deletion or gap maps to the base just
  // before it: for 10 matches, a deletion of 2 and 5 matches from 100 on, 111 gives base 9 and 112
  // gives base 10.
  int t = 0;
  uint32_t ref = firstRef;
  for (int k = 0; k < r.opCount; ++k) {
    const int32_t len = r.lens[k];
    switch (r.ops[k]) {
      case kOpMatch:
        if (x < ref + static_cast<uint32_t>(len)) return t + static_cast<int>(x - ref);
        t += len;
        ref += static_cast<uint32_t>(len);
        break;
      case kOpInsertion:
      case kOpSoftClip:
        t += len;
        break;
      case kOpDeletion:
      case kOpGap:
        if (x < ref + static_cast<uint32_t>(len)) return std::max(t - 1, 0);
        ref += static_cast<uint32_t>(len);
        break;
      default:
        fprintf(stderr, "Error: unrecognized CIGAR operator3 %d\n", r.ops[k]);
        break;
    }
  }
  // Positions beyond the last operation fall on the last base, or on 0 for an empty read.
  return std::max(r.length - 1, 0);
}

// Sites that only touch the span without overlapping it are passed over. The site end is exclusive
// but b is inclusive, hence to - 1. A site wholly inside a deletion masks the base before the
// deletion.
void maskKnownSites(const ReducedRead& r, const CountChunk& chunk, uint32_t firstRef, uint32_t lastRef, uint8_t* mask) {
  for (size_t s = 0; s < chunk.knownSiteCount; ++s) {
    const int64_t from = static_cast<int64_t>(chunk.start) + chunk.knownSites[s].first;
    const int64_t to = static_cast<int64_t>(chunk.start) + chunk.knownSites[s].second;
    if (to <= firstRef || from >= lastRef) continue;
    // refToReadPos needs a position at or after firstRef, so a site that begins earlier masks from
    // base 0.
    const int a = from < firstRef ? 0 : refToReadPos(r, firstRef, static_cast<uint32_t>(from));
    const int b = to > lastRef ? r.length - 1 : refToReadPos(r, firstRef, static_cast<uint32_t>(to - 1));
    for (int p = a; p <= b && p < r.length; ++p) mask[p] = 1;
  }
}

// On false the caller leaves the whole read uncounted, not just its errors. On true,
// scratch.fractional is filled only for the events set in hasError; the other arrays still hold
// values from earlier reads and must not be used.
bool computeFractionalErrors(const AlignQualBase& params, CountScratch& scratch, const ReducedRead& r, int queryStart,
                             int queryEnd, bool hasError[3]) {
  // queryStart is still -1 when the read has neither a match nor an insertion.
  if (queryStart < 0 || queryEnd <= queryStart || r.refused) return false;
  if (queryEnd - queryStart == 1) {
    fprintf(stderr, "Warning: query length is 1. Skip this read\n");
    return false;
  }
  const int lq = queryEnd - queryStart;
  baqForwardBackward(params, scratch, r.window, r.windowLength, r.bases + queryStart, r.quals + queryStart, lq,
                     scratch.states.data(), scratch.baq.data());
  uint8_t* drops = scratch.drops.data();
  std::fill(drops, drops + r.length, 0);
  int t = 0;
  // Counted from the window start, since the model is given r.window and reports its states as
  // indexes into it.
  int32_t ref = r.windowOffset;
  for (int k = 0; k < r.opCount; ++k) {
    const int32_t len = r.lens[k];
    switch (r.ops[k]) {
      case kOpMatch:
        for (int j = 0; j < len; ++j) {
          // p counts from the first base of the reduced read, whereas states and baq begin at
          // queryStart, hence the subtraction.
          const int p = t + j;
          if (p >= queryStart && p < queryEnd)
            drops[p] = baqQualityDrop(r.quals[p], scratch.states[static_cast<size_t>(p - queryStart)], ref + j,
                                      scratch.baq[static_cast<size_t>(p - queryStart)], params.minBaseQual);
        }
        t += len;
        ref += len;
        break;
      // Inserted bases keep a drop of 0, so their flags change only when they border a run of
      // dropped bases.
      case kOpInsertion:
        t += len;
        break;
      case kOpSoftClip:
        t += len;
        ref += len;
        break;
      case kOpDeletion:
        ref += len;
        break;
      default:
        fprintf(stderr, "Error: unrecognized CIGAR operator2 %d\n", r.ops[k]);
        return false;
    }
  }
  // If the operations do not add up to the read's length, the drops may belong to other bases.
  // With all of them cleared, spreadErrors passes the flags through unchanged.
  if (r.opCount == 0 || t != r.length) std::fill(drops, drops + r.length, 0);
  for (int e = 0; e < 3; ++e)
    if (hasError[e]) spreadErrors(scratch.errorFlags[e].data(), drops, r.length, scratch.fractional[e].data());
  return true;
}

// A section holds one total, then kQualitySlots cells by quality, then a quality by context block,
// then a quality by cycle block. With a context size of 2, rows is 17 (16 contexts and the missing
// one), so quality 30 with context 5 is cell 30 x 17 + 5 = 515 of its block. Contexts and cycles
// must be below rows and columns, as nothing here checks them.
void addReadCounts(const uint8_t* quals, const uint8_t* skip, QCalDataUnit* section, int32_t rows, int32_t columns,
                   const int32_t* cycles, const int32_t* contexts, const double* fractional, int length, bool indel) {
  int64_t observations = 0;
  double errorSum = 0;
  QCalDataUnit* perQual = section + 1;
  QCalDataUnit* contextBlock = perQual + kQualitySlots;
  QCalDataUnit* cycleBlock = contextBlock + kQualitySlots * rows;
  for (int i = 0; i < length; ++i) {
    if (skip[i]) continue;
    // Comes before the quality test, so the section total also includes bases whose quality has no
    // cell.
    ++observations;
    const double f = fractional ? fractional[i] : 0.0;
    errorSum += f;
    const int b = quals ? quals[i] : kDefaultIndelQual;
    // Phred + 33 bytes below 33 are no quality at all.
    if (b > kMaxRecalQual || (indel && b < 33)) continue;
    // Errors are stored as integers in units of 1 / kErrorScale, so sums do not depend on the
    // order of reads. Here each base is rounded, while the section total rounds the read's sum
    // once, so the two may differ slightly.
    const uint64_t scaled = fractional ? static_cast<uint64_t>(std::rint(f * kErrorScale)) : 0;
    QCalDataUnit* cells[3] = {perQual + b, contextBlock + b * rows + contexts[i], cycleBlock + b * columns + cycles[i]};
    for (QCalDataUnit* c : cells) {
      ++c->observations;
      c->errors += scaled;
    }
  }
  section[0].observations += observations;
  section[0].errors += static_cast<uint64_t>(std::rint(errorSum * kErrorScale));
}

// The BAQ model runs only for a read with at least one flagged error, so its reasons for refusing
// a read do not touch the others: a read without errors is counted even if its window would pass
// the contig end.
void countReducedRead(AlignQualBase& counts, const ReducedRead& r, const PreparedCigar& pc, int32_t id,
                      int32_t platformClass, uint16_t flag, uint8_t* mask, uint32_t refBound, bool trailingSoft) {
  CountScratch& scratch = counts.scratch;
  const int length = r.length;
  bool hasError[3] = {false, false, false};
  for (auto& flags : scratch.errorFlags) std::fill(flags.begin(), flags.begin() + length, 0);
  int t = 0;
  int32_t u = r.windowOffset;
  int queryStart = -1, queryEnd = 0;
  int32_t finalInsertion = 0;
  for (int k = 0; k < r.opCount; ++k) {
    const int32_t len = r.lens[k];
    switch (r.ops[k]) {
      case kOpMatch:
        for (int j = 0; j < len; ++j)
          if (t + j < length && u + j < r.windowLength &&
              baseIndexTable[static_cast<uint8_t>(r.bases[t + j])] !=
                  baseIndexTable[static_cast<uint8_t>(r.window[u + j])]) {
            scratch.errorFlags[0][static_cast<size_t>(t + j)] = 1;
            hasError[0] = true;
          }
        if (queryStart < 0) queryStart = t;
        t += len;
        u += len;
        queryEnd = t;
        finalInsertion = 0;
        break;
      case kOpInsertion: {
        // An insertion is charged to the base sequenced just before it, which is the left
        // neighbour on a forward read and the right one on a reverse read. After 10 matches, an
        // insertion of 2 flags base 9 or base 12. Without such a base no error is flagged.
        const int p = r.reverse ? t + len : t - 1;
        if (p >= 0 && p < length) {
          scratch.errorFlags[1][static_cast<size_t>(p)] = 1;
          hasError[1] = true;
        }
        if (queryStart < 0) queryStart = t;
        t += len;
        queryEnd = t;
        // Matches and deletions reset this, so after the loop it is nonzero only for an insertion
        // that ends the aligned part.
        finalInsertion = len;
        break;
      }
      case kOpDeletion: {
        // Same rule as for insertions, but a deletion uses no read bases, so the right neighbour
        // is t itself: after 10 matches, base 9 or base 10.
        const int p = r.reverse ? t : t - 1;
        if (k > 0 && p >= 0 && p < length) {
          scratch.errorFlags[2][static_cast<size_t>(p)] = 1;
          hasError[2] = true;
        }
        u += len;
        finalInsertion = 0;
        break;
      }
      case kOpSoftClip:
        t += len;
        break;
      default:
        fprintf(stderr, "Error: unrecognized CIGAR operator1 %d\n", r.ops[k]);
        break;
    }
  }
  const bool anyError = hasError[0] || hasError[1] || hasError[2];
  if (anyError) {
    ReducedRead withRefusal = r;
    // prepareReadCigar clamps baqEnd to refBound, so the unclamped end is worked out again to
    // learn whether the window was cut short. With lastRef 998, refBound 1000 and no final
    // insertion, 1001 > 1000 refuses the read.
    withRefusal.refused = static_cast<int64_t>(pc.lastRef) + kBaqHalfBand + (trailingSoft ? 0 : finalInsertion) >
                          static_cast<int64_t>(refBound);
    if (!computeFractionalErrors(counts, scratch, withRefusal, queryStart, queryEnd, hasError)) return;
  }
  QCalDataUnit* cells = counts.cells(id);
  const int32_t m = counts.maxCycle();
  const CycleDimension dim = counts.cycleDimension();
  const int row = cycleTableRow(flag);
  const int32_t* mismatchCycles = nullptr;
  // Runs before the first addReadCounts, so a read whose length makes it throw has added nothing
  // to the cells.
  computeCycles(r.bases, length, platformClass, (flag & 0x1) && (flag & 0x80), r.reverse, dim,
                scratch.indelCycles.data(), m, counts.cycleIndexTable() + static_cast<size_t>(row) * static_cast<size_t>(m),
                &mismatchCycles);
  int spanStart = 0, spanLength = 0;
  highQualitySpan(r.quals, length, counts.args.tailThreshold, spanStart, spanLength);
  uint8_t* skip = scratch.skip.data();
  for (int i = 0; i < length; ++i)
    skip[i] = mask[i] || r.quals[i] < kMinCountedQual ||
              baseIndexTable[static_cast<uint8_t>(r.bases[i])] == kBaseIndexInvalid;
  const int32_t columns = counts.cycleColumns();
  const int32_t* contexts = nullptr;
  for (int e = 0; e < 3; ++e) {
    const int k = counts.contextSize(e);
    // Deletions reuse the contexts computed for insertions. This needs contextSize to be equal for
    // events 1 and 2, because the context values and the missing index both follow from it.
    if (e != 2) {
      computeContexts(length, k, scratch.contexts.data(), 1 << (2 * k), r.bases, spanStart, spanLength, r.reverse,
                      &contexts);
    }
    const uint8_t* quals = e == 0 ? r.quals : e == 1 ? r.bi : r.bd;
    addReadCounts(quals, skip, cells + counts.sectionOffset(e), (1 << (2 * k)) + 1, columns,
                  e == 0 ? mismatchCycles : scratch.indelCycles.data(), contexts,
                  hasError[e] ? scratch.fractional[e].data() : nullptr, length, e != 0);
  }
}

}  // namespace

// Reads that cannot be counted are passed over silently, and the result is true whenever the loop
// finishes. If computeCycles throws, the reads before the offending one have already been counted.
bool countChunkReads(AlignQualBase& counts, const CountChunk& chunk, Read* const* reads, size_t n) {
  CountScratch& scratch = counts.scratch;
  for (size_t i = 0; i < n; ++i) {
    Read& read = *reads[i];
    if (!read.readGroup) continue;
    const std::vector<int32_t>& map = *chunk.readGroupMap;
    const int32_t index = read.readGroup->index;
    if (index < 0 || static_cast<size_t>(index) >= map.size()) continue;
    const int32_t id = map[static_cast<size_t>(index)];
    if (id < 0) continue;
    const int32_t platformClass = counts.readGroup(id).platformClass;
    if (platformClass < 0) continue;
    const size_t room = static_cast<size_t>(std::max(chunk.maxOps, 2 * read.nCigar + 2));
    // push writes without a bounds check, so the arrays must have their full room before
    // prepareReadCigar runs.
    if (scratch.ops.size() < room) {
      scratch.ops.resize(room);
      scratch.lens.resize(room);
    }
    PreparedCigar pc;
    const int opCount = prepareReadCigar(read, pc, chunk.refBound, scratch.ops.data(), scratch.lens.data());
    if (opCount == 0) continue;
    // The counted operations: after a leading soft clip and deletion, before a trailing soft clip.
    int first = (pc.firstOpSoft ? 1 : 0) + pc.leadSkip;
    int last = opCount;
    // The second test keeps a list holding nothing but the leading clip from having it taken for a
    // trailing one as well.
    const bool trailingSoft = scratch.ops[static_cast<size_t>(last - 1)] == kOpSoftClip && last - 1 >= first;
    if (trailingSoft) --last;
    const int32_t leadSoft = pc.firstOpSoft ? scratch.lens[0] : 0;
    const int32_t trailSoft = trailingSoft ? scratch.lens[static_cast<size_t>(last)] : 0;
    // For 5S90M5S without a window cut, queryLength is 100, both clips are 5, length is 90 and
    // offset is 5.
    const int length = pc.queryLength - leadSoft - trailSoft;
    if (length <= 0 || first >= last) continue;
    const int offset = pc.leadDrop + leadSoft;
    const char* bi = read.getBI();
    const char* bd = read.getBD();
    // Comes before pointers to the per-base arrays are taken, since resizing a vector may move its
    // data.
    scratch.grow(static_cast<size_t>(length));
    // The window lies inside the fetched reference; a read past it counts nothing.
    if (pc.baqStart < chunk.referenceStart || pc.baqEnd > chunk.referenceEnd) continue;
    ReducedRead r;
    r.bases = read.getSeq() + offset;
    r.quals = read.getQual() + offset;
    r.bi = bi ? reinterpret_cast<const uint8_t*>(bi) + offset : nullptr;
    r.bd = bd ? reinterpret_cast<const uint8_t*>(bd) + offset : nullptr;
    r.length = length;
    r.ops = scratch.ops.data() + first;
    r.lens = scratch.lens.data() + first;
    r.opCount = last - first;
    r.window = chunk.reference + (pc.baqStart - chunk.referenceStart);
    r.windowLength = static_cast<int32_t>(pc.baqEnd - pc.baqStart);
    // Usually kBaqHalfBand, more after a leading insertion and less at the contig start: firstRef
    // 1 gives baqStart 0 and an offset of 1.
    r.windowOffset = static_cast<int32_t>(pc.firstRef - pc.baqStart);
    r.reverse = read.flag & 0x10;
    r.refused = false;
    uint8_t* mask = scratch.knownMask.data();
    std::fill(mask, mask + length, 0);
    maskKnownSites(r, chunk, pc.firstRef, pc.lastRef, mask);
    countReducedRead(counts, r, pc, id, platformClass, read.flag, mask, chunk.refBound, trailingSoft);
  }
  return true;
}
