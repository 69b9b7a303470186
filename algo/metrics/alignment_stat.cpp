/*
 * Gathers alignment quality counts per read and reports them as one table with rows for unpaired
 * reads, first reads, second reads and pairs. The constructor at the end parses the options,
 * builds the adapter k-mers and adds the factory for the four-category metric. That metric
 * measures a read once in a scratch AlignmentSummaryMetric and merges the result into the
 * categories it belongs to. Raw counts can be merged freely, but ratios exist only after finish,
 * so merging has to be complete before finish and the text output.
 */
#include "algo/metrics/alignment_stat.h"

#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>

#include "algo/algo_builder.h"
#include "algo/metrics/histogram_median.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "base/string_util.h"
#include "readdata/read/bam_read.h"

namespace {

// Length of the adapter windows and also the number of leading bases isAdapter reads, so shorter
// reads must not be passed to it.
constexpr int kKmer = 16;
constexpr int kMinHqMapq = 20;
constexpr int kMinQ20 = 20;
// Share of all reads that must have a mismatch or no-call at a cycle for finish to count the cycle
// as bad.
constexpr double kBadCycleFraction = 0.8;

const OptionSpec kAlignmentStatOptions[] = {
    {"adapter_seq", 1, 0, "Comma separated list of adapters\n(default: 6 illumina adapters)"},
    {nullptr, 0, 0, nullptr},
};

constexpr char kUsage[] =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
    "         --algo %s [algo_options] aln_metrics.txt\n\n";

// Indexed by the same category constants as categories_, so the order of the names must follow
// them.
constexpr const char* kCategoryNames[4] = {"UNPAIRED", "FIRST_OF_PAIR", "SECOND_OF_PAIR", "PAIR"};

// Only upper-case A, C, G and T have a complement; an N in an adapter stays N in its reverse
// complement.
char complementOrN(char c) {
  switch (c) {
    case 'A': return 'T';
    case 'T': return 'A';
    case 'C': return 'G';
    case 'G': return 'C';
    default: return 'N';
  }
}

bool isNoCall(char c) { return c == '.' || c == 'N' || c == 'n'; }

// Lets soft-masked lower-case reference bases compare equal to read bases: 'a' (97) becomes 65,
// 'A'. Characters up to 'Z', such as '.', pass unchanged.
char upper(char c) { return c > 'Z' ? static_cast<char>(c - 32) : c; }

bool hasTag(const BAMRead& read, const char tag[2]) { return bam1_aux_get(&read.record(), tag) != nullptr; }

}  // namespace

// Repeated sequences in the list do no harm, because buildAdapterKmers collects windows in a set.
const std::vector<std::string>& defaultAdapters() {
  static const std::vector<std::string> adapters = {
      "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
      "AGATCGGAAGAGCGGTTCAGCAGGAATGCCGAGACCGATCTCGTATGCCGTCTTCTGCTTG",
      "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
      "AGATCGGAAGAGCACACGTCTGAACTCCAGTCACNNNNNNNNATCTCGTATGCCGTCTTCTGCTTG",
      "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
      "AGATCGGAAGAGCTCGTATGCCGTCTTCTGCTTG",
  };
  return adapters;
}

// Cuts each adapter into its 16-base windows and adds their reverse complements, sorted and
// without duplicates. An adapter of 20 bases has 5 windows and so gives up to 10 strings; one
// shorter than 16 gives none.
std::vector<std::string> buildAdapterKmers(const std::vector<std::string>& adapters) {
  std::set<std::string> kmers;
  for (const std::string& adapter : adapters) {
    for (size_t i = 0; i + kKmer <= adapter.size(); ++i) {
      std::string window = adapter.substr(i, kKmer);
      // isAdapter allows one mismatch. A single N can use that up and still let the window match,
      // while two would rule out a read with ordinary bases there.
      if (std::count(window.begin(), window.end(), 'N') >= 2) continue;
      std::string rc(kKmer, 'N');
      // The reverse complement has to be complete before window is moved into the set below.
      for (int k = 0; k < kKmer; ++k) rc[kKmer - 1 - k] = complementOrN(window[k]);
      kmers.insert(std::move(window));
      kmers.insert(std::move(rc));
    }
  }
  return {kmers.begin(), kmers.end()};
}

// --- One category -------------------------------------------------------------

