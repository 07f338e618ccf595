#pragma once
// The broker's pending calls: found by event id, ordered by deadline. Storage
// is reused from call to call, so a call adds no allocation once the table
// has grown to the number of calls in flight.

#include <cstdint>
#include <limits>
#include <vector>

#include "rpcline/rpc.h"

namespace rpcline {
namespace internal {

class pending_calls {
 public:
  static constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

  struct entry {
    uint64_t event_id;
    call_target* target;
    uint64_t connection;
    int64_t due;        // kNoDeadline: none
    uint32_t heap_pos;  // kNone: not in the deadline heap
  };

  pending_calls() : buckets_(64, kNone) {}

  size_t size() const { return size_; }
  bool contains(uint64_t event_id) const { return find(event_id) != kNone; }
  entry& at(uint32_t slot) { return entries_[slot]; }

  // The slot of the call, or kNone.
  uint32_t find(uint64_t event_id) const {
    for (size_t b = bucket_of(event_id);; b = (b + 1) & mask()) {
      const uint32_t slot = buckets_[b];
      if (slot == kNone) return kNone;
      if (entries_[slot].event_id == event_id) return slot;
    }
  }

  void insert(uint64_t event_id, call_target* target, uint64_t connection, int64_t due) {
    if ((size_ + 1) * 2 > buckets_.size()) grow();
    uint32_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
      entries_[slot] = entry{event_id, target, connection, due, kNone};
    } else {
      slot = static_cast<uint32_t>(entries_.size());
      entries_.push_back(entry{event_id, target, connection, due, kNone});
    }
    place(slot);
    ++size_;
    if (due != kNoDeadline) {
      entries_[slot].heap_pos = static_cast<uint32_t>(heap_.size());
      heap_.push_back(slot);
      sift_up(heap_.size() - 1);
    }
  }

  // Removes the call and returns its target.
  call_target* erase(uint32_t slot) {
    entry& e = entries_[slot];
    call_target* target = e.target;
    if (e.heap_pos != kNone) heap_remove(e.heap_pos);
    unplace(e.event_id);
    e.target = nullptr;
    free_.push_back(slot);
    --size_;
    return target;
  }

  // The earliest deadline, or kNoDeadline.
  int64_t next_due() const { return heap_.empty() ? kNoDeadline : entries_[heap_.front()].due; }
  uint32_t earliest() const { return heap_.empty() ? kNone : heap_.front(); }

  // Runs f(slot) for every pending call.
  template <typename F>
  void for_each(F f) {
    for (uint32_t slot = 0; slot < entries_.size(); ++slot) {
      if (entries_[slot].target != nullptr) f(slot);
    }
  }

 private:
  size_t mask() const { return buckets_.size() - 1; }
  size_t bucket_of(uint64_t event_id) const {
    return static_cast<size_t>((event_id * 0x9E3779B97F4A7C15ULL) >> 32) & mask();
  }

  void place(uint32_t slot) {
    size_t b = bucket_of(entries_[slot].event_id);
    while (buckets_[b] != kNone) b = (b + 1) & mask();
    buckets_[b] = slot;
  }

  // Linear probing with backward shift: no tombstones.
  void unplace(uint64_t event_id) {
    size_t b = bucket_of(event_id);
    while (entries_[buckets_[b]].event_id != event_id) b = (b + 1) & mask();
    size_t hole = b;
    for (size_t next = (hole + 1) & mask();; next = (next + 1) & mask()) {
      const uint32_t slot = buckets_[next];
      if (slot == kNone) break;
      const size_t home = bucket_of(entries_[slot].event_id);
      // Move it back when its home is not within (hole, next].
      const bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
      if (stays) continue;
      buckets_[hole] = slot;
      hole = next;
    }
    buckets_[hole] = kNone;
  }

  void grow() {
    std::vector<uint32_t> old(buckets_.size() * 2, kNone);
    old.swap(buckets_);
    for (uint32_t slot : old) {
      if (slot != kNone) place(slot);
    }
  }

  bool earlier(size_t i, size_t j) const { return entries_[heap_[i]].due < entries_[heap_[j]].due; }
  void swap_heap(size_t i, size_t j) {
    std::swap(heap_[i], heap_[j]);
    entries_[heap_[i]].heap_pos = static_cast<uint32_t>(i);
    entries_[heap_[j]].heap_pos = static_cast<uint32_t>(j);
  }
  void sift_up(size_t i) {
    while (i > 0 && earlier(i, (i - 1) / 2)) {
      swap_heap(i, (i - 1) / 2);
      i = (i - 1) / 2;
    }
  }
  void sift_down(size_t i) {
    for (;;) {
      size_t least = i;
      const size_t l = 2 * i + 1, r = 2 * i + 2;
      if (l < heap_.size() && earlier(l, least)) least = l;
      if (r < heap_.size() && earlier(r, least)) least = r;
      if (least == i) return;
      swap_heap(i, least);
      i = least;
    }
  }
  void heap_remove(size_t i) {
    entries_[heap_[i]].heap_pos = kNone;
    const size_t last = heap_.size() - 1;
    if (i != last) {
      heap_[i] = heap_[last];
      entries_[heap_[i]].heap_pos = static_cast<uint32_t>(i);
    }
    heap_.pop_back();
    if (i < heap_.size()) {
      const uint32_t moved = heap_[i];
      sift_up(i);
      sift_down(entries_[moved].heap_pos);
    }
  }

  std::vector<entry> entries_;
  std::vector<uint32_t> free_;
  std::vector<uint32_t> buckets_;  // slots by event id; a power of two long
  std::vector<uint32_t> heap_;     // slots with a deadline, earliest first
  size_t size_ = 0;
};

}  // namespace internal
}  // namespace rpcline
