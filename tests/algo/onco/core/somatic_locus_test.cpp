#include "algo/onco/core/somatic_locus.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "readdata/read/read_clip.h"
#include "readdata/sam_header.h"

namespace {

const char kRef[] = "ACGTACGTACGTTGCAACGTACGTAAACCCGGGTTT";
constexpr int32_t kStart = 1000;

std::string text(const Allele& a) { return std::string(a.bases, static_cast<size_t>(a.length)); }

// The entries of one haplotype (CIGAR against kRef) as "pos:ref>alt" texts.
std::vector<std::string> eventsOf(const char* bases, const char* cigar) {
  const GenomeLoc loc{kStart, kStart + 36, "c"};
  Haplotype ref;
  setReferenceHaplotype(ref, kRef, 36, loc);
  ref.isRef = true;
  Haplotype alt;
  alt.bases = bases;
  alt.len = strlen(bases);
  alt.genomeLoc = loc;
  alt.cigar = Cigar(cigar);
  HaplotypeEventMap events;
  std::vector<Allele> alleles;
  HaplotypeEventRules rules;
  rules.maxMnpDistance = 1;
  collectHaplotypeEvents(ref, {&ref, &alt}, rules, events, alleles);
  EXPECT_EQ(alleles.size(), 2u);
  EXPECT_EQ(alleles[0].isRef, 1);
  EXPECT_EQ(alleles[1].isRef, 0);
  std::vector<std::string> out;
  for (const auto& [pos, entries] : events) {
    for (const LocusEvent& e : entries) {
      EXPECT_EQ(e.hap, 1);
      out.push_back(std::to_string(pos) + ":" + text(e.ref) + ">" + text(e.alt) + (e.alt.isRef != 0 ? "!" : ""));
    }
  }
  return out;
}

TEST(HaplotypeEvents, CoveredPositionsPerEventKind) {
  using V = std::vector<std::string>;
  struct Row {
    const char* bases;
    const char* cigar;
    V want;
  };
  const Row rows[] = {
      // A 3-base deletion covers the three deleted positions.
      {"ACGTAACGTTGCAACGTACGTAAACCCGGGTTT", "5M3D28M", V{"1004:ACGT>A!", "1005:C>", "1006:G>", "1007:T>"}},
      // An insertion of the same haplotype at the last deleted position: no entry there.
      {"ACGTATTACGTTGCAACGTACGTAAACCCGGGTTT", "5M3D2I28M",
       V{"1004:ACGT>A!", "1005:C>", "1006:G>", "1007:T>ATT!"}},
      // A 2-base substitution covers its second base.
      {"ACGTAGCTACGTTGCAACGTACGTAAACCCGGGTTT", "36M", V{"1005:CG>GC", "1006:G>"}},
      // The insertion with an N is skipped; the SNP after it starts a new entry.
      {"ACGTANACGTACGTTGCAACGTACGCAAACCCGGGTTT", "5M2I31M", V{"1023:T>C"}},
      // A SNP and an insertion at one position widen one entry.
      {"ACGTATTTCGTTGCAACGTACGTAAACCCGGGTTT", "5M3D1M2I27M",
       V{"1004:ACGT>A!", "1005:C>", "1006:G>", "1007:T>", "1008:A>TTT"}},
  };
  for (const Row& r : rows) EXPECT_EQ(eventsOf(r.bases, r.cigar), r.want) << r.cigar;
}

// One read per row: a clip of [refStart, refEnd) of a read of seqLen bases
// with the query range [qs, qe).
struct ClipRow {
  uint32_t refStart, refEnd;
  int32_t qs, qe, seqLen;
};

class LocusAlleles : public testing::Test {
 protected:
  LocusAlleles() {
    group_.sampleIndex = 0;
    // Position 1010: CAG in the reference window.
    ref_ = "CAGTT";
    entries_.push_back(entry(1, "C", 1, "T", 1, 0));
    entries_.push_back(entry(2, "CAG", 3, "C", 1, INT32_MIN));
    entries_.push_back(entry(3, "C", 1, "T", 1, 0));
  }
  LocusEvent entry(int hap, const char*, int32_t refLength, const char* alt, int32_t altLength, int32_t flag) {
    LocusEvent e;
    e.hap = hap;
    e.ref = Allele{ref_, refLength, 0};
    e.alt = Allele{alt, altLength, flag};
    return e;
  }
  void addReads(const std::vector<ClipRow>& rows, const std::vector<std::vector<double>>& hapRows) {
    for (size_t i = 0; i < rows.size(); ++i) {
      Read& r = reads_.emplace_back();
      r.name = "r";
      r.readGroup = &group_;
      r.seqLen = rows[i].seqLen;
      r.pos = rows[i].refStart;
      r.end = rows[i].refEnd;
      ReadClip c{};
      c.read = &r;
      c.refStart = rows[i].refStart;
      c.refEnd = rows[i].refEnd;
      c.queryStart = rows[i].qs;
      c.queryEnd = rows[i].qe;
      clips_.push_back(c);
      for (double v : hapRows[i]) hapLik_.push_back(v);
      status_.push_back(3);
    }
  }
  bool build(int32_t pos, bool independentMates, const std::vector<LocusEvent>* given = nullptr) {
    LocusInputs in;
    in.clips = &clips_;
    in.hapLikelihoods = &hapLik_;
    in.nHap = 4;
    in.independentMates = independentMates;
    in.fragments = independentMates ? nullptr : &fragments_;
    if (somavix_) {
      in.anchorInPad = true;
      in.skipEmptyAlts = true;
      in.refAtPos = ref_;
      in.givenOpensOnly = givenMode_;
    }
    if (!independentMates) buildFragments(clips_, hapLik_, 4, fragments_);
    buffer_.assign(64, '\0');
    char* cursor = buffer_.data();
    return buildLocusAlleles(pos, entries_, given, in, cursor, status_, locus_);
  }

