// A merge's output name that is an existing job's part or group, of any kind.
#include "readdata/merge_output_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/bgzfhandle/bgzf_handle.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/scratch_dir.h"
#include "readdata/text_part_marks.h"

namespace {

const std::vector<PartRanges::ContigLength> kCheckContigs = {{"chr1", 20000}, {"chr2", 5000}};
const std::string kCheckContigsText = "chr1:20000,chr2:5000";

PartRanges laterJob(const std::string& shard) {
  PartRanges r;
  EXPECT_TRUE(rangesOfShards({shard}, kCheckContigs, r));
  return r;
}

// The parts of jobs 2 and 3 of a layout whose first job held chr1:1-10000.
const std::vector<RangedPart> kLaterParts = {{"p2", laterJob("chr1:10001-20000"), {}, false},
                                        {"p3", laterJob("chr2,NO_COOR"), {}, false}};
const std::string kLaterUnion = "chr1:10001-20000,chr2:1-5000,NO_COOR";

// The line a job's VCF-kind part names its ranges in, after the file format line.
std::string withJobLine(std::string vcf, const std::string& shards) {
  return vcf.insert(21, "##QuorvaleCommandLine.ShardJob=<ID=ShardJob,Shards=\"" + shards + "\">\n");
}

std::string headerVcf(const std::string& algo, const std::string& fields, const std::string& body) {
  return "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=20000>\n##contig=<ID=chr2,length=5000>\n"
         "##QuorvaleCommandLine." + algo + "=<ID=" + algo + "," + fields +
         ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" + body;
}

void putLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xff);
}

// A BAM's first bytes: its header text and reference list.
std::string bamStart(const std::string& text) {
  std::string out("BAM\1", 4);
  putLe32(out, static_cast<uint32_t>(text.size()));
  out += text;
  putLe32(out, static_cast<uint32_t>(kCheckContigs.size()));
  for (const auto& c : kCheckContigs) {
    putLe32(out, static_cast<uint32_t>(c.name.size() + 1));
    out += c.name + '\0';
    putLe32(out, c.length);
  }
  return out;
}

// A binary partial count file: counts, then its trailer.
std::string countFileBytes(const std::string& spans) {
  std::string out("\3\0\0\0counts\0QV", 14);
  out.append(kBinaryPartTrailer, sizeof kBinaryPartTrailer);
  putLe32(out, static_cast<uint32_t>(spans.size()));
  out += spans;
  putLe32(out, static_cast<uint32_t>(kCheckContigsText.size()));
  out += kCheckContigsText;
  putLe32(out, 0x12345678);
  return out;
}

const std::string kTextTable = "##quorvle TNsnv\ncontig\tposition\tx\n";
const std::string kTextTrack = "track type=wiggle_0 name=SomaticCoverage\n";

// The refusal's text after "X: ", or "accepted".
std::string outputRefusal(const std::string& output, const std::vector<RangedPart>& parts = kLaterParts,
                          const MergeOutputKind& own = MergeOutputKind()) {
  try {
    refuseOutputThatIsAPart("X", output, parts, "part*.txt", own);
  } catch (const RuntimeError& e) {
    std::string text = e.what();
    return text.substr(text.find("X: ") + 3);
  }
  return "accepted";
}

}  // namespace

