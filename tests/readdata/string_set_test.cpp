#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/scratch_dir.h"
#include "readdata/string_hash_set.h"
#include "readdata/string_mdb_set.h"

namespace {

std::string numbered(size_t i) { return "read_" + std::to_string(i); }

TEST(StringHashSetTest, NamesSpanArenaChunksAndOversizedNames) {
  StringHashSet set;
  // About 2.5 chunks of names, added twice to check duplicates are not counted.
  const size_t count = 100000;
  const std::string pad(20, 'x');
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < count; ++i) EXPECT_TRUE(set.add((numbered(i) + pad).c_str()));
  const std::string huge(StringHashSet::kChunkSize + 10, 'h');
  set.add(huge.c_str());
  set.add("after_huge");
  EXPECT_EQ(set.size(), count + 2);
  for (size_t i = 0; i < count; i += 997) EXPECT_TRUE(set.contains((numbered(i) + pad).c_str())) << i;
  EXPECT_TRUE(set.contains(huge.c_str()));
  EXPECT_TRUE(set.contains("after_huge"));
  EXPECT_FALSE(set.contains(numbered(count).c_str()));
  EXPECT_FALSE(set.contains(""));
}

TEST(StringHashSetTest, LoadsNameFile) {
  ScratchDir dir;
  const std::string path = dir.file("names.txt");
  spill(path, "#r9 is a comment\n  r1 \t\n\nr2\r\n#\nlast");
  StringHashSet set;
  ASSERT_TRUE(set.load(path.c_str()));
  EXPECT_EQ(set.size(), 4u);
  for (const char* name : {"r1", "r2", "", "last"}) EXPECT_TRUE(set.contains(name)) << name;
  EXPECT_FALSE(set.contains("r9"));
  EXPECT_FALSE(set.contains("#r9 is a comment"));

  errno = 0;
  EXPECT_FALSE(set.load(dir.file("absent.txt").c_str()));
  EXPECT_EQ(errno, ENOENT);
}

TEST(StringMdbSetTest, WritesReadsAndRemoves) {
  ScratchDir dir;
  const std::string path = dir.file("names.db");
  {
    StringMdbSet set(path, "w", 10485760);
    EXPECT_TRUE(set.add("r1"));
    EXPECT_TRUE(set.add("r1"));
    set.addList({"r2", "r3"});
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(set.remove("r3"), 0);
    EXPECT_EQ(set.remove("r3"), -1);
    EXPECT_EQ(set.mapSize(), 10485760u);
  }
  StringMdbSet set(path, "r", 10485760);
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains("r1"));
  EXPECT_TRUE(set.contains("r2"));
  EXPECT_FALSE(set.contains("r3"));
  EXPECT_FALSE(set.contains("r"));
  EXPECT_FALSE(set.contains(""));
  // No lock file beside the set.
  EXPECT_FALSE(std::filesystem::exists(path + "-lock"));
}

TEST(StringMdbSetTest, MillionNamesGrowMapFromTenMiB) {
  ScratchDir dir;
  const std::string path = dir.file("million.db");
  const size_t count = 1000000;
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) names.push_back(numbered(i));
  {
    StringMdbSet set(path, "w", 10485760);
    set.addList(names);
    EXPECT_EQ(set.size(), count);
    EXPECT_GT(set.mapSize(), 10485760u);
  }
  StringMdbSet set(path, "r", 10485760);
  EXPECT_EQ(set.size(), count);
  for (size_t i = 0; i < count; i += 4999) EXPECT_TRUE(set.contains(names[i].c_str())) << i;
  EXPECT_FALSE(set.contains(numbered(count).c_str()));
}

TEST(StringMdbSetTest, SingleAddsGrowMapByDoubling) {
  ScratchDir dir;
  StringMdbSet set(dir.file("small.db"), "w", 65536);
  const size_t count = 20000;
  for (size_t i = 0; i < count; ++i) ASSERT_TRUE(set.add(numbered(i).c_str()));
  EXPECT_EQ(set.size(), count);
  const size_t grown = set.mapSize();
  EXPECT_GT(grown, 65536u);
  // Doubling only: the size is 64 KiB times a power of two.
  EXPECT_EQ(grown % 65536, 0u);
  EXPECT_EQ((grown / 65536) & (grown / 65536 - 1), 0u);
  for (size_t i = 0; i < count; i += 991) EXPECT_TRUE(set.contains(numbered(i).c_str()));
}

// Refused puts (a key LMDB cannot hold, a write to a read-only set) and files
// that are not LMDB are reported, never taken as success.
TEST(StringMdbSetTest, FailuresThrowMdbFailed) {
  ScratchDir dir;
  const std::string path = dir.file("names.db");
  {
    StringMdbSet set(path, "w", 10485760);
    set.add("kept");
    for (const std::string& bad : {std::string(), std::string(600, 'n')}) {
      testing::internal::CaptureStderr();
      try {
        set.add(bad.c_str());
        ADD_FAILURE() << "no exception for a name of " << bad.size() << " bytes";
      } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "mdb failed");
      }
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_NE(err.find("readdata/ReadNameFilter:"), std::string::npos) << err;
      EXPECT_NE(err.find("mdb_put(txn, dbi, &k, &d, MDB_NODUPDATA): MDB_BAD_VALSIZE"), std::string::npos) << err;
    }
    // A refused name in a list stores none of it.
    testing::internal::CaptureStderr();
    EXPECT_THROW(set.addList({"a", "", "b"}), RuntimeError);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("MDB_BAD_VALSIZE"), std::string::npos);
    EXPECT_EQ(set.size(), 1u);
  }
  StringMdbSet readOnly(path, "r", 10485760);
  testing::internal::CaptureStderr();
  EXPECT_THROW(readOnly.add("other"), RuntimeError);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("mdb_txn_begin(env, NULL, 0, &txn)"), std::string::npos);
  EXPECT_FALSE(readOnly.contains("other"));

  const std::string text = dir.file("text.db");
  spill(text, "r1\nr2\n");
  testing::internal::CaptureStderr();
  EXPECT_THROW(StringMdbSet(text, "r", 10485760), RuntimeError);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("mdb_env_open(env, filename.c_str(), MDB_NOSYNC|flag|MDB_NOSUBDIR|MDB_NOLOCK, 0664): "
                     "MDB_INVALID"),
            std::string::npos)
      << err;

  testing::internal::CaptureStderr();
  EXPECT_THROW(StringMdbSet(dir.file("absent.db"), "r", 10485760), RuntimeError);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
}

}  // namespace
