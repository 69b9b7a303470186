/*
 * Checks the caller's decisions for one site, from per-read log10 likelihoods to the filters on
 * the finished records, with values worked out by hand. Site collects likelihood rows and lends
 * them to genotypeSite, strandValues and normalAlleleCounts. genotypeSite must run first, because
 * chooseCalledAlt reads the likelihood sums it leaves in SiteGenotype. The later tests take over
 * from there: addCallFilters sets the filters of one call, finishRegionRecords adds those that
 * depend on the neighbouring calls, and contaminationDownsample marks which reads stay.
 */
#include "algo/onco/rerovivududa/rerovivududa_call.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "algo/onco/core/power_tables.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_record.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reads of one site: sample 0 the tumor, 1 the normal; status 0x4f counts.
struct Site {
  // Has to equal the length of every row added, since L is one flat array of nAllele values per
  // read.
  size_t nAllele = 2;
  std::vector<double> L;
  std::vector<int32_t> sample, status;
  std::vector<uint8_t> mapq, reverse;
  std::vector<int> mates;
  // Appends one read to all the parallel arrays so that index r means the same read everywhere. A
  // mate of -1 means the read has none at this site.
  void add(int s, std::vector<double> row, uint8_t mq = 60, bool rev = false, int32_t st = 0x4f) {
    L.insert(L.end(), row.begin(), row.end());
    sample.push_back(s);
    status.push_back(st);
    mapq.push_back(mq);
    reverse.push_back(rev ? 1 : 0);
    mates.push_back(-1);
  }
  // Adds n equal reads. The position of the braced row selects the overload: add(6, 0, {...}) is
  // six tumor reads, add(0, {...}, 0) is one tumor read of MAPQ 0.
  void add(int n, int s, std::vector<double> row, uint8_t mq = 60, bool rev = false) {
    for (int i = 0; i < n; ++i) add(s, row, mq, rev);
  }
  // The result only points into this Site's vectors, so a later add can leave it dangling; take a
  // new one after each change. A normal index of -1 stands for a tumor without a normal.
  LocusReads reads(int32_t normal = 1) const {
    LocusReads r;
    r.nRead = sample.size();
    r.nAllele = nAllele;
    r.L = L.data();
    r.sample = sample.data();
    r.mapq = mapq.data();
    r.clipstatus = status.data();
    r.tumorIndex = 0;
    r.normalIndex = normal;
    return r;
  }
  SiteGenotype genotype(int32_t normal = 1) const {
    SiteGenotype g;
    genotypeSite(reads(normal), mates, g);
    return g;
  }
};

TEST(RErovivududaSite, ConfidentAlleleNeedsALeadAboveTwoTenths) {
  // The wanted value is the index of the best allele, or -1 when its lead over the runner-up is
  // not above 0.2. The runner-up may be anywhere in the row: in {-3, -1, -1.5, -1.1} it is the
  // last value, and a lead of 0.1 is too small.
  struct Row {
    std::vector<double> v;
    int want;
  };
  const Row rows[] = {
      {{-1, -1.3}, 0},
      {{-1.25, -1}, 1},
      {{-1, -1.2}, -1},                    // a lead of exactly 0.2
      {{-1, -1 + 5e-7, -3}, -1},           // within the tolerance: no lead
      {{-3, -1, -1.5, -1.1}, -1},
      {{-3, -1, -1.5, -1.21}, 1},
      {{kNaN, -1}, -1},
  };
  for (const Row& r : rows) EXPECT_EQ(confidentAllele(r.v.data(), r.v.size()), r.want) << r.v[0] << " " << r.v[1];
}

TEST(RErovivududaSite, TraceRowsWriteNaNAsNan) {
  char* text = nullptr;
  size_t size = 0;
  // The stream sets text and size when it is closed, and the caller owns the buffer, hence the
  // fclose before the comparison and the free after it.
  FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  // The NaN carries a minus sign on purpose: plain printf can show it as -nan, while the trace
  // must read nan.
  const double row[] = {-std::numeric_limits<double>::quiet_NaN(), -1.5, -std::numeric_limits<double>::infinity()};
  printLikelihoodRow(out, row, 3);
  fclose(out);
  EXPECT_EQ(std::string(text, size), "\tnan\t-1.500000\t-inf\n");
  free(text);
}

