// Seeded properties of haplotype alignment and event extraction on random
// references with planted SNPs, MNPs and indels, and of CIGAR composition
// against a column-by-column projection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "algo/assembler/cigar_utils.h"
#include "algo/assembler/haplotype.h"
#include "algo/assembler/sw/sw_align.h"
#include "algo/assembler/sw/sw_engine_internal.h"
#include "base/cigar_text.h"

namespace {

// Draws come from the caller's generator and advance it, so the order of calls within a test fixes
// the data for a given seed. Adding or removing a draw changes each later sequence.
std::string randomBases(std::mt19937& rng, size_t n) {
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

// Redraws until the base differs from b, so a planted substitution is a real mismatch. The number
// of draws used varies with the outcome.
char otherBase(std::mt19937& rng, char b) {
  char c;
  do c = "ACGT"[rng() % 4];
  while (c == b);
  return c;
}

// The reference with up to maxVariants variants planted at least 12 bases
// apart and 15 from the ends.
std::string plant(std::mt19937& rng, const std::string& ref, int maxVariants, int& indels) {
  // hap grows left to right while pos marks the first reference base not yet copied or replaced.
  // maxVariants must be positive because it is a modulus, and indels is reset here, so it counts
  // this haplotype alone.
  std::string hap;
  size_t pos = 0;
  indels = 0;
  const int n = 1 + static_cast<int>(rng() % maxVariants);
  for (int v = 0; v < n; ++v) {
    const size_t at = pos + 15 + rng() % 40;
    // The 20-base margin keeps every variant inside the reference: an MNP reads up to at + 2 and
    // the longest deletion ends at at + 6. With 150 bases, at = 129 is accepted and at = 130 stops
    // the planting, so fewer than n variants may result.
    if (at + 20 >= ref.size()) break;
    hap += ref.substr(pos, at - pos);
    const size_t len = 1 + rng() % 5;
    switch (rng() % 4) {
      case 0:  // SNP
        hap += otherBase(rng, ref[at]);
        pos = at + 1;
        break;
      case 1:  // MNP
        for (size_t k = 0; k < 3; ++k) hap += otherBase(rng, ref[at + k]);
        pos = at + 3;
        break;
      case 2:  // insertion
        // The base at at is kept as an anchor and the new bases follow it, so only the haplotype
        // grows; pos moves by one.
        hap += ref[at];
        hap += randomBases(rng, len);
        pos = at + 1;
        ++indels;
        break;
      default:  // deletion
        // The anchor stays and the len bases after it are skipped. With at = 40 and len = 3, bases
        // 41 to 43 are lost and copying resumes at 44.
        hap += ref[at];
        pos = at + 1 + len;
        ++indels;
        break;
    }
  }
  // Copies the tail behind the last variant, or the whole reference if none was planted.
  hap += ref.substr(pos);
  return hap;
}

// The haplotype points into the caller's string instead of copying it, so that string must outlive
// it and must not be changed or moved meanwhile.
std::unique_ptr<Haplotype> borrowed(const std::string& bases, int32_t start, bool isRef) {
  auto h = std::make_unique<Haplotype>();
  h->bases = bases.data();
  h->len = bases.size();
  h->genomeLoc = GenomeLoc{start, start, "chr2"};
  h->isRef = isRef;
  return h;
}

// Applies the events to the reference. An indel anchored on a base that a
// mismatch event already replaced carries that haplotype base itself.
std::string rebuild(const std::string& ref, int32_t refStart, const EventMap& events) {
  // cursor is a genome position, the end of the reference already accounted for in out. The events
  // must come in ascending order, since only a short step back is handled.
  std::string out;
  int64_t cursor = refStart;
  for (const HaplotypeEvent& e : events) {
    // Takes back the bases that the new event supplies again. After a mismatch over 102-103, a
    // deletion over 102-105 starts one base before the cursor: one base is dropped from out, the
    // deletion's own anchor base is appended, and the cursor goes to 105.
    if (e.loc.start < cursor) {
      out.resize(out.size() - static_cast<size_t>(cursor - e.loc.start));
      cursor = e.loc.start;
    }
    out += ref.substr(static_cast<size_t>(cursor - refStart),
                      static_cast<size_t>(e.loc.start - cursor));
    out.append(e.haplotype->bases + e.offset, static_cast<size_t>(e.length));
    cursor = e.loc.stop;
  }
  out += ref.substr(static_cast<size_t>(cursor - refStart));
  return out;
}

// An indel right after an M run could not move one base further left.
::testing::AssertionResult leftAligned(const Cigar& cigar, const std::string& ref,
                                       const std::string& hap) {
  // r and q are the reference and haplotype positions where the current element starts. They
  // advance only after the check, so r - 1 and q - 1 are the last bases of the M run before it.
  int64_t r = 0, q = 0;
  for (size_t i = 0; i < cigar.size(); ++i) {
    const uint32_t op = cigarOp(cigar[i]);
    const int64_t L = cigarLen(cigar[i]);
    if (i > 0 && cigarOp(cigar[i - 1]) == kCigarM) {
      // Moving a deletion one base left swaps the base before it for its own last base, which
      // changes nothing if the two are equal. In CAAT, deleting the second A (r = 2, L = 1)
      // compares positions 1 and 2, finds A twice and reports that it can move.
      if (op == kCigarD && ref[r - 1] == ref[r - 1 + L]) {
        return ::testing::AssertionFailure() << "deletion at " << r << " can move left";
      }
      // The same test for an insertion, made on the haplotype because that is where the inserted
      // bases are.
      if (op == kCigarI && hap[q - 1] == hap[q - 1 + L]) {
        return ::testing::AssertionFailure() << "insertion at " << q << " can move left";
      }
    }
    if (cigarConsumesRef(op)) r += L;
    if (cigarConsumesQuery(op)) q += L;
  }
  return ::testing::AssertionSuccess();
}

// Elements of the front end's first alignment: four or more ask for a second.
size_t frontEndElements(const std::string& ref, const std::string& alt) {
  // Both sequences get the same padding at both ends, and the result's CIGAR pointer is set to the
  // local vector, whose size after the call is the answer.
  const std::string pr = std::string(swPadding) + ref + swPadding;
  const std::string pa = std::string(swPadding) + alt + swPadding;
  std::vector<uint32_t> cigar;
  SMITHWATERMAN::SWResult r;
  r.cigar = &cigar;
  SMITHWATERMAN::SWAlignOptions o;
  o.tie_flags[0] = o.tie_flags[1] = o.tie_flags[2] = 1;
  o.trim_by_length_difference = 1;
  SMITHWATERMAN::align(o, r, pr.data(), static_cast<int32_t>(pr.size()), pa.data(),
                       static_cast<int32_t>(pa.size()), haplotypeSwParameters);
  return cigar.size();
}

// Checks four things for each planted haplotype: the CIGAR spans both sequences, its indels are
// left-aligned, its events rebuild the haplotype, and the batch agrees with the single alignment
// where one alignment is enough.
TEST(HaplotypeProperties, PlantedVariants) {
  int compared = 0;
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    const std::string ref = randomBases(rng, 150 + rng() % 150);
    const int32_t refStart = 1000;
    const auto refHap = borrowed(ref, refStart, true);
    std::vector<std::string> haps;
    std::vector<int> indelCounts;
    // The first nine haplotypes carry at most one variant and the other nine up to four, so both
    // simple and multi-element CIGARs occur.
    for (int i = 0; i < 18; ++i) {
      int indels = 0;
      haps.push_back(plant(rng, ref, i < 9 ? 1 : 4, indels));
      indelCounts.push_back(indels);
    }
    // The views are taken once haps is complete; growing the vector afterwards could move the
    // strings and leave the views dangling.
    std::vector<std::string_view> views(haps.begin(), haps.end());
    const std::vector<Cigar> batch =
        alignAllToReference(ref.data(), static_cast<int32_t>(ref.size()), views);
    ASSERT_EQ(batch.size(), haps.size());

    for (size_t i = 0; i < haps.size(); ++i) {
      const std::string& hap = haps[i];
      SCOPED_TRACE("seed " + std::to_string(seed) + " hap " + std::to_string(i) + " " + hap);
      Cigar cigar;
      ASSERT_TRUE(alignToReference(ref.data(), static_cast<int32_t>(ref.size()), hap.data(),
                                   static_cast<int32_t>(hap.size()), cigar));
      EXPECT_EQ(cigar.getReferenceLength(), static_cast<int64_t>(ref.size()));
      EXPECT_EQ(cigar.getReadLength(), static_cast<int64_t>(hap.size()));
      EXPECT_TRUE(leftAligned(cigar, ref, hap)) << cigarToString(cigar);
      Cigar again;
      // Left alignment must be idempotent: running it on an aligned CIGAR has to give the same
      // text.
      leftAlignCigarSequentially(cigar, ref.data(), hap.data(), 0, 0, again, false);
      EXPECT_EQ(cigarToString(again), cigarToString(cigar));

      const auto h = borrowed(hap, refStart, false);
      h->cigar = cigar;
      // The distance decides how mismatches are grouped into events, but each grouping must still
      // rebuild the same haplotype.
      for (int mnp : {0, 1, 3}) {
        EventMap events;
        h->getEvents(*refHap, events, mnp);
        EXPECT_EQ(rebuild(ref, refStart, events), hap) << "mnpDistance " << mnp;
      }

      // Batch and single results are compared only where the first alignment has fewer than four
      // elements, since beyond that the single path may align again.
      if (frontEndElements(ref, hap) < 4) {
        EXPECT_EQ(cigarToString(batch[i]), cigarToString(cigar));
        ++compared;
      }
    }
  }
  // Keeps the conditional comparison above from passing without having compared much: over 100 of
  // the 540 haplotypes must have reached it.
  EXPECT_GT(compared, 100);
}

// Every fifth haplotype is the plain reference, so equal sequences are scattered among different
// ones and a result in the wrong slot shows up as a different CIGAR.
TEST(HaplotypeProperties, BatchKeepsInputOrder) {
  std::mt19937 rng(99);
  const std::string ref = randomBases(rng, 120);
  std::vector<std::string> haps;
  for (int i = 0; i < 16; ++i) {
    int indels = 0;
    haps.push_back(i % 5 == 0 ? ref : plant(rng, ref, 1, indels));
  }
  std::vector<std::string_view> views(haps.begin(), haps.end());
  // The sizes lie on both sides of the point where a batch starts to share one reference; order
  // and results must be the same on either side.
  for (size_t n : {15u, 16u}) {
    const std::vector<std::string_view> some(views.begin(), views.begin() + n);
    const std::vector<Cigar> cigars = alignAllToReference(ref.data(), 120, some);
    ASSERT_EQ(cigars.size(), n);
    for (size_t i = 0; i < n; ++i) {
      Cigar single;
      ASSERT_TRUE(alignToReference(ref.data(), 120, haps[i].data(),
                                   static_cast<int32_t>(haps[i].size()), single));
      EXPECT_EQ(cigarToString(cigars[i]), cigarToString(single)) << n << " " << i;
    }
  }
  // An empty sequence in a batch has no rule of its own, yet comes out as
  // the single path's whole-reference deletion.
  views[3] = std::string_view();
  const std::vector<Cigar> cigars = alignAllToReference(ref.data(), 120, views);
  EXPECT_EQ(cigarToString(cigars[3]), "120D");
}

// at stands at the start of a line on each pass, so a prefix in mid-line is not counted. A last
// line without a newline still counts, and a final newline adds no empty line.
size_t countLines(const std::string& text, const char* prefix) {
  size_t n = 0;
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, std::strlen(prefix), prefix) == 0) ++n;
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return n;
}

