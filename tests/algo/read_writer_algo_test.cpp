/*
 * Drives the ReadWriter algorithm from option words to the point where it would open its output.
 * Faults in the words themselves must show while the object is built, whereas an unusable output
 * name or an input without header shows only in init(). Further tests pin the usage text and the
 * command line that gets recorded, which differs between whole and sharded runs. No test here gets
 * as far as writing reads.
 */
#include "algo/read_writer_algo.h"

#include <gtest/gtest.h>
#include <getopt.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/algo_builder.h"
#include "tests/algo/algo_build_util.h"
#include "base/exception.h"
#include "readdata/read_cache.h"

namespace {

TEST(ReadWriterAlgo, UsageIsExact) {
  AlgoContext ctx;
  // Help mode makes construction itself print the usage, so stderr has to be captured before
  // buildAlgo runs.
  ctx.mode = kModeHelp;
  testing::internal::CaptureStderr();
  auto algo = buildAlgo(&ctx, {"ReadWriter"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Usage for ReadWriter:\n"
            "  driver -i input.bam [driver_options] \\\n"
            "         --algo ReadWriter [algo_options] output.bam\n"
            "\n"
            "Options for ReadWriter:\n"
            "      --bam_compression BAM compression: 0-9, 0-faster, 9-better (default: 6)\n"
            "      --cram_write_options\n"
            "                        CRAM output options\n"
            "      --output_flag_filter\n"
            "                        Output only reads whole flag bits in MASK match one\n"
            "                        listed value: MASK:V1[,V2,V3 ...].\n"
            "                        Ref to \"driver --help read_flag_bits\" for read flag descr\n"
            "      --output_mapq_filter\n"
            "                        Filter output by mapq using min_map_qual/max_map_qual\n");
  // Help mode still returns a usable object, and the supported modes are a bit mask indexed by
  // mode number.
  EXPECT_TRUE(algo->supportedModes() & (1u << kModeHelp));
}

TEST(ReadWriterAlgo, BadArgumentsAreOptionErrors) {
  ReadCache cache;
  AlgoContext ctx;
  ctx.readCache = &cache;
  struct Case {
    std::vector<std::string> words;
    const char* error;
  } cases[] = {
      {{"ReadWriter"}, "ReadWriter: missing output file"},
      {{"ReadWriter", "a.bam", "b.bam"}, "ReadWriter: extra argument after output"},
      {{"ReadWriter", "--bogus", "a.bam"}, "ReadWriter: unknown option"},
      {{"ReadWriter", "--output_flag_filter", "2:3", "a.bam"}, "ReadWriter: invalid output_flag_filter 2:3"},
      {{"ReadWriter", "--output_flag_filter", "0x400", "a.bam"}, "ReadWriter: invalid output_flag_filter 0x400"},
      {{"ReadWriter", "--output_mapq_filter", "max_map_qual=256", "a.bam"},
       "ReadWriter: invalid output_mapq_filter max_map_qual=256"},
      {{"ReadWriter", "--output_mapq_filter", "min_map_qual=20", "--output_flag_filter", "bad", "a.bam"},
       "ReadWriter: invalid output_flag_filter bad"},
  };
  // In 2:3 the value 3 has a bit outside the mask 2, so no flag could ever match it; 0x400 lacks
  // the colon and value; 256 is above the largest 8-bit mapping quality. The last case shows that
  // a good filter before a bad one does not hide the error.
  for (Case& c : cases) EXPECT_EQ(algoConstructionError(&ctx, c.words), c.error);
  // Without a read cache in the context, construction already fails; only the start of the message
  // is compared here.
  AlgoContext noInput;
  EXPECT_NE(algoConstructionError(&noInput, {"ReadWriter", "a.bam"}).find("ReadWriter: Missing bam input"),
            std::string::npos);
}

TEST(ReadWriterAlgo, InitRefusesBadOutputs) {
  ReadCache cache;
  AlgoContext ctx;
  ctx.readCache = &cache;
  struct Case {
    std::vector<std::string> words;
    const char* error;
  } cases[] = {
      {{"ReadWriter", "-"},
       "Error: ReadWriter: Don't support using \"-\" as output file name; give a file name, or /dev/stdout"},
      {{"ReadWriter", "out.bam"}, "ReadWriter: missing bam input"},  // an input cache without header
  };
  for (Case& c : cases) {
    // Construction has to succeed for these words, so that the error can come from init() alone.
    auto algo = buildAlgo(&ctx, c.words);
    try {
      algo->init();
      // Reached only if init() returns normally, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << c.error;
    } catch (const InvalidArgument& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(ReadWriterAlgo, RecordedCommandLine) {
  char name[] = "ReadWriter", opt[] = "--bam_compression", level[] = "1", out[] = "out.bam";
  char* argv[] = {name, opt, level, out};
  struct Case {
    const char* driver;
    const char* recorded;
  } cases[] = {
      {"driver -r ref.fa -i in.bam", "driver -r ref.fa -i in.bam --algo ReadWriter --bam_compression 1 out.bam"},
      {"driver -r ref.fa --shard chr1 -i in.bam",
       "driver -r ref.fa -i in.bam --algo ReadWriter --bam_compression 1 QUORVALE_SHARDED_BAM_OUTPUT"},
      {"driver --shard  chr1:1-10  --shard NO_COOR -i in.bam",
       "driver -i in.bam --algo ReadWriter --bam_compression 1 QUORVALE_SHARDED_BAM_OUTPUT"},
  };
  // Each --shard goes together with its value, and the spaces around it collapse to one. A single
  // --shard is enough to replace the output name by a fixed placeholder, so that the recorded line
  // is the same for every shard.
  for (const Case& c : cases) EXPECT_EQ(ReadWriterAlgo::shardedCommandLine(c.driver, 4, argv), c.recorded);

  ReadCache cache;
  AlgoContext ctx;
  ctx.readCache = &cache;
  ctx.commandLine = "driver -i in.bam";
  auto algo = buildAlgo(&ctx, {"ReadWriter", "--output_format", "BAM", "x.cram"});
  // The cast is unchecked and holds because the first word names this algorithm.
  auto* rw = static_cast<ReadWriterAlgo*>(algo.get());
  // Without --shard the words are recorded as given, and the explicit format BAM leaves the name
  // x.cram alone.
  EXPECT_EQ(rw->commandLine(), "driver -i in.bam --algo ReadWriter --output_format BAM x.cram");
  EXPECT_EQ(rw->outputFile(), "x.cram");
  EXPECT_TRUE(rw->supportedModes() & (1u << kModeShardedTraversal));
  EXPECT_FALSE(rw->ignoreNoCoor());
}

}  // namespace
