/*
 * Merges line sources that are each already in order, by taking the smallest current line from a
 * heap and refilling from the source it came from. AggregateVcfRecordStream does this on the
 * caller's thread; AsyncAggregateVcfRecordStream does it on a reader thread and passes buffers of
 * lines round through a free and a full queue, with null as the end mark in both. VcfStreamMerge
 * applies the same heap to streams, holding one line of each in a FetchState.
 */
#include "readdata/vcf_record_stream.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

bool VcfRecordStream::iterator::hasLine() const { return state != nullptr && state->current() != nullptr; }

VcfRecordStream::FetchState::~FetchState() {
  if (current_ != nullptr) std::free(current_->text);
  delete current_;
}

void VcfRecordStream::FetchState::clear() {
  if (current_ != nullptr) std::free(current_->text);
  delete current_;
  current_ = nullptr;
  stream_ = nullptr;
}

// The same VcfLine is passed in again on each call, so it is allocated once. At the end of the
// stream current_ may still hold the line before, so callers follow a false result with clear.
bool VcfRecordStream::FetchState::fetch() {
  if (stream_ == nullptr) return false;
  return stream_->next(&current_) != 0;
}

void VcfRecordStream::FetchState::advance() {
  if (stream_ != nullptr && !fetch()) clear();
}

bool vcf_record_stream_iterator_cmp(const VcfRecordStream::iterator& a, const VcfRecordStream::iterator& b) {
  bool la = a.hasLine();
  bool lb = b.hasLine();
  // A missing line ranks lowest, and two missing lines compare as equal, which keeps the ordering
  // strict as the heap needs.
  if (!la || !lb) return !la && lb;
  return *b.state->current() < *a.state->current();
}

AggregateVcfRecordStream::AggregateVcfRecordStream(const std::vector<VcfHandle*>& handles)
    : queue_(std::make_shared<std::priority_queue<VcfHandle::iterator, std::vector<VcfHandle::iterator>>>()) {
  for (VcfHandle* handle : handles) {
    auto state = std::make_shared<VcfHandle::FetchState>(handle);
    if (!state->fetch()) state->release();
    if (state->current() != nullptr) queue_->push({std::move(state)});
  }
}

int AggregateVcfRecordStream::next(VcfLine** holder) {
  if (queue_->empty()) return 0;
  if (*holder == nullptr) {
    *holder = new VcfLine;
  } else {
    std::free((*holder)->text);
    (*holder)->text = nullptr;
  }
  VcfHandle::iterator top = queue_->top();
  const VcfLine& line = *top.state->current();
  // Copied by the reader's length (the writers write len bytes), never by a
  // scan for the terminating NUL.
  const auto bytes = static_cast<size_t>(line.len);
  char* text = static_cast<char*>(std::malloc(bytes + 1));
  if (text == nullptr) throw std::bad_alloc();
  std::memcpy(text, line.text, bytes);
  // The struct copy below also copies the borrowed text pointer, so text is set to the private
  // copy right after it.
  text[bytes] = '\0';
  **holder = line;
  (*holder)->text = text;
  // The entry leaves the heap before its line changes, since a key altered in place would break
  // the heap order.
  queue_->pop();
  top.state->advance();
  if (top.state->current() != nullptr) queue_->push(std::move(top));
  return 1;
}

AsyncAggregateVcfRecordStream::RecordBuffer::~RecordBuffer() {
  for (VcfLine& line : records) std::free(line.text);
}

AsyncAggregateVcfRecordStream::AsyncAggregateVcfRecordStream(const std::vector<VcfHandle*>& handles)
    : fullBuffers_(2147483647u), freeBuffers_(2147483647u) {
  inner_ = new AggregateVcfRecordStream(handles);
  ownsInner_ = true;
  start();
}

void AsyncAggregateVcfRecordStream::start() {
  currentBuffer_ = nullptr;
  for (int i = 0; i < 3; ++i) (void)freeBuffers_.push(new RecordBuffer);
  pool_.spawn([this] { readerLoop(); });
}

