// Theoretical sensitivity for heterozygous SNPs: the chance that the alternate
// reads of a het site, at a depth drawn from the run's depth distribution,
// carry base qualities that sum past a threshold, the quality sums estimated
// by sampling with a fixed seed so that a run's result is repeatable.
#pragma once

#include <vector>

#include "base/java_random.h"

// An index drawn with probability proportional to weights (each at most 1):
// up to 600 attempts of a uniform index j and a uniform u, the first with
// weights[j] > u returned; 0 when every attempt fails.
int drawWeightedIndex(const std::vector<double>& weights, JavaUtil::Random& random);

// quality: base-quality distribution (index = quality); depth: depth
// distribution (index = depth, depths above 1000 ignored); sampleSize
// replicates; threshold the quality-sum threshold in tens of phred (3).
double hetSnpSensitivity(const std::vector<double>& quality, const std::vector<double>& depth, int sampleSize,
                         double threshold);
