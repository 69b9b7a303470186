// Algos built from words the way the driver builds them, for the algo tests.
#pragma once

#include <gtest/gtest.h>
#include <getopt.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/algo_builder.h"
#include "base/exception.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/read_cache.h"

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

// Alignment inputs opened as the driver opens them, and the read cache over
// them; open() points the context at the cache and the reference.
struct AlgoTestInputs {
  void open(AlgoContext& ctx, FAHandle* reference, const std::vector<std::string>& paths) {
    cache.reset();
    handles.clear();
    std::vector<BAMHandle*> raw;
    for (const std::string& p : paths) {
      handles.emplace_back(openReadInput(p, nullptr, true));
      raw.push_back(handles.back().get());
    }
    cache = std::make_unique<ReadCache>(raw);
    ctx.readCache = cache.get();
    ctx.reference = reference;
  }
  std::vector<std::unique_ptr<BAMHandle>> handles;
  std::unique_ptr<ReadCache> cache;  // destroyed before the handles
};
