// What a merge's parts are as files, checked before the merge reads them:
// a VCF, whole up to its BGZF end-of-file block, of the output's kind.
#include "readdata/vcf_part_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/bgzfhandle/bgzf_handle.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/scratch_dir.h"

namespace {

const std::string kVcf =
    "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=20000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
    "chr1\t10\t.\tA\tC\t.\t.\t.\n";

void spillBgzf(const std::string& path, const std::string& text) {
  BGZFHandle out(openIOHandle(path.c_str(), "w"), -1);
  ASSERT_EQ(out.write(text.data(), static_cast<int64_t>(text.size())), static_cast<int64_t>(text.size()));
  ASSERT_EQ(out.close(), 0);
}

// The refusal's text after "Error: echo: ", or "accepted".
std::string refusal(const std::string& output, const std::vector<std::string>& parts, VcfPartReading reading) {
  try {
    checkVcfMergeParts("echo", output, parts, reading);
  } catch (const RuntimeError& e) {
    std::string text = e.what();
    return text.substr(text.find("echo: ") + 6);
  }
  return "accepted";
}

TEST(VcfMergeParts, WhatEachPartIs) {
  ScratchDir dir;
  const std::string gz = dir.file("a.vcf.gz"), plain = dir.file("b.vcf"), cut = dir.file("cut.vcf.gz");
  const std::string bam = dir.file("p.bam"), text = dir.file("p.txt"), empty = dir.file("e.vcf");
  spillBgzf(gz, kVcf);
  spill(plain, kVcf);
  spillBgzf(cut, kVcf);
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - sizeof BGZFHandle::kEOFBlock);
  spillBgzf(bam, std::string("BAM\1", 4) + std::string(40, '\0'));
  spill(text, "chr1\t10\n");
  spill(empty, "");
  const auto kAsOutput = VcfPartReading::kIndexedAsOutput;
  const auto kWhole = VcfPartReading::kWhole;

  EXPECT_EQ(refusal("o.vcf.gz", {gz}, kAsOutput), "accepted");
  EXPECT_EQ(refusal("o.vcf", {plain}, kAsOutput), "accepted");
  // A part that cannot be opened is the merge's to name.
  EXPECT_EQ(refusal("o.vcf", {plain, dir.file("none.vcf")}, kAsOutput), "accepted");
  EXPECT_EQ(refusal("o.vcf.gz", {gz, cut}, kWhole),
            "Cannot merge file " + cut +
                ": the BGZF end-of-file marker is absent: the file is cut short (write the part again)\n");
  EXPECT_EQ(refusal("o.vcf.gz", {gz, bam}, kAsOutput),
            "Failed to load index for file " + bam + ": it is a BAM file, not a VCF, and so no part of this merge\n");
  EXPECT_EQ(refusal("o.vcf.gz", {bam}, kWhole),
            "Cannot merge file " + bam + ": it is a BAM file, not a VCF, and so no part of this merge\n");
  for (const std::string& other : {text, empty})
    EXPECT_EQ(refusal("o.vcf", {plain, other}, kAsOutput),
              "Failed to load index for file " + other +
                  ": it is not a VCF (it does not begin with \"##fileformat=VCF\"), and so no part of this merge\n");
  // The kinds: the first part of the other kind is named, whatever its name.
  EXPECT_EQ(refusal(dir.file("o.vcf"), {plain, gz}, kAsOutput),
            "Failed to load index for file " + gz +
                ": the parts and the output of a merge must both be compressed or both plain, and " + gz +
                " is compressed while the output " + dir.file("o.vcf") + " is plain (name the output with .gz)\n");
  const std::string plainNamedGz = dir.file("c.vcf.gz");
  spill(plainNamedGz, kVcf);
  EXPECT_EQ(refusal("o.vcf.gz", {gz, plainNamedGz}, kAsOutput),
            "Failed to load index for file " + plainNamedGz +
                ": the parts and the output of a merge must both be compressed or both plain, and " + plainNamedGz +
                " is plain while the output o.vcf.gz is compressed (name the output without .gz)\n");
  // The evidence merges read each part as its bytes are.
  EXPECT_EQ(refusal("o.vcf", {gz, plain}, kWhole), "accepted");
}

}  // namespace
