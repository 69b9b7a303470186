// Small XGBoost models trained in the tests, as JSON texts.
#pragma once

#include <gtest/gtest.h>
#include <xgboost/c_api.h>

#include <cmath>
#include <string>
#include <vector>

// A model of `rounds` rounds over `features` columns of deterministic rows
// labelled 0 .. classes-1; objective "multi:softprob" unless given.
inline std::string trainBoosterJson(int features, int classes, const char* objective = "multi:softprob",
                                    int rounds = 2) {
  const int rows = 64;
  // Features are stored row by row: column c of row r is at r * features + c, the layout
  // XGDMatrixCreateFromMat takes.
  std::vector<float> x(static_cast<size_t>(rows * features));
  std::vector<float> labels(rows);
  for (int r = 0; r < rows; ++r) {
    labels[r] = static_cast<float>(r % classes);
    // Adding the label shifts each class, which gives the trees something to split on: a row of
    // class 1 has values from 0 to 2, one of class 3 from 2 to 4.
    for (int c = 0; c < features; ++c) x[static_cast<size_t>(r * features + c)] = std::sin(r * 7.0f + c) + labels[r];
  }
  DMatrixHandle m = nullptr;
  BoosterHandle b = nullptr;
  EXPECT_EQ(XGDMatrixCreateFromMat(x.data(), rows, features, NAN, &m), 0);
  EXPECT_EQ(XGDMatrixSetFloatInfo(m, "label", labels.data(), rows), 0);
  EXPECT_EQ(XGBoosterCreate(&m, 1, &b), 0);
  const std::string classText = std::to_string(classes);
  // The pairs hold bare pointers, so classText has to outlive this loop.
  for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
           {"objective", objective}, {"num_class", classText.c_str()}, {"tree_method", "hist"},
           {"max_depth", "2"}, {"nthread", "1"}, {"seed", "1"}})
    EXPECT_EQ(XGBoosterSetParam(b, key, value), 0);
  // Each round adds one tree per class: 2 rounds of 4 classes make 8 trees.
  for (int i = 0; i < rounds; ++i) EXPECT_EQ(XGBoosterUpdateOneIter(b, i, m), 0);
  bst_ulong length = 0;
  const char* text = nullptr;
  EXPECT_EQ(XGBoosterSaveModelToBuffer(b, "{\"format\": \"json\"}", &length, &text), 0);
  // The library owns the buffer, so the text is copied before the booster is freed.
  std::string json(text, length);
  XGBoosterFree(b);
  XGDMatrixFree(m);
  return json;
}
