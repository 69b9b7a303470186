// The annotators of the haplotype-based somatic callers: read position
// (MEDIAN/MAD offsets), pair orientation counts (F1R2/F2R1, FOXOG), per-sample
// rank sums, per-allele base-quality sums (QSS), allele depths (AD) and tandem
// repeats (RU, STR, RPA). They read the per-allele context of the Somavix and
// RErovivududa engines and leave some values in it for the engine.
#include "algo/onco/core/somatic_annotators.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "algo/annotator/annotator.h"
#include "algo/annotator/read_support.h"
#include "algo/annotator/tandem_repeat.h"
#include "algo/onco/core/median_mad.h"
#include "algo/onco/core/rank_sum_score.h"
#include "base/exception.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"
#include "readdata/vcf_record.h"

// Switches for the stderr traces: 0 for the read offsets, 1 for QSS, 2 for AD. They are atomic so
// that they can be changed while other threads annotate.
std::atomic<bool> annotatorDebugFlags[3] = {false, false, false};

namespace {

// Returns the caller's own object under its derived type, not a copy, so values the annotators
// store in it reach the engine. A context of another type throws instead of being skipped.
const AnnotationContextTNnovo& somavixContext(const AnnotationContext& ctx, const char* annotator) {
  const auto* c = dynamic_cast<const AnnotationContextTNnovo*>(&ctx);
  if (c == nullptr) throw RuntimeError(std::string(annotator) + ": the annotation context is not a Somavix context");
  return *c;
}

// Column of the read's best allele when it beats the runner-up by more than
// 0.2; -1 otherwise (also with a single column).
int bestColumn(const double* row, int nAllele) {
  int best = -1, runner = -1;
  for (int a = 0; a < nAllele; ++a) {
    if (best < 0 || row[a] > row[best] + 1e-6) {
      runner = best;
      best = a;
    } else if (runner < 0 || row[a] > row[runner] + 1e-6) {
      runner = a;
    }
  }
  if (best < 0 || runner < 0) return -1;
  return row[best] - row[runner] > 0.2 ? best : -1;
}

// What every annotator walks: the informative reads of one sample.
struct ReadView {
  const AnnotationContextTNnovo& ctx;
  int nAllele;
  int annotated;  // column of the annotated alternate

  // Column 0 is the reference, so event number i sits in column i + 1. eventIndex must match an
  // entry of alts, as annotated is used as a column index without a further check.
  explicit ReadView(const AnnotationContextTNnovo& c)
      : ctx(c), nAllele(static_cast<int>(c.alts->size()) + 1), annotated(c.eventIndex + 1) {}

  const double* row(size_t r) const { return ctx.readLikelihoods + r * static_cast<size_t>(nAllele); }

