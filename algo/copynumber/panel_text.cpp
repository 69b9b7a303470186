/*
 * Turns matrices, value lists and target lists into text files, and dumps a whole panel through
 * them. Each writer opens its file with openText and fills the stream of a TextOutput. Value and
 * target lists end with finish, while a matrix is first completed and then committed, which lets a
 * caller hold the commit back.
 */
#include "algo/copynumber/panel_text.h"

#include <cstdio>
#include <cstring>

#include "algo/copynumber/panel_of_normals.h"
#include "algo/text_output.h"
#include "base/exception.h"
#include "base/string_util.h"

// tryOpen returns zero on success and otherwise the error number that strerror spells out. The
// stream is out's own, so out must outlive the writing.
FILE* openText(TextOutput& out, const std::string& fileName) {
  if (int err = out.tryOpen(fileName))
    throw RuntimeError(formatErrorMessage("%s: Failed to open file %s: %s\n", "CNV", fileName.c_str(), strerror(err)));
  return out.stream();
}

void writeMatrixText(const Matrix& m, const std::string& fileName, const std::string& header,
                     const std::vector<std::string>& labels) {
  TextOutput out;
  writeMatrixText(m, fileName, header, labels, out);
  out.commit();
}

// Checks the labels before opening, so a short list fails before any file is touched. Labels
// beyond the last row are ignored.
void writeMatrixText(const Matrix& m, const std::string& fileName, const std::string& header,
                     const std::vector<std::string>& labels, TextOutput& out) {
  // Short label lists would leave rows unnamed without a word.
  if (!labels.empty() && labels.size() < static_cast<size_t>(m.rows))
    throw InvalidArgument("CNV: " + std::to_string(labels.size()) + " row labels for the " + std::to_string(m.rows) +
                          " rows of " + fileName);
  FILE* f = openText(out, fileName);
  if (!header.empty()) std::fprintf(f, "%s\n", header.c_str());
  std::string values;
  for (int r = 0; r < m.rows; ++r) {
    if (!labels.empty() && !labels[static_cast<size_t>(r)].empty())
      std::fprintf(f, "%s\t", labels[static_cast<size_t>(r)].c_str());
    values.clear();
    // The values are gathered apart from the label so that only they pass through the NaN
    // spelling; a label with similar text stays as it is.
    for (int c = 0; c < m.cols; ++c) appendPrintf(values, c + 1 < m.cols ? "%g\t" : "%g", m.get(r, c));
    // One spelling of NaN whatever its sign bit.
    normaliseNanText(values);
    values.push_back('\n');
    std::fputs(values.c_str(), f);
  }
  out.complete("CNV");
}

// With a count of zero or below, values is never read and the file comes out empty; dump relies on
// this when it passes null.
void writeValueList(const std::string& fileName, const double* values, int32_t count) {
  TextOutput out;
  FILE* f = openText(out, fileName);
  for (int32_t i = 0; i < count; ++i) std::fprintf(f, "%g\n", values[i]);
  out.finish("CNV");
}

void writeTargetList(const std::string& fileName, const std::vector<const IntervalRecord*>& targets) {
  TextOutput out;
  FILE* f = openText(out, fileName);
  // A target with start 99 and end 200 prints as 100 and 200: only the 0-based start is shifted.
  for (const IntervalRecord* t : targets) std::fprintf(f, "%s\t%u\t%u\t%s\n", t->contig, t->start + 1, t->end, t->name.c_str());
  out.finish("CNV");
}

void PanelOfNormals::dump(const char* prefix) const {
  // Whole names: a name cut short could land on another file.
  const std::string p = prefix;
  static const std::vector<std::string> kNoLabels;
  static const std::vector<const IntervalRecord*> kNone;
  // A matrix the panel lacks still gets its file, left empty, so the set of names does not depend
  // on the panel.
  auto matrix = [&](const Matrix* m, const char* suffix) {
    if (m) {
      writeMatrixText(*m, p + suffix, "", kNoLabels);
    } else {
      writeValueList(p + suffix, nullptr, 0);
    }
  };
  matrix(logNormalsPinv.get(), "_inverse.txt");
  matrix(reducedPon.get(), "_reduced_counts.txt");
  matrix(reducedPonPinv.get(), "_reduced_counts_inverse.txt");
  writeValueList(p + "_singular.txt", logNormalsSingularValues.get(), numSingularValues);
  writeValueList(p + "_targetVar.txt", targetVariances.get(), targetVariances ? numTargets : 0);
  // Bounded by both sizes, so the loop stays inside the vector when there are fewer factors than
  // targets.
  writeValueList(p + "_targetFactor.txt", targetFactors.data(),
                 std::min<int32_t>(numTargets, static_cast<int32_t>(targetFactors.size())));
  writeTargetList(p + "_logNormTargetList.txt", logNormals ? logNormals->targets : kNone);
  writeTargetList(p + "_rawTargetList.txt", rawTargets);
  writeTargetList(p + "_targetList.txt", fntControlMatrix ? fntControlMatrix->targets : kNone);
}
