// The Somavix small-variant caller from the scan to one region: the pieces a
// shard owns, given alleles by the Somavix rules, given-allele haplotypes,
// the assembler choice, the engine's scan window, assembly and trimming on
// the committed somatic pair, and call_region on hand-made regions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/assembly_result_set.h"
#include "algo/onco/core/somatic_area_info.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "algo/onco/core/somatic_region.h"
#include "algo/onco/somavix/somavix_test_util.h"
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

namespace {

// One INFO or FORMAT value of a VCF line: "KEY=" in INFO, else the tumor
// (sample 0) or normal (1) column's value of KEY.
std::string value(const std::string& line, const std::string& key, int sample = -1) {
  std::vector<std::string> cols;
  for (size_t at = 0;;) {
    const size_t tab = line.find_first_of("\t\n", at);
    cols.push_back(line.substr(at, tab - at));
    if (tab == std::string::npos || line[tab] == '\n') break;
    at = tab + 1;
  }
  if (sample < 0) {
    for (size_t at = 0; at < cols[7].size();) {
      size_t semi = cols[7].find(';', at);
      if (semi == std::string::npos) semi = cols[7].size();
      const std::string item = cols[7].substr(at, semi - at);
      if (item == key) return "";
      if (item.rfind(key + "=", 0) == 0) return item.substr(key.size() + 1);
      at = semi + 1;
    }
    return "absent";
  }
  if (cols.size() <= 9 + static_cast<size_t>(sample)) return "absent";
  std::vector<std::string> keys, vals;
  std::stringstream k(cols[8]), v(cols[9 + sample]);
  for (std::string x; std::getline(k, x, ':');) keys.push_back(x);
  for (std::string x; std::getline(v, x, ':');) vals.push_back(x);
  for (size_t i = 0; i < keys.size() && i < vals.size(); ++i)
    if (keys[i] == key) return vals[i];
  return "absent";
}

// The engine with call_region open, keeping what reaches the call builder
// and the records it writes.
class CallEngine : public RErovivududaNovo::Engine {
 public:
  using RErovivududaNovo::Engine::Engine;
  using RErovivududaNovo::Engine::call_region;
  using RErovivududaNovoBase::Engine::loadRegion;
  const std::vector<char>& refBases() const { return refBases_; }

  struct Call {
    int32_t pos;
    int alt, numPass;
    int32_t altCount;
  };
  std::vector<Call> calls;
  std::vector<std::string> lines;  // "POS REF>ALT FILTER PID PGT" (tumor)

  void writeRecord(VCFRecord& r) override {
    std::string text = std::to_string(r.pos + 1) + " " + std::string(r.ref.bases, static_cast<size_t>(r.ref.length)) +
                       ">" + std::string(r.alt[0].bases, static_cast<size_t>(r.alt[0].length)) + " ";
    for (const std::string& f : r.filter) text += f + (f == *r.filter.rbegin() ? "" : ";");
    const auto t = r.format.find("TUMOR");
    if (t != r.format.end() && t->second.count("PID") != 0)
      text += " " + t->second.at("PID")[0] + " " + t->second.at("PGT")[0];
    lines.push_back(text);
    records.emplace_back();
    // The normal column only when the record has values for it.
    r.appendText(records.back(), r.format.count("NORMAL") != 0 ? std::vector<std::string>{"TUMOR", "NORMAL"}
                                                               : std::vector<std::string>{"TUMOR"});
  }
  std::vector<std::string> records;  // the VCF lines

