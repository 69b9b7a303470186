// Case tables of the region steps: assembler choice, given-allele trimming,
// haplotype events, read exclusion, chunking, haplotype-BAM MAPQ and the
// per-site genotyping steps.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "algo/annotator/read_support.h"
#include "algo/vcall/hap_bam_writer.h"
#include "algo/vcall/zovidudiru/zovidudiru.h"
#include "tests/readdata/read/read_test_util.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ZovidudiruAssembly, RegionAssemblers) {
  struct Case {
    int mode;
    bool given, deep;
    RegionAssemblers want;  // read-threading, multi-k-mer, feature graph, feature graph when few
  } cases[] = {
      {0, false, false, {true, false, false, false}},
      {0, false, true, {true, false, false, false}},
      {1, false, false, {true, false, false, false}},
      {1, false, true, {false, false, true, false}},
      {2, false, false, {false, false, true, false}},
      {3, false, true, {true, false, true, false}},
      {4, false, false, {true, false, false, true}},
      {4, false, true, {false, false, true, false}},
      {5, false, false, {false, false, false, false}},
      {7, false, true, {false, false, false, false}},
      {8, false, true, {true, true, false, false}},   // mode 0 with the multi-k-mer assembler
      {9, false, false, {true, true, false, false}},  // mode 1 with it
      {9, false, true, {false, true, true, false}},
      {12, false, false, {true, true, false, true}},
      {2, true, true, {true, false, false, false}},  // given alleles: read-threading only
      {5, true, false, {true, false, false, false}},
      {4, true, false, {true, false, false, false}},  // nor as the fallback of mode 4
  };
  for (const Case& c : cases) {
    const RegionAssemblers got = chooseRegionAssemblers(c.mode, c.given, c.deep);
    EXPECT_EQ(got.readThreading, c.want.readThreading) << c.mode << c.given << c.deep;
    EXPECT_EQ(got.multiKmer, c.want.multiKmer) << c.mode << c.given << c.deep;
    EXPECT_EQ(got.featureGraph, c.want.featureGraph) << c.mode << c.given << c.deep;
    EXPECT_EQ(got.featureGraphIfFew, c.want.featureGraphIfFew) << c.mode << c.given << c.deep;
  }
}

// Each usable ALT of a given record as "pos REF>ALT" after trimming, "-" when
// it forms no variant.
TEST(ZovidudiruGiven, AlleleTrimming) {
  struct Case {
    const char* ref;
    const char* alt;
    std::vector<std::string> want;
  } cases[] = {
      {"ACGT", "AT", {"100 ACG>A"}},  // shared last base cut
      {"AC", "AG", {"101 C>G"}},      // shared first base cut, position moves
      {"A", "*", {}},
      {"A", ".", {}},
      {"A", "<DEL>", {}},
      {"A", "C,*,<INS:ME>,,g,AN", {"100 A>C", "100 A>g", "100 A>AN"}},
      {"ACGT", "ACGT", {"-"}},
      {"AT", "AT,ATT", {"-", "100 A>AT"}},
      {"CAAA", "cA", {"100 CAA>c"}},  // case-insensitive comparison, texts kept
      {"GTTT", "GTT", {"100 GT>G"}},  // the suffix cut leaves one base each
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (auto [alt, altLen] : usableGivenAlts(c.alt)) {
      const char* ref = c.ref;
      int refLen = static_cast<int>(strlen(ref));
      int32_t pos = 100;
      if (!trimGivenAllele(ref, refLen, alt, altLen, pos)) {
        got.push_back("-");
        continue;
      }
      got.push_back(std::to_string(pos) + " " + std::string(ref, static_cast<size_t>(refLen)) + ">" +
                    std::string(alt, static_cast<size_t>(altLen)));
    }
    EXPECT_EQ(got, c.want) << c.ref << " " << c.alt;
  }
}

// Haplotypes over [100, 120) of a 20-base reference.
struct TestHaplotype : Haplotype {
  TestHaplotype(const char* text, const char* cigarText, bool ref = false) {
    bases = text;
    len = strlen(text);
    genomeLoc = GenomeLoc{100, 120, "c"};
    isRef = ref;
    for (uint32_t w : parseCigarText(cigarText)) cigar.push_back(w);
  }
};