  // sample: the read-group sample number; mapqRule: drop MAPQ 0 and 255.
  bool informative(size_t r, int sample, bool mapqRule) const {
    if (std::isnan(row(r)[0])) return false;
    if ((ctx.readStatus[r] & ctx.statusMask) != ctx.statusMask) return false;
    const Read& read = *(*ctx.reads)[r].read;
    if (readSampleNumber(read) != sample) return false;
    return !mapqRule || (read.mapq != 0 && read.mapq != 255);
  }
};

// Without these inputs the annotators return early and leave the record as it was. Sample names
// are not tested here because columns gives 0 for a null list, so the per-sample loops do not run.
bool usable(const AnnotationContextTNnovo& ctx) {
  return ctx.reads != nullptr && ctx.alts != nullptr && ctx.readLikelihoods != nullptr && ctx.readStatus != nullptr;
}

size_t columns(const AnnotationContext& ctx) { return ctx.sampleNames != nullptr ? ctx.sampleNames->size() : 0; }

// Maps an output column to the read-group sample number that informative compares with; -1 when
// the column has no entry.
int columnSample(const AnnotationContext& ctx, size_t c) {
  return ctx.sampleInputIndex != nullptr && c < ctx.sampleInputIndex->size() ? (*ctx.sampleInputIndex)[c] : -1;
}

// MEDIAN_LEFT_OFFSET, MEDIAN_RIGHT_OFFSET, MAD_LEFT_OFFSET, MAD_RIGHT_OFFSET.
class PositionInReadAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  // Collects, for the tumor reads that support an alternate, the distance from the site to both
  // ends of the read, then writes the median and its absolute deviation to the record and to the
  // context.
  void annotate(VCFRecord& record, const AnnotationContext& base) const override {
    const AnnotationContextTNnovo& ctx = somavixContext(base, "PositionInReadAnnotator");
    if (!usable(ctx)) return;
    // Reset first, so that -1 tells the engine that no value was computed for this record.
    ctx.medianLeftOffset = ctx.medianRightOffset = ctx.madLeftOffset = ctx.madRightOffset = -1;
    const ReadView view(ctx);
    const uint32_t pos = static_cast<uint32_t>(record.pos);
    const uint32_t refEnd = pos + static_cast<uint32_t>(record.ref.length);
    std::vector<uint64_t> left, right;
    for (size_t r = 0; r < ctx.reads->size(); ++r) {
      if (!view.informative(r, ctx.tumorSample, true)) continue;
      // Drops reference reads (0) and undecided ones (-1) alike. Reads of any ALT count here, not
      // just those of the annotated one.
      if (bestColumn(view.row(r), view.nAllele) < 1) continue;
      const Read& read = *(*ctx.reads)[r].read;
      int o = -1, oEnd = -1;
      // The query range is asked for the whole REF allele, but only its start is used below.
      if (!getAlignment(read, pos, refEnd, o, oEnd)) continue;
      if (o >= 0) {
        left.push_back(static_cast<uint64_t>(o));
        if (annotatorDebugFlags[0]) fprintf(stderr, "LEFT_PIR add read %s value %d\n", read.name, o);
      }
      // Bases after the site: with 150 bases and offset 40, the left distance is 40 and the right
      // one 109.
      const int rightOffset = read.seqLen - o - 1;
      if (rightOffset >= 0) {
        right.push_back(static_cast<uint64_t>(rightOffset));
        if (annotatorDebugFlags[0]) fprintf(stderr, "RIGHT_PIR add read %s value %d\n", read.name, rightOffset);
      }
    }
    // Without values the fields are left out of the record and the context keeps -1.
    if (!left.empty()) {
      calcMedianAndMad(left, ctx.medianLeftOffset, ctx.madLeftOffset);
      record.addInfoFloat("MEDIAN_LEFT_OFFSET", ctx.medianLeftOffset);
      record.addInfoFloat("MAD_LEFT_OFFSET", ctx.madLeftOffset);
    }
    if (!right.empty()) {
      calcMedianAndMad(right, ctx.medianRightOffset, ctx.madRightOffset);
      record.addInfoFloat("MEDIAN_RIGHT_OFFSET", ctx.medianRightOffset);
      record.addInfoFloat("MAD_RIGHT_OFFSET", ctx.madRightOffset);
    }
  }
};

