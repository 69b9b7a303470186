// Shared fixtures of RErovivududa's tests: the caller over the committed
// somatic pair as the driver builds it, and one walker's engine over shards
// of its w20 contig.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/rerovivududa/rerovivududa.h"
#include "base/exception.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/contig.h"
#include "readdata/fa_handle.h"
#include "readdata/read_cache.h"
#include "test_paths.h"

namespace rerovivududa_test {

// Opens reference and read inputs into an AlgoContext, turns a list of strings into an argv and
// constructs a RErovivududa from both, with a fresh temporary directory per test. Inputs must be
// opened before build, which passes the shared context to the constructor. The engine fixture runs
// that sequence on the committed pair, then gives the engine a context copy of its own, whose
// shard is set before each start.
inline const std::string kSomatic = std::string(QV_TESTS_DIR) + "/e2e/data/onco/somatic/";
inline const std::string kOnco = std::string(QV_TESTS_DIR) + "/e2e/data/onco/";
using Args = std::vector<std::string>;

// The caller over committed BAMs, as the driver builds it.
class RErovivududaTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/rerovivududa_test_XXXXXX";
    // mkdtemp writes the final name over the X's, so dir has to be a writable array.
    ASSERT_NE(mkdtemp(dir), nullptr);
    tmp_ = dir;
    unsetenv("dbgloc");
  }
  void TearDown() override {
    // The engine goes before the algo that created it, and both before the directory they were
    // given.
    engine_.reset();
    algo_.reset();
    ASSERT_EQ(system(("rm -rf " + tmp_).c_str()), 0);
  }
  void open(const std::string& ref, const std::vector<std::string>& bams) {
    reference_ = ref.empty() ? nullptr : std::make_unique<FAHandle>(ref.c_str());
    inputs_.clear();
    std::vector<BAMHandle*> raw;
    for (const std::string& b : bams) {
      inputs_.emplace_back(openReadInput(b, nullptr, true));
      raw.push_back(inputs_.back().get());
    }
    cache_ = bams.empty() ? nullptr : std::make_unique<ReadCache>(raw);
    ctx_.reference = reference_.get();
    ctx_.readCache = cache_.get();
    ctx_.tempDir = tmp_;
  }
  void openPair() { open(kSomatic + "ref.fa", {kSomatic + "tumor.bam", kSomatic + "normal.bam"}); }
  // argv: the algo name, args, then the output unless args end with positionals of their own.
  RErovivududa* build(Args args, bool withOutput = true) {
    args.insert(args.begin(), "RErovivududa");
    if (withOutput) args.push_back(tmp_ + "/out.vcf.gz");
    argv_.clear();
    // These pointers refer to the strings inside args, so args must not grow or be edited from
    // here on.
    for (std::string& a : args) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    engine_.reset();
    algo_.reset();
    algo_ = std::make_unique<RErovivududa>(&ctx_, static_cast<int>(args.size()), argv_.data());
    // Moving the vector hands over its buffer without relocating the strings, so the pointers in
    // argv_ stay valid while args_ lives.
    args_ = std::move(args);
    return algo_.get();
  }
  // Returns the text of the Exception thrown by construction, or an empty string if it succeeded;
  // captured stderr is discarded.
  std::string error(Args args, bool withOutput = true) {
    testing::internal::CaptureStderr();
    std::string what;
    try {
      build(std::move(args), withOutput);
    } catch (const Exception& e) {
      what = e.what();
    }
    testing::internal::GetCapturedStderr();
    return what;
  }
  const RErovivududa::Param& param(Args args) { return build(std::move(args))->param(); }

  std::string tmp_;
  std::unique_ptr<FAHandle> reference_;
  std::vector<std::unique_ptr<BAMHandle>> inputs_;
  // Declared after inputs_ and so destroyed first, while the handles behind its raw pointers still
  // exist.
  std::unique_ptr<ReadCache> cache_;
  AlgoContext ctx_;
  Args args_;
  std::vector<char*> argv_;
  std::unique_ptr<RErovivududa> algo_;
  std::unique_ptr<RErovivududa::Engine> engine_;
};

inline const Args kPair = {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};

inline Args with(Args more) {
  Args a = kPair;
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// One walker's engine over shards of the w20 contig (60,000 bases).
class RErovivududaEngineTest : public RErovivududaTest {
 protected:
  RErovivududa::Engine* engine(const Args& args) {
    openPair();
    build(args)->init();
    // Copied after openPair and init, so the walker starts with the reference, cache and directory
    // already filled in.
    walker_ = ctx_;
    contig_ = {"w20", 0, 60000};
    walker_.currentContig = &contig_;
    engine_.reset(static_cast<RErovivududa::Engine*>(algo_->createEngine(&walker_)));
    return engine_.get();
  }
  void startShard(uint32_t start, uint32_t end) {
    walker_.shard.contig = "w20";
    walker_.shard.start = start;
    walker_.shard.end = end;
    // Pre-increment: a test's first shard has index 1.
    walker_.shard.index = ++shards_;
    engine_->start();
  }

  AlgoContext walker_;
  Contig contig_;
  int shards_ = 0;
};

}  // namespace rerovivududa_test
