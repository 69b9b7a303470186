// CoverageMetrics' summaries: per-interval rows as intervals close, and at the
// end the per-group summary, depth statistics, cumulative coverage, interval
// statistics and gene summary files of every partition.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "algo/metrics/coverage_metrics.h"
#include "base/exception.h"
#include "base/refseq_table.h"
#include "base/string_util.h"

namespace {

// Sum of bins [from, end).
uint64_t binsFrom(const std::vector<uint64_t>& bins, size_t from) {
  // A from at or past the end gives 0. Summing from bin k on turns a histogram into "at least this
  // deep" counts: bins {4, 2, 2} give 8, 4 and 2 for from = 0, 1 and 2.
  uint64_t n = 0;
  for (size_t i = from; i < bins.size(); ++i) n += bins[i];
  return n;
}

// The smallest bin whose cumulative count reaches target, or bins.size().
size_t binReaching(const std::vector<uint64_t>& bins, double target) {
  // With bins {2, 0, 3} and target 2.5 the running sums are 2, 2 and 5, so the result is 2. A
  // target above the total falls out of the loop, which callers must handle as a bin past the end.
  uint64_t sum = 0;
  for (size_t k = 0; k < bins.size(); ++k) {
    sum += bins[k];
    if (static_cast<double>(sum) >= target) return k;
  }
  return bins.size();
}

// The group columns shared by the interval and gene summaries.
void printGroupHeader(FILE* out, const std::string& g, const std::vector<int32_t>& thresholds) {
  // Five fixed columns, then one per threshold. printGroupValues() must print the same fields in
  // the same order, or the rows shift against the header.
  const char* n = g.c_str();
  fprintf(out, "\t%s_total_cvg\t%s_mean_cvg\t%s_granular_Q1\t%s_granular_median\t%s_granular_Q3", n, n, n, n, n);
  for (int32_t t : thresholds) fprintf(out, "\t%s_%%_above_%d", n, t);
}

void printGroupValues(FILE* out, const GroupDepthStats& g, double mean, const std::vector<int32_t>& thresholds) {
  // The mean comes from the caller because the divisor differs: interval rows use the loci of the
  // interval, gene rows the count of the group's own histogram.
  fprintf(out, "\t%ld\t%.2f\t%s\t%s\t%s", static_cast<long>(g.depthSum), mean,
          quantileLabel(g.histogram, 0.25).c_str(), quantileLabel(g.histogram, 0.5).c_str(),
          quantileLabel(g.histogram, 0.75).c_str());
  // The tiny addend makes exact ties round up: 12.25 alone would print as 12.2 under
  // round-half-to-even, but as 12.3 with it. The means in these files get the same treatment.
  for (int32_t t : thresholds) fprintf(out, "\t%.1f", percentAbove(g, t) + 1e-12);
}

}  // namespace

std::string quantileLabel(const DepthHistogram& h, double f) {
  // Labels a quantile with the upper boundary of the bin it falls in. With boundaries {0, 10, 20,
  // 30}, bins {1, 2, 1, 0} and f = 0.5, the target is 2, bin 1 reaches it, j becomes 2 and the
  // label is "20". A quantile in the last bin has no upper boundary and prints as ">high".
  if (!h.binning) return "1";
  const double target = static_cast<double>(h.count) * std::min(1.0, f);
  size_t j = 1;
  if (target > 0) j = binReaching(h.bins, target) + 1;
  if (j >= h.bins.size()) return printfString(">%d", h.binning->high);
  return printfString("%d", h.binning->boundaries[j]);
}

int32_t intervalMedian(const DepthHistogram& h) {
  // Unlike quantileLabel(), this takes the lower boundary of the median's bin: boundaries {0, 10,
  // 20, 30} with bins {1, 2, 1, 0} give 10, not 20. An empty histogram gives the first boundary,
  // and one without binning gives 0.
  const double target = static_cast<double>(h.count) * 0.5;
  const size_t k = target > 0 ? binReaching(h.bins, target) : 0;
  if (!h.binning) return 0;
  if (k >= h.binning->boundaries.size()) return h.binning->high;
  return h.binning->boundaries[k];
}

