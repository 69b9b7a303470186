/*
 * Checks how a haplotype's CIGAR is turned into reference events, how haplotypes are printed and
 * sorted, and how a result set keeps distinct copies. Event tests run getEvents through a helper
 * that copies each event into plain values, then compare expected and actual lists as text, so a
 * failure prints both. Positions are zero-based and half-open inside the objects but one-based and
 * closed in printed text. The sort works on raw pointers, so the tests hold the owning pointers
 * for as long as the lists are in use.
 */
#include "algo/assembler/haplotype.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/assembly_result_set.h"
#include "hap_test_util.h"

namespace {

using haptest::makeHap;

// One event with its bases copied out as text, so a table can state it without a haplotype behind
// it.
struct EventText {
  int32_t type;
  int32_t start, stop;
  std::string allele;
};

// An event stores an offset and a length into its haplotype's bases, so the owner is checked
// before the allele is read from h.
std::vector<EventText> events(const Haplotype& h, const Haplotype& ref, int mnp) {
  EventMap m;
  h.getEvents(ref, m, mnp);
  std::vector<EventText> out;
  for (const auto& e : m) {
    EXPECT_EQ(e.haplotype, &h);
    EXPECT_STREQ(e.loc.contigName, ref.genomeLoc.contigName);
    out.push_back({e.type, e.loc.start, e.loc.stop, std::string(h.bases + e.offset, e.length)});
  }
  return out;
}

// Writes each event as type:start-stop/allele with a trailing space; an empty list gives an empty
// string.
std::string show(const std::vector<EventText>& es) {
  std::string s;
  for (const auto& e : es) {
    s += std::to_string(e.type) + ":" + std::to_string(e.start) + "-" + std::to_string(e.stop) +
         "/" + e.allele + " ";
  }
  return s;
}

TEST(HaplotypeEvents, Table) {
  constexpr int M = HaplotypeEvent::Mismatch, I = HaplotypeEvent::Insertion,
                D = HaplotypeEvent::Deletion, S = HaplotypeEvent::SoftClip;
  struct Case {
    const char* ref;
    const char* hap;
    const char* cigar;
    int mnp;
    std::vector<EventText> want;
  };
  // The window starts at 100, so index 2 is position 102. An indel is anchored on the base before
  // it: 3M1I5M gives GT over 102-103, and 3M2D3M gives G over 102-105. A clip is anchored on the
  // nearest aligned base. mnp is the largest distance at which mismatches join: those at 2 and 4
  // stay apart with 1, but with 2 become CTT, matching middle base included.
  const std::vector<Case> cases = {
      {"ACGTACGT", "ACCTACGT", "8M", 0, {{M, 102, 103, "C"}}},
      {"ACGTACGT", "ACCAACGT", "8M", 1, {{M, 102, 104, "CA"}}},
      {"ACGTACGT", "ACCAACGT", "8M", 0, {{M, 102, 103, "C"}, {M, 103, 104, "A"}}},
      // mismatches at 2 and 4
      {"ACGTACGT", "ACCTTCGT", "8M", 1, {{M, 102, 103, "C"}, {M, 104, 105, "T"}}},
      {"ACGTACGT", "ACCTTCGT", "8M", 2, {{M, 102, 105, "CTT"}}},
      // runs never cross an element boundary
      {"ACGTACGT", "ACCATCGT", "3=5M", 2, {{M, 102, 103, "C"}, {M, 103, 105, "AT"}}},
      // N on either side is no event; case differs by character
      {"ACNTACGT", "ACCTACGN", "8M", 0, {}},
      {"ACGTACGT", "ACgTACGT", "8M", 0, {{M, 102, 103, "g"}}},
      {"ACGTACGT", "ACGTTACGT", "3M1I5M", 0, {{I, 102, 103, "GT"}}},
      {"ACGTACGT", "ACGTTTACGT", "3M2I5M", 0, {{I, 102, 103, "GTT"}}},
      {"ACGTACGT", "TTACGTACGT", "2I8M", 0, {}},
      {"ACGTACGT", "ACGTACGTTT", "8M2I", 0, {}},
      {"ACGTACGT", "ACGCGT", "3M2D3M", 0, {{D, 102, 105, "G"}}},
      {"ACGTACGT", "GTACGT", "2D6M", 0, {}},  // a leading deletion has no anchor
      {"ACGTACGT", "ACGNNTAC", "3M2I3M", 0, {}},
      {"ACGTACGT", "TTACGTAC", "2S6M", 0, {{S, 100, 101, "TTA"}}},
      {"ACGTACGT", "ACGTACTT", "6M2S", 0, {{S, 105, 106, "CTT"}}},
      {"ACGTACGT", "ACGNNCGT", "3M2S", 0, {}},
  };
  for (const Case& c : cases) {
    auto ref = makeHap(c.ref, "8M", 100, true);
    auto hap = makeHap(c.hap, c.cigar, 100);
    EXPECT_EQ(show(events(*hap, *ref, c.mnp)), show(c.want)) << c.hap << " " << c.cigar;
  }
  // A haplotype starting inside the window, and events appended after what
  // is there.
  auto ref = makeHap("ACGTACGT", "8M", 100, true);
  // The haplotype starts two bases into the window, so its mismatch at index 2 lies at position
  // 104. The event's offset counts from the haplotype's first base, not from the window's.
  auto hap = makeHap("GTTCGT", "6M", 102);
  EventMap m(1);
  hap->getEvents(*ref, m, 0);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1].loc.start, 104);
  EXPECT_EQ(m[1].offset, 2);
}