TEST(RErovivududaSite, FractionsLikelihoodsAndTheCandidateTest) {
  Site s;
  s.add(6, 0, {-0.1, -3});
  s.add(4, 0, {-3, -0.1});
  s.add(0, {-3, -0.1}, 0);                // MAPQ 0: no count, but part of the likelihood
  s.add(0, {-3, -0.1}, 60, false, 0x0f);  // not counted (lost the overlap)
  s.add(5, 1, {-0.1, -3});
  SiteGenotype g = s.genotype();
  // The read of MAPQ 0 and the one without bit 0x40 are both left out, so the fraction is 4 / (6 +
  // 4) = 0.4.
  EXPECT_EQ(g.count, (std::vector<int32_t>{6, 4}));
  EXPECT_DOUBLE_EQ(g.f[0], 0.4);
  double t0 = 0, t1 = 0, n0 = 0, n1 = 0;
  // Repeats the sums by hand. Only bit 0x40 is tested here, which keeps the MAPQ 0 read in the
  // tumor sums although it is missing from the counts.
  for (size_t r = 0; r < s.sample.size(); ++r) {
    const double* L = &s.L[r * 2];
    if ((s.status[r] & 0x40) == 0) continue;
    if (s.sample[r] == 0) {
      t0 += L[0];
      // The tumor mixes the alleles by the measured fraction. An alternate read gives log10(0.4 *
      // 10^-0.1 + 0.6 * 10^-3), about -0.50, against -3 under the reference alone.
      t1 += std::log10(0.4 * std::pow(10, L[1]) + 0.6 * std::pow(10, L[0]));
    } else {
      n0 += L[0];
      // The normal is tested for a germline heterozygote, so the mix is fixed at one half whatever
      // the tumor fraction. Five reads give about -2.0, against -0.5 for the reference.
      n1 += std::log10(std::pow(10, L[1]) + std::pow(10, L[0])) + std::log10(0.5);
    }
  }
  EXPECT_NEAR(g.tumorGLs[0], t0, 1e-9);
  EXPECT_NEAR(g.tumorGLs[1], t1, 1e-3);
  EXPECT_NEAR(g.normalGLs[0], n0, 1e-9);
  EXPECT_NEAR(g.normalGLs[1], n1, 1e-3);
  // A TLOD equal to the threshold passes; NLOD below its threshold fails.
  chooseCalledAlt(g, g.tlod(0), 0.5, true);
  EXPECT_EQ(g.numPass, 1);
  EXPECT_EQ(g.callAlt, 0);
  chooseCalledAlt(g, g.tlod(0), g.nlod(0) + 1e-9, true);
  EXPECT_EQ(g.numPass, 0);
  EXPECT_EQ(g.callAlt, -1);
  // The last argument says whether there is a normal to test. Each call sets numPass and callAlt
  // afresh, so one genotype can be judged repeatedly.
  chooseCalledAlt(g, g.tlod(0), g.nlod(0) + 1e-9, false);  // tumor only: NLOD not tested
  EXPECT_EQ(g.numPass, 1);
  // A NaN likelihood makes the TLOD NaN, which must not pass even the lowest threshold.
  g.tumorGLs[1] = kNaN;
  chooseCalledAlt(g, -1e300, 0, false);
  EXPECT_EQ(g.numPass, 0);
}

TEST(RErovivududaSite, EqualAlternatesCallTheFirstAndNoReadsGiveZeros) {
  Site s;
  s.nAllele = 3;
  s.add(6, 0, {-0.1, -3, -3});
  s.add(3, 0, {-3, -0.1, -3});
  s.add(3, 0, {-3, -3, -0.1});
  SiteGenotype g = s.genotype(-1);
  // The two alternates have the same number of reads with mirrored rows, which makes an exact tie.
  // Both count as passing, yet only one can be called.
  EXPECT_DOUBLE_EQ(g.tlod(0), g.tlod(1));
  chooseCalledAlt(g, 4, 0.5, false);
  EXPECT_EQ(g.numPass, 2);
  EXPECT_EQ(g.callAlt, 0);
  // No counted read: zero fractions and likelihoods, nothing passes.
  for (int32_t& st : s.status) st = 0x0f;
  // Status 0x0f lacks bit 0x40, so no read is left and the fraction would be 0 / 0; the expected
  // result is zeros of the normal sizes, one fraction per alternate and one likelihood per allele.
  g = s.genotype(-1);
  EXPECT_EQ(g.f, (std::vector<double>{0, 0}));
  EXPECT_EQ(g.tumorGLs, (std::vector<double>{0, 0, 0}));
  chooseCalledAlt(g, 4, 0.5, false);
  EXPECT_EQ(g.numPass, 0);
}

