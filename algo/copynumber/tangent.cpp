/*
 * Removes from each sample's log2 coverage the part that the panel can explain, then writes or
 * checks what remains. tangentNormalize scales and centres a copy of the coverage, projects it
 * through the panel's two matrices and subtracts the fit. It returns the intermediate matrices
 * too, since writeTangentOutputs takes labels from the input and can dump the others at a debug
 * level. findSuspiciousSamples cuts the rows of the normalized matrix into blocks and passes each
 * to checkBlock, which shortens the shared list of candidates as it flags them.
 */
#include "algo/copynumber/tangent.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "algo/copynumber/cnv_debug.h"
#include "algo/copynumber/order_stats.h"
#include "algo/copynumber/panel_of_normals.h"
#include "algo/copynumber/panel_text.h"
#include "algo/text_output.h"
#include "base/exception.h"

namespace {

size_t sz(int v) { return static_cast<size_t>(v); }

// log2(1e-9) and log2(2e-9): the floor of a target without coverage and the
// bound below which a value takes no part in the projection.
constexpr double kLogFloor = -29.897352853986263;
// The comparison is made after the column median has been subtracted. The gap of 1 to the floor
// means that a floored target is still recognised unless that median is below -1.
constexpr double kLogIgnored = -28.897352853986263;
constexpr double kSuspicious = 0.12;

// B = the median of 2^x over the block's rows and every sample; a candidate is
// flagged when one of its four quarter medians strays from B by kSuspicious.
void checkBlock(const TangentResult& t, int s, int l, const char* contig, std::vector<int>& candidates,
                std::vector<std::string>& flagged) {
  const RowMajorMatrix& tn = *t.tangentNormalized;
  std::vector<double> all;
  all.reserve(sz(l) * sz(tn.cols));
  for (int i = 0; i < l; ++i)
    for (int c = 0; c < tn.cols; ++c) all.push_back(std::exp2(tn.get(s + i, c)));
  const double b = median(all.data(), all.size(), true);
  // Each quarter holds q rows and the quarters do not overlap. For l = 10, q is 2 and they start
  // at 0, 2, 5 and 7, so rows 4 and 9 belong to none. The caller passes at least four rows, which
  // keeps q above 0.
  const int q = l / 4, h = l / 2, th = 3 * l / 4;
  std::vector<double> d(sz(l));
  for (size_t k = 0; k < candidates.size();) {
    const int c = candidates[k];
    for (int i = 0; i < l; ++i) d[sz(i)] = std::exp2(tn.get(s + i, c));
    bool flag = false;
    for (int start : {0, q, h, th}) {
      const double diff = median(d.data() + start, sz(q), false) - b;
      if (std::fabs(diff) >= kSuspicious) {
        const char* name = t.input->sampleNames[sz(c)];
        fprintf(stderr, "Sample #%d %s is suspicious at contig %s with partial median %g larger than %g.\n", c, name,
                contig, diff, kSuspicious);
        flagged.emplace_back(name);
        flag = true;
        break;
      }
    }
    if (flag) {
      // The next candidate moves into slot k, so k stays put. A sample removed here is not looked
      // at in later blocks, which is why its name appears once.
      candidates.erase(candidates.begin() + static_cast<ptrdiff_t>(k));
    } else {
      ++k;
    }
  }
}

// One label per target, with the four columns that open the header in writeTangentOutputs. A start
// of 99 is printed as 100 while the end stays as it is; the cast to 64 bits precedes the + 1, so
// the sum is not formed in a narrower type.
std::vector<std::string> rowLabels(const TargetWeightMatrix& m) {
  std::vector<std::string> labels;
  labels.reserve(m.targets.size());
  for (const IntervalRecord* t : m.targets)
    labels.push_back(std::string(t->contig) + "\t" + std::to_string(static_cast<int64_t>(t->start) + 1) + "\t" +
                     std::to_string(t->end) + "\t" + t->name);
  return labels;
}

}  // namespace

std::vector<double> columnMeans(const TargetWeightMatrix& m) {
  std::vector<double> means(sz(m.cols), 0.0);
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c) means[sz(c)] += m.rowData[sz(r)][sz(c)];
  for (double& v : means) v /= m.rows;
  return means;
}

