/*
 * Runs closures from one thread as their time comes or their socket becomes readable. Each pass of
 * loop() first runs the timed closures that are due, then waits in zmq_poll for a readable socket
 * or the next timer, then runs the handlers of the ready sockets. Adding or removing a socket
 * changes only sockets_ and sets dirty_; items_, the array given to zmq_poll, is brought back in
 * step before the next poll.
 */
#include "rpcline/reactor.h"

#include <google/protobuf/stubs/logging.h>

#include <algorithm>
#include <cerrno>

#include "rpcline/zmq_utils.h"

namespace rpcline {

reactor::reactor() : dirty_(false), should_quit_(false) {}

reactor::~reactor() {
  for (entry& e : sockets_) {
    delete e.socket;  // null once removed
    delete e.handler;
  }
  for (auto& timed : timed_closures_) delete timed.second;
}

void reactor::add_socket(zmq::socket_t* socket, closure* closure) {
  sockets_.push_back(entry{socket, closure});
  dirty_ = true;
}

void reactor::remove_socket(zmq::socket_t* socket) {
  for (entry& e : sockets_) {
    if (e.socket != socket) continue;
    // The poll items of the running pass may still name the socket (only
    // their results are read from here on), and the handler may be the
    // closure that is running: it is released when the items are rebuilt
    // before the next poll.
    delete e.socket;
    e.socket = nullptr;
    dirty_ = true;
    return;
  }
}

reactor::timer reactor::run_closure_at(int64_t time_ms, closure* closure) {
  return timed_closures_.emplace(time_ms, closure);
}

// The timer must still be pending: loop() erases an entry before running it, which invalidates its
// iterator.
void reactor::cancel(timer t) {
  delete t->second;
  timed_closures_.erase(t);
}

void reactor::rebuild_poll_items() {
  auto removed = std::stable_partition(sockets_.begin(), sockets_.end(),
                                       [](const entry& e) { return e.socket != nullptr; });
  for (auto it = removed; it != sockets_.end(); ++it) delete it->handler;
  sockets_.erase(removed, sockets_.end());
  // From here on items_[i] and sockets_[i] describe the same socket, which loop() relies on when
  // it picks a handler by index.
  items_.resize(sockets_.size());
  for (size_t i = 0; i < sockets_.size(); ++i) {
    items_[i].socket = sockets_[i].socket->handle();
    items_[i].fd = 0;
    items_[i].events = ZMQ_POLLIN;
    items_[i].revents = 0;
  }
  dirty_ = false;
}

int reactor::loop() {
  while (!should_quit_) {
    if (dirty_) rebuild_poll_items();

    const int64_t now = clock_now_ms();
    while (!timed_closures_.empty() && timed_closures_.begin()->first <= now) {
      closure* due = timed_closures_.begin()->second;
      // Off the map before it runs, so the destructor cannot delete it as well. A closure that
      // adds another for a time up to `now` has it run in this same round.
      timed_closures_.erase(timed_closures_.begin());
      due->run();
    }
    if (should_quit_) break;
    if (dirty_) rebuild_poll_items();

    long timeout = -1;
    if (!timed_closures_.empty()) {
      timeout = static_cast<long>(std::max<int64_t>(0, timed_closures_.begin()->first - now));
    }

    const int rc = zmq_poll(items_.data(), static_cast<int>(items_.size()), timeout);
    if (rc < 0) {
      const int zmq_err = zmq_errno();
      GOOGLE_CHECK_NE(zmq_err, EFAULT);
      if (zmq_err == ETERM) return -1;
      // After an interrupted poll the results mean nothing; cleared, they make this pass run no
      // handler and the loop polls again.
      for (auto& item : items_) item.revents = 0;
    }
    // Handlers may append to sockets_, but removal only nulls an entry, so the indexes below
    // `polled` keep matching and new sockets wait for the next pass.
    const size_t polled = items_.size();
    for (size_t i = 0; i < polled; ++i) {
      if (items_[i].revents == 0) continue;
      items_[i].revents = 0;
      if (sockets_[i].socket == nullptr) continue;  // removed during this pass
      sockets_[i].handler->run();
    }
  }
  return 0;
}

}  // namespace rpcline
