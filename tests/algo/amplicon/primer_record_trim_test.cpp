/*
 * Checks how bam1_trim cuts a record down to the insert [E, H) of an amplicon. Each test builds a
 * record from a CIGAR string, derives the arguments with argsFor, and trims the record in place
 * with the help of a spare record that the test allocates and frees. A table of worked examples
 * goes through samtools, so the written BAM is judged by an independent reader. A random test
 * compares the result with a simple model that places the bases one at a time through
 * alignedBases.
 */
#include "algo/amplicon/primer_record_trim.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "amplicon_test_util.h"

using amptest::Rec;
using amptest::RecordSpec;

namespace {

// E and H are 0-based and half-open, and bit 1 of sides selects the start and bit 2 the end. The
// leading soft clip is summed from the CIGAR, so "10H5S100M" gives 5.
PrimerTrimArgs argsFor(const Rec& r, uint32_t E, uint32_t H, int sides, int clip) {
  PrimerTrimArgs a;
  a.ampliconId = 7;
  a.insertStart = E;
  a.insertEnd = H;
  a.position = r.b->pos;
  const uint32_t* c = bam1_cigar(r.b);
  for (int i = 0; i < static_cast<int>(r.b->n_cigar); ++i) {
    if (bam1_cigar_op(c, i) == kCigarH) continue;
    // Stops at the first operation that is no clip, so a trailing soft clip is not counted.
    if (bam1_cigar_op(c, i) != kCigarS) break;
    a.leadingSoftClip += static_cast<int32_t>(bam1_cigar_len(c, i));
  }
  a.sides = sides;
  a.clip = clip;
  return a;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string f;
  while (std::getline(ss, f, '\t')) out.push_back(f);
  return out;
}

}  // namespace

// The worked examples, each written to a BAM and read back by samtools.
TEST(PrimerRecordTrim, ExamplesReadBackBySamtools) {
  if (!amptest::haveSamtools()) GTEST_SKIP() << "samtools not on PATH";
  struct Case {
    const char* what;
    std::string cigar;
    uint32_t E, H;
    int sides, clip;
    std::string pos, newCigar;  // samtools POS and CIGAR
    size_t seqLen;
    // Nonzero marks a read that is expected to end up unmapped.
    uint32_t flag;
  };
  // Reads start at 1000. In "insertion before the cut", 10M reaches 1009, the 2 inserted bases
  // follow, and 5 more matches cover 1010 to 1014, so 10 + 2 + 5 = 17 bases are clipped and 133M
  // remain. In "deletion before the cut" the 5 deleted positions use up reference but no bases, so
  // only 10 + 5 = 15 are clipped. A deletion that begins exactly at E stays in the CIGAR behind
  // the clip.
  const Case cases[] = {
      {"soft", "150M", 1020, 1130, 3, kClipSoft, "1021", "20S110M20S", 150, 0},
      {"hard", "150M", 1020, 1130, 3, kClipHard, "1021", "20H110M20H", 110, 0},
      {"low_bq", "150M", 1020, 1130, 3, kClipLowBq, "1001", "150M", 150, 0},
      {"insertion before the cut", "10M2I138M", 1015, 1200, 3, kClipSoft, "1016", "17S133M", 150, 0},
      {"primer already clipped", "5S145M", 1000, 1200, 3, kClipSoft, "1001", "5S145M", 150, 0},
      {"deletion before the cut", "10M5D140M", 1020, 2000, 3, kClipSoft, "1021", "15S135M", 150, 0},
      {"deletion at the first kept base", "20M5D130M", 1020, 2000, 3, kClipSoft, "1021", "20S5D130M", 150, 0},
      {"trailing hard clip dropped", "150M10H", 1000, 1140, 3, kClipSoft, "1001", "140M10S", 150, 0},
      {"leading hard clip kept", "10H150M", 1000, 1140, 3, kClipSoft, "1001", "10H140M10S", 150, 0},
      {"leading hard clip replaced", "10H150M", 1005, 1140, 3, kClipHard, "1006", "5H135M10H", 135, 0},
      {"wholly inside a primer", "15M", 1020, 1130, 3, kClipSoft, "1001", "*", 15, 4},
      {"start side only", "150M", 1020, 1130, 1, kClipSoft, "1021", "20S130M", 150, 0},
      {"end side only", "150M", 1020, 1130, 2, kClipHard, "1001", "130M20H", 130, 0},
  };
  amptest::ScratchDir dir;
  std::vector<std::unique_ptr<Rec>> recs;
  std::vector<const BamRecord*> out;
  BamRecord* spare = newBamRecord();
  for (const Case& c : cases) {
    RecordSpec s;
    s.name = c.what;
    s.pos = 1000;
    s.cigar = c.cigar;
    // The proper pair bit is set so that the flag check can see it survive on a mapped read and
    // vanish on an unmapped one.
    s.flag = 0x2;
    auto r = std::make_unique<Rec>(s);
    const int32_t L = r->b->l_qseq;
    r->addString("NM", "x");
    r->addString("MD", "150");
    r->addString("BI", std::string(static_cast<size_t>(L), 'I'));
    r->addString("OQ", amptest::cycleBases(L));
    r->addString("BD", "short");  // not per base: left alone
    ASSERT_EQ(bam1_trim(argsFor(*r, c.E, c.H, c.sides, c.clip), r->b, spare), 0) << c.what;
    // Only borrowed: recs owns the records and keeps them alive until samtools output has been
    // produced.
    out.push_back(r->b);
    recs.push_back(std::move(r));
  }
  // The records are written after this, so none of them may still depend on the spare.
  freeBamRecord(spare);
  std::stringstream view(amptest::viaSamtools(dir, out));
  std::string line;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(std::getline(view, line));
    const std::vector<std::string> f = fields(line);
    ASSERT_GE(f.size(), 11u) << line;
    EXPECT_EQ(f[0], c.what);
    EXPECT_EQ(std::stoul(f[1]) & 0x6, c.flag ? 4u : 2u);
    EXPECT_EQ(f[3], c.pos);
    EXPECT_EQ(f[5], c.newCigar);
    EXPECT_EQ(f[9].size(), c.seqLen);
    EXPECT_EQ(f[10].size(), c.seqLen);
    if (c.flag) {
      EXPECT_EQ(f[4], "0");
    }
    std::map<std::string, std::string> tags;
    // An optional field reads TAG:TYPE:VALUE, so the tag is the first 2 characters and the value
    // starts at 5.
    for (size_t i = 11; i < f.size(); ++i) tags[f[i].substr(0, 2)] = f[i].substr(5);
    EXPECT_EQ(tags["ZA"], "7");
    // Stale once the CIGAR was rebuilt; a read made unmapped keeps its tags.
    const size_t kept = c.clip == kClipLowBq || c.flag ? 1u : 0u;
    EXPECT_EQ(tags.count("NM"), kept);
    EXPECT_EQ(tags.count("MD"), kept);
    EXPECT_EQ(tags["BD"], "short");
    if (c.clip == kClipHard) {
      EXPECT_EQ(tags["BI"].size(), c.seqLen);
      EXPECT_EQ(tags["OQ"].size(), c.seqLen);
    }
    if (c.clip == kClipLowBq) {
      // This mode leaves bases and CIGAR alone and lowers qualities to 0, printed as "!". With the
      // insert [1020, 1130) that hits query bases 0 to 19 and 130 to 149; base 20 keeps its 30.
      EXPECT_EQ(f[10].substr(0, 20), std::string(20, '!'));
      EXPECT_EQ(f[10].substr(130), std::string(20, '!'));
      EXPECT_EQ(f[10][20], '!' + 30);
    }
  }
}

