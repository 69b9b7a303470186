// The run's files: an output that is an input, or another output, however
// it is spelled (a link, "./", "..", a name not yet made), is refused with
// both options named; devices and different files pass.
#include "base/run_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/option_table.h"

namespace fs = std::filesystem;

namespace {

const OptionSpec kDriverRows[] = {
    {"input", 1, 'i', nullptr, kInputFile},
    {"thread_count", 1, 't', nullptr},
    {nullptr, 0, 0, nullptr},
};
const OptionSpec kAlgoRows[] = {
    {"vcf", 1, 'v', nullptr, kInputFile},
    {"output_stats", 1, 0, nullptr, kOutputFile},
    {"tumor_sample", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

void parse(const OptionSpec* rows, std::vector<std::string> args) {
  args.insert(args.begin(), "x");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  OptionTable table;
  table.add(rows);
  int index = 0;
  while (table.parse(static_cast<int>(args.size()), argv.data(), &index) != -1) {
  }
}

class RunFiles : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv_run_files_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = fs::current_path();
    fs::current_path(dir_);
    fs::create_directory("sub");
    std::ofstream("s.bam") << "bam";
    std::ofstream("p.vcf.gz") << "vcf";
    fs::create_symlink("s.bam", "link.bam");
  }
  void TearDown() override {
    endRunFileChecks();
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  std::string dir_;
  fs::path old_;
};

TEST_F(RunFiles, OutputsNamingAnInputOrAnotherOutputAreRefused) {
  struct Case {
    std::vector<std::string> driver, algo, second;  // second: a second algo's arguments, if any
    const char* message;                             // "" when the run may go on
  } cases[] = {
      {{"-i", "s.bam"}, {"./s.bam"}, {}, "Refusing to write ./s.bam (output of --algo A): it is the same file as s.bam (--input)"},
      {{"-i", "link.bam"}, {"s.bam"}, {}, "(output of --algo A): it is the same file as link.bam (--input)"},
      {{"-i", "s.bam"}, {"sub/../s.bam"}, {}, "it is the same file as s.bam (--input)"},
      {{"-i", "s.bam"}, {"--output_stats", "s.bam", "out.txt"}, {}, "Refusing to write s.bam (--algo A --output_stats)"},
      {{}, {"-v", "p.vcf.gz", "--output_stats", "./p.vcf.gz", "o.vcf"}, {}, "same file as p.vcf.gz (--algo A --vcf)"},
      {{}, {"--output_stats", "new.txt", "./new.txt"}, {}, "Refusing to write ./new.txt (output of --algo A): it is the same file as new.txt (--algo A --output_stats)"},
      {{}, {"out.vcf"}, {"sub/../out.vcf"}, "(output of --algo B): it is the same file as out.vcf (output of --algo A)"},
      {{}, {"-v", "out.vcf.gz.tbi", "out.vcf.gz"}, {}, "Refusing to write out.vcf.gz.tbi (index of output of --algo A)"},
      {{"-i", "s.bam"}, {"--tumor_sample", "s.bam", "out.bam"}, {}, ""},
      {{"-i", "s.bam"}, {"/dev/null"}, {"/dev/null"}, ""},
      {{"-i", "s.bam", "-t", "2"}, {"out.bam"}, {"out2.bam"}, ""},
      {{}, {"-v", "p.vcf.gz", "out.vcf.gz", "p.vcf.gz"}, {}, ""},  // merge parts are inputs too
  };
  for (const Case& c : cases) {
    endRunFileChecks();
    std::string message;
    try {
      beginRunFileScope("", false);
      parse(kDriverRows, c.driver);
      beginRunFileScope("--algo A", true);
      parse(kAlgoRows, c.algo);
      if (!c.second.empty()) {
        beginRunFileScope("--algo B", true);
        parse(kAlgoRows, c.second);
      }
    } catch (const InvalidArgument& e) {
      message = e.what();
    }
    if (*c.message == '\0') {
      EXPECT_EQ(message, "") << c.algo.back();
    } else {
      EXPECT_NE(message.find(c.message), std::string::npos) << c.algo.back() << ": " << message;
    }
  }
}

// An algo whose first positional is read (a script) may name it in two groups.
TEST_F(RunFiles, AFirstPositionalDeclaredReadIsAnInput) {
  std::string args[] = {"x", "s.bam", "Globals"};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
  beginRunFileScope("", false);
  for (const char* label : {"--algo A", "--algo B"}) {
    beginRunFileScope(label, true);
    OptionTable table;
    table.firstPositional(kInputFile);
    int index = 0;
    EXPECT_NO_THROW(while (table.parse(3, argv, &index) != -1){});
  }
}

TEST_F(RunFiles, NothingIsCollectedOutsideARun) {
  parse(kAlgoRows, {"-v", "p.vcf.gz", "p.vcf.gz"});  // an algo's own tests, help mode
  EXPECT_FALSE(collectingRunFiles());
}

}  // namespace
