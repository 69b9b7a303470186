// MQ0, the per-sample median read metrics, haplotype entropy and the
// phasing-ID declarations.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "algo/annotator/read_support.h"
#include "algo/annotator/standard_annotators.h"
#include "algo/vcalgo/annotation_context.h"
#include "base/log10_math.h"
#include "readdata/read/read_clip.h"
#include "readdata/vcf_record.h"

namespace {

// Read without synchronisation, so it has to be installed before annotate runs on other threads.
HaplotypeIndexLookup gHaplotypeIndexLookup = nullptr;

// Median of ints; an even count takes the rounded-up mean of the middle two.
int medianOf(std::vector<int>& values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  // The + 1 rounds the half up for non-negative values: 3 and 4 give (4 + 3 + 1) / 2 = 4.
  return (values[n / 2] + values[n / 2 - 1] + 1) / 2;
}

// The BAM operation codes M, = and X, which consume both read and reference.
bool isMatch(uint32_t op) { return op == 0 || op == 7 || op == 8; }

// Query offset of reference position x, with the soft clips standing in for
// positions beyond the alignment; false when the read has no base there.
bool readOffsetOf(const Read& read, uint32_t x, int& offset, bool& inDeletion) {
  inDeletion = false;
  // The window holds x and at least one position of the alignment. For a read on [100, 150), x =
  // 155 gives [149, 156) and x = 95 gives [95, 101).
  const uint32_t winStart = std::min(read.end - 1, x);
  const uint32_t winEnd = std::max(read.pos + 1, x + 1);
  CigarWalk w;
  cigarWalkInit(read, w, winStart, winEnd, kCigarKindMatch | kCigarKindDel | kCigarKindSoft);
  while (cigarWalkNext(read, w)) {
    const uint32_t qlen = w.queryEnd - w.queryStart;
    if (x < w.refStart) {
      if (w.kind == kCigarKindSoft && qlen >= w.refStart - x) {
        // Counts back from the clip's exclusive end: with a clip on query 0 to 5 and refStart 100,
        // x = 98 gives 5 - 2 = 3.
        offset = static_cast<int>(w.queryEnd - (w.refStart - x));
        return true;
      }
      return false;
    }
    if (x < w.refEnd) {
      inDeletion = w.kind == kCigarKindDel;
      // A deletion has no base for x, so the offset is only the query position where it sits;
      // callers must look at inDeletion before using it.
      offset = static_cast<int>(inDeletion ? w.queryStart : w.queryStart + (x - w.refStart));
      return true;
    }
    // A leading clip ends where the alignment starts; only a trailing clip
    // stands for positions after it.
    if (w.kind == kCigarKindSoft && w.queryStart > 0) {
      if (qlen >= x - w.refEnd) {
        offset = static_cast<int>(w.queryStart + (x - w.refEnd));
        return true;
      }
      return false;
    }
  }
  return false;
}

// Reference distance of query offset o from the alignment start.
int referenceDistance(const Read& read, int o) {
  // b counts the query bases passed so far and r the reference bases. For 10M2D10M and o = 12 the
  // second match starts with b = 10 and r = 12, which gives 14.
  int64_t b = 0, r = 0;
  for (int i = 0; i < read.nCigar; ++i) {
    const uint32_t op = read.cigarOp(i);
    const int64_t len = read.cigarLen(i);
    if (isMatch(op)) {
      if (o < b + len) return static_cast<int>(o - b + r);
      b += len;
      r += len;
    } else if (op == 2) {
      r += len;
    } else if (op == 1 || op == 4) {
      // Inserted and clipped bases have no reference position of their own, so they report the
      // reference bases passed so far, 0 for a leading clip.
      if (b + len >= o) return static_cast<int>(r);
      b += len;
    }
  }
  return static_cast<int>(r);
}

// Insertions and deletions are left out: 5S10M2I8M gives 23.
int alignedAndClippedLength(const Read& read) {
  int total = 0;
  for (int i = 0; i < read.nCigar; ++i)
    if (isMatch(read.cigarOp(i)) || read.cigarOp(i) == 4) total += static_cast<int>(read.cigarLen(i));
  return total;
}

}  // namespace

void setHaplotypeIndexLookup(HaplotypeIndexLookup lookup) { gHaplotypeIndexLookup = lookup; }

// Simple sites with a pileup count reads whose adaptor window holds the site; otherwise the
// likelihood rows decide which reads cover it. Both ways count zero-quality reads as a subset of
// the covering ones.
void MQZeroAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) const {
  int covering = 0, zero = 0;
  if (ctx.variantType <= 1 && ctx.pileup) {
    const uint32_t site = static_cast<uint32_t>(ctx.pos);
    forEachPileupRead(*ctx.pileup, ctx.pos, [&](const Read& read) {
      uint32_t start, end;
      adaptorWindow(read, start, end);
      if (site < start || site >= end) return;
      ++covering;
      if (read.mapq == 0) ++zero;
    });
  } else if (ctx.reads && !ctx.reads->empty()) {
    for (size_t r = 0; r < ctx.reads->size(); ++r) {
      if (!isCoveringRead(ctx.readRow(r)[0])) continue;
      ++covering;
      if ((*ctx.reads)[r].read->mapq == 0) ++zero;
    }
  }
  // A site without covering reads gets no MQ0 at all, which keeps it apart from a covered site
  // with the value 0.
  if (covering > 0) setInfoInt(record, "MQ0", zero);
}