// The capture dump of the "orig" engine shows how a batch was aligned: one
// reference record for sixteen sequences, one per engine alignment below that.
TEST(HaplotypeProperties, SixteenShareOneReference) {
  std::mt19937 rng(5);
  const std::string ref = randomBases(rng, 100);
  std::vector<std::string> haps;
  for (int i = 0; i < 16; ++i) {
    int indels = 0;
    haps.push_back(plant(rng, ref, 3, indels));
  }
  const std::vector<std::string_view> views(haps.begin(), haps.end());
  for (size_t n : {15u, 16u}) {
    // A fresh thread builds its own engine from swimpl.
    setenv("swimpl", "orig", 1);
    // The limit and the environment variable are set before the thread starts, because the engine
    // is built inside it. Both are undone after each round, so later tests do not inherit them.
    SMITHWATERMAN::detail::setCaptureLimitForTest(1000);
    testing::internal::CaptureStdout();
    std::thread([&] {
      alignAllToReference(ref.data(), 100, {views.begin(), views.begin() + n});
    }).join();
    // The thread has been joined by now, so its output is complete when the capture is read.
    const std::string out = testing::internal::GetCapturedStdout();
    SMITHWATERMAN::detail::setCaptureLimitForTest(0);
    unsetenv("swimpl");
    if (n == 16) {
      EXPECT_EQ(countLines(out, ">ref "), 1u);
      EXPECT_EQ(countLines(out, ">seq"), 16u);
    } else {
      // Below sixteen the number of alignments is not fixed, as a sequence may be aligned twice.
      // Only the pairing of one reference record per sequence record is checked.
      EXPECT_EQ(countLines(out, ">ref "), countLines(out, ">seq"));
    }
  }
}

