// TNsnv's candidate screen and pileups: the initial LOD per base from the
// tumor reads (single reads, then one mate per position of an overlapping
// pair), the second candidate list, the read filter, the near-indel marks,
// the pileup entries of every candidate and the noOverlap stage.
#include "algo/onco/tnsnv/tnsnv_pileup.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>

#include "algo/onco/core/somatic_read_walk.h"
#include "algo/onco/tnsnv/tnsnv_engine.h"
#include "algo/onco/tnsnv/tnsnv_tables.h"
#include "readdata/read/bam_read.h"
#include "readdata/read/read.h"

namespace {

// Screens the candidate positions of a window by a log10 likelihood score from the tumor reads,
// then collects the tumor and normal observations at the survivors. The two accumulate methods add
// into loci_, filterByInitialLod drops weak alleles and loci and rebuilds candidates_ and prefix_,
// and buildPileups files its entries by both. candidates_ is sorted and ends with windowTo_ as a
// sentinel, which stops the inner loops; prefix_ holds running counts of live loci.
// removeMateOverlaps has to run on a pileup before a stage mask holding kEntrySelected can match.
constexpr uint8_t kNoBase = 4;
// A deletion has no base quality, so its entries carry these fixed values. The two must stay in
// step: 10^(-60/10) = 1e-6.
constexpr uint8_t kDeletionQuality = 60;
constexpr double kDeletionErrorProb = 1e-6;
constexpr int kIndelFlank = 5;

// The mixture term of one observation of an alternate at fraction f.
inline double lodTerm(int r, int k, int b, uint8_t q, double f) {
  // The base comes from the alternate with chance f and from the reference with 1 - f; an error
  // hits one given wrong base with e / 3. For f = 0.5 and e = 0.001, seeing k gives log10(0.4995 +
  // 0.000167), about -0.30, before the reference-only term is subtracted.
  const TNsnvTables& t = tnsnvTables();
  const double e = t.errorProb[q];
  // Tested first, so a call with k equal to r takes this branch and not the next.
  if (b == r) return std::log10((1 - f) * (1 - e) + f * e / 3) - t.refOnlyLikelihood[r][k][b][q];
  if (b == k) return std::log10(f * (1 - e) + (1 - f) * e / 3) - t.refOnlyLikelihood[r][k][b][q];
  return 0;  // both tables hold log10(2e/3) here
}

}  // namespace

// Each live allele is tested at its own alleleFraction, which therefore has to be set before the
// first read is added. A dead allele keeps the sum it had.
void updateInitialLod(TNsnvLocus& locus, int a, int b, uint8_t q) {
  for (int k = 0; k < 4; ++k)
    if (locus.allele_status[k] == kAlleleAlive) locus.initialLod[k] += lodTerm(a, k, b, q, locus.alleleFraction[k]);
}

// The mask should hold kEntryBase: a deletion entry stores base 0 and would otherwise be scored as
// that base. With no entry in the stage the result is 0.
double alleleFractionLod(const std::vector<PileupEntry>& entries, int32_t mask, int r, int k, double f) {
  double lod = 0;
  for (const PileupEntry& e : entries)
    if (inStage(e, mask)) lod += lodTerm(r, k, e.base, e.quality, f);
  return lod;
}

// Marks are indexed by query base, not by reference position, because buildPileups looks them up
// with its query index. The buffer is resized and zeroed here, so nothing carries over from the
// previous read.
void markIndelNeighbourhood(const Read& read, std::vector<uint8_t>& marks) {
  const int64_t length = read.seqLen > 0 ? read.seqLen : 0;
  marks.assign(static_cast<size_t>(length), 0);
  int64_t offset = 0;
  for (int i = 0; i < read.nCigar; ++i) {
    const uint32_t op = read.cigarOp(i);
    if (op == kCigarI || op == kCigarD) {
      const uint8_t mark = op == kCigarI ? 1 : 2;
      const int64_t from = std::max<int64_t>(offset - kIndelFlank, 0);
      // An indel at offset 10 marks bases 5 to 15, cut to the read. The window hangs on where the
      // indel starts, whatever its length.
      const int64_t to = std::min<int64_t>(offset + kIndelFlank + 1, length);
      for (int64_t j = from; j < to; ++j)
        if (marks[static_cast<size_t>(j)] == 0) marks[static_cast<size_t>(j)] = mark;
    }
    // Just the operations that consume read bases move offset; a deletion, skip or hard clip
    // leaves it in place.
    if (op == kCigarM || op == kCigarI || op == kCigarS || op == kCigarEq || op == kCigarX) offset += read.cigarLen(i);
  }
}

