// The Somavix small-variant caller's region evidence: the area statistics,
// the haplotype events by the Somavix rules, the pair-HMM matrix on the pool
// against a direct call, the realignment choice and placement, and calcRegion
// on a hand-made region of the committed pair (haplotype-BAM records read
// back with samtools, the area-info row, what call_region receives).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "algo/onco/core/somatic_area_info.h"
#include "algo/onco/core/somatic_frame.h"
#include "algo/onco/core/somatic_locus.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "algo/onco/core/somatic_region.h"
#include "algo/onco/somavix/somavix_test_util.h"
#include "algo/vcall/hap_bam_writer.h"
#include "algo/vcall/phmm/pair_hmm.h"
#include "algo/vcall/read_clip_hmm_reads.h"
#include "algo/vcall/realigned_read_placement.h"
#include "base/coop/thread_coop.h"
#include "readdata/bamimpl/bam_test_util.h"
#include "readdata/sam_header.h"

namespace {

using namespace tn_novo_test;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// --- Area statistics ------------------------------------------------------------------

// Reads of one sample (0) with rows over nHap haplotypes; good ones carry CLIP_PASS_LIKELIHOOD.
struct AreaReads {
  explicit AreaReads(size_t nHap) : views(nHap, Allele{"A", 1, 0}) { group.sampleIndex = 0; }
  void add(std::vector<double> row, bool good, const ReadGroupRecord* g = nullptr) {
    Read& r = reads.emplace_back();
    r.readGroup = g != nullptr ? g : &group;
    ReadClip c{};
    c.read = &r;
    clips.push_back(c);
    lik.insert(lik.end(), row.begin(), row.end());
    status.push_back(good ? CLIP_PASS_LIKELIHOOD | CLIP_PASS_BASE_FILTER : CLIP_PASS_BASE_FILTER);
  }
  bool run(AreaInfo& out, std::vector<int> order, bool tumor = true, bool normal = true, int32_t tumorIndex = 0) {
    return calc_area_info(views, order, lik, clips, status, out, tumor, normal, false, tumorIndex);
  }
  std::vector<Allele> views;
  ReadGroupRecord group;
  std::deque<Read> reads;
  std::vector<ReadClip> clips;
  std::vector<double> lik;
  std::vector<int32_t> status;
};

TEST(TNnovoAreaInfo, EntropyDiploidAndPoorReads) {
  AreaReads two(2);
  for (int i = 0; i < 10; ++i) two.add(i < 6 ? std::vector<double>{-1, -5} : std::vector<double>{-5, -1}, true);
  AreaInfo r;
  ASSERT_TRUE(two.run(r, {0, 1}));
  EXPECT_EQ(r.total, 10);
  EXPECT_EQ(r.poor, 0);
  EXPECT_EQ(r.diploid, 10);
  EXPECT_EQ(r.hap_count, 2);
  EXPECT_NEAR(r.entropy, 0.673, 0.0005);
  // Two poor reads (total 12) add (2/12) ln 12 to the good reads' entropy over 12.
  two.add({-30, -30}, false);
  two.add({-40, -30}, false);
  ASSERT_TRUE(two.run(r, {0, 1}));
  EXPECT_EQ(r.total, 12);
  EXPECT_EQ(r.poor, 2);
  EXPECT_EQ(r.diploid, 10);
  const double good = -(6.0 / 12 * std::log(6.0 / 12) + 4.0 / 12 * std::log(4.0 / 12));
  EXPECT_NEAR(r.entropy - good, 0.414, 0.0005);
  // Four haplotypes holding 5, 3, 1 and 1 good reads.
  AreaReads four(4);
  for (int k : {0, 0, 0, 0, 0, 2, 2, 2, 1, 3}) {
    std::vector<double> row(4, -9);
    row[static_cast<size_t>(k)] = -1;
    four.add(row, true);
  }
  ASSERT_TRUE(four.run(r, {0, 1, 2, 3}));
  EXPECT_EQ(r.diploid, 8);
  EXPECT_EQ(r.hap_count, 4);
}

TEST(TNnovoAreaInfo, ChosenReadsTiesAndNoRecord) {
  // Equal likelihoods (within 0.000001): the haplotype visited first, the higher score, takes the read.
  AreaReads ties(3);
  ties.add({-2, -2, -2.0000005}, true);
  AreaInfo r;
  ASSERT_TRUE(ties.run(r, {2, 0, 1}));
  EXPECT_EQ(r.diploid, 1);
  testing::internal::CaptureStderr();
  calc_area_info(ties.views, {2, 0, 1}, ties.lik, ties.clips, ties.status, r, true, true, true, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "In calcEntropy, totReadCnt = 1, badReadCnt = 0, readCnt for alleles are : 0 0 1 , Entropy = 0.000000 , "
            "Base entropy for diploidy is 0.693147\n");

  // Only rows without a number: no record, the old one untouched.
  AreaReads none(2);
  none.add({kNaN, 0}, false);
  none.add({kNaN, 0}, false);
  AreaInfo kept;
  kept.total = 99;
  EXPECT_FALSE(none.run(kept, {0, 1}));
  EXPECT_EQ(kept.total, 99);

  // Samples: tumor 0, normal 1, a read without a read group (-1).
  AreaReads mixed(2);
  ReadGroupRecord normal;
  normal.sampleIndex = 1;
  mixed.add({-1, -5}, true);
  mixed.add({-1, -5}, true, &normal);
  mixed.add({-1, -5}, false, &normal);
  mixed.add({-5, -1}, true);
  mixed.clips.back().read->readGroup = nullptr;
  EXPECT_TRUE(mixed.run(r = {}, {0, 1}, true, false));
  EXPECT_EQ(r.total, 1);
  EXPECT_TRUE(mixed.run(r = {}, {0, 1}, false, true));
  EXPECT_EQ(r.total, 3);
  EXPECT_EQ(r.poor, 1);
  EXPECT_FALSE(mixed.run(r = {}, {0, 1}, false, false));
  // With tumor_index -1 the read without a read group is the tumor's.
  EXPECT_TRUE(mixed.run(r = {}, {0, 1}, true, false, -1));
  EXPECT_EQ(r.total, 1);

  // A good read no haplotype takes is an internal error.
  AreaReads broken(2);
  broken.add({-kInf, -kInf}, true);
  EXPECT_THROW(broken.run(r, {0, 1}), RuntimeError);
}

TEST(TNnovoAreaInfo, Row) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  AreaInfo r;
  r.total = 12;
  r.poor = 2;
  r.diploid = 10;
  r.hap_count = 2;
  r.phase_span = 7;
  r.entropy = 1.5;
  writeAreaInfoRow(out, GenomeLoc{99, 200, "w20"}, r);
  fclose(out);
  EXPECT_STREQ(text, "w20\t100\t200\t12\t10\t2\t0.833333\t0.166667\t1.500000\t2\t7\n");
  free(text);
}

