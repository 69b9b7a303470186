/*
 * Drives the primer trimming engine from option text to trimmed record against a small reference
 * and amplicon table. Fixture loads the reference and makes engines by running parse and then
 * init, capturing what they print. The tests then call findAmplicon for matching alone,
 * applyToRecord for matching plus trimming, or the raw transform, which also decides whether an
 * unmatched record is kept. Statistics build up inside an engine across calls and come out through
 * report or when the engine is destroyed, so those tests depend on call order.
 */
#include "algo/amplicon/trim_primer.h"

#include <gtest/gtest.h>

#include <map>

#include "algo/amplicon/read_lite.h"
#include "algo/amplicon/trim_primer_transform.h"
#include "amplicon_test_util.h"
#include "base/exception.h"
#include "readdata/fa_handle.h"
#include "test_paths.h"

using amptest::Rec;
using amptest::RecordSpec;

namespace {

const std::string kTable = QV_TEST_DATA + "/engine.bed";

// Engines are initialized with a pointer to ref and record views take a pointer to contigs, so
// tests declare the Fixture before both and it is destroyed after them.
struct Fixture {
  FAHandle ref{(QV_TEST_DATA + "/ref.fa").c_str()};
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> index;
  Fixture() { ref.getContigs(contigs, index); }

  // Returns null when parse or init fails, and init is not tried after a failed parse. It captures
  // stderr itself, and gtest allows one capture at a time, so it must not be called inside another
  // one.
  std::unique_ptr<TrimPrimer> engine(const std::string& options, std::string* messages = nullptr) {
    auto e = std::make_unique<TrimPrimer>("TrimPrimerReadTransform");
    testing::internal::CaptureStderr();
    const bool ok = e->parse(options.c_str()) && e->init(&ref);
    const std::string text = testing::internal::GetCapturedStderr();
    if (messages) *messages = text;
    if (!ok) return nullptr;
    return e;
  }
  // Takes a 0-based, half-open range, so 1000 and 1300 give 300 bases.
  std::string bases(uint32_t start, uint32_t end) {
    std::string s(end - start, 'N');
    ref.getSequence("chr1", start, end, s.data());
    return s;
  }
};

// A forward unpaired read aligned with n matches at pos on chr1.
RecordSpec unpaired(int32_t pos, int n) {
  RecordSpec s;
  s.pos = pos;
  s.cigar = std::to_string(n) + "M";
  return s;
}

// The paired bit is added here; callers pass the strand and mate bits, such as 0x20 for a reverse
// mate.
RecordSpec paired(uint32_t flag, int32_t pos, int n, int32_t mtid, int32_t mpos, int32_t isize) {
  RecordSpec s = unpaired(pos, n);
  s.flag = 0x1 | flag;
  s.mtid = mtid;
  s.mpos = mpos;
  s.isize = isize;
  return s;
}

RecordSpec onContig(int32_t tid, RecordSpec s) {
  s.tid = tid;
  return s;
}

}  // namespace

