// RErovivududa's region evidence: which clips the pair-HMM scores, per
// sample, and the marks the excluded ones keep through scoring; the matrix
// of fixture clips on the pool against a direct call; calcRegion on regions
// that give the steps nothing to work with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "algo/onco/rerovivududa/rerovivududa_test_util.h"
#include "algo/onco/scan_reads.h"
#include "algo/vcall/hap_bam_writer.h"
#include "algo/vcall/phmm/pair_hmm.h"
#include "algo/vcall/read_clip_hmm_reads.h"
#include "base/coop/thread_coop.h"
#include "readdata/bamimpl/bam_test_util.h"
#include "readdata/read/read_clip.h"
#include "readdata/sam_header.h"

namespace {

using namespace rerovivududa_test;
using scan_test::ScanReads;

// A NaN never compares equal to itself, so the marks are compared by their bit pattern; memcpy is
// the way to read it without breaking the aliasing rules.
uint64_t bits(double v) {
  uint64_t b = 0;
  memcpy(&b, &v, sizeof b);
  return b;
}

TEST_F(RErovivududaEngineTest, FilterReadsPerSample) {
  RErovivududa::Engine* e = engine(with({"--min_map_qual", "20"}));
  std::string ref(200, 'A');
  ScanReads r(ref, 0);
  // The filter tells tumor from normal by sample index, so the made-up read groups have to take
  // over the engine's own numbers.
  r.tumor.sampleIndex = e->tumor_sample_index();
  r.normal.sampleIndex = e->normal_sample_index();
  // Both samples need at least 30 bases. The MAPQ limit of 20 and the bad-mate mark exclude tumor
  // reads only: a normal read passes with MAPQ 0 or a bad mate.
  struct Row {
    const char* what;
    bool tumor;
    const char* cigar;
    uint8_t mapq;
    bool badmate;
    bool scored;
  } rows[] = {
      {"tumor 30 bases", true, "30M", 60, false, true},
      {"tumor 29 bases", true, "29M", 60, false, false},
      {"normal 29 bases", false, "29M", 60, false, false},
      {"normal 30 bases", false, "30M", 60, false, true},
      {"tumor MAPQ 19", true, "50M", 19, false, false},
      {"tumor MAPQ 20", true, "50M", 20, false, true},
      {"normal MAPQ 0", false, "50M", 0, false, true},
      {"tumor badmate", true, "50M", 60, true, false},
      {"normal badmate", false, "50M", 60, true, true},
  };
  std::vector<ReadClip> clips;
  for (const Row& row : rows) {
    Read& read = r.add(row.tumor, 10, row.cigar, 0, 'G', 30, row.mapq);
    // The lowest bit of extraFlags is the bad-mate mark that the filter looks at.
    if (row.badmate) read.extraFlags |= 1;
    ReadClip c{};
    c.read = &read;
    c.queryStart = 0;
    c.queryEnd = read.seqLen;
    c.refStart = read.pos;
    c.refEnd = read.end;
    clips.push_back(c);
  }
  const char hap[] = "AAAA";
  // Three alleles make each likelihood row three values wide, so the test can tell the first cell
  // of an excluded row from the others.
  const std::vector<Allele> views(3, Allele{hap, 4});
  std::vector<int32_t> status(clips.size(), 0);
  std::vector<double> lik(clips.size() * 3, 0.0);
  e->filterReads(views, clips, status, lik);
  for (size_t i = 0; i < clips.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    EXPECT_EQ((status[i] & CLIP_PASS_BASE_FILTER) != 0, rows[i].scored);
    if (rows[i].scored) {
      // Nothing is scored here, so the row of a clip that passes is still as the test filled it.
      EXPECT_EQ(lik[i * 3], 0.0);
    } else {
      // An excluded clip is marked by a quiet NaN with the sign bit set, in the first cell of its
      // row only. The rest stays 0.
      EXPECT_EQ(bits(lik[i * 3]), 0xfff8000000000000ull);
      EXPECT_EQ(lik[i * 3 + 1], 0.0);
      EXPECT_EQ(lik[i * 3 + 2], 0.0);
    }
  }
}

// The engine with calcRegion open; call_region records what it gets.
class EvidenceEngine : public RErovivududa::Engine {
 public:
  using RErovivududa::Engine::calcRegion;
  using RErovivududa::Engine::Engine;

