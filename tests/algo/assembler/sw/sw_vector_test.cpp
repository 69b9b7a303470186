// The vector engines against their scalar bases, the fallback for blocks the
// 16-bit lanes cannot hold and the choice of engine by processor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "algo/assembler/sw/sw_engine.h"
#include "algo/assembler/sw/sw_engine_ar.h"
#include "algo/assembler/sw/sw_engine_base.h"
#include "algo/assembler/sw/sw_engine_internal.h"
#include "algo/assembler/sw/sw_engine_ra.h"
#include "algo/assembler/sw/sw_engine_sse.h"
#include "base/cpu_features.h"
#include "base/exception.h"
#include "sw_test_util.h"

namespace {

using namespace SMITHWATERMAN;

// The fields run match, mismatch, gap open, gap extend: ScoresBeyondSixteenBits scores its matches
// at 200, the first deleted base at -260 and each later one at -11 with this block.
const SWParameters kHaplotypeBlock{200, -150, -260, -11};
const SWParameters kAssemblyBlock{25, -50, -110, -6};
const SWParameters kPrimerBlock{1, -4, -6, -1};
// Not symmetric: RA reads it [reference][alternate], AR the other way.
const int32_t kMatrix[25] = {5,  -4, -2, -4, -1,  //
                             -3, 6,  -4, -2, -1,  //
                             -2, -5, 5,  -4, -1,  //
                             -4, -2, -3, 7,  -2,  //
                             -1, -1, -2, -1, 1};
const SWParameters kMatrixBlock{0, 0, -8, -2, kMatrix, nullptr, nullptr, 5};

// Holds factories instead of engines because constructing a vector engine the processor cannot run
// throws; runs has to be asked before vector is called.
struct Pairing {
  const char* name;
  std::function<std::unique_ptr<SWEngine>()> vector;
  std::function<std::unique_ptr<SWEngine>()> scalar;
  bool (*runs)();
};

// Each vector engine is paired with the scalar class of its own orientation, RA with RA and AR
// with AR. MultipleAlignmentMatchesDirect picks engines by the "-ar" in these names, so a renamed
// entry could drop out of that test unnoticed.
const Pairing kPairings[] = {
    {"sse2-ra", [] { return std::make_unique<SWEngineRASSE2>(); },
     [] { return std::make_unique<SWEngineRA>(); }, canRunSse2Engines},
    {"sse2-ar", [] { return std::make_unique<SWEngineARSSE2>(); },
     [] { return std::make_unique<SWEngineAR>(); }, canRunSse2Engines},
    {"sse4-ra", [] { return std::make_unique<SWEngineRASSE4>(); },
     [] { return std::make_unique<SWEngineRA>(); }, canRunSse4Engines},
    {"sse4-ar", [] { return std::make_unique<SWEngineARSSE4>(); },
     [] { return std::make_unique<SWEngineAR>(); }, canRunSse4Engines},
};

// The vector engines this processor runs, each with a fresh scalar base.
struct Twin {
  std::string name;
  std::unique_ptr<SWEngine> vector;
  std::unique_ptr<SWEngine> scalar;
};
// Returns an empty list where no vector engine runs; tests pass that to REQUIRE_VECTOR_ENGINES and
// are skipped rather than passing without a comparison.
std::vector<Twin> runnableTwins() {
  std::vector<Twin> out;
  for (const Pairing& p : kPairings) {
    if (p.runs()) out.push_back({p.name, p.vector(), p.scalar()});
  }
  return out;
}

// The defaulted comparison covers the CIGAR as well as the four numbers, so two engines that reach
// the same score by different paths count as different.
struct Outcome {
  std::vector<uint32_t> cigar;
  int32_t score, offset, refEnd, altEnd;
  bool operator==(const Outcome&) const = default;
};

Outcome run(SWEngine& e, const std::string& ref, const std::string& alt, const SWParameters& p,
            int mode) {
  Outcome o{};
  SWResult r;
  // The engine writes the CIGAR through this pointer straight into o, while the numbers are copied
  // out of r after the call.
  r.cigar = &o.cigar;
  e.calculateMatrix(r, ref.data(), static_cast<int32_t>(ref.size()), alt.data(),
                    static_cast<int32_t>(alt.size()), p, mode);
  o.score = r.score;
  o.offset = r.alignment_offset;
  o.refEnd = r.ref_end;
  o.altEnd = r.alt_end;
  return o;
}

std::string show(const Outcome& o) {
  return cigarToString(o.cigar) + " score " + std::to_string(o.score) + " offset " +
         std::to_string(o.offset) + " end " + std::to_string(o.refEnd) + "," +
         std::to_string(o.altEnd);
}

// Compares every runnable twin on one input; returns the number that differ.
int compare(std::vector<Twin>& twins, const std::string& ref, const std::string& alt,
            const SWParameters& p, int mode, const std::string& what) {
  // The twins are reused from one input to the next, so state that an engine carried over from an
  // earlier pair would show up as a difference. A mismatch is reported without ending the test,
  // and the returned count lets callers add up failures or stop early.
  int bad = 0;
  for (Twin& t : twins) {
    const Outcome v = run(*t.vector, ref, alt, p, mode);
    const Outcome s = run(*t.scalar, ref, alt, p, mode);
    if (!(v == s)) {
      ADD_FAILURE() << t.name << ", " << what << ", mode " << mode << "\n ref " << ref << "\n alt "
                    << alt << "\n vector " << show(v) << "\n scalar " << show(s);
      ++bad;
    }
  }
  return bad;
}

// This is a macro because GTEST_SKIP returns from the function it is written in; inside a helper
// it would leave only the helper and the test would run on.
#define REQUIRE_VECTOR_ENGINES(twins) \
  if ((twins).empty()) GTEST_SKIP() << "this processor runs no vector engine"

TEST(SWVector, BlocksTheLanesHold) {
  EXPECT_TRUE(detail::vectorBlockFits(kHaplotypeBlock));
  EXPECT_TRUE(detail::vectorBlockFits(kAssemblyBlock));
  EXPECT_TRUE(detail::vectorBlockFits(kPrimerBlock));
  EXPECT_TRUE(detail::vectorBlockFits(kMatrixBlock));
  // Opening cheaper than extending: the scan would miss gaps reopened
  // after a horizontal win.
  EXPECT_FALSE(detail::vectorBlockFits(SWParameters{200, -150, -5, -20}));
  // Within int16, but a few cells apart the differences no longer are.
  EXPECT_FALSE(detail::vectorBlockFits(SWParameters{2000, -1500, -2600, -110}));
  // Beyond int16 altogether.
  EXPECT_FALSE(detail::vectorBlockFits(SWParameters{70000, -150, -260, -11}));
  // Just the last entry, 40000, exceeds the int16 maximum of 32767; the other 24 are small, so one
  // entry must be enough to reject a matrix.
  const int32_t big[25] = {5,  -4, -2, -4, -1, -4, 5,  -4, -2, -1, -2, -4,   5,
                           -4, -1, -4, -2, -4, 5,  -1, -1, -1, -1, -1, 40000};
  EXPECT_FALSE(detail::vectorBlockFits(SWParameters{0, 0, -8, -2, big, nullptr, nullptr, 5}));
}

TEST(SWVector, CasesEqualTheScalarBase) {
  auto twins = runnableTwins();
  REQUIRE_VECTOR_ENGINES(twins);
  struct Case {
    const char* what;
    std::string ref, alt;
  };
  std::mt19937 rng(3);
  // The 17-column case puts a G after the first 8 of these bases, so an 18-base alternate is
  // aligned against 17.
  const std::string r17 = swtest::randomBases(rng, 17);
  // A 128-bit register has eight 16-bit lanes, so lengths of 7, 8, 9 and 17 fall just below, on
  // and just above whole registers, and the one-base cases leave nearly every lane unused.
  const Case cases[] = {
      {"one column each", "A", "A"},
      {"one column, mismatch", "A", "C"},
      {"7 columns", "ACGTACG", "ACGTTACG"},
      {"8 columns", "ACGTACGT", "ACGACGT"},
      {"9 columns", "ACGTACGTA", "ACGTACGTA"},
      {"17 columns", r17, r17.substr(0, 8) + "G" + r17.substr(8)},
      {"1 against 17", "G", r17},
      {"17 against 1", r17, "T"},
      {"lower case reference", "acgtacgtac", "ACGTACGTAC"},
      {"lower case alternate", "ACGTACGTAC", "acgtacgtac"},
      {"N in both", "ACGNNACGTN", "ACGTNACGNN"},
      {"odd letters", "ACRYKMACGT", "ACGTSWACGT"},
      {"nothing scores", "AAAAAAAAA", "CCCCCCC"},
      {"gap across a block edge", "AAAACCCCGGGGTTTTAAAACCCC", "AAAACCCCGTTTTAAAACCCC"},
  };
  const SWParameters* blocks[] = {&kHaplotypeBlock, &kAssemblyBlock, &kPrimerBlock, &kMatrixBlock};
  int bad = 0;
  for (const Case& c : cases) {
    for (const SWParameters* p : blocks) {
      // Runs 14 cases with 4 blocks in 5 modes, which makes 280 inputs for each twin.
      for (int mode = 0; mode <= 4; ++mode) bad += compare(twins, c.ref, c.alt, *p, mode, c.what);
    }
  }
  EXPECT_EQ(bad, 0);
}

// At least 100,000 seeded pairs in every mode and block, with column counts
// around every lane remainder, lower case and N.
TEST(SWVector, SweepEqualsTheScalarBase) {
  auto twins = runnableTwins();
  REQUIRE_VECTOR_ENGINES(twins);
  const SWParameters* blocks[] = {&kHaplotypeBlock, &kAssemblyBlock, &kPrimerBlock, &kMatrixBlock};
  std::mt19937 rng(20201002);
  int bad = 0;
  constexpr int kPairs = 100000;
  // bad grows by one for each twin that differs, so an engine that is wrong everywhere ends the
  // sweep after a few pairs instead of filling the log.
  for (int n = 0; n < kPairs && bad < 10; ++n) {
    // 60 in 100 pairs are capped at 18 bases, 38 at 50 and 2 at 400. With the haplotype block 164
    // matches already score 32800, so only the last band can pass 32767.
    const unsigned band = rng() % 100;
    // Short sequences sweep the remainders; a few long ones score past 32767.
    const size_t cap = band < 60 ? 18 : band < 98 ? 50 : 400;
    // One draw in eight adds N, one uses just A and C, which makes repeats and tied paths common,
    // one mixes in lower case, and the other five use plain bases.
    const unsigned letters = rng() % 8;
    const char* alphabet = letters == 0   ? "ACGTN"
                           : letters == 1 ? "AC"
                           : letters == 2 ? "ACGTacgtNn"
                                          : "ACGT";
    const std::string ref = swtest::randomBases(rng, 1 + rng() % cap, alphabet);
    // Half the alternates are unrelated to the reference and half are mutated copies of it, so
    // both poor and long, nearly perfect alignments are covered. All draws come from the one
    // generator, so an added or removed draw changes every later pair.
    const std::string alt = rng() % 2 ? swtest::randomBases(rng, 1 + rng() % cap, alphabet)
                                      : swtest::mutate(rng, ref, 400);
    const int mode = static_cast<int>(rng() % 5);
    // The blocks take turns by n, a quarter of the pairs each, while the mode is drawn at random.
    bad += compare(twins, ref, alt, *blocks[n % 4], mode, "pair " + std::to_string(n));
  }
  EXPECT_EQ(bad, 0);
}

TEST(SWVector, ScoresBeyondSixteenBits) {
  auto twins = runnableTwins();
  REQUIRE_VECTOR_ENGINES(twins);
  std::mt19937 rng(11);
  const std::string ref = swtest::randomBases(rng, 3000);
  // Leaves out reference bases 1000 to 2199, so 1000 and 800 matching bases surround a 1200-base
  // deletion.
  const std::string alt = ref.substr(0, 1000) + ref.substr(2200);
  for (Twin& t : twins) {
    for (int mode = 0; mode <= 4; ++mode) {
      const Outcome v = run(*t.vector, ref, alt, kHaplotypeBlock, mode);
      EXPECT_EQ(v, run(*t.scalar, ref, alt, kHaplotypeBlock, mode)) << t.name << " mode " << mode;
      EXPECT_EQ(cigarToString(v.cigar), mode == 1 ? "1000M1200D800M" : "1000M1200D800M")
          << t.name << " mode " << mode;
      // The open penalty pays for the first deleted base and the extension for the other 1199:
      // 360000 - 260 - 13189 = 346551, more than ten times what a signed 16-bit lane can hold.
      EXPECT_EQ(v.score, 1800 * 200 - 260 - 1199 * 11) << t.name << " mode " << mode;
    }
  }
}

// Blocks outside what the lanes hold are filled by the scalar code, with the
// scalar results.
TEST(SWVector, UnrepresentableBlocksFallBack) {
  auto twins = runnableTwins();
  REQUIRE_VECTOR_ENGINES(twins);
  // These are the three parameter sets BlocksTheLanesHold expects vectorBlockFits to refuse:
  // opening cheaper than extending, differences that grow too wide, and a match score beyond
  // int16.
  const SWParameters cheapOpen{200, -150, -5, -20};
  const SWParameters wide{2000, -1500, -2600, -110};
  const SWParameters huge{70000, -150, -260, -11};
  std::mt19937 rng(5);
  int bad = 0;
  for (int n = 0; n < 300; ++n) {
    const std::string ref = swtest::randomBases(rng, 1 + rng() % 40);
    const std::string alt = swtest::mutate(rng, ref, 60);
    for (const SWParameters* p : {&cheapOpen, &wide, &huge}) {
      bad += compare(twins, ref, alt, *p, static_cast<int>(rng() % 5), "pair " + std::to_string(n));
    }
  }
  EXPECT_EQ(bad, 0);
}

// The AR vector engines keep their base's multiple alignment: stitched or
// direct, the results are the direct ones.
TEST(SWVector, MultipleAlignmentMatchesDirect) {
  auto twins = runnableTwins();
  REQUIRE_VECTOR_ENGINES(twins);
  std::mt19937 rng(9);
  const std::string ref = "NNNNNNNNNN" + swtest::randomBases(rng, 120) + "NNNNNNNNNN";
  std::vector<std::string> alts;
  for (int h = 0; h < 12; ++h) alts.push_back(swtest::mutate(rng, ref, 150));
  // setReference takes the length of the longest alternate before any of them is aligned, so it
  // has to be found first.
  size_t maxLen = 0;
  for (const auto& a : alts) maxLen = std::max(maxLen, a.size());
  // The setting outlives this test, so it is put back at the end. The checks in between are EXPECT
  // and not ASSERT, which would return before the restore.
  const int saved = detail::stitchSetting();
  for (Twin& t : twins) {
    if (t.name.find("-ar") == std::string::npos) continue;
    for (int stitch : {0, 1}) {
      detail::setStitchSetting(stitch);
      t.vector->setReference(ref.data(), static_cast<int32_t>(ref.size()),
                             static_cast<int32_t>(maxLen), kHaplotypeBlock, SW_MODE_CLIP);
      for (const auto& alt : alts) {
        Outcome m{};
        SWResult r;
        r.cigar = &m.cigar;
        t.vector->align(alt.data(), static_cast<int32_t>(alt.size()), r, -1);
        m.score = r.score;
        m.offset = r.alignment_offset;
        m.refEnd = r.ref_end;
        m.altEnd = r.alt_end;
        // The expected value is a direct alignment by the scalar twin, which never gets
        // setReference, so both stitch settings are held to the same independent result.
        EXPECT_EQ(m, run(*t.scalar, ref, alt, kHaplotypeBlock, SW_MODE_CLIP))
            << t.name << " stitch " << stitch << " alt " << alt;
      }
    }
  }
  detail::setStitchSetting(saved);
}

// Fakes the processor for the scope of a test.
class FakeCpu {
 public:
  // Passes a pointer to the member f_, which lives as long as the fake; the destructor passes
  // nullptr before f_ goes away.
  explicit FakeCpu(CpuFeatures f) : f_(f) { setCpuFeaturesForTest(&f_); }
  ~FakeCpu() { setCpuFeaturesForTest(nullptr); }

