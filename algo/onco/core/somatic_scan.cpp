/*
 * Decides for a reference window which positions carry a tumor change that the normal does not
 * explain. Reads are walked up to three times, and each pass looks at fewer positions: tumor
 * counts give an allele fraction, tumor likelihoods then test the positions whose fraction is high
 * enough, and normal reads are weighed at those that pass. The passes share per-position arrays
 * indexed by position minus window start, where a status of 0 means still in the running. reset
 * must come first with the same window, since it sizes and clears what run fills.
 */
#include "algo/onco/core/somatic_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "algo/annotator/standard_annotators.h"
#include "algo/onco/core/somatic_tables.h"
#include "readdata/read/read.h"
#include "readdata/sam_header.h"

namespace {

constexpr uint32_t kEdgeKinds = kCigarKindIns | kCigarKindDel | kCigarKindSoft;
constexpr int kPassLevel = 128;  // debug bit of the per-read pass lines

}  // namespace

// Clips the read to the window and, for a mapped pair on opposite strands with a short insert,
// drops the part that runs past the mate's side of the fragment. A forward read at 1000 to 1100
// with isize 60 and its mate at 1000 counts only up to 1060. False means that nothing is left to
// count.
bool countedSpan(const Read& read, uint32_t start, uint32_t end, uint32_t& from, uint32_t& to) {
  from = std::max(start, read.pos);
  to = std::min(end, read.end);
  const int32_t t = read.isize;
  const bool reverse = (read.flag & 0x10) != 0;
  // The 0xD mask demands a paired read with neither end unmapped. Only the upper bound is tested,
  // so negative sizes, usual for the reverse read, pass as well.
  if (t != 0 && t <= 100 && (read.flag & 0xD) == 1 && reverse != ((read.flag & 0x20) != 0)) {
    const int64_t mate = read.mpos;
    if (!reverse && mate + t >= int64_t{read.pos})
      to = static_cast<uint32_t>(std::min<int64_t>(to, int64_t{read.pos} + std::abs(int64_t{t})));
    else if (reverse && int64_t{read.end} > mate + 1)
      from = static_cast<uint32_t>(std::max<int64_t>(from, mate));
  }
  return from < to;
}

namespace {

// A walk over the aligned and deleted blocks of the read's counted span.
bool beginCountedWalk(const Read& read, uint32_t start, uint32_t end, CigarWalk& walk) {
  uint32_t from = 0, to = 0;
  if (!countedSpan(read, start, end, from, to)) return false;
  cigarWalkInit(read, walk, start, end, kCigarKindMatch | kCigarKindDel);
  // Narrows the walk from the window to the counted span, so it has to follow the init call.
  walk.winStart = from;
  walk.winEnd = to;
  return true;
}

}  // namespace

void ActiveLocusScan::reset(uint32_t start, uint32_t end, const char* ref) {
  const size_t n = end > start ? end - start : 0;
  ref_ = ref;
  locus_evidence_.assign(n, LocusEvidence());
  locus_status_.assign(n, 0);
  // One entry more than positions: these are running totals, so the difference of entries a and b
  // is the number of positions in [a, b).
  candidate_counts_.assign(n + 1, 0);
  lod_counts_.assign(n + 1, 0);
  candidate_positions_.clear();
  lod_positions_.clear();
  // Not cleared, because a term is written when its position becomes a candidate and read only at
  // candidates.
  alt_ref_term_.resize(n);
  alt_alt_term_.resize(n);
}

void ActiveLocusScan::setDebugLevel(size_t i, int32_t level) {
  LocusEvidence& e = locus_evidence_[i];
  // Bit 0 belongs to the normal pass and is kept; the level sits in the 16 bits above it, so level
  // 128 is stored as 256. reset wipes both, so levels are set after it.
  e.flags = (e.flags & 1u) | static_cast<uint32_t>(level & 0xFFFF) << 1;
}

void ActiveLocusScan::run(uint32_t start, uint32_t end, const std::vector<Read*>& reads) {
  lociCalcSingleRead1(start, end, reads);
  calcTumorFraction(start, end);
  lociCalcSingleRead2(start, end, reads, candidate_counts_, candidate_positions_);
  checkTumorLod(start, end);
  // Stopping here leaves the normal's fields at their reset values, and the tumor LOD alone
  // decides the status.
  if (settings_.ignore_normal_lod_loc) return;
  lociCalcSingleRead3(start, end, reads, lod_counts_, lod_positions_);
  checkNormalEvidence(start);
}

bool ActiveLocusScan::isTumor(const Read& read) const {
  const int32_t sample = read.readGroup != nullptr ? read.readGroup->sampleIndex : -1;
  return sample == settings_.tumor_index;
}

