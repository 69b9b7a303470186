// Every committed CRAM fixture (hts-specs, htsjdk 2.1 and 3.0, htslib,
// nucleus, samtools-written): our header text is samtools', and every
// container's blocks decompress to their stored sizes up to a clean end.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_test_util.h"
#include "readdata/cram/cram_walk.h"
#include "readdata/scratch_dir.h"
#include "test_paths.h"

namespace {

// Opens the CRAM fixtures in the test data directory and walks their containers to the end. Where
// samtools is installed, commandOutput captures its header dump for comparison with the header
// text read here. It returns an empty string if the pipe cannot be opened.
std::string commandOutput(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

TEST(CramCorpus, FixturesMatchSamtoolsAndWalkToACleanEnd) {
  const bool samtools = onPath("samtools");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QV_TEST_DATA)) {
    const std::string path = entry.path().string();
    if (entry.path().extension() != ".cram" || path.find("0000_empty_noeof") != std::string::npos) continue;
    ++files;
    CramFd* fd = cram_open_file(path.c_str(), "rb");
    ASSERT_NE(fd, nullptr) << path;
    const std::string text(sam_hdr_text(fd->header), static_cast<size_t>(sam_hdr_text_length(fd->header)));
    if (samtools) {
      // Without --no-PG, samtools would add a @PG line for this very command and the texts would
      // differ.
      EXPECT_EQ(text, commandOutput("samtools view -H --no-PG '" + path + "'")) << path;
    }
    WalkResult r = walkCram(fd);
    EXPECT_EQ(r.error, "") << path;
    EXPECT_EQ(r.eofState, 1) << path;
    EXPECT_GE(r.containers.size(), 1u) << path;
    EXPECT_EQ(cram_close_file(fd), 0);
  }
  // Guards against a nearly empty data directory, where the loop would pass with little checked.
  // The skip comes last so the walks have already run.
  EXPECT_GT(files, 30);
  if (!samtools) GTEST_SKIP() << "samtools not on the path: headers were not compared";
}

}  // namespace