 protected:
  void buildCall(const AcceptedAllele& a) override {
    calls.push_back({a.pos, a.alt, a.numPass, a.info->altCount[static_cast<size_t>(a.alt)]});
    RErovivududaNovo::Engine::buildCall(a);
  }
};

// A hand-made region [1000, 1100) of w20: reads over all of it with their
// haplotype likelihood rows, and the events of its loci.
class TNnovoCalls : public TNnovoEngine {
 protected:
  CallEngine* make(Options options, bool tumorOnly = false) {
    options.emplace("tumor_sample", "TUMOR");
    if (tumorOnly)
      open(kSomatic + "ref.fa", {kSomatic + "tumor.bam"});
    else
      openPair(), options.emplace("normal_sample", "NORMAL");
    RErovivududaNovo* a = build(options);
    a->init();
    walker_ = ctx_;
    contig_ = {"w20", 0, 60000};
    walker_.currentContig = &contig_;
    auto* e = new CallEngine(&walker_, a);
    engine_.reset(e);
    for (const ReadGroupRecord& rg : ctx_.readCache->header()->readGroups)
      (rg.sampleIndex == algo_->tumor_index() ? tumor_ : normal_) = &rg;
    startShard(0, 60000);
    cache_->setContig("w20");
    cache_->moveWindow(900, 1200);
    std::list<Read*> fetched;
    EXPECT_EQ(e->loadRegion(GenomeLoc{900, 1200, "w20"}, fetched), 300);
    ref_.assign(e->refBases().begin(), e->refBases().end());
    return e;
  }
  // An event of haplotype hap at pos: the reference base to base.
  void event(int32_t pos, int hap, const char* base) {
    events_[pos].push_back(LocusEvent{hap, Allele{ref_.data() + (pos - 900), 1, 0}, Allele{base, 1, 0}, 0});
  }
  // count reads of one sample over [1000, 1100) with one haplotype row each;
  // paired: two mates per name, linked.
  void reads(const char* tag, int count, bool normal, std::vector<double> row, bool paired = false, int32_t to = -1) {
    for (int i = 0; i < count; ++i) {
      const std::string name = std::string(tag) + std::to_string(paired ? i / 2 : i);
      Read& r = rr_.add(name, ref_.substr(100, 100), 1000, normal ? normal_ : tumor_);
      clips_.push_back(RegionReads::clip(r, 0, to));
      likelihoods_.insert(likelihoods_.end(), row.begin(), row.end());
      const int self = static_cast<int>(mates_.size());
      mates_.push_back(paired ? (i % 2 == 0 ? self + 1 : self - 1) : -1);
    }
  }
  // call_region over the region; the phase span it reports.
  // (to: the clips end at query offset to.)
  int32_t run(CallEngine* e, size_t nHap) {
    std::vector<Allele> views(nHap, Allele{ref_.data(), 100, 0});
    std::vector<int32_t> status(clips_.size(), CLIP_PASS_BASE_FILTER | CLIP_PASS_LIKELIHOOD);
    AreaInfo tumor, normal;
    Haplotype refHap;
    int32_t span = -1;
    e->call_region(GenomeLoc{1000, 1100, "w20"}, refHap, rr_.list, clips_, views, tumor, normal, 0, mates_,
                   likelihoods_, events_, status, span);
    return span;
  }
  // The engine and the region gone, for the next make.
  void reset() {
    endShard();
    engine_.reset();
    rr_.names.clear();
    rr_.seqs.clear();
    rr_.quals.clear();
    rr_.cigars.clear();
    rr_.reads.clear();
    rr_.list.clear();
    clips_.clear();
    likelihoods_.clear();
    mates_.clear();
    events_.clear();
  }
  void TearDown() override {
    if (engine_ != nullptr) endShard();
    TNnovoEngine::TearDown();
  }

