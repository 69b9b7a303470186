/*
 * Measures how well reads cover a set of target and bait intervals and prints a row of summary
 * figures and a coverage histogram. The algo's constructor parses the options, loads both interval
 * lists, works out territories and GC fractions, and passes them to a builder; its engine then
 * feeds reads to addAlignedRead, which only tallies. Partial tallies are joined with merge, and
 * finish must follow the last merge because it turns the tallies into ratios in place. Depths are
 * keyed by the address of a target's IntervalRecord, so metrics that are merged must point to the
 * same target map.
 */
#include "algo/metrics/hs_metric.h"

#include <getopt.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algo/algo_builder.h"
#include "algo/option_value.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "base/string_util.h"
#include "readdata/bam_record.h"
#include "readdata/fa_handle.h"
#include "readdata/read/bam_read.h"
#include "readdata/read/read.h"
#include "readdata/read_cache.h"

namespace {

// The constructor maps the parsed index back to a name through this array. Its final else branch
// takes whatever is left as coverage_cap, so a new option needs its own branch ahead of that one.
const OptionSpec kOptions[] = {
    {"targets_list", 1, 0, "Targets location interval list file", kInputFile},
    {"baits_list", 1, 0, "Baits location interval list file", kInputFile},
    {"clip_overlapping_reads", 1, 0, "Clip overlapping reads (default: true)"},
    {"min_map_qual", 1, 0, "Minimum read mapping quality (default: 20)"},
    {"min_base_qual", 1, 0, "Minimum base quality (default: 20)"},
    {"coverage_cap", 1, 0, "Maximum coverage limit for histogram"},
    {nullptr, 0, 0, nullptr},
};

constexpr char kUsage[] =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
    "         --algo %s --targets_list targets --baits_list baits \\\n         hs_metrics.txt\n\n";

// The largest int16_t. Depths stop here instead of wrapping to a negative value, which
// targetCoverageStats would turn into a huge index.
constexpr int16_t kDepthLimit = 32767;

bool isAligned(uint32_t op) { return op == kCigarM || op == kCigarEq || op == kCigarX; }

// Calls visit(reference start, length, query start) for every M/=/X block.
template <class Visit>
void forAlignedBlocks(const Read& read, Visit visit) {
  // Reference and query positions advance separately. For 5S10M2D10M at position 100 the visits
  // are (100, 10, 5) and (112, 10, 15): the clip moves only the query, the deletion only the
  // reference.
  uint32_t ref = read.pos, query = 0;
  for (int i = 0; i < read.nCigar; ++i) {
    const uint32_t op = read.cigarOp(i), len = read.cigarLen(i);
    if (isAligned(op)) visit(ref, len, query);
    if (cigarConsumesRef(op)) ref += len;
    if (cigarConsumesQuery(op)) query += len;
  }
}

// Insertions, deletions and clips are left out, so this can differ both from the read length and
// from the reference span.
int64_t alignedLength(const Read& read) {
  int64_t n = 0;
  forAlignedBlocks(read, [&](uint32_t, uint32_t len, uint32_t) { n += len; });
  return n;
}

// The sum is formed in int and clamped before narrowing, so even merging two full depths (65534)
// cannot overflow.
inline void addSaturated(int16_t& depth, int add) {
  depth = static_cast<int16_t>(std::min<int>(depth + add, kDepthLimit));
}

// Six significant digits: 0.123456789 prints as 0.123457.
std::string real(double v) { return printfString("%g", v); }

}  // namespace

constexpr int TargetMetric::kDepthThresholds[8];

// --- Free functions -----------------------------------------------------------

double gcFraction(std::string_view bases) {
  // No bases counts as balanced, which avoids dividing by zero and lands the interval in bin 50 of
  // gcDropout.
  if (bases.empty()) return 0.5;
  size_t gc = 0;
  // Other letters, N included, still lengthen the denominator: ACGN gives 2/4.
  for (char b : bases) gc += b == 'C' || b == 'G' || b == 'c' || b == 'g';
  return static_cast<double>(gc) / static_cast<double>(bases.size());
}

// Counts the part of this read from its mate's start onward, using only the mate's position, not
// its end. It needs a paired read with a mapped mate, and only the leftmost read of the pair is
// charged, so the overlap is not taken from both.
int64_t countMateOverlap(const Read& read) {
  if ((read.flag & 9) != 1 || read.mpos < read.pos) return 0;
  // With equal starts the position cannot pick one of the two, so the first read of the pair is
  // spared and the other is charged.
  if ((read.flag & 0x40) && read.mpos == read.pos) return 0;
  int64_t sum = 0;
  uint32_t ref = read.pos;
  for (int i = 0; i < read.nCigar; ++i) {
    const uint32_t op = read.cigarOp(i), len = read.cigarLen(i);
    const uint32_t start = ref;
    if (cigarConsumesRef(op)) ref += len;
    if (op == kCigarD) {
      // Deleted bases count as well, since the caller subtracts the sum from a reference end.
      if (ref >= read.mpos) sum += len;
    } else if (isAligned(op)) {
      // A 50M read at 100 with its mate at 130 ends at 150 and gives 150 - 130 = 20. A block that
      // starts after the mate's start counts in full.
      if (ref >= read.mpos) sum += static_cast<int64_t>(ref) - std::max(start, read.mpos);
    }
  }
  if (sum < 0) fprintf(stderr, "Error in counting overlapping bases!\n");
  return sum;
}

