// The Somavix small-variant caller from the scan to one region: the pieces a
// shard owns, given alleles by the Somavix rules, given-allele haplotypes,
// the assembler choice, and the engine's scan window, assembly and trimming
// on the committed somatic pair.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/assembly_result_set.h"
#include "algo/onco/somatic_region.h"
#include "algo/onco/tn_novo_test_util.h"
#include "algo/read_filter_chain.h"
#include "base/cigar_text.h"
#include "readdata/read/read_clip.h"

namespace {

using namespace tn_novo_test;

using Pieces = std::vector<std::pair<uint32_t, uint32_t>>;

// The pieces of [s, e) that the shard [start, end) of interval k owns.
Pieces owned(const std::vector<Contig>& intervals, int32_t k, uint32_t start, uint32_t end, uint32_t s, uint32_t e) {
  Shard shard;
  shard.contig = intervals[static_cast<size_t>(k)].name;
  shard.start = start;
  shard.end = end;
  shard.group = k;
  shard.interval = &intervals[static_cast<size_t>(k)];
  Pieces out;
  cutOwnedPieces(shard, s, e, [&](const char* contig, uint32_t a, uint32_t b) {
    EXPECT_STREQ(contig, shard.contig);
    out.emplace_back(a, b);
  });
  return out;
}

TEST(TNnovoPieces, CutInsideIntervalsAndOwnedByTheShardOfTheirStart) {
  const char* w20 = "w20";
  const std::vector<Contig> one = {{w20, 0, 60000}};
  // A 700-base region inside one interval: 300, 300, 100, in order.
  EXPECT_EQ(owned(one, 0, 0, 60000, 1000, 1700), (Pieces{{1000, 1300}, {1300, 1600}, {1600, 1700}}));
  // A region past the shard's end belongs to the next shard; one straddling
  // it is finished whole here.
  EXPECT_EQ(owned(one, 0, 0, 1500, 1000, 1700), (Pieces{{1000, 1300}, {1300, 1600}, {1600, 1700}}));
  EXPECT_EQ(owned(one, 0, 1500, 3000, 1000, 1700), Pieces{});
  // Two intervals with a gap: each part inside an interval, none in the gap,
  // each owned by the shard holding its own start.
  const std::vector<Contig> two = {{w20, 0, 1200}, {w20, 1250, 5000}};
  EXPECT_EQ(owned(two, 1, 1250, 5000, 1100, 1400), (Pieces{{1250, 1400}}));
  EXPECT_EQ(owned(two, 0, 0, 1200, 1100, 1400), (Pieces{{1100, 1200}}));
  EXPECT_EQ(owned(two, 1, 1250, 5000, 1000, 1400), (Pieces{{1250, 1400}}));
  EXPECT_EQ(owned(two, 1, 1300, 5000, 1100, 1400), Pieces{});
  EXPECT_EQ(owned(two, 1, 1250, 5000, 1210, 1240), Pieces{});
  // An interval on another contig before the current one is not looked at.
  const std::vector<Contig> contigs = {{"w19", 0, 5000}, {w20, 1000, 5000}};
  EXPECT_EQ(owned(contigs, 1, 1000, 5000, 900, 1100), (Pieces{{1000, 1100}}));
}

// "pos:REF>ALT" per entry, in map order ("pos:REF>" without ALT).
std::string entries(const SomaticEventMap& map) {
  std::string out;
  auto text = [](const Allele& a) { return a.length > 0 ? std::string(a.bases, static_cast<size_t>(a.length)) : ""; };
  for (const auto& [pos, list] : map)
    for (const LocusEvent& e : list) out += (out.empty() ? "" : " ") + std::to_string(pos) + ":" + text(e.ref) + ">" + text(e.alt);
  return out;
}

TEST(TNnovoGivenAlleles, SomavixEntries) {
  struct Row {
    const char* ref;
    const char* alt;
    const char* want;
  };
  const Row rows[] = {
      {"A", "<*:DEL>", "100:A>"},              // no usable alternate: the entry without ALT only
      {"CTT", "CT", "100:CT> 100:CT>C"},       // suffix first, no prefix left
      {"CTT", "CT,C", "100:CTT> 100:CTT>CT 100:CTT>C"},  // no per-alternate tail cut
      {"ACGT", "AGGT", "101:C> 101:C>G"},
      {"A", "*,g", "100:A> 100:A>g"},
      {"A", "A", ""},
  };
  for (const Row& r : rows) {
    SomaticEventMap map;
    addGivenRecord(100, r.ref, r.alt, 1000, map, kSomavixGivenRules);
    EXPECT_EQ(entries(map), r.want) << r.ref << " " << r.alt;
  }
}

TEST(TNnovoGivenAlleles, HaplotypesOfGivenAlleles) {
  const std::string bases = "ACGTTGCAACGTTGCAACGT";
  Haplotype ref;
  setReferenceHaplotype(ref, bases.data(), bases.size(), GenomeLoc{100, 120, "w20"});
  struct Row {
    int32_t pos;
    const char* ref;
    const char* alt;
    const char* bases;  // null: none made
    const char* cigar;
  };
  const Row rows[] = {
      {107, "A", "AGG", "ACGTTGCAGGACGTTGCAACGT", "8M2I12M"},  // (p - h0 + 1) M, 2 I, (h1 - p - 1) M
      {105, "GCA", "G", "ACGTTGACGTTGCAACGT", "6M2D12M"},
      {105, "G", "t", "ACGTTTCAACGTTGCAACGT", "20M"},
      {100, "A", "AC", "ACCGTTGCAACGTTGCAACGT", "1M1I19M"},
      {119, "T", "TAA", "ACGTTGCAACGTTGCAACGTAA", "20M2I"},
      {119, "TA", "T", nullptr, ""},  // past the haplotype
      {105, "G", "", nullptr, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.pos << " " << r.ref << ">" << r.alt);
    const Allele a{r.ref, static_cast<int32_t>(strlen(r.ref)), 0}, b{r.alt, static_cast<int32_t>(strlen(r.alt)), 0};
    const std::unique_ptr<Haplotype> h = givenAlleleHaplotype(ref, r.pos, a, b);
    if (r.bases == nullptr) {
      EXPECT_EQ(h, nullptr);
      continue;
    }
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(h->bases, h->len), r.bases);
    EXPECT_EQ(cigarToString(h->cigar), r.cigar);
    EXPECT_EQ(h->genomeLoc.start, 100);
    EXPECT_EQ(h->genomeLoc.stop, 120);
    EXPECT_FALSE(h->isRef);
  }
}