  const ReadGroupRecord* tumor_ = nullptr;
  const ReadGroupRecord* normal_ = nullptr;
  std::string ref_;
  RegionReads rr_;
  std::vector<ReadClip> clips_;
  std::vector<double> likelihoods_;
  std::vector<int> mates_;
  SomaticEventMap events_;
};

// Two alternates at 1,051 on haplotypes 1 and 2: both pass the first test;
// when the recount by best allele leaves one, its call is not triallelic.
TEST_F(TNnovoCalls, TriallelicRecount) {
  struct Row {
    bool secondAltReads;
    std::vector<int> numPass;  // per call
  };
  for (const Row& r : {Row{false, {1}}, Row{true, {2, 2}}}) {
    SCOPED_TRACE(r.secondAltReads);
    CallEngine* e = make({});
    event(1050, 1, "C");
    event(1050, 2, "G");
    reads("c", 10, false, {-5, -1, -1.5});  // close to G as well: both count it before the recount
    if (r.secondAltReads) reads("g", 10, false, {-5, -5, -1});
    reads("r", 10, false, {-1, -5, -5});
    reads("n", 10, true, {-1, -5, -5});
    run(e, 3);
    ASSERT_EQ(e->calls.size(), r.numPass.size());
    ASSERT_EQ(e->lines.size(), r.numPass.size());
    for (size_t i = 0; i < e->calls.size(); ++i) {
      EXPECT_EQ(e->calls[i].numPass, r.numPass[i]);
      // After a recount AFDP is the recount's depth: reads with a clear best allele.
      EXPECT_EQ(value(e->records[i], "AFDP", 0), r.secondAltReads ? "30" : "20");
      // The first call's alternate keeps length 0 for the second call, so the
      // reads close to both now count for the second.
      EXPECT_EQ(value(e->records[i], "AD", 0), i == 0 ? "10,10" : "10,20") << e->records[i];
      EXPECT_EQ(e->lines[i].find("triallelic_site") != std::string::npos, r.numPass[i] > 1) << e->lines[i];
      EXPECT_EQ(e->lines[i].substr(0, 5), "1051 ");
    }
    reset();
  }
}

// Six tumor pairs showing the alternate: one mate of each counts, both in
// synthetic mode.
TEST_F(TNnovoCalls, SyntheticModeCountsBothMates) {
  for (const auto& [options, want] :
       {std::pair<Options, int32_t>{{}, 6}, std::pair<Options, int32_t>{{{"syn_mode", ""}}, 12}}) {
    CallEngine* e = make(options);
    event(1050, 1, "C");
    reads("p", 12, false, {-5, -1}, true);
    reads("r", 10, false, {-1, -5});
    reads("n", 10, true, {-1, -5});
    run(e, 2);
    ASSERT_EQ(e->calls.size(), 1u);
    EXPECT_EQ(e->calls[0].altCount, want);
    reset();
  }
}

// Two calls on haplotype 1, 40 bases apart: one phase group, and the span
// counted for the tumor and again for the normal.
TEST_F(TNnovoCalls, PhaseSpanDoublesOverTheTwoSamples) {
  CallEngine* e = make({});
  event(1030, 1, "C");
  event(1070, 1, "C");
  reads("a", 10, false, {-5, -1});
  reads("r", 10, false, {-1, -5});
  reads("n", 10, true, {-1, -5});
  EXPECT_EQ(run(e, 2), 80);
  ASSERT_EQ(e->lines.size(), 2u);
  const std::string id = "1031_" + ref_.substr(130, 1) + "_C";
  EXPECT_EQ(e->lines[0].substr(e->lines[0].size() - id.size() - 4), id + " 0|1");
  EXPECT_EQ(e->lines[1].substr(e->lines[1].size() - id.size() - 4), id + " 0|1");
  // Without phasing nothing is grouped and the span is not written.
  reset();
  CallEngine* f = make({{"phasing", "0"}});
  event(1030, 1, "C");
  event(1070, 1, "C");
  reads("a", 10, false, {-5, -1});
  reads("r", 10, false, {-1, -5});
  reads("n", 10, true, {-1, -5});
  EXPECT_EQ(run(f, 2), -1);
  ASSERT_EQ(f->lines.size(), 2u);
  EXPECT_EQ(f->lines[0].find('|'), std::string::npos);
}

}  // namespace

