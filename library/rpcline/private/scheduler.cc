/*
 * Moves work items from the threads that submit them to the workers that take them, through a list
 * of sources linked in turn. submit() hands an item straight to an idle worker or links it to its
 * source; pop_locked() takes one item from the source in front and sends that source to the back.
 * A worker gets its item in take(), from the queues or, once idle, through its assigned pointer
 * and word. Methods ending in _locked need mutex_ held, and the wake-ups they collect are issued
 * after it is released.
 */
#include "private/scheduler.h"

#include "rpcline/sync_event.h"

namespace rpcline {
namespace internal {

scheduler::scheduler(size_t workers, int64_t max_unread_reply_bytes) : max_unread_(max_unread_reply_bytes) {
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back(new worker);
  idle_.reserve(workers);
}

scheduler::~scheduler() {
  for (auto& w : workers_) delete w->assigned;
}

bool scheduler::held_back(const work_source& s) const {
  // The limit itself still passes: with a limit of 1000, 1000 unread bytes are served and 1001 are
  // held back. A source without a counter is never held.
  return s.unread != nullptr && s.unread->load(std::memory_order_relaxed) > max_unread_;
}

void scheduler::append_locked(work_item* item, work_source* source) {
  item->source = source;
  item->next = nullptr;
  if (source->tail != nullptr) {
    source->tail->next = item;
  } else {
    source->head = item;
  }
  source->tail = item;
  ++source->count;
  source->bytes += item->bytes;
  ++waiting_;
  if (!source->in_turn && !source->held) {
    source->in_turn = true;
    source->next_turn = nullptr;
    if (last_turn_ != nullptr) {
      last_turn_->next_turn = source;
    } else {
      first_turn_ = source;
    }
    last_turn_ = source;
  }
}

// With a1 and a2 waiting in source A and b1 in source B behind it, the items come out as a1, b1,
// a2.
work_item* scheduler::pop_locked() {
  while (first_turn_ != nullptr) {
    work_source* s = first_turn_;
    first_turn_ = s->next_turn;
    if (first_turn_ == nullptr) last_turn_ = nullptr;
    s->in_turn = false;
    s->next_turn = nullptr;
    if (held_back(*s)) {
      s->held = true;
      held_.push_back(s);
      // Makes one notice out of many held sources: only the change from false to true is passed on
      // by a worker, until take_held_notice() resets it.
      if (!held_notice_.exchange(true)) notice_raised_ = true;
      continue;
    }
    work_item* item = s->head;
    s->head = item->next;
    if (s->head == nullptr) s->tail = nullptr;
    --s->count;
    s->bytes -= item->bytes;
    --waiting_;
    item->next = nullptr;
    if (s->head != nullptr) {
      // Its next item waits behind the other sources'.
      s->in_turn = true;
      if (last_turn_ != nullptr) {
        last_turn_->next_turn = s;
      } else {
        first_turn_ = s;
      }
      last_turn_ = s;
    }
    item->source = nullptr;
    return item;
  }
  return nullptr;
}

void scheduler::hand(worker* w, work_item* item, worker_list* woken) {
  w->assigned = item;
  woken->push_back(w);
}

void scheduler::wake(const worker_list& woken) {
  // Only a worker that went to sleep needs the kernel.
  for (size_t i = 0; i < woken.count; ++i) {
    // The release half of the exchange publishes the assigned item to take(). An old value of 0
    // means the worker is still awake and will see the 1 by itself.
    if (woken.inline_[i]->word.exchange(1, std::memory_order_acq_rel) == 2) wake_all(&woken.inline_[i]->word);
  }
  for (worker* w : woken.more) {
    if (w->word.exchange(1, std::memory_order_acq_rel) == 2) wake_all(&w->word);
  }
}

void scheduler::dispatch_locked(worker_list* woken) {
  while (!idle_.empty() && first_turn_ != nullptr) {
    work_item* item = pop_locked();
    if (item == nullptr) break;
    worker* w = workers_[idle_.back()].get();
    idle_.pop_back();
    hand(w, item, woken);
  }
}

bool scheduler::submit(work_item* item, work_source* source, size_t max_items, size_t max_bytes) {
  worker_list woken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    if (source->count == 0 && !source->held && !idle_.empty() && !held_back(*source)) {
      // Nothing of its own waits, and a worker is free: nobody else waits either.
      worker* w = workers_[idle_.back()].get();
      idle_.pop_back();
      hand(w, item, &woken);
    } else {
      // Compared before adding, so the last item may overshoot: with max_bytes 1000 and 900
      // waiting, a 500-byte item is kept and the next one refused.
      if (source->count >= max_items || source->bytes >= max_bytes) return false;
      append_locked(item, source);
      dispatch_locked(&woken);
    }
  }
  wake(woken);
  return true;
}

void scheduler::drop(work_source* source) {
  work_item* dropped = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped = source->head;
    waiting_ -= source->count;
    source->head = source->tail = nullptr;
    source->count = 0;
    source->bytes = 0;
    if (source->in_turn) {
      work_source* prev = nullptr;
      for (work_source* s = first_turn_; s != nullptr; prev = s, s = s->next_turn) {
        if (s != source) continue;
        (prev != nullptr ? prev->next_turn : first_turn_) = s->next_turn;
        if (last_turn_ == s) last_turn_ = prev;
        break;
      }
      source->in_turn = false;
      source->next_turn = nullptr;
    }
    if (source->held) {
      for (size_t i = 0; i < held_.size(); ++i) {
        if (held_[i] != source) continue;
        held_.erase(held_.begin() + static_cast<long>(i));
        break;
      }
      source->held = false;
    }
  }
  // Outside the lock: an item may hold the last reference to its source's owner.
  while (dropped != nullptr) {
    // Read before the delete, which takes the link with it. The source is not touched from here
    // on, as deleting an item may free it.
    work_item* next = dropped->next;
    dropped->source = nullptr;
    delete dropped;
    dropped = next;
  }
}

