// The failed-run sweep: registered temporaries go, kept ones and anything
// that is not a regular file stay. The sweep holds its lock until the
// process ends, so it runs in a child process.
#include "base/failure_cleanup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/tempfile.h"

namespace fs = std::filesystem;

namespace {

TEST(FailureCleanup, SweepRemovesRegisteredFilesOnly) {
  char tmpl[] = "/tmp/qv_cleanup_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string job = dir + "/job1";
  ASSERT_EQ(mkdir(job.c_str(), 0700), 0);
  const std::string fifo = dir + "/out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string renamed = dir + "/done.vcf";
  const std::string partial = dir + "/out.vcf";

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string part = tempfile(job, "calls_3.vcf.gz", 7);  // registered by tempfile
    std::ofstream(partial) << "##fileformat=VCFv4.2\n";
    std::ofstream(renamed) << "##fileformat=VCFv4.2\n";
    removeOnFailure(partial);
    removeOnFailure(renamed);
    keepOnFailure(renamed);
    removeOnFailure(fifo);
    removeOnFailure(job, true);
    removeOnFailure(dir + "/never_created.vcf");
    removeFilesOfFailedRun();
    _exit(fs::exists(part) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(job));  // emptied by the sweep, then removed
  EXPECT_TRUE(fs::exists(renamed));
  EXPECT_TRUE(fs::is_fifo(fifo));
  fs::remove_all(dir);
}

}  // namespace
