// Streams of VCF data lines in line order: a merge of several inputs on the
// caller's thread, the same merge on a reader thread of its own, and the heap
// that merges streams further.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <queue>
#include <vector>

#include "base/coop/blocking_queue.h"
#include "base/coop/thread_coop.h"
#include "readdata/vcf_handle.h"

class VcfRecordStream {
 public:
  class FetchState;
  struct iterator {
    FetchState* state = nullptr;
    bool hasLine() const;
  };

  VcfRecordStream() = default;
  virtual ~VcfRecordStream() = default;
  VcfRecordStream(const VcfRecordStream&) = delete;
  VcfRecordStream& operator=(const VcfRecordStream&) = delete;

  // Delivers the next line into *holder (allocated when null), whose text is
  // then a malloc'ed copy owned by the holder; the holder's old text may be
  // freed or taken over. 1 when a line was delivered, 0 at the end. Throws
  // RuntimeError when an input cannot be read.
  virtual int next(VcfLine** holder) = 0;
};

// The consumer's cursor on one stream.
class VcfRecordStream::FetchState {
 public:
  explicit FetchState(VcfRecordStream* stream) : stream_(stream) {}
  virtual ~FetchState();
  FetchState(const FetchState&) = delete;
  FetchState& operator=(const FetchState&) = delete;

  virtual void clear();
  virtual bool fetch();
  virtual void advance();

  VcfLine* current() const { return current_; }
  VcfRecordStream* stream() const { return stream_; }

 private:
  VcfRecordStream* stream_;
  VcfLine* current_ = nullptr;
};

// True when a has no line and b has one, or b's line comes before a's: a
// priority queue keeps the smallest line on top.
bool vcf_record_stream_iterator_cmp(const VcfRecordStream::iterator& a, const VcfRecordStream::iterator& b);

// Merges handles (not owned; they must outlive the stream) on the caller's
// thread. The constructor reads every input's first batch.
class AggregateVcfRecordStream : public VcfRecordStream {
 public:
  explicit AggregateVcfRecordStream(const std::vector<VcfHandle*>& handles);
  ~AggregateVcfRecordStream() override = default;
  int next(VcfLine** holder) override;

 private:
  std::shared_ptr<std::priority_queue<VcfHandle::iterator, std::vector<VcfHandle::iterator>>> queue_;
};

// The same merge on a private reader thread that fills three buffers of lines
// ahead of the consumer. An error met by the reader ends the stream and is
// raised from next with its message.
class AsyncAggregateVcfRecordStream : public VcfRecordStream {
 public:
  class RecordBuffer {
   public:
    RecordBuffer() : records(static_cast<size_t>(capacity)) {}
    virtual ~RecordBuffer();
    RecordBuffer(const RecordBuffer&) = delete;
    RecordBuffer& operator=(const RecordBuffer&) = delete;

    int32_t capacity = 5120;
    int32_t count = 0;
    int32_t index = 0;
    int64_t byteBudget = 20971520;
    int64_t bytes = 0;
    std::vector<VcfLine> records;  // each entry owns its text
  };

  // Throws RuntimeError when an input's first batch cannot be read.
  explicit AsyncAggregateVcfRecordStream(const std::vector<VcfHandle*>& handles);
  // Stops the reader, also before the end of the inputs.
  ~AsyncAggregateVcfRecordStream() override;
  int next(VcfLine** holder) override;

 private:
  void start();
  void readerLoop();

  thread_coop pool_;
  RecordBuffer* currentBuffer_ = nullptr;
  BlockingQueue fullBuffers_;
  BlockingQueue freeBuffers_;
  AggregateVcfRecordStream* inner_ = nullptr;
  bool ownsInner_ = false;
  // Set by the reader before it closes fullBuffers_, read after the close.
  std::exception_ptr readerError_;
};

// The stream merge heap: the smallest current line of several streams (not
// owned) on top.
class VcfStreamMerge {
 public:
  explicit VcfStreamMerge(const std::vector<VcfRecordStream*>& streams);
  ~VcfStreamMerge();
  VcfStreamMerge(const VcfStreamMerge&) = delete;
  VcfStreamMerge& operator=(const VcfStreamMerge&) = delete;

  bool empty() const { return queue_->empty(); }
  const VcfLine& top() const { return *queue_->top().state->current(); }
  // Moves past the top line.
  void pop();

 private:
  using Cmp = bool (*)(const VcfRecordStream::iterator&, const VcfRecordStream::iterator&);
  std::vector<VcfRecordStream::FetchState*> states_;
  std::shared_ptr<std::priority_queue<VcfRecordStream::iterator, std::deque<VcfRecordStream::iterator>, Cmp>> queue_;
};
