#include "algo/realigner/realign_event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/algo/realigner/realigner_test_util.h"

namespace {

const ScanTrace kQuiet;

// Flags of positions [from, to) as letters: '.' none, 'd' indel, 'i'
// indel and insertion, 'p' point, 'x' point and indel.
std::string flags(const LocusScan& scan, int32_t from, int32_t to) {
  std::string out;
  for (int32_t p = from; p < to; ++p) {
    const int32_t f = scan.at(p).flags;
    const bool indel = f & kLocusIndel, point = f & kLocusPoint, ins = f & kLocusInsertion;
    out += indel && point ? 'x' : ins ? 'i' : indel ? 'd' : point ? 'p' : '.';
  }
  return out;
}

std::vector<RealignEvent> eventsOf(const LocusScan& scan, const std::vector<Contig>* targets = nullptr) {
  std::vector<RealignEvent> events;
  int32_t next = 0;
  scan.makeEvents("c", targets, next, events, kQuiet);
  return events;
}

TEST(AlleleType, Kinds) {
  struct Case {
    const char* allele;
    int refLen;
    int type;
  } cases[] = {
      {"<DEL>", 1, 5}, {"<*>", 3, 5}, {"A[c:5[", 1, 5}, {"]c:5]A", 1, 5}, {".", 1, 5}, {"A.", 1, 5}, {".A", 1, 5},
      {"\x01", 1, 5}, {"AT", 1, 3},   {"A", 3, 3},      {"C", 1, 1},      {"GT", 2, 2}, {"<D", 2, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(alleleType(c.allele, static_cast<int>(strlen(c.allele)), c.refLen), c.type) << c.allele;
}

TEST(LocusScan, ReadIndelsMakeEvents) {
  LocusScan scan;
  scan.reset(0, 400);
  RecordSpec del;
  del.pos = 100;
  del.cigar = "20M3D20M";
  scan.markRead(*makeRead(del), kQuiet);
  RecordSpec ins;
  ins.pos = 200;
  ins.cigar = "5S20M2I20M";
  scan.markRead(*makeRead(ins), kQuiet);
  EXPECT_EQ(flags(scan, 118, 125), "..ddd..");
  EXPECT_EQ(flags(scan, 217, 222), "..i..");
  EXPECT_EQ(scan.at(121).farestPos, 143);
  EXPECT_EQ(scan.at(99).farestPos, -1);
  EXPECT_EQ(scan.at(100).farestPos, 143);
  EXPECT_EQ(scan.at(219).farestPos, 240);
  std::vector<RealignEvent> events = eventsOf(scan);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].eventStart, 120);
  EXPECT_EQ(events[0].eventStop, 122);  // the three deleted bases joined
  EXPECT_EQ(events[0].type, kEventIndel);
  EXPECT_EQ(events[1].locusStart, 219);
  EXPECT_EQ(events[1].locusStop, 220);
  EXPECT_EQ(events[1].eventStart, 219);
  EXPECT_EQ(events[1].eventStop, 220);
  EXPECT_EQ(events[1].position(), 219);
}

TEST(LocusScan, RangeLimitsTheWalk) {
  LocusScan scan;
  scan.reset(110, 121);
  RecordSpec del;
  del.pos = 100;
  del.cigar = "20M3D20M";
  scan.markRead(*makeRead(del), kQuiet);
  EXPECT_EQ(flags(scan, 110, 121), "..........d");
  RecordSpec ins;
  ins.pos = 100;
  ins.cigar = "21M2I20M";  // the insertion follows 120, the range's last base
  scan.reset(110, 121);
  scan.markRead(*makeRead(ins), kQuiet);
  EXPECT_EQ(flags(scan, 110, 121), "..........i");
  scan.reset(110, 120);
  scan.markRead(*makeRead(ins), kQuiet);
  EXPECT_EQ(flags(scan, 110, 120), "..........");
}

TEST(LocusScan, ShortFragmentsAreCut) {
  struct Case {
    uint32_t flag;
    uint32_t pos;
    const char* cigar;
    int32_t mpos;
    int32_t isize;
    bool flagged;  // the deletion is seen
  } cases[] = {
      {0x1 | 0x20, 100, "80M2D20M", 120, 60, false},  // forward: only the first 60 bases count
      {0x1 | 0x20, 100, "80M2D20M", 120, 0, true},
      {0x1 | 0x20, 100, "80M2D20M", 120, 101, true},   // above 100: not cut
      {0x1 | 0x20, 100, "80M2D20M", 20, 60, true},     // the mate ends before the read starts
      {0x1, 100, "80M2D20M", 120, 60, true},           // same strands
      {0x1 | 0x8 | 0x20, 100, "80M2D20M", 120, 60, true},  // mate unmapped
      {0x1 | 0x10, 100, "10M2D50M", 120, -45, false},  // reverse: the walk starts at the mate
      {0x1 | 0x10, 100, "10M2D50M", 90, -45, true},
  };
  for (const Case& c : cases) {
    LocusScan scan;
    scan.reset(0, 400);
    RecordSpec s;
    s.flag = c.flag;
    s.pos = c.pos;
    s.cigar = c.cigar;
    s.mtid = 0;
    s.mpos = c.mpos;
    s.isize = c.isize;
    scan.markRead(*makeRead(s), kQuiet);
    const int32_t del = c.flag & 0x10 ? 110 : 180;
    EXPECT_EQ((scan.at(del).flags & kLocusIndel) != 0, c.flagged) << c.cigar << " isize " << c.isize;
  }
  // A forward fragment of 60 bases: furthest ends only on its first 60 bases.
  LocusScan scan;
  scan.reset(0, 400);
  RecordSpec s;
  s.flag = 0x1 | 0x20;
  s.pos = 100;
  s.cigar = "100M";
  s.mtid = 0;
  s.mpos = 110;
  s.isize = 60;
  scan.markRead(*makeRead(s), kQuiet);
  EXPECT_EQ(scan.at(159).farestPos, 200);
  EXPECT_EQ(scan.at(160).farestPos, -1);
}

TEST(LocusScan, KnownSites) {
  struct Case {
    const char* line;  // at 1-based 201 (position 200)
    const char* flags;  // positions 199..204
    int32_t farestAt200;
  } cases[] = {
      {"c\t201\t.\tA\tG", ".p....", -1},
      {"c\t201\t.\tA\t.", ".p....", -1},          // one-character ALT: a point
      {"c\t201\t.\tA\tC,G", ".p....", -1},        // multi-allelic SNP
      {"c\t201\t.\tA\tAT", ".i....", 201},        // simple insertion
      {"c\t201\t.\tA\tAT,AG", ".d....", 201},     // two inserted alleles: no insertion flag
      {"c\t201\t.\tACG\tA", ".ddd..", 203},
      {"c\t201\t.\tA\tC,AT", ".x....", 201},      // SNP and indel: mixed
      {"c\t201\t.\tAC\tA,GT", ".xx...", 202},     // indel and MNP: mixed
      {"c\t201\t.\tA\t<DEL>", "......", -1},
      {"c\t201\t.\tA\tA[c:500[", "......", -1},
      {"c\t201\t.\tAC\t.", "......", -1},
      {"c\t201\t.\tA\t<DEL>,AT", ".x....", 201},  // one symbolic allele among others: mixed
      {"c\t201\t.\tAC\tGT", "......", -1},        // MNP on positions without indels: nothing
  };
  for (const Case& c : cases) {
    LocusScan scan;
    scan.reset(100, 300);
    SiteLine site(c.line);
    scan.markKnownSite(site.event, kQuiet);
    EXPECT_EQ(flags(scan, 199, 205), c.flags) << c.line;
    EXPECT_EQ(scan.at(200).farestPos, c.farestAt200) << c.line;
  }
  // A point or an MNP over positions that already have indels takes their
  // furthest end.
  LocusScan scan;
  scan.reset(100, 300);
  SiteLine del("c\t200\t.\tACGT\tA");
  SiteLine mnp("c\t201\t.\tAC\tGT");
  SiteLine snp("c\t202\t.\tC\tG");
  scan.markKnownSite(del.event, kQuiet);
  scan.markKnownSite(mnp.event, kQuiet);
  EXPECT_EQ(scan.at(200).farestPos, 202);
  EXPECT_EQ(scan.at(202).farestPos, 203);
  scan.markKnownSite(snp.event, kQuiet);
  EXPECT_EQ(scan.at(201).farestPos, 202);
  // Sites reaching out of the range mark only the range.
  scan.reset(201, 203);
  SiteLine wide("c\t200\t.\tACGTA\tA");
  scan.markKnownSite(wide.event, kQuiet);
  EXPECT_EQ(flags(scan, 201, 203), "dd");
  SiteLine before("c\t200\t.\tA\tAT");  // an insertion before the range
  scan.reset(200, 203);
  scan.markKnownSite(before.event, kQuiet);
  EXPECT_EQ(flags(scan, 200, 203), "...");
}

TEST(LocusScan, KnownPointsNeedAPartnerWithinNineBases) {
  struct Case {
    int second;  // 1-based position of the second SNP, the first at 201
    bool span;
  } cases[] = {{0, false}, {210, true}, {211, false}};
  for (const Case& c : cases) {
    LocusScan scan;
    scan.reset(100, 300);
    SiteLine first("c\t201\t.\tA\tG");
    scan.markKnownSite(first.event, kQuiet);
    if (c.second) {
      SiteLine second("c\t" + std::to_string(c.second) + "\t.\tA\tG");
      scan.markKnownSite(second.event, kQuiet);
    }
    RecordSpec r;
    r.pos = 150;
    r.cigar = "100M";
    scan.markRead(*makeRead(r), kQuiet);
    std::vector<RealignEvent> events = eventsOf(scan);
    ASSERT_EQ(events.size(), 1u) << c.second;
    EXPECT_EQ(events[0].hasIndelSpan(), c.span) << c.second;
    if (c.span) {
      EXPECT_EQ(events[0].eventStart, 200);
      EXPECT_EQ(events[0].eventStop, c.second - 1);
    }
    EXPECT_EQ(events[0].points.size(), c.second ? 2u : 1u);
  }
}

TEST(LocusScan, TargetsLimitEvents) {
  LocusScan scan;
  scan.reset(0, 400);
  for (const char* cigar : {"10M1D40M", "30M1D20M", "60M1D10M"}) {
    RecordSpec r;
    r.pos = 100;
    r.cigar = cigar;
    scan.markRead(*makeRead(r), kQuiet);
  }
  EXPECT_EQ(eventsOf(scan).size(), 1u);  // one chain: each read reaches the next deletion
  std::vector<Contig> targets = {{"c", 125, 135}, {"c", 155, 170}};
  std::vector<RealignEvent> events = eventsOf(scan, &targets);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].eventStart, 130);
  EXPECT_EQ(events[0].eventStop, 160);
  std::vector<Contig> none = {{"c", 0, 100}};
  EXPECT_TRUE(eventsOf(scan, &none).empty());
}

TEST(RealignEvent, Merge) {
  RealignEvent point;
  point.locusStart = 50;
  point.type = kEventPoint;
  point.points = {50};
  point.farestPos = 90;
  RealignEvent indel;
  indel.locusStart = indel.eventStart = 55;
  indel.locusStop = indel.eventStop = 56;
  indel.type = kEventIndel;
  indel.farestPos = 120;
  RealignEvent l = point;
  l.merge(indel);
  EXPECT_EQ(l.eventStart, 55);
  EXPECT_EQ(l.eventStop, 56);
  EXPECT_EQ(l.farestPos, 120);
  EXPECT_EQ(l.position(), 55);
  RealignEvent later = point;
  later.locusStart = 59;
  later.points = {59};
  later.farestPos = 130;
  l.merge(later);  // 59 - 50 <= 9: the span reaches back to the first point
  EXPECT_EQ(l.eventStart, 50);
  EXPECT_EQ(l.eventStop, 59);
  EXPECT_EQ(l.farestPos, 130);
  EXPECT_EQ(l.points, (std::vector<int32_t>{50, 59}));
  EXPECT_EQ(l.position(), 50);
}

}  // namespace
