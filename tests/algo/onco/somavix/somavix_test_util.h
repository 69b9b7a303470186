// Shared fixtures of the Somavix small-variant caller's tests: option
// settling, the caller over the committed somatic pair, and one walker's
// engine over a shard of its w20 contig.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/cigar_utils.h"
#include "algo/onco/scoped_env.h"
#include "algo/onco/somavix/somavix_algo.h"
#include "base/exception.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/fa_handle.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"
#include "readdata/read_cache.h"
#include "test_paths.h"

namespace tn_novo_test {

using Options = std::map<std::string, std::string>;
inline const std::string kSomatic = std::string(QV_TESTS_DIR) + "/e2e/data/onco/somatic/";
inline const std::string kOnco = std::string(QV_TESTS_DIR) + "/e2e/data/onco/";

// The three results of settling one option map, kept together so that a test can check them
// without constructing a caller.
struct Settled {
  RErovivududaNovo::Param param;
  RErovivududaNovoBase::Inputs inputs;
  SynThresholdTable syn;
};

// A "syndbgmode" entry stands for that environment variable (unset without).
inline Settled settle(const Options& options) {
  const auto mode = options.find("syndbgmode");
  // Has to be a named local declared ahead of applyTNnovoOptions, so that the setting holds while
  // the options are read.
  ScopedEnv env("syndbgmode", mode != options.end() ? mode->second.c_str() : nullptr);
  Settled s;
  applyTNnovoOptions("T", options, s.param, s.inputs, s.syn);
  return s;
}

// The caller over committed BAMs, built as the composite builds it.
class TNnovoAlgo : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/tn_novo_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    tmp_ = dir;
  }
  void TearDown() override {
    // The caller goes before its directory, since its output path lies inside it.
    algo_.reset();
    std::string cmd = "rm -rf " + tmp_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void open(const std::string& ref, const std::vector<std::string>& bams) {
    reference_ = std::make_unique<FAHandle>(ref.c_str());
    inputs_.clear();
    // Borrowed pointers in the order of the BAMs. They stay good while inputs_ grows, because only
    // the unique_ptrs move and not the handles they own.
    std::vector<BAMHandle*> raw;
    for (const std::string& b : bams) {
      inputs_.emplace_back(openReadInput(b, nullptr, true));
      raw.push_back(inputs_.back().get());
    }
    cache_ = std::make_unique<ReadCache>(raw);
    ctx_.reference = reference_.get();
    ctx_.readCache = cache_.get();
    ctx_.tempDir = tmp_;
  }
  void openPair() { open(kSomatic + "ref.fa", {kSomatic + "tumor.bam", kSomatic + "normal.bam"}); }
  // Needs open() first, which fills ctx_. The result belongs to algo_ and dies at the next build()
  // or at TearDown.
  RErovivududaNovo* build(Options options, const std::string& tempBase = "") {
    Settled s = settle(options);
    s.inputs.output = tmp_ + "/out.vcf.gz";
    s.inputs.temp_output_base = tempBase;
    // Without this the old caller would live until the assignment, overlapping a new one with the
    // same output path.
    algo_.reset();
    algo_ = std::make_unique<RErovivududaNovo>(&ctx_, "T", s.param, s.inputs);
    return algo_.get();
  }
  // Returns the message of the Exception that build() throws, or an empty string when the options
  // are accepted.
  std::string error(Options options) {
    testing::internal::CaptureStderr();
    std::string what;
    try {
      build(std::move(options));
    } catch (const Exception& e) {
      what = e.what();
    }
    testing::internal::GetCapturedStderr();
    return what;
  }

  std::string tmp_;
  // Members die in reverse order: the caller first, then the context, the cache, the handles it
  // was given and the reference.
  std::unique_ptr<FAHandle> reference_;
  std::vector<std::unique_ptr<BAMHandle>> inputs_;
  std::unique_ptr<ReadCache> cache_;
  AlgoContext ctx_;
  std::unique_ptr<RErovivududaNovo> algo_;
};

// One walker's engine over a shard of the w20 contig (60,000 bases).
class TNnovoEngine : public TNnovoAlgo {
 protected:
  // The caller's engine, or one of type E made for the algo.
  template <class E = RErovivududaNovo::Engine>
  E* engine(const Options& options) {
    openPair();
    RErovivududaNovo* a = build(options);
    a->init();
    // A copy, so the shard and contig set for this walker leave the caller's own context
    // unchanged.
    walker_ = ctx_;
    walker_.readCache = cache_.get();
    contig_ = {"w20", 0, 60000};
    walker_.currentContig = &contig_;
    E* e = new E(&walker_, a);
    engine_.reset(e);
    return e;
  }
  // Leaves shard.interval and shard.group as they are, so a test that needs them sets them
  // beforehand. Indices start at 1 and rise with each shard.
  void startShard(uint32_t start, uint32_t end) {
    walker_.shard.contig = "w20";
    walker_.shard.start = start;
    walker_.shard.end = end;
    walker_.shard.index = ++shards_;
    engine_->start();
  }
  // Ends the shard and merges its result.
  void endShard() { algo_->merge(walker_.shard, engine_->end()); }
  void TearDown() override {
    // The engine was made with a pointer to the caller, which the base TearDown destroys.
    engine_.reset();
    TNnovoAlgo::TearDown();
  }

  AlgoContext walker_;
  Contig contig_;
  std::unique_ptr<RErovivududaNovo::Engine> engine_;
  int shards_ = 0;
};

// Reads made for a hand-made region: bases, qualities, CIGAR owned here.
struct RegionReads {
  // Makes a read with a single M over all its bases, so end is exclusive: 5 bases at 100 end at
  // 105.
  Read& add(const std::string& name, const std::string& bases, uint32_t pos, const ReadGroupRecord* group,
            uint8_t mapq = 60, uint8_t qual = 30) {
    const std::string& n = names.emplace_back(name);
    std::string& b = seqs.emplace_back(bases);
    std::vector<uint8_t>& q = quals.emplace_back(bases.size(), qual);
    std::vector<uint32_t>& c = cigars.emplace_back(1, cigarElement(kCigarM, static_cast<uint32_t>(bases.size())));
    Read& r = reads.emplace_back();
    r.name = n.c_str();
    r.seq = b.data();
    r.qual = q.data();
    r.seqLen = static_cast<int32_t>(b.size());
    r.mapq = mapq;
    r.flag = 0;
    r.tid = 0;
    r.pos = pos;
    r.end = pos + static_cast<uint32_t>(b.size());
    r.cigar = c.data();
    r.nCigar = 1;
    r.readGroup = group;
    list.push_back(&r);
    return r;
  }
  // Half-open ranges, with a negative to meaning the read's end. Offsets carry straight over to
  // the reference only because add() makes all-M reads: for 10 bases at 100, from = 2 gives query
  // [2, 10) and reference [102, 110).
  static ReadClip clip(Read& r, int32_t from = 0, int32_t to = -1) {
    ReadClip c{};
    c.read = &r;
    c.queryStart = from;
    c.queryEnd = to < 0 ? r.seqLen : to;
    c.refStart = r.pos + static_cast<uint32_t>(from);
    c.refEnd = r.pos + static_cast<uint32_t>(c.queryEnd);
    return c;
  }
  // Deques, because appending to one leaves references to earlier elements valid, and each Read
  // points into these. A copied RegionReads would still point into the original.
  std::deque<std::string> names, seqs;
  std::deque<std::vector<uint8_t>> quals;
  std::deque<std::vector<uint32_t>> cigars;
  std::deque<Read> reads;
  std::list<Read*> list;
};

}  // namespace tn_novo_test