// "pos:hap:refLen:altLen:mark" per map entry, in map order.
std::vector<std::string> eventText(const Zovidudiru::EventMap& events) {
  std::vector<std::string> out;
  for (const auto& [pos, list] : events)
    for (const Zovidudiru::AlleleEntry& e : list)
      out.push_back(std::to_string(pos) + ":" + std::to_string(e.hapIndex) + ":" + std::to_string(e.ref.length) + ":" +
                    std::to_string(e.alt.length) + ":" + std::to_string(e.alt.isRef));
  return out;
}

TEST(ZovidudiruRegion, HaplotypeEvents) {
  //                      0123456789012345678 9
  TestHaplotype ref("ACGTACGTACGTACGTACGT", "20M", true);
  TestHaplotype snp("ACGTAGGTACGTACGTACGT", "20M");              // C>G at 105
  TestHaplotype del("ACGTACGTAGTACGTACGT", "9M1D10M");           // deletion of C after 108
  TestHaplotype snpDel("ACGTACGTTGTACGTACGT", "9M1D10M");        // A>T at 108, then the deletion
  TestHaplotype withN("ACGTACGTACGTNCGTACGT", "20M");            // N at 112
  TestHaplotype ins("ACGTACGTACGTACGTTTACGT", "16M2I4M");        // TT after 115
  const std::vector<Haplotype*> haps{&ref, &snp, &del, &snpDel, &withN, &ins};
  const std::string kSub = std::to_string(kMarkSubstitution), kIndel = std::to_string(kMarkIndel);
  struct Case {
    const char* name;
    int variantTypes;
    std::vector<int32_t> givenAt;  // map positions present before; non-empty means given mode
    std::vector<std::string> want;
  } cases[] = {
      {"all", 3, {},
       {"105:1:1:1:" + kSub, "108:2:2:1:" + kIndel, "108:3:2:1:" + kSub,  // one entry: lengths widened
        "115:5:1:3:" + kIndel}},
      {"snps only", 1, {}, {"105:1:1:1:" + kSub, "108:3:1:1:" + kSub}},
      {"indels only", 2, {}, {"108:2:2:1:" + kIndel, "108:3:2:1:" + kIndel, "115:5:1:3:" + kIndel}},
      {"given at 108", 3, {108}, {"108:-1:0:0:0", "108:2:2:1:" + kIndel, "108:3:2:1:" + kSub}},
  };
  for (const Case& c : cases) {
    Zovidudiru::EventMap events;
    for (int32_t at : c.givenAt) events[at].push_back(Zovidudiru::AlleleEntry{});
    addHaplotypeEvents(haps, ref, c.variantTypes, !c.givenAt.empty(), events);
    EXPECT_EQ(eventText(events), c.want) << c.name;
  }
}

TEST(ZovidudiruRegion, ScoringExclusion) {
  Zovidudiru::Param p;
  struct Case {
    int length;
    uint32_t mapq, flag, marks;
    bool excluded;
  } cases[] = {
      {10, 20, 0, 0, false}, {9, 60, 0, 0, true},        {10, 19, 0, 0, true},
      {50, 60, 0, 1, true},  // badmate mark (bit 16)
      {50, 60, 0x200, 0, false},  {50, 60, 0, 2, false},  // other bits are not the genotyping mask's
  };
  for (const Case& c : cases) {
    RecordSpec spec;
    spec.cigar = "50M";
    spec.mapq = c.mapq;
    spec.flag = c.flag;
    auto read = makeRead(spec);
    read->extraFlags = static_cast<decltype(read->extraFlags)>(c.marks);
    ReadClip clip{};
    clip.read = read.get();
    clip.queryStart = 5;
    clip.queryEnd = 5 + c.length;
    EXPECT_EQ(excludedFromScoring(clip, p), c.excluded) << c.length << " " << c.mapq << " " << c.flag << " " << c.marks;
  }
}

