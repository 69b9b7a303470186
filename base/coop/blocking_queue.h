// A bounded producer/consumer queue of untyped pointers; pushing null closes it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

class BlockingQueue {
 public:
  explicit BlockingQueue(uint32_t capacity);
  // Pointers still queued are not freed: the queue never owns its items.
  ~BlockingQueue() = default;
  BlockingQueue(const BlockingQueue&) = delete;
  BlockingQueue& operator=(const BlockingQueue&) = delete;

  // Appends item, waiting while the queue is full. Null closes the queue and
  // wakes every consumer. Returns false, doing nothing, once the queue is closed.
  bool push(void* item);
  // Takes the oldest item, waiting while the queue is empty and open. Returns
  // null once the queue is closed and empty.
  void* pop();

 private:
  std::deque<void*> items_;
  std::mutex mutex_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  uint32_t capacity_;
  bool closed_ = false;
};