double percentAbove(const GroupDepthStats& g, int32_t t) {
  const DepthHistogram& h = g.histogram;
  // Keeps the division below from seeing a zero count. The share is taken in whole bins, starting
  // with the one that holds t, so depths equal to t count as above: bins {1, 2, 1, 0} with t in
  // bin 1 give 75.
  if (h.count == 0 || !h.binning) return 0;
  return 100.0 * static_cast<double>(binsFrom(h.bins, h.binning->binOf(t))) / static_cast<double>(h.count);
}

FILE* CoverageMetrics::openSummary(TextOutput& out, PartitionMask mask, const char* kind) {
  const std::string path = summaryFileName(outputPath_, mask, kind);
  if (int err = out.tryOpen(path)) throw InvalidArgument(name_ + ": cannot open file " + path + ", " + strerror(err));
  return out.stream();
}

TextOutput& CoverageMetrics::newSummary() {
  // Each file sits behind its own pointer, so the returned reference stays valid while the vector
  // grows. writeGeneSummary() relies on this when it keeps several files open at once.
  summaries_.push_back(std::make_unique<TextOutput>());
  return *summaries_.back();
}

void CoverageMetrics::finishSummary(TextOutput& out) {
  const std::string path = out.path();
  if (int err = out.close())
    throw RuntimeError(formatErrorMessage("Failed to close file %s: %s\n", path.c_str(), strerror(err)));
  // Closing does not finish the job: the pending file is only collected here, and finish() commits
  // the whole set together.
  closed_.push_back(out.pending());
}

void CoverageMetrics::closeInterval(const Contig& region, const CoverageStats& s) {
  const std::vector<int32_t>& thresholds = options_.thresholds;
  for (const auto& [mask, groups] : s.groups) {
    std::vector<int32_t> medians;
    for (const GroupDepthStats& g : groups) medians.push_back(intervalMedian(g.histogram));
    // Descending order makes ranks[k] the histogram of the (k+1)-th highest group median. Medians
    // 10, 30, 20 are recorded as 30, 20, 10, so at depth 20 the interval counts for ranks 1 and 2:
    // at least two groups reach it.
    std::sort(medians.begin(), medians.end(), std::greater<int32_t>());
    std::vector<DepthHistogram>& ranks = intervalRanks_[mask];
    if (ranks.empty()) ranks.resize(groups.size());
    for (size_t k = 0; k < medians.size() && k < ranks.size(); ++k) ranks[k].record(medians[k], &binning_);
    // Skips only the row for this partition. Returning here would also lose the gene coverage
    // added after the loop.
    if (options_.omitIntervalStat) continue;
    const CoveragePartition& part = partition(mask);
    std::unique_ptr<TextOutput>& file = intervalFiles_[mask];
    // The first interval of a partition opens its file and writes the header; the file then stays
    // open for later intervals until finish() closes it.
    if (!file) {
      file = std::make_unique<TextOutput>();
      FILE* out = openSummary(*file, mask, "interval_summary");
      fputs("Target\ttotal_coverage\taverage_coverage", out);
      for (const std::string& g : part.names) printGroupHeader(out, g, thresholds);
      fputc('\n', out);
    }
    FILE* out = file->stream();
    const double loci = static_cast<double>(s.loci);
    // The region is half-open and counts from 0, while the printed target counts from 1 and
    // includes its end: start 99 and end 200 become 100-200.
    fprintf(out, "%s:%u-%u\t%ld\t%.2f", region.name, region.start + 1, region.end, static_cast<long>(s.depthSum),
            static_cast<double>(s.depthSum) / loci + 1e-12);
    for (const GroupDepthStats& g : groups)
      printGroupValues(out, g, g.depthSum == 0 ? 0 : static_cast<double>(g.depthSum) / loci + 1e-12, thresholds);
    fputc('\n', out);
  }
  if (!genes_) return;
  std::vector<RefSeqGene*> hits;
  if (genes_->query(region.name, static_cast<int32_t>(region.start), static_cast<int32_t>(region.end), hits,
                    options_.overlappingTranscriptCountMultiple)) {
    // Slot 0 collects the intervals that hit no gene, so gene number n lives in slot n + 1. An
    // interval that hits several genes is added in full to each of them.
    for (const RefSeqGene* g : hits) addCoverageStats(geneCoverage_[static_cast<size_t>(g->number) + 1].stats, s);
  } else {
    addCoverageStats(geneCoverage_[0].stats, s);
  }
}

