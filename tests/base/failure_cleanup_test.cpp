// The failed-run sweep: registered temporaries go, kept ones and anything
// that is not a regular file stay, a set being committed is completed first.
// The sweep holds its lock until the process ends, so it runs in a child
// process.
#include "base/failure_cleanup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/output_file.h"
#include "base/shell_command.h"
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

// A temporary that a writer also registered and then forgot (it closed it)
// stays registered for the step that made it.
TEST(FailureCleanup, AFileStaysUntilEachOwnerForgotIt) {
  char tmpl[] = "/tmp/qv_cleanup_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string once = dir + "/once.vcf", twice = dir + "/twice.vcf";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (const std::string& p : {once, twice}) std::ofstream(p) << "x\n";
    removeOnFailure(once);
    removeOnFailure(twice);
    removeOnFailure(twice);  // the writer
    keepOnFailure(once);
    keepOnFailure(twice);  // the writer closed it
    removeFilesOfFailedRun();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(fs::exists(once));
  EXPECT_FALSE(fs::exists(twice));
  fs::remove_all(dir);
}

// A set being committed when the sweep begins (a signal, a failure on
// another thread) is completed first, and the sweep removes none of its
// files: the output is the new set, whole, never the new data file without
// its index nor the earlier index removed and the new one not in place.
TEST(FailureCleanup, SweepWaitsForTheSetBeingCommitted) {
  char tmpl[] = "/tmp/qv_cleanup_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string data = dir + "/o.vcf.gz", index = data + ".tbi";
  std::ofstream(data) << "old";
  std::ofstream(index) << "oldidx";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PendingOutput file(data), idx(index);  // temporaries registered for the sweep
    std::ofstream(file.path()) << "new";
    std::ofstream(idx.path()) << "newidx";
    std::atomic<bool> inside{false}, committed{false};
    std::thread committer([&] {
      CommitSection set;
      inside = true;
      // The sweep has begun: the earlier index goes, then both renames.
      while (!failedRunSweepStarted()) usleep(1000);
      PendingOutput* both[] = {&file, &idx};
      commitInOrder(both, 2);
      committed = true;
    });
    while (!inside) usleep(1000);
    removeFilesOfFailedRun();
    _exit(committed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the sweep did not wait for the set";
  auto text = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_EQ(text(data), "new");
  EXPECT_EQ(text(index), "newidx");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "a temporary file was left";
  fs::remove_all(dir);
}

// True once pid is gone or a zombie (killed, not yet reaped by init).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

// A command started through runShellCommand, and what it started in turn,
// end with the sweep: none outlives the run.
TEST(FailureCleanup, SweepKillsTheCommandsProcessGroup) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    int out[2];
    if (pipe(out) != 0) _exit(2);
    std::thread([&out] {
      const int devnull = open("/dev/null", O_RDONLY);
      (void)runShellCommand("sleep 30 & echo $!; wait", {}, devnull, out[1], false);
    }).detach();
    char text[32] = {};
    if (read(out[0], text, sizeof text - 1) <= 0) _exit(3);
    if (write(report[1], text, strlen(text)) < 0) _exit(4);
    removeFilesOfFailedRun();
    _exit(0);
  }
  close(report[1]);
  char text[32] = {};
  ASSERT_GT(read(report[0], text, sizeof text - 1), 0);
  close(report[0]);
  const pid_t sleeper = static_cast<pid_t>(std::atol(text));
  ASSERT_GT(sleeper, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // SIGKILL was sent before the child ended; its delivery is asynchronous.
  for (int i = 0; i < 5000 && !ended(sleeper); ++i) usleep(1000);
  EXPECT_TRUE(ended(sleeper)) << "the command's child " << sleeper << " outlived the run";
}

}  // namespace
