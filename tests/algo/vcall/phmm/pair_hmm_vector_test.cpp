// The vector pair-HMM engines against their scalar bases and the long-double
// oracle, their processor checks and the thread's flush-to-zero.
#include "algo/vcall/phmm/pair_hmm_vector.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "algo/vcall/phmm/pair_hmm.h"
#include "base/cpu_features.h"
#include "base/exception.h"
#include "phmm_oracle.h"

namespace {

using phmm_test::ReadQuals;

// Builds each vector kernel that the processor can run next to its scalar base, gives both the
// same read, qualities and haplotypes, and requires matching scores and column counts. Scores that
// are not too small are also held against a long-double forward pass. Engines are driven in a
// fixed order: initialize, then setRead for each read position, then compute per haplotype. The
// remaining tests swap the reported processor features or start fresh threads, because both the
// chosen engine and the flush-to-zero bit belong to a thread.
struct Kernel {
  const char* name;
  const char* scalar;
  // False does not mean plain code: such a kernel still needs SSE4.1.
  bool avx;
};
const Kernel kKernels[] = {
    {"drhsse", "drh", false}, {"frhsse", "frh", false}, {"dhrsse", "dhr", false},
    {"fhrsse", "fhr", false}, {"drhavx", "drh", true},  {"frhavx", "frh", true},
    {"dhravx", "dhr", true},  {"fhravx", "fhr", true},
};

bool runs(const Kernel& k) { return k.avx ? cpuFeatures().avx : cpuFeatures().sse41; }

// Flush-to-zero stays set in a thread that built a vector engine; keep it
// from leaking into the tests that run after these on the same thread.
class PairHMMVector : public ::testing::Test {
 protected:
  // The whole control register is saved and put back, so rounding mode and exception flags are
  // restored along with flush-to-zero.
  void SetUp() override { csr_ = _mm_getcsr(); }
  void TearDown() override { _mm_setcsr(csr_); }

 private:
  unsigned csr_ = 0;
};

// All four quality vectors must hold at least n entries, since they are indexed without a check.
void load(PairHMM::Engine& e, const ReadQuals& q, int n) {
  for (int i = 0; i < n; ++i) e.setRead(n, i, q.base[i], q.ins[i], q.del[i], q.gcp[i]);
}

struct Pair {
  std::string name;
  std::unique_ptr<PairHMM::Engine> vector, scalar;
  // Selects the wider tolerances and the higher oracle cut-off for single precision.
  bool isFloat;
};

// Building a vector engine switches flush-to-zero on in the calling thread, so the scalar engines
// then compute under the same mode. The list is empty when neither instruction set is present, and
// callers skip on that.
std::vector<Pair> runnablePairs() {
  std::vector<Pair> out;
  for (const Kernel& k : kKernels) {
    // Constructing a kernel without its instruction set throws, so the check has to come before
    // createEngine.
    if (runs(k))
      out.push_back({k.name, createEngine(k.name), createEngine(k.scalar), k.name[0] == 'f'});
  }
  return out;
}

// One read against a list of haplotypes, in sorted order and once more in the
// given order, on every pair; returns the number of comparisons made.
int compareRead(std::vector<Pair>& pairs, const std::string& read, const ReadQuals& q,
                const std::vector<std::string>& haps, const std::string& what) {
  const int L = static_cast<int>(read.size());
  int maxHap = 0;
  for (auto& h : haps) maxHap = std::max(maxHap, static_cast<int>(h.size()));
  std::vector<long double> want;
  // Kept in the given order of haps, so both passes look results up by the original index.
  for (auto& h : haps) want.push_back(phmm_test::oracleLog10(read, q, h));
  std::vector<size_t> sorted(haps.size());
  for (size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  // Sorts indices rather than strings, which keeps haps and want aligned. For ACG, AAT, ACT the
  // order becomes 1, 0, 2, placing ACG and ACT, which share a prefix, side by side.
  std::sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) { return haps[a] < haps[b]; });
  int compared = 0;
  for (Pair& p : pairs) {
    p.vector->initialize(L, maxHap, 0);
    p.scalar->initialize(L, maxHap, 0);
    for (int pass = 0; pass < 2; ++pass) {
      load(*p.vector, q, L);
      load(*p.scalar, q, L);
      for (size_t k = 0; k < haps.size(); ++k) {
        const size_t h = pass == 0 ? sorted[k] : k;
        const int H = static_cast<int>(haps[h].size());
        const double v = p.vector->compute(L, read.data(), H, haps[h].data(), false);
        const double s = p.scalar->compute(L, read.data(), H, haps[h].data(), false);
        // Equal scores alone would not show that both engines split the work alike and computed
        // the same number of columns, so these are compared too.
        EXPECT_EQ(p.vector->split(), p.scalar->split());
        EXPECT_EQ(p.vector->forwardColumns(), p.scalar->forwardColumns());
        EXPECT_EQ(p.vector->backwardColumns(), p.scalar->backwardColumns());
        // The difference of two equal infinities is NaN, and NaN never equals itself, so a
        // tolerance check cannot judge these values.
        if (std::isinf(s) || std::isnan(s)) {
          EXPECT_TRUE(v == s || (std::isnan(v) && std::isnan(s)))
              << p.name << " " << what << ": " << v << " vs " << s;
        } else {
          EXPECT_NEAR(v, s, p.isFloat ? 1e-5 : 1e-10)
              << p.name << " " << what << " read " << read << " hap " << haps[h];
        }
        const long double w = want[h];
        // Very small likelihoods are compared with the scalar base only. A score of -70, for
        // example, skips the oracle for a float kernel but is still checked against it for a
        // double one.
        if (p.isFloat ? w > -64.12L : w > -300.0L) {
          EXPECT_NEAR(v, static_cast<double>(w), p.isFloat ? 1e-4 : 1e-9)
              << p.name << " against the oracle, " << what << " read " << read << " hap "
              << haps[h];
        }
        ++compared;
      }
      // Stops after the first failing pass, so one bad case does not repeat its messages for every
      // remaining kernel.
      if (::testing::Test::HasFailure()) return compared;
    }
  }
  return compared;
}

