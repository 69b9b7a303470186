// BGZF block compression on the thread pool, blocks written in order.
//
// Each compressed block is published in its ring slot (index mod n); whichever
// thread holds the block that is next in line writes it and every following
// block already waiting. Taking a slot is an atomic exchange, so only one
// thread at a time holds the next block and writes the inner handle; the
// fetch-and-add of nextToWrite hands the inner handle on to the next writer.
#include <libdeflate.h>

#include <cassert>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include "base/coop/thread_coop.h"
#include "readdata/bgzfhandle/bgzf_block.h"
#include "readdata/bgzfhandle/bgzf_handle.h"

using namespace bgzf_detail;

struct BGZFHandle::Block {
  std::future<void> done;
  // Made when the record is first used: a part writer of a small shard fills
  // a block or two of the pool's worth of records.
  std::unique_ptr<uint8_t[]> raw;
  std::unique_ptr<uint8_t[]> packed;
  int32_t length = 0;
  // Compressed size; -1 compression failed, -2 writing it failed.
  std::atomic<int32_t> result{0};
  std::atomic<bool> started{false};
  int64_t index = 0;
};

struct BGZFHandle::AsyncState {
  thread_coop* pool;
  IOHandle* inner;
  uint32_t n;
  int level;  // libdeflate's
  std::vector<std::unique_ptr<Block>> records;
  std::deque<Block*> active;  // submitted, oldest first
  std::vector<Block*> free;
  std::unique_ptr<std::atomic<Block*>[]> ready;
  std::atomic<int64_t> nextToWrite;

  AsyncState(thread_coop* p, IOHandle* in, uint32_t count, int compressionLevel, int64_t firstIndex)
      : pool(p), inner(in), n(count), level(libdeflateLevel(compressionLevel)), ready(new std::atomic<Block*>[count]), nextToWrite(firstIndex) {
    for (uint32_t i = 0; i < n; ++i) {
      ready[i].store(nullptr);
      records.emplace_back(new Block);
      free.push_back(records.back().get());
    }
  }

  // On a pool thread.
  void compress(Block* b) {
    b->started.store(true);
    libdeflate_compressor* compressor = threadCompressor(level);
    int size = compressor != nullptr ? compressBlock(compressor, b->raw.get(), b->length, b->packed.get()) : -1;
    if (size < 0) {
      b->result.store(-1);
      return;
    }
    b->result.store(size);
    ready[b->index % n].store(b);
    writeInOrder();
  }

  // Writes the next block and those after it that are waiting. Sequentially
  // consistent operations throughout: a publisher's store to its slot and its
  // load of nextToWrite must not both miss the writer's fetch-and-add and its
  // exchange of that slot, or the block would be left unwritten.
  void writeInOrder() {
    for (;;) {
      int64_t next = nextToWrite.load();
      uint32_t slot = static_cast<uint32_t>(next % n);
      Block* b = ready[slot].exchange(nullptr);
      if (b == nullptr) return;
      if (b->index != next) {
        // A later block: our view of nextToWrite was stale.
        assert(b->index > next && "b->bidx > bidx");
        assert(static_cast<uint32_t>(b->index % n) == slot && "b->bidx % size == slot");
        ready[slot].store(b);
        return;
      }
      int32_t size = b->result.load();
      if (inner->write(b->packed.get(), size) != size) {
        b->result.store(-2);
        return;
      }
      // Once nextToWrite moves on, the block may be retired and reused by
      // the writer's thread: b is not read after this line.
      int64_t old = nextToWrite.fetch_add(1);
      assert(old == next && "oidx == bidx");
      (void)old;
    }
  }
};


int BGZFHandle::retireOldest(bool* failedSeen) {
  AsyncState* st = async_;
  Block* b = st->active.front();
  st->active.pop_front();
  // Only the tasks queued before this block, and the block itself: the writer's
  // thread has records to make, and idle workers take the rest of the queue.
  while (!b->started.load() && st->pool->runOneTask()) {
  }
  b->done.wait();
  // The block may sit in its slot after a stale writer put it back, or be
  // in the hands of another thread that is writing it.
  while (b->result.load() >= 0 && st->nextToWrite.load() == b->index) {
    st->writeInOrder();
    if (st->nextToWrite.load() != b->index) break;
    st->pool->runOneTask();
    std::this_thread::yield();
  }
  noteRetired(b, failedSeen);
  return 0;
}

void BGZFHandle::noteRetired(Block* b, bool* failedSeen) {
  ++blocksRetired_;
  int32_t r = b->result.load();
  if (!*failedSeen) {
    if (r < 0) {
      if (r == -1)
        errorKinds_ |= kZlibError;
      else
        setIOError(inner_->error());
      *failedSeen = true;
    } else {
      if (callback_ != nullptr) callback_(user_, (b->index << 16) + b->length, (blockAddress_ << 16) + b->length);
      blockAddress_ += r;
    }
  }
  async_->free.push_back(b);
}

int BGZFHandle::flushAsync() {
  AsyncState* st = async_;
  if (st->free.empty()) {
    bool failedSeen = false;
    retireOldest(&failedSeen);
    if (failedSeen) return -1;
  }
  Block* b = st->free.back();
  if (!b->raw) {
    b->raw.reset(new uint8_t[BGZF_MAX_BLOCK_SIZE]);
    b->packed.reset(new uint8_t[BGZF_MAX_BLOCK_SIZE]);
  }
  st->free.pop_back();
  std::swap(block_, b->raw);
  b->length = blockOffset_;
  b->index = blockIndex_;
  b->result.store(0);
  b->started.store(false);
  b->done = st->pool->submit([st, b] { st->compress(b); });
  st->active.push_back(b);
  ++blockIndex_;
  blockOffset_ = 0;
  return 0;
}

int BGZFHandle::sync() {
  errorKinds_ &= ~kUsageError;
  bool failedSeen = failed();
  if (async_ == nullptr) return failedSeen ? -1 : 0;
  while (!async_->active.empty()) retireOldest(&failedSeen);
  assert(blocksRetired_ == blockIndex_ && "block_async == block_index");
  if (failedSeen) return -1;
  if (callback_ != nullptr)
    callback_(user_, (blockIndex_ << 16) + blockOffset_, (blockAddress_ << 16) + blockOffset_);
  return 0;
}

void BGZFHandle::destroyAsync() {
  assert(async_->active.empty() && "active.empty()");
  delete async_;
  async_ = nullptr;
  callback_ = nullptr;
  user_ = nullptr;
  memory_ = nullptr;
}

void BGZFHandle::resetNextToWrite() {
  if (async_ != nullptr) async_->nextToWrite.store(blockIndex_);
}

int BGZFHandle::setAsync(thread_coop* pool, BlockCallback callback, void* user, MemoryQuery memory) {
  if (!isWriter()) return 0;
  if (async_ != nullptr) {
    int r = sync();
    destroyAsync();
    if (r < 0) return -1;
  }
  if (pool == nullptr) return 1;
  int64_t n = pool->threadCount();
  assert(n >= 1 && "the pool needs a worker thread");
  if (memory != nullptr) {
    int64_t m = memory(user, 0) / BGZF_MAX_BLOCK_SIZE;
    if (n <= m && m <= 1024 * n) n = m;
  }
  async_ = new AsyncState(pool, inner_, static_cast<uint32_t>(n), level_, blockIndex_);
  callback_ = callback;
  user_ = user;
  memory_ = memory;
  return 1;
}