// Estimates the number of distinct molecules X from n pairs of which c are unique, by solving c/X
// = 1 - exp(-n/X). The unknown is written as X = m * c and m is found by bisection. For n = 200
// and c = 100, m is about 1.255 and the result 125.
int64_t hs_metric::estimateLibrarySize(int64_t n, int64_t c) {
  // Without duplicates the equation has no finite solution, so 0 stands for no estimate. With c =
  // 0 and n positive, f is NaN, no comparison below holds, and the final product is 0 too.
  if (n <= 0 || n <= c) return 0;
  const double dn = static_cast<double>(n), dc = static_cast<double>(c);
  auto f = [&](double m) { return dc / (m * dc) - 1 + std::exp(-dn / (m * dc)); };
  if (f(1) < 0)
    throw RuntimeError(formatErrorMessage("Invalid values for pairs and unique pairs: %ld, %ld", static_cast<long>(n),
                                          static_cast<long>(c)));
  // f is positive at m = 1, where it equals exp(-n/c), and turns negative for large m because n >
  // c. Growing the bound tenfold therefore ends with the root between 1 and upper.
  double upper = 100;
  while (f(upper) >= 0) upper *= 10;
  double lower = 1;
  // Forty halvings shrink the bracket by a factor of about 10^12, so the midpoint returned below
  // is precise enough for an integer result.
  for (int i = 0; i < 40; ++i) {
    const double mid = (lower + upper) * 0.5;
    const double v = f(mid);
    if (v == 0) break;
    if (v > 0) {
      lower = mid;
    } else if (v < 0) {
      upper = mid;
    }
  }
  return static_cast<int64_t>(dc * (lower + upper) * 0.5);
}

// Drops the directory and the last extension only: lists/exome.v2.bed becomes exome.v2.
std::string baitSetNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

// --- TargetMetric -------------------------------------------------------------

TargetMetric::TargetMetric(const HsMetricParam* param, const BaitSetInfo* info, const TargetMap* targets,
                           const TargetMap* baits, int64_t loadedTargets)
    : param_(param), info_(info), targets_(targets), baits_(baits), loadedTargets_(loadedTargets) {
  // One entry for each depth from 0 to the cap. The quality table is indexed by base quality but
  // has the same size, because both are printed side by side in one histogram.
  const size_t n = static_cast<size_t>(param->coverageCap + 1);
  baseQualCounts.assign(n, 0);
  coverageHistogram.assign(n, 0);
}

TargetMetric::~TargetMetric() = default;

// This and addReadPlain ignore their extra arguments and tally the read alone.
void TargetMetric::addRead(BAMRead* read, const std::string&, uint32_t) { addAlignedRead(*read); }

void TargetMetric::addReadPlain(BAMRead* read, BAMRead*, const std::string&, uint32_t) { addAlignedRead(*read); }

// Collects the intervals that, widened by pad, overlap the half-open range [s, e). The cursor
// never moves back, so v must be sorted and reads on a contig must come in ascending start order
// with an unchanged pad. The pointers lead into v, which must outlive them. With pad 100, interval
// 1000-1200 becomes 900-1300 and is hit by a read at 1250-1350.
void TargetMetric::lookup(const std::vector<IntervalRecord>& v, uint32_t& cursor, uint32_t s, uint32_t e,
                          uint32_t pad, std::vector<const IntervalRecord*>& out) {
  out.clear();
  const int64_t ls = s, le = e, p = pad;
  while (cursor < v.size() && v[cursor].end + p < ls) ++cursor;
  // The scan uses its own index, because the next read may still hit the interval at the cursor.
  for (size_t i = cursor; i < v.size(); ++i) {
    const int64_t a = static_cast<int64_t>(v[i].start) - p, b = static_cast<int64_t>(v[i].end) + p;
    if (std::max(a, ls) < std::min(le, b)) {
      out.push_back(&v[i]);
    } else if (le < a) {
      // Later intervals start even further right, so none of them can overlap.
      break;
    }
  }
}

