// CNV panel mode: the counts become fractions of each sample's total, a
// quality-control panel removes samples with uneven coverage, and the final
// panel is built, given its target variances and saved.
#include <algorithm>
#include <cstdio>

#include "algo/copynumber/cnv.h"
#include "algo/copynumber/cnv_debug.h"
#include "algo/copynumber/order_stats.h"
#include "algo/copynumber/panel_text.h"
#include "algo/copynumber/pon_create.h"
#include "algo/copynumber/tangent.h"
#include "base/exception.h"

namespace {

// At least 3 samples and 5 targets must remain.
void countChecks(const TargetWeightMatrix& m) {
  if (m.cols <= 2) {
    fprintf(stderr, "Only %d samples left after filtering.\n", m.cols);
    throw RuntimeError("Not enough samples left to create Panel of Normals. Exiting...\n");
  }
  if (m.rows <= 4) {
    fprintf(stderr, "Only %d target probes left after filtering.\n", m.rows);
    throw RuntimeError("Not enough target probes left to create Panel of Normals. Exiting...\n");
  }
}

// The tangent-normalized normals: a copy of n on c's targets.
std::unique_ptr<TangentResult> normalsAgainst(const TargetWeightMatrix& n, const TargetWeightMatrix& c,
                                              const PanelOfNormals& panel) {
  // Works on a clone because n still has to supply the final panel with all its targets.
  auto m = n.clone();
  m->selectTargets(c.targets);
  return tangentNormalize(*m, panel);
}

std::unique_ptr<double[]> variancesOf(const TangentResult& t, bool standardDeviation) {
  return rowVariances(*t.tangentNormalized, standardDeviation);
}

}  // namespace

// Runs the same sequence twice, first for the quality-control panel and then for the final one. n
// is the counts matrix itself, changed in place, so the samples removed by the first pass are
// absent from the second.
void CNV::finishPanel(PendingOutput* coverage) {
  TargetWeightMatrix& n = *counts();
  if (n.cols > 0) toSampleFractions(n);
  // At most 20, limited by the matrix size: 12 samples on 5000 targets give 12.
  const int kQc = std::min({20, n.cols, n.rows});
  const CnvParams& p = params_;
  // Computed once, before suspicious samples are removed; both panels receive these same factors.
  std::vector<double> factors = computeTargetFactors(n, p.minMedianTargetPercentile);
  countChecks(n);
  auto filter = [&](TargetWeightMatrix& c) {
    filterAndNormalize(c, p.maxZeroSamplePercentile, p.maxZeroTargetPercentile, p.outlierMedianSamplePercentile,
                       p.truncatePercentile);
    countChecks(c);
  };
  // The panel only borrows n and workingPanel_ by pointer, so both must outlive its use.
  auto complete = [&](PanelOfNormals& panel) {
    panel.fntControlMatrix = &n;
    panel.logNormals = workingPanel_.get();
    panel.targetFactors = factors;
    panel.rawTargets = targetList_;
  };

  if (!noQc_) {
    workingPanel_ = n.clone();
    filter(*workingPanel_);
    fprintf(stderr, "Starting QC with %d eigen-samples.\n", kQc);
    panel_ = createPanel(*workingPanel_, kQc);
    fprintf(stderr, "SVD is done. Starting to apply PoN to calculate tangent normals.\n");
    auto t = normalsAgainst(n, *workingPanel_, *panel_);
    panel_->targetVariances = variancesOf(*t, true);
    fprintf(stderr, "Tangent normals and target variances are calculated.\nStarting to identify suspicious samples.\n");
    complete(*panel_);
    const std::vector<std::string> suspicious = findSuspiciousSamples(*t);
    if (!suspicious.empty()) {
      fprintf(stderr, "%zu sample columns are removed.\n", suspicious.size());
      for (const std::string& name : suspicious) {
        // Removal from n is what shapes the final panel; removal from workingPanel_ only affects
        // the debug files below, as that copy is then dropped.
        n.removeColumnByName(name.c_str());
        workingPanel_->removeColumnByName(name.c_str());
      }
    }
    if (cnvDebug) {
      fprintf(stderr, "Saving QC results into %s.\n", (outputPath_ + ".QC.*").c_str());
      writeMatrixText(*workingPanel_, outputPath_ + ".QC.logNorm.txt", "", {});
      writeMatrixText(n, outputPath_ + ".QC.norm.txt", "", {});
      writeTangentOutputs(*t, outputPath_ + ".QC");
      panel_->dump((outputPath_ + ".QC").c_str());
    }
    if (n.cols == 0)
      fprintf(stderr, "All samples are removed. No samples left to create Panel of Normals. Exiting...\n");
    // Dropped before workingPanel_, which it points into.
    panel_.reset();
    releaseTangentResult(t);
    workingPanel_.reset();
  }

  // Filtering starts again from the fractions, so its percentile cutoffs are taken over the
  // remaining samples rather than carried over from the first pass.
  workingPanel_ = n.clone();
  filter(*workingPanel_);
  // The option may be -1, its default, so the message below reports the number held by the panel
  // instead.
  panel_ = createPanel(*workingPanel_, p.numEigenSamples);
  fprintf(stderr, "SVD is done with %d eigen-samples. Starting to apply PoN to calculate tangent normals.\n",
          panel_->numEigenSamples);
  auto t = normalsAgainst(n, *workingPanel_, *panel_);
  fprintf(stderr, "Calculating target variances.\n");
  panel_->targetVariances = variancesOf(*t, false);
  // Must come before the dump and the save, which write the panel out with these fields.
  complete(*panel_);
  fprintf(stderr, "Saving panel of normals to %s.\n", outputPath_.c_str());
  if (cnvDebug) {
    panel_->dump(outputPath_.c_str());
    writeTangentOutputs(*t, outputPath_);
  }
  panel_->save(outputPath_.c_str(), coverage);
  releaseTangentResult(t);
}
