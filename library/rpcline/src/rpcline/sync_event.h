#pragma once
// A one-shot event: once signalled it stays signalled.

#include <atomic>

namespace rpcline {

class sync_event {
 public:
  sync_event() = default;
  sync_event(const sync_event&) = delete;
  sync_event& operator=(const sync_event&) = delete;

  // Sets the event and wakes every waiter. A waiter may destroy the event as
  // soon as it sees it set; the wake-up never touches the event's memory
  // after that (it only names its address to the kernel).
  void signal();
  // Blocks until the event is set; returns at once when it already is.
  void wait();

 private:
  std::atomic<int> state_{0};  // 0 clear, 1 set, 2 clear with waiters
};

namespace internal {

// Futex-style waiting on a word: wait blocks while the word holds `value`
// (it may return early; callers look at the word again); wake releases
// every thread blocked on the word's address.
void wait_on(std::atomic<int>* word, int value);
void wake_all(std::atomic<int>* word);

}  // namespace internal
}  // namespace rpcline
