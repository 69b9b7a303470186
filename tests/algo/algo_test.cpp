#include "algo/algo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "algo/algo_builder.h"
#include "base/exception.h"

namespace fs = std::filesystem;

namespace {

class PlainAlgo : public Algo {
 public:
  PlainAlgo(AlgoContext* context, int argc, char** argv, uint32_t extraModes = 0) : Algo(context, argc, argv) {
    if (context->mode == kModeHelp) {
      fprintf(stderr, "Usage for %s:\n", name_.c_str());
      markHelpOnly();
      return;
    }
    supportedModes_ |= extraModes;
  }
  void merge(const Shard&, Result* result) override { delete result; }
  Engine* createEngine(AlgoContext* context) override;
};

class PlainEngine : public Algo::Engine {
 public:
  using Engine::Engine;
  void process(uint32_t, uint32_t) override {}
  Algo::Result* end() override { return nullptr; }
};

Algo::Engine* PlainAlgo::createEngine(AlgoContext* context) { return new PlainEngine(context, this); }

std::string initError(uint32_t mode, uint32_t extraModes) {
  AlgoContext ctx;
  ctx.mode = mode;
  char name[] = "Plain";
  char* argv[] = {name, nullptr};
  PlainAlgo algo(&ctx, 1, argv, extraModes);
  try {
    algo.init();
  } catch (const RuntimeError& e) {
    return e.what();
  }
  return "";
}

TEST(AlgoModeCheck, SupportedModesPassAndOthersNameTheMode) {
  struct Case {
    uint32_t mode;
    uint32_t extra;
    const char* error;
  } cases[] = {
      {kModeTraversal, 0, ""},
      {kModeShardedTraversal, 0, "Error: Algo Plain does not support sharded traversal mode"},
      {kModeNonTraversal, 0, "Error: Algo Plain does not support non-traversal mode"},
      {kModeShardedTraversal, 1u << 1, ""},
      {kModeNonTraversal, 1u << 2, ""},
      {5, 0, "Error: Algo Plain unknown mode 5"},
      {5, 1u << 5, ""},
      // Bits are taken modulo 32.
      {37, 1u << 5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(initError(c.mode, c.extra), c.error) << "mode " << c.mode;
}

TEST(AlgoEngine, DefaultStartWindowIsTheShard) {
  AlgoContext ctx;
  char name[] = "Plain";
  char* argv[] = {name, nullptr};
  PlainAlgo algo(&ctx, 1, argv);
  AlgoContext walker;
  walker.shard.start = 1000;
  walker.shard.end = 2000;
  std::unique_ptr<Algo::Engine> engine(algo.createEngine(&walker));
  EXPECT_EQ(engine->windowStart(), 0u);
  engine->start();
  EXPECT_EQ(engine->windowStart(), 1000u);
  EXPECT_EQ(engine->windowEnd(), 2000u);
  EXPECT_EQ(engine->algo(), &algo);
  EXPECT_TRUE(algo.ignoreNoCoor());
  std::unique_ptr<Algo::Result> result(engine->end());
  Algo::Result base;
  EXPECT_EQ(base.memorySize(), 1024u);
}

TEST(AlgoEngine, TempfileNamesPartsAfterTheShard) {
  char tmpl[] = "/tmp/qv_algo_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  AlgoContext ctx;
  ctx.tempDir = tmpl;
  char name[] = "Plain";
  char* argv[] = {name, nullptr};
  PlainAlgo algo(&ctx, 1, argv);
  AlgoContext walker;
  walker.shard.index = 12;
  PlainEngine engine(&walker, &algo);

  std::string part = engine.tempfile("out/a.bam", 4);
  std::string leaf = fs::path(part).filename();
  EXPECT_EQ(fs::path(part).parent_path(), fs::path(tmpl));
  EXPECT_EQ(leaf.substr(0, 5), "a_12_");
  EXPECT_EQ(leaf.size(), std::string("a_12_XXXXXX.bam").size());
  EXPECT_EQ(leaf.substr(leaf.size() - 4), ".bam");
  EXPECT_TRUE(fs::is_regular_file(part));
  EXPECT_EQ(fs::file_size(part), 0u);

  walker.shard.index = 3;
  std::string vcf = engine.tempfile("calls.vcf.gz", 7);
  EXPECT_EQ(fs::path(vcf).filename().string().substr(0, 8), "calls_3_");
  EXPECT_NE(vcf, engine.tempfile("calls.vcf.gz", 7));  // never the same file twice

  // Without a temp dir the part goes beside the output, still unique.
  ctx.tempDir.clear();
  const std::string beside = std::string(tmpl) + "/a.bam";
  std::string p1 = engine.tempfile(beside, 4), p2 = engine.tempfile(beside, 4);
  EXPECT_NE(p1, p2);
  EXPECT_EQ(p1.rfind(std::string(tmpl) + "/a_3_", 0), 0u) << p1;
  EXPECT_EQ(p1.substr(p1.size() - 4), ".bam");
  EXPECT_TRUE(fs::is_regular_file(p1));
  fs::remove_all(tmpl);
}

TEST(AlgoEngine, TempfileKeepsShortNamesWholeAndPartsOfAFifoAway) {
  char tmpl[] = "/tmp/qv_algo_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  AlgoContext ctx;
  char name[] = "Plain";
  char* argv[] = {name, nullptr};
  PlainAlgo algo(&ctx, 1, argv);
  AlgoContext walker;
  walker.shard.index = 2;
  PlainEngine engine(&walker, &algo);

  // Names a user gives to an output whose callers keep ".bam": whole, never cut.
  for (const char* out : {"abcd", "ff", "x.b", ".bam"}) {
    const std::string part = engine.tempfile(dir + "/" + out, 4);
    const std::string leaf = fs::path(part).filename();
    EXPECT_EQ(fs::path(part).parent_path(), fs::path(dir)) << part;
    EXPECT_EQ(leaf.substr(0, leaf.size() - 6), std::string(out) + "_2_") << part;
    EXPECT_TRUE(fs::is_regular_file(part)) << part;
  }

  // A FIFO's or a descriptor's parts go to TMPDIR, not beside it.
  const std::string fifo = dir + "/ff.bam", tmpdir = dir + "/tmp";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(tmpdir);
  const char* old = getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", tmpdir.c_str(), 1);
  const std::string fifoPart = engine.tempfile(fifo, 4), stdoutPart = engine.tempfile("/dev/stdout", 4);
  old ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
  EXPECT_EQ(fs::path(fifoPart).parent_path(), fs::path(tmpdir)) << fifoPart;
  EXPECT_EQ(fifoPart.substr(fifoPart.size() - 4), ".bam") << fifoPart;
  EXPECT_EQ(fs::path(stdoutPart).parent_path(), fs::path(tmpdir)) << stdoutPart;
  EXPECT_EQ(fs::path(stdoutPart).filename().string().substr(0, 9), "stdout_2_") << stdoutPart;
  fs::remove_all(tmpl);
}

TEST(AlgoEngineDeathTest, NoCoorNeedsAnAlgoThatWantsIt) {
  AlgoContext ctx;
  char name[] = "Plain";
  char* argv[] = {name, nullptr};
  PlainAlgo algo(&ctx, 1, argv);
  PlainEngine engine(&ctx, &algo);
  EXPECT_DEATH(engine.exec_no_coor(), "!algo.ignoreNoCoor\\(\\)");
}

// Registry ----------------------------------------------------------------

class HiddenAlgo : public PlainAlgo {
 public:
  using PlainAlgo::PlainAlgo;
};

class ThrowingAlgo : public PlainAlgo {
 public:
  ThrowingAlgo(AlgoContext* context, int argc, char** argv) : PlainAlgo(context, argc, argv) {
    throw InvalidArgument(formatErrorMessage("%s: unknown option", name_.c_str()));
  }
};

class SecondAlgo : public PlainAlgo {
 public:
  SecondAlgo(AlgoContext* context, int argc, char** argv) : PlainAlgo(context, argc, argv, 1u << 2) {}
};

}  // namespace

QV_REGISTER_ALGO("ZPlainTest", PlainAlgo)
QV_REGISTER_ALGO("_ZHiddenTest", HiddenAlgo)
QV_REGISTER_ALGO("ZThrowTest", ThrowingAlgo)
QV_REGISTER_ALGO("ZReplacedTest", PlainAlgo)
QV_REGISTER_ALGO("ZReplacedTest", SecondAlgo)

namespace {

TEST(AlgoRegistry, CreatesByNameAndHidesUnderscoreNames) {
  AlgoContext ctx;
  char plain[] = "ZPlainTest";
  char* argv[] = {plain, nullptr};
  std::unique_ptr<Algo> algo(createAlgo(&ctx, 1, argv));
  ASSERT_TRUE(algo);
  EXPECT_EQ(algo->name(), "ZPlainTest");
  EXPECT_EQ(algo->context(), &ctx);

  char hidden[] = "_ZHiddenTest";
  argv[0] = hidden;
  std::unique_ptr<Algo> h(createAlgo(&ctx, 1, argv));
  EXPECT_TRUE(h);

  std::vector<std::string> names = listPublicAlgos();
  EXPECT_NE(std::find(names.begin(), names.end(), "ZPlainTest"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "_ZHiddenTest"), names.end());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(AlgoRegistry, LastRegistrationWins) {
  AlgoContext ctx;
  ctx.mode = kModeNonTraversal;
  char name[] = "ZReplacedTest";
  char* argv[] = {name, nullptr};
  std::unique_ptr<Algo> algo(createAlgo(&ctx, 1, argv));
  ASSERT_TRUE(algo);
  EXPECT_NO_THROW(algo->init());  // only the second class supports non-traversal runs
}

TEST(AlgoRegistry, UnknownNamesAndConstructorErrors) {
  AlgoContext ctx;
  char nope[] = "Nope";
  char* argv[] = {nope, nullptr};
  testing::internal::CaptureStderr();
  EXPECT_EQ(createAlgo(&ctx, 1, argv), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown algo Nope\n");

  char thrower[] = "ZThrowTest";
  argv[0] = thrower;
  EXPECT_THROW(createAlgo(&ctx, 1, argv), InvalidArgument);
}

TEST(AlgoRegistry, HelpTopicListsOrPrintsEachUsage) {
  char topic[] = "algo";
  char* list[] = {topic, nullptr};
  testing::internal::CaptureStderr();
  printAlgoHelp(1, list);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.rfind("\nAvailable algos:\n", 0), 0u);
  EXPECT_NE(out.find("  ZPlainTest\n"), std::string::npos);
  EXPECT_EQ(out.find("_ZHiddenTest"), std::string::npos);
  EXPECT_NE(out.find("\nFor specific algo help information, type\n  driver --help algo algo_name\n"),
            std::string::npos);

  char a[] = "ZPlainTest", b[] = "Nope", c[] = "_ZHiddenTest";
  char* named[] = {topic, a, b, c, nullptr};
  testing::internal::CaptureStderr();
  printAlgoHelp(4, named);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Usage for ZPlainTest:\nUnknown algo Nope\nUsage for _ZHiddenTest:\n");
}

}  // namespace