namespace {

TEST(SomavixRecordMath, QualFromTheMargins) {
  // TLOD 6.0 against 6.3 with a far normal: x = -0.3, p = 10^0.3 / (1 + 10^0.3).
  const double a = std::pow(10.0, 0.3);
  EXPECT_NEAR(somavixQual(-0.3, 50, true), -10 * std::log10(a / (1 + a)), 1e-9);
  EXPECT_NEAR(somavixQual(2, 1, true), -10 * std::log10((0.01 + 0.1) / 1.11), 1e-9);
  EXPECT_NEAR(somavixQual(2, -50, false), -10 * std::log10(0.01 / 1.01), 1e-9);  // tumor only: no B
  // p underflows to 0: 10 x the TLOD margin.
  EXPECT_EQ(somavixQual(400, 400, true), 4000);
}

TEST(SomavixRegionOutput, EventDistances) {
  struct Row {
    std::vector<int32_t> pos;
    std::vector<std::string> minEd;
    std::string maxEd;
  };
  const Row rows[] = {
      {{99}, {"."}, "."},
      {{99, 104, 129}, {"5", "5", "25"}, "30"},
      {{99, 99}, {"0", "0"}, "0"},
  };
  for (const Row& r : rows) {
    std::vector<VCFRecord> recs(r.pos.size());
    std::vector<CallInfo> infos(r.pos.size());
    for (size_t i = 0; i < r.pos.size(); ++i) recs[i].pos = r.pos[i];
    setEventDistances(recs, infos);
    for (size_t i = 0; i < r.pos.size(); ++i) {
      EXPECT_EQ(recs[i].info.at("ECNT")[0], std::to_string(r.pos.size()));
      EXPECT_EQ(recs[i].info.at("MIN_ED")[0], r.minEd[i]);
      EXPECT_EQ(recs[i].info.at("MAX_ED")[0], r.maxEd);
      EXPECT_EQ(infos[i].ecnt, static_cast<int32_t>(r.pos.size()));
    }
  }
}

TEST(SomavixRegionOutput, ThresholdSetsAndChain) {
  const Allele a{"A", 1, 0}, c{"C", 1, 0}, ac{"AC", 2, 0};
  EXPECT_EQ(synThresholdSet("chr7", a, c), 0);
  EXPECT_EQ(synThresholdSet("chrX", ac, a), 3);
  EXPECT_EQ(synThresholdSet("x", a, c), 2);
  EXPECT_EQ(synThresholdSet("chrX_alt", ac, a), 1);
  EXPECT_EQ(synThresholdSet("chrX_alt", a, c), 0);

  SynThresholds t{};
  t.syn_min_tlod_lowmq = 6;
  t.syn_min_taf_lowmq = 0.05;
  t.syn_min_nlodf_lowmq = 2;
  t.syn_min_nlod_lowmq_db = 5;
  t.syn_max_pv = t.syn_max_pv2 = 0.1;
  t.syn_alt_in_normal_qss = 30;
  t.syn_alt_in_normal_nafhc_lowmq = 0.1;
  t.syn_alt_in_normal_nhc_lowmq = 3;
  t.syn_cluster_ecnt = 2;
  t.syn_cluster_min_ed = 10;
  t.syn_homologuous_ecnt = 5;
  t.syn_multievents_alt_in_normal_ecnt = 1;
  t.syn_multievents_alt_in_normal_nhc_lowmq = 1;
  CallInfo good;
  good.tlodLowmq = 10;
  good.afLowmq = 0.3;
  good.nlodfLowmq = 6;
  good.ecnt = 1;
  good.normalAfdpLowmq = 40;
  struct Row {
    const char* what;
    void (*change)(CallInfo&);
    const char* normal;  // with a normal
    const char* tumorOnly;
  };
  const Row rows[] = {
      {"passes", [](CallInfo&) {}, nullptr, nullptr},
      {"low tlod", [](CallInfo& c) { c.tlodLowmq = 5; }, "t_lod_fstar", "t_lod_fstar"},
      {"low af", [](CallInfo& c) { c.afLowmq = 0.01; }, "t_lod_fstar", "t_lod_fstar"},
      {"nlodf at a dbSNP site", [](CallInfo& c) { c.germlineRisk = true, c.nlodfLowmq = 4.5; }, "germline_risk",
       nullptr},
      {"the same nlodf elsewhere", [](CallInfo& c) { c.nlodfLowmq = 4.5; }, nullptr, nullptr},
      {"nlodf", [](CallInfo& c) { c.nlodfLowmq = 1.5; }, "germline_risk", nullptr},
      {"pv2", [](CallInfo& c) { c.pv2 = 0.2; }, "germline_risk", nullptr},
      {"alt in normal", [](CallInfo& c) { c.normalQss = 31, c.normalAlthcLowmq = 4; }, "alt_allele_in_normal", nullptr},
      {"quality sum not above", [](CallInfo& c) { c.normalQss = 30, c.normalAlthcLowmq = 4, c.ecnt = 0; }, nullptr,
       nullptr},
      {"clustered", [](CallInfo& c) { c.ecnt = 3, c.minEd = 5; }, "clustered_events", "clustered_events"},
      {"same position", [](CallInfo& c) { c.ecnt = 3, c.minEd = 0; }, nullptr, nullptr},
      {"homologous", [](CallInfo& c) { c.ecnt = 5, c.minEd = 20; }, "homologous_mapping_event",
       "homologous_mapping_event"},
      {"multi events", [](CallInfo& c) { c.ecnt = 2, c.minEd = 20, c.normalAlthcLowmq = 2; },
       "multi_event_alt_allele_in_normal", nullptr},
  };
  for (const Row& r : rows) {
    CallInfo c = good;
    r.change(c);
    const char* n = synChainFilter(c, t, true);
    const char* o = synChainFilter(c, t, false);
    EXPECT_EQ(std::string(n ? n : "-"), std::string(r.normal ? r.normal : "-")) << r.what;
    EXPECT_EQ(std::string(o ? o : "-"), std::string(r.tumorOnly ? r.tumorOnly : "-")) << r.what;
  }
}

// A call with 2 of 10 tumor reads showing the alternate and a clean normal
// of 10: one-sided Fisher p-values above 0.2.
class TNnovoOutput : public TNnovoCalls {
 protected:
  std::vector<std::string> call(Options options, int tumorAlt = 2, int tumorRef = 8, int normalAlt = 0,
                                int normalRef = 10, bool tumorOnly = false) {
    CallEngine* e = make(std::move(options), tumorOnly);
    event(1050, 1, "C");
    reads("a", tumorAlt, false, {-5, -1});
    reads("r", tumorRef, false, {-1, -5});
    reads("m", normalAlt, true, {-5, -1});
    reads("n", normalRef, true, {-1, -5});
    run(e, 2);
    std::vector<std::string> out = e->records;
    reset();
    return out;
  }
};

TEST_F(TNnovoOutput, SyntheticModesScreenAndFisherTests) {
  // Modes 0 and 1: PV and PV2 with four decimals, nothing dropped.
  for (const char* mode : {"0", "1"}) {
    const std::vector<std::string> r = call({{"syndbgmode", mode}});
    ASSERT_EQ(r.size(), 1u) << mode;
    EXPECT_EQ(value(r[0], "PV").size(), 6u) << r[0];
    EXPECT_GT(std::stod(value(r[0], "PV")), 0.2);
    EXPECT_EQ(value(r[0], "PVLOWMQ"), "absent");
    EXPECT_EQ(value(r[0], "TLODLOWMQ"), *mode == '1' ? value(r[0], "TLOD") : "absent");
  }
  // Mode 2: not weak, kept, no p-values; mode 3: the p-values drop it.
  const std::vector<std::string> two = call({{"syndbgmode", "2"}});
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(value(two[0], "PV"), "absent");
  EXPECT_TRUE(call({{"syndbgmode", "3"}}).empty());
  // Weak (tumor fraction 1/30 under 0.04) in mode 2: dropped; mode 1 keeps it.
  EXPECT_TRUE(call({{"syndbgmode", "2"}, {"min_init_tumor_lod", "0"}}, 1, 29).empty());
  EXPECT_EQ(call({{"syndbgmode", "1"}, {"min_init_tumor_lod", "0"}}, 1, 29).size(), 1u);
}

TEST_F(TNnovoOutput, RecordValues) {
  // 1 of 40 normal reads: under both alt-in-normal limits with a count limit
  // of 2, whatever its qualities; the Somavix preset's 1 flags it.
  for (const auto& [limit, flagged] : {std::pair<const char*, bool>{"2", false}, {"1", true}}) {
    const std::vector<std::string> r = call({{"max_normal_alt_cnt", limit}}, 2, 8, 1, 39);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].substr(0, r[0].find("\tECNT")).find("alt_allele_in_normal") != std::string::npos, flagged) << r[0];
  }
  const std::vector<std::string> r = call({}, 2, 8, 1, 39);
  const std::string& line = r[0];
  // Outside triallelic sites AFDP is the counted reads: 10.
  EXPECT_EQ(value(line, "AFDP", 0), "10");
  EXPECT_EQ(value(line, "AF", 0), "0.200");
  EXPECT_EQ(value(line, "GT", 0), "0/1");
  EXPECT_EQ(value(line, "GT", 1), "0/0");
  EXPECT_EQ(value(line, "AFDP", 1), "40");
  EXPECT_EQ(value(line, "AF", 1), "0.025");
  EXPECT_EQ(value(line, "HCNT"), "1");
  EXPECT_EQ(value(line, "ECNT"), "1");
  EXPECT_EQ(value(line, "MIN_ED"), ".");
  const std::string filter = line.substr(0, line.find("\tECNT"));
  // TLOD under 6.3: t_lod_fstar, and QUAL from the margins.
  const double tlod = std::stod(value(line, "TLOD")), nlod = std::stod(value(line, "NLOD"));
  EXPECT_LT(tlod, 6.3);
  EXPECT_NE(filter.find("t_lod_fstar"), std::string::npos) << line;
  std::stringstream cols(line);
  std::string c;
  for (int i = 0; i < 6; ++i) std::getline(cols, c, '\t');
  EXPECT_NEAR(std::stod(c), somavixQual(tlod - 6.3, nlod - 2.2, true), 0.2);
}