// --- Haplotype events ---------------------------------------------------------------

const char kRef[] = "ACGTACGTACGTTGCAACGTACGTAAACCCGGGTTT";
constexpr int32_t kStart = 1000;

struct EventHaps {
  EventHaps() {
    setReferenceHaplotype(ref, kRef, 36, GenomeLoc{kStart, kStart + 36, "c"});
    ref.isRef = true;
  }
  Haplotype& add(const char* bases, const char* cigar) {
    Haplotype& h = haps.emplace_back();
    h.bases = bases;
    h.len = strlen(bases);
    h.genomeLoc = ref.genomeLoc;
    h.cigar = Cigar(cigar);
    return h;
  }
  // "pos:ref>alt/hap" per entry (pad's top bit "*").
  std::string collect(HaplotypeEventMap& events, bool given) {
    std::vector<Haplotype*> list{&ref};
    for (Haplotype& h : haps) list.push_back(&h);
    collectHaplotypeEvents(ref, list, somavixEventRules(given), events, views);
    std::string out;
    for (const auto& [pos, entries] : events)
      for (const LocusEvent& e : entries)
        out += (out.empty() ? "" : " ") + std::to_string(pos) + ":" + std::string(e.ref.bases, e.ref.length) + ">" +
               (e.alt.length > 0 ? std::string(e.alt.bases, e.alt.length) : "") + "/" + std::to_string(e.hap) +
               (e.pad == INT32_MIN ? "*" : (e.pad == 0 ? "" : "?"));
    return out;
  }
  Haplotype ref;
  std::deque<Haplotype> haps;
  std::vector<Allele> views;
};

