// Test-only ReadWriter whose walker fails part-way through the run, after
// other shards have written their parts: the run must end with the walker's
// message and status and leave no temporary output or part behind. One
// that stalls, to be ended by a signal. And one whose finish fails, after
// the algos before it finished their outputs.
#include <chrono>
#include <cstdio>
#include <thread>

#include "algo/algo_builder.h"
#include "algo/read_writer_algo.h"
#include "base/exception.h"

namespace {

class FailingWriterEngine : public ReadWriterAlgo::Engine {
 public:
  using ReadWriterAlgo::Engine::Engine;
  void process(uint32_t start, uint32_t end) override {
    ReadWriterAlgo::Engine::process(start, end);
    if (context_->shard.index == kFailingShard)
      throw RuntimeError(formatErrorMessage("%s: walker failed on request", algo_->name().c_str()));
  }

 private:
  static constexpr int kFailingShard = 5;
};

// Stalls for good at the same shard, after saying so on standard error: a
// run to be ended by a signal with parts and a temporary output on disk.
class StallingWriterEngine : public ReadWriterAlgo::Engine {
 public:
  using ReadWriterAlgo::Engine::Engine;
  void process(uint32_t start, uint32_t end) override {
    ReadWriterAlgo::Engine::process(start, end);
    if (context_->shard.index != kStallingShard) return;
    std::fprintf(stderr, "%s: stalled\n", algo_->name().c_str());
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }

 private:
  static constexpr int kStallingShard = 5;
};

class TestStallingWriter : public ReadWriterAlgo {
 public:
  using ReadWriterAlgo::ReadWriterAlgo;
  Algo::Engine* createEngine(AlgoContext* context) override { return new StallingWriterEngine(context, this); }
};

class TestFailingWriter : public ReadWriterAlgo {
 public:
  using ReadWriterAlgo::ReadWriterAlgo;
  Algo::Engine* createEngine(AlgoContext* context) override { return new FailingWriterEngine(context, this); }
};

class TestFailingFinish : public ReadWriterAlgo {
 public:
  using ReadWriterAlgo::ReadWriterAlgo;
  void finish() override { throw RuntimeError(formatErrorMessage("%s: finish failed on request", name().c_str())); }
};

}  // namespace

QV_REGISTER_ALGO("TestFailingWriter", TestFailingWriter)
QV_REGISTER_ALGO("TestFailingFinish", TestFailingFinish)
QV_REGISTER_ALGO("TestStallingWriter", TestStallingWriter)
