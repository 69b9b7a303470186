#include "base/brent_optimizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

double parabola(double x) { return (x - 0.3) * (x - 0.3); }

TEST(BrentOptimizer, ConvergesWithinThresholds) {
  BrentOptimizer opt(100, 1e-10, 1e-10);
  auto [x, fx] = opt.optimize(parabola, true, 0.0, 1.0, 0.5);
  EXPECT_NEAR(x, 0.3, 1e-9);
  EXPECT_EQ(fx, parabola(x));
  // Swapped bounds search the same interval.
  auto swapped = opt.optimize(parabola, true, 1.0, 0.0, 0.5);
  EXPECT_EQ(swapped.first, x);

  // A non-smooth objective with its minimum off-centre (golden-section steps).
  BrentOptimizer coarse(30, 0.01, 0.01);
  auto [y, fy] = coarse.optimize([](double t) { return std::fabs(t + 2.2); }, true, -5, 3, 2);
  EXPECT_NEAR(y, -2.2, 0.05);
  EXPECT_EQ(fy, std::fabs(y + 2.2));
}

TEST(BrentOptimizer, MaximisingReturnsTheObjectivesOwnValue) {
  BrentOptimizer opt(50, 1e-8, 1e-8);
  auto f = [](double x) { return -parabola(x) + 2; };
  auto [xmax, fmax] = opt.optimize(f, false, 0.0, 1.0, 0.9);
  auto [xmin, fmin] = opt.optimize([&](double x) { return -f(x); }, true, 0.0, 1.0, 0.9);
  EXPECT_EQ(xmax, xmin);
  EXPECT_EQ(fmax, -fmin);
  EXPECT_EQ(fmax, f(xmax));
  EXPECT_NEAR(fmax, 2.0, 1e-12);
}

TEST(BrentOptimizer, IterationLimitAndImmediateStop) {
  std::vector<double> seen;
  auto logged = [&](double x) {
    seen.push_back(x);
    return parabola(x);
  };
  // One iteration: the start and one step, the better of the two returned.
  BrentOptimizer once(1, 1e-10, 1e-10);
  auto [x, fx] = once.optimize(logged, true, 0.0, 1.0, 0.9);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_LT(parabola(seen[1]), parabola(seen[0]));
  EXPECT_EQ(x, seen[1]);
  EXPECT_EQ(fx, parabola(seen[1]));

  // Brent's criterion already holds: one evaluation, the start returned.
  seen.clear();
  BrentOptimizer narrow(100, 0.01, 0.01);
  auto [s, fs] = narrow.optimize(logged, true, 0.5, 0.5001, 0.50005);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(s, 0.50005);
  EXPECT_EQ(fs, parabola(0.50005));

  // A limit below 1 means none: runs to convergence.
  seen.clear();
  BrentOptimizer unlimited(0, 1e-6, 1e-6);
  auto [u, fu] = unlimited.optimize(logged, true, 0.0, 1.0, 0.9);
  EXPECT_NEAR(u, 0.3, 1e-5);
  EXPECT_GT(seen.size(), 2u);
  (void)fu;
}

TEST(BrentOptimizer, StartOutsideBoundsAndEmptyObjective) {
  BrentOptimizer opt(20, 1e-4, 1e-4);
  // A start outside the interval is kept as the first candidate.
  auto [x, fx] = opt.optimize(parabola, true, 0.5, 1.0, 0.3);
  EXPECT_EQ(x, 0.3);
  EXPECT_EQ(fx, 0.0);
  std::function<double(double)> empty;
  EXPECT_THROW(opt.optimize(empty, true, 0.0, 1.0, 0.5), std::bad_function_call);
}

}  // namespace
