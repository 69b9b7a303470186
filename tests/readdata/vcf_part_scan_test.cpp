// The merge-part reader: where a partial output's lines lie, and every
// damage the byte-for-byte merges would copy refused with its line.
#include "readdata/vcf_part_scan.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/exception.h"
#include "readdata/crc32.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/scratch_dir.h"

namespace {

const std::string kHeader =
    "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=20000>\n##contig=<ID=chr2,length=8000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";
const std::string kBlock1 = "#FGQB\t4\t10\t20\tchr1\t11\tA3\t5x4\t12x4\t0,12,90\n";
const std::string kTail2 = "#FGQB\t2\t0\t10\tchr2\t3\tCG\t1x2\t3x2\t0,3,20\n";
const std::string kHead2 = "#FGQB\t2\t0\t10\tchr2\t1\tAC\t1x2\t3x2\t0,3,20\n";

std::string rec(const std::string& contig, int pos, const std::string& info = ".") {
  return contig + "\t" + std::to_string(pos) + "\t.\tA\t<NON_REF>\t.\t.\t" + info + "\tGT:DP:GQ:PL\t0/0:5:12:0,12,90\n";
}

VcfPartLayout scan(const std::string& text, const VcfPartRules& rules = VcfPartRules{}) {
  ScratchDir dir;
  const std::string path = dir.file("part.g.vcf");
  spill(path, text);
  std::unique_ptr<IOHandle> in(openIOHandleByName(path.c_str(), "r"));
  EXPECT_TRUE(in);
  return scanVcfPart(in.get(), "echo", "part.g.vcf", rules);
}

// The refusal's text after "Cannot merge file part.g.vcf: ", or "accepted".
std::string refusal(const std::string& text, const VcfPartRules& rules = VcfPartRules{}) {
  try {
    (void)scan(text, rules);
  } catch (const RuntimeError& e) {
    std::string what = e.what();
    const std::string prefix = "Error: echo: Cannot merge file part.g.vcf: ";
    if (what.starts_with(prefix)) return what.substr(prefix.size());
    return what;
  }
  return "accepted";
}

TEST(VcfPartScan, FindsHeadRecordsAndOpenBlock) {
  const std::string text = kHeader + kBlock1 + rec("chr1", 15, "END=40") + rec("chr1", 20, "END=30") + kHead2 + kTail2;
  const VcfPartLayout layout = scan(text);
  EXPECT_EQ(layout.columns, 10);
  EXPECT_EQ(layout.headerEnd, static_cast<int64_t>(kHeader.size()));
  ASSERT_EQ(layout.contigs.size(), 2u);
  const VcfPartContig& c1 = layout.contigs[0];
  EXPECT_EQ(c1.name, "chr1");
  EXPECT_EQ(c1.headLine, static_cast<int64_t>(kHeader.size()));
  EXPECT_EQ(c1.headLineNumber, 5);
  EXPECT_EQ(c1.records, 2u);
  EXPECT_EQ(c1.firstLineNumber, 6);
  EXPECT_EQ(c1.firstPos, 15);
  EXPECT_EQ(c1.lastPos, 20);
  EXPECT_EQ(c1.recordsEnd, 40);  // the first record reaches furthest
  EXPECT_EQ(c1.firstRecord + "\n", rec("chr1", 15, "END=40"));
  EXPECT_EQ(c1.tailLine, -1);
  // chr2 holds no record: its head line, then the file's open block.
  const VcfPartContig& c2 = layout.contigs[1];
  EXPECT_EQ(c2.records, 0u);
  EXPECT_EQ(c2.headLineNumber, 8);
  EXPECT_EQ(c2.tailLineNumber, 9);
  EXPECT_EQ(c2.tailLine, static_cast<int64_t>(text.size() - kTail2.size()));
}

TEST(VcfPartScan, LastBlockLineIsTheOpenBlock) {
  // One line of a contig without records: the file's open block.
  VcfPartLayout layout = scan(kHeader + rec("chr1", 15) + kHead2);
  ASSERT_EQ(layout.contigs.size(), 2u);
  EXPECT_EQ(layout.contigs[1].headLine, -1);
  EXPECT_EQ(layout.contigs[1].tailLineNumber, 6);
  // A head-only contig between two others keeps its line as its head.
  layout = scan(kHeader + kBlock1 + rec("chr2", 5) + kTail2);
  ASSERT_EQ(layout.contigs.size(), 2u);
  EXPECT_EQ(layout.contigs[0].headLineNumber, 5);
  EXPECT_EQ(layout.contigs[0].records, 0u);
  EXPECT_EQ(layout.contigs[1].tailLineNumber, 7);
  EXPECT_EQ(scan(kHeader).contigs.size(), 0u);
}

TEST(VcfPartScan, RefusesDamageNamingTheLine) {
  std::string cutColumn = rec("chr1", 20);
  cutColumn.erase(cutColumn.rfind('\t'));
  cutColumn += "\n";
  std::string nul = rec("chr1", 20);
  nul[12] = '\0';
  std::string crlf = rec("chr1", 20);
  crlf.insert(crlf.size() - 1, "\r");
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {kHeader + rec("chr1", 15) + cutColumn, "line 6 has 9 columns; the \"#CHROM\" line names 10\n"},
      {kHeader + rec("chr1", 15) + nul, "line 6 holds a NUL byte\n"},
      {kHeader + crlf, "line 5 ends in CR LF: the file has Windows line ends; convert them to LF (dos2unix)\n"},
      {kHeader + rec("chr1", 15) + rec("chr1", 20).substr(0, 20), "line 6 has no line end: the file is cut short\n"},
      {kHeader + rec("chr1", 15) + "##INFO=<ID=X>\n" + rec("chr1", 20), "line 6 is a header line among the records\n"},
      {kHeader + rec("chr1", 15) + kBlock1 + rec("chr1", 20),
       "line 6 is an \"#FGQB\" block line among the lines of contig chr1\n"},
      {kHeader + rec("chrZ", 15), "line 5 is on contig chrZ, which has no contig line in the header\n"},
      {kHeader + rec("chr1", 15) + rec("chr1", 9), "line 6 is out of order: chr1:9 after chr1:15\n"},
      {kHeader + rec("chr1", 15) + rec("chr2", 1) + rec("chr1", 20),
       "line 7 is out of order: contig chr1 after contig chr2\n"},
      {kHeader + rec("chr2", 7990, "END=8001"),
       "line 5 is a record that ends at 8001, past the end of contig chr2 (length 8000)\n"},
      {"##fileformat=VCFv4.2\n" + rec("chr1", 15), "line 2 is a record before the \"#CHROM\" header line\n"},
      {kHeader + "chr1\tabc\t.\tA\t<NON_REF>\t.\t.\t.\tGT\t0/0\n", "line 5 is not a valid record: Invalid POS \"abc\""},
      {kHeader + rec("chr1", 0), "line 5 has POS 0; positions begin at 1\n"},
      {kHeader + rec("chr1", 15) + rec("chr1", 15),
       "line 6 repeats the record before it (chr1:15, the same REF and ALT)\n"},
      {kHeader + "chr1\t15\t.\tA\tC\tabc\t.\t.\tGT\t0/1\n",
       "line 5 has QUAL \"abc\", which is neither \".\" nor a finite number\n"},
      {kHeader + "chr1\t15\t.\tA\tC\tinf\t.\t.\tGT\t0/1\n",
       "line 5 has QUAL \"inf\", which is neither \".\" nor a finite number\n"},
      {kHeader + "chr1\t15\t.\tA\tC\t1e999\t.\t.\tGT\t0/1\n",
       "line 5 has QUAL \"1e999\", which is neither \".\" nor a finite number\n"},
  };
  for (const auto& c : cases) EXPECT_TRUE(refusal(c.text).starts_with(c.expected)) << refusal(c.text);
  EXPECT_EQ(refusal("##fileformat=VCFv4.2\n"), "it has no \"#CHROM\" header line\n");
  EXPECT_EQ(refusal(kHeader + "#FGQB\t4\t10\n"), "Error: echo: Invalid FGQB line format in file part.g.vcf at line 5\n");
  // Two records at one place that differ in ALT, and QUALs that are numbers.
  EXPECT_EQ(refusal(kHeader + "chr1\t15\t.\tA\tC\t-1.5e3\t.\t.\tGT\t0/1\n" +
                    "chr1\t15\t.\tA\tG\t+7\t.\t.\tGT\t0/1\n"),
            "accepted");
}