TEST(TrimPrimer, MatchingCases) {
  Fixture f;
  struct Case {
    const char* what;
    std::string options;
    RecordSpec read;
    int id;     // -1: none
    int sides;  // when matched
  };
  // Amplicon 0 spans 98 to 252. A read of 150 bases at 100 ends at 250 and is 2 off at both ends,
  // which matches; 142 bases at 104 is 6 off at both and does not. For pairs the far end comes
  // from the template length: the forward read at 100 with 152 reaches 252, and the reverse read
  // ending at 252 with -154 starts at 98. In sides, 1 is the start, 2 the end and 3 both.
  const Case cases[] = {
      {"both ends 2 off", "", unpaired(100, 150), 0, 3},
      {"both ends 6 off", "", unpaired(104, 142), -1, 0},
      {"start 3 off, end 20 off", "", unpaired(101, 131), -1, 0},
      {"single end with match_mode 0", "match_mode=0", unpaired(101, 131), 0, 3},
      {"single end, trim_mode 0", "match_mode=0,trim_mode=0", unpaired(101, 131), 0, 1},
      {"tie: smaller PCR start", "", unpaired(2001, 298), 2, 3},
      {"tie at one PCR start: listed first", "", unpaired(3000, 298), 4, 3},
      {"pair, forward", "", paired(0x20, 100, 100, 0, 152, 152), 0, 3},
      {"pair, reverse", "", paired(0x10, 150, 102, 0, 98, -154), 0, 3},
      {"mate unmapped", "", paired(0x28, 100, 100, 0, 152, 152), -1, 0},
      {"mate on another contig", "", paired(0x20, 100, 100, 1, 152, 152), -1, 0},
      {"mate on the same strand", "", paired(0x0, 100, 100, 0, 152, 152), -1, 0},
      {"align_tol=0, exact", "align_tol=0", unpaired(98, 154), 0, 3},
      {"align_tol=0, single ends never", "align_tol=0,match_mode=0", unpaired(98, 140), -1, 0},
      {"cross match", "match_mode=0,trim_mode=0", unpaired(3500, 400), 6, 1},
      {"contig the reference does not list", "match_mode=0", onContig(7, unpaired(100, 150)), -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty options entry adds no comma, so the engine runs with its defaults apart from
    // calc_stat.
    auto e = f.engine("amplicon_table=" + kTable + ",calc_stat=0" + (c.options.empty() ? "" : "," + c.options));
    ASSERT_TRUE(e);
    Rec r(c.read);
    std::string buf;
    ReadLiteOnBam view(r.b, &f.contigs, &buf);
    int sides = 0;
    const Amplicon* a = e->findAmplicon(view, sides);
    EXPECT_EQ(a ? a->id : -1, c.id);
    if (a) {
      EXPECT_EQ(sides, c.sides);
    }
  }
}

TEST(TrimPrimer, StatisticsOfFindAmplicon) {
  Fixture f;
  // calc_stat is not given, and the counters are filled all the same: collecting them is the
  // default.
  auto e = f.engine("amplicon_table=" + kTable + ",match_mode=0");
  ASSERT_TRUE(e);
  std::string buf;
  // Each call builds and frees its own record, so only the engine's counters carry over from one
  // call to the next.
  auto find = [&](const RecordSpec& s) {
    Rec r(s);
    ReadLiteOnBam view(r.b, &f.contigs, &buf);
    int sides = 0;
    return e->findAmplicon(view, sides);
  };
  find(unpaired(100, 150));   // both ends of 0
  find(unpaired(3500, 400));  // start on 6, end on 7: cross pair (6, 7)
  find(unpaired(4100, 400));  // start on 9, end on 8: not a cross pair
  RecordSpec secondary = unpaired(100, 150);
  // The position would match amplicon 0, so it is the secondary flag alone that makes findAmplicon
  // return null and count the record as skipped.
  secondary.flag = 0x100;
  EXPECT_EQ(find(secondary), nullptr);
  const AmpliconStatBlock& s = e->stats();
  EXPECT_EQ(s.perAmplicon[0].both, 1);
  EXPECT_EQ(s.perAmplicon[0].total, 1);
  EXPECT_EQ(s.perAmplicon[6].start, 1);
  EXPECT_EQ(s.perAmplicon[9].start, 1);
  EXPECT_EQ(s.skipped, 1);
  ASSERT_EQ(s.cross.size(), 1u);
  EXPECT_EQ(s.cross.begin()->first, std::make_pair(6, 7));
  testing::internal::CaptureStderr();
  // Destroying the engine prints the statistics, so the capture has to start first. The total of 3
  // leaves out the skipped secondary record.
  e.reset();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("total_matched : 3\n"), std::string::npos);
}

// The read aligns from 1020 to 1300, and its 20 clipped bases are the reference from 1000 with two
// of them changed. Aligning the clip still finds amplicon 1 with insert [1020, 1280), so the last
// 1300 - 1280 = 20 bases are clipped as well, giving 20S260M20S.
TEST(TrimPrimer, RescueAlignsAMutatedPrimerInTheSoftClip) {
  Fixture f;
  auto e = f.engine("amplicon_table=" + kTable + ",calc_stat=0");
  ASSERT_TRUE(e);
  RecordSpec s;
  s.pos = 1020;
  s.cigar = "20S280M";
  s.bases = f.bases(1000, 1300);
  // Picks a base that differs from the reference whatever the reference holds there.
  s.bases[0] = s.bases[0] == 'A' ? 'C' : 'A';
  s.bases[1] = s.bases[1] == 'G' ? 'T' : 'G';
  Rec r(s);
  ASSERT_EQ(e->applyToRecord(r.b), r.b);
  EXPECT_EQ(e->rescue().amplicon, &e->amplicons()[1]);
  EXPECT_EQ(e->rescue().insertStart, 1020u);
  EXPECT_EQ(e->rescue().insertEnd, 1280u);
  EXPECT_EQ(r.cigar(), "20S260M20S");
  EXPECT_EQ(r.b->pos, 1020);
  EXPECT_EQ(r.tag("ZA"), "1");
  // The same read without the clip's bases being a primer is not rescued.
  RecordSpec other = s;
  other.bases.replace(0, 20, std::string(20, 'N'));
  Rec unmatched(other);
  ASSERT_EQ(e->applyToRecord(unmatched.b), unmatched.b);
  // With the default options an unmatched record is returned, but as unmapped.
  EXPECT_EQ(unmatched.b->flag & 4, 4u);
}

