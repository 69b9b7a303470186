/*
 * Turns a byte stream into independently compressed blocks and back, over an inner handle that
 * does the actual I/O. A reader loads one block at a time into block_ and copies from it. A writer
 * fills block_ and flushes it when full, compressing it here or handing it to the pool. The
 * position is the pair blockAddress_ and blockOffset_, and nextAddress_ is where a reader's next
 * block starts. Writers must flush and sync before anything writes to the inner handle directly.
 * Failures gather in errorKinds_, and all but usage errors stop later reads and writes.
 */
#include "readdata/bgzfhandle/bgzf_handle.h"

#include <libdeflate.h>

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "readdata/bgzfhandle/bgzf_block.h"
#include "readdata/crc32.h"

const uint8_t BGZFHandle::kEOFBlock[28] = {31, 139, 8, 4, 0, 0, 0, 0, 0, 255, 6, 0, 66, 67,
                                           2,  0,   27, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

// Copies made by dup add their counters to one shared Stats when destroyed, possibly on different
// threads.
std::mutex statsMutex;

// The environment is looked up once per process, so a later change of the variable has no effect.
bool dumpStats() {
  static const bool on = getenv("BGZF_DUMPSTAT") != nullptr;
  return on;
}

}  // namespace

namespace bgzf_detail {

const uint8_t kBlockHeader[18] = {31, 139, 8, 4, 0, 0, 0, 0, 0, 255, 6, 0, 66, 67, 2, 0, 0, 0};

// The contents last only until the next use on the same thread: loading a block and compressing
// one synchronously both overwrite them. A raw-copy loop must therefore not load or flush between
// reading a block into it and writing that block out.
uint8_t* threadScratch() {
  thread_local std::unique_ptr<uint8_t[]> scratch;
  if (!scratch) scratch.reset(new uint8_t[BGZF_MAX_BLOCK_SIZE]);
  return scratch.get();
}

int libdeflateLevel(int level) { return level < 0 ? 6 : level; }

// A compressor per thread and level, kept across blocks and files: a fresh
// one per block record or per shard writer cost an allocation of its
// match-finder tables (a fresh mapping each time) and kept them cold in cache.
// A compressor keeps nothing from one block to the next, so which one
// compresses a block does not change its bytes.
libdeflate_compressor* threadCompressor(int level) {
  // One slot for each libdeflate level, 0 to 12. The destructor frees them when the thread ends.
  struct Cache {
    libdeflate_compressor* compressors[13] = {};
    ~Cache() {
      for (libdeflate_compressor* c : compressors)
        if (c != nullptr) libdeflate_free_compressor(c);
    }
  };
  static thread_local Cache cache;
  if (level < 0 || level > 12) return nullptr;
  // A reference, so a new compressor lands in the cache. After a failed allocation the slot stays
  // null and the next call tries again.
  libdeflate_compressor*& c = cache.compressors[level];
  if (c == nullptr) c = libdeflate_alloc_compressor(level);
  return c;
}

int compressBlock(libdeflate_compressor* c, const uint8_t* in, int length, uint8_t* out) {
  memcpy(out, kBlockHeader, sizeof kBlockHeader);
  uint32_t crc = fastCrc32(0, in, length);
  // Of the 65536 bytes, 18 go to the header and 8 to the trailer, which leaves 65510 for the data.
  // libdeflate returns 0 when the result does not fit.
  size_t packed = libdeflate_deflate_compress(c, in, length, out + 18, BGZF_MAX_BLOCK_SIZE - 8 - 18);
  if (packed == 0) return -1;
  uint8_t* tail = out + 18 + packed;
  put32(tail, crc);
  put32(tail + 4, static_cast<uint32_t>(length));
  int blockSize = static_cast<int>(packed) + 26;
  // The size field holds the block size less one, so that 65536 still fits in 16 bits. With 100
  // packed bytes the block is 126 long and 125 is stored.
  put16(out + 16, static_cast<uint16_t>(blockSize - 1));
  return blockSize;
}

// Whether the first n bytes agree with the fixed bytes of a block header.
bool headerPrefixPlausible(const uint8_t* h, int64_t n) {
  // Bytes 4 to 9 and the size in 16 and 17 are left out because they may differ between valid
  // blocks. Byte 3 is tested apart, since only one of its bits matters.
  static const int fixed[] = {0, 1, 2, 10, 11, 12, 13, 14, 15};
  for (int i : fixed)
    if (i < n && h[i] != kBlockHeader[i]) return false;
  return n < 4 || (h[3] & 4);
}

bool headerValid(const uint8_t* h) {
  return h[0] == 31 && h[1] == 139 && h[2] == 8 && (h[3] & 4) && get16(h + 10) == 6 && h[12] == 'B' &&
         h[13] == 'C' && get16(h + 14) == 2;
}

}  // namespace bgzf_detail