 private:
  CpuFeatures f_;
};

// The kind of engine a new thread takes under the current swimpl, or the
// error its create threw.
std::string threadEngine(const char* swimpl) {
  // A later setenv may invalidate the string getenv returned, so its value is copied at once.
  // After that, old serves only to tell an unset variable from an empty one when the environment
  // is restored.
  const char* old = std::getenv("swimpl");
  const std::string saved = old ? old : "";
  if (swimpl) {
    setenv("swimpl", swimpl, 1);
  } else {
    unsetenv("swimpl");
  }
  std::string kind;
  std::thread t([&] {
    // A success overwrites kind and a failure appends to it, so two failing attempts leave the
    // message twice.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        SWEngine* e = create();
        // dynamic_cast also succeeds for a base class, so the vector types must be tried before
        // SWEngineAR, or a vector engine derived from it would be reported as base-ar.
        kind = dynamic_cast<SWEngineARSSE4*>(e)   ? "sse4-ar"
               : dynamic_cast<SWEngineARSSE2*>(e) ? "sse2-ar"
               : dynamic_cast<SWEngineRASSE4*>(e) ? "sse4-ra"
               : dynamic_cast<SWEngineRASSE2*>(e) ? "sse2-ra"
               : dynamic_cast<SWEngineAR*>(e)     ? "base-ar"
                                                  : "other";
      } catch (const RuntimeError& err) {
        // Every call fails alike: the slot stays empty.
        kind += err.what();
      }
    }
  });
  // The thread writes kind by reference and may read the environment, so it must finish before
  // either is touched here.
  t.join();
  if (old) {
    setenv("swimpl", saved.c_str(), 1);
  } else {
    unsetenv("swimpl");
  }
  return kind;
}

