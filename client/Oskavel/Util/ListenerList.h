#pragma once
// The one listener pattern of the client: a list of listener pointers (not
// owned) that any thread may add to, remove from or broadcast to.
//
// - A broadcast calls each listener with the list's lock released, so a
//   listener may add or remove listeners (itself included), start another
//   broadcast, or wait for other locks.
// - A listener removed during a broadcast is not called later in it; its
//   entry is left empty and the list is compacted when the outermost
//   broadcast ends. A listener added during a broadcast is first called by
//   the next one.
// - Remove waits until no other thread is inside a call of that listener, so
//   its owner may delete it as soon as Remove returns. A thread removing a
//   listener from inside that listener's own call does not wait for itself.
//   Two listeners that remove each other from inside their calls on two
//   threads at once would wait for each other: listeners must not do that.
//
// An exception from a listener leaves the list consistent and propagates to
// the broadcaster; the listeners after it are not called by that broadcast.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Oskavel {

template <typename ListenerType>
class ListenerList {
 public:
  ListenerList() = default;
  ListenerList(const ListenerList&) = delete;
  ListenerList& operator=(const ListenerList&) = delete;

  // Appends the listener unless the list holds it already. Null is ignored.
  void Add(ListenerType* listener) {
    if (!listener) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(entries_.begin(), entries_.end(), listener) == entries_.end()) entries_.push_back(listener);
  }

  // Takes the listener out and waits until no other thread is calling it.
  void Remove(ListenerType* listener) {
    if (!listener) return;
    std::unique_lock<std::mutex> lock(mutex_);
    auto found = std::find(entries_.begin(), entries_.end(), listener);
    if (found != entries_.end()) {
      if (depth_ == 0) {
        entries_.erase(found);
      } else {
        *found = nullptr;
        dirty_ = true;
      }
    }
    WaitForOtherCalls(lock, listener);
  }

  // Takes every listener out and waits until no other thread is calling any.
  void RemoveAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (depth_ == 0) {
      entries_.clear();
    } else {
      std::fill(entries_.begin(), entries_.end(), nullptr);
      dirty_ = !entries_.empty();
    }
    WaitForOtherCalls(lock, nullptr);
  }

  // Calls `operation` on every listener with the arguments:
  // std::invoke(operation, listener, args...). The operation is typically a
  // member function pointer of the listener interface; a callable taking the
  // listener pointer first serves as well.
  template <typename Operation, typename... Args>
  void Call(Operation&& operation, Args&&... args) {
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex_);
    ++depth_;
    try {
      const std::size_t count = entries_.size();
      for (std::size_t i = 0; i < count; ++i) {
        ListenerType* listener = entries_[i];
        if (!listener) continue;
        active_calls_.push_back({listener, self});
        lock.unlock();
        try {
          std::invoke(operation, listener, args...);
        } catch (...) {
          lock.lock();
          EndCallLocked(listener);
          throw;
        }
        lock.lock();
        EndCallLocked(listener);
      }
    } catch (...) {
      EndBroadcastLocked();
      throw;
    }
    EndBroadcastLocked();
  }

  bool Contains(ListenerType* listener) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return listener && std::find(entries_.begin(), entries_.end(), listener) != entries_.end();
  }

  // Listeners registered now (entries emptied by a removal do not count).
  std::size_t Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [](auto* l) { return l; }));
  }

  bool IsEmpty() const { return Size() == 0; }

  // Entries as stored, empty ones included: what a broadcast would walk.
  // For tests of the compaction rule.
  std::size_t EntryCountForTesting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }

 private:
  struct ActiveCall {
    ListenerType* listener;
    std::thread::id thread;
  };

  void EndCallLocked(ListenerType* listener) {
    const auto self = std::this_thread::get_id();
    for (auto it = active_calls_.begin(); it != active_calls_.end(); ++it) {
      if (it->listener == listener && it->thread == self) {
        active_calls_.erase(it);
        break;
      }
    }
    if (waiters_ > 0) calls_ended_.notify_all();
  }

  void EndBroadcastLocked() {
    --depth_;
    if (depth_ == 0 && dirty_) {
      entries_.erase(std::remove(entries_.begin(), entries_.end(), nullptr), entries_.end());
      dirty_ = false;
    }
  }

  // True while a thread other than this one is inside a call of the
  // listener (of any listener when null).
  bool OtherThreadIsCalling(ListenerType* listener) const {
    const auto self = std::this_thread::get_id();
    return std::any_of(active_calls_.begin(), active_calls_.end(), [&](const ActiveCall& call) {
      return call.thread != self && (!listener || call.listener == listener);
    });
  }

  void WaitForOtherCalls(std::unique_lock<std::mutex>& lock, ListenerType* listener) {
    if (!OtherThreadIsCalling(listener)) return;
    ++waiters_;
    calls_ended_.wait(lock, [&] { return !OtherThreadIsCalling(listener); });
    --waiters_;
  }

  mutable std::mutex mutex_;
  std::condition_variable calls_ended_;
  std::vector<ListenerType*> entries_;
  std::vector<ActiveCall> active_calls_;
  int depth_ = 0;
  bool dirty_ = false;
  int waiters_ = 0;
};

}  // namespace Oskavel
