#include "readdata/read_name_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/read/read_test_util.h"
#include "readdata/scratch_dir.h"
#include "readdata/string_mdb_set.h"

namespace {

std::unique_ptr<ReadFilter> makeFilter(const std::string& text) {
  return std::unique_ptr<ReadFilter>(createReadFilter(text.c_str()));
}

// "k" kept as is, "d" dropped, "m" replaced by a copy marked as duplicate.
char outcome(ReadFilter& filter, const char* name) {
  RecordSpec spec;
  spec.name = name;
  spec.flag = 0x1 | 0x40;
  spec.aux = zTag("RG", "grp1");
  std::unique_ptr<BAMRead> read = makeRead(spec);
  read->inputIndex = 3;
  Read* out = filter.apply(read.get());
  if (out == read.get()) return 'k';
  if (!out) return 'd';
  std::unique_ptr<Read> marked(out);
  EXPECT_STREQ(marked->name, name);
  EXPECT_EQ(marked->flag, 0x1 | 0x40 | 0x400);
  EXPECT_EQ(read->flag, 0x1 | 0x40) << "the input read must not change";
  EXPECT_EQ(marked->inputIndex, 3);
  EXPECT_EQ(marked->pos, read->pos);
  EXPECT_EQ(marked->end, read->end);
  EXPECT_EQ(marked->cigarString(), read->cigarString());
  auto* bam = dynamic_cast<BAMRead*>(marked.get());
  EXPECT_NE(bam, nullptr);
  if (bam) {
    EXPECT_NE(bam1_aux_get(&bam->record(), "RG"), nullptr) << "tags are kept";
  }
  return 'm';
}

std::string outcomes(ReadFilter& filter, const std::vector<const char*>& names) {
  std::string result;
  for (const char* name : names) result += outcome(filter, name);
  return result;
}

struct Case {
  const char* options;
  const char* expected;  // outcome of r1 r2 a b c
};

TEST(ReadNameFilterTest, InlineNamesKeepDropOrMark) {
  const Case cases[] = {
      {"read_name=r1|r2", "kkddd"},
      {"read_name=r1,exclude=true", "dkkkk"},
      {"read_name=r1,exclude=TRUE,mark_dup=1", "mkkkk"},
      {"read_name=a;read_name=b,exclude=true", "ddkdd"},
      // "include" is visited after "exclude" and decides.
      {"read_name=a,include=false,exclude=false", "kkdkk"},
      {"read_name=a,include=True,exclude=true", "ddkdd"},
      // mark_dup holds for the whole filter, whatever group names it.
      {"read_name=a,exclude=true;read_name=r1|a|c,mark_dup", "kdmdk"},
      {"read_name=r1|r2,exclude=true;read_name=r2|b,mark_dup=0", "mmdkd"},
  };
  for (const Case& c : cases) {
    auto filter = makeFilter(std::string("ReadNameFilter,") + c.options);
    ASSERT_TRUE(filter) << c.options;
    EXPECT_EQ(outcomes(*filter, {"r1", "r2", "a", "b", "c"}), c.expected) << c.options;
  }
  auto none = makeFilter("ReadNameFilter");
  ASSERT_TRUE(none);
  EXPECT_EQ(outcomes(*none, {"r1", "c"}), "kk");
}

TEST(ReadNameFilterTest, TextNamesOfOneListShareOneSet) {
  ScratchDir dir;
  spill(dir.file("n.txt"), "b\n");
  auto filter = makeFilter("ReadNameFilter,read_name=a;read_name_file=" + dir.file("n.txt") +
                           ";read_name=c,exclude=true;read_name=r1,include=false");
  ASSERT_TRUE(filter);
  auto& names = dynamic_cast<ReadNameFilter&>(*filter);
  ASSERT_EQ(names.includeSets().size(), 1u);
  ASSERT_EQ(names.excludeSets().size(), 1u);
  EXPECT_EQ(names.includeSets()[0]->size(), 2u);
  EXPECT_EQ(names.excludeSets()[0]->size(), 2u);
  EXPECT_EQ(outcomes(*filter, {"r1", "r2", "a", "b", "c"}), "ddkkd");
}

// The same names from a text file and from an LMDB file give the same
// results, in every form; clones share the sets.
TEST(ReadNameFilterTest, TextAndDbNameFilesAgree) {
  ScratchDir dir;
  const std::string text = dir.file("n.txt");
  const std::string db = dir.file("n.db");
  spill(text, "# kept reads\n r2\t\nb\n");
  {
    StringMdbSet set(db, "w", 10485760);
    set.addList({"r2", "b"});
  }
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"", "dkdkd"}, {",exclude=true", "kdkdk"}, {",exclude=true,mark_dup=1", "kmkmk"}};
  for (const std::string& file : {text, db, text + "|" + db}) {
    for (const auto& [form, expected] : forms) {
      auto filter = makeFilter("ReadNameFilter,read_name_file=" + file + form);
      ASSERT_TRUE(filter) << file << form;
      EXPECT_EQ(outcomes(*filter, {"r1", "r2", "a", "b", "c"}), expected) << file << form;
      std::unique_ptr<ReadFilter> clone(filter->clone(nullptr));
      EXPECT_EQ(outcomes(*clone, {"r1", "r2", "a", "b", "c"}), expected) << "clone " << file << form;
      // A clone leaves the sets to the filter that made them.
      clone.reset();
      EXPECT_EQ(outcomes(*filter, {"r1", "r2", "a", "b", "c"}), expected) << file << form;
    }
  }
}

