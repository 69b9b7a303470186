/*
 * Serves large buffers from aligned anonymous mappings and falls back to operator new. The set of
 * mapped addresses, guarded by the mutex together with the byte count, tells deallocate which of
 * the two a pointer came from.
 */
#include "base/huge_pages.h"

#include <sys/mman.h>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlainOnly = true;
#else
constexpr bool kPlainOnly = false;
#endif

}  // namespace

HugePages& HugePages::shared() {
  static HugePages* pages = new HugePages;
  return *pages;
}

void* HugePages::allocate(size_t bytes) {
  const size_t size = roundUp(bytes);
  // One page more than needed, so that a page-aligned run lies inside.
  void* mapped = mmap(nullptr, size + kPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return ::operator new(bytes);
  const auto base = reinterpret_cast<uintptr_t>(mapped);
  // For 3 MB, size is 4 MB and 6 MB are mapped. If base lies 1 MB past a boundary, 1 MB is cut off
  // in front and 1 MB behind. An aligned base has nothing to cut in front, and munmap rejects
  // length 0, hence the test; the tail is never empty.
  const uintptr_t at = (base + kPageSize - 1) / kPageSize * kPageSize;
  if (at > base) munmap(mapped, at - base);
  munmap(reinterpret_cast<void*>(at + size), base + kPageSize - at);
  // Without huge pages (a kernel that lacks them) the region works all the same.
  madvise(reinterpret_cast<void*>(at), size, MADV_HUGEPAGE);
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    mapped_.insert(at);
    mappedBytes_ += size;
  } catch (...) {
    munmap(reinterpret_cast<void*>(at), size);
    throw;
  }
  return reinterpret_cast<void*>(at);
}

void HugePages::deallocate(void* p, size_t bytes) noexcept {
  if (p == nullptr) return;
  bool wasMapped = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Erased before munmap: once unmapped, the address may be handed to another thread, whose new
    // entry a later erase would remove.
    wasMapped = mapped_.erase(reinterpret_cast<uintptr_t>(p)) != 0;
    if (wasMapped) mappedBytes_ -= roundUp(bytes);
  }
  if (wasMapped) {
    munmap(p, roundUp(bytes));
  } else {
    ::operator delete(p);  // mapping had failed
  }
}

size_t HugePages::mappedBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mappedBytes_;
}

void* allocateLargeBuffer(size_t bytes) {
  if (kPlainOnly || bytes < HugePages::kMinBytes) return ::operator new(bytes);
  return HugePages::shared().allocate(bytes);
}

void freeLargeBuffer(void* p, size_t bytes) noexcept {
  // Must mirror the test in allocateLargeBuffer, so callers pass the same size to both.
  if (kPlainOnly || bytes < HugePages::kMinBytes) {
    ::operator delete(p);
    return;
  }
  HugePages::shared().deallocate(p, bytes);
}
