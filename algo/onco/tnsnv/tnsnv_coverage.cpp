// TNsnv's first per-window stage: tumor and normal base counts of every
// locus from single reads and from overlapping mate pairs (one base per
// position and pair), the coverage decision, the allele-fraction pretest
// that lists the candidate loci, and the rows of the five coverage tracks.
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "algo/onco/core/somatic_read_walk.h"
#include "algo/onco/tnsnv/tnsnv_engine.h"
#include "algo/onco/tnsnv/tnsnv_tables.h"
#include "readdata/read/read.h"
#include "readdata/sam_header.h"

namespace {

// pairMarks_ bits.
constexpr uint8_t kFirstBase = 0x01;
constexpr uint8_t kSecondBase = 0x02;
constexpr uint8_t kFirstDeletion = 0x40;
constexpr uint8_t kSecondDeletion = 0x80;

constexpr int64_t kTumorCoveredDepth = 14;
constexpr int64_t kNormalCoveredDepth = 8;
constexpr int64_t kGermlineNormalCoveredDepth = 19;
constexpr int64_t kQ20CoveredCount = 20;
constexpr size_t kPowerRowsKept = 1 << 16;

bool germlineSite(uint8_t flags) { return (flags & kLocusDbsnp) && !(flags & kLocusCosmic); }

// A depth row: what "%lu\n" prints, without parsing a format per row.
void putDepthRow(FILE* f, int64_t depth) {
  char row[24];
  char* end = std::to_chars(row, row + sizeof row - 1, static_cast<unsigned long>(depth)).ptr;
  *end++ = '\n';
  fwrite(row, 1, static_cast<size_t>(end - row), f);
}

}  // namespace

bool TNsnv::Engine::isTumor(const Read& read) const {
  return read.readGroup != nullptr && read.readGroup->sampleIndex == owner_->samples().tumorIndex;
}

bool TNsnv::Engine::isCovered(uint64_t tumorDepth, uint64_t normalDepth, uint8_t flags) const {
  if (tumorDepth < kTumorCoveredDepth) return false;
  if (owner_->settings().normal_sample.empty()) return true;
  return normalDepth >= static_cast<uint64_t>(germlineSite(flags) ? kGermlineNormalCoveredDepth : kNormalCoveredDepth);
}

LocusPowers TNsnv::Engine::powersAt(uint64_t tumorDepth, uint64_t normalDepth, uint8_t flags) const {
  LocusPowers p;
  p.tumor = owner_->tumorPower().power(static_cast<int>(tumorDepth));
  p.normalNsp = owner_->normalPower().power(static_cast<int>(normalDepth));
  p.normalWsp = owner_->dbsnpNormalPower().power(static_cast<int>(normalDepth));
  p.normal = germlineSite(flags) ? p.normalWsp : p.normalNsp;
  p.power = owner_->settings().normal_sample.empty() ? p.tumor : p.tumor * p.normal;
  return p;
}

void TNsnv::Engine::countBase(TNsnvLocus& locus, bool tumor, uint8_t base, uint8_t quality) const {
  const uint8_t passes = owner_->passesMinBaseQual()[quality];
  const uint8_t q20 = isQ20_[quality];
  if (tumor) {
    locus.tumorCount[base] += passes;
    locus.tumorQ20Count += q20;
  } else {
    locus.normal_depth += passes;
    locus.normalQ20Count += q20;
  }
}

void TNsnv::Engine::touchDeletions(const Read& read, uint8_t mark) {
  deletedPositions(read, deleted_);
  for (uint32_t p : deleted_) {
    if (p < windowFrom_ || p >= windowTo_) continue;
    loci_[p - windowFrom_].flags |= kLocusTouched;
    if (mark != 0) pairMarks_[p - windowFrom_] |= mark;
  }
}

void TNsnv::Engine::countSingleReads(const std::list<Read*>& reads) {
  const uint8_t* baseToIndex = tnsnvTables().baseToIndex;
  for (Read* read : reads) {
    touchDeletions(*read, 0);
    const bool tumor = isTumor(*read);
    const bool counted = read->mapq != 0;
    const char* seq = read->seqLen > 0 ? read->getSeq() : nullptr;
    const uint8_t* qual = read->seqLen > 0 ? read->getQual() : nullptr;
    const uint32_t length = static_cast<uint32_t>(read->seqLen);
    walkAligned(*read, windowFrom_, windowTo_, [&](uint32_t p, uint32_t q) {
      TNsnvLocus& locus = loci_[p - windowFrom_];
      locus.flags |= kLocusTouched;
      if (!counted || q >= length) return;
      const uint8_t base = baseToIndex[static_cast<uint8_t>(seq[q])];
      if (base < 4) countBase(locus, tumor, base, qual[q]);
    });
  }
}