void TargetMetric::addAlignedRead(const Read& read) {
  const uint32_t f = read.flag;
  // Secondary alignments repeat a read that has its own primary record, so they count nowhere.
  if (f & 0x100) return;
  const bool supplementary = f & 0x800;
  const bool duplicate = f & 0x400;
  // Supplementary records are not counted as reads, but their aligned bases still enter the base
  // tallies below.
  if (!supplementary) {
    ++counters[kTotalReads];
    if (!(f & 0x200)) {
      ++counters[kPfReads];
      counters[kPfBases] += read.seqLen;
      if (!duplicate) ++counters[kPfUniqueReads];
    }
  }
  // Unmapped and quality-failed reads have been counted as reads above, but have no usable
  // alignment to tally.
  if (f & (0x4 | 0x200)) return;

  hitTargets_.clear();
  hitBaits_.clear();
  if (const char* contig = read.contigName()) {
    // A shard lies on one contig; a new contig restarts the cursors.
    if (cursorContig_ != contig) {
      cursorContig_ = contig;
      targetCursor_ = baitCursor_ = 0;
    }
    auto t = targets_->find(contig);
    if (t != targets_->end()) lookup(t->second, targetCursor_, read.pos, read.end, 0, hitTargets_);
    // Baits are looked up with padding so that a read beside a bait still counts as selected;
    // targets are matched exactly.
    auto b = baits_->find(contig);
    if (b != baits_->end())
      lookup(b->second, baitCursor_, read.pos, read.end, static_cast<uint32_t>(param_->nearDistance), hitBaits_);
  }

  // The mask asks for paired, first in pair, mate mapped and not supplementary, so a pair is
  // counted at most once. Flag 99 (0x63) masks to 0x41 and passes; its mate's 147 (0x93) masks to
  // 0x01 and does not.
  if ((f & 0x849) == 0x41 && !hitBaits_.empty()) {
    ++counters[kPfSelectedPairs];
    if (!duplicate) ++counters[kPfSelectedUniquePairs];
  }

  // Duplicates are included here, and this total is what finish divides the exclusions by.
  const int64_t aligned = alignedLength(read);
  pfBasesAligned += aligned;
  if (duplicate) {
    exclusions[kExcDupe] += static_cast<double>(aligned);
  } else {
    counters[kPfUqBasesAligned] += aligned;
  }

  if (hitBaits_.empty()) {
    counters[kOffBaitBases] += aligned;
  } else {
    // Once a read is near any bait, its aligned bases split into on and near: 100 bases with 60
    // inside a bait add 60 and 40. This relies on baits that do not overlap each other, or a base
    // would count twice and near could go negative.
    int64_t on = 0;
    for (const IntervalRecord* bait : hitBaits_) {
      // The hits came from padded intervals, so some may not touch the read at all.
      if (bait->end <= read.pos) continue;
      if (bait->start >= read.end) break;
      forAlignedBlocks(read, [&](uint32_t start, uint32_t len, uint32_t) {
        const uint32_t a = std::max(start, bait->start), b = std::min(start + len, bait->end);
        if (a < b) on += b - a;
      });
    }
    counters[kOnBaitBases] += on;
    counters[kNearBaitBases] += aligned - on;
  }

  // Duplicates have fed the bait tallies above, but add nothing to target depth or to the later
  // exclusions.
  if (duplicate) return;
  if (!supplementary) ++counters[kPfUqReadsAligned];
  if (read.mapq < param_->minMapQual) {
    exclusions[kExcMapq] += static_cast<double>(aligned);
    return;
  }
  uint32_t end = read.end;
  if (param_->clipOverlappingReads) {
    const int64_t overlap = countMateOverlap(read);
    exclusions[kExcOverlap] += static_cast<double>(overlap);
    // For a read at 100-150 with its mate at 130 the end moves from 150 to 130. The clamp keeps an
    // overlap larger than the end from wrapping when narrowed to unsigned.
    if (overlap > 0 && read.mpos > read.pos) end = static_cast<uint32_t>(std::max<int64_t>(0, read.end - overlap));
    if (end <= read.pos) return;
  }

  const bool pairFromMate = (f & 9) == 1;
  const int minBaseQual = param_->minBaseQual;
  const size_t tableSize = baseQualCounts.size();
  forAlignedBlocks(read, [&](uint32_t start, uint32_t len, uint32_t query) {
    for (uint32_t k = 0; k < len; ++k) {
      const uint32_t x = start + k;
      // This leaves only the current block. Later blocks start beyond end as well, so they return
      // at their first base.
      if (x >= end) return;
      const uint32_t o = query + k;
      // Absent qualities read as 255, like BAM's 0xFF.
      const int q = o < static_cast<uint32_t>(read.seqLen) && read.qual ? read.qual[o] : 0xFF;
      // Qualities 0 to 2 are excluded whatever the configured minimum, and before the target test,
      // so they count as low quality even off target.
      if (q < 3) {
        exclusions[kExcBaseq] += 1;
        continue;
      }
      // A read that touches no target needs no search per base.
      if (hitTargets_.empty()) {
        exclusions[kExcOffTarget] += 1;
        continue;
      }
      bool onTarget = false;
      for (const IntervalRecord* t : hitTargets_) {
        if (x < t->start || x >= t->end) continue;
        // Qualities beyond the table (above the cap, or absent) are not counted.
        const bool inTable = static_cast<size_t>(q) < tableSize;
        if (q < minBaseQual) {
          exclusions[kExcBaseq] += 1;
          if (inTable) ++baseQualCounts[static_cast<size_t>(q)];
          continue;
        }
        ++counters[kOnTargetBases];
        if (pairFromMate) ++counters[kOnTargetFromPairBases];
        // The depth vector is created at the first counted base, so a target missing from the map
        // has zero coverage. The statistics rely on this.
        std::vector<int16_t>& d = depths[t];
        if (d.empty()) d.assign(t->end - t->start, 0);
        addSaturated(d[x - t->start], 1);
        if (inTable) ++baseQualCounts[static_cast<size_t>(q)];
        onTarget = true;
      }
      if (!onTarget) exclusions[kExcOffTarget] += 1;
    }
  });
}