bool scheduler::release_held() {
  worker_list woken;
  bool still;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<work_source*> kept;
    for (work_source* s : held_) {
      if (held_back(*s)) {
        kept.push_back(s);
        continue;
      }
      s->held = false;
      if (s->head == nullptr || s->in_turn) continue;
      s->in_turn = true;
      s->next_turn = nullptr;
      if (last_turn_ != nullptr) {
        last_turn_->next_turn = s;
      } else {
        first_turn_ = s;
      }
      last_turn_ = s;
    }
    held_.swap(kept);
    dispatch_locked(&woken);
    // Read after the dispatch, which may have held a source back again.
    still = !held_.empty();
  }
  wake(woken);
  return still;
}

void scheduler::stop() {
  worker_list woken;
  std::vector<work_source*> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set first, so that submit() adds nothing to the held sources while the lock is released for
    // drop(), which takes it itself.
    stopping_ = true;
    held.swap(held_);
    for (work_source* s : held) s->held = false;
  }
  // Nobody will read what the held peers asked.
  for (work_source* s : held) drop(s);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only idle workers are told here; a busy one gets its kQuit from take() once that finds no
    // item.
    for (size_t i : idle_) {
      work_item* quit = new work_item;
      quit->what = work_item::kQuit;
      hand(workers_[i].get(), quit, &woken);
    }
    idle_.clear();
  }
  wake(woken);
}

work_item* scheduler::take(size_t index) {
  worker* w = workers_[index].get();
  work_item* item = nullptr;
  bool raised = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    item = pop_locked();
    raised = notice_raised_;
    notice_raised_ = false;
    if (item == nullptr && stopping_) {
      item = new work_item;
      item->what = work_item::kQuit;
    }
    if (item == nullptr) {
      w->assigned = nullptr;
      // Reset before the worker is listed as idle: a hand-over can then only come later, and its 1
      // is not overwritten.
      w->word.store(0, std::memory_order_relaxed);
      idle_.push_back(index);
    }
  }
  // Before this worker may sleep: the broker must come back to held peers.
  if (raised && on_held_notice) on_held_notice();
  if (item != nullptr) return item;
  for (int state = w->word.load(std::memory_order_acquire); state != 1; state = w->word.load(std::memory_order_acquire)) {
    // Announces sleep by changing 0 to 2, which fails if work came meanwhile. The word is read
    // again after each wait, so an early return does no harm.
    if (state == 0 && !w->word.compare_exchange_weak(state, 2, std::memory_order_acq_rel)) continue;
    wait_on(&w->word, 2);
  }
  item = w->assigned;
  w->assigned = nullptr;
  return item;
}

}  // namespace internal
}  // namespace rpcline