// composeCigars against a projection through alignment columns: each read
// column that takes a haplotype base takes the next haplotype column, after
// writing any haplotype deletion before it.
int32_t projectCigars(const Cigar& read, const Cigar& hap, Cigar& out, int32_t hapOffset) {
  // Each CIGAR is unrolled to one operation per column: 2M1D becomes M, M, D. This is slow but
  // simple enough to act as the yardstick.
  std::vector<uint32_t> hcol, rcol;
  for (uint32_t e : hap) hcol.insert(hcol.end(), cigarLen(e), cigarOp(e));
  for (uint32_t e : read) rcol.insert(rcol.end(), cigarLen(e), cigarOp(e));
  int64_t refPos = 0, hapPos = 0;
  size_t hi = 0;
  // Walks to the haplotype column that holds base hapOffset. Deletions just before that base are
  // passed too and count in refPos: on 3M2D3M, offset 3 gives reference position 5, not 3.
  while (hi < hcol.size() && !(cigarConsumesQuery(hcol[hi]) && hapPos == hapOffset)) {
    if (cigarConsumesRef(hcol[hi])) ++refPos;
    if (cigarConsumesQuery(hcol[hi])) ++hapPos;
    ++hi;
  }
  // The offset lies at or behind the haplotype's end, so the read keeps its own CIGAR and the
  // start runs on base for base: offset 6 on 4M gives 4 + 6 - 4 = 6.
  if (hi == hcol.size()) {
    out = read;
    return static_cast<int32_t>(refPos + hapOffset - hapPos);
  }
  auto emit = [&](uint32_t op) {
    // A deletion before anything is written moves the start instead of opening the CIGAR. This is
    // the only place where refPos still changes.
    if (op == kCigarD && out.empty()) {
      ++refPos;
    } else {
      mergeCigarElement(out, cigarElement(op, 1));
    }
  };
  for (size_t ri = 0; ri < rcol.size(); ++ri) {
    const uint32_t r = rcol[ri];
    // Read insertions and clips take no haplotype column, so they are written before a haplotype
    // deletion that waits at the same spot: read 2M1I2M on 2M1D2M at offset 0 gives 2M1I1D2M.
    if (r == kCigarI || r == kCigarS) {
      emit(r);
      continue;
    }
    while (hi < hcol.size() && hcol[hi] == kCigarD) {
      emit(kCigarD);
      ++hi;
    }
    if (hi == hcol.size()) {
      // The haplotype is used up in mid-read, so the remaining read columns are written unchanged.
      // The inner loop uses up ri as well.
      for (; ri < rcol.size(); ++ri) emit(rcol[ri]);
      break;
    }
    const uint32_t h = hcol[hi++];
    if (r == kCigarM)
      emit(h == kCigarM ? kCigarM : kCigarI);
    else if (h == kCigarM)
      emit(kCigarD);  // a read deletion of inserted bases leaves nothing
  }
  return static_cast<int32_t>(refPos);
}