// A job's part: its header names the job's ranges and announces the last
// line, which counts its records and holds the CRC-32 of the lines after the
// header.
const std::string kJobLine = "##QuorvaleCommandLine.ShardJob=<ID=ShardJob,Shards=\"chr1:1-20000\">\n";
const std::string kJobHeader = kHeader.substr(0, kHeader.find("#CHROM")) +
                               "##QuorvaleCommandLine.echo=<ID=echo,CommandLine=\"driver --shard chr1:1-5 "
                               ",chr1:6-20000 --algo echo\">\n" +
                               kJobLine + kHeader.substr(kHeader.find("#CHROM"));

std::string jobPart(const std::string& lines, uint64_t records, const std::string& counted) {
  return kJobHeader + lines + jobEndLine(records, fastCrc32(0, counted.data(), counted.size()));
}

TEST(VcfPartScan, JobPartsEndInTheirCountAndChecksum) {
  const std::string body = kBlock1 + rec("chr1", 15) + rec("chr1", 20) + rec("chr1", 31) + kTail2;
  const std::string whole = jobPart(body, 3, body);
  const VcfPartLayout layout = scan(whole);
  EXPECT_TRUE(layout.endChecked);
  ASSERT_EQ(layout.contigs.size(), 2u);
  EXPECT_EQ(layout.contigs[1].tailLineNumber, 11);  // the open block, before the end line
  // The ranges the job read, not those its command line's text gives.
  EXPECT_EQ(vcfPartRanges(layout, "echo").text(), "chr1:1-20000");
  // A part of an earlier version: merged as before, unchecked.
  EXPECT_FALSE(scan(kHeader + body).endChecked);

  std::string changed = body;
  changed[changed.find("\t31\t") + 2] = '2';
  const std::string lost = kBlock1 + rec("chr1", 15) + rec("chr1", 31) + kTail2;
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {jobPart(lost, 3, lost),
       "line 11 is the \"#JOBEND\" line that ends the job's part: it counts 3 records, and 2 lie before it: "
       "records were lost or added (the part was cut or edited); write the part again\n"},
      {jobPart(changed, 3, body), "line 12 is the \"#JOBEND\" line that ends the job's part: the lines before it do "
                                  "not give its checksum ("},
      {kJobHeader + body, "it ends at line 11 without the \"#JOBEND\" line that its header announces as a job's "
                          "part's last: the part is cut short (3 records left); write the part again\n"},
      {whole + rec("chr2", 5), "line 13 follows line 12, the \"#JOBEND\" line that ends a job's part"},
      {whole + whole, "line 13 follows line 12"},
      {kJobHeader + body + "#JOBEND\t3\n", "line 12 is a \"#JOBEND\" line that cannot be read"},
  };
  for (const auto& c : cases) EXPECT_TRUE(refusal(c.text).starts_with(c.expected)) << refusal(c.text);
}

