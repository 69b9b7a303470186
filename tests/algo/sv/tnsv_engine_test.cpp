// TNsv's engine over real reads, stepped the way the walker steps it: the
// step regions tile a shard whatever the step or the shard cuts, an empty
// first region writes nothing, and the evidence paths of init.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "algo/sv/tnsv.h"
#include "readdata/fa_handle.h"
#include "readdata/read_cache.h"
#include "readdata/scratch_dir.h"
#include "test_paths.h"
#include "tests/algo/algo_build_util.h"

namespace {

const std::string kData = QV_TESTS_DIR + "/e2e/data";

class TnsvEngine : public testing::Test {
 protected:
  TnsvEngine() {
    std::filesystem::create_directory(dir_.file("job"));
    ctx_.tempDir = dir_.file("job");
    inputs_.open(ctx_, &reference_, {kData + "/sv/tumor.bam", kData + "/sv/normal.bam"});
    words_ = {"TNsv", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", dir_.file("out")};
    std::vector<char*> argv;
    for (std::string& w : words_) argv.push_back(w.data());
    optind = 0;
    testing::internal::CaptureStderr();
    algo_ = std::make_unique<TNsv>(&ctx_, static_cast<int>(argv.size()), argv.data());
    testing::internal::GetCapturedStderr();
  }

  struct Parts {
    std::vector<std::string> data, mate;
    std::vector<uint32_t> windowStarts;
  };
  // One shard of contig stepped by step as the walker steps it (fresh reads);
  // the lines of its parts, sorted, and the window start after each step.
  Parts shard(const char* contig, uint32_t length, uint32_t start, uint32_t end, uint32_t step) {
    inputs_.open(ctx_, &reference_, {kData + "/sv/tumor.bam", kData + "/sv/normal.bam"});
    const Contig whole{contig, 0, length};
    ctx_.shard = Shard{contig, start, end, 0, 7, nullptr};
    ctx_.currentContig = &whole;
    std::unique_ptr<Algo::Engine> engine(algo_->createEngine(&ctx_));
    ctx_.readCache->setContig(contig);
    engine->start();
    EXPECT_EQ(engine->windowStart(), start > 150 ? start - 150 : 0);
    EXPECT_EQ(engine->windowEnd(), std::min(end + 150, length));
    uint32_t low = engine->windowStart();
    const uint32_t high = engine->windowEnd();
    Parts out;
    for (uint32_t pos = start; pos < end; pos += step) {
      const uint32_t stepEnd = std::min(pos + step, end);
      const uint32_t needEnd = stepEnd + (high > end ? high - end : 0);
      if (low < needEnd) ctx_.readCache->moveWindow(low, needEnd);
      engine->process(pos, stepEnd);
      low = engine->windowStart();
      out.windowStarts.push_back(low);
    }
    std::unique_ptr<TNsv::Result> result(static_cast<TNsv::Result*>(engine->end()));
    for (auto [path, lines] : {std::pair{result->dataPart, &out.data}, std::pair{result->matePart, &out.mate}}) {
      EXPECT_EQ(std::filesystem::path(path).parent_path(), dir_.file("job"));
      *lines = linesOf(slurp(path));
      std::sort(lines->begin(), lines->end());
    }
    algo_->merge(ctx_.shard, result.release());  // without sorters: the parts are deleted
    EXPECT_TRUE(std::filesystem::is_empty(dir_.file("job")));
    return out;
  }
  static std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(text.substr(at, nl - at));
    return out;
  }

  ScratchDir dir_;
  FAHandle reference_{(kData + "/sv/ref.fa").c_str()};
  AlgoTestInputs inputs_;
  AlgoContext ctx_;
  std::vector<std::string> words_;
  std::unique_ptr<TNsv> algo_;
};

// Steps of 1000, 300 and 160 bases give the shard's lines; a step within 150
// bases of the shard start has an empty region.
TEST_F(TnsvEngine, StepRegionsTileTheShard) {
  const Parts whole = shard("w20", 30000, 0, 30000, 30000);
  ASSERT_FALSE(whole.data.empty());
  ASSERT_FALSE(whole.mate.empty());
  for (uint32_t step : {1000u, 300u, 160u}) {
    const Parts stepped = shard("w20", 30000, 0, 30000, step);
    EXPECT_EQ(stepped.data, whole.data) << step;
    EXPECT_EQ(stepped.mate, whole.mate) << step;
    EXPECT_EQ(stepped.windowStarts.front(), step > 300 ? step - 300 : 0) << step;
  }
  // Shards cut at 9700 and 26410 (next to junctions) together give the same,
  // also with steps shorter than the 150-base margin.
  for (uint32_t step : {1000u, 100u}) {
    Parts cut;
    for (auto [from, to] : {std::pair{0u, 9700u}, std::pair{9700u, 26410u}, std::pair{26410u, 30000u}}) {
      const Parts p = shard("w20", 30000, from, to, step);
      cut.data.insert(cut.data.end(), p.data.begin(), p.data.end());
      cut.mate.insert(cut.mate.end(), p.mate.begin(), p.mate.end());
    }
    std::sort(cut.data.begin(), cut.data.end());
    std::sort(cut.mate.begin(), cut.mate.end());
    EXPECT_EQ(cut.data, whole.data) << step;
    EXPECT_EQ(cut.mate, whole.mate) << step;
  }
  // A first step ending 100 bases into the shard writes nothing.
  const Parts first = shard("w20", 30000, 5000, 5100, 100);
  EXPECT_TRUE(first.data.empty());
  EXPECT_TRUE(first.mate.empty());
}

// init: evidence paths as given, else unique names in the job directory
// with a warning; finish writes both (a header only when nothing was merged)
// and, standalone, removes those of the names init made with their indexes.
TEST_F(TnsvEngine, InitPathsAndEmptyFinish) {
  testing::internal::CaptureStderr();
  algo_->init();
  std::string warned = testing::internal::GetCapturedStderr();
  EXPECT_NE(warned.find("TNsv: without --data_tmp_output and --mate_tmp_output the evidence is written to temporary "
                        "files, removed at the end of the run"),
            std::string::npos)
      << warned;
  for (const std::string* path : {&algo_->dataPath(), &algo_->matePath()})
    EXPECT_EQ(std::filesystem::path(*path).parent_path(), dir_.file("job"));
  EXPECT_EQ(std::filesystem::path(algo_->dataPath()).filename().string().substr(0, 9), "out.data_");
  EXPECT_EQ(std::filesystem::path(algo_->matePath()).filename().string().substr(0, 8), "out.mat_");
  EXPECT_TRUE(algo_->dataPath().ends_with(".vcf.gz"));
  algo_->finish();
  EXPECT_TRUE(std::filesystem::is_empty(dir_.file("job")));

  std::vector<std::string> words = {"TNsv", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL",
                                    "--data_tmp_output", dir_.file("d.vcf.gz"), dir_.file("out")};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  optind = 0;
  testing::internal::CaptureStderr();
  TNsv named(&ctx_, static_cast<int>(argv.size()), argv.data());
  named.init();
  warned = testing::internal::GetCapturedStderr();
  EXPECT_NE(warned.find("TNsv: without --mate_tmp_output the evidence"), std::string::npos) << warned;
  EXPECT_EQ(named.dataPath(), dir_.file("d.vcf.gz"));
  named.finish();
  EXPECT_TRUE(std::filesystem::exists(named.dataPath() + ".tbi"));
  EXPECT_GT(std::filesystem::file_size(named.dataPath()), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.file("job")));
}

}  // namespace