// The insert [1003, 1009) keeps query bases 3 to 8 of the 12, so OQ shrinks to "DEFGHI" and the
// first quality is 30 + 3 = 33. A ZA tag that is already there wins over the amplicon id 7.
TEST(PrimerRecordTrim, ExistingTagIsKeptAndHardClipCutsPerBaseTagsByPosition) {
  RecordSpec s;
  s.pos = 1000;
  s.cigar = "12M";
  Rec r(s);
  r.addString("ZA", "old");
  r.addString("OQ", "ABCDEFGHIJKL");
  BamRecord* spare = newBamRecord();
  ASSERT_EQ(bam1_trim(argsFor(r, 1003, 1009, 3, kClipHard), r.b, spare), 0);
  freeBamRecord(spare);
  EXPECT_EQ(r.cigar(), "3H6M3H");
  EXPECT_EQ(r.b->pos, 1003);
  EXPECT_EQ(r.tag("ZA"), "old");
  EXPECT_EQ(r.tag("OQ"), "DEFGHI");
  char bases[6];
  bam1_get_seq(r.b, bases, false);
  EXPECT_EQ(std::string(bases, 6), amptest::cycleBases(12).substr(3, 6));
  EXPECT_EQ(bam1_qual(r.b)[0], 33);
}

namespace {

// Reference position of every query base that an aligned operation (M = X)
// places, by query index; computed base by base from the CIGAR.
std::map<int, int64_t> alignedBases(const BamRecord* b) {
  std::map<int, int64_t> out;
  const uint32_t* c = bam1_cigar(b);
  int64_t ref = b->pos;
  int q = 0;
  for (int i = 0; i < static_cast<int>(b->n_cigar); ++i) {
    const uint32_t op = bam1_cigar_op(c, i), n = bam1_cigar_len(c, i);
    for (uint32_t k = 0; k < n; ++k) {
      // The base is recorded before either counter moves, so "1S2M" at 1000 gives 1 -> 1000 and 2
      // -> 1001.
      if (op == kCigarM || op == kCigarEq || op == kCigarX) out[q] = ref;
      if (cigarConsumesQuery(op)) ++q;
      if (cigarConsumesRef(op)) ++ref;
    }
  }
  return out;
}

// The core starts and ends with an aligned operation, so no insertion, deletion or skip touches a
// clip or a read end. Taking rng() modulo n, not a library distribution, gives the same CIGARs
// with every standard library.
std::string randomCigar(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  std::string c;
  if (pick(4) == 0) c += std::to_string(1 + pick(5)) + "H";
  if (pick(2) == 0) c += std::to_string(1 + pick(20)) + "S";
  const char* aligned = "M=X";
  const char* any = "MIDN=XMM";
  const int ops = 1 + pick(6);
  char last = 0;
  for (int i = 0; i < ops; ++i) {
    char op = (i == 0 || i == ops - 1) ? aligned[pick(3)] : any[pick(8)];
    // Neighbouring operations must differ; the replacement is M or X, which is also valid at both
    // ends of the core.
    if (op == last) op = 'M' == last ? 'X' : 'M';
    c += std::to_string(1 + pick(40)) + op;
    last = op;
  }
  if (pick(2) == 0) c += std::to_string(1 + pick(20)) + "S";
  if (pick(4) == 0) c += std::to_string(1 + pick(5)) + "H";
  return c;
}

}  // namespace

