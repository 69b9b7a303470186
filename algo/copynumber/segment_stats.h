// The numerical steps of circular binary segmentation on plain arrays: the
// maximal arc statistic over cumulative sums (block-pruned), its restriction
// to short arcs, the tail-probability approximation of the hybrid mode, the
// permutations, the two-sample permutation p-value and the sequential
// stopping boundary. Segment and Segments (segments.h) wrap them.
//
// An arc (i, j), 0 <= i < j <= n - 1, is the stretch of probes i + 1 .. j of a
// segment whose centered values have the cumulative sums S; its length is
// L = j - i and its between-group sum of squares
// B = n / (L (n - L)) (S(j) - S(i))^2.
#pragma once

#include <cstdint>
#include <vector>

class MTRandom;

// Scratch arrays of the arc searches, kept across the permutations of a test.
struct ArcWorkspace {
  struct Block {
    int first, last;  // probe indexes, inclusive
    double max, min;
    int maxAt, minAt;
  };
  struct BlockPair {
    int k, l;
    double bound;  // no arc of the pair has a larger B
    double value;  // B of the pair's two extremes
    int distance;  // between those extremes
    int shortest, longest;
  };
  std::vector<double> cumulative;
  std::vector<Block> blocks;
  std::vector<BlockPair> pairs;
};

struct BestArc {
  int i = 0, j = 0;  // the arc is probes i + 1 .. j; i = j when there is none
  double b = 0;      // its B
};

// The arc of largest B among those of length minWidth .. n - minWidth and the
// pair of the global extremes of S (whatever its length). Of arcs of exactly
// equal B the one met first wins: block pairs in decreasing order of their
// extremes' B (stable over the (k, l) enumeration), lengths, then positions.
BestArc maximalArc(const double* centered, int n, int minWidth, ArcWorkspace& ws);
// The largest B over arcs whose length, or whose complement's length, lies in
// minWidth .. kmax; 0 when there is none.
double maximalShortArc(const double* centered, int n, int minWidth, int kmax, ArcWorkspace& ws);
// T from B and the total sum of squares tss of the n centered values: the
// maximal statistic converts when tss > B + 1e-4, the short-arc one when
// tss >= B + 1e-4; otherwise T = (n - 2) B.
double arcStatistic(double b, double tss, int n, bool inclusive);

// Siegmund's approximation of P(max T >= b^2) for arcs longer than delta n.
double tailProbability(double b, double delta, int n, int ngrid, double tol);

// One random permutation: exactly m draws, the last for position 0.
void permuteValues(double* values, int m, MTRandom& random);
// The share of nperm permutations whose tested side's mean lies as far from
// the overall mean as the observed one; 1 without drawing when a side has one
// value, 0 without drawing for a large effect with at least 10 values a side.
double twoSampleP(int nL, int nR, const double* values, int nperm, MTRandom& random, std::vector<double>& scratch);

// Rows 1 .. floor(nperm alpha) + 1 of the sequential stopping boundary, row r
// at index r (r - 1) / 2: entry i is the number of permutations after which
// a test allowing r - 1 rejections, having counted i, stops with a split.
std::vector<int32_t> stoppingBoundary(int nperm, double alpha, double eta);
// Fills row (r entries) for the level eta; the probability that a test with
// r - 1 allowed rejections stops early under the null.
double boundaryExceedance(int nperm, int r, int32_t* row, double eta);
// P(X <= k) for X hypergeometric: n drawn from N items of which r are
// marked. The terms come from lgamma and their ratios: Boost's own
// distribution function evaluates each term by prime factorisation, some
// 0.2 ms a call at N = 10,000, and a boundary takes about half a million.
double hypergeometricCdf(int k, int r, int n, int N);
// The smallest number of draws (bisected in (lo, hi]) after which k of the r
// marked items among N have been drawn with probability at most eta.
int boundaryPoint(int lo, int hi, int r, int N, int k, double eta);