// Keeps in seen the index of the current winner for each read name and compares later entries of
// that name with it. The keys are views of the names inside the reads, so the reads must stay
// alive and unchanged meanwhile.
void removeMateOverlaps(std::vector<PileupEntry>& pileup, int reference, bool preferNonReference) {
  std::unordered_map<std::string_view, size_t> seen;
  // Deletions get a letter of their own, so two deletions agree while a deletion and a base 0
  // differ, although both store base 0.
  auto letter = [](const PileupEntry& e) { return (e.flags & kEntryBase) ? e.base : kNoBase; };
  for (size_t i = 0; i < pileup.size(); ++i) {
    PileupEntry& c = pileup[i];
    c.flags |= kEntrySelected;
    auto [it, inserted] = seen.try_emplace(std::string_view(c.read->name), i);
    if (inserted) continue;
    PileupEntry& e = pileup[it->second];
    if (letter(e) == letter(c)) {
      // The higher quality wins; on a tie the earlier entry stays.
      if (e.quality < c.quality) {
        e.flags &= ~kEntrySelected;
        it->second = i;
      } else {
        c.flags &= ~kEntrySelected;
      }
    } else if (preferNonReference) {
      // The later entry loses only if it shows the reference. Two different non-reference letters
      // therefore keep the later one, and a deletion counts as non-reference.
      if (letter(c) == reference) {
        c.flags &= ~kEntrySelected;
      } else {
        e.flags &= ~kEntrySelected;
        it->second = i;
      }
    } else {
      e.flags &= ~kEntrySelected;
      c.flags &= ~kEntrySelected;
      // With the name forgotten, a further entry of the same name would start afresh and be
      // selected.
      seen.erase(it);
    }
  }
}

void dumpPileup(FILE* out, const std::vector<PileupEntry>& pileup, int32_t mask) {
  std::vector<std::string> lines;
  char line[64];
  for (const PileupEntry& e : pileup) {
    if (!inStage(e, mask)) continue;
    // The mask on base keeps the table index within 0..3. A deletion entry prints the letter of
    // index 0 with quality 60.
    snprintf(line, sizeof line, " %c %d %c\n", tnsnvTables().indexToBase[e.base & 3], e.quality,
             (e.flags & kEntryForward) ? 'P' : 'N');
    lines.push_back(e.read->name + std::string(line));
  }
  // Sorting makes the output independent of the order in which reads entered the pileup.
  std::sort(lines.begin(), lines.end());
  for (const std::string& l : lines) fputs(l.c_str(), out);
  fprintf(out, "Total cnt = %lu\n", static_cast<unsigned long>(lines.size()));
}

void TNsnv::Engine::accumulateInitialLodSingles(const std::list<Read*>& reads) {
  const uint8_t* baseToIndex = tnsnvTables().baseToIndex;
  const uint8_t* passes = owner_->passesMinBaseQual();
  for (Read* read : reads) {
    if (!isTumor(*read) || read->mapq == 0 || read->seqLen <= 0) continue;
    const uint32_t lo = std::max(read->pos, windowFrom_), hi = std::min(read->end, windowTo_);
    // Equal prefix counts at both ends mean no live locus lies between them, so the read is
    // skipped before its bases are fetched.
    if (lo >= hi || prefix_[hi - windowFrom_] == prefix_[lo - windowFrom_]) continue;
    const char* seq = read->getSeq();
    const uint8_t* qual = read->getQual();
    const uint32_t length = static_cast<uint32_t>(read->seqLen);
    walkClippedBlocks(*read, windowFrom_, windowTo_, kCigarKindMatch, [&](const CigarWalk& w) {
      auto c = std::lower_bound(candidates_.begin(), candidates_.end(), w.refStart);
      // No end check is needed: blocks are clipped to the window, so refEnd cannot pass the
      // sentinel windowTo_.
      for (; *c < w.refEnd; ++c) {
        const uint32_t q = w.queryStart + (*c - w.refStart);
        // Guards against a CIGAR that covers more bases than the read holds.
        if (q >= length) break;
        const uint8_t base = baseToIndex[static_cast<uint8_t>(seq[q])];
        if (base > 3 || !passes[qual[q]]) continue;
        TNsnvLocus& locus = loci_[*c - windowFrom_];
        updateInitialLod(locus, baseToIndex[static_cast<uint8_t>(locus.refBase)], base, qual[q]);
      }
    });
  }
}