void AlignmentSummaryMetric::addBadCycle(int cycle) {
  // Cycles count from 1, so cycle 5 is slot 4. The vector grows to the longest cycle seen, and a
  // cycle of 0 would index before its start.
  if (static_cast<size_t>(cycle) > badCycles_.size()) badCycles_.resize(static_cast<size_t>(cycle));
  ++badCycles_[static_cast<size_t>(cycle - 1)];
}

// Reverse-strand reads are stored reverse complemented, so the last stored base was sequenced
// first. In a reverse read of 100 bases, index 0 is cycle 100 and index 99 is cycle 1.
void AlignmentSummaryMetric::addNoCallCycles(const BAMRead& read) {
  const char* bases = const_cast<BAMRead&>(read).getSeq();
  const int n = read.seqLen;
  const bool reverse = read.flag & 0x10;
  for (int i = 0; i < n; ++i)
    if (isNoCall(bases[i])) addBadCycle(reverse ? n - i : i + 1);
}

// Compares the first 16 bases with each k-mer and gives up on a k-mer at its second mismatch. The
// comparison respects case, and the caller must make sure that 16 bases exist.
bool AlignmentSummaryMetric::isAdapter(const char* bases) const {
  for (const std::string& kmer : params_->adapterKmers) {
    int diff = 0;
    for (int k = 0; k < kKmer && diff <= 1; ++k) diff += bases[k] != kmer[static_cast<size_t>(k)];
    if (diff <= 1) return true;
  }
  return false;
}

// Counts one read by a series of exits: secondary and supplementary reads count nowhere, QC-failed
// reads only in the totals and no-call cycles, unmapped ones also as passing and in the adapter
// test. Aligned reads go on to the chimera test and the base comparison. reference holds the bases
// from refStart on and must begin no later than the read, since the offset into it is unsigned.
void AlignmentSummaryMetric::addRead(BAMRead* read, const std::string& reference, uint32_t refStart) {
  const uint32_t flag = read->flag;
  if (flag & 0x900) return;
  ++totalReads_;
  totalBases_ += read->seqLen;
  if (flag & 0x200) {
    addNoCallCycles(*read);
    return;
  }
  ++pfReads_;
  if (const uint8_t* xn = bam1_aux_get(&read->record(), "XN"); xn && bam1_aux_int(xn) == 1) ++pfNoiseReads_;
  if (flag & 0x4) {
    if (read->seqLen >= kKmer && isAdapter(read->getSeq())) ++adapterReads_;
    addNoCallCycles(*read);
    return;
  }

  ++pfAlignedReads_;
  if (!(flag & 0x10)) ++pfAlignedForward_;
  if ((flag & 0x1) && !(flag & 0x8)) {
    ++alignedInPairs_;
    const uint8_t* mq = bam1_aux_get(&read->record(), "MQ");
    // A mate whose MQ tag is absent passes whatever this read's mapping quality; when the tag is
    // there, both ends need 20 or more.
    if (!mq || (read->mapq >= kMinHqMapq && bam1_aux_int(mq) >= kMinHqMapq)) {
      ++chimeraCandidates_;
      const char* contig = read->contigName();
      const char* mateContig = read->mateContigName();
      const bool otherContig = !contig || !mateContig || strcmp(contig, mateContig) != 0;
      const bool sameStrand = ((flag & 0x10) != 0) == ((flag & 0x20) != 0);
      // A forward read faces its mate when its insert size is positive; a reverse read does when
      // the mate starts before this read ends.
      const bool inward = (flag & 0x10) ? read->mpos < read->end : read->isize > 0;
      // The insert size is widened before abs because the lowest 32-bit value has no positive
      // counterpart.
      if (std::abs(static_cast<int64_t>(read->isize)) > params_->chimeraInsertLimit || otherContig || sameStrand ||
          hasTag(*read, "SA") || !inward)
        ++chimeras_;
    }
  } else if (read->mapq >= kMinHqMapq) {
    // Reads without a mapped mate have no insert size or orientation to judge, so the SA tag of a
    // split alignment is the sole sign of a chimera here.
    ++chimeraCandidates_;
    if (hasTag(*read, "SA")) ++chimeras_;
  }

  const bool hq = read->mapq >= kMinHqMapq;
  if (hq) ++pfHqAlignedReads_;
  const char* bases = read->getSeq();
  // Without qualities the pointer stays null and the read's bases are left out of the Q20 count,
  // while the other base counts go on.
  const uint8_t* quals = hasQualities(*read) ? read->qual : nullptr;
  const int n = read->seqLen;
  const bool reverse = flag & 0x10;
  const uint32_t refEnd = refStart + static_cast<uint32_t>(reference.size());
  int64_t tally = 0;
  CigarWalk walk;
  // Ending the walk at refEnd keeps p - refStart inside reference when the alignment runs past the
  // bases supplied.
  cigarWalkInit(*read, walk, read->pos, std::min(read->end, refEnd), kCigarKindMatch);
  while (cigarWalkNext(*read, walk)) {
    for (uint32_t p = walk.refStart; p < walk.refEnd; ++p) {
      // Offset within the match block carried over to the read: with the block at reference 500
      // and query 10, p = 503 is base 13.
      const int q = static_cast<int>(walk.queryStart + (p - walk.refStart));
      if (q >= n) break;
      const bool mismatch = upper(bases[q]) != upper(reference[p - refStart]);
      ++pfAlignedBases_;
      mismatches_ += mismatch;
      if (hq) {
        ++pfHqAlignedBases_;
        if (quals && quals[q] >= kMinQ20) ++pfHqAlignedQ20Bases_;
        tally += mismatch;
      }
      // A no-call that also differs from the reference adds to its cycle once, not twice.
      if (mismatch || isNoCall(bases[q])) addBadCycle(reverse ? n - q : q + 1);
    }
  }
  // Each read that gets this far adds one entry. tally grows only for reads of mapping quality 20
  // or more, so the others enter as 0, which weighs on the median but not on the mismatch sum in
  // finish.
  ++hqMismatches_[tally];
  for (int i = 0; i < read->nCigar; ++i) {
    const uint32_t op = read->cigarOp(i);
    // Counts events, not bases: 50M3D20M2I28M adds 2.
    indels_ += op == kCigarI || op == kCigarD;
  }
}

