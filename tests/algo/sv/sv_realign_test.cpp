/*
 * Tests the realignment of clips and flanks, first as a whole and then in its parts. The round
 * trip writes sequences of waiting records and candidates as FASTQ, runs a map command, reads its
 * SAM and turns the hits into calls; here a shell script with canned answers takes the mapper's
 * place, so the output can be compared with a golden file. Read names such as RS_chr1_0 carry a
 * prefix, a contig or flank and a number, and are the only link from a SAM line back to its
 * record. The other tests call the SAM reader, the hit confirmation and the junction matching
 * directly.
 */
#include "algo/sv/sv_realign.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "algo/sv/sv_clip_realign.h"
#include "algo/sv/sv_realign_read.h"
#include "readdata/fa_handle.h"
#include "tests/algo/sv/sv_call_scene.h"
#include "tests/algo/sv/sv_core_scene.h"
#include "tests/readdata/scratch_dir.h"
#include "tests/test_paths.h"

namespace sv {
namespace {

using svtest::Breakpoint;

// A breakpoint with a 60-base anchor and a 40-base clip of its own.
Breakpoint point(char side, uint32_t pos, uint32_t seed, uint32_t mapqSum = 600) {
  Breakpoint b;
  b.side = side;
  b.pos = pos;
  b.anchor = svtest::genomeBases(60, seed);
  // The clip comes from a seed of its own, so it does not continue the anchor, and different seeds
  // give different junctions.
  b.clip = svtest::genomeBases(40, seed + 1000);
  // A sum over the supporting reads, not a mean: 49 stands for a mean of 4.9, so 600 is a mean of
  // 60.
  b.mapqSum = mapqSum;
  return b;
}

std::string fastqRecord(const std::string& name, const std::string& bases) {
  // The bases are repeated as the quality string, which FASTQ requires to be as long as the
  // sequence.
  return "@" + name + "\n" + bases + "\n+\n" + bases + "\n";
}

std::string samLine(const std::string& name, int flag, const std::string& contig, uint32_t pos) {
  // The eleven mandatory SAM columns without a line end. Callers add it, which lets the test mix
  // "\n", "\r\n" and a last line with none. The CIGAR is 30M throughout, the length of a
  // candidate's flank.
  return name + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(pos) + "\t60\t30M\t*\t0\t0\t*\t*";
}

SvCandidate candidate(const char* contig, uint32_t posA, uint32_t posB, int32_t orientation, int32_t junctionA,
                      uint32_t seed, bool twoFlanks = false) {
  SvCandidate c;
  c.contig = contig;
  c.posA = posA;
  c.posB = posB;
  c.orientation = orientation;
  c.junctionA = junctionA;
  c.flankL = svtest::genomeBases(30, seed);
  // IS and DS candidates send one flank, ID and DD candidates two. The second uses seed + 1, so
  // callers leave a gap between the seeds of two-flank candidates.
  if (twoFlanks) c.flankR = svtest::genomeBases(30, seed + 1);
  c.refBase = 'A';
  return c;
}

// Records, candidates and the run state of one round trip.
struct RealignScene {
  // Declared first because the constructor builds base and tmp from it, and members are
  // initialized in declaration order.
  ScratchDir dir;
  PackedWordArena arena;
  SvRecordLists lists;
  std::vector<PMUGroup> groups;
  std::vector<JunctionSequence> junctions;
  std::vector<SvCandidate> is, id, ds, dd;
  std::vector<CoverageFileCache> caches;
  std::vector<std::string> prefixes;
  svtest::MemoryOutput out;
  int32_t counter = 0;
  std::string command, reference, base, tmp;