  const char* ref_;
  bool somavix_ = false;
  bool givenMode_ = false;
  ReadGroupRecord group_;
  std::vector<LocusEvent> entries_;
  std::deque<Read> reads_;
  std::vector<ReadClip> clips_;
  std::vector<double> hapLik_;
  std::vector<int32_t> status_;
  FragmentRows fragments_;
  std::vector<char> buffer_;
  SomaticLocus locus_;
};

TEST_F(LocusAlleles, SnpBesideADeletionIsPaddedToTheLongestReference) {
  addReads({{1000, 1100, 0, 100, 100}}, {{-1.0, -2.0, -3.0, -4.0}});
  EXPECT_TRUE(build(1010, true));
  EXPECT_EQ(text(locus_.ref), "CAG");
  EXPECT_EQ(locus_.refLength, 3);
  ASSERT_EQ(locus_.alts.size(), 2u);
  EXPECT_EQ(text(locus_.alts[0]), "TAG");
  EXPECT_EQ(locus_.alts[0].isRef, 2);
  EXPECT_EQ(entries_[0].pad, 2);
  EXPECT_EQ(text(locus_.alts[1]), "C");
  EXPECT_EQ(locus_.alts[1].isRef, 0);
  EXPECT_EQ(locus_.haps, (std::vector<std::vector<int>>{{0}, {1, 3}, {2}}));
  ASSERT_EQ(locus_.names.size(), 3u);
  EXPECT_EQ(locus_.names[0].text, "CAG");
  EXPECT_EQ(locus_.names[1].text, "C");
  EXPECT_EQ(locus_.names[1].index, 2);
  EXPECT_EQ(locus_.names[2].text, "TAG");
  // Per allele the best haplotype of its list.
  EXPECT_EQ(locus_.readLikelihoods, (std::vector<double>{-1.0, -2.0, -3.0}));
  EXPECT_EQ(locus_.firstEvent[0], &entries_[0]);
  EXPECT_EQ(locus_.given, (std::vector<int>{0, 0}));
  const std::vector<LocusEvent> given{entry(-1, "CAG", 3, "C", 1, 0)};
  entries_[0] = entry(1, "C", 1, "T", 1, 0);
  entries_[1] = entry(2, "CAG", 3, "C", 1, INT32_MIN);
  entries_[2] = entry(3, "C", 1, "T", 1, 0);
  EXPECT_TRUE(build(1010, true, &given));
  EXPECT_EQ(locus_.given, (std::vector<int>{0, 1}));
}

// The Somavix forms: the indel anchor in pad, given alleles (hap -1) and
// given mode, where haplotype events open no allele.
TEST_F(LocusAlleles, SomavixAnchorsAndGivenAlleles) {
  somavix_ = true;
  const char* elsewhere = "AXX";  // a given allele's REF as read from its VCF
  LocusEvent snp = entry(1, "C", 1, "T", 1, 0);
  LocusEvent del = entry(2, "CAG", 3, "T", 1, 0);  // haplotype base T before the deletion
  del.pad = INT32_MIN;
  LocusEvent given = entry(-1, "C", 1, "A", 1, 0);
  given.ref.bases = elsewhere;
  LocusEvent fresh = entry(3, "C", 1, "G", 1, 0);
  LocusEvent same = entry(-1, "C", 1, "T", 1, 0);
  LocusEvent none = entry(-1, "CAGTT", 5, "", 0, 0);  // a given entry without ALT: left out
  entries_ = {none, snp, del, given};
  addReads({{1000, 1100, 0, 100, 100}}, {{-1.0, -2.0, -3.0, -4.0}});
  EXPECT_TRUE(build(1010, true));
  ASSERT_EQ(locus_.alts.size(), 3u);
  EXPECT_EQ(text(locus_.alts[0]), "TAG");
  EXPECT_EQ(text(locus_.alts[1]), "C");  // anchored on the reference base
  EXPECT_EQ(entries_[2].pad, 0);
  EXPECT_EQ(text(locus_.alts[2]), "AAG");
  EXPECT_EQ(entries_[3].ref.bases, ref_);
  // The given allele has no haplotype: minus infinity.
  EXPECT_EQ(locus_.haps, (std::vector<std::vector<int>>{{0, 3}, {1}, {2}, {}}));
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(locus_.readLikelihoods, (std::vector<double>{-1.0, -2.0, -3.0, -inf}));
  // Given mode (a SNP locus): only given alleles open alleles; haplotype 3 is under none.
  givenMode_ = true;
  entries_ = {fresh, given, same, snp};
  EXPECT_TRUE(build(1010, true));
  ASSERT_EQ(locus_.alts.size(), 2u);
  EXPECT_EQ(text(locus_.alts[0]), "A");
  EXPECT_EQ(text(locus_.alts[1]), "T");
  EXPECT_EQ(locus_.haps, (std::vector<std::vector<int>>{{0, 2}, {}, {1}}));
}

TEST_F(LocusAlleles, OnlyEmptyAlternatesIsNothingToGenotype) {
  entries_ = {entry(1, "C", 1, "", 0, 0), entry(2, "C", 1, "", 0, 0)};
  addReads({{1000, 1100, 0, 100, 100}}, {{-1.0, -2.0, -3.0, -4.0}});
  EXPECT_FALSE(build(1010, true));
  ASSERT_EQ(locus_.alts.size(), 1u);
  EXPECT_TRUE(locus_.names.empty());
}

TEST_F(LocusAlleles, ReadSpansReachTwoBasesPastTheClip) {
  const double nan = -std::numeric_limits<double>::quiet_NaN();
  addReads(
      {
          {900, 1009, 0, 109, 109},  // ends two bases before the locus: overlaps
          {900, 1008, 0, 108, 108},  // three bases before: does not
          {1013, 1100, 0, 87, 87},   // starts two bases after the 3-base locus: overlaps
          {1000, 1100, 0, 100, 100}, // not scored
          {1000, 1100, 0, 100, 100}, // overlaps, but not well modelled
      },
      {{-1, -2, -3, -4}, {-1, -2, -3, -4}, {-1, -2, -3, -4}, {nan, 0, 0, 0}, {-1, -2, -3, -4}});
  status_[4] = 1;
  EXPECT_TRUE(build(1010, true));
  EXPECT_EQ(status_, (std::vector<int32_t>{7, 3, 7, 7, 5}));
  for (size_t i : {1, 3, 4}) EXPECT_TRUE(std::isnan(locus_.readLikelihoods[i * 3])) << i;
  for (size_t i : {0, 2}) EXPECT_EQ(locus_.readLikelihoods[i * 3], -1.0) << i;
}

TEST_F(LocusAlleles, ReadsNearTheContigStartOverlap) {
  entries_ = {entry(1, "C", 1, "T", 1, 0)};
  addReads({{1, 50, 5, 54, 60}}, {{-1, -2, -3, -4}});
  EXPECT_TRUE(build(2, true));  // span [-6, 57): signed, so it reaches the locus
  EXPECT_EQ(status_[0], 7);
}

TEST_F(LocusAlleles, MergedMatesGiveOneFragmentRow) {
  addReads({{1000, 1100, 0, 100, 100}, {1050, 1150, 0, 100, 100}}, {{-1, -2, -3, -4}, {-2, -2, -2, -8}});
  reads_[0].name = reads_[1].name = "pair";
  reads_[0].flag = 0x41;
  reads_[1].flag = 0x81;
  status_ = {1, 1};  // bit 2 is not needed with merged mates
  EXPECT_TRUE(build(1010, false));
  EXPECT_EQ(status_[0], 5);
  EXPECT_EQ(status_[1], 1);  // starts past the locus
  EXPECT_EQ((std::vector<double>(locus_.fragLikelihoods.begin(), locus_.fragLikelihoods.begin() + 3)),
            (std::vector<double>{-3.0, -4.0, -5.0}));
  EXPECT_TRUE(std::isnan(locus_.fragLikelihoods[3]));
}

TEST(LocusText, BytesOfThePaddedAlternates) {
  const char* ref = "CAGTT";
  HaplotypeEventMap events;
  events[10] = {LocusEvent{1, Allele{ref, 1, 0}, Allele{"T", 1, 0}, 0},
                LocusEvent{2, Allele{ref, 3, 0}, Allele{"C", 1, INT32_MIN}, 0}};
  events[11] = {LocusEvent{2, Allele{ref + 1, 1, 0}, Allele{"", 0, 0}, 0}};
  events[20] = {LocusEvent{1, Allele{ref, 1, 0}, Allele{"CTT", 3, INT32_MIN}, 0}};
  EXPECT_EQ(locusTextSize(events, 0, 100), 3u + 1u + 3u);
  EXPECT_EQ(locusTextSize(events, 11, 20), 0u);
}

}  // namespace