std::unique_ptr<TangentResult> tangentNormalize(const TargetWeightMatrix& coverage, const PanelOfNormals& panel) {
  auto p = coverage.clone();
  const std::vector<double> means = columnMeans(*p);
  for (int r = 0; r < p->rows; ++r) {
    double* row = p->rowData[sz(r)].get();
    for (int c = 0; c < p->cols; ++c) {
      const double x = row[c] / means[sz(c)];
      // Zero coverage would give minus infinity, which no later subtraction could undo, so ratios
      // below 1e-9 share the floor. A ratio of 0.5 gives -1.
      row[c] = x < 1e-9 ? kLogFloor : std::log2(x);
    }
  }
  // The loop wrote to rowData directly, so medians worked out earlier no longer fit. The flags are
  // cleared before the medians are asked for, and again after the centring.
  p->rowMediansValid = p->colMediansValid = false;
  const std::vector<double> medians = p->getColumnMedians();
  for (int r = 0; r < p->rows; ++r)
    for (int c = 0; c < p->cols; ++c) p->rowData[sz(r)][sz(c)] -= medians[sz(c)];
  p->rowMediansValid = p->colMediansValid = false;

  // The projection uses a copy in which ignored targets count as 0, the centre, so that they do
  // not pull on the coefficients. p keeps their low values for the subtraction below.
  auto q = p->clone();
  for (auto& row : q->rowData)
    for (int c = 0; c < q->cols; ++c)
      if (row[sz(c)] <= kLogIgnored) row[sz(c)] = 0;
  auto result = std::make_unique<TangentResult>();
  result->betaHats = std::make_unique<RowMajorMatrix>(panel.numEigenSamples, p->cols);
  multiplyMatrices(*panel.reducedPonPinv, *q, *result->betaHats);
  q.reset();
  auto fit = std::make_unique<RowMajorMatrix>(panel.numTargets, p->cols);
  multiplyMatrices(*panel.reducedPon, *result->betaHats, *fit);
  // The fit is overwritten with the difference and becomes the normalized matrix, which saves a
  // third matrix of that size.
  subtractMatrices(*p, *fit, *fit);
  result->tangentNormalized = std::move(fit);
  result->input = coverage.clone();
  result->preTangent = std::move(p);
  return result;
}

void writeTangentOutputs(const TangentResult& result, const std::string& prefix) {
  TextOutput tn;
  // The debug matrices are written within this call too, so an exception from them comes before
  // the commit and .tn.tsv does not take its final name.
  writeTangentOutputs(result, prefix, tn);
  tn.commit();
}

void writeTangentOutputs(const TangentResult& result, const std::string& prefix, TextOutput& tn) {
  const TargetWeightMatrix& in = *result.input;
  const std::vector<std::string> labels = rowLabels(in);
  std::string header = "contig\tstart\tstop\tname\t";
  for (size_t c = 0; c < in.sampleNames.size(); ++c) {
    if (c) header += '\t';
    header += in.sampleNames[c];
  }
  // Whole names: a name cut short could land on another file.
  writeMatrixText(*result.tangentNormalized, prefix + ".tn.tsv", header, labels, tn);
  if (!cnvDebug) return;
  writeMatrixText(*result.betaHats, prefix + ".betaHats.txt", "", {});
  writeMatrixText(*result.preTangent, prefix + ".preTangent.txt", header, labels);
}

std::vector<std::string> findSuspiciousSamples(const TangentResult& result) {
  const RowMajorMatrix& tn = *result.tangentNormalized;
  const TargetWeightMatrix& in = *result.input;
  if (in.sampleNames.size() != sz(tn.cols))
    throw InvalidArgument(
        "The number of targets in the input tangent normalization result does not match the number of samples");
  std::vector<int> candidates;
  for (int c = 0; c < tn.cols; ++c) candidates.push_back(c);
  std::vector<std::string> flagged;
  const int rows = std::min(tn.rows, static_cast<int>(in.targets.size()));
  const char* name = nullptr;
  int s = 0;
  for (int g = 0; g < rows; ++g) {
    const char* contig = in.targets[sz(g)]->contig;
    if (!name) {
      name = contig;
      s = g;
      continue;
    }
    const bool last = g == rows - 1;
    if (!last && std::strcmp(contig, name) == 0) continue;
    // The last row closes the block and belongs to it, hence g + 1; otherwise row g opens the next
    // block and is left out.
    const int e = last ? g + 1 : g;
    // Short blocks run on into the next contig until they hold four rows.
    if (e - s < 4) continue;
    // A block is named after the contig it began in. With three rows of one contig followed by
    // many of a second, the check at the fourth row finds only three and goes on; at the fifth it
    // passes four rows under the first contig's name, and the next block starts there.
    checkBlock(result, s, e - s, name, candidates, flagged);
    name = contig;
    s = g;
  }
  return flagged;
}

void releaseTangentResult(std::unique_ptr<TangentResult>& result) { result.reset(); }
