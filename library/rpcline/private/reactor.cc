#include "private/reactor.h"

#include <google/protobuf/stubs/logging.h>

#include <algorithm>
#include <cerrno>

#include "rpcline/zmq_utils.h"

namespace rpcline {

reactor::reactor() : dirty_(false), should_quit_(false) {}

reactor::~reactor() {
  for (entry& e : sockets_) {
    delete e.socket;  // null once removed, and for a descriptor
    delete e.handler;
  }
  for (auto& timed : timed_closures_) delete timed.second;
}

void reactor::add_socket(zmq::socket_t* socket, closure* closure) {
  // Ready at first: messages may have queued before the socket was added.
  sockets_.push_back(entry{socket, -1, closure, true, false});
  dirty_ = true;
}

void reactor::add_fd(int fd, closure* closure) {
  sockets_.push_back(entry{nullptr, fd, closure, false, false});
  dirty_ = true;
}

void reactor::remove_socket(zmq::socket_t* socket) {
  for (entry& e : sockets_) {
    if (e.socket != socket || e.removed) continue;
    // The poll items of the running pass may still name the socket's
    // descriptor (only their results are read from here on), and the
    // handler may be the closure that is running: it is released when the
    // items are rebuilt before the next poll.
    delete e.socket;
    e.socket = nullptr;
    e.removed = true;
    e.ready = false;
    dirty_ = true;
    return;
  }
}

void reactor::mark_ready(zmq::socket_t* socket) {
  for (entry& e : sockets_) {
    if (e.socket == socket && !e.removed) e.ready = true;
  }
}

reactor::timer reactor::run_closure_at(int64_t time_ms, closure* closure) {
  return timed_closures_.emplace(time_ms, closure);
}

void reactor::cancel(timer t) {
  delete t->second;
  timed_closures_.erase(t);
}

void reactor::rebuild_poll_items() {
  auto removed = std::stable_partition(sockets_.begin(), sockets_.end(),
                                       [](const entry& e) { return !e.removed; });
  for (auto it = removed; it != sockets_.end(); ++it) delete it->handler;
  sockets_.erase(removed, sockets_.end());
  items_.resize(sockets_.size());
  for (size_t i = 0; i < sockets_.size(); ++i) {
    items_[i].fd = sockets_[i].socket != nullptr ? sockets_[i].socket->get(zmq::sockopt::fd) : sockets_[i].fd;
    items_[i].events = POLLIN;
    items_[i].revents = 0;
  }
  dirty_ = false;
}

int reactor::loop() {
  try {
    while (!should_quit_) pass();
  } catch (const zmq::error_t& e) {
    if (e.num() == ETERM) return -1;
    throw;
  }
  return 0;
}

void reactor::pass() {
  if (dirty_) rebuild_poll_items();

  const int64_t now = clock_now_ms();
  while (!timed_closures_.empty() && timed_closures_.begin()->first <= now) {
    closure* due = timed_closures_.begin()->second;
    timed_closures_.erase(timed_closures_.begin());
    due->run();
  }
  if (should_quit_) return;
  if (dirty_) rebuild_poll_items();

  // A socket's descriptor signals only a change of its state, so a socket
  // whose closure stopped before reading everything is polled without
  // waiting.
  const bool any_ready =
      std::any_of(sockets_.begin(), sockets_.end(), [](const entry& e) { return e.ready; });
  int timeout = -1;
  if (any_ready) {
    timeout = 0;
  } else if (!timed_closures_.empty()) {
    timeout = static_cast<int>(std::min<int64_t>(std::max<int64_t>(0, timed_closures_.begin()->first - now), 1 << 30));
  }
  if (timeout != 0 && before_sleep_) {
    const int64_t until = timed_closures_.empty() ? INT64_MAX : timed_closures_.begin()->first;
    if (!before_sleep_(until)) timeout = 0;
  }

  const int polled_count = ::poll(items_.data(), items_.size(), timeout);
  if (polled_count < 0) {
    const int poll_err = errno;
    GOOGLE_CHECK_NE(poll_err, EFAULT);
    for (auto& item : items_) item.revents = 0;
  }
  if (after_sleep_) after_sleep_();
  const size_t polled = items_.size();
  for (size_t i = 0; i < polled; ++i) {
    const bool signalled = items_[i].revents != 0;
    items_[i].revents = 0;
    if (!signalled && !sockets_[i].ready) continue;
    run_handler(i);
  }
  // Sockets that were sent on, or not read to the end, are looked at again
  // right away rather than after another poll; a few rounds at most, so that
  // timers and the other sockets get their turn.
  for (int round = 0; round < 4; ++round) {
    bool ran = false;
    for (size_t i = 0; i < polled; ++i) {
      if (!sockets_[i].ready) continue;
      run_handler(i);
      ran = true;
    }
    if (!ran) break;
  }
}

void reactor::run_handler(size_t i) {
  if (sockets_[i].removed) return;  // removed during this pass
  sockets_[i].ready = false;
  sockets_[i].handler->run();
}

}  // namespace rpcline