TEST_F(PairHMMVector, EnginesEqualTheirScalarBaseOnTheCorpus) {
  auto pairs = runnablePairs();
  if (pairs.empty()) GTEST_SKIP() << "this processor runs no vector kernel";
  std::mt19937_64 rng(20261213);
  int compared = 0;
  for (int c = 0; c < 1500 && !HasFailure(); ++c) {
    auto haps = phmm_test::haplotypeList(rng, 300, 1 + static_cast<int>(rng() % 4));
    const std::string read = phmm_test::readFrom(rng, haps[rng() % haps.size()], 200);
    compared += compareRead(pairs, read, phmm_test::randomQuals(rng, read.size()), haps,
                            "case " + std::to_string(c));
  }
  // Guards against a loop that quietly did little. Kernels become runnable in groups of four, so a
  // case makes at least 4 * 2 * 1 = 8 comparisons, and a full run at least 12000.
  EXPECT_GT(compared, 1500 * 2);
}

// Read lengths around every lane count, against haplotypes whose new column
// ranges are shorter and longer than one group.
TEST_F(PairHMMVector, LaneRemaindersEqualTheScalarBase) {
  auto pairs = runnablePairs();
  if (pairs.empty()) GTEST_SKIP() << "this processor runs no vector kernel";
  std::mt19937_64 rng(33);
  std::vector<int> lengths;
  // With eight float lanes, 16 fills two groups exactly, 17 leaves one row over and 15 leaves the
  // second group one short.
  for (int n = 1; n <= 17; ++n) lengths.push_back(n);
  for (int n = 31; n <= 33; ++n) lengths.push_back(n);
  for (int L : lengths) {
    for (int H : {1, 2, 3, 5, 8, 9, 17, 40}) {
      auto haps = phmm_test::haplotypeList(rng, H, 3);
      // readFrom treats L as an upper limit and often returns less, so the read is padded to
      // exactly L; otherwise a given remainder might not be tested. H is likewise only the limit
      // for the haplotype length.
      std::string read = phmm_test::readFrom(rng, haps[0], L);
      while (static_cast<int>(read.size()) < L) read += "ACGTN"[rng() % 5];
      read.resize(static_cast<size_t>(L));
      compareRead(pairs, read, phmm_test::randomQuals(rng, read.size()), haps,
                  "L " + std::to_string(L) + " H " + std::to_string(H));
      if (HasFailure()) return;
    }
  }
}

