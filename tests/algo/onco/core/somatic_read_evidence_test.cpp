/*
 * Checks how a read-by-haplotype likelihood matrix is computed and turned into per-read evidence.
 * Matrices are flat, one row per read and one column per haplotype or allele, and a NaN in a row's
 * first column marks a read that was not scored. In the scoring tests the order is fixed:
 * markPairHmmReads sets status bits and NaN markers, scoreReadClips fills the rest, realignClips
 * swaps reads for realigned ones, and deleteRealignedReads frees those. The downsampling tests
 * start from status bits and allele rows built by hand, while the fragment test sums the rows of
 * mates.
 */
#include "algo/onco/core/somatic_read_evidence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "algo/assembler/cigar_utils.h"
#include "algo/assembler/haplotype.h"
#include "readdata/read/read.h"
#include "readdata/sam_header.h"

namespace {

// The minus sign sets the sign bit of the NaN. Comparisons with any NaN are false, so the tests
// look for this marker with std::isnan and not with ==.
const double kNaN = -std::numeric_limits<double>::quiet_NaN();

// The chunk size counts read-haplotype cells, while the result counts reads, rounded up: 40 cells
// over 3 haplotypes give 14 reads. Zero means no splitting, which is the answer without a pool,
// for a chunk size of 0, or when the chunk holds the whole matrix.
TEST(PairHmmChunks, ReadsPerTask) {
  struct Row {
    int32_t chunk;
    size_t reads, haps;
    bool pool;
    size_t want;
  };
  // 100 reads by 3 haplotypes are 300 cells, so a chunk of 300 turns splitting off. A chunk of 299
  // still splits in name, although ceil(299 / 3) = 100 reads puts everything in one task.
  for (const Row& r : {Row{40, 100, 3, true, 14}, Row{0, 100, 3, true, 0}, Row{300, 100, 3, true, 0},
                       Row{299, 100, 3, true, 100}, Row{40, 100, 3, false, 0}, Row{1, 5, 2, true, 1},
                       Row{7, 10, 3, true, 3}}) {
    EXPECT_EQ(pairHmmChunkReads(r.chunk, r.reads, r.haps, r.pool), r.want) << r.chunk << " " << r.reads;
  }
  // 100 reads by 14: 8 tasks, the last with 2 reads.
  const size_t per = pairHmmChunkReads(40, 100, 3, true);
  EXPECT_EQ((100 + per - 1) / per, 8u);
  EXPECT_EQ(100 - 7 * per, 2u);
  // 10 reads x 3 haplotypes at 7 cells: 3 reads a task, 4 tasks.
  EXPECT_EQ((10 + pairHmmChunkReads(7, 10, 3, true) - 1) / pairHmmChunkReads(7, 10, 3, true), 4u);
}

TEST(RealignChoice, PriorityBreaksNearTies) {
  Haplotype ref, alt;
  ref.isRef = true;
  ref.cigar.push_back(cigarElement(0, 40));
  alt.cigar = Cigar{cigarElement(0, 20), cigarElement(2, 2), cigarElement(0, 18)};
  // The reference gets 1 and the haplotype with a deletion -2, so the higher number is the
  // preferred haplotype when likelihoods are close.
  const std::vector<int> priority{haplotypePriority(ref), haplotypePriority(alt)};
  EXPECT_EQ(priority, (std::vector<int>{1, -2}));
  struct Row {
    double refLik, altLik;
    int want;
  };
  // The rows bracket the width of a near tie. At a gap of 0.19 the reference wins through its
  // priority although its likelihood is lower; at 0.21 the likelihood decides and haplotype 1 is
  // chosen.
  for (const Row& r : {Row{-10.19, -10.0, 0}, Row{-10.21, -10.0, 1}, Row{-10.0, -10.0, 0}, Row{-5.0, -9.0, 0}}) {
    const double row[2] = {r.refLik, r.altLik};
    EXPECT_EQ(chooseRealignHaplotype(row, 2, priority), r.want) << r.refLik << " " << r.altLik;
  }
  // Equal priority: the likelihood winner stays.
  const double row[3] = {-10.1, -10.0, -10.05};
  EXPECT_EQ(chooseRealignHaplotype(row, 3, {0, 0, 0}), 1);
}

// Only the best likelihood of the row counts, so the -100 in the first column must not make a read
// fail.
TEST(WellModelled, LimitScalesWithLength) {
  struct Row {
    int32_t length;
    double best;
    bool want;
  };
  // The limit moves in steps and is inclusive: -4 at 50 bases, -8 from 51 bases on, and still -8
  // at 300. The pairs -8.0 and -8.01, and -4.0 and -4.01, pin both sides of it.
  for (const Row& r : {Row{100, -8.0, true}, Row{100, -8.01, false}, Row{50, -4.0, true}, Row{50, -4.01, false},
                       Row{51, -8.0, true}, Row{300, -8.0, true}, Row{300, -8.1, false}}) {
    const double row[2] = {-100.0, r.best};
    EXPECT_EQ(wellModelled(row, 2, r.length, 2.0), r.want) << r.length << " " << r.best;
  }
}

TEST(RealignedMapq, GapClampedAndNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double a, b;
    int want;
  };
  // The quality is ten times the gap between the best and second-best likelihood, without its
  // fraction: 3.04 gives 30. The order of the columns does not matter. A gap of 26 would give 260,
  // so it is held at 254, as is the infinite gap.
  for (const Row& r : {Row{-1.0, -4.04, 30}, Row{-4.04, -1.0, 30}, Row{-1.0, -1.0, 0}, Row{-1.0, -40.0, 254},
                       Row{-1.0, -inf, 254}, Row{-1.0, -27.0, 254}}) {
    const double row[2] = {r.a, r.b};
    EXPECT_EQ(realignedMapq(row, 2), r.want) << r.a << " " << r.b;
  }
  // Both signs of NaN are tried because the unscored marker carries the sign bit while an ordinary
  // quiet NaN does not. An unscored row must give 0, not the 254 of a clear winner.
  for (const double nan : {kNaN, std::numeric_limits<double>::quiet_NaN()}) {
    const double row[2] = {nan, -1.0};
    EXPECT_EQ(realignedMapq(row, 2), 0);
  }
  // One haplotype, no runner-up: 254, or 0 where the caller asks (RErovivududa).
  const double one[1] = {-3.0};
  EXPECT_EQ(realignedMapq(one, 1), 254);
  EXPECT_EQ(realignedMapq(one, 1, true), 0);
}

