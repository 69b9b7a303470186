#include "algo/assembler/path_haplotypes.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/cigar_text.h"
#include "hap_test_util.h"
#include "kmer_path_graph_test_util.h"

namespace {

std::string randomBases(uint32_t seed, size_t n) {
  std::mt19937 rng(seed);
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

// A base different from b.
char other(char b) { return "ACGT"[(baseIndex[static_cast<uint8_t>(b)] + 2) % 4]; }

std::string withSnp(std::string s, size_t at) {
  s[at] = other(s[at]);
  return s;
}

CandidatePath path(const std::string& bases, bool source, bool sink, bool isRef = false) {
  CandidatePath p;
  p.bases = bases;
  p.isRef = isRef;
  p.startsAtRefSource = source;
  p.endsAtRefSink = sink;
  return p;
}

struct Outcome {
  std::string bases;
  std::string cigar;
  int32_t start;
  int32_t stop;
};

class PathHaplotypes : public testing::Test {
 protected:
  static constexpr int32_t kStart = 5000;
  void SetUp() override {
    refText = randomBases(3, 120);
    ref = haptest::makeHap(refText.c_str(), "120M", kStart, true);
    set.add(ref.get());
  }
  std::vector<Outcome> added() const {
    std::vector<Outcome> out;
    for (size_t i = 1; i < set.haplotypes.size(); ++i) {
      const Haplotype* h = set.haplotypes[i];
      out.push_back({std::string(h->bases, h->len), cigarToString(h->cigar), h->genomeLoc.start, h->genomeLoc.stop});
    }
    return out;
  }
  std::string refText;
  std::unique_ptr<Haplotype> ref;
  AssemblyResultSet set;
  PathHaplotypeSettings settings;
};

TEST_F(PathHaplotypes, CompletePathsAlignedInOneBatch) {
  std::vector<CandidatePath> paths{path(refText, true, true, true), path(withSnp(refText, 60), true, true)};
  computeCigar(settings, paths, *ref, set);
  const auto out = added();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].cigar, "120M");
  EXPECT_EQ(out[0].start, kStart);
  EXPECT_EQ(out[0].stop, kStart + 120);
}

TEST_F(PathHaplotypes, DanglingFromTheReferenceStartIsCutAndCompleted) {
  // A soft clip at reference position 0 needs no realignment: the clipped
  // bases go and the reference after the path's end is appended.
  const std::string body = withSnp(refText.substr(0, 50), 20);
  for (bool realign : {false, true}) {
    AssemblyResultSet fresh;
    fresh.add(ref.get());
    settings.realignDangling = realign;
    std::vector<CandidatePath> paths{path("TTTTTTTT" + body, false, false)};
    paths[0].bases[7] = other(refText[0]);
    computeCigar(settings, paths, *ref, fresh);
    ASSERT_EQ(fresh.haplotypes.size(), 2u) << realign;
    EXPECT_EQ(std::string(fresh.haplotypes[1]->bases), withSnp(refText, 20));
    EXPECT_EQ(cigarToString(fresh.haplotypes[1]->cigar), "120M");
  }
}

TEST_F(PathHaplotypes, DanglingWithAClipInsideTheWindow) {
  std::string junk;
  for (size_t i = 0; i < 8; ++i) junk += other(refText[90 + i]);
  const std::string body = withSnp(refText.substr(50, 40), 20);  // SNP at 70
  // Without realignment the clipped bases are dropped and the reference
  // completes the path.
  std::vector<CandidatePath> paths{path(body + junk, false, false)};
  computeCigar(settings, paths, *ref, set);
  auto out = added();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bases, withSnp(refText, 70));
  EXPECT_EQ(out[0].cigar, "120M");

  // With it the path keeps its clip: the reference before it, the path, and
  // the location ends at the clip.
  AssemblyResultSet fresh;
  fresh.add(ref.get());
  settings.realignDangling = true;
  paths = {path(body + junk, false, false)};
  computeCigar(settings, paths, *ref, fresh);
  ASSERT_EQ(fresh.haplotypes.size(), 2u);
  const Haplotype* h = fresh.haplotypes[1];
  EXPECT_EQ(std::string(h->bases), refText.substr(0, 50) + body + junk);
  EXPECT_EQ(cigarToString(h->cigar), "90M8S");
  EXPECT_EQ(h->genomeLoc.start, kStart);
  EXPECT_EQ(h->genomeLoc.stop, kStart + 90);
  EXPECT_TRUE(paths[0].bases.empty());
}

TEST_F(PathHaplotypes, IterativeGrowsOnEarlierHaplotypes) {
  settings.iterativeCigars = true;
  const std::string complete = withSnp(refText, 50);
  // A dangling path sharing the complete path's SNP and carrying one at 20:
  // it is placed after the complete path, on whose haplotype it aligns
  // better than on the reference.
  std::vector<CandidatePath> paths{path(withSnp(complete.substr(0, 60), 20), true, false), path(complete, true, true),
                                   path(refText.substr(30, 25), false, false)};  // spans at most 29: never placed
  computeCigarIterative(settings, paths, *ref, set);
  const auto out = added();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].bases, complete);
  EXPECT_EQ(out[1].bases, withSnp(complete, 20));
  EXPECT_EQ(out[1].cigar, "120M");
  EXPECT_EQ(out[1].start, kStart);
}