// ALT_F1R2, ALT_F2R1, REF_F1R2, REF_F2R1, FOXOG.
class OxoGReadCountsAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  // Counts, per sample, the paired reads of the reference and of the annotated alternate by pair
  // orientation, and derives from the alternate counts the share in the orientation that the
  // reference base selects.
  void annotate(VCFRecord& record, const AnnotationContext& base) const override {
    const AnnotationContextTNnovo& ctx = somavixContext(base, "OxoGReadCountsAnnotator");
    if (!usable(ctx)) return;
    const ReadView view(ctx);
    for (size_t c = 0; c < columns(ctx); ++c) {
      const int sample = columnSample(ctx, c);
      const bool normal = sample == ctx.normalSample;
      int altF1R2 = 0, altF2R1 = 0, refF1R2 = 0, refF2R1 = 0;
      for (size_t r = 0; r < ctx.reads->size(); ++r) {
        // The MAPQ rule applies to samples other than the normal; the normal also keeps reads with
        // MAPQ 0 and 255.
        if (!view.informative(r, sample, !normal)) continue;
        const Read& read = *(*ctx.reads)[r].read;
        if ((read.flag & 0x1) == 0) continue;
        const int best = bestColumn(view.row(r), view.nAllele);
        // Undecided reads and reads that fit another ALT better count for neither side.
        if (best != 0 && best != view.annotated) continue;
        // True when the read is first in pair and forward, or second and reverse: exactly one of
        // the two flag bits is set. First and reverse, or second and forward, is F2R1.
        const bool f1r2 = ((read.flag & 0x10) != 0) != ((read.flag & 0x40) != 0);
        if (best == 0) ++(f1r2 ? refF1R2 : refF2R1);
        else ++(f1r2 ? altF1R2 : altF2R1);
      }
      const std::string& name = (*ctx.sampleNames)[c];
      record.addFormatf(name, "ALT_F1R2", "%d", altF1R2);
      record.addFormatf(name, "ALT_F2R1", "%d", altF2R1);
      record.addFormatf(name, "REF_F1R2", "%d", refF1R2);
      record.addFormatf(name, "REF_F2R1", "%d", refF2R1);
      const int total = altF1R2 + altF2R1;
      const bool oneBase = record.ref.length == 1 && !record.alt.empty() && record.alt[0].length == 1;
      // The fraction needs at least one alternate read and a substitution of one base by one base;
      // otherwise a dot marks it as missing, which also avoids dividing by zero.
      if (total == 0 || !oneBase) {
        record.addFormatf(name, "FOXOG", "%s", ".");
      } else {
        // A and C read the F2R1 count (bit 0x2 maps A onto C).
        const int numerator = (record.ref.bases[0] | 0x2) == ('C' | 0x2) ? altF2R1 : altF1R2;
        // With reference C, 3 alternate reads in F1R2 and 9 in F2R1, the value is 9 / 12 = 0.750.
        record.addFormatf(name, "FOXOG", "%.3f", static_cast<double>(numerator) / total);
      }
    }
  }
};

// The query offset of the read's base at pos for the rank sums; -1 when the
// read has none inside its (adaptor-cut) aligned span.
int rankSumOffset(const Read& read, uint32_t pos) {
  uint32_t winStart = read.pos, winEnd = read.end;
  const int64_t t = read.isize;
  const bool reverse = (read.flag & 0x10) != 0, mateReverse = (read.flag & 0x20) != 0;
  // Masking with 0xD and comparing with 1 requires a paired read where both the read and its mate
  // are mapped. The two must also lie on opposite strands, or the mate's position would not bound
  // the fragment.
  if (t != 0 && t <= 100 && (read.flag & 0xD) == 0x1 && reverse != mateReverse) {
    // A reverse read is cut at its left, at the mate's start, and a forward read at its right, at
    // pos plus the fragment length. A forward read at 1000 with isize 80 thus ends at 1080.
    if (reverse && static_cast<int64_t>(read.end) > static_cast<int64_t>(read.mpos) + 1) {
      winStart = std::max(winStart, read.mpos);
    } else if (!reverse && static_cast<int64_t>(read.mpos) + t >= static_cast<int64_t>(read.pos)) {
      winEnd = static_cast<uint32_t>(std::min<int64_t>(winEnd, static_cast<int64_t>(read.pos) + std::llabs(t)));
    }
  }
  // The cut can leave nothing of the read.
  if (winStart >= winEnd) return -1;
  CigarWalk walk;
  cigarWalkInit(read, walk, winStart, winEnd, kCigarKindMatch | kCigarKindDel);
  while (cigarWalkNext(read, walk)) {
    if (walk.refEnd <= pos) continue;
    // The blocks come in reference order, so a block that starts after pos means that pos fell
    // into a gap, such as a skipped region.
    if (pos < walk.refStart) return -1;
    // Inside a deletion the base before it stands in for the missing one; if there is none, the
    // result is negative and becomes -1.
    const int64_t q = walk.kind == kCigarKindDel ? static_cast<int64_t>(walk.queryStart) - 1
                                                 : static_cast<int64_t>(walk.queryStart) + (pos - walk.refStart);
    return q < 0 ? -1 : static_cast<int>(q);
  }
  return -1;
}