TEST(TrimPrimer, ReadLiteOnBamEndsAndClips) {
  RecordSpec s;
  s.pos = 500;
  Rec noCigar(s);
  std::string buf;
  // Without a CIGAR the read still covers one base, so its end is pos + 1.
  EXPECT_EQ(ReadLiteOnBam(noCigar.b, nullptr, &buf).end(), 501);
  EXPECT_EQ(ReadLiteOnBam(noCigar.b, nullptr, &buf).contigName(), nullptr);
  // Hard clips do not count as soft clips and have no stored bases: the sequence has 10 + 100 + 3
  // = 113 bases, and only the 100 matches move the end from 500 to 600.
  s.cigar = "5H10S100M3S2H";
  Rec clipped(s);
  ReadLiteOnBam v(clipped.b, nullptr, &buf);
  int lead = 0, trail = 0;
  v.softClips(lead, trail);
  EXPECT_EQ(lead, 10);
  EXPECT_EQ(trail, 3);
  EXPECT_EQ(v.end(), 600);
  EXPECT_EQ(std::string(v.sequence(), 113), amptest::cycleBases(113));
}

TEST(TrimPrimer, OptionAndInitMessages) {
  Fixture f;
  amptest::ScratchDir dir;
  const std::string t = "amplicon_table=" + kTable;
  struct Case {
    std::string options;
    bool ok;
    std::string messages;
  };
  // The text is compared whole, so wording, order and line ends all matter. The entry with three
  // bad values expects three messages, which means parsing goes on after a bad option instead of
  // stopping at the first.
  const Case cases[] = {
      {"align_tol=3", false, "TrimPrimerReadTransform: requires amplicon_table\n"},
      {t + ",foo=1", false, "TrimPrimerReadTransform: Unknown option foo\n"},
      {t + ",align_tol=101,clip=sharp,amplicon_tag=ZZZ", false,
       "TrimPrimerReadTransform: align_tol val 101 is out of range [0, 100]\nInvalid amplicon_tag 'ZZZ': 2 bytes exact\n"
       "TrimPrimerReadTransform: Unknown clip value sharp\n"},
      {t + ",align_tol=x", false, "TrimPrimerReadTransform: Invalid align_tol value x\n"},
      {t + ",trim_base_qual=256", false, "TrimPrimerReadTransform: trim_base_qual val 256 is out of range [0, 255]\n"},
      {t + ",metrics=/nonexistent/m.txt", false, "Failed to open file /nonexistent/m.txt: No such file or directory\n"},
      {"amplicon_table=" + dir.file("none.bed"), false,
       "Failed to open file " + dir.file("none.bed") + ": No such file or directory\n"
       "TrimPrimerReadTransform: failed to load amplicon_table " + dir.file("none.bed") + "\n"},
      {"amplicon_table=" + QV_TEST_DATA + "/badcontig.bed", false,
       "TrimPrimerReadTransform: contig chr9 in the amplicon table don't match the reference"},
      {t + ",calc_stat=0,clip=hard,amplicon_tag=XY,match_mode=0,trim_mode=0,advanced_match=9", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::string messages;
    auto e = f.engine(c.options, &messages);
    EXPECT_EQ(e != nullptr, c.ok);
    EXPECT_EQ(messages, c.messages);
  }
  // Parsing null options succeeds; the missing reference is reported by init, prefixed with the
  // name given to the constructor.
  auto noRef = std::make_unique<TrimPrimer>("X");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(noRef->parse(nullptr));
  EXPECT_FALSE(noRef->init(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "X: requires reference\n");
}

TEST(TrimPrimer, MetricsProbeKeepsAnExistingFileAndReportWritesIt) {
  Fixture f;
  amptest::ScratchDir dir;
  const std::string metrics = dir.file("m.txt");
  // The old content shows whether init, which checks that the metrics file can be opened,
  // truncates it.
  amptest::writeText(metrics, "keep me");
  {
    auto e = f.engine("amplicon_table=" + kTable + ",metrics=" + metrics);
    ASSERT_TRUE(e);
    std::ifstream in(metrics);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "keep me");
    Rec r(unpaired(100, 150));
    e->applyToRecord(r.b);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(e->report());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("-----"), std::string::npos);
    EXPECT_NE(err.find("match_both_ends : 1\n"), std::string::npos);
  }
  std::ifstream in(metrics);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The report has to stand at the very start of the file, so it replaces the old content and is
  // not appended to it.
  EXPECT_EQ(text.rfind("Amplicon stat:\ntotal_matched : 1\n", 0), 0u) << text;
  // Starts are printed 1-based and ends unchanged: the amplicon from 98 to 252 with insert [118,
  // 232) appears as 99 252 119 232.
  EXPECT_NE(text.find("0 1 0 0 1 chr1 99 252 119 232\n"), std::string::npos) << text;
  // A probe of a new file leaves nothing behind.
  const std::string fresh = dir.file("fresh.txt");
  auto e = f.engine("amplicon_table=" + kTable + ",calc_stat=0,metrics=" + fresh);
  ASSERT_TRUE(e);
  EXPECT_FALSE(std::filesystem::exists(fresh));
  // Swallows whatever the engine prints when it is destroyed.
  testing::internal::CaptureStderr();
  e.reset();
  testing::internal::GetCapturedStderr();
}

