// Zovidudiru::Engine: activity per traversal step, active regions owned by
// one shard, region tasks on the pool collected in creation order, and the
// pileup likelihoods of activity and reference confidence.
#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

#include "algo/annotator/read_support.h"
#include "algo/vcall/hap_bam_writer.h"
#include "algo/vcall/zovidudiru/zovidudiru.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "base/string_util.h"
#include "readdata/fa_handle.h"
#include "readdata/read_cache.h"
#include "readdata/vcf_record.h"

namespace {

// Top bit of a depth_ entry, set by pileupReads where a read departs from the reference and
// cleared by computeActivity. The count lives in the lower 31 bits, so increments still work on a
// marked entry: 0x80000003 becomes 0x80000004 with the mark intact.
constexpr uint32_t kEventMark = 0x80000000u;

// Regions the finder may still cut differently after a restart are replayed
// from this far before the shard (doubling up to the cap when the profile
// gives no quiet position to restart from).
constexpr uint32_t kMaxLookBack = 65536;

// A given event passes when FILTER is "." (no filter applied) or exactly "PASS"; any other text
// rejects it, both for activity and for the alleles of a region.
bool passFilter(const VCFCache::Event* ev) {
  const char* f = ev->column(VCFCache::Event::kFilter);
  return strcmp(f, ".") == 0 || strcmp(f, "PASS") == 0;
}

}  // namespace

Zovidudiru::Engine::Engine(AlgoContext* context, Zovidudiru* algo)
    : VariantCallAlgo::Engine(context, algo),
      owner_(algo),
      param_(algo->param()),
      hmm_(algo->pairHMM()),
      table_(&algo->genotypeTable()),
      finder_(50, 17, 1e-5) {
  // The engine works on its own copy of the writer, which start() opens on a temporary file per
  // shard and end() closes and hands over by path.
  if (algo->hapBamWriter() != nullptr) bamPart_ = std::make_unique<HapBamWriter>(*algo->hapBamWriter());
  samples_.resize(sampleNames_->size());
  activityAlts_.push_back(Allele{lookupSymbolicAllele("<NON_REF>", 9), 1, 0});
}

// A submitted task holds a raw pointer to its AssemblyTask, so the future has to finish before the
// delete; freeing earlier would pull the object from under a running pool thread. get() also
// rethrows the task's exception, which must not leave a destructor.
Zovidudiru::Engine::~Engine() {
  for (AssemblyTask* t : tasks_) {
    if (t->future.valid()) {
      try {
        t->future.get();
      } catch (...) {
        // The run has failed already.
      }
    }
    delete t;
  }
}

uint32_t Zovidudiru::Engine::contigLength() const {
  return context_->currentContig != nullptr ? context_->currentContig->end : 0;
}

uint32_t Zovidudiru::Engine::emptyShardEnd() const {
  // A region of an earlier shard can reach over this whole shard: that shard
  // writes the region's blocks, and the next shard's begin after the region.
  const Contig* interval = context_->shard.interval;
  const uint32_t iEnd = interval != nullptr ? interval->end : contigLength();
  // Example: with shardEnd_ 1000, lastCoveredEnd_ 1200 and an interval ending at 1100 the result
  // is 1100; with lastCoveredEnd_ 900 it stays 1000.
  return std::max(shardEnd_, std::min(lastCoveredEnd_, iEnd));
}

// Returns the output column of the read's sample. A negative result means the read has no place in
// the output; callers test for it before using the value as an index into lik_.
int Zovidudiru::Engine::sampleColumn(const Read& read) const {
  const int s = readSampleNumber(read);
  if (s < 0 || static_cast<size_t>(s) >= sampleOutputIndex_->size()) return -1;
  return (*sampleOutputIndex_)[static_cast<size_t>(s)];
}

// Widens [s, e) by regionExtension, clamped to the contig. A negative extension shrinks the span
// instead: with -10, [100, 200) becomes [110, 190), and with -60 it becomes [160, 140). Such an
// inverted span is legal here, because loadRegionData treats start >= end as empty. The arithmetic
// is signed 64-bit so that subtracting near position 0 cannot wrap.
void Zovidudiru::Engine::extendedSpan(uint32_t s, uint32_t e, uint32_t& xs, uint32_t& xe) const {
  const int64_t E = param_.regionExtension;
  const int64_t L = contigLength();
  if (E > 0) {
    xs = static_cast<uint32_t>(std::max<int64_t>(0, static_cast<int64_t>(s) - E));
    xe = static_cast<uint32_t>(std::min<int64_t>(L, static_cast<int64_t>(e) + E));
  } else {
    xs = static_cast<uint32_t>(std::min<int64_t>(L, static_cast<int64_t>(s) - E));
    if (E < 0)
      xe = static_cast<int64_t>(e) < -E ? 0 : static_cast<uint32_t>(std::min<int64_t>(L, static_cast<int64_t>(e) + E));
    else
      xe = static_cast<uint32_t>(std::min<int64_t>(L, e));
  }
}

