#pragma once
// Work that no worker was free to take when it came: kept per source (one
// client connection's completions, one peer of a server socket, the
// closures) and served in turn, one item per source. The broker adds to it;
// a worker that becomes free takes the next item itself, so that work waits
// for whichever worker is free first and never behind a busy one.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>
#include <zmq.hpp>

#include "private/command.h"

namespace rpcline {
namespace internal {

// Bytes of replies that ZeroMQ holds for one peer: added when a reply is
// handed to the server socket, taken off when ZeroMQ releases its last frame
// (written to the connection, or dropped with it).
struct reply_account {
  std::atomic<int64_t> bytes{0};
};

// One command for a worker with its frames.
struct work_item {
  command_frame command;
  std::array<zmq::message_t, 4> frames;
  size_t count = 0;
  std::vector<zmq::message_t> more;  // frames beyond the fourth
  size_t bytes = 0;

  void push(zmq::message_t&& frame) {
    bytes += frame.size();
    if (count < frames.size()) {
      frames[count++] = std::move(frame);
    } else {
      more.push_back(std::move(frame));
    }
  }
  size_t total() const { return count + more.size(); }
  zmq::message_t& frame(size_t i) { return i < count ? frames[i] : more[i - count]; }
  // The command frame, then the frames; false when the socket took not all.
  bool send(zmq::socket_t& socket, int flags);
};

class backlog {
 public:
  // Peers whose unread replies are above this are not served until they read.
  explicit backlog(int64_t max_unread_reply_bytes) : max_unread_reply_bytes_(max_unread_reply_bytes) {}

  // Items in all queues; read without the lock to decide whether to look.
  size_t waiting() const { return waiting_.load(); }
  // Sources held back because their peer does not read its replies.
  size_t held() const { return held_count_.load(); }

  // Adds the item after what its source has waiting. With limits (a server
  // peer's requests), refuses it when the source already has `max_items`
  // or `max_bytes` waiting, and returns false with the item untouched.
  bool push(const std::string& key, const std::shared_ptr<reply_account>& replies, work_item&& item,
            size_t max_items, size_t max_bytes);
  // Takes the next item in turn. `newly_held` tells that a source was found
  // held back and nobody had been told yet (the broker looks at held ones).
  bool pop(work_item* out, bool* newly_held);
  // Held sources whose peer has read enough go back in turn; returns whether
  // some are still held.
  bool release_held();
  // Drops what the source has waiting (its peer has gone).
  void drop(const std::string& key);
  // Drops the waiting items of every source whose key begins with `prefix`,
  // and hands back the others' items (for the end, when no worker is left).
  void drop_prefix(const std::string& prefix);
  std::vector<work_item> take_all();
  bool has(const std::string& key);

 private:
  struct source {
    std::string key;
    std::deque<work_item> queue;
    size_t bytes = 0;
    bool held = false;
    std::shared_ptr<reply_account> replies;
  };

  bool held_back(const source& s) const {
    return s.replies && s.replies->bytes.load(std::memory_order_relaxed) > max_unread_reply_bytes_;
  }
  void erase_locked(source* s);

  const int64_t max_unread_reply_bytes_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<source>> sources_;
  std::deque<source*> turns_;  // sources with waiting work, next first
  std::vector<source*> held_;
  std::atomic<size_t> waiting_{0};
  std::atomic<size_t> held_count_{0};
  bool held_told_ = false;
};

}  // namespace internal
}  // namespace rpcline