// Unmatched records of the raw transform by discard_unmatched and clip.
TEST(TrimPrimer, RawTransformUnmatchedMatrix) {
  Fixture f;
  struct Case {
    std::string options;
    bool kept;
    bool madeUnmapped;
    std::string matchedCigar;
  };
  std::vector<Case> cases;
  for (const char* discard : {"", "0", "1"}) {
    for (const char* clip : {"", "low_bq", "soft", "hard"}) {
      // An empty entry leaves its option out, so the 3 by 4 loop also covers the defaults.
      std::string options;
      if (*discard) options += std::string(",discard_unmatched=") + discard;
      if (*clip) options += std::string(",clip=") + clip;
      // Unmatched records are dropped with discard_unmatched=1, and when it
      // is unset with clip=hard; the others are made unmapped.
      const bool kept = std::string(discard) == "0" || (!*discard && std::string(clip) != "hard");
      // The matched read covers 100 to 250 and the insert is [118, 232), which gives 18 clipped,
      // 114 kept and 18 clipped. An unset clip behaves like soft.
      const std::string cigar = std::string(clip) == "low_bq" ? "150M"
                                : std::string(clip) == "hard" ? "18H114M18H"
                                                              : "18S114M18S";
      // kept is passed twice because the unmatched records that are kept are exactly those made
      // unmapped.
      cases.push_back({options, kept, kept, cigar});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    TrimPrimerRawReadTransform t("TrimPrimerAndFixmate");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(t.parse(("amplicon_table=" + kTable + ",calc_stat=0" + c.options).c_str()));
    ASSERT_TRUE(t.init(&f.ref));
    testing::internal::GetCapturedStderr();
    Rec matched(unpaired(100, 150));
    EXPECT_EQ(t.apply(matched.b, 0), matched.b);
    EXPECT_EQ(matched.cigar(), c.matchedCigar);
    Rec unmatched(unpaired(600, 100));
    // A null result means the record is to be dropped. It is not freed by apply; the Rec still
    // owns it and frees it.
    BamRecord* out = t.apply(unmatched.b, 0);
    EXPECT_EQ(out != nullptr, c.kept);
    if (out) {
      EXPECT_EQ((out->flag & 4) != 0, c.madeUnmapped);
    }
    RecordSpec sec = unpaired(600, 100);
    // A secondary record follows the same drop rule, but a kept one is neither trimmed nor made
    // unmapped.
    sec.flag = 0x100;
    Rec secondary(sec);
    out = t.apply(secondary.b, 0);
    EXPECT_EQ(out != nullptr, c.kept);  // returned unchanged unless dropped
    if (out) {
      EXPECT_EQ(out->flag, 0x100u);
      EXPECT_EQ(secondary.cigar(), "100M");
    }
  }
}