// A soft clip is accepted only as the first or last element. The patterns match the text of the
// failed assertion, hence the escaped bars and brackets.
TEST(HaplotypeEventsDeathTest, InnerSoftClip) {
  auto ref = makeHap("ACGTACGT", "8M", 100, true);
  auto hap = makeHap("ACGTACGT", "3M2S3M", 100);
  EventMap m;
  EXPECT_DEATH(hap->getEvents(*ref, m, 0), "iC == 0 \\|\\| iC == cigar.size\\(\\) - 1");
  // A trailing clip with no reference base before it.
  auto trailing = makeHap("TTAA", "2I2S", 100);
  // The insertion uses no reference, so the clip's anchor would lie one base before the
  // haplotype's start.
  EXPECT_DEATH(trailing->getEvents(*ref, m, 0), "refPos \\+ delta >= 0");
}

TEST(HaplotypeText, Forms) {
  GenomeLoc loc{0, 1, "chrM"};
  EXPECT_EQ(loc.toString(), "chrM:1-1");
  EXPECT_EQ((GenomeLoc{100, 150, "chr1"}).toString(), "chr1:101-150");
  const std::string longName(2000, 'c');
  // Text is cut at 1023 characters, however long the name or the bases are.
  EXPECT_EQ((GenomeLoc{0, 1, longName.c_str()}).toString().size(), 1023u);

  // The insertion adds to the length but not to the range: four bases cover 10 to 13, printed as
  // 11-13.
  auto h = makeHap("ACGT", "2M1I1M", 10);
  h->score = -1.2346;
  // The score is printed in rounded thousandths: -1.2346 becomes -1235. With false it is printed
  // as 0, whatever its value.
  EXPECT_EQ(h->toString(true),
            "bases=ACGT,len=4,GenomeLoc=chr1:11-13,isRef=f,score=-1235*.001,cigar=2M1I1M");
  EXPECT_EQ(h->toString(false),
            "bases=ACGT,len=4,GenomeLoc=chr1:11-13,isRef=f,score=0*.001,cigar=2M1I1M");
  const std::string longBases(3000, 'A');
  auto big = makeHap(longBases.c_str(), "3000M", 0);
  EXPECT_EQ(big->toString(true).size(), 1023u);
}

// The scaled score is limited to the 32-bit range and NaN prints as 0. The finite -3e9 shows that
// overflow saturates as infinity does.
TEST(HaplotypeText, NonFiniteScoresSaturate) {
  auto h = makeHap("ACGT", "4M", 0);
  h->score = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(h->toString(true).find("score=0*.001"), std::string::npos);
  h->score = std::numeric_limits<double>::infinity();
  EXPECT_NE(h->toString(true).find("score=2147483647*.001"), std::string::npos);
  h->score = -std::numeric_limits<double>::infinity();
  EXPECT_NE(h->toString(true).find("score=-2147483648*.001"), std::string::npos);
  h->score = -3e9;
  EXPECT_NE(h->toString(true).find("score=-2147483648*.001"), std::string::npos);
}

TEST(HaplotypeText, DumpEvents) {
  auto ref = makeHap("ACGTACGT", "8M", 100, true);
  auto hap = makeHap("ACCTACGTT", "8M1S", 100);
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  ASSERT_NE(f, nullptr);
  hap->dumpEvents(f, *ref, false);
  // The stream must be closed before buf and size are read, since they are only brought up to date
  // by a flush or close. The buffer then belongs to the test, which frees it.
  std::fclose(f);
  EXPECT_EQ(std::string(buf, size),
            "bases=ACCTACGTT,len=9,GenomeLoc=chr1:101-108,isRef=f,score=0*.001,cigar=8M1S"
            ",events=EventMap{chr1:103-103/C,chr1:108-108/TT,}");
  std::free(buf);
}

