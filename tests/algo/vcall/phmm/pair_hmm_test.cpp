#include "algo/vcall/phmm/pair_hmm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "algo/vcall/phmm/pair_hmm_engine.h"
#include "algo/vcall/phmm/pair_hmm_model.h"
#include "base/exception.h"
#include "phmm_oracle.h"

namespace {

using phmm_test::ReadQuals;

// Reads of one region kept alive for the views handed to the front end.
struct Region {
  std::vector<std::string> bases, bi, bd;
  std::vector<std::vector<uint8_t>> quals;
  std::vector<PairHMMRead> views;
  std::vector<std::string> haps;
  std::vector<PairHMMAllele> alleles;

  void addRead(const std::string& b, const ReadQuals& q, uint8_t mapQual = 60) {
    bases.push_back(b);
    quals.push_back(q.base);
    std::string i, d;
    for (size_t k = 0; k < b.size(); ++k) {
      i += static_cast<char>(q.ins[k] + 33);
      d += static_cast<char>(q.del[k] + 33);
    }
    bi.push_back(i);
    bd.push_back(d);
    views.emplace_back();
    views.back().mapQual = mapQual;
  }
  void addHap(const std::string& h, int isRef = 0) {
    haps.push_back(h);
    alleles.push_back({nullptr, static_cast<int>(h.size()), isRef});
  }
  // Views are filled last: the vectors above must not move afterwards.
  PairHMMReadList reads() {
    for (size_t j = 0; j < views.size(); ++j) {
      PairHMMRead& r = views[j];
      r.name = "read";
      r.bases = bases[j].data();
      r.quals = quals[j].data();
      r.bi = bi[j].data();
      r.bd = bd[j].data();
      r.length = static_cast<int>(bases[j].size());
    }
    for (size_t a = 0; a < haps.size(); ++a) alleles[a].bases = haps[a].data();
    return PairHMMReadList(views.data(), views.size());
  }
};

// Engines are chosen once per thread, so every case that depends on the
// kernel runs on a fresh thread with "phmm" set (or unset) for it.
template <typename F>
void onThread(const char* phmm, F f) {
  if (phmm != nullptr) {
    setenv("phmm", phmm, 1);
  } else {
    unsetenv("phmm");
  }
  std::exception_ptr failure;
  std::thread t([&] {
    try {
      f();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  t.join();
  unsetenv("phmm");
  if (failure) std::rethrow_exception(failure);
}

ReadQuals flat(size_t n, uint8_t base = 30) {
  ReadQuals q;
  q.base.assign(n, base);
  q.ins.assign(n, 45);
  q.del.assign(n, 45);
  q.gcp.assign(n, 10);
  return q;
}

// The front end with the indel model (which passes BI/BD and base qualities
// on unchanged and leaves the rows alone) against the long-double forward
// pass: float first pass within 1e-4, its double recompute below -64.12
// within 1e-9.
TEST(PairHMMFrontEnd, MatchesTheOracleWithTheDoubleRecompute) {
  std::mt19937_64 rng(7717);
  const uint8_t kGcp = 10;
  PairHMM hmm = PairHMM::indel(45, kGcp);
  int recomputed = 0, cells = 0;
  onThread(nullptr, [&] {
    for (int region = 0; region < 2500; ++region) {
      Region r;
      auto haps = phmm_test::haplotypeList(rng, 500, 1 + static_cast<int>(rng() % 4));
      for (auto& h : haps) r.addHap(h);
      const int nReads = 1 + static_cast<int>(rng() % 3);
      std::vector<ReadQuals> rq;
      for (int j = 0; j < nReads; ++j) {
        const std::string b = phmm_test::readFrom(rng, haps[rng() % haps.size()], 250);
        ReadQuals q = phmm_test::randomQuals(rng, b.size());
        q.gcp.assign(b.size(), kGcp);
        r.addRead(b, q);
        rq.push_back(q);
      }
      PairHMMReadList reads = r.reads();
      std::vector<double> out(reads.size() * r.alleles.size(), 0);
      computeReadLikelihoods(&hmm, reads, r.alleles, out.data(), 0, static_cast<unsigned>(reads.size()), 0);
      for (int j = 0; j < nReads; ++j) {
        for (size_t a = 0; a < r.haps.size(); ++a) {
          const long double want = phmm_test::oracleLog10(r.bases[j], rq[j], r.haps[a]);
          const double got = out[j * r.haps.size() + a];
          if (want < -300) continue;  // beyond double
          const double tol = want < -64.2L ? 1e-9 : 1e-4;
          recomputed += want < -64.2L;
          ++cells;
          ASSERT_NEAR(got, static_cast<double>(want), tol) << "region " << region << " read " << j << " hap " << a;
        }
      }
    }
    ASSERT_NE(threadDoubleEngine(), nullptr);
  });
  EXPECT_GT(cells, 10000);
  EXPECT_GT(recomputed, 500);
}

Region typicalRegion(uint64_t seed, int nReads, int nHaps) {
  std::mt19937_64 rng(seed);
  Region r;
  std::vector<std::string> haps;
  while (static_cast<int>(haps.size()) < nHaps) haps = phmm_test::haplotypeList(rng, 300, nHaps);
  for (int a = 0; a < nHaps; ++a) r.addHap(haps[a], a == 0);
  for (int j = 0; j < nReads; ++j) {
    const std::string b = phmm_test::readFrom(rng, haps[rng() % haps.size()], 150);
    ReadQuals q = phmm_test::randomQuals(rng, b.size());
    r.addRead(b, q, static_cast<uint8_t>(20 + rng() % 50));
  }
  return r;
}

TEST(PairHMMFrontEnd, EightThreadsOnDisjointRowsEqualOneThreadBitwise) {
  Region r = typicalRegion(99, 64, 6);
  PairHMMReadList reads = r.reads();
  PairHMM hmm = PairHMM::haplotype(1);
  const size_t n = r.alleles.size();
  std::vector<double> one(reads.size() * n, 0), eight(one.size(), 0);
  onThread(nullptr, [&] { computeReadLikelihoods(&hmm, reads, r.alleles, one.data(), 0, 64, 0); });
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] { computeReadLikelihoods(&hmm, reads, r.alleles, eight.data(), t * 8, t * 8 + 8, 0); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)), 0);
}

TEST(PairHMMFrontEnd, PermutedAllelesPermuteColumnsBitwise) {
  Region r = typicalRegion(5, 12, 5);
  r.addHap(r.haps[2]);  // a duplicate allele
  PairHMMReadList reads = r.reads();
  PairHMM hmm = PairHMM::haplotype(2);
  // The poorly-modelled marker sits in the first column whatever the order.
  ASSERT_TRUE(hmm.setParams({{"filterPoorlyModeledRead", 0}}));
  const size_t n = r.alleles.size();
  std::vector<double> base(reads.size() * n, 0);
  onThread(nullptr, [&] {
    computeReadLikelihoods(&hmm, reads, r.alleles, base.data(), 0, 12, 0);
    const std::vector<size_t> perm = {4, 0, 5, 3, 1, 2};
    std::vector<PairHMMAllele> permuted;
    for (size_t a : perm) permuted.push_back(r.alleles[a]);
    std::vector<double> out(base.size(), 0);
    computeReadLikelihoods(&hmm, reads, permuted, out.data(), 0, 12, 0);
    for (size_t j = 0; j < 12; ++j) {
      for (size_t a = 0; a < n; ++a) {
        const double x = out[j * n + a], y = base[j * n + perm[a]];
        EXPECT_TRUE(std::memcmp(&x, &y, sizeof x) == 0) << "read " << j << " allele " << a;
      }
    }
  });
}

TEST(PairHMMFrontEnd, RowsSkippedOrLeftAlone) {
  Region r = typicalRegion(11, 4, 3);
  PairHMMReadList reads = r.reads();
  PairHMM hmm = PairHMM::haplotype(0);
  ASSERT_TRUE(hmm.setParams({{"filterPoorlyModeledRead", 0}}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  onThread(nullptr, [&] {
    // A NaN first cell on entry skips the read.
    std::vector<double> out = {0, 0, 0, nan, 7, 8, 0, 0, 0, 0, 0, 0};
    computeReadLikelihoods(&hmm, reads, r.alleles, out.data(), 0, 4, 0);
    EXPECT_TRUE(std::isnan(out[3]));
    EXPECT_EQ(out[4], 7);
    EXPECT_EQ(out[5], 8);
    EXPECT_LT(out[0], 0);
    // Only rows first .. last - 1 are written; first >= last writes nothing.
    std::vector<double> middle(12, 1);
    computeReadLikelihoods(&hmm, reads, r.alleles, middle.data(), 1, 2, 0);
    EXPECT_EQ(middle[0], 1);
    EXPECT_LT(middle[3], 0);
    EXPECT_EQ(middle[6], 1);
    std::vector<double> none(12, 1);
    computeReadLikelihoods(&hmm, reads, r.alleles, none.data(), 3, 1, 0);
    computeReadLikelihoods(&hmm, reads, r.alleles, none.data(), 2, 2, 0);
    EXPECT_EQ(none, std::vector<double>(12, 1));
    // No alleles: nothing is read or written.
    computeReadLikelihoods(&hmm, reads, {}, nullptr, 0, 4, 0);
  });
}

// Reads and haplotypes with no bases get defined values.
TEST(PairHMMFrontEnd, EmptyReadsAndHaplotypes) {
  Region r;
  r.addHap("");
  r.addHap("ACGTACGT");
  r.addRead("ACGTACGT", flat(8));
  r.addRead("", flat(0));
  PairHMMReadList reads = r.reads();
  PairHMM hmm = PairHMM::haplotype(0);
  onThread(nullptr, [&] {
    std::vector<double> out(4, 0);
    computeReadLikelihoods(&hmm, reads, r.alleles, out.data(), 0, 2, 0);
    EXPECT_LT(out[1], 0);
    EXPECT_DOUBLE_EQ(out[0], out[1] - 4.5);  // raised to the mismapping floor
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
  });
  Region empty;
  empty.addHap("");
  empty.addRead("ACG", flat(3));
  PairHMMReadList er = empty.reads();
  onThread("drh", [&] {
    // Nothing to align to: poorly modelled, or -infinity without the filter.
    double cell = 0;
    computeReadLikelihoods(&hmm, er, empty.alleles, &cell, 0, 1, 0);
    EXPECT_TRUE(std::isnan(cell));
    PairHMM unfiltered = PairHMM::haplotype(0);
    ASSERT_TRUE(unfiltered.setParams({{"filterPoorlyModeledRead", 0}}));
    cell = 0;
    computeReadLikelihoods(&unfiltered, er, empty.alleles, &cell, 0, 1, 0);
    EXPECT_TRUE(std::isinf(cell) && cell < 0);
  });
}

// With the defaults a read of up to 50 bases must reach -4, a longer one -8;
// the start over 131 haplotype positions alone costs -2.1 and a Q30
// mismatch about -3.5. Only a read that would miss that limit matching its
// haplotype base for base is allowed the same errors below its own perfect
// score instead: bases under Q18 load as Q6, -0.125 each when they match and
// about -0.95 more when they do not.
TEST(PairHMMFrontEnd, PoorlyModelledReadsAreMarked) {
  const std::string hap =
      "ACGTTGCAACGGTACCATGGACTTAGCAGGATCCAGTAGGCATTCAGCTAGCCTAGGACATTGCAGTCAGT"
      "TTGACCGATCGGATAACTGCTAGGCTTACCGGAATCGTACGATGCCATAGTCAAGCTTGC";
  auto mutate = [](std::string s, std::vector<size_t> at) {
    for (size_t i : at) s[i] = s[i] == 'A' ? 'C' : 'A';
    return s;
  };
  std::vector<size_t> third;  // every third base of a read
  for (size_t i = 0; i < 101; i += 3) third.push_back(i);
  std::vector<size_t> halfTail;  // every other base from 60 on
  for (size_t i = 60; i < 101; i += 2) halfTail.push_back(i);
  struct Case {
    const char* what;
    std::string read;
    uint8_t qual;
    bool poor;
    size_t tailFrom = 0;  // bases from here on have tailQual
    uint8_t tailQual = 0;
  };
  const Case cases[] = {
      {"30 bases, exact", hap.substr(4, 30), 30, false},
      {"30 bases, one mismatch", mutate(hap.substr(4, 30), {12}), 30, true},
      {"30 bases, two mismatches", mutate(hap.substr(4, 30), {12, 20}), 30, true},
      {"60 bases, one mismatch", mutate(hap.substr(2, 60), {10}), 30, false},
      {"60 bases, two mismatches", mutate(hap.substr(2, 60), {10, 40}), 30, true},
      {"60 bases, three mismatches", mutate(hap.substr(2, 60), {10, 30, 50}), 30, true},
      {"101 bases, two mismatches", mutate(hap.substr(15, 101), {10, 90}), 30, true},
      {"101 bases, three mismatches", mutate(hap.substr(15, 101), {10, 50, 90}), 30, true},
      {"unrelated bases", std::string(36, 'T'), 30, true},
      // A matching 41-base read of Q17 scores about -7.2: -11.2 is its limit.
      {"41 bases of Q17, exact", hap.substr(10, 41), 17, false},
      {"41 bases of Q17, two mismatches", mutate(hap.substr(10, 41), {5, 30}), 17, false},
      {"41 bases of Q17, unrelated", std::string(41, 'T'), 17, true},
      {"60 bases of Q17, a third of them wrong",
       mutate(hap.substr(2, 60), {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45, 48, 51, 54, 57}),
       17, true},
      // 101 bases of Q17: -14.8 matching, -22.8 the limit.
      {"101 bases of Q17, exact", hap.substr(15, 101), 17, false},
      {"101 bases of Q17, three mismatches", mutate(hap.substr(15, 101), {10, 50, 90}), 17, false},
      {"101 bases of Q17, four mismatches", mutate(hap.substr(15, 101), {8, 33, 61, 94}), 17, false},
      {"101 bases of Q17, a third of them wrong", mutate(hap.substr(15, 101), third), 17, true},
      // 60 bases of Q9: -9.6 matching; ten errors (-9.5) fall below -17.6.
      {"60 bases of Q9, ten mismatches",
       mutate(hap.substr(2, 60), {1, 7, 13, 19, 25, 31, 37, 43, 49, 55}), 9, true},
      // Q30 then 41 bases of Q15 match at -7.3, above -8: the usual limit
      // holds, and one floored error (-0.95) already fails it.
      {"101 bases, Q30 then 41 of Q15, exact", hap.substr(15, 101), 30, false, 60, 15},
      {"101 bases, Q30 then 41 of Q15 with one wrong", mutate(hap.substr(15, 101), {70}), 30, true, 60, 15},
      {"101 bases, Q30 then 41 of Q15 with two wrong", mutate(hap.substr(15, 101), {70, 90}), 30, true, 60, 15},
      {"101 bases, Q30 then 41 of Q15 half wrong", mutate(hap.substr(15, 101), halfTail), 30, true, 60, 15},
  };
  PairHMM hmm = PairHMM::haplotype(0);
  for (const Case& c : cases) {
    Region r;
    r.addHap(hap, 1);
    r.addHap(mutate(hap, {66}));
    ReadQuals q = flat(c.read.size(), c.qual);
    for (size_t i = c.tailFrom; c.tailQual != 0 && i < q.base.size(); ++i) q.base[i] = c.tailQual;
    r.addRead(c.read, q);
    PairHMMReadList reads = r.reads();
    onThread(nullptr, [&] {
      std::vector<double> out(2, 0);
      computeReadLikelihoods(&hmm, reads, r.alleles, out.data(), 0, 1, 0);
      EXPECT_EQ(std::isnan(out[0]), c.poor) << c.what << " " << out[0] << " " << out[1];
    });
  }
}

// The poorly-modelled limit of a low-quality read counts from
// HaploModel::perfectScore: it must be what the engine gives a read that
// matches its sequence.
TEST(PairHMMFrontEnd, PerfectScoreIsTheScoreOfAMatchingRead) {
  const std::string hap =
      "ACGTTGCAACGGTACCATGGACTTAGCAGGATCCAGTAGGCATTCAGCTAGCCTAGGACATTGCAGTCAGT";
  struct Case {
    const char* what;
    size_t start, length;
    uint8_t qual, mapQual;
  };
  const Case cases[] = {
      {"Q30", 2, 60, 30, 60},
      {"Q17 (floored)", 10, 41, 17, 60},
      {"Q9 (floored)", 10, 41, 9, 60},
      {"capped by mapping quality 0, then floored", 0, 71, 40, 0},
  };
  PairHMM hmm = PairHMM::haplotype(0);
  const auto& model = dynamic_cast<const HaploModel&>(hmm.model());
  for (const Case& c : cases) {
    Region r;
    r.addHap(hap, 1);
    r.addRead(hap.substr(c.start, c.length), flat(c.length, c.qual), c.mapQual);
    PairHMMReadList reads = r.reads();
    onThread(nullptr, [&] {
      std::vector<double> out(1, 0);
      computeReadLikelihoods(&hmm, reads, r.alleles, out.data(), 0, 1, 0);
      EXPECT_NEAR(out[0], model.perfectScore(reads, 0, static_cast<int>(hap.size())), 0.01) << c.what;
    });
  }
}

TEST(PairHMMFrontEnd, KernelChoice) {
  Region r = typicalRegion(3, 2, 2);
  PairHMMReadList reads = r.reads();
  PairHMM hmm = PairHMM::haplotype(0);
  std::vector<double> out(4, 0);
  onThread("dhr", [&] {
    computeReadLikelihoods(&hmm, reads, r.alleles, out.data(), 0, 2, 0);
    EXPECT_NE(dynamic_cast<EngineHR<double>*>(threadFirstPassEngine()), nullptr);
    EXPECT_EQ(threadDoubleEngine(), nullptr);
  });
  onThread("frh", [&] {
    selectPairHMMEngine();
    EXPECT_NE(dynamic_cast<EngineRH<float>*>(threadFirstPassEngine()), nullptr);
    EXPECT_NE(dynamic_cast<EngineRH<double>*>(threadDoubleEngine()), nullptr);
  });
  onThread(nullptr, [&] {
    selectPairHMMEngine();
    auto* first = threadFirstPassEngine();
    EXPECT_TRUE(dynamic_cast<EngineRH<float>*>(first) != nullptr || dynamic_cast<EngineHR<float>*>(first) != nullptr);
    EXPECT_NE(threadDoubleEngine(), nullptr);
  });
}

TEST(PairHMMFrontEnd, UnknownKernelIsAnErrorNamingIt) {
  Region r = typicalRegion(3, 2, 2);
  PairHMMReadList reads = r.reads();
  PairHMM hmm = PairHMM::haplotype(0);
  std::vector<double> out(4, 0);
  for (const char* bad : {"fast", "", "DRH"}) {
    onThread(bad, [&] {
      try {
        computeReadLikelihoods(&hmm, reads, r.alleles, out.data(), 0, 2, 0);
        ADD_FAILURE() << "no error for '" << bad << "'";
      } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find(std::string("'") + bad + "'"), std::string::npos) << e.what();
      }
      EXPECT_EQ(threadFirstPassEngine(), nullptr);
      // The slot stays empty and the next call tries again.
      setenv("phmm", "drh", 1);
      computeReadLikelihoods(&hmm, reads, r.alleles, out.data(), 0, 2, 0);
      EXPECT_NE(threadFirstPassEngine(), nullptr);
    });
  }
}

TEST(PairHMMFrontEnd, DebugCellSelectsItsReadAndHeader) {
  Region r;
  r.addHap("ACGTACGTAC", 1);
  r.addHap("ACGTTCGTAC");
  r.addHap("ACGAACGTAC");
  r.addRead("GTACGTA", flat(7));
  r.addRead("CGTTCGT", flat(7));
  PairHMMReadList reads = r.reads();
  PairHMM hmm = PairHMM::haplotype(0);
  auto count = [](const std::string& text, const char* what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  onThread("drh", [&] {
    std::vector<double> out(6, 0);
    testing::internal::CaptureStderr();
    computeReadLikelihoods(&hmm, reads, r.alleles, out.data(), 0, 2, 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "REF\t"), 1u) << err;
    EXPECT_EQ(err.find("REF\tACGTACGTAC\n"), err.find("REF\t"));
    EXPECT_EQ(count(err, "HAP\t"), 0u) << err;
    EXPECT_EQ(count(err, "sum = "), 3u) << err;          // every allele of read 0
    EXPECT_EQ(count(err, "read\t1-0\tGTACGTA\t"), 1u) << err;  // its model line

    testing::internal::CaptureStderr();
    computeReadLikelihoods(&hmm, reads, r.alleles, out.data(), 0, 2, 5);  // read 1, allele 1
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "HAP\tACGTTCGTAC\n"), 1u) << err;
    EXPECT_EQ(count(err, "REF\t"), 0u) << err;
    EXPECT_EQ(count(err, "sum = "), 3u) << err;

    testing::internal::CaptureStderr();
    computeReadLikelihoods(&hmm, reads, r.alleles, out.data(), 0, 2, -1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "REF\t"), 2u);
    EXPECT_EQ(count(err, "HAP\t"), 4u);
    EXPECT_EQ(count(err, "sum = "), 6u);
  });
}

TEST(PairHMMFrontEnd, ParamsReachTheModel) {
  PairHMM hmm = PairHMM::tumorNormal(1, 0);
  EXPECT_TRUE(hmm.setParams({{"useSymmetricalCap", 1}}));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(hmm.setParams({{"insQualCap", 300}}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "PairHMM param insQualCap value 300.000000 is out of range\n");
  PairHMM indel = PairHMM::indel(45, 10);
  EXPECT_TRUE(indel.setParams({{"indelGOP", 40}}));
  EXPECT_EQ(indel.model().numStates(10), 10u);
}

}  // namespace
