/*
 * Checks annotators that summarise the reads at a site: the count of reads with mapping quality 0,
 * per-sample medians of read properties, and the entropy of haplotype assignments. Each test
 * builds a Site at position 100 from reads or a pileup, annotates an empty record and compares the
 * text written. The absence of a key is checked as well, since several cases differ only in
 * whether any read covers the site. The entropy test goes through a process-wide haplotype lookup,
 * which it installs first and clears at the end.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "annotator_test_util.h"

namespace annotator_test {
namespace {

// Markers placed in the first entry of a likelihood row: one for a read that does not overlap the
// site, the other for a read left out of genotyping.
const double kOff = readNotOverlappingMarker();
const double kLeftOut = readNotGenotypedMarker();

std::string mq0(Site& site) {
  auto a = makeAnnotator<MQZeroAnnotator>(kMQZeroDescriptors, {"MQ0"});
  VCFRecord record;
  a->annotate(record, site.context());
  return info(record, "MQ0");
}

TEST(MQZeroAnnotatorTest, PileupAndReadForms) {
  ReadStore store;
  {
    Site site("A", {"C"});
    site.usePileup = true;
    site.addPileup(store.add({.pos = 95, .mapq = 0}));
    site.addPileup(store.add({.pos = 96, .mapq = 60}));
    site.addPileup(store.add({.pos = 90, .mapq = 0}));  // ends at 100, before the site
    EXPECT_EQ(mq0(site), "1");
  }
  {
    Site site("A", {"C"});
    site.usePileup = true;
    site.addPileup(store.add({.pos = 95, .mapq = 60}));
    // A covering read with good mapping quality gives "0", while a site covered by no read gets no
    // key at all.
    EXPECT_EQ(mq0(site), "0");
  }
  {
    // Indel site of a pileup caller: the pileup form is not taken and there is no read list.
    Site site("A", {"AT"});
    site.usePileup = true;
    site.addPileup(store.add({.pos = 95, .mapq = 0}));
    EXPECT_EQ(mq0(site), "<absent>");
  }
  {
    // A short-insert forward read whose window is cut before the site covers nothing.
    Site site("A", {"C"});
    site.usePileup = true;
    // A paired forward read with its mate on the reverse strand is cut to insert size 5: the
    // window runs from 95 up to, but not including, 95 + 5 = 100, which is the site.
    site.addPileup(store.add({.pos = 95, .mapq = 0, .flag = 0x1 | 0x20, .isize = 5, .mpos = 95}));
    EXPECT_EQ(mq0(site), "<absent>");
  }
  {
    // Reads form: off-site reads do not count, reads left out of genotyping do.
    Site site("A", {"C"});
    site.useReads = true;
    site.addClip(store.add({.pos = 95, .mapq = 0}), {kOff, 0});
    site.addClip(store.add({.pos = 95, .mapq = 0}), {kLeftOut, 0});
    site.addClip(store.add({.pos = 95, .mapq = 20}), {-1, 0});
    // Only the second read counts: the first is off the site and the third has mapping quality 20.
    EXPECT_EQ(mq0(site), "1");
  }
  {
    Site site("A", {"C"});
    site.useReads = true;
    site.addClip(store.add({.pos = 95, .mapq = 0}), {kOff, 0});
    EXPECT_EQ(mq0(site), "<absent>");
  }
}

// rows[i] belongs to reads[i], so rows needs at least as many entries as reads. The expected texts
// are for sample S1; mfrl lists REF and ALT, the others ALT only.
struct MedianCase {
  const char* name;
  std::vector<ReadSpec> reads;
  std::vector<std::vector<double>> rows;
  const char* mfrl;
  const char* mbq;
  const char* mpos;
  const char* mmq;
};

class MedianMetricsCases : public ::testing::TestWithParam<MedianCase> {};

const std::vector<double> kAlt = {-5, 0};
const std::vector<double> kRef = {0, -5};

TEST_P(MedianMetricsCases, PerSampleMedians) {
  const MedianCase& c = GetParam();
  ReadStore store;
  // The second sample gets no reads, to check the values written for a sample without data.
  Site site("A", {"C"}, 2);
  site.useReads = true;
  for (size_t i = 0; i < c.reads.size(); ++i) site.addClip(store.add(c.reads[i]), c.rows[i]);
  auto a = makeAnnotator<MedianMetricsAnnotator>(kMedianMetricsDescriptors, {}, {"MBQ", "MPOS", "MFRL", "MMQ"});
  VCFRecord record;
  a->annotate(record, site.context());
  EXPECT_EQ(format(record, "S1", "MFRL"), c.mfrl);
  EXPECT_EQ(format(record, "S1", "MBQ"), c.mbq);
  EXPECT_EQ(format(record, "S1", "MPOS"), c.mpos);
  EXPECT_EQ(format(record, "S1", "MMQ"), c.mmq);
  // The second sample has no read: every value 0.
  EXPECT_EQ(format(record, "S2", "MFRL"), "0,0");
  EXPECT_EQ(format(record, "S2", "MBQ"), "0");
}

// Even counts average the middle pair and round half up: base qualities 30 and 33 give 31.5, hence
// 32, and insert sizes 300 and -301 count by magnitude, giving 301. In 5M2D5M from 95 the site
// falls on the first deleted base, so base quality and position are 0 while fragment length and
// mapping quality still count. With 3S7M at 100 the site is read offset 3, quality 40, and the
// clipped bases do not add to the end distance.
INSTANTIATE_TEST_SUITE_P(
    Table, MedianMetricsCases,
    ::testing::Values(
        MedianCase{"EvenCountRoundsUp",
                   {{.pos = 95, .qual = 30, .mapq = 50, .isize = 300}, {.pos = 95, .qual = 33, .mapq = 61, .isize = -301}},
                   {kAlt, kAlt},
                   "0,301",
                   "32",
                   "4",
                   "56"},
        MedianCase{"RefReadsGiveOnlyFragmentLength",
                   {{.pos = 95, .isize = 200}, {.pos = 95, .isize = 250}, {.pos = 91, .qual = 20, .isize = 400}},
                   {kRef, kRef, kAlt},
                   "225,400",
                   "20",
                   "0",  // offset 9 of 10: distance from the end 10 - 9 - 1
                   "60"},
        MedianCase{"SiteInDeletion",
                   {{.pos = 95, .cigar = "5M2D5M", .isize = 300}},
                   {kAlt},
                   "0,300",
                   "0",
                   "0",
                   "60"},
        MedianCase{"LeadingSoftClipAtAlignmentStart",
                   {{.pos = 100, .cigar = "3S7M", .quals = {1, 2, 3, 40, 5, 6, 7, 8, 9, 10}, .isize = 100}},
                   {kAlt},
                   "0,100",
                   "40",
                   "0",
                   "60"},
        MedianCase{"SkippedReads",
                   {{.pos = 95, .mapq = 0}, {.pos = 95, .mapq = 255}, {.pos = 95}, {.pos = 95}, {.pos = 95, .sample = 3}},
                   {kAlt, kAlt, {-1, -1.2}, {kLeftOut, 0}, kAlt},
                   "0,0",
                   "0",
                   "0",
                   "0"}),
    [](const ::testing::TestParamInfo<MedianCase>& info) { return std::string(info.param.name); });

// haplotypeOf is a plain function without state of its own, so the map it reads sits at namespace
// scope, where the test refills it for each case. Reads not in the map yield -1.
std::map<const Read*, int> gHaplotypes;
int haplotypeOf(const Read* read) {
  auto it = gHaplotypes.find(read);
  return it == gHaplotypes.end() ? -1 : it->second;
}

TEST(EntropyAnnotatorTest, HaplotypeAssignmentEntropy) {
  setHaplotypeIndexLookup(haplotypeOf);
  struct Case {
    std::vector<int> haplotypes;  // -1: on none
    const char* entropy;
  };
  const Case cases[] = {{{0, 0, 0, 0}, "0.00"}, {{0, 0, 1, 1}, "0.19"}, {{}, "nan"}, {{-1, -1}, "0.15"}};
  for (const Case& c : cases) {
    ReadStore store;
    Site site("A", {"C"});
    site.useReads = true;
    // The keys point to reads of the previous case's store, which is gone by now; a new read could
    // reuse such an address and pick up a stale haplotype.
    gHaplotypes.clear();
    for (int h : c.haplotypes) {
      Read* r = store.add({.pos = 95});
      gHaplotypes[r] = h;
      site.addClip(r, {0, -1});
    }
    // This read and the next are added in every case. The case without haplotypes shows that they
    // do not count: it still expects nan.
    site.addClip(store.add({.pos = 95}), {kLeftOut, 0});  // left out of genotyping
    site.addClip(store.add({.pos = 80}), {0, -1});         // clip ends before the site
    auto a = makeAnnotator<EntropyAnnotator>(kEntropyDescriptors, {"Entropy"});
    VCFRecord record;
    a->annotate(record, site.context());
    EXPECT_EQ(info(record, "Entropy"), c.entropy);
    // The same site marked as a pileup must produce no INFO key.
    site.usePileup = true;
    VCFRecord pileupRecord;
    a->annotate(pileupRecord, site.context());
    EXPECT_TRUE(pileupRecord.info.empty());
  }
  // The lookup outlives this test, so it is cleared before later tests could reach the leftover
  // map.
  setHaplotypeIndexLookup(nullptr);
}

TEST(PhaserAnnotatorTest, DeclaresButWritesNothing) {
  Site site("A", {"C"});
  auto a = makeAnnotator<PhaserAnnotator>(kPhaserDescriptors, {}, {"PGT", "PID"});
  VCFRecord record;
  a->annotate(record, site.context());
  EXPECT_TRUE(record.format.empty());
  VCFHeader header;
  a->addHeaderLines(header);
  // The two fields still have to be declared in the header, although annotate leaves the record's
  // FORMAT data empty.
  EXPECT_EQ(header.definitions["FORMAT"].size(), 2u);
}

}  // namespace
}  // namespace annotator_test
