/*
 * Tests two callers' annotators for tumor/normal variant sites: the Somavix family, run one
 * annotator at a time on a hand-built context, and RErovivududa, run through its engine's
 * annotateSite. Site holds the locus for both: locus() sets the alleles and clears the record,
 * read() appends reads, and annotate() or annotateRerov() then fills the record, which fmt() and
 * info() turn into strings. novoCaller() and rerov() build their callers from fixture files on
 * first use and share them between tests. Separate tests compare the repeat finder with a
 * brute-force count and read offsets with a table from pysam.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <list>
#include <map>
#include <deque>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algo/annotator/annotator.h"
#include "algo/annotator/read_support.h"
#include "algo/annotator/tandem_repeat.h"
#include "algo/onco/rerovivududa/rerovivududa.h"
#include "algo/onco/somavix/somavix_novo_base.h"
#include "base/exception.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/fa_handle.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"
#include "readdata/read_cache.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_record.h"
#include "test_paths.h"

namespace {

// The tumor/normal fixture as a run's inputs.
struct SomaticPair {
  // The members below build on each other in declaration order: path, then readers, then the
  // handle list, then the cache over it. Being destroyed in reverse, the cache goes before its
  // readers.
  std::string dir = std::string(QV_TESTS_DIR) + "/e2e/data/onco/somatic/";
  FAHandle reference{(dir + "ref.fa").c_str()};
  std::unique_ptr<BAMHandle> tumor{openReadInput(dir + "tumor.bam", nullptr, true)};
  std::unique_ptr<BAMHandle> normal{openReadInput(dir + "normal.bam", nullptr, true)};
  // The order sets the sample numbers: tumor is 0 and normal is 1.
  std::vector<BAMHandle*> handles{tumor.get(), normal.get()};
  ReadCache cache{handles};
  AlgoContext context;
  // context keeps pointers to this object's own members, so a SomaticPair must stay where it was
  // built.
  SomaticPair() {
    context.reference = &reference;
    context.readCache = &cache;
  }
};

// Test-only callers: one of the Somavix family (over the tumor/normal
// fixture, built once), one plain variant caller.
class NovoCaller : public RErovivududaNovoBase {
 public:
  NovoCaller(AlgoContext* c, const Inputs& inputs) : RErovivududaNovoBase(c, "NovoCaller", Param(), inputs) {}
  Algo::Engine* createEngine(AlgoContext*) override { return nullptr; }
};

// The base SomaticPair is complete before the Fixture constructor runs, so the caller gets a ready
// context, and it is destroyed before that base. The function-local static is built on the first
// call and kept until the program ends, so the returned pointer stays valid from one test to the
// next.
NovoCaller* novoCaller() {
  struct Fixture : SomaticPair {
    std::unique_ptr<NovoCaller> caller;
    Fixture() {
      RErovivududaNovoBase::Inputs inputs;
      inputs.tumor_sample = "TUMOR";
      inputs.normal_sample = "NORMAL";
      caller = std::make_unique<NovoCaller>(&context, inputs);
    }
  };
  static Fixture fixture;
  return fixture.caller.get();
}

// RErovivududa over the same fixture, initialised (the position annotator on
// with the clustered-read filter), and an engine whose reference window the
// test sets.
class AnnotatingEngine : public RErovivududa::Engine {
 public:
  using RErovivududa::Engine::Engine;
  // Makes the window start at 0, so a position on the contig is also an index into bases.
  void setReference(const std::vector<char>& bases) {
    refStart_ = 0;
    refEnd_ = static_cast<int32_t>(bases.size());
    refBases_ = bases;
  }
};

struct RerovFixture : SomaticPair {
  std::unique_ptr<RErovivududa> algo;
  std::unique_ptr<AnnotatingEngine> engine;
  RerovFixture() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmp[] = "/tmp/rerov_annotators_XXXXXX";
    if (mkdtemp(tmp) == nullptr) throw RuntimeError("no temporary directory");
    const std::string out = std::string(tmp) + "/unused.vcf.gz";
    std::vector<std::string> args = {"RErovivududa", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL",
                                     "--filter_clustered_read_position", "1", out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    algo = std::make_unique<RErovivududa>(&context, static_cast<int>(argv.size()), argv.data());
    algo->init();
    engine = std::make_unique<AnnotatingEngine>(&context, algo.get());
    // The engine only annotates: the output can go now.
    algo->finish();
    for (const std::string& path : {out, out + ".tbi", std::string(tmp)}) remove(path.c_str());
  }
};

RerovFixture& rerov() {
  static RerovFixture fixture;
  return fixture;
}

class PlainCaller : public VariantCallAlgo {
 public:
  explicit PlainCaller(AlgoContext* c) : VariantCallAlgo(c, "PlainCaller") {}
  Algo::Engine* createEngine(AlgoContext*) override { return nullptr; }
};

// Seven INFO and thirteen FORMAT keys; a single annotator may write several of them, so these
// twenty keys lead to six annotators.
const std::set<std::string> kInfoIds = {"MEDIAN_LEFT_OFFSET", "MEDIAN_RIGHT_OFFSET", "MAD_LEFT_OFFSET",
                                        "MAD_RIGHT_OFFSET", "RPA", "RU", "STR"};
const std::set<std::string> kFormatIds = {"ALT_F1R2", "ALT_F2R1", "FOXOG", "REF_F1R2", "REF_F2R1",
                                          "BaseQRankSumPS", "ClippingRankSumPS", "MQRankSumPS",
                                          "ReadPosRankSumPS", "ReadPosEndDistPS", "NBQPS", "QSS", "AD"};

// Packs an operation as BAM does: length in the upper 28 bits, index into ops in the lower 4, so
// 3D becomes 3 << 4 | 2 = 50. op must be one of the nine letters, since find() returns npos for
// another and that would overwrite the length bits.
uint32_t cigarWord(int len, char op) {
  const std::string ops = "MIDNSHP=X";
  return static_cast<uint32_t>(len) << 4 | static_cast<uint32_t>(ops.find(op));
}

// A locus with its reads, likelihood rows and context, built in memory.
struct Site {
  NovoCaller* caller = novoCaller();
  std::vector<Annotator*> annotators;
  VCFHeader header;
  std::deque<ReadGroupRecord> groups{2};  // sample 0 tumor, 1 normal
  // What a Read points to is kept in deques as well: appending to a deque leaves references to its
  // elements valid, whereas a growing vector could move short strings and break the stored
  // pointers.
  std::deque<Read> reads;
  std::deque<std::vector<uint32_t>> cigars;
  std::deque<std::string> names, seqs;
  std::deque<std::vector<uint8_t>> quals;
  std::vector<ReadClip> clips;
  std::vector<double> lik;
  std::vector<int> status;
  std::string refText, refAlleleText, altText[2];
  std::vector<char> refBases;
  Allele refAllele;
  std::vector<Allele> alts;
  LocusEvent events[2];
  std::vector<LocusEvent*> eventList;
  std::vector<std::string> sampleNames{"NORMAL", "TUMOR"};
  std::vector<int> sampleInput{1, 0};
  AnnotationContextTNnovo ctx;
  VCFRecord record;

  Site(const std::set<std::string>& info = kInfoIds, const std::set<std::string>& format = kFormatIds) {
    EXPECT_TRUE(createAnnotators(info, format, caller, 0, header, annotators));
    groups[0].sampleIndex = 0;
    groups[1].sampleIndex = 1;
    refText = "GGGGGGGGGGACACACTTTTCAGTTTTTTTTTTCCCCCCCCCCAAAAAAAAAAGGGGGGGGGGTTTTTTTTTT";
    refBases.assign(refText.begin(), refText.end());
  }
  ~Site() {
    for (Annotator* a : annotators) delete a;
  }

  // A SNV or indel at pos (0-based), REF/ALT texts, one or two alternates.
  void locus(int32_t pos, const std::string& ref, const std::string& alt, const std::string& alt2 = "") {
    // The texts are stored first because the alleles take pointers to them. An empty alt2 means a
    // single alternate, whereas an empty alt is kept as an alternate of length 0. Clearing the
    // record also drops filters and annotations, so a test has to add a filter after this call.
    refAlleleText = ref;
    altText[0] = alt;
    altText[1] = alt2;
    refAllele = Allele{refAlleleText.data(), static_cast<int32_t>(ref.size()), 1};
    alts.clear();
    eventList.clear();
    for (int i = 0; i < (alt2.empty() ? 1 : 2); ++i) {
      alts.push_back(Allele{altText[i].data(), static_cast<int32_t>(altText[i].size()), 0});
      events[i] = LocusEvent{0, refAllele, alts.back(), 0};
      eventList.push_back(&events[i]);
    }
    record.clear();
    record.pos = pos;
    record.ref = refAllele;
    record.alt = alts;
  }

  // A read of `len` bases at pos with the given CIGAR ops; row: its likelihoods.
  void read(const std::string& name, uint32_t pos, std::vector<uint32_t> cigar, int sample, std::vector<double> row,
            uint16_t flag = 0x1 | 0x40, uint8_t mapq = 60, int32_t isize = 300, uint32_t mpos = 1000,
            uint8_t qual = 30) {
    // CIGAR operations that consume query bases add to len and those that consume reference bases
    // add to span, so 10M3D20M gives len 30 and span 33.
    int len = 0, span = 0;
    for (uint32_t c : cigar) {
      const uint32_t op = c & 0xf, n = c >> 4;
      if (op == 0 || op == 1 || op == 4 || op == 7 || op == 8) len += static_cast<int>(n);
      if (op == 0 || op == 2 || op == 3 || op == 7 || op == 8) span += static_cast<int>(n);
    }
    names.push_back(name);
    seqs.push_back(std::string(static_cast<size_t>(len), 'A'));
    quals.push_back(std::vector<uint8_t>(static_cast<size_t>(len), qual));
    // Qualities repeat in a cycle of 7 from qual upwards, so a reported quality depends on the
    // query offset used: with qual 30, offset 10 gives 33 and offset 15 gives 31.
    for (int i = 0; i < len; ++i) quals.back()[static_cast<size_t>(i)] = static_cast<uint8_t>(qual + i % 7);
    cigars.push_back(std::move(cigar));
    Read& r = reads.emplace_back();
    r.name = names.back().c_str();
    r.seq = seqs.back().data();
    r.qual = quals.back().data();
    r.seqLen = len;
    r.mapq = mapq;
    r.flag = flag;
    r.tid = 0;
    r.pos = pos;
    r.end = pos + static_cast<uint32_t>(span);
    r.mtid = 0;
    r.mpos = mpos;
    r.isize = isize;
    r.cigar = cigars.back().data();
    r.nCigar = static_cast<int32_t>(cigars.back().size());
    r.readGroup = &groups[static_cast<size_t>(sample)];
    ReadClip clip{};
    clip.read = &r;
    // The clip covers the whole read, soft-clipped bases included; a test that needs a narrower
    // one changes clips.back() right after this call.
    clip.queryStart = 0;
    clip.queryEnd = len;
    clip.refStart = r.pos;
    clip.refEnd = r.end;
    clips.push_back(clip);
    lik.insert(lik.end(), row.begin(), row.end());
    status.push_back(kClipInformative);
  }

  // Refreshes the raw pointers on each call, since added reads may have reallocated lik and
  // status. The annotators also write results into ctx, such as the medians and repeat counts,
  // which tests read after this.
  void annotate(int eventIndex = 0) {
    ctx.pos = record.pos;
    ctx.ref = &refAllele;
    ctx.alts = &alts;
    ctx.reads = &clips;
    ctx.readLikelihoods = lik.data();
    ctx.refStart = 0;
    ctx.refEnd = static_cast<int32_t>(refBases.size());
    ctx.refBases = &refBases;
    ctx.sampleNames = &sampleNames;
    ctx.sampleInputIndex = &sampleInput;
    ctx.normalSample = 1;
    ctx.tumorSample = 0;
    ctx.locusRef = &refAllele;
    ctx.events = &eventList;
    ctx.eventIndex = eventIndex;
    ctx.readStatus = status.data();
    for (Annotator* a : annotators) a->annotate(record, ctx);
  }

  // The same site through RErovivududa's annotateSite.
  SomaticCallInfo call;
  // The engine is shared by the tests, so its reference window is set on each call. lik is passed
  // as the vector itself because annotateSite changes it: the row of a read without the annotation
  // bit becomes NaN.
  void annotateRerov(int eventIndex = 0) {
    rerov().engine->setReference(refBases);
    std::list<Read*> readList;
    for (Read& r : reads) readList.push_back(&r);
    call = SomaticCallInfo();
    rerov().engine->annotateSite(record.pos, refAllele, readList, clips, lik, eventList, status, eventIndex,
                                 refAllele, record, call);
  }

  // A missing sample and a missing key give the same marker. Separate values are joined with a
  // vertical bar, while commas belong to a value itself, as in AD.
  std::string fmt(const std::string& sample, const std::string& key) const {
    auto s = record.format.find(sample);
    if (s == record.format.end()) return "<none>";
    auto k = s->second.find(key);
    if (k == s->second.end()) return "<none>";
    std::string out;
    for (const std::string& v : k->second) out += (out.empty() ? "" : "|") + v;
    return out;
  }
  // A key present without values is a flag and gets its own marker, apart from an absent key.
  std::string info(const std::string& key) const {
    auto k = record.info.find(key);
    if (k == record.info.end()) return "<none>";
    std::string out;
    for (const std::string& v : k->second) out += (out.empty() ? "" : "|") + v;
    return k->second.empty() ? "<flag>" : out;
  }
};

// Rows for a site with one alternate. kUnsure leads by 0.1, too little to support an allele.
const std::vector<double> kRef{0.0, -5.0}, kAlt{-5.0, 0.0}, kUnsure{0.0, -0.1};

// Builder lookup depends on the algorithm: the same key leads to this family's builder for
// NovoCaller and to something else, or nothing, for PlainCaller.
TEST(SomavixAnnotators, FrameworkPicksThemOnlyForTheSomavixCaller) {
  Site site;
  ASSERT_EQ(site.annotators.size(), 6u);
  const char* number = nullptr;
  const char* type = nullptr;
  const char* description = nullptr;
  ASSERT_TRUE(site.header.getFormat("AD", &number, &type, &description));
  EXPECT_STREQ(description, "\"Allelic depths for the ref and alt alleles in the order listed\"");
  ASSERT_TRUE(site.header.getInfo("MAD_RIGHT_OFFSET", &number, &type, &description));
  EXPECT_STREQ(number, "1");
  EXPECT_STREQ(type, "Float");
  ASSERT_TRUE(site.header.getFormat("QSS", &number, &type, &description));
  EXPECT_STREQ(number, "R");
  for (const char* id : {"AD", "RU", "RPA", "STR", "QSS", "FOXOG"}) {
    const bool info = kInfoIds.count(id) != 0;
    AnnotatorRegistry& registry = info ? infoAnnotatorRegistry() : formatAnnotatorRegistry();
    AnnotatorBuilder* ours = findAnnotatorBuilder(registry, id, site.caller);
    ASSERT_NE(ours, nullptr) << id;
    EXPECT_EQ(ours->supports(site.caller), 10) << id;
    AlgoContext context;
    PlainCaller plain(&context);
    AnnotatorBuilder* other = findAnnotatorBuilder(registry, id, &plain);
    EXPECT_NE(other, ours) << id;
    EXPECT_EQ(ours->supports(&plain), 0) << id;
    EXPECT_EQ(ours->supports(nullptr), 0) << id;
  }
}

// Four alternate reads count: three F1R2 and one F2R1. FOXOG takes the F2R1 share for C>A, 1 / 4,
// and the F1R2 share for G>T, 3 / 4; the deletion CA>C gives a dot.
TEST(SomavixAnnotators, OrientationCountsAndFoxog) {
  struct Case {
    const char* ref;
    const char* alt;
    const char* foxog;
  };
  for (const Case& c : {Case{"C", "A", "0.250"}, Case{"G", "T", "0.750"}, Case{"CA", "C", "."}}) {
    Site site;
    site.locus(20, c.ref, c.alt);
    // F1R2: forward first-of-pair or reverse second-of-pair.
    for (int i = 0; i < 3; ++i) site.read("a" + std::to_string(i), 10, {cigarWord(30, 'M')}, 0, kAlt, 0x1 | 0x40);
    site.read("b", 10, {cigarWord(30, 'M')}, 0, kAlt, 0x1 | 0x40 | 0x10);
    site.read("r", 10, {cigarWord(30, 'M')}, 0, kRef, 0x1 | 0x80);
    site.read("u", 10, {cigarWord(30, 'M')}, 0, kAlt, 0x0);  // unpaired: not counted
    site.annotate();
    EXPECT_EQ(site.fmt("TUMOR", "ALT_F1R2"), "3");
    EXPECT_EQ(site.fmt("TUMOR", "ALT_F2R1"), "1");
    EXPECT_EQ(site.fmt("TUMOR", "REF_F1R2"), "0");
    EXPECT_EQ(site.fmt("TUMOR", "REF_F2R1"), "1");
    EXPECT_EQ(site.fmt("TUMOR", "FOXOG"), c.foxog) << c.ref << ">" << c.alt;
    // The normal column has no informative read: zeros, ".", no rank sums.
    EXPECT_EQ(site.fmt("NORMAL", "ALT_F1R2"), "0");
    EXPECT_EQ(site.fmt("NORMAL", "FOXOG"), ".");
    EXPECT_EQ(site.fmt("NORMAL", "AD"), "0,0");
    EXPECT_EQ(site.fmt("NORMAL", "QSS"), "0,0");
    EXPECT_EQ(site.fmt("NORMAL", "BaseQRankSumPS"), "<none>");
    EXPECT_EQ(site.fmt("NORMAL", "ReadPosEndDistPS"), "<none>");
  }
}

TEST(SomavixAnnotators, ReadPositionsAndRankSums) {
  Site site;
  site.locus(20, "C", "A", "G");
  site.read("alt", 10, {cigarWord(5, 'S'), cigarWord(30, 'M')}, 0, {-5.0, 0.0, -5.0});
  // Overrides the whole-read clip that read() has just made, so this line must come right after
  // it.
  site.clips.back().queryStart = 5;  // soft clip outside the clip: clipping value 5
  // Starts at 13, so its query offset at the site is 7, against 15 for the alternate read; its
  // mapping quality 40 is lower as well.
  site.read("ref", 13, {cigarWord(30, 'M')}, 0, {0.0, -5.0, -5.0}, 0x1 | 0x80, 40);
  // Best column is the other alternate: only the offset lists see it.
  site.read("other", 15, {cigarWord(30, 'M')}, 0, {-5.0, -5.0, 0.0});
  // MAPQ 0 in the tumor column takes no part (except in AD).
  site.read("mq0", 15, {cigarWord(30, 'M')}, 0, {-5.0, 0.0, -5.0}, 0x41, 0);
  site.annotate();
  // Left offsets 15 (5 soft-clipped + 10) and 5; right 35 - 15 - 1 = 19 and 24.
  EXPECT_EQ(site.info("MEDIAN_LEFT_OFFSET"), "10.00");
  EXPECT_EQ(site.info("MAD_LEFT_OFFSET"), "5.00");
  EXPECT_EQ(site.info("MEDIAN_RIGHT_OFFSET"), "21.50");
  EXPECT_EQ(site.info("MAD_RIGHT_OFFSET"), "2.50");
  EXPECT_EQ(site.ctx.medianLeftOffset, 10.0);
  EXPECT_EQ(site.ctx.madRightOffset, 2.5);
  // One read each side, alt higher everywhere: the exact branch, mid-p 0.75.
  for (const char* id : {"BaseQRankSumPS", "MQRankSumPS", "ClippingRankSumPS", "ReadPosRankSumPS"})
    EXPECT_EQ(site.fmt("TUMOR", id), "0.674") << id;
  // The base quality at offset 7 is 30 + 7 % 7 = 30 for the reference read, and 30 + 15 % 7 = 31
  // for the alternate read. The MAPQ 0 read adds nothing here, yet makes the ALT depth 2 in AD
  // below.
  EXPECT_EQ(site.fmt("TUMOR", "QSS"), "30,31");
  EXPECT_EQ(site.fmt("TUMOR", "AD"), "1,2");
  EXPECT_EQ(site.fmt("TUMOR", "ReadPosEndDistPS"), "11.000");  // (15 + 7) / 2
  EXPECT_EQ(site.fmt("TUMOR", "NBQPS"), "33.545");  // qualities 30 + i % 7 over [10, 20]: 369 / 11
}

TEST(SomavixAnnotators, AdaptorWindowDeletionAndQssOffsets) {
  {
    // Reverse read, TLEN -250, mate at 25: the window starts at the mate, so
    // the site at 20 gives no rank-sum value; QSS still counts it.
    Site site;
    site.locus(20, "C", "A");
    site.read("rev", 10, {cigarWord(30, 'M')}, 0, kAlt, 0x1 | 0x10 | 0x40, 60, -250, 25);
    site.read("ref", 10, {cigarWord(30, 'M')}, 0, kRef);
    site.annotate();
    EXPECT_EQ(site.fmt("TUMOR", "BaseQRankSumPS"), "<none>");
    EXPECT_EQ(site.fmt("TUMOR", "ReadPosEndDistPS"), "10.000");
    // Both reads have query offset 10 at the site, where the quality is 33.
    EXPECT_EQ(site.fmt("TUMOR", "QSS"), "33,33");
  }
  {
    // A deletion at the site: the base before it (query 9).
    Site site;
    site.locus(20, "C", "A");
    // 10M covers 10 to 19 and the deletion 20 to 22. The distance is the smaller of 9 to the left
    // and 20 to the right.
    site.read("del", 10, {cigarWord(10, 'M'), cigarWord(3, 'D'), cigarWord(20, 'M')}, 0, kAlt);
    site.annotate();
    EXPECT_EQ(site.fmt("TUMOR", "ReadPosEndDistPS"), "9.000");
  }
  {
    // A read starting after POS takes query offset 0 for QSS.
    Site site;
    // The four-base REF spans 20 to 23, so a read starting at 22 still overlaps the event.
    site.locus(20, "CACA", "C");
    site.read("late", 22, {cigarWord(30, 'M')}, 0, kAlt);
    site.annotate();
    EXPECT_EQ(site.fmt("TUMOR", "QSS"), "0,30");
  }
}

// The filter name switches the depth rule. With it, a read counts for its best column, so x
// supports the other alternate and adds nothing. Without it, the reference and the called
// alternate are compared alone, and x counts for the reference by 0.0 against -0.3.
TEST(SomavixAnnotators, DepthByBestColumnOrTwoCells) {
  for (bool triallelic : {false, true}) {
    Site site;
    site.locus(20, "C", "A", "G");
    // Has to follow locus(), which clears the record's filters.
    if (triallelic) site.record.filter.insert("triallelic_site");
    // ref 0, alt1 -0.3, alt2 0.1: best is alt2 (other), ref beats alt1 by 0.3.
    site.read("x", 10, {cigarWord(30, 'M')}, 1, {0.0, -0.3, 0.1});
    site.read("y", 10, {cigarWord(30, 'M')}, 1, {-1.0, 0.0, -2.0}, 0x41, 0);  // normal: MAPQ 0 counts
    site.annotate();
    EXPECT_EQ(site.fmt("NORMAL", "AD"), triallelic ? "0,1" : "1,1");
    EXPECT_EQ(site.ctx.normalAltDepth, 1);
  }
}

// The inserted or deleted bases give the unit, which is then counted in the reference after the
// anchor base. Inserting AC before ACACAC takes 3 copies to 4. Deleting CAG takes 1 copy to 0, and
// a count of 0 means no repeat is reported.
TEST(SomavixAnnotators, TandemRepeats) {
  struct Case {
    int32_t pos;
    const char* ref;
    const char* alt;
    const char* rpa;
    const char* ru;
  };
  // refText: G x10 at 0..9, ACACAC at 10..15, TTTT 16..19, CAG 20..22, T...
  const Case cases[] = {
      {9, "G", "GAC", "3|4", "AC"},          // AC insertion before three ACs
      {19, "TCAG", "T", "<none>", "<none>"},  // CAG deletion, no further copy
      {9, "G", "T", "<none>", "<none>"},      // same length
  };
  for (const Case& c : cases) {
    Site site;
    site.locus(c.pos, c.ref, c.alt);
    site.annotate();
    EXPECT_EQ(site.info("RPA"), c.rpa) << c.ref << ">" << c.alt;
    EXPECT_EQ(site.info("RU"), c.ru) << c.ref << ">" << c.alt;
    EXPECT_EQ(site.info("STR"), std::string(c.ru) == "<none>" ? "<none>" : "<flag>");
  }
  // With RU alone requested, the other keys stay out of the record, but both counts still reach
  // the context.
  Site only({"RU"}, {});
  only.locus(9, "G", "GAC");
  only.annotate();
  EXPECT_EQ(only.info("RU"), "AC");
  EXPECT_EQ(only.info("RPA"), "<none>");
  EXPECT_EQ(only.info("STR"), "<none>");
  EXPECT_EQ(only.ctx.refRepeatCount, 3);
  EXPECT_EQ(only.ctx.altRepeatCount, 4);
}

// Edge cases: no sample columns, no clips, an empty alternate, a read without a read group, and a
// context of the wrong type. The first four must give empty or zero results without an error, the
// last an exception.
TEST(SomavixAnnotators, BadInputs) {
  {
    Site site;
    site.locus(20, "C", "A");
    site.read("a", 10, {cigarWord(30, 'M')}, 0, kAlt);
    site.sampleNames.clear();
    site.sampleInput.clear();
    site.annotate();  // no sample columns
    EXPECT_TRUE(site.record.format.empty());
  }
  {
    Site site;
    site.locus(20, "C", "A");
    site.annotate();
    site.record.clear();
    site.ctx.reads = nullptr;  // no read clips: nothing written
    // The annotators run directly here because annotate() would set ctx.reads again.
    for (Annotator* a : site.annotators) a->annotate(site.record, site.ctx);
    EXPECT_TRUE(site.record.format.empty());
    EXPECT_TRUE(site.record.info.empty());
  }
  {
    Site site;
    site.locus(20, "C", "");  // empty annotated alternate
    site.read("edge", 20, {cigarWord(1, 'M')}, 0, kUnsure, 0x1, 60, 0, 0);  // TLEN 0, site at its only base
    site.read("norg", 10, {cigarWord(30, 'M')}, 0, kAlt);
    // Without a read group the read belongs to no sample, so its clear alternate support must not
    // show up in AD.
    site.reads.back().readGroup = nullptr;
    site.annotate();
    EXPECT_EQ(site.info("RU"), "<none>");
    EXPECT_EQ(site.fmt("TUMOR", "AD"), "0,0");
  }
  {
    Site site;
    AnnotationContext plain;
    VCFRecord record;
    for (Annotator* a : site.annotators) {
      try {
        a->annotate(record, plain);
        ADD_FAILURE() << "no error";
      } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("Annotator: the annotation context is not a Somavix context"),
                  std::string::npos);
      }
    }
  }
}

// The unit finder against every period, and the extension into the reference
// against a direct count, on random repeat insertions and deletions.
TEST(TandemRepeat, MatchesBruteForce) {
  std::mt19937 rng(71);
  const char* bases = "ACGT";
  for (int iter = 0; iter < 10000; ++iter) {
    const int unitLen = 1 + static_cast<int>(rng() % 4);
    std::string unit;
    // The random unit may itself be periodic, such as AA or CTCT, so the true period is worked out
    // below and not taken from unitLen.
    for (int i = 0; i < unitLen; ++i) unit += bases[rng() % 4];
    const int copies = 1 + static_cast<int>(rng() % 3), after = static_cast<int>(rng() % 4);
    std::string event;
    for (int i = 0; i < copies; ++i) event += unit;
    std::string tail;
    for (int i = 0; i < after; ++i) tail += unit;
    tail += bases[rng() % 4];
    tail += bases[rng() % 4];
    const std::string anchor = "T";
    const bool insertion = rng() % 2 == 0;
    // Reference: anchor, (deleted event), tail copies, then random bases.
    std::string refAllele = insertion ? anchor : anchor + event;
    std::string altAllele = insertion ? anchor + event : anchor;
    std::vector<char> window;
    for (char c : anchor + (insertion ? "" : event) + tail) window.push_back(c);
    TandemRepeatCounts tr;
    const bool found = findTandemRepeat(Allele{refAllele.data(), static_cast<int32_t>(refAllele.size()), 1},
                                        Allele{altAllele.data(), static_cast<int32_t>(altAllele.size()), 0}, 0, 0,
                                        static_cast<int32_t>(window.size()), &window, tr);
    // Brute force: smallest period d dividing n.
    const int n = static_cast<int>(event.size());
    int period = n;
    for (int d = 1; d <= n / 2; ++d) {
      if (n % d) continue;
      bool ok = true;
      for (int j = 0; j + d < n; ++j) ok = ok && event[static_cast<size_t>(j)] == event[static_cast<size_t>(j + d)];
      if (ok) {
        period = d;
        break;
      }
    }
    // The unit length is checked apart from found: it must be right even when no repeat is
    // reported.
    ASSERT_EQ(tr.unitLength, period) << event;
    // Direct count of whole units from the anchor on in each allele + reference tail.
    const std::string u = event.substr(0, static_cast<size_t>(period));
    auto count = [&](const std::string& allele) {
      // Drops the anchor and appends the reference after the REF allele, which gives the sequence
      // this allele would produce.
      std::string s = allele.substr(1) + std::string(window.begin() + static_cast<long>(refAllele.size()), window.end());
      // k * u.size() never passes the end of s, since k whole units have matched, so compare()
      // cannot throw; a piece that is cut short at the end compares unequal and stops the loop.
      int k = 0;
      while (s.compare(static_cast<size_t>(k) * u.size(), u.size(), u) == 0) ++k;
      return k;
    };
    const int refCopies = count(refAllele), altCopies = count(altAllele);
    ASSERT_EQ(tr.refCount, refCopies) << refAllele << " " << altAllele << " " << std::string(window.begin(), window.end());
    ASSERT_EQ(tr.altCount, altCopies) << refAllele << " " << altAllele;
    // A deletion that removes the last copy has altCount 0, so it is not reported.
    ASSERT_EQ(found, refCopies != 0 && altCopies != 0);
  }
}

namespace offsets {
#include "algo/onco/data/offset_refs.inc"
}  // namespace offsets

// Offsets and read positions of every fixture read at its first, middle and
// last aligned base against pysam's aligned pairs on the same BAM.
TEST(SomavixAnnotators, OffsetsMatchPysam) {
  const std::string data = std::string(QV_TESTS_DIR) + "/e2e/data";
  std::unique_ptr<BAMHandle> input(openReadInput(data + "/onco/tumor.bam", nullptr, true));
  std::vector<BAMHandle*> inputs{input.get()};
  ReadCache cache(inputs);
  ASSERT_NE(cache.setContig("chr1"), nullptr);
  cache.moveWindow(0, 8000);
  std::list<Read*> reads;
  cache.getReads(0, 8000, 0x904, reads);
  // Mates share a name, so the flag is part of the key.
  std::map<std::pair<std::string, int>, Read*> byName;
  for (Read* r : reads) byName[{r->name, r->flag}] = r;

  VCFHeader header;
  std::vector<Annotator*> annotators;
  ASSERT_TRUE(createAnnotators({"MEDIAN_LEFT_OFFSET"}, {"ReadPosEndDistPS"}, novoCaller(), 0, header, annotators));
  size_t checked = 0;
  for (const auto& ref : offsets::kOffsetRefs) {
    auto it = byName.find({ref.name, ref.flag});
    ASSERT_NE(it, byName.end()) << ref.name;
    Read* read = it->second;
    // One read per site makes the median equal to that read's own offset, so it can be compared
    // directly.
    std::vector<ReadClip> clips(1);
    clips[0].read = read;
    clips[0].queryStart = 0;
    clips[0].queryEnd = read->seqLen;
    const std::vector<double> lik{-5.0, 0.0};
    const int status = kClipInformative;
    const std::string refBase = "A", altBase = "C";
    const Allele refAllele{refBase.data(), 1, 1};
    const std::vector<Allele> alts{Allele{altBase.data(), 1, 0}};
    const std::vector<std::string> names{"TUMOR"};
    // The sample number comes from the read itself and is also set as tumorSample, so the read
    // falls into the tumor column.
    const std::vector<int> input{readSampleNumber(*read)};
    AnnotationContextTNnovo ctx;
    ctx.pos = ref.site;
    ctx.alts = &alts;
    ctx.reads = &clips;
    ctx.readLikelihoods = lik.data();
    ctx.sampleNames = &names;
    ctx.sampleInputIndex = &input;
    ctx.tumorSample = input[0];
    ctx.locusRef = &refAllele;
    ctx.readStatus = &status;
    VCFRecord record;
    record.pos = ref.site;
    record.ref = refAllele;
    record.alt = alts;
    for (Annotator* a : annotators) a->annotate(record, ctx);
    const std::string tag = std::string(ref.name) + " site " + std::to_string(ref.site);
    // A negative left offset in the table means that there is no offset to compare. A negative
    // readPos, further down, is stricter: the key must then be absent from the record.
    if (ref.left >= 0) {
      EXPECT_EQ(ctx.medianLeftOffset, ref.left) << tag;
      EXPECT_EQ(ctx.medianRightOffset, ref.right) << tag;
    }
    // operator[] adds an empty sample entry if the annotator wrote none, so find() and end() have
    // a map to work on.
    auto endDist = record.format["TUMOR"].find("ReadPosEndDistPS");
    if (ref.readPos < 0) {
      EXPECT_EQ(endDist, record.format["TUMOR"].end()) << tag;
    } else {
      ASSERT_NE(endDist, record.format["TUMOR"].end()) << tag;
      char want[32];
      snprintf(want, sizeof want, "%.3f", static_cast<double>(ref.readPos));
      EXPECT_EQ(endDist->second[0], want) << tag;
    }
    ++checked;
  }
  EXPECT_EQ(checked, sizeof offsets::kOffsetRefs / sizeof offsets::kOffsetRefs[0]);
  EXPECT_GT(checked, 1000u);
  for (Annotator* a : annotators) delete a;
}

}  // namespace

namespace {

// The RErovivududa annotation step: its builders, and each annotated
// value through annotateSite.
TEST(RErovivududaAnnotators, OwnBuildersOnlyForThisCaller) {
  RErovivududa* algo = rerov().algo.get();
  ASSERT_EQ(algo->tumor_sample_index(), 0);
  ASSERT_EQ(algo->normal_sample_index(), 1);
  AlgoContext context;
  PlainCaller plain(&context);
  // Collects the distinct builders, so that sharing can be checked at the end: twenty keys, six
  // builders.
  std::set<AnnotatorBuilder*> ours;
  for (const std::set<std::string>* ids : {&kInfoIds, &kFormatIds}) {
    for (const std::string& id : *ids) {
      AnnotatorRegistry& registry = ids == &kInfoIds ? infoAnnotatorRegistry() : formatAnnotatorRegistry();
      AnnotatorBuilder* b = findAnnotatorBuilder(registry, id, algo);
      ASSERT_NE(b, nullptr) << id;
      EXPECT_EQ(b->supports(algo), 10) << id;
      EXPECT_EQ(b->supports(novoCaller()), 0) << id;
      EXPECT_EQ(b->supports(&plain), 0) << id;
      EXPECT_NE(findAnnotatorBuilder(registry, id, novoCaller()), b) << id;
      EXPECT_NE(findAnnotatorBuilder(registry, id, &plain), b) << id;
      ours.insert(b);
    }
  }
  EXPECT_EQ(ours.size(), 6u);
  // The per-sample rank sums are never switched on for this caller.
  EXPECT_EQ(algo->formatAnnotations().count("BaseQRankSumPS"), 0u);
}

// An odd and an even number of offsets. For five, the median is 12 and the distances from it are
// 0, 2, 9, 28 and 29, so the MAD is 9. For four, the median is the average of 10 and 12.
TEST(RErovivududaAnnotators, ReadPositionMedians) {
  for (const std::vector<int>& offsets : {std::vector<int>{3, 10, 12, 40, 41}, std::vector<int>{3, 10, 12, 40}}) {
    Site site;
    site.locus(45, "C", "A");
    for (int o : offsets) site.read("o" + std::to_string(o), static_cast<uint32_t>(45 - o), {cigarWord(60, 'M')}, 0, kAlt);
    site.read("ref", 20, {cigarWord(60, 'M')}, 0, kRef);  // supports no alternate: no offset
    site.annotateRerov();
    const bool five = offsets.size() == 5;
    EXPECT_EQ(site.info("MEDIAN_LEFT_OFFSET"), five ? "12.00" : "11.00");
    if (five) {
      EXPECT_EQ(site.info("MAD_LEFT_OFFSET"), "9.00");
    }
    EXPECT_EQ(site.call.median_left_offset, five ? 12.0 : 11.0);
    EXPECT_EQ(site.call.median_right_offset, five ? 47.0 : 48.0);  // 60 - offset - 1
  }
  // No tumor read supports an alternate: no keys, -1 for the four values.
  Site site;
  site.locus(45, "C", "A");
  site.read("ref", 20, {cigarWord(60, 'M')}, 0, kRef);
  site.read("normal", 20, {cigarWord(60, 'M')}, 1, kAlt);
  site.annotateRerov();
  EXPECT_EQ(site.info("MEDIAN_LEFT_OFFSET"), "<none>");
  EXPECT_EQ(site.info("MAD_RIGHT_OFFSET"), "<none>");
  for (double v : {site.call.median_left_offset, site.call.median_right_offset, site.call.mad_left_offset,
                   site.call.mad_right_offset})
    EXPECT_EQ(v, -1.0);
}

// Two F1R2 and six F2R1 alternate reads: C>A gives 6 / 8 and G>T gives 2 / 8. An insertion and a
// two-base substitution both give a dot.
TEST(RErovivududaAnnotators, FoxogMappingQualityTiesAndStatus) {
  struct Case {
    const char* ref;
    const char* alt;
    const char* foxog;
  };
  for (const Case& c : {Case{"C", "A", "0.750"}, Case{"G", "T", "0.250"}, Case{"C", "CA", "."}, Case{"CA", "GT", "."}}) {
    Site site;
    site.locus(20, c.ref, c.alt);
    // F1R2: forward first-of-pair; F2R1: forward second-of-pair.
    for (int i = 0; i < 2; ++i) site.read("f" + std::to_string(i), 10, {cigarWord(30, 'M')}, 0, kAlt, 0x1 | 0x40);
    for (int i = 0; i < 6; ++i) site.read("s" + std::to_string(i), 10, {cigarWord(30, 'M')}, 0, kAlt, 0x1 | 0x80);
    site.annotateRerov();
    EXPECT_EQ(site.fmt("TUMOR", "FOXOG"), c.foxog) << c.ref << ">" << c.alt;
    EXPECT_EQ(site.fmt("TUMOR", "ALT_F1R2") + "," + site.fmt("TUMOR", "ALT_F2R1"), "2,6");
  }
  Site site;
  site.locus(20, "C", "A");
  site.read("t0", 10, {cigarWord(30, 'M')}, 0, kAlt, 0x41, 0);      // tumor MAPQ 0: AD only
  site.read("t255", 10, {cigarWord(30, 'M')}, 0, kAlt, 0x41, 255);  // tumor MAPQ 255: AD only
  site.read("n0", 10, {cigarWord(30, 'M')}, 1, kAlt, 0x41, 0);      // normal MAPQ 0: counts
  site.read("tie", 10, {cigarWord(30, 'M')}, 0, {0.0, -0.2});       // differs by exactly 0.2: nothing
  site.read("off", 10, {cigarWord(30, 'M')}, 0, kAlt);              // without the annotation bit: nothing
  // Changes the status entry of the read just added, so no read may be added between the two
  // lines.
  site.status.back() = CLIP_PASS_BASE_FILTER;
  site.annotateRerov();
  EXPECT_EQ(site.fmt("TUMOR", "AD"), "0,2");
  EXPECT_EQ(site.fmt("TUMOR", "QSS"), "0,0");
  EXPECT_EQ(site.fmt("TUMOR", "ALT_F1R2"), "0");
  EXPECT_EQ(site.fmt("NORMAL", "AD"), "0,1");
  // Offset 10 gives quality 33, from the MAPQ 0 read that the normal keeps; in the tumor such
  // reads leave QSS at 0.
  EXPECT_EQ(site.fmt("NORMAL", "QSS"), "0,33");
  EXPECT_EQ(site.fmt("NORMAL", "ALT_F1R2"), "1");
  EXPECT_EQ(site.call.normal_alt_depth, 1);
  EXPECT_EQ(site.call.normal_alt_qual_sum, 33);
  // With one alternate each read has two values, so the row of read 4 starts at index 8 and that
  // of read 3 at index 6.
  EXPECT_TRUE(std::isnan(site.lik[2 * 4]));   // the row of "off"
  EXPECT_FALSE(std::isnan(site.lik[2 * 3]));  // the tie keeps its row
}

// The anchor A at 10 is followed by CACACA, three copies of CA. Removing one gives 3|2 and adding
// one gives 3|4; a substitution has no unit.
TEST(RErovivududaAnnotators, TandemRepeatsOfTheCalledAllele) {
  struct Case {
    const char* ref;
    const char* alt;
    const char* rpa;
  };
  for (const Case& c : {Case{"ACA", "A", "3|2"}, Case{"A", "ACA", "3|4"}, Case{"A", "G", "<none>"}}) {
    Site site;
    const std::string text = "GGGGGGGGGGACACACAGTTTTTTTTTT";  // A C A C A C A G from 10 on
    site.refBases.assign(text.begin(), text.end());
    // A second alternate that is not called stands first in the list.
    site.locus(10, c.ref, "AT", c.alt);
    // Index 1 names the second alternate; an annotator that took the first, AT, would not report
    // CA.
    site.annotateRerov(1);
    EXPECT_EQ(site.info("RPA"), c.rpa) << c.ref << ">" << c.alt;
    const bool repeat = std::string(c.rpa) != "<none>";
    EXPECT_EQ(site.info("RU"), repeat ? "CA" : "<none>");
    EXPECT_EQ(site.info("STR"), repeat ? "<flag>" : "<none>");
    EXPECT_EQ(site.call.repeat_unit, repeat ? "CA" : "");
    EXPECT_EQ(site.call.repeat_unit_length, repeat ? 2 : 0);
    if (repeat) {
      EXPECT_EQ(site.call.repeat_count_ref, 3);
    }
  }
}

}  // namespace