// Reads of the tumor (sample 0) and normal (sample 1) with a likelihood row each.
class Downsampling : public testing::Test {
 protected:
  // Sample 0 is the tumor and sample 1 the normal. The indices in names_ are the columns of lik_,
  // so "A" reads column 0 and "C" column 1.
  Downsampling() {
    groups_[0].sampleIndex = 0;
    groups_[1].sampleIndex = 1;
    names_ = {{"A", 0}, {"C", 1}};
  }
  // n reads of sample favouring allele (or none: -1) by a clear margin.
  void add(int n, int allele, int sample = 0) {
    for (int i = 0; i < n; ++i) {
      // The clips keep pointers to the reads. A deque leaves existing elements in place when it
      // grows at the end, whereas a vector could move them and leave the clips dangling.
      Read& r = reads_.emplace_back();
      r.name = "r";
      r.readGroup = &groups_[sample];
      ReadClip c{};
      c.read = &r;
      clips_.push_back(c);
      status_.push_back(7);
      // A favoured allele leads by 4, and an unassigned read has the same value in both columns.
      // Each read adds exactly two values, which keeps lik_ in step with clips_.
      for (int a = 0; a < 2; ++a) lik_.push_back(allele < 0 ? -1.0 : (a == allele ? -1.0 : -5.0));
    }
  }
  // The allele of each removed tumor read.
  std::vector<int> removed(double fraction, int mode) {
    // The call writes its result into the statuses, so it works on a copy. A test can then call
    // this helper several times with different modes, each from the same start.
    std::vector<int32_t> status = status_;
    contaminationDownsample(clips_, status, 7, true, 0, lik_, fraction, mode, names_, nullptr, "TUMOR");
    std::vector<int> out;
    for (size_t r = 0; r < status.size(); ++r)
      if ((status[r] & CLIP_PASS_DOWNSAMPLE) == 0 && readSampleTumor(r)) out.push_back(lik_[2 * r] > lik_[2 * r + 1] ? 0 : 1);
    return out;
  }
  // The indices of the reads removed from a fresh copy of the statuses.
  std::vector<size_t> removedIndices(double fraction, int mode) {
    std::vector<int32_t> status = status_;
    contaminationDownsample(clips_, status, 7, true, 0, lik_, fraction, mode, names_, nullptr, "TUMOR");
    std::vector<size_t> out;
    for (size_t r = 0; r < status.size(); ++r)
      if ((status[r] & CLIP_PASS_DOWNSAMPLE) == 0 && readSampleTumor(r)) out.push_back(r);
    return out;
  }
  // Compares group addresses, so it holds only for reads that point at this fixture's groups_, as
  // those from add() do.
  bool readSampleTumor(size_t r) const { return clips_[r].read->readGroup == &groups_[0]; }