// Adds the raw tallies of another metric of the same kind; the cast throws for any other type.
// Both sides must be unfinished, since finish turns the exclusions into fractions, which cannot be
// added. Derived values and the coverage histogram are left out because finish computes them from
// the merged depths.
void TargetMetric::merge(const ReadMetrics& other) {
  const auto& o = dynamic_cast<const TargetMetric&>(other);
  for (int i = 0; i < kCounters; ++i) counters[i] += o.counters[i];
  pfBasesAligned += o.pfBasesAligned;
  for (int i = 0; i < kExclusions; ++i) exclusions[i] += o.exclusions[i];
  for (const auto& [target, from] : o.depths) {
    std::vector<int16_t>& into = depths[target];
    // A target seen only by the other side takes its size from there, so the check below can fail
    // only when both sides already hold depths.
    if (into.empty()) into.assign(from.size(), 0);
    if (into.size() != from.size()) throw RuntimeError("depth_ref.size() != size");
    for (size_t i = 0; i < from.size(); ++i) addSaturated(into[i], from[i]);
  }
  const size_t n = std::min(baseQualCounts.size(), o.baseQualCounts.size());
  for (size_t i = 0; i < n; ++i) baseQualCounts[i] += o.baseQualCounts[i];
}

void TargetMetric::reset() {
  std::fill(std::begin(counters), std::end(counters), 0);
  pfBasesAligned = 0;
  std::fill(std::begin(exclusions), std::end(exclusions), 0.0);
  std::fill(std::begin(derived), std::end(derived), 0.0);
  depths.clear();
  std::fill(baseQualCounts.begin(), baseQualCounts.end(), 0);
  // Cursors only move forward, so without this the next pass would miss the intervals before the
  // old position.
  targetCursor_ = baitCursor_ = 0;
  cursorContig_.clear();
}

// Turns tallies into ratios and runs once: a second call would divide the exclusions again and add
// to the coverage histogram twice. A ratio whose denominator is zero keeps its earlier value.
void TargetMetric::finish() {
  const int64_t* c = counters;
  if (c[kTotalReads] == 0) return;
  double* d = derived;
  const double total = static_cast<double>(c[kTotalReads]);
  d[kPctPfReads] = static_cast<double>(c[kPfReads]) / total;
  d[kPctPfUqReads] = static_cast<double>(c[kPfUniqueReads]) / total;
  if (c[kPfUniqueReads] > 0)
    d[kPctPfUqReadsAligned] = static_cast<double>(c[kPfUqReadsAligned]) / static_cast<double>(c[kPfUniqueReads]);
  // Selected means on or near a bait; together with the off-bait bases it makes up the denominator
  // of the selection ratios.
  const int64_t selected = c[kOnBaitBases] + c[kNearBaitBases];
  const int64_t all = selected + c[kOffBaitBases];
  if (all > 0) {
    d[kPctSelectedBases] = static_cast<double>(selected) / static_cast<double>(all);
    d[kPctOffBait] = static_cast<double>(c[kOffBaitBases]) / static_cast<double>(all);
  }
  if (selected > 0) d[kOnBaitVsSelected] = static_cast<double>(c[kOnBaitBases]) / static_cast<double>(selected);
  if (info_->baitTerritory > 0) {
    const double bait = static_cast<double>(info_->baitTerritory);
    d[kMeanBaitCoverage] = static_cast<double>(c[kOnBaitBases]) / bait;
    // Enrichment is the on-bait share of the bases over the baits' share of the genome: half the
    // bases on baits that cover 1% of the genome gives 0.5 / 0.01 = 50.
    if (all > 0 && info_->genomeSize > 0)
      d[kFoldEnrichment] = (static_cast<double>(c[kOnBaitBases]) / static_cast<double>(all)) /
                           (bait / static_cast<double>(info_->genomeSize));
  }
  if (getenv("debugDump")) debugDump();
  if (pfBasesAligned > 0)
    for (double& e : exclusions) e /= static_cast<double>(pfBasesAligned);
  targetCoverageStats();
  gcDropout();
}

