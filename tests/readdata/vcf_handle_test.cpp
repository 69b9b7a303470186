// VcfHandle and its fetch state: batches of raw lines, ranges, the contig map,
// the line limit and the header reader.
#include "readdata/vcf_handle.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/scratch_dir.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_lines_fixture.h"
#include "readdata/vcf_test_util.h"

namespace {

// Holds the text as a copy, so that the results stay valid after the fetch state that delivered
// them is gone.
struct Got {
  int contig, pos, len, refSpan;
  std::string text;
};

// Drains a handle through one fetch state. Callers get the lines in file order, as advance() moves
// on from batch to batch until current() is null.
std::vector<Got> readAll(VcfHandle& h) {
  std::vector<Got> out;
  VcfHandle::FetchState s(&h);
  // A false result means there is no batch at all. The state is then released before the loop asks
  // for current(), and the result is an empty vector.
  if (!s.fetch()) s.release();
  while (s.current() != nullptr) {
    const VcfLine& l = *s.current();
    out.push_back({l.contig, l.pos, l.len, l.refSpan, std::string(l.text)});
    // The length counts the newline, and it can only equal strlen if the text holds no NUL and
    // ends right behind that newline.
    EXPECT_EQ(static_cast<size_t>(l.len), std::strlen(l.text));
    s.advance();
  }
  return out;
}

std::string texts(const std::vector<Got>& got) {
  std::string s;
  for (const Got& g : got) s += g.text;
  return s;
}

// Suffixes multiply by powers of 1024 in either case: 512k is 512 * 1024 = 524288. Zero, negative,
// fractional and unreadable values fall back to 1048576, and so does 4G, which is 2^32 and does
// not fit an int32_t. Text behind a valid suffix is ignored, so 2Mx counts as 2M.
TEST(VcfMaxLen, EnvironmentValues) {
  const struct {
    const char* value;
    int32_t expect;
  } cases[] = {{nullptr, 1048576}, {"512k", 524288}, {"2M", 2097152}, {"300", 300},   {"1g", 1073741824},
               {"1.5M", 1048576},  {"0", 1048576},   {"-3", 1048576},   {"abc", 1048576}, {"10x", 1048576},
               {"4G", 1048576},    {"2Mx", 2097152}};
  for (const auto& c : cases) EXPECT_EQ(parseVcfMaxLen(c.value), c.expect) << (c.value ? c.value : "(unset)");
}

TEST(VcfHandle, ReadsDataLinesWithTheirKeys) {
  ScratchDir dir;
  // chr2 listed twice: its lines take the later position.
  std::vector<Contig> contigs = {{"chr1", 0, 1000}, {"chr2", 0, 1000}, {"chr3", 0, 1000}, {"chr2", 0, 1000}};
  std::string path = dir.file("a.vcf");
  spill(path,
        "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\n"
        "chr1\t5\t.\tACG\tA\n"
        "# a comment among the data\n"
        "chrX\t7\t.\tA\tC\n"
        "chr2\t12x\t.\tA\tC\tmore\n"
        "chrU\tno-more-tabs\n"
        "chr3\t9\t.\tGT\n");
  VcfHandle h("test", &contigs, path.c_str());
  std::vector<Got> got = readAll(h);
  // Five data lines and a comment go in. The comment and the lines of chrX and chrU, which the
  // contig list lacks, are skipped, and chrU passes even without its later columns because an
  // unknown contig is dropped before they are looked at.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].contig, 0);
  EXPECT_EQ(got[0].pos, 5);
  EXPECT_EQ(got[0].refSpan, 3);
  EXPECT_EQ(got[0].text, "chr1\t5\t.\tACG\tA\n");
  EXPECT_EQ(got[1].contig, 3);
  // POS is read up to the first character that is not a digit, so "12x" gives 12.
  EXPECT_EQ(got[1].pos, 12);
  EXPECT_EQ(got[2].contig, 2);
  EXPECT_EQ(got[2].refSpan, 2);  // REF as the last column
}

TEST(VcfHandle, CorruptedLinesNameTheFile) {
  ScratchDir dir;
  std::vector<Contig> contigs = {{"chr1", 0, 1000}};
  // A NUL would cut the line short for every C-string reader after this one.
  const std::string cases[] = {
      "no tab at all, unknown or not\n",
      "chr1\t5\n",
      "chr1\t5\t.\n",
      std::string("chr1\t6\t.\tA\tC;\0x=1\n", 17),
  };
  for (const std::string& text : cases) {
    std::string path = dir.file("bad.vcf");
    // A good line comes first, so the error has to come from checking each line and not just the
    // start of the file.
    spill(path, std::string("chr1\t1\t.\tA\tC\n") + text);
    // The handle is built outside the try block: opening a corrupted file must work, and the error
    // is due from fetch().
    VcfHandle h("merge", &contigs, path.c_str());
    VcfHandle::FetchState s(&h);
    try {
      (void)s.fetch();
      ADD_FAILURE() << "accepted " << text;
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find("merge: " + path + " is corrupted"), std::string::npos) << e.what();
    }
  }
}