TEST(TNnovoAssemblerChoice, GivenAllelesForceReadThreading) {
  struct Row {
    int32_t mode;
    bool rt, mk, fgIfFew;
  };
  for (const Row& r : {Row{0, true, false, false}, Row{1, true, false, false}, Row{2, true, false, false},
                       Row{3, true, false, false}, Row{4, true, false, true}, Row{5, true, false, false},
                       Row{9, false, true, false}}) {
    for (int32_t depth : {10, 20000}) {
      const AssemblerChoice c = chooseAssemblers(r.mode, depth, 10000, true);
      EXPECT_EQ(c.readThreading, r.rt) << r.mode;
      EXPECT_EQ(c.multiKmer, r.mk) << r.mode;
      EXPECT_FALSE(c.featureGraph) << r.mode;
      EXPECT_EQ(c.featureGraphIfFew, r.fgIfFew) << r.mode;
    }
  }
}

// The engine with its region steps open to the tests.
class RegionEngine : public RErovivududaNovo::Engine {
 public:
  using RErovivududaNovo::Engine::Engine;
  using RErovivududaNovoBase::Engine::assembleRegion;
  using RErovivududaNovoBase::Engine::loadRegion;
  using RErovivududaNovoBase::Engine::trimRegion;
  const std::vector<char>& refBases() const { return refBases_; }
  double activityAt(uint32_t pos) const { return region_finder_.activityAt(pos); }
};