// The records are indexed where the text has them: a block line between two
// contigs or after the last record lies outside every contig's range.
TEST(VcfPartScan, IndexesTheRecordsItReads) {
  for (const char* ext : {".g.vcf", ".g.vcf.gz"}) {
    ScratchDir dir;
    const std::string path = dir.file(std::string("part") + ext);
    const std::string text = kHeader + kBlock1 + rec("chr1", 15) + rec("chr1", 20, "END=30") + kHead2 +
                             rec("chr2", 5) + kTail2;
    {
      std::unique_ptr<IOHandle> out(openIOHandleByName(path.c_str(), "w"));
      ASSERT_TRUE(out);
      ASSERT_EQ(out->write(text.data(), static_cast<int64_t>(text.size())), static_cast<int64_t>(text.size()));
      ASSERT_EQ(out->close(), 0);
    }
    std::unique_ptr<GenomeIndex> kind(newGenomeIndex(path.c_str(), {"vcf", false, true, false}));
    VcfPartRules rules;
    rules.indexKind = kind.get();
    std::unique_ptr<IOHandle> in(openIOHandleByName(path.c_str(), "r"));
    ASSERT_TRUE(in);
    const VcfPartLayout layout = scanVcfPart(in.get(), "echo", "part", rules);
    ASSERT_EQ(layout.contigs.size(), 2u);
    for (const VcfPartContig& c : layout.contigs) {
      ASSERT_TRUE(c.index) << c.name;
      EXPECT_EQ(c.index->count(), static_cast<int32_t>(c.records));
      // The range holds exactly the contig's records.
      std::string range;
      char buf[4096];
      ASSERT_GE(in->seek(c.index->startOffset(), 0), 0);
      while (in->seek(0, 1) < c.index->endOffset()) {
        const int64_t got = in->read_until(buf, sizeof buf - 1, '\n');
        ASSERT_GT(got, 0);
        range.append(buf, static_cast<size_t>(got));
      }
      EXPECT_EQ(range, c.name == "chr1" ? rec("chr1", 15) + rec("chr1", 20, "END=30") : rec("chr2", 5)) << ext;
    }
    EXPECT_EQ(layout.contigs[0].lastKey, "20\tA\t<NON_REF>");
  }
}