// A read longer than the haplotype-major kernels' per-call tables hold on the
// stack, against a haplotype with bytes other than A, C, G, T and N.
TEST_F(PairHMMVector, LongReadAndOtherHaplotypeBytesEqualTheScalarBase) {
  auto pairs = runnablePairs();
  if (pairs.empty()) GTEST_SKIP() << "this processor runs no vector kernel";
  std::mt19937_64 rng(2600);
  std::string hap;
  for (int i = 0; i < 2110; ++i) hap += "ACGT"[rng() % 4];
  // Leaves five haplotype bases free on either side of the read: 2110 - 5 - 2100 = 5.
  std::string read = hap.substr(5, 2100);
  for (int k = 0; k < 5; ++k) read[rng() % read.size()] = "ACGTN"[rng() % 5];
  // Done after the read was cut, so the read keeps its plain bases. As 211 % 6 is 1, successive
  // positions step through R, Y, a, c, g, t and then start again, ten replacements in total.
  for (size_t k = 0; k < hap.size(); k += 211) hap[k] = "RYacgt"[k % 6];
  const int L = static_cast<int>(read.size()), H = static_cast<int>(hap.size());
  ReadQuals q;
  for (int i = 0; i < L; ++i) {
    q.base.push_back(static_cast<uint8_t>(20 + rng() % 20));
    q.ins.push_back(45);
    q.del.push_back(45);
    q.gcp.push_back(10);
  }
  for (Pair& p : pairs) {
    // Keeps the dhr and fhr kernels; drh and frh names do not contain "hr".
    if (p.name.find("hr") == std::string::npos) continue;
    p.vector->initialize(L, H, 0);
    p.scalar->initialize(L, H, 0);
    load(*p.vector, q, L);
    load(*p.scalar, q, L);
    const double v = p.vector->compute(L, read.data(), H, hap.data(), false);
    const double s = p.scalar->compute(L, read.data(), H, hap.data(), false);
    // The tolerance check below needs a finite reference, and no oracle is consulted here.
    ASSERT_TRUE(std::isfinite(s)) << p.name;
    EXPECT_NEAR(v, s, p.isFloat ? 1e-5 : 1e-10) << p.name;
  }
}

TEST_F(PairHMMVector, DebugLinesEqualTheScalarBase) {
  auto pairs = runnablePairs();
  if (pairs.empty()) GTEST_SKIP() << "this processor runs no vector kernel";
  const std::string read = "ACGTTGCANNACGTACGT";
  // Both are 18 long, matching the literal passed to initialize and compute, and they first differ
  // after 12 bases, so the second call has a shared prefix.
  const std::vector<std::string> haps = {"ACGTTGCAACGTACGTAC", "ACGTTGCAACGTTCGTAC"};
  ReadQuals q = phmm_test::randomQuals(*std::make_unique<std::mt19937_64>(5), read.size());
  for (Pair& p : pairs) {
    std::string out[2];
    PairHMM::Engine* engines[2] = {p.vector.get(), p.scalar.get()};
    for (int e = 0; e < 2; ++e) {
      engines[e]->initialize(static_cast<int>(read.size()), 18, 0);
      load(*engines[e], q, static_cast<int>(read.size()));
      ::testing::internal::CaptureStderr();
      for (auto& h : haps)
        engines[e]->compute(static_cast<int>(read.size()), read.data(), 18, h.data(), true);
      out[e] = ::testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(out[0], out[1]) << p.name;
    // Two empty captures would also be equal, so this proves that debug output was written.
    EXPECT_NE(out[0].find("sum = "), std::string::npos);
  }
}

// Fakes the processor for the scope of a test.
class FakeCpu {
 public:
  // Hands out the address of its own member, so the object must outlive every use of the faked
  // features.
  explicit FakeCpu(CpuFeatures f) : f_(f) { setCpuFeaturesForTest(&f_); }
  // Clears the override instead of restoring an earlier one, so two of these must not be nested.
  ~FakeCpu() { setCpuFeaturesForTest(nullptr); }

 private:
  CpuFeatures f_;
};

TEST_F(PairHMMVector, ConstructorsCheckTheProcessor) {
  // The last two values switch off SSE4.1 and AVX, so every kernel in the table has to refuse.
  FakeCpu cpu({true, true, false, false});
  for (const Kernel& k : kKernels) {
    try {
      createEngine(k.name);
      ADD_FAILURE() << k.name << " built without its instruction set";
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), k.avx ? "Error: AVX instructions are not supported\n"
                                   : "Error: SSE4.1 instructions are not supported\n");
    }
  }
}

