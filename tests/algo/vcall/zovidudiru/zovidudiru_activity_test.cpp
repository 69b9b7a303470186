// Activity and reference confidence of synthetic pileups, through a real
// engine of the caller built over the germline fixture (one sample, s1).
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/zovidudiru/zovidudiru.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/fa_handle.h"
#include "readdata/read/read_clip.h"
#include "readdata/read_cache.h"
#include "test_paths.h"
#include "tests/algo/algo_build_util.h"
#include "tests/readdata/read/read_test_util.h"
#include "tests/readdata/scratch_dir.h"

namespace {

// The fixture supplies the BAM and FASTA an engine is built over, while the bases of the synthetic
// reads come from ref_, which SetUp computes.
const std::string kData = std::string(QV_TESTS_DIR) + "/e2e/data/germline";
constexpr uint32_t kStart = 100, kLength = 100;  // the span [100, 200)

// The engine with its reference window settable, for reference confidence.
struct ProbeEngine : Zovidudiru::Engine {
  using Zovidudiru::Engine::Engine;
  // The end is start plus the number of bases, so the window is half-open. The one caller passes 0
  // with the whole of ref_, which makes an index into the window equal to a reference position.
  void setWindow(int32_t start, const std::string& bases) {
    refStart_ = start;
    refBases_.assign(bases.begin(), bases.end());
    refEnd_ = start + static_cast<int32_t>(bases.size());
  }
};

// count reads at pos with the CIGAR, the reference bases where M says so
// (subs: reference position -> base, '*' any other than the reference's),
// 'T' for inserted bases.
struct ReadSet {
  int count;
  uint32_t pos;
  const char* cigar;
  // Keys are looked up while an M operation is walked, so a key outside the M bases of the CIGAR
  // has no effect.
  std::map<uint32_t, char> subs = {};
  uint32_t flag = 0;
  // A negative value means no mate: makeReads then also passes -1 as the mate's reference index,
  // and 0 otherwise.
  int32_t mpos = -1;
  int32_t isize = 0;
  int qual = 35;
};

// Owns what an engine needs to run outside the caller's normal flow. SetUp prepares the context
// and ref_ once per test; engine() and makeReads() are then called for each case and replace the
// previous engine and reads. Reads index ref_ directly, so a CIGAR must end within its 400 bases.
class ZovidudiruPileup : public testing::Test {
 protected:
  void SetUp() override {
    input_.reset(openReadInput(kData + "/sim.bam", nullptr, true));
    cache_ = std::make_unique<ReadCache>(std::vector<BAMHandle*>{input_.get()});
    ctx_.readCache = cache_.get();
    ctx_.reference = &reference_;
    ctx_.tempDir = dir_.file("");
    // A computed sequence of 400 bases, 200 more than the end of the span. The i / 3 term shifts
    // the pattern as it goes: the first four indices are 0, 7, 4 and 2, giving AATG.
    for (uint32_t i = 0; i < kStart + kLength + 200; ++i) ref_ += "ACGTTGCAAC"[(i * 7 + i / 3) % 10];
    // Ties the synthetic reads to sample 0, the row that RefConfidenceCases later asks for.
    rg_.sampleIndex = 0;
  }
  // Runs before the members are destroyed, so algo_ is still there to take its engine back.
  void TearDown() override {
    if (engine_ != nullptr) algo_->destroyEngine(engine_);
  }
  // Builds the argument list as name, options, output path, and returns an engine valid until the
  // next call. The old engine goes back to the algorithm that owned it before that algorithm is
  // replaced.
  ProbeEngine& engine(std::vector<std::string> options) {
    if (engine_ != nullptr) algo_->destroyEngine(engine_);
    // Cleared before anything below can throw; otherwise TearDown would destroy the same engine a
    // second time.
    engine_ = nullptr;
    options.insert(options.begin(), "Zovidudiru");
    options.push_back(dir_.file("out.vcf.gz"));
    // Keeps messages of building and initialising out of the test log. The captured text is
    // dropped.
    testing::internal::CaptureStderr();
    // The old instance is released first because both use the same output path.
    algo_.reset();
    algo_ = buildAlgo(&ctx_, std::move(options));
    algo_->init();  // the engines' part writers come from the output
    testing::internal::GetCapturedStderr();
    // The cast is unchecked and relies on the first option, "Zovidudiru", having selected this
    // class.
    engine_ = new ProbeEngine(&ctx_, static_cast<Zovidudiru*>(algo_.get()));
    return *engine_;
  }
  // Walks each CIGAR once to derive the bases and the reference end, then builds count records
  // that differ in name alone. For 20M2D30M at 110 this gives 50 bases and an end of 162.
  void makeReads(const std::vector<ReadSet>& sets) {
    reads_.clear();
    pointers_.clear();
    for (const ReadSet& s : sets) {
      std::string bases;
      uint32_t at = s.pos;
      for (uint32_t w : parseCigarText(s.cigar)) {
        // BAM packing: the operation is in the low four bits and the length above them, so 20M is
        // 320 and 2D is 34.
        const uint32_t op = w & 0xf, n = w >> 4;
        for (uint32_t k = 0; k < n; ++k) {
          if (op == kCigarM) {
            auto it = s.subs.find(at);
            char b = it != s.subs.end() ? it->second : ref_[at];
            // Picks C where the reference has A and A elsewhere, so the base is a mismatch
            // whatever the reference holds.
            if (b == '*') b = ref_[at] == 'A' ? 'C' : 'A';
            bases += b;
          } else if (op != kCigarD) {
            bases += 'T';
          }
          // Insertions and soft clips leave the reference position alone. After the loop, at is
          // therefore the exclusive end passed to bam1_build.
          if (op == kCigarM || op == kCigarD) ++at;
        }
      }
      std::vector<uint32_t> cigar = parseCigarText(s.cigar);
      std::vector<uint8_t> quals(bases.size(), static_cast<uint8_t>(s.qual));
      for (int i = 0; i < s.count; ++i) {
        const std::string name = "r" + std::to_string(reads_.size());
        RecordPtr rec(newBamRecord());
        if (bam1_build(rec.get(), name.c_str(), static_cast<int>(name.size()), s.flag, 0, static_cast<int32_t>(s.pos),
                       static_cast<int32_t>(at), 60, static_cast<int>(cigar.size()), cigar.data(), s.mpos < 0 ? -1 : 0,
                       s.mpos, s.isize, static_cast<int>(bases.size()), bases.data(), quals.data(), 0, nullptr) != 0)
          std::abort();
        reads_.push_back(std::make_unique<BAMRead>(rec.get(), &rg_, false));
        // The list holds bare pointers into reads_. They survive growth of the vector because each
        // read is a separate heap object.
        pointers_.push_back(reads_.back().get());
      }
    }
  }
  std::string spanRef() const { return ref_.substr(kStart, kLength); }