TEST(RErovivududaSite, NormalMappingQualityOfTheLaterScoredMate) {
  // mateStatus is the status of read 1, the later mate; read 0 always has the full 0x4f.
  struct Row {
    uint8_t mq0, mq1;
    int32_t mateStatus;
    bool firstCounts;  // does read 0 add to the normal likelihoods?
  };
  const Row rows[] = {
      {0, 60, 0x4f, true},   // the later mate's MAPQ decides
      {60, 0, 0x4f, false},
      {0, 60, 0x0e, false},  // a mate that was not scored: the read's own
      {60, 0, 0x0e, true},
  };
  for (const Row& r : rows) {
    Site s;
    s.add(1, {-0.5, -3}, r.mq0);
    s.add(1, {-0.5, -3}, r.mq1, false, r.mateStatus);
    // The two reads name each other by index. add leaves -1, so the pairing has to be set after
    // both are in.
    s.mates = {1, 0};
    const SiteGenotype g = s.genotype();
    // Each read that counts adds -0.5. MAPQ 0 then 60, both scored, gives -1; 60 then 0 gives 0;
    // 60 with an unscored mate gives -0.5, from read 0 alone.
    const double want = (r.firstCounts ? -0.5 : 0) + ((r.mateStatus & 0x40) != 0 && r.mq1 != 0 ? -0.5 : 0);
    EXPECT_DOUBLE_EQ(g.normalGLs[0], want) << int(r.mq0) << " " << int(r.mq1) << " " << r.mateStatus;
  }
}

TEST(RErovivududaSite, StrandValuesWithAllReadsForward) {
  StrandArtifactPowerTable power;
  power.init(1024, 0.001f, 0.0, 2.0, 0.5);
  Site s;
  s.add(10, 0, {-0.1, -3});
  // All reads are forward, so the alternate fraction is 5 / 15 and the reverse strand has depth 0,
  // for which fraction and LOD have to be 0 and not NaN.
  s.add(5, 0, {-3, -0.1});
  s.add(0, {-3, -0.1}, 0);  // MAPQ 0: in the strand LOD, not in the counts
  StrandValues v;
  strandValues(s.reads(), s.reverse, 0, 1.0 / 3, power, v);
  EXPECT_EQ(v.depthFwd, 15);
  EXPECT_EQ(v.depthRev, 0);
  EXPECT_EQ(v.altFwd, 5);
  EXPECT_DOUBLE_EQ(v.afFwd, 1.0 / 3);
  EXPECT_EQ(v.afRev, 0);
  EXPECT_EQ(v.tlodRev, 0);
  EXPECT_GT(v.tlodFwd, 0);
  EXPECT_DOUBLE_EQ(v.powerFwd, power.power(15, 1.0 / 3));
  EXPECT_DOUBLE_EQ(v.powerRev, power.power(0, 1.0 / 3));
  // The forward strand alone decides.
  v.powerFwd = 0.95;
  // A strand is suspect when it had the power to see the variant but did not: power 0.95 is above
  // 0.9 and LOD 1.0 is under 2.0.
  v.tlodFwd = 1.0;
  EXPECT_TRUE(isStrandArtifact(v, 0.9, 2.0));
  v.powerFwd = 0.9;  // must exceed the power threshold
  EXPECT_FALSE(isStrandArtifact(v, 0.9, 2.0));
}

TEST(RErovivududaSite, NormalCountsOfConfidentReadsOnly) {
  Site s;
  s.add(1, {-1, -1.1});  // not confident
  s.add(1, {-1, -1.2});
  // Starting at -1 proves that the call writes zeros itself when no read qualifies. The leads here
  // are 0.1 and 0.2, and neither exceeds 0.2.
  int32_t ref = -1, alt = -1;
  normalAlleleCounts(s.reads(), 0, ref, alt, nullptr);
  EXPECT_EQ(ref, 0);
  EXPECT_EQ(alt, 0);
  s.add(1, {-3, -1}, 0);  // any MAPQ
  s.add(0, {-3, -1});     // the tumor's
  normalAlleleCounts(s.reads(), 0, ref, alt, nullptr);
  EXPECT_EQ(alt, 1);
}

