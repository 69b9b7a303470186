// BGZF streams: blocked gzip read with virtual-offset seeks, written
// synchronously or with block compression on the thread pool.
//
// Virtual offset = block file offset * 65536 + offset in the block's data.
#pragma once

#include <cstdint>
#include <memory>

#include "readdata/iohandle/io_handle.h"

struct libdeflate_compressor;
struct libdeflate_decompressor;

inline constexpr int BGZF_BLOCK_SIZE = 65280;      // uncompressed bytes per written block
inline constexpr int BGZF_MAX_BLOCK_SIZE = 65536;  // largest block, either side

// Level from a mode string: 0 when it contains "u", else the first run of
// digits, else -1.
int parseCompressLevel(const char* mode);

class BGZFHandle : public IOHandle {
 public:
  // error() bits.
  static constexpr int kZlibError = 1;
  static constexpr int kHeaderError = 2;
  static constexpr int kIOError = 4;  // error_ holds the inner code, 0 = file ended early
  static constexpr int kUsageError = 8;

  // Takes ownership of inner (may be null); reads or writes as inner does.
  // A level outside 0..9 becomes -1 (the default, 6).
  BGZFHandle(IOHandle* inner, int level);
  ~BGZFHandle() override;

  IOHandle* dup() override;
  IOHandle* open(const char* path, const char* mode) override;
  int close() override;
  int setBufferSize(int64_t size) override;
  int64_t read(void* dst, int64_t count) override;
  int64_t write(const void* src, int64_t count) override;
  // Readers: whence 0 to a virtual offset, or a tell (0, 1). Writers: tell only.
  int64_t seek(int64_t offset, int whence) override;
  int64_t read_until(void* dst, int64_t count, int delim) override;
  int flush() override;
  // Writers: the data as written, blocks copied whole by the CRC-32 they carry.
  bool startWriteChecksum() override;
  // Appends src (a BGZF reader) from virtual offset start to end, copying
  // whole blocks raw; offsets gets src start -> our virtual offset of it.
  // 0, -1 (src not BGZF), -2 (source side), -3 (this side).
  int copyFrom(IOHandle* src, int64_t start, int64_t end, OffsetMap* offsets) override;
  int64_t size() override;
  int64_t mtime() override;
  // pool non-null: blocks are compressed on it and written in order, callback
  // reporting each one; null: back to synchronous. Drains blocks in flight.
  int setAsync(thread_coop* pool, BlockCallback callback, void* user, MemoryQuery memory) override;
  // Writers: block index * 65536 + pending bytes.
  int64_t virtualOffset() override;
  int error() override;
  const char* errorString() override;

  // Flushes first when n more bytes would not fit in the pending block.
  [[nodiscard]] int ensureSpace(int64_t n);
  // Waits for every block in flight; 0 or -1.
  [[nodiscard]] int sync();
  void setCache(bool on);
  // Whether the file ends with the 28-byte end-of-file block.
  bool hasEOFMarker();
  // Whether the last failure was the file ending inside a block or its header.
  bool endedEarly() const { return (errorKinds_ & kIOError) != 0 && error_ == 0; }
  // Writes the rest of this reader into writer: the current block's unread
  // bytes recompressed, then every following block copied raw. 0 or -1.
  [[nodiscard]] int copyRestTo(BGZFHandle* writer);

  // The standard empty block that ends a BGZF file.
  static const uint8_t kEOFBlock[28];

 private:
  struct AsyncState;
  struct Block;
  struct Stats {
    uint64_t seeks = 0, blocksRead = 0, cached = 0, hits = 0;
  };

  bool failed() const { return (errorKinds_ & ~kUsageError) != 0; }
  void setIOError(int code) {
    errorKinds_ |= kIOError;
    error_ = code;
  }
  int readHeaderAndBlock(uint8_t* scratch, int* blockSize);
  int loadBlock();
  void moveToCacheIfBehind();
  void consumeIfExhausted();
  int64_t readImpl(void* dst, int64_t count, int delim);
  int flushSync();
  int flushAsync();
  int retireOldest(bool* failedSeen);
  void noteRetired(Block* b, bool* failedSeen);
  void destroyAsync();
  // After blocks were written directly to the inner handle.
  void resetNextToWrite();

  IOHandle* inner_;
  int errorKinds_ = 0;
  int level_;
  bool closed_ = false;
  libdeflate_decompressor* decompressor_ = nullptr;

  std::unique_ptr<uint8_t[]> block_;
  int32_t blockLength_ = 0;
  int32_t blockOffset_ = 0;
  int64_t blockAddress_ = 0;
  int64_t nextAddress_ = 0;

  std::unique_ptr<uint8_t[]> cache_;
  int32_t cacheLength_ = 0;
  int64_t cacheAddress_ = -1;
  int64_t cacheNext_ = -1;

  int64_t blockIndex_ = 0;
  int64_t blocksRetired_ = 0;

  AsyncState* async_ = nullptr;
  BlockCallback callback_ = nullptr;
  void* user_ = nullptr;
  MemoryQuery memory_ = nullptr;

  Stats stats_;
  Stats* parentStats_ = nullptr;
};
