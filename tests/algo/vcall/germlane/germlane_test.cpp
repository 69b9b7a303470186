/*
 * Exercises variant type parsing, the clipping of reads whose errors pile up beside a homopolymer,
 * the choice of a haplotype for an allele, allele text, and the BNDHAP values written after a
 * suffix trim. Most tests walk a table of cases and print the case's label or key on a mismatch,
 * so one bad row does not hide the rest. StrFixture and ClipHaplotype build reads and haplotypes
 * in memory; the clips and alleles made from them point back into that storage, which therefore
 * has to stay alive through the checks.
 */
#include "algo/vcall/germlane/germlane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "algo/assembler/cigar_utils.h"
#include "base/exception.h"
#include "readdata/vcf_record.h"

namespace {

// The types combine as bits: "snp,indel" is 1 | 2 = 3, "SNP,Bnd" is 1 | 8 = 9 whatever the letter
// case, and "all" is 1 | 2 | 8 = 11.
TEST(GermlaneVariantTypes, Values) {
  struct Case {
    const char* text;
    int32_t types;
  } cases[] = {{"snp", 1}, {"indel", 2}, {"bnd", 8}, {"snp,indel", 3}, {"SNP,Bnd", 9}, {"ALL", 11}, {"all", 11}};
  for (const Case& c : cases) EXPECT_EQ(Germlane::parseVariantTypes("Germlane", c.text), c.types) << c.text;
  // An empty item is as wrong as an unknown one, so a leading or trailing comma and the empty text
  // must all throw.
  for (const char* bad : {"snv", "snp,", ",indel", ""}) {
    try {
      Germlane::parseVariantTypes("Germlane", bad);
      ADD_FAILURE() << bad;
    } catch (const InvalidArgument& e) {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test; the wording after the prefix stays free.
      EXPECT_EQ(std::string(e.what()).rfind("Germlane: unknown variant type ", 0), 0u) << e.what();
    }
  }
}

// A 40-base reference: 10 bases, a homopolymer run of runLen 'A's, the rest.
struct StrFixture {
  std::string ref;
  std::string seq;
  std::vector<uint8_t> qual;
  uint32_t cigar[1];
  Read read;
  std::vector<char> refBases;