// Adds raw counts and both histograms and leaves the ratios alone, so it belongs before finish. A
// new counter must be added here too, or it is lost on the way from the scratch metric to the
// categories. other must be an AlignmentSummaryMetric, as the cast is unchecked.
void AlignmentSummaryMetric::merge(const ReadMetrics& other) {
  const auto& o = static_cast<const AlignmentSummaryMetric&>(other);
  totalReads_ += o.totalReads_;
  totalBases_ += o.totalBases_;
  pfReads_ += o.pfReads_;
  pfNoiseReads_ += o.pfNoiseReads_;
  adapterReads_ += o.adapterReads_;
  pfAlignedReads_ += o.pfAlignedReads_;
  pfAlignedForward_ += o.pfAlignedForward_;
  alignedInPairs_ += o.alignedInPairs_;
  chimeraCandidates_ += o.chimeraCandidates_;
  chimeras_ += o.chimeras_;
  pfHqAlignedReads_ += o.pfHqAlignedReads_;
  pfAlignedBases_ += o.pfAlignedBases_;
  mismatches_ += o.mismatches_;
  pfHqAlignedBases_ += o.pfHqAlignedBases_;
  pfHqAlignedQ20Bases_ += o.pfHqAlignedQ20Bases_;
  indels_ += o.indels_;
  if (o.badCycles_.size() > badCycles_.size()) badCycles_.resize(o.badCycles_.size());
  for (size_t i = 0; i < o.badCycles_.size(); ++i) badCycles_[i] += o.badCycles_[i];
  for (const auto& [k, v] : o.hqMismatches_) hqMismatches_[k] += v;
}

void AlignmentSummaryMetric::reset() {
  // The parameters are the one thing that must survive the assignment below, which sets all
  // counters and ratios back to their initial values.
  const AlignmentSummaryParams* params = params_;
  std::vector<int64_t> cycles = std::move(badCycles_);
  std::map<int64_t, int64_t> mismatches = std::move(hqMismatches_);
  *this = AlignmentSummaryMetric(params);
  // Keep the capacity: the scratch metric is reset for every read.
  cycles.clear();
  mismatches.clear();
  badCycles_ = std::move(cycles);
  hqMismatches_ = std::move(mismatches);
}