// BaseQRankSumPS, ClippingRankSumPS, MQRankSumPS, ReadPosRankSumPS,
// ReadPosEndDistPS, NBQPS.
class RankSumPerSampleAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  // Compares alternate with reference reads within each sample. One pass over the reads fills a
  // list per side for base quality, clipping, mapping quality and read position, and the tests run
  // on those lists afterwards.
  void annotate(VCFRecord& record, const AnnotationContext& base) const override {
    const AnnotationContextTNnovo& ctx = somavixContext(base, "RankSumPerSampleAnnotator");
    if (!usable(ctx)) return;
    const ReadView view(ctx);
    const uint32_t pos = static_cast<uint32_t>(record.pos);
    for (size_t c = 0; c < columns(ctx); ++c) {
      const int sample = columnSample(ctx, c);
      const bool normal = sample == ctx.normalSample;
      std::vector<double> bq[2], clip[2], mq[2], rp[2];  // [0] reference, [1] alternate
      double endSum = 0, nbqSum = 0;
      int64_t endCount = 0, nbqCount = 0;
      for (size_t r = 0; r < ctx.reads->size(); ++r) {
        if (!view.informative(r, sample, !normal)) continue;
        const int best = bestColumn(view.row(r), view.nAllele);
        if (best != 0 && best != view.annotated) continue;
        const int side = best == 0 ? 0 : 1;
        const ReadClip& rc = (*ctx.reads)[r];
        Read& read = *rc.read;
        const int len = read.seqLen;
        const int q = rankSumOffset(read, pos);
        // The quality and position lists take just reads with a base at the site, so they can be
        // shorter than the clip lists, which are filled below for the other reads too.
        if (q >= 0 && q < len) {
          const uint8_t* qual = read.getQual();
          bq[side].push_back(qual[q]);
          mq[side].push_back(read.mapq);
          // Distance to the nearer end: in a read of 100 bases, offset 30 gives 30 and offset 80
          // gives 19.
          const int p = q < len / 2 ? q : len - 1 - q;
          rp[side].push_back(p);
          endSum += p;
          ++endCount;
          // The neighbourhood mean comes from alternate reads alone, whereas the end distance
          // above takes both sides.
          if (side == 1) {
            // Up to 11 bases, the site's own included, cut at the read ends: offset 2 uses bases 0
            // to 7, which are 8 values.
            const int lo = std::max(q - 5, 0), hi = std::min(q + 5, len - 1);
            for (int i = lo; i <= hi; ++i) nbqSum += qual[i];
            if (hi >= lo) nbqCount += hi - lo + 1;
          }
        }
        // The bases of the read that lie outside the query range of its clip.
        clip[side].push_back(len - (rc.queryEnd - rc.queryStart));
      }
      const std::string& name = (*ctx.sampleNames)[c];
      int& direction = somavixRankSumDirection;
      // The alternate list goes first, so a positive score means that the alternate ranks higher.
      // The direction is shared and passed by non-const reference; a braced list is evaluated left
      // to right, which fixes the order in which the tests use it.
      const double z[4] = {rankSumTest(direction, bq[1], bq[0]), rankSumTest(direction, clip[1], clip[0]),
                           rankSumTest(direction, mq[1], mq[0]), rankSumTest(direction, rp[1], rp[0])};
      const char* const ids[4] = {"BaseQRankSumPS", "ClippingRankSumPS", "MQRankSumPS", "ReadPosRankSumPS"};
      // The score is NaN when one side has no reads, and the field is then left out for this
      // sample.
      for (int i = 0; i < 4; ++i)
        if (!std::isnan(z[i])) record.addFormatf(name, ids[i], "%.3f", z[i]);
      if (endCount > 0) record.addFormatf(name, "ReadPosEndDistPS", "%.3f", endSum / static_cast<double>(endCount));
      if (nbqCount > 0) record.addFormatf(name, "NBQPS", "%.3f", nbqSum / static_cast<double>(nbqCount));
    }
  }
};