// Walks the targets once to fill the histograms and threshold counts, then derives the mean, the
// fold-80 penalty and the covered fractions. It reads depths by record address, so it must see the
// same map that addAlignedRead used.
void TargetMetric::targetCoverageStats() {
  std::vector<int64_t> uncapped(1024, 0);
  // The cap limits only the reported histogram; uncapped keeps true depths for the percentile.
  // With a cap of 200, depth 350 goes to bin 200 here and to bin 350 there.
  const size_t cap = static_cast<size_t>(param_->coverageCap);
  int64_t zeroTargets = 0, allTargets = 0, covered = 0, targetBases = 0;
  double depthSum = 0;
  int64_t atLeast[8] = {};
  for (const auto& [contig, targets] : *targets_) {
    for (const IntervalRecord& t : targets) {
      ++allTargets;
      const int64_t len = static_cast<int64_t>(t.end) - t.start;
      auto found = depths.find(&t);
      const bool any = found != depths.end() &&
                       std::any_of(found->second.begin(), found->second.end(), [](int16_t v) { return v != 0; });
      targetBases += len;
      // Untouched targets enter the reported histogram at depth 0 but not uncapped, so the fold-80
      // percentile covers only targets with some coverage.
      if (!any) {
        ++zeroTargets;
        coverageHistogram[0] += len;
        continue;
      }
      covered += len;
      for (int16_t v : found->second) {
        const size_t depth = static_cast<size_t>(v);
        if (depth >= uncapped.size()) uncapped.resize(depth + 1, 0);
        ++uncapped[depth];
        const size_t capped = std::min(depth, cap);
        if (capped >= coverageHistogram.size()) coverageHistogram.resize(capped + 1, 0);
        ++coverageHistogram[capped];
        depthSum += static_cast<double>(depth);
        // A base counts for each threshold it reaches, so the resulting fractions are cumulative.
        for (int i = 0; i < 8; ++i) atLeast[i] += static_cast<int>(depth) >= kDepthThresholds[i];
      }
    }
  }
  double* d = derived;
  // The mean is taken over the whole target territory, uncovered targets included, unlike the
  // percentile below.
  if (covered > 0) d[kMeanTargetCoverage] = depthSum / static_cast<double>(info_->targetTerritory);
  int64_t n = 0;
  for (int64_t v : uncapped) n += v;
  // Finds the depth j at which the running count first reaches a fifth of the bases. With 10
  // bases, one at depth 0, two at 5 and the rest deeper, k is 2 and the count reaches 3 at j = 5;
  // a mean of 20 then gives a penalty of 20 / 5 = 4.
  const int64_t k = std::max<int64_t>(0, static_cast<int64_t>(std::floor(0.2 * static_cast<double>(n))));
  size_t j = 0;
  for (int64_t cum = 0; j < uncapped.size(); ++j) {
    cum += uncapped[j];
    if (cum >= k) break;
  }
  // A percentile at depth 0 would divide by zero, so the penalty is left unset.
  if (j > 0 && j < uncapped.size()) d[kFold80BasePenalty] = d[kMeanTargetCoverage] / static_cast<double>(j);
  if (loadedTargets_ >= 1 && allTargets > 0)
    d[kZeroCvgTargetsPct] = static_cast<double>(zeroTargets) / static_cast<double>(allTargets);
  // The offsets need the eight enumerators from kPctTargetBases1x on to be consecutive and in the
  // order of the thresholds.
  if (targetBases > 0)
    for (int i = 0; i < 8; ++i)
      d[kPctTargetBases1x + i] = static_cast<double>(atLeast[i]) / static_cast<double>(targetBases);
}

// Groups targets by GC percentage and compares each bin's share of the territory with its share of
// the coverage. Only shortfalls add to the dropout figures; surpluses are ignored.
void TargetMetric::gcDropout() {
  int64_t territory[101] = {}, coverage[101] = {};
  for (const auto& [contig, targets] : *targets_) {
    auto gc = info_->targetGc.find(contig);
    for (size_t i = 0; i < targets.size(); ++i) {
      const IntervalRecord& t = targets[i];
      // gc->second runs parallel to the contig's target vector, so index i must mean the same
      // interval in both. Targets without a value count as balanced.
      const double fraction = gc != info_->targetGc.end() && i < gc->second.size() ? gc->second[i] : 0.5;
      const int bin = static_cast<int>(std::round(fraction * 100));
      territory[bin] += t.end > t.start ? t.end - t.start : 0;
      auto found = depths.find(&t);
      if (found != depths.end())
        for (int16_t v : found->second) coverage[bin] += v;
    }
  }
  double allTerritory = 0, allCoverage = 0;
  for (int g = 0; g <= 100; ++g) {
    allTerritory += static_cast<double>(territory[g]);
    allCoverage += static_cast<double>(coverage[g]);
  }
  for (int g = 0; g <= 100; ++g) {
    // A bin with 10% of the territory but 6% of the coverage gives x = -4 and adds 4 points.
    // Without any coverage the quotient is NaN, the test below fails, and both dropouts stay
    // unchanged.
    const double x =
        (static_cast<double>(coverage[g]) / allCoverage - static_cast<double>(territory[g]) / allTerritory) * 100;
    if (x < 0) {
      // Bin 50 belongs to both sides, so its shortfall is added to both figures.
      if (g <= 50) derived[kAtDropout] -= x;
      if (g >= 50) derived[kGcDropout] -= x;
    }
  }
}

