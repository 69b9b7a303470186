#include "readdata/fa_handle.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "scratch_dir.h"
#include "test_paths.h"

namespace {

// Writes text to name in dir; its path.
std::string put(const ScratchDir& dir, const std::string& name, const std::string& text) {
  spill(dir.file(name), text);
  return dir.file(name);
}

const std::string kData = QV_TEST_DATA;

// The bases of [start, end), or "<n>" for a non-positive result n.
std::string fetch(FAHandle& fa, const char* contig, uint32_t start, uint32_t end) {
  std::string buf(end > start ? end - start : 0, '\0');
  int n = fa.getSequence(contig, start, end, buf.data());
  if (n <= 0) return "<" + std::to_string(n) + ">";
  return buf.substr(0, n);
}

// The message of the InvalidArgument thrown by opening path, and what was printed.
std::pair<std::string, std::string> openFailure(const std::string& path) {
  testing::internal::CaptureStderr();
  std::string thrown = "<no exception>";
  try {
    FAHandle fa(path.c_str());
  } catch (const InvalidArgument& e) {
    thrown = e.what();
  }
  return {thrown, testing::internal::GetCapturedStderr()};
}

TEST(FAHandle, FetchesKnownRanges) {
  FAHandle fa((kData + "/faidx.fa").c_str());
  // htslib's expected fetches; trailingblank3 has CRLF line ends.
  EXPECT_EQ(fetch(fa, "trailingblank2", 27, 33), "GGGCCC");
  EXPECT_EQ(fetch(fa, "trailingblank3", 3, 5), "TA");
  EXPECT_EQ(fetch(fa, "bar", 3, 5), "TA");
  EXPECT_EQ(fetch(fa, "", 0, 4), "ATGC");
  // Across line ends; end past the contig is clamped.
  EXPECT_EQ(fetch(fa, "trailingblank1", 10, 26), "CCTTTGGGCCCAAAGG");
  EXPECT_EQ(fetch(fa, "trailingblank1", 30, 100), "AAA");
  EXPECT_EQ(fetch(fa, "trailingblank3", 0, 5), "ACGTA");
  EXPECT_EQ(fetch(fa, "foo", 0, 8), "TGCATGCA");
  // Empty and out-of-range requests give 0; unknown contigs -1.
  EXPECT_EQ(fetch(fa, "bar", 8, 9), "<0>");
  EXPECT_EQ(fetch(fa, "bar", 5, 5), "<0>");
  EXPECT_EQ(fetch(fa, "bar", 5, 2), "<0>");
  EXPECT_EQ(fetch(fa, "nope", 0, 1), "<-1>");

  FAHandle masked((kData + "/test.fasta").c_str());
  EXPECT_EQ(fetch(masked, "chrM", 20, 30), "ATTAACCACT");
  EXPECT_EQ(fetch(masked, "chr2", 0, 6), "CGCTNC");
  EXPECT_EQ(fetch(masked, "chr1", 70, 76), "GGATGA");
}

TEST(FAHandle, ContigsInIndexOrderOnce) {
  FAHandle fa((kData + "/test.fasta").c_str());
  std::vector<Contig> contigs = {{"other", 0, 5}};
  std::map<std::string, uint32_t> positions = {{"other", 0}};
  fa.getContigs(contigs, positions);
  fa.getContigs(contigs, positions);
  ASSERT_EQ(contigs.size(), 4u);
  EXPECT_STREQ(contigs[1].name, "chrM");
  EXPECT_EQ(contigs[1].end, 100u);
  EXPECT_STREQ(contigs[3].name, "chr2");
  EXPECT_EQ(positions["chr2"], 3u);
  ASSERT_NE(fa.findContig("chr1"), nullptr);
  EXPECT_EQ(fa.findContig("chr1")->contigNumber, 1u);
  EXPECT_EQ(fa.findContig("chr1")->offset, 138u);
  EXPECT_EQ(fa.findContig("chr3"), nullptr);
}

TEST(FAHandle, OddFilesAndIndexNames) {
  ScratchDir dir;
  // Last line without a line feed; lower case and symbols that must not
  // lose bit 0x20.
  put(dir, "a.fasta", "\n;note\n>x desc\nacgtn*\n-.NNac");
  put(dir, "a.fai", "x\t12\t15\t6\t7\n");
  FAHandle a(dir.file("a.fasta").c_str());
  EXPECT_EQ(fetch(a, "x", 0, 12), "ACGTN*-.NNAC");
  EXPECT_EQ(fetch(a, "x", 5, 9), "*-.N");

  // An empty FASTA with an empty index opens and lists nothing.
  put(dir, "empty.fa", "");
  put(dir, "empty.fa.fai", "");
  FAHandle empty(dir.file("empty.fa").c_str());
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> positions;
  empty.getContigs(contigs, positions);
  EXPECT_TRUE(contigs.empty());

  // A name ends at its first blank.
  put(dir, "b.fa", ">chr1\nAC\n");
  put(dir, "b.fa.fai", "chr1 more text\t2\t6\t2\t3\n");
  FAHandle b(dir.file("b.fa").c_str());
  EXPECT_EQ(fetch(b, "chr1", 0, 2), "AC");
}

TEST(FAHandle, OpenFailuresNameTheFile) {
  ScratchDir dir;
  std::string longComment = ";" + std::string(11 * 1023, 'c') + "\n>x\n";
  std::string okComment = ";" + std::string(11 * 1023 - 2, 'c') + "\n>x\nA\n";
  struct Case {
    std::string fasta, fastaText, fai, faiText;
    std::string thrown, printed;
  };
  const Case cases[] = {
      {"nofai.fa", ">x\nA\n", "", "",
       "Error: Failed to find FASTA index file for @nofai.fa (make it with: samtools faidx @nofai.fa)\n", ""},
      {"noext", ">x\nA\n", "", "", "Error: Failed to find FASTA index file for @noext (make it with: samtools faidx @noext)\n",
       ""},
      {"x.fai", "", "", "", "Error: FASTA input @x.fai is an index file\n", ""},
      {"seq.fa", "ACGT\n", "seq.fa.fai", "x\t4\t0\t4\t5\n", "Error: Invalid input file",
       "Error: FASTA: Invalid header at line 1 in @seq.fa\n"},
      // Reads given as the reference.
      {"n.cram", std::string("CRAM\3\0", 6), "n.cram.fai", "x\t4\t0\t4\t5\n", "Error: Invalid input file",
       "Error: FASTA: Invalid header at line 1 in @n.cram: it is a CRAM file of reads, not a FASTA reference; give "
       "the reference with -r and the reads with -i\n"},
      // A compressed reference, with the index samtools makes for a bgzipped one.
      {"z.fa.gz", std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff", 10), "z.fa.gz.fai", "x\t4\t3\t4\t5\n",
       "Error: Invalid input file",
       "Error: FASTA: Invalid header at line 1 in @z.fa.gz: the file is compressed, and the reference is read "
       "uncompressed: gzip -dc @z.fa.gz > @z.fa; samtools faidx @z.fa, then give -r @z.fa\n"},
      {"long.fa", longComment, "long.fa.fai", "", "Error: Invalid input file",
       "Error: FASTA: Comment too long at line 1 in @long.fa\n"},
      {"cut.fa", ";" + std::string(2000, 'c'), "cut.fa.fai", "", "Error: Invalid input file",
       "Error: FASTA: Comment too long at line 1 in @cut.fa\n"},
      {"w0.fa", ">x\nA\n", "w0.fa.fai", "x\t1\t3\t0\t1\n", "Error: Invalid input file @w0.fa.fai",
       "Error: FASTA: Malformed index entry at line 1\n"},
      {"narrow.fa", ">x\nAC\n", "narrow.fa.fai", "y\t0\t0\t0\t0\nx\t2\t3\t2\t1\n",
       "Error: Invalid input file @narrow.fa.fai", "Error: FASTA: Malformed index entry at line 2\n"},
      {"cols.fa", ">x\nA\n", "cols.fa.fai", "x\t1\t3\t1\n", "Error: Invalid input file @cols.fa.fai",
       "Error: FASTA: Malformed index entry at line 1\n"},
      {"notab.fa", ">x\nA\n", "notab.fa.fai", "x 1 3 1 2\n",
       "Error: Invalid input file @notab.fa.fai", "Error: FASTA: Malformed index entry at line 1\n"},
      {"neg.fa", ">x\nA\n", "neg.fa.fai", "x\t-1\t3\t1\t2\n",
       "Error: Invalid input file @neg.fa.fai", "Error: FASTA: Malformed index entry at line 1\n"},
      {"big.fa", ">x\nA\n", "big.fa.fai", "x\t4294967296\t3\t1\t2\n",
       "Error: Invalid input file @big.fa.fai", "Error: FASTA: Malformed index entry at line 1\n"},
      {"dup.fa", ">x\nA\n>x\nA\n", "dup.fa.fai", "x\t1\t3\t1\t2\nx\t1\t8\t1\t2\n",
       "Error: Invalid input file @dup.fa.fai", "Error: FASTA: Duplicate index entry at line 2\n"},
      // A 5000-byte line is read as two; the second read has no tab.
      {"wide.fa", ">x\nA\n", "wide.fa.fai", "x\t1\t3\t1\t2" + std::string(5000, ' ') + "\n",
       "Error: Invalid input file @wide.fa.fai", "Error: FASTA: Malformed index entry at line 2\n"},
  };
  auto fill = [&](std::string s) {
    for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, dir.file(""));
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fasta);
    put(dir, c.fasta, c.fastaText);
    if (!c.fai.empty()) put(dir, c.fai, c.faiText);
    auto [thrown, printed] = openFailure(dir.file(c.fasta));
    EXPECT_EQ(thrown, fill(c.thrown));
    EXPECT_EQ(printed, fill(c.printed));
  }
  put(dir, "okc.fa", okComment);
  put(dir, "okc.fa.fai", "x\t1\t" + std::to_string(okComment.size() - 2) + "\t1\t2\n");
  FAHandle ok(dir.file("okc.fa").c_str());
  EXPECT_EQ(fetch(ok, "x", 0, 1), "A");

  auto [thrown, printed] = openFailure(dir.file("absent.fa"));
  EXPECT_EQ(thrown, "Error: Failed to open FASTA file " + dir.file("absent.fa") +
                        ": No such file or directory\n");
}