// Every fake sits in a block of its own, so its destructor has run before the next one is set up
// and before the last block asks for the real features.
TEST(SWVector, DefaultEngineFollowsTheProcessor) {
  {
    FakeCpu cpu({true, true, true, true});
    EXPECT_STREQ(defaultEngineName(), "sse4-ar");
    EXPECT_EQ(threadEngine(nullptr), "sse4-ar");
  }
  {
    FakeCpu cpu({true, true, false, false});
    EXPECT_STREQ(defaultEngineName(), "sse2-ar");
    EXPECT_EQ(threadEngine(nullptr), "sse2-ar");
  }
  {
    // Plain x86-64: no SSSE3 for the byte alignment of the sse2 engines.
    FakeCpu cpu({true, false, false, false});
    EXPECT_STREQ(defaultEngineName(), "base-ar");
    EXPECT_EQ(threadEngine(nullptr), "base-ar");
  }
  {
    // This processor's own choice.
    const CpuFeatures f = cpuFeatures();
    EXPECT_STREQ(defaultEngineName(), f.sse41 && f.ssse3 ? "sse4-ar"
                                      : f.ssse3          ? "sse2-ar"
                                                         : "base-ar");
  }
}

TEST(SWVector, EngineTheProcessorLacksIsAnError) {
  FakeCpu cpu({true, false, false, false});
  const std::string sse4 = threadEngine("sse4-ar");
  // The text is expected twice because threadEngine calls create twice and appends each error.
  EXPECT_EQ(sse4,
            "Error: Smith-Waterman engine sse4-ar needs SSSE3 and SSE4.1, which this processor "
            "lacks\n"
            "Error: Smith-Waterman engine sse4-ar needs SSSE3 and SSE4.1, which this processor "
            "lacks\n");
  EXPECT_NE(threadEngine("sse2-ra").find("sse2-ra needs SSE2 and SSSE3"), std::string::npos);
  // The constructors refuse by themselves, so an engine built directly, without create, is covered
  // too.
  EXPECT_THROW(SWEngineRASSE4(), RuntimeError);
  EXPECT_THROW(SWEngineARSSE2(), RuntimeError);
  // The scalar engines need nothing.
  EXPECT_EQ(threadEngine("base-ar"), "base-ar");
}

}  // namespace
