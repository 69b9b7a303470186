#include "driver/driver_options.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "base/exception.h"
#include "driver/run_resources.h"

namespace {

struct Parsed {
  int status;
  std::string err;
  DriverOptions opts;
};

// Parses a driver command line (without the program name) in-process, and
// reads its --interval and --shard values as the run does (here without a
// reference open).
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "driver");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Parsed p;
  OptionTable table;
  table.add(kDriverOptionRows);
  unsetenv("QUORVALE_TMPDIR");
  testing::internal::CaptureStderr();
  try {
    p.status = parseDriverOptions(p.opts, table, static_cast<int>(args.size()), argv.data());
    if (p.status == -1 && !readRegionOptions(p.opts)) p.status = 1;
  } catch (...) {
    testing::internal::GetCapturedStderr();
    releaseRunResources(p.opts);
    throw;
  }
  p.err = testing::internal::GetCapturedStderr();
  releaseRunResources(p.opts);
  return p;
}

TEST(DriverOptions, DefaultsAndModeDecision) {
  Parsed none = parse({});
  EXPECT_EQ(none.status, -1);
  EXPECT_EQ(none.opts.mode, kModeNonTraversal);
  EXPECT_EQ(none.opts.threadCount, 1);  // non-traversal runs use one thread
  EXPECT_EQ(none.opts.shardSize, 1000000u);
  EXPECT_EQ(none.opts.traverseStep, 1000u);
  EXPECT_EQ(none.opts.memoryCapacity, 6442450944);
  EXPECT_EQ(none.opts.schedulerCapacity, 1000000u);
  EXPECT_EQ(none.opts.intraPolicy, kStealLast);
  EXPECT_EQ(none.opts.interPolicy, kStealRandomGroup);
  EXPECT_TRUE(none.opts.tempDir.empty());
  EXPECT_EQ(none.opts.commandLine, "driver");

  Parsed withInput = parse({"-i", "a.bam", "--input", "b.bam", "-t", "3"});
  EXPECT_EQ(withInput.opts.mode, kModeTraversal);
  EXPECT_EQ(withInput.opts.inputPaths, (std::vector<std::string>{"a.bam", "b.bam"}));
  EXPECT_EQ(withInput.opts.threadCount, 3);
  EXPECT_EQ(withInput.opts.commandLine, "driver -i a.bam --input b.bam -t 3");

  // Without -t a traversal run takes the CPUs this process may use.
  EXPECT_EQ(parse({"-r", "ref.fa"}).opts.threadCount, usableCpuCount());
  EXPECT_EQ(parse({"-r", "ref.fa", "--passthru"}).opts.mode, kModeNonTraversal);
  Parsed sharded = parse({"-r", "ref.fa", "--shard", "xx:1-10,yy", "--shard", "zz:5"});
  EXPECT_EQ(sharded.status, -1) << sharded.err;
  EXPECT_EQ(sharded.opts.mode, kModeShardedTraversal);
  EXPECT_EQ(sharded.opts.shards.size(), 3u);
  EXPECT_EQ(sharded.opts.shards["xx"][0].start, 0u);
  EXPECT_EQ(sharded.opts.shards["xx"][0].end, 10u);
  // --help and --passthru: the later one counts.
  EXPECT_EQ(parse({"--passthru", "-h"}).opts.mode, kModeHelp);
  EXPECT_EQ(parse({"-h", "--passthru"}).opts.mode, kModeNonTraversal);
}

TEST(DriverOptions, NumbersSizesAndPolicies) {
  struct Case {
    std::vector<std::string> args;
    int64_t memory;
    uint32_t size, step;
    int32_t inter, intra;
  } cases[] = {
      {{"--scheduler_memory_capacity", "2G"}, 2147483648, 1000000, 1000, 2, 1},
      {{"--scheduler_memory_capacity", "3m"}, 3 << 20, 1000000, 1000, 2, 1},
      {{"--scheduler_memory_capacity", "512"}, 512, 1000000, 1000, 2, 1},
      {{"--scheduler_memory_capacity", "1k"}, 1024, 1000000, 1000, 2, 1},
      {{"--traverse_param", "500000"}, 6442450944, 500000, 1000, 2, 1},
      {{"--traverse_param", "2000/100"}, 6442450944, 2000, 100, 2, 1},
      {{"--inter_traverse_group_steal_policy", "MOST", "--intra_traverse_group_steal_policy", "First"},
       6442450944, 1000000, 1000, 1, 0},
      {{"--inter_traverse_group_steal_policy", "least", "--intra_traverse_group_steal_policy", "random"},
       6442450944, 1000000, 1000, 0, 2},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    ASSERT_EQ(p.status, -1) << c.args[1] << p.err;
    EXPECT_EQ(p.opts.memoryCapacity, c.memory) << c.args[1];
    EXPECT_EQ(p.opts.shardSize, c.size) << c.args[1];
    EXPECT_EQ(p.opts.traverseStep, c.step) << c.args[1];
    EXPECT_EQ(p.opts.interPolicy, c.inter) << c.args[1];
    EXPECT_EQ(p.opts.intraPolicy, c.intra) << c.args[1];
  }
  Parsed p = parse({"--traverse_group_ref_len", "-4", "--traverse_group_ref_gap", "7", "--scheduler_capacity",
                    "12", "--interval_padding", "50", "--skip_no_coor"});
  EXPECT_EQ(p.opts.groupRefLen, 1);  // below 1 becomes 1
  EXPECT_EQ(p.opts.groupRefGap, 7);
  EXPECT_EQ(p.opts.schedulerCapacity, 12u);
  EXPECT_EQ(p.opts.intervalPadding, 50);
  EXPECT_TRUE(p.opts.skipNoCoor);
}

