#include "base/tempfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "base/exception.h"

namespace fs = std::filesystem;

namespace {

class TempfileTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv_tempfile_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(TempfileTest, InsertsUniqueCharactersBeforeSuffix) {
  std::string p = tempfile(dir_, "out/calls_3.vcf.gz", 7);
  const std::string head = dir_ + "/calls_3_";
  ASSERT_EQ(p.size(), head.size() + 6 + 7);
  EXPECT_EQ(p.substr(0, head.size()), head);
  EXPECT_EQ(p.substr(head.size() + 6), ".vcf.gz");
  EXPECT_NE(p.substr(head.size(), 6), "XXXXXX");
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);

  std::string q = tempfile(dir_, "chunk", 0);
  EXPECT_EQ(q.substr(0, dir_.size() + 7), dir_ + "/chunk_");
  EXPECT_EQ(q.size(), dir_.size() + 13);
  EXPECT_TRUE(fs::exists(q));
}

TEST_F(TempfileTest, EmptyDirectoryMakesAUniqueFileBesideTheName) {
  // Two writers of one output (two algos, two runs) never share a part.
  const std::string name = dir_ + "/out/dup.bam_1";
  fs::create_directory(dir_ + "/out");
  std::string a = tempfile("", name, 0), b = tempfile("", name, 0);
  EXPECT_NE(a, b);
  for (const std::string& p : {a, b}) {
    EXPECT_EQ(p.rfind(name + "_", 0), 0u) << p;
    EXPECT_EQ(p.size(), name.size() + 7) << p;
    EXPECT_TRUE(fs::is_regular_file(p)) << p;
  }
  EXPECT_FALSE(fs::exists(name));
  std::string c = tempfile("", dir_ + "/out/calls_3.vcf.gz", 7);
  EXPECT_EQ(c.substr(c.size() - 7), ".vcf.gz");
  EXPECT_EQ(c.rfind(dir_ + "/out/calls_3_", 0), 0u) << c;
}

TEST_F(TempfileTest, FailureIsReportedNotFallenBackFrom) {
  std::string missing = dir_ + "/no/such/dir";
  try {
    tempfile(missing, "calls.vcf.gz", 7);
    FAIL() << "no error for a missing directory";
  } catch (const RuntimeError& e) {
    std::string m = e.what();
    EXPECT_EQ(m.rfind("Error: Failed to create temporary file " + missing + "/calls_XXXXXX.vcf.gz: ", 0), 0u) << m;
    EXPECT_NE(m.find("No such file or directory"), std::string::npos) << m;
  }
  EXPECT_FALSE(fs::exists("calls.vcf.gz"));
}

TEST_F(TempfileTest, ConcurrentCallersGetDistinctFiles) {
  constexpr int kThreads = 8, kPerThread = 25;
  std::mutex mu;
  std::set<std::string> names;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<std::string> mine;
      for (int i = 0; i < kPerThread; ++i) mine.push_back(tempfile(dir_, "shard.bam", 4));
      std::lock_guard<std::mutex> lock(mu);
      names.insert(mine.begin(), mine.end());
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(names.size(), size_t{kThreads * kPerThread});
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) files += entry.is_regular_file();
  EXPECT_EQ(files, names.size());
}

TEST_F(TempfileTest, PartsOfAnOutputWrittenInPlaceGoToTheSystemFolder) {
  const std::string fifo = dir_ + "/out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {fifo, std::string("/dev/null"), std::string("/dev/stdout")}) {
    EXPECT_EQ(partFolder("", name), systemTempDir()) << name;
    EXPECT_EQ(partFolder("/job", name), "/job") << name;
  }
  // Files, made or to be made, keep their parts beside them.
  for (const std::string& name : {dir_, dir_ + "/missing.vcf", std::string("/etc/hostname")})
    EXPECT_EQ(partFolder("", name), "") << name;
}

TEST_F(TempfileTest, ASuffixIsKeptOnlyWhereItIsTheExtension) {
  // Output names are the user's: a short name, or one without the extension
  // its caller expects, is kept whole rather than cut or refused.
  struct Case {
    const char* name;
    int suffixLength;
    const char* head;  // before the six unique characters
    const char* tail;  // after them
  } cases[] = {
      {"out/calls.vcf.gz", 7, "calls_", ".vcf.gz"}, {"abcd", 4, "abcd_", ""},   {"ff", 4, "ff_", ""},
      {"x.b", 4, "x.b_", ""},                       {"dir/.gz", 3, ".gz_", ""}, {"/dev/stdout", 4, "stdout_", ""},
      {"o.cram", 4, "o.cram_", ""},                 {"d.x/ab", 4, "ab_", ""},    {"a.bam", -1, "a.bam_", ""},
  };
  for (const Case& c : cases) {
    const std::string leaf = fs::path(tempfile(dir_, c.name, c.suffixLength)).filename();
    const std::string head = c.head, tail = c.tail;
    EXPECT_EQ(leaf.size(), head.size() + 6 + tail.size()) << c.name << " " << leaf;
    EXPECT_EQ(leaf.substr(0, head.size()), head) << c.name << " " << leaf;
    EXPECT_EQ(leaf.substr(head.size() + 6), tail) << c.name << " " << leaf;
  }
}

}  // namespace
