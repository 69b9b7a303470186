// Somavix finish: the mask interval, the masked merge of small-variant and
// structural-variant calls over hand-made VCFs, side-file removal and the
// evidence merge run.
#include "algo/onco/somavix/somavix_finish.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/crc32.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/vcf_field_iterator.h"
#include "readdata/vcf_part_scan.h"
#include "tests/readdata/scratch_dir.h"

namespace {

// The order is chr2 before chr1, the reverse of sorting by name, so a merge that ordered contigs
// alphabetically would fail the expected ID lists. The contig lines written by header() follow the
// same order and lengths.
const std::vector<Contig> kContigs = {{"chr2", 0, 100000}, {"chr1", 0, 100000}};

// The samples string is joined straight onto FORMAT, so it must bring its own leading tab for each
// column. With an empty string the column line ends at FORMAT, which the solver test relies on
// when it cuts that column off again.
std::string header(const std::string& samples) {
  return "##fileformat=VCFv4.2\n"
         "##FILTER=<ID=PASS,Description=\"All filters passed\">\n"
         "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
         "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
         "##contig=<ID=chr2,length=100000>\n"
         "##contig=<ID=chr1,length=100000>\n"
         "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT" +
         samples + "\n";
}
// The two headers differ in their sample names, which lets a test tell from the output's column
// line which input the header was taken from.
const std::string kSmallHeader = header("\tTUMOR\tNORMAL");
const std::string kSvHeader = header("\tSVTUMOR\tSVNORMAL");

// "chr1 5001 s1 PASS" -> a data line with that CHROM, POS, ID and FILTER.
std::string smallLine(const std::string& chrom, int pos, const std::string& id, const std::string& filter = "PASS") {
  return chrom + "\t" + std::to_string(pos) + "\t" + id + "\tA\tC\t50\t" + filter + "\t.\tGT\t0/1\t0/0\n";
}
// The one-base REF and the symbolic ALT say nothing of the length, so a call reaches past its own
// position through the END field of info alone.
std::string svLine(const std::string& chrom, int pos, const std::string& id, const std::string& info,
                   const std::string& filter = "PASS") {
  return chrom + "\t" + std::to_string(pos) + "\t" + id + "\tN\t<DEL>\t.\t" + filter + "\t" + info + "\tGT\t0/1\t0/0\n";
}

// The IDs of the data lines of a plain VCF, in order.
std::vector<std::string> ids(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
    // The third column lies between the second and third tabs. For "chr1\t10\ta\tA" the tabs are
    // at 4, 7 and 9, so the substring starts at 8 and has length 1, giving "a".
    out.push_back(line.substr(b + 1, c - b - 1));
  }
  return out;
}

// Fixture that writes a full set of merge inputs and side files into a scratch folder. A test
// calls files() for the paths, changes what it needs in the result, and hands that to
// mergeOutputs().
class SomavixMerge : public testing::Test {
 protected:
  // Every call writes the same paths again, so a loop over cases gets fresh inputs even after a
  // merge has removed the earlier ones. The small-variant file is plain text and the calls are
  // compressed. The evidence files hold a header and no records, because the merge tests here
  // check just whether they are kept or removed.
  SomavixFiles files(const std::string& small, const std::string& sv, int32_t ext) {
    SomavixFiles f;
    f.outputPath = dir_.file("out.vcf");
    f.snvIndelOutputPath = dir_.file("out.vcf_pre_abcdef.vcf");
    f.svCallsPath = dir_.file("out.vcf_sv_abcdef.vcf.gz");
    f.svDataTmpOutputPath = dir_.file("out.vcf_sv.data_abcdef.data.vcf.gz");
    f.svMateTmpOutputPath = dir_.file("out.vcf_sv.data_abcdef.mat.vcf.gz");
    f.svMaskExt = ext;
    spill(f.snvIndelOutputPath, kSmallHeader + small);
    writeGz(f.svCallsPath, kSvHeader + sv);
    for (const std::string* p : {&f.svDataTmpOutputPath, &f.svMateTmpOutputPath}) {
      writeGz(*p, kSvHeader);
      // A placeholder index: the tests ask only whether this file exists after the merge, not what
      // it holds.
      spill(*p + ".tbi", "x");
    }
    return f;
  }
  // The function returns void because the ASSERT macros of GoogleTest need that. A failed ASSERT
  // leaves this helper but not the calling test, which then goes on with the incomplete file. The
  // result of close() is checked too, since buffered data may be written only there.
  static void writeGz(const std::string& path, const std::string& text) {
    std::unique_ptr<IOHandle> out(openIOHandleByName(path.c_str(), "w"));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->write(text.data(), static_cast<int64_t>(text.size())), static_cast<int64_t>(text.size()));
    ASSERT_EQ(out->close(), 0);
  }
  ScratchDir dir_;
};