// Each round ends in an M run, so indels are kept apart and the CIGAR starts and ends in M inside
// any clips. An M drawn as op merges with its neighbours.
Cigar randomCigar(std::mt19937& rng, bool clips) {
  Cigar c;
  if (clips && rng() % 4 == 0) c.push_back(cigarElement(kCigarS, 1 + rng() % 3));
  mergeCigarElement(c, cigarElement(kCigarM, 1 + rng() % 6));
  const int n = static_cast<int>(rng() % 6);
  for (int i = 0; i < n; ++i) {
    const uint32_t op = rng() % 3 == 0 ? kCigarM : (rng() % 2 ? kCigarI : kCigarD);
    mergeCigarElement(c, cigarElement(op, 1 + rng() % 4));
    mergeCigarElement(c, cigarElement(kCigarM, 1 + rng() % 5));
  }
  if (clips && rng() % 4 == 0) c.push_back(cigarElement(kCigarS, 1 + rng() % 3));
  return c;
}

TEST(ComposeCigarsProperty, EqualsColumnProjection) {
  std::mt19937 rng(2024);
  for (int t = 0; t < 3000; ++t) {
    const Cigar hap = randomCigar(rng, false);
    Cigar read = randomCigar(rng, true);
    // One read in five starts with a deletion, even in front of a leading clip, to reach the rule
    // that moves the start.
    if (rng() % 5 == 0) read.insert(read.begin(), cigarElement(kCigarD, 1 + rng() % 2));
    // Offsets run to two past the haplotype's last length, so starts at its end and beyond it are
    // tried too.
    const int32_t hapOffset = static_cast<int32_t>(rng() % (hap.getReadLength() + 3));
    Cigar got, want;
    const int32_t ret = composeCigars(read, hap, got, hapOffset);
    const int32_t wantRet = projectCigars(read, hap, want, hapOffset);
    ASSERT_EQ(cigarToString(got), cigarToString(want))
        << cigarToString(read) << " at " << hapOffset << " on " << cigarToString(hap);
    ASSERT_EQ(ret, wantRet) << cigarToString(read) << " at " << hapOffset << " on "
                            << cigarToString(hap);
  }
}

}  // namespace