TEST(TNnovoEvents, SomavixRules) {
  {
    // A SNP at 1002, a deletion of 2 at 1010 (anchor 1009), an insertion after 1030.
    EventHaps h;
    h.add("ACTTACGTACTGCAACGTACGTAAACCCGGGTTT", "10M2D24M");
    h.add("ACGTACGTACGTTGCAACGTACGTAAACCCGGGAGTTT", "33M2I3M");
    HaplotypeEventMap events;
    EXPECT_EQ(h.collect(events, false), "1002:G>T/1 1009:CGT>C/1* 1032:G>GAG/2*");
    ASSERT_EQ(h.views.size(), 3u);
    EXPECT_EQ(h.views[0].isRef, 1);
    EXPECT_EQ(h.views[2].length, 38);
  }
  {
    // Given mode: only positions the map holds take events (not the SNP at
    // 1002); the given entry stays first.
    EventHaps h;
    h.add("ACTTACGTACTGCAACGTACGTAAACCCGGGTTT", "10M2D24M");
    HaplotypeEventMap events;
    LocusEvent given;
    given.ref = Allele{kRef + 9, 1, 0};
    events[1009].push_back(given);
    EXPECT_EQ(h.collect(events, true), "1009:C>/-1 1009:CGT>C/1*");
  }
  {
    // A SNP at a deletion's anchor (one haplotype, one start): one event, widened,
    // keeping the first one's kind (no mark).
    EventHaps h;
    h.add("ACGTACGTAATGCAACGTACGTAAACCCGGGTTT", "10M2D24M");
    HaplotypeEventMap events;
    EXPECT_EQ(h.collect(events, false), "1009:CGT>A/1");
  }
  {
    // An ALT with N or a lower-case base: no event.
    EventHaps h;
    h.add("ACNTACGTACGTTGCAACGTACGTAAACCCGGGTTT", "36M");
    h.add("ACGTACGTACGTTGCAACGTACGTAAACCCGGGAnTTT", "33M2I3M");
    h.add("ACtTACGTACGTTGCAACGTACGTAAACCCGGGTTT", "36M");
    HaplotypeEventMap events;
    EXPECT_EQ(h.collect(events, false), "");
  }
}

// --- The engine's region steps --------------------------------------------------------

// The engine with calcRegion open and call_region recording what it gets.
class EvidenceEngine : public RErovivududaNovo::Engine {
 public:
  using RErovivududaNovo::Engine::Engine;
  using RErovivududaNovoBase::Engine::calcRegion;

  int calls = 0;
  int32_t phase = 0;
  std::vector<int> mates;
  std::vector<int32_t> status;
  std::vector<double> likelihoods;
  AreaInfo tumor, normal;
  std::vector<int> hapIndexes;  // of the realigned clips, -2 for a read kept

  // The area-info part's rows go to path instead (the part file stays).
  void redirectAreaInfo(const char* path) {
    fclose(area_info_stream_);
    area_info_stream_ = fopen(path, "w");
  }

 protected:
  void call_region(const GenomeLoc&, const Haplotype&, std::list<Read*>&, std::vector<ReadClip>& realigned,
                   const std::vector<Allele>&, const AreaInfo& t, const AreaInfo& n, int32_t,
                   const std::vector<int>& mate_index, std::vector<double>& lik, SomaticEventMap&,
                   std::vector<int32_t>& clipstatus, int32_t& phase_span) override {
    ++calls;
    mates = mate_index;
    status = clipstatus;
    likelihoods = lik;
    tumor = t;
    normal = n;
    hapIndexes.clear();
    for (const ReadClip& c : realigned) {
      auto* rr = dynamic_cast<RealignedRead*>(c.read);
      hapIndexes.push_back(rr != nullptr ? rr->hapIndex : -2);
    }
    phase_span = phase;
  }
};

