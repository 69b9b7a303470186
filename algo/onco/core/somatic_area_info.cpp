/*
 * Assigns a region's reads to haplotypes by likelihood, condenses the counts into an entropy and a
 * two-haplotype share, and prints such a summary as a table row. The row divides by the read
 * total, so it needs a record for which the calculation returned true. The phase span is printed
 * but not set here.
 */
#include "algo/onco/core/somatic_area_info.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/annotator/read_support.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "base/exception.h"

bool calc_area_info(const std::vector<Allele>& views, const std::vector<int>& order,
                    const std::vector<double>& likelihoods, const std::vector<ReadClip>& clips,
                    const std::vector<int32_t>& clipstatus, AreaInfo& record, bool tumor, bool normal, bool debug,
                    int32_t tumorIndex) {
  const size_t n = views.size();
  if (n == 0) return false;
  std::vector<int32_t> counts(n, 0);
  int32_t total = 0, good = 0;
  for (size_t i = 0; i < clips.size(); ++i) {
    const bool isTumor = readSampleNumber(*clips[i].read) == tumorIndex;
    if (!(isTumor ? tumor : normal)) continue;
    // Likelihoods are stored read by read, n values each, so haplotype k of read i sits at i * n +
    // k.
    const double* row = &likelihoods[i * n];
    if (std::isnan(row[0])) continue;
    ++total;
    if ((clipstatus[i] & CLIP_PASS_LIKELIHOOD) == 0) continue;
    ++good;
    int ih = -1;
    double best = -std::numeric_limits<double>::infinity();
    for (int k : order) {
      // The margin keeps rounding noise from moving a read: with -4.0000005 visited first, a later
      // -4.0 is no better and the read stays.
      if (row[k] - 0.000001 > best) {
        ih = k;
        best = row[k];
      }
    }
    if (ih < 0) throw RuntimeError("calc_area_info: internal error: ih >=0");
    ++counts[static_cast<size_t>(ih)];
  }
  if (total == 0) return false;
  record.total = total;
  record.poor = total - good;
  record.hap_count = static_cast<int32_t>(n);
  double entropy = 0;
  for (int32_t c : counts) {
    // An empty haplotype must be skipped, since 0 times log(0) would turn the sum into NaN.
    if (c == 0) continue;
    const double f = static_cast<double>(c) / total;
    entropy -= f * std::log(f);
  }
  // Each poor read adds (1/total) * ln(total). With total 4, counts 2 and 1 and one poor read, the
  // three terms are 0.347 each, giving 1.04.
  if (record.poor > 0) entropy += static_cast<double>(record.poor) / total * std::log(static_cast<double>(total));
  record.entropy = entropy;
  if (n >= 3) {
    // Sorting loses the link between count and haplotype, so nothing after this may index counts
    // by haplotype; the debug line prints them in ascending order.
    std::sort(counts.begin(), counts.end());
    record.diploid = counts[n - 1] + counts[n - 2];
  } else {
    record.diploid = good;
  }
  if (debug) {
    fprintf(stderr, "In calcEntropy, totReadCnt = %d, badReadCnt = %d, readCnt for alleles are : ", total, record.poor);
    for (int32_t c : counts) fprintf(stderr, "%d ", c);
    fprintf(stderr, ", Entropy = %f , Base entropy for diploidy is %f\n", entropy, 0.6931471805599453);
  }
  return true;
}

void writeAreaInfoRow(FILE* out, const GenomeLoc& A, const AreaInfo& r) {
  fprintf(out, "%s\t%d\t%d\t%d\t%d\t%d\t%f\t%f\t%f\t%d\t%d\n", A.contigName, A.start + 1, A.stop, r.total, r.diploid,
          r.poor, static_cast<double>(r.diploid) / r.total, static_cast<double>(r.poor) / r.total, r.entropy,
          r.hap_count, r.phase_span);
}
