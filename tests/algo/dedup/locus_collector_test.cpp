/*
 * The tests hand writeScoreInfo small in-memory lists of reads and check the score lines it leaves
 * on disk. One helper builds the reads, two contigs and a writer in a scratch directory, closes
 * the writer and reads the lines back; a second cuts these down to the set of read names. The
 * first test asks which reads write a line at all, the second compares the full text and order of
 * the lines. The last test stands apart and calls applyWindowDefaults directly.
 */
#include "algo/dedup/locus_collector.h"

#include <gtest/gtest.h>

#include <set>

#include "algo/dedup/score_info.h"
#include "readdata/contig.h"
#include "readdata/worker_vcf_writer.h"
#include "tests/algo/dedup/dedup_test_util.h"

namespace {

// The SAM fields a case sets for one read. pos and mpos count from 0: LineFields gives a mate at
// 700 and expects 701 in the line.
struct ReadRow {
  const char* name;
  uint32_t pos;
  uint32_t flag;
  int32_t tid;
  int32_t mtid;
  int32_t mpos;
  const char* cigar = "10M";
};

// The lines writeScoreInfo writes for the reads, in written order.
std::vector<std::string> collect(const std::vector<ReadRow>& rows, uint32_t lo, uint32_t hi, CollectParams params,
                                 int fixmate, std::vector<uint8_t> extraFlags = {}) {
  // The list handed to writeScoreInfo holds bare pointers, so this vector owns the reads and has
  // to live until the call is done.
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::list<Read*> reads;
  for (size_t i = 0; i < rows.size(); ++i) {
    const ReadRow& r = rows[i];
    RecordSpec s;
    s.name = r.name;
    s.pos = r.pos;
    s.flag = r.flag;
    s.tid = r.tid;
    s.mtid = r.mtid;
    s.mpos = r.mpos;
    s.cigar = r.cigar;
    owned.push_back(makeRead(s));
    // Reads without a read group carry derived bits; the rows set their own.
    owned.back()->extraFlags = i < extraFlags.size() ? extraFlags[i] : 0;
    reads.push_back(owned.back().get());
  }
  static const char* names[] = {"c1", "c2"};
  std::vector<Contig> contigs = {{names[0], 0, 100000}, {names[1], 0, 100000}};
  ScratchDir dir;
  WorkerVcfWriter writer("LocusCollector", dir.file("score.vcf"), dir.path, 1 << 20);
  std::string text;
  // fixmate chooses the flag mask as well as the mode argument, so a case always runs with the two
  // in step.
  writeScoreInfo(reads, lo, hi, fixmate ? kDedupFixmateMask : kDedupReadMask, params, fixmate, contigs, writer, text);
  writer.close();
  std::vector<std::string> out;
  // runs() gives byte ranges per file; they are read only after close(), and each range is split
  // into lines without the newline.
  for (const auto& [path, ranges] : writer.runs()) {
    for (const auto& [from, to] : ranges) {
      std::stringstream s(slurp(path, from, to));
      for (std::string l; std::getline(s, l);) out.push_back(l);
    }
  }
  return out;
}

std::set<std::string> names(const std::vector<std::string>& lines) {
  std::set<std::string> out;
  // The name is the last ";" field, so this works for names without a ";" of their own. The set
  // drops order and repeats.
  for (const std::string& l : lines) out.insert(l.substr(l.rfind(';') + 1));
  return out;
}

}  // namespace