  ReadGroupRecord groups_[2];
  std::deque<Read> reads_;
  std::vector<ReadClip> clips_;
  std::vector<int32_t> status_;
  std::vector<double> lik_;
  std::vector<AlleleName> names_;
};

TEST_F(Downsampling, BalancedCountsKeepEverything) {
  add(10, 0);
  add(10, 1);
  EXPECT_TRUE(removed(0.2, 0).empty());  // 4 to remove, {10, 10} already scores 0
}

TEST_F(Downsampling, FewAlternatesGoFirst) {
  add(20, 0);
  add(2, 1);
  // 22 reads times 2/22 should be 2, but rounding could leave the product just below it and
  // truncation would then remove one read. The 1e-9 keeps the count at 2.
  for (int mode : {0, 1}) EXPECT_EQ(removed(2.0 / 22 + 1e-9, mode), (std::vector<int>{1, 1})) << mode;
}

TEST_F(Downsampling, SmallFractionRemovesNone) {
  add(8, 0);
  add(1, 1);
  EXPECT_TRUE(removed(0.1, 0).empty());  // 0.9 reads truncates to 0
}

TEST_F(Downsampling, ModeZeroRemovesTheFirstReadsAndOtherModesRepeat) {
  add(30, 0);
  add(3, 1);
  add(5, -1);  // unassigned: always kept
  add(4, 1, 1);  // normal reads are not the tumor's to remove
  std::vector<int32_t> status = status_;
  contaminationDownsample(clips_, status, 7, true, 0, lik_, 0.1, 0, names_, nullptr, "TUMOR");
  for (size_t r = 30; r < 33; ++r) EXPECT_EQ(status[r] & CLIP_PASS_DOWNSAMPLE, 0) << r;  // the 3 alternates
  for (size_t r = 0; r < 30; ++r) EXPECT_NE(status[r] & CLIP_PASS_DOWNSAMPLE, 0) << r;
  for (size_t r = 33; r < 38; ++r) EXPECT_NE(status[r] & CLIP_PASS_DOWNSAMPLE, 0) << r;
  // The normal's reads keep exactly 7: a call for the tumor neither removes them nor gives them
  // the pass bit.
  for (size_t r = 38; r < 42; ++r) EXPECT_EQ(status[r], 7) << r;
  // Every other mode is the one seeded pseudo-random choice: the same reads
  // leave whatever the mode number, and the same again from a fresh state.
  const std::vector<size_t> first = removedIndices(0.3, 1);
  EXPECT_EQ(first, removedIndices(0.3, 7));
  EXPECT_EQ(first, removedIndices(0.3, 1));
  // Only the 33 assigned reads count: 33 x 0.3 = 9.9 truncates to 9, whereas all 38 would give 11.
  // Mode 0 takes the lowest indices of each allele, here four reference reads and the three
  // alternates.
  EXPECT_EQ(removedIndices(0.3, 0), (std::vector<size_t>{0, 1, 2, 3, 30, 31, 32}));
  // {30, 3} with 9 to remove: the target {26, 0} takes four reference reads,
  // spread by the seeded choice, and all three alternates.
  EXPECT_EQ(first, (std::vector<size_t>{3, 7, 11, 28, 30, 31, 32}));
}