// Derives the ratios from the counts. Each division is guarded, so a ratio with an empty
// denominator keeps its initial value, and with no reads at all nothing is computed.
void AlignmentSummaryMetric::finish() {
  if (totalReads_ == 0) return;
  const auto ratio = [](int64_t a, int64_t b) { return static_cast<double>(a) / static_cast<double>(b); };
  pctPfReads_ = ratio(pfReads_, totalReads_);
  if (pfReads_ > 0) pctAdapter_ = ratio(adapterReads_, pfReads_);
  meanReadLength_ = ratio(totalBases_, totalReads_);
  badCycleCount_ = 0;
  // The denominator is all counted reads, QC-failed ones included: with 100 reads, a cycle is bad
  // from 80 hits on.
  for (int64_t c : badCycles_)
    if (ratio(c, totalReads_) >= kBadCycleFraction) ++badCycleCount_;
  if (pfReads_ > 0) pctPfReadsAligned_ = ratio(pfAlignedReads_, pfReads_);
  if (pfAlignedReads_ > 0) {
    pctAlignedInPairs_ = ratio(alignedInPairs_, pfAlignedReads_);
    strandBalance_ = ratio(pfAlignedForward_, pfAlignedReads_);
  }
  if (chimeraCandidates_ > 0) pctChimeras_ = ratio(chimeras_, chimeraCandidates_);
  if (pfAlignedBases_ > 0) mismatchRate_ = ratio(mismatches_, pfAlignedBases_);
  hqMedianMismatches_ = histogramMedian(hqMismatches_);
  if (pfHqAlignedBases_ > 0) {
    int64_t sum = 0;
    // Keys are mismatches per read and values are numbers of reads, so {0: 7, 2: 3} sums to 6
    // mismatches.
    for (const auto& [k, v] : hqMismatches_) sum += k * v;
    hqErrorRate_ = ratio(sum, pfHqAlignedBases_);
  }
  if (pfAlignedBases_ > 0) indelRate_ = ratio(indels_, pfAlignedBases_);
}

// One string for one table; its 21 columns must keep the order in which row prints them.
void AlignmentSummaryMetric::getTitles(std::vector<std::string>& titles) {
  titles.assign(1,
                "TOTAL_READS\tPF_READS\tPCT_PF_READS\tPF_NOISE_READS\tPF_READS_ALIGNED\tPCT_PF_READS_ALIGNED\t"
                "PF_ALIGNED_BASES\tPF_HQ_ALIGNED_READS\tPF_HQ_ALIGNED_BASES\tPF_HQ_ALIGNED_Q20_BASES\t"
                "PF_HQ_MEDIAN_MISMATCHES\tPF_MISMATCH_RATE\tPF_HQ_ERROR_RATE\tPF_INDEL_RATE\tMEAN_READ_LENGTH\t"
                "READS_ALIGNED_IN_PAIRS\tPCT_READS_ALIGNED_IN_PAIRS\tBAD_CYCLES\tSTRAND_BALANCE\tPCT_CHIMERAS\t"
                "PCT_ADAPTER");
}

// The casts to long match the %ld conversions, which would be undefined for an int64_t of another
// type.
std::string AlignmentSummaryMetric::row() const {
  auto l = [](int64_t v) { return static_cast<long>(v); };
  return printfString("%ld\t%ld\t%lf\t%ld\t%ld\t%lf\t%ld\t", l(totalReads_), l(pfReads_), pctPfReads_,
                      l(pfNoiseReads_), l(pfAlignedReads_), pctPfReadsAligned_, l(pfAlignedBases_)) +
         printfString("%ld\t%ld\t%ld\t%lf\t%lf\t", l(pfHqAlignedReads_), l(pfHqAlignedBases_),
                      l(pfHqAlignedQ20Bases_), hqMedianMismatches_, mismatchRate_) +
         printfString("%lf\t%lf\t%lf\t%ld\t%lf\t", hqErrorRate_, indelRate_, meanReadLength_, l(alignedInPairs_),
                      pctAlignedInPairs_) +
         printfString("%ld\t%lf\t%lf\t%lf", l(badCycleCount_), strandBalance_, pctChimeras_, pctAdapter_);
}

void AlignmentSummaryMetric::getTextOutputs(std::vector<std::vector<std::string>>& lines) {
  lines.assign(1, {row()});
}

// --- Categories ---------------------------------------------------------------