void TargetMetric::debugDump() const {
  for (const auto& [contig, targets] : *targets_) {
    for (const IntervalRecord& t : targets) {
      auto found = depths.find(&t);
      if (found == depths.end()) continue;
      int64_t sum = 0;
      for (int16_t v : found->second) sum += v;
      if (sum <= 0) continue;
      // Stored starts are zero-based; adding 1 prints the interval as a one-based, inclusive
      // range.
      std::string line = printfString("%s:%u-%u:%ld:", t.contig, t.start + 1, t.end, static_cast<long>(sum));
      for (size_t i = 0; i < found->second.size(); ++i) {
        if (i) line += ", ";
        line += std::to_string(found->second[i]);
      }
      fprintf(stderr, "%s\n", line.c_str());
    }
  }
}

// --- HsMetric -----------------------------------------------------------------

HsMetric::~HsMetric() = default;

// Estimates how many bases must be sequenced per target base for each unit of the goal coverage.
// It finds the multiple x of the present sequencing that yields m times the present unique pairs,
// then combines the losses from duplicates, uneven coverage and off-target bases. Returns 0
// without a library size and -1 when no answer is found.
double HsMetric::hsPenalty(int64_t librarySize, int goal) const {
  if (librarySize <= 0) return 0;
  const double L = static_cast<double>(librarySize);
  const double P = static_cast<double>(counters[kPfSelectedPairs]);
  const double U = static_cast<double>(counters[kPfSelectedUniquePairs]);
  const double territory = static_cast<double>(info_->targetTerritory);
  const double pairCoverage =
      info_->targetTerritory > 0 ? static_cast<double>(counters[kOnTargetFromPairBases]) / territory : 0;
  const double fold = derived[kFold80BasePenalty];
  const double onTarget = counters[kPfUqBasesAligned] > 0 ? static_cast<double>(counters[kOnTargetBases]) /
                                                                static_cast<double>(counters[kPfUqBasesAligned])
                                                          : 0;
  // The growth in unique coverage that is needed, raised by the fold penalty so that poorly
  // covered bases reach the goal too. Zero pair coverage gives m = 0, which ends in the -1 for v
  // <= 0.
  const double m = pairCoverage > 0 ? (goal / pairCoverage) * fold : 0;
  const double tolerance = 0.001 * m;
  // The yield w(x) passes through about (1, 1) and flattens as x grows. Starting from x = m, it
  // therefore falls short for m above 1 and overshoots for m below 1, which sets the first
  // direction.
  bool up = m >= 1;
  double x = m, step = 1;
  bool stopped = false;
  // Steps until the yield is within 0.1% of m, halving the step and turning round after each
  // crossing. The yield cannot exceed L / U, so a small library may never reach m; the limit then
  // ends the search.
  for (int i = 0; i < 10000; ++i) {
    const double w = (1 - std::exp(-(x * P) / L)) * L / U;
    if (std::fabs(w - m) <= tolerance) {
      stopped = true;
      break;
    }
    if ((up && w > m) || (!up && w < m)) {
      step /= 2;
      up = !up;
    }
    x += up ? step : -step;
  }
  if (!stopped || x == -1) return -1;
  const double v = x * P;
  if (v <= 0 || onTarget <= 0) return -1;
  // The fraction of unique pairs among those sequenced at depth x. With t = 0.8, fold 2 and half
  // the bases on target, the penalty is (1 / 0.5) * (2 / 0.8) = 5.
  const double t = m * U / v;
  if (t <= 0) return -1;
  return (1 / onTarget) * (fold * (1 / t));
}

void HsMetric::finish() {
  // The base step must come first, as hsPenalty reads the fold-80 penalty it derives.
  TargetMetric::finish();
  if (counters[kTotalReads] == 0) return;
  if (info_->baitTerritory > 0)
    baitDesignEfficiency = static_cast<double>(info_->targetTerritory) / static_cast<double>(info_->baitTerritory);
  if (counters[kPfBases] > 0) {
    pctUsableBasesOnBait = static_cast<double>(counters[kOnBaitBases]) / static_cast<double>(counters[kPfBases]);
    pctUsableBasesOnTarget = static_cast<double>(counters[kOnTargetBases]) / static_cast<double>(counters[kPfBases]);
  }
  hsLibrarySize = hs_metric::estimateLibrarySize(counters[kPfSelectedPairs], counters[kPfSelectedUniquePairs]);
  // In the order of the HS_PENALTY columns in getTitles.
  const int goals[6] = {10, 20, 30, 40, 50, 100};
  for (int i = 0; i < 6; ++i) hsPenalties[i] = hsPenalty(hsLibrarySize, goals[i]);
}

