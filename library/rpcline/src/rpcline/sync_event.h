#pragma once
// A one-shot event: once signalled it stays signalled.

#include <condition_variable>
#include <mutex>

namespace rpcline {

class sync_event {
 public:
  sync_event() = default;
  sync_event(const sync_event&) = delete;
  sync_event& operator=(const sync_event&) = delete;

  // Sets the event and wakes every waiter.
  void signal();
  // Blocks until the event is set; returns at once when it already is.
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool ready_ = false;
};

}  // namespace rpcline
