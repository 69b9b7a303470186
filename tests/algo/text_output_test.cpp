/*
 * Checks that a text output appears under its name only once finished, and that open and close
 * failures surface as different exception types carrying the path. The file cases work in a
 * directory made and removed around each test. A separate case pins the text of the command line
 * record.
 */
#include "algo/text_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "algo/command_line_record.h"
#include "base/exception.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TextOutputTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("qv_text_output_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Counts whatever is in the directory, so a leftover temporary file is noticed under any name.
  size_t entries() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }
  std::filesystem::path dir_;
};

TEST_F(TextOutputTest, NamedOnlyWhenFinished) {
  const std::string path = (dir_ / "m.txt").string();
  {
    TextOutput out;
    out.open(path);
    fputs("table\n", out.stream());
    EXPECT_FALSE(std::filesystem::exists(path));
    out.finish("Algo");
  }
  EXPECT_EQ(slurp(path), "table\n");
  EXPECT_EQ(entries(), 1u);
  {
    TextOutput out;
    out.open((dir_ / "n.txt").string());
    fputs("half", out.stream());
  }  // never finished: nothing left
  EXPECT_EQ(entries(), 1u);
}

TEST_F(TextOutputTest, UnwritablePathIsAnArgumentError) {
  TextOutput out;
  // The directory "no" is never created, so the failure comes from open itself, before anything is
  // written.
  const std::string path = (dir_ / "no" / "m.txt").string();
  try {
    out.open(path);
    ADD_FAILURE();
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open file " + path + ", No such file or directory");
  }
}

TEST_F(TextOutputTest, FailedCloseNamesTheFile) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP();
  TextOutput out;
  out.open("/dev/full");  // written in place
  // The byte fits in the stdio buffer, so the full device is reported only when finish flushes it.
  fputs("x", out.stream());
  try {
    out.finish("Algo");
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("Algo: Failed to close file /dev/full: No space left on device"),
              std::string::npos);
  }
}

TEST(CommandLineRecord, ArgumentsQuotedAndMasked) {
  char name[] = "AlignmentStat", opt[] = "--adapter_seq", empty[] = "", out[] = "s3://key:secret@bucket/a.txt";
  char* argv[] = {name, opt, empty, out};
  EXPECT_EQ(commandLineRecord("driver -i in.bam", 4, argv, true),
            "#QuorvaleCommandLine: driver -i in.bam --algo AlignmentStat --adapter_seq '' s3://***@bucket/a.txt");
  // A count of 3 ends at the empty argument. Without the flag it is written as nothing rather than
  // '', which leaves the trailing space.
  EXPECT_EQ(commandLineRecord("driver", 3, argv, false),
            "#QuorvaleCommandLine: driver --algo AlignmentStat --adapter_seq ");
}

}  // namespace