// The unit table of the merge: which records reach the output, in which order.
TEST_F(SomavixMerge, MasksAndOrdersRecords) {
  const std::string precise = "END=6000";
  // With a call at POS 5501 the 0-based start is 5500. CIPOS moves it to 5450 and CIEND moves the
  // end from 6000 to 6030; an extension of 1000 then gives the [4450, 7030) of the case below.
  const std::string imprecise = "IMPRECISE;CIPOS=-50,50;END=6000;CIEND=-30,30";
  const std::string noImprecise = "CIPOS=-50,50;END=6000;CIEND=-30,30";
  // The IDs of most small variants carry the 0-based start, one less than POS: "s5000" stands at
  // POS 5001. IDs must be unique within a case, because the check for unchanged lines looks
  // records up by ID.
  struct Case {
    const char* what;
    int32_t ext;
    std::string sv;
    std::string small;
    std::vector<std::string> expected;
  } cases[] = {
      {"ext 1000: 5,000 inside [4,500, 7,000), 3,000 outside", 1000, svLine("chr1", 5501, "v", precise),
       smallLine("chr1", 3001, "s3000") + smallLine("chr1", 5001, "s5000"), {"s3000", "v"}},
      {"ext 0 drops nothing, even inside the call", 0, svLine("chr1", 5501, "v", precise),
       smallLine("chr1", 5001, "s5000") + smallLine("chr1", 5801, "s5800"), {"s5000", "v", "s5800"}},
      {"a failing call is absent and masks nothing", 1000, svLine("chr1", 5501, "v", precise, "LowQual"),
       smallLine("chr1", 5001, "s5000"), {"s5000"}},
      {"small variants of any FILTER stay unless masked", 10, svLine("chr1", 5501, "v", precise),
       smallLine("chr1", 3001, "s", "germline;panel") + smallLine("chr1", 5801, "in", "normal_artifact"),
       {"s", "v"}},
      {"IMPRECISE widens by CIPOS and CIEND, then ext: [4,450, 7,030)", 1000, svLine("chr1", 5501, "v", imprecise),
       smallLine("chr1", 4450, "s4449") + smallLine("chr1", 4451, "s4450") + smallLine("chr1", 7030, "s7029") +
           smallLine("chr1", 7031, "s7030"),
       {"s4449", "v", "s7030"}},
      {"without IMPRECISE the intervals are ignored", 1000, svLine("chr1", 5501, "v", noImprecise),
       smallLine("chr1", 4451, "s4450") + smallLine("chr1", 4501, "s4500") + smallLine("chr1", 7001, "s7000"),
       {"s4450", "v", "s7000"}},
      {"the call comes before a small variant at its position", 0, svLine("chr1", 5501, "v", precise),
       smallLine("chr1", 5501, "s"), {"v", "s"}},
      {"only the previous and the next call mask", 1000,
       svLine("chr1", 1001, "a", "END=8000") + svLine("chr1", 2001, "b", "END=2100") +
           svLine("chr1", 3001, "c", "END=3100"),
       smallLine("chr1", 2501, "inB") + smallLine("chr1", 5001, "insideAonly"), {"a", "b", "c", "insideAonly"}},
      {"calls sorted by reference order, ties in input order", 0,
       svLine("chr1", 900, "late", "END=950") + svLine("chr1", 100, "x", "END=200") +
           svLine("chr1", 100, "y", "END=150") + svLine("chr2", 500, "first", "END=600"),
       smallLine("chr2", 10, "s2") + smallLine("chr1", 50, "s1"), {"s2", "first", "s1", "x", "y", "late"}},
      {"a mask of another contig does not apply", 1000, svLine("chr2", 5501, "v", precise),
       smallLine("chr1", 5001, "s"), {"v", "s"}},
      {"a header-only small-variant VCF gives the passing calls", 1000,
       svLine("chr1", 5501, "v", precise) + svLine("chr1", 7001, "f", precise, "LowQual"), "", {"v"}},
      {"no passing call leaves the small variants unchanged", 1000, svLine("chr1", 5501, "f", precise, "LowQual"),
       smallLine("chr2", 1, "a") + smallLine("chr1", 5001, "b"), {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The inputs must be rebuilt for each case, since a finished merge may delete the intermediate
    // files it has read.
    SomavixFiles f = files(c.small, c.sv, c.ext);
    mergeOutputs(f, kContigs);
    const std::string out = slurp(f.outputPath);
    // Comparing the whole list checks three things at once: what was dropped, what was kept and in
    // which order.
    EXPECT_EQ(ids(out), c.expected);
    // The header is the small-variant one: its sample columns.
    EXPECT_NE(out.find("\tFORMAT\tTUMOR\tNORMAL\n"), std::string::npos);
    // The index name depends on the output name: a plain VCF gets ".idx", while the compressed
    // output of a later test gets ".tbi".
    EXPECT_TRUE(std::filesystem::exists(f.outputPath + ".idx"));
    // Lines pass unchanged.
    std::istringstream in(c.sv + c.small);
    for (std::string line; std::getline(in, line);) {
      // Lines whose ID is not expected were masked or failed the filter, so their text is not
      // looked for. The order of the joined input does not matter here, as each line is searched
      // for on its own.
      if (std::find(c.expected.begin(), c.expected.end(), ids(line).at(0)) != c.expected.end()) {
        EXPECT_NE(out.find(line + "\n"), std::string::npos) << line;
      }
    }
  }
}

TEST_F(SomavixMerge, MaskIntervalBounds) {
  // Positions are 0-based and half-open: a call at POS 5501 with END=6000 covers [5500, 6000), so
  // the one-based END serves unchanged as the exclusive end. The mask bounds are 64-bit because
  // the largest extension gives 6000 + 2147483647, which does not fit in 32 bits.
  struct Case {
    int pos0;
    int end;
    const char* info;
    int64_t ext;
    int64_t maskStart;
    int64_t maskEnd;
  } cases[] = {
      {5500, 5501, "END=6000", 1000, 4500, 7000},
      {5500, 5501, "IMPRECISE;CIPOS=-50,50;END=6000;CIEND=-30,30", 1000, 4450, 7030},
      {5500, 5501, "CIPOS=-50,50;END=6000;CIEND=-30,30", 0, 5500, 6000},
      // The first END= field counts; CIEND's second value needs its comma.
      {5500, 5501, "SVLEN=9;END=6000;END=9000;IMPRECISE;CIEND=-30", 0, 5500, 6000},
      // Widened below 0, the start is 0; so is start - ext.
      {30, 31, "IMPRECISE;CIPOS=-50,50;END=100", 0, 0, 100},
      {30, 31, "END=100", 1000, 0, 1100},
      // The largest extension does not wrap.
      {5500, 5501, "END=6000", INT32_MAX, 0, 6000 + int64_t{INT32_MAX}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    // POS in the text is one-based, hence the + 1. The line stops after INFO, as the interval
    // depends on the position and the INFO fields and on no sample column.
    std::string text = "chr1\t" + std::to_string(c.pos0 + 1) + "\t.\tN\t<DEL>\t.\tPASS\t" + c.info;
    VCFCacheEvent ev;
    ASSERT_EQ(ev.parse(text.data()), 0);
    const auto [start, end] = svMaskInterval(ev, c.ext);
    EXPECT_EQ(start, c.maskStart);
    EXPECT_EQ(end, c.maskEnd);
  }
  // The ends are exclusive: [0, 2) and [1, 3) share position 1, while [0, 2) and [2, 3) merely
  // touch and do not overlap. The last check swaps the arguments to show that the order makes no
  // difference.
  EXPECT_TRUE(intervalsOverlap({0, 2}, {1, 3}));
  EXPECT_FALSE(intervalsOverlap({0, 2}, {2, 3}));
  EXPECT_FALSE(intervalsOverlap({2, 3}, {0, 2}));
}

TEST_F(SomavixMerge, ReadsRecords) {
  // The map gives each contig its rank in the reference, and this rank, not the name, becomes the
  // contig of the record.
  const std::map<std::string, uint32_t> numbers{{"chr2", 0}, {"chr1", 1}};
  MergeRecord r;
  // The extension of 10 turns the call's [100, 300) into the mask [90, 310). The record is reused
  // by the calls below, so each successful read must set its fields anew.
  EXPECT_TRUE(readMergeRecord(r, svLine("chr1", 101, "v", "END=300"), numbers, 10, "calls.vcf"));
  EXPECT_EQ(r.contig, 1);
  EXPECT_EQ(r.start, 100);
  EXPECT_EQ(r.end, 300);
  EXPECT_EQ(r.maskStart, 90);
  EXPECT_EQ(r.maskEnd, 310);
  // The stored text includes the newline, so it can be written out exactly as it was read.
  EXPECT_EQ(r.text, svLine("chr1", 101, "v", "END=300"));
  // A FILTER of "." counts as passing, like PASS. There is no END field here, so the end comes
  // from the one-base REF: start 6 plus 1 is 7.
  EXPECT_TRUE(readMergeRecord(r, smallLine("chr2", 7, "s", "."), numbers, -1, "small.vcf"));
  EXPECT_EQ(r.end, 7);
  // The whole FILTER value must match: "PASS;x" contains PASS but is not a pass.
  EXPECT_FALSE(readMergeRecord(r, smallLine("chr2", 7, "s", "PASS;x"), numbers, -1, "small.vcf"));
  try {
    // A contig outside the map has no place in the sort order, so the read throws instead of
    // returning false, and the message must name both the contig and the file.
    readMergeRecord(r, smallLine("chrUn", 7, "s"), numbers, -1, "small.vcf");
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("chrUn"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("small.vcf"), std::string::npos) << e.what();
  }
}

TEST_F(SomavixMerge, LongLinesAndBgzfOutput) {
  // A data line far over 64 KiB is read and written whole.
  const std::string longInfo = "LONG=" + std::string(100000, 'x');
  const std::string big = "chr1\t9001\tbig\tA\tC\t50\tPASS\t" + longInfo + "\tGT\t0/1\t0/0\n";
  // The last record is written without a newline on purpose. Extension 0 switches masking off, so
  // all three small variants must come through around the call.
  SomavixFiles f = files(smallLine("chr1", 10, "a") + big + "chr1\t9501\tlast\tA\tC\t50\tPASS\t.\tGT\t0/1\t0/0",
                         svLine("chr1", 5501, "v", "END=6000"), 0);
  f.outputPath = dir_.file("out.vcf.gz");
  mergeOutputs(f, kContigs);
  std::string text;
  {
    std::unique_ptr<IOHandle> in(openIOHandleByName(f.outputPath.c_str(), "r"));
    ASSERT_TRUE(in);
    char buf[65536];
    // The loop ends at end of file and also on a negative read result. A failed read therefore
    // shows up as missing text in the checks below.
    for (int64_t n; (n = in->read(buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ASSERT_EQ(in->close(), 0);
  }
  EXPECT_EQ(ids(text), (std::vector<std::string>{"a", "v", "big", "last"}));
  EXPECT_NE(text.find(big), std::string::npos);
  // A last line without its newline gets one.
  EXPECT_TRUE(text.ends_with("0/0\n"));
  ASSERT_TRUE(std::filesystem::exists(f.outputPath + ".tbi"));
  // The external tools are optional: without both of them the test still checks the text and the
  // presence of the index.
  if (onPath("bcftools") && onPath("tabix")) {
    EXPECT_EQ(run("bcftools view -H " + f.outputPath + " >/dev/null 2>&1"), 0);
    // Only v, at 5501, lies in the queried region; the small variants are at 10, 9001 and 9501.
    // The query goes through the index, so it shows that the index matches the file and is not
    // merely present.
    EXPECT_EQ(run("test \"$(tabix " + f.outputPath + " chr1:5000-5600 | cut -f3)\" = v"), 0);
    // The list of names holds contigs that have records, so chr2 is absent although the header
    // declares it.
    EXPECT_EQ(run("test \"$(tabix -l " + f.outputPath + ")\" = chr1"), 0);
  }
}

// Side files go unless kept or named by the user; inputs this run did not
// create stay.
TEST_F(SomavixMerge, RemovesSideFiles) {
  struct Case {
    bool keep;
    bool given;
  } cases[] = {{false, false}, {true, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "keep " << c.keep << " given " << c.given);
    SomavixFiles f = files(smallLine("chr1", 10, "a"), svLine("chr1", 5501, "v", "END=6000"), 0);
    // files() makes indexes for the two evidence files only, so the calls and the small-variant
    // file get theirs here. Otherwise the checks that these indexes are gone would pass without
    // proving anything.
    spill(f.svCallsPath + ".tbi", "x");
    spill(f.snvIndelOutputPath + ".idx", "x");
    f.keepTmpOutput = c.keep;
    // The three flags are set together, and none of them covers the calls file. That file
    // therefore depends on keep alone and is removed in the third case, where the other three
    // files stay.
    f.preOutputGiven = f.svDataGiven = f.svMateGiven = c.given;
    mergeOutputs(f, kContigs);
    for (const std::string& p : {f.snvIndelOutputPath, f.svDataTmpOutputPath, f.svMateTmpOutputPath}) {
      EXPECT_EQ(std::filesystem::exists(p), c.keep || c.given) << p;
      // The index suffix follows the compression of the file: ".tbi" for the two evidence files
      // and ".idx" for the plain small-variant VCF.
      EXPECT_EQ(std::filesystem::exists(p + (p.ends_with(".gz") ? ".tbi" : ".idx")), c.keep || c.given) << p;
    }
    EXPECT_EQ(std::filesystem::exists(f.svCallsPath), c.keep);
    EXPECT_EQ(std::filesystem::exists(f.svCallsPath + ".tbi"), c.keep);
    std::filesystem::remove(f.outputPath);
  }
}

TEST_F(SomavixMerge, BadInputLeavesNoOutput) {
  {
    // The calls file is valid, so the redirected path is the only reason for the failure.
    SomavixFiles f = files("", "", 0);
    f.snvIndelOutputPath = dir_.file("missing.vcf");
    try {
      mergeOutputs(f, kContigs);
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()), "Failed to open file " + f.snvIndelOutputPath + ", No such file or directory");
    }
  }
  {
    SomavixFiles f = files(smallLine("chrUn", 10, "a"), svLine("chr1", 5501, "v", "END=6000"), 0);
    // chrUn is not in kContigs, so the merge stops at that record. Side files may go only after a
    // successful merge, which is why the input must still be there.
    EXPECT_THROW(mergeOutputs(f, kContigs), RuntimeError);
    EXPECT_TRUE(std::filesystem::exists(f.snvIndelOutputPath));
  }
  {
    // A read error part way: the body of a BGZF input is damaged after its
    // first blocks.
    std::string body;
    // The input has to be large: a BGZF block holds at most 64 KiB of text, and the damage must
    // fall behind blocks that still read well. An error on opening the file would not test the
    // clean-up of a half-written output.
    for (int i = 1; i <= 20000; ++i) body += smallLine("chr1", i, "s" + std::to_string(i));
    SomavixFiles f = files("", svLine("chr1", 5501, "v", "END=6000"), 0);
    f.snvIndelOutputPath = dir_.file("small.vcf.gz");
    writeGz(f.snvIndelOutputPath, kSmallHeader + body);
    std::string bytes = slurp(f.snvIndelOutputPath);
    // This guards the next step: with more than 40000 bytes, the 2000 overwritten from the middle
    // on stay inside the file and well away from its header.
    ASSERT_GT(bytes.size(), 40000u);
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 2000; ++i) bytes[i] = static_cast<char>(i * 7);
    spill(f.snvIndelOutputPath, bytes);
    try {
      mergeOutputs(f, kContigs);
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find("Somavix: Failed to read file " + f.snvIndelOutputPath), std::string::npos)
          << e.what();
    }
    // Inputs stay for a rerun.
    EXPECT_TRUE(std::filesystem::exists(f.svCallsPath));
    EXPECT_TRUE(std::filesystem::exists(f.svDataTmpOutputPath));
  }
  // No output, no index, no temporary file of it in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.file("")))
    EXPECT_EQ(entry.path().filename().string().find("out.vcf."), std::string::npos) << entry.path();
  EXPECT_FALSE(std::filesystem::exists(dir_.file("out.vcf")));
}

TEST(SomavixRemoveOutput, TriesEveryIndexName) {
  ScratchDir dir;
  const std::string vcf = dir.file("a.vcf.gz");
  for (const std::string& p : {vcf, vcf + ".tbi", vcf + ".csi"}) spill(p, "x");
  // For a compressed VCF the ".tbi" goes with the file, while the ".csi" is left alone, as the
  // checks below require.
  removeOutputWithIndexes(vcf);
  EXPECT_FALSE(std::filesystem::exists(vcf));
  EXPECT_FALSE(std::filesystem::exists(vcf + ".tbi"));
  EXPECT_TRUE(std::filesystem::exists(vcf + ".csi"));
  // A missing ".crai" does not stop the ".bai".
  const std::string cram = dir.file("b.cram");
  for (const std::string& p : {cram, cram + ".bai"}) spill(p, "x");
  removeOutputWithIndexes(cram);
  EXPECT_FALSE(std::filesystem::exists(cram));
  EXPECT_FALSE(std::filesystem::exists(cram + ".bai"));
  // Nothing there: nothing to do.
  EXPECT_NO_THROW(removeOutputWithIndexes(dir.file("none.bam")));
  // A name that cannot be removed is reported once the others are gone.
  const std::string bam = dir.file("c.bam");
  spill(bam, "x");
  // A directory under the index name makes that removal fail. The error must not keep the BAM file
  // itself from being removed.
  std::filesystem::create_directory(bam + ".bai");
  EXPECT_THROW(removeOutputWithIndexes(bam), RuntimeError);
  EXPECT_FALSE(std::filesystem::exists(bam));
}

TEST(SomavixMergeRun, EvidenceParts) {
  ScratchDir dir;
  // Each job's evidence names its shards and ends in the count and checksum
  // of its lines; the merged evidence names all the shards.
  auto job = [](const std::string& shards, const std::vector<std::string>& lines) {
    // The offset just past the first line, so that the shard line goes in directly after
    // "##fileformat", which VCF requires to come first.
    const size_t second = kSvHeader.find('\n') + 1;
    std::string body;
    for (const std::string& l : lines) body += l;
    // The count and checksum cover the data lines alone, without the header. A change to the lines
    // of a part must therefore go through this lambda, or the closing line no longer fits them.
    return kSvHeader.substr(0, second) + "##QuorvaleCommandLine.ShardJob=<ID=ShardJob,Shards=\"" + shards + "\">\n" +
           kSvHeader.substr(second) + body + jobEndLine(lines.size(), fastCrc32(0, body.data(), body.size()));
  };
  const std::string a = dir.file("a.data.vcf"), b = dir.file("b.data.vcf");
  // Neighbouring shards may meet at one position (chr1:10).
  spill(a, job("chr2:1-100000,chr1:1-10",
               {svLine("chr2", 5, "a1", "."), svLine("chr2", 7, "a2", "."), svLine("chr1", 10, "a3", ".")}));
  spill(b, job("chr1:11-100000,NO_COOR",
               {svLine("chr1", 10, "b1", "."), svLine("chr1", 20, "b2", "."), svLine("chr1", 30, "b3", ".")}));
  SomavixFiles f;
  // Mode 2 is the data evidence merge and mode 3 the mate evidence merge, named --merge_sv_data
  // and --merge_sv_mate in the messages tested further down.
  f.mergeMode = 2;
  f.outputPath = dir.file("merged.data.vcf");
  testing::internal::CaptureStderr();
  mergePartialOutputs(f, {a, b});
  // The comparison is exact, so it also shows that a proper merge prints no warning.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "hdr contig set size 1\n");
  // Adjoining ranges are joined: chr1:1-10 and chr1:11-100000 become chr1:1-100000.
  EXPECT_NE(slurp(f.outputPath).find("Shards=\"chr2:1-100000,chr1:1-100000,NO_COOR\""), std::string::npos);
  // a3 and b1 are both at chr1:10, and the record of the part given first comes first.
  EXPECT_EQ(ids(slurp(f.outputPath)), (std::vector<std::string>{"a1", "a2", "a3", "b1", "b2", "b3"}));
  EXPECT_NE(slurp(f.outputPath).find("##contig=<ID=chr2,length=100000>\n##contig=<ID=chr1,length=100000>\n"),
            std::string::npos);

  // Parts whose ranges overlap hold evidence twice (a shard given twice);
  // one file named twice is refused before any is read.
  const std::string c = dir.file("c.data.vcf");
  spill(c, job("chr2:1-100000,chr1:1-10", {svLine("chr2", 6, "c1", "."), svLine("chr1", 9, "c2", ".")}));
  // The output of the successful merge has to go, or the check that a refused merge leaves none
  // would find the old file.
  std::filesystem::remove(f.outputPath);
  for (const std::vector<std::string>& parts : {std::vector<std::string>{a, c}, {a, b, a}}) {
    testing::internal::CaptureStderr();
    try {
      mergePartialOutputs(f, parts);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      // The index picks the second file of the clashing pair. With two parts it is parts[1], which
      // is c; with three it is parts[2], which is a again, so the message names the same file
      // twice.
      EXPECT_NE(std::string(e.what()).find("Somavix: Partial files " + a + " and " + parts[1 + (parts.size() > 2)]),
                std::string::npos)
          << e.what();
    }
    // GoogleTest allows one capture of stderr at a time, so this one must be ended before the loop
    // starts the next.
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(f.outputPath));
  }

  f.mergeMode = 3;
  testing::internal::CaptureStderr();
  EXPECT_THROW(mergePartialOutputs(f, {dir.file("missing.vcf"), a}), RuntimeError);
  const std::string noContigs = dir.file("nocontigs.vcf");
  // The header is complete apart from its contig lines. Without them the merge has no contig order
  // to work with, and the error must name this file, not the good part beside it.
  spill(noContigs, "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tT\n");
  try {
    mergePartialOutputs(f, {noContigs, a});
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find(noContigs), std::string::npos) << e.what();
  }
  testing::internal::GetCapturedStderr();
}