TEST_F(Downsampling, SignedRemaindersOfThePseudoRandomChoice) {
  // {12, 6} with 3 to remove: the target is {9, 6}. The seed 12 x 32719 + 3
  // times 32719 wraps negative, so do the remainders, which remove reads 0, 1
  // and 2 (unsigned arithmetic would pick 2, 3 and 10).
  add(12, 0);
  add(6, 1);
  std::vector<int32_t> status = status_;
  // 18 x 0.2 = 3.6 truncates to the 3 reads to remove. The seed is 392631, and 392631 x 32719 =
  // 12846493689 becomes -38408199 as a signed 32-bit value. Changing the integer type would
  // therefore change which reads leave.
  contaminationDownsample(clips_, status, 7, true, 0, lik_, 0.2, 1, names_, nullptr, "TUMOR");
  std::vector<size_t> gone;
  for (size_t r = 0; r < status.size(); ++r)
    if ((status[r] & CLIP_PASS_DOWNSAMPLE) == 0) gone.push_back(r);
  EXPECT_EQ(gone, (std::vector<size_t>{0, 1, 2}));
}

TEST_F(Downsampling, BothSamplesAndTheirDefaults) {
  add(20, 0);
  add(2, 1);
  add(20, 0, 1);
  add(2, 1, 1);
  status_[0] = 3;  // not overlapping the locus: never eligible
  ContaminationSettings s;
  s.tumorSample = 0;
  // 22 normal reads x 0.1 = 2.2, so two are removed. The tumor's fraction is left at its default,
  // which must remove nothing.
  s.normalFraction = 0.1;
  std::vector<int32_t> status = status_;
  downsampleForContamination(clips_, names_, lik_, s, status, nullptr);
  EXPECT_EQ(status[0], 3);
  // A kept read gains the pass bit, 7 + 8 = 15. Even when nothing is to be removed the bit has to
  // be set, because its absence means removed.
  for (size_t r = 1; r < 22; ++r) EXPECT_EQ(status[r], 15) << r;  // tumor: no fraction, all kept
  EXPECT_EQ(status[42], 7);  // the normal's two alternates go
  EXPECT_EQ(status[43], 7);
}

TEST_F(Downsampling, MatrixMismatchIsAnInternalError) {
  add(3, 0);
  // Three reads by two alleles need six values, and five are left. The size must be checked before
  // the rows are indexed, or the last read would be read past the end.
  lik_.pop_back();
  std::vector<int32_t> status = status_;
  EXPECT_THROW(contaminationDownsample(clips_, status, 7, true, 0, lik_, 0.5, 0, names_, nullptr, "TUMOR"),
               std::exception);
}

}  // namespace

namespace {

TEST(Fragments, MatesSummedAtTheFirstMate) {
  std::deque<Read> reads;
  std::vector<ReadClip> clips;
  ReadGroupRecord tumor, normal;
  tumor.sampleIndex = 0;
  normal.sampleIndex = 1;
  auto add = [&](const char* name, uint32_t pos, uint16_t flag, const ReadGroupRecord* group = nullptr) {
    Read& r = reads.emplace_back();
    r.name = name;
    // A default argument cannot name the local variable tumor, so nullptr stands for it.
    r.readGroup = group != nullptr ? group : &tumor;
    r.flag = flag;
    r.pos = pos;
    r.end = pos + 100;
    r.seqLen = 100;
    ReadClip c{};
    c.read = &r;
    // Five bases are clipped at each end. Spans put them back and add two more: for "s" at
    // position 1 the start is 6 - 5 - 2 = -1 and the end 96 + 5 + 2 = 103. The negative start is
    // why spans are signed.
    c.queryStart = 5;
    c.queryEnd = 95;
    c.refStart = pos + 5;
    c.refEnd = pos + 95;
    clips.push_back(c);
  };
  add("p", 1000, 0x1 | 0x40);
  add("s", 1, 0);  // near the contig start: a span from -1
  add("p", 1200, 0x1 | 0x80);
  add("n", 1500, 0);  // not scored
  add("q", 2000, 0x1 | 0x40);
  add("q", 2100, 0x1 | 0x800);  // supplementary: single-read span of the first
  // The normal's reads of the same names (one library, two samples) are
  // fragments of their own.
  add("p", 1010, 0x1 | 0x40, &normal);
  add("p", 1210, 0x1 | 0x80, &normal);
  add("q", 2000, 0x1 | 0x40, &normal);
  const std::vector<double> lik{-1, -2, -3, -4, -5, -6, kNaN, 0, -1, -1, -2, -2, -7, -8, -9, -10, -11, -12};
  FragmentRows f;
  // Rows and spans are indexed by read. A pair is stored at its first read, and the other read's
  // row is null, as it is for an unscored read.
  buildFragments(clips, lik, 2, f);
  ASSERT_NE(f.rows[0], nullptr);
  EXPECT_EQ(f.rows[0][0], -6);
  EXPECT_EQ(f.rows[0][1], -8);
  EXPECT_EQ(f.spans[0], (std::pair<int64_t, int64_t>{998, 1302}));
  // A read without a partner is not copied: its row points into lik, so lik must outlive the
  // fragments and must not be resized.
  EXPECT_EQ(f.rows[1], &lik[2]);
  EXPECT_EQ(f.spans[1], (std::pair<int64_t, int64_t>{-1, 103}));
  EXPECT_EQ(f.rows[2], nullptr);
  EXPECT_EQ(f.rows[3], nullptr);
  ASSERT_NE(f.rows[4], nullptr);
  // The supplementary read's row is still added, -1 + -2 = -3, though the span covers the first
  // read alone.
  EXPECT_EQ(f.rows[4][0], -3);
  EXPECT_EQ(f.spans[4], (std::pair<int64_t, int64_t>{1998, 2102}));
  EXPECT_EQ(f.rows[5], nullptr);
  ASSERT_NE(f.rows[6], nullptr);
  EXPECT_EQ(f.rows[6][0], -16);
  EXPECT_EQ(f.rows[6][1], -18);
  EXPECT_EQ(f.spans[6], (std::pair<int64_t, int64_t>{1008, 1312}));
  EXPECT_EQ(f.rows[7], nullptr);
  EXPECT_EQ(f.rows[8], &lik[16]);
  EXPECT_EQ(f.spans[8], (std::pair<int64_t, int64_t>{1998, 2102}));
}

}  // namespace

