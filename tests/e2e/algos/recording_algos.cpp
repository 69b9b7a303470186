// Test-only algos for the end-to-end tier: they print every call the driver
// makes on them, so the cases can check the order of calls and statuses.
#include <cstdio>
#include <sys/stat.h>

#include "algo/algo_builder.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "readdata/read_filter.h"

namespace {

// The constructor tells options apart by their position here, 0 for fail_init and 1 for
// fail_finish, so reordering the rows changes what each one does. The null row ends the table.
const OptionSpec kRecorderOptions[] = {
    {"fail_init", 0, 0, "Throw from init"},
    {"fail_finish", 0, 0, "Throw from finish"},
    {"note", 1, 0, "Any text; ignored"},
    {nullptr, 0, 0, nullptr},
};

class TestRecorder : public Algo {
 public:
  TestRecorder(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
    OptionTable table;
    table.add(kRecorderOptions);
    // Help mode returns before parsing, so the options have no effect and no "construct" line is
    // printed.
    if (context->mode == kModeHelp) {
      fprintf(stderr, "Usage for %s:\n  driver --algo %s [options]\n", name_.c_str(), name_.c_str());
      table.printUsage(stderr, "Options for %s:\n", name_.c_str());
      markHelpOnly();
      return;
    }
    int index = 0;
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
      if (c != 0) throw InvalidArgument(formatErrorMessage("%s: unknown option", name_.c_str()));
      // The flags are or-ed so that a later option cannot clear them: with "--fail_init --note x",
      // index 0 sets failInit_ and index 2 leaves both flags as they are.
      failInit_ |= index == 0;
      failFinish_ |= index == 1;
    }
    supportedModes_ |= 1u << kModeShardedTraversal | 1u << kModeNonTraversal;
    record("construct");
  }
  ~TestRecorder() override { record("destroy"); }

  void init() override {
    Algo::init();
    record("init");
    const std::string& dir = context_->tempDir;
    struct stat st;
    // The line is printed only if the directory already exists when init runs. The mask drops the
    // file type bits, so a mode of 040700 prints as 700.
    if (!dir.empty() && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      fprintf(stderr, "%s: temp dir %s mode %03o\n", name_.c_str(), dir.c_str(), st.st_mode & 07777);
    fprintf(stderr, "%s: command line %s\n", name_.c_str(), context_->commandLine.c_str());
    // Thrown last, so a failing init has still printed all its lines.
    if (failInit_) throw RuntimeError(formatErrorMessage("%s: init failed on request", name_.c_str()));
  }
  void finish() override {
    record("finish");
    if (failFinish_) throw RuntimeError(formatErrorMessage("%s: finish failed on request", name_.c_str()));
  }
  // The result is owned here and must be freed; deleting null is harmless.
  void merge(const Shard&, Result* result) override {
    record("merge");
    delete result;
  }
  Engine* createEngine(AlgoContext*) override {
    record("createEngine");
    return nullptr;
  }
  void reportStats(StatsMap& stats) override {
    record("reportStats");
    // Appends, so several recorders reporting into one map each add an "ok" under the same key.
    stats["test recorder"].push_back("ok");
  }

 private:
  void record(const char* call) const { fprintf(stderr, "%s: %s\n", name_.c_str(), call); }

  bool failInit_ = false;
  bool failFinish_ = false;
};

// Supports only the traversal mode, as the base sets it.
class TestTraversalOnly : public TestRecorder {
 public:
  TestTraversalOnly(AlgoContext* context, int argc, char** argv) : TestRecorder(context, argc, argv) {
    // Must run after the base constructor, which sets these two bits.
    supportedModes_ &= ~(1u << kModeShardedTraversal | 1u << kModeNonTraversal);
  }
};

// A global read filter that reports its init; "fail_init" makes init fail.
class TestInitFilter : public ReadFilter {
 public:
  using ReadFilter::ReadFilter;
  // Accepts any text, including null; only an exact "fail_init" arms the failure, which then shows
  // up as init returning false.
  bool parse(const char* options) override {
    failInit_ = options && std::string(options) == "fail_init";
    return true;
  }
  bool init(const SamHeader* header, FAHandle*, thread_coop*) override {
    fprintf(stderr, "%s: init%s\n", name_.c_str(), header ? " with header" : "");
    return !failInit_;
  }
  Read* apply(Read* read) override { return read; }
  // The copy constructor carries failInit_ over, so a clone fails init just as its source does.
  ReadFilter* clone(FAHandle*) override { return new TestInitFilter(*this); }
  static void printHelp(const char* name) { fprintf(stderr, "%s option:\n\n  --read_filter %s[,fail_init]\n\n", name, name); }

 private:
  bool failInit_ = false;
};

}  // namespace

QV_REGISTER_READ_FILTER("TestInitFilter", "TestInitFilter", TestInitFilter)
QV_REGISTER_ALGO("TestRecorder", TestRecorder)
QV_REGISTER_ALGO("TestTraversalOnly", TestTraversalOnly)
QV_REGISTER_ALGO("_TestHidden", TestRecorder)