TEST(RErovivududaSite, PerCallFilters) {
  RErovivududa::Param p;
  struct Row {
    const char* name;
    double tlod;
    bool panel;
    // A plain function pointer, so the lambdas in the table cannot capture anything; each gets the
    // call and the parameters to change.
    void (*set)(SomaticCallInfo&, RErovivududa::Param&);
    std::set<std::string> want;
    std::set<std::string> wantPon;  // with detect_pon
  };
  const auto none = [](SomaticCallInfo&, RErovivududa::Param&) {};
  // As a float, 6.3 is about 6.30000019, and widened to double it stays so. A TLOD of 6.3 is
  // therefore below the threshold and 6.3000002 above it. With detect_pon only the TLOD and
  // fraction filters remain.
  const Row rows[] = {
      {"TLOD 6.3 under the widened single-precision 6.3", 6.3, false, none, {"t_lod_fstar"}, {"t_lod_fstar"}},
      {"TLOD above", 6.3000002, false, none, {}, {}},
      {"panel by position", 10, true, none, {"panel_of_normals"}, {}},
      {"alt in normal", 10, false,
       [](SomaticCallInfo& i, RErovivududa::Param&) {
         // The quality sum has to exceed 20, so 21 filters here, while 20 in the next row does
         // not, even with a normal fraction of 0.5.
         i.normal_alt_depth = 2;
         i.normal_alt_qual_sum = 21;
       },
       {"alt_allele_in_normal"}, {}},
      {"alt in normal below the quality sum", 10, false,
       [](SomaticCallInfo& i, RErovivududa::Param&) {
         i.normal_af = 0.5;
         i.normal_alt_qual_sum = 20;
       },
       {}, {}},
      {"one-unit contraction", 10, false,
       [](SomaticCallInfo& i, RErovivududa::Param&) {
         // The alternate is one repeat unit shorter, 5 to 4. The same step with a unit of one
         // base, further down, is not filtered.
         i.repeat_unit = "AC";
         i.repeat_count_ref = 5;
         i.repeat_count_alt = 4;
       },
       {"str_contraction"}, {}},
      {"one-base unit", 10, false,
       [](SomaticCallInfo& i, RErovivududa::Param&) {
         i.repeat_unit = "A";
         i.repeat_count_ref = 5;
         i.repeat_count_alt = 4;
       },
       {}, {}},
      {"clustered read position", 10, false,
       [](SomaticCallInfo& i, RErovivududa::Param& q) {
         // This filter is off unless switched on. The value -1 means no statistics on that side,
         // and the right side alone, median 10 and deviation 3, is enough to filter.
         q.filter_clustered_read_position = 1;
         i.median_left_offset = -1;
         i.mad_left_offset = -1;
         i.median_right_offset = 10;
         i.mad_right_offset = 3;
       },
       {"clustered_read_position"}, {}},
      {"no position statistics", 10, false,
       [](SomaticCallInfo& i, RErovivududa::Param& q) {
         q.filter_clustered_read_position = 1;
         i.median_left_offset = i.mad_left_offset = i.median_right_offset = i.mad_right_offset = -1;
       },
       {}, {}},
      {"low fraction", 10, false,
       [](SomaticCallInfo& i, RErovivududa::Param& q) {
         q.filter_t_alt_frac = 0.2;
         i.tumor_af = 0.1;
       },
       {"low_t_alt_frac"}, {"low_t_alt_frac"}},
  };
  for (const Row& r : rows) {
    for (const bool pon : {false, true}) {
      // A fresh copy for every run, because the row may switch on filters that must not leak into
      // the next one.
      RErovivududa::Param q = p;
      q.detect_pon = pon;
      SomaticCallInfo info;
      r.set(info, q);
      addCallFilters(q, r.tlod, r.panel, info);
      EXPECT_EQ(info.filters, pon ? r.wantPon : r.want) << r.name << (pon ? " detect_pon" : "");
    }
  }
}