TEST(ReadNameFilterTest, BadOptionsFailWithMessage) {
  ScratchDir dir;
  spill(dir.file("n.txt"), "a\n");
  const std::string missing = dir.file("missing.txt");
  const std::pair<std::string, std::string> cases[] = {
      {"read_name=", "Error: ReadNameFilter: Empty read_name param\n"},
      {"read_name_file=", "Error: ReadNameFilter: Empty read_name_file param\n"},
      {"read_name_file=" + missing + "|" + dir.file("n.txt"),
       "Error: ReadNameFilter: Failed to open file " + missing + ", No such file or directory\n"},
      {"read_name=a,include=maybe", "Error: ReadNameFilter: Invalid include value maybe\n"},
      {"read_name=a,exclude=1", "Error: ReadNameFilter: Invalid exclude value 1\n"},
      {"read_name=a,names=b", "Error: ReadNameFilter: Unknown option names\n"},
      // An error in one group fails the filter even when another parses.
      {"read_name=a;read_name=", "Error: ReadNameFilter: Empty read_name param\n"},
  };
  for (const auto& [options, message] : cases) {
    testing::internal::CaptureStderr();
    auto filter = makeFilter("ReadNameFilter," + options);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(filter) << options;
    EXPECT_NE(err.find(message), std::string::npos) << options << "\n" << err;
  }
}

TEST(ReadNameFilterTest, DbThatIsNotLmdbThrowsMdbFailed) {
  ScratchDir dir;
  const std::string fake = dir.file("names.db");
  spill(fake, "r1\nr2\n");
  for (const std::string& file : {fake, dir.file("absent.db")}) {
    testing::internal::CaptureStderr();
    try {
      makeFilter("ReadNameFilter,read_name=a;read_name_file=" + file + ",exclude=true");
      ADD_FAILURE() << "no exception for " << file;
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), "mdb failed");
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("readdata/ReadNameFilter:", 0), 0u) << err;
    EXPECT_NE(err.find("mdb_env_open("), std::string::npos) << err;
  }
}

TEST(ReadNameFilterTest, RegisteredAsInternal) {
  ReadFilterBuilder* builder = findReadFilterBuilder("ReadNameFilter");
  ASSERT_NE(builder, nullptr);
  EXPECT_FALSE(builder->isPublic());
  testing::internal::CaptureStderr();
  builder->printHelp("ReadNameFilter");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