TEST(VcfPartScan, EvidenceRules) {
  const std::map<std::string, uint32_t> numbers{{"chr1", 0}, {"chr2", 1}};
  VcfPartRules rules;
  rules.blockLines = false;
  rules.contigNumbers = &numbers;
  rules.skipUnlistedContigs = true;
  // Lines of contigs outside the list are counted, not refused.
  const VcfPartLayout layout = scan(kHeader + rec("chr1", 15) + rec("chrZ", 3) + rec("chr2", 4), rules);
  EXPECT_EQ(layout.skipped, 1u);
  ASSERT_EQ(layout.contigs.size(), 2u);
  EXPECT_EQ(layout.contigs[1].number, 1);
  EXPECT_EQ(refusal(kHeader + kBlock1 + rec("chr1", 15), rules), "line 5 is a header line among the records\n");
  // The list's order, not the file's.
  EXPECT_EQ(refusal(kHeader + rec("chr2", 4) + rec("chr1", 15), rules),
            "line 6 is out of order: contig chr1 after contig chr2\n");
  // Evidence lines share REF and ALT ("*") and may have QUAL "*": only a
  // line equal to the one before it repeats it.
  rules.evidence = true;
  const std::string l1 = "chr1\t15\t*\t*\t*\t*\t*\ttype=L\tGT\t0/0\n";
  const std::string l2 = "chr1\t15\t*\t*\t*\t*\t*\ttype=R\tGT\t0/0\n";
  EXPECT_EQ(refusal(kHeader + l1 + l2, rules), "accepted");
  EXPECT_EQ(refusal(kHeader + l1 + l2 + l2, rules), "line 7 repeats the record before it (chr1:15)\n");
  EXPECT_EQ(refusal(kHeader + "chr1\t15\t*\t*\t*\tabc\t*\ttype=L\tGT\t0/0\n", rules),
            "line 5 has QUAL \"abc\", which is neither \".\" nor a finite number\n");
}

// The contig lines number the contigs when no list is given.
TEST(VcfPartScan, ContigsInTheHeadersOrder) {
  EXPECT_EQ(refusal(kHeader + rec("chr2", 4) + rec("chr1", 15)),
            "line 6 is out of order: contig chr1 after contig chr2\n");
  const VcfPartLayout layout = scan(kHeader + rec("chr2", 4));
  ASSERT_EQ(layout.contigs.size(), 1u);
  EXPECT_EQ(layout.contigs[0].number, 1);
}

VcfPartPlace placeOf(const std::string& path, const std::string& text,
                     const VcfPartRules& rules = VcfPartRules{}) {
  return placeOfVcfPart(path, scan(text, rules));
}

std::string orderOf(const std::vector<VcfPartPlace>& places, bool mayOverlap = false) {
  try {
    std::string order;
    for (size_t i : orderVcfParts("echo", places, mayOverlap)) order += places[i].path + " ";
    return order;
  } catch (const RuntimeError& e) {
    return e.what();
  }
}