// Gives one header line for each of the two tables that getTextOutputs returns, in the same order.
// The columns are matched by position only, so a change here needs the same change there.
void HsMetric::getTitles(std::vector<std::string>& titles) {
  titles.push_back(
      "BAIT_SET\tGENOME_SIZE\tBAIT_TERRITORY\tTARGET_TERRITORY\tBAIT_DESIGN_EFFICIENCY\tTOTAL_READS\tPF_READS\t"
      "PF_UNIQUE_READS\tPCT_PF_READS\tPCT_PF_UQ_READS\tPF_UQ_READS_ALIGNED\tPCT_PF_UQ_READS_ALIGNED\tPF_BASES_ALIGNED\t"
      "PF_UQ_BASES_ALIGNED\tON_BAIT_BASES\tNEAR_BAIT_BASES\tOFF_BAIT_BASES\tON_TARGET_BASES\tPCT_SELECTED_BASES\t"
      "PCT_OFF_BAIT\tON_BAIT_VS_SELECTED\tMEAN_BAIT_COVERAGE\tMEAN_TARGET_COVERAGE\tPCT_USABLE_BASES_ON_BAIT\t"
      "PCT_USABLE_BASES_ON_TARGET\tFOLD_ENRICHMENT\tZERO_CVG_TARGETS_PCT\tPCT_EXC_DUPE\tPCT_EXC_MAPQ\tPCT_EXC_BASEQ\t"
      "PCT_EXC_OVERLAP\tPCT_EXC_OFF_TARGET\tFOLD_80_BASE_PENALTY\tPCT_TARGET_BASES_1X\tPCT_TARGET_BASES_2X\t"
      "PCT_TARGET_BASES_10X\tPCT_TARGET_BASES_20X\tPCT_TARGET_BASES_30X\tPCT_TARGET_BASES_40X\tPCT_TARGET_BASES_50X\t"
      "PCT_TARGET_BASES_100X\tHS_LIBRARY_SIZE\tHS_PENALTY_10X\tHS_PENALTY_20X\tHS_PENALTY_30X\tHS_PENALTY_40X\t"
      "HS_PENALTY_50X\tHS_PENALTY_100X\tAT_DROPOUT\tGC_DROPOUT\t");
  titles.push_back("coverage\tcount\tbaseq_count");
}

void HsMetric::getTextOutputs(std::vector<std::vector<std::string>>& lines) {
  const int64_t* c = counters;
  const double* d = derived;
  // Each field ends in a tab, the last one too, to match the header's trailing tab.
  std::string row = info_->baitSetName + "\t";
  auto integer = [&](int64_t v) { row += std::to_string(v) + "\t"; };
  auto number = [&](double v) { row += real(v) + "\t"; };
  integer(info_->genomeSize);
  integer(info_->baitTerritory);
  integer(info_->targetTerritory);
  number(baitDesignEfficiency);
  integer(c[kTotalReads]);
  integer(c[kPfReads]);
  integer(c[kPfUniqueReads]);
  number(d[kPctPfReads]);
  number(d[kPctPfUqReads]);
  integer(c[kPfUqReadsAligned]);
  number(d[kPctPfUqReadsAligned]);
  integer(pfBasesAligned);
  for (Counter k : {kPfUqBasesAligned, kOnBaitBases, kNearBaitBases, kOffBaitBases, kOnTargetBases}) integer(c[k]);
  for (Derived k : {kPctSelectedBases, kPctOffBait, kOnBaitVsSelected, kMeanBaitCoverage, kMeanTargetCoverage})
    number(d[k]);
  number(pctUsableBasesOnBait);
  number(pctUsableBasesOnTarget);
  number(d[kFoldEnrichment]);
  number(d[kZeroCvgTargetsPct]);
  // Printed in index order, so the exclusion enumerators must follow the order of the PCT_EXC
  // columns.
  for (double e : exclusions) number(e);
  number(d[kFold80BasePenalty]);
  for (int i = 0; i < 8; ++i) number(d[kPctTargetBases1x + i]);
  integer(hsLibrarySize);
  for (double p : hsPenalties) number(p);
  number(d[kAtDropout]);
  number(d[kGcDropout]);
  lines.push_back({row});

  std::vector<std::string> histogram;
  // Row i pairs the bases at depth i with the bases of quality i; the two counts share only the
  // index.
  const size_t rows = std::min(static_cast<size_t>(param_->coverageCap + 1), coverageHistogram.size());
  for (size_t i = 0; i < rows; ++i)
    histogram.push_back(printfString("%zu\t%ld\t%ld", i, static_cast<long>(coverageHistogram[i]),
                                     static_cast<long>(i < baseQualCounts.size() ? baseQualCounts[i] : 0)));
  lines.push_back(std::move(histogram));
}

// --- Algo ---------------------------------------------------------------------

