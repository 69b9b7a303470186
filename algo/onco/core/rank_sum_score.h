// Rank-sum z-score of two lists of values, over the shared Mann-Whitney
// statistic: used per sample by the Somavix annotators and by the pileup
// somatic caller.
#pragma once

#include <vector>

// z-score of first against second (positive when first ranks higher); NaN when
// either is empty, 0 when all values are equal. direction sets the sign of the
// continuity correction (-1: one half added to U - n1*n2/2).
double rankSumTest(int& direction, const std::vector<double>& first, const std::vector<double>& second);

// The process-wide continuity direction of the Somavix annotators.
extern int somavixRankSumDirection;