// Over random CIGARs and inserts: lengths, per-base tags, and every kept
// aligned base at its old reference position, exactly the old ones in [E, H).
TEST(PrimerRecordTrim, RandomCigarsKeepEveryInsertBaseInPlace) {
  std::mt19937 rng(20261213);
  BamRecord* spare = newBamRecord();
  int unmapped = 0, trimmed = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    RecordSpec s;
    s.pos = 1000;
    s.cigar = randomCigar(rng);
    Rec r(s);
    const int32_t L = r.b->l_qseq;
    const std::string bi = amptest::cycleBases(L);
    r.addString("BI", bi);
    const std::map<int, int64_t> before = alignedBases(r.b);
    // E runs from 990 to 1049, so it can lie before the read, and H may equal E, which makes the
    // insert empty.
    const uint32_t E = 990 + rng() % 60;
    const uint32_t H = E + rng() % 150;
    const int clip = 1 + static_cast<int>(rng() % 2);
    const int sides = 1 + static_cast<int>(rng() % 3);
    const PrimerTrimArgs args = argsFor(r, E, H, sides, clip);
    int32_t qs = 0, qe = 0;
    // Asked before trimming, because bam1_trim changes the record these counts are derived from.
    primerQueryBases(args, r.b, qs, qe);
    SCOPED_TRACE(s.cigar + " E=" + std::to_string(E) + " H=" + std::to_string(H) + " sides=" +
                 std::to_string(sides) + " clip=" + std::to_string(clip));
    ASSERT_EQ(bam1_trim(args, r.b, spare), 0);
    std::map<int, int64_t> expected;
    for (const auto& [q, ref] : before) {
      const bool cutStart = (sides & 1) && ref < E;
      const bool cutEnd = (sides & 2) && ref >= H;
      // Hard clipping removes the first qs bases, so the remaining query indexes move down by qs;
      // soft clipping leaves them as they were.
      if (!cutStart && !cutEnd) expected[clip == kClipHard ? q - qs : q] = ref;
    }
    if (r.b->flag & 4) {
      ++unmapped;
      EXPECT_TRUE(expected.empty());
      EXPECT_EQ(r.b->n_cigar, 0u);
      continue;
    }
    if (qs || qe) ++trimmed;
    if (qs == 0 && qe == 0) {
      EXPECT_EQ(r.cigar(), s.cigar);
      continue;
    }
    EXPECT_EQ(bam1_query_length(r.b, bam1_cigar(r.b)), r.b->l_qseq);
    if (clip == kClipSoft) {
      EXPECT_EQ(r.b->l_qseq, L);
      EXPECT_EQ(r.tag("BI"), bi);
    } else {
      EXPECT_EQ(r.b->l_qseq, L - qs - qe);
      EXPECT_EQ(r.tag("BI"), bi.substr(static_cast<size_t>(qs), static_cast<size_t>(L - qs - qe)));
    }
    EXPECT_EQ(alignedBases(r.b), expected);
    EXPECT_EQ(r.b->end, bam1_ref_end(r.b, bam1_cigar(r.b)));
  }
  freeBamRecord(spare);
  // Without these floors the test could pass while hardly reaching the unmapped or trimmed branch.
  EXPECT_GT(unmapped, 50);
  EXPECT_GT(trimmed, 1000);
}
