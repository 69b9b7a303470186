/*
 * Finds the first partner of breakpoint records by probing a k-mer index of one record with the
 * records after it. Seeding marks where a junction seed starts and selects pointers to the
 * well-supported records; these are then cut into batches of similar pair counts, run on a pool or
 * on the calling thread. A batch borrows one word buffer, in which the reverse complement of its
 * current record is written and indexed. Batches share the result map, the progress count and the
 * free buffers, each behind its own mutex. Seeding has to come first, with the same k as the
 * index.
 */
#include "algo/sv/sv_stage_two.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>

#include "base/coop/thread_coop.h"
#include "base/system_info.h"

namespace sv {

int32_t stageTwoKmerSize(int32_t minMatchLen) {
  // The cap of 20 comes before the rounding, so k never exceeds 20 and k / 2 is exact: 13 gives
  // 16, 18 gives 20.
  const int32_t k = std::max(std::min(minMatchLen, 20), 0);
  return std::min((k + 3) / 4 * 4, 32);
}

StageTwoSelection seedStageTwo(SvRecordLists& lists, uint32_t minMatchLen, int32_t k, int32_t minReadSupport) {
  StageTwoSelection sel;
  const uint32_t h = static_cast<uint32_t>(k / 2);
  for (auto& [contig, records] : lists) {
    for (PointMtStruct& r : records) {
      const uint32_t a = r.anchorLen, c = r.clipLen;
      // The seed must lie inside the record on both sides of the junction. Only the clip is tested
      // against h: with k from stageTwoKmerSize h is at most 10, which the anchor minimum already
      // covers.
      if (a < 10 || c < 10 || a + c < minMatchLen || c < h) {
        r.seedOffset = -1;
        continue;
      }
      // With a clip of 30 and k = 20 the offset is 20, so the seed is bases 20 to 39 and the
      // junction sits in its middle.
      r.seedOffset = static_cast<int16_t>(c - h);
      if (int64_t{r.support} <= minReadSupport) continue;
      r.junctionSeed = packedKmer(r.packed, static_cast<size_t>(r.seedOffset), static_cast<uint32_t>(k));
      sel.bufferWords = std::max<uint64_t>(sel.bufferWords, packedWordCount(a + c));
      // The selection keeps addresses into lists, so those vectors must not reallocate while it is
      // in use.
      sel.records[contig].push_back(&r);
      ++sel.count;
    }
  }
  return sel;
}

namespace {

std::array<uint16_t, 65536> makeReverseComplementChunks() {
  std::array<uint16_t, 65536> t{};
  for (uint32_t v = 0; v < t.size(); ++v) {
    uint32_t rc = 0;
    // Base j moves to place 7 - j and its code x becomes 3 - x, so v = 0 gives 0xFFFF.
    for (uint32_t j = 0; j < 8; ++j) rc |= (3 - ((v >> (2 * j)) & 3)) << (2 * (7 - j));
    t[v] = static_cast<uint16_t>(rc);
  }
  return t;
}

// The reverse complement of the 32 bases of a word.
inline uint64_t reverseComplementWord(uint64_t w, const std::array<uint16_t, 65536>& table) {
  return uint64_t{table[w & 0xFFFF]} << 48 | uint64_t{table[(w >> 16) & 0xFFFF]} << 32 |
         uint64_t{table[(w >> 32) & 0xFFFF]} << 16 | uint64_t{table[w >> 48]};
}

}  // namespace

const std::array<uint16_t, 65536>& reverseComplementChunks() {
  static const std::array<uint16_t, 65536> table = makeReverseComplementChunks();
  return table;
}

uint32_t writeReverseComplement(const PointMtStruct& record, uint64_t* words) {
  const uint32_t len = totalLength(record);
  const uint32_t w = packedWordCount(len);
  const std::array<uint16_t, 65536>& table = reverseComplementChunks();
  // Reversing the word order as well turns the unused places at the end of the last word into
  // padding at the front: 40 bases in two words leave 24 such places before the first base.
  for (uint32_t i = 0; i < w; ++i) words[w - 1 - i] = reverseComplementWord(record.packed[i], table);
  return len;
}

std::pair<KmerIndex, uint32_t> buildKmerIndex(const PointMtStruct& record, int32_t k, uint64_t* words) {
  const uint32_t len = writeReverseComplement(record, words);
  KmerIndex index;
  if (k < 0 || len < static_cast<uint32_t>(k)) return {std::move(index), len};
  const uint32_t uk = static_cast<uint32_t>(k);
  const size_t pad = reversePad(len);
  index.max_load_factor(1.0f);
  // One slot for each start position, so the table need not rehash while it fills.
  index.reserve(len - uk + 1);
  // Going down from the last start, each k-mer is the one after it moved one
  // base: the new first base enters at the bottom.
  const uint64_t mask = uk >= BASE_PER_DATA ? ~uint64_t{0} : (uint64_t{1} << (2 * uk)) - 1;
  uint64_t code = packedKmer(words, pad + len - uk, uk);
  for (uint32_t n = len - uk;; --n) {
    index[code].push_back(n);
    // Tested before the decrement, because n is unsigned and would wrap below 0.
    if (n == 0) break;
    // The shift moves the old last base past bit 2k, where the mask drops it; for k = 4 the mask
    // is 0xFF.
    code = ((code << 2) | packedCode(words, pad + n - 1)) & mask;
  }
  return {std::move(index), len};
}

std::vector<uint64_t> StageWordBuffers::take() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!free_.empty()) {
      std::vector<uint64_t> b = std::move(free_.back());
      free_.pop_back();
      return b;
    }
  }
  // Allocated after the lock is released, so a slow allocation does not hold up other tasks.
  return std::vector<uint64_t>(initialWords_);
}

