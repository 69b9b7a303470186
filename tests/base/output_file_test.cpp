// Outputs finished under a temporary name: renamed on commit, removed when
// dropped, symlinks followed, devices, FIFOs and descriptors (/dev/stdout)
// written in place.
#include "base/output_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "base/exception.h"

namespace fs = std::filesystem;

namespace {

class PendingOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv_output_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int entries() const { return static_cast<int>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }
  std::string dir_;
};

TEST_F(PendingOutputTest, CommitRenamesIntoPlaceReplacingAnOldFile) {
  const std::string target = dir_ + "/out.txt";
  std::ofstream(target) << "old";
  PendingOutput out(target);
  EXPECT_NE(out.path(), target);
  EXPECT_EQ(fs::path(out.path()).parent_path(), fs::path(dir_));
  std::ofstream(out.path()) << "new";
  EXPECT_EQ(slurp(target), "old");  // nothing visible before commit
  out.commit();
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(entries(), 1);
}

TEST_F(PendingOutputTest, DroppedOutputLeavesNothingAndKeepsTheOldFile) {
  const std::string target = dir_ + "/out.txt";
  std::ofstream(target) << "old";
  {
    PendingOutput out(target);
    std::ofstream(out.path()) << "half";
  }
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(entries(), 1);
}

TEST_F(PendingOutputTest, TwoWritersOfOneNameGetDistinctTemporaries) {
  PendingOutput a(dir_ + "/x.bam"), b(dir_ + "/x.bam");
  EXPECT_NE(a.path(), b.path());
  // A writer that picks its format by the name keeps the suffix.
  PendingOutput c(dir_ + "/x.vcf.gz", ".gz"), d(dir_ + "/x.vcf.gz", ".gz");
  EXPECT_TRUE(c.path().ends_with(".gz")) << c.path();
  EXPECT_NE(c.path(), d.path());
  EXPECT_EQ(fs::path(c.path()).parent_path(), fs::path(dir_));
}

TEST_F(PendingOutputTest, SymlinkIsFollowedAndItsTargetReplaced) {
  fs::create_directory(dir_ + "/real");
  const std::string real = dir_ + "/real/data.txt";
  std::ofstream(real) << "old";
  fs::create_symlink("real/data.txt", dir_ + "/link.txt");
  PendingOutput out(dir_ + "/link.txt");
  EXPECT_EQ(out.finalPath(), dir_ + "/real/data.txt");
  std::ofstream(out.path()) << "new";
  out.commit();
  EXPECT_TRUE(fs::is_symlink(dir_ + "/link.txt"));
  EXPECT_EQ(slurp(real), "new");
}

TEST_F(PendingOutputTest, FifoAndDeviceAreWrittenDirectly) {
  const std::string fifo = dir_ + "/out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    PendingOutput out(fifo);
    EXPECT_TRUE(out.direct());
    EXPECT_EQ(out.path(), fifo);
  }  // dropping it must not remove the FIFO
  EXPECT_TRUE(fs::is_fifo(fifo));
  PendingOutput null("/dev/null");
  EXPECT_TRUE(null.direct());
  null.commit();
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(PendingOutputTest, DescriptorNamesAreKnownWithoutProc) {
  const std::string link = dir_ + "/out.bam";
  ASSERT_EQ(symlink("/dev/stdout", link.c_str()), 0);
  for (const auto& [name, fd] : std::vector<std::pair<std::string, int>>{
           {"/dev/stdout", 1}, {"/dev/stderr", 2}, {"/dev/fd/1", 1}, {"/proc/self/fd/2", 2},
           {"/proc/thread-self/fd/1", 1}, {link, 1}, {"/dev/null", -1}, {dir_ + "/7", -1}, {"out.bam", -1}})
    EXPECT_EQ(descriptorOfName(name), fd) << name;
  // Whatever standard error is (a pipe's link in /proc names no file), it is
  // written in place and nothing is made beside it.
  PendingOutput err("/dev/stderr");
  EXPECT_TRUE(err.direct());
  EXPECT_EQ(err.path(), "/dev/stderr");
  err.commit();
  EXPECT_EQ(entries(), 1);
  // The output streams the test started with are open; -1 is no descriptor.
  for (int fd : {-1, 1, 2}) EXPECT_EQ(closedDescriptorCause(fd), "") << fd;
}

TEST_F(PendingOutputTest, StreamsAreKnownByTheirName) {
  // A descriptor's name is a stream even where it leads to a regular file
  // (/dev/stdout redirected to one): nothing may be put beside it.
  const std::string file = dir_ + "/out.vcf";
  std::ofstream(file) << "x";
  const int fd = open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(writtenInPlace("/dev/fd/" + std::to_string(fd)));
  close(fd);
  const std::string fifo = dir_ + "/f", link = dir_ + "/link";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
  for (const std::string& name : {fifo, link, std::string("/dev/null"), std::string("/dev/stdout")})
    EXPECT_TRUE(writtenInPlace(name)) << name;
  for (const std::string& name : {file, dir_, dir_ + "/absent"}) EXPECT_FALSE(writtenInPlace(name)) << name;
}

