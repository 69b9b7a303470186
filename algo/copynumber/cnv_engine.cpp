/*
 * Counts the reads over each target during the read pass and adds them to the run's matrix. start
 * clears the per-shard state, process adds one step's reads through count, and end hands the
 * collected map over as a Result, which merge sums and frees. The target cursor only moves forward
 * within a contig, so a shard's steps must come in ascending order.
 */
#include "algo/copynumber/cnv_engine.h"

#include <cstring>
#include <memory>

#include "readdata/read/read.h"
#include "readdata/read_cache.h"
#include "readdata/sam_header.h"

CNV::Engine::Engine(AlgoContext* context, CNV* algo)
    : Algo::Engine(context, algo), cnv_(algo), sampleCount_(static_cast<uint32_t>(algo->sampleCount())) {}

void CNV::Engine::start() {
  Algo::Engine::start();
  counts_.clear();
  lastRow_ = CNV::kNoRow;
  lastCounts_ = nullptr;
  // Forces a new lookup even if the next shard is on the same contig, since the cursor may already
  // be past its targets.
  contig_ = nullptr;
  targets_ = nullptr;
  cursor_ = 0;
}

void CNV::Engine::count(uint32_t row, uint32_t column) {
  if (row != lastRow_) {
    auto [it, added] = counts_.try_emplace(row);
    if (added) it->second.assign(sampleCount_, 0);
    lastRow_ = row;
    // The pointer survives later insertions because std::map does not move its nodes.
    lastCounts_ = &it->second;
  }
  ++(*lastCounts_)[column];
}

void CNV::Engine::process(uint32_t a, uint32_t b) {
  windowStart_ = b;
  if (cnv_->noReadInput()) return;
  const char* contig = context_->shard.contig;
  if (!contig_ || std::strcmp(contig_, contig) != 0) {
    contig_ = contig;
    targets_ = cnv_->findContigTargets(contig);
    cursor_ = 0;
  }
  if (!targets_ || targets_->targets.empty()) return;
  // The step's bases on the contig.
  const uint32_t length = context_->currentContig ? context_->currentContig->end : b;
  if (a >= length) return;
  const uint32_t g = b < length ? b : length;

  const std::vector<IntervalRecord>& t = targets_->targets;
  const std::vector<uint32_t>& maxEnd = targets_->maxEnd;
  const uint32_t last = static_cast<uint32_t>(t.size() - 1);
  while (cursor_ < last && maxEnd[cursor_] <= a) ++cursor_;
  // No target starts within 1000 bases after the step: no read to fetch.
  if (static_cast<int32_t>(t[cursor_].start - g) > 1000) return;

  reads_.clear();
  context_->readCache->getReads(a, g, cnv_->readDropMask(), reads_);
  const uint32_t from = countFrom(a);
  const std::vector<uint32_t>& columnOf = cnv_->columnOfSample();
  for (Read* read : reads_) {
    if (read->seqLen == 0 || read->end == read->pos) continue;
    // Counted once, in the step that holds its start.
    if (read->pos < from) continue;
    const uint32_t column = columnOf[static_cast<size_t>(read->readGroup->sampleIndex)];
    while (cursor_ < last && maxEnd[cursor_] < read->pos) ++cursor_;
    // Targets ascend by start, so the first one at or past the read's end stops the scan, while
    // one that ends too early is just skipped. Ends are exclusive: a read at 100-200 counts for
    // target 199-300 but not for 200-300.
    for (uint32_t k = cursor_; k <= last; ++k) {
      const IntervalRecord& target = t[k];
      if (target.start >= read->end) break;
      if (target.end > read->pos && targets_->rows[k] != CNV::kNoRow) count(targets_->rows[k], column);
    }
  }
  reads_.clear();
}

Algo::Result* CNV::Engine::end() {
  // The cached pointer refers into the map that is about to be moved away.
  lastRow_ = CNV::kNoRow;
  lastCounts_ = nullptr;
  auto* result = new CNV::Result(std::move(counts_));
  counts_.clear();
  return result;
}

void CNV::merge(const Shard&, Algo::Result* result) {
  // Takes ownership at once, so the result is freed on every way out.
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = static_cast<CNV::Result*>(result);
  TargetWeightMatrix* m = counts();
  for (const auto& [row, values] : r->counts) {
    double* cells = m->rowData[row].get();
    for (uint64_t j = 0; j < sampleCount_ && j < values.size(); ++j) cells[j] += values[j];
  }
  if (!r->counts.empty()) m->rowMediansValid = m->colMediansValid = false;
}