TEST(ZovidudiruRegion, Chunking) {
  struct Case {
    size_t reads, haps;
    int chunkSize;
    std::vector<size_t> want;  // chunk sizes; one entry: one call
  } cases[] = {
      {100, 10, 1000, {100}},          // exactly phmm_chunk_size cells
      {101, 10, 1000, {100, 1}},       // one cell more
      {7, 3, 10, {4, 3}},              // ceiling(10 / 3) reads per chunk
      {1000, 1, 1000, {1000}},
      {2500, 1, 1000, {1000, 1000, 500}},
      {5000, 2, 0, {5000}},            // chunking off
  };
  auto sizes = [](size_t n, size_t per) {
    std::vector<size_t> out;
    if (per == 0) return std::vector<size_t>{n};
    for (size_t first = 0; first < n; first += per) out.push_back(std::min(n, first + per) - first);
    return out;
  };
  for (const Case& c : cases)
    EXPECT_EQ(sizes(c.reads, phmmChunkReads(c.reads, c.haps, c.chunkSize)), c.want) << c.reads << "x" << c.haps;
  EXPECT_EQ(sizes(200, realignChunkReads(200)), std::vector<size_t>{200});
  EXPECT_EQ(sizes(201, realignChunkReads(201)), (std::vector<size_t>{200, 1}));
}

TEST(ZovidudiruRegion, HapBamMapq) {
  const double rejected = readNotOverlappingMarker(), excluded = readNotGenotypedMarker();
  struct Case {
    std::vector<double> row;
    int want;
  } cases[] = {
      {{-1, -3}, 20},          {{-3, -1, -1.04}, 0},   {{-1, -1}, 0},
      {{-1, -40}, 254},        {{-2}, 254},            {{-1, -kInf}, 254},
      {{-kInf, -kInf}, 0},     {{rejected, -1}, 0},    {{excluded, 0}, 37},  // excluded keeps its own
  };
  for (const Case& c : cases) EXPECT_EQ(hapBamMapq(c.row.data(), c.row.size(), 37), c.want) << c.row[0];
}

TEST(ZovidudiruRegion, RealignmentChoice) {
  // Reads of the repeating ACGT pattern; the haplotypes carry it too.
  const std::string text = "ACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT";
  TestHaplotype ref(text.c_str(), "20M", true), h1(text.c_str(), "20M"), h2(text.c_str(), "20M");
  for (TestHaplotype* h : {&ref, &h1, &h2}) h->len = 20;
  const std::vector<Haplotype*> haps{&ref, &h1, &h2};
  const double excluded = readNotGenotypedMarker(), rejected = readNotOverlappingMarker();
  struct Case {
    const char* name;
    std::vector<double> row;
    int hapIndex;  // -2: the read is kept as it was
  } cases[] = {
      {"best", {-5, -1, -3}, 1},
      {"tie: the lowest index", {-5, -2, -2}, 1},
      {"tie with the reference", {-2, -3, -2}, 0},
      {"all -inf", {-kInf, -kInf, -kInf}, -2},
      {"excluded", {excluded, 0, 0}, -2},
      {"rejected", {rejected, -1, -1}, -2},
  };
  for (int flags : {0, 16}) {
    for (const Case& c : cases) {
      RecordSpec spec;
      spec.cigar = "12M";
      spec.pos = 104;
      auto read = makeRead(spec);
      std::vector<ReadClip> clips(1);
      clips[0].read = read.get();
      clips[0].queryStart = 0;
      clips[0].queryEnd = 12;
      clips[0].refStart = 104;
      clips[0].refEnd = 116;
      realignReadChunk(haps, c.row.data(), ref, clips, 0, 1, germlineRealignment(flags));
      auto* rr = dynamic_cast<RealignedRead*>(clips[0].read);
      if (c.hapIndex == -2) {
        EXPECT_EQ(clips[0].read, read.get()) << c.name;
      } else {
        ASSERT_NE(rr, nullptr) << c.name;
        EXPECT_EQ(rr->hapIndex, c.hapIndex) << c.name;
      }
      delete rr;
    }
  }
}

// --- Per-site genotyping -------------------------------------------------------------

Zovidudiru::AlleleEntry entry(int hap, int refLen, const char* alt, int mark) {
  Zovidudiru::AlleleEntry e;
  e.hapIndex = hap;
  e.ref = Allele{"ACGT", refLen, 0};
  e.alt = Allele{alt, static_cast<int>(strlen(alt)), mark};
  return e;
}

std::vector<std::string> altTexts(const std::vector<Allele>& alts) {
  std::vector<std::string> out;
  for (const Allele& a : alts)
    out.push_back(std::string(a.bases, static_cast<size_t>(a.length)) + "/" + std::to_string(a.isRef));
  return out;
}