  int calls = 0;
  std::vector<int32_t> status;
  std::vector<int> hapIndexes;  // of the realigned clips, -2 for a read kept

 protected:
  // Stands in for the calling step, so calcRegion runs its evidence steps in full but no variant
  // is called. The status is copied because the caller's vector is only lent for the call.
  void call_region(const GenomeLoc&, const Haplotype&, std::list<Read*>&, std::vector<ReadClip>& realigned,
                   const std::vector<Allele>&, int32_t, const std::vector<int>&, std::vector<double>&,
                   HaplotypeEventMap&, std::vector<int32_t>& clipstatus, int32_t&) override {
    ++calls;
    status = clipstatus;
    hapIndexes.clear();
    for (const ReadClip& c : realigned) {
      // A clip that was aligned to a haplotype now points to a RealignedRead, while one left alone
      // still has its original read; the cast tells them apart.
      auto* rr = dynamic_cast<RealignedRead*>(c.read);
      hapIndexes.push_back(rr != nullptr ? rr->hapIndex : -2);
    }
  }
};

// The committed pair's w20 with a reference and a SNP haplotype over H.
class RErovivududaEvidence : public RErovivududaEngineTest {
 protected:
  // Call once per test: views_ is appended to, not reset. The pair has to be open and the
  // algorithm initialised before the context is copied, and the engine gets the address of that
  // copy, which is why both are members.
  EvidenceEngine* make(const Args& args, const GenomeLoc& H) {
    openPair();
    build(args)->init();
    walker_ = ctx_;
    contig_ = {"w20", 0, 60000};
    walker_.currentContig = &contig_;
    auto* e = new EvidenceEngine(&walker_, algo_.get());
    engine_.reset(e);
    // Sized once and for all here: the haplotypes and views keep raw pointers into window_ and
    // snp_, so neither may be resized afterwards.
    window_.resize(static_cast<size_t>(H.stop - H.start));
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(reference_->getSequence("w20", H.start, H.stop, window_.data()), static_cast<int>(window_.size()));
    setReferenceHaplotype(refHap_, window_.data(), window_.size(), H);
    snp_.assign(window_.begin(), window_.end());
    const size_t mid = snp_.size() / 2;
    // Changes the middle base to C if it is A and to A otherwise, so the two haplotypes always
    // differ at exactly this offset.
    snp_[mid] = snp_[mid] == 'A' ? 'C' : 'A';
    for (auto [h, b] : {std::pair<Haplotype*, const char*>{&hap0_, window_.data()}, {&hap1_, snp_.data()}}) {
      h->bases = b;
      h->len = window_.size();
      h->genomeLoc = H;
      h->cigar = Cigar(std::to_string(window_.size()) + "M");
    }
    hap0_.isRef = true;
    hap0_.score = 1;
    hap1_.score = 2;
    haps_ = {&hap0_, &hap1_};
    // Comes after bases, length and isRef are set, since the views copy these values.
    for (const Haplotype* h : haps_) views_.push_back(Allele{h->bases, static_cast<int32_t>(h->len), h->isRef ? 1 : 0});
    return e;
  }