bool TNsnv::Engine::markPair(Read* const mates[2]) {
  const size_t n = loci_.size();
  if (pairMarks_.size() != n) {
    pairMarks_.resize(n);
    for (auto& v : pairBase_) v.resize(n);
    for (auto& v : pairQual_) v.resize(n);
  }
  pairFrom_ = std::max(windowFrom_, std::min(mates[0]->pos, mates[1]->pos));
  pairTo_ = std::min(windowTo_, std::max(mates[0]->end, mates[1]->end));
  if (pairFrom_ >= pairTo_) return false;
  std::fill(pairMarks_.begin() + (pairFrom_ - windowFrom_), pairMarks_.begin() + (pairTo_ - windowFrom_), 0);
  const uint8_t* baseToIndex = tnsnvTables().baseToIndex;
  for (int k = 0; k < 2; ++k) {
    Read& read = *mates[k];
    touchDeletions(read, k == 0 ? kFirstDeletion : kSecondDeletion);
    const char* seq = read.seqLen > 0 ? read.getSeq() : nullptr;
    const uint8_t* qual = read.seqLen > 0 ? read.getQual() : nullptr;
    const uint32_t length = static_cast<uint32_t>(read.seqLen);
    const uint8_t shows = k == 0 ? kFirstBase : kSecondBase;
    walkAligned(read, windowFrom_, windowTo_, [&](uint32_t p, uint32_t q) {
      const uint32_t i = p - windowFrom_;
      loci_[i].flags |= kLocusTouched;
      const uint8_t base = q < length ? baseToIndex[static_cast<uint8_t>(seq[q])] : 4;
      pairBase_[k][i] = base;
      pairQual_[k][i] = q < length ? qual[q] : 0;
      if (base < 4) pairMarks_[i] |= shows;
    });
  }
  return true;
}

int TNsnv::Engine::chooseMate(uint32_t i, bool preferNonReference) const {
  const uint8_t marks = pairMarks_[i];
  const uint8_t reference = tnsnvTables().baseToIndex[static_cast<uint8_t>(referenceAt(windowFrom_ + i))];
  if ((marks & kFirstBase) && (marks & kSecondBase)) {
    if (pairBase_[0][i] == pairBase_[1][i]) return pairQual_[1][i] > pairQual_[0][i] ? 1 : 0;
    if (preferNonReference) return pairBase_[1][i] == reference ? 0 : 1;
    return -1;
  }
  if (marks & kFirstBase) return (marks & kSecondDeletion) ? -1 : 0;
  if (marks & kSecondBase)
    return !(marks & kFirstDeletion) || (preferNonReference && pairBase_[1][i] != reference) ? 1 : -1;
  return -1;
}

void TNsnv::Engine::countOverlappingPairs(const std::list<Read*>& pairs) {
  for (auto it = pairs.begin(); it != pairs.end();) {
    Read* mates[2];
    mates[0] = *it++;
    if (it == pairs.end()) break;
    mates[1] = *it++;
    const bool tumor = isTumor(*mates[0]);
    const bool preferNonReference = !tumor || owner_->settings().detect_pon;
    if (!markPair(mates)) continue;
    for (uint32_t i = pairFrom_ - windowFrom_; i < pairTo_ - windowFrom_; ++i) {
      const int chosen = chooseMate(i, preferNonReference);
      if (chosen >= 0 && mates[chosen]->mapq != 0)
        countBase(loci_[i], tumor, pairBase_[chosen][i], pairQual_[chosen][i]);
    }
  }
}

