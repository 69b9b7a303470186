#include "algo/vmodel/booster.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/exception.h"
#include "tests/algo/vmodel/booster_test_util.h"

namespace {

uint32_t bitsOf(float f) {
  uint32_t b = 0;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Deterministic rows of features with some missing and extreme values.
std::vector<float> someRows(int rows, int features) {
  std::vector<float> x;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < features; ++c)
      x.push_back((r + c) % 7 == 0 ? NAN : toBoosterValue(std::cos(r * 3.0 + c) * (r % 5 == 0 ? 1e300 : 2.0)));
  return x;
}

}  // namespace

TEST(Booster, ToBoosterValue) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double in;
    float out;
  } cases[] = {
      {inf, FLT_MAX},       {-inf, -FLT_MAX},          {1e308, FLT_MAX},  {-1e308, -FLT_MAX},
      {FLT_MAX, FLT_MAX},   {3.4028235e38, FLT_MAX},   {0.1, 0.1f},       {-0.0, -0.0f},
      {1e-40, 1e-40f},      {-999.0, -999.0f},         {2147483647.0, 2147483648.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(bitsOf(toBoosterValue(c.in)), bitsOf(c.out)) << c.in;
  EXPECT_TRUE(std::isnan(toBoosterValue(std::numeric_limits<double>::quiet_NaN())));
}

TEST(Booster, LoadsAndPredictsProbabilities) {
  std::string json = trainBoosterJson(5, 4);
  json.push_back('\0');  // one trailing NUL, as some writers store it
  const Booster b(json, "test model");
  EXPECT_EQ(b.numClasses(), 4);
  EXPECT_EQ(b.objective(), "multi:softprob");
  EXPECT_EQ(b.numFeatures(), 5u);
  const std::vector<float> x = someRows(40, 5);
  std::vector<float> p;
  b.predict(x.data(), 40, 5, p);
  ASSERT_EQ(p.size(), 160u);
  for (size_t r = 0; r < 40; ++r) EXPECT_NEAR(p[4 * r] + p[4 * r + 1] + p[4 * r + 2] + p[4 * r + 3], 1.0, 1e-5);
  b.predict(x.data(), 0, 5, p);
  EXPECT_TRUE(p.empty());
}

// Steps batch different rows together: a row's prediction must not depend on
// its batch, nor on the copy of the booster (engines load binary copies).
TEST(Booster, RowPredictionIndependentOfBatch) {
  const std::string json = trainBoosterJson(6, 4, "multi:softprob", 5);
  const Booster a(json, "a");
  const std::string binary = a.save("ubj");
  ASSERT_EQ(binary[0], '{');
  const Booster b(binary, "b");
  EXPECT_EQ(b.numFeatures(), 6u);
  EXPECT_EQ(Booster(a.save("json"), "c").save("json"), a.save("json"));
  const std::vector<float> x = someRows(30, 6);
  std::vector<float> all, one;
  a.predict(x.data(), 30, 6, all);
  for (size_t r = 0; r < 30; ++r) {
    b.predict(x.data() + r * 6, 1, 6, one);
    ASSERT_EQ(one.size(), 4u);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(bitsOf(one[k]), bitsOf(all[r * 4 + k])) << r;
  }
}

TEST(Booster, Failures) {
  const auto message = [](auto&& f) {
    try {
      f();
    } catch (const RuntimeError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  for (const char* text : {"{\"learner\": 1}", "{not json", "", "{\"version\": [1, 7, 4]}"}) {
    const std::string m = message([&] { Booster b(text, "m.model SNP_model"); });
    EXPECT_EQ(m.rfind("m.model SNP_model: cannot be loaded, ", 0), 0u) << text << ": " << m;
  }
  // The library refuses infinite input; toBoosterValue is what keeps it out.
  const Booster b(trainBoosterJson(3, 4), "m.model INDEL_model");
  const float x[3] = {1, std::numeric_limits<float>::infinity(), 2};
  std::vector<float> p;
  const std::string m = message([&] { b.predict(x, 1, 3, p); });
  EXPECT_EQ(m.rfind("m.model INDEL_model: cannot take the feature rows, ", 0), 0u) << m;
  EXPECT_NE(m.find("inf"), std::string::npos) << m;
}