TEST(FAHandle, IndexBesideReplacedExtension) {
  ScratchDir dir;
  put(dir, "ref.fasta", ">c\nACGT\n");
  put(dir, "ref.fai", "c\t4\t3\t4\t5\n");
  FAHandle fa(dir.file("ref.fasta").c_str());
  EXPECT_EQ(fetch(fa, "c", 1, 3), "CG");
  // A dot in a directory name is no extension.
  std::filesystem::create_directory(dir.file("v1.d"));
  put(dir, "v1.fai", "c\t4\t3\t4\t5\n");
  put(dir, "v1.d/ref", ">c\nACGT\n");
  auto [thrown, printed] = openFailure(dir.file("v1.d/ref"));
  EXPECT_EQ(thrown, "Error: Failed to find FASTA index file for " + dir.file("v1.d/ref") +
                        " (make it with: samtools faidx " + dir.file("v1.d/ref") + ")\n");
}

TEST(FAHandle, FolderIsNoReference) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("adir"));
  auto [thrown, printed] = openFailure(dir.file("adir"));
  EXPECT_EQ(thrown, "Error: Failed to find FASTA index file for " + dir.file("adir") + " (" + dir.file("adir") +
                        " is a folder: -r takes a FASTA file)\n");
}

// The FASTA replaced, its index kept: each contig's entry is checked at its
// first fetch, and one that points at other bytes is refused naming both
// files, where the fetch would have read other bases or line ends as bases.
TEST(FAHandle, StaleIndexIsRefusedAtFirstFetch) {
  ScratchDir dir;
  const std::string index = "a\t8\t3\t4\t5\nb\t8\t16\t4\t5\n";  // of ">a\nACGT\nACGT\n>b\nTTTT\nGGGG\n"
  const std::string header = "its first base, at offset 3 as the index says, does not follow its header line >a";
  const std::string line = "its first line of bases does not end after 4 bases as the index says";
  const std::pair<std::string, std::string> cases[] = {
      {">b\nTTTT\nGGGG\n>a\nACGT\nACGT\n", header},  // two contigs of one length swapped
      {">a\nACG\nTAC\nGT\n>b\nTTT\nTGG\nGG\n", line},  // wrapped narrower
      {">a\nACGTAC\nGT\n>b\nTTTTGG\nGG\n", line},        // wrapped wider
  };
  for (const auto& [text, cause] : cases) {
    SCOPED_TRACE(text);
    const std::string fasta = put(dir, "r.fa", text);
    put(dir, "r.fa.fai", index);
    FAHandle fa(fasta.c_str());
    FAHandle copy(fa);
    for (FAHandle* h : {&fa, &copy}) {
      std::string thrown;
      try {
        fetch(*h, "a", 1, 3);
      } catch (const RuntimeError& e) {
        thrown = e.what();
      }
      EXPECT_EQ(thrown, "Error: FASTA index " + fasta + ".fai does not match " + fasta + " at contig a: " + cause +
                            "; the index describes an earlier version of the FASTA, or another file: make it again "
                            "with: samtools faidx " + fasta + "\n");
    }
  }
}