// A region of w20 over [5000, 5300) with the reference and a SNP haplotype over H = [5100, 5200).
class TNnovoEvidence : public TNnovoEngine {
 protected:
  EvidenceEngine* make(Options options) {
    options.emplace("tumor_sample", "TUMOR");
    options.emplace("normal_sample", "NORMAL");
    EvidenceEngine* e = engine<EvidenceEngine>(options);
    for (const ReadGroupRecord& rg : ctx_.readCache->header()->readGroups)
      (rg.sampleIndex == algo_->tumor_index() ? tumor_ : normal_) = &rg;
    window_.resize(300);
    EXPECT_EQ(reference_->getSequence("w20", 5000, 5300, window_.data()), 300);
    setReferenceHaplotype(refHap_, window_.data(), window_.size(), GenomeLoc{5000, 5300, "w20"});
    refBases_ = std::string(window_.data() + 100, 100);
    snpBases_ = refBases_;
    snpBases_[50] = snpBases_[50] == 'A' ? 'C' : 'A';
    for (auto [h, b, score] : {std::tuple<Haplotype*, std::string*, double>{&hap0_, &refBases_, 1.0},
                               {&hap1_, &snpBases_, 2.0}}) {
      h->bases = b->data();
      h->len = 100;
      h->genomeLoc = GenomeLoc{5100, 5200, "w20"};
      h->cigar = Cigar("100M");
      h->score = score;
    }
    hap0_.isRef = true;
    haps_ = {&hap0_, &hap1_};
    for (const Haplotype* h : haps_) views_.push_back(Allele{h->bases, static_cast<int32_t>(h->len), h->isRef ? 1 : 0});
    return e;
  }
  // Bases [from, from + len) of the window, or of the SNP haplotype (inside H).
  std::string ref(uint32_t from, size_t len) const { return std::string(window_.data() + (from - 5000), len); }
  std::string snp(uint32_t from, size_t len) const { return snpBases_.substr(from - 5100, len); }
  // The rows of the merged ai.tsv, its header aside.
  std::string areaRows() const {
    std::ifstream in(tmp_ + "/ai.tsv");
    std::stringstream text;
    text << in.rdbuf();
    return text.str().substr(text.str().find('\n') + 1);
  }

  const ReadGroupRecord* tumor_ = nullptr;
  const ReadGroupRecord* normal_ = nullptr;
  std::vector<char> window_;
  Haplotype refHap_, hap0_, hap1_;
  std::string refBases_, snpBases_;
  std::vector<Haplotype*> haps_;
  std::vector<Allele> views_;
};