// Resets the per-shard state. The activity window opens before the shard, by a look-back plus the
// reach R, and closes after it, so regions near both borders see the same profile as in a longer
// run. For R = 100 and maxRegion = 300 the look-back is 700: a shard at 10000 in an interval from
// 0 replays from 9300 and opens its window at 9200.
void Zovidudiru::Engine::start() {
  VariantCallAlgo::Engine::start();
  const Shard& shard = context_->shard;
  shardStart_ = shard.start;
  shardEnd_ = shard.end;
  const uint32_t intervalStart = shard.interval != nullptr ? shard.interval->start : 0;
  const uint32_t R = static_cast<uint32_t>(std::max(finder_.extent(), param_.regionExtension));
  const uint32_t maxRegion = static_cast<uint32_t>(std::max(param_.maxRegionSize, 1));
  // Replay the activity of a look-back before the shard (calling nothing
  // there) so that the finder cuts this shard's regions as one run would.
  uint32_t lookBack = std::min(kMaxLookBack, R + 2 * maxRegion);
  // The test adds to intervalStart rather than subtracting from shardStart_, since both are
  // unsigned and a shard near the contig start would wrap.
  replayStart_ = shardStart_ > intervalStart + lookBack ? shardStart_ - lookBack : intervalStart;
  finder_.reset(static_cast<int32_t>(replayStart_));
  windowStart_ = replayStart_ > R ? replayStart_ - R : 0;
  // Summed in 64 bits, then cut to the contig, so a shard near the top of the 32-bit range does
  // not wrap to a small end.
  const uint64_t wantEnd = static_cast<uint64_t>(shardEnd_) + R + 2 * maxRegion;
  windowEnd_ = static_cast<uint32_t>(std::min<uint64_t>(contigLength(), wantEnd));
  readWindowEnd_ = windowEnd_;
  // Coverage starts at the shard start, so the first gap task of a GVCF run begins there unless a
  // region of the shard before reaches further in.
  lastTaskStart_ = lastCoveredEnd_ = shardStart_;
  settled_ = 0;
  firstStep_ = true;
  depthWindow_.reset(static_cast<int32_t>(windowStart_), param_.resampleReadLen);
  activityWindow_.reset(static_cast<int32_t>(windowStart_));
  holdRecords_ = false;
  held_.clear();
  if (bamPart_) {
    bamPartPath_ = tempfile(owner_->bamOutput(), 4);
    bamPart_->open(bamPartPath_.c_str());
  }
}

// Advances the shard by one traversal step. Activity trails the step by regionExtension: with 100,
// the step [1000, 1300) adds activity for [900, 1200). Then finished regions become tasks and
// windowStart_ moves up as far as pending work allows. Spans join without holes as long as each
// step begins where the last one ended.
void Zovidudiru::Engine::process(uint32_t a, uint32_t b) {
  const int32_t E = param_.regionExtension;
  auto lag = [&](uint32_t x) -> uint32_t {
    const int64_t v = static_cast<int64_t>(x) - E;
    return v < 0 ? 0 : static_cast<uint32_t>(v);
  };
  const uint32_t from = lag(a);
  const uint32_t to = lag(b);
  // The first step also adds everything from the window start up to the lagged position, which is
  // where the look-back gets replayed.
  if (firstStep_) {
    firstStep_ = false;
    if (windowStart_ < from) addActivitySpan(windowStart_, from);
  }
  if (from < to) addActivitySpan(from, to);
  // The last step has no successor to make up the lag, so it adds the remainder up to the end of
  // the read window at once.
  if (b >= shardEnd_ && to < readWindowEnd_) addActivitySpan(to, readWindowEnd_);
  scheduleRegions(false);
  // Reads are needed by the next activity span, by every pending task and
  // by regions still to come, which start at or after the settled position.
  const uint32_t ext = static_cast<uint32_t>(std::max(E, 0));
  // Example: lastCoveredEnd_ 5000, settled_ 5200 and an extension of 100 give 5100, the lowest
  // position that the extended span of a coming region can touch.
  uint32_t future = std::max(lastCoveredEnd_, settled_);
  future = future > ext ? future - ext : 0;
  uint32_t low = std::min(to, future);
  for (const AssemblyTask* t : tasks_) {
    uint32_t need = static_cast<uint32_t>(t->extended.start);
    // A non-empty gap before a region needs reads from one extension ahead of the gap, which can
    // lie well before the region's own extended start.
    if (t->gapStart < t->gapEnd) need = std::min(need, static_cast<uint32_t>(t->gapStart) > ext ? static_cast<uint32_t>(t->gapStart) - ext : 0);
    low = std::min(low, need);
  }
  // The window start moves forward or stays. Capping at b matters for a negative extension, where
  // the activity position runs ahead of the step.
  windowStart_ = std::max(windowStart_, std::min(low, b));
}

// Finishes the shard. The final scheduleRegions call drains every task before the base class
// closes its result and before metrics_ is copied, because tasks carry a pointer to metrics_. The
// metrics are then cleared so the next shard counts from zero.
Algo::Result* Zovidudiru::Engine::end() {
  const Shard& shard = context_->shard;
  const uint32_t intervalEnd = shard.interval != nullptr ? shard.interval->end : contigLength();
  finder_.discardBefore(std::min(intervalEnd, std::max(readWindowEnd_, shardEnd_)));
  scheduleRegions(true);
  auto* result = new Zovidudiru::Result;
  result->vcf = static_cast<VariantCallAlgo::Result*>(VariantCallAlgo::Engine::end());
  if (bamPart_) {
    bamPart_->close();
    result->bamPart = bamPartPath_;
  }
  result->metrics = metrics_;
  metrics_ = AssemblyMetrics();
  return result;
}

// Passes records on directly, or queues them while holdRecords_ is set. A reference block that
// arrives with nothing queued still goes straight out, since no earlier record is waiting; once
// something is held, blocks queue behind it to keep the order.
void Zovidudiru::Engine::writeRecord(VCFRecord& record) {
  if (!holdRecords_) {
    VariantCallAlgo::Engine::writeRecord(record);
    return;
  }
  // A one-character ALT with a byte below 32 is a symbolic allele code rather than a base, and
  // that is how a block is told from a variant.
  const bool block = !record.alt.empty() && record.alt[0].length == 1 &&
                     static_cast<unsigned char>(record.alt[0].bases[0]) < 32;
  if (block && held_.empty()) {
    VariantCallAlgo::Engine::writeRecord(record);
    return;
  }
  held_.push_back(record);
  if (block) {
    // The held copy of a block gets its REF pointer redirected into refBases_, so that buffer must
    // not be resized or refilled while held records are waiting. A position outside the buffer
    // keeps the pointer it came with.
    const int32_t i = record.pos - refStart_;
    if (i >= 0 && static_cast<size_t>(i) < refBases_.size()) held_.back().ref.bases = &refBases_[static_cast<size_t>(i)];
  }
}

// --- Regions and tasks ------------------------------------------------------------