  // Members are destroyed in reverse order, so the algorithm goes before the context, cache and
  // input it was built on, and the scratch directory goes last.
  ScratchDir dir_;
  FAHandle reference_{(kData + "/ref.fa").c_str()};
  std::unique_ptr<BAMHandle> input_;
  std::unique_ptr<ReadCache> cache_;
  AlgoContext ctx_;
  std::unique_ptr<Algo> algo_;
  // Not a smart pointer because it has to be released through destroyEngine of the algorithm that
  // it was made for.
  ProbeEngine* engine_ = nullptr;
  std::string ref_;
  // Each read is constructed with the address of this record, so it is declared before reads_ and
  // outlives them.
  ReadGroupRecord rg_;
  std::vector<std::unique_ptr<BAMRead>> reads_;
  std::list<Read*> pointers_;
};

TEST_F(ZovidudiruPileup, ActivityCases) {
  struct Expect {
    uint32_t pos;
    int depth;
    // Both bounds are inclusive, so 0, 0 asks for exactly zero. A negative range means no call: a
    // QUAL of 3.99 is expected as -3.99 to -3.98.
    double minActivity, maxActivity;
    int band = 0;
  };
  // Depth includes reads that have a deletion at the position: 20M2D30M at 110 deletes 130 and
  // 131, yet the depth there stays 40. The fragment cases cut a read at the fragment's end. A
  // forward read at 100 with insert 60 counts up to 159, and a reverse read ending at 200 with
  // insert -70 counts from 130.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<ReadSet> reads;
    std::vector<Expect> expect;
  } cases[] = {
      {"matching bases only, depth 40", {}, {{40, 110, "50M"}}, {{130, 40, 0, 0}, {105, 0, 0, 0}, {159, 40, 0, 0}}},
      {"heterozygous SNP", {}, {{20, 110, "50M"}, {20, 110, "50M", {{130, '*'}}}},
       {{130, 40, 0.9, 1}, {129, 40, 0, 0}, {131, 40, 0, 0}}},
      {"deletion", {}, {{20, 110, "20M2D30M"}, {20, 110, "52M"}}, {{130, 40, 0.9, 1}, {131, 40, 0.9, 1}}},
      {"deletion, min_base_qual 30", {"--min_base_qual", "30"}, {{20, 110, "20M2D30M"}, {20, 110, "52M"}},
       {{130, 40, 0, 0}, {131, 40, 0, 0}, {129, 40, 0.9, 1}}},  // the block edges still count
      {"base quality at the minimum", {}, {{20, 110, "50M"}, {20, 110, "50M", {{130, '*'}}, 0, -1, 0, 10}},
       {{130, 40, 0, 0}}},
      {"soft clips: band of their mean length", {}, {{20, 110, "50M"}, {20, 110, "8S42M"}},
       {{110, 40, 0.9, 1, 8}, {111, 40, 0, 0}}},
      {"forward read of a 60-base fragment", {}, {{1, 100, "100M", {}, 0x21, 140, 60}},
       {{159, 1, 0, 0}, {160, 0, 0, 0}}},
      {"150-base insert: no cut", {}, {{1, 100, "100M", {}, 0x21, 150, 150}}, {{199, 1, 0, 0}}},
      {"reverse read of a 70-base fragment", {}, {{1, 100, "100M", {}, 0x11, 130, -70}},
       {{129, 0, 0, 0}, {130, 1, 0, 0}}},
      // QUAL 3.99: below the activity's call confidence of 4, a call with the
      // confidences of gvcf mode (0).
      {"QUAL under 4: no call", {}, {{1, 110, "50M", {}, 0, -1, 0, 30}, {1, 110, "50M", {{130, '*'}}, 0, -1, 0, 31}},
       {{130, 2, -3.99, -3.98}}},
      {"QUAL under 4 in gvcf mode: called", {"--emit_mode", "gvcf"},
       {{1, 110, "50M", {}, 0, -1, 0, 30}, {1, 110, "50M", {{130, '*'}}, 0, -1, 0, 31}}, {{130, 2, 0.6, 0.61}}},
      {"one mismatch among 30: no call, minus the reference QUAL", {},
       {{30, 110, "50M"}, {1, 110, "50M", {{130, '*'}}, 0, -1, 0, 20}}, {{130, 31, -1e9, -4}}},
  };
  for (const Case& c : cases) {
    ProbeEngine& e = engine(c.options);
    makeReads(c.reads);
    const std::string ref = spanRef();
    e.prepareLikelihoodBuffers(static_cast<int>(kLength), 2);
    // Offset 0 of this buffer is position 100. It is cut from the same ref_ as the reads, so an
    // unsubstituted M base matches.
    e.spanReference().assign(ref.begin(), ref.end());
    e.pileupReads(kStart, kStart + kLength, pointers_);
    std::vector<double> activity(kLength);
    std::vector<int32_t> band(kLength);
    e.computeActivity(kStart, kStart + kLength, activity.data(), band.data());
    for (const Expect& x : c.expect) {
      // Unsigned subtraction: positions in the table must lie in [100, 200), or the index wraps or
      // runs past the buffers.
      const size_t i = x.pos - kStart;
      EXPECT_EQ(e.depthWords()[i], x.depth) << c.name << " at " << x.pos;
      EXPECT_GE(activity[i], x.minActivity) << c.name << " at " << x.pos;
      EXPECT_LE(activity[i], x.maxActivity) << c.name << " at " << x.pos;
      EXPECT_EQ(band[i], x.band) << c.name << " at " << x.pos;
    }
  }
}

