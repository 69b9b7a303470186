/*
 * Builds the Realigner through buildAlgo and checks what construction alone settles: option
 * parsing, defaults, error texts, known sites, targets and platform flags. No reads are realigned
 * here. The fixture writes a one-read BAM, opens a read cache on it and puts cache and reference
 * into a shared context. A test then builds from that context and queries the object, or compares
 * the construction error with the exact text. Whatever a test hangs into the context must outlive
 * the algorithm built from it.
 */
#include "algo/realigner/realigner.h"

#include <gtest/gtest.h>
#include <getopt.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo_builder.h"
#include "base/exception.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/fa_handle.h"
#include "readdata/interval_list.h"
#include "readdata/read_cache.h"
#include "readdata/vcf_cache.h"
#include "tests/algo/algo_build_util.h"
#include "tests/algo/realigner/realigner_fixture.h"

namespace {

// Help mode prints the usage during the build, with no reference, input or output file set.
// chunk_size and max_isize_for_matefix are accepted as options but do not appear in this text.
TEST(Realigner, UsageListsFourOptions) {
  AlgoContext ctx;
  ctx.mode = kModeHelp;
  testing::internal::CaptureStderr();
  auto algo = buildAlgo(&ctx, {"Realigner"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Usage for Realigner:\n"
            "  driver -i input.bam -r reference.fasta [driver_options] \\\n"
            "         --algo Realigner [algo_options] output.bam\n"
            "\n"
            "Options for Realigner:\n"
            "  -k, --known_sites     VCF file of known indel\n"
            "      --bam_compression BAM compression: 0-9, 0-faster, 9-better (default: 6)\n"
            "      --cram_write_options\n"
            "                        CRAM output options\n"
            "      --interval_list   Interval list to create realign targets\n");
}

class RealignerOptions : public RealignerFixture {
 protected:
  void SetUp() override {
    RealignerFixture::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be checked before
    // samtools is needed.
    if (IsSkipped()) return;
    open({"@RG\tID:g1\tSM:s\tPL:ILLUMINA"});
  }
  // Keeps the level set by DriverIntervalsOnlyWhenDebugging from leaking into later tests of the
  // process.
  void TearDown() override { unsetenv("dbglevel"); }

  // Makes the context's read cache over a BAM with these read groups.
  void open(const std::vector<std::string>& rgLines) {
    // The cache was built over the raw pointer of the input, so it goes first.
    cache_.reset();
    input_.reset();
    SamRead r;
    // No RG tag, so the record fits whatever read groups the caller passes.
    r.rg = "";
    const std::string bam = writeBam("in" + std::to_string(opened_++) + ".bam", rgLines, {r});
    input_.reset(openReadInput(bam, nullptr, true));
    std::vector<BAMHandle*> inputs{input_.get()};
    cache_ = std::make_unique<ReadCache>(inputs);
    ctx_.readCache = cache_.get();
    ctx_.reference = &reference_;
  }
  // Each call replaces algo_, so a pointer from an earlier call dangles afterwards. The cast is
  // unchecked and relies on the first word being Realigner. warnings_ holds the standard error of
  // this build alone.
  Realigner* realigner(std::vector<std::string> words) {
    testing::internal::CaptureStderr();
    algo_ = buildAlgo(&ctx_, std::move(words));
    warnings_ = testing::internal::GetCapturedStderr();
    return static_cast<Realigner*>(algo_.get());
  }

  // Members are destroyed in reverse order: algo_ goes before the context, cache, input and
  // reference it was built from. Keep that order when adding fields.
  FAHandle reference_{RealignerFixture::dataRef().c_str()};
  std::unique_ptr<BAMHandle> input_;
  std::unique_ptr<ReadCache> cache_;
  AlgoContext ctx_;
  std::unique_ptr<Algo> algo_;
  std::string warnings_;
  int opened_ = 0;
};

// Texts are compared whole, so the "Error: " prefix and the final newline that some of them carry
// count too.
TEST_F(RealignerOptions, BadArguments) {
  struct Case {
    std::vector<std::string> words;
    const char* error;
  } cases[] = {
      {{"Realigner"}, "Realigner: missing output file"},
      {{"Realigner", "a.bam", "b.bam"}, "Realigner: extra argument after output"},
      {{"Realigner", "--bogus", "a.bam"}, "Realigner: unknown option"},
      {{"Realigner", "--output_flag_filter", "4:0", "a.bam"}, "Realigner: unknown option"},
      {{"Realigner", "--max_isize_for_matefix", "-1", "a.bam"},
       "Realigner: invalid max_isize_for_matefix -1: not an integer >= 0"},
      {{"Realigner", "--chunk_size", "abc", "a.bam"}, "Error: Realigner: Invalid chunk_size value abc\n"},
      {{"Realigner", "--bam_compression", "10", "a.bam"},
       "Error: Realigner: bam_compression val 10 is out of range [0, 9]\n"},
      {{"Realigner", "--interval_list", "/no/such.bed", "a.bam"},
       "Realigner: Failed to load interval list /no/such.bed"},
  };
  for (Case& c : cases) EXPECT_EQ(algoConstructionError(&ctx_, c.words), c.error);

  AlgoContext noRef;
  noRef.readCache = cache_.get();
  EXPECT_EQ(algoConstructionError(&noRef, {"Realigner", "o.bam"}), "Error: Realigner: Missing reference");
  AlgoContext nothing;
  EXPECT_EQ(algoConstructionError(&nothing, {"Realigner", "o.bam"}), "Error: Realigner: Missing reference and bam input");
  AlgoContext noInput;
  noInput.reference = &reference_;
  EXPECT_EQ(algoConstructionError(&noInput, {"Realigner", "o.bam"}), "Error: Realigner: Missing bam input");
}

TEST_F(RealignerOptions, SettingsAndModes) {
  Realigner* r = realigner({"Realigner", "o.bam"});
  EXPECT_EQ(r->chunkSize(), 10000);
  EXPECT_EQ(r->maxIsizeForMateFix(), 3000);
  EXPECT_FALSE(r->targetsGiven());
  EXPECT_EQ(r->supportedModes(), (1u << kModeTraversal) | (1u << kModeShardedTraversal));
  EXPECT_FALSE(r->ignoreNoCoor());
  // Zero is a valid mate-fix limit; -1 is the first value refused. The CRAM option string is split
  // into keys and values in the same map that holds bam_compression.
  r = realigner({"Realigner", "--chunk_size", "7", "--max_isize_for_matefix", "0", "--bam_compression", "1",
                 "--cram_write_options", "a=1,b=2", "o.bam"});
  EXPECT_EQ(r->chunkSize(), 7);
  EXPECT_EQ(r->maxIsizeForMateFix(), 0);
  EXPECT_EQ(r->writerOptions().at("bam_compression"), "1");
  EXPECT_EQ(r->writerOptions().at("b"), "2");
  EXPECT_EQ(r->outputFile(), "o.bam");
}

TEST_F(RealignerOptions, KnownSitesInOrderAndCheckedAgainstTheReference) {
  const std::string onC2 = writeVcf("c2.vcf", {"c2\t101\t.\tA\tAT"});
  const std::string onC1 = writeVcf("c1.vcf", {"c1\t101\t.\tA\tAT"});
  // The c2 file is given first, so the list has to follow the command line and not the contig
  // order; long and short spellings feed the same list.
  Realigner* r = realigner({"Realigner", "--known_sites", onC2, "-k", onC1, "o.bam"});
  ASSERT_EQ(r->knownSites().size(), 2u);
  EXPECT_STREQ(r->knownSites()[0]->contigs().front().name, "c2");
  EXPECT_STREQ(r->knownSites()[1]->contigs().front().name, "c1");

  // The header's length for c1 disagrees with the reference. The valid file before it passes, so
  // the error names the second one.
  const std::string bad = writeVcf("bad.vcf", {"c1\t101\t.\tA\tAT"}, "##contig=<ID=c1,length=9999>\n");
  EXPECT_EQ(algoConstructionError(&ctx_, {"Realigner", "-k", onC1, "-k", bad, "o.bam"}),
            "Realigner: Contigs in vcf " + bad + " are not compatible with reference");
}

TEST_F(RealignerOptions, TargetIntervals) {
  // 100-200 and 150-300 overlap and merge into 100-300, with the 0-based BED starts kept.
  spill(path("t.bed"), "c1\t100\t200\nc1\t150\t300\nc2\t0\t10\n");
  Realigner* r = realigner({"Realigner", "--interval_list", path("t.bed"), "o.bam"});
  ASSERT_TRUE(r->targetsGiven());
  ASSERT_EQ(r->targets().at("c1").size(), 1u);  // merged
  EXPECT_EQ(r->targets().at("c1")[0].start, 100u);
  EXPECT_EQ(r->targets().at("c1")[0].end, 300u);
  // One unknown contig rejects the whole list, even beside a valid c1 line.
  spill(path("u.bed"), "c1\t100\t200\nchrZ\t0\t10\n");
  EXPECT_EQ(algoConstructionError(&ctx_, {"Realigner", "--interval_list", path("u.bed"), "o.bam"}),
            "Realigner: the contigs in target list don't match the reference");
}

TEST_F(RealignerOptions, DriverIntervalsOnlyWhenDebugging) {
  IntervalList intervals;
  ASSERT_TRUE(intervals.addRegions(std::string("c1:1-100").data()));
  ctx_.intervals = &intervals;
  EXPECT_EQ(algoConstructionError(&ctx_, {"Realigner", "o.bam"}), "Realigner: interval is not supported");
  // Having dbglevel set is what lifts the ban; its value may be 0.
  setenv("dbglevel", "0", 1);
  EXPECT_EQ(algoConstructionError(&ctx_, {"Realigner", "o.bam"}), "");
  EXPECT_EQ(Realigner::debugLevel(), 0);
  // The list is local to this test, while ctx_ outlives it.
  ctx_.intervals = nullptr;
}

TEST_F(RealignerOptions, PlatformFlags) {
  struct Case {
    std::vector<std::string> groups;
    bool all, some, warned;
  } cases[] = {
      {{"@RG\tID:g1\tSM:s\tPL:ILLUMINA"}, false, false, false},
      {{"@RG\tID:g1\tSM:s\tPL:IONTORRENT", "@RG\tID:g2\tSM:s\tPL:LS454"}, true, true, false},
      {{"@RG\tID:g1\tSM:s\tPL:454", "@RG\tID:g2\tSM:s\tPL:ILLUMINA"}, false, true, false},
      {{"@RG\tID:g1\tSM:s\tPL:IONTORRENT", "@RG\tID:g2\tSM:s"}, false, true, false},  // no PL: not flow-based
  };
  // One flow-based group is enough for some, while all needs every group to be one. The warning is
  // about having no read groups, so it stays away even when all of them are flow-based.
  for (const Case& c : cases) {
    open(c.groups);
    Realigner* r = realigner({"Realigner", "o.bam"});
    EXPECT_EQ(r->allFlowBased(), c.all) << c.groups.size();
    EXPECT_EQ(r->someFlowBased(), c.some) << c.groups.size();
    EXPECT_EQ(warnings_.find("Realigner: no read group in the input, reads are written without realignment\n") !=
                  std::string::npos,
              c.warned);
  }
  // The read layer refuses inputs without @RG; a cache without header has
  // no read group at all: every read counts as flow-based.
  ReadCache empty;
  ctx_.readCache = &empty;
  Realigner* r = realigner({"Realigner", "o.bam"});
  EXPECT_TRUE(r->allFlowBased());
  EXPECT_FALSE(r->someFlowBased());
  EXPECT_EQ(warnings_, "Realigner: no read group in the input, reads are written without realignment\n");
  // The empty cache dies with this scope, before the fixture would destroy the algorithm built on
  // it.
  algo_.reset();
}

TEST(Realigner, BaseCodesAndPlatforms) {
  EXPECT_EQ(Realigner::baseCode('A'), 0);
  EXPECT_EQ(Realigner::baseCode('C'), 1);
  EXPECT_EQ(Realigner::baseCode('G'), 2);
  EXPECT_EQ(Realigner::baseCode('T'), 3);
  // Case matters: lower-case bases get the same code 4 as N, = and the zero byte.
  for (char c : {'a', 'N', 't', '=', '\0'}) EXPECT_EQ(Realigner::baseCode(c), 4) << c;
  EXPECT_TRUE(Realigner::isFlowPlatform("LS454"));
  // Platform names are case-sensitive too, and a null name counts as not flow-based.
  EXPECT_FALSE(Realigner::isFlowPlatform("iontorrent"));
  EXPECT_FALSE(Realigner::isFlowPlatform(nullptr));
}

}  // namespace