void Zovidudiru::Engine::scheduleRegions(bool final) {
  const char* contig = context_->shard.contig;
  const Contig* interval = context_->shard.interval;
  const uint32_t iStart = interval != nullptr ? interval->start : 0;
  const uint32_t iEnd = interval != nullptr ? interval->end : contigLength();
  const uint32_t maxRegion = static_cast<uint32_t>(std::max(param_.maxRegionSize, 1));
  uint32_t s = 0, e = 0;
  // Regions arrive in position order and a region belongs to the shard in which it starts. This
  // shard therefore calls one that runs past shardEnd_ to its end, and skips one that started
  // earlier while noting how far it reaches.
  while (finder_.nextRegion(s, e, 50, maxRegion)) {
    if (s < shardStart_) {
      // The shard before calls it, with all its pieces.
      lastTaskStart_ = s;
      lastCoveredEnd_ = std::max(lastCoveredEnd_, e);
      continue;
    }
    if (s >= shardEnd_) continue;  // the next shard's
    const uint32_t cs = std::max(s, iStart);
    const uint32_t ce = std::min(e, iEnd);
    // Long regions are cut into pieces of at most maxRegion: 1000 to 1700 with a limit of 300
    // gives [1000, 1300), [1300, 1600) and [1600, 1700). The cut uses the interval borders, not
    // the shard end.
    for (uint32_t p = cs; p < ce; p += maxRegion) createAssemblyTask(contig, p, std::min(ce, p + maxRegion));
  }
  // After the loop e stands for the position up to which the finder has decided; process() relies
  // on settled_ to know which reads later regions may still need.
  if (e > settled_) settled_ = e;
  if (emitMode_ == kEmitGvcf) {
    const uint32_t settled = final ? shardEnd_ : e;
    // In GVCF mode the quiet stretch behind the last region gets a task of its own, so its blocks
    // can be written without waiting for another region. It stops at the shard end; the next shard
    // covers what follows.
    if (lastCoveredEnd_ < settled && lastCoveredEnd_ < shardEnd_) {
      auto* gap = new AssemblyTask;
      gap->gapContig = contig;
      gap->gapStart = static_cast<int32_t>(lastCoveredEnd_);
      gap->gapEnd = static_cast<int32_t>(std::min(shardEnd_, settled));
      gap->region.contigName = gap->extended.contigName = contig;
      // The region is empty and sits at the gap end, so this task carries just the gap. It is not
      // submitted to the pool and has no valid future, which lets the loop below collect it as
      // soon as it reaches the front.
      gap->region.start = gap->region.stop = gap->gapEnd;
      gap->extended = gap->region;
      gap->gvcf = true;
      gap->param = &param_;
      gap->metrics = &metrics_;
      // Moving the covered end past the gap keeps the next region or gap task from covering the
      // same bases again.
      lastTaskStart_ = lastCoveredEnd_ = static_cast<uint32_t>(gap->gapEnd);
      tasks_.push_back(gap);
    }
  }
  // Finished tasks leave in creation order.
  while (!tasks_.empty()) {
    AssemblyTask* t = tasks_.front();
    // Stops at the first unfinished task even if later ones are ready: collectTask calls the
    // region, and records have to come out in position order.
    if (t->future.valid() && t->future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) break;
    tasks_.pop_front();
    collectTask(t);
  }
  size_t limit = 0;
  if (!final) {
    int q = param_.assembleQlen;
    // A negative assembleQlen means twice the pool's threads, so 8 threads allow 16 waiting tasks.
    // Zero, or a negative value without a pool, leaves no backlog, and neither does the final
    // call.
    if (q < 0) q = context_->pool != nullptr ? 2 * context_->pool->threadCount() : 0;
    limit = static_cast<size_t>(std::max(q, 0));
  }
  // Over the limit the oldest task is collected even if it is still running; collectTask then
  // blocks on its future. This bounds the memory held by reads, clips and reference windows of
  // waiting tasks.
  while (tasks_.size() > limit) {
    AssemblyTask* t = tasks_.front();
    tasks_.pop_front();
    if (t->future.valid() && context_->pool != nullptr) context_->pool->runTasks(0);
    collectTask(t);
  }
}

void Zovidudiru::Engine::collectTask(AssemblyTask* task) {
  // Takes ownership first, so the task is freed even when get() rethrows an exception from the
  // pool or calcRegion throws. The callers have already removed it from tasks_, hence the
  // destructor will not delete it a second time.
  std::unique_ptr<AssemblyTask> owned(task);
  if (task->future.valid()) task->future.get();
  calcRegion(task);
}

bool Zovidudiru::Engine::loadRegionData(const char* contig, uint32_t start, uint32_t end, std::vector<char>& bases,
                                        std::list<Read*>& reads) {
  // Fills bases and reads for [start, end). Returns false, with both empty, for an empty span or
  // when the reference has no bases there; a read failure throws. On success bases may be shorter
  // than asked for, and callers must take the real end from its size.
  bases.clear();
  reads.clear();
  if (start >= end) return false;
  bases.resize(end - start);
  const int n = context_->reference->getSequence(contig, start, end, bases.data());
  if (n < 0)
    throw RuntimeError(algo_->name() + ": failed to read contig " + contig + " of reference " +
                       context_->reference->path());
  if (n == 0) {
    bases.clear();
    return false;
  }
  bases.resize(static_cast<size_t>(n));
  // A table, not four tests: with random bases the tests mispredict, and in
  // GVCF mode every base of the contig passes here.
  static constexpr auto kAcgtOrN = [] {
    std::array<char, 256> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = 'N';
    for (const char b : {'A', 'C', 'G', 'T'}) t[static_cast<unsigned char>(b)] = b;
    return t;
  }();
  // Whatever is not an upper-case A, C, G or T becomes N, so later comparisons meet five letters
  // at most.
  for (char& c : bases) c = kAcgtOrN[static_cast<unsigned char>(c)];
  context_->readCache->getReads(start, start + static_cast<uint32_t>(n), param_.readDropMask, reads);
  // Drops reads without an output column and those below the mapping quality limit. Erasing
  // removes the pointer from this list and does not delete the read.
  for (auto it = reads.begin(); it != reads.end();) {
    if (sampleColumn(**it) < 0 || (*it)->mapq < param_.minMapQual)
      it = reads.erase(it);
    else
      ++it;
  }
  return true;
}