void AsyncAggregateVcfRecordStream::readerLoop() {
  // The pool would end the process on an escaping exception, so an error
  // travels to the consumer instead.
  RecordBuffer* buffer = nullptr;
  try {
    while ((buffer = static_cast<RecordBuffer*>(freeBuffers_.pop())) != nullptr) {
      buffer->count = 0;
      buffer->bytes = 0;
      bool ended = false;
      for (;;) {
        if (buffer->count == buffer->capacity) break;
        VcfLine* entry = &buffer->records[static_cast<size_t>(buffer->count)];
        if (inner_->next(&entry) == 0) {
          ended = true;
          break;
        }
        buffer->count++;
        // The budget is tested after the line is added, so a single long line still fits. Lines of
        // 10,000 bytes cost 10,024 each, and the 2,093rd brings the sum to 20,980,232 and ends the
        // buffer; lines of 100 bytes reach the count of 5,120 first.
        buffer->bytes += entry->len + 24;
        if (buffer->bytes >= buffer->byteBudget) break;
      }
      RecordBuffer* full = buffer;
      // Cleared before the push, so that an exception cannot make the handler queue the same
      // buffer twice.
      buffer = nullptr;
      (void)fullBuffers_.push(full);
      if (ended) break;
    }
  } catch (...) {
    readerError_ = std::current_exception();
    // The lines read before the error still reach the consumer.
    if (buffer != nullptr) (void)fullBuffers_.push(buffer);
  }
  (void)fullBuffers_.push(nullptr);
}

int AsyncAggregateVcfRecordStream::next(VcfLine** holder) {
  // A loop, because the reader also queues a buffer with no lines when the input ends right at its
  // start.
  while (currentBuffer_ == nullptr || currentBuffer_->index >= currentBuffer_->count) {
    if (currentBuffer_ != nullptr) {
      (void)freeBuffers_.push(currentBuffer_);
      currentBuffer_ = nullptr;
    }
    currentBuffer_ = static_cast<RecordBuffer*>(fullBuffers_.pop());
    if (currentBuffer_ == nullptr) {
      if (readerError_) std::rethrow_exception(readerError_);
      return 0;
    }
    currentBuffer_->index = 0;
  }
  if (*holder == nullptr) *holder = new VcfLine;
  // The swap hands the text over without a copy; the holder's old text goes to the slot and is
  // freed on its next fill or with the buffer.
  std::swap(**holder, currentBuffer_->records[static_cast<size_t>(currentBuffer_->index)]);
  currentBuffer_->index++;
  return 1;
}

AsyncAggregateVcfRecordStream::~AsyncAggregateVcfRecordStream() {
  // Closing the free queue first lets a reader that waits for a buffer stop,
  // so destroying the stream early never hangs.
  (void)freeBuffers_.push(nullptr);
  pool_.join();
  while (void* b = freeBuffers_.pop()) delete static_cast<RecordBuffer*>(b);
  while (void* b = fullBuffers_.pop()) delete static_cast<RecordBuffer*>(b);
  delete currentBuffer_;
  if (ownsInner_) delete inner_;
}

VcfStreamMerge::VcfStreamMerge(const std::vector<VcfRecordStream*>& streams)
    : queue_(std::make_shared<
             std::priority_queue<VcfRecordStream::iterator, std::deque<VcfRecordStream::iterator>, Cmp>>(
          &vcf_record_stream_iterator_cmp)) {
  // With the room reserved, push_back cannot throw and lose the new state.
  states_.reserve(streams.size());
  try {
    for (VcfRecordStream* stream : streams) {
      states_.push_back(new VcfRecordStream::FetchState(stream));
      if (!states_.back()->fetch()) states_.back()->clear();
    }
  } catch (...) {
    for (VcfRecordStream::FetchState* state : states_) delete state;
    throw;
  }
  for (VcfRecordStream::FetchState* state : states_)
    if (state->current() != nullptr) queue_->push({state});
}

VcfStreamMerge::~VcfStreamMerge() {
  for (VcfRecordStream::FetchState* state : states_) delete state;
}

void VcfStreamMerge::pop() {
  VcfRecordStream::iterator top = queue_->top();
  queue_->pop();
  top.state->advance();
  // advance clears a state whose stream has ended, which keeps it out of the heap; states_ still
  // owns it.
  if (top.hasLine()) queue_->push(top);
}
