/*
 * Checks which directory createJobTempDir returns, against real entries under a scratch directory
 * made anew for each test. A free path or an existing 0700 directory comes back unchanged, while a
 * 0777 directory, a symlink or a plain file yields a new sibling. Failure returns an empty string
 * and prints the cause.
 */
#include "driver/job_temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class JobTempDirTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/qv_jobdir_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
  }
  void TearDown() override { fs::remove_all(base_); }
  static unsigned modeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  std::string base_;
};

TEST_F(JobTempDirTest, NewDirectoryIsPrivate) {
  std::string job = base_ + "/job42";
  EXPECT_EQ(createJobTempDir(job), job);
  EXPECT_EQ(modeOf(job), 0700u);
}

TEST_F(JobTempDirTest, ExistingPrivateDirectoryIsReused) {
  std::string job = base_ + "/job42";
  ASSERT_EQ(mkdir(job.c_str(), 0700), 0);
  EXPECT_EQ(createJobTempDir(job), job);
}

TEST_F(JobTempDirTest, UnsafeExistingEntriesGetAFreshDirectory) {
  std::string shared = base_ + "/shared", link = base_ + "/link", file = base_ + "/file";
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  // The umask can clear bits passed to mkdir but not those passed to chmod, so 0777 is set
  // separately.
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  fs::create_directory_symlink(shared, link);
  std::ofstream(file) << "x";
  for (const std::string& path : {shared, link, file}) {
    std::string got = createJobTempDir(path);
    // Seven extra characters: the underscore and a six-character suffix.
    ASSERT_EQ(got.size(), path.size() + 7) << path;
    EXPECT_EQ(got.substr(0, path.size() + 1), path + "_");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(got))) << got;
    EXPECT_EQ(modeOf(got), 0700u);
  }
}

TEST_F(JobTempDirTest, FailureNamesThePathAndTheCause) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(createJobTempDir(base_ + "/missing/job1"), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to create temporary directory " + base_ + "/missing/job1: No such file or directory\n");
}

}  // namespace