// Builds the task for one region piece: the gap before it, its extended window with bases, reads
// and clips, and any given alleles. All shared state of the engine is read here, on the calling
// thread. Calls must come in ascending order, because the depth and activity windows are discarded
// behind each piece.
void Zovidudiru::Engine::createAssemblyTask(const char* contig, uint32_t s, uint32_t e) {
  if (e <= shardStart_) return;
  auto task = std::make_unique<AssemblyTask>();
  uint32_t xs = 0, xe = 0;
  extendedSpan(s, e, xs, xe);
  task->gapContig = contig;
  // The gap runs from the end of the previous coverage to this region and is empty when they
  // touch. It has to be taken before lastCoveredEnd_ moves on.
  task->gapStart = static_cast<int32_t>(lastCoveredEnd_);
  task->gapEnd = static_cast<int32_t>(s);
  lastTaskStart_ = s;
  lastCoveredEnd_ = e;
  task->region = GenomeLoc{static_cast<int32_t>(s), static_cast<int32_t>(e), contig};
  task->extended = GenomeLoc{static_cast<int32_t>(xs), static_cast<int32_t>(xe), contig};
  // Depth is read over the region itself and may be dropped up to e. Activity is read over the
  // extended span and dropped only up to xs, since the next region's extension can reach back over
  // this one.
  task->minMeanDepth = depthWindow_.minWindowMean(static_cast<int32_t>(s), static_cast<int32_t>(e));
  depthWindow_.discardBefore(static_cast<int32_t>(e));
  activityWindow_.copyRange(static_cast<int32_t>(xs), static_cast<int32_t>(xe), task->activity);
  activityWindow_.discardBefore(static_cast<int32_t>(xs));
  if (loadRegionData(contig, xs, xe, task->refBases, task->reads)) {
    // The window is cut to the bases actually received, so extended always agrees with refBases in
    // length.
    task->extended.stop = task->extended.start + static_cast<int32_t>(task->refBases.size());
    collectReadClips(xs, static_cast<uint32_t>(task->extended.stop), param_.minBaseQual, task->reads, task->clips,
                     static_cast<int>(param_.readClipFlags));
    if (param_.strErrorLevel > 0)
      clipStrErrors(task->clips, 3, param_.assemblerMinBaseQual, task->refBases, xs, nullptr);
    markOverlappingMates(task->clips, 20, 0, 255);
  } else {
    task->extended.stop = task->extended.start;
  }
  if (given_ != nullptr) {
    std::vector<VCFCache::Event*> events;
    given_->load(static_cast<int32_t>(s), static_cast<int32_t>(e));
    given_->query(static_cast<int32_t>(s), static_cast<int32_t>(e), events);
    for (VCFCache::Event* ev : events) {
      // An event counts for the region that holds its position. Without this test, an event
      // reaching over a region border could be taken up by both neighbours.
      if (ev->pos < static_cast<int32_t>(s) || ev->pos >= static_cast<int32_t>(e) || !passFilter(ev)) continue;
      const char* refText = ev->column(VCFCache::Event::kRef);
      const int refLen = static_cast<int>(strlen(refText));
      const std::vector<std::pair<const char*, int>> alts = usableGivenAlts(ev->column(VCFCache::Event::kAlt));
      // Alleles point into the task's reference window, which holds the
      // upper-cased bases; a given ALT keeps its own text.
      auto refAt = [&](int32_t pos, int len) -> const char* {
        const int64_t i = static_cast<int64_t>(pos) - task->extended.start;
        if (i < 0 || i + len > static_cast<int64_t>(task->refBases.size())) return nullptr;
        return &task->refBases[static_cast<size_t>(i)];
      };
      // An event without a usable ALT still keeps its site: it gets a one-base REF and a null ALT
      // of length 0, so users of events must expect a null bases pointer.
      if (alts.empty()) {
        const char* rb = refAt(ev->pos, 1);
        if (rb == nullptr) continue;
        AlleleEntry entry;
        entry.ref = Allele{rb, 1, 0};
        entry.alt = Allele{nullptr, 0, 0};
        task->events[ev->pos].push_back(entry);
        continue;
      }
      for (const auto& [alt, altLen0] : alts) {
        int rl = refLen, al = altLen0;
        int32_t pos = ev->pos;
        const char* ab = alt;
        const char* rbText = refText;
        // Trimming can change the lengths, the text pointers and the position, so each ALT works
        // on its own copies and is filed under the trimmed position. Two ALTs of one record may
        // end up at different positions.
        if (!trimGivenAllele(rbText, rl, ab, al, pos)) continue;
        if (pos + rl > task->extended.stop) continue;
        const char* rb = refAt(pos, rl);
        if (rb == nullptr) continue;
        AlleleEntry entry;
        entry.ref = Allele{rb, rl, 0};
        // entry.alt keeps a raw pointer into this string, so givenTexts must not relocate its
        // elements as it grows: short strings store their characters inside the object itself. The
        // upper-casing is done in place before the pointer is taken.
        task->givenTexts.emplace_back(ab, static_cast<size_t>(al));
        for (char& ch : task->givenTexts.back()) ch = asciiUpper(ch);
        entry.alt = Allele{task->givenTexts.back().data(), al, 0};
        task->events[pos].push_back(entry);
      }
    }
    // With given alleles, a region that holds none of them is dropped here, before any assembly
    // work is queued.
    if (task->events.empty()) return;
  }
  task->gvcf = emitMode_ == kEmitGvcf;
  task->variantTypes = variantTypes_;
  task->param = &param_;
  task->metrics = &metrics_;
  // From here tasks_ owns the task and the pool's lambda merely borrows the pointer. With a queue
  // length of 0, no pool, or fewer than two threads, nothing is submitted and the future stays
  // invalid.
  AssemblyTask* t = task.release();
  if (param_.assembleQlen != 0 && context_->pool != nullptr && context_->pool->threadCount() >= 2)
    t->future = context_->pool->submit([t] { (*t)(); });
  tasks_.push_back(t);
}

