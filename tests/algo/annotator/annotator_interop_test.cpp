// Records annotated by the default set, written with their header lines and
// read back by bcftools.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "annotator_test_util.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_test_util.h"

namespace annotator_test {
namespace {

using vcftest::onPath;
using vcftest::run;

// The parameter is the gVCF mode, 0 or 1. Each test gets its own temporary file.
class AnnotatorInterop : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!onPath("bcftools")) GTEST_SKIP() << "bcftools not on PATH";
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/annotator_interop_XXXXXX";
    // mkstemp fills in the X characters in place, hence the writable data(). The file is reopened
    // by name later, so the descriptor is not kept.
    int fd = mkstemp(path_.data());
    ASSERT_GE(fd, 0);
    close(fd);
  }
  // Also runs after SetUp has skipped, when path_ is still empty and there is no file to remove.
  void TearDown() override {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  std::string path_;
};

TEST_P(AnnotatorInterop, DefaultSetPassesBcftoolsView) {
  const int gvcf = GetParam();
  VCFHeader header;
  header.addDefinition("contig", "chr1", "length", "1000", nullptr);
  for (const char* id : {"GT", "AD", "DP", "GQ", "PL"}) header.addStandardFormat(id);
  header.addSample("S1");
  header.addSample("S2");
  std::set<std::string> enabled;
  for (const char* const* id = kDefaultInfoAnnotations; *id; ++id) enabled.insert(*id);
  std::vector<Annotator*> made;
  ASSERT_TRUE(createAnnotators(enabled, {}, nullptr, gvcf, header, made));
  // Takes ownership of the raw pointers.
  std::vector<std::unique_ptr<Annotator>> annotators(made.begin(), made.end());

  // A SNP called het in S1 and hom-REF in S2 from reads with likelihoods.
  ReadStore store;
  Site site("A", {"C"}, 2);
  site.useReads = true;
  // Copies of REF and ALT per sample, 0/1 and 0/0. That makes AN 4 and AC 1, the literals expected
  // further down.
  site.genotypeCounts = {{1, 1}, {2, 0}};
  site.alleleCount.mleCounts = {1};
  site.alleleCount.log10NoCopy = {-6};
  site.alleleCount.log10Posteriors[0] = -6;
  // The first read of each pass is a REF read of S1. The second is an ALT read of S1 when i is
  // even and a REF read of S2 when it is odd. S1 thus has 6 REF and 3 ALT reads and S2 has 3 and
  // 0, matching the AD values below.
  for (int i = 0; i < 6; ++i) {
    site.addClip(store.add({.pos = 95u + static_cast<uint32_t>(i), .qual = 30 + i, .mapq = 60 - i,
                            .flag = static_cast<uint16_t>(i % 2 ? 0x10 : 0), .sample = 0}),
                 {0, -4});
    site.addClip(store.add({.pos = 92u + static_cast<uint32_t>(i), .qual = 20 + i, .mapq = 40 + i,
                            .flag = static_cast<uint16_t>(i % 3 ? 0x10 : 0), .sample = i % 2}),
                 i % 2 ? std::vector<double>{0, -4} : std::vector<double>{-4, 0});
  }
  const std::string refBases = "A", altBases = "C";
  VCFRecord record;
  record.chrom = "chr1";
  record.pos = 100;
  record.ref = Allele{refBases.data(), 1, 1};
  record.alt = {Allele{altBases.data(), 1, 0}};
  record.qual = 57.3;
  record.addFormatf("S1", "GT", "%s", "0/1");
  record.addFormatf("S2", "GT", "%s", "0/0");
  for (int v : {6, 3}) record.addFormatInt("S1", "AD", v);
  for (int v : {3, 0}) record.addFormatInt("S2", "AD", v);
  for (const auto& a : annotators) a->annotate(record, site.context());

  IOHandle* out = openIOHandle(path_.c_str(), "w");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(header.write(out));
  record.write(out, header.samples);
  // Closed and checked before bcftools reads the file, so a failed close ends the test here.
  ASSERT_EQ(out->close(), 0);
  delete out;

  // The order of the redirections matters: stderr goes to the captured output first, then stdout
  // is discarded. An exact "rc=0" therefore means success without a single warning.
  const std::string errors = run("bcftools view --no-version " + path_ + " 2>&1 >/dev/null; echo rc=$?");
  EXPECT_EQ(errors, "rc=0\n");
  // The bracketed part repeats for each sample, so the gVCF line has four tokens: RAW_MQ, DP and
  // two SB lists.
  const std::string fields = gvcf ? "%INFO/RAW_MQ %INFO/DP [%SB ]" : "%INFO/FS %INFO/SOR %INFO/MQ %INFO/AN %INFO/AC";
  const std::string got = run("bcftools query -f '" + fields + "\\n' " + path_ + " 2>&1");
  // bcftools prints floats its own way: compare token by token as numbers.
  std::string want = gvcf ? info(record, "RAW_MQ") + " " + info(record, "DP") + " " + format(record, "S1", "SB") +
                                " " + format(record, "S2", "SB")
                          : info(record, "FS") + " " + info(record, "SOR") + " " + info(record, "MQ") + " 4 1";
  std::istringstream gotTokens(got), wantTokens(want);
  std::string g, w;
  int n = 0;
  while (wantTokens >> w) {
    ASSERT_TRUE(static_cast<bool>(gotTokens >> g)) << got;
    // Lists such as SB are compared as text, because stod would stop at the first comma.
    if (w.find(',') != std::string::npos)
      EXPECT_EQ(g, w);
    else
      EXPECT_DOUBLE_EQ(std::stod(g), std::stod(w)) << got;
    ++n;
  }
  EXPECT_EQ(n, gvcf ? 4 : 5);
}

INSTANTIATE_TEST_SUITE_P(Modes, AnnotatorInterop, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param ? "Gvcf" : "Vcf"; });

}  // namespace
}  // namespace annotator_test