void CoverageMetrics::finish() {
  // The last interval has no successor to close it. It must be added before the writers run, since
  // they read whole_, the interval ranks and the gene coverage that this step completes.
  if (hasInterval_) {
    addCoverageStats(whole_, intervalStats_);
    closeInterval(interval_, intervalStats_);
    hasInterval_ = false;
  }
  writeSummaryFiles();
  writeStatisticsFiles();
  writeCumulativeFiles();
  for (auto& [mask, file] : intervalFiles_) finishSummary(*file);
  writeIntervalStatistics();
  writeGeneSummary();
  finishSummary(output_);
  // The summaries and the output are one set, named in one sequence.
  commitTogether(closed_);
  closed_.clear();
}

void CoverageMetrics::writeSummaryFiles() {
  if (options_.omitSampleStat) return;
  const double loci = static_cast<double>(whole_.loci);
  for (const auto& [mask, groups] : whole_.groups) {
    const CoveragePartition& part = partition(mask);
    TextOutput& file = newSummary();
    FILE* out = openSummary(file, mask, "summary");
    fputs("sample_id\ttotal\tmean\tgranular_Q1\tgranular_median\tgranular_Q3", out);
    for (int32_t t : options_.thresholds) fprintf(out, "\t%%_bases_above_%d", t);
    fputc('\n', out);
    for (size_t g = 0; g < groups.size(); ++g) {
      const GroupDepthStats& s = groups[g];
      const DepthHistogram& h = s.histogram;
      fprintf(out, "%s\t%ld\t%.2f\t%s\t%s\t%s", part.names[g].c_str(), static_cast<long>(s.depthSum),
              s.depthSum == 0 ? 0 : static_cast<double>(s.depthSum) / loci + 1e-12, quantileLabel(h, 0.25).c_str(),
              quantileLabel(h, 0.5).c_str(), quantileLabel(h, 0.75).c_str());
      for (int32_t t : options_.thresholds) fprintf(out, "\t%.1f", percentAbove(s, t) + 1e-12);
      fputc('\n', out);
    }
    // The total is taken over all groups, so it is the same in every partition's file. Its
    // quantiles are N/A and the row ends there, without threshold columns.
    fprintf(out, "%s\t%ld\t%.2f\tN/A\tN/A\tN/A\n", "Total", static_cast<long>(whole_.depthSum),
            static_cast<double>(whole_.depthSum) / loci + 1e-12);
    finishSummary(file);
  }
}

void CoverageMetrics::writeStatisticsFiles() {
  if (options_.omitSampleStat) return;
  for (const auto& [mask, groups] : whole_.groups) {
    const CoveragePartition& part = partition(mask);
    TextOutput& file = newSummary();
    FILE* out = openSummary(file, mask, "statistics");
    const std::vector<int32_t>& b = binning_.boundaries;
    // The first group's histogram sets the number of columns; a partition without groups gets a
    // header with no depth columns.
    const size_t n = groups.empty() ? 0 : groups[0].histogram.bins.size();
    fputs("Source_of_reads", out);
    // Bin i - 1 holds depths from b[i - 1] up to but not including b[i], hence the closing
    // parenthesis; the last bin is open-ended.
    for (size_t i = 1; i < n; ++i) fprintf(out, "\tfrom_%d_to_%d)", b[i - 1], b[i]);
    if (n > 0) fprintf(out, "\tfrom_%d_to_inf", b[n - 1]);
    fputc('\n', out);
    for (size_t g = 0; g < groups.size(); ++g) {
      fprintf(out, "sample_%s", part.names[g].c_str());
      for (uint64_t v : groups[g].histogram.bins) fprintf(out, "\t%ld", static_cast<long>(v));
      fputc('\n', out);
    }
    finishSummary(file);
  }
}