HsMetricAlgo::HsMetricAlgo(AlgoContext* context, int argc, char** argv) : ReadMetricsAlgo(context, argc, argv) {
  OptionTable table;
  table.add(kOptions);
  // On false the constructor ends early and no factory is added.
  if (!beginConstruction(argc, argv, table, kUsage, false)) return;
  HsMetricParam param;
  std::string targetsPath, baitsPath;
  int index = 0;
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c != 0) throw InvalidArgument(std::string("HsMetricAlgo: invalid option ") + static_cast<char>(c));
    const std::string option = kOptions[index].name;
    if (option == "targets_list") {
      targetsPath = optarg;
    } else if (option == "baits_list") {
      baitsPath = optarg;
    } else if (option == "clip_overlapping_reads") {
      if (!strcasecmp(optarg, "true")) {
        param.clipOverlappingReads = true;
      } else if (!strcasecmp(optarg, "false")) {
        param.clipOverlappingReads = false;
      } else {
        throw InvalidArgument("HsMetricAlgo: clip_overlapping_reads possible values: {true, false} ");
      }
    } else if (option == "min_map_qual") {
      param.minMapQual = parseDecimalOption(name_, "min_map_qual", optarg, 0, 255);
    } else if (option == "min_base_qual") {
      param.minBaseQual = parseDecimalOption(name_, "min_base_qual", optarg, 0, 255);
    } else {
      param.coverageCap = static_cast<int16_t>(parseDecimalOption(name_, "coverage_cap", optarg));
    }
  }
  // The tables have cap + 1 entries: a cap that is negative in 16 bits sizes none.
  if (param.coverageCap < 0) throw InvalidArgument(name_ + ": coverage_cap should not be negative");
  checkArguments(argc, argv);
  // Either list stands in for a missing one, so targets double as baits and the other way round;
  // only the absence of both is an error.
  const std::string baitPath = baitsPath.empty() ? targetsPath : baitsPath;
  const std::string targetPath = targetsPath.empty() ? baitsPath : targetsPath;
  if (baitPath.empty()) throw InvalidArgument(name_ + ": missing options --targets_list and --baits_list");
  openOutput();

  TargetMap targets, baits;
  // Only the target count is kept; finish uses it to decide whether to report the share of
  // uncovered targets.
  const int64_t loaded = loadList(targetList_, targetPath, targets, "target");
  loadList(baitList_, baitPath, baits, "baits");

  BaitSetInfo info;
  info.baitSetName = baitSetNameOf(baitPath);
  auto territory = [](const TargetMap& map) {
    int64_t sum = 0;
    // The comparison keeps an interval whose end precedes its start from wrapping to a huge
    // unsigned length.
    for (const auto& [contig, v] : map)
      for (const IntervalRecord& r : v) sum += r.end > r.start ? r.end - r.start : 0;
    return sum;
  };
  info.baitTerritory = territory(baits);
  info.targetTerritory = territory(targets);
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> numbers;
  context_->reference->getContigs(contigs, numbers);
  for (const Contig& c : contigs) info.genomeSize += c.end - c.start;

  std::string bases;
  for (const auto& [contig, v] : targets) {
    if (v.empty()) continue;
    std::vector<double>& gc = info.targetGc[contig];
    // The vector gets one entry for each interval, in the same order, because gcDropout looks
    // values up by index. Intervals skipped below keep the neutral 0.5.
    gc.assign(v.size(), 0.5);
    auto n = numbers.find(contig);
    if (n == numbers.end()) continue;
    const uint32_t length = contigs[n->second].end;
    for (size_t i = 0; i < v.size(); ++i) {
      // Clipping to the contig's length leaves an interval wholly beyond its end empty, and it is
      // then skipped.
      const uint32_t start = std::min(v[i].start, length), end = std::min(v[i].end, length);
      if (start >= end) continue;
      bases.resize(end - start);
      // Only the bases actually returned are used; a negative count is read as none and gives 0.5.
      const int got = fetchReferenceBases(context_->reference, contig.c_str(), start, end, bases.data());
      gc[i] = gcFraction(std::string_view(bases.data(), static_cast<size_t>(std::max(got, 0))));
    }
  }
  // The maps are moved away here, so nothing after this line may use them.
  addFactory(new HsMetricBuilder(param, std::move(info), std::move(targets), std::move(baits), loaded));
}

// Loads one interval list into map, throwing if it cannot be read, converted or matched to the
// reference. The returned count is taken before merging, so intervals that are later joined still
// count separately.
int64_t HsMetricAlgo::loadList(IntervalList& list, const std::string& path, TargetMap& map, const char* kind) {
  if (!list.load(path.c_str())) throw InvalidArgument(name_ + ": cannot open interval list file " + path);
  int64_t loaded = 0;
  for (const auto& v : list.intervals()) loaded += static_cast<int64_t>(v.size());
  list.merge();
  if (!list.getTargets(map)) throw InvalidArgument(name_ + ": invalid interval list file " + path);
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> numbers;
  context_->reference->getContigs(contigs, numbers);
  if (list.checkContigs(contigs) < 1)
    throw InvalidArgument(name_ + ": the contigs in " + kind + " list don't match the reference");
  return loaded;
}

HsMetricAlgo::~HsMetricAlgo() = default;

Algo::Engine* HsMetricAlgo::createEngine(AlgoContext* context) { return new Engine(context, this); }

// Feeds the region's reads to every metric in list order, which must be ascending by start for the
// interval cursors. The unchecked cast requires metrics_ to hold nothing but TargetMetric objects.
void HsMetricAlgo::Engine::processRegion(std::list<Read*>& reads, uint32_t, uint32_t, uint32_t) {
  for (Read* read : reads)
    for (ReadMetrics* m : metrics_) static_cast<TargetMetric*>(m)->addAlignedRead(*read);
}

QV_REGISTER_ALGO("HsMetricAlgo", HsMetricAlgo)