TEST(FAHandle, TruncatedFastaIsReported) {
  ScratchDir dir;
  put(dir, "t.fa", ">c\nACGT\nAC");
  put(dir, "t.fa.fai", "c\t10\t3\t4\t5\n");
  FAHandle fa(dir.file("t.fa").c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(fetch(fa, "c", 2, 10), "<-1>");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Truncated contig c in FASTA file " + dir.file("t.fa") + "\n");
  EXPECT_EQ(fetch(fa, "c", 2, 6), "GTAC");
}

TEST(FAHandle, SaveWritesSortedIndex) {
  ScratchDir dir;
  FaiIndex index;
  ASSERT_EQ(index.load((kData + "/test.fasta.fai").c_str()), 0);
  ASSERT_EQ(index.save(dir.file("out.fai").c_str()), 0);
  EXPECT_EQ(slurp(dir.file("out.fai")),
            "chr1\t76\t138\t50\t51\nchr2\t121\t253\t50\t51\nchrM\t100\t6\t50\t51\n");
}

// A reference with uneven line widths, CRLF lines, soft-masked runs and
// symbols, indexed by samtools; our fetches must equal samtools faidx's,
// upper-cased, also from four threads reading through copies (run under
// ThreadSanitizer too).
TEST(FAHandle, MatchesSamtoolsFaidx) {
  if (!onPath("samtools")) GTEST_SKIP() << "samtools not on PATH";
  ScratchDir dir;
  std::mt19937 rng(20201002);
  struct Generated {
    std::string name;
    uint32_t length, width;
    bool crlf;
  };
  const std::vector<Generated> contigs = {{"c1", 1000, 60, false}, {"c2", 777, 50, true},
                                   {"c3", 61, 61, false},   {"c0", 1, 70, false},
                                   {"c5", 9001, 13, true},  {"c4", 5000, 80, false}};
  const char alphabet[] = "ACGTNacgtnACGTACGTacgt*-";
  std::string text;
  std::map<std::string, uint32_t> lengths;
  for (size_t k = 0; k < contigs.size(); ++k) {
    const Generated& s = contigs[k];
    lengths[s.name] = s.length;
    text += ">" + s.name + " generated\n";
    const char* eol = s.crlf ? "\r\n" : "\n";
    for (uint32_t i = 0; i < s.length; ++i) {
      text += alphabet[rng() % (sizeof alphabet - 1)];
      bool lastBase = i + 1 == s.length;
      // The last contig ends without a line feed.
      if ((i + 1) % s.width == 0 || lastBase) {
        if (!(lastBase && k + 1 == contigs.size())) text += eol;
      }
    }
  }
  std::string ref = put(dir, "gen.fa", text);
  ASSERT_EQ(run("samtools faidx " + ref), 0);

  struct Range {
    std::string contig;
    uint32_t start, end;
  };
  std::vector<Range> ranges;
  std::string regionFile;
  for (int i = 0; i < 1000; ++i) {
    const Generated& s = contigs[rng() % contigs.size()];
    uint32_t a = rng() % s.length, b = rng() % s.length;
    if (a > b) std::swap(a, b);
    ranges.push_back({s.name, a, b + 1});
    regionFile += s.name + ":" + std::to_string(a + 1) + "-" + std::to_string(b + 1) + "\n";
  }
  put(dir, "regions.txt", regionFile);
  // One very wide line per record, so records split on '>'.
  ASSERT_EQ(run("samtools faidx -n 100000 -r " + dir.file("regions.txt") + " " + ref + " > " +
                dir.file("expected.fa")),
            0);
  std::string out = slurp(dir.file("expected.fa"));
  std::vector<std::string> expected;
  for (size_t at = 0; (at = out.find('>', at)) != std::string::npos;) {
    size_t nl = out.find('\n', at);
    size_t next = out.find('>', nl);
    std::string seq = out.substr(nl + 1, (next == std::string::npos ? out.size() : next) - nl - 1);
    std::string upper;
    for (char c : seq) {
      if (c == '\n') continue;
      upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    expected.push_back(upper);
    at = nl;
  }
  ASSERT_EQ(expected.size(), ranges.size());

  FAHandle fa(ref.c_str());
  for (size_t i = 0; i < ranges.size(); ++i) {
    ASSERT_EQ(fetch(fa, ranges[i].contig.c_str(), ranges[i].start, ranges[i].end), expected[i])
        << ranges[i].contig << ":" << ranges[i].start << "-" << ranges[i].end;
  }
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  // A handle whose contigs were never fetched: their first fetches, which
  // check the index against the FASTA, happen on several threads at once.
  FAHandle fresh(ref.c_str());
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      FAHandle copy(fresh);
      for (size_t j = 0; j < ranges.size(); ++j) {
        size_t i = (j * 7 + t * 250) % ranges.size();  // each thread its own order
        if (fetch(copy, ranges[i].contig.c_str(), ranges[i].start, ranges[i].end) != expected[i])
          ++mismatches[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
  // The copies read at their own offsets: the original is undisturbed.
  EXPECT_EQ(fetch(fa, ranges[0].contig.c_str(), ranges[0].start, ranges[0].end), expected[0]);
}

}  // namespace