TEST_F(TNnovoEvidence, PairHmmMatrixOnThePoolEqualsADirectCall) {
  EvidenceEngine* e = make({});
  // 200 clips inside H: tumor and normal, some under 30 bases, some tumor reads under MAPQ 20.
  RegionReads rr;
  std::vector<ReadClip> clips;
  uint32_t state = 99;
  auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
  std::vector<double> direct;
  for (int i = 0; i < 200; ++i) {
    const size_t len = 20 + next() % 60;
    const uint32_t at = 5100 + static_cast<uint32_t>(next() % (100 - len));
    const bool normal = i % 3 == 0;
    Read& r = rr.add("r" + std::to_string(i), i % 2 == 0 ? snp(at, len) : ref(at, len), at, normal ? normal_ : tumor_,
                     static_cast<uint8_t>(i % 7 == 0 ? 0 : 60));
    clips.push_back(RegionReads::clip(r));
    const bool out = len < 30 || (!normal && r.mapq < 20);
    direct.insert(direct.end(), {out ? kNaN : 0.0, 0.0});
  }
  std::vector<PairHMMAllele> alleles;
  for (const Allele& a : views_) alleles.push_back(PairHMMAllele{a.bases, a.length, a.isRef});
  computeReadLikelihoods(algo_->pair_hmm(), ReadClipHmmReads(clips), alleles, direct.data(), 0, 200, 0);

  thread_coop one, three;
  one.spawn([] {});
  for (int i = 0; i < 3; ++i) three.spawn([] {});
  for (thread_coop* pool : {static_cast<thread_coop*>(nullptr), &one, &three}) {
    walker_.pool = pool;
    for (int32_t chunk : {0, 1, 40, 1000}) {
      e->phmm_chunk_size = chunk;
      std::vector<int32_t> status;
      std::vector<double> lik;
      e->pairhmm(GenomeLoc{5140, 5160, "w20"}, views_, clips, 0, status, lik);
      ASSERT_EQ(lik.size(), direct.size());
      for (size_t i = 0; i < 200; ++i) {
        const bool out = std::isnan(direct[i * 2]);
        EXPECT_EQ(status[i], out ? 0 : CLIP_PASS_BASE_FILTER) << i;
        if (out) {
          EXPECT_TRUE(std::isnan(lik[i * 2]) && lik[i * 2 + 1] == 0.0) << "left-out row " << i << " touched";
        } else {
          EXPECT_EQ(std::memcmp(&lik[i * 2], &direct[i * 2], 2 * sizeof(double)), 0)
              << "chunk " << chunk << " read " << i;
        }
      }
    }
  }
  // 5,000 reads on a pool of one worker: chunks, no deadlock.
  RegionReads deep;
  std::vector<ReadClip> many;
  for (int i = 0; i < 5000; ++i) {
    const uint32_t at = 5100 + static_cast<uint32_t>(i % 60);
    many.push_back(RegionReads::clip(deep.add("d" + std::to_string(i), ref(at, 35), at, tumor_)));
  }
  walker_.pool = &one;
  e->phmm_chunk_size = 1000;
  std::vector<int32_t> status;
  std::vector<double> lik;
  e->pairhmm(GenomeLoc{5140, 5160, "w20"}, views_, many, 0, status, lik);
  EXPECT_GT(lik[4999 * 2], lik[4999 * 2 + 1]);
  walker_.pool = nullptr;
  one.join();
  three.join();
}

