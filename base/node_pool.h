// An allocator for node-based containers (std::list, std::map) whose size
// stays about steady while their nodes turn over quickly, like a read window:
// single nodes freed go to a per-thread free list and are handed out again,
// instead of passing through malloc every time. Each thread's list is freed
// when the thread ends; it holds at most kMaxFree nodes of each type.
#pragma once

#include <cstddef>
#include <new>

template <class T>
class NodePoolAllocator {
 public:
  using value_type = T;
  static constexpr size_t kMaxFree = 1 << 16;

  NodePoolAllocator() noexcept = default;
  template <class U>
  NodePoolAllocator(const NodePoolAllocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(size_t n) {
    if (n == 1) {
      FreeList& list = freeList();
      if (list.head != nullptr) {
        Free* node = list.head;
        list.head = node->next;
        --list.count;
        return reinterpret_cast<T*>(node);
      }
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }

  void deallocate(T* p, size_t n) noexcept {
    FreeList& list = freeList();
    if (n != 1 || list.count >= kMaxFree) {
      ::operator delete(p);
      return;
    }
    Free* node = reinterpret_cast<Free*>(p);
    node->next = list.head;
    list.head = node;
    ++list.count;
  }

  template <class U>
  bool operator==(const NodePoolAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const NodePoolAllocator<U>&) const noexcept {
    return false;
  }

 private:
  struct Free {
    Free* next;
  };
  static_assert(sizeof(T) >= sizeof(Free) && alignof(T) <= alignof(std::max_align_t), "node too small to pool");
  struct FreeList {
    Free* head = nullptr;
    size_t count = 0;
    ~FreeList() {
      while (head != nullptr) {
        Free* next = head->next;
        ::operator delete(head);
        head = next;
      }
    }
  };
  static FreeList& freeList() {
    thread_local FreeList list;
    return list;
  }
};