template <class M, class B>
void MultiCategroyReadMetric<M, B>::addRead(BAMRead* read, const std::string& reference, uint32_t refStart) {
  if (read->flag & 0x900) return;  // counted nowhere
  // The scratch metric lets the costly base comparison run once even though a paired read is
  // merged into two categories. It must be reset first, or the previous read would be counted
  // again.
  scratch_->reset();
  scratch_->addRead(read, reference, refStart);
  if (read->flag & 0x1) {
    // A paired read without the first-in-pair flag counts as second, so each paired read lands in
    // exactly one of the two and in PAIR.
    categories_[(read->flag & 0x40) ? kFirstOfPair : kSecondOfPair]->merge(*scratch_);
    categories_[kPair]->merge(*scratch_);
  } else {
    categories_[kUnpaired]->merge(*scratch_);
  }
}

// Takes the titles from one category, as all four share a metric type, and puts the CATEGORY
// column in front. The number of titles must equal the number of tables.
template <class M, class B>
void MultiCategroyReadMetric<M, B>::getTitles(std::vector<std::string>& titles) {
  std::vector<std::string> inner;
  categories_[kUnpaired]->getTitles(inner);
  const int nType = this->nType();
  if (static_cast<int>(inner.size()) != nType) throw std::logic_error("(int)inTitles.size() == nType");
  titles.clear();
  for (const std::string& t : inner) titles.push_back("CATEGORY\t" + t);
}

// Asks the four categories for their rows, then regroups them by table and prefixes the category
// name. Tables are the outer level of lines, rows the inner one.
template <class M, class B>
void MultiCategroyReadMetric<M, B>::getTextOutputs(std::vector<std::vector<std::string>>& lines) {
  const int nType = this->nType();
  std::vector<std::vector<std::string>> rows[4];
  for (int c = 0; c < 4; ++c) {
    categories_[static_cast<size_t>(c)]->getTextOutputs(rows[c]);
    if (static_cast<int>(rows[c].size()) != nType) throw std::logic_error("(int)inTextOutput[i].size() == nType");
  }
  const bool paired = categories_[kFirstOfPair]->count() > 0;
  // The unpaired row also appears when there are no first-of-pair reads, so that empty input still
  // yields a row under the titles.
  const bool unpaired = categories_[kUnpaired]->count() > 0 || !paired;
  lines.assign(static_cast<size_t>(nType), {});
  for (int t = 0; t < nType; ++t) {
    auto add = [&](int c) {
      for (const std::string& row : rows[c][static_cast<size_t>(t)])
        lines[static_cast<size_t>(t)].push_back(std::string(kCategoryNames[c]) + "\t" + row);
    };
    if (paired) {
      add(kFirstOfPair);
      add(kSecondOfPair);
      add(kPair);
    }
    if (unpaired) add(kUnpaired);
  }
}

// The template's members are defined in this source file, so this instantiation supplies them to
// other translation units.
template class MultiCategroyReadMetric<AlignmentSummaryMetric, AlignmentSummaryMetricBuilder>;

ReadMetrics* MultiCategroyAlignmentSummaryMetricBuilder::create() {
  return new MultiCategroyReadMetric<AlignmentSummaryMetric, AlignmentSummaryMetricBuilder>(&inner_);
}

// --- Algo ---------------------------------------------------------------------

AlignmentStat::AlignmentStat(AlgoContext* context, int argc, char** argv) : ReadMetricsAlgo(context, argc, argv) {
  OptionTable table;
  table.add(kAlignmentStatOptions);
  // On false, construction stops with no output opened and no metric factory added.
  if (!beginConstruction(argc, argv, table, kUsage, true)) return;
  // The option replaces the built-in adapters instead of adding to them, and if it is repeated the
  // last one counts.
  std::vector<std::string> adapters = defaultAdapters();
  int index = 0;
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c != 0) throw InvalidArgument(name_ + ": invalid option " + static_cast<char>(c));
    adapters = splitByChar(optarg, ',');
    // An explicitly empty list switches adapter matching off: there are no k-mers, so isAdapter
    // finds no match.
    if (!*optarg) adapters.clear();
  }
  checkArguments(argc, argv);
  openOutput();
  AlignmentSummaryParams params;
  // The k-mers are built once here and read through the shared parameters, not rebuilt per metric.
  params.adapterKmers = buildAdapterKmers(adapters);
  addFactory(new MultiCategroyAlignmentSummaryMetricBuilder(std::move(params)));
}

AlignmentStat::~AlignmentStat() = default;

QV_REGISTER_ALGO("AlignmentStat", AlignmentStat)
