/*
 * Turns the bases of tumour and normal reads at capture-target positions into het-site records.
 * For each window, process loads the reference, has markTargets give every target position a
 * counter slot, sums the reads through countRead, then tests the normal at each slot and looks at
 * the tumour only where the normal is het. Records gather over the windows until end moves them
 * into a Result. Windows must ascend within a contig, because cursor_ does not go back until the
 * contig changes or start is called.
 */
#include "algo/copynumber/tncnv_engine.h"

#include <algorithm>

#include "readdata/fa_handle.h"
#include "readdata/read/read.h"
#include "readdata/read_cache.h"
#include "readdata/sam_header.h"

TNcnv::Engine::Engine(AlgoContext* context, TNcnv* algo) : Algo::Engine(context, algo), tncnv_(algo) {}

void TNcnv::Engine::start() {
  Algo::Engine::start();
  cursor_ = 0;
  contig_.clear();
}

bool TNcnv::Engine::markTargets(const std::vector<IntervalRecord>& targets, uint32_t start, uint32_t stop) {
  // For the window [100, 110) and targets [102, 105) and [104, 107), positions 102 to 106 get
  // slots 0 to 4 and the others stay -1. A position in two targets keeps one slot, so its reads
  // count once.
  slot_.assign(stop - start, -1);
  int32_t slots = 0;
  bool found = false;
  size_t k = cursor_;
  for (; k < targets.size(); ++k) {
    const IntervalRecord& t = targets[k];
    if (t.start >= stop) break;
    if (t.end <= start) continue;
    // Windows ascend: intervals before the first one that overlaps are done.
    if (!found) cursor_ = k;
    found = true;
    for (uint32_t p = std::max(t.start, start), e = std::min(t.end, stop); p < e; ++p)
      if (slot_[p - start] < 0) slot_[p - start] = slots++;
  }
  // With no overlap, every interval passed over ended at or before start, so the next window can
  // begin its search at k. The list must not be empty here, or size() - 1 would wrap.
  if (!found) cursor_ = std::min(k, targets.size() - 1);
  if (slots == 0) return false;
  // Counters in position order, whatever order the intervals set them.
  slots = 0;
  for (int32_t& s : slot_)
    if (s >= 0) s = slots++;
  tumorCounts_.assign(static_cast<size_t>(slots), BaseCounts{});
  normalCounts_.assign(static_cast<size_t>(slots), BaseCounts{});
  return true;
}

void TNcnv::Engine::countRead(Read& read, std::vector<BaseCounts>& counts, uint32_t start, uint32_t stop) {
  const char* seq = read.getSeq();
  const uint8_t* qual = read.getQual();
  const auto seqLen = static_cast<uint32_t>(read.seqLen);
  const int minQual = tncnv_->minBaseQual();
  const std::array<uint8_t, 256>& classOf = baseIndexTable();
  CigarWalk walk;
  // Only aligned blocks are walked, so inserted and clipped bases add nothing. The walk gets the
  // window bounds because slot_ is indexed by r - start without a check of its own.
  cigarWalkInit(read, walk, start, stop, kCigarKindMatch);
  while (cigarWalkNext(read, walk)) {
    for (uint32_t r = walk.refStart, q = walk.queryStart; r < walk.refEnd && q < seqLen; ++r, ++q) {
      const int32_t s = slot_[r - start];
      if (s >= 0 && qual[q] >= minQual) ++counts[static_cast<size_t>(s)].n[classOf[static_cast<uint8_t>(seq[q])]];
    }
  }
}

void TNcnv::Engine::process(uint32_t start, uint32_t end) {
  windowStart_ = end;
  if (tncnv_->noReadInput() || end <= start) return;
  const char* contig = context_->shard.contig;
  reference_.resize(end - start);
  const int n = context_->reference->getSequence(contig, start, end, reference_.data());
  if (n <= 0) return;
  // Fewer bases than asked for may come back, so everything below works on the part of the window
  // that has reference.
  const uint32_t stop = start + static_cast<uint32_t>(n);
  const std::vector<IntervalRecord>* targets = tncnv_->contigTargets(contig);
  if (!targets || targets->empty()) return;
  if (contig_ != contig) {
    contig_ = contig;
    cursor_ = 0;
  }
  if (!markTargets(*targets, start, stop)) return;

  reads_.clear();
  context_->readCache->getReads(start, stop, tncnv_->readDropMask(), reads_);
  const std::vector<uint8_t>& roles = tncnv_->sampleRoles();
  for (Read* read : reads_) {
    if (read->seqLen == 0 || read->pos == read->end || !read->readGroup) continue;
    const auto sample = static_cast<size_t>(read->readGroup->sampleIndex);
    const uint8_t role = sample < roles.size() ? roles[sample] : uint8_t{kOtherSample};
    if (role == kOtherSample || read->mapq < tncnv_->minMapQual()) continue;
    countRead(*read, role == kNormalSample ? normalCounts_ : tumorCounts_, start, stop);
  }
  reads_.clear();

  const int minRaw = tncnv_->minRawReads();
  for (uint32_t p = start; p < stop; ++p) {
    const int32_t s = slot_[p - start];
    if (s < 0) continue;
    const BaseCounts& normal = normalCounts_[static_cast<size_t>(s)];
    const char ref = hetReferenceBase(normal, reference_[p - start]);
    const auto [r, o] = testNormalHet(normal, ref, minRaw, tncnv_->pThresh());
    if (r == 0 && o == 0) continue;
    if (ref != reference_[p - start]) ++nonReferencePairs_;
    // The normal record is kept even when the tumour yields 0 and 0, so the two lists can differ
    // in length and must be matched by position, not by index.
    normal_.push_back({contig_, p, r, o});
    const auto [tr, to] = tumorSiteCounts(tumorCounts_[static_cast<size_t>(s)], ref, minRaw);
    if (tr != 0 || to != 0) tumor_.push_back({contig_, p, tr, to});
  }
}

Algo::Result* TNcnv::Engine::end() {
  if (tncnv_->noReadInput()) return new TNcnv::Result({}, {});
  auto* result = new TNcnv::Result(std::move(tumor_), std::move(normal_));
  result->nonReferencePairs = nonReferencePairs_;
  tumor_.clear();
  normal_.clear();
  nonReferencePairs_ = 0;
  return result;
}