// --- Activity -----------------------------------------------------------------------

void Zovidudiru::Engine::prepareLikelihoodBuffers(int n, int k) {
  // lik_ is one flat array ordered by sample, position, then genotype, with stride_ positions per
  // sample. With stride_ 300 and k = 2, sample 1 at position 5 starts at (300 + 5) * 3 = 915. The
  // stride can exceed n because the capacity does not shrink. All buffers are zeroed on every
  // call, which the accumulating code depends on.
  const size_t samples = std::max<size_t>(sampleNames_->size(), 1);
  if (n > capacity_ || k != k_) {
    capacity_ = std::max(n, capacity_);
    stride_ = capacity_;
  }
  k_ = k;
  lik_.assign(samples * static_cast<size_t>(stride_) * static_cast<size_t>(k + 1), 0.0);
  depth_.assign(static_cast<size_t>(n), 0);
  counts_.assign(static_cast<size_t>(n), 0);
  means_.assign(static_cast<size_t>(n), 0.0);
  act_.assign(static_cast<size_t>(n), 0.0);
  band_.assign(static_cast<size_t>(n), 0);
}

// Computes activity for [a, b) and feeds the same span to the finder, the depth window and the
// activity window. The order is fixed: pileupReads fills the buffers, computeActivity strips the
// marks from depth_, and given sites overwrite the result.
void Zovidudiru::Engine::addActivitySpan(uint32_t a, uint32_t b) {
  if (a >= b) return;
  // Activity uses at least two copies even for haploid calling, so the row width here can differ
  // from the ploidy + 1 used by computeRefConfidence.
  const int K = std::max(param_.ploidy, 2);
  prepareLikelihoodBuffers(static_cast<int>(b - a), K);
  const char* contig = context_->shard.contig;
  spanRef_.resize(b - a);
  const int got = context_->reference->getSequence(contig, a, b, spanRef_.data());
  if (got < 0)
    throw RuntimeError(algo_->name() + ": failed to read contig " + contig + " of reference " +
                       context_->reference->path());
  if (got == 0) return;
  // At the contig end fewer bases may come back than asked for; everything after this uses the
  // shortened end d.
  const uint32_t d = a + static_cast<uint32_t>(got);
  spanReads_.clear();
  context_->readCache->getReads(a, d, param_.readDropMask, spanReads_);
  if (!spanReads_.empty()) pileupReads(a, d, spanReads_);
  const Contig* interval = context_->shard.interval;
  const uint32_t iStart = interval != nullptr ? interval->start : 0;
  const uint32_t iEnd = interval != nullptr ? interval->end : contigLength();
  // Zeroing the depth outside the interval also removes the event mark, so computeActivity leaves
  // these positions at activity 0. It has to happen between the pileup and that call.
  for (uint32_t p = a; p < d; ++p)
    if (p < iStart || p >= iEnd) depth_[p - a] = 0;
  if (!spanReads_.empty()) computeActivity(a, d, act_.data(), band_.data());
  if (given_ != nullptr) {
    std::vector<VCFCache::Event*> events;
    given_->load(static_cast<int32_t>(std::min(windowStart_, a)), static_cast<int32_t>(d));
    given_->query(static_cast<int32_t>(a), static_cast<int32_t>(d), events);
    for (VCFCache::Event* ev : events) {
      if (ev->pos < static_cast<int32_t>(a) || ev->pos >= static_cast<int32_t>(d) || !passFilter(ev)) continue;
      // A given site is forced to full activity with no band, whatever the reads say, so that a
      // region forms around it.
      act_[static_cast<size_t>(ev->pos) - a] = 1.0;
      band_[static_cast<size_t>(ev->pos) - a] = 0;
    }
  }
  finder_.addActivity(a, d, act_.data(), band_.data());
  depthWindow_.assign(static_cast<int32_t>(a), static_cast<int32_t>(d), depth_.data());
  activityWindow_.assign(static_cast<int32_t>(a), static_cast<int32_t>(d), act_.data());
}

