/*
 * Checks the VCF header class from parsing through editing to writing. Text goes to a scratch
 * file, is read through an IOHandle into structured definitions, plain lines and samples, and is
 * written out again for comparison. Other tests build headers in memory and check lookups,
 * removal, merging, sample renaming and contig grouping. Lookups that walk a list share one
 * convention: the caller's index starts at 0, and each hit moves it one past the match. The last
 * tests use a real header, with an outside reader where one is installed, and the file type check.
 */
#include "readdata/vcf_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/iohandle/io_handle.h"
#include "vcf_test_util.h"
#include "test_paths.h"

namespace {

using Strings = std::vector<std::string>;

// Each test gets its own scratch directory. readText and writeText use the fixed names in.vcf and
// out.vcf there, so a second call within a test overwrites the first file.
class VCFHeaderTest : public testing::Test {
 protected:
  // Reads text as a file; *rest receives what the handle still holds.
  bool readText(const std::string& text, VCFHeader& h, std::string* rest = nullptr) {
    std::string path = dir_.file("in.vcf");
    vcftest::writeFile(path, text);
    std::unique_ptr<IOHandle> in(openIOHandle(path.c_str(), "r"));
    EXPECT_TRUE(in);
    bool ok = h.read(in.get());
    // The leftover is read from the same handle, so it shows exactly where the header reader
    // stopped and that it took nothing from the data lines.
    if (rest) {
      rest->clear();
      char buf[4096];
      int64_t n;
      while ((n = in->read(buf, sizeof buf)) > 0) rest->append(buf, n);
    }
    return ok;
  }
  std::string writeText(VCFHeader& h) {
    std::string path = dir_.file("out.vcf");
    std::unique_ptr<IOHandle> out(openIOHandle(path.c_str(), "w"));
    EXPECT_TRUE(out);
    EXPECT_TRUE(h.write(out.get()));
    // The file is read back only after close(), since output may still be buffered until then. A
    // failed close counts as a failed write.
    EXPECT_EQ(out->close(), 0);
    return vcftest::readFile(path);
  }
  vcftest::ScratchDir dir_;
};

const char kInfoLine[] =
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Approximate read depth; some reads may have been filtered\">";

TEST_F(VCFHeaderTest, RoundTripOnlyReordersLines) {
  // The input holds what a simple parser trips over: a semicolon and a comma inside quoted
  // descriptions, and a contig whose ID is not its first attribute. The version 4.1 and the
  // comment line are there to be changed and dropped.
  const std::string in =
      "##fileformat=VCFv4.1\n"
      "##source=caller 1.0\n" +
      std::string(kInfoLine) +
      "\n"
      "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"Allele count, in genotypes\">\n"
      "##FILTER=<ID=q10,Description=\"Quality below 10\">\n"
      "##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
      "##contig=<ID=chr2,length=2000,assembly=b37>\n"
      "##contig=<length=1000,ID=chr1>\n"
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "##reference=file:///ref.fa\n"
      "##PEDIGREE=<Child=C,Mother=M>\n"
      "# a comment\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n"
      "chr1\t1\t.\tA\tC\t.\t.\t.\tGT\t0/1\t0/0\n";
  VCFHeader h;
  std::string rest;
  ASSERT_TRUE(readText(in, h, &rest));
  EXPECT_EQ(rest, "chr1\t1\t.\tA\tC\t.\t.\t.\tGT\t0/1\t0/0\n");  // left at the first data line
  EXPECT_EQ(h.samples, (Strings{"S1", "S2"}));
  // Plain lines are stored without their leading "##", in input order.
  EXPECT_EQ(h.plainLines, (Strings{"source=caller 1.0", "reference=file:///ref.fa"}));
  // Definitions come first, by key in byte order, which puts "contig" after the upper-case keys.
  // INFO goes by ID, so AC precedes DP, while FILTER keeps q10 before LowQual as read. Plain lines
  // and the column line follow, the version becomes 4.2, and ID moves to the front of chr1's
  // attributes.
  EXPECT_EQ(writeText(h),
            "##fileformat=VCFv4.2\n"
            "##FILTER=<ID=q10,Description=\"Quality below 10\">\n"
            "##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
            "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
            "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"Allele count, in genotypes\">\n" +
                std::string(kInfoLine) +
                "\n"
                "##PEDIGREE=<Child=C,Mother=M>\n"
                "##contig=<ID=chr2,length=2000,assembly=b37>\n"
                "##contig=<ID=chr1,length=1000>\n"
                "##source=caller 1.0\n"
                "##reference=file:///ref.fa\n"
                "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n");
}

// The result is true only with both a fileformat line and a FORMAT column. A false result does not
// mean that nothing was read: the case without a format line still yields its sample S.
TEST_F(VCFHeaderTest, ReadResult) {
  const struct {
    const char* name;
    std::string text;
    bool ok;
    Strings samples;
  } cases[] = {
      {"sites only", "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n", false, {}},
      {"no format line", "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n", false, {"S"}},
      {"CRLF and trailing tab", "##fileformat=VCFv4.2\r\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB\t\r\n",
       true, {"A", "B"}},
      {"no newline at the end", "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA", true,
       {"A"}},
      {"empty", "", false, {}},
      // Threw out_of_range once the trailing tab was stripped (found by fuzzing).
      {"FORMAT and a trailing tab", "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t\n",
       true, {}},
  };
  for (const auto& c : cases) {
    VCFHeader h;
    EXPECT_EQ(readText(c.text, h), c.ok) << c.name;
    EXPECT_EQ(h.samples, c.samples) << c.name;
  }
  // A sites-only header reads as false and yet is complete enough to be written back unchanged.
  VCFHeader sitesOnly;
  readText(cases[0].text, sitesOnly);
  EXPECT_EQ(writeText(sitesOnly), cases[0].text);
}

// Lines past the 4095-byte read buffer are kept whole, including a #CHROM
// line with many samples and a sample name longer than the buffer.
TEST_F(VCFHeaderTest, LongLinesAreKept) {
  std::string longValue(10000, 'v');
  std::string longName(5000, 'n');
  std::string chrom = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  Strings names;
  for (int i = 0; i < 1500; ++i) names.push_back("sample_" + std::to_string(i));
  names.push_back(longName);
  for (const auto& n : names) chrom += "\t" + n;
  std::string longInfo = "##INFO=<ID=X,Number=1,Type=String,Description=\"" + longValue + "\">";
  // The note stands ahead of the INFO line here, and the written text below has them swapped, as
  // definitions go before plain lines.
  std::string text = "##fileformat=VCFv4.2\n##note=" + longValue + "\n" + longInfo + "\n" + chrom + "\n";
  VCFHeader h;
  ASSERT_TRUE(readText(text, h));
  EXPECT_EQ(h.plainLines, Strings{"note=" + longValue});
  EXPECT_EQ(h.samples, names);
  const char *number, *type, *description;
  ASSERT_TRUE(h.getInfo("X", &number, &type, &description));
  // The description comes back with its quotes, so the expected value has them too.
  EXPECT_EQ(std::string(description), "\"" + longValue + "\"");
  EXPECT_EQ(writeText(h), "##fileformat=VCFv4.2\n" + longInfo + "\n##note=" + longValue + "\n" + chrom + "\n");

  // Adding a line from code must keep its full length just as reading does.
  h.addLine("long", longValue);  // not cut at 255
  size_t index = 0;
  EXPECT_EQ(std::string(h.findLine("long", index)), longValue);
}

TEST_F(VCFHeaderTest, DuplicateStructuredLinesAreKept) {
  VCFHeader h;
  readText("##fileformat=VCFv4.2\n##FILTER=<ID=a,Description=\"one\">\n##FILTER=<ID=a,Description=\"two\">\n"
           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n",
           h);
  // Reading keeps both lines with ID a. Adding from code below works differently: an ID already
  // present is replaced.
  ASSERT_EQ(h.definitions["FILTER"].size(), 2u);
  // Attributes follow as name and value pairs, and the closing nullptr ends the list. Without it
  // the call would read past its arguments.
  h.addDefinition("FILTER", "b", "Description", "\"x\"", nullptr);
  h.addDefinition("FILTER", "c", "Description", "\"y\"", nullptr);
  h.addDefinition("FILTER", "b", "Description", "\"z\"", "Extra", "1", nullptr);
  const auto& f = h.definitions["FILTER"];
  ASSERT_EQ(f.size(), 4u);
  // The second b takes the slot of the first, behind the two a lines, and c stays last. Its
  // attributes are replaced as a whole and not merged.
  EXPECT_EQ(f[2].id, "b");
  EXPECT_EQ(f[2].attributes, (Strings{"Description=\"z\"", "Extra=1"}));
  EXPECT_EQ(f[3].id, "c");
}

TEST(VCFHeader, DefinitionsAndLookups) {
  VCFHeader h;
  h.addInfo("DP", "1", "Integer", "\"Depth\"");
  h.addInfo("AC", "A", "Integer", "\"Count, per allele\"");
  h.addInfo("AF", "A", "Float", "\"Frequency\"");
  h.addStandardFormat("AD");
  // XX is not among the standard formats, so this adds nothing. The FORMAT key can therefore
  // vanish below once AD is removed.
  h.addStandardFormat("XX");
  // Attributes are stored as "name=value" text, so a repeat can be pushed by hand. DP now holds
  // Number=1 and Number=2, and the lookup gives 2.
  h.definitions["INFO"][0].attributes.push_back("Number=2");  // the last repeat counts

  const char *number, *type, *description;
  ASSERT_TRUE(h.getInfo("DP", &number, &type, &description));
  EXPECT_STREQ(number, "2");
  EXPECT_STREQ(type, "Integer");
  EXPECT_STREQ(description, "\"Depth\"");
  ASSERT_TRUE(h.getFormat("AD", &number, &type, &description));
  EXPECT_STREQ(number, "R");
  EXPECT_STREQ(description, "\"Allelic depths for the ref and alt alleles in the order listed\"");
  EXPECT_FALSE(h.getFormat("XX", &number, &type, &description));
  EXPECT_FALSE(h.getInfo("nope", &number, &type, &description));
  // A failed lookup sets all three outputs to null, so no value from the earlier AD lookup is left
  // in them.
  EXPECT_EQ(number, nullptr);
  EXPECT_EQ(type, nullptr);
  EXPECT_EQ(description, nullptr);

  // A null ID matches any definition. The first call returns DP at slot 0 and leaves index at 1,
  // the search for AF goes on from there, finds slot 2 and leaves 3, and the next call is past the
  // end.
  size_t index = 0;
  EXPECT_EQ(h.findDefinition("INFO", nullptr, index)->id, "DP");
  EXPECT_EQ(h.findDefinition("INFO", "AF", index)->id, "AF");
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(h.findDefinition("INFO", nullptr, index), nullptr);
  index = 0;
  EXPECT_EQ(h.findDefinition("ALT", nullptr, index), nullptr);

  h.removeInfo("AC");
  EXPECT_EQ(h.definitions["INFO"].size(), 2u);
  h.removeFormat("AD");
  // Removing the last definition of a key removes the key too, so no empty list stays in the map.
  EXPECT_EQ(h.definitions.count("FORMAT"), 0u);
  // A null ID removes all definitions under the key.
  h.removeDefinition("INFO", nullptr);
  EXPECT_TRUE(h.definitions.empty());
}

TEST(VCFHeader, PlainLines) {
  VCFHeader h;
  h.addLine("source", "a");
  h.addLine("reference", "r");
  h.addLine("source", "b");
  // The name sourceX begins with "source" but is another key, so neither the search nor the
  // removal below may touch it.
  h.addLine("sourceX", "c");
  size_t index = 0;
  EXPECT_STREQ(h.findLine("source", index), "a");
  EXPECT_STREQ(h.findLine("source", index), "b");
  // The second match is in slot 2, behind the reference line, so the index ends at 3.
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(h.findLine("source", index), nullptr);
  index = 0;
  // With a null key the whole stored line comes back, key included. A search by key returns only
  // the value.
  EXPECT_STREQ(h.findLine(nullptr, index), "source=a");
  EXPECT_EQ(index, 1u);
  h.removeLines("source");
  EXPECT_EQ(h.plainLines, (Strings{"reference=r", "sourceX=c"}));
}

// Merging appends samples even if the name exists and leaves equal names to uniquifySamples().
// Plain lines and definitions that are already there are not added again.
TEST(VCFHeader, MergeAndUniquify) {
  VCFHeader a, b;
  a.addSample("S");
  a.addLine("source", "x");
  a.addInfo("DP", "1", "Integer", "\"a\"");
  a.addDefinition("contig", "1", "length", "100", nullptr);
  b.addSample("S");
  b.addSample("T");
  b.addLine("source", "x");
  b.addLine("other", "y");
  b.addInfo("DP", "1", "Integer", "\"different\"");
  b.addInfo("AC", "A", "Integer", "\"b\"");
  b.addDefinition("contig", "1", "length", "999", nullptr);
  std::vector<int> index;
  ASSERT_TRUE(a.merge(b, index));
  // The index gives the place in a of each sample of b. One sample was there before, so b's S goes
  // to 1 and its T to 2.
  EXPECT_EQ(index, (std::vector<int>{1, 2}));
  EXPECT_EQ(a.samples, (Strings{"S", "S", "T"}));
  EXPECT_EQ(a.plainLines, (Strings{"source=x", "other=y"}));
  ASSERT_EQ(a.definitions["INFO"].size(), 2u);
  // For an ID that both headers define, the receiver's definition stays. Attribute 2 is the
  // description, behind Number and Type.
  EXPECT_EQ(a.definitions["INFO"][0].attributes[2], "Description=\"a\"");
  EXPECT_TRUE(a.uniquifySamples());
  EXPECT_EQ(a.samples, (Strings{"S", "S:1", "T"}));
  // The result tells whether a name was changed, and a second run finds nothing to do.
  EXPECT_FALSE(a.uniquifySamples());

  VCFHeader extra;
  extra.addDefinition("contig", "2", "length", "5", nullptr);
  // Contig 2 is unknown to a, so the merge is refused. The merge above was accepted although the
  // lengths of contig 1 differ (100 and 999).
  EXPECT_FALSE(a.merge(extra, index));

  const struct {
    Strings in, out;
  } cases[] = {
      {{"A", "A", "A"}, {"A", "A:1", "A:2"}},
      {{"A", "A", "A:1"}, {"A", "A:2", "A:1"}},  // never two equal names
      {{"A", "B", "A", "B"}, {"A", "B", "A:1", "B:1"}},
  };
  // The first holder of a name keeps it, and later ones get the lowest free number. In the second
  // case A:1 is taken by a later sample, so the repeat becomes A:2.
  for (const auto& c : cases) {
    VCFHeader h;
    h.samples = c.in;
    EXPECT_TRUE(h.uniquifySamples());
    EXPECT_EQ(h.samples, c.out);
  }
}

TEST(VCFHeader, ContigGroups) {
  VCFHeader h;
  h.addDefinition("contig", "1", "length", "100", "assembly", "b37", nullptr);
  // This contig names no assembly and is expected in b37 beside contig 1, not in a group of its
  // own.
  h.addDefinition("contig", "2", "length", "200", nullptr);
  h.addDefinition("contig", "chr1", "assembly", "hg19", nullptr);
  auto groups = h.getContigs();
  ASSERT_EQ(groups.size(), 2u);
  const auto& b37 = groups["b37"];
  ASSERT_EQ(b37.size(), 2u);
  EXPECT_STREQ(b37[0].name, "1");
  EXPECT_EQ(b37[0].end, 100u);
  EXPECT_STREQ(b37[1].name, "2");
  EXPECT_EQ(b37[1].end, 200u);
  // The pointers themselves are compared: a contig's name points into the definition's ID string.
  // The groups are thus valid only as long as the header lives and its contig definitions stay
  // unchanged.
  EXPECT_EQ(b37[1].name, h.definitions["contig"][1].id.c_str());
  ASSERT_EQ(groups["hg19"].size(), 1u);
  // A contig without a length gets the largest 32-bit value as its end.
  EXPECT_EQ(groups["hg19"][0].end, 0xFFFFFFFFu);

  VCFHeader noAssembly;
  noAssembly.addDefinition("contig", "x", nullptr);
  EXPECT_EQ(noAssembly.getContigs()[""].size(), 1u);
}

// A real header with lines of every kind: written back, it holds the same
// lines, only moved as the writer orders them.
TEST_F(VCFHeaderTest, RealHeaderKeepsEveryLine) {
  std::string in = vcftest::readFile(std::string(QV_TEST_DATA) + "/complexfile_head.vcf");
  // The + 1 keeps the newline of the last header line, so headerText ends in a full line and
  // chromLine starts right at "#CHROM".
  std::string headerText = in.substr(0, in.find("\n#CHROM") + 1);
  std::string chromLine = in.substr(headerText.size(), in.find('\n', headerText.size()) - headerText.size() + 1);
  VCFHeader h;
  ASSERT_TRUE(readText(in, h));
  EXPECT_EQ(h.samples.size(), 100u);
  std::string out = writeText(h);

  // Splits text into lines without their newlines. The last line must end in one as well, because
  // the loop moves on from the position that find() returns.
  auto lines = [](const std::string& t) {
    Strings v;
    for (size_t p = 0, n; p < t.size(); p = n + 1) {
      n = t.find('\n', p);
      v.push_back(t.substr(p, n - p));
    }
    return v;
  };
  Strings inLines = lines(headerText), outLines = lines(out);
  // The one extra line is the column line, which headerText leaves out.
  ASSERT_EQ(outLines.size(), inLines.size() + 1);
  EXPECT_EQ(outLines.back() + "\n", chromLine);
  outLines.pop_back();
  // Same lines as a multiset.
  Strings a = inLines, b = outLines;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
  // Structured lines first, by key; INFO and FORMAT by ID, the rest in input order.
  auto isStructured = [](const std::string& l) {
    // A line is structured if its value starts with "<" right behind the first "=" and the line
    // ends in ">". Others count as plain.
    size_t eq = l.find('=');
    return eq != std::string::npos && l[eq + 1] == '<' && l.back() == '>';
  };
  // The expected order is built here from the input alone. The fileformat line is fixed and goes
  // first, so it is left out when the plain lines are added at the end.
  Strings expected{"##fileformat=VCFv4.2"};
  // A std::map sorts its keys by byte value, which is the order the writer uses.
  std::map<std::string, Strings> byKey;
  for (const auto& l : inLines)
    if (isStructured(l)) byKey[l.substr(2, l.find('=') - 2)].push_back(l);
  for (auto& [key, group] : byKey) {
    // The sort is stable, so lines that share an ID keep their input order, as the writer keeps
    // them.
    if (key == "INFO" || key == "FORMAT")
      std::stable_sort(group.begin(), group.end(), [](const std::string& x, const std::string& y) {
        // Cuts from behind "ID=" to the next comma or ">", so "##INFO=<ID=DP,Number=1" gives DP.
        auto id = [](const std::string& l) { return l.substr(l.find("ID=") + 3, l.find_first_of(",>", l.find("ID=")) - l.find("ID=") - 3); };
        return id(x) < id(y);
      });
    expected.insert(expected.end(), group.begin(), group.end());
  }
  for (const auto& l : inLines)
    if (!isStructured(l) && l.rfind("##fileformat=", 0) != 0) expected.push_back(l);
  EXPECT_EQ(outLines, expected);

  if (vcftest::onPath("bcftools")) {
    // This is the file that writeText left in the scratch directory above.
    std::string path = dir_.file("out.vcf");
    // An independent reader takes the written header as it stands.
    EXPECT_EQ(vcftest::run("bcftools query -l " + path + " 2>/dev/null | wc -l"), "100\n");
    // The option --no-version stops bcftools from adding header lines of its own, so the printed
    // header reflects the written file.
    EXPECT_EQ(vcftest::run("bcftools view -h --no-version " + path + " 2>/dev/null | grep -c '^##PEDIGREE=<Name_0'"), "2\n");
  }
}

TEST_F(VCFHeaderTest, IsVcfFile) {
  std::string yes = dir_.file("a.vcf"), no = dir_.file("b.vcf"), shortFile = dir_.file("c.vcf");
  vcftest::writeFile(yes, "##fileformat=VCFv4.2\n");
  vcftest::writeFile(no, "#CHROM\tPOS\n");
  // These 9 characters agree with the start of the expected line but end too early, so a matching
  // beginning is not enough.
  vcftest::writeFile(shortFile, "##filefor");
  EXPECT_TRUE(isVcfFile(yes.c_str()));
  EXPECT_FALSE(isVcfFile(no.c_str()));
  EXPECT_FALSE(isVcfFile(shortFile.c_str()));
  // A missing file gives a plain false, not an exception.
  EXPECT_FALSE(isVcfFile(dir_.file("missing.vcf").c_str()));
}

}  // namespace