TEST(StableSortHaplotypes, CallersOrder) {
  auto ac = makeHap("AC", "2M", 0), ref = makeHap("ACGT", "4M", 0, true);
  auto acg = makeHap("ACG", "3M", 0), aa = makeHap("AA", "2M", 0);
  ac->score = -0.5;
  acg->score = -0.2;
  aa->score = -0.2;
  std::vector<Haplotype*> v{ac.get(), ref.get(), acg.get(), aa.get()};
  stableSortHaplotypes(v);
  // The reference leads, then higher scores come first; AA and ACG tie at -0.2 and are ordered by
  // their sequences.
  EXPECT_EQ(v, (std::vector<Haplotype*>{ref.get(), aa.get(), acg.get(), ac.get()}));

  // -0.2000001 and -0.2000002 both truncate to -200000.
  acg->score = -0.2000002;
  aa->score = -0.2000001;
  v = {acg.get(), aa.get()};
  stableSortHaplotypes(v);
  EXPECT_EQ(v, (std::vector<Haplotype*>{aa.get(), acg.get()}));

  // Equal haplotypes keep their order; NaN scores sort as 0, infinities at
  // the ends.
  auto same1 = makeHap("AC", "2M", 0), same2 = makeHap("AC", "2M", 0);
  auto nan = makeHap("GG", "2M", 0), inf = makeHap("TT", "2M", 0);
  nan->score = std::nan("");
  inf->score = std::numeric_limits<double>::infinity();
  // same2 is put in before same1, so keeping that order shows stability rather than an order by
  // creation.
  v = {same2.get(), nan.get(), same1.get(), ac.get(), inf.get()};
  same1->score = same2->score = -0.1;
  stableSortHaplotypes(v);
  EXPECT_EQ(v, (std::vector<Haplotype*>{inf.get(), nan.get(), same2.get(), same1.get(), ac.get()}));
}

// Two references must not break the sort's order: with many of them mixed in,
// both stay in input order ahead of the rest.
TEST(StableSortHaplotypes, TwoReferences) {
  // v points to the haplotypes themselves, which stay in place when owned grows and moves its
  // unique_ptrs.
  std::vector<std::unique_ptr<Haplotype>> owned;
  std::vector<Haplotype*> v;
  for (int i = 0; i < 40; ++i) {
    owned.push_back(makeHap(i % 2 ? "ACGT" : "AC", "2M", 0, i == 7 || i == 30));
    owned.back()->score = -(i % 5) * 0.1;
    v.push_back(owned.back().get());
  }
  stableSortHaplotypes(v);
  // Being a reference outranks the score: number 7 has -0.2, yet it comes before the haplotypes
  // that score 0.
  EXPECT_EQ(v[0], owned[7].get());
  EXPECT_EQ(v[1], owned[30].get());
  // Starting at 3 keeps both references out of the score comparison, as v[i - 1] is then at least
  // the third entry.
  for (size_t i = 3; i < v.size(); ++i) {
    EXPECT_FALSE(v[i]->isRef);
    EXPECT_GE(v[i - 1]->score, v[i]->score);
  }
}

TEST(AssemblyResultSet, AddsDistinctCopies) {
  auto a = makeHap("ACGT", "4M", 0, true), b = makeHap("ACGT", "4M", 0, true);
  auto c = makeHap("ACG", "3M", 0);
  a->score = 1;
  b->score = 2;
  {
    AssemblyResultSet set;
    EXPECT_TRUE(set.add(a.get()));
    // b has the same bases as a, so it is refused in spite of its higher score, and the stored
    // copy keeps the score 1 of the first.
    EXPECT_FALSE(set.add(b.get()));
    EXPECT_TRUE(set.add(c.get()));
    ASSERT_EQ(set.haplotypes.size(), 2u);
    EXPECT_EQ(set.haplotypeSet.size(), 2u);
    // The reference pointer refers to the set's own copy, not to the haplotype passed in.
    EXPECT_EQ(set.refHaplotype, set.haplotypes[0]);
    EXPECT_NE(set.haplotypes[0], a.get());
    EXPECT_NE(set.haplotypes[0]->bases, a->bases);
    EXPECT_TRUE(set.haplotypes[0]->ownsBases);
    EXPECT_EQ(set.haplotypes[0]->score, 1);
    EXPECT_EQ(set.haplotypes[0]->bases[4], '\0');
    // The set orders by length, then bases.
    EXPECT_EQ(*set.haplotypeSet.begin(), set.haplotypes[1]);
  }
  AssemblyResultSet set;
  EXPECT_DEATH(set.add(nullptr), "h != NULL");
}

}  // namespace
