// Rank-sum z-scores of ALT-supporting against REF-supporting reads (base
// quality, clipping, mapping quality, read position), the mean read-end
// distance and the neighbouring base quality.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "algo/annotator/raw_data.h"
#include "algo/annotator/read_support.h"
#include "algo/annotator/record_values.h"
#include "algo/annotator/standard_annotators.h"
#include "algo/vcalgo/annotation_context.h"
#include "base/log10_math.h"
#include "readdata/read/read_clip.h"
#include "readdata/vcf_record.h"

// Merges the two sorted lists into tie groups in ascending order, each holding how many ALT and
// REF reads share a value. ALT 30, 30 and REF 20, 30 give the groups (0, 1) and (2, 1).
double rankSumOfValues(int tail, const std::vector<int>& alt, const std::vector<int>& ref) {
  std::vector<int> a = alt, r = ref;
  std::sort(a.begin(), a.end());
  std::sort(r.begin(), r.end());
  RankSumGroups groups;
  size_t i = 0, j = 0;
  while (i < a.size() || j < r.size()) {
    int v = i < a.size() && (j >= r.size() || a[i] <= r[j]) ? a[i] : r[j];
    int32_t na = 0, nr = 0;
    while (i < a.size() && a[i] == v) ++i, ++na;
    while (j < r.size() && r[j] == v) ++j, ++nr;
    groups.push_back({na, nr});
  }
  return rankSumZScore(&tail, static_cast<int>(a.size()), static_cast<int>(r.size()), groups);
}

double rankSumOfHistograms(int tail, const std::map<int, int>& alt, const std::map<int, int>& ref) {
  // The groups straight from the counts: the same table as the value lists
  // they stand for, without writing those lists out (merged counts can be
  // large). Counts below 1 stand for no value.
  RankSumGroups groups;
  int64_t na = 0, nr = 0;
  auto a = alt.begin(), r = ref.begin();
  while (a != alt.end() || r != ref.end()) {
    const int v = a != alt.end() && (r == ref.end() || a->first <= r->first) ? a->first : r->first;
    int32_t ca = 0, cr = 0;
    // The iterator moves on even when the count is clamped to 0; otherwise the loop would stay on
    // that entry.
    if (a != alt.end() && a->first == v) ca = std::max(0, (a++)->second);
    if (r != ref.end() && r->first == v) cr = std::max(0, (r++)->second);
    if (ca == 0 && cr == 0) continue;
    groups.push_back({ca, cr});
    na += ca;
    nr += cr;
  }
  // The totals are summed in 64 bits because rankSumZScore takes int; a larger total yields NaN
  // instead of a wrapped count.
  if (na > INT32_MAX || nr > INT32_MAX) return std::nan("");
  return rankSumZScore(&tail, static_cast<int>(na), static_cast<int>(nr), groups);
}

namespace {

// kMetrics is the number of metrics and sizes the arrays. The order must match kMetricIds, which
// is indexed by these values.
enum Metric { kBaseQ, kClipping, kMQ, kReadPos, kMetrics };
const char* const kMetricIds[kMetrics] = {"BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum"};

// The allele-specific metrics in output order, with both of their names.
struct AlleleSpecific {
  Metric metric;
  const char* finalId;
  const char* rawId;
};
const AlleleSpecific kAlleleSpecific[] = {{kMQ, "AS_MQRankSum", "AS_RAW_MQRankSum"},
                                          {kReadPos, "AS_ReadPosRankSum", "AS_RAW_ReadPosRankSum"},
                                          {kBaseQ, "AS_BaseQRankSum", "AS_RAW_BaseQRankSum"}};

// Keys dropped from a merged record that turns out to have no variant, where no rank sum applies.
const char* const kMergedKeys[] = {"BaseQRankSum",        "ClippingRankSum",  "MQRankSum",
                                   "ReadPosRankSum",      "AS_RAW_BaseQRankSum", "AS_RAW_MQRankSum",
                                   "AS_RAW_ReadPosRankSum", "ReadPosEndDist",  "NBQ"};

// Collects everything from the reads before anything is written. The ref and alt lists pool all
// ALTs for the plain metrics; a histogram exists only for a requested allele-specific metric, and
// a null one makes count do nothing.
struct Values {
  std::vector<int> ref[kMetrics];
  std::vector<int> alt[kMetrics];
  std::unique_ptr<ASKVRawData<int, int>> histogram[kMetrics];
  long posSum = 0, posCount = 0, nbqSum = 0, nbqCount = 0;