// The solver's inputs as the merges write them pass; one job's evidence,
// evidence as --pre_output and a job's part as --pre_output are refused
// naming the file.
TEST(SomavixSolverInputs, RefusesWhatIsNoMergedInput) {
  ScratchDir dir;
  // A header with a command-line line (before "#CHROM"), then lines.
  auto vcf = [&](const std::string& name, const std::string& head, const std::string& line,
                 const std::string& lines) {
    const std::string path = dir.file(name);
    // The extra line goes in front of "#CHROM", since header lines after the column line would be
    // taken for records.
    spill(path, head.substr(0, head.find("#CHROM")) + line + "\n" + head.substr(head.find("#CHROM")) + lines);
    return path;
  };
  // Evidence files have no sample columns, so the header is cut before "\tFORMAT" and ends with
  // INFO. The "##FORMAT" line is not hit, as no tab stands before it.
  const std::string evidence = header("").substr(0, header("").rfind("\tFORMAT")) + "\n";
  const std::string data = "chr1\t5\t*\t*\t*\t*\t*\tend=6;rct=3;type=L;ref=AC;alt=G;tmapq=90;rd=9\n";
  // The ranges together cover both contigs whole, plus the reads without a position. A file naming
  // all of them counts as merged.
  const std::string all = "Shards=\"chr2:1-100000,chr1:1-100000,NO_COOR\"";
  const std::string pre = vcf("p.vcf", kSmallHeader, "##QuorvaleCommandLine.Somavix=<ID=Somavix," + all + ">",
                              smallLine("chr1", 5, "s1"));
  const std::string d = vcf("d.vcf", evidence, "##QuorvaleCommandLine.Somavix=<ID=Somavix," + all + ">", data);
  // One job's evidence, covering chr2 and no more. Set against the small-variant file it lacks
  // chr1, and the refusal has to name that range.
  const std::string d1 = vcf("d1.vcf", evidence, "##QuorvaleCommandLine.ShardJob=<ID=ShardJob,Shards=\"chr2:1-100000\">", "");
  const std::string p1 = vcf("p1.vcf", kSmallHeader, "##QuorvaleCommandLine.ShardJob=<ID=ShardJob,Shards=\"chr2:1-100000\">",
                             smallLine("chr2", 5, "s1"));
  // The first row is the good set and each later row changes one input, so a refusal can be traced
  // to that file. Longer texts check the full wording; the mate row checks just that the message
  // names the right file and option.
  const struct {
    std::string pre, data, mate;
    std::string refusal;  // empty: passes
  } cases[] = {
      {pre, d, d, ""},
      {pre, d1, d, "Somavix: Evidence file " + d1 + " (--sv_data_tmp_output) holds the evidence of chr2:1-100000 "
                   "only: none of chr1:1-100000, which --pre_output file " + pre + " holds; give the evidence "
                   "merged from the parts of all jobs (--algo Somavix --merge_sv_data OUTPUT PARTS...)\n"},
      {pre, d, d1, "Evidence file " + d1 + " (--sv_mate_tmp_output)"},
      {d, pre, d, "Somavix: File " + d + " given as --pre_output holds data evidence lines, not small-variant calls"},
      {p1, d, d, "Somavix: File " + p1 + " given as --pre_output is a --shard job's part (its header names the "
                 "ranges of the job that wrote it), not the merged small-variant VCF: merge the jobs' parts first"},
  };
  for (const auto& c : cases) {
    SomavixFiles f;
    f.snvIndelOutputPath = c.pre;
    f.svDataTmpOutputPath = c.data;
    f.svMateTmpOutputPath = c.mate;
    // The text stays empty when the check does not throw, which is how a pass is told from a
    // refusal below.
    std::string refusal;
    try {
      checkSolverInputs(f);
    } catch (const RuntimeError& e) {
      refusal = e.what();
    }
    // The empty case needs its own branch: searching for an empty string succeeds in any text, so
    // an unwanted refusal would go unnoticed.
    if (c.refusal.empty())
      EXPECT_EQ(refusal, "");
    else
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
  }
}

