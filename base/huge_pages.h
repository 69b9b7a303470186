// Large, long-lived buffers on transparent huge pages: a 2-MB page faults
// once where 512 small pages would each fault (each fault is slow in a VM).
// A buffer is unmapped when freed, as malloc does with large blocks; freed
// regions are not kept for reuse, which kept them resident while the next
// pass needed other sizes and raised peak memory by a tenth for no fewer
// faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

class HugePages {
 public:
  static constexpr size_t kPageSize = size_t{2} << 20;
  // Smaller buffers come from operator new: a huge page each would waste memory.
  static constexpr size_t kMinBytes = size_t{1} << 20;

  HugePages() = default;
  HugePages(const HugePages&) = delete;
  HugePages& operator=(const HugePages&) = delete;

  // At least bytes of memory aligned to kPageSize, in whole pages, on huge
  // pages where the kernel gives them; from operator new when mapping fails
  // (throws std::bad_alloc when that fails too).
  void* allocate(size_t bytes);
  // Gives back what allocate(bytes) returned.
  void deallocate(void* p, size_t bytes) noexcept;
  size_t mappedBytes() const;  // handed out and mapped

  // The process's instance, never destroyed (buffers may outlive statics).
  static HugePages& shared();

 private:
  static size_t roundUp(size_t bytes) { return (bytes + kPageSize - 1) / kPageSize * kPageSize; }

  mutable std::mutex mutex_;
  std::set<uintptr_t> mapped_;  // regions handed out that were mapped
  size_t mappedBytes_ = 0;
};

// Buffers of at least HugePages::kMinBytes from the shared instance, smaller
// ones (and all under a sanitizer, which sees into heap blocks only) from
// operator new.
void* allocateLargeBuffer(size_t bytes);
void freeLargeBuffer(void* p, size_t bytes) noexcept;

// For vectors that grow large and live through a pass or more.
template <class T>
class HugePageAllocator {
 public:
  using value_type = T;
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  HugePageAllocator() noexcept = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocateLargeBuffer(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { freeLargeBuffer(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using HugeVector = std::vector<T, HugePageAllocator<T>>;

// A block of bytes that never moves, from allocateLargeBuffer.
class LargeBuffer {
 public:
  LargeBuffer() = default;
  explicit LargeBuffer(size_t bytes) : data_(static_cast<char*>(allocateLargeBuffer(bytes))), size_(bytes) {}
  LargeBuffer(LargeBuffer&& o) noexcept : data_(o.data_), size_(o.size_) {
    o.data_ = nullptr;
    o.size_ = 0;
  }
  LargeBuffer& operator=(LargeBuffer&& o) noexcept {
    if (this != &o) {
      reset();
      data_ = o.data_;
      size_ = o.size_;
      o.data_ = nullptr;
      o.size_ = 0;
    }
    return *this;
  }
  ~LargeBuffer() { reset(); }
  char* data() const { return data_; }
  size_t size() const { return size_; }
  void reset() noexcept {
    if (data_) freeLargeBuffer(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};