// The list holds mates side by side, two elements per pair; a last element without a partner is
// ignored. Each position adds at most one observation per pair, so overlapping mates are not
// counted twice.
void TNsnv::Engine::accumulateInitialLodPairs(const std::list<Read*>& pairs) {
  const uint8_t* baseToIndex = tnsnvTables().baseToIndex;
  const uint8_t* passes = owner_->passesMinBaseQual();
  const bool preferNonReference = owner_->settings().detect_pon;
  for (auto it = pairs.begin(); it != pairs.end();) {
    Read* mates[2];
    mates[0] = *it++;
    if (it == pairs.end()) break;
    mates[1] = *it++;
    // Both iterator steps are already done here, so skipping a pair keeps the list in step. The
    // first mate decides for both.
    if (!isTumor(*mates[0])) continue;
    const uint32_t lo = std::max(windowFrom_, std::min(mates[0]->pos, mates[1]->pos));
    const uint32_t hi = std::min(windowTo_, std::max(mates[0]->end, mates[1]->end));
    if (lo >= hi || prefix_[hi - windowFrom_] == prefix_[lo - windowFrom_]) continue;
    // Must come before the loop, which works on pairFrom_, pairTo_, pairBase_ and pairQual_.
    if (!markPair(mates)) continue;
    auto c = std::lower_bound(candidates_.begin(), candidates_.end(), pairFrom_);
    for (; *c < pairTo_; ++c) {
      const uint32_t i = *c - windowFrom_;
      if (locusStatus_[i] != kLocusAlive) continue;
      const int chosen = chooseMate(i, preferNonReference);
      // Mapping quality and base quality are checked on the chosen mate alone; if it fails, the
      // other mate does not step in.
      if (chosen < 0 || mates[chosen]->mapq == 0 || !passes[pairQual_[chosen][i]]) continue;
      TNsnvLocus& locus = loci_[i];
      updateInitialLod(locus, baseToIndex[static_cast<uint8_t>(locus.refBase)], pairBase_[chosen][i],
                       pairQual_[chosen][i]);
    }
  }
}

// Run after all reads are accumulated, since a dropped allele or locus is not revived here. With
// out_all_locus set, alleles and loci still alive are kept whatever their LOD.
void TNsnv::Engine::filterByInitialLod() {
  const Settings& s = owner_->settings();
  const double minLod = s.min_init_tumor_lod;
  std::vector<uint32_t> live;
  live.reserve(candidates_.size());
  // The last element is the sentinel, not a candidate; it is added again after the loop.
  for (size_t j = 0; j + 1 < candidates_.size(); ++j) {
    const uint32_t i = candidates_[j] - windowFrom_;
    if (locusStatus_[i] != kLocusAlive) continue;
    TNsnvLocus& locus = loci_[i];
    bool any = false;
    for (int k = 0; k < 4; ++k) {
      if (locus.allele_status[k] != kAlleleAlive) continue;
      if (locus.initialLod[k] >= minLod || s.out_all_locus)
        any = true;
      else
        locus.allele_status[k] = kAlleleLowInitialLod;
    }
    if (any || s.out_all_locus)
      live.push_back(candidates_[j]);
    else
      locusStatus_[i] = kLocusNoInitialLod;
  }
  live.push_back(windowTo_);
  candidates_.swap(live);
  const size_t n = loci_.size();
  // Rebuilt together with candidates_, because buildPileups takes prefix_ as the index of a
  // candidate's pileup. Live, dead, live gives 0, 1, 1, 2, so the locus at offset 2 owns pileup 1.
  for (size_t i = 0; i < n; ++i) prefix_[i + 1] = prefix_[i] + (locusStatus_[i] == kLocusAlive ? 1 : 0);
}

bool isNoisyRead(const Read& read, const ReadFilterLimits& limits) {
  if (const auto* bam = dynamic_cast<const BAMRead*>(&read)) {
    const uint8_t* xt = bam1_aux_get(&bam->record(), "XT");
    if (xt != nullptr && *xt == 'A' && bam1_aux_char(xt) == 'M') return true;
  }
  if (read.seqLen <= 0) return true;
  // The total takes in every CIGAR operation, deletions included: 30S70M gives 0.30, but
  // 30S35M10D35M gives 30/110, about 0.27.
  uint64_t clipped = 0, total = 0;
  for (int i = 0; i < read.nCigar; ++i) {
    total += read.cigarLen(i);
    if (read.cigarOp(i) == kCigarS) clipped += read.cigarLen(i);
  }
  if (total > 0 && static_cast<float>(clipped) / static_cast<float>(total) >= limits.maxClipFraction) return true;
  // Bases and qualities are decoded on demand; the read itself is unchanged.
  Read& r = const_cast<Read&>(read);
  const char* seq = r.getSeq();
  const uint8_t* qual = r.getQual();
  const uint32_t length = static_cast<uint32_t>(read.seqLen);
  // Added in 64 bits so that the end cannot wrap.
  const uint64_t referenceEnd = uint64_t{limits.referenceStart} + limits.referenceLength;
  int64_t sum = 0;
  CigarWalk w;
  cigarWalkInit(read, w, read.pos, read.end, kCigarKindMatch);
  while (cigarWalkNext(read, w)) {
    // A block that starts before the loaded reference is left out whole; the unsigned subtraction
    // below would wrap for it.
    if (w.refStart < limits.referenceStart) continue;
    for (uint32_t p = w.refStart, q = w.queryStart; p < w.refEnd && p < referenceEnd && q < length; ++p, ++q)
      if (seq[q] != limits.reference[p - limits.referenceStart]) sum += qual[q];
  }
  return sum > limits.maxMismatchQualSum;
}

