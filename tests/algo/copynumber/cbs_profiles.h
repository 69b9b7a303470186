// The simulated profiles of tests/e2e/data/cnv/make_cbs_refs.R, made again
// draw for draw, so that DNAcopy's answers on them can be committed without
// the profiles: a Park-Miller stream, noise values as sums of four uniforms,
// planted shifts and outliers. Every operation matches the R script's order.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

struct ParkMiller {
  explicit ParkMiller(uint64_t seed) : x(seed) {}
  double next() {
    x = (16807 * x) % 2147483647;
    return static_cast<double>(x) / 2147483647.0;
  }
  uint64_t x;
};

struct CbsProfile {
  std::vector<double> values;
  std::vector<int> runs;  // probes per contig c1, c2, ...
};

// kind "smooth": three contigs, many outliers; "segment": two contigs, zero
// to six shifts, at most three outliers.
inline CbsProfile nextCbsProfile(ParkMiller& g, const std::string& kind) {
  auto avoidHalf = [](double n) { return std::fmod(n - 1, 40) == 30 ? n + 1 : n; };
  CbsProfile p;
  double n, sd;
  int shifts = -1, outliers = -1;
  if (kind == "smooth") {
    n = avoidHalf(50 + std::floor(g.next() * 1451));
    const double n1 = std::floor(n * (0.2 + 0.2 * g.next()));
    const double n2 = std::floor(n * (0.2 + 0.2 * g.next()));
    p.runs = {static_cast<int>(n1), static_cast<int>(n2), static_cast<int>(n - n1 - n2)};
    sd = 0.3;
    shifts = 2;
    outliers = 1 + static_cast<int>(std::floor(g.next() * n * 0.05));
  } else {
    n = avoidHalf(200 + std::floor(g.next() * 4801));
    const double n1 = std::floor(n * (0.3 + 0.4 * g.next()));
    p.runs = {static_cast<int>(n1), static_cast<int>(n - n1)};
    sd = 0.2;
  }
  const int count = static_cast<int>(n);
  p.values.resize(static_cast<size_t>(count));
  for (double& v : p.values) {
    const double u1 = g.next(), u2 = g.next(), u3 = g.next(), u4 = g.next();
    v = ((((u1 + u2) + u3) + u4) - 2) * std::sqrt(3.0) * sd;
  }
  if (shifts < 0) shifts = static_cast<int>(std::floor(g.next() * 7));
  for (int s = 0; s < shifts; ++s) {
    const double d1 = g.next(), d2 = g.next(), d3 = g.next(), d4 = g.next();
    const int first = static_cast<int>(std::floor(d1 * n));
    const int last = std::min(first + 10 + static_cast<int>(std::floor(d2 * (count / 5))), count);
    double size = (0.3 + 1.7 * d3) * sd;
    if (d4 < 0.5) size = -size;
    for (int i = first; i < last; ++i) p.values[static_cast<size_t>(i)] += size;
  }
  if (outliers < 0) outliers = static_cast<int>(std::floor(g.next() * 4));
  for (int o = 0; o < outliers; ++o) {
    const double d1 = g.next(), d2 = g.next(), d3 = g.next();
    const int at = static_cast<int>(std::floor(d1 * n));
    double size = (2 + 8 * d2) * sd;
    if (d3 < 0.5) size = -size;
    p.values[static_cast<size_t>(at)] += size;
  }
  return p;
}