// QSS.
class BaseQualSumPerAlleleAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  // Adds up, per sample, one base quality per read for the reference and for the annotated
  // alternate.
  void annotate(VCFRecord& record, const AnnotationContext& base) const override {
    const AnnotationContextTNnovo& ctx = somavixContext(base, "BaseQualSumPerAlleleAnnotator");
    if (!usable(ctx)) return;
    const ReadView view(ctx);
    const uint32_t pos = static_cast<uint32_t>(record.pos);
    for (size_t c = 0; c < columns(ctx); ++c) {
      const int sample = columnSample(ctx, c);
      const bool normal = sample == ctx.normalSample;
      int sums[2] = {0, 0};
      for (size_t r = 0; r < ctx.reads->size(); ++r) {
        if (!view.informative(r, sample, !normal)) continue;
        const int best = bestColumn(view.row(r), view.nAllele);
        if (best != 0 && best != view.annotated) continue;
        Read& read = *(*ctx.reads)[r].read;
        // A read that ends at or before the site has no base to offer; the query range below would
        // be empty.
        if (pos >= read.end) continue;
        int o = -1, oEnd = -1;
        // Asks for the range from the site to the read's end and uses its first base, so one base
        // per read counts even where an allele spans several.
        if (!getAlignment(read, pos, read.end, o, oEnd)) continue;
        // A read that starts at or after the site gives its first sequence base.
        if (read.pos >= pos) o = 0;
        if (o < 0 || o >= read.seqLen) continue;
        const int q = read.getQual()[o];
        sums[best == 0 ? 0 : 1] += q;
        if (best != 0 && annotatorDebugFlags[1]) fprintf(stderr, "QSS alt : %s %d\n", read.name, q);
      }
      record.addFormatf((*ctx.sampleNames)[c], "QSS", "%d,%d", sums[0], sums[1]);
      // Left in the context for the engine; it is set just when a column belongs to the normal
      // sample.
      if (normal) ctx.normalAltQualSum = sums[1];
    }
  }
};

// AD.
class DepthPerAlleleAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  // Counts supporting reads per sample. The MAPQ rule is off for every sample, so these depths can
  // be higher than the read counts behind the other annotations.
  void annotate(VCFRecord& record, const AnnotationContext& base) const override {
    const AnnotationContextTNnovo& ctx = somavixContext(base, "DepthPerAlleleAnnotator");
    if (!usable(ctx)) return;
    const ReadView view(ctx);
    // Depends on the filter set before the annotators run. With this filter a read must prefer its
    // allele over all columns; without it just REF and the annotated ALT are compared.
    const bool triallelic = record.filter.count("triallelic_site") != 0;
    for (size_t c = 0; c < columns(ctx); ++c) {
      const int sample = columnSample(ctx, c);
      int refCount = 0, altCount = 0;
      for (size_t r = 0; r < ctx.reads->size(); ++r) {
        if (!view.informative(r, sample, false)) continue;
        const double* row = view.row(r);
        bool isAlt = false;
        if (triallelic) {
          // Take the row -8, -5, -4.9 with column 1 annotated. Here the two alternates are within
          // 0.2, so the read counts for nothing, while the pairwise comparison below would count
          // it as alternate with a lead of 3.
          const int best = bestColumn(row, view.nAllele);
          if (best == 0) ++refCount;
          isAlt = best == view.annotated;
        } else {
          // A read whose two values differ by 0.2 or less raises neither count, so the two depths
          // need not add up to the reads seen.
          const double ref = row[0], alt = row[view.annotated];
          if (ref - alt > 0.2) ++refCount;
          isAlt = alt - ref > 0.2;
        }
        if (!isAlt) continue;
        ++altCount;
        if (annotatorDebugFlags[2])
          fprintf(stderr, "AD alt for %s : R%zu %s \n", (*ctx.sampleNames)[c].c_str(), r, (*ctx.reads)[r].read->name);
      }
      record.addFormatf((*ctx.sampleNames)[c], "AD", "%d,%d", refCount, altCount);
      if (sample == ctx.normalSample) ctx.normalAltDepth = altCount;
    }
  }
};

