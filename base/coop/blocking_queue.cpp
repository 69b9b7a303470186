#include "base/coop/blocking_queue.h"

BlockingQueue::BlockingQueue(uint32_t capacity) : capacity_(capacity) {}

bool BlockingQueue::push(void* item) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return false;
  if (item == nullptr) {
    closed_ = true;
    notEmpty_.notify_all();
    return true;
  }
  notFull_.wait(lock, [this] { return items_.size() < capacity_; });
  items_.push_back(item);
  notEmpty_.notify_one();
  return true;
}

void* BlockingQueue::pop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (items_.empty()) {
    if (closed_) return nullptr;
    notEmpty_.wait(lock);
  }
  void* item = items_.front();
  items_.pop_front();
  notFull_.notify_one();
  return item;
}
