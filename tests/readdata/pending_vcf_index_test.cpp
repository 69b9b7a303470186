// PendingVcfIndex: the index a writer saves beside a pending VCF takes its
// final name right after the file; without a commit neither is left.
#include "readdata/pending_vcf_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/readdata/scratch_dir.h"

namespace {

TEST(PendingVcfIndex, CommitsAfterTheFileOrLeavesNothing) {
  for (const char* name : {"out.vcf.gz", "out.vcf"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    const std::string target = dir.file(name);
    const std::string index = PendingVcfIndex::indexName(target);
    EXPECT_EQ(index, target + (std::string(name).ends_with(".gz") ? ".tbi" : ".idx"));
    for (bool commit : {false, true}) {
      {
        PendingOutput file(target, ".gz");
        PendingVcfIndex pending("Test", file);
        ASSERT_TRUE(pending.enabled());
        spill(file.path(), "data");
        spill(PendingVcfIndex::indexName(file.path()), "index");
        if (commit) pending.commit();
      }
      EXPECT_EQ(std::filesystem::exists(target), commit);
      EXPECT_EQ(std::filesystem::exists(index), commit);
      if (commit) {
        EXPECT_EQ(slurp(index), "index");
      }
      size_t files = 0;
      for (const auto& entry : std::filesystem::directory_iterator(dir.file(""))) files += entry.is_regular_file();
      EXPECT_EQ(files, commit ? 2u : 0u);
    }
  }
}

TEST(PendingVcfIndex, NoIndexForAFifo) {
  ScratchDir dir;
  const std::string fifo = dir.file("out.vcf.gz");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  PendingOutput file(fifo, ".gz");
  PendingVcfIndex pending("Test", file);
  EXPECT_FALSE(pending.enabled());
  pending.commit();
  EXPECT_FALSE(std::filesystem::exists(fifo + ".tbi"));
}

}  // namespace
