#pragma once
// Fixed-size blocks kept for reuse, so that the objects of one call (work
// items, reply handles, reply channels) cost no allocation once a few calls
// have run. Each thread keeps a small cache; caches trade blocks with one
// shared list in batches, so the shared lock is taken once per batch. Blocks
// freed on another thread than the one that took them (a reply sent from a
// handler's own thread) simply join that thread's cache.
//
// Under AddressSanitizer every block goes back to the allocator at once, so
// that a use after release is still caught. Under ThreadSanitizer too: it
// learns that an object ended only when its memory is freed, so a mutex in
// a block used again would be taken for the old object's, and the lock
// orders of unrelated calls joined (a call's reply state, locked before the
// state it forwards to, lives on in the block of the next call's state that
// is forwarded to).

#include <cstddef>
#include <mutex>
#include <new>

namespace rpcline {
namespace internal {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RPCLINE_POOL_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RPCLINE_POOL_BLOCKS 0
#endif
#endif
#ifndef RPCLINE_POOL_BLOCKS
#define RPCLINE_POOL_BLOCKS 1
#endif

template <size_t Size>
class block_pool {
 public:
  static void* allocate() {
#if RPCLINE_POOL_BLOCKS
    cache& c = local();
    if (c.head == nullptr && c.usable) refill(c);
    if (node* n = c.head) {
      c.head = n->next;
      --c.count;
      return n;
    }
#endif
    return ::operator new(kBlock);
  }

  static void release(void* block) {
    if (block == nullptr) return;
#if RPCLINE_POOL_BLOCKS
    cache& c = local();
    if (c.usable) {
      node* n = static_cast<node*>(block);
      n->next = c.head;
      c.head = n;
      if (++c.count > 2 * kBatch) spill(c);
      return;
    }
#endif
    ::operator delete(block);
  }

 private:
  struct node {
    node* next;
  };
  static constexpr size_t kBlock = Size < sizeof(node) ? sizeof(node) : Size;
  static constexpr size_t kBatch = 32;
  static constexpr size_t kMaxShared = 4096;

  struct cache {
    node* head = nullptr;
    size_t count = 0;
    bool usable = true;
    ~cache() {
      usable = false;
      while (count != 0) spill_some(*this, count);
    }
  };

  struct shared {
    std::mutex mutex;
    node* head = nullptr;
    size_t count = 0;
  };

  static cache& local() {
    thread_local cache c;
    return c;
  }
  // Never destroyed: threads may still release blocks while the process ends.
  static shared& common() {
    static shared* s = new shared;
    return *s;
  }

  static void refill(cache& c) {
    shared& s = common();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (size_t i = 0; i < kBatch && s.head != nullptr; ++i) {
      node* n = s.head;
      s.head = n->next;
      --s.count;
      n->next = c.head;
      c.head = n;
      ++c.count;
    }
  }

  static void spill(cache& c) { spill_some(c, kBatch); }

  static void spill_some(cache& c, size_t n) {
    shared& s = common();
    std::unique_lock<std::mutex> lock(s.mutex);
    for (size_t i = 0; i < n && c.head != nullptr; ++i) {
      node* block = c.head;
      c.head = block->next;
      --c.count;
      if (s.count < kMaxShared) {
        block->next = s.head;
        s.head = block;
        ++s.count;
      } else {
        ::operator delete(block);
      }
    }
  }
};

// Gives a class pooled allocation: `new` and `delete` of it go through a
// block pool of its size.
template <typename T>
struct pooled {
  static void* operator new(size_t size) {
    return size == sizeof(T) ? block_pool<sizeof(T)>::allocate() : ::operator new(size);
  }
  static void operator delete(void* block, size_t size) {
    if (size == sizeof(T)) {
      block_pool<sizeof(T)>::release(block);
    } else {
      ::operator delete(block);
    }
  }
};

}  // namespace internal
}  // namespace rpcline
