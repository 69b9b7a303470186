/*
 * Feeds small interval files in several formats to IntervalList::load and checks the intervals,
 * the detected source kind and the text printed to stderr. Inputs are mostly literal strings: put
 * writes one into a scratch directory, load captures what is printed while loading it, and records
 * flattens the list into tuples that compare with ==. loadPiped sends the same text through a
 * pipe, so the two table-driven tests hold a plain file and a one-pass stream to the same
 * expectations. The last tests load several sources into one list and check how contigs, lengths,
 * targets and chunk names combine.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "readdata/interval_list.h"
#include "scratch_dir.h"
#include "test_paths.h"

namespace {

// Writes text to name in dir; its path.
std::string put(const ScratchDir& dir, const std::string& name, const std::string& text) {
  spill(dir.file(name), text);
  return dir.file(name);
}

const std::string kData = QV_TEST_DATA;

// Every interval as contig, start, end, strand and name, in list order.
using Rec = std::tuple<std::string, uint32_t, uint32_t, bool, std::string>;
// The outer loop follows the list's contig groups, so expected values must be written contig by
// contig, not in load order. Starts are 0-based and ends exclusive whatever the source format was.
std::vector<Rec> records(const IntervalList& list) {
  std::vector<Rec> out;
  for (const auto& recs : list.intervals()) {
    for (const IntervalRecord& r : recs) out.emplace_back(r.contig, r.start, r.end, r.negativeStrand, r.name);
  }
  return out;
}

// Loads path into list; the result and what was printed.
std::pair<bool, std::string> load(IntervalList& list, const std::string& path) {
  // GoogleTest allows one stderr capture at a time, so each capture has to be collected before
  // load is called again.
  testing::internal::CaptureStderr();
  bool ok = list.load(path.c_str());
  return {ok, testing::internal::GetCapturedStderr()};
}

// Loads text through a pipe under its /dev/fd name, as <(...) gives a file
// (the text fits the pipe's buffer); as load, and the name in path.
std::pair<bool, std::string> loadPiped(IntervalList& list, const std::string& text, std::string& path) {
  int ends[2];
  if (pipe(ends) != 0) return {false, "pipe failed"};
  // Nothing reads until load runs later on this same thread, so a text larger than the pipe's
  // buffer would block here forever. The longest table text is a little over 5,000 bytes.
  const bool written = write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The write end must be closed before loading: a reader sees end of file only once no write end
  // is open, and load would otherwise wait for more input.
  close(ends[1]);
  // The name refers to the read end of this process, so that descriptor stays open until load has
  // returned. The caller needs the name to build the expected messages.
  path = "/dev/fd/" + std::to_string(ends[0]);
  auto result = written ? load(list, path) : std::pair<bool, std::string>(false, "write failed");
  close(ends[0]);
  return result;
}

// The nucleus BED, the Picard interval list made from it, and its bgzipped and
// gzipped copies all load to the same intervals.
TEST(IntervalFile, BedPicardAndCompressedAgree) {
  ScratchDir dir;
  std::string bed = kData + "/test_nist.b37_chr20_100kbp_at_10mb.bed";
  IntervalList fromBed;
  auto [ok, err] = load(fromBed, bed);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(fromBed.sourceKinds(), IntervalList::kBedFile);
  std::vector<Rec> want = records(fromBed);
  // Asserted rather than expected, because the next line indexes the first element.
  ASSERT_EQ(want.size(), 11u);
  EXPECT_EQ(want[0], Rec("chr20", 10000846, 10002407, false, ""));

  std::string picard = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr20\tLN:63025520\n";
  for (const Rec& r : want) {
    // Picard starts are 1-based and ends inclusive, so only the start shifts: 10000846-10002407 is
    // written as 10000847 and 10002407, and loading must subtract the one again.
    picard += std::get<0>(r) + "\t" + std::to_string(std::get<1>(r) + 1) + "\t" +
              std::to_string(std::get<2>(r)) + "\t+\tt\n";
  }
  IntervalList fromPicard;
  std::tie(ok, err) = load(fromPicard, put(dir, "list.interval_list", picard));
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(fromPicard.sourceKinds(), IntervalList::kPicardFile);
  // The contig's end comes from the LN value of the @SQ line.
  EXPECT_EQ(fromPicard.contigs()[0].end, 63025520u);
  std::vector<Rec> got = records(fromPicard);
  ASSERT_EQ(got.size(), want.size());
  // Whole tuples would not match here: the Picard rows were written with the name "t", while the
  // first BED record has an empty name. Hence the field by field comparison.
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(std::get<1>(got[i]), std::get<1>(want[i]));
    EXPECT_EQ(std::get<2>(got[i]), std::get<2>(want[i]));
    EXPECT_EQ(std::get<4>(got[i]), "t");
  }

  // A compressor that is not installed is skipped, so the test can pass without having tried
  // either one.
  for (const char* tool : {"bgzip", "gzip"}) {
    if (!onPath(tool)) continue;
    SCOPED_TRACE(tool);
    std::string gz = dir.file(std::string(tool) + ".bed.gz");
    ASSERT_EQ(run(std::string(tool) + " -c " + bed + " > " + gz), 0);
    IntervalList fromGz;
    std::tie(ok, err) = load(fromGz, gz);
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(records(fromGz), want);
  }
}

// kind is compared with sourceKinds() for equality and is 0 when the text holds no intervals; want
// is in the order records() gives.
struct KindCase {
  std::string text;
  uint32_t kind;
  std::vector<Rec> want;
};

TEST(IntervalFile, KindsAndCoordinates) {
  // At POS 7 this REF gives start 6 and end 6 + 3000 = 3006, so the whole long column has to be
  // counted.
  const std::string longRef(3000, 'A');
  // Puts END behind 2,000 filler characters, so it is found only if the INFO column is read to its
  // end.
  const std::string lateInfo = "X=" + std::string(2000, 'x') + ";END=9000";
  const std::string vcfHead = "##fileformat=VCFv4.2\n##contig=<ID=c1,length=1000>\n#CHROM\tPOS\n";
  const std::string longName(2000, 'n');
  // In VCF the start is POS - 1 and the end is start plus REF length unless INFO has END: POS 100
  // with ACG gives 99-102, and END=500 gives 99-500. XEND=500 must not match as END, so that
  // record stays 99-100. In a region list chr1:100-200 becomes 99-200, text after the blank is
  // dropped, and a bare name covers 0 to kContigToEnd.
  const std::vector<KindCase> cases = {
      {"# nothing\n\n#more\n", 0, {}},
      {"", 0, {}},
      {"chr1\t100\t200\n", IntervalList::kBedFile, {{"chr1", 100, 200, false, ""}}},
      // Decimal, not octal; extra columns ignored; runs of spaces; CRLF.
      {"track name=x\nchr1  0100 0200  t1 0 +\r\nchr1\t5\t5\n", IntervalList::kBedFile,
       {{"chr1", 100, 200, false, "t1"}, {"chr1", 5, 5, false, ""}}},
      {"browser position chr1\n#c\nchr1 1 2\n\n", IntervalList::kBedFile,
       {{"chr1", 1, 2, false, ""}}},
      {"chr1\t1\t9\t" + longName + "\n", IntervalList::kBedFile,
       {{"chr1", 1, 9, false, longName}}},
      {"@HD\tVN:1.6\n@SQ\tSN:c1\tLN:100\n@CO\tx\nc1\t100\t200\t-\tt\n", IntervalList::kPicardFile,
       {{"c1", 99, 200, true, "t"}}},
      {(vcfHead + "c1\t100\t.\tACG\tT\t.\t.\t.\n" + "c1\t100\t.\tA\t<DEL>\t.\t.\tSVTYPE=DEL;END=500\n" +
        "c1\t100\t.\tA\tT\t.\t.\tXEND=500\n" + "c1\t100\t.\tA\tT\t.\t.\tEND=100;X=1\n" +
        "c2\t7\t.\t" + longRef + "\tA\n" + "c2\t7\t.\tA\tT\t.\t.\t" + lateInfo + "\n"),
       IntervalList::kVcfFile,
       {{"c1", 99, 102, false, ""},
        {"c1", 99, 500, false, ""},
        {"c1", 99, 100, false, ""},
        {"c1", 99, 100, false, ""},
        {"c2", 6, 3006, false, ""},
        {"c2", 6, 9000, false, ""}}},
      {"chr1:100-200 ignored\n# c\n\nchr2\nNO_COOR\n", IntervalList::kRegionListFile,
       {{"chr1", 99, 200, false, ""}, {"chr2", 0, kContigToEnd, false, ""},
        {"NO_COOR", 0, kContigToEnd, false, ""}}},
  };
  ScratchDir dir;
  for (const KindCase& c : cases) {
    // Shortened because some texts run to thousands of characters.
    SCOPED_TRACE(c.text.substr(0, 80));
    IntervalList list;
    auto [ok, err] = load(list, put(dir, "f.txt", c.text));
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(list.sourceKinds(), c.kind);
    EXPECT_EQ(records(list), c.want);
    // Read once through a pipe, which cannot be read again: the same.
    IntervalList piped;
    std::string path;
    std::tie(ok, err) = loadPiped(piped, c.text, path);
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(piped.sourceKinds(), c.kind);
    EXPECT_EQ(records(piped), c.want);
  }
}

// printed is the complete expected stderr output, so a missing, extra or reordered message fails
// the case.
struct BadCase {
  std::string text;
  std::string printed;  // "{path}" stands for the file's path
};

TEST(IntervalFile, BadInputNamesFileAndLine) {
  std::string manyBad;
  for (int i = 0; i < 12; ++i) manyBad += "chr1\tx\t5\n";
  std::string tenth;
  for (int i = 1; i <= 9; ++i) tenth += "Invalid chromStart value x at line " + std::to_string(i) + "\n";
  // Line numbers count header and blank lines too, and one load can report several bad lines
  // before its closing message. Values are quoted as written in the file. 99999999999 is refused
  // because it does not fit 32 bits, while 4000000000 draws no complaint as an end.
  const std::vector<BadCase> cases = {
      // Without @HD the file is taken for BED and its @SQ line fails: said after the BED messages.
      {"@SQ\tSN:c1\tLN:100\nc1\t1\t10\t+\tt\n",
       "Invalid chromStart value SN:c1 at line 1\nInvalid chromEnd value LN:100 at line 1\n"
       "Failed to load BED file {path}\n"
       "Interval file {path} was read as a BED file because it has no \"@HD\" line before its first interval: a "
       "Picard interval list needs one as its first line, such as \"@HD\" and \"VN:1.6\" joined by a tab\n"},
      {"@SQ\tSN:c1\nc1\t1\t10\n",
       "Failed to parse line 1\nFailed to load BED file {path}\n"
       "Interval file {path} was read as a BED file because it has no \"@HD\" line before its first interval: a "
       "Picard interval list needs one as its first line, such as \"@HD\" and \"VN:1.6\" joined by a tab\n"},
      {"@HD\tVN:1.6\n@SQ\tSN:c1\tLN:100\nc1\t0\t10\t+\tt\n",
       "Invalid interval [0,10] at line 3\nFailed to load Picard style interval list {path}\n"},
      {"@HD\tVN:1.6\n@SQ\tSN:c1\tLN:100\nc1\t11\t10\t+\tt\n",
       "Invalid interval [11,10] at line 3\nFailed to load Picard style interval list {path}\n"},
      {"@HD\tVN:1.6\n@SQ\tSN:c1\tLN:100\nc1\t1\t10\t+\tt\n\nc1\t20\t30\t+\tu\n",
       "5 tab separated columns expected, got 1 at line 4\n"
       "Failed to load Picard style interval list {path}\n"},
      {"@HD\tVN:1.6\n@SQ\tSN:c1\tLN:100\nc2\t1\t10\t+\tt\n",
       "Cannot find contig c2 at line 3\nFailed to load Picard style interval list {path}\n"},
      {"@HD\tVN:1.6\n@SQ\tSN:c1\tLN:100\nc1\t1\t10\t*\tt\n",
       "Invalid strand flag * at line 3\nFailed to load Picard style interval list {path}\n"},
      {"@HD\tVN:1.6\n@SQ\tLN:100\n@SQ\tSN:c1\n@SQ\tSN:c2\tLN:5\n@SQ\tSN:c2\tLN:6\nc1\t1\t2\t+\tt\n",
       "Missing SN in @SQ header at line 2\nMissing LN in @SQ header at line 3\n"
       "Inconsistent LN in @SQ header at line 5\nFailed to load Picard style interval list {path}\n"},
      {"chr1\t1\t5\nchr1\t9\t5\nchr1\t-1\t5\n",
       "chromStart > chromEnd at line 2\nInvalid chromStart value -1 at line 3\n"
       "Failed to load BED file {path}\n"},
      {"chr1\t1\t5\nchr1\t5\nchr1\t99999999999\t5\n",
       "Failed to parse line 2\nInvalid chromStart value 99999999999 at line 3\n"
       "Failed to load BED file {path}\n"},
      {manyBad, tenth + "Invalid chromStart value x at line 10\nFailed to load BED file {path}\n"},
      // Numbers are whole fields: 3e9 is no 3, 5x no 5.
      {"chr1\t1\t5\nchr1\t3e9\t4000000000\nchr1\t1\t5x\n",
       "Invalid chromStart value 3e9 at line 2\nInvalid chromEnd value 5x at line 3\n"
       "Failed to load BED file {path}\n"},
      {"@HD\tVN:1.6\n@SQ\tSN:c1\tLN:100\nc1\t1e1\t10\t+\tt\n",
       "Invalid interval [1e1,10] at line 3\nFailed to load Picard style interval list {path}\n"},
      {"##fileformat=VCFv4.2\nc1\t10x\t.\tA\tT\n",
       "Invalid POS value 10x at line 2\nFailed to load VCF file {path} as interval list\n"},
      {"##fileformat=VCFv4.2\nc1\t0\t.\tA\tT\n",
       "Invalid POS value 0 at line 2\nFailed to load VCF file {path} as interval list\n"},
      {"##fileformat=VCFv4.2\nc1\t100\t.\tA\tT\t.\t.\tEND=99\n",
       "Invalid END value 99 < 100 at line 2\nFailed to load VCF file {path} as interval list\n"},
      {"##fileformat=VCFv4.2\nc1\t100\t.\n",
       "Too few columns at line 2\nFailed to load VCF file {path} as interval list\n"},
      {"##fileformat=VCFv4.2\n##contig=<length=5>\n",
       "Missing ID in contig header at line 2\nFailed to load VCF file {path} as interval list\n"},
      {"chr1:1-5\nchr1:0-5\n",
       "Failed to parse interval string chr1:0-5 at line 2\nFailed to load intervals from file {path}\n"},
  };
  ScratchDir dir;
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    IntervalList list;
    std::string path = put(dir, "bad.txt", c.text);
    auto [ok, err] = load(list, path);
    EXPECT_FALSE(ok);
    std::string want = c.printed;
    // Replaces each placeholder, 6 characters long, searching from the start every time. The loop
    // ends because the path itself does not contain the placeholder.
    for (size_t at; (at = want.find("{path}")) != std::string::npos;) want.replace(at, 6, path);
    EXPECT_EQ(err, want);
    // Through a pipe: the same lines counted, the pipe's name given.
    IntervalList piped;
    // This overwrites path with the pipe's name, so the expected text is rebuilt from c.printed;
    // the placeholders in want are already gone.
    std::tie(ok, err) = loadPiped(piped, c.text, path);
    EXPECT_FALSE(ok);
    want = c.printed;
    for (size_t at; (at = want.find("{path}")) != std::string::npos;) want.replace(at, 6, path);
    EXPECT_EQ(err, want);
  }

  // Intervals before the first bad BED line stay.
  IntervalList list;
  // The valid fourth line is not kept either: loading adds nothing after the first bad line,
  // though the two earlier intervals remain despite the false result.
  EXPECT_FALSE(load(list, put(dir, "b.bed", "chr1\t1\t5\nchr1\t7\t8\nbad\tline\nchr1\t9\t10\n")).first);
  EXPECT_EQ(records(list), (std::vector<Rec>{{"chr1", 1, 5, false, ""}, {"chr1", 7, 8, false, ""}}));

  auto [ok, err] = load(list, dir.file("absent.bed"));
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "Failed to open file " + dir.file("absent.bed") + ": No such file or directory\n");

  // A ".gz" name that is not compressed at all fails and names the file.
  std::tie(ok, err) = load(list, put(dir, "plain.bed.gz", "chr1\t1\t5\n"));
  EXPECT_FALSE(ok);
  // Only this part is matched, leaving other printed text open.
  EXPECT_NE(err.find("Failed to load intervals from file " + dir.file("plain.bed.gz")), std::string::npos)
      << err;
}

TEST(IntervalFile, FilesShareContigsAndLengths) {
  ScratchDir dir;
  IntervalList list;
  // c2 is declared without a length, so its end stays kContigToEnd until a later file supplies
  // one.
  ASSERT_TRUE(load(list, put(dir, "a.vcf", "##fileformat=VCFv4.2\n##contig=<ID=c1,length=100>\n"
                                            "##contig=<ID=c2>\nc2\t5\t.\tA\tT\n"))
                  .first);
  ASSERT_TRUE(list.addRegions("c3:1-10"));
  ASSERT_TRUE(load(list, put(dir, "b.bed", "c3\t20\t30\nc1\t0\t10\n")).first);
  // Source kinds are bit flags that accumulate over loads; addRegions leaves no further bit here.
  EXPECT_EQ(list.sourceKinds(), IntervalList::kVcfFile | IntervalList::kBedFile);
  ASSERT_EQ(list.contigs().size(), 3u);
  EXPECT_EQ(list.contigs()[0].end, 100u);
  EXPECT_EQ(list.contigs()[1].end, kContigToEnd);
  // c1 was loaded last but comes first, because groups follow the order in which contigs became
  // known: c1 and c2 from the VCF header, then c3 from addRegions.
  EXPECT_EQ(records(list), (std::vector<Rec>{{"c1", 0, 10, false, ""},
                                             {"c2", 4, 5, false, ""},
                                             {"c3", 0, 10, false, ""},
                                             {"c3", 20, 30, false, ""}}));
  // A later declaration fills an unknown length; a different one fails.
  ASSERT_TRUE(load(list, put(dir, "c.list", "@HD\tVN:1.6\n@SQ\tSN:c2\tLN:50\nc2\t1\t60\t+\tt\n")).first);
  EXPECT_EQ(list.contigs()[1].end, 50u);
  auto [ok, err] = load(list, put(dir, "d.list", "@HD\tVN:1.6\n@SQ\tSN:c1\tLN:200\n"));
  EXPECT_FALSE(ok);
  EXPECT_NE(err.find("Inconsistent LN in @SQ header at line 2"), std::string::npos);

  // Only c2 disagrees, 51 against 50. c3 never had a length declared, so 1000 is accepted for it
  // in the second check below.
  std::vector<Contig> ref = {{"c1", 0, 100}, {"c2", 0, 51}, {"c3", 0, 1000}};
  testing::internal::CaptureStderr();
  EXPECT_EQ(list.checkContigs(ref), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Contig c2 from the interval list has an unexpected size 50 != 51\n");
  ref[1].end = 50;
  EXPECT_EQ(list.checkContigs(ref), 1);
}

TEST(IntervalFile, TargetsAndNamedChunks) {
  ScratchDir dir;
  IntervalList list;
  // The lines are deliberately out of position order: the target starting at 0 must come first
  // although its line is second.
  ASSERT_TRUE(load(list, put(dir, "t.bed", "c1\t300\t700\tb\nc1\t0\t100\ta\nc1\t100\t150\tz\n")).first);
  TargetMap targets;
  ASSERT_TRUE(list.getTargets(targets));
  ASSERT_EQ(targets["c1"].size(), 3u);
  EXPECT_EQ(targets["c1"][0].name, "a");
  // Merging first joins a (0-100) and z (100-150), which only touch, into "a|z". Splitting by 100
  // then cuts b, 400 bases long, into four numbered chunks, while the 150 bases of "a|z" stay one
  // interval and keep their name without a number.
  list.merge();
  list.splitIntervals(100);
  std::vector<std::string> names;
  for (const IntervalRecord& r : list.intervals()[0]) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a|z", "b_0", "b_1", "b_2", "b_3"}));

  IntervalList vcf;
  ASSERT_TRUE(load(vcf, put(dir, "v.vcf", "##fileformat=VCFv4.2\nc1\t5\t.\tA\tT\n")).first);
  // A list loaded from VCF provides no targets, and getTargets reports that by returning false.
  EXPECT_FALSE(vcf.getTargets(targets));
}

}  // namespace