TEST_F(PendingOutputTest, UnwritableDirectoryNamesTheTarget) {
  const std::string target = dir_ + "/missing/out.txt";
  try {
    PendingOutput out(target);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find(target), std::string::npos) << e.what();
    EXPECT_EQ(errno, ENOENT);
  }
  // A directory: the cause is in errno as well, for callers wording their own message.
  errno = 0;
  EXPECT_THROW(PendingOutput{dir_}, RuntimeError);
  EXPECT_EQ(errno, EISDIR);
}

TEST_F(PendingOutputTest, IndexCommittedAfterItsFile) {
  PendingOutput file(dir_ + "/a.bam"), index(dir_ + "/a.bam.bai");
  std::ofstream(file.path()) << "f";
  std::ofstream(index.path()) << "i";
  PendingOutput* both[] = {&file, &index};
  commitInOrder(both, 2);
  EXPECT_EQ(slurp(dir_ + "/a.bam"), "f");
  EXPECT_EQ(slurp(dir_ + "/a.bam.bai"), "i");
  EXPECT_EQ(entries(), 2);
}

// A table and its side files: one failed commit takes back those already
// committed and drops the rest, so that no file of the set looks complete.
TEST_F(PendingOutputTest, CommittedTogetherOrNotAtAll) {
  PendingOutput side(dir_ + "/side.txt"), table(dir_ + "/table.txt"), last(dir_ + "/last.txt"), unused;
  for (PendingOutput* out : {&side, &table, &last}) std::ofstream(out->path()) << "x";
  // A directory where the table goes: its rename fails.
  fs::create_directories(dir_ + "/table.txt/full");
  PendingOutput* set[] = {&unused, &side, &table, &last};
  EXPECT_THROW(commitTogether(set, 4), RuntimeError);
  EXPECT_FALSE(fs::exists(dir_ + "/side.txt"));
  EXPECT_FALSE(fs::exists(dir_ + "/last.txt"));
  EXPECT_EQ(entries(), 1) << "only the directory";
  // Committed alike when nothing fails; an output never opened is passed over.
  fs::remove_all(dir_ + "/table.txt");
  PendingOutput a(dir_ + "/a.txt"), b(dir_ + "/b.txt");
  std::ofstream(a.path()) << "a";
  std::ofstream(b.path()) << "b";
  PendingOutput* both[] = {&a, &unused, &b};
  commitTogether(both, 3);
  EXPECT_EQ(slurp(dir_ + "/a.txt"), "a");
  EXPECT_EQ(slurp(dir_ + "/b.txt"), "b");
  EXPECT_EQ(entries(), 2);
}

// A data file and its companions: the earlier companions go before the
// data file takes its name, so that a failure (or a kill) between two
// renames leaves the new data beside none of the earlier ones.
TEST_F(PendingOutputTest, EarlierCompanionsGoBeforeTheDataTakesItsName) {
  struct Case {
    const char* name;
    int failing;  // the output whose temporary file vanishes before the commit; -1: none
    const char* data;
    const char* index;
    const char* stats;
  };
  // nullptr: no file under that name afterwards.
  const Case cases[] = {
      {"all renamed", -1, "new", "newidx", "newstats"},
      {"the data's rename fails", 0, "old", nullptr, nullptr},
      {"the index's rename fails", 1, "new", nullptr, nullptr},
      {"the last companion's rename fails", 2, "new", "newidx", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string data = dir_ + "/o.vcf.gz", index = data + ".tbi", stats = data + ".stats";
    std::ofstream(data) << "old";
    std::ofstream(index) << "oldidx";
    std::ofstream(stats) << "oldstats";
    std::ofstream(dir_ + "/o.vcf.gz.csi") << "stale";
    PendingOutput file(data), idx(index), side(stats);
    std::ofstream(file.path()) << "new";
    std::ofstream(idx.path()) << "newidx";
    std::ofstream(side.path()) << "newstats";
    PendingOutput* all[] = {&file, &idx, &side};
    if (c.failing >= 0) fs::remove(all[c.failing]->path());
    if (c.failing < 0) {
      commitInOrder(all, 3, {dir_ + "/o.vcf.gz.csi"});
    } else {
      EXPECT_THROW(commitInOrder(all, 3, {dir_ + "/o.vcf.gz.csi"}), RuntimeError);
    }
    const std::pair<std::string, const char*> expected[] = {{data, c.data}, {index, c.index}, {stats, c.stats}};
    int left = 0;
    for (const auto& [path, text] : expected) {
      EXPECT_EQ(fs::exists(path), text != nullptr) << path;
      if (text != nullptr) {
        EXPECT_EQ(slurp(path), text) << path;
      }
      left += text != nullptr;
    }
    EXPECT_FALSE(fs::exists(dir_ + "/o.vcf.gz.csi")) << "a stale index of the earlier data";
    EXPECT_EQ(entries(), left) << "no temporary file is left";
  }
}

// Null entries of the list form are outputs not made: passed over.
TEST_F(PendingOutputTest, CompanionListPassesOverOutputsNotMade) {
  PendingOutput file(dir_ + "/a.bam"), index(dir_ + "/a.bam.bai");
  std::ofstream(file.path()) << "f";
  std::ofstream(index.path()) << "i";
  commitInOrder({&file, nullptr, &index, nullptr});
  EXPECT_EQ(slurp(dir_ + "/a.bam"), "f");
  EXPECT_EQ(slurp(dir_ + "/a.bam.bai"), "i");
  EXPECT_EQ(entries(), 2);
  commitInOrder(std::vector<PendingOutput*>{nullptr});
}

}  // namespace
