// CNV's option table and constructor checks: every range text, the order of
// the checks, the modes with their output names and the parameter print.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/algo_build_util.h"
#include "algo/copynumber/cnv.h"
#include "algo/copynumber/cnv_debug.h"
#include "readdata/fa_handle.h"
#include "readdata/read_cache.h"
#include "test_paths.h"

namespace {

// Supplies what the constructor checks look at: a reference, a read cache and a command line. The
// context holds plain pointers to members of the fixture, and a test can set one to null to act
// out a missing input. GoogleTest makes a new fixture for each test, so such changes don't carry
// over.
class CnvOptions : public testing::Test {
 protected:
  void SetUp() override {
    reference_ = std::make_unique<FAHandle>((QV_TEST_DATA + "/ref.fa").c_str());
    ctx_.reference = reference_.get();
    ctx_.readCache = &cache_;
    ctx_.commandLine = "driver -r ref.fa";
  }
  // The construction error of CNV with these words, "" when none.
  std::string error(std::vector<std::string> words) {
    // The algo name has to be the first word; adding it here lets the cases list options only.
    words.insert(words.begin(), "CNV");
    return algoConstructionError(&ctx_, std::move(words));
  }
  // Builds a CNV that is expected to succeed and discards whatever it prints to stderr. The
  // static_cast is valid only because the first word is CNV. Ownership moves from the base pointer
  // to the returned one, and a null result stays null for the caller to check.
  std::unique_ptr<CNV> build(std::vector<std::string> words) {
    words.insert(words.begin(), "CNV");
    testing::internal::CaptureStderr();
    auto algo = buildAlgo(&ctx_, std::move(words));
    testing::internal::GetCapturedStderr();
    return std::unique_ptr<CNV>(static_cast<CNV*>(algo.release()));
  }
  std::unique_ptr<FAHandle> reference_;
  ReadCache cache_;
  AlgoContext ctx_;
};

TEST_F(CnvOptions, RangesAndChecksInOrder) {
  const std::string bed = QV_TEST_DATA + "/five.bed";
  // A set of words that constructs without a target file or a panel of normals, so that an error
  // in a case comes from the words added to it.
  const std::vector<std::string> ok = {"--coverage", "cov.tsv", "--create_coverage", "out"};
  auto with = [&](std::vector<std::string> extra) {
    // The extra words go in front because the base words end in the positional output name:
    // {"--kmax", "50"} becomes --kmax 50 --coverage cov.tsv --create_coverage out.
    extra.insert(extra.end(), ok.begin(), ok.end());
    return extra;
  };
  // An empty error means that the construction must succeed. Messages are compared whole, so the
  // final newline that some of them carry is part of the expectation.
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // Values sit on both sides of the limits. For --target_min_split, -1 passes, -2 fails the range
  // check, and 0 and 9 pass that check but fail the later size check. With the default nmin, kmax
  // 49 (4 * 49 = 196) passes and 50 (200) fails, because nmin must be strictly larger. The kmax of
  // 2147483647 needs a product wider than 32 bits: wrapped to 32 bits, 4 * kmax would be -4 and
  // the check would pass.
  const Case cases[] = {
      {with({"--target_min_split", "-1"}), ""},
      {with({"--target_min_split", "10"}), ""},
      {with({"--target_min_split", "9"}), "CNV: Split size is too small to be feasible for CNV."},
      {with({"--target_min_split", "0"}), "CNV: Split size is too small to be feasible for CNV."},
      {with({"--target_min_split", "-2"}), "Error: CNV: target_min_split value -2 is not an integer >= -1.\n"},
      {with({"--target_min_split", "abc"}), "Error: CNV: Invalid target_min_split value abc.\n"},
      {with({"--target_padding", "-1"}), "Error: CNV: target_padding value -1 is not an integer >= 0.\n"},
      {with({"--kmax", "50"}), "CNV: nmin should be larger than 4 * kmax."},
      {with({"--kmax", "49"}), ""},
      {with({"--kmax", "2147483647", "--nmin", "2147483647"}), "CNV: nmin should be larger than 4 * kmax."},
      {with({"--kmax", "0"}), "Error: CNV: kmax value 0 is not an integer >= 1.\n"},
      {with({"--nmin", "9999999999"}), "Error: CNV: nmin value 9999999999 is out of range.\n"},
      {with({"--alpha", "1.5"}), "Error: CNV: alpha value 1.5 is out of range [0.000000, 1.000000].\n"},
      {with({"--alpha", "x"}), "Error: CNV: Invalid alpha value x.\n"},
      {with({"--trim", "0.5"}), "Error: CNV: trim value 0.5 is out of range [0.000000, 0.490000].\n"},
      {with({"--trim", "0.49"}), ""},
      {with({"--undo_prune", "1e999"}), "Error: CNV: undo_prune value 1e999 is out of range.\n"},
      {with({"--min_target_per_segment", "6"}),
       "Error: CNV: min_target_per_segment value 6 is out of range [2, 5].\n"},
      {with({"--truncate_percentile", "49.5"}),
       "Error: CNV: truncate_percentile value 49.5 is out of range [0.000000, 49.000000].\n"},
      {with({"--min_median_target_percentile", "101"}),
       "Error: CNV: min_median_target_percentile value 101 is out of range [0.000000, 100.000000].\n"},
      {with({"--outlier_median_sample_percentile", "51"}),
       "Error: CNV: outlier_median_sample_percentile value 51 is out of range [0.000000, 50.000000].\n"},
      {with({"--nperm", "99"}), "Error: CNV: nperm value 99 is not an integer >= 100.\n"},
      {with({"--undo_SD", "0"}), "Error: CNV: undo_SD value 0 is not an integer >= 1.\n"},
      {with({"--undo_splits", "none"}), "CNV: undoSplits option can only be 'prune' or 'sdundo'."},
      {with({"--undo_splits", "Prune"}), "CNV: undoSplits option can only be 'prune' or 'sdundo'."},
      {with({"--undo_splits", "prune"}), ""},
      {with({"--undo_splits", "sdundo"}), ""},
      {with({"--read_flag_mask", "bogus"}), "Error: read_flag_mask: Invalid value \"bogus\"\n"},
      {with({"--bogus"}), "CNV: invalid option"},
      {{"--create_coverage", "--coverage", "c", "out", "--kmax"}, "CNV: invalid option"},
      // Check order: nmin before split size before the option conflicts.
      {with({"--kmax", "50", "--target_min_split", "5"}), "CNV: nmin should be larger than 4 * kmax."},
      {{"--target_min_split", "5", "--coverage", "c", "--target", bed, "out"},
       "CNV: Split size is too small to be feasible for CNV."},
      {{"--coverage", "c", "--pon", "p", "--target", bed, "out"},
       "CNV: No need to specify --target when coverage file is specified."},
      {{"--pon", "p", "--target", bed, "out"},
       "CNV: No need to specify --target when Panel of Normal (PoN) file is specified."},
      {{"--create_coverage", "out"}, "CNV: missing target file."},
      {{"--target", bed, "--create_coverage"}, "CNV: missing output file"},
      {{"--target", bed, "--create_coverage", "a", "b"}, "CNV: extra argument after output"},
      {{"--create_pon", "--pon", "p", "out"},
       "CNV: You should not define input Panel of Normals(PoN) file to create PoN."},
      {{"--create_pon", "--create_coverage", "--pon", "", "--target", bed, "out"}, ""},
      {{"--target", bed, "out"},
       "CNV: You need to define the file of Panel of Normals to run CNV, or use --create_pon option to create "
       "Panel of Normals."},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += w + " ";
    // Puts the joined words into the failure message, since the loop runs every case through the
    // same assertion.
    SCOPED_TRACE(line);
    EXPECT_EQ(error(c.words), c.error);
  }
}

TEST_F(CnvOptions, ReferenceReadsAndTargetFile) {
  const std::string bed = QV_TEST_DATA + "/five.bed";
  // A null read cache stands for a run without BAM input. Counting then has no source, but
  // converting an existing coverage table still works, as the second check shows.
  ctx_.readCache = nullptr;
  EXPECT_EQ(error({"--target", bed, "--create_coverage", "out"}),
            "CNV: You need to specify either the input BAM file(s) or input target weight file (use --coverage "
            "algo option).");
  EXPECT_EQ(error({"--coverage", "c", "--create_coverage", "out"}), "");
  ctx_.reference = nullptr;
  EXPECT_EQ(error({"--coverage", "c", "--create_coverage", "out"}), "CNV: missing reference")
      << "even when only converting a table";
  // The reference is put back so that its check doesn't hide the next one. The read cache is still
  // null, so getting the load error instead of the one about BAM files shows that the target file
  // is loaded before the reads are checked.
  ctx_.reference = reference_.get();
  const std::string missing = QV_TEST_DATA + "/absent.bed";
  EXPECT_EQ(error({"--target", missing, "--create_coverage", "out"}),
            "Error: CNV: Failed to load target file " + missing + "\n");
}

TEST_F(CnvOptions, ModesAndOutputNames) {
  const std::string bed = QV_TEST_DATA + "/five.bed";
  struct Case {
    std::vector<std::string> words;
    const char* table;
  };
  // The table gets the output name itself whenever --create_coverage is given, also together with
  // --create_pon or --pon. In the other modes the output name belongs to another result, and the
  // table gets the suffix .targetWeights.
  const Case cases[] = {
      {{"--target", bed, "--create_pon", "out"}, "out.targetWeights"},
      {{"--target", bed, "--create_pon", "--create_coverage", "out"}, "out"},
      {{"--target", bed, "--create_coverage", "out"}, "out"},
      {{"--coverage", "c", "--pon", "p.h5", "--create_coverage", "out"}, "out"},
      {{"--pon", "p.h5", "out"}, "out.targetWeights"},
  };
  for (const Case& c : cases) {
    auto cnv = build(c.words);
    ASSERT_TRUE(cnv);
    EXPECT_EQ(cnv->coverageTablePath(), c.table);
  }
  auto cnv = build({"--coverage", "c", "--create_coverage", "--read_flag_mask", "drop=SECONDARY,pass=DUP", "out"});
  // In SAM flags 0x100 marks a secondary alignment and 0x400 a duplicate. A drop= entry sets its
  // bit in the default mask and a pass= entry clears its bit.
  EXPECT_EQ(cnv->readDropMask(), (CNV::kDefaultDropMask | 0x100u) & ~0x400u);
  // A plus sign joins several flags in one entry. Asking to pass unmapped and QC-failed reads has
  // no effect, because those bits can't be cleared.
  cnv = build({"--coverage", "c", "--create_coverage", "--read_flag_mask", "pass=UNMAP+QCFAIL", "out"});
  EXPECT_EQ(cnv->readDropMask(), CNV::kDefaultDropMask) << "fixed bits stay";
}

TEST_F(CnvOptions, DebugPrintsParameters) {
  std::vector<std::string> words{"CNV", "--debug", "1", "--target", QV_TEST_DATA + "/five.bed", "--create_pon",
                                 "--target_padding", "100", "--truncate_percentile", "0.5", "out"};
  testing::internal::CaptureStderr();
  // The returned algo is dropped at once and never run, so the parameters must be printed while it
  // is being built.
  buildAlgo(&ctx_, words);
  const std::string said = testing::internal::GetCapturedStderr();
  // The debug level is a global that outlives the algo. It has to return to 0 before the second
  // build below, which expects silence, and before other tests that compare stderr.
  cnvDebug = 0;
  // Only the padding and the truncation percentile differ from a plain run; the other numbers,
  // such as split size 500 and -1 eigen samples, are defaults. Changing a default therefore means
  // changing this text too.
  EXPECT_EQ(said, "cmdline = driver -r ref.fa.\ntarget = " + QV_TEST_DATA +
                      "/five.bed.\npadding = 100.\nsplit size = 500.\ncreatePON = True.\npon = .\n"
                      "minTargetMedianPercentile = 25.\nmax_zero_percentile_by_sample = 2.\n"
                      "max_Zero_percentile_by_target = 5.\noutlier_sample_median_percentile = 2.5.\n"
                      "truncate_percentile = 0.5.\nnumEigenSamples = -1.\noutput file = out.\n"
                      "targetWeights = out.targetWeights.\n");
  testing::internal::CaptureStderr();
  buildAlgo(&ctx_, {"CNV", "--target", QV_TEST_DATA + "/five.bed", "--create_pon", "out"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing at level 0";
}

}  // namespace
