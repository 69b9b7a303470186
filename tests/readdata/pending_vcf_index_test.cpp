// PendingVcfIndex: the index a writer saves beside a pending VCF takes its
// final name right after the file; without a commit neither is left.
#include "readdata/pending_vcf_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/exception.h"
#include "tests/readdata/scratch_dir.h"

namespace {

TEST(PendingVcfIndex, CommitsAfterTheFileOrLeavesNothing) {
  for (const char* name : {"out.vcf.gz", "out.vcf"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    const std::string target = dir.file(name);
    const std::string index = PendingVcfIndex::indexName(target);
    // The suffix follows the target's name: .tbi beside a .gz file, .idx beside plain text.
    EXPECT_EQ(index, target + (std::string(name).ends_with(".gz") ? ".tbi" : ".idx"));
    // The run without a commit goes first, as it expects an empty directory; files left by a
    // committed run would break its count of 0.
    for (bool commit : {false, true}) {
      {
        // The inner block ends both objects before the checks, since what is left behind is
        // settled at the latest by their destructors.
        PendingOutput file(target, ".gz");
        PendingVcfIndex pending("Test", file);
        ASSERT_TRUE(pending.enabled());
        spill(file.path(), "data");
        // The writer derives the index name from the pending path, not from the target; commit
        // moves both files to their final names.
        spill(PendingVcfIndex::indexName(file.path()), "index");
        if (commit) pending.commit();
      }
      EXPECT_EQ(std::filesystem::exists(target), commit);
      EXPECT_EQ(std::filesystem::exists(index), commit);
      if (commit) {
        EXPECT_EQ(slurp(index), "index");
      }
      size_t files = 0;
      // Counting files also catches a temporary one left under a name the test does not know.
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
  // Commit may still be called when no index is enabled; it must not create one beside the FIFO.
  pending.commit();
  EXPECT_FALSE(std::filesystem::exists(fifo + ".tbi"));
}

// An index name that is a device (here through a link) is written through,
// never replaced; a full one fails the commit and leaves no file.
TEST(PendingVcfIndex, AnIndexNamedAsADeviceIsWrittenThrough) {
  for (const char* device : {"/dev/null", "/dev/full"}) {
    SCOPED_TRACE(device);
    // Skips a device that this system lacks or does not let the test write to.
    if (access(device, W_OK) != 0) continue;
    ScratchDir dir;
    const std::string target = dir.file("out.vcf.gz");
    const std::string index = PendingVcfIndex::indexName(target);
    ASSERT_EQ(symlink(device, index.c_str()), 0);
    const bool full = std::string(device) == "/dev/full";
    {
      PendingOutput file(target, ".gz");
      PendingVcfIndex pending("Test", file);
      ASSERT_TRUE(pending.enabled());
      spill(file.path(), "data");
      spill(PendingVcfIndex::indexName(file.path()), "index");
      if (full) {
        try {
          pending.commit();
          ADD_FAILURE() << "an index written into a full device";
        } catch (const RuntimeError& e) {
          EXPECT_EQ(std::string(e.what()),
                    "Error: Test: Failed to write to file " + index + ": No space left on device\n");
        }
      } else {
        pending.commit();
      }
    }
    EXPECT_TRUE(std::filesystem::is_symlink(index));
    EXPECT_TRUE(std::filesystem::is_character_file(device));
    // A failed index must take the VCF with it, so that no file is left without its index.
    EXPECT_EQ(std::filesystem::exists(target), !full);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file(""))) files += entry.is_regular_file();
    // is_regular_file follows the link to the device, so the index is not counted and 1 stands for
    // the VCF alone.
    EXPECT_EQ(files, full ? 0u : 1u);
  }
}

}  // namespace