// Adds the reads to the per-sample genotype rows and to depth_. A base equal to the reference adds
// table row t in order, any other evidence adds it reversed: for K = 2 that is t[2], t[1], t[0].
// Positions with reversed evidence also get the event mark.
void Zovidudiru::Engine::pileupReads(uint32_t a, uint32_t d, const std::list<Read*>& reads) {
  const int K = k_;
  const int w = K + 1;
  const BaseGenotypeTable& table = *table_;
  for (Read* read : reads) {
    const int col = sampleColumn(*read);
    if (col < 0 || read->mapq < param_.minMapQual) continue;
    double* rows = &lik_[static_cast<size_t>(col) * static_cast<size_t>(stride_) * static_cast<size_t>(w)];
    uint32_t ds = std::max(read->pos, a);
    uint32_t de = std::min(read->end, d);
    // By the SAM flags: the read is paired (1), and neither it (4) nor its mate (8) is unmapped.
    const bool paired = (read->flag & 1) != 0 && (read->flag & 0xc) == 0;
    const bool reverse = (read->flag & 0x10) != 0;
    // For a short fragment with mates on opposite strands, depth is counted within the fragment: a
    // forward read at 1000 with isize 80 counts up to 1080 even if it aligns to 1100, and a
    // reverse read counts from its mate's start. This narrows ds and de, which serve the depth
    // loop alone; the CIGAR walk below still covers [a, d).
    if (read->isize != 0 && read->isize <= 100 && paired && reverse != ((read->flag & 0x20) != 0)) {
      const int64_t absIsize = read->isize < 0 ? -static_cast<int64_t>(read->isize) : read->isize;
      if (!reverse) {
        if (static_cast<int64_t>(read->mpos) + read->isize >= static_cast<int64_t>(read->pos))
          de = static_cast<uint32_t>(std::min<int64_t>(de, static_cast<int64_t>(read->pos) + absIsize));
      } else if (static_cast<int64_t>(read->end) > static_cast<int64_t>(read->mpos) + 1) {
        ds = std::max(ds, read->mpos);
      }
    }
    for (uint32_t p = ds; p < de; ++p) ++depth_[p - a];
    int lead = 0, trail = 0;
    read->countHighQualSoftClips(lead, trail, 29);
    const char* seq = read->getSeq();
    const uint8_t* qual = read->getQual();
    CigarWalk walk;
    cigarWalkInit(*read, walk, a, d, kCigarKindMatch | kCigarKindDel);
    while (cigarWalkNext(*read, walk)) {
      if (walk.kind == kCigarKindDel) {
        // A deleted base is scored as a non-reference base of quality 30, so it is skipped under
        // the same rule as real bases, quality <= minBaseQual.
        if (param_.minBaseQual > 29) continue;
        const double* t = table.row(257 + 30);
        for (uint32_t p = walk.refStart; p < walk.refEnd; ++p) {
          double* row = rows + static_cast<size_t>(p - a) * w;
          for (int m = 0; m <= K; ++m) row[m] += t[K - m];
          depth_[p - a] |= static_cast<int32_t>(kEventMark);
        }
        continue;
      }
      const uint32_t edgeKinds = kCigarKindIns | kCigarKindDel | kCigarKindSoft;
      // A base touching an insertion, deletion or soft clip is treated as non-reference even when
      // it matches, because the alignment breaks there.
      const bool firstEdge = (walk.prevKind & edgeKinds) != 0;
      const bool lastEdge = (walk.nextKind & edgeKinds) != 0;
      for (uint32_t p = walk.refStart; p < walk.refEnd; ++p) {
        const uint32_t qi = walk.queryStart + (p - walk.refStart);
        const int q = qual[qi];
        if (q <= param_.minBaseQual) continue;
        const bool atFirst = firstEdge && p == walk.refStart;
        const bool atLast = lastEdge && p + 1 == walk.refEnd;
        double* row = rows + static_cast<size_t>(p - a) * w;
        const double* t = table.row(257 + q);
        if (seq[qi] == spanRef_[p - a] && !atFirst && !atLast) {
          for (int m = 0; m <= K; ++m) row[m] += t[m];
          continue;
        }
        for (int m = 0; m <= K; ++m) row[m] += t[K - m];
        depth_[p - a] |= static_cast<int32_t>(kEventMark);
        if ((atFirst && walk.prevKind == kCigarKindSoft) || (atLast && walk.nextKind == kCigarKindSoft)) {
          int32_t& n = counts_[p - a];
          double& mean = means_[p - a];
          // Running mean of the high-quality soft-clipped bases per read: 10 and then 4 gives 10,
          // then 10 + (4 - 10) / 2 = 7. counts_ holds the number of reads behind the mean here,
          // while computeRefConfidence uses it for something else.
          mean += (lead + trail - mean) / (n + 1);
          ++n;
        }
      }
    }
  }
}

// Turns the summed rows into one activity value and one band per position. Unmarked positions get
// 0 without any genotype work, which is the cheap path for plain reference. Marks are removed
// along the way, so depth_ holds true counts afterwards.
void Zovidudiru::Engine::computeActivity(uint32_t a, uint32_t d, double* activity, int32_t* band) {
  const int K = k_;
  const size_t w = static_cast<size_t>(K + 1);
  const size_t nSamples = sampleNames_->size();
  for (uint32_t p = a; p < d; ++p) {
    const size_t i = p - a;
    activity[i] = 0;
    band[i] = 0;
    if ((static_cast<uint32_t>(depth_[i]) & kEventMark) == 0) continue;
    depth_[i] = static_cast<int32_t>(static_cast<uint32_t>(depth_[i]) & ~kEventMark);
    bool any = false;
    for (size_t s = 0; s < nSamples; ++s) {
      const double* row = &lik_[(s * static_cast<size_t>(stride_) + i) * w];
      SampleLikelihoods& sl = samples_[s];
      sl.likelihoods.clear();
      // Rows start at exactly 0.0, so a zero in the first cell is taken as no evidence. The sample
      // then stays in the list with empty likelihoods.
      if (row[0] == 0) continue;
      double best = row[0];
      for (size_t m = 1; m < w; ++m) best = std::max(best, row[m]);
      sl.ploidy = K;
      // Scales to the best genotype and rounds to tenths: a difference of -1.234 becomes 12 and
      // then -1.2, the precision of whole Phred units.
      for (size_t m = 0; m < w; ++m) sl.likelihoods.push_back(std::round((row[m] - best) * -10) * -0.1);
      any = true;
    }
    if (!any) continue;
    const Allele ref{&spanRef_[i], 1, 1};
    activityAlts_.assign(1, Allele{lookupSymbolicAllele("<NON_REF>", 9), 1, 0});
    double qual = 0;
    // Both confidence thresholds are capped at 4.0, so strict calling settings do not hide a site
    // from region finding; lower settings are kept.
    const int r = computeAlleleCounts(ref, activityAlts_, samples_, qual, kEmitVariant, std::min(callConf_, 4.0),
                                      std::min(emitConf_, 4.0), genotypeModel_, true);
    if (r > 0) {
      // Phred quality to probability: 10 gives 0.9 and 30 gives 0.999.
      activity[i] = 1 - std::pow(10.0, -qual / 10);
      // The band is the mean clip length cut to an integer, and 0 unless the mean exceeds 6: 7.8
      // gives 7, while 6.0 gives 0.
      band[i] = means_[i] > 6 ? static_cast<int32_t>(means_[i]) : 0;
    } else {
      activity[i] = -qual;
    }
  }
}

// --- Reference confidence -----------------------------------------------------------