  // The read uses the fixture's own buffers, so a copied fixture would still refer to the
  // original's. With runLen from 4 to 30 the reference comes to 40 bases. Neither flank contains
  // an 'A', so the run covers exactly offsets 10 to 10 + runLen, end excluded.
  StrFixture(int runLen, bool reverse, const std::vector<int>& mismatches, uint8_t q = 30) {
    ref = "CGTCGTGCGT" + std::string(static_cast<size_t>(runLen), 'A');
    const std::string tail = "CGTCCGTTGCGCGTTGCGGTCGTCGT";
    ref += tail.substr(0, 40 - ref.size());
    seq = ref;
    // The replacement always differs from the reference, because any base other than 'A' turns
    // into 'A'.
    for (int m : mismatches) seq[static_cast<size_t>(m)] = seq[static_cast<size_t>(m)] == 'A' ? 'T' : 'A';
    qual.assign(seq.size(), q);
    cigar[0] = static_cast<uint32_t>(seq.size()) << 4;  // M
    read.name = "r";
    read.seq = seq.data();
    read.qual = qual.data();
    read.seqLen = static_cast<int32_t>(seq.size());
    read.flag = reverse ? 0x10 : 0;
    read.pos = 0;
    read.end = static_cast<uint32_t>(seq.size());
    read.cigar = cigar;
    read.nCigar = 1;
    read.tid = 0;
    refBases.assign(ref.begin(), ref.end());
  }
  // Covers the whole read with half-open ranges. One match operation starting at reference 0 makes
  // query and reference offsets equal, which the tests rely on when they compare both with the
  // same numbers.
  ReadClip clip() {
    ReadClip c{};
    c.read = &read;
    c.queryStart = 0;
    c.queryEnd = read.seqLen;
    c.refStart = 0;
    c.refEnd = read.end;
    return c;
  }
};

// A run needs 10 bases and a cut needs 5 mismatches with quality above 20. The forward cut at 22
// leaves the first mismatch out, while the reverse start at 8 keeps the last one in. With the cut
// at 22 and the end at 40, events at 21 and 40 prevent the cut but one at 20 does not.
TEST(GermlaneClipStrErrors, CutsAndKeeps) {
  struct Case {
    const char* what;
    int runLen;
    bool reverse;
    std::vector<int> mismatches;
    std::vector<int32_t> guard;
    uint8_t qual;
    uint32_t refStart, refEnd;
  } cases[] = {
      {"forward, 5 after the run: cut at the first", 10, false, {22, 24, 26, 28, 30}, {}, 30, 0, 22},
      {"forward, 4 after the run: whole", 10, false, {22, 24, 26, 28}, {}, 30, 0, 40},
      {"run of 9 is no run", 9, false, {22, 24, 26, 28, 30}, {}, 30, 0, 40},
      {"qualities not above the minimum", 10, false, {22, 24, 26, 28, 30}, {}, 20, 0, 40},
      {"event one before the cut", 10, false, {22, 24, 26, 28, 30}, {21}, 30, 0, 40},
      {"event at the clip end", 10, false, {22, 24, 26, 28, 30}, {40}, 30, 0, 40},
      {"event before the window", 10, false, {22, 24, 26, 28, 30}, {20}, 30, 0, 22},
      {"reverse: start at the last mismatch before", 10, true, {1, 3, 5, 7, 8}, {}, 30, 8, 40},
      {"reverse, 4 before: whole", 10, true, {1, 3, 5, 7}, {}, 30, 0, 40},
      {"reverse reads ignore errors after the run", 10, true, {22, 24, 26, 28, 30}, {}, 30, 0, 40},
  };
  for (const Case& c : cases) {
    StrFixture f(c.runLen, c.reverse, c.mismatches, c.qual);
    std::vector<ReadClip> clips{f.clip()};
    // Rows without events pass a null pointer instead of an empty list, so the call must accept
    // null.
    clipStrErrors(clips, 5, 20, f.refBases, 0, c.guard.empty() ? nullptr : &c.guard);
    EXPECT_EQ(clips[0].refStart, c.refStart) << c.what;
    EXPECT_EQ(clips[0].refEnd, c.refEnd) << c.what;
    EXPECT_EQ(static_cast<uint32_t>(clips[0].queryStart), c.refStart) << c.what;
    EXPECT_EQ(static_cast<uint32_t>(clips[0].queryEnd), c.refEnd) << c.what;
  }
}

// A reference without a run leaves every clip alone; a moved start re-sorts.
TEST(GermlaneClipStrErrors, NoRunAndResort) {
  StrFixture f(10, true, {1, 3, 5, 7, 8});
  StrFixture g(10, false, {});
  std::vector<char> plain(f.refBases);
  // Breaks the run in the reference while the read still carries ten 'A's, so the run has to be
  // looked up in the reference.
  for (size_t i = 10; i < 20; ++i) plain[i] = "ACGT"[i % 4];
  std::vector<ReadClip> clips{f.clip(), g.clip()};
  // Puts g at 2, behind f at 0. Once f moves to 8 the order flips, which is why g is expected
  // first below.
  clips[1].refStart = clips[1].queryStart = 2;
  clipStrErrors(clips, 5, 20, plain, 0, nullptr);
  EXPECT_EQ(clips[0].refStart, 0u);
  clipStrErrors(clips, 5, 20, f.refBases, 0, nullptr);
  ASSERT_EQ(clips[0].read, &g.read);
  EXPECT_EQ(clips[1].refStart, 8u);
}

}  // namespace

namespace {

// Reads x (1 + 2 alleles) and reads x 3 haplotypes.
TEST(GermlaneBestHaplotype, SumsOverFavouringReads) {
  const double nan = std::nan("");
  const double alleleLik[] = {
      -5, -5, -1,    // favours column 2 by 4
      -5, -1, -1.1,  // column 2 not ahead of column 1 by 0.2
      nan, -9, -1,   // excluded
      -5, -5, -2,    // favours column 2
  };
  // For column 2 only the first and last reads count, giving haplotype sums of -6, -5 and -3.
  // Counting either of the other reads as well would make haplotype 0 beat haplotype 1 in the {0,
  // 1} case.
  const double hapLik[] = {
      -3, -1, -2,  //
      -1, -9, -9,  //
      0, -50, 0,   //
      -3, -4, -1,  //
  };
  struct Case {
    int a;
    std::vector<int> set;
    int best;
  } cases[] = {
      {2, {1, 2}, 2},  // -5 vs -3
      {2, {0, 1}, 1},  // -6 vs -5
      {2, {}, -1},
      {1, {0, 2}, 0},  // no read favours column 1: all sums 0, the first wins
  };
  for (const Case& c : cases)
    EXPECT_EQ(bestHaplotypeForAllele(c.a, 3, 4, 3, c.set, hapLik, alleleLik), c.best) << c.a;
}

}  // namespace

