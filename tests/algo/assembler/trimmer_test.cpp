/*
 * Runs trimActiveRegion and trimActiveRegionWithHaplotypes on small haplotypes with hand-written
 * CIGARs and checks the active region, the extended region and the cut haplotypes that come back.
 * Locations are zero-based and half-open but print one-based and inclusive, so [980, 1021) reads
 * 981-1021; the expected strings use the printed form. Each call gets a fresh Outputs, which
 * starts with marker regions and deletes the haplotypes the trimmer appended. The last test feeds
 * in CIGARs that must abort the process.
 */
#include "algo/assembler/trimmer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/cigar_text.h"
#include "hap_test_util.h"

namespace {

using haptest::makeHap;

// The C++ standard fixes the numbers mt19937 yields for a seed, and the plain remainder keeps the
// bases the same on every platform, which a library distribution would not promise.
std::string randomBases(uint32_t seed, size_t n) {
  std::mt19937 rng(seed);
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

std::string str(const GenomeLoc& l) { return l.toString(); }

// Owns what the trimmer appends.
struct Trimmed {
  // The trimmer appends raw pointers that belong to the caller from then on. The destructor
  // deletes each of them, so an Outputs must be passed by reference; a copy would delete them a
  // second time.
  std::vector<Haplotype*> v;
  ~Trimmed() {
    for (Haplotype* h : v) delete h;
  }
};

struct Outputs {
  // No real region looks like this, so a test can tell a region that was left unwritten from one
  // that was set.
  GenomeLoc active{-1, -1, "unset"};
  GenomeLoc extended{-1, -1, "unset"};
  Trimmed trimmed;
};

const GenomeLoc kNoLoc{-1, -1, "unset"};

TEST(Trimmer, NoEventsWritesNothing) {
  const std::string ref = randomBases(1, 60);
  auto refHap = makeHap(ref.c_str(), "60M", 990, true);
  auto same = makeHap(ref.c_str(), "60M", 990);
  const std::vector<Haplotype*> haps{refHap.get(), same.get()};
  TrimmerParams p;
  // Both options that widen a region are on, to show that they do nothing when there is no event
  // to start from.
  p.extendOverIndels = p.padByDeletions = true;
  Outputs a, b;
  trimActiveRegion(p, GenomeLoc{1000, 1040, "chr1"}, 100, *refHap, haps, {}, a.active, a.extended,
                   a.trimmed.v, nullptr);
  trimActiveRegionWithHaplotypes(p, GenomeLoc{1000, 1040, "chr1"}, *refHap, haps, {}, b.active,
                                 b.extended, b.trimmed.v, nullptr);
  for (const Outputs* r : {&a, &b}) {
    EXPECT_EQ(str(r->active), str(kNoLoc));
    EXPECT_EQ(str(r->extended), str(kNoLoc));
    EXPECT_TRUE(r->trimmed.v.empty());
  }
}

TEST(Trimmer, MismatchPadding) {
  std::string ref = randomBases(2, 400);
  std::string alt = ref;
  // The haplotypes start at 800, so index 200 is position 1000. The replacement depends on the
  // base found there, so it always differs.
  alt[200] = alt[200] == 'A' ? 'C' : 'A';  // position 1000
  auto refHap = makeHap(ref.c_str(), "400M", 800, true);
  auto hap = makeHap(alt.c_str(), "400M", 800);
  const std::vector<Haplotype*> haps{hap.get(), refHap.get()};
  struct Case {
    bool keepEventSpan;
    int32_t padding;
    const char* active;
    const char* extended;
  };
  // The event is [1000, 1001). snvPad 20 widens it to [980, 1021), printed 981-1021. With
  // keepEventSpan the active region stays the bare event, and the padding argument caps the
  // extension: 100 leaves the 20 alone, while 5 gives [995, 1006), printed 996-1006.
  const Case cases[] = {
      {false, 100, "chr1:981-1021", "chr1:981-1021"},
      {true, 100, "chr1:1001-1001", "chr1:981-1021"},
      {true, 5, "chr1:1001-1001", "chr1:996-1006"},
  };
  for (const Case& c : cases) {
    TrimmerParams p;
    p.snvPad = 20;
    p.indelPad = 3;
    p.regionExtension = 1000;
    p.keepEventSpan = c.keepEventSpan;
    Outputs r;
    trimActiveRegion(p, GenomeLoc{900, 1100, "chr1"}, c.padding, *refHap, haps, {}, r.active,
                     r.extended, r.trimmed.v, nullptr);
    EXPECT_EQ(str(r.active), c.active);
    EXPECT_EQ(str(r.extended), c.extended);
    // Both cut to the extended region, by bases, not input order.
    ASSERT_EQ(r.trimmed.v.size(), 2u);
    // Which of the two comes first depends on the random base at the mismatch, so the checks below
    // ask isRef instead of assuming an order.
    const Haplotype* first = r.trimmed.v[0];
    const Haplotype* second = r.trimmed.v[1];
    EXPECT_LT(std::string(first->bases), std::string(second->bases));
    EXPECT_EQ(str(first->genomeLoc), c.extended);
    EXPECT_EQ(first->len, static_cast<size_t>(r.extended.stop - r.extended.start));
    EXPECT_EQ(cigarToString(first->cigar), std::to_string(first->len) + "M");
    EXPECT_EQ(std::string(refHap->bases + (r.extended.start - 800),
                          first->isRef ? first->len : second->len),
              std::string(first->isRef ? first->bases : second->bases));
  }
}

// Reference TTGATCCTAGGTTCAAGTCT G CACACA T TGGTCAAGTCCTTGAATGCT from 1000;
// the anchor G is at 1020.
const std::string kLeft = "TTGATCCTAGGTTCAAGTCT", kRight = "TGGTCAAGTCCTTGAATGCT";

TEST(Trimmer, RepeatPadding) {
  const std::string ref = kLeft + "GCACACAT" + kRight;
  auto refHap = makeHap(ref.c_str(), "48M", 1000, true);
  struct Case {
    std::string hap;
    const char* cigar;
    const char* extended;
  };
  // Both insertions are anchored at 1020, so the event is [1020, 1021): padding 13 gives [1007,
  // 1034), printed 1008-1034, and padding 7 gives [1013, 1028). The mismatch is the T at 1024, and
  // padding 2 gives [1022, 1027).
  const Case cases[] = {
      // CACA continues the CA run: dH = 4 + 6 bases, padding 10 + repeatPad 3.
      {kLeft + "GCACACACACAT" + kRight, "21M4I27M", "chr1:1008-1034"},
      // CAG is no repeat: indelPad 7.
      {kLeft + "GCAGCACACAT" + kRight, "21M3I27M", "chr1:1014-1028"},
      // A mismatch gets snvPad 2.
      {kLeft + "GCACTCAT" + kRight, "48M", "chr1:1023-1027"},
  };
  for (const Case& c : cases) {
    auto hap = makeHap(c.hap.c_str(), c.cigar, 1000);
    TrimmerParams p;
    p.indelPad = 7;
    p.snvPad = 2;
    p.repeatPad = 3;
    p.regionExtension = 100;
    Outputs r;
    trimActiveRegionWithHaplotypes(p, GenomeLoc{1000, 1048, "chr1"}, *refHap, {hap.get()}, {},
                                   r.active, r.extended, r.trimmed.v, nullptr);
    EXPECT_EQ(str(r.extended), c.extended) << c.cigar;
  }
  // The extended region stays inside the region's reach and the window.
  auto hap = makeHap((kLeft + "GCACACACACAT" + kRight).c_str(), "21M4I27M", 1000);
  TrimmerParams p;
  p.repeatPad = 3;
  // The same insertion would again be padded by 13 to [1007, 1034), but region [1018, 1030)
  // widened by 2 on each side reaches only [1016, 1032), which prints as 1017-1032.
  p.regionExtension = 2;
  Outputs r;
  trimActiveRegionWithHaplotypes(p, GenomeLoc{1018, 1030, "chr1"}, *refHap, {hap.get()}, {},
                                 r.active, r.extended, r.trimmed.v, nullptr);
  EXPECT_EQ(str(r.active), "chr1:1021-1021");
  EXPECT_EQ(str(r.extended), "chr1:1017-1032");
}

TEST(Trimmer, ExtendOverIndels) {
  const std::string ref = randomBases(3, 60);
  auto refHap = makeHap(ref.c_str(), "60M", 990, true);
  // The only haplotype passed below is the reference, so this hand-made deletion is the sole
  // event. Its offset of 20 is 1010 minus the haplotype start 990.
  HaplotypeEvent del;
  del.type = HaplotypeEvent::Deletion;
  del.loc = GenomeLoc{1010, 1013, "chr1"};
  del.haplotype = refHap.get();
  del.offset = 20;
  del.length = 1;
  for (bool extend : {false, true}) {
    TrimmerParams p;
    p.keepEventSpan = true;
    p.regionExtension = 100;
    p.extendOverIndels = extend;
    Outputs r;
    trimActiveRegion(p, GenomeLoc{1000, 1011, "chr1"}, 0, *refHap, {refHap.get()}, {del}, r.active,
                     r.extended, r.trimmed.v, nullptr);
    // The deletion [1010, 1013) runs past the region's stop at 1011, so only [1010, 1011) remains
    // active.
    EXPECT_EQ(str(r.active), "chr1:1011-1011");
    // Marks [1009, 1014): the start moves to 1008 and the end to 1015.
    EXPECT_EQ(str(r.extended), extend ? "chr1:1009-1015" : "chr1:1011-1011");
    ASSERT_EQ(r.trimmed.v.size(), 1u);
    EXPECT_EQ(str(r.trimmed.v[0]->genomeLoc), str(r.extended));
  }
}

TEST(Trimmer, CutsDropsAndMerges) {
  const std::string ref = randomBases(4, 60);
  auto refHap = makeHap(ref.c_str(), "60M", 990, true);
  // A deletion of 1020-1022 (anchor 1019), one at 1013-1014 (anchor 1012),
  // and a SNP at 995, outside every window.
  auto del = makeHap((ref.substr(0, 30) + ref.substr(33)).c_str(), "30M3D27M", 990);
  auto early = makeHap((ref.substr(0, 23) + ref.substr(25)).c_str(), "23M2D35M", 990);
  std::string snp = ref;
  snp[5] = snp[5] == 'A' ? 'C' : 'A';
  auto far = makeHap(snp.c_str(), "60M", 990);
  const std::vector<Haplotype*> haps{refHap.get(), early.get(), far.get(), del.get()};
  TrimmerParams p;
  p.indelPad = 2;
  p.regionExtension = 100;
  // The deletion in del spans [1019, 1023) with its anchor, and indelPad 2 makes that [1017,
  // 1025). padByDeletions widens the cut by 4 on each side to [1013, 1029), whose first two bases
  // are the ones early lacks.
  for (bool padByDeletions : {false, true}) {
    p.padByDeletions = padByDeletions;
    Outputs r;
    trimActiveRegion(p, GenomeLoc{1015, 1030, "chr1"}, 100, *refHap, haps, {}, r.active, r.extended,
                     r.trimmed.v, nullptr);
    EXPECT_EQ(str(r.active), "chr1:1018-1025");
    EXPECT_EQ(str(r.extended), "chr1:1018-1025");
    // early begins with its deletion once cut and is dropped; far equals the
    // reference once cut. Shorter first.
    ASSERT_EQ(r.trimmed.v.size(), 2u);
    const Haplotype& d = *r.trimmed.v[0];
    const Haplotype& rf = *r.trimmed.v[1];
    EXPECT_TRUE(rf.isRef);
    // padByDeletions widens by the deletion's 4 reference bases (anchor included).
    EXPECT_EQ(str(rf.genomeLoc), padByDeletions ? "chr1:1014-1029" : "chr1:1018-1025");
    EXPECT_EQ(std::string(rf.bases), ref.substr(rf.genomeLoc.start - 990, rf.len));
    // In the wide window 7 bases, 1013 to 1019, precede the deletion and 6, 1023 to 1028, follow
    // it; the narrow one keeps 3 and 2.
    EXPECT_EQ(cigarToString(d.cigar), padByDeletions ? "7M3D6M" : "3M3D2M");
    // Nothing is deleted in del before either window, so the offsets are simply 1013 - 990 = 23
    // and 1017 - 990 = 27.
    EXPECT_EQ(std::string(d.bases), std::string(del->bases + (padByDeletions ? 23 : 27), d.len));
    EXPECT_EQ(d.genomeLoc.start, rf.genomeLoc.start);
  }
}

TEST(Trimmer, DebugDump) {
  const std::string ref = randomBases(5, 40);
  std::string alt = ref;
  alt[20] = alt[20] == 'A' ? 'C' : 'A';
  auto refHap = makeHap(ref.c_str(), "40M", 0, true);
  auto hap = makeHap(alt.c_str(), "40M", 0);
  TrimmerParams p;
  // The mismatch at 20 padded by 1 gives [19, 22), which the dump prints as 20-22. The padding
  // argument of 0 does not narrow it here.
  p.snvPad = 1;
  p.regionExtension = 10;
  Outputs r;
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  ASSERT_NE(f, nullptr);
  trimActiveRegion(p, GenomeLoc{10, 30, "chr1"}, 0, *refHap, {refHap.get(), hap.get()}, {},
                   r.active, r.extended, r.trimmed.v, f);
  // open_memstream guarantees buf and size only after a flush or close, so the stream is closed
  // before they are read. The buffer then belongs to the caller and needs free.
  std::fclose(f);
  const std::string text(buf, size);
  std::free(buf);
  const Haplotype& refCut = *(r.trimmed.v[0]->isRef ? r.trimmed.v[0] : r.trimmed.v[1]);
  std::string expect =
      "after trim :\nactive region chr1:20-22\nextended active region chr1:20-22\n"
      "haplotype region chr1:20-22\n";
  expect += "refHaplotype : " + refCut.toString(false) + ",events=EventMap{}\n";
  for (size_t i = 0; i < 2; ++i) {
    const Haplotype& h = *r.trimmed.v[i];
    // The reference lists no events, while the other haplotype lists its mismatch at index 20 as
    // position 21 with the alternate base.
    expect += std::to_string(i) + " : " + h.toString(false) + ",events=EventMap{" +
              (h.isRef ? "" : "chr1:21-21/" + std::string(1, alt[20]) + ",") + "}\n";
  }
  EXPECT_EQ(text, expect);
}

TEST(TrimmerDeathTest, CigarsItCannotCut) {
  const std::string ref = randomBases(6, 40);
  auto refHap = makeHap(ref.c_str(), "40M", 0, true);
  std::string alt = ref;
  alt[20] = alt[20] == 'A' ? 'C' : 'A';
  // Supplies the event that makes the trimmer cut at all; as NoEventsWritesNothing shows, without
  // one nothing would be trimmed and the bad CIGARs would go unnoticed. With snvPad 2 the cut is
  // [18, 23), which contains the N and H operations at 19.
  auto snp = makeHap(alt.c_str(), "40M", 0);
  auto skip = makeHap(ref.substr(0, 38).c_str(), "19M2N19M", 0);
  auto hard = makeHap(ref.c_str(), "19M1H21M", 0);
  auto shortCigar = makeHap(ref.c_str(), "10M", 0);
  shortCigar->genomeLoc.stop = 40;  // claims more than its CIGAR covers
  TrimmerParams p;
  p.snvPad = 2;
  p.regionExtension = 10;
  for (Haplotype* bad : {skip.get(), hard.get()}) {
    Outputs r;
    // The dots in the pattern stand for the quote characters around the 0 in the assertion
    // message. The call runs in a child process, so r stays empty here.
    EXPECT_DEATH(trimActiveRegion(p, GenomeLoc{10, 30, "chr1"}, 0, *refHap, {snp.get(), bad}, {},
                                  r.active, r.extended, r.trimmed.v, nullptr),
                 "Assertion .0. failed");
  }
  Outputs r;
  // The cut starts at 18 but the CIGAR ends after 10 bases, so no place in the alignment matches
  // the cut.
  EXPECT_DEATH(
      trimActiveRegion(p, GenomeLoc{10, 30, "chr1"}, 0, *refHap, {snp.get(), shortCigar.get()}, {},
                       r.active, r.extended, r.trimmed.v, nullptr),
      "alnStart >= 0 && alnEnd >= 0");
}

}  // namespace
