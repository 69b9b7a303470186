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

// The checks look at how a file begins, so this text opens with "##fileformat=VCF". The same text
// is written compressed and plain below, so those parts differ in container, not in content.
const std::string kVcf =
    "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=20000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
    "chr1\t10\t.\tA\tC\t.\t.\t.\n";

// An ASSERT failing in here returns from this helper alone and the calling test runs on, though it
// is marked as failed.
void spillBgzf(const std::string& path, const std::string& text) {
  BGZFHandle out(openIOHandle(path.c_str(), "w"), -1);
  ASSERT_EQ(out.write(text.data(), static_cast<int64_t>(text.size())), static_cast<int64_t>(text.size()));
  // Closing comes before any caller measures or cuts the file, so that its last bytes, the
  // end-of-file block among them, are on disk.
  ASSERT_EQ(out.close(), 0);
}

// The refusal's text after "Error: echo: ", or "accepted".
std::string refusal(const std::string& output, const std::vector<std::string>& parts, VcfPartReading reading) {
  // A RuntimeError counts as a refusal; an exception of another type passes through and fails the
  // test.
  try {
    checkVcfMergeParts("echo", output, parts, reading);
  } catch (const RuntimeError& e) {
    std::string text = e.what();
    // In "Error: echo: Cannot merge", "echo: " is found at 7, and adding its length 6 gives 13,
    // where "Cannot" begins.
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
  // Taking off exactly the end-of-file block leaves the data blocks whole: the record can still be
  // read, and just the missing marker shows the cut.
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - sizeof BGZFHandle::kEOFBlock);
  // The BAM magic and 40 zero bytes inside BGZF: enough for the check to name the kind, though no
  // real header follows.
  spillBgzf(bam, std::string("BAM\1", 4) + std::string(40, '\0'));
  spill(text, "chr1\t10\n");
  spill(empty, "");
  // The reading decides how a refusal opens ("Failed to load index" or "Cannot merge file") and
  // whether a part's compression must match the output's.
  const auto kAsOutput = VcfPartReading::kIndexedAsOutput;
  const auto kWhole = VcfPartReading::kWhole;

  // Nothing creates these outputs, so their kind comes from the name's ending.
  EXPECT_EQ(refusal("o.vcf.gz", {gz}, kAsOutput), "accepted");
  EXPECT_EQ(refusal("o.vcf", {plain}, kAsOutput), "accepted");
  // A part that cannot be opened is the merge's to name.
  EXPECT_EQ(refusal("o.vcf", {plain, dir.file("none.vcf")}, kAsOutput), "accepted");
  // The good part stands first, so the message must name the part at fault and not simply the
  // first one.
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
  // Plain text under a .gz name: a part's kind is read from its bytes, while the output's comes
  // from its name.
  const std::string plainNamedGz = dir.file("c.vcf.gz");
  spill(plainNamedGz, kVcf);
  EXPECT_EQ(refusal("o.vcf.gz", {gz, plainNamedGz}, kAsOutput),
            "Failed to load index for file " + plainNamedGz +
                ": the parts and the output of a merge must both be compressed or both plain, and " + plainNamedGz +
                " is plain while the output o.vcf.gz is compressed (name the output without .gz)\n");
  // The evidence merges read each part as its bytes are.
  EXPECT_EQ(refusal("o.vcf", {gz, plain}, kWhole), "accepted");
}

// A job's part as a merge's output: the parts' ranges read from their
// headers, before the merge opens anything.
TEST(VcfMergeParts, AnOutputThatIsAPart) {
  ScratchDir dir;
  // commandLine is pasted inside the angle brackets, so a caller can add further fields such as
  // Shards. The ID is echo, the name the checks are called with.
  auto vcf = [&](const std::string& name, const std::string& commandLine, const std::string& body) {
    const std::string path = dir.file(name);
    spill(path, "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=20000>\n##QuorvaleCommandLine.echo=<ID=echo," +
                    commandLine + ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" + body);
    return path;
  };
  const std::string record = "chr1\t10\t.\tA\tC\t.\t.\t.\n";
  // The "#FGQB" line is what sets this file apart from old below, which has the same command line
  // and record but whose ranges count as unknown.
  const std::string p1 = vcf("p1.vcf", "CommandLine=\"driver --shard chr1:1-10000 --algo echo p1.vcf\"",
                             record + "#FGQB\tchr1\t11\t0\n");
  // No lines follow the header, yet the ranges still count: they make up the second half of
  // group's.
  const std::string p2 = vcf("p2.vcf", "CommandLine=\"driver --shard chr1:10001-20000 --algo echo p2.vcf\"", "");
  // The command line has no --shard here; the ranges come from the Shards field.
  const std::string group = vcf("g.vcf", "CommandLine=\"driver --algo echo --merge g.vcf\",Shards=\"chr1:1-20000\"",
                                record);
  // Merged before ranges were kept: its first job's command line, no block line.
  const std::string old = vcf("old.vcf", "CommandLine=\"driver --shard chr1:1-10000 --algo echo p1.vcf\"", record);
  const std::string whole = vcf("whole.vcf", "CommandLine=\"driver --algo echo whole.vcf\"", record);
  const auto kAsOutput = VcfPartReading::kIndexedAsOutput;

  const std::string overwritten = "Output file " + p1 +
                                  " holds chr1:1-10000 of a sharded run (a job's part, or an earlier merge's output), "
                                  "which no part given holds: the merge would write over it. Name the merged output "
                                  "first, then the parts (a glob such as part*.vcf.gz can put a part first); to write "
                                  "over it on purpose, remove it first\n";
  EXPECT_EQ(refusal(p1, {p2}, kAsOutput), overwritten);
  EXPECT_EQ(refusal(p1, {p2}, VcfPartReading::kWhole), overwritten);
  // group holds chr1:1-20000 and p2 covers 10001-20000, so the message names just the remainder,
  // chr1:1-10000.
  EXPECT_EQ(refusal(group, {p2}, kAsOutput),
            "Output file " + group +
                " holds chr1:1-10000 of a sharded run (a job's part, or an earlier merge's output), which no part "
                "given holds: the merge would write over it. Name the merged output first, then the parts (a glob "
                "such as part*.vcf.gz can put a part first); to write over it on purpose, remove it first\n");
  // A new name, the same merge written again, files that name no ranges.
  EXPECT_EQ(refusal(dir.file("new.vcf"), {p1, p2}, kAsOutput), "accepted");
  // Together p1 and p2 cover all of group's ranges, so writing over it loses nothing.
  EXPECT_EQ(refusal(group, {p1, p2}, kAsOutput), "accepted");
  EXPECT_EQ(refusal(old, {p2}, kAsOutput), "accepted");
  EXPECT_EQ(refusal(whole, {p2}, kAsOutput), "accepted");
  EXPECT_EQ(vcfFileRanges(p1, "echo").text(), "chr1:1-10000");
  EXPECT_FALSE(vcfFileRanges(old, "echo").known);
  // A file that cannot be opened gives unknown ranges, not an exception.
  EXPECT_FALSE(vcfFileRanges(dir.file("none.vcf"), "echo").known);
}

}  // namespace