namespace {

// The site's REF is "ACGT" (R = 4); each event replaces its first refLen bases.
TEST(GermlaneAlleleText, Marks) {
  const char* ref = "ACGT";
  struct Case {
    int mark;
    const char* alt;
    int refLen;
    const char* want;
  } cases[] = {
      {kMarkSubstitution, "g", 1, "GCGT"},
      {kMarkSubstitution, "GA", 2, "GAGT"},
      {kMarkIndel, "NT", 1, "ATCGT"},  // anchored on the reference base
      {kMarkIndel, "A", 3, "AT"},
      {kMarkLeadingClip, "ttA", 1, ".TTA"},   // clip, then the first aligned base
      {kMarkTrailingClip, "Agg", 1, "AGG."},  // the last aligned base, then the clip
  };
  // Substitutions and indels are followed by the reference bases past refLen: "A" over 3 bases of
  // "ACGT" leaves "AT". Clip texts get a dot on the clipped side and no reference tail. Letters
  // come out in upper case.
  for (const Case& c : cases) {
    const std::string got = alleleText(c.mark, c.alt, static_cast<int>(strlen(c.alt)), ref, c.refLen, 4);
    EXPECT_EQ(got, c.want) << c.mark << " " << c.alt;
    const Allele a{got.data(), static_cast<int>(got.size()), 0};
    // The comparison needs both clip marks to be numbered above the other two.
    EXPECT_EQ(isBreakendText(a), c.mark >= kMarkLeadingClip) << got;
  }
}

// A 7-base haplotype with a 2-base soft clip at either end.
struct ClipHaplotype : Haplotype {
  // The CIGAR lengths are fixed at 2 and 5, so the text must have seven bases.
  ClipHaplotype(const char* text, bool leading) {
    bases = text;
    len = strlen(text);
    cigar = leading ? Cigar{cigarElement(4, 2), cigarElement(0, 5)} : Cigar{cigarElement(0, 5), cigarElement(4, 2)};
  }
};

TEST(GermlaneBreakendHaplotypes, ValuesFollowAltOrder) {
  ClipHaplotype refHap("ACCCCGT", false), lead("GGACCCC", true), trail("CCCCATT", false);
  // The constructor always adds a clip, so the reference haplotype gets its plain seven-base match
  // here.
  refHap.cigar = Cigar{cigarElement(0, 7)};
  const std::vector<Haplotype*> haps{&refHap, &lead, &trail};
  const std::string snp = "GC", del = "AT", leadBnd = ".GGA", trailBnd = "ATT.";
  // A length of 0 stands for a dropped ALT. The text is passed as a pointer, so s must be a string
  // that outlives the allele, not a temporary.
  auto allele = [](const std::string& s, int pad, bool dropped = false) {
    return Allele{s.data(), dropped ? 0 : static_cast<int>(s.size()), pad};
  };
  struct Case {
    const char* name;
    std::vector<Allele> alts;
    // Entry 0 belongs to REF and entry i + 1 to ALT i, holding indexes into haps. In the first
    // case the breakend has {2}, the trailing clip haplotype, whose five aligned bases and CIGAR
    // give "CCCCA|5M2S".
    std::vector<std::vector<int>> sets;
    bool nonRef;
    std::vector<int> lengths;  // after the trim of 1
    // Once a breakend is present, other kept ALTs and <NON_REF> hold an empty place, so values
    // line up with the ALTs that remain.
    std::vector<std::string> bndhap;
    bool hasBndhap;
  } cases[] = {
      {"SNP then breakend", {allele(snp, 1), allele(trailBnd, 1)}, {{0}, {0}, {2}}, false, {1, 4},
       {"", "CCCCA|5M2S"}, true},
      {"breakend, SNP, <NON_REF>", {allele(leadBnd, 1), allele(snp, 1), NON_REF_ALLELE}, {{0}, {1}, {0}, {}}, true,
       {4, 1, 1}, {"ACCCC|2S5M", "", ""}, true},
      {"no breakend: no BNDHAP", {allele(snp, 1), allele(del, 1)}, {{0}, {0}, {1}}, false, {1, 1}, {}, false},
      {"a dropped ALT has no value", {allele(snp, 1, true), allele(trailBnd, 1)}, {{0}, {0}, {2}}, false, {0, 4},
       {"CCCCA|5M2S"}, true},
  };
  // The reference is not const because the trim shortens the alleles in place.
  for (Case& c : cases) {
    VCFRecord record;
    // <NON_REF> comes last and is not counted among the real ALTs.
    const size_t real = c.nonRef ? c.alts.size() - 1 : c.alts.size();
    trimAlleleSuffix(c.alts, real, c.nonRef, 1, c.sets, haps, nullptr, nullptr, 0, record);
    std::vector<int> lengths;
    for (const Allele& a : c.alts) lengths.push_back(a.length);
    EXPECT_EQ(lengths, c.lengths) << c.name;
    EXPECT_EQ(record.info.count("BNDHAP") > 0, c.hasBndhap) << c.name;
    if (c.hasBndhap) {
      EXPECT_EQ(record.info["BNDHAP"], c.bndhap) << c.name;
    }
  }
}

}  // namespace