using namespace bgzf_detail;

int parseCompressLevel(const char* mode) {
  if (mode == nullptr) return -1;
  if (strchr(mode, 'u') != nullptr) return 0;
  for (const char* p = mode; *p; ++p) {
    if (isdigit(static_cast<unsigned char>(*p))) {
      // The loop stops once level reaches 100000, so a long run of digits ends at 999999 at most
      // and cannot overflow. The constructor turns anything above 9 into the default.
      int level = 0;
      while (isdigit(static_cast<unsigned char>(*p)) && level < 100000) level = level * 10 + (*p++ - '0');
      return level;
    }
  }
  return -1;
}

BGZFHandle::BGZFHandle(IOHandle* inner, int level)
    : IOHandle(inner != nullptr && inner->isWriter()), inner_(inner), level_(level < 0 || level > 9 ? -1 : level),
      block_(new uint8_t[BGZF_MAX_BLOCK_SIZE]) {
  bool ready;
  if (isWriter()) {
    // Fetching the compressor here makes a failed allocation show at construction. Pool threads
    // still get their own on first use.
    libdeflate_compressor* c = threadCompressor(libdeflateLevel(level_));
    // Every block of 65280 bytes must compress into one block.
    assert(c == nullptr || libdeflate_deflate_compress_bound(c, BGZF_BLOCK_SIZE) < BGZF_MAX_BLOCK_SIZE - 26);
    ready = c != nullptr;
  } else {
    decompressor_ = libdeflate_alloc_decompressor();
    ready = decompressor_ != nullptr;
  }
  if (!ready) {
    // The object exists but is marked failed, so read, write and flush return -1 from the start.
    errorKinds_ |= kZlibError;
    return;
  }
  if (inner_ != nullptr) (void)inner_->setBufferSize(BGZF_MAX_BLOCK_SIZE);
}

// The result of close is dropped here; a caller that must know whether the data was written has to
// call close first.
BGZFHandle::~BGZFHandle() {
  (void)close();
  // The pointer leads into the handle first duplicated, which must therefore outlive its copies.
  if (parentStats_ != nullptr) {
    std::lock_guard<std::mutex> lock(statsMutex);
    parentStats_->seeks += stats_.seeks;
    parentStats_->blocksRead += stats_.blocksRead;
    parentStats_->cached += stats_.cached;
    parentStats_->hits += stats_.hits;
  } else if (dumpStats() && stats_.seeks > 0) {
    std::lock_guard<std::mutex> lock(statsMutex);
    fprintf(stderr, "bgzf: %lu/%lu seeks/reads %lu/%lu caches/hits %ld\n", static_cast<unsigned long>(stats_.seeks),
            static_cast<unsigned long>(stats_.blocksRead), static_cast<unsigned long>(stats_.cached),
            static_cast<unsigned long>(stats_.hits), static_cast<long>(size()));
  }
  if (decompressor_ != nullptr) libdeflate_free_decompressor(decompressor_);
  delete inner_;
}

IOHandle* BGZFHandle::dup() {
  if (isWriter() || inner_ == nullptr) {
    errorKinds_ |= kUsageError;
    return nullptr;
  }
  IOHandle* innerCopy = inner_->dup();
  if (innerCopy == nullptr) {
    setIOError(inner_->error());
    return nullptr;
  }
  // The copy takes over the level and the cache setting, but its own block state starts at virtual
  // offset 0 with nothing loaded.
  auto* copy = new BGZFHandle(innerCopy, level_);
  if (cache_) copy->setCache(true);
  copy->parentStats_ = parentStats_ != nullptr ? parentStats_ : &stats_;
  return copy;
}