TEST(VcfPartOrder, ReferenceOrderWhateverTheArgumentOrder) {
  // part10 before part2 in a shell glob; a part of block lines only; an
  // empty one (header only) after the others.
  const VcfPartPlace p1 = placeOf("part1", kHeader + kBlock1 + rec("chr1", 15) + rec("chr1", 20, "END=30"));
  const VcfPartPlace p2 = placeOf("part2", kHeader + rec("chr1", 31) + rec("chr1", 40));
  const VcfPartPlace p10 = placeOf("part10", kHeader + kHead2 + kTail2);
  const VcfPartPlace empty = placeOf("empty", kHeader);
  EXPECT_EQ(p1.start.pos, 11);
  EXPECT_EQ(p1.first.pos, 11);
  EXPECT_TRUE(p1.first.record.empty());  // a block
  EXPECT_EQ(p1.last.pos, 20);
  EXPECT_EQ(p10.last.pos, 3);
  EXPECT_FALSE(empty.hasLines);
  const std::string expected = "part1 part2 part10 empty ";
  EXPECT_EQ(orderOf({p10, empty, p2, p1}), expected);
  EXPECT_EQ(orderOf({empty, p1, p2, p10}), expected);
  EXPECT_EQ(orderOf({p2, p10, p1, empty}), expected);

  // Empty blocks and markers hold no position: an empty head at the
  // shard's end (as the somatic callers' parts have) does not place a part.
  const VcfPartPlace marked =
      placeOf("marked", kHeader + "#FGQB\t0\t-1\t-1\tchr1\t45\t\t\t\t\n" + rec("chr1", 41));
  EXPECT_EQ(marked.start.pos, 41);
  EXPECT_EQ(marked.first.pos, 41);
  EXPECT_EQ(orderOf({marked, p1, p2}), "part1 part2 marked ");
  // Nor does one at the contig's start (TNsnv's parts), and a merged output
  // (no block lines) goes among the parts by its records.
  const VcfPartPlace early =
      placeOf("early", kHeader + "#FGQB\t0\t-1\t-1\tchr1\t1\t\t\t\t\n" + rec("chr1", 41));
  const VcfPartPlace merged = placeOf("merged", kHeader + rec("chr1", 15) + rec("chr1", 40));
  EXPECT_EQ(early.start.pos, 41);
  EXPECT_EQ(orderOf({early, merged}), "merged early ");
  const VcfPartPlace onlyMarker = placeOf("onlyMarker", kHeader + "#FGQB\t0\t-1\t-1\tchr1\t1\t\t\t\t\n");
  EXPECT_EQ(onlyMarker.start.pos, 1);
}

TEST(VcfPartOrder, OverlapsAreRefused) {
  const VcfPartPlace a = placeOf("a", kHeader + rec("chr1", 15) + rec("chr1", 20));
  const VcfPartPlace b = placeOf("b", kHeader + rec("chr1", 18) + rec("chr1", 25));
  const VcfPartPlace meets = placeOf("meets", kHeader + "chr1\t20\t.\tA\tC\t.\t.\t.\tGT\t0/1\n" + rec("chr2", 5));
  const VcfPartPlace same = placeOf("same", kHeader + rec("chr1", 20) + rec("chr2", 5));
  const std::string overlap = "Error: echo: Partial files a and ";
  const std::string twice = "; is a part given twice?\n";
  EXPECT_EQ(orderOf({b, a}), overlap + "b overlap (chr1:15 to chr1:20 and chr1:18 to chr1:25)" + twice);
  EXPECT_EQ(orderOf({a, a}), overlap + "a overlap (chr1:15 to chr1:20 and chr1:15 to chr1:20)" + twice);
  // Neighbours may each hold a record where they meet, never the same one.
  EXPECT_EQ(orderOf({meets, a}), "a meets ");
  EXPECT_TRUE(orderOf({same, a}).starts_with(overlap + "same overlap")) << orderOf({same, a});
  // A block line where the other part's range ends.
  const VcfPartPlace block = placeOf("block", kHeader + "#FGQB\t4\t10\t20\tchr1\t20\tA3\t5x4\t12x4\t0,12,90\n" +
                                                   rec("chr1", 30));
  EXPECT_TRUE(orderOf({block, a}).starts_with(overlap + "block overlap")) << orderOf({block, a});

  // Mate evidence lies at the mates' places: only a part given twice.
  VcfPartRules rules;
  rules.evidence = true;
  const VcfPartPlace m1 = placeOf("m1", kHeader + rec("chr1", 15) + rec("chr2", 30), rules);
  const VcfPartPlace m2 = placeOf("m2", kHeader + rec("chr1", 10) + rec("chr2", 40), rules);
  EXPECT_EQ(orderOf({m1, m2}, true), "m2 m1 ");
  EXPECT_TRUE(orderOf({m1, m2, m1}, true).starts_with("Error: echo: Partial files m1 and m1 overlap"));
}

}  // namespace