void indelMismatchQualSums(const char* readBases, const uint8_t* quals, int queryStart, int queryEnd,
                           const char* refBases, int refOffset, int refLength, int maxIndel, int c,
                           std::vector<int32_t>& out) {
  // For each of c positions from queryStart and refOffset on, out gets the mismatch quality sum of
  // the remaining read against the reference if no shift of up to maxIndel bases fits as well,
  // else -1. Callers need just the sign to decide whether the read argues against an indel there.
  out.assign(static_cast<size_t>(c), -1);
  const int e = std::min(queryEnd - queryStart, refLength - refOffset);
  if (e <= maxIndel) return;
  // Positions within maxIndel of the end of the overlap are too close to judge. With 20 read bases
  // left, 50 reference bases left, maxIndel 10 and c = 20, the first 10 positions are examined and
  // the rest stay -1.
  const int informative = std::min(c, e - maxIndel);
  const char* rd = readBases + queryStart;
  const uint8_t* qu = quals + queryStart;
  const char* rf = refBases + refOffset;
  const int readLeft = queryEnd - queryStart;
  const int refLeft = refLength - refOffset;
  // Suffix sums of mismatch qualities of read[i..] against ref[i..], needed
  // at the informative positions only: beyond them one plain sum.
  thread_local std::vector<int32_t> base;
  base.resize(static_cast<size_t>(informative) + 1);
  int32_t tail = 0;
  for (int i = informative; i < e; ++i) tail += rd[i] != rf[i] ? qu[i] : 0;
  base[static_cast<size_t>(informative)] = tail;
  for (int i = informative - 1; i >= 0; --i)
    base[static_cast<size_t>(i)] = base[static_cast<size_t>(i) + 1] + (rd[i] != rf[i] ? qu[i] : 0);
  for (int i = 0; i < informative; ++i) out[static_cast<size_t>(i)] = base[static_cast<size_t>(i)];
  // Suffix sums never grow with i, so base[0] bounds every baseline: once a
  // shifted suffix sum passes it, every earlier position beats the shift and
  // the walk down that shift can stop. Unique sequence stops within a few
  // bases of the end.
  const int32_t bound = base[0];
  for (int s = 1; s <= maxIndel; ++s) {
    for (int dir = 0; dir < 2; ++dir) {
      // dir 0: read moved s bases (read[i + s] against ref[i]); dir 1: the reverse.
      const int rOff = dir == 0 ? s : 0;
      const int fOff = dir == 0 ? 0 : s;
      const int len = std::max(0, std::min(readLeft - rOff, refLeft - fOff));
      // Beyond the shifted overlap the shifted sum is 0, which no baseline beats.
      for (int i = len; i < informative; ++i) out[static_cast<size_t>(i)] = -1;
      int32_t run = 0;
      for (int i = len - 1; i >= 0; --i) {
        // The quality comes from the shifted read base, the one actually compared in this
        // alignment.
        run += rd[i + rOff] != rf[i + fOff] ? qu[i + rOff] : 0;
        if (run > bound) break;
        // A tie also rules the position out. In a homopolymer both the plain and the shifted sum
        // are 0, so the read cannot tell an indel from the reference.
        if (i < informative && !(base[static_cast<size_t>(i)] < run)) out[static_cast<size_t>(i)] = -1;
      }
    }
  }
}

namespace {

// The reference bases held, from origin on ('N' outside them).
struct RefView {
  const char* bases;
  int64_t origin;
  size_t size;
  char at(uint32_t p) const {
    // Signed 64-bit, so a position before the origin turns negative and reads as 'N' instead of
    // wrapping to a huge index.
    const int64_t i = static_cast<int64_t>(p) - origin;
    return i >= 0 && static_cast<size_t>(i) < size ? bases[i] : 'N';
  }
};

// Aligned bases of one read from query position queryAt on; its clip holds
// query positions [queryStart, queryEnd), quals from queryStart. An edge next
// to an indel counts as a mismatch unless it is the clip's own end.
struct BaseRun {
  const char* seq;
  const uint8_t* quals;
  uint32_t queryStart, queryEnd, queryAt;
  bool firstEdge, lastEdge;
};

// Adds the bases of the run over reference [rs, re) to the genotype
// likelihood rows and depths (indexed from origin). Every base of every read
// passes here in GVCF mode: all it reads is passed by value so that the
// stores into the rows do not make it reload anything; W is ploidy + 1 when
// known at compile time, else 0.
template <int W>
void addBaseLikelihoods(const BaseRun run, const uint32_t rs, const uint32_t re, const RefView ref,
                        const int minBaseQual, const BaseGenotypeTable& table, const int P, double* const rows,
                        int* const depth, const uint32_t origin) {
  const size_t w = W > 0 ? static_cast<size_t>(W) : static_cast<size_t>(P + 1);
  const int last = W > 0 ? W - 1 : P;
  for (uint32_t p = rs; p < re; ++p) {
    // Query and reference advance together because a run contains no indel. The check that follows
    // skips aligned bases which the clip has cut away.
    const uint32_t qi = run.queryAt + (p - rs);
    if (qi < run.queryStart || qi >= run.queryEnd) continue;
    // seq is indexed by position in the whole read but quals by position in the clip, hence the
    // subtraction.
    const int q = run.quals[qi - run.queryStart];
    if (q <= minBaseQual) continue;
    const bool nonRef = run.seq[qi] != ref.at(p) || (run.firstEdge && p == rs && qi != run.queryStart) ||
                        (run.lastEdge && p + 1 == re && qi + 1 != run.queryEnd);
    double* row = rows + static_cast<size_t>(p - origin) * w;
    const double* t = table.row(q);
    if (nonRef)
      for (int m = 0; m <= last; ++m) row[m] += t[last - m];
    else
      for (int m = 0; m <= last; ++m) row[m] += t[m];
    // Depth counts a base only after it passes the quality limit, unlike pileupReads, which counts
    // the reference span of the read.
    ++depth[p - origin];
  }
}

}  // namespace

