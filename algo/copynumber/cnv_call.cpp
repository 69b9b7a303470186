// CNV calling mode: the sample's counts divided by the panel's target
// factors, tangent-normalized into log2 copy ratios, segmented, called and
// written as the segment table.
#include <cmath>
#include <map>
#include <string_view>

#include "algo/copynumber/cnv.h"
#include "algo/copynumber/cnv_debug.h"
#include "algo/copynumber/coverage_table.h"
#include "algo/copynumber/segments.h"
#include "algo/copynumber/tangent.h"
#include "base/exception.h"
#include "readdata/fa_handle.h"

// The steps depend on their order: rows are lined up with the panel, divided by its factors,
// tangent-normalized, and only then segmented sample by sample.
void CNV::finishCalling(TargetWeightMatrix& m, TextOutput& tn, TextOutput& table) {
  const PanelOfNormals& panel = *panel_;
  m.selectTargets(panel.logNormals->targets);
  // Keys are views into the names held by the panel's target records, so the map is valid only
  // while the panel lives. A repeated name keeps its first factor.
  std::map<std::string_view, double> factorOf;
  const TargetWeightMatrix& fnt = *panel.fntControlMatrix;
  for (size_t i = 0; i < fnt.targets.size() && i < panel.targetFactors.size(); ++i)
    factorOf.try_emplace(fnt.targets[i]->name, panel.targetFactors[i]);
  for (int r = 0; r < m.rows; ++r) {
    auto it = factorOf.find(m.targets[static_cast<size_t>(r)]->name);
    const double factor = it == factorOf.end() ? 0.0 : it->second;
    // Raw counts are divided here, not fractions as in panel mode: 30 reads with a factor of 0.5
    // become 60.
    double* row = m.rowData[static_cast<size_t>(r)].get();
    for (int c = 0; c < m.cols; ++c) row[c] /= factor;
  }
  // The cells were written directly, so medians cached earlier no longer match them.
  m.rowMediansValid = m.colMediansValid = false;
  // A column without reads would turn every ratio into NaN.
  const std::vector<double> means = columnMeans(m);
  // Written as a negation so that a NaN mean is refused as well as a zero one.
  for (size_t c = 0; c < means.size(); ++c)
    if (!(means[c] > 0))
      throw InvalidArgument(name_ + ": sample " + m.sampleNames[c] +
                            " has no reads on any target of the Panel of Normals; it cannot be called.");
  std::unique_ptr<TangentResult> t = tangentNormalize(m, panel);
  if (cnvDebug) writeCoverageTable(m, outputPath_ + "fnt.txt");
  writeTangentOutputs(*t, outputPath_, tn);
  // Column-major order keeps one sample's ratios contiguous: with 1000 rows, sample 1 starts at
  // offset 1000.
  const std::unique_ptr<double[]> ratios = t->tangentNormalized->toColumnMajorArray();
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> positions;
  context_->reference->getContigs(contigs, positions);
  std::vector<std::string> contigOrder;
  contigOrder.reserve(contigs.size());
  for (const Contig& c : contigs) contigOrder.emplace_back(c.name);
  const CnvParams& p = params_;
  const auto rows = static_cast<size_t>(t->tangentNormalized->rows);
  // init refuses two or more samples in this mode, so this runs at most once.
  for (size_t i = 0; i < sampleNames_.size(); ++i) {
    Segments segments(t->input->targets, ratios.get() + i * rows);
    segments.setParameters(p.minTargetPerSegment, p.alpha, p.nperm, p.kmax, p.nmin, p.undoSplits, 0.05, p.trim,
                           p.undoPrune, static_cast<double>(p.undoSD));
    segments.prepare(true, false);
    segments.segment();
    segments.callSegments(p.outlierCutoff, p.neutralThreshold);
    segments.writeTable(outputPath_, sampleNames_[i], contigOrder, table);
  }
  releaseTangentResult(t);
}