// Runs f on a new thread, which starts without an engine chosen by an earlier test. The variable
// is set before the thread starts and removed after the join, so it does not change while f runs.
// Joining also lets f capture locals by reference; an exception leaving f would end the process.
template <typename F>
void onThread(const char* phmm, F f) {
  if (phmm != nullptr) {
    setenv("phmm", phmm, 1);
  } else {
    unsetenv("phmm");
  }
  std::thread t(f);
  t.join();
  unsetenv("phmm");
}

TEST_F(PairHMMVector, DefaultKernelFollowsTheProcessor) {
  struct Case {
    CpuFeatures cpu;
    const char* expect;
  };
  const Case cases[] = {
      {{true, true, true, true}, "fhravx"},
      {{true, true, true, false}, "frhsse"},
      {{true, true, false, false}, "frh"},
  };
  for (const Case& c : cases) {
    // Must be read before FakeCpu is built, or the case would be compared with itself. The
    // previous iteration's fake is already gone by then.
    const CpuFeatures real = cpuFeatures();
    // Only what this processor can run is built.
    if ((c.cpu.avx && !real.avx) || (c.cpu.sse41 && !real.sse41)) continue;
    FakeCpu cpu(c.cpu);
    onThread(nullptr, [&] {
      selectPairHMMEngine();
      PairHMM::Engine* first = threadFirstPassEngine();
      PairHMM::Engine* twin = threadDoubleEngine();
      const std::string e(c.expect);
      if (e == "fhravx") {
        EXPECT_NE(dynamic_cast<EngineHRAVX<float>*>(first), nullptr);
        EXPECT_NE(dynamic_cast<EngineHRAVX<double>*>(twin), nullptr);
      } else if (e == "frhsse") {
        EXPECT_NE(dynamic_cast<EngineRHSSE<float>*>(first), nullptr);
        EXPECT_NE(dynamic_cast<EngineRHSSE<double>*>(twin), nullptr);
      } else {
        // A cast to EngineRH alone would also accept a class derived from it, so the vector type
        // is ruled out first.
        EXPECT_EQ(dynamic_cast<EngineRHSSE<float>*>(first), nullptr);
        EXPECT_NE(dynamic_cast<EngineRH<float>*>(first), nullptr);
        EXPECT_NE(dynamic_cast<EngineRH<double>*>(twin), nullptr);
      }
    });
  }
}

TEST_F(PairHMMVector, KernelTheProcessorLacksFailsEveryCall) {
  FakeCpu cpu({true, true, true, false});
  onThread("fhravx", [] {
    // The second call shows that a failed selection leaves nothing behind that would let a later
    // call on the same thread pass silently.
    for (int call = 0; call < 2; ++call) {
      try {
        selectPairHMMEngine();
        ADD_FAILURE() << "no error";
      } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Error: AVX instructions are not supported\n");
      }
      EXPECT_EQ(threadFirstPassEngine(), nullptr);
    }
  });
}

TEST_F(PairHMMVector, BuildingSetsFlushToZeroInItsThread) {
  for (const Kernel& k : kKernels) {
    if (!runs(k)) continue;
    unsigned before = 0, after = 0;
    std::thread t([&] {
      // A new thread may inherit the bit from its creator, so it is cleared first. Starting from
      // 0x1f80, for example, the register must read 0x9f80 after the build; any other changed bit
      // fails the test.
      _mm_setcsr(_mm_getcsr() & ~0x8000u);
      before = _mm_getcsr();
      auto e = createEngine(k.name);
      after = _mm_getcsr();
    });
    t.join();
    EXPECT_EQ(before & 0x8000u, 0u) << k.name;
    // Flush-to-zero only: denormal inputs are still read as they are.
    EXPECT_EQ(after, before | 0x8000u) << k.name;
  }
}

}  // namespace
