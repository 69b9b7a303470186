// The read-name filter run through the real driver with the ReadWriter algo,
// checked against samtools view -N on the same names.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/scratch_dir.h"
#include "readdata/string_mdb_set.h"
#include "test_paths.h"

namespace {

const std::string kDriver = QV_BUILD_DIR + "/driver";
const std::string kInput = QV_TESTS_DIR + "/readdata/data/two_groups.bam";

// Standard output of a shell command.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(pipe), 0) << cmd;
  return out;
}

// name, flag, contig, position of every record, sorted.
std::string records(const std::string& samtoolsArgs) {
  return capture("samtools view " + samtoolsArgs + " | cut -f1-4 | LC_ALL=C sort");
}

class ReadNameFilterRun : public testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("samtools")) GTEST_SKIP() << "samtools not on PATH";
    if (!std::filesystem::exists(kDriver)) GTEST_SKIP() << "driver not built";
    // Every third distinct name, placed and unplaced reads alike.
    names_ = dir_.file("n.txt");
    const std::string list = capture("samtools view " + kInput + " | cut -f1 | LC_ALL=C sort -u | awk 'NR % 3 == 0'");
    spill(names_, "# picked names\n" + list);
    std::istringstream in(list);
    std::vector<std::string> picked;
    for (std::string line; std::getline(in, line);) picked.push_back(line);
    ASSERT_GT(picked.size(), 100u);
    db_ = dir_.file("n.db");
    StringMdbSet(db_, "w", 10485760).addList(picked);
  }

  // Runs the driver with the filter text; the output BAM's path.
  std::string runFilter(const std::string& filter, const std::string& out, int threads) {
    const std::string bam = dir_.file(out);
    const std::string cmd = kDriver + " -t " + std::to_string(threads) + " -i " + kInput + " --temp_dir " +
                            dir_.file("") + " --read_filter '" + filter + "' --algo ReadWriter " + bam +
                            " 2>" + dir_.file(out + ".log");
    EXPECT_EQ(run(cmd), 0) << cmd << "\n" << slurp(dir_.file(out + ".log"));
    EXPECT_EQ(run("samtools quickcheck " + bam), 0);
    return bam;
  }

  ScratchDir dir_;
  std::string names_;
  std::string db_;
};

TEST_F(ReadNameFilterRun, MatchesSamtoolsForTextAndDbNames) {
  const std::string named = records("-N " + names_ + " " + kInput);
  const std::string others = records("-b -N " + names_ + " -U " + dir_.file("others.bam") + " -o /dev/null " + kInput +
                                     " && samtools view " + dir_.file("others.bam"));
  ASSERT_FALSE(named.empty());
  ASSERT_FALSE(others.empty());
  const std::string namedCount = capture("samtools view -c -N " + names_ + " " + kInput);

  int round = 0;
  for (const std::string& file : {names_, db_}) {
    for (int threads : {1, 2}) {
      const std::string tag = std::to_string(round++);
      SCOPED_TRACE(file + " threads " + std::to_string(threads));
      const std::string included = runFilter("ReadNameFilter,read_name_file=" + file, "in" + tag + ".bam", threads);
      // The text list on one thread: samtools counts the same records (a
      // driver start costs a quarter second under the sanitizers, so this
      // run serves both checks).
      if (file == names_ && threads == 1) {
        EXPECT_EQ(namedCount, capture("samtools view -c " + included));
      }
      EXPECT_EQ(records(included), named);
      EXPECT_EQ(records(runFilter("ReadNameFilter,read_name_file=" + file + ",exclude=true", "ex" + tag + ".bam",
                                  threads)),
                others);
      const std::string marked =
          runFilter("ReadNameFilter,read_name_file=" + file + ",exclude=true,mark_dup=1", "md" + tag + ".bam", threads);
      // The input has no duplicates: exactly the named reads carry 0x400.
      EXPECT_EQ(records("-f 0x400 " + marked + " | awk -v OFS='\\t' '{$2 = $2 - 1024; print}'"), named);
      EXPECT_EQ(records("-F 0x400 " + marked), others);
    }
  }
}

}  // namespace