#include "algo/vcall/hap_bam_writer.h"
#include "algo/vcall/phmm/pair_hmm.h"
#include "base/coop/thread_coop.h"

namespace {

// Three haplotypes of a 150-base window (the reference, a SNP, a 3-base
// deletion) and reads cut from them, some shorter than 10 bases.
class ReadScoring : public testing::Test {
 protected:
  ReadScoring() {
    uint32_t state = 12345;
    // A fixed seed and wrapping 32-bit arithmetic give the same data on every run. Each call
    // advances the state, so an added or reordered call changes all the reads built after it.
    auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 150; ++i) ref_ += "ACGT"[next() % 4];
    alt1_ = ref_;
    alt1_[70] = alt1_[70] == 'A' ? 'C' : 'A';
    // Bases 90 to 92 are dropped, leaving 147 bases, which matches the 90 + 57 read bases of
    // 90M3D57M. The haplotypes and alleles keep pointers into these strings, so none may be
    // modified from here on.
    alt2_ = ref_.substr(0, 90) + ref_.substr(93);
    const GenomeLoc loc{5000, 5150, "c"};
    setReferenceHaplotype(refHap_, ref_.data(), ref_.size(), loc);
    refHap_.isRef = true;
    hap1_.bases = alt1_.data();
    hap1_.len = alt1_.size();
    hap1_.genomeLoc = loc;
    hap1_.cigar = Cigar("150M");
    hap2_.bases = alt2_.data();
    hap2_.len = alt2_.size();
    hap2_.genomeLoc = loc;
    hap2_.cigar = Cigar("90M3D57M");
    haps_ = {&refHap_, &hap1_, &hap2_};
    for (const Haplotype* h : haps_) alleles_.push_back(Allele{h->bases, static_cast<int32_t>(h->len), h->isRef ? 1 : 0});
    group_.sampleIndex = 0;
    for (int i = 0; i < 200; ++i) {
      const std::string& src = i % 3 == 0 ? ref_ : (i % 3 == 1 ? alt1_ : alt2_);
      // Every 25th read has 5 to 11 bases. Six of the eight fall below the 10-base minimum, and
      // read 75 has exactly 10, which is still scored.
      const int len = i % 25 == 0 ? 5 + i % 7 : 30 + static_cast<int>(next() % 70);
      const int start = static_cast<int>(next() % (src.size() - static_cast<size_t>(len)));
      std::string& bases = bases_.emplace_back(src.substr(static_cast<size_t>(start), static_cast<size_t>(len)));
      std::vector<uint8_t>& q = quals_.emplace_back(static_cast<size_t>(len), 0);
      for (int k = 0; k < len; ++k) q[static_cast<size_t>(k)] = static_cast<uint8_t>(20 + next() % 20);
      names_.push_back("r" + std::to_string(i));
      Read& r = reads_.emplace_back();
      r.name = names_.back().c_str();
      r.seq = bases.data();
      r.qual = q.data();
      r.seqLen = len;
      r.mapq = 60;
      r.pos = static_cast<uint32_t>(5000 + start);
      r.end = r.pos + static_cast<uint32_t>(len);
      r.readGroup = &group_;
      ReadClip c{};
      c.read = &r;
      // Every fourth read that is long enough starts two bases in, so that scoring has to honour
      // the clip and not the whole read. refStart moves by the same amount.
      c.queryStart = i % 4 == 0 && len > 12 ? 2 : 0;
      c.queryEnd = len;
      c.refStart = r.pos + static_cast<uint32_t>(c.queryStart);
      c.refEnd = r.end;
      clips_.push_back(c);
    }
  }

