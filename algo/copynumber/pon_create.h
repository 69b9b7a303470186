// The computing steps of panel-of-normals creation on a targets x samples
// matrix of coverage fractions: target factors, sample and target filters
// with centred log2 normalisation, and the decompositions of the panel.
#pragma once

#include <memory>
#include <vector>

#include "algo/copynumber/matrix.h"

class PanelOfNormals;

// Each column over its total: summed in 64 bits, then rounded to single
// precision. Throws InvalidArgument naming a sample without reads (its
// column would turn into NaN and poison every target variance).
void toSampleFractions(TargetWeightMatrix& m);

// Rounds every value to four significant digits below 1 and three decimals
// from 1 up, removes the targets whose median lies below the percentile of
// the target medians and divides each kept row by its median. Returns the
// kept rows' medians. Throws RuntimeError when no target is left.
std::vector<double> computeTargetFactors(TargetWeightMatrix& m, double minMedianTargetPercentile);

// Removes samples and targets with too many zeros and samples with extreme
// medians, imputes each zero with its row's median of non-zero values (a row
// without any is removed), truncates the outer percentiles, and turns every
// value into log2 of its ratio to its column's median, centred on the median
// of the column medians. Throws RuntimeError when no sample or target is
// left.
void filterAndNormalize(TargetWeightMatrix& m, double maxZeroSamplePercentile, double maxZeroTargetPercentile,
                        double outlierMedianSamplePercentile, double truncatePercentile);

// The panel of the normalised matrix: its pseudo-inverse and singular
// values, the reduced panel U_K diag(S_K) and that one's pseudo-inverse.
// eigenSamples below 1 keeps the singular values above 0.7 times their mean.
// Throws RuntimeError when a decomposition fails.
std::unique_ptr<PanelOfNormals> createPanel(const TargetWeightMatrix& m, int eigenSamples);
