// Test helper: an active region to assemble end to end. A 300-base window of
// a random reference (with 150 bases of flank on either side) and two
// haplotypes: A carries a SNP and a 3-base insertion, B a 5-base deletion and
// a SNP 15 bases before the window end, so that every read clip covering it
// ends within 20 bases of it. 150-base reads at 30x, half from each
// haplotype, with 0.5% substitution errors at quality 30, aligned to the
// reference and clipped to the window.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/cigar_utils.h"
#include "algo/assembler/haplotype.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"

namespace scenario {

// A Read that owns its name, bases, qualities and CIGAR.
struct ScenarioRead : Read {
  std::string nameStore;
  std::string seqStore;
  std::vector<uint8_t> qualStore;
  std::vector<uint32_t> cigarStore;
};

// One variant in window coordinates: ref bases [pos, pos + refLen) become alt.
struct Variant {
  int pos;
  int refLen;
  std::string alt;
  char hap;  // 'A' or 'B'
};

struct AssemblyScenario {
  static constexpr int kFlank = 150;
  static constexpr int kWindow = 300;
  static constexpr int kReadLength = 150;
  static constexpr int kDepth = 30;
  static constexpr int32_t kWindowStart = 1000;  // genome coordinate of window base 0

  std::string genome;  // flank + window + flank; genome[0] at kWindowStart - kFlank
  std::string window;  // the reference haplotype's bases
  std::vector<Variant> variants;
  std::string hapA;  // the window as each haplotype carries it
  std::string hapB;
  std::vector<std::unique_ptr<ScenarioRead>> reads;
  std::vector<ReadClip> clips;  // sorted, one per read overlapping the window
  std::unique_ptr<Haplotype> refHaplotype;

  // The event getEvents reports for a variant (anchor base included for
  // indels), as "type:start-stop:allele" in genome coordinates.
  std::string expectedEvent(const Variant& v) const {
    const int32_t at = kWindowStart + v.pos;
    const std::string anchor = window.substr(static_cast<size_t>(v.pos - 1), 1);
    if (v.refLen == static_cast<int>(v.alt.size()))
      return "0:" + std::to_string(at) + "-" + std::to_string(at + v.refLen) + ":" + v.alt;
    if (v.refLen == 0) return "1:" + std::to_string(at - 1) + "-" + std::to_string(at) + ":" + anchor + v.alt;
    return "2:" + std::to_string(at - 1) + "-" + std::to_string(at + v.refLen) + ":" + anchor;
  }

