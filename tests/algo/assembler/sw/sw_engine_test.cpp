/*
 * Tests the alignment engines against fixed cases, against each other and against the independent
 * scorer in swtest. Most tests pass sequences through run, which turns a result into a plain
 * Outcome that can be compared field by field. The later tests cover what surrounds the alignment:
 * refusal of bad input, the choice of one engine per thread from the swimpl variable, the capture
 * of alignments on standard output and the traceback trace on standard error. Capture limit, debug
 * level and swimpl outlive a single call, so a test that changes them in this process puts them
 * back before it ends.
 */
#include "algo/assembler/sw/sw_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "algo/assembler/sw/sw_engine_ar.h"
#include "algo/assembler/sw/sw_engine_internal.h"
#include "algo/assembler/sw/sw_engine_orig.h"
#include "algo/assembler/sw/sw_engine_ra.h"
#include "algo/assembler/sw/sw_engine_sse.h"
#include "sw_test_util.h"

namespace {

using namespace SMITHWATERMAN;
using swtest::describe;

const SWParameters kHaplotypeBlock{200, -150, -260, -11};
const SWParameters kAssemblyBlock{25, -50, -110, -6};
const SWParameters kPrimerBlock{1, -4, -6, -1};
// Symmetric, so the row/column order of the three engines does not matter.
const int32_t kMatrix[25] = {5,  -4, -2, -4, -1,  //
                             -4, 5,  -4, -2, -1,  //
                             -2, -4, 5,  -4, -1,  //
                             -4, -2, -4, 5,  -1,  //
                             -1, -1, -1, -1, 0};
// The match and mismatch fields are 0 because pairs are scored from the matrix when one is set.
// Gaps still use the open and extend costs, here -8 and -2.
const SWParameters kMatrixBlock{0, 0, -8, -2, kMatrix, nullptr, nullptr, 5};

// Builds the engines directly, so swimpl has no influence. The order must stay in step with
// kEngineNames and with the bits of Case::engineMask.
std::vector<std::unique_ptr<SWEngine>> allEngines() {
  std::vector<std::unique_ptr<SWEngine>> v;
  v.push_back(std::make_unique<SWEngineOrig>());
  v.push_back(std::make_unique<SWEngineRA>());
  v.push_back(std::make_unique<SWEngineAR>());
  return v;
}
const char* const kEngineNames[] = {"orig", "base-ra", "base-ar"};

struct Outcome {
  // The cases initialise these fields by position: CIGAR, score, offset, reference end, alternate
  // end.
  std::string cigar;
  int score, offset, refEnd, altEnd;
};

Outcome run(SWEngine& e, const std::string& ref, const std::string& alt, const SWParameters& p,
            int mode, SWResult* keep = nullptr) {
  std::vector<uint32_t> cigar;
  SWResult r;
  // With keep, the CIGAR goes into the caller's vector, so keep->cigar must be set beforehand and
  // the full result is copied back for checkCigar. Without it the local vector is enough, since
  // the text is made before returning.
  r.cigar = keep ? keep->cigar : &cigar;
  e.calculateMatrix(r, ref.data(), static_cast<int32_t>(ref.size()), alt.data(),
                    static_cast<int32_t>(alt.size()), p, mode);
  if (keep) *keep = r;
  return {cigarToString(*r.cigar), r.score, r.alignment_offset, r.ref_end, r.alt_end};
}

struct Case {
  const char* what;
  const char* ref;
  const char* alt;
  int mode;
  Outcome expect;
  int engineMask = 7;  // bit per engine: orig, base-ra, base-ar
};

TEST(SWEngine, CasesOnEveryEngine) {
  // When nothing matches, mode 0 scores 0 and ends on a border: CC against AAAA ends at 0,2, and
  // CCCC against AA at 2,0. Mode 3 writes overhangs as M, so CCACGT starts at offset -2 and its
  // two leading Cs add nothing to 4 * 200 = 800. A gap of two costs 271, which gives 800 - 271 =
  // 529.
  const Case cases[] = {
      {"identical", "ACGT", "ACGT", 0, {"4M", 800, 0, 4, 4}},
      {"all mismatch, reference longer: row 0", "AAAA", "CC", 0, {"2S", 0, 0, 0, 2}},
      {"all mismatch, alternate longer: column 0", "AA", "CCCC", 0, {"4S", 0, 2, 2, 0}},
      {"clip: leading alternate overhang", "ACGTAAAA", "CCACGT", 0, {"2S4M", 800, 0, 4, 6}},
      {"overhang as M: leading", "ACGTAAAA", "CCACGT", 3, {"6M", 800, -2, 4, 6}},
      {"clip: trailing overhang", "AAAAACGT", "ACGTCC", 0, {"4M2S", 800, 4, 8, 4}},
      {"overhang as M: trailing", "AAAAACGT", "ACGTCC", 3, {"6M", 800, 4, 8, 4}},
      {"leading gap: alternate before the reference", "CGTA", "ACGTA", 2, {"1I4M", 540, 0, 4, 5}},
      {"leading gap: starts inside the reference", "TTACGT", "ACGT", 2, {"2D4M", 529, 0, 6, 4}},
      {"leading gap: trailing reference free", "ACGTTT", "ACGT", 2, {"4M", 800, 0, 4, 4}},
      {"global: to the corner", "ACGTAA", "ACGT", 1, {"4M2D", 529, 0, 6, 4}},
      {"global: alternate longer", "ACGT", "ACGTCC", 1, {"4M2I", 529, 0, 4, 6}},
      {"local: one positive cell", "TAT", "GAG", 4, {"1S1M1S", 200, 1, 2, 2}},
      {"local: nothing positive", "AAA", "CC", 4, {"2S", 0, 0, 0, 0}},
      {"local: inner match", "TTACGTTT", "GGACGTGG", 4, {"2S4M2S", 800, 2, 6, 6}},
      {"N pairs match as bytes and as symbols", "ACNT", "ACNT", 0, {"4M", 800, 0, 4, 4}},
      {"N against a base", "ACGT", "ACNT", 0, {"4M", 450, 0, 4, 4}},
      // Lower-case reference: only the engine that codes reference bases
      // reads it as upper case.
      {"lower-case reference, byte compare", "acgt", "ACGT", 0, {"4S", 0, 0, 0, 4}, 0b101},
      {"lower-case reference, coded", "acgt", "ACGT", 0, {"4M", 800, 0, 4, 4}, 0b010},
      {"lower-case alternate, coded", "ACGT", "acgt", 0, {"4M", 800, 0, 4, 4}, 0b100},
      {"lower-case alternate, byte compare", "ACGT", "acgt", 0, {"4S", 0, 0, 0, 4}, 0b011},
  };
  auto engines = allEngines();
  for (const Case& c : cases) {
    for (int e = 0; e < 3; ++e) {
      // Bit e selects engine e: 0b101 runs orig and base-ar, 0b010 only base-ra. The lower-case
      // cases need this because base-ra reads a lower-case reference as upper case and base-ar
      // does so for the alternate.
      if (!(c.engineMask >> e & 1)) continue;
      const Outcome o = run(*engines[e], c.ref, c.alt, kHaplotypeBlock, c.mode);
      SCOPED_TRACE(std::string(c.what) + " on " + kEngineNames[e]);
      EXPECT_EQ(o.cigar, c.expect.cigar);
      EXPECT_EQ(o.score, c.expect.score);
      EXPECT_EQ(o.offset, c.expect.offset);
      EXPECT_EQ(o.refEnd, c.expect.refEnd);
      EXPECT_EQ(o.altEnd, c.expect.altEnd);
    }
  }
}

// The three engines agree on seeded pairs in every mode and block; an
// independent scorer agrees with every score, and every CIGAR consumes the
// sequences and re-scores to it.
TEST(SWEngine, EnginesAgreeOnSeededPairs) {
  const SWParameters* blocks[] = {&kHaplotypeBlock, &kAssemblyBlock, &kPrimerBlock, &kMatrixBlock};
  std::mt19937 rng(20201002);
  auto engines = allEngines();
  int failures = 0;
  constexpr int kPairs = 100000;
  // Stops after ten failures, so that a broken engine does not flood the log with up to 100000
  // messages.
  for (int n = 0; n < kPairs && failures < 10; ++n) {
    // Mostly short pairs, some up to 300 bases, so the sweep stays fast.
    const unsigned band = rng() % 100;
    // 55 percent of the pairs are capped at 8 bases, 42 percent at 40 and 3 percent at 300. One in
    // eight uses only A and C, which makes equal-scoring paths common and puts the tie-breaking of
    // the engines to the test.
    const size_t cap = band < 55 ? 8 : band < 97 ? 40 : 300;
    const unsigned letters = rng() % 8;
    const char* alphabet = letters == 0 ? "ACGTN" : letters == 1 ? "AC" : "ACGT";
    const std::string ref = swtest::randomBases(rng, 1 + rng() % cap, alphabet);
    const std::string alt = rng() % 2 ? swtest::randomBases(rng, 1 + rng() % cap, alphabet)
                                      : swtest::mutate(rng, ref, 300);
    const SWParameters& p = *blocks[n % 4];
    const int mode = static_cast<int>(rng() % 5);
    std::vector<uint32_t> cigar;
    SWResult r;
    r.cigar = &cigar;
    // The result of this run is kept whole because checkCigar walks the raw elements, not the
    // text.
    const Outcome o = run(*engines[0], ref, alt, p, mode, &r);
    const Outcome ra = run(*engines[1], ref, alt, p, mode);
    const Outcome ar = run(*engines[2], ref, alt, p, mode);
    const std::string where = "pair " + std::to_string(n) + " mode " + std::to_string(mode) +
                              " ref " + ref + " alt " + alt;
    auto same = [](const Outcome& a, const Outcome& b) {
      return a.cigar == b.cigar && a.score == b.score && a.offset == b.offset &&
             a.refEnd == b.refEnd && a.altEnd == b.altEnd;
    };
    // Agreement comes first: once the engines are known to give the same outcome, checking the
    // first one against the scorer covers the other two.
    if (!same(o, ra) || !same(o, ar)) {
      ADD_FAILURE() << where << ": orig " << o.cigar << " " << o.score << " " << o.offset << " "
                    << o.refEnd << "," << o.altEnd << " ra " << ra.cigar << " " << ra.score
                    << " ar " << ar.cigar << " " << ar.score << " " << ar.offset << " " << ar.refEnd
                    << "," << ar.altEnd;
      ++failures;
      continue;
    }
    const int64_t expected = swtest::gotohScore(ref, alt, p, mode);
    int64_t rescored = 0;
    // Rescored is written only when the CIGAR is consistent; otherwise it stays 0 and the returned
    // text says what is wrong.
    const std::string bad = swtest::checkCigar(ref, alt, p, mode, r, &rescored);
    if (expected != o.score || !bad.empty() || rescored != o.score) {
      ADD_FAILURE() << where << ": " << describe(r) << " scorer " << expected << " rescored "
                    << rescored << " " << bad;
      ++failures;
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(SWEngine, ScratchIsReusedAcrossSizes) {
  // A long alignment after a short one and back again on the same engines.
  std::mt19937 rng(7);
  auto engines = allEngines();
  // Going from 280 to 3 would show cells left over from the longer run, and 3 to 150 a buffer that
  // failed to grow back.
  for (size_t len : {5u, 280u, 3u, 150u}) {
    const std::string ref = swtest::randomBases(rng, len);
    const std::string alt = swtest::mutate(rng, ref, 300);
    const Outcome o = run(*engines[0], ref, alt, kHaplotypeBlock, 0);
    for (int e = 1; e < 3; ++e) {
      const Outcome x = run(*engines[e], ref, alt, kHaplotypeBlock, 0);
      EXPECT_EQ(x.cigar, o.cigar);
      EXPECT_EQ(x.score, o.score);
    }
  }
}

TEST(SWEngine, LongAlignmentsScoreExactly) {
  // 1800 matches of 200 and a long gap: far beyond 16-bit values.
  std::mt19937 rng(11);
  const std::string ref = swtest::randomBases(rng, 3000);
  // Drops reference bases 1000 to 2199, so global mode has to bridge 1200 bases in one deletion.
  // The score is 360000 - 260 - 13189 = 346551. The standard fixes the output of mt19937, so the
  // seed gives the same sequence on every platform.
  const std::string alt = ref.substr(0, 1000) + ref.substr(2200);
  auto engines = allEngines();
  for (int e = 0; e < 3; ++e) {
    const Outcome o = run(*engines[e], ref, alt, kHaplotypeBlock, 1);
    EXPECT_EQ(o.cigar, "1000M1200D800M") << kEngineNames[e];
    EXPECT_EQ(o.score, 1800 * 200 - 260 - 1199 * 11) << kEngineNames[e];
  }
}

using SWEngineDeathTest = ::testing::Test;

TEST_F(SWEngineDeathTest, RefusesBadInput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<uint32_t> cigar;
  SWResult r;
  r.cigar = &cigar;
  for (int e = 0; e < 3; ++e) {
    SCOPED_TRACE(kEngineNames[e]);
    auto engines = allEngines();
    SWEngine& eng = *engines[e];
    EXPECT_DEATH(eng.calculateMatrix(r, "ACGT", 0, "ACGT", 4, kHaplotypeBlock, 0), "ref_len > 0");
    EXPECT_DEATH(eng.calculateMatrix(r, "ACGT", 4, "ACGT", 0, kHaplotypeBlock, 0), "alt_len > 0");
    // Matrix entries whose sums leave int32.
    const int32_t huge[25] = {1 << 29, 1 << 29, 1 << 29, 1 << 29, 1 << 29, 1 << 29, 1 << 29,
                              1 << 29, 1 << 29, 1 << 29, 1 << 29, 1 << 29, 1 << 29, 1 << 29,
                              1 << 29, 1 << 29, 1 << 29, 1 << 29, 1 << 29, 1 << 29, 1 << 29,
                              1 << 29, 1 << 29, 1 << 29, 1 << 29};
    // Four matches at 1 << 29 add up to 2147483648, one more than int32 can hold, so even this
    // short pair must be refused.
    const SWParameters big{0, 0, -8, -2, huge, nullptr, nullptr, 5};
    EXPECT_DEATH(eng.calculateMatrix(r, "ACGT", 4, "ACGT", 4, big, 0), "scoreRangeFits");
    // Modes run from 0 to 4, so 5 is the first value out of range.
    EXPECT_DEATH(eng.calculateMatrix(r, "ACGT", 4, "ACGT", 4, kHaplotypeBlock, 5), "mode");
  }
}

TEST_F(SWEngineDeathTest, UnknownEngineNameStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        setenv("swimpl", "avx512-zz", 1);
        std::thread t([] { create(); });
        t.join();
      },
      "Assertion `0' failed");
}

TEST(SWEngine, OneEnginePerThread) {
  SWEngine* mine = create();
  EXPECT_EQ(create(), mine);
  SWEngine* other = nullptr;
  std::thread t([&] { other = create(); });
  t.join();
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, mine);

  // swimpl is read by each thread's first create.
  const char* old = std::getenv("swimpl");
  // Copied at once, because a later setenv may invalidate the pointer from getenv. After this, old
  // only tells whether the variable was set.
  const std::string saved = old ? old : "";
  for (const char* name : {"orig", "base-ra", "base-ar", "sse2-ar", "sse4-ra"}) {
    // Vector engines the processor lacks are covered by the vector tests.
    if (name[0] == 's' && !(name[3] == '2' ? canRunSse2Engines() : canRunSse4Engines())) continue;
    setenv("swimpl", name, 1);
    std::string kind;
    std::thread u([&] {
      SWEngine* e = create();
      // A dynamic_cast also accepts derived classes, so sse2-ar is expected to come out as ar and
      // sse4-ra as ra.
      kind = dynamic_cast<SWEngineOrig*>(e) ? "orig"
             : dynamic_cast<SWEngineAR*>(e) ? "ar"
             : dynamic_cast<SWEngineRA*>(e) ? "ra"
                                            : "?";
      // Front objects on one thread share its engine.
      SWPairwiseAlignment a(0);
      SWMultipleAlignment b(0);
      std::vector<uint32_t> c1, c2;
      SWResult r1, r2;
      r1.cigar = &c1;
      r2.cigar = &c2;
      a.align(r1, "ACGTACGT", 8, "ACGAACGT", 8, kHaplotypeBlock);
      b.setReference("ACGTACGT", 8, 8, kHaplotypeBlock);
      b.align("ACGAACGT", 8, r2, -1);
      EXPECT_EQ(c1, c2);
      EXPECT_EQ(cigarToString(c1), "8M");
    });
    // Joining first makes kind readable here without a lock.
    u.join();
    const std::string n(name);
    EXPECT_EQ(kind, n == "orig" ? "orig" : n.find("ra") != std::string::npos ? "ra" : "ar");
  }
  if (old) {
    setenv("swimpl", saved.c_str(), 1);
  } else {
    unsetenv("swimpl");
  }
}

TEST(SWEngine, CaptureDumpsTheFirstAlignments) {
  // Three alignments follow under a limit of two, so the third must leave no record.
  detail::setCaptureLimitForTest(2);
  std::string ref;
  for (int i = 0; i < 130; ++i) ref += "ACGT"[i % 4];
  const std::string alt = ref.substr(5, 20);
  SWEngineOrig engine;
  testing::internal::CaptureStdout();
  for (int k = 0; k < 3; ++k) {
    std::vector<uint32_t> cigar;
    SWResult r;
    r.cigar = &cigar;
    engine.calculateMatrix(r, ref.data(), 130, alt.data(), 20, kHaplotypeBlock, 0);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  // The header carries the four scoring values and ends with the alternate length. Sequence lines
  // break at 60 bases, so 130 bases take lines of 60, 60 and 10. Each direct alignment repeats
  // this record.
  const std::string refRecord = ">ref 0 200,-150,-260,-11 20\n" + ref.substr(0, 60) + "\n" +
                                ref.substr(60, 60) + "\n" + ref.substr(120) + "\n";
  // The last of the equal-scoring rows: ACGT repeats, so offset 125-... is
  // whatever the engine chose; take it from a plain run.
  std::vector<uint32_t> cigar;
  SWResult r;
  r.cigar = &cigar;
  SWEngineAR().calculateMatrix(r, ref.data(), 130, alt.data(), 20, kHaplotypeBlock, 0);
  // Captures by reference and is called only after the plain run above has filled cigar and r.
  auto seq = [&](int n) {
    return ">seq" + std::to_string(n) + " " + cigarToString(cigar) + " " +
           std::to_string(r.alignment_offset) + "," + std::to_string(r.score) + "," +
           std::to_string(r.ref_end) + "," + std::to_string(r.alt_end) + "\n" + alt + "\n";
  };
  EXPECT_EQ(out, refRecord + seq(1) + refRecord + seq(2));

  // A multiple alignment: one reference record, then one record per align.
  detail::setCaptureLimitForTest(5);
  testing::internal::CaptureStdout();
  // The header now ends in 40, the declared maximum, and not the 20 bases of the alternate aligned
  // later. Numbering is expected to begin at 1 again after the limit was set anew.
  engine.setReference(ref.data(), 130, 40, kHaplotypeBlock, 0);
  SWResult r2;
  std::vector<uint32_t> c2;
  r2.cigar = &c2;
  engine.align(alt.data(), 20, r2, -1);
  const std::string out2 = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out2, ">ref 0 200,-150,-260,-11 40\n" + ref.substr(0, 60) + "\n" + ref.substr(60, 60) +
                      "\n" + ref.substr(120) + "\n" + seq(1));
  detail::setCaptureLimitForTest(0);
}

TEST(SWEngine, CaptureCountIsSharedByThreads) {
  // Four threads make 20 alignments on their own engines, yet the limit of 3 holds for all of them
  // together. Only the presence of the numbers is checked, since the order in which threads write
  // is not fixed.
  detail::setCaptureLimitForTest(3);
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      SWEngineOrig engine;
      for (int k = 0; k < 5; ++k) {
        std::vector<uint32_t> cigar;
        SWResult r;
        r.cigar = &cigar;
        engine.calculateMatrix(r, "ACGT", 4, "ACGT", 4, kHaplotypeBlock, 0);
      }
    });
  }
  for (auto& t : threads) t.join();
  const std::string out = testing::internal::GetCapturedStdout();
  detail::setCaptureLimitForTest(0);
  // Exactly three numbered alignment records, 1 to 3.
  for (const char* n : {">seq1 ", ">seq2 ", ">seq3 "}) {
    EXPECT_NE(out.find(n), std::string::npos) << n;
  }
  EXPECT_EQ(out.find(">seq4 "), std::string::npos);
}

TEST(SWEngine, DirectTraceOnStandardError) {
  detail::setDebugLevel(1);
  testing::internal::CaptureStderr();
  std::vector<uint32_t> cigar;
  SWResult r;
  r.cigar = &cigar;
  // AGT against ACGT in global mode deletes the C. The path has three pairs and one deletion,
  // hence four lines, and the first printed is the last cell, row 2 and column 3 counted from
  // zero.
  SWEngineAR().calculateMatrix(r, "ACGT", 4, "AGT", 3, kHaplotypeBlock, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  detail::setDebugLevel(0);
  EXPECT_EQ(cigarToString(cigar), "1M1D2M");
  // One line per traceback step: alternate row, reference column, state.
  EXPECT_EQ(err.substr(0, 17), "    2,  3 0 M|M|M");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4);
}

}  // namespace