TEST(DriverOptions, ErrorsPrintTheirMessageAndGiveStatusOne) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"-t", "0"}, "Invalid thread count 0\n"},
      {{"-t", "-2"}, "Invalid thread count -2\n"},
      {{"--scheduler_memory_capacity", "2T"}, "Invalid --scheduler_memory_capacity 2T\n"},
      {{"--scheduler_memory_capacity", "x"}, "Invalid --scheduler_memory_capacity x\n"},
      {{"--scheduler_memory_capacity", "99999999999999G"}, "Invalid --scheduler_memory_capacity 99999999999999G\n"},
      {{"--traverse_param", "0/10"}, "Invalid --traverse_param 0/10"},
      {{"--traverse_param", "abc"}, "Invalid --traverse_param abc"},
      {{"-i", "a.bam", "-i", "-"}, "driver: Don't support \"-\" as input file name\n"},
      {{"-i", "a.bam", "stray"}, "driver: extra argument \"stray\"\n"},
      {{"--shard", "xx:1-10"}, "Non-sharded mode with --shard options\n"},
      {{"-r", "ref.fa", "--shard", "xx:1-10", "--passthru"}, "Non-sharded mode with --shard options\n"},
      {{"--interval", "xx:9-3"}, "Failed to parse interval string xx:9-3"},
      {{"--read_filter", "Nope"}, "Unknown ReadFilter Nope\nError: Invalid read filter string \"Nope\"\n"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    EXPECT_EQ(p.status, 1) << c.args[1];
    EXPECT_NE(p.err.find(c.err), std::string::npos) << p.err;
  }
}

// One file given twice: refused as the options are read unless a
// --replace_rg is bound to a copy; then the pair waits for the headers.
TEST(DriverOptions, InputGivenTwice) {
  Parsed plain = parse({"-i", "a.bam", "-i", "b.bam", "-i", "./a.bam"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err,
            "driver: Input files a.bam and ./a.bam (-i number 1 and 3) are the same file: an input given twice has "
            "every read counted twice; give it once\n");
  const struct {
    std::vector<std::string> args;
    std::vector<std::pair<size_t, size_t>> pairs;
  } renamed[] = {
      {{"-i", "a.bam", "--replace_rg", "t=ID:n", "-i", "a.bam"}, {{0, 1}}},
      {{"--replace_rg", "t=ID:n", "-i", "a.bam", "-i", "a.bam"}, {{0, 1}}},
      {{"-i", "a.bam", "--replace_rg", "t=ID:n", "-i", "a.bam", "--replace_rg", "t=ID:m", "-i", "a.bam"},
       {{0, 1}, {0, 2}, {1, 2}}},
  };
  for (const auto& c : renamed) {
    Parsed p = parse(c.args);
    EXPECT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.opts.repeatedInputs, c.pairs);
  }
  // Two copies renamed, a third not: the third is refused against the first.
  Parsed third = parse({"-i", "a.bam", "--replace_rg", "t=ID:n", "-i", "a.bam", "-i", "a.bam"});
  EXPECT_EQ(third.status, 1);
  EXPECT_NE(third.err.find("(-i number 1 and 3)"), std::string::npos) << third.err;
}

TEST(DriverOptions, ImmediateOptionsAndWarnings) {
  testing::internal::CaptureStdout();
  Parsed v = parse({"--version", "-t", "0"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "quorvale-genomics-202010.02\n");
  EXPECT_EQ(v.status, 0);

  Parsed q = parse({"--query_error_format"});
  EXPECT_EQ(q.status, 0);
  EXPECT_NE(q.err.find("Invalid read filter string"), std::string::npos);

  // A --replace_rg with no input after it warns and goes on.
  Parsed rg = parse({"-i", "a.bam", "--replace_rg", "old=ID:new"});
  EXPECT_EQ(rg.status, -1);
  EXPECT_EQ(rg.err, "Warning: No input BAM is after option --replace_rg old=ID:new\n");
  EXPECT_EQ(rg.opts.lastReplaceRg.second, 1);
  Parsed bound = parse({"--replace_rg", "x=ID:y", "-i", "a.bam"});
  EXPECT_EQ(bound.err, "");
  EXPECT_EQ(bound.opts.lastReplaceRg.second, 0);
  // A malformed text is refused while the options are parsed.
  EXPECT_THROW(parse({"--replace_rg", "noequals"}), InvalidArgument);
}

TEST(DriverOptions, JobDirectoryNameFromEnvironmentOrOption) {
  Parsed p = parse({"--temp_dir", "/scratch"});
  EXPECT_EQ(p.opts.tempDir, "/scratch/job" + std::to_string(getpid()));

  setenv("QUORVALE_TMPDIR", "/fromenv", 1);
  std::vector<std::string> args = {"driver"};
  std::vector<char*> argv = {args[0].data(), nullptr};
  DriverOptions opts;
  OptionTable table;
  table.add(kDriverOptionRows);
  EXPECT_EQ(parseDriverOptions(opts, table, 1, argv.data()), -1);
  EXPECT_EQ(opts.tempDir, "/fromenv/job" + std::to_string(getpid()));
  unsetenv("QUORVALE_TMPDIR");
}

}  // namespace