template <int kPass>
void ActiveLocusScan::observe(const Read& read, const Bases& bases, uint32_t start, uint32_t p, const CigarWalk& block) {
  const size_t i = p - start;
  LocusEvidence& e = locus_evidence_[i];
  // Set before the quality test, so a normal read marks the position even when its base is not
  // counted.
  if (kPass == 3) e.flags |= 1u;
  // Pass 2 revisits tumor reads that pass 1 already added to the depth.
  if (kPass != 2) ++e.depth;
  const bool dump = (debugLevel(i) & kPassLevel) != 0;
  char base = 'D';
  int quality = 30;
  bool counted = false, reference = false;
  if (block.kind == kCigarKindDel) {
    // A deleted position has no base quality; it is treated as quality 30 and, when counted, as
    // non-reference.
    counted = settings_.min_base_qual < 30;
  } else {
    const uint32_t q = block.queryStart + (p - block.refStart);
    base = bases.seq[q];
    quality = bases.qual[q];
    counted = quality > settings_.min_base_qual;
    // A matching base that touches an insertion, deletion or soft clip counts as non-reference: in
    // a block 100 to 110 followed by a deletion, the base at 109 is evidence for a change.
    reference = base == ref_[i] && !(p == block.refStart && (block.prevKind & kEdgeKinds) != 0) &&
                !(p + 1 == block.refEnd && (block.nextKind & kEdgeKinds) != 0);
  }
  if (dump && (block.kind == kCigarKindDel || (counted && (kPass == 1 || !reference))))
    fprintf(debug_, "lociCalcSingleRead%d %s %d %c %d %c\n", kPass, read.name, read.mapq, base, quality,
            reference ? 'R' : 'N');
  if (!counted) return;
  // The base's own quality only decides whether it counts; every counted base is weighted with row
  // 30.
  const double* row = qualTable[30];
  if (kPass == 1) {
    ++(reference ? e.tumor_ref_count : e.tumor_alt_count);
  } else if (kPass == 2) {
    e.tumor_ref_ll += reference ? row[0] : row[2];
    e.tumor_alt_ll += reference ? alt_ref_term_[i] : alt_alt_term_[i];
  } else {
    e.normal_ref_ll += reference ? row[0] : row[2];
    e.normal_het_ll += reference ? row[1] : row[6];
    ++(reference ? e.normal_ref_count : e.normal_alt_count);
  }
}

void ActiveLocusScan::lociCalcSingleRead1(uint32_t start, uint32_t end, const std::vector<Read*>& reads) {
  CigarWalk walk;
  for (Read* read : reads) {
    if (!isTumor(*read) || read->mapq < settings_.locus_min_map_qual) continue;
    if (!beginCountedWalk(*read, start, end, walk)) continue;
    const Bases bases{read->getSeq(), read->getQual()};
    while (cigarWalkNext(*read, walk))
      for (uint32_t p = walk.refStart; p < walk.refEnd; ++p) observe<1>(*read, bases, start, p, walk);
  }
}

template <int kPass>
void ActiveLocusScan::candidatePass(uint32_t start, uint32_t end, const std::vector<Read*>& reads,
                                    const std::vector<int32_t>& counts, const std::vector<uint32_t>& positions) {
  if (positions.size() <= 1) return;  // the sentinel only
  const auto last = positions.end() - 1;
  CigarWalk walk;
  for (Read* read : reads) {
    // Pass 2 takes the tumor's reads and pass 3 all others, which get no mapping quality test
    // here.
    if (isTumor(*read) != (kPass == 2)) continue;
    if (kPass == 2 && read->mapq < settings_.locus_min_map_qual) continue;
    // Reads spanning no candidate are skipped by two lookups.
    const uint32_t a = std::min(std::max(read->pos, start), end) - start;
    const uint32_t b = std::max(std::min(read->end, end), start) - start;
    // With candidates at offsets 5 and 9, entries 6 and 9 are both 1, so a read over [6, 9) is
    // skipped without walking its CIGAR.
    if (a >= b || counts[a] == counts[b]) continue;
    if (!beginCountedWalk(*read, start, end, walk)) continue;
    const Bases bases{read->getSeq(), read->getQual()};
    auto next = std::lower_bound(positions.begin(), last, walk.winStart);
    while (next != last && cigarWalkNext(*read, walk)) {
      // The search resumes from the last position because blocks advance along the reference.
      next = std::lower_bound(next, last, walk.refStart);
      for (; next != last && *next < walk.refEnd; ++next) observe<kPass>(*read, bases, start, *next, walk);
    }
  }
}