class TNnovoRegion : public TNnovoEngine {
 protected:
  // An engine over the shard [0, 60000) with dbgloc "*#4"; the reference and
  // clips of [xs, xe) loaded.
  RegionEngine* load(Options options, uint32_t xs, uint32_t xe) {
    ScopedEnv dbgloc("dbgloc", "*#4");
    options["tumor_sample"] = "TUMOR";
    options["normal_sample"] = "NORMAL";
    RegionEngine* e = engine<RegionEngine>(options);
    startShard(0, 60000);
    cache_->setContig("w20");
    cache_->moveWindow(xs, xe);
    X_ = GenomeLoc{static_cast<int32_t>(xs), static_cast<int32_t>(xe), "w20"};
    const int n = e->loadRegion(X_, reads_);
    EXPECT_EQ(n, static_cast<int>(xe - xs));
    EXPECT_GT(reads_.size(), 100u);
    bases_ = e->refBases();
    setReferenceHaplotype(refHap_, bases_.data(), bases_.size(), X_);
    collectReadClips(xs, xe, 15, reads_, clips_, 2);
    return e;
  }
  void TearDown() override {
    if (engine_ != nullptr) endShard();
    TNnovoEngine::TearDown();
  }
  // The assembly's debug text.
  std::string assemble(RegionEngine* e, int32_t depth, const SomaticEventMap& events = {}) {
    testing::internal::CaptureStderr();
    e->assembleRegion(X_, refHap_, clips_, result_, depth, events);
    return testing::internal::GetCapturedStderr();
  }
  GenomeLoc X_;
  std::list<Read*> reads_;
  std::vector<char> bases_;
  Haplotype refHap_;
  std::vector<ReadClip> clips_;
  AssemblyResultSet result_;
};

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The planted C>G at 5,478 (1-based) in X = [5341, 5615).
TEST_F(TNnovoRegion, ModeOneAboveTheResampleDepthRunsOnlyTheFeatureGraph) {
  RegionEngine* e = load({{"assemble_mode", "1"}}, 5340, 5615);
  const std::string deep = assemble(e, 12000);
  EXPECT_TRUE(has(deep, "doFeatureAssemble=t doHCAssemble=f")) << deep.substr(0, 300);
  EXPECT_TRUE(has(deep, "after fg assembler"));
  EXPECT_FALSE(has(deep, "after hc assembler"));
}

TEST_F(TNnovoRegion, ModeFourAddsTheFeatureGraphUnderTwoHaplotypes) {
  RegionEngine* e = load({{"assemble_mode", "4"}}, 5340, 5615);
  // Without clips read threading keeps the reference alone.
  clips_.clear();
  const std::string text = assemble(e, 50);
  EXPECT_TRUE(has(text, "doFeatureAssemble=f doHCAssemble=t"));
  EXPECT_TRUE(has(text, "after hc assembler, got 1 haplotypes"));
  EXPECT_TRUE(has(text, "after fg assembler"));
}

TEST_F(TNnovoRegion, ModeNineUsesTheMultiKmerAssemblerWithTheSmallestSize) {
  RegionEngine* e = load({{"assemble_mode", "9"}, {"kmer_sizes", "25,12"}}, 5340, 5615);
  const std::string text = assemble(e, 50);
  EXPECT_TRUE(has(text, "doFeatureAssemble=f doHCAssemble=t"));
  EXPECT_TRUE(has(text, "minKmerSize=12 ")) << text.substr(0, 300);
  bool carried = false;
  for (const Haplotype* h : result_.haplotypes) carried |= h->len == bases_.size() && h->bases[5477 - 5340] == 'G';
  EXPECT_TRUE(carried);
}

TEST_F(TNnovoRegion, ModeFiveAssemblesNothingAndTrimsToNothing) {
  RegionEngine* e = load({{"assemble_mode", "5"}}, 5340, 5615);
  const std::string text = assemble(e, 50);
  EXPECT_TRUE(has(text, "doFeatureAssemble=f doHCAssemble=f"));
  EXPECT_TRUE(result_.haplotypes.empty());
  const GenomeLoc R{5440, 5515, "w20"};
  GenomeLoc A, H;
  std::vector<Haplotype*> trimmed;
  e->trimRegion(R, result_, refHap_, A, H, trimmed);
  EXPECT_TRUE(trimmed.empty());
  EXPECT_EQ(A.start, R.start);
  EXPECT_EQ(A.stop, R.stop);
}

