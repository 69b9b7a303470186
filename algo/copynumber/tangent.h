// Tangent normalization: a sample's centred log2 coverage minus its
// projection onto the panel's eigen-samples, and the check that flags normal
// samples whose normalised coverage is uneven along a contig.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/copynumber/matrix.h"

class TextOutput;

class PanelOfNormals;

struct TangentResult {
  std::unique_ptr<RowMajorMatrix> tangentNormalized;  // targets x samples
  std::unique_ptr<RowMajorMatrix> betaHats;           // eigen-samples x samples
  std::unique_ptr<TargetWeightMatrix> input;          // the coverage given (labels)
  std::unique_ptr<TargetWeightMatrix> preTangent;     // centred log2, targets x samples
};

// coverage: the panel's targets in the panel's order, already divided by the
// target factors; it is not changed. Throws InvalidArgument "Invalid matrix
// dimension." when its rows are not the panel's targets.
std::unique_ptr<TangentResult> tangentNormalize(const TargetWeightMatrix& coverage, const PanelOfNormals& panel);
// The mean of each column.
std::vector<double> columnMeans(const TargetWeightMatrix& m);
// prefix + ".tn.tsv" and, at a non-zero debug level, prefix +
// ".betaHats.txt" and prefix + ".preTangent.txt".
void writeTangentOutputs(const TangentResult& result, const std::string& prefix);
// The same with prefix + ".tn.tsv" left complete under its temporary name in
// tn, for the caller to commit with the files it belongs to.
void writeTangentOutputs(const TangentResult& result, const std::string& prefix, TextOutput& tn);
// The samples whose partial medians along a block of targets stray 0.12 or
// more from the block's median, each named once, in the order flagged.
std::vector<std::string> findSuspiciousSamples(const TangentResult& result);
void releaseTangentResult(std::unique_ptr<TangentResult>& result);