TEST(SomavixMergeRun, EvidenceOfTheOtherKindIsMergedWithAWarning) {
  ScratchDir dir;
  const std::string hdr =
      "##fileformat=VCFv4.2\n##contig=<ID=chr2,length=100000>\n##contig=<ID=chr1,length=100000>\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  auto data = [](const std::string& chrom, int pos) {
    return chrom + "\t" + std::to_string(pos) + "\t*\t*\t*\t*\t*\tend=" + std::to_string(pos + 1) +
           ";rct=3;type=L;ref=AC;alt=G;tmapq=90;rd=9\n";
  };
  // The read name goes into the ID column, so ids() can follow mate lines through a merge. Data
  // lines have "*" there and are compared as whole files instead.
  auto mate = [](const std::string& chrom, int pos, const std::string& read) {
    return chrom + "\t" + std::to_string(pos) + "\t" + read +
           "\t*\t*\t145\t*\tAR=0;TN=1;OR=0;aprrname=chr1;aprpos=50;aprmapq=60;aprend=150\n";
  };
  const std::string d1 = dir.file("d1.vcf"), d2 = dir.file("d2.vcf"), m1 = dir.file("m1.vcf"),
                    m2 = dir.file("m2.vcf"), empty = dir.file("empty.vcf");
  spill(d1, hdr + data("chr2", 5) + data("chr1", 10));
  spill(d2, hdr + data("chr1", 20));
  spill(m1, hdr + mate("chr2", 5, "r1"));
  spill(m2, hdr + mate("chr1", 30, "r2") + mate("chr1", 31, "r3"));
  // A part without records shows neither kind. It counts in the total but not among the swapped
  // ones, hence "2 of the 3 parts" below.
  spill(empty, hdr);
  // Merges a mode's parts into out; returns the messages.
  auto merge = [&](int mode, const std::vector<std::string>& parts, const std::string& out) {
    SomavixFiles f;
    f.mergeMode = mode;
    f.outputPath = dir.file(out);
    testing::internal::CaptureStderr();
    mergePartialOutputs(f, parts);
    return testing::internal::GetCapturedStderr();
  };
  const std::string swapped = "the two kinds look swapped";
  // Both proper merges come first: they show that the warning stays away, and their outputs are
  // the reference for the swapped merges.
  EXPECT_EQ(merge(2, {d1, empty, d2}, "data.vcf").find(swapped), std::string::npos);
  EXPECT_EQ(merge(3, {m1, empty, m2}, "mate.vcf").find(swapped), std::string::npos);
  EXPECT_NE(merge(3, {d1, empty, d2}, "data_as_mate.vcf")
                .find("Warning: Somavix: 2 of the 3 parts (the first " + d1 +
                      ") hold data evidence lines, not the mate evidence lines --merge_sv_mate names: the two kinds "
                      "look swapped; the parts are merged as given\n"),
            std::string::npos);
  // The parts are given in reverse, chr1 before chr2. The warning names the first one as given,
  // m2, while the records must still come out in reference order.
  EXPECT_NE(merge(2, {m2, m1}, "mate_as_data.vcf")
                .find("Warning: Somavix: 2 of the 2 parts (the first " + m2 +
                      ") hold mate evidence lines, not the data evidence lines --merge_sv_data names: the two kinds "
                      "look swapped; the parts are merged as given\n"),
            std::string::npos);
  // Merged as by the other option.
  EXPECT_EQ(slurp(dir.file("data_as_mate.vcf")), slurp(dir.file("data.vcf")));
  // Equal files mean that neither the option, the order of the parts nor the empty part leaves a
  // trace in the output.
  EXPECT_EQ(slurp(dir.file("mate_as_data.vcf")), slurp(dir.file("mate.vcf")));
  EXPECT_EQ(ids(slurp(dir.file("mate.vcf"))), (std::vector<std::string>{"r1", "r2", "r3"}));
  // One part of the other kind among the named kind's.
  EXPECT_NE(merge(2, {d1, m2}, "mixed.vcf").find("1 of the 2 parts (the first " + m2 + ")"), std::string::npos);
}

}  // namespace
