// Algos built from words the way the driver builds them, for the algo tests.
#pragma once

#include <gtest/gtest.h>
#include <getopt.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/algo_builder.h"
#include "base/exception.h"

// The algo named words[0], built with the remaining words as its arguments.
inline std::unique_ptr<Algo> buildAlgo(AlgoContext* ctx, std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  optind = 0;
  return std::unique_ptr<Algo>(createAlgo(ctx, static_cast<int>(words.size()), argv.data()));
}

// The message construction throws, "" when it throws nothing; what the algo
// prints meanwhile is dropped.
inline std::string algoConstructionError(AlgoContext* ctx, std::vector<std::string> words) {
  testing::internal::CaptureStderr();
  std::string what;
  try {
    buildAlgo(ctx, std::move(words));
  } catch (const Exception& e) {
    what = e.what();
  }
  testing::internal::GetCapturedStderr();
  return what;
}
