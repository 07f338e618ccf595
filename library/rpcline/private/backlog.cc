/*
 * Queues work per source and hands it out round robin, while sources whose peers leave too many
 * reply bytes unread sit out. push() appends to a source's queue and gives the source a place in
 * turns_; pop() takes one item from the front source and sends that source to the back. An
 * over-limit source moves to held_ until release_held() returns it. One mutex guards the queues
 * and lists, which point into sources_.
 */
#include "private/backlog.h"

#include <algorithm>

namespace rpcline {
namespace internal {

bool work_item::send(zmq::socket_t& socket, int flags) {
  const size_t n = total();
  // With two frames, the command and frame 0 carry ZMQ_SNDMORE and frame 1 ends the message.
  bool sent = send_command(socket, command, (n != 0 ? ZMQ_SNDMORE : 0) | flags);
  for (size_t i = 0; sent && i < n; ++i) sent = send_message(socket, frame(i), (i + 1 < n ? ZMQ_SNDMORE : 0) | flags);
  return sent;
}

bool backlog::push(const std::string& key, const std::shared_ptr<reply_account>& replies, work_item&& item,
                   size_t max_items, size_t max_bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sources_.find(key);
  source* s;
  if (it == sources_.end()) {
    auto made = std::make_unique<source>();
    made->key = key;
    made->replies = replies;
    s = made.get();
    sources_.emplace(key, std::move(made));
  } else {
    s = it->second.get();
  }
  // Limits look at what already waits, not at the new item: with max_bytes 100 and 90 waiting, a
  // 50-byte item is still accepted.
  if (s->queue.size() >= max_items || s->bytes >= max_bytes) return false;
  s->bytes += item.bytes;
  const bool was_empty = s->queue.empty();
  s->queue.push_back(std::move(item));
  // A source that already had items is in turns_; a second entry would give it two turns per
  // round.
  if (was_empty && !s->held) turns_.push_back(s);
  waiting_.fetch_add(1);
  return true;
}

bool backlog::pop(work_item* out, bool* newly_held) {
  *newly_held = false;
  std::lock_guard<std::mutex> lock(mutex_);
  while (!turns_.empty()) {
    source* s = turns_.front();
    turns_.pop_front();
    if (held_back(*s)) {
      s->held = true;
      held_.push_back(s);
      held_count_.store(held_.size());
      // Only the first hold is reported until release_held() empties held_.
      if (!held_told_) {
        held_told_ = true;
        *newly_held = true;
      }
      continue;
    }
    *out = std::move(s->queue.front());
    s->queue.pop_front();
    s->bytes -= out->bytes;
    waiting_.fetch_sub(1);
    // A drained source is forgotten, so has() turns false with its last item.
    if (s->queue.empty()) {
      erase_locked(s);
    } else {
      turns_.push_back(s);
    }
    return true;
  }
  return false;
}

bool backlog::release_held() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<source*> still;
  for (source* s : held_) {
    if (held_back(*s)) {
      still.push_back(s);
    } else {
      s->held = false;
      turns_.push_back(s);
    }
  }
  held_.swap(still);
  held_count_.store(held_.size());
  held_told_ = !held_.empty();
  return !held_.empty();
}

void backlog::erase_locked(source* s) {
  waiting_.fetch_sub(s->queue.size());
  turns_.erase(std::remove(turns_.begin(), turns_.end(), s), turns_.end());
  held_.erase(std::remove(held_.begin(), held_.end(), s), held_.end());
  held_count_.store(held_.size());
  // This frees s, so its pointers must leave turns_ and held_ first.
  sources_.erase(s->key);
}

void backlog::drop(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sources_.find(key);
  if (it != sources_.end()) erase_locked(it->second.get());
}

void backlog::drop_prefix(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Collected first, because erasing inside the loop would invalidate its iterator.
  std::vector<source*> gone;
  for (auto& s : sources_) {
    if (s.first.compare(0, prefix.size(), prefix) == 0) gone.push_back(s.second.get());
  }
  for (source* s : gone) erase_locked(s);
}

std::vector<work_item> backlog::take_all() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<work_item> items;
  // Held sources are included; order is kept only within a source.
  for (auto& s : sources_) {
    for (work_item& item : s.second->queue) items.push_back(std::move(item));
  }
  sources_.clear();
  turns_.clear();
  held_.clear();
  held_count_.store(0);
  waiting_.store(0);
  return items;
}

bool backlog::has(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  return sources_.count(key) != 0;
}

}  // namespace internal
}  // namespace rpcline
