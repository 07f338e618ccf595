#pragma once
// A single-threaded event loop over ZeroMQ sockets and timed closures.

#include <poll.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>
#include <zmq.hpp>

#include "rpcline/callback.h"

namespace rpcline {

// Socket closures run when their socket may have input. A closure reads
// without blocking until no message waits (message_iterator::try_first), or
// calls mark_ready() to be run again in the next pass. This lets the loop
// wait on the sockets' descriptors alone instead of asking every socket for
// its state on every pass. A socket's descriptor signals only a change of
// its state, and sending on a socket may take in that change unseen: whoever
// sends on a socket of the reactor calls mark_ready() for it too.
class reactor {
 public:
  typedef std::multimap<int64_t, closure*>::iterator timer;

  reactor();
  // Closes and deletes every socket and its closure; deletes the timed
  // closures that have not run, without running them.
  ~reactor();
  reactor(const reactor&) = delete;
  reactor& operator=(const reactor&) = delete;

  // Takes both. The closure runs once in the next pass, then whenever the
  // socket may have input.
  void add_socket(zmq::socket_t* socket, closure* closure);
  // Takes the closure, which runs whenever the descriptor is readable.
  void add_fd(int fd, closure* closure);
  // Called before the loop would wait, with the time it would wait until
  // (INT64_MAX for no time-out); returning false makes it look again
  // without waiting. `after` runs once the wait is over.
  void set_sleep_hooks(std::function<bool(int64_t)> before, std::function<void()> after) {
    before_sleep_ = std::move(before);
    after_sleep_ = std::move(after);
  }
  // Closes and deletes the socket and its closure. A closure may remove
  // other sockets of this reactor, but not the one it is running for.
  void remove_socket(zmq::socket_t* socket);
  // The socket still has input: run its closure again in the next pass.
  void mark_ready(zmq::socket_t* socket);

  // Runs the closure once at the given time of clock_now_ms(). Closures due
  // at the same time run in the order they were added.
  timer run_closure_at(int64_t time_ms, closure* closure);
  // Deletes a timed closure that has not run yet.
  void cancel(timer t);

  void set_should_quit() { should_quit_ = true; }

  // Returns 0 after set_should_quit(), -1 when the context was terminated.
  int loop();

 private:
  struct entry {
    zmq::socket_t* socket;  // null for a plain descriptor
    int fd;
    closure* handler;
    bool ready;
    bool removed;
  };

  void rebuild_poll_items();
  void pass();
  void run_handler(size_t i);

  std::vector<entry> sockets_;
  std::vector<pollfd> items_;
  bool dirty_;
  std::multimap<int64_t, closure*> timed_closures_;
  bool should_quit_;
  std::function<bool(int64_t)> before_sleep_;
  std::function<void()> after_sleep_;
};

}  // namespace rpcline
