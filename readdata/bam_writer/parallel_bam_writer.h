// Joins headerless BAM shard parts into one BAM file: the header at open,
// each part's compressed blocks (its end-of-file block dropped) appended in
// genome order with its index entries shifted to its place in the output,
// one end-of-file block and the .bai at close. Nothing is recompressed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/coop/blocking_queue.h"
#include "base/coop/thread_coop.h"
#include "readdata/bam_writer/read_writer.h"

class BamIndex;
class BamIndexHelper;

// Writes the output stream on its own thread from a fixed set of 256 KiB
// buffers, so reading the next part overlaps writing the last.
class AsyncWriteHelper {
 public:
  struct Buffer {
    static constexpr int32_t kCapacity = 262144;
    std::unique_ptr<char[]> data{new char[kCapacity]};
    int32_t capacity = kCapacity;
    int32_t len = 0;
    int32_t written = 0;
    int32_t error = 0;
  };
  static constexpr int kBufferCount = 16;

  // out is not owned; path names it in messages.
  AsyncWriteHelper(FILE* out, const std::string& path);
  // Stops the worker if finish was not called; never throws.
  ~AsyncWriteHelper();
  AsyncWriteHelper(const AsyncWriteHelper&) = delete;
  AsyncWriteHelper& operator=(const AsyncWriteHelper&) = delete;

  // A free buffer (waits while all are queued). Throws RuntimeError when
  // the buffer's last write was short.
  Buffer* takeBuffer();
  // Queues a filled buffer for writing.
  void queue(Buffer* buffer);
  // Writes everything queued and stops the worker; throws as takeBuffer
  // for any short write not yet reported.
  void finish();

 private:
  void run();
  void checkWrite(const Buffer* b) const;
  void stop();

  FILE* out_;
  std::string path_;
  BlockingQueue freeBuffers_;
  BlockingQueue writeBuffers_;
  std::vector<std::unique_ptr<Buffer>> buffers_;
  thread_coop pool_;
  bool running_ = false;
};

class ParallelBamWriter : public ParallelReadWriter {
 public:
  ParallelBamWriter(const std::string& path, const WriterOptions& options);
  // Closes, ignoring failures.
  ~ParallelBamWriter() override;

  // Writes the header. Output "-" without "output_index_file" gets no index.
  void open(BamHeader* header) override;
  // Throws on a missing or short part, one without its end-of-file block,
  // an unreadable one, or a failed write of the output.
  void merge(Result* part) override;
  // After a failure the output is removed instead of being finished.
  void close() override;

 private:
  void addPartIndex(WriterDataImpl* data);
  void fail();

  std::unique_ptr<AsyncWriteHelper> asyncWriter_;
  FILE* out_ = nullptr;
  int64_t written_ = 0;
  uint8_t eofBlock_[28] = {};
  std::unique_ptr<BamIndex> index_;
  std::unique_ptr<BamIndexHelper> indexBuilder_;
  bool failed_ = false;
};
