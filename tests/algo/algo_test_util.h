// Algos built from words in the tests, the way the driver builds them.
#pragma once

#include <getopt.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/algo_builder.h"

// The algo named by the first word, built from all words (optind reset first).
inline std::unique_ptr<Algo> buildAlgo(AlgoContext* ctx, std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  optind = 0;
  return std::unique_ptr<Algo>(createAlgo(ctx, static_cast<int>(words.size()), argv.data()));
}