void StageWordBuffers::give(std::vector<uint64_t> buffer) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    free_.push_back(std::move(buffer));
  } catch (...) {
    // Without room to keep it, the buffer is freed; the next task makes one.
  }
}

namespace {

// Shared by every second stage of the process.
std::mutex resultMutex;
std::mutex progressMutex;
std::atomic<StageTwoRecordHook> recordHook{nullptr};

// A buffer of the stage for the length of one task.
class BufferLease {
 public:
  explicit BufferLease(StageWordBuffers& owner) : owner_(owner), words_(owner.take()) {}
  // Runs on exceptions too, so a failing task still returns its buffer.
  ~BufferLease() { owner_.give(std::move(words_)); }
  BufferLease(const BufferLease&) = delete;
  BufferLease& operator=(const BufferLease&) = delete;
  uint64_t* words(uint32_t needed) {
    // May move the storage: a pointer from an earlier call is invalid after this one.
    if (words_.size() < needed) words_.resize(needed);
    return words_.data();
  }

 private:
  StageWordBuffers& owner_;
  std::vector<uint64_t> words_;
};

void addProgress(const SvStageTwoArgs& args, uint64_t count) {
  std::lock_guard<std::mutex> lock(progressMutex);
  const uint64_t o = *args.progress;
  const uint64_t p = o + count;
  *args.progress = p;
  const uint64_t t = args.totalPairs;
  const int32_t a = t == 0 ? 100 : static_cast<int32_t>(100 * p / t);
  const int32_t b = t == 0 ? 20 : static_cast<int32_t>(100 * o / t / 5);
  // Prints only when the count enters a new 5% step: going from 40 to 60 of 1000 pairs gives a = 6
  // and b = 0, so 1 > 0 prints. It also means a is at least 5 below, where it divides, and that a
  // total of 0 (20 against 20) prints nothing.
  if (a / 5 <= b) return;
  const double elapsed = wallClockSeconds() - args.startTime;
  fprintf(stderr,
          "TNsv 2nd stage: progress %d%%, elapsed %.1fs, est remaining %.1fs, cur mem %lldMB, peak mem %lldMB\n", a,
          elapsed, (100 - a) * elapsed / a, static_cast<long long>(residentMemory() >> 20),
          static_cast<long long>(peakMemory() >> 20));
}

// The task's own part of the worker, with its buffer.
void pairRecord(const SvStageTwoArgs& args, StageTwoRecords::const_iterator contigEntry, uint32_t index,
                BufferLease& buffer) {
  const std::vector<PointMtStruct*>& own = contigEntry->second;
  PointMtStruct* s = own[index];
  if (!isActive(*s, *args.groups) || int64_t{s->support} <= args.minReadSupport) return;
  const auto number = args.contigIndex->find(contigEntry->first);
  if (number == args.contigIndex->end()) return;
  const int32_t contigS = number->second;
  uint64_t* words = buffer.words(packedWordCount(totalLength(*s)));
  const auto [kmers, len] = buildKmerIndex(*s, args.kmerSize, words);
  if (len < args.minMatchLen) return;
  const uint32_t seedFloor = std::max<uint32_t>(args.minMatchLen, s->clipLen);
  const bool sIsLeft = s->side == 'L';

  std::unique_ptr<BNDIndex> found;
  uint64_t count = 0;
  auto entry = contigEntry;
  size_t next = size_t{index} + 1;
  // The first list starts just after the record itself and later lists at 0, so no pair is tried
  // from both ends.
  for (; entry != args.records->end(); ++entry, next = 0) {
    int32_t contigT = contigS;
    if (entry != contigEntry) {
      const auto n = args.contigIndex->find(entry->first);
      if (n == args.contigIndex->end()) continue;
      contigT = n->second;
    }
    const std::vector<PointMtStruct*>& list = entry->second;
    for (; next < list.size(); ++next) {
      ++count;
      found = testSeedPair(kmers, s, words, static_cast<int32_t>(len), list[next], contigS, contigT, sIsLeft,
                           args.minSvSize, args.maxDistance, seedFloor, args.seedSlack, args.kmerSize, s->anchorLen,
                           args.matchFloor);
      // Leaving by break keeps next and entry on the partner, which the count below relies on.
      if (found) break;
    }
    if (found) break;
  }
  if (found) {
    // The candidates after the first partner are passed over too.
    count += entry->second.size() - next - 1;
    for (++entry; entry != args.records->end(); ++entry) count += entry->second.size();
    // Indexing the map may insert, so the lookup needs the lock as well. It is released before
    // addProgress takes the other mutex.
    std::lock_guard<std::mutex> lock(resultMutex);
    BndPairList& list = (*args.results)[contigEntry->first][index];
    list.clear();
    list.push_back(std::move(found));
  }
  if (count != 0) addProgress(args, count);
}

// Records [first, last) of one contig's list.
void runBatch(const SvStageTwoArgs& args, StageTwoRecords::const_iterator contigEntry, uint32_t first, uint32_t last) {
  BufferLease buffer(*args.buffers);
  for (uint32_t i = first; i < last; ++i) {
    if (const StageTwoRecordHook hook = recordHook.load()) hook(contigEntry->first, i);
    pairRecord(args, contigEntry, i, buffer);
  }
}

}  // namespace

