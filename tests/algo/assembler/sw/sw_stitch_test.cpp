/*
 * Checks that aligning a batch of alternates against one stored reference gives the same results
 * as aligning each pair from scratch. compareBatch does the work: it calls setReference once,
 * feeds the alternates in order to the engine under test, and repeats each on a second engine with
 * calculateMatrix. The order matters, because an alignment may build on the one before it, and the
 * split hint describes the alternate that comes next. The stitch setting is shared state, so tests
 * change it through StitchSetting, which puts the former value back.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "algo/assembler/sw/sw_engine.h"
#include "algo/assembler/sw/sw_engine_ar.h"
#include "algo/assembler/sw/sw_engine_internal.h"
#include "sw_test_util.h"

namespace {

using namespace SMITHWATERMAN;

const SWParameters kHaplotypeBlock{200, -150, -260, -11};
const SWParameters kAssemblyBlock{25, -50, -110, -6};
const SWParameters kPrimerBlock{1, -4, -6, -1};

// Restores the stitch setting on scope exit.
struct StitchSetting {
  // This initialiser runs before the constructor body, so it reads the old setting before the new
  // one is stored.
  int saved = detail::stitchSetting();
  explicit StitchSetting(int v) { detail::setStitchSetting(v); }
  ~StitchSetting() { detail::setStitchSetting(saved); }
};

struct Aligned {
  std::vector<uint32_t> cigar;
  SWResult r;
  // Compares the CIGAR contents and the four result numbers. The r.cigar pointers are left out, as
  // they differ between two objects. Callers attach the vector themselves.
  bool operator==(const Aligned& o) const {
    return cigar == o.cigar && r.score == o.r.score && r.alignment_offset == o.r.alignment_offset &&
           r.ref_end == o.r.ref_end && r.alt_end == o.r.alt_end;
  }
};

std::string show(const Aligned& a) {
  return cigarToString(a.cigar) + " score " + std::to_string(a.r.score) + " offset " +
         std::to_string(a.r.alignment_offset) + " end " + std::to_string(a.r.ref_end) + "," +
         std::to_string(a.r.alt_end);
}

// Length of the suffix alt shares with next, as the batch callers pass it.
int32_t splitHint(const std::string& alt, const std::string* next) {
  if (!next) return -1;
  size_t k = 0;
  while (k < alt.size() && k < next->size() &&
         alt[alt.size() - 1 - k] == (*next)[next->size() - 1 - k])
    ++k;
  // The result is the number of leading bases before the shared suffix. For ACGTAC followed by
  // AGTAC the suffix GTAC has 4 bases, so the hint is 6 - 4 = 2. It is 0 when the whole of alt is
  // shared.
  return static_cast<int32_t>(alt.size() - k);
}

// Aligns the batch with a multiple alignment on engine and compares every
// result with a direct alignment; returns the number of differences.
int compareBatch(SWEngineAR& engine, const std::string& ref, const std::vector<std::string>& alts,
                 const SWParameters& p, int mode, std::mt19937& rng, const std::string& what) {
  size_t maxLen = 0;
  for (const auto& a : alts) maxLen = std::max(maxLen, a.size());
  // The longest alternate has to be declared up front, because align refuses one that exceeds it.
  engine.setReference(ref.data(), static_cast<int32_t>(ref.size()), static_cast<int32_t>(maxLen), p,
                      mode);
  SWEngineAR direct;
  int bad = 0;
  for (size_t i = 0; i < alts.size(); ++i) {
    const std::string& alt = alts[i];
    // Hints as the callers give them, and now and then -1 or a random row.
    int32_t hint = splitHint(alt, i + 1 < alts.size() ? &alts[i + 1] : nullptr);
    const unsigned pick = rng() % 8;
    // The hint may affect only the work done, not the result, so about one in four is replaced by
    // -1 or by an arbitrary row from 0 to the alternate's length.
    if (pick == 0) hint = -1;
    if (pick == 1) hint = static_cast<int32_t>(rng() % (alt.size() + 1));
    Aligned s, d;
    s.r.cigar = &s.cigar;
    d.r.cigar = &d.cigar;
    engine.align(alt.data(), static_cast<int32_t>(alt.size()), s.r, hint);
    direct.calculateMatrix(d.r, ref.data(), static_cast<int32_t>(ref.size()), alt.data(),
                           static_cast<int32_t>(alt.size()), p, mode);
    if (!(s == d)) {
      // Prints the first five differences in full but counts them all.
      if (bad < 5) {
        ADD_FAILURE() << what << " mode " << mode << " alt " << i << " hint " << hint << "\n ref "
                      << ref << "\n alt " << alt << "\n stitched " << show(s) << "\n direct   "
                      << show(d);
      }
      ++bad;
    }
  }
  return bad;
}

std::vector<std::string> haplotypes(std::mt19937& rng, const std::string& ref, int count,
                                    bool padded) {
  std::vector<std::string> out;
  for (int h = 0; h < count; ++h) {
    // Each haplotype starts again from the reference, so events do not pile up from one to the
    // next.
    std::string hap = ref;
    // One to three events in a shared frame, so haplotypes share prefixes and
    // suffixes with each other.
    const int events = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < events && hap.size() > 2; ++e) {
      const size_t at = rng() % hap.size();
      switch (rng() % 3) {
        case 0:
          hap[at] = "ACGT"[rng() % 4];
          break;
        case 1:
          hap.insert(at, swtest::randomBases(rng, 1 + rng() % 4));
          break;
        default:
          // The cap keeps the last base: at position 8 of 10, at most one base goes, and at
          // position 9 none. A haplotype therefore cannot become empty, which align would refuse.
          hap.erase(at, std::min<size_t>(1 + rng() % 4, hap.size() - at - 1));
          break;
      }
    }
    out.push_back(padded ? "NNNNNNNNNN" + hap + "NNNNNNNNNN" : hap);
  }
  return out;
}

TEST(SWStitch, EqualsDirectForEveryStitchSetting) {
  // Mismatch, gap open and gap extend all cost the same here, so many different paths tie and the
  // choice between them must match too.
  const SWParameters kFlat{1, -1, -1, -1};
  const SWParameters* blocks[] = {&kHaplotypeBlock, &kAssemblyBlock, &kPrimerBlock, &kFlat};
  for (int stitch : {0, 1, 2}) {
    StitchSetting setting(stitch);
    std::mt19937 rng(1000 + stitch);
    // One engine serves all 150 batches of a setting, so anything kept from an earlier reference,
    // scoring block or mode would show up as a difference.
    SWEngineAR engine;
    int bad = 0;
    for (int batch = 0; batch < 150; ++batch) {
      // Two-letter sequences now and then, for many equal-scoring paths.
      const std::string core =
          swtest::randomBases(rng, 5 + rng() % 60, batch % 5 == 4 ? "AC" : "ACGT");
      const bool padded = batch % 2 == 0;
      const std::string ref = padded ? "NNNNNNNNNN" + core + "NNNNNNNNNN" : core;
      std::vector<std::string> alts;
      if (batch % 3 == 2) {
        // Unrelated alternates, some matching nowhere.
        for (int k = 0; k < 8; ++k)
          alts.push_back(swtest::randomBases(rng, 1 + rng() % 40, "ACGTN"));
      } else {
        alts = haplotypes(rng, core, 6 + static_cast<int>(rng() % 10), padded);
      }
      // Modes 0 to 3 only; local mode has its own test below.
      const int mode = static_cast<int>(rng() % 4);
      bad += compareBatch(engine, ref, alts, *blocks[batch % 4], mode, rng,
                          "stitch " + std::to_string(stitch) + " batch " + std::to_string(batch));
    }
    EXPECT_EQ(bad, 0) << "stitch " << stitch;
  }
}

TEST(SWStitch, EqualsDirectWhenNothingScores) {
  // No alignment scores above zero: the ends lie on border cells.
  StitchSetting setting(1);
  std::mt19937 rng(5);
  SWEngineAR engine;
  for (int mode = 0; mode < 4; ++mode) {
    // The lengths go from 2 to 12 to 4 around a reference of 8, so the border end is reached with
    // both shorter and longer alternates.
    EXPECT_EQ(compareBatch(engine, "AAAAAAAA", {"CC", "CCCCCCCCCCCC", "CCCC", "GC", "C"},
                           kHaplotypeBlock, mode, rng, "border"),
              0);
    EXPECT_EQ(compareBatch(engine, "A", {"C", "CCC", "A", "CA"}, kHaplotypeBlock, mode, rng,
                           "one-base reference"),
              0);
  }
}

TEST(SWStitch, RepeatedAlternateReusesEverything) {
  StitchSetting setting(1);
  std::mt19937 rng(9);
  const std::string ref = "NNNNNNNNNN" + swtest::randomBases(rng, 80) + "NNNNNNNNNN";
  auto alts = haplotypes(rng, ref.substr(10, 80), 1, true);
  SWEngineAR engine;
  engine.setReference(ref.data(), 100, static_cast<int32_t>(alts[0].size()), kHaplotypeBlock, 0);
  Aligned first, second;
  first.r.cigar = &first.cigar;
  second.r.cigar = &second.cigar;
  engine.align(alts[0].data(), static_cast<int32_t>(alts[0].size()), first.r, -1);
  // Tracing is switched on only now, so the captured text belongs to the second alignment alone.
  detail::setDebugLevel(1);
  testing::internal::CaptureStderr();
  engine.align(alts[0].data(), static_cast<int32_t>(alts[0].size()), second.r, -1);
  const std::string trace = testing::internal::GetCapturedStderr();
  detail::setDebugLevel(0);
  EXPECT_EQ(first, second);
  // The second alignment starts from its candidates and ends with the chosen
  // end and backtrack steps.
  EXPECT_EQ(trace.substr(0, 2), "> ");
  EXPECT_NE(trace.find("\n< "), std::string::npos);
}

TEST(SWStitch, LocalModeIsAlignedDirectly) {
  StitchSetting setting(1);
  std::mt19937 rng(3);
  SWEngineAR engine;
  EXPECT_EQ(compareBatch(engine, "TTACGTACGATT", {"GACGTAG", "CCCC", "ACGATTT"}, kHaplotypeBlock, 4,
                         rng, "local"),
            0);
}

using SWStitchDeathTest = ::testing::Test;

TEST_F(SWStitchDeathTest, RefusesAlternateLongerThanDeclared) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StitchSetting setting(1);
  SWEngineAR engine;
  engine.setReference("ACGTACGT", 8, 4, kHaplotypeBlock, 0);
  std::vector<uint32_t> cigar;
  SWResult r;
  r.cigar = &cigar;
  EXPECT_DEATH(engine.align("ACGTA", 5, r, -1), "alt_len <= max_len");
  EXPECT_DEATH(engine.align("", 0, r, -1), "alt_len > 0");
  // This call sits outside the death check, so an unknown mode must get through setReference and
  // be stopped by align.
  engine.setReference("ACGTACGT", 8, 4, kHaplotypeBlock, 7);
  EXPECT_DEATH(engine.align("ACGT", 4, r, -1), "Assertion `0' failed");
}

}  // namespace