// Two alternate reads whose clips end a base before the locus: in its 2-base
// margin, so the model counts them, but off the record's span, so no
// annotator sees them.
TEST_F(TNnovoCalls, AnnotatorsSeeOnlyReadsOverTheRecord) {
  CallEngine* e = make({});
  event(1050, 1, "C");
  reads("a", 5, false, {-5, -1});
  reads("b", 2, false, {-5, -1}, false, 49);
  reads("r", 8, false, {-1, -5});
  reads("n", 10, true, {-1, -5});
  run(e, 2);
  ASSERT_EQ(e->calls.size(), 1u);
  EXPECT_EQ(e->calls[0].altCount, 7);
  EXPECT_EQ(value(e->records[0], "AD", 0), "8,5");
  EXPECT_EQ(value(e->records[0], "AD", 1), "10,0");
}

TEST_F(TNnovoOutput, TumorOnlyKeepsNormalLodsInInfoOnly) {
  const std::vector<std::string> r = call({}, 5, 5, 0, 0, true);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(value(r[0], "NLOD"), "absent");
  EXPECT_NE(value(r[0], "NLODF"), "absent");
  EXPECT_EQ(value(r[0], "PV"), "absent");
  EXPECT_EQ(value(r[0], "GT", 1), "absent");
  EXPECT_EQ(value(r[0], "GT", 0), "0/1");
}

}  // namespace
