// ContaminationModel's depth filter and its four text tables: the pileup
// table of each sample, the contamination table and the segmentation table
// (the last two read by TNfilter's contamination and germline filters).
#include <algorithm>
#include <cinttypes>

#include "algo/onco/contamination/contamination_model.h"

// Recomputes the depth of every record, then takes mean and median over only those deeper than
// minDepth, so thinly covered positions do not pull the bounds down. With minDepth 10,
// medianFactor 0.5 and meanFactor 2, depths 5, 20, 30, 40 and 200 give median 35 and mean 72.5;
// the bounds are 17.5 and 145, and the records of 20, 30 and 40 stay.
void filterByDepth(ContaminationModel::Records& records, int minDepth, double meanFactor, double medianFactor) {
  std::vector<int> depths;
  int64_t sum = 0;
  for (ContaminationModel::PileupRecord& r : records) {
    r.depth = r.ref_count + r.alt_count + r.other_alt_count;
    if (r.depth > minDepth) {
      depths.push_back(r.depth);
      sum += r.depth;
    }
  }
  if (depths.empty()) {
    records.clear();
    return;
  }
  const double mean = static_cast<double>(sum) / static_cast<double>(depths.size());
  std::sort(depths.begin(), depths.end());
  const size_t m = depths.size() / 2;
  const double median = depths.size() % 2 ? depths[m] : (static_cast<double>(depths[m - 1]) + depths[m]) / 2;
  const double lower = std::max(medianFactor * median, static_cast<double>(minDepth));
  const double upper = meanFactor * mean;
  ContaminationModel::Records kept;
  kept.reserve(records.size());
  for (ContaminationModel::PileupRecord& r : records) {
    // Both bounds are exclusive, and the kept records stay in their input order.
    if (lower < r.depth && r.depth < upper) kept.push_back(std::move(r));
  }
  records.swap(kept);
}

void writePileupTable(TextOutput& output, const std::string& owner, const std::string& sample,
                      const ContaminationModel::Records& records) {
  if (!output.isOpen()) return;
  FILE* out = output.stream();
  fprintf(out, "#<METADATA>SAMPLE=%s\n", sample.c_str());
  fputs("contig\tposition\tref_count\talt_count\tother_alt_count\tallele_frequency\n", out);
  for (const ContaminationModel::PileupRecord& r : records) {
    // A position whose reads were all filtered still gets a row of zero counts; only one without
    // reads is skipped.
    if (r.ref_count + r.alt_count + r.other_alt_count + r.filtered_count == 0) continue;
    fprintf(out, "%s\t%u\t%d\t%d\t%d\t%.3g\n", r.contig.c_str(), r.position + 1, r.ref_count, r.alt_count,
            r.other_alt_count, r.allele_frequency);
  }
  // Reached only after the last row, and also when there were no records to write.
  output.complete(owner);
}

void writeContaminationTable(FILE* out, const std::string& sample, double contamination, double error) {
  fputs("sample\tcontamination\terror\n", out);
  fprintf(out, "%s\t%.10g\t%.10g\n", sample.c_str(), contamination, error);
}

// Needs a fraction for each segment and at least one record in each, since front and back of an
// empty vector are undefined.
void writeSegmentationTable(FILE* out, const std::string& sample,
                            const std::vector<ContaminationModel::Records>& segments,
                            const std::vector<double>& fractions) {
  fprintf(out, "#<METADATA>SAMPLE=%s\n", sample.c_str());
  fputs("contig\tstart\tend\tminor_allele_fraction\n", out);
  for (size_t i = 0; i < segments.size(); ++i) {
    const ContaminationModel::Records& s = segments[i];
    // Both ends are inclusive and raised by one: records from position 99 to 499 print as 100 and
    // 500.
    fprintf(out, "%s\t%u\t%u\t%.10g\n", s.front().contig.c_str(), s.front().position + 1, s.back().position + 1,
            fractions[i]);
  }
}