TEST(VcfHandle, RangesOfOneFileAndClones) {
  ScratchDir dir;
  std::vector<Contig> contigs = {{"chr1", 0, 1000}};
  std::string run1 = "chr1\t1\t.\tA\tC\nchr1\t3\t.\tA\tC\n";
  std::string run2 = "chr1\t2\t.\tA\tC\nchr1\t4\t.\tA\tC\n";
  std::string path = dir.file("runs.vcf");
  spill(path, run1 + run2);
  // The base handle keeps its full range. Each clone sets a range of its own, so two clones can
  // read different parts of one file.
  VcfHandle base("t", &contigs, path.c_str());
  std::unique_ptr<VcfHandle> a(base.clone());
  std::unique_ptr<VcfHandle> b(base.clone());
  a->setRange(0, static_cast<int64_t>(run1.size()));
  b->setRange(static_cast<int64_t>(run1.size()), 0);
  EXPECT_EQ(texts(readAll(*a)), run1);
  EXPECT_EQ(texts(readAll(*b)), run2);
  // A line that starts before the range end is read whole.
  std::unique_ptr<VcfHandle> c(base.clone());
  // Lines here are 13 bytes, so run1 ends at 26 and the range at 27. The line starting at 26 is
  // inside and read to its end, while the next one starts at 39 and is left out.
  c->setRange(0, static_cast<int64_t>(run1.size()) + 1);
  EXPECT_EQ(texts(readAll(*c)), run1 + "chr1\t2\t.\tA\tC\n");
}

TEST(VcfHandle, EmptyAndHeaderOnlyFilesGiveNoBatch) {
  ScratchDir dir;
  std::vector<Contig> contigs = {{"chr1", 0, 1000}};
  for (const char* text : {"", "##fileformat=VCFv4.2\n#CHROM\tPOS\n"}) {
    std::string path = dir.file("e.vcf");
    spill(path, text);
    VcfHandle h("t", &contigs, path.c_str());
    VcfHandle::FetchState s(&h);
    EXPECT_FALSE(s.fetch());
  }
}

// The last line gets a newline, so that it cannot fuse with the first line of
// the input merged after it.
TEST(VcfHandle, MissingFinalNewlineIsSupplied) {
  ScratchDir dir;
  std::vector<Contig> contigs = {{"chr1", 0, 1000}};
  std::string path = dir.file("n.vcf");
  spill(path, "chr1\t1\t.\tA\tC\nchr1\t2\t.\tA\tG");
  VcfHandle h("t", &contigs, path.c_str());
  std::vector<Got> got = readAll(h);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].text, "chr1\t2\t.\tA\tG\n");
  // The 13 includes the supplied newline: 12 characters are in the file.
  EXPECT_EQ(got[1].len, 13);
}

// Lines beyond one batch block: every line arrives once, whole and in order.
TEST(VcfHandle, BatchesSplitBetweenLines) {
  ScratchDir dir;
  std::vector<Contig> contigs = vcflines::contigs(1);
  std::string body;
  // The body is sized from vcfMaxLen(), so it stays larger than one block if the limit changes.
  // The INFO value grows and shrinks with i % 97, which makes block ends fall at different places
  // within a line.
  for (int i = 1; body.size() < 3u * static_cast<size_t>(vcfMaxLen()); ++i)
    body += "chr1\t" + std::to_string(i) + "\t.\tA\tC\t50\tPASS\tDP=" + std::string(static_cast<size_t>(i % 97), '7') +
            "\n";
  std::string path = dir.file("big.vcf");
  spill(path, body);
  VcfHandle h("t", &contigs, path.c_str());
  EXPECT_EQ(texts(readAll(h)), body);
}

// A line as long as the buffer is refused, never cut into pseudo-lines.
TEST(VcfHandle, OverlongLineIsCorrupted) {
  ScratchDir dir;
  std::vector<Contig> contigs = vcflines::contigs(1);
  std::string path = dir.file("long.vcf");
  // The INFO value alone is vcfMaxLen() bytes, so with the columns before it the line is over the
  // limit whatever that limit is.
  spill(path, "chr1\t1\t.\tA\tC\t50\tPASS\tX=" + std::string(static_cast<size_t>(vcfMaxLen()), 'a') + "\n");
  VcfHandle h("t", &contigs, path.c_str());
  VcfHandle::FetchState s(&h);
  EXPECT_THROW((void)s.fetch(), RuntimeError);
}

TEST(VcfHandle, OpenFailuresNameThePath) {
  std::vector<Contig> contigs = vcflines::contigs(1);
  try {
    // The constructor opens the file, so the error comes without any fetch. Its text starts with
    // the name given as first argument and ends with the system's reason.
    VcfHandle h("merge", &contigs, "/nonexistent/x.vcf");
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("merge: Cannot open file /nonexistent/x.vcf, No such file"),
              std::string::npos)
        << e.what();
  }
  VCFHeader header;
  try {
    // This reader takes no caller name, so its message has a wording of its own.
    readVcfHeaderFile("/nonexistent/x.vcf", header);
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to open file /nonexistent/x.vcf: No such file"), std::string::npos);
  }
}

// A BGZF file written by bgzip reads like its text.
TEST(VcfHandle, ReadsBgzipOutput) {
  ScratchDir dir;
  std::vector<Contig> contigs = vcflines::contigs(3);
  std::vector<vcflines::Line> lines = vcflines::shuffledLines(contigs, 3000);
  std::string body = vcflines::sortedBody(lines);
  std::string gz = vcftest::bgzipAndIndex(dir, "in", vcflines::header(contigs) + body);
  if (gz.empty()) GTEST_SKIP() << "bgzip/tabix not on PATH";
  VcfHandle h("t", &contigs, gz.c_str());
  // Equality with the body alone also shows that the header lines were passed over.
  EXPECT_EQ(texts(readAll(h)), body);
  VCFHeader header;
  readVcfHeaderFile(gz.c_str(), header);
  // The contigs come grouped by assembly, and all three are expected in the first group.
  EXPECT_EQ(header.getContigs().begin()->second.size(), 3u);
}

}  // namespace
