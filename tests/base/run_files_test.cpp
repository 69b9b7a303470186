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
    fs::create_symlink("/dev/stdout", "stdout.link");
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
      // One descriptor in any spelling, whatever it leads to: one stream.
      {{}, {"/dev/stdout"}, {"/dev/fd/1"}, "Refusing to write /dev/fd/1 (output of --algo B): it is standard output, as /dev/stdout (output of --algo A) is"},
      {{}, {"--output_stats", "/proc/self/fd/1", "stdout.link"}, {}, "Refusing to write stdout.link (output of --algo A): it is standard output, as /proc/self/fd/1 (--algo A --output_stats) is"},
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

// The message of the first refusal while the driver's and one algo's files
// are noted: the driver's arguments, the algo's, then what the algo notes
// itself ({option, path, role}; option "" for its positionals).
struct Noted {
  const char* option;
  std::string path;
  FileRole role;
};

std::string refusal(std::vector<std::string> driver, std::vector<std::string> algo, std::vector<Noted> noted,
                    FileRole firstRole = kOutputFile) {
  endRunFileChecks();
  try {
    beginRunFileScope("", false);
    parse(kDriverRows, driver);
    beginRunFileScope("--algo A", true);
    algo.insert(algo.begin(), "x");
    std::vector<char*> argv;
    for (std::string& a : algo) argv.push_back(a.data());
    argv.push_back(nullptr);
    OptionTable table;
    table.add(kAlgoRows).firstPositional(firstRole);
    int index = 0;
    while (table.parse(static_cast<int>(algo.size()), argv.data(), &index) != -1) {
    }
    for (const Noted& n : noted) noteRunFile(*n.option ? n.option : nullptr, n.path, n.role);
  } catch (const InvalidArgument& e) {
    return e.what();
  }
  return "";
}

// A file the algo reads without a row of its own (a model taken out of argv
// early, a name inside an option's value) is the same file as the output in
// every spelling of a path.
TEST_F(RunFiles, AnOutputIsRefusedInEverySpellingOfANotedInput) {
  std::ofstream("m.model") << "model";
  fs::create_directory("other");
  fs::create_symlink("m.model", "link.model");
  fs::create_hard_link("m.model", "hard.model");
  fs::create_directory_symlink(".", "here");
  const std::string name = fs::path(dir_).filename().string();
  for (const std::string& spelled : {std::string("m.model"), std::string("./m.model"), std::string("link.model"),
                                     std::string("hard.model"), dir_ + "/m.model", std::string(".//m.model"),
                                     "../" + name + "/m.model", std::string("here/m.model"),
                                     std::string("other/../m.model")}) {
    const std::string message = refusal({}, {spelled}, {{"model", "m.model", kInputFile}});
    EXPECT_NE(message.find("Refusing to write " + spelled + " (output of --algo A): it is the same file as m.model "
                           "(--algo A --model)"),
              std::string::npos)
        << spelled << ": " << message;
  }
}

