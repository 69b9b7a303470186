// GQ blocks: record form, joining across part boundaries, and the "#FGQB"
// line written and read back.
#include "readdata/gq_block.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "readdata/iohandle/io_handle.h"
#include "readdata/scratch_dir.h"
#include "readdata/vcf_record.h"

namespace {

// Checks GQ blocks by building small ones by hand and comparing what the library makes of them
// with texts and lists worked out here. Positions are half-open and 0-based; start > end stands
// for a marker, which says that the positions before start are taken. Blocks go through recordText
// and appendGQBlockText to a VCF record, through mergeGQBlock to a joined pair, and through
// writeGQBlockLine and readGQBlockLine to a "#FGQB" line and back. RunLengthInts, which holds the
// DPs and GQs, is tested against plain vectors. Tests share no state: those that need a file make
// their own ScratchDir.
GQBlock block(uint32_t start, uint32_t end, int32_t lo, int32_t hi, int32_t gq = 20, std::vector<int32_t> pl = {0, 20, 200}) {
  GQBlock b;
  b.lo = lo;
  b.hi = hi;
  b.start = start;
  b.end = end;
  // Empty blocks and markers get no per-position values and pl is ignored. The test also keeps end
  // - start from wrapping: for 300 and 250 it would give 4294967246 entries.
  if (start < end) {
    b.GQs.assign(end - start, gq);
    b.DPs.assign(end - start, 10);
    b.refs.assign(end - start, 'A');
    b.minPL = std::move(pl);
  }
  return b;
}

// Takes the longer way through a VCFRecord with the one sample S1, so that the result can serve as
// the reference for appendGQBlockText.
std::string recordText(const GQBlock& b) {
  VCFRecord r;
  VCFRecord::setGQBlock(r, b, "chr1", "S1");
  std::string text;
  r.appendText(text, {"S1"});
  return text;
}

TEST(GQBlock, RecordForm) {
  GQBlock b = block(99, 103, 20, 30);
  b.DPs = {31, 10, 30, 12};
  b.refs = {'.', 'C', 'C', 'C'};
  b.minPL = {0, 21, 300};
  // POS is start + 1, while END equals end, since an exclusive 0-based end is the inclusive
  // 1-based one. DP is the median: sorted 10, 12, 30, 31 gives index 4 / 2 = 2, so 30, and MIN_DP
  // is 10. GQ 21 comes from the gap between the two lowest PLs, not from the GQs, which are 20
  // here. REF is N because the first base is '.'.
  EXPECT_EQ(recordText(b), "chr1\t100\t.\tN\t<NON_REF>\t.\t.\tEND=103\tGT:DP:GQ:MIN_DP:PL\t0/0:30:21:10:0,21,300\n");
  EXPECT_EQ((b.DPs), (std::vector<int32_t>{31, 10, 30, 12}));  // the block keeps its order
  b.minPL = {0, 0, 45};
  EXPECT_NE(recordText(b).find("\t0/0:30:0:10:0,0,45\n"), std::string::npos);
  // Two PLs mean one allele copy, so the genotype is written 0 instead of 0/0.
  b.minPL = {0, 12};
  EXPECT_NE(recordText(b).find("\t0:30:12:10:0,12\n"), std::string::npos);
}

// The direct line of a block is the record form's text; the blocks it does
// not cover append nothing.
TEST(GQBlock, DirectTextIsTheRecordText) {
  struct Case {
    std::vector<int32_t> dps;
    std::vector<char> refs;
    std::vector<int32_t> pl;
  };
  const Case cases[] = {
      {{31, 10, 30, 12}, {'.', 'C', 'C', 'C'}, {0, 21, 300}},
      {{7}, {'g'}, {0, 120, 1000}},
      {{0, 0, 3}, {'N', 'A', 'A'}, {0, 0, 0}},
      {{5, 9, 9, 2, 5}, {'T', 'T', 'T', 'T', 'T'}, {0, 12}},                // haploid
      {{40, 41}, {'A', 'A'}, {3, 0, 30, 400}},                             // triploid, best not first
      {{12, 12, 12, 12, 12, 12}, {'C', 'C', 'C', 'C', 'C', 'C'}, {0, 150, 150}},  // GQ capped at 99
  };
  for (const Case& c : cases) {
    GQBlock b = block(1233, 1233 + static_cast<uint32_t>(c.dps.size()), 20, 30);
    b.DPs = c.dps;
    b.refs = c.refs;
    b.minPL = c.pl;
    // Text already in the string must survive, because the line is appended to it.
    std::string direct = "kept";
    ASSERT_TRUE(appendGQBlockText(direct, b, "chr1"));
    EXPECT_EQ(direct, "kept" + recordText(b));
    // DP needs a median, yet finding it must not reorder the depths, which belong to positions.
    EXPECT_EQ(b.DPs, c.dps);
  }
  // A block without depths and one with a single PL are refused with false, and the text must then
  // be untouched, not half written.
  GQBlock noDepth = block(10, 12, 0, 1);
  noDepth.DPs.clear();
  GQBlock onePl = block(10, 12, 0, 1, 20, {0});
  for (const GQBlock* b : {&noDepth, &onePl}) {
    std::string text;
    EXPECT_FALSE(appendGQBlockText(text, *b, "chr1"));
    EXPECT_TRUE(text.empty());
  }
}

TEST(GQBlock, ParseFromRecordColumns) {
  GQBlock b;
  // The range is set before parsing because the columns carry one value for the whole block; its
  // length, 13 - 10 = 3, says how often to repeat it.
  b.start = 10;
  b.end = 13;
  // The DP column, 17, fills every position, not MIN_DP's 12. The single GQ, 33, becomes both lo
  // and hi, and the bases, which these columns lack, become '.'.
  ASSERT_TRUE(parseGQBlock(b, "GT:DP:GQ:MIN_DP:PL", "0/0:17:33:12:0,33,400"));
  EXPECT_EQ(b.DPs, (std::vector<int32_t>{17, 17, 17}));
  EXPECT_EQ(b.GQs, (std::vector<int32_t>{33, 33, 33}));
  EXPECT_EQ(b.minPL, (std::vector<int32_t>{0, 33, 400}));
  EXPECT_EQ(b.refs, (std::vector<char>{'.', '.', '.'}));
  EXPECT_EQ(b.lo, 33);
  EXPECT_EQ(b.hi, 33);
}

// The merge edits both blocks in place. Afterwards b1 holds what is settled and b2 what may still
// grow; when the two join, the result is in b2 and b1 is left empty, with start == end and lo -1.
struct MergeCase {
  const char* what;
  GQBlock b1, b2;
  uint32_t s1, e1;  // b1 afterwards
  uint32_t s2, e2;  // b2 afterwards
  int32_t lo1;      // b1's lo afterwards
};

TEST(GQBlock, MergeTable) {
  GQBlock marker300 = block(300, 250, -1, -1);
  // An overlap goes to the earlier block: with bands 20-30 and 30-40, 100-210 and 200-250 become
  // 100-210 and 210-250. The second block's end also bounds the first: 100-200 followed by 150-180
  // in the same band gives 100-180. A marker cuts likewise, so 150/140 shortens 100-200 to
  // 100-140.
  std::vector<MergeCase> cases = {
      {"same band joins", block(100, 200, 20, 30), block(200, 250, 20, 30), 250, 250, 100, 250, -1},
      {"other band, overlap", block(100, 210, 20, 30), block(200, 250, 30, 40), 100, 210, 210, 250, 20},
      {"next ends inside", block(100, 200, 20, 30), block(150, 180, 20, 30), 180, 180, 100, 180, -1},
      {"next ends before", block(100, 200, 20, 30), block(50, 90, 20, 30), 90, 90, 100, 200, -1},
      {"a gap", block(100, 200, 20, 30), block(205, 250, 20, 30), 100, 200, 205, 250, 20},
      {"marker drops front", marker300, block(280, 320, 20, 30), 300, 250, 300, 320, -1},
      {"marker before next", marker300, block(310, 320, 20, 30), 300, 250, 310, 320, -1},
      {"next before marker", marker300, block(200, 290, 20, 30), 290, 290, 300, 250, -1},
      {"marker cuts block", block(100, 200, 20, 30), block(150, 140, -1, -1), 100, 140, 150, 140, 20},
      {"marker after block", block(100, 200, 20, 30), block(260, 250, -1, -1), 100, 200, 260, 250, 20},
      {"marker before block", block(100, 200, 20, 30), block(95, 90, -1, -1), 90, 90, 100, 200, -1},
      {"two markers, later", block(300, 250, -1, -1), block(320, 310, -1, -1), 300, 250, 320, 310, -1},
      {"two markers, earlier", block(300, 250, -1, -1), block(290, 240, -1, -1), 240, 240, 300, 250, -1},
  };
  for (MergeCase& c : cases) {
    mergeGQBlock(c.b1, c.b2);
    EXPECT_EQ(c.b1.start, c.s1) << c.what;
    EXPECT_EQ(c.b1.end, c.e1) << c.what;
    EXPECT_EQ(c.b2.start, c.s2) << c.what;
    EXPECT_EQ(c.b2.end, c.e2) << c.what;
    EXPECT_EQ(c.b1.lo, c.lo1) << c.what;
    for (const GQBlock* b : {&c.b1, &c.b2}) {
      // Trimming must keep the three lists as long as the range, and empty blocks and markers must
      // hold no values at all.
      size_t n = b->start < b->end ? b->end - b->start : 0;
      EXPECT_EQ(b->GQs.size(), n) << c.what;
      EXPECT_EQ(b->DPs.size(), n) << c.what;
      EXPECT_EQ(b->refs.size(), n) << c.what;
    }
  }
}

TEST(GQBlock, JoinTakesEntryWiseMinimumAndKeepsEarlierValues) {
  GQBlock b1 = block(100, 200, 20, 30, 21, {0, 25, 300});
  GQBlock b2 = block(190, 250, 20, 30, 27, {0, 22, 310});
  mergeGQBlock(b1, b2);
  // Each entry is the lower of the pair: 25 and 22 give 22, 300 and 310 give 300.
  EXPECT_EQ(b2.minPL, (std::vector<int32_t>{0, 22, 300}));
  // The joined block starts at 100, so index 99 is position 199, inside the overlap 190-200, and
  // keeps b1's 21. Index 100 is position 200, the first that b1 did not cover.
  EXPECT_EQ(b2.GQs[99], 21);
  EXPECT_EQ(b2.GQs[100], 27);
  EXPECT_EQ(b2.hi, 30);
}

// Each edit of the runs gives the values the same edit of a plain list gives.
TEST(RunLengthInts, EditsMatchAPlainList) {
  struct Case {
    const char* what;
    std::vector<int32_t> start;
    void (*edit)(RunLengthInts&);
    void (*plain)(std::vector<int32_t>&);
  };
  // The numbers hit runs both inside and at their edges: of 1,1,2,2,2,3, resize(4) splits the run
  // of 2s while resize(2) ends exactly before it. Appending 3,4,4,5 from index 1 to 4,4 gives
  // 4,4,4,4,5, where the new 4s meet the old ones.
  const Case cases[] = {
      {"cut inside a run", {1, 1, 2, 2, 2, 3}, [](RunLengthInts& r) { r.resize(4); },
       [](std::vector<int32_t>& v) { v.resize(4); }},
      {"cut at a run edge", {1, 1, 2, 2, 2, 3}, [](RunLengthInts& r) { r.resize(2); },
       [](std::vector<int32_t>& v) { v.resize(2); }},
      {"cut to nothing", {1, 2}, [](RunLengthInts& r) { r.resize(0); }, [](std::vector<int32_t>& v) { v.clear(); }},
      {"pad with the last", {1, 2}, [](RunLengthInts& r) { r.resize(5, r.back()); },
       [](std::vector<int32_t>& v) { v.resize(5, v.back()); }},
      {"drop inside a run", {1, 1, 2, 2, 2, 3}, [](RunLengthInts& r) { r.eraseFront(3); },
       [](std::vector<int32_t>& v) { v.erase(v.begin(), v.begin() + 3); }},
      {"drop at a run edge", {1, 1, 2, 2, 2, 3}, [](RunLengthInts& r) { r.eraseFront(5); },
       [](std::vector<int32_t>& v) { v.erase(v.begin(), v.begin() + 5); }},
      {"append the tail of another", {4, 4}, [](RunLengthInts& r) { r.append(RunLengthInts{3, 4, 4, 5}, 1); },
       [](std::vector<int32_t>& v) { v.insert(v.end(), {4, 4, 5}); }},
      {"push joins the last run", {7}, [](RunLengthInts& r) { r.push_back(7); },
       [](std::vector<int32_t>& v) { v.push_back(7); }},
  };
  for (const Case& c : cases) {
    RunLengthInts runs(c.start);
    std::vector<int32_t> plain = c.start;
    c.edit(runs);
    c.plain(plain);
    EXPECT_EQ(runs.values(), plain) << c.what;
    EXPECT_EQ(runs.size(), plain.size()) << c.what;
    EXPECT_EQ(runs, RunLengthInts(plain)) << c.what;  // adjacent runs stay distinct
  }
}

TEST(RunLengthInts, MinAndMedianAreThoseOfTheSortedValues) {
  const std::vector<std::vector<int32_t>> lists = {{31, 10, 30, 12}, {5}, {0, 0, 3}, {9, 9, 2, 5, 5, 5, 1}};
  for (const std::vector<int32_t>& v : lists) {
    std::vector<int32_t> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    // No list contains -1, so a result that was never set cannot pass.
    int32_t lowest = -1, median = -1;
    RunLengthInts(v).minAndMedian(lowest, median);
    EXPECT_EQ(lowest, sorted.front());
    // For an even count this is the upper of the two middle values, with no averaging: 10, 12, 30,
    // 31 gives 30.
    EXPECT_EQ(median, sorted[sorted.size() / 2]);
  }
  // A block over a stretch without reads is one run, however long.
  GQBlock open = block(0, 5'000'000, 0, 1, 0);
  EXPECT_EQ(open.DPs.runs().size(), 1u);
  EXPECT_EQ(open.GQs.runs().size(), 1u);
}

GQBlock lineExample() {
  GQBlock b;
  b.lo = 20;
  b.hi = 30;
  b.start = 999;
  b.end = 1004;
  b.refs = {'A', 'A', 'A', 'A', 'C'};
  b.DPs = {7, 7, 7, 9, 9};
  b.GQs = {20, 20, 20, 20, 20};
  b.minPL = {0, 20, 200};
  return b;
}

// Writes text to a file and opens it for reading.
std::unique_ptr<IOHandle> readerOf(const ScratchDir& dir, const std::string& text) {
  // Every call writes to this one path, so finish with a reader before asking for the next in the
  // same ScratchDir.
  std::string path = dir.file("lines");
  spill(path, text);
  return std::unique_ptr<IOHandle>(openIOHandleByName(path.c_str(), "r"));
}

TEST(GQBlock, LineRoundTrip) {
  ScratchDir dir;
  std::string path = dir.file("fgqb");
  {
    std::unique_ptr<IOHandle> out(openIOHandleByName(path.c_str(), "w"));
    ASSERT_TRUE(writeGQBlockLine(lineExample(), out.get(), "chr2"));
    GQBlock none;
    none.start = none.end = 5;
    ASSERT_TRUE(writeGQBlockLine(none, out.get(), "chr3"));
    // The marker a variant leaves: positions before start are taken.
    GQBlock marker;
    marker.start = 310;
    marker.end = 300;
    marker.refs = {'C'};
    ASSERT_TRUE(writeGQBlockLine(marker, out.get(), "chr3"));
    // The writer is closed and leaves its scope before the text is read back, so that the file is
    // complete.
    ASSERT_EQ(out->close(), 0);
  }
  // The first number is end - start, negative for a marker: 300 - 310 = -10. Positions are written
  // as start + 1. In the bases a number counts further repeats, so A3C is four As and a C, whereas
  // 7x3+9x2 gives full run lengths.
  EXPECT_EQ(slurp(path),
            "#FGQB\t5\t20\t30\tchr2\t1000\tA3C\t7x3+9x2\t20x5\t0,20,200\n#FGQB\t0\t-1\t-1\tchr3\t6\t\t\t\t\n"
            "#FGQB\t-10\t-1\t-1\tchr3\t311\tC\t\t\t\n");
  std::unique_ptr<IOHandle> in(openIOHandleByName(path.c_str(), "r"));
  char contig[1024];
  GQBlock b;
  ASSERT_TRUE(readGQBlockLine(b, in.get(), contig, sizeof contig));
  GQBlock want = lineExample();
  EXPECT_EQ(std::string(contig), "chr2");
  EXPECT_EQ(std::tie(b.lo, b.hi, b.start, b.end, b.refs, b.DPs, b.GQs, b.minPL),
            std::tie(want.lo, want.hi, want.start, want.end, want.refs, want.DPs, want.GQs, want.minPL));
  // The same b is read into again, so values of the previous line must be cleared; the empty minPL
  // below shows it.
  ASSERT_TRUE(readGQBlockLine(b, in.get(), contig, sizeof contig));
  EXPECT_EQ(std::string(contig), "chr3");
  EXPECT_EQ(b.start, 5u);
  EXPECT_EQ(b.end, 5u);
  EXPECT_TRUE(b.minPL.empty());
  ASSERT_TRUE(readGQBlockLine(b, in.get(), contig, sizeof contig));
  EXPECT_EQ(std::tie(b.start, b.end), std::make_tuple(310u, 300u));
  EXPECT_EQ(b.refs, std::vector<char>{'C'});
  EXPECT_TRUE(b.DPs.empty() && b.GQs.empty());
  // End of file: no block, and the handle stays put.
  ASSERT_TRUE(readGQBlockLine(b, in.get(), contig, sizeof contig));
  EXPECT_EQ(std::string(contig), "");
}

TEST(GQBlock, NoBlockLineLeavesHandleInPlace) {
  ScratchDir dir;
  auto in = readerOf(dir, "chr1\t5\t.\tA\tT\n");
  // contig and b start out filled, so the checks below prove that both are reset.
  char contig[1024] = "x";
  GQBlock b = lineExample();
  ASSERT_TRUE(readGQBlockLine(b, in.get(), contig, sizeof contig));
  EXPECT_EQ(contig[0], '\0');
  EXPECT_EQ(b.start, b.end);
  // Whence 1 is the current position, so this moves nothing and returns the offset; 0 means that
  // the bytes looked at are still there to read.
  EXPECT_EQ(in->seek(0, 1), 0);
}

TEST(GQBlock, MalformedLinesAreRejected) {
  // Most lines spoil one field of lineExample's line. In the cap case all fields agree on
  // 536870913 positions, so only the limit can refuse it. Position 4294967295 plus five positions
  // passes 32 bits, and the marker at position 5 would end at 4 - 10 = -6.
  const char* bad[] = {
      "#FGQB\t5\t20\t30\tchr2\t1000\tA3C\t7x3+9x3\t20x5\t0,20,200\n",  // DPs beyond the length
      "#FGQB\t5\t20\t30\tchr2\t1000\tA3C\t7x3\t20x5\t0,20,200\n",      // DPs short of it
      "#FGQB\t5\t20\t30\tchr2\t1000\tA4C\t7x3+9x2\t20x5\t0,20,200\n",  // refs beyond it
      "#FGQB\t5\t20\t30\tchr2\t1000\tA3\t7x3+9x2\t20x5\t0,20,200\n",   // refs short of it
      "#FGQB\t5\t20\t30\tchr2\t1000\tA3C\t7x3+9x2\t20x5\t0,20,200",    // no newline
      "#FGQB\t5\tx\t30\tchr2\t1000\tA3C\t7x3+9x2\t20x5\t0,20,200\n",   // not a number
      "#FGQB\t5\t20\t30\tchr2\t1000\tA3C\t7x3+9x2\t20x5\t0;20\n",      // wrong separator
      "#FGQB\t5\t20\t30\tchr2",                                         // cut inside the contig
      "#FGQB\t5\t20\t30\tchr2\t0\tA3C\t7x3+9x2\t20x5\t0\n",            // position 0
      "#FGQB\t536870913\t0\t1\tchr2\t1\tN536870912\t0x536870913\t0x536870913\t\n",  // beyond the cap
      "#FGQB\t5\t20\t30\tchr2\t4294967295\tA3C\t7x3+9x2\t20x5\t0\n",   // end beyond 32 bits
      "#FGQB\t-10\t-1\t-1\tchr2\t5\t\t\t\t\n",                        // marker ending before 0
      "#FGQB\t-2\t-1\t-1\tchr2\t5\tA\t1\t1\t\n",                      // marker with per-position values
  };
  ScratchDir dir;
  for (const char* line : bad) {
    auto in = readerOf(dir, line);
    char contig[1024];
    GQBlock b;
    EXPECT_FALSE(readGQBlockLine(b, in.get(), contig, sizeof contig)) << line;
  }
  auto in = readerOf(dir, "#FGQB\t1\t20\t30\t" + std::string(40, 'c') + "\t1\tA\t1\t1\t\n");
  char small[16];
  GQBlock b;
  EXPECT_FALSE(readGQBlockLine(b, in.get(), small, sizeof small));  // contig longer than the buffer
}

// A corrupt length field is refused before anything is sized by it.
TEST(GQBlock, CorruptLengthAllocatesNothing) {
  ScratchDir dir;
  // The fields hold five values against a claimed 500000000, a length smaller than the one in the
  // cap case above.
  auto in = readerOf(dir, "#FGQB\t500000000\t20\t30\tchr2\t1000\tA3C\t7x3+9x2\t20x5\t0,20,200\n");
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  char contig[1024];
  GQBlock b;
  EXPECT_FALSE(readGQBlockLine(b, in.get(), contig, sizeof contig));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // Sizing the per-position vectors would have touched gigabytes.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024);  // kilobytes
}

}  // namespace