// Works sample by sample: the reads of one sample fill the vectors, indexed by allele with REF at
// 0, then the medians are written and the vectors emptied for the next sample.
void MedianMetricsAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) const {
  if (!ctx.reads || !ctx.sampleNames || !ctx.alts) return;
  const std::vector<Allele>& alts = *ctx.alts;
  const size_t nAlleles = alts.size() + 1;
  std::vector<std::vector<int>> fragments(nAlleles), mapQuals(nAlleles), baseQuals(nAlleles), positions(nAlleles);
  for (size_t k = 0; k < ctx.sampleNames->size(); ++k) {
    // k is the position in the output's sample list, while reads carry their input sample number;
    // without a map the two are the same.
    const int sample = ctx.sampleInputIndex ? (*ctx.sampleInputIndex)[k] : static_cast<int>(k);
    for (size_t r = 0; r < ctx.reads->size(); ++r) {
      const Read& read = *(*ctx.reads)[r].read;
      const double* row = ctx.readRow(r);
      if (readSampleNumber(read) != sample || !isInformativeRead(row[0])) continue;
      // In SAM, 255 means that no mapping quality is available, so it must not enter the median as
      // a high value.
      if (read.mapq == 0 || read.mapq == 255) continue;
      const int a = supportedAllele(row, alts, true);
      if (a < 0) continue;
      // The sign of isize only tells which side the mate lies on. REF reads stop after this value
      // because MFRL is the one median written for REF.
      fragments[static_cast<size_t>(a)].push_back(std::abs(read.isize));
      if (a == 0) continue;
      mapQuals[static_cast<size_t>(a)].push_back(read.mapq);
      const uint32_t site = static_cast<uint32_t>(ctx.pos);
      int o;
      bool inDeletion;
      // A read without a base at the site is left out of MBQ and MPOS only; its fragment length
      // and mapping quality are already stored, so the vectors can differ in size.
      if (site >= read.end || !readOffsetOf(read, site, o, inDeletion)) continue;
      // A site in a deletion has no base of this read.
      if (inDeletion || o < 0 || o >= read.seqLen) continue;
      baseQuals[static_cast<size_t>(a)].push_back(read.qual[o]);
      const int p = referenceDistance(read, o);
      const int s = alignedAndClippedLength(read);
      // Distance to the nearer end: with s = 100, p = 30 gives 30 and p = 90 gives 100 - 90 - 1 =
      // 9.
      positions[static_cast<size_t>(a)].push_back(p < s - p ? p : s - p - 1);
    }
    const std::string& name = (*ctx.sampleNames)[k];
    for (size_t a = 0; a < nAlleles; ++a) {
      // Skipping the clears is harmless: with keptOnly set, supportedAllele does not return a
      // dropped ALT, so these vectors stay empty.
      if (a > 0 && alts[a - 1].length == 0) continue;
      setFormat(record, name, "MFRL", medianOf(fragments[a]));
      if (a > 0) {
        setFormat(record, name, "MBQ", medianOf(baseQuals[a]));
        setFormat(record, name, "MPOS", medianOf(positions[a]));
        setFormat(record, name, "MMQ", medianOf(mapQuals[a]));
      }
      fragments[a].clear();
      mapQuals[a].clear();
      baseQuals[a].clear();
      positions[a].clear();
    }
  }
}

void EntropyAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) const {
  if (ctx.pileup || !ctx.reads) return;
  const uint32_t site = static_cast<uint32_t>(ctx.pos);
  int n = 0;
  std::map<int, int> perHaplotype;
  for (size_t r = 0; r < ctx.reads->size(); ++r) {
    const ReadClip& clip = (*ctx.reads)[r];
    if (site < clip.refStart || site >= clip.refEnd) continue;
    if (isReadNotGenotyped(ctx.readRow(r)[0])) continue;
    ++n;
    const int h = gHaplotypeIndexLookup ? gHaplotypeIndexLookup(clip.read) : -1;
    // A read on no haplotype still counts in n but gets no factorial term of its own.
    if (h >= 0) ++perHaplotype[h];
  }
  double sum = 0;
  for (const auto& [h, count] : perHaplotype) sum += log10Factorial(count);
  // This is log10(n! / product of count!) per read. Four reads split 2 and 2 give log10(24 / 4) /
  // 4, about 0.19.
  setInfo(record, "Entropy", "%.2f", (log10Factorial(n) - sum) / n);
}

void PhaserAnnotator::annotate(VCFRecord&, const AnnotationContext&) const {}