TEST_F(TNnovoRegion, GivenInsertionIsAssembledAndTrimmed) {
  RegionEngine* e = load({{"assemble_mode", "2"}}, 5340, 5615);
  // The reference base at 5,400 and it followed by GG.
  const std::string ref(1, bases_[5400 - 5340]), alt = ref + "GG";
  SomaticEventMap events;
  addGivenRecord(5400, ref.c_str(), alt.c_str(), 5615, events, kSomavixGivenRules);
  const std::string text = assemble(e, 50, events);
  EXPECT_TRUE(has(text, "doFeatureAssemble=f doHCAssemble=t"));
  EXPECT_FALSE(has(text, "after fg assembler"));
  const Haplotype* given = nullptr;
  for (const Haplotype* h : result_.haplotypes)
    if (h->len == bases_.size() + 2) given = h;
  ASSERT_NE(given, nullptr);
  // Assembled, so left-aligned: GG after the G at 5,400 sits after the A before it.
  EXPECT_EQ(cigarToString(given->cigar), "60M2I215M");
  const GenomeLoc R{5440, 5515, "w20"};
  GenomeLoc A, H;
  std::vector<Haplotype*> trimmed;
  e->trimRegion(R, result_, refHap_, A, H, trimmed);
  EXPECT_GE(trimmed.size(), 2u);
  EXPECT_LE(A.start, 5477);
  EXPECT_GE(A.stop, 5478);
  EXPECT_LE(H.start, A.start);
  EXPECT_GE(H.stop, A.stop);
  for (Haplotype* h : trimmed) delete h;
}

TEST_F(TNnovoEngine, ScanWindowPastTheContigEndUsesTheBasesThatExist) {
  RegionEngine* e = engine<RegionEngine>({{"tumor_sample", "TUMOR"}, {"normal_sample", "NORMAL"}});
  startShard(59000, 60000);
  e->detectActiveLoci(59900, 60100);
  EXPECT_EQ(e->locus_scan().locus_evidence().size(), 100u);
  EXPECT_EQ(e->refBases().size(), 100u);
  endShard();
}

TEST_F(TNnovoEngine, GivenRecordsPassingAddActivityInTargetOrNot) {
  // SNVs at 10,010 (PASS, past the first interval) and 20,001 (LowQual, inside the second).
  {
    std::ofstream vcf(tmp_ + "/g.vcf");
    vcf << "##fileformat=VCFv4.2\n##contig=<ID=w20,length=60000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
        << "w20\t10010\t.\tC\tA\t.\tPASS\t.\nw20\t20001\t.\tA\tC\t.\tLowQual\t.\n";
  }
  ASSERT_EQ(system(("bgzip -f " + tmp_ + "/g.vcf && tabix -f -p vcf " + tmp_ + "/g.vcf.gz").c_str()), 0);
  RegionEngine* e = engine<RegionEngine>({{"tumor_sample", "TUMOR"}, {"normal_sample", "NORMAL"},
                                          {"min_init_tumor_lod", "1e9"}, {"given", tmp_ + "/g.vcf.gz"}});
  const std::vector<Contig> intervals = {{"w20", 0, 10000}, {"w20", 15000, 60000}};
  walker_.shard.interval = &intervals[0];
  startShard(0, 10000);
  cache_->setContig("w20");
  cache_->moveWindow(9000, 10100);
  e->detectActiveLoci(9900, 10100);
  EXPECT_GT(e->activityAt(10009), 0.02);
  endShard();
  walker_.shard.interval = &intervals[1];
  walker_.shard.group = 1;
  startShard(15000, 60000);
  cache_->moveWindow(19000, 20100);
  e->detectActiveLoci(19900, 20100);
  EXPECT_EQ(e->activityAt(20000), 0.0);
  endShard();
  walker_.shard.interval = nullptr;
  walker_.shard.group = 0;
}

}  // namespace
