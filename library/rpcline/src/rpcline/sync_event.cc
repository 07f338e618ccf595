#include "rpcline/sync_event.h"

namespace rpcline {

void sync_event::signal() {
  std::lock_guard<std::mutex> lock(mutex_);
  ready_ = true;
  // Notified under the lock: a waiter may destroy the event as soon as it
  // sees the flag, so nothing here may touch it after the unlock.
  cond_.notify_all();
}

void sync_event::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cond_.wait(lock, [this] { return ready_; });
}

}  // namespace rpcline
