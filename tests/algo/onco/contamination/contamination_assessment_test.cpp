#include "algo/onco/contamination/contamination_assessment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"

namespace {

using CA = ContaminationAssessment;

TEST(ContaminationAssessment, PopulationFrequency) {
  struct Case {
    const char* info;
    bool ok;
    char major, minor;
    double frequency;
  };
  const Case cases[] = {
      {"AF=0.1;P={G*=0.96,A=0.04}", true, 'G', 'A', 0.04},
      {"P={A=0.3,G=0.7}", true, 'G', 'A', 0.3},
      {"P={A=0.5,G=0.5}", true, 'G', 'A', 0.5},  // at 0.5 the first allele is the minor one
      {"PX:{x};P={C=0.8,T=0.2}", true, 'C', 'T', 0.2},  // two characters before the first brace
      {"Q={A=0.3,G=0.7}", false, 0, 0, 0},
      {"P={A=0.3}", false, 0, 0, 0},   // no ','
      {"P={A0.3,G=0.7}", false, 0, 0, 0},  // no '=' before the ','
      {"P={A=0.3,G=0.7", false, 0, 0, 0},  // no '}'
      // The name is found as text, not as a key: inside another key it is
      // read (XP={...}), and a first mention not followed by "={" hides a
      // later entry (the search goes on after the first brace, past it).
      {"XP={C=0.8,T=0.2};P={A=0.3,G=0.7}", true, 'C', 'T', 0.2},
      {"P_AF=0.1;P={A=0.3,G=0.7}", false, 0, 0, 0},
      {"P={AT=0.3,GC=0.7,C=0}", true, 'G', 'A', 0.3},  // one letter each, the first two entries
  };
  for (const Case& c : cases) {
    CA::PositionInfo info;
    EXPECT_EQ(CA::parsePopulationFrequency(c.info, "P", info), c.ok) << c.info;
    if (!c.ok) continue;
    EXPECT_EQ(info.major, c.major) << c.info;
    EXPECT_EQ(info.minor, c.minor) << c.info;
    EXPECT_NEAR(info.minorFrequency, c.frequency, 1e-12) << c.info;
  }
}

TEST(ContaminationAssessment, HomVarGenotype) {
  struct Case {
    const char* format;
    const char* samples;
    bool homVar;
  };
  const Case cases[] = {
      {"GT:AD", "1/1:0,30\t0/0:30,0", true}, {"GT:AD", "1|1:0,30", false}, {"GT:AD", "0/1:10,20", false},
      {"AD:GT", "0,30:1/1", true},           {"AD::GT", "0,30::1/1", true}, {"AD", "0,30", false},
      {"GT", "", false},                     {"AD:GT", "0,30", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CA::isHomVarGenotype(c.format, c.samples), c.homVar) << c.samples;
}

TEST(ContaminationAssessment, Interval) {
  struct Case {
    std::vector<double> posterior;
    size_t best, lo, hi;
  };
  const Case cases[] = {
      {{0.01, 0.97, 0.02}, 1, 0, 1},             // one bin holds 0.95: one bin towards bin 0
      {{0.97, 0.02, 0.01}, 0, 0, 1},             // at bin 0: [0, 1]
      {{0.3, 0.4, 0.3}, 1, 0, 2},                // equal ends: the low side first
      {{0.0, 0.1, 0.5, 0.2, 0.2}, 2, 1, 4},
      {{0.5, 0.46, 0.04}, 0, 0, 1},              // from bin 0 upwards
  };
  for (const Case& c : cases) {
    size_t lo = 9, hi = 9;
    CA::interval(c.posterior, c.best, lo, hi);
    EXPECT_EQ(lo, c.lo);
    EXPECT_EQ(hi, c.hi);
  }
  size_t lo = 0, hi = 0;
  EXPECT_THROW(CA::interval({0.5, 0.4}, 0, lo, hi), RuntimeError);
}

}  // namespace
