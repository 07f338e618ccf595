#pragma once
// Work for the worker threads: a completion, a closure or a server request
// goes straight to the worker that became free last; when every worker is
// busy it waits with its source (one client connection's completions, one
// peer of a server socket, the closures), and the sources are served in
// turn, one item each, by whichever worker is free first. A server peer
// whose unread replies are above the limit is held back until it reads.
//
// One lock guards the idle workers, the queues and the items' links; it is
// held only to link or unlink an item. An idle worker sleeps on its own word
// and is woken only when work is handed to it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <zmq.hpp>

#include "private/pool.h"
#include "rpcline/connection_manager.h"

namespace rpcline {
namespace internal {

struct call_target;
struct peer_state;
struct work_source;

// One piece of work with its frames.
struct work_item : pooled<work_item> {
  enum kind : uint8_t { kClosure, kCompletion, kRequest, kQuit };

  kind what = kClosure;
  int status = 0;                      // kCompletion: the connection manager's status
  call_target* target = nullptr;       // kCompletion
  closure* task = nullptr;             // kClosure
  const server_function* function = nullptr;  // kRequest
  std::shared_ptr<peer_state> peer;    // kRequest: who asked, where the reply goes
  std::shared_ptr<void> owner;         // keeps `source` alive while the item waits
  work_source* source = nullptr;
  work_item* next = nullptr;

  // kCompletion: the reply frames after the event id. kRequest: the peer's
  // identity, the event id, then the request frames. A reply to send: the
  // same as a request.
  zmq::message_t frames[4];
  size_t count = 0;
  std::vector<zmq::message_t> more;
  size_t bytes = 0;

  void push(zmq::message_t&& frame) {
    bytes += frame.size();
    if (count < 4) {
      frames[count++] = std::move(frame);
    } else {
      more.push_back(std::move(frame));
    }
  }
  size_t total() const { return count + more.size(); }
  zmq::message_t& frame(size_t i) { return i < 4 ? frames[i] : more[i - 4]; }
};

// A queue of waiting items of one source, linked through the items.
struct work_source {
  work_item* head = nullptr;
  work_item* tail = nullptr;
  size_t count = 0;
  size_t bytes = 0;
  bool in_turn = false;
  bool held = false;
  work_source* next_turn = nullptr;
  // For a server peer: the bytes of its replies not yet written.
  const std::atomic<int64_t>* unread = nullptr;
};

class scheduler {
 public:
  scheduler(size_t workers, int64_t max_unread_reply_bytes);
  ~scheduler();
  scheduler(const scheduler&) = delete;
  scheduler& operator=(const scheduler&) = delete;

  // Hands the item to a free worker, or keeps it after what its source has
  // waiting. With limits, refuses an item whose source already has
  // `max_items` or `max_bytes` waiting: returns false, the item untouched.
  // Once stopping, returns false too (the caller runs or drops the item).
  bool submit(work_item* item, work_source* source, size_t max_items = SIZE_MAX, size_t max_bytes = SIZE_MAX);
  // Drops what the source has waiting.
  void drop(work_source* source);
  // Held sources whose peer has read enough go back in turn and to free
  // workers; true while some are still held.
  bool release_held();
  // A source was found held back since the last call (the broker then
  // looks at held sources now and then).
  bool take_held_notice() { return held_notice_.exchange(false); }
  // Stops: what waits is still served; then every worker gets kQuit. Items
  // of held sources are dropped.
  void stop();

  // Runs (on a worker, with no lock held) when a worker finds a source held
  // back and the notice was not raised yet; set before the workers start.
  std::function<void()> on_held_notice;

  // Workers: the next item, waiting until there is one. The item is the
  // worker's to delete.
  work_item* take(size_t worker);

 private:
  struct worker {
    std::atomic<int> word{0};  // 0 waiting for work, 1 handed some, 2 asleep
    work_item* assigned = nullptr;
  };
  // Workers to wake once the lock is released; no allocation for a few.
  struct worker_list {
    worker* inline_[8];
    size_t count = 0;
    std::vector<worker*> more;
    void push_back(worker* w) {
      if (count < 8) {
        inline_[count++] = w;
      } else {
        more.push_back(w);
      }
    }
    bool empty() const { return count == 0; }
  };

  bool held_back(const work_source& s) const;
  work_item* pop_locked();
  void append_locked(work_item* item, work_source* source);
  // Gives waiting work to idle workers; returns the workers to wake.
  void dispatch_locked(worker_list* woken);
  static void hand(worker* w, work_item* item, worker_list* woken);
  static void wake(const worker_list& woken);

  const int64_t max_unread_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<worker>> workers_;
  std::vector<size_t> idle_;  // the worker that became free last on top
  work_source* first_turn_ = nullptr;
  work_source* last_turn_ = nullptr;
  std::vector<work_source*> held_;
  size_t waiting_ = 0;
  bool stopping_ = false;
  std::atomic<bool> held_notice_{false};
  bool notice_raised_ = false;  // by a worker, not told yet
};

}  // namespace internal
}  // namespace rpcline
