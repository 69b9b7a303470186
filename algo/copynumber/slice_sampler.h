// Randomness of the modellers' Markov chains: an exponential variate and a
// univariate slice sampler, both driven by one JavaUtil::Random so that a
// chain seeded alike repeats draw for draw.
#pragma once

#include <functional>
#include <vector>

namespace JavaUtil {
class Random;
}

// Partial sums of (ln 2)^k / k!, filled once on first use: 16 entries, the
// last exactly 1.0.
const std::vector<double>& exponentialQTable();

// Exponential variate of the given mean (Ahrens and Dieter's algorithm SA).
// One draw, or two and more when the first falls in the tail.
double ExponentialVariate(double mean, JavaUtil::Random& generator);

using LogDensity = std::function<double(double)>;

// One slice-sampling step from x0 with initial width w: doubling (at most 16
// times, without Neal's acceptance test) then shrinkage (at most 100 trial
// points). Only points strictly inside (a, b) are evaluated; the result lies
// in [a + 1e-10, b - 1e-10]. A NaN start gives NaN.
double sliceSample(JavaUtil::Random& generator, const LogDensity& logDensity, double a, double b, double x0,
                   double w);