TEST(MergeOutputCheck, AnyKindOfPartOrGroupIsRefused) {
  ScratchDir dir;
  const std::string job1 = "CommandLine=\"driver --shard chr1:1-10000 --algo X p1.vcf\"";
  // A VCF merge's part: its header is what the merge's own output has, but
  // the line that names its job's ranges.
  MergeOutputKind vcfMerge;
  vcfMerge.vcfPart = dir.file("p2.vcf");
  spill(vcfMerge.vcfPart,
        withJobLine(headerVcf("X", "CommandLine=\"driver --shard chr1:10001-20000 --algo X p2.vcf\"", ""),
                    "chr1:10001-20000"));
  struct Case {
    const char* name;
    std::string bytes;
    bool bgzf;
    const char* refused;  // null: written over
  };
  const Case cases[] = {
      // VCF kinds: a job's part of this algo or another, groups.
      {"p1.vcf", headerVcf("X", job1, "#FGQB\tchr1\t1\t0\n"), false, "holds chr1:1-10000 of a sharded run"},
      {"other.vcf.gz", headerVcf("Y", job1, "#FGQB\tchr1\t1\t0\n"), true, "holds chr1:1-10000 of a sharded run"},
      // A job's part that names its ranges: of another layout, whose one job
      // held what the parts given hold; without a range it can read.
      {"b1.vcf", withJobLine(headerVcf("X", "CommandLine=\"driver --shard chr1:10001-20000,chr2,NO_COOR --algo X\"", ""),
                             kLaterUnion),
       false,
       "holds chr1:10001-20000,chr2:1-5000,NO_COOR of a sharded run (a job's part, or an earlier merge's output), as "
       "the parts given do, but it is a job's part (its header names the ranges of the job that wrote it), which no "
       "merge writes"},
      {"unread.vcf", withJobLine(headerVcf("X", "CommandLine=\"driver --algo X\"", ""), "chr9:1-5"), false,
       "is a job's part of a sharded run (its ShardJob header line, which a --shard job writes in a VCF part)"},
      {"again.vcf", headerVcf("X", "CommandLine=\"m\",Shards=\"" + kLaterUnion + "\"", ""), false, nullptr},
      // The same ranges: in another mode of the same algo (a GVCF where a
      // VCF merge writes), and in another algo's group.
      {"gvcf.vcf",
       headerVcf("X", "CommandLine=\"m\",Shards=\"" + kLaterUnion + "\"", "").insert(21, "##ALT=<ID=NON_REF>\n"), false,
       nullptr},
      {"y.vcf", headerVcf("Y", "CommandLine=\"m\",Shards=\"" + kLaterUnion + "\"", ""), false,
       "holds chr1:10001-20000,chr2:1-5000,NO_COOR of a sharded run (a job's part, or an earlier merge's output), as the "
       "parts given do, but it carries the command lines of other algos than theirs (no output of this merge)"},
      {"smaller.vcf", headerVcf("X", "CommandLine=\"m\",Shards=\"chr2:1-5000,NO_COOR\"", ""), false,
       "holds chr2:1-5000,NO_COOR of a sharded run (a job's part, or an earlier merge's output), less than the parts "
       "given hold (they hold chr1:10001-20000 too)"},
      {"whole.vcf", headerVcf("X", "CommandLine=\"driver --algo X whole.vcf\"", ""), false, nullptr},
      // Text and table parts, an earlier version's Dedup part, damaged marks.
      {"old.txt", "#QuorvaleCommandLine: d\n#SHARDS chr1:1-10000\n#CONTIGS " + kCheckContigsText + "\n#LIBRARY a\n", false,
       "holds chr1:1-10000 of a sharded run"},
      {"cs.txt", kTextTable + "#SHARDS chr1:1-10000\n#CONTIGS " + kCheckContigsText + "\n#CRC32 00000000\n", false,
       "holds chr1:1-10000"},
      {"cut.txt", kTextTrack + "#SHARDS chr1:1-10000\n", false,
       "is a job's part of a sharded run (its \"#SHARDS\" line, which a --shard job writes in a text part)"},
      {"final.txt", "#QuorvaleCommandLine: d\nLIBRARY\tREADS\nlibA\t12\n", false, nullptr},
      // Binary count files, whatever their checksum.
      {"p1.table", countFileBytes("chr1:1-10000"), false, "holds chr1:1-10000"},
      {"same.table", countFileBytes(kLaterUnion), false,
       "as the parts given do, but it carries the command lines of other algos"},
      {"final.table", "#:QUORVALE_QCAL_TABLE\n", false, nullptr},
      // BAM parts name no ranges.
      {"p1.bam", bamStart("@HD\tVN:1.5\n@PG\tID:q\tCL:driver -i in.bam --algo Dedup QUORVALE_SHARDED_BAM_OUTPUT\n"), true,
       "is a job's part of a sharded run (its @PG command line ends in QUORVALE_SHARDED_BAM_OUTPUT"},
      {"whole.bam", bamStart("@HD\tVN:1.5\n@PG\tID:q\tCL:driver -i in.bam --algo Dedup whole.bam\n"), true, nullptr},
      // Merged texts carry no ranges, and are no VCF merge's output.
      {"g.txt", kTextTable + "chr1\t15000\ta\nchr2\t10\tb\n", false,
       "is a call-statistics table (a merged group of parts, or a run's whole output), which this merge does not "
       "write"},
      {"g.wig", kTextTrack + "fixedStep chrom=chr1 start=10001 step=1\n1\n2\nfixedStep chrom=chr2 start=1 step=1\n3\n",
       false, "is a coverage track"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    if (c.bgzf) {
      BGZFHandle out(openIOHandle(path.c_str(), "w"), -1);
      ASSERT_EQ(out.write(c.bytes.data(), static_cast<int64_t>(c.bytes.size())), static_cast<int64_t>(c.bytes.size()));
      ASSERT_EQ(out.close(), 0);
    } else {
      spill(path, c.bytes);
    }
    const std::string got = outputRefusal(path, kLaterParts, vcfMerge);
    if (c.refused == nullptr) {
      EXPECT_EQ(got, "accepted") << c.name;
      continue;
    }
    EXPECT_NE(got.find(std::string("Output file ") + path + " "), std::string::npos) << c.name << ": " << got;
    EXPECT_NE(got.find(c.refused), std::string::npos) << c.name << ": " << got;
    EXPECT_NE(got.find(": the merge would write over it. Name the merged output first, then the parts (a glob such "
                       "as part*.txt can put a part first); to write over it on purpose, remove it first\n"),
              std::string::npos)
        << got;
  }
  // A text merge's own kind of text: its rows tell.
  MergeOutputKind tableMerge, trackMerge;
  tableMerge.textStart = kCallStatsTitle;
  trackMerge.textStart = kCoverageTrackLine;
  spill(dir.file("g1.txt"), kTextTable + "chr1\t50\ta\nchr2\t10\tb\n");
  spill(dir.file("g1.wig"), kTextTrack + "fixedStep chrom=chr1 start=9999 step=1\n1\n2\n3\n");
  EXPECT_EQ(outputRefusal(dir.file("g.txt"), kLaterParts, tableMerge), "accepted");
  EXPECT_EQ(outputRefusal(dir.file("g.wig"), kLaterParts, trackMerge), "accepted");
  EXPECT_NE(outputRefusal(dir.file("g1.txt"), kLaterParts, tableMerge)
                .find("holds a row at chr1:50, which no part given holds (an earlier merge's output, or a run's whole "
                      "output): the merge would write over it"),
            std::string::npos);
  EXPECT_NE(outputRefusal(dir.file("g1.wig"), kLaterParts, trackMerge).find("holds a row at chr1:9999,"),
            std::string::npos);
  EXPECT_NE(outputRefusal(dir.file("g.txt"), kLaterParts, trackMerge).find("is a call-statistics table"),
            std::string::npos);
  // Parts without ranges (an earlier version's) leave nothing to compare a
  // part with, nor a merged text's rows.
  const std::vector<RangedPart> unranged = {{"p1", laterJob("chr1:1-10000"), {}, false}, {"p2", {}, "d", true}};
  EXPECT_NE(outputRefusal(dir.file("p1.vcf"), unranged).find("holds chr1:1-10000 of a sharded run (a job's part, or an "
                                                             "earlier merge's output), and not every part given "
                                                             "carries ranges to compare it with"),
            std::string::npos);
  EXPECT_EQ(outputRefusal(dir.file("g1.txt"), unranged, tableMerge), "accepted");
  EXPECT_EQ(outputRefusal(dir.file("none.txt")), "accepted");
  // Dedup's, QualCal's and the text merges' outputs record no ranges: a file
  // that does is never their own.
  for (const char* name : {"again.vcf", "same.table"})
    EXPECT_NE(outputRefusal(dir.file(name)).find("as the parts given do, but no output of this merge records ranges"),
              std::string::npos)
        << name;
}

// A FIFO or a device is never opened: opening a FIFO waits for a writer.
TEST(MergeOutputCheck, StreamsAreNotRead) {
  ScratchDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(outputRefusal(fifo), "accepted");
  EXPECT_FALSE(recordedRanges(fifo, "X").part);
  EXPECT_EQ(outputRefusal("/dev/null"), "accepted");
  EXPECT_EQ(recordedRanges(dir.file("p.table"), "X").part, false);
  spill(dir.file("p.table"), countFileBytes("chr1:1-10000"));
  EXPECT_EQ(recordedRanges(dir.file("p.table"), "X").ranges.text(), "chr1:1-10000");
}
