#include "base/special_functions.h"

#include <gtest/gtest.h>

#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/error_report.h"
#include "base/exception.h"

namespace {
#include "base/data/numeric_refs.inc"

const std::string kFrame(72, '$');
constexpr double kEps = 0x1p-52;

double relErr(double got, double want) { return std::fabs(got - want) / std::fabs(want); }

// Restores the process-wide report and DPSI settings a test changed.
struct DefaultSettings : ::testing::Test {
  void SetUp() override {
    DPSI(1.0);  // the first call would override options set before it
  }
  void TearDown() override {
    setErrorLevelDelta(0);
    setPsiOptions(0, 0.0, -1.0);
  }
};
using Digamma = DefaultSettings;
using ErrorReport = DefaultSettings;

TEST_F(Digamma, MatchesHighPrecisionReference) {
  for (const RefPoint& r : kDigammaRefs) {
    double got = DPSI(r.x);
    double err = 0;
    long index = 0;
    getPsiStatus(&err, &index);
    EXPECT_EQ(index, 0) << r.x;
    // Below -0.5 the reflection term pi / tan(pi x) is used: it is good to the
    // error estimate DPSI reports, and to the rounding of pi x itself (about
    // eps pi |x|, times pi for the slope of pi / tan near a half-integer).
    double bound = 1e-14 * std::fabs(r.value);
    if (r.x < -0.5) bound = std::max({bound, 8 * err * std::fabs(r.value), 16 * kEps * std::fabs(r.x)});
    EXPECT_LE(std::fabs(got - r.value), bound) << "x = " << r.x << " got " << got;
  }
}

TEST_F(Digamma, AgreesWithBoostOverASweep) {
  for (double x = 0.0123; x < 60; x = x * 1.07 + 0.01) {
    if (std::fabs(x - 1.4616321449683622) < 0.05) continue;  // the root of psi
    EXPECT_LE(relErr(DPSI(x), boost::math::digamma(x)), 1e-14) << x;
  }
}

TEST_F(Digamma, BranchesAndStatus) {
  struct Case {
    double x;
    double want;
  };
  const Case cases[] = {
      {1.0, -0.5772156649015329},    // minus the Euler-Mascheroni constant
      {0.5, -1.9635100260214235},
      {11.0, 2.351752589066721},     // asymptotic branch
      {-0.5, 0.03648997397857652},   // downward recurrence, no error estimate
      {-1.5, 0.7031566406452432},    // error estimate stays at eps
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    double got = DPSI(c.x);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.x;
    EXPECT_NEAR(got, c.want, 4.5e-16 * std::max(1.0, std::fabs(c.want))) << c.x;  // 2 ulps
    double err = 0;
    long index = -99;
    EXPECT_EQ(getPsiStatus(&err, &index), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(err, kEps) << c.x;
  }
}

TEST_F(Digamma, PrecisionWarningNearNegativeInteger) {
  const double x = -2 + 1e-9;
  testing::internal::CaptureStderr();
  double got = DPSI(x);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_LE(relErr(got, boost::math::digamma(x)), 1e-6);
  double err = 0;
  long index = 0;
  EXPECT_EQ(getPsiStatus(&err, &index), -3);
  EXPECT_GT(err, std::sqrt(kEps));
  std::string head = " \n" + kFrame + "\n SUBPROGRAM DPSI REPORTS ERROR NO.   -3\n" +
                     "Desired precision not achieved because X is too near a negative integer \n" +
                     "or a zero of PSI(x) \nTOL\t = 1.49012e-08 \nERR\t = ";
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_NE(out.find("\nX\t = -2 \n" + kFrame + "\n \n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Error: "), std::string::npos);
}

TEST_F(Digamma, FatalArgumentsThrowAfterTheFramedReport) {
  const std::pair<double, std::string> cases[] = {
      {0.0, "Error: X is 0.0 \n"},
      {-2.0, "Error: X is a negative integer \nError: X\t = -2 \n"},
      {-12.0, "Error: X is a negative integer \nError: X\t = -12 \n"},  // asymptotic branch
  };
  for (const auto& [x, body] : cases) {
    testing::internal::CaptureStderr();
    std::string what;
    try {
      DPSI(x);
    } catch (const RuntimeError& e) {
      what = e.what();
    }
    std::string out = testing::internal::GetCapturedStderr();
    long number = x == 0 ? 1 : 2;
    EXPECT_EQ(out, " \n" + kFrame + "\n SUBPROGRAM DPSI REPORTS ERROR NO.    " +
                       std::to_string(number) + "\n" + body + kFrame + "\n \n");
    EXPECT_EQ(what, x == 0 ? "Error: DPSI: X is 0.0\n" : "Error: DPSI: X is a negative integer\n");
    double err = 0;
    long index = 0;
    EXPECT_EQ(getPsiStatus(&err, &index), number);
    EXPECT_EQ(err, -1.0);
  }
}

TEST_F(Digamma, LoweredLevelReturnsZeroSilently) {
  setErrorLevelDelta(-5);
  testing::internal::CaptureStderr();
  EXPECT_EQ(DPSI(-2.0), 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  double err = 0;
  long index = 0;
  EXPECT_EQ(getPsiStatus(&err, &index), 2);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(err, -1.0);

  // A level offset below the fatal range turns the report into a plain one.
  setErrorLevelDelta(0);
  setPsiOptions(-1, 0.0, -1.0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(DPSI(0.0), 0.0);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("X is 0.0 \n"), std::string::npos);
  EXPECT_EQ(out.find("Error: "), std::string::npos);
}

TEST_F(Digamma, OptionsSetToleranceAndErrorFactor) {
  // A larger tolerance silences the warning near -2.
  setPsiOptions(0, 1e-3, -1.0);
  testing::internal::CaptureStderr();
  DPSI(-2 + 1e-9);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // An error factor of 0 makes every estimate eps.
  setPsiOptions(0, 0.0, 0.0);
  DPSI(-2 + 1e-9);
  double err = 0;
  long index = 0;
  getPsiStatus(&err, &index);
  EXPECT_EQ(err, kEps);
  EXPECT_EQ(index, 0);
}

TEST(SeriesSupport, ChebyshevEvaluationAndTermCount) {
  // 1 + T1(x) + T2(x) with the first term at half weight: 0.5*2 + x + (2x^2 - 1).
  const double cs[] = {2.0, 1.0, 1.0};
  EXPECT_DOUBLE_EQ(DCSEVL(cs, 3, 0.5), 1 + 0.5 + (2 * 0.25 - 1));

  const double decaying[] = {1.0, 1e-3, 1e-6, 1e-9};
  long terms = 0;
  DINITS(decaying, 4, &terms, 1e-4);
  EXPECT_EQ(terms, 2);
  DINITS(decaying, 4, &terms, 1.0);  // eta above every coefficient but the first
  EXPECT_EQ(terms, 1);
}

TEST(SeriesSupport, MisuseIsReportedAndNotFatal) {
  const double cs[] = {1.0, 1.0};
  testing::internal::CaptureStderr();
  EXPECT_EQ(DCSEVL(cs, 0, 0.3), 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " \n" + kFrame + "\n SUBPROGRAM DCSEVL REPORTS ERROR NO.    1\nNUMBER OF TERMS .LE. 0 \n" +
                "\tARG =     0\n" + kFrame + "\n \n");
  long terms = 0;
  testing::internal::CaptureStderr();
  DINITS(cs, 2, &terms, 1e-30);  // the last coefficient alone exceeds eta
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(terms, 2);
  EXPECT_NE(out.find("Requested accuracy ETA is too small. \nETA\t = 1e-30 \n"), std::string::npos);
}

TEST(InverseErrorFunctions, MatchHighPrecisionReference) {
  for (const RefPoint& r : kErfcinvRefs) {
    EXPECT_LE(relErr(erfcinv(r.x), r.value), 1e-14) << "erfcinv " << r.x;
  }
  for (const RefPoint& r : kErfinvRefs) {
    EXPECT_LE(relErr(erfinv(r.x), r.value), 1e-14) << "erfinv " << r.x;
  }
}

TEST(InverseErrorFunctions, AgreeWithBoostAcrossEverySeries) {
  // Logarithmic in the distance from each end, so that all four series and
  // their boundaries are crossed.
  for (double c = 1e-305; c < 1; c *= 1.9) {
    EXPECT_LE(relErr(erfcinv(c), boost::math::erfc_inv(c)), 1e-14) << c;
    if (2 - c < 2) {
      EXPECT_LE(relErr(erfcinv(2 - c), boost::math::erfc_inv(2 - c)), 1e-14) << 2 - c;
    }
    // erfinv has no third tail: within 5e-16 of 1 (four doubles) its second
    // tail is used past its range and is good to about 2e-13 only.
    if (c < 0.99 && c >= 5e-16) {
      EXPECT_LE(relErr(erfinv(1 - c), boost::math::erf_inv(1 - c)), 1e-14) << 1 - c;
    }
  }
}

TEST(InverseErrorFunctions, EdgeValues) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(erfcinv(1.0), 0.0);
  EXPECT_NEAR(erfcinv(0.5), 0.4769362762044699, 1e-16);
  EXPECT_EQ(erfcinv(0.0), inf);
  EXPECT_EQ(erfcinv(2.0), -inf);
  EXPECT_TRUE(std::isnan(erfcinv(-0.1)));
  EXPECT_TRUE(std::isnan(erfcinv(2.1)));
  EXPECT_TRUE(std::isnan(erfcinv(std::nan(""))));
  EXPECT_EQ(erfinv(0.0), 0.0);
  EXPECT_EQ(erfinv(1.0), inf);
  EXPECT_EQ(erfinv(-1.0), -inf);
  EXPECT_TRUE(std::isnan(erfinv(1.5)));
  EXPECT_TRUE(std::isnan(erfinv(-1.0000001)));
  EXPECT_TRUE(std::isnan(erfinv(std::nan(""))));
  EXPECT_EQ(erfinv(-0.3), -erfinv(0.3));
}

TEST_F(ErrorReport, LevelsAndLines) {
  // Level 1: written without the prefix; ',' keeps it open, '.' closes it.
  testing::internal::CaptureStderr();
  reportError("R", 7, 1, "first", ',');
  reportErrorMore("more", ',');
  reportIntValue("N", 42, ',');
  reportRealValue("V", '.', 0.25);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " \n" + kFrame + "\n SUBPROGRAM R REPORTS ERROR NO.    7\nfirst \nmore \n\tN =    42\nV\t = 0.25 \n" +
                kFrame + "\n \n");

  // Below -1 nothing at all is written.
  testing::internal::CaptureStderr();
  reportErrorWithInt("R", 1, -2, "quiet", "N", 1, '.');
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // The delta lifts a level-0 report into the fatal range.
  setErrorLevelDelta(2);
  testing::internal::CaptureStderr();
  EXPECT_THROW(reportErrorWithInt("R", 3, 0, "fatal", "N", 5, '.'), RuntimeError);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " \n" + kFrame + "\n SUBPROGRAM R REPORTS ERROR NO.    3\nError: fatal \nError: N =     5\n" +
                kFrame + "\n \n");
}

}  // namespace