TEST(LocusCollector, WhichReadsWrite) {
  CollectParams p;
  CollectParams noReduce;
  // With 0 here a read that shares its key with no other still writes its line; with the default
  // it is dropped unless fixmate is on.
  noReduce.scoreInfoReduce = 0;
  // Read pairs of one step; a and b share their key (5' 1000, forward, mate
  // reverse on c1) unless said otherwise.
  struct Case {
    const char* what;
    // Flags are SAM bits: 0x61 is paired, mate reverse, first of pair; 0x41 lacks the mate reverse
    // bit and 0x20 the paired bit. An unpaired read writes nothing itself but still counts as
    // company for a read with the same key. In the soft clip case b starts at 1005 with 5 clipped
    // bases, and 1005 - 5 = 1000 is the key position of a.
    std::vector<ReadRow> rows;
    CollectParams params;
    int fixmate;
    std::set<std::string> expected;
  } cases[] = {
      {"599 apart: not far", {{"a", 1000, 0x61, 0, 0, 1599}, {"b", 1000, 0x61, 0, 0, 1599}}, p, 0, {}},
      {"600 apart: far", {{"a", 1000, 0x61, 0, 0, 1600}, {"b", 1000, 0x61, 0, 0, 1600}}, p, 0, {"a", "b"}},
      {"mate behind, 600 apart", {{"a", 1000, 0x61, 0, 0, 400}, {"b", 1000, 0x61, 0, 0, 400}}, p, 0, {"a", "b"}},
      {"other contig, near position", {{"a", 1000, 0x61, 0, 1, 1000}, {"b", 1000, 0x61, 0, 1, 1000}}, p, 0,
       {"a", "b"}},
      {"alone: reduced away", {{"a", 1000, 0x61, 0, 1, 5000}}, p, 0, {}},
      {"alone, no reduction", {{"a", 1000, 0x61, 0, 1, 5000}}, noReduce, 0, {"a"}},
      {"alone, fixmate", {{"a", 1000, 0x61, 0, 1, 5000}}, p, 1, {"a"}},
      {"other mate contig: no shared key",
       {{"a", 1000, 0x61, 0, 1, 5000}, {"b", 1000, 0x61, 0, 0, 5000}}, p, 0, {}},
      {"other orientation: no shared key",
       {{"a", 1000, 0x61, 0, 1, 5000}, {"b", 1000, 0x41, 0, 1, 5000}}, p, 0, {}},
      {"shared with a near, unpaired or out-of-range read",
       {{"a", 1000, 0x61, 0, 1, 5000}, {"n", 1000, 0x20, 0, 1, 5000}}, p, 0, {"a"}},
      {"unpaired, secondary, supplementary, QC-failed, unmapped never",
       {{"u", 1000, 0x20, 0, 1, 5000}, {"s", 1000, 0x161, 0, 1, 5000}, {"x", 1000, 0x861, 0, 1, 5000},
        {"q", 1000, 0x261, 0, 1, 5000}, {"m", 1000, 0x65, 0, 1, 5000}},
       p, 0, {}},
      {"fixmate passes QC-failed and unmapped",
       {{"s", 1000, 0x161, 0, 1, 5000}, {"q", 1000, 0x261, 0, 1, 5000}, {"m", 1000, 0x65, 0, 1, 5000}}, p, 1,
       {"q", "m"}},
      {"mate without contig writes nothing",
       {{"a", 1000, 0x61, 0, -1, 5000}, {"b", 1000, 0x61, 0, -1, 5000}}, noReduce, 0, {}},
      {"outside the collect range", {{"a", 2000, 0x61, 0, 1, 5000}, {"b", 2000, 0x61, 0, 1, 5000}}, p, 0, {}},
      {"soft clip: same unclipped 5' end",
       {{"a", 1000, 0x61, 0, 1, 5000}, {"b", 1005, 0x61, 0, 1, 5000, "5S10M"}}, p, 0, {"a", "b"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(names(collect(c.rows, 0, 1500, c.params, c.fixmate)), c.expected) << c.what;
  // The Malformed-Ncigar bit (bit 17) keeps a read out in both settings.
  EXPECT_EQ(names(collect({{"a", 1000, 0x61, 0, 1, 5000}, {"b", 1000, 0x61, 0, 1, 5000}}, 0, 1500, p, 1, {2, 0})),
            std::set<std::string>{"b"});
}

TEST(LocusCollector, LineFields) {
  // Reverse read with trailing clip: 5' = end - 1 + 3; forward read clipped
  // past the contig start: negative 5'. Ordinals follow the list order.
  auto lines = collect({{"f", 2, 0x63, 0, 1, 700, "5S10M"}, {"r", 100, 0x93, 0, 1, 900, "2H10M3S"},
                        {"g", 2, 0x63, 0, 1, 700, "5S10M"}, {"s", 100, 0x93, 0, 1, 900, "10M3S"}},
                       0, 1000, CollectParams{}, 0);
  // The lines come out grouped by mate position, 701 before 901, while the ordinals 1, 3, 2, 4
  // keep the list order. The last column holds unclipped 5' position, end, score, flags, ordinal
  // and name. For f that is 2 - 5 = -3 and 2 + 10 = 12; for r the end is 110 and the 5' position
  // 110 - 1 + 3 = 112, which its leading hard clip does not change.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "c2\t701\t*\t*\t*\t*\t*\t-3;12;450;99;1;f");
  EXPECT_EQ(lines[1], "c2\t701\t*\t*\t*\t*\t*\t-3;12;450;99;3;g");
  EXPECT_EQ(lines[2], "c2\t901\t*\t*\t*\t*\t*\t112;110;390;147;2;r");
  EXPECT_EQ(lines[3], "c2\t901\t*\t*\t*\t*\t*\t112;110;390;147;4;s");
}

TEST(LocusCollector, WindowDefaults) {
  // An ra of 0 or less becomes 600. An rb of 0 or less silently becomes twice ra, while a positive
  // rb below twice ra is raised to it with a warning: 100 and 150 give 200, 0 and 1000 give 600
  // and 1200.
  struct Row {
    int32_t ra, rb, wantRa, wantRb;
    bool warns;
  } rows[] = {{0, 0, 600, 1200, false}, {-5, -1, 600, 1200, false}, {100, 0, 100, 200, false},
              {100, 150, 100, 200, true}, {100, 500, 100, 500, false}, {0, 1000, 600, 1200, true}};
  for (const Row& r : rows) {
    // applyWindowDefaults changes its arguments in place, so it works on copies and the row keeps
    // its inputs.
    int32_t ra = r.ra;
    int32_t rb = r.rb;
    testing::internal::CaptureStderr();
    applyWindowDefaults("LocusCollector", ra, rb);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ra, r.wantRa);
    EXPECT_EQ(rb, r.wantRb);
    EXPECT_EQ(!err.empty(), r.warns) << err;
  }
}