IOHandle* BGZFHandle::open(const char* path, const char* mode) {
  if (inner_ == nullptr) return nullptr;
  IOHandle* fresh = inner_->open(path, mode);
  if (fresh == nullptr) return nullptr;
  // A level in the mode wins over this handle's: "w5" gives 5 and "wu" gives 0, while a plain "w"
  // inherits level_.
  bool explicitLevel = strchr(mode, 'u') != nullptr || strpbrk(mode, "0123456789") != nullptr;
  return new BGZFHandle(fresh, explicitLevel ? parseCompressLevel(mode) : level_);
}

int BGZFHandle::close() {
  if (closed_) return failed() ? -1 : 0;
  // Set before the work, so a second call, such as the destructor's, only reports the state and
  // writes no second end marker.
  closed_ = true;
  if (inner_ == nullptr) return 0;
  int result = 0;
  if (isWriter()) {
    // The order matters: pending bytes are submitted, then blocks in flight are drained and the
    // pool detached, and only then can the end marker go last.
    if (flush() < 0) result = -1;
    if (async_ != nullptr && setAsync(nullptr, nullptr, nullptr, nullptr) < 0) result = -1;
    // A file that failed along the way must not end like a complete one.
    if (!failed()) {
      if (inner_->write(kEOFBlock, sizeof kEOFBlock) != sizeof kEOFBlock || inner_->flush() < 0) {
        setIOError(inner_->error());
        result = -1;
      } else {
        blockAddress_ += sizeof kEOFBlock;
        ++blockIndex_;
        ++blocksRetired_;
      }
    } else {
      result = -1;
    }
  } else {
    errorKinds_ &= ~kUsageError;
    if (failed()) result = -1;
  }
  // The inner handle is closed even after a failure, but its error is recorded only when there was
  // none before.
  if (inner_->close() < 0 && result == 0) {
    setIOError(inner_->error());
    result = -1;
  }
  return result;
}

int BGZFHandle::setBufferSize(int64_t size) {
  if (isWriter() && flush() < 0) return -1;
  return inner_ != nullptr ? inner_->setBufferSize(size) : 0;
}

// ---- Reading ----

// Reads one whole block into scratch: 1, 0 at end of file, -1 on failure.
int BGZFHandle::readHeaderAndBlock(uint8_t* scratch, int* blockSize) {
  int64_t got = inner_->read(scratch, 18);
  if (got == 0) return 0;
  if (got < 0) {
    setIOError(inner_->error());
    return -1;
  }
  if (got < 18) {
    // A cut inside a header is a truncation unless the bytes are plainly not BGZF.
    if (headerPrefixPlausible(scratch, got))
      setIOError(0);
    else
      errorKinds_ |= kHeaderError;
    return -1;
  }
  // Undoes the less-one of the size field. Anything below 26 could not hold header and trailer,
  // and would make the lengths computed from it wrong.
  int size = get16(scratch + 16) + 1;
  if (!headerValid(scratch) || size < 26) {
    errorKinds_ |= kHeaderError;
    return -1;
  }
  got = inner_->read(scratch + 18, size - 18);
  if (got != size - 18) {
    // Code 0 stands for a file that ended inside the block, which errorString reports as
    // truncated.
    setIOError(got < 0 ? inner_->error() : 0);
    return -1;
  }
  *blockSize = size;
  return 1;
}

// Keeps the loaded block if the cache is empty or holds one from earlier in the file, so the cache
// tends towards the furthest block reached. The buffers are swapped, not copied, and block_ is
// left without valid data.
void BGZFHandle::moveToCacheIfBehind() {
  if (!cache_ || blockLength_ == 0) return;
  if (cacheLength_ != 0 && cacheAddress_ >= blockAddress_) return;
  std::swap(block_, cache_);
  cacheLength_ = blockLength_;
  cacheAddress_ = blockAddress_;
  cacheNext_ = nextAddress_;
  blockLength_ = 0;
  ++stats_.cached;
}