TEST(ZovidudiruGenotyping, SiteAlleles) {
  const char* refText = "ACGTT";  // the reference at P
  struct Case {
    const char* name;
    std::vector<Zovidudiru::AlleleEntry> entries;
    bool gvcf;
    int R;
    std::vector<std::string> alts;  // text/padding
    std::vector<std::vector<int>> sets;
    bool allSubs;
  } cases[] = {
      {"deletion and SNP", {entry(1, 3, "A", kMarkIndel), entry(2, 1, "G", kMarkSubstitution)}, false, 3,
       {"A/0", "GCG/2"}, {{0, 3}, {1}, {2}}, false},
      {"insertion anchored on the reference base", {entry(1, 1, "CTT", kMarkIndel)}, false, 1, {"ATT/0"},
       {{0, 2, 3}, {1}}, false},
      {"shared SNP", {entry(1, 1, "G", 0), entry(2, 1, "G", 0), entry(3, 1, "T", 0)}, false, 1, {"G/0", "T/0"},
       {{0}, {1, 2}, {3}}, true},
      {"gvcf", {entry(1, 1, "G", 0)}, true, 1, {"G/0", "<NON_REF>/0"}, {{0, 2, 3}, {1}, {}}, true},
      {"N in an ALT", {entry(1, 1, "N", 0)}, false, 1, {}, {{0, 1, 2, 3}}, true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(siteRefLength(c.entries, false), c.R) << c.name;
    std::deque<std::string> texts;
    SiteAlleles site;
    buildSiteAlleles(c.entries, refText, c.R, 4, false, c.gvcf, texts, site);
    std::vector<std::string> alts = altTexts(site.alts);
    if (c.gvcf) alts.back() = "<NON_REF>/0";  // the symbolic code has no text
    EXPECT_EQ(alts, c.alts) << c.name;
    EXPECT_EQ(site.sets, c.sets) << c.name;
    EXPECT_EQ(site.allSubstitutions, c.allSubs) << c.name;
  }
}

TEST(ZovidudiruGenotyping, GivenSiteAlleles) {
  // With given alleles R follows the given entries; a haplotype allele that
  // matches no given one supports nothing here, a matching one joins it.
  const char* refText = "ACGTT";
  std::vector<Zovidudiru::AlleleEntry> entries{entry(-1, 1, "G", 0), entry(1, 1, "G", 0), entry(2, 1, "T", 0),
                                               entry(3, 3, "A", kMarkIndel)};
  const int R = siteRefLength(entries, true);
  EXPECT_EQ(R, 1);
  std::deque<std::string> texts;
  SiteAlleles site;
  buildSiteAlleles(entries, refText, R, 4, true, false, texts, site);
  EXPECT_EQ(altTexts(site.alts), std::vector<std::string>{"G/0"});
  EXPECT_EQ(site.sets, (std::vector<std::vector<int>>{{0}, {1}}));
}

TEST(ZovidudiruGenotyping, AltPruning) {
  struct Case {
    std::vector<double> totals;  // column 0 (reference) first
    int K;
    std::vector<size_t> kept;
  } cases[] = {
      {{0, -5, -5}, 1, {1}},                 // equal totals: the earlier stays
      {{0, -7, -5}, 1, {2}},
      {{0, -5, -3, 0}, 2, {2, 3}},           // gvcf: <NON_REF> (total 0) takes a place
      {{0, -1, -2, 0}, 2, {1, 3}},
      {{0, -2, -2, -2, -9}, 2, {1, 2}},
      {{0, -2, -4}, 0, {1, 2}},              // 0: no pruning
      {{0, -2, -4}, 2, {1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(keptAltColumns(c.totals, c.K), c.kept) << c.K << " " << c.totals[1];
}

TEST(ZovidudiruGenotyping, GenotypeLikelihoods) {
  const double nan = readNotOverlappingMarker();
  // Rows of sample 0 (the second favours the ALT), a NaN row, a row of no
  // output sample.
  const std::vector<double> m{0, -1, -2, 0, nan, nan, -3, 0};
  const std::vector<int> columns{0, 0, 0, -1};
  struct Order {
    int ploidy;
    std::vector<double> rowsOfOneRead;  // one read: L0 = 0, L1 = -1
    std::vector<double> want;
  } orders[] = {
      {1, {0, -1}, {0, -1}},
      {2, {0, -1}, {0, -0.3, -1}},             // 0/0, 0/1, 1/1
      {3, {0, -1}, {0, -0.2, -0.4, -1}},       // 0/0/0, 0/0/1, 0/1/1, 1/1/1
      {4, {0, -1}, {0, -0.1, -0.3, -0.5, -1}},
  };
  for (const Order& o : orders) {
    std::vector<SampleLikelihoods> samples(2);
    genotypeLikelihoods(o.rowsOfOneRead.data(), 1, 1, o.ploidy, {0}, samples);
    ASSERT_EQ(samples[0].likelihoods.size(), o.want.size()) << o.ploidy;
    for (size_t g = 0; g < o.want.size(); ++g) EXPECT_NEAR(samples[0].likelihoods[g], o.want[g], 1e-9) << o.ploidy << " " << g;
    EXPECT_EQ(samples[1].likelihoods, std::vector<double>(o.want.size(), 0.0)) << "sample without reads";
    EXPECT_EQ(samples[0].ploidy, o.ploidy);
  }
  // NaN rows and reads of no sample are left out: only rows 0 and 1 count.
  std::vector<SampleLikelihoods> samples(2);
  genotypeLikelihoods(m.data(), 4, 1, 2, columns, samples);
  std::vector<SampleLikelihoods> two(2);
  const std::vector<double> kept{0, -1, -2, 0};
  genotypeLikelihoods(kept.data(), 2, 1, 2, {0, 0}, two);
  EXPECT_EQ(samples[0].likelihoods, two[0].likelihoods);
}

TEST(ZovidudiruGenotyping, SharedPadding) {
  // Deletion ACG>A (padding 0) and SNP A>G padded to GCG (padding 2).
  const std::string del = "A", snp = "GCG";
  struct Case {
    const char* name;
    int delLength;  // 0: dropped by the emit decision or pruning
    bool passing;
    bool gvcf;
    int t;
  } cases[] = {
      {"both kept", 1, true, false, 0},
      {"deletion dropped", 0, true, false, 2},  // the SNP is written as A>G
      {"none passing", 0, false, false, 0},     // every ALT counts then
      {"gvcf: <NON_REF> never counts", 0, true, true, 2},
  };
  for (const Case& c : cases) {
    std::vector<Allele> alts{Allele{del.data(), c.delLength, 0}, Allele{snp.data(), 3, 2}};
    if (c.gvcf) alts.push_back(Allele{"<NON_REF>", 1, 0});
    EXPECT_EQ(sharedPadding(alts, 2, c.passing, 3), c.t) << c.name;
  }
  std::vector<Allele> one{Allele{snp.data(), 3, 5}};
  EXPECT_EQ(sharedPadding(one, 1, true, 3), 2) << "capped at R - 1";
}

TEST(ZovidudiruGenotyping, TakePartAndOverlap) {
  struct Case {
    uint32_t refStart, refEnd;
    int32_t qs, qe, L;
    int32_t P;
    int R;
    bool takesPart, overlaps;
  } cases[] = {
      {100, 150, 0, 50, 50, 149, 1, true, true},
      {100, 150, 0, 50, 50, 150, 1, true, false},   // one base past the clip: the 2-base margin only
      {100, 150, 0, 50, 50, 151, 1, true, false},
      {100, 150, 0, 50, 50, 152, 1, false, false},
      {100, 150, 0, 49, 50, 150, 1, true, true},    // a clipped tail base reaches P
      {100, 150, 0, 50, 50, 98, 1, true, false},    // before the clip: P + R + 2 reaches it
      {100, 150, 0, 50, 50, 97, 1, false, false},
      {100, 150, 0, 50, 50, 97, 3, true, false},    // a longer REF reaches further
      {100, 150, 2, 50, 52, 98, 1, true, true},     // a clipped head base covers 98
  };
  for (const Case& c : cases) {
    ReadClip clip{};
    clip.refStart = c.refStart;
    clip.refEnd = c.refEnd;
    clip.queryStart = c.qs;
    clip.queryEnd = c.qe;
    EXPECT_EQ(clipTakesPart(clip, c.L, c.P, c.R, 2), c.takesPart) << c.P << " " << c.qs << "-" << c.qe;
    EXPECT_EQ(clipTakesPart(clip, c.L, c.P, c.R, 0), c.overlaps) << c.P << " " << c.qs << "-" << c.qe;
  }
}

}  // namespace
