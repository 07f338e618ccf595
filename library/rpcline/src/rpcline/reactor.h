#pragma once
// A single-threaded event loop over ZeroMQ sockets and timed closures.

#include <cstdint>
#include <map>
#include <vector>
#include <zmq.hpp>

#include "rpcline/callback.h"

namespace rpcline {

class reactor {
 public:
  typedef std::multimap<int64_t, closure*>::iterator timer;

  reactor();
  // Closes and deletes every socket and its closure; deletes the timed
  // closures that have not run, without running them.
  ~reactor();
  reactor(const reactor&) = delete;
  reactor& operator=(const reactor&) = delete;

  // Takes both. The closure runs each time the socket is readable.
  void add_socket(zmq::socket_t* socket, closure* closure);
  // Closes and deletes the socket and its closure. Safe from inside a
  // closure of this reactor: the entry is released after the current pass.
  void remove_socket(zmq::socket_t* socket);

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
    zmq::socket_t* socket;
    closure* handler;
  };

  void rebuild_poll_items();

  std::vector<entry> sockets_;
  std::vector<zmq::pollitem_t> items_;
  bool dirty_;
  std::multimap<int64_t, closure*> timed_closures_;
  bool should_quit_;
};

}  // namespace rpcline