// Loads the block at nextAddress_, from the cache if it is there. It returns 0 at end of file too,
// so callers must look at blockLength_, which is then 0.
int BGZFHandle::loadBlock() {
  for (;;) {
    // With no block loaded, blockOffset_ is a position left by seek for the block about to be
    // read, and resetting it would lose that.
    if (blockLength_ > 0) blockOffset_ = 0;
    if (cache_) {
      if (cacheAddress_ == nextAddress_ && cacheLength_ > 0) {
        std::swap(block_, cache_);
        std::swap(blockLength_, cacheLength_);
        std::swap(blockAddress_, cacheAddress_);
        std::swap(nextAddress_, cacheNext_);
        ++stats_.hits;
        // A cached block was not read from the inner handle just now, so the handle has to be
        // moved to the block that follows it.
        if (inner_->seek(nextAddress_, 0) < 0) {
          setIOError(inner_->error());
          return -1;
        }
        return 0;
      }
      moveToCacheIfBehind();
    }
    blockLength_ = 0;
    blockAddress_ = nextAddress_;
    uint8_t* scratch = threadScratch();
    int size = 0;
    int r = readHeaderAndBlock(scratch, &size);
    if (r <= 0) return r;
    ++stats_.blocksRead;
    nextAddress_ += size;
    uint32_t crc = get32(scratch + size - 8);
    uint32_t length = get32(scratch + size - 4);
    // The length comes from the file and must be checked before it is used as the output size, as
    // block_ holds 65536 bytes.
    if (length > BGZF_MAX_BLOCK_SIZE) {
      errorKinds_ |= kHeaderError;
      return -1;
    }
    size_t produced = 0;
    if (libdeflate_deflate_decompress(decompressor_, scratch + 18, size - 26, block_.get(), length, &produced) !=
            LIBDEFLATE_SUCCESS ||
        produced != length || fastCrc32(0, block_.get(), length) != crc) {
      errorKinds_ |= kZlibError;
      return -1;
    }
    blockLength_ = static_cast<int32_t>(length);
    // Empty blocks (end-of-file markers of concatenated files) hold no data.
    if (blockLength_ > 0) return 0;
  }
}

// Moves a fully read position to the start of the next block. After a 500-byte block at address
// 1000, a tell gives address 1500 with offset 0. A full 65536-byte block needs this, since its end
// offset does not fit in the low 16 bits.
void BGZFHandle::consumeIfExhausted() {
  if (blockLength_ == 0 || blockOffset_ < blockLength_) return;
  moveToCacheIfBehind();
  blockAddress_ = nextAddress_;
  blockLength_ = 0;
  blockOffset_ = 0;
}