TEST_F(ZovidudiruPileup, RefConfidenceCases) {
  struct Expect {
    uint32_t pos;
    int depth;
    bool nonRef;  // the row says the read base differs from the reference
  };
  // The CIGARs place their events at fixed positions. In 20M2I28M the bases on both sides of the
  // insertion, 129 and 130, count against the reference. In 20M2D28M so do the deleted 130 and 131
  // and their neighbours 129 and 132.
  struct Case {
    const char* name;
    std::vector<ReadSet> reads;
    std::vector<Expect> expect;
  } cases[] = {
      {"matching read", {{1, 110, "50M"}}, {{110, 1, false}, {130, 1, false}, {159, 1, false}}},
      {"mismatch", {{1, 110, "50M", {{130, '*'}}}}, {{130, 1, true}, {131, 1, false}}},
      {"bases next to an insertion", {{1, 110, "20M2I28M"}}, {{128, 1, false}, {129, 1, true}, {130, 1, true},
                                                              {131, 1, false}}},
      {"deletion", {{1, 110, "20M2D28M"}}, {{129, 1, true}, {130, 1, true}, {131, 1, true}, {132, 1, true},
                                              {133, 1, false}}},
      {"a clip of 9 bases adds nothing", {{1, 110, "9M"}}, {{110, 0, false}, {118, 0, false}}},
      {"a clip of 10 bases counts", {{1, 110, "10M"}}, {{110, 1, false}, {119, 1, false}}},
  };
  // Diploid rows take their own loop; the other ploidies share one.
  for (const int ploidy : {1, 2, 3})
    for (const Case& c : cases) {
      // The ploidy given here must agree with the one passed to prepareLikelihoodBuffers, and
      // row[ploidy] is read below on that basis.
      ProbeEngine& e = engine({"--emit_mode", "gvcf", "--ploidy", std::to_string(ploidy)});
      makeReads(c.reads);
      e.setWindow(0, ref_);
      std::vector<ReadClip> clips;
      // Here reads reach the engine as clips instead of a pileup list. Clips refer to the reads,
      // which must stay alive until the confidences are computed.
      collectReadClips(kStart, kStart + kLength, 10, pointers_, clips, 2);
      e.prepareLikelihoodBuffers(static_cast<int>(kLength), ploidy);
      e.computeRefConfidence(kStart, kStart + kLength, kStart, kStart + kLength, clips, 6, 10);
      for (const Expect& x : c.expect) {
        const int i = static_cast<int>(x.pos - kStart);
        EXPECT_EQ(e.depthWords()[static_cast<size_t>(i)], x.depth)
            << c.name << " at " << x.pos << ", ploidy " << ploidy;
        const double* row = e.likelihoodRow(0, i);
        // Without a covering read there is no evidence to order the entries, so the depth alone is
        // checked.
        if (x.depth > 0) {
          // The first entry stands for reference copies only and the last for none. The first
          // being lower means the read speaks against the reference.
          EXPECT_EQ(row[0] < row[ploidy], x.nonRef) << c.name << " at " << x.pos << ", ploidy " << ploidy;
        }
      }
    }
}

}  // namespace
