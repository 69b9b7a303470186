// What the tumor/normal caller hands its annotators for one emitted record:
// the annotation context with the samples and a per-read allele assignment,
// the step that fills it and runs the annotators, and the numerical pieces of
// its own annotators (integer medians, Gauss-Legendre points, the strand
// artifact posteriors), exposed for tests.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "algo/vcalgo/annotation_context.h"

class Annotator;
class VCFRecord;

// Query offset of a read that was not assigned or not placed at the site.
inline constexpr int kSiteOffsetUnknown = -9999;

struct SomaticAnnotationContext : AnnotationContext {
  const void* headerPointer = nullptr;  // carried for foreign annotators; never read here
  const void* runContext = nullptr;
  int32_t normalSample = -1;  // read-group sample numbers; -1: no normal
  int32_t tumorSample = -1;
  // One entry per read clip: 0 REF, k the k-th ALT, -1 none.
  const std::vector<int>* readAlleles = nullptr;
  // alts->size() + 1 entries: reads assigned to each allele.
  const std::vector<int>* alleleReadCounts = nullptr;
  // One entry per read clip: the query offset of the site, negated inside a
  // deletion of the read, kSiteOffsetUnknown when not computed.
  const std::vector<int>* readPositions = nullptr;
};

// The per-read allele assignment of ctx's reads at ctx.pos: reads with a
// number in column 0 and MAPQ other than 0 and 255, best column ahead of the
// runner-up by more than 0.2 (an ALT must also beat REF by more than 0.2);
// ALTs of length 0 are never candidates.
void assignSomaticReadAlleles(const AnnotationContext& ctx, std::vector<int>& readAlleles,
                              std::vector<int>& alleleReadCounts, std::vector<int>& readPositions);

// Fills the assignment into ctx (whose other fields the caller has set) and
// runs every annotator over the record in list order.
void annotateSomaticRecord(SomaticAnnotationContext& ctx, const std::vector<Annotator*>& annotators,
                           VCFRecord& record);

// Median of non-negative integers as the caller's MBQ/MMQ/MFRL/MPOS want it:
// 0 when empty; halves round up when sorted; above 1000 values (all below
// 500,000) the upper middle value by counting. Reorders values.
int medianOfInts(std::vector<int>& values);

// Gauss-Legendre points on [-1, 1]: entry m - 1 holds the m abscissas
// (ascending) and weights, filled on first use. One table per thread.
struct GaussLegendreTable {
  std::vector<std::pair<std::vector<double>, std::vector<double>>> abscissa_weights;
};
inline constexpr int kGaussLegendreMaxPoints = 100;
// The calling thread's table (100 empty entries at first).
GaussLegendreTable& gaussLegendreTable();
const std::vector<double>& get_abscissa(GaussLegendreTable& table, int m);
const std::vector<double>& get_weight(GaussLegendreTable& table, int m);
void compute_abscissa_weight(GaussLegendreTable& table, int m);

// Posteriors of a forward artifact, a reverse artifact and no artifact
// (postValid false when their total is not positive), and the most probable
// allele fractions under each (the third is the alternate share; NaN for
// n = 0), from informative tumor reads per strand (n) and those of them
// showing the alternate (x).
struct StrandArtifactEstimate {
  bool postValid = false;
  double post[3] = {0, 0, 0};
  double mapAf[3] = {0, 0, 0};
};
StrandArtifactEstimate strandArtifactEstimate(int nF, int nR, int xF, int xR);