void CoverageMetrics::writeCumulativeFiles() {
  if (options_.omitLocusStat) return;
  const std::vector<int32_t>& b = binning_.boundaries;
  for (const auto& [mask, ranks] : whole_.ranks) {
    TextOutput& file = newSummary();
    FILE* out = openSummary(file, mask, "cumulative_coverage_counts");
    const size_t n = ranks.empty() ? 0 : ranks[0].bins.size();
    for (size_t i = 0; i < n; ++i) fprintf(out, "\tgte_%d", b[i]);
    fputc('\n', out);
    for (size_t k = 1; k <= ranks.size(); ++k) {
      fprintf(out, "NSamples_%lu", static_cast<unsigned long>(k));
      const std::vector<uint64_t>& bins = ranks[k - 1].bins;
      // Each cell adds up its own bin and all deeper ones, so a row never rises from left to
      // right.
      for (size_t i = 0; i < bins.size(); ++i) fprintf(out, "\t%ld", static_cast<long>(binsFrom(bins, i)));
      fputc('\n', out);
    }
    finishSummary(file);
  }
  for (const auto& [mask, groups] : whole_.groups) {
    const CoveragePartition& part = partition(mask);
    TextOutput& file = newSummary();
    FILE* out = openSummary(file, mask, "cumulative_coverage_proportions");
    const size_t n = groups.empty() ? 0 : groups[0].histogram.bins.size();
    for (size_t i = 0; i < n; ++i) fprintf(out, "\tgte_%d", b[i]);
    fputc('\n', out);
    for (size_t g = 0; g < groups.size(); ++g) {
      fputs(part.names[g].c_str(), out);
      const std::vector<uint64_t>& bins = groups[g].histogram.bins;
      // Dividing by the sum of all bins makes the first column 1.00: bins {4, 2, 2} print as 1.00,
      // 0.50 and 0.25.
      const double all = static_cast<double>(binsFrom(bins, 0));
      for (size_t i = 0; i < bins.size(); ++i) fprintf(out, "\t%.2f", static_cast<double>(binsFrom(bins, i)) / all);
      fputc('\n', out);
    }
    finishSummary(file);
  }
}

void CoverageMetrics::writeIntervalStatistics() {
  if (options_.omitIntervalStat) return;
  const std::vector<int32_t>& b = binning_.boundaries;
  for (const auto& [mask, ranks] : intervalRanks_) {
    TextOutput& file = newSummary();
    FILE* out = openSummary(file, mask, "interval_statistics");
    const size_t n = ranks.empty() ? 0 : ranks[0].bins.size();
    for (size_t i = 0; i < n; ++i) fprintf(out, "\tdepth>=%d", b[i]);
    fputc('\n', out);
    for (size_t k = 1; k <= ranks.size(); ++k) {
      fprintf(out, "At_least_%lu_samples", static_cast<unsigned long>(k));
      const std::vector<uint64_t>& bins = ranks[k - 1].bins;
      // Since closeInterval() sorted the medians in descending order, the sum from bin i in rank k
      // counts the intervals where k or more groups have a median of at least b[i].
      for (size_t i = 0; i < bins.size(); ++i) fprintf(out, "\t%ld", static_cast<long>(binsFrom(bins, i)));
      fputc('\n', out);
    }
    finishSummary(file);
  }
}

void CoverageMetrics::writeGeneSummary() {
  if (!genes_) return;
  // Genes are the outer loop and partitions the inner one, so all partition files are open
  // together and each gets its row as the gene comes up. They can be closed only after the last
  // gene.
  std::map<PartitionMask, TextOutput*> files;
  const std::vector<int32_t>& thresholds = options_.thresholds;
  for (const GeneCoverage& entry : geneCoverage_) {
    const CoverageStats& s = entry.stats;
    for (const auto& [mask, groups] : s.groups) {
      const CoveragePartition& part = partition(mask);
      // A reference to the map's slot, so that assigning file below also records it for the
      // following genes.
      TextOutput*& file = files[mask];
      if (!file) {
        file = &newSummary();
        FILE* out = openSummary(*file, mask, "gene_summary");
        fputs("Gene\ttotal_coverage\taverage_coverage", out);
        for (const std::string& g : part.names) printGroupHeader(out, g, thresholds);
        fputc('\n', out);
      }
      FILE* out = file->stream();
      fprintf(out, "%s\t%ld\t%.2f", entry.name.c_str(), static_cast<long>(s.depthSum),
              s.depthSum == 0 ? 0 : static_cast<double>(s.depthSum) / static_cast<double>(s.loci) + 1e-12);
      for (const GroupDepthStats& g : groups) {
        // Divides by the loci in the group's own histogram, whereas the gene's average above
        // divides by the loci of the whole entry.
        const double mean =
            g.depthSum == 0 ? 0 : static_cast<double>(g.depthSum) / static_cast<double>(g.histogram.count);
        printGroupValues(out, g, mean + 1e-12, thresholds);
      }
      fputc('\n', out);
    }
  }
  for (auto& [mask, file] : files) finishSummary(*file);
}