// Shared by both reads; a negative delim means no delimiter. A failure returns -1 even when some
// bytes were already copied, and a short count means end of file or a delimiter found.
int64_t BGZFHandle::readImpl(void* dst, int64_t count, int delim) {
  assert(!isWriter() && "rw_mode == 0");
  errorKinds_ &= ~kUsageError;
  if (failed() || inner_ == nullptr) return -1;
  if (count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(dst);
  int64_t done = 0;
  while (done < count) {
    if (blockOffset_ >= blockLength_) {
      consumeIfExhausted();
      if (loadBlock() < 0) return -1;
      if (blockLength_ == 0) {
        // A seek into a block the file does not hold is a cut file, not its end.
        if (blockOffset_ > 0) {
          setIOError(0);
          return -1;
        }
        break;
      }
      if (blockOffset_ >= blockLength_) continue;  // a seek past this block's data
    }
    int64_t n = blockLength_ - blockOffset_;
    if (n > count - done) n = count - done;
    const uint8_t* from = block_.get() + blockOffset_;
    bool found = false;
    if (delim >= 0) {
      if (auto* hit = static_cast<const uint8_t*>(memchr(from, delim, n))) {
        // The delimiter itself is copied and counted.
        n = hit - from + 1;
        found = true;
      }
    }
    memcpy(out + done, from, n);
    blockOffset_ += static_cast<int32_t>(n);
    done += n;
    if (found) break;
  }
  consumeIfExhausted();
  return done;
}

int64_t BGZFHandle::read(void* dst, int64_t count) { return readImpl(dst, count, -1); }

int64_t BGZFHandle::read_until(void* dst, int64_t count, int delim) {
  // The cast keeps bytes of 128 and above from turning negative, which readImpl would take as no
  // delimiter.
  return readImpl(dst, count, static_cast<unsigned char>(delim));
}

int64_t BGZFHandle::seek(int64_t offset, int whence) {
  if (offset == 0 && whence == 1) {
    // A writer's tell is where the pending data will land, once the blocks
    // before it are written.
    if (isWriter() && sync() < 0) return -1;
    // With blockAddress_ 1000 and blockOffset_ 50 the result is 1000 * 65536 + 50 = 65536050.
    return (blockAddress_ << 16) | blockOffset_;
  }
  if (whence != 0 || isWriter() || offset < 0 || inner_ == nullptr) {
    errorKinds_ |= kUsageError;
    return -1;
  }
  int64_t address = offset >> 16;
  int32_t within = static_cast<int32_t>(offset & 0xffff);
  // The block is already loaded and the inner handle stands after it, so only the offset changes.
  // It is not checked against the block's length here; readImpl moves on to the next block if it
  // lies past the data.
  if (blockLength_ > 0 && address == blockAddress_) {
    blockOffset_ = within;
    return offset;
  }
  if (cache_ && cacheLength_ > 0 && cacheAddress_ == address) {
    std::swap(block_, cache_);
    std::swap(blockLength_, cacheLength_);
    std::swap(blockAddress_, cacheAddress_);
    std::swap(nextAddress_, cacheNext_);
    ++stats_.hits;
  } else {
    moveToCacheIfBehind();
    blockAddress_ = address;
    nextAddress_ = address;
    blockLength_ = 0;
  }
  // Nothing is decompressed yet: the offset waits for the block that the next read loads.
  blockOffset_ = within;
  ++stats_.seeks;
  if (inner_->seek(nextAddress_, 0) < 0) {
    // Past the end of the file: the file was cut before what points here.
    const int64_t fileSize = inner_->size();
    setIOError(fileSize >= 0 && nextAddress_ > fileSize ? 0 : inner_->error());
    return -1;
  }
  return offset;
}

void BGZFHandle::setCache(bool on) {
  if (isWriter()) return;
  if (on && !cache_) {
    cache_.reset(new uint8_t[BGZF_MAX_BLOCK_SIZE]);
    cacheLength_ = 0;
    // No block has address -1, so an empty cache cannot match.
    cacheAddress_ = cacheNext_ = -1;
  } else if (!on) {
    cache_.reset();
    cacheLength_ = 0;
  }
}

bool BGZFHandle::hasEOFMarker() {
  if (inner_ == nullptr) return false;
  // Works on the inner handle alone and puts it back afterwards, because loadBlock relies on it
  // standing at nextAddress_.
  int64_t here = inner_->seek(0, 1);
  int64_t size = inner_->size();
  if (here < 0 || size < static_cast<int64_t>(sizeof kEOFBlock)) return false;
  uint8_t tail[sizeof kEOFBlock];
  bool ok = inner_->seek(size - sizeof tail, 0) >= 0 && inner_->read(tail, sizeof tail) == sizeof tail;
  if (inner_->seek(here, 0) < 0) setIOError(inner_->error());
  return ok && memcmp(tail, kEOFBlock, sizeof tail) == 0;
}

// ---- Writing ----

int64_t BGZFHandle::write(const void* src, int64_t count) {
  if (!isWriter()) {
    errorKinds_ |= kUsageError;
    return -1;
  }
  errorKinds_ &= ~kUsageError;
  if (failed() || inner_ == nullptr) return -1;
  auto* in = static_cast<const uint8_t*>(src);
  int64_t done = 0;
  while (done < count) {
    int64_t n = BGZF_BLOCK_SIZE - blockOffset_;
    if (n > count - done) n = count - done;
    memcpy(block_.get() + blockOffset_, in + done, n);
    blockOffset_ += static_cast<int32_t>(n);
    done += n;
    // A full block is flushed at once, so the next pass always finds room in block_.
    if (blockOffset_ == BGZF_BLOCK_SIZE && flush() < 0) return -1;
  }
  checksumWritten(src, count);
  return count;
}

bool BGZFHandle::startWriteChecksum() {
  if (!isWriter()) return false;
  checksumOn_ = true;
  writeCrc_ = 0;
  writeLength_ = 0;
  return true;
}

int BGZFHandle::flush() {
  if (!isWriter()) {
    errorKinds_ |= kUsageError;
    return -1;
  }
  errorKinds_ &= ~kUsageError;
  if (failed() || inner_ == nullptr) return -1;
  // Repeated flushes add no empty blocks. With a pool, success below means the block was
  // submitted, not that it was written; sync waits for that.
  if (blockOffset_ == 0) return 0;
  return async_ != nullptr ? flushAsync() : flushSync();
}

int BGZFHandle::flushSync() {
  uint8_t* scratch = threadScratch();
  libdeflate_compressor* c = threadCompressor(libdeflateLevel(level_));
  int size = c != nullptr ? compressBlock(c, block_.get(), blockOffset_, scratch) : -1;
  if (size < 0) {
    errorKinds_ |= kZlibError;
    return -1;
  }
  if (inner_->write(scratch, size) != size) {
    setIOError(inner_->error());
    return -1;
  }
  // The index and the retired count move together, because sync asserts that they are equal once
  // nothing is in flight.
  blockAddress_ += size;
  ++blockIndex_;
  ++blocksRetired_;
  blockOffset_ = 0;
  return 0;
}

int BGZFHandle::ensureSpace(int64_t n) {
  if (blockOffset_ + n > BGZF_BLOCK_SIZE) return flush();
  return 0;
}

// Uses the block's index instead of its file address, which is unknown while earlier blocks are
// still being compressed. Block 3 with 200 bytes pending gives 3 * 65536 + 200 = 196808.
int64_t BGZFHandle::virtualOffset() { return (blockIndex_ << 16) + blockOffset_; }

int64_t BGZFHandle::size() { return inner_ != nullptr ? inner_->size() : -1; }

int64_t BGZFHandle::mtime() { return inner_ != nullptr ? inner_->mtime() : -1; }

int BGZFHandle::error() { return errorKinds_; }

const char* BGZFHandle::errorString() {
  // Several bits can be set at once; the I/O error is reported first and a usage error last.
  if (errorKinds_ & kIOError) {
    if (error_ == 0) return "truncated file";
    return inner_ != nullptr ? inner_->errorString() : strerror(error_);
  }
  if (errorKinds_ & kHeaderError) return "corrupted or invalid header";
  if (errorKinds_ & kZlibError) return "zlib error";
  if (errorKinds_ & kUsageError) return "usage error";
  return inner_ != nullptr ? inner_->errorString() : strerror(error_);
}

// ---- Appending other BGZF files ----

int BGZFHandle::copyFrom(IOHandle* srcHandle, int64_t start, int64_t end, OffsetMap* offsets) {
  auto* src = dynamic_cast<BGZFHandle*>(srcHandle);
  if (src == nullptr || src->isWriter() || !isWriter()) {
    setError(EINVAL);
    return -1;
  }
  if (start >= end) return 0;
  if (src->seek(start, 0) != start) return -2;
  const int64_t endAddress = end >> 16;
  const int32_t endWithin = static_cast<int32_t>(end & 0xffff);

  // The range starts inside a block, which cannot be copied raw, so the rest of that block is
  // recompressed through write.
  if ((start & 0xffff) != 0) {
    if (src->blockLength_ == 0 && (src->loadBlock() < 0 || src->blockLength_ == 0)) return -2;
    bool endsHere = endAddress == src->blockAddress_;
    int32_t stop = endsHere ? endWithin : src->blockLength_;
    if (stop > src->blockLength_ || stop < src->blockOffset_) return -2;
    int32_t count = stop - src->blockOffset_;
    // Flushing first keeps these bytes together in one of our blocks, so the single offsets entry
    // holds for all of them.
    if (blockOffset_ + count > BGZF_BLOCK_SIZE && flush() < 0) return -3;
    // blockAddress_ is final only once every earlier block has been written, and the offsets entry
    // below depends on it.
    if (sync() < 0) return -3;
    if (offsets != nullptr) offsets->emplace(start, (blockAddress_ << 16) | blockOffset_);
    if (write(src->block_.get() + src->blockOffset_, count) < 0) return -3;
    if (endsHere) {
      src->blockOffset_ += count;
      return 0;
    }
    src->blockOffset_ = src->blockLength_;
    // Moves the source to its next block, whose start becomes the new start for the raw copy.
    src->consumeIfExhausted();
    start = src->blockAddress_ << 16;
  }

  // Pending bytes must reach the file before the raw blocks, or the data would be out of order.
  if (flush() < 0 || sync() < 0) return -3;
  if (offsets != nullptr) offsets->emplace(start, blockAddress_ << 16);
  // If the source block was already loaded, its inner handle stands past it and has to go back to
  // copy it whole.
  if (src->inner_->seek(src->blockAddress_, 0) < 0) {
    src->setIOError(src->inner_->error());
    return -2;
  }
  // Sets the source to the end of the range in advance; blockAddress_ catches up block by block in
  // the loop.
  src->nextAddress_ = endAddress;
  src->blockOffset_ = endWithin;
  src->blockLength_ = 0;
  uint8_t* scratch = threadScratch();
  while (src->blockAddress_ < endAddress) {
    int size = 0;
    int r = src->readHeaderAndBlock(scratch, &size);
    if (r == 0) src->setIOError(0);  // ended before the requested end
    if (r <= 0) return -2;
    src->blockAddress_ += size;
    if (inner_->write(scratch, size) != size) {
      setIOError(inner_->error());
      return -3;
    }
    // The CRC-32 and length in the block's trailer stand in for the data, so nothing is
    // decompressed.
    checksumWrittenBlock(get32(scratch + size - 8), get32(scratch + size - 4));
    blockAddress_ += size;
    ++blockIndex_;
    ++blocksRetired_;
  }
  // With source blocks starting at 1000 and 1500 and an end address of 1200, the loop stops at
  // 1500 and the mismatch shows here.
  if (src->blockAddress_ != endAddress) {
    // end does not fall on a block boundary of the source
    src->errorKinds_ |= kHeaderError;
    return -2;
  }
  // The raw blocks used up indexes without passing through the pool. Without this the next
  // submitted block would wait for a turn that never comes.
  resetNextToWrite();
  if (endWithin > 0) {
    // The last block is wanted only in part, so its first endWithin bytes go through write and
    // stay pending with us.
    if (src->loadBlock() < 0 || src->blockLength_ < endWithin) return -2;
    if (write(src->block_.get(), endWithin) < 0) return -3;
    src->blockOffset_ = endWithin;
  }
  return 0;
}

int BGZFHandle::copyRestTo(BGZFHandle* writer) {
  if (isWriter() || writer == nullptr || !writer->isWriter() || inner_ == nullptr) {
    errorKinds_ |= kUsageError;
    return -1;
  }
  if (failed()) return -1;
  if (blockOffset_ < blockLength_) {
    if (writer->write(block_.get() + blockOffset_, blockLength_ - blockOffset_) < 0) return -1;
    // Marks the block as read, so that consumeIfExhausted moves on to the next address.
    blockOffset_ = blockLength_;
  }
  consumeIfExhausted();
  // As in copyFrom, everything buffered or in flight has to be written before raw blocks go
  // straight to the inner handle.
  if (writer->flush() < 0 || writer->sync() < 0) return -1;
  // The inner handle stands at nextAddress_, the next block.
  uint8_t* scratch = threadScratch();
  for (;;) {
    int size = 0;
    int r = readHeaderAndBlock(scratch, &size);
    if (r < 0) return -1;
    if (r == 0) break;
    nextAddress_ += size;
    blockAddress_ = nextAddress_;
    // Also drops end markers in the middle of concatenated files, as they carry no data.
    if (get32(scratch + size - 4) == 0) continue;  // the writer ends the file itself
    if (writer->inner_->write(scratch, size) != size) {
      writer->setIOError(writer->inner_->error());
      return -1;
    }
    writer->checksumWrittenBlock(get32(scratch + size - 8), get32(scratch + size - 4));
    writer->blockAddress_ += size;
    ++writer->blockIndex_;
    ++writer->blocksRetired_;
  }
  // Lets the pool's write order continue after the indexes the raw blocks took.
  writer->resetNextToWrite();
  return 0;
}