  std::vector<char> window_;
  std::string snp_;
  Haplotype refHap_, hap0_, hap1_;
  std::vector<Haplotype*> haps_;
  std::vector<Allele> views_;
};

TEST_F(RErovivududaEvidence, MatrixOfFixtureClipsOnThePoolEqualsADirectCall) {
  const GenomeLoc H{49800, 50100, "w20"};
  EvidenceEngine* e = make(with({"--min_map_qual", "20"}), H);
  // The first 200 clips of the pair's reads over H.
  cache_->setContig("w20");
  // Loads 1000 bases more on both sides of H before the reads are fetched. The contig has to be
  // set first.
  cache_->moveWindow(H.start - 1000, H.stop + 1000);
  std::list<Read*> reads;
  cache_->getReads(H.start, H.stop, 0, reads);
  std::vector<ReadClip> clips;
  collectReadClips(H.start, H.stop, 10, reads, clips, 2);
  ASSERT_GE(clips.size(), 200u);
  clips.resize(200);
  // The direct call on the rows filterReads leaves in.
  std::vector<int32_t> filtered(200, 0);
  std::vector<double> direct(400, 0.0);
  e->filterReads(views_, clips, filtered, direct);
  // Status 0 means excluded. The comparison below needs both kinds of rows, so neither group may
  // be empty.
  const size_t excluded = static_cast<size_t>(std::count(filtered.begin(), filtered.end(), 0));
  ASSERT_GT(excluded, 0u);
  ASSERT_LT(excluded, 200u);
  std::vector<PairHMMAllele> alleles;
  for (const Allele& a : views_) alleles.push_back(PairHMMAllele{a.bases, a.length, a.isRef});
  computeReadLikelihoods(algo_->pair_hmm(), ReadClipHmmReads(clips), alleles, direct.data(), 0, 200, 0);

  // Every spawn adds a worker with nothing to do, which makes one pool of one worker and another
  // of three.
  thread_coop one, three;
  one.spawn([] {});
  for (int i = 0; i < 3; ++i) three.spawn([] {});
  for (thread_coop* pool : {static_cast<thread_coop*>(nullptr), &one, &three}) {
    walker_.pool = pool;
    // With 200 clips, 7 leaves an uneven last chunk and 1000 is larger than the whole matrix; 0 is
    // tried as well.
    for (int32_t chunk : {0, 1, 7, 1000}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      e->phmm_chunk_size = chunk;
      std::vector<int32_t> status;
      std::vector<double> lik;
      e->pairhmm(GenomeLoc{49940, 49960, "w20"}, views_, clips, 0, status, lik);
      ASSERT_EQ(lik.size(), 400u);
      EXPECT_EQ(status, filtered);
      for (size_t i = 0; i < 200; ++i) {
        if (status[i] == 0) {
          EXPECT_EQ(bits(lik[i * 2]), 0xfff8000000000000ull) << i;
          EXPECT_EQ(lik[i * 2 + 1], 0.0) << "excluded row " << i << " touched";
        } else {
          // Compared byte by byte: how the rows are cut into chunks and shared among workers may
          // not change even the last bit.
          EXPECT_EQ(std::memcmp(&lik[i * 2], &direct[i * 2], 2 * sizeof(double)), 0) << "read " << i;
        }
      }
    }
  }
  // 5,000 reads on a pool of one worker: chunks, no deadlock.
  const std::string ref(window_.begin(), window_.end());
  ScanReads deep(ref, static_cast<uint32_t>(H.start));
  deep.tumor.sampleIndex = e->tumor_sample_index();
  std::vector<ReadClip> many;
  for (int i = 0; i < 5000; ++i) {
    // The starts cycle through 60 positions, and 35 bases keep every read above the 30-base limit.
    Read& read = deep.add(true, static_cast<uint32_t>(H.start + 100 + i % 60), "35M");
    many.push_back(ReadClip{});
    many.back().read = &read;
    many.back().queryEnd = 35;
    many.back().refStart = read.pos;
    many.back().refEnd = read.end;
  }
  walker_.pool = &one;
  e->phmm_chunk_size = 1000;
  std::vector<int32_t> status;
  std::vector<double> lik;
  e->pairhmm(GenomeLoc{49940, 49960, "w20"}, views_, many, 0, status, lik);
  EXPECT_EQ(std::count(status.begin(), status.end(), CLIP_PASS_BASE_FILTER), 5000);
  // Read 4999 starts at offset 100 + 4999 % 60 = 119 and ends before 154, so it covers the changed
  // base at offset 150 and has to prefer the reference.
  EXPECT_GT(lik[4999 * 2], lik[4999 * 2 + 1]);
  // The pools are local while walker_ lives on in the fixture, so the pointer is cleared before
  // they go.
  walker_.pool = nullptr;
  one.join();
  three.join();
}

TEST_F(RErovivududaEvidence, CalcRegionWithNothingToScore) {
  const GenomeLoc H{0, 300, "w20"}, A{0, 100, "w20"};
  EvidenceEngine* e = make(with({"--min_map_qual", "20", "--area_info", tmp_ + "/ai.tsv", "--bam_output",
                                 tmp_ + "/hap.bam"}),
                           H);
  startShard(0, 60000);
  const std::string ref(window_.begin(), window_.end());
  ScanReads r(ref, 0);
  r.tumor.sampleIndex = e->tumor_sample_index();
  r.normal.sampleIndex = e->normal_sample_index();
  // Hands the collected reads to one region and empties the list, so the second run does not see
  // the first batch again. The haplotype list is copied because calcRegion takes it by reference.
  auto run = [&](const std::vector<Haplotype*>& haps) {
    std::list<Read*> reads(r.list.begin(), r.list.end());
    r.list.clear();
    HaplotypeEventMap events;
    std::vector<Haplotype*> list = haps;
    e->calcRegion(H, A, H, refHap_, list, reads, events);
  };
  // Tumor reads under MAPQ 20 and clips under 30 bases: nothing scored, nothing realigned.
  r.add(true, 40, "60M", 0, 'G', 30, 5);
  r.add(false, 100, "29M");
  r.add(true, 150, "29M");
  run(haps_);
  EXPECT_EQ(e->status, (std::vector<int32_t>{0, 0, 0}));
  // The calling step is still reached with nothing scored, and all three clips keep their original
  // reads.
  EXPECT_EQ(e->hapIndexes, (std::vector<int>{-2, -2, -2}));
  // Reads within two bases of the contig start, under two haplotypes of one
  // sequence (identical likelihoods: the first takes the read), and one read
  // of N (scored, aligned nowhere: it keeps its read).
  Haplotype same;
  same.bases = hap0_.bases;
  same.len = hap0_.len;
  same.genomeLoc = hap0_.genomeLoc;
  same.cigar = hap0_.cigar;
  r.add(true, 0, "60M");
  r.add(false, 2, "50M");
  Read& n = r.add(true, 120, "40M");
  // Overwrites the bases only, so the read still passes on length and MAPQ but matches no
  // haplotype.
  std::fill(n.seq, n.seq + n.seqLen, 'N');
  run({&hap0_, &same});
  EXPECT_EQ(e->calls, 2);
  EXPECT_EQ(e->status, (std::vector<int32_t>{3, 3, 3}));
  EXPECT_EQ(e->hapIndexes, (std::vector<int>{0, 0, -2}));
  // The region's output is merged and finished before the files are read; until then they need not
  // be complete.
  algo_->merge(walker_.shard, e->end());
  algo_->finish();
  // One area row (the region with counted reads); records with valid CIGARs;
  // reads of one-sequence haplotypes get MAPQ 0 (no gap between the two).
  std::string rows = bamtest::run("tail -n +2 " + tmp_ + "/ai.tsv | cut -f 1-4");
  // Coordinates are written from 1, so the active range 0 to 100 becomes 1 to 100, with the three
  // counted clips of the second run.
  EXPECT_EQ(rows, "w20\t1\t100\t3\n");
  // Leaves position, MAPQ and CIGAR of each real read, sorted by position. The three reads of the
  // first run keep their MAPQ of 5, 60 and 60, while the N read at 121 also ends up with 0.
  const std::string records = "samtools view " + tmp_ + "/hap.bam | grep -v ^HAPLOTYPE | cut -f 4,5,6 | sort -n";
  EXPECT_EQ(bamtest::run(records + " | tr '\\t\\n' '  '"),
            "1 0 60M 3 0 50M 41 5 60M 101 60 29M 121 0 40M 151 60 29M ");
}

}  // namespace