// Adds the clips' evidence over [spanStart, spanEnd) to lik_, depth_ and counts_ without clearing
// them, so successive sub-spans accumulate in one buffer. The caller must have prepared the
// buffers with k equal to the ploidy and with room up to spanEnd - refStart. Note the two origins:
// the parameter refStart indexes these buffers, the member refStart_ indexes refBases_.
void Zovidudiru::Engine::computeRefConfidence(uint32_t spanStart, uint32_t spanEnd, uint32_t refStart,
                                              uint32_t refEnd, const std::vector<ReadClip>& clips, int minBaseQual,
                                              int maxIndel) {
  const int P = param_.ploidy;
  const size_t w = static_cast<size_t>(P + 1);
  const BaseGenotypeTable& table = *table_;
  // Rows are indexed from refStart, not spanStart: the GVCF lead-in fills one
  // region's buffer in three sub-spans that share the region start as origin.
  assert(refStart <= spanStart && "refStart <= spanStart");
  const RefView refView{refBases_.data(), refStart_, refBases_.size()};
  for (const ReadClip& clip : clips) {
    Read* read = clip.read;
    const int col = sampleColumn(*read);
    // Clips shorter than 10 bases are left out, together with reads that fail the sample, mapping
    // quality or genotyping mask tests.
    if (col < 0 || clip.length() < 10 || read->mapq < param_.minMapQual || read->masked(param_.genotypingReadMask))
      continue;
    if (clip.refEnd <= spanStart || clip.refStart >= spanEnd) continue;
    double* rows = &lik_[static_cast<size_t>(col) * static_cast<size_t>(stride_) * w];
    const char* seq = read->getSeq();
    qualBuffer_.resize(static_cast<size_t>(clip.length()) + 1);
    const uint8_t* cq = ReadClip::getQuals(qualBuffer_.data(), clip);
    if (cq == nullptr) continue;
    const uint32_t from = std::max(spanStart, clip.refStart);
    const uint32_t to = std::min(clip.refEnd, spanEnd);
    if (from >= to) continue;
    // Handles one stretch free of indels, with qs the query position aligned to rs. It updates
    // counts_ with the indel-informative reads and then adds the base likelihoods.
    auto addBlock = [&](uint32_t rs, uint32_t re, uint32_t qs, bool firstEdge, bool lastEdge) {
      if (rs >= re) return;
      // Indel-informative positions.
      const int64_t refOff = static_cast<int64_t>(rs) - refStart_;
      if (refOff >= 0 && static_cast<size_t>(refOff) < refBases_.size()) {
        // The comparison runs from qs to the end of the clip, past the block itself, and uses the
        // read's own qualities; the likelihoods below use the clip's qualities in cq.
        indelMismatchQualSums(seq, read->getQual(), static_cast<int>(qs), clip.queryEnd, refBases_.data(),
                              static_cast<int>(refOff), static_cast<int>(std::min<int64_t>(refBases_.size(), static_cast<int64_t>(refEnd) - refStart_)),
                              maxIndel, static_cast<int>(re - rs), scratchInt_);
        const int32_t* sums = scratchInt_.data();
        int32_t* counts = counts_.data() + (rs - refStart);
        for (uint32_t i = 0; i < re - rs; ++i) counts[i] += sums[i] >= 0 ? 1 : 0;
      }
      const BaseRun run{seq, cq, static_cast<uint32_t>(clip.queryStart), static_cast<uint32_t>(clip.queryEnd), qs,
                        firstEdge, lastEdge};
      // Diploid calling takes the version with a compile-time row width of 3; other ploidies share
      // the general one, which computes its width from P.
      if (P == 2)
        addBaseLikelihoods<3>(run, rs, re, refView, minBaseQual, table, P, rows, depth_.data(), refStart);
      else
        addBaseLikelihoods<0>(run, rs, re, refView, minBaseQual, table, P, rows, depth_.data(), refStart);
    };
    // Soft-clipped bases of the clip placed on the reference next to the alignment.
    if (clip.refStart < read->pos && from < std::min(to, read->pos)) {
      const uint32_t re = std::min(to, read->pos);
      // The clipped start has no indels, so offsets carry over: with the clip at reference 995,
      // query 0 and from = 998, the block starts at query 3.
      const uint32_t qs = static_cast<uint32_t>(clip.queryStart) + (from - clip.refStart);
      addBlock(from, re, qs, false, false);
    }
    if (clip.refEnd > read->end && std::max(from, read->end) < to) {
      const uint32_t rs = std::max(from, read->end);
      // The clipped tail is counted back from the clip's end, which avoids having to know the
      // indels before it: queryEnd 100, refEnd 1105 and rs 1102 give query 97.
      const uint32_t qs = static_cast<uint32_t>(clip.queryEnd) - (clip.refEnd - rs);
      addBlock(rs, to, qs, false, false);
    }
    const uint32_t af = std::max(from, read->pos);
    const uint32_t at = std::min(to, read->end);
    if (af >= at) continue;
    CigarWalk walk;
    cigarWalkInit(*read, walk, af, at, kCigarKindMatch | kCigarKindDel);
    while (cigarWalkNext(*read, walk)) {
      if (walk.kind == kCigarKindDel) {
        // Deleted bases count as non-reference with quality 30, as in the activity pileup, and add
        // to the depth. They leave counts_ alone, having no read base to compare.
        if (minBaseQual >= 30) continue;
        const double* t = table.row(30);
        for (uint32_t p = walk.refStart; p < walk.refEnd; ++p) {
          double* row = rows + static_cast<size_t>(p - refStart) * w;
          for (int m = 0; m <= P; ++m) row[m] += t[P - m];
          ++depth_[p - refStart];
        }
        continue;
      }
      // Soft clips are not edges here, unlike in pileupReads: clipped bases that belong to the
      // clip were already scored as blocks of their own above.
      const uint32_t indel = kCigarKindIns | kCigarKindDel;
      addBlock(walk.refStart, walk.refEnd, walk.queryStart, (walk.prevKind & indel) != 0, (walk.nextKind & indel) != 0);
    }
  }
}