void TNsnv::Engine::screenLoci() {
  const Settings& s = owner_->settings();
  const uint8_t* baseToIndex = tnsnvTables().baseToIndex;
  const bool noNormal = s.normal_sample.empty();
  const double minFraction = s.min_tumor_allele_frac;
  const size_t n = loci_.size();
  for (size_t i = 0; i < n; ++i) {
    if (locusStatus_[i] != kLocusAlive) continue;
    TNsnvLocus& locus = loci_[i];
    const int64_t* count = locus.tumorCount;
    locus.tumor_depth = count[0] + count[1] + count[2] + count[3];
    if (isCovered(locus.tumor_depth, locus.normal_depth, locus.flags)) locus.flags |= kLocusCovered;
    if (locus.debugLevel > 0) {
      const bool germline = germlineSite(locus.flags);
      const bool normalCovered =
          locus.normal_depth >= (germline ? kGermlineNormalCoveredDepth : kNormalCoveredDepth);
      auto tf = [](bool b) { return b ? 't' : 'f'; };
      fprintf(stderr,
              "tumor_final_depth=%lu normal_final_depth=%lu isTumorCovered=%c isNormalCovered=%c isGermline=%c "
              "noNormal=%c covered=%c\n",
              static_cast<unsigned long>(locus.tumor_depth), static_cast<unsigned long>(locus.normal_depth),
              tf(locus.tumor_depth >= kTumorCoveredDepth), tf(normalCovered), tf(germline), tf(noNormal),
              tf(locus.flags & kLocusCovered));
    }
    if (locus.flags & kLocusTouched) writeWiggleRows(locus);
    locus.refBase = referenceAt(locus.position);
    const uint8_t r = baseToIndex[static_cast<uint8_t>(locus.refBase)];
    locus.allele_status[r] = kAlleleReference;
    bool any = false;
    for (int k = 0; k < 4; ++k) {
      if (k == r) continue;
      const int64_t both = count[k] + count[r];
      const double fraction = both == 0 ? 0 : static_cast<double>(count[k]) / static_cast<double>(both);
      locus.alleleFraction[k] = fraction;
      if (fraction >= minFraction || s.out_all_locus)
        any = true;
      else
        locus.allele_status[k] = kAlleleLowFraction;
    }
    if (any)
      candidates_.push_back(locus.position);
    else
      locusStatus_[i] = kLocusNoAlleleFraction;
  }
  candidates_.push_back(windowTo_);
  for (size_t i = 0; i < n; ++i) prefix_[i + 1] = prefix_[i] + (locusStatus_[i] == kLocusAlive ? 1 : 0);
}

const std::string& TNsnv::Engine::powerRow(const TNsnvLocus& locus) {
  const auto tumor = static_cast<uint64_t>(locus.tumor_depth), normal = static_cast<uint64_t>(locus.normal_depth);
  const bool germline = germlineSite(locus.flags);
  // Depths of 2^31 and more (never seen) go under one key, formatted anew.
  const bool keyed = tumor < (uint64_t{1} << 31) && normal < (uint64_t{1} << 31);
  const uint64_t key = keyed ? (tumor << 32) | (normal << 1) | (germline ? 1 : 0) : ~uint64_t{0};
  if (keyed) {
    auto it = powerRows_.find(key);
    if (it != powerRows_.end()) return it->second;
  }
  // Very deep data may hold many depth pairs: the cache stays small.
  if (powerRows_.size() >= kPowerRowsKept) powerRows_.clear();
  char row[64];
  const int len = snprintf(row, sizeof row, "%.6f\n", powersAt(tumor, normal, locus.flags).power);
  std::string& text = powerRows_[key];
  text.assign(row, static_cast<size_t>(len));
  return text;
}

void TNsnv::Engine::writeWiggleRows(const TNsnvLocus& locus) {
  const Settings& s = owner_->settings();
  const int32_t pos = static_cast<int32_t>(locus.position);
  bool fixedStep = false;
  if (wiggleSpan_.empty) {
    // The merge writes the part's first fixedStep line.
    wiggleSpan_.empty = false;
    wiggleSpan_.startPos = pos;
  } else {
    fixedStep = pos != wiggleSpan_.endPos || s.verbose_wiggle_file;
  }
  const char* contig = context_->shard.contig;
  for (int slot = kFirstWiggleSlot; slot < kSlots; ++slot) {
    FILE* f = tempFiles_[slot];
    if (f == nullptr) continue;
    // A failed write shows in the part's error state when it is closed.
    if (fixedStep) (void)printFixedStep(f, contig, pos);
    switch (slot) {
      case kFirstWiggleSlot:  // stdcov
        fputs(locus.flags & kLocusCovered ? "1\n" : "0\n", f);
        break;
      case kFirstWiggleSlot + 1:  // q20cov
        fputs(locus.tumorQ20Count >= kQ20CoveredCount && locus.normalQ20Count >= kQ20CoveredCount ? "1\n" : "0\n",
              f);
        break;
      case kFirstWiggleSlot + 2: {  // power
        const std::string& row = powerRow(locus);
        fwrite(row.data(), 1, row.size(), f);
        break;
      }
      case kFirstWiggleSlot + 3:
        putDepthRow(f, locus.tumor_depth);
        break;
      default:
        putDepthRow(f, locus.normal_depth);
        break;
    }
  }
  wiggleSpan_.endPos = pos + 1;
}