TEST_F(RunFiles, NamedFilesIndexesAndDerivedNamesAreChecked) {
  std::ofstream("s.bam.bai") << "bai";
  std::ofstream("p.vcf.gz.tbi") << "tbi";
  std::ofstream("ref.fa") << ">c\nA\n";
  std::ofstream("ref.fai") << "c\t1\t3\t1\t2\n";
  std::ofstream("qc.table") << "table";
  struct Case {
    std::vector<std::string> driver, algo;
    std::vector<Noted> noted;
    const char* message;  // "" when the run may go on
  } cases[] = {
      // A name inside an option's value.
      {{}, {"qc.table"}, {{"read_filter table=", "qc.table", kInputFile}},
       "Refusing to write qc.table (output of --algo A): it is the same file as qc.table (--algo A --read_filter table=)"},
      // Outputs named from the output: over an input, over the index of an input.
      {{}, {"-v", "fb.seg", "fb"}, {{"", "fb.seg", kOutputFile}},
       "Refusing to write fb.seg (output of --algo A): it is the same file as fb.seg (--algo A --vcf)"},
      {{"-i", "s.bam"}, {"o.vcf.gz"}, {{"", "s.bam.bai", kOutputFile}},
       "Refusing to write s.bam.bai (output of --algo A): it is the same file as s.bam.bai (index of --input)"},
      {{}, {"-v", "p.vcf.gz", "o.vcf"}, {{"output_stats", "p.vcf.gz.tbi", kOutputFile}},
       "Refusing to write p.vcf.gz.tbi (--algo A --output_stats): it is the same file as p.vcf.gz.tbi (index of --algo A --vcf)"},
      // An index in place of the last extension (ref.fa's ref.fai).
      {{"-i", "ref.fa"}, {"./ref.fai"}, {},
       "Refusing to write ./ref.fai (output of --algo A): it is the same file as ref.fai (index of --input)"},
      // An input the algo reads beside another (the statistics of its VCF).
      {{}, {"--output_stats", "c.stats", "o.vcf"}, {{"vcf", "./c.stats", kInputFile}},
       "Refusing to write c.stats (--algo A --output_stats): it is the same file as ./c.stats (--algo A --vcf)"},
      // The index a writer puts beside one output is another output.
      {{}, {"--output_stats", "o.vcf.gz.tbi", "o.vcf.gz"}, {},
       "Refusing to write o.vcf.gz.tbi (index of output of --algo A): it is the same file as o.vcf.gz.tbi (--algo A --output_stats)"},
      {{}, {"o.cram"}, {{"", "o.cram.bai", kOutputFile}},
       "Refusing to write o.cram.bai (output of --algo A): it is the same file as o.cram.bai (index of output of --algo A)"},
      // Distinct files pass; so does an index that does not exist.
      {{"-i", "s.bam"}, {"-v", "p.vcf.gz", "o.vcf.gz"}, {{"", "o.vcf.gz.stats", kOutputFile}, {"vcf", "p.vcf.gz.stats", kInputFile}}, ""},
      {{"-i", "s.bam"}, {"s.bai"}, {}, ""},
  };
  for (const Case& c : cases) {
    const std::string message = refusal(c.driver, c.algo, c.noted);
    if (*c.message == '\0') {
      EXPECT_EQ(message, "") << c.algo.back();
    } else {
      EXPECT_NE(message.find(c.message), std::string::npos) << c.algo.back() << ": " << message;
    }
  }
}

// Names that cannot be a file of their own are refused before anything is
// made; an existing folder is left to the algo (its own message).
TEST_F(RunFiles, OutputNamesThatNameNoFileAreRefused) {
  struct Case {
    std::vector<std::string> algo;
    FileRole first;
    const char* message;
  } cases[] = {
      {{""}, kOutputFile, "Refusing to write \"\" (output of --algo A): the file name is empty"},
      {{""}, kOutputPrefix, "Refusing to write \"\" (output of --algo A): the file name is empty"},
      {{"out/"}, kOutputFile, "Refusing to write out/ (output of --algo A): a file name cannot end in \"/\""},
      {{"sub/"}, kOutputPrefix, "Refusing to write sub/ (output of --algo A): a file name cannot end in \"/\""},
      {{"sub"}, kOutputFile, ""},
      {{"sub"}, kOutputPrefix, ""},
      {{"/dev/null"}, kOutputFile, ""},
  };
  for (const Case& c : cases) {
    const std::string message = refusal({}, c.algo, {}, c.first);
    if (*c.message == '\0') {
      EXPECT_EQ(message, "") << c.algo.back();
    } else {
      EXPECT_NE(message.find(c.message), std::string::npos) << c.algo.back() << ": " << message;
    }
  }
}

