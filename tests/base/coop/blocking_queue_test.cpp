/*
 * Pushes small integers cast to pointers through the queue, first on one thread, then between two
 * producers and three consumers. A null push closes the queue: later pushes fail, while pop hands
 * out what is still queued and then returns null on every call. Consumers rely on that null to end
 * their loops.
 */
#include "base/coop/blocking_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

void* item(uintptr_t n) { return reinterpret_cast<void*>(n); }

TEST(BlockingQueue, NullClosesAndQueuedItemsAreStillDelivered) {
  BlockingQueue q(2147483647u);
  EXPECT_TRUE(q.push(item(1)));
  EXPECT_TRUE(q.push(item(2)));
  EXPECT_TRUE(q.push(nullptr));
  EXPECT_FALSE(q.push(item(3)));
  EXPECT_FALSE(q.push(nullptr));
  EXPECT_EQ(q.pop(), item(1));
  EXPECT_EQ(q.pop(), item(2));
  EXPECT_EQ(q.pop(), nullptr);
  EXPECT_EQ(q.pop(), nullptr);
}

// A small capacity makes producers wait for room; consumers blocked on an
// empty queue are all released by the close.
TEST(BlockingQueue, ProducersAndConsumersThroughSmallQueue) {
  constexpr int kProducers = 2, kConsumers = 3, kPerProducer = 5000;
  BlockingQueue q(2);
  std::atomic<uint64_t> sum{0};
  std::atomic<int> count{0};
  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&] {
      while (void* p = q.pop()) {
        sum += reinterpret_cast<uintptr_t>(p);
        ++count;
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      // The two producers cover 1 to 10000 once each. Starting at 1 matters: item(0) would be null
      // and close the queue.
      for (int i = 1; i <= kPerProducer; ++i) EXPECT_TRUE(q.push(item(p * kPerProducer + i)));
    });
  }
  for (auto& t : producers) t.join();
  // Closing before the producers are joined would make their remaining pushes return false.
  EXPECT_TRUE(q.push(nullptr));
  for (auto& t : consumers) t.join();
  const uint64_t n = kProducers * kPerProducer;
  EXPECT_EQ(count.load(), static_cast<int>(n));
  EXPECT_EQ(sum.load(), n * (n + 1) / 2);
}

}  // namespace
