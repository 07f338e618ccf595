/*
 * Lets threads sleep on an atomic word until it becomes 1. A waiter moves 0 to 2 before it sleeps;
 * signal swaps in 1 and makes the wake call only when it replaced a 2. Outside Linux, waiting is a
 * loop of yields.
 */
#include "rpcline/sync_event.h"

#include <climits>

#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <thread>
#endif

namespace rpcline {

namespace internal {

static_assert(sizeof(std::atomic<int>) == sizeof(int), "a futex word is a plain int");

#ifdef __linux__
void wait_on(std::atomic<int>* word, int value) {
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void wake_all(std::atomic<int>* word) {
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
#else
void wait_on(std::atomic<int>* word, int value) {
  if (word->load(std::memory_order_acquire) == value) std::this_thread::yield();
}

void wake_all(std::atomic<int>*) {}
#endif

}  // namespace internal

void sync_event::signal() {
  // Only a waiter that announced itself needs the kernel.
  if (state_.exchange(1, std::memory_order_acq_rel) == 2) internal::wake_all(&state_);
}

void sync_event::wait() {
  int state = state_.load(std::memory_order_acquire);
  while (state != 1) {
    // A failed exchange reloads state, so a signal that came in between ends the loop.
    if (state == 0 && !state_.compare_exchange_weak(state, 2, std::memory_order_acq_rel)) continue;
    // The kernel compares the word with 2 again before sleeping, so a signal just before this call
    // is not slept through.
    internal::wait_on(&state_, 2);
    state = state_.load(std::memory_order_acquire);
  }
}

}  // namespace rpcline