TEST(RErovivududaRegion, EventCountsDistancesAndMultiEventFilters) {
  // The three vectors run parallel to the records. altInNormal puts the filter in place
  // beforehand, as an earlier step would.
  struct Row {
    std::vector<int32_t> pos;
    std::vector<int32_t> normalAltDepth;
    std::vector<bool> altInNormal;
    bool detectPon;
    std::string info0;  // INFO of the first record
    std::vector<std::string> filters;
  };
  // Distances are between positions: 100, 101 and 105 give a minimum of 1 and a maximum of 5, and
  // a lone event has dots. Three events bring the clustering filters. A record that already has
  // alt_allele_in_normal does not get the homologous mapping filter as well, and with detectPon
  // all of them pass.
  const Row rows[] = {
      {{100}, {0}, {false}, false, "ECNT=1;MIN_ED=.;MAX_ED=.", {"PASS"}},
      {{100, 101}, {0, 0}, {false, false}, false, "ECNT=2;MIN_ED=1;MAX_ED=1", {"PASS", "PASS"}},
      {{100, 101}, {1, 0}, {false, false}, false, "ECNT=2;MIN_ED=1;MAX_ED=1",
       {"multi_event_alt_allele_in_normal", "PASS"}},
      {{100, 101, 105},
       {0, 0, 0},
       {false, false, false},
       false,
       "ECNT=3;MIN_ED=1;MAX_ED=5",
       {"clustered_events;homologous_mapping_event", "clustered_events;homologous_mapping_event",
        "clustered_events;homologous_mapping_event"}},
      {{100, 101, 105},
       {2, 0, 0},
       {true, false, false},
       false,
       "ECNT=3;MIN_ED=1;MAX_ED=5",
       {"alt_allele_in_normal;clustered_events", "clustered_events;homologous_mapping_event",
        "clustered_events;homologous_mapping_event"}},
      {{100, 101, 105}, {2, 0, 0}, {false, false, false}, true, "ECNT=3;MIN_ED=1;MAX_ED=5", {"PASS", "PASS", "PASS"}},
  };
  for (const Row& r : rows) {
    std::vector<VCFRecord> records(r.pos.size());
    std::vector<SomaticCallInfo> infos(r.pos.size());
    for (size_t j = 0; j < r.pos.size(); ++j) {
      records[j].pos = r.pos[j];
      infos[j].normal_alt_depth = r.normalAltDepth[j];
      if (r.altInNormal[j]) infos[j].filters.insert("alt_allele_in_normal");
    }
    finishRegionRecords(records, infos, r.detectPon);
    std::string info0;
    for (const char* k : {"ECNT", "MIN_ED", "MAX_ED"}) {
      const auto it = records[0].info.find(k);
      // A missing key is written as "-", so it differs from the "." of a region with a single
      // event.
      info0 += std::string(info0.empty() ? "" : ";") + k + "=" + (it != records[0].info.end() ? it->second.at(0) : "-");
    }
    EXPECT_EQ(info0, r.info0) << r.pos.size();
    for (size_t j = 0; j < r.pos.size(); ++j) {
      std::string f;
      for (const std::string& id : records[j].filter) f += (f.empty() ? "" : ";") + id;
      EXPECT_EQ(f, r.filters[j]) << r.pos.size() << " record " << j;
    }
  }
  std::vector<VCFRecord> empty;
  std::vector<SomaticCallInfo> noInfos;
  finishRegionRecords(empty, noInfos, false);
  EXPECT_TRUE(empty.empty());
}

// Contamination downsampling as this caller runs it (lead 1e-6).
TEST(RErovivududaDownsampling, EighteenToTwoAtOneTenthDropsBothAlternates) {
  ReadGroupRecord groups[2];
  groups[0].sampleIndex = 0;
  groups[1].sampleIndex = 1;
  // The clips keep pointers to the reads, and a deque does not move its elements when it grows at
  // the end; a vector would.
  std::deque<Read> reads;
  std::vector<ReadClip> clips;
  std::vector<int32_t> status;
  std::vector<double> lik;
  // Pushes clip, status and two likelihoods together, so read r owns status[r] and lik[2r] to
  // lik[2r + 1].
  const auto add = [&](int sample, double ref, double alt, int32_t st = 7) {
    Read& r = reads.emplace_back();
    r.name = "r";
    r.readGroup = &groups[sample];
    ReadClip c{};
    c.read = &r;
    clips.push_back(c);
    status.push_back(st);
    lik.push_back(ref);
    lik.push_back(alt);
  };
  for (int i = 0; i < 18; ++i) add(0, -1, -5);
  add(0, -5, -1);
  add(0, -5, -1);
  add(0, -1, -1.2);    // a lead of exactly 0.2: unassigned, kept
  add(0, -5, -1, 3);   // not spanning: untouched
  add(1, -5, -1);      // the other side: untouched
  const std::vector<AlleleName> names{{"A", 0}, {"C", 1}};
  for (const int mode : {0, 1}) {
    // Downsampling changes the status in place, so each mode starts from its own copy.
    std::vector<int32_t> st = status;
    contaminationDownsample(clips, st, 7, true, 0, lik, 0.1, mode, names, nullptr, "TUMOR", 1e-6);
    // Kept reads go from 7 to 15, gaining bit 8. A tenth of the 20 assigned reads is 2, exactly
    // the size of the alternate group, and those two stay at 7. The 7 of the normal read at the
    // end means untouched, not dropped.
    for (size_t r = 0; r < 18; ++r) EXPECT_EQ(st[r], 15) << mode << " " << r;
    EXPECT_EQ(st[18], 7) << mode;
    EXPECT_EQ(st[19], 7) << mode;
    EXPECT_EQ(st[20], 15) << mode;
    EXPECT_EQ(st[21], 3) << mode;
    EXPECT_EQ(st[22], 7) << mode;
  }
}

}  // namespace