TEST_F(PathHaplotypes, IterativeComposesIndelsThroughTheHostHaplotype) {
  settings.iterativeCigars = true;
  // Host: a 3-base deletion at 40; the dangling path sits on the host after it.
  const std::string host = refText.substr(0, 40) + refText.substr(43);
  const std::string dangling = withSnp(host.substr(20, 60), 30);
  std::vector<CandidatePath> paths{path(host, true, true), path(dangling, false, false)};
  computeCigarIterative(settings, paths, *ref, set);
  const auto out = added();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].cigar, "40M3D77M");
  EXPECT_EQ(out[1].bases, withSnp(host, 50));
  EXPECT_EQ(out[1].cigar, "40M3D77M");
}

TEST(NormalizeHapCigar, Table) {
  const std::string refText = randomBases(11, 50);
  auto ref = haptest::makeHap(refText.c_str(), "50M", 100, true);
  struct Case {
    std::string bases;
    const char* cigar;
    int32_t start;
    const char* expected;
    int32_t expectedStart;
  };
  std::string firstDiff = refText;
  firstDiff[0] = other(firstDiff[0]);
  std::string lastDiff = refText;
  lastDiff[49] = other(lastDiff[49]);
  const std::string ins = refText.substr(0, 20) + "AC" + refText.substr(20);
  const std::string del = refText.substr(0, 20) + refText.substr(23);
  const Case cases[] = {
      {refText, "50M", 100, "50M", 100},
      {withSnp(refText, 25), "50M", 100, "50M", 100},
      {firstDiff, "50M", 100, "1S49M", 101},
      {lastDiff, "50M", 100, "49M1S", 100},
      {ins, "20M2I30M", 100, "20M2I30M", 100},
      {del, "20M3D27M", 100, "20M3D27M", 100},
      // A leading deletion moves the start instead.
      {refText.substr(5), "5D45M", 100, "45M", 105},
  };
  for (const Case& c : cases) {
    auto h = haptest::makeHap(c.bases.c_str(), c.cigar, c.start);
    normalizeHapCigar(*h, *ref);
    EXPECT_EQ(cigarToString(h->cigar), c.expected) << c.cigar;
    EXPECT_EQ(h->genomeLoc.start, c.expectedStart) << c.cigar;
    EXPECT_EQ(h->genomeLoc.stop, c.expectedStart + h->cigar.getReferenceLength()) << c.cigar;
  }
}

// A reference source and sink joined by the reference and by alternative
// paths, one per SNP position, with the read set supporting only some.
struct Bubbles {
  kpgtest::Manual m{5};
  std::string refText = randomBases(21, 60);
  std::vector<std::string> alts;
  Bubbles(const std::vector<size_t>& snps, const std::vector<size_t>& supported) {
    m.in.ref(refText);
    for (size_t s : snps) alts.push_back(withSnp(refText, s));
    for (size_t s : supported) m.in.read(withSnp(refText, s).substr(s - 8, 17));
    const int a = m.kmer(true), b = m.kmer(true);
    m.g.kmers[0].isSource = 1;
    m.g.kmers[1].isSink = 1;
    m.g.ref_source = a;
    m.g.ref_sink = b;
    m.path(a, b, refText, true);
    for (const std::string& alt : alts) m.path(a, b, alt);
  }
};

TEST(AddPathHaplotypes, RankingCutsToTheLimit) {
  for (int limit : {3, 2}) {
    Bubbles b({20, 40}, {40});
    auto ref = haptest::makeHap(b.refText.c_str(), "60M", 0, true);
    AssemblyResultSet set;
    set.add(ref.get());
    PathHaplotypeSettings settings;
    settings.maxHaplotypes = limit;
    addPathHaplotypes(settings, b.m.g, nullptr, *ref, set, b.m.in.set);
    std::vector<std::string> bases;
    for (const Haplotype* h : set.haplotypes) bases.emplace_back(h->bases, h->len);
    // Three paths: at the limit all stay; one over it the unsupported SNP goes.
    EXPECT_EQ(bases, limit == 3 ? (std::vector<std::string>{b.refText, b.alts[0], b.alts[1]})
                                : (std::vector<std::string>{b.refText, b.alts[1]}))
        << limit;
  }
}

TEST(AddPathHaplotypes, IsolatedKmersAndEmptyReference) {
  Bubbles b({30}, {});
  auto ref = haptest::makeHap(b.refText.c_str(), "60M", 0, true);
  AssemblyResultSet set;
  set.add(ref.get());
  std::vector<CandidatePath> iso{path(b.refText.substr(10, 6), false, false)};  // too short to place
  addPathHaplotypes(PathHaplotypeSettings{}, b.m.g, &iso, *ref, set, b.m.in.set);
  EXPECT_EQ(set.haplotypes.size(), 2u);

  Haplotype empty;
  AssemblyResultSet none;
  addPathHaplotypes(PathHaplotypeSettings{}, b.m.g, nullptr, empty, none, b.m.in.set);
  EXPECT_TRUE(none.haplotypes.empty());
}

}  // namespace