TEST_F(TNnovoEvidence, RealignChoiceAndPlacement) {
  EvidenceEngine* e = make({});
  RegionReads rr;
  std::vector<ReadClip> clips;
  const char* names[] = {"near tie", "clear lead", "all -inf", "left out"};
  for (const char* n : names) clips.push_back(RegionReads::clip(rr.add(n, ref(5120, 50), 5120, tumor_)));
  const std::vector<double> lik{-5.00005, -5.0, -5.0, -4.9, -kInf, -kInf, kNaN, 0};
  std::vector<ReadClip> realigned = clips;
  std::vector<Haplotype*> ordered;
  e->realign(refHap_, haps_, views_, lik, 16, ordered, realigned);
  EXPECT_EQ(ordered, haps_);
  const int want[] = {0, 1, -2, -2};
  for (size_t i = 0; i < 4; ++i) {
    auto* r = dynamic_cast<RealignedRead*>(realigned[i].read);
    EXPECT_EQ(r != nullptr ? r->hapIndex : -2, want[i]) << names[i];
    if (r != nullptr) {
      EXPECT_EQ(r->pos, 5120u) << names[i];
      EXPECT_EQ(r->cigarString(), "50M") << names[i];
      // The clip now describes the new read.
      EXPECT_EQ(realigned[i].refStart, 5120u);
      EXPECT_EQ(realigned[i].queryStart, 0);
    } else {
      EXPECT_EQ(realigned[i].read, clips[i].read) << names[i];
    }
  }
  deleteRealignedReads(realigned);

  // A CA-repeat deletion written at the repeat's right end: a read starting
  // 3 bases before it projects to 3M2D10M, left-aligned to 2D13M, and is
  // placed as 13M two bases later.
  std::string w(window_.data(), 300);
  w.replace(36, 16, "GTTGCACACACATGGT");  // 40..47 = CACACACA
  std::string del = w.substr(0, 46) + w.substr(48);
  Haplotype refW, hapW;
  setReferenceHaplotype(refW, w.data(), w.size(), GenomeLoc{5000, 5300, "w20"});
  hapW.bases = del.data();
  hapW.len = del.size();
  hapW.genomeLoc = refW.genomeLoc;
  hapW.cigar = Cigar("46M2D252M");
  RegionReads one;
  std::vector<ReadClip> c{RegionReads::clip(one.add("rep", del.substr(43, 13), 5043, tumor_))};
  const std::vector<Allele> v2{Allele{w.data(), 300, 1}, Allele{del.data(), 298, 0}};
  e->realign(refW, {&refW, &hapW}, v2, {-20.0, -1.0}, 16, ordered, c);
  auto* r = dynamic_cast<RealignedRead*>(c[0].read);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->hapIndex, 1);
  EXPECT_EQ(r->pos, 5045u);
  EXPECT_EQ(r->cigarString(), "13M");
  EXPECT_EQ(c[0].refStart, 5045u);
  deleteRealignedReads(c);

  // An aligner CIGAR short of the clip: with debug bit 16 the region stops
  // with the check's text; else the clip keeps its read (no invalid record).
  std::vector<ReadClip> b{RegionReads::clip(rr.add("b", snp(5140, 55), 5140, tumor_))};
  const RealignedReadStyle style{false, false, false};
  try {
    placeRealignedRead(b[0], hap1_, 1, Cigar("50M"), 40, refHap_, style, true);
    ADD_FAILURE() << "no length check";
  } catch (const RuntimeError& x) {
    EXPECT_STREQ(x.what(), "realign: internal error: swCigar.getReadLength() == len");
  }
  EXPECT_EQ(placeRealignedRead(b[0], hap1_, 1, Cigar("50M"), 40, refHap_, style, false), nullptr);
}