  RealignScene() : base(dir.file("tmp/out_map_tmp")), tmp(dir.file("tmp")) { std::filesystem::create_directory(tmp); }
  void add(const std::string& contig, const Breakpoint& b) { lists[contig].push_back(svtest::toRecord(b, arena)); }
  // The context points into the scene, so the scene must outlive it, and a later change to command
  // or reference is seen through it.
  RealignContext context() {
    RealignContext c;
    c.mapCommand = &command;
    c.referencePath = &reference;
    c.realignBase = &base;
    c.tempDir = &tmp;
    c.lists = &lists;
    c.groups = &groups;
    c.junctions = &junctions;
    c.candidatesIS = &is;
    c.candidatesID = &id;
    c.candidatesDS = &ds;
    c.candidatesDD = &dd;
    c.caches = &caches;
    c.prefixes = &prefixes;
    c.out = &out.out;
    c.counter = &counter;
    c.minMutLen = 20, c.minReadSupport = 3, c.initMinMutLen = 0, c.initMinReadSupport = 100;
    c.minSvSize = 50;
    c.maxSvSize = 100000;
    c.fusionSelected = c.inversionSelected = true;
    return c;
  }
};

// The round trip through a stand-in mapper that checks its argument and its
// FASTQ and answers with canned SAM; the lines written equal the golden file.
TEST(RealignRoundTrip, FakeMapperGolden) {
  RealignScene s;
  // A record's place in this list is the number in its read name, so the canned SAM below depends
  // on the order.
  std::vector<Breakpoint> chr1 = {point('R', 1000, 1),      // 0: hit at 5000 on its contig
                                  point('L', 5000, 2),      // 1: hit at 1000
                                  point('L', 5000, 3),      // 2: hit at 6000
                                  point('R', 3000, 4),      // 3: hit on another contig
                                  point('R', 8000, 5, 49),  // 4: mean mapping quality 4.9, never sent
                                  point('R', 8000, 6),      // 5: hits at distances 300, 100, then another contig
                                  point('R', 12000, 7),     // 6: another contig, then its own
                                  point('R', 15000, 8),     // 7: junction already known
                                  point('R', 16000, 9)};    // 8: retired
  for (const Breakpoint& b : chr1) s.add("chr1", b);
  s.lists["chr1"][8].active = 0;
  // The same form that record 7 has: anchor then clip, with the junction after the 60 anchor
  // bases. Being known already, it is not sent to the mapper.
  s.junctions.push_back({chr1[7].anchor + chr1[7].clip, 60});
  const Breakpoint un = point('R', 1000, 10), random = point('L', 4000, 11);
  s.add("chrUn_gl000220", un);
  s.add("1_random", random);

  s.is = {candidate("chr2", 500, 300, 1, 0, 20)};
  s.id = {candidate("chr1", 60000, 61000, 1, 10, 21, true)};
  // candidate() sets only junctionA, so the second offset is filled in here.
  s.id[0].junctionB = 12;
  s.ds = {candidate("chr1", 1000, 400, -1, -2, 23), candidate("chr1", 20000, 21000, 1, 0, 24)};
  s.dd = {candidate("chr1", 30000, 31000, 1, 0, 25, true), candidate("chr1", 50000, 52000, 1, 0, 27, true)};

  // The order is part of what is checked: IS, ID, DS and DD candidates first, then the records
  // with contigs sorted by name. IS and DS names carry the contig, ID and DD names the flank
  // letter.
  std::string fastq = fastqRecord("IS_chr2_0", s.is[0].flankL) + fastqRecord("ID_L_0", s.id[0].flankL) +
                      fastqRecord("ID_R_0", s.id[0].flankR) + fastqRecord("DS_chr1_0", s.ds[0].flankL) +
                      fastqRecord("DS_chr1_1", s.ds[1].flankL);
  for (size_t i = 0; i < 2; ++i)
    fastq += fastqRecord("DD_L_" + std::to_string(i), s.dd[i].flankL) +
             fastqRecord("DD_R_" + std::to_string(i), s.dd[i].flankR);
  fastq += fastqRecord("RS_1_random_0", random.clip);
  // Records 4, 7 and 8 are left out, yet 5 and 6 keep their numbers, since these are places in the
  // list and not a running count.
  for (size_t i : {0, 1, 2, 3, 5, 6}) fastq += fastqRecord("RS_chr1_" + std::to_string(i), chr1[i].clip);
  fastq += fastqRecord("RS_chrUn_gl000220_0", un.clip);
  spill(s.dir.file("expected.fq"), fastq);

  // Besides plain hits this has a header line, several hits for one read, a line ending in "\r\n",
  // an unmapped read with flag 4, names that match no record or candidate, and an unknown prefix.
  const std::string sam = "@HD\tVN:1.6\n" + samLine("IS_chr2_0", 16, "chr2", 350) + "\n" +
                          samLine("IS_chr2_0", 0, "chr1", 350) + "\n" + samLine("ID_L_0", 16, "chr1", 70000) + "\n" +
                          samLine("ID_R_0", 16, "chr1", 70500) + "\n" + samLine("DS_chr1_0", 16, "chr1", 990) + "\n" +
                          samLine("DS_chr1_0", 0, "chr2", 995) + "\n" + samLine("DS_chr1_1", 0, "chr1", 20100) +
                          "\r\n" + samLine("DS_chr1_7", 0, "chr1", 20100) + "\n" + samLine("DD_L_0", 0, "chr1", 40000) +
                          "\n" + samLine("DD_R_0", 0, "chr1", 40100) + "\n" + samLine("DD_L_1", 4, "*", 0) + "\n" +
                          samLine("DD_R_1", 0, "chr1", 40200) + "\n" + samLine("RS_1_random_0", 0, "1_random", 500) +
                          "\n" + samLine("RS_chr1_0", 0, "chr1", 5000) + "\n" + samLine("RS_chr1_1", 0, "chr1", 1000) +
                          "\n" + samLine("RS_chr1_2", 0, "chr1", 6000) + "\n" + samLine("RS_chr1_3", 0, "chr2", 700) +
                          "\n" + samLine("RS_chr1_5", 0, "chr1", 8300) + "\n" + samLine("RS_chr1_5", 0, "chr1", 8100) +
                          "\n" + samLine("RS_chr1_5", 0, "chr2", 100) + "\n" + samLine("RS_chr1_6", 0, "chr2", 500) +
                          "\n" + samLine("RS_chr1_6", 0, "chr1", 20000) + "\n" + samLine("RS_chr9_0", 0, "chr9", 100) +
                          "\n" + samLine("XX_chr1_0", 0, "chr1", 100) + "\n" +
                          samLine("RS_chrUn_gl000220_0", 0, "chrUn_gl000220", 3000);  // no line end
  spill(s.dir.file("canned.sam"), sam);

  // Spaces, both kinds of quotes and a command substitution in the path. Unless it is quoted whole
  // for the shell, the mapper gets another argument, or the substitution runs and leaves a file
  // named pwned, which is looked for at the end.
  s.reference = s.dir.file("ref dir;'\"/ref $(touch pwned).fa");
  spill(s.dir.file("ref.txt"), s.reference);
  // The command starts with a variable assignment, so it works only when run through a shell.
  // FAKE_DIR tells the script where the expected and canned files are.
  s.command = "FAKE_DIR='" + s.dir.file("") + "' sh '" + QV_TESTS_DIR + "/algo/sv/data/fake_mapper.sh'";
  RealignContext ctx = s.context();
  ctx.verbose = true;  // the mapper's complaints show
  testing::internal::CaptureStderr();
  runRealignRoundTrip(ctx);
  const std::string err = testing::internal::GetCapturedStderr();

  const std::string golden = slurp(QV_TESTS_DIR + "/algo/sv/data/realign_round_trip.txt");
  EXPECT_EQ(s.out.text(), golden);
  // RS_chr9_0 names no record either, but adds no second warning: the one message covers all such
  // lines.
  EXPECT_EQ(err,
            "\rRealigning...   \r"
            "Warning: realigned read DS_chr1_7 names no record or "
            "candidate; such lines are skipped\n"
            "Unrecognized SV prefix: XX\n");
  EXPECT_EQ(s.counter, 14);
  // Every record with a hit retired and its junction noted; the 4.9 one waits.
  const std::vector<PointMtStruct>& r = s.lists["chr1"];
  for (size_t i : {0, 1, 2, 3, 5, 6}) EXPECT_EQ(r[i].active, 0) << i;
  EXPECT_EQ(r[4].active, 1);
  // Record 7 was held back because its junction is known, and that does not retire it.
  EXPECT_EQ(r[7].active, 1);
  EXPECT_EQ(s.lists["chrUn_gl000220"][0].active, 0);
  // The one noted beforehand, six from chr1 and one from each of the other two contigs.
  ASSERT_EQ(s.junctions.size(), 9u);
  // 1_random sorts before the chr names, so its junction follows directly on the one noted
  // beforehand.
  EXPECT_EQ(s.junctions[1].seq, random.anchor + random.clip);
  EXPECT_EQ(s.junctions[1].offset, 60);
  // The round trip removes its FASTQ and SAM files when it is done.
  EXPECT_TRUE(std::filesystem::is_empty(s.tmp));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  // The IS candidate (size 201) stays out with MinSVSize 250.
  RealignScene t;
  t.is = {candidate("chr2", 500, 300, 1, 0, 20)};
  RealignContext small = t.context();
  small.minSvSize = 250;
  // Called without a realignment, so the size comes from the candidate as built: 500 - 300 + 1 =
  // 201.
  writeCandidateCalls(small);
  EXPECT_EQ(t.out.text(), "");
}

TEST(ClipRealign, JunctionFormsAndMatches) {
  PackedWordArena arena;
  Breakpoint b;
  b.side = 'L', b.clip = "AAGT", b.anchor = "CCT";
  const PointMtStruct left = svtest::toRecord(b, arena);
  const auto [f, r] = junctionForms(left);
  EXPECT_EQ(f.seq, "AAGTCCT");
  EXPECT_EQ(f.offset, 4);
  EXPECT_EQ(r.seq, "AGGACTT");
  // Reversing a form moves its junction to length minus offset, here 7 - 4 = 3.
  EXPECT_EQ(r.offset, 3);
  b.side = 'R';
  const auto [f2, r2] = junctionForms(svtest::toRecord(b, arena));
  EXPECT_EQ(f2.seq, "CCTAAGT");
  EXPECT_EQ(f2.offset, 3);
  EXPECT_EQ(r2.offset, 4);

  const std::string x = svtest::genomeBases(60, 5);
  for (int32_t offset = 0; offset < 60; ++offset)  // itself: true for offsets 1 .. length - 2
    EXPECT_EQ(matchesJunction({x, offset}, {x, offset}), offset >= 1 && offset <= 58) << offset;
  EXPECT_TRUE(matchesJunction({x, 30}, {x.substr(3), 27}));  // the same junction, a shorter read
  EXPECT_TRUE(matchesJunction({x, 30}, {x.substr(3), 29}));  // two bases off
  std::string y = x;
  // One changed base, ten past the junction, is enough to refuse the match.
  y[40] = y[40] == 'A' ? 'C' : 'A';
  EXPECT_FALSE(matchesJunction({x, 30}, {y, 30}));
  EXPECT_FALSE(matchesJunction({x, 30}, {"", 0}));
}

TEST(ClipRealign, ConfirmedCallsAndRetiredRecords) {
  PackedWordArena arena;
  SvRecordLists lists;
  for (const Breakpoint& b : {point('R', 1000, 1), point('R', 2000, 2), point('R', 3000, 3)})
    lists["chr1"].push_back(svtest::toRecord(b, arena));
  RealignRecordMap map;
  // Takes addresses inside the vector, so lists["chr1"] must not grow from here on.
  for (PointMtStruct& r : lists["chr1"]) map["chr1"].push_back(&r);
  // Creates an entry with no records and no hits, which brings up the message expected below.
  map["chrX"];
  ClipHitTable hits;
  // Hits are matched to records by index. The empty third one means that the mapper found nothing,
  // and its record stays active.
  hits["chr1"] = {{"chr1", 1001, 60}, {"chr2", 500, 60}, {}};
  std::vector<PMUGroup> groups;
  std::vector<JunctionSequence> junctions;
  svtest::MemoryOutput out;
  int32_t counter = 0;
  testing::internal::CaptureStderr();
  // The arguments after junctions are whether fusions are selected, the smallest and largest size,
  // and whether inversions are selected.
  confirmClipHits(map, hits, out.out, &counter, groups, junctions, false, 0, 1000, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to find hit record for chrX\n");
  // x = y - 1 is a duplication; a fusion is not selected, yet its record
  // retires.
  const auto lines = out.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(svtest::fields(lines[0])[4], "<DUP>");
  EXPECT_EQ(svtest::fields(lines[0])[1], "1000");
  EXPECT_EQ(junctions.size(), 2u);
  EXPECT_EQ(lists["chr1"][1].active, 0);
  EXPECT_EQ(lists["chr1"][2].active, 1);
}

// One record's hit at a time, with a reference: a forward hit on its own
// contig is a deletion, a reverse one an inversion junction (both junctions of
// one inversion give one record), a hit elsewhere a breakend naming the hit;
// REF is the reference base at POS.
TEST(ClipRealign, HitStrandAndContigDecideTheRecord) {
  ScratchDir dir;
  const std::string g1 = svtest::genomeBases(8000, 31), g2 = svtest::genomeBases(2000, 32);
  spill(dir.file("ref.fa"), ">chr1\n" + g1 + "\n>chr2\n" + g2 + "\n");
  // The index columns are name, length, offset of the first base, bases per line and bytes per
  // line. For chr2 the offset is 6 + 8000 + 1 + 6 = 8013: the first header, the first sequence
  // with its line end, and the second header.
  spill(dir.file("ref.fa.fai"), "chr1\t8000\t6\t8000\t8001\nchr2\t2000\t8013\t2000\t2001\n");
  FAHandle reference(dir.file("ref.fa").c_str());
  // Without hitEnd a reverse hit's last base follows from the 40-base clip: 5000 + 40 - 1 = 5039.
  // The hit at 990 thus reaches only 1029, too close to 1000 for the minimum size of 50. A given
  // hitEnd replaces this sum, so 5020 is used as it is.
  struct Case {
    char side;
    uint32_t pos;
    const char* chrom;
    int32_t hit;
    bool reverse, inversions;
    const char* want;  // CHROM POS ALT END ('-' for none), or "" for no record
    int32_t hitEnd = 0;  // the alignment's last base, when the mapper gave one
  } cases[] = {
      {'R', 1000, "chr1", 5000, false, true, "chr1 1000 <DEL> 5000"},
      {'R', 1000, "chr1", 5000, true, true, "chr1 1000 <INV> 5039"},   // the clip's last base meets the junction
      {'L', 5040, "chr1", 1001, true, true, "chr1 1000 <INV> 5039"},   // the other junction of that inversion
      {'R', 1000, "chr1", 5000, true, false, ""},                      // inversions not selected
      {'R', 1000, "chr1", 990, true, true, ""},                        // below MinSVSize
      {'R', 3000, "chr2", 700, false, true, "chr1 3000 X[chr2:700[ -"},
      {'R', 3000, "chr2", 700, true, true, "chr1 3000 X]chr2:739] -"},
      {'L', 3000, "chr2", 700, false, true, "chr1 3000 ]chr2:739]X -"},
      {'L', 3000, "chr2", 700, true, true, "chr1 3000 [chr2:700[X -"},
      // A clip that aligns only partly: its alignment's end, not its length.
      {'R', 1000, "chr1", 5000, true, true, "chr1 1000 <INV> 5020", 5020},
      {'R', 3000, "chr2", 700, true, true, "chr1 3000 X]chr2:720] -", 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.side) + std::to_string(c.pos) + " " + c.chrom + (c.reverse ? " reverse" : ""));
    // Built anew for each case, since a confirmed hit retires its record and notes its junction.
    PackedWordArena arena;
    SvRecordLists lists;
    lists["chr1"].push_back(svtest::toRecord(point(c.side, c.pos, 1), arena));
    RealignRecordMap map;
    map["chr1"].push_back(&lists["chr1"][0]);
    ClipHitTable hits;
    ClipHit h;
    h.chrom = c.chrom, h.pos = c.hit, h.mapq = 60, h.reverse = c.reverse, h.end = c.hitEnd;
    hits["chr1"] = {h};
    std::vector<PMUGroup> groups;
    std::vector<JunctionSequence> junctions;
    svtest::MemoryOutput out;
    // With a reference set, REF is read from the FASTA and can be compared with g1 below.
    out.out.reference = &reference;
    int32_t counter = 0;
    confirmClipHits(map, hits, out.out, &counter, groups, junctions, true, 50, 100000, c.inversions);
    EXPECT_EQ(lists["chr1"][0].active, 0);  // retired, call or not
    EXPECT_EQ(junctions.size(), 1u);
    if (*c.want == '\0') {
      EXPECT_EQ(out.text(), "");
      EXPECT_EQ(counter, 0);
      continue;
    }
    const auto lines = out.lines();
    ASSERT_EQ(lines.size(), 1u);
    const auto f = svtest::fields(lines[0]);
    // POS counts from 1 and the string from 0, hence the - 1.
    const std::string ref = g1.substr(std::stoul(f[1]) - 1, 1);
    EXPECT_EQ(f[3], ref);
    std::string alt = f[4];
    // A breakend's ALT contains the REF letter, which depends on the generated genome; X replaces
    // it so that the table can hold fixed strings. Contig names here have no capital letters, so
    // the first match is the REF base, and symbolic forms such as <DEL> are left alone.
    if (const size_t x = alt.find(ref); alt[0] != '<' && x != std::string::npos) alt[x] = 'X';
    // Breakend lines carry no END, which shows as '-'.
    const size_t end = f[7].rfind(";END=");
    EXPECT_EQ(f[0] + " " + f[1] + " " + alt + " " + (end == std::string::npos ? "-" : f[7].substr(end + 5)), c.want);
    EXPECT_EQ(counter, 1);
  }
}

// A breakpoint record's hit keeps its strand and the last reference base of
// its alignment (from the CIGAR; unknown for "*").
TEST(RealignedSam, ClipHitStrandAndAlignedEnd) {
  ScratchDir dir;
  PackedWordArena arena;
  SvRecordLists lists;
  for (uint32_t pos : {1000, 2000}) lists["chr1"].push_back(svtest::toRecord(point('R', pos, pos), arena));
  RealignRecordMap map;
  for (PointMtStruct& r : lists["chr1"]) map["chr1"].push_back(&r);
  ClipHitTable hits;
  // One slot for each record, because the hit of RS_chr1_1 is stored at index 1.
  hits["chr1"].resize(2);
  std::vector<CoverageFileCache> caches;
  std::vector<std::string> prefixes;
  std::vector<SvCandidate> is, id, ds, dd;
  const std::string path = dir.file("r.sam");
  spill(path, "RS_chr1_0\t16\tchr1\t5000\t60\t10S25M2D3M1I\t*\t0\t0\t*\t*\n"
              "RS_chr1_1\t0\tchr2\t700\t0\t*\t*\t0\t0\t*\t*\n");
  ASSERT_EQ(readRealignedSam(path, map, caches, prefixes, hits, is, id, ds, dd, 1000), 0);
  const ClipHit &a = hits["chr1"][0], &b = hits["chr1"][1];
  EXPECT_EQ(a.chrom, "chr1");
  EXPECT_TRUE(a.reverse);
  EXPECT_EQ(a.pos, 5000);
  // Only M and D move along the reference: 25 + 2 + 3 = 30 bases from 5000 end at 5029. The soft
  // clip and the insertion add nothing.
  EXPECT_EQ(a.end, 5029);
  EXPECT_EQ(b.chrom, "chr2");
  EXPECT_FALSE(b.reverse);
  // 0 marks an unknown end, for which confirmClipHits falls back on the clip's length.
  EXPECT_EQ(b.end, 0);
}

TEST(RealignedSam, EdgesAndBadLines) {
  ScratchDir dir;
  RealignRecordMap map;
  ClipHitTable hits;
  std::vector<CoverageFileCache> caches;
  std::vector<std::string> prefixes;
  // Shared by the reads below, so a position set by one read is still there for the next.
  std::vector<SvCandidate> is{candidate("chr1", 200000, 800, 1, 0, 1)}, id, ds, dd;
  const std::string path = dir.file("r.sam");
  auto read = [&](const std::string& text, std::string* err = nullptr) {
    spill(path, text);
    testing::internal::CaptureStderr();
    const int r = readRealignedSam(path, map, caches, prefixes, hits, is, id, ds, dd, 1000);
    const std::string e = testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = e;
    return r;
  };
  // An IS gap of maxSvSize + 1 is skipped, exactly maxSvSize is used.
  EXPECT_EQ(read(samLine("IS_chr1_0", 0, "chr1", 1801) + "\n"), 0);
  // 1801 - 800 is 1001, one above the limit, so the old position stays; 1800 gives exactly 1000
  // and replaces it.
  EXPECT_EQ(is[0].posA, 200000u);
  EXPECT_EQ(read(samLine("IS_chr1_0", 0, "chr1", 1800) + "\n"), 0);
  EXPECT_EQ(is[0].posA, 1800u);
  std::string err;
  // Four columns are too few for a SAM line, so reading fails with -1, and the message shows the
  // fields joined by spaces.
  EXPECT_EQ(read("RS_chr1_0\t0\tchr1\t100\n", &err), -1);
  EXPECT_EQ(err, "Wrong line from: " + path + ": RS_chr1_0 0 chr1 100\n");
  EXPECT_EQ(read(samLine("RSchr1", 0, "chr1", 100) + "\n" + samLine("IS_chr1_0", 0, "chr1", 1700), &err), -1);
  EXPECT_EQ(err, "Wrong Qname: RSchr1\n");
  // Reading stops at the bad name. The line after it has a gap of 900 and would otherwise have
  // moved posA to 1700.
  EXPECT_EQ(is[0].posA, 1800u);
  std::filesystem::remove(path);
  testing::internal::CaptureStderr();
  // A file that cannot be opened is only warned about and returns 0, unlike a malformed line.
  EXPECT_EQ(readRealignedSam(path, map, caches, prefixes, hits, is, id, ds, dd, 1000), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Warning: cannot read realigned sequences " + path),
            std::string::npos);
  std::string_view p, m, i;
  // The name is split at its first and last underscore, so a contig name with underscores of its
  // own stays whole.
  ASSERT_TRUE(splitRealignName("RS_chrUn_gl000220_12", p, m, i));
  EXPECT_EQ(p, "RS");
  EXPECT_EQ(m, "chrUn_gl000220");
  EXPECT_EQ(i, "12");
}

}  // namespace
}  // namespace sv