  // The bases of the haplotype around a variant: context bases on either
  // side of the alt allele, as an assembled haplotype must hold them.
  std::string altContext(const Variant& v, int context = 12) const {
    const int from = std::max(v.pos - context, 0);
    const int to = std::min(v.pos + v.refLen + context, kWindow);
    return window.substr(static_cast<size_t>(from), static_cast<size_t>(v.pos - from)) + v.alt +
           window.substr(static_cast<size_t>(v.pos + v.refLen), static_cast<size_t>(to - v.pos - v.refLen));
  }
};

namespace detail {

struct Element {
  uint32_t op;
  int len;
};

// The genome of one haplotype with its alignment to the reference genome.
inline void applyVariants(const std::string& genome, const std::vector<Variant>& vs, char hap, std::string& bases,
                          std::vector<Element>& cigar) {
  int ref = 0;
  auto match = [&](int to) {
    if (to > ref) {
      bases += genome.substr(static_cast<size_t>(ref), static_cast<size_t>(to - ref));
      cigar.push_back({kCigarM, to - ref});
    }
    ref = to;
  };
  for (const Variant& v : vs) {
    if (v.hap != hap) continue;
    const int p = v.pos + AssemblyScenario::kFlank;
    if (v.refLen == static_cast<int>(v.alt.size())) {  // SNP
      match(p + v.refLen);
      bases.replace(bases.size() - static_cast<size_t>(v.refLen), static_cast<size_t>(v.refLen), v.alt);
    } else if (v.refLen == 0) {  // insertion before p
      match(p);
      bases += v.alt;
      cigar.push_back({kCigarI, static_cast<int>(v.alt.size())});
    } else {  // deletion of [p, p + refLen)
      match(p);
      cigar.push_back({kCigarD, v.refLen});
      ref = p + v.refLen;
    }
  }
  match(static_cast<int>(genome.size()));
}

// The reference alignment of haplotype bases [s, e): its start in the
// reference genome and its CIGAR, without end deletions, with an insertion
// at either end soft-clipped.
inline void subAlignment(const std::vector<Element>& hapCigar, int s, int e, int& pos, std::vector<uint32_t>& out) {
  int hp = 0, rp = 0;
  pos = -1;
  out.clear();
  auto add = [&out](uint32_t op, int len) {
    if (!out.empty() && cigarOp(out.back()) == op) {
      out.back() = cigarElement(op, cigarLen(out.back()) + static_cast<uint32_t>(len));
    } else {
      out.push_back(cigarElement(op, static_cast<uint32_t>(len)));
    }
  };
  for (const Element& el : hapCigar) {
    if (el.op == kCigarD) {
      if (pos >= 0 && hp < e) add(kCigarD, el.len);
      rp += el.len;
      continue;
    }
    const int from = std::max(hp, s), to = std::min(hp + el.len, e);
    if (from < to) {
      if (el.op == kCigarM) {
        if (pos < 0) pos = rp + (from - hp);
        add(kCigarM, to - from);
      } else {
        add(pos < 0 ? kCigarS : kCigarI, to - from);
      }
    }
    hp += el.len;
    if (el.op == kCigarM) rp += el.len;
  }
  while (!out.empty() && cigarOp(out.back()) == kCigarD) out.pop_back();
  if (!out.empty() && cigarOp(out.back()) == kCigarI) out.back() = cigarElement(kCigarS, cigarLen(out.back()));
}

}  // namespace detail

inline std::unique_ptr<AssemblyScenario> makeAssemblyScenario(uint32_t seed = 1) {
  using S = AssemblyScenario;
  auto sc = std::make_unique<AssemblyScenario>();
  std::mt19937 rng(seed);
  const int total = S::kFlank + S::kWindow + S::kFlank;
  sc->genome.resize(static_cast<size_t>(total));
  for (char& c : sc->genome) c = "ACGT"[rng() % 4];
  // Bases around the indels fixed so that neither can shift along the
  // reference: the assembled events then have one place.
  auto set = [&](int windowPos, char c) { sc->genome[static_cast<size_t>(S::kFlank + windowPos)] = c; };
  set(129, 'A'); set(130, 'G'); set(134, 'C'); set(135, 'T');
  set(199, 'A'); set(200, 'A');
  set(60, 'C'); set(285, 'G');
  sc->variants = {
      {60, 1, "T", 'A'},     // SNP
      {130, 5, "", 'B'},     // 5-base deletion
      {200, 0, "GTC", 'A'},  // 3-base insertion before window base 200
      {285, 1, "A", 'B'},    // SNP 15 bases before the window end
  };
  sc->window = sc->genome.substr(S::kFlank, S::kWindow);

  std::string hapGenome[2];
  std::vector<detail::Element> hapCigar[2];
  detail::applyVariants(sc->genome, sc->variants, 'A', hapGenome[0], hapCigar[0]);
  detail::applyVariants(sc->genome, sc->variants, 'B', hapGenome[1], hapCigar[1]);
  for (int h = 0; h < 2; ++h) {
    // The window part: drop the flanks' lengths from either end.
    const std::string& g = hapGenome[h];
    const size_t tail = static_cast<size_t>(S::kFlank);
    (h == 0 ? sc->hapA : sc->hapB) = g.substr(static_cast<size_t>(S::kFlank), g.size() - 2 * tail);
  }

  const int nReads = S::kDepth * total / S::kReadLength;
  const int32_t genomeStart = S::kWindowStart - S::kFlank;
  for (int i = 0; i < nReads; ++i) {
    const int h = i % 2;
    const std::string& g = hapGenome[h];
    const int s = static_cast<int>(rng() % static_cast<uint32_t>(g.size() - S::kReadLength + 1));
    auto r = std::make_unique<ScenarioRead>();
    r->nameStore = "read" + std::to_string(i);
    r->seqStore = g.substr(static_cast<size_t>(s), S::kReadLength);
    for (char& c : r->seqStore)
      if (rng() % 1000 < 5) c = "ACGT"[(baseIndex[static_cast<uint8_t>(c)] + 1 + rng() % 3) % 4];
    r->qualStore.assign(r->seqStore.size(), 30);
    int pos = 0;
    detail::subAlignment(hapCigar[h], s, s + S::kReadLength, pos, r->cigarStore);
    r->name = r->nameStore.c_str();
    r->seq = r->seqStore.data();
    r->qual = r->qualStore.data();
    r->seqLen = static_cast<int32_t>(r->seqStore.size());
    r->cigar = r->cigarStore.data();
    r->nCigar = static_cast<int32_t>(r->cigarStore.size());
    r->tid = 0;
    r->mapq = 60;
    r->pos = static_cast<uint32_t>(genomeStart + pos);
    Cigar c;
    c.assign(r->cigarStore.begin(), r->cigarStore.end());
    r->end = r->pos + static_cast<uint32_t>(c.getReferenceLength());
    ReadClip clip{};
    if (makeSimpleReadClip(*r, S::kWindowStart, S::kWindowStart + S::kWindow, clip)) {
      clip.capIndel = 255;
      sc->clips.push_back(clip);
    }
    sc->reads.push_back(std::move(r));
  }
  std::sort(sc->clips.begin(), sc->clips.end(), readClipLess);

  auto ref = std::make_unique<Haplotype>();
  ref->len = sc->window.size();
  ref->bases = copyBases(sc->window.data(), ref->len);
  ref->ownsBases = true;
  ref->isRef = true;
  ref->genomeLoc = GenomeLoc{S::kWindowStart, S::kWindowStart + S::kWindow, "chr1"};
  ref->cigar = Cigar{cigarElement(kCigarM, static_cast<uint32_t>(ref->len))};
  sc->refHaplotype = std::move(ref);
  return sc;
}

}  // namespace scenario
