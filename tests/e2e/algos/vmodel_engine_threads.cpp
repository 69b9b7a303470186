// Test-only DNAModelApply whose engines, once all eight of a -t 8 run are
// made (their boosters loaded), print the process's thread count
// ("threads<TAB>N" on stderr, once): what the model library started beside
// the driver's own threads. No line when the eight are not made within a
// minute (another -t).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "algo/algo_builder.h"
#include "algo/vmodel/dna_model_apply.h"

namespace {

int processThreads() {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  int n = -1;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "Threads:", 8) == 0) n = atoi(line + 8);
  fclose(f);
  return n;
}

class TestModelApplyThreads : public DNAModelApply {
 public:
  using DNAModelApply::DNAModelApply;

  Algo::Engine* createEngine(AlgoContext* context) override {
    Algo::Engine* engine = DNAModelApply::createEngine(context);
    std::unique_lock lock(mutex_);
    // Every worker waits here, so none has ended and taken its threads along.
    if (++made_ == kWorkers) {
      fprintf(stderr, "threads\t%d\n", processThreads());
      allMade_.notify_all();
    } else {
      allMade_.wait_for(lock, std::chrono::minutes(1), [this] { return made_ >= kWorkers; });
    }
    return engine;
  }

 private:
  static constexpr int kWorkers = 8;
  std::mutex mutex_;
  std::condition_variable allMade_;
  int made_ = 0;
};

}  // namespace

QV_REGISTER_ALGO("TestModelApplyThreads", TestModelApplyThreads)