TEST_F(RunFiles, OutputFoldersMustExistAndBeWritable) {
  fs::create_directory("ro");
  fs::permissions("ro", fs::perms::owner_read | fs::perms::owner_exec);
  fs::create_symlink("sub/target.txt", "dangling.txt");
  struct Case {
    std::string path;
    const char* message;
  } cases[] = {
      {"nodir/o.vcf.gz", "A: Failed to open file nodir/o.vcf.gz: No such file or directory"},
      {"s.bam/o.txt", "A: Failed to open file s.bam/o.txt: Not a directory"},
      {"o.txt", ""},
      {"sub/o.txt", ""},
      {dir_ + "/sub/o.txt", ""},
      {"dangling.txt", ""},
      {"s3://bucket/o.vcf.gz", ""},
      {"https://host/o.bam", ""},
      {"/dev/null", ""},
      {"-", ""},
  };
  for (const Case& c : cases) {
    std::string message;
    try {
      checkOutputFolders({{"A", c.path}});
    } catch (const RuntimeError& e) {
      message = e.what();
    }
    if (*c.message == '\0') {
      EXPECT_EQ(message, "") << c.path;
    } else {
      EXPECT_NE(message.find(c.message), std::string::npos) << c.path << ": " << message;
    }
  }
  // A user who may write anywhere (root) cannot test the read-only folder.
  if (geteuid() != 0) {
    EXPECT_THROW(checkOutputFolders({{"A", "ro/o.txt"}}), RuntimeError);
  }
  fs::permissions("ro", fs::perms::owner_all);
}

TEST_F(RunFiles, TheOutputsOfTheRunAreListedWithTheirAlgo) {
  EXPECT_EQ(refusal({"-i", "s.bam"}, {"--output_stats", "st.txt", "o.vcf.gz"}, {{"", "o.seg", kOutputFile}}), "");
  std::vector<std::string> listed;
  for (const RunOutput& o : runOutputs()) listed.push_back(o.algo + " " + o.path);
  EXPECT_EQ(listed, (std::vector<std::string>{"A st.txt", "A o.vcf.gz", "A o.seg"}));
}

TEST_F(RunFiles, NothingIsCollectedOutsideARun) {
  parse(kAlgoRows, {"-v", "p.vcf.gz", "p.vcf.gz"});  // an algo's own tests, help mode
  EXPECT_NO_THROW(noteRunFile(nullptr, "p.vcf.gz", kOutputFile));
  EXPECT_FALSE(collectingRunFiles());
}

// A merge's parts: one file named twice, in any spelling or through a link,
// is refused with both names; equal files that are not one pass.
TEST_F(RunFiles, APartNamedTwiceIsRefusedWithBothNames) {
  fs::create_hard_link("s.bam", "hard.bam");
  fs::copy_file("s.bam", "copy.bam");
  struct Case {
    std::vector<std::string> parts;
    const char* message;  // "" when the parts may be merged
  } cases[] = {
      {{"s.bam", "p.vcf.gz", "s.bam"}, "M: Partial files s.bam and s.bam are the same file: a part is given twice"},
      {{"s.bam", "./s.bam"}, "Partial files s.bam and ./s.bam are the same file"},
      {{"sub/../s.bam", "p.vcf.gz", "link.bam"}, "Partial files sub/../s.bam and link.bam are the same file"},
      {{"hard.bam", "s.bam"}, "Partial files hard.bam and s.bam are the same file"},
      {{"none.txt", "sub/../none.txt"}, "Partial files none.txt and sub/../none.txt are the same file"},
      {{"s.bam", "copy.bam", "p.vcf.gz"}, ""},
      {{"s.bam"}, ""},
  };
  for (const Case& c : cases) {
    std::string message;
    try {
      refuseRepeatedParts("M", c.parts);
    } catch (const InvalidArgument& e) {
      message = e.what();
    }
    if (*c.message == '\0') {
      EXPECT_EQ(message, "") << c.parts.back();
    } else {
      EXPECT_NE(message.find(c.message), std::string::npos) << c.parts.back() << ": " << message;
    }
  }
}

}  // namespace