  void push(Metric m, bool isAlt, int value) { (isAlt ? alt : ref)[m].push_back(value); }
  // compactAllele < 0: the source keeps no histograms.
  void count(Metric m, int compactAllele, int value) {
    if (histogram[m] && compactAllele >= 0) ++histogram[m]->histograms[static_cast<size_t>(compactAllele)][value];
  }
};

// The block of the read's CIGAR (M and D, inside the adaptor window) that
// holds pos; false when a block starts after it or none is left.
bool siteOffset(const Read& read, int32_t pos, uint32_t kinds, int& offset) {
  uint32_t start, end;
  adaptorWindow(read, start, end);
  CigarWalk w;
  cigarWalkInit(read, w, read.pos, read.end, kinds);
  // The walk is limited to the adaptor window, so a site outside it is not found even when the
  // read spans it.
  w.winStart = start;
  w.winEnd = end;
  const uint32_t site = static_cast<uint32_t>(pos);
  while (cigarWalkNext(read, w)) {
    if (w.refStart > site) return false;
    if (site < w.refEnd) {
      offset = static_cast<int>(w.queryStart);
      // Only a block that holds read bases advances with the site: a match from 100 at read offset
      // 5 puts site 103 at offset 8. In a deletion the offset stays at queryStart.
      if (w.queryStart < w.queryEnd) offset += static_cast<int>(site - w.refStart);
      return true;
    }
  }
  return false;
}

// Base quality, read-end distance, NBQ and position sums of one read at offset.
template <class QualAt>
void addSiteValues(Values& v, bool isAlt, int compactAllele, int offset, int length, const QualAt& qualAt) {
  const int b = qualAt(offset);
  v.push(kBaseQ, isAlt, b);
  v.count(kBaseQ, compactAllele, b);
  // Distance to the nearer read end, counted from 0: offset 90 in a read of 100 gives 9.
  const int d = std::min(offset, length - offset - 1);
  v.push(kReadPos, isAlt, d);
  v.count(kReadPos, compactAllele, d);
  if (isAlt) {
    // NBQ takes up to 11 qualities around the site, from ALT reads only. Near an end the window
    // shrinks: offset 2 in a long read covers 0 to 7, so eight.
    for (int o = std::max(0, offset - 5); o <= std::min(length - 1, offset + 5); ++o) {
      v.nbqSum += qualAt(o);
      ++v.nbqCount;
    }
  }
  v.posSum += d;
  ++v.posCount;
}

}  // namespace

void RankSumAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) const {
  if (ctx.variantType == 0) {
    if (!ctx.reads && !ctx.pileup)
      for (const char* key : kMergedKeys) removeInfoKey(record, key);
    return;
  }
  if (!ctx.alts || !ctx.ref) return;
  const std::vector<Allele>& alts = *ctx.alts;
  // compact and keptFull are inverse maps: histograms are indexed by kept allele, likelihood rows
  // by full allele. With the first of two ALTs dropped, compact is 0, -1, 1 and keptFull is 0, 2.
  std::vector<int> compact(alts.size() + 1, -1);
  std::vector<int> keptFull;  // compact index -> full allele index
  for (size_t a = 0; a <= alts.size(); ++a) {
    if (a > 0 && alts[a - 1].length == 0) continue;
    compact[a] = static_cast<int>(keptFull.size());
    keptFull.push_back(static_cast<int>(a));
  }

  Values v;
  for (const AlleleSpecific& as : kAlleleSpecific) {
    // Either name is enough, since the header swap leaves just one of them enabled depending on
    // the output mode.
    if (!hasInfo(as.finalId) && !hasInfo(as.rawId)) continue;
    v.histogram[as.metric] = std::make_unique<ASKVRawData<int, int>>(as.rawId);
    // One slot per full allele is always enough for the compact indices. For merged input the
    // histograms are left to accumulate.
    if (ctx.reads || ctx.pileup) v.histogram[as.metric]->histograms.resize(alts.size() + 1);
  }

  if (ctx.reads) {
    std::vector<uint8_t> capped;
    for (size_t r = 0; r < ctx.reads->size(); ++r) {
      const ReadClip& clip = (*ctx.reads)[r];
      Read& read = *clip.read;
      const int q = read.mapq;
      const double* row = ctx.readRow(r);
      // Mapping qualities 0 and 255 are left out, as are reads whose likelihoods do not separate
      // the alleles.
      if (q < 1 || q > 254 || !isInformativeRead(row[0])) continue;
      const int allele = supportedAllele(row, alts, false);
      if (allele < 0) continue;
      const bool isAlt = allele != 0;
      const int c = compact[static_cast<size_t>(allele)];
      const uint8_t* quals = read.qual;
      const uint8_t* mateQuals = nullptr;
      // The buffer is reused between reads, so mateQuals is valid only within this iteration.
      if (clip.mate) {
        capped.resize(static_cast<size_t>(std::max(clip.length(), 0)));
        mateQuals = ReadClip::getQuals(capped.data(), clip);
      }
      // Inside the clip a linked read's bases carry the overlap-capped qualities.
      auto qualAt = [&](int o) -> int {
        // mateQuals starts at the clip and not at the read: with queryStart 10, offset 12 reads
        // entry 2. Outside the clip the read's own qualities apply.
        if (mateQuals && o >= clip.queryStart && o < clip.queryEnd) return mateQuals[o - clip.queryStart];
        return quals[o];
      };
      int offset;
      // Deletions are accepted here, so a read with a deletion over the site still gives a base
      // quality and position. The bounds test guards the quality lookup, as a block can start at
      // the end of the read.
      if (siteOffset(read, ctx.pos, kCigarKindMatch | kCigarKindDel, offset) && offset >= 0 &&
          offset < read.seqLen)
        addSiteValues(v, isAlt, c, offset, read.seqLen, qualAt);
      // The value is the number of read bases outside the clip: 150 bases clipped to 10..140 give
      // 20.
      if (!ctx.pileup) v.push(kClipping, isAlt, read.seqLen - (clip.queryEnd - clip.queryStart));
      // Mapping quality is recorded even when the site has no offset in the read, so the MQ lists
      // can be longer than the base quality lists.
      v.push(kMQ, isAlt, q);
      v.count(kMQ, c, q);
    }
  } else if (ctx.pileup) {
    forEachPileupRead(*ctx.pileup, ctx.pos, [&](Read& read) {
      const int q = read.mapq;
      if (q < 1 || q > 254) return;
      int offset;
      // Only matched bases count here, because the allele is decided by the base itself.
      if (!siteOffset(read, ctx.pos, kCigarKindMatch, offset) || offset < 0 || offset >= read.seqLen) return;
      if (read.qual[offset] < 6) return;
      const char base = read.getSeq()[offset];
      bool isAlt = false;
      if (ctx.ref->length > 0 && base == ctx.ref->bases[0]) {
        isAlt = false;
      } else {
        bool found = false;
        // Without likelihoods only single-base ALTs can be recognised; a read with another base is
        // dropped and not counted as REF.
        for (const Allele& alt : alts)
          if (alt.length == 1 && alt.bases[0] == base) {
            found = true;
            break;
          }
        if (!found) return;
        isAlt = true;
      }
      const uint8_t* quals = read.qual;
      // Allele -1 keeps this path out of the histograms, so the pileup fills only the pooled
      // lists.
      addSiteValues(v, isAlt, -1, offset, read.seqLen, [quals](int o) { return static_cast<int>(quals[o]); });
      v.push(kMQ, isAlt, q);
    });
  } else {
    std::string text;
    for (const AlleleSpecific& as : kAlleleSpecific) {
      ASKVRawData<int, int>* h = v.histogram[as.metric].get();
      if (!h || !infoText(record, as.rawId, text)) continue;
      // A text that does not parse contributes what it could.
      (void)h->accumulate(keptFull, text.data(), text.size());
      removeInfoKey(record, as.rawId);
    }
  }

  for (int m = 0; m < kMetrics; ++m) {
    const double z = rankSumOfValues(rankSumTail_, v.alt[m], v.ref[m]);
    // A NaN score writes nothing, so a value already in the record stays as it was.
    if (!std::isnan(z)) setInfo(record, kMetricIds[m], "%.3f", z);
  }
  if (v.posCount > 0)
    setInfo(record, "ReadPosEndDist", "%.3f", static_cast<double>(v.posSum) / static_cast<double>(v.posCount));
  if (v.nbqCount > 0)
    setInfo(record, "NBQ", "%.3f", static_cast<double>(v.nbqSum) / static_cast<double>(v.nbqCount));

  for (const AlleleSpecific& as : kAlleleSpecific) {
    ASKVRawData<int, int>* h = v.histogram[as.metric].get();
    if (!h) continue;
    // GVCF output writes the histograms themselves, which can still be merged; a z-score could not
    // be combined later.
    if (gvcfMode()) {
      std::string key, value;
      if (h->format(key, value)) setInfo(record, as.rawId, "%s", value.c_str());
      continue;
    }
    static const std::map<int, int> kNone;
    // An allele without a histogram reads as empty, so a text with fewer alleles than the record
    // cannot index past the end.
    auto histogramOf = [&](size_t k) -> const std::map<int, int>& {
      return k < h->histograms.size() ? h->histograms[k] : kNone;
    };
    // Each kept ALT is tested against the REF histogram at index 0, in ALT order.
    for (size_t k = 1; k < keptFull.size(); ++k)
      setInfo(record, as.finalId, "%.3f", rankSumOfHistograms(rankSumTail_, histogramOf(k), histogramOf(0)));
  }
}