bool TNsnv::Engine::isNoisyRead(const Read& read) const {
  const Settings& s = owner_->settings();
  // The leading :: is needed, as the member's own name hides the free function.
  return ::isNoisyRead(read, ReadFilterLimits{refBuffer_.data(), refStart_, refBuffer_.size(), s.max_read_clip_frac,
                                              s.max_mismatch_qual_sum});
}

// Noisy, unmapped-quality and low-quality observations are stored too and merely lack the matching
// flag, so that later stages can count them. Entries point at the reads, which must outlive the
// pileups.
void TNsnv::Engine::buildPileups(const std::list<Read*>& reads) {
  // Relies on the sentinel being present; an empty candidates_ would wrap to a huge count. resize
  // keeps old entries, so clearPileups has to run between windows.
  const size_t count = candidates_.size() - 1;
  tumorPileups_.resize(count);
  normalPileups_.resize(count);
  const uint8_t* baseToIndex = tnsnvTables().baseToIndex;
  const uint8_t* passes = owner_->passesMinBaseQual();
  const double* errorProb = tnsnvTables().errorProb;
  for (Read* read : reads) {
    const uint32_t lo = std::max(read->pos, windowFrom_), hi = std::min(read->end, windowTo_);
    if (lo >= hi || prefix_[hi - windowFrom_] == prefix_[lo - windowFrom_]) continue;
    const bool tumor = isTumor(*read);
    const bool noisy = isNoisyRead(*read);
    const bool marked = tumor && cigarHasIndel(read->nCigar, read->cigar);
    if (marked) markIndelNeighbourhood(*read, indelMarks_);
    int32_t flags = (tumor ? kEntryTumor : 0) | (read->mapq != 0 ? kEntryMapped : 0) | (noisy ? 0 : kEntryClean) |
                    ((read->flag & 0x10) ? kEntryReverse : kEntryForward);
    // A read without bases can still add deletion entries. For aligned blocks length 0 stops the
    // loop before seq or qual is touched.
    const char* seq = read->seqLen > 0 ? read->getSeq() : nullptr;
    const uint8_t* qual = read->seqLen > 0 ? read->getQual() : nullptr;
    const uint32_t length = read->seqLen > 0 ? static_cast<uint32_t>(read->seqLen) : 0;
    auto& pileups = tumor ? tumorPileups_ : normalPileups_;
    walkClippedBlocks(*read, windowFrom_, windowTo_, kCigarKindMatch | kCigarKindDel, [&](const CigarWalk& w) {
      auto c = std::lower_bound(candidates_.begin(), candidates_.end(), w.refStart);
      const bool deletion = w.kind == kCigarKindDel;
      for (; *c < w.refEnd; ++c) {
        auto& pileup = pileups[static_cast<size_t>(prefix_[*c - windowFrom_])];
        if (deletion) {
          // Without kEntryBase and kEntryQuality, such an entry can reach kStageNoOverlap but none
          // of the other stages.
          pileup.push_back(PileupEntry{flags, kDeletionErrorProb, read, 0, kDeletionQuality});
          continue;
        }
        const uint32_t q = w.queryStart + (*c - w.refStart);
        if (q >= length) break;
        const uint8_t base = baseToIndex[static_cast<uint8_t>(seq[q])];
        if (base > 3) continue;
        int32_t f = flags | kEntryBase | (passes[qual[q]] ? kEntryQuality : 0);
        if (marked) {
          // indelMarks_ is shared scratch and belongs to this read only while marked is true;
          // otherwise it still holds an earlier read's marks.
          if (indelMarks_[q] == 2) f |= kEntryNearDeletion;
          if (indelMarks_[q] == 1) f |= kEntryNearInsertion;
        }
        pileup.push_back(PileupEntry{f, errorProb[qual[q]], read, base, qual[q]});
      }
    });
  }
}

void TNsnv::Engine::clearPileups() {
  // Deep pileups give their storage back; shallow ones keep it for the
  // next window.
  constexpr size_t kKeptCapacity = 1000;
  for (auto* pileups : {&tumorPileups_, &normalPileups_}) {
    for (auto& p : *pileups) {
      // clear() keeps the capacity, so storage is released by swapping with an empty vector.
      if (p.capacity() > kKeptCapacity)
        std::vector<PileupEntry>().swap(p);
      else
        p.clear();
    }
  }
}
