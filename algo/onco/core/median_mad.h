// Median and median absolute deviation of a list of counts.
#pragma once

#include <cstdint>
#include <vector>

// Sorts values in place. Empty: median = mad = -1. An even count halves the
// 64-bit middle sum in single precision (exact below 2^24). No scale factor.
void calcMedianAndMad(std::vector<uint64_t>& values, double& median, double& mad);