TEST_F(TNnovoEvidence, CalcRegionOutputs) {
  EvidenceEngine* e = make({{"area_info", tmp_ + "/ai.tsv"}, {"bam_output", tmp_ + "/hap.bam"}, {"ann_entropy", ""}});
  startShard(0, 60000);
  e->phase = 7;
  RegionReads rr;
  rr.add("alt", snp(5120, 60), 5120, tumor_);               // 0 realigned to the SNP haplotype
  rr.add("refN", ref(5125, 60), 5125, normal_);             // 1 realigned to the reference
  std::string noisy = ref(5110, 60);
  for (size_t k = 0; k < 60; k += 6) noisy[k] = noisy[k] == 'A' ? 'C' : 'A';
  rr.add("poor", noisy, 5110, tumor_);                      // 2 poor: 10 mismatches
  rr.add("short", ref(5150, 25), 5150, tumor_, 37);         // 3 left out: 25 bases
  rr.add("lowmq", ref(5130, 60), 5130, tumor_, 10);         // 4 left out: MAPQ 10
  rr.add("alt", snp(5135, 60), 5135, tumor_);               // 5 the first one's mate
  rr.add("outside", ref(5010, 50), 5010, tumor_);           // no clip over H
  SomaticEventMap events;
  std::vector<Haplotype*> haps = haps_;
  const GenomeLoc R{5100, 5200, "w20"}, A{5140, 5160, "w20"}, H{5100, 5200, "w20"};
  e->calcRegion(R, A, H, refHap_, haps, rr.list, events);
  ASSERT_EQ(e->calls, 1);
  // Clips sorted by start: poor 5110, alt 5120, refN 5125, lowmq 5130, alt 5135, short 5150.
  EXPECT_EQ(e->mates, (std::vector<int>{-1, 4, -1, -1, 1, -1}));
  EXPECT_EQ(e->status, (std::vector<int32_t>{1, 3, 3, 0, 3, 0}));
  EXPECT_EQ(e->hapIndexes, (std::vector<int>{0, 1, 0, -2, 1, -2}));
  EXPECT_EQ(events.size(), 1u);
  ASSERT_EQ(events.count(5150), 1u);
  EXPECT_EQ(e->tumor.total, 3);
  EXPECT_EQ(e->tumor.poor, 1);
  EXPECT_EQ(e->normal.total, 1);
  const std::vector<double> lik = e->likelihoods;
  endShard();
  algo_->finish();

  const std::string rows = areaRows();
  EXPECT_EQ(rows.substr(0, 23), "w20\t5141\t5160\t4\t3\t1\t0.7");
  EXPECT_EQ(rows.substr(rows.size() - 5), "\t2\t7\n");

  // The records as samtools reads them: name, flag, pos, MAPQ, CIGAR, ZH, ZR.
  const std::string sam = bamtest::run("samtools view " + tmp_ + "/hap.bam | cut -f 1,4,5,6,12-");
  const int mapqAlt = realignedMapq(&lik[2], 2), mapqRef = realignedMapq(&lik[4], 2);
  const int mapqMate = realignedMapq(&lik[8], 2);
  const std::string a = "A5000_5300_H";
  std::ostringstream want;
  want << "HAPLOTYPE\t5101\t60\t100M\tZH:Z:" << a << "0\n"
       << "HAPLOTYPE\t5101\t60\t100M\tZH:Z:" << a << "1\n"
       << "poor\t5111\t0\t60M\tRG:Z:" << tumor_->id << "\tZH:Z:" << a << "-1\tZR:Z:" << a << "-1_R0\n"
       << "alt\t5121\t" << mapqAlt << "\t60M\tRG:Z:" << tumor_->id << "\tZH:Z:" << a << "1\tZR:Z:" << a << "1_R1\n"
       << "refN\t5126\t" << mapqRef << "\t60M\tRG:Z:" << normal_->id << "\tZH:Z:" << a << "0\tZR:Z:" << a << "0_R2\n"
       << "lowmq\t5131\t10\t60M\tRG:Z:" << tumor_->id << "\tZH:Z:" << a << "-1\tZR:Z:" << a << "-1_R3\n"
       << "alt\t5136\t" << mapqMate << "\t60M\tRG:Z:" << tumor_->id << "\tZH:Z:" << a << "1\tZR:Z:" << a << "1_R4\n"
       << "short\t5151\t37\t25M\tRG:Z:" << tumor_->id << "\tZH:Z:" << a << "-1\tZR:Z:" << a << "-1_R5\n";
  EXPECT_EQ(sam, want.str());
  EXPECT_GT(mapqAlt, 0);
}