// RU, STR, RPA of the annotated alternate.
class TandemRepeatAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  // Looks for a repeat around the annotated event and, if one is found, records its unit and the
  // copy numbers of both alleles.
  void annotate(VCFRecord& record, const AnnotationContext& base) const override {
    const AnnotationContextTNnovo& ctx = somavixContext(base, "TandemRepeatAnnotator");
    // Tests its own inputs instead of calling usable, because it works on the reference and the
    // event and needs no likelihoods.
    if (ctx.reads == nullptr || ctx.locusRef == nullptr || ctx.events == nullptr) return;
    // Guards the index into events, which is a separate list from the alts that ReadView counts.
    if (ctx.eventIndex < 0 || static_cast<size_t>(ctx.eventIndex) >= ctx.events->size()) return;
    const Allele& alt = (*ctx.events)[static_cast<size_t>(ctx.eventIndex)]->alt;
    TandemRepeatCounts tr;
    if (!findTandemRepeat(*ctx.locusRef, alt, ctx.pos, ctx.refStart, ctx.refEnd, ctx.refBases, tr)) return;
    ctx.repeatUnitLength = tr.unitLength;
    // Copied with an explicit length, so the unit need not end with a null character. The RU field
    // is then printed from this copy.
    ctx.repeatUnit.assign(tr.unit, static_cast<size_t>(tr.unitLength));
    ctx.refRepeatCount = tr.refCount;
    ctx.altRepeatCount = tr.altCount;
    setInfo(record, "RU", "%s", ctx.repeatUnit.c_str());
    setInfoFlag(record, "STR", true);
    // The reference count is handed over before the alternate one, in the allele order that number
    // R stands for in kTandemRows.
    setInfo(record, "RPA", "%d", tr.refCount);
    setInfo(record, "RPA", "%d", tr.altCount);
  }
};