  std::string ref_, alt1_, alt2_;
  Haplotype refHap_, hap1_, hap2_;
  std::vector<Haplotype*> haps_;
  std::vector<Allele> alleles_;
  ReadGroupRecord group_;
  std::deque<std::string> bases_, names_;
  std::deque<std::vector<uint8_t>> quals_;
  std::deque<Read> reads_;
  std::vector<ReadClip> clips_;
};

TEST_F(ReadScoring, ChunkedMatrixEqualsOneDirectCall) {
  PairHMM hmm = PairHMM::haplotype(3);
  hmm.setParams({{"useSymmetricalCap", 1.0}});
  const size_t nRead = clips_.size(), nHap = haps_.size();
  // The direct call on plain records of the same clips.
  std::vector<PairHMMRead> plain;
  std::vector<double> direct(nRead * nHap, 0.0);
  for (size_t i = 0; i < nRead; ++i) {
    const ReadClip& c = clips_[i];
    PairHMMRead p;
    p.name = c.read->name;
    p.bases = c.read->seq + c.queryStart;
    p.quals = c.read->qual + c.queryStart;
    p.length = c.length();
    p.refStart = c.refStart;
    p.refEnd = c.refEnd;
    p.mapQual = c.read->mapq;
    p.sampleIndex = 0;
    plain.push_back(p);
    // The expected matrix needs the same marker that markPairHmmReads writes for short clips.
    if (c.length() < 10) direct[i * nHap] = -std::numeric_limits<double>::quiet_NaN();
  }
  std::vector<PairHMMAllele> hmmAlleles;
  for (const Allele& a : alleles_) hmmAlleles.push_back(PairHMMAllele{a.bases, a.length, a.isRef});
  computeReadLikelihoods(&hmm, PairHMMReadList(plain.data(), plain.size()), hmmAlleles, direct.data(), 0,
                         static_cast<unsigned>(nRead), 0);

  thread_coop pool;
  for (int i = 0; i < 3; ++i) pool.spawn([] {});
  struct Run {
    int32_t chunk;
    thread_coop* pool;
    size_t tasks;
  };
  // 40 cells by 3 haplotypes are 14 reads a task, and 200 reads then need 15 tasks. The short
  // clips are counted too, since the 194 others would need only 14. Zero tasks means the matrix
  // was scored without splitting.
  for (const Run& run : {Run{40, &pool, 15}, Run{1, &pool, 200}, Run{0, &pool, 0}, Run{40, nullptr, 0}}) {
    std::vector<int32_t> status(nRead, 0);
    std::vector<double> lik(nRead * nHap, 0.0);
    // Must come before scoring: it sets the base-filter bit of clips with at least 10 bases and
    // marks the shorter ones with NaN.
    markPairHmmReads(clips_, status, lik, nHap);
    EXPECT_EQ(scoreReadClips(&hmm, clips_, alleles_, lik, run.chunk, run.pool, 0), run.tasks) << run.chunk;
    for (size_t i = 0; i < nRead; ++i) {
      const bool shortClip = clips_[i].length() < 10;
      EXPECT_EQ(std::isnan(lik[i * nHap]), shortClip) << i;
      EXPECT_EQ((status[i] & CLIP_PASS_BASE_FILTER) != 0, !shortClip) << i;
      for (size_t h = 0; h < nHap; ++h) {
        // Equality is exact, with no tolerance, so splitting may not change a single result. The
        // NaN case is separate because NaN never equals itself.
        const double a = lik[i * nHap + h], b = direct[i * nHap + h];
        EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << run.chunk << " read " << i << " hap " << h;
      }
    }
  }
  // Realignment in tasks gives the serial alignments.
  std::vector<int32_t> status(nRead, 0);
  std::vector<double> lik(nRead * nHap, 0.0);
  markPairHmmReads(clips_, status, lik, nHap);
  scoreReadClips(&hmm, clips_, alleles_, lik, 0, nullptr, 0);
  auto realigned = [&](thread_coop* p, size_t per) {
    // realignClips replaces the read pointers in the clips it is given. Working on a copy leaves
    // clips_ ready for the second run.
    std::vector<ReadClip> copy = clips_;
    std::vector<const Haplotype*> ordered;
    realignClips(refHap_, haps_, lik, copy, ordered, true, p, per);
    std::vector<std::string> out;
    size_t moved = 0;
    for (const ReadClip& c : copy) {
      out.push_back(std::to_string(c.read->pos) + ":" + c.read->cigarString());
      moved += dynamic_cast<RealignedRead*>(c.read) != nullptr ? 1 : 0;
    }
    // Without this, two runs that realigned nothing would also compare equal.
    EXPECT_GT(moved, nRead / 2);
    // The texts must be collected first, since this frees the reads they are built from.
    deleteRealignedReads(copy);
    return out;
  };
  EXPECT_EQ(realigned(&pool, 7), realigned(nullptr, 0));
  pool.join();
}