TEST_F(TNnovoEvidence, CalcRegionBadInputs) {
  EvidenceEngine* e = make({{"area_info", tmp_ + "/ai.tsv"}, {"bam_output", tmp_ + "/hap.bam"}});
  startShard(0, 60000);
  const GenomeLoc R{5100, 5200, "w20"}, A{5140, 5160, "w20"}, H{5100, 5200, "w20"};
  // Every clip under 30 bases: nothing scored, no area row, records keep their MAPQ.
  RegionReads shorts;
  for (uint32_t at : {5120u, 5140u, 5160u}) shorts.add("s" + std::to_string(at), ref(at, 29), at, tumor_, 33);
  SomaticEventMap events;
  std::vector<Haplotype*> haps = haps_;
  e->calcRegion(R, A, H, refHap_, haps, shorts.list, events);
  EXPECT_EQ(e->status, (std::vector<int32_t>{0, 0, 0}));
  // A region without reads; then one under two haplotypes of equal bases
  // (identical likelihoods for every read) with a read of N.
  RegionReads none;
  e->calcRegion(R, A, H, refHap_, haps, none.list, events);
  Haplotype same;
  same.bases = hap0_.bases;
  same.len = hap0_.len;
  same.genomeLoc = hap0_.genomeLoc;
  same.cigar = hap0_.cigar;
  same.score = 5;
  std::vector<Haplotype*> equal{&hap0_, &same};
  RegionReads ns;
  ns.add("n1", std::string(40, 'N'), 5120, tumor_);
  ns.add("n2", ref(5130, 40), 5130, normal_);
  e->calcRegion(R, A, H, refHap_, equal, ns.list, events);
  ASSERT_EQ(e->likelihoods.size(), 4u);
  EXPECT_EQ(e->likelihoods[2], e->likelihoods[3]);
  EXPECT_EQ(e->hapIndexes[1], 0);  // the first of equal haplotypes
  // The read of N fits both haplotypes but aligns to neither: it stays, and goes to the BAM cut to its clip.
  EXPECT_EQ(e->status[0], CLIP_PASS_BASE_FILTER | CLIP_PASS_LIKELIHOOD);
  EXPECT_EQ(e->hapIndexes[0], -2);
  endShard();
  algo_->finish();
  // Only the last region has reads with a usable row: one row.
  const std::string rows = areaRows();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 1) << rows;
  const std::string sam = bamtest::run("samtools view " + tmp_ + "/hap.bam | cut -f 1,5");
  EXPECT_NE(sam.find("s5140\t33\n"), std::string::npos) << sam;
  EXPECT_NE(sam.find("n2\t0\n"), std::string::npos) << sam;
  EXPECT_EQ(bamtest::run("samtools view " + tmp_ + "/hap.bam | grep ^n1 | cut -f 5,6,12-"),
            "0\t40M\tRG:Z:TUMOR\tZH:Z:A5000_5300_H-1\tZR:Z:A5000_5300_H-1_R0\n");
}

TEST_F(TNnovoEvidence, FullDiskUnderTheAreaInfoPart) {
  EvidenceEngine* e = make({{"area_info", tmp_ + "/ai.tsv"}});
  startShard(0, 60000);
  e->redirectAreaInfo("/dev/full");
  RegionReads rr;
  rr.add("alt", snp(5120, 60), 5120, tumor_);
  SomaticEventMap events;
  std::vector<Haplotype*> haps = haps_;
  e->calcRegion({5100, 5200, "w20"}, {5140, 5160, "w20"}, {5100, 5200, "w20"}, refHap_, haps, rr.list, events);
  try {
    delete e->end();
    ADD_FAILURE() << "a row lost on a full disk went unnoticed";
  } catch (const RuntimeError& x) {
    EXPECT_NE(std::string(x.what()).find("T: Failed to close file " + tmp_ + "/ai_"), std::string::npos) << x.what();
    EXPECT_NE(std::string(x.what()).find("No space left on device"), std::string::npos) << x.what();
  }
}

// A shard's haplotype-BAM part is merged up to the first position a later
// shard's record can have. A later shard owns pieces from its start on, and
// a piece's records start in its window, at most kSomaticWindowPad before it.
TEST(TNnovoHapBam, LaterShardsStartAfterTheMergeBound) {
  for (uint32_t end : {1000u, 50000u, 1000000u})
    EXPECT_LE(somaticHapBamLaterStart(end), static_cast<int32_t>(end - kSomaticWindowPad)) << end;
  EXPECT_EQ(somaticHapBamLaterStart(500), 0);
}

TEST(TNnovoPoorReads, ThresholdByLength) {
  const double row[2] = {-9.0, -20.0};
  EXPECT_FALSE(wellModelled(row, 2, 100, 2.0));  // T = -8
  EXPECT_TRUE(wellModelled(row, 2, 200, 3.0));   // T = -12
  const double edge[2] = {-30.0, -8.0};
  EXPECT_TRUE(wellModelled(edge, 2, 100, 2.0));
  EXPECT_EQ(pairHmmChunkReads(1000, 1000, 3, true), 334u);
  EXPECT_EQ(1000 - 2 * pairHmmChunkReads(1000, 1000, 3, true), 332u);
  EXPECT_EQ(pairHmmChunkReads(1000, 400, 2, true), 0u);
  EXPECT_EQ(pairHmmChunkReads(0, 1000, 3, true), 0u);
}

}  // namespace