// Header rows: field kind, ID, number, type and description. The description carries its own
// quotes, and the row of zero and null pointers ends the table, so new rows go before it.
const AnnotationDescriptor kPositionRows[] = {
    {kAnnotationInfo, "MEDIAN_LEFT_OFFSET", "1", "Float",
     "\"Median of the number of bases between the left end of the tumor read and the variant\""},
    {kAnnotationInfo, "MEDIAN_RIGHT_OFFSET", "1", "Float",
     "\"Median of the number of bases between the variant and the right end of the tumor read\""},
    {kAnnotationInfo, "MAD_LEFT_OFFSET", "1", "Float",
     "\"Median absolute deviation of medians of the number of bases between the left end of the tumor read and "
     "the variant\""},
    {kAnnotationInfo, "MAD_RIGHT_OFFSET", "1", "Float",
     "\"Median absolute deviation of medians of the number of bases between the variant and the right end of the "
     "tumor read\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationDescriptor kOxoGRows[] = {
    {kAnnotationFormat, "ALT_F1R2", "1", "Integer",
     "\"Count of reads in F1R2 pair orientation supporting the alternate allele\""},
    {kAnnotationFormat, "ALT_F2R1", "1", "Integer",
     "\"Count of reads in F2R1 pair orientation supporting the alternate allele\""},
    {kAnnotationFormat, "FOXOG", "1", "Float", "\"Fraction of alt reads indicating OxoG error\""},
    {kAnnotationFormat, "REF_F1R2", "1", "Integer",
     "\"Count of reads in F1R2 pair orientation supporting the reference allele\""},
    {kAnnotationFormat, "REF_F2R1", "1", "Integer",
     "\"Count of reads in F2R1 pair orientation supporting the reference allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationDescriptor kRankSumRows[] = {
    {kAnnotationFormat, "BaseQRankSumPS", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities per sample\""},
    {kAnnotationFormat, "ClippingRankSumPS", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref number of hard clipped bases per sample\""},
    {kAnnotationFormat, "MQRankSumPS", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities per sample\""},
    {kAnnotationFormat, "ReadPosRankSumPS", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias per sample\""},
    {kAnnotationFormat, "ReadPosEndDistPS", "1", "Float", "\"Mean distance from either end of read per sample\""},
    {kAnnotationFormat, "NBQPS", "1", "Float",
     "\"Mean Neighboring Base Quality, includes 5bp on both sides per sample\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
// R means one value per allele, reference first, which matches the order of the two sums the
// annotator writes.
const AnnotationDescriptor kQssRows[] = {
    {kAnnotationFormat, "QSS", "R", "Integer", "\"Sum of base quality scores for each allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationDescriptor kAdRows[] = {
    {kAnnotationFormat, "AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationDescriptor kTandemRows[] = {
    {kAnnotationInfo, "RPA", "R", "Integer",
     "\"Number of times tandem repeat unit is repeated, for each allele (including reference)\""},
    {kAnnotationInfo, "RU", "1", "String", "\"Tandem repeat unit (bases)\""},
    {kAnnotationInfo, "STR", "0", "Flag", "\"Variant is a short tandem repeat\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// The IDs under which the annotators are registered, ended by a null pointer. They repeat the IDs
// of the row tables above, so a field added or renamed there must be changed here as well.
const char* const kPositionInfo[] = {"MEDIAN_LEFT_OFFSET", "MEDIAN_RIGHT_OFFSET", "MAD_LEFT_OFFSET",
                                     "MAD_RIGHT_OFFSET", nullptr};
const char* const kOxoGFormat[] = {"ALT_F1R2", "ALT_F2R1", "FOXOG", "REF_F1R2", "REF_F2R1", nullptr};
const char* const kRankSumFormat[] = {"BaseQRankSumPS", "ClippingRankSumPS", "MQRankSumPS", "ReadPosRankSumPS",
                                      "ReadPosEndDistPS", "NBQPS", nullptr};
const char* const kQssFormat[] = {"QSS", nullptr};
const char* const kAdFormat[] = {"AD", nullptr};
const char* const kTandemInfo[] = {"RPA", "RU", "STR", nullptr};

// Being a template, this has a separate builders list for each annotator class. The registry is
// given a raw pointer; holding the builders through unique_ptr keeps that address valid when the
// list grows. A null ID list means that the class has no fields of that kind.
template <class X>
void registerOwned(const AnnotationDescriptor* rows, bool (*owns)(const Algo*), const char* const* infoIds,
                   const char* const* formatIds) {
  // The registry keeps the builders for the life of the process.
  static std::vector<std::unique_ptr<AnnotatorBuilder>> builders;
  builders.push_back(std::make_unique<OwnedAnnotatorBuilder<X>>(rows, owns));
  registerAnnotatorBuilder(builders.back().get(), infoIds, formatIds);
}

}  // namespace

// Passes the same ownership test to the builder of each annotator. Position and tandem repeat
// fields go to INFO, the per-sample ones to FORMAT. A further call would create and register a
// second set of builders. A new annotator needs its class, a row table, an ID list and a line
// here.
void registerSomaticAnnotators(bool (*owns)(const Algo*)) {
  registerOwned<PositionInReadAnnotator>(kPositionRows, owns, kPositionInfo, nullptr);
  registerOwned<OxoGReadCountsAnnotator>(kOxoGRows, owns, nullptr, kOxoGFormat);
  registerOwned<RankSumPerSampleAnnotator>(kRankSumRows, owns, nullptr, kRankSumFormat);
  registerOwned<BaseQualSumPerAlleleAnnotator>(kQssRows, owns, nullptr, kQssFormat);
  registerOwned<DepthPerAlleleAnnotator>(kAdRows, owns, nullptr, kAdFormat);
  registerOwned<TandemRepeatAnnotator>(kTandemRows, owns, kTandemInfo, nullptr);
}