TEST_F(ReadScoring, RealignedThroughTheChosenHaplotype) {
  const size_t nHap = haps_.size();
  // Read 0 from the deletion haplotype, read 1 of Ns (no alignment), read 2 unscored.
  std::vector<ReadClip> clips(clips_.begin(), clips_.begin() + 3);
  const std::string fromDel = alt2_.substr(60, 60);
  const std::string ns(40, 'N');
  // Copies, so the fixture's own reads keep their bases. They live on the stack, and the clean-up
  // may therefore delete only reads that realignment created.
  Read r0 = *clips[0].read, r1 = *clips[1].read;
  r0.seq = const_cast<char*>(fromDel.data());
  r0.seqLen = 60;
  r1.seq = const_cast<char*>(ns.data());
  r1.seqLen = 40;
  std::vector<uint8_t> q(60, 30);
  r0.qual = r1.qual = q.data();
  clips[0].read = &r0;
  clips[0].queryStart = 5;
  clips[0].queryEnd = 50;
  clips[1].read = &r1;
  clips[1].queryStart = 0;
  clips[1].queryEnd = 40;
  // Read 0 clearly prefers haplotype 2, read 1 ties on all three, and read 2 carries the unscored
  // marker.
  std::vector<double> lik{-30, -30, -2, -5, -5, -5, -std::numeric_limits<double>::quiet_NaN(), 0, 0};
  std::vector<const Haplotype*> ordered;
  realignClips(refHap_, haps_, lik, clips, ordered, true);
  EXPECT_EQ(ordered.size(), nHap);
  auto* rr = dynamic_cast<RealignedRead*>(clips[0].read);
  ASSERT_NE(rr, nullptr);
  EXPECT_EQ(rr->hapIndex, 2);
  // Query 5..50 of the deletion haplotype's bases 60..120: reference 5065, across the deletion at 5090.
  EXPECT_EQ(rr->pos, 5065u);
  // The clip covers haplotype bases 65 to 110: 25 before the deletion at 90 and 20 after it. The 5
  // and 10 clipped bases become hard clips, so 5 + 25 + 20 + 10 accounts for all 60 bases.
  EXPECT_EQ(rr->cigarString(), "5H25M3D20M10H");
  EXPECT_EQ(clips[1].read, &r1);  // nothing aligned: the read stays
  EXPECT_EQ(clips[2].read, clips_[2].read);
  deleteRealignedReads(clips);
  // The pointer is cleared as well as freed, so the clip is not left pointing at a deleted read.
  EXPECT_EQ(clips[0].read, nullptr);
}

}  // namespace
