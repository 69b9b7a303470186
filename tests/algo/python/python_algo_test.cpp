// The Python algo's life cycle driven directly (no driver): call order, the
// mode mask, and that the interpreter lock is free again after a script error
// so that other threads and later calls go on.
#include "algo/python/python_algo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "algo/algo_builder.h"
#include "base/exception.h"
#include "readdata/contig.h"

namespace {

// Each hook appends a line to a log, whose path arrives as the first script argument, so the tests
// can compare the exact order of calls. A step starting at 66 raises before it logs. stop returns
// the start of the shard, which lets the accumulate line show whose result was merged. EngineOnly
// has no run, open or close.
constexpr char kScript[] = R"(
log = None

def say(text):
    with open(log, "a") as f:
        f.write(text + "\n")

class Engine:
    def __init__(self, ctx):
        self.ctx = ctx
    def start(self):
        say("start %s" % (self.ctx.fragment,))
    def step(self, start, end):
        if start == 66:
            raise ValueError("bad step")
        say("step %d %d" % (start, end))
    def stop(self):
        return self.ctx.fragment[1]

class Algo:
    def __init__(self, ctx, path, *rest):
        global log
        log = path
        say("init %s %s" % (ctx.mode, list(rest)))
    def open(self):
        say("open")
    def engine(self, ctx):
        return Engine(ctx)
    def accumulate(self, value):
        say("accumulate %r" % (value,))
    def run(self):
        say("run")
    def close(self):
        say("close")

class EngineOnly:
    def __init__(self, ctx, path):
        pass
    def engine(self, ctx):
        return Engine(ctx)
)";

class PythonAlgoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("python_algo_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    script_ = (dir_ / "s.py").string();
    log_ = (dir_ / "log.txt").string();
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before a test loads it.
    std::ofstream(script_) << kScript;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Builds the algo through the same entry point as a command line, with the algo name as word 0.
  // The argv array and the strings it points to are local and end with this call; the caller owns
  // the result.
  std::unique_ptr<Algo> make(AlgoContext* context, std::vector<std::string> args) {
    args.insert(args.begin(), "Python");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return std::unique_ptr<Algo>(createAlgo(context, static_cast<int>(args.size()), argv.data()));
  }

  std::string logText() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
  std::string script_;
  std::string log_;
};

TEST_F(PythonAlgoTest, NonTraversalCallsOpenRunClose) {
  AlgoContext context;
  context.mode = kModeNonTraversal;
  auto algo = make(&context, {script_, "Algo", log_, "a", "b"});
  algo->init();
  algo->finish();
  // init leads to open, and finish to run and then close. No engine line appears, as nothing is
  // traversed in this mode.
  EXPECT_EQ(logText(), "init passthru ['a', 'b']\nopen\nrun\nclose\n");
}

TEST_F(PythonAlgoTest, EngineOnlyClassRefusesNonTraversal) {
  AlgoContext context;
  context.mode = kModeNonTraversal;
  // Construction accepts the class; the missing run() is found in init, where the mode is checked.
  auto algo = make(&context, {script_, "EngineOnly", log_});
  try {
    algo->init();
    FAIL() << "init accepted a class without run()";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("EngineOnly does not support non-traversal mode, EngineOnly.run() method "
                                         "is not defined"),
              std::string::npos)
        << e.what();
  }
}

// Two engines on two threads; one step raises: the error names the algo,
// and the lock is free, so the other engine and the same one go on.
TEST_F(PythonAlgoTest, ScriptErrorLeavesTheLockFree) {
  AlgoContext context;
  auto algo = make(&context, {script_, "Algo", log_});
  algo->init();
  Contig contig{"chrT", 0, 1000};
  // Each walker has its own copy of the context, so that setting one shard leaves the other's
  // alone.
  AlgoContext walkerA = context, walkerB = context;
  for (AlgoContext* w : {&walkerA, &walkerB}) {
    w->currentContig = &contig;
    w->shard.contig = contig.name;
  }
  walkerA.shard.start = 0, walkerA.shard.end = 100;
  walkerB.shard.start = 100, walkerB.shard.end = 200;
  std::unique_ptr<Algo::Engine> a(algo->createEngine(&walkerA));
  a->start();
  // The ValueError raised in the script surfaces as a C++ RuntimeError.
  EXPECT_THROW(a->process(66, 67), RuntimeError);
  // If the failed step had kept the interpreter lock, this thread would block on its first script
  // call and the join would never return.
  std::thread other([&] {
    std::unique_ptr<Algo::Engine> b(algo->createEngine(&walkerB));
    b->start();
    b->process(100, 150);
    b->process(150, 200);
    // After the window 150 to 200 the position is the end of that window.
    EXPECT_EQ(b->windowStart(), 200u);
    algo->merge(walkerB.shard, b->end());
  });
  // Joining before the first engine goes on fixes the order of the log lines.
  other.join();
  a->process(0, 50);
  algo->merge(walkerA.shard, a->end());
  a.reset();
  algo->finish();
  // The failed step leaves no line. The merged values 100 and 0 are the shard starts returned by
  // stop, first from the second walker and then from the first.
  EXPECT_EQ(logText(),
            "init unsharded []\nopen\nstart ('chrT', 0, 100)\nstart ('chrT', 100, 200)\nstep 100 150\n"
            "step 150 200\naccumulate 100\nstep 0 50\naccumulate 0\nclose\n");
}

TEST_F(PythonAlgoTest, FailedLoadsCanBeFollowedByGoodOnes) {
  AlgoContext context;
  // sys.exit raises SystemExit, which could end the whole process with status 0 and look like
  // success; it has to come back as a load error.
  std::ofstream(dir_ / "exit.py") << "import sys\nsys.exit(0)\n";
  for (int i = 0; i < 3; ++i) {
    try {
      make(&context, {(dir_ / "exit.py").string()});
      FAIL() << "a script ending in sys.exit(0) loaded";
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), "Python: Error loading script file");
    }
  }
  // A good script must still load in the same process after the three failures.
  auto algo = make(&context, {script_, "Algo", log_});
  algo->init();
  algo->finish();
  EXPECT_EQ(logText(), "init unsharded []\nopen\nclose\n");
}

}  // namespace