void SvStageTwoWorker(const SvStageTwoArgs& args, StageTwoRecords::const_iterator contigEntry, uint32_t index) {
  runBatch(args, contigEntry, index, index + 1);
}

void setStageTwoRecordHook(StageTwoRecordHook hook) { recordHook.store(hook); }

void runStageTwoTasks(thread_coop* pool, const SvStageTwoArgs& args) {
  *args.progress = 0;
  uint64_t n = 0;
  for (const auto& [contig, list] : *args.records) n += list.size();
  // Record f of the n in selection order meets n - 1 - f candidates at most;
  // tasks take consecutive records up to a share of the pairs, so that the
  // pool gets many more tasks than threads and the first ones are not the
  // long ones alone.
  // A pool without workers would never run the tasks.
  if (pool != nullptr && pool->threadCount() == 0) pool = nullptr;
  const int threads = pool != nullptr ? pool->threadCount() : 1;
  // For 10000 records and 4 threads this is 49995000 / 128 = 390585 pairs; the floor of 16384
  // keeps small selections from being split into tiny tasks.
  const uint64_t share = std::max<uint64_t>(n * (n > 0 ? n - 1 : 0) / 2 / (32 * uint64_t(threads)), 1 << 14);
  std::vector<std::future<void>> futures;
  uint64_t f = 0;
  for (auto entry = args.records->begin(); entry != args.records->end(); ++entry) {
    const uint32_t size = static_cast<uint32_t>(entry->second.size());
    for (uint32_t first = 0; first < size;) {
      uint32_t last = first;
      // In that example the first task takes 40 records if its contig has them, as 39 come to only
      // 389220 pairs. f runs on across contigs, but a task stays within one list.
      for (uint64_t cost = 0; last < size && (last == first || cost < share); ++last, ++f) cost += n - 1 - f;
      if (pool == nullptr) {
        runBatch(args, entry, first, last);
      } else {
        // The positions are copied because the loop changes them; args is only referenced and must
        // outlive the task.
        futures.push_back(pool->submit([&args, entry, first, last] { runBatch(args, entry, first, last); }));
      }
      first = last;
    }
  }
  // Waits without get, which would throw at the first failure and return while other tasks still
  // use args.
  for (std::future<void>& t : futures) {
    pool->runTasks(0);
    t.wait();
  }
  for (std::future<void>& t : futures) t.get();
}

}  // namespace sv