void ActiveLocusScan::lociCalcSingleRead2(uint32_t start, uint32_t end, const std::vector<Read*>& reads,
                                          const std::vector<int32_t>& counts, const std::vector<uint32_t>& positions) {
  candidatePass<2>(start, end, reads, counts, positions);
}

void ActiveLocusScan::lociCalcSingleRead3(uint32_t start, uint32_t end, const std::vector<Read*>& reads,
                                          const std::vector<int32_t>& counts, const std::vector<uint32_t>& positions) {
  candidatePass<3>(start, end, reads, counts, positions);
}

void ActiveLocusScan::calcTumorFraction(uint32_t start, uint32_t end) {
  const double* row = qualTable[30];
  const double c = row[3], c3 = row[4], e3 = row[5];
  const size_t n = end - start;
  for (size_t i = 0; i < n; ++i) {
    LocusEvidence& e = locus_evidence_[i];
    if (baseCode[static_cast<uint8_t>(ref_[i])] == 4) {
      locus_status_[i] |= kLocusNotBase;
    } else if (e.tumor_ref_count == 0 && e.tumor_alt_count == 0) {
      locus_status_[i] |= kLocusNoTumor;
    } else {
      const double f = static_cast<double>(e.tumor_alt_count) / (e.tumor_ref_count + e.tumor_alt_count);
      e.tumor_fraction = f;
      if (f >= static_cast<double>(settings_.min_tumor_allele_frac)) {
        candidate_positions_.push_back(start + static_cast<uint32_t>(i));
        // Expected chance of a reference base, then of a non-reference one, when a share f of the
        // reads carries the change: f = 0.25 gives log10(0.25 * e3 + 0.75 * c) and log10(0.25 * c
        // + 0.75 * c3).
        alt_ref_term_[i] = std::log10(f * e3 + (1 - f) * c);
        alt_alt_term_[i] = std::log10(f * c + (1 - f) * c3);
      } else {
        locus_status_[i] |= kLocusLowFraction;
      }
    }
    candidate_counts_[i + 1] = candidate_counts_[i] + (locus_status_[i] == 0 ? 1 : 0);
  }
  // The window end closes the list as a sentinel, so it is never empty and loops can stop at size
  // minus one.
  candidate_positions_.push_back(end);
}

void ActiveLocusScan::checkTumorLod(uint32_t start, uint32_t end) {
  for (size_t k = 0; k + 1 < candidate_positions_.size(); ++k) {
    const size_t i = candidate_positions_[k] - start;
    if (locus_status_[i] != 0) continue;
    LocusEvidence& e = locus_evidence_[i];
    e.tumor_lod = e.tumor_alt_ll - e.tumor_ref_ll;
    // A LOD equal to the minimum fails.
    if (e.tumor_lod > static_cast<double>(settings_.min_init_tumor_lod))
      lod_positions_.push_back(candidate_positions_[k]);
    else
      locus_status_[i] = kLocusLowTumorLod;
  }
  lod_positions_.push_back(end);
  const size_t n = end - start;
  for (size_t i = 0; i < n; ++i) lod_counts_[i + 1] = lod_counts_[i] + (locus_status_[i] == 0 ? 1 : 0);
}

void ActiveLocusScan::checkNormalEvidence(uint32_t start) {
  const double pvMax = settings_.max_fisher_pv_active;
  for (size_t k = 0; k + 1 < lod_positions_.size(); ++k) {
    const size_t i = lod_positions_[k] - start;
    if (locus_status_[i] != 0) continue;
    LocusEvidence& e = locus_evidence_[i];
    double pv = 0;
    // Outside (0, 1) the test is not run and pv stays 0: a limit of 0 or less lets the alt count
    // decide alone, and one of 1 or more switches that criterion off.
    if (pvMax > 0 && pvMax < 1) {
      int table[4] = {e.tumor_ref_count, e.normal_ref_count, e.tumor_alt_count, e.normal_alt_count};
      pv = fisherExactTest(2000, table, true);
    }
    e.normal_lod = e.normal_ref_ll - e.normal_het_ll;
    // The normal shows the change when its reference model does not beat the heterozygous one by
    // enough, or when it has enough alt bases and its alt share does not differ significantly from
    // the tumor's.
    const bool shows = e.normal_lod <= settings_.min_normalLOD_active ||
                       (e.normal_alt_count >= settings_.max_normalAlt_active && pv >= pvMax);
    // Without the bit 0 check, a position no normal read covers would be judged on a LOD of 0.
    if (shows && settings_.has_normal && (e.flags & 1u) != 0) locus_status_[i] |= kLocusNormalEvidence;
  }
}
