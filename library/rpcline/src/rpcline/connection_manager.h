#pragma once
// The thread-safe face of the transport: a broker thread that owns every
// socket facing the network, and worker threads that run completions,
// closures and server requests. Threads hand work to one another in memory.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "rpcline/callback.h"
#include "rpcline/sync_event.h"
#include "rpcline/zmq_utils.h"

namespace rpcline {

class connection;

namespace internal {
class manager_core;
class connection_lease;
struct call_target;
struct peer_state;
void send_call(const connection& connection, zmq::message_t* frames, size_t count, int64_t due,
               call_target* target);
}  // namespace internal

class client_connection;
namespace internal {
// Sends the reply frames (after the event id), moving them out.
bool reply_frames(const client_connection& sender, zmq::message_t* frames, size_t count);
}  // namespace internal

// The sender of one request that a server socket received: where its reply
// goes. Copied freely; replying after the manager is gone does nothing.
class client_connection {
 public:
  client_connection(std::shared_ptr<internal::manager_core> core, uint64_t socket_index, std::string identity,
                    std::string event_id);
  // The same, for a request of a known peer: its reply may go out on the
  // replying thread, without the broker.
  client_connection(std::shared_ptr<internal::manager_core> core, uint64_t socket_index, std::string identity,
                    std::string event_id, std::shared_ptr<internal::peer_state> peer);

  // Sends the reply: the delimiter and the request's event id, then these
  // frames. Returns false when the manager has stopped.
  bool reply(message_vector& frames) const;

  uint64_t get_socket_index() const { return socket_index_; }
  const std::string& get_identity() const { return identity_; }
  const std::string& get_event_id() const { return event_id_; }

 private:
  friend bool internal::reply_frames(const client_connection& sender, zmq::message_t* frames, size_t count);

  std::shared_ptr<internal::manager_core> core_;
  uint64_t socket_index_;
  std::string identity_;
  std::string event_id_;
  std::shared_ptr<internal::peer_state> peer_;
};

// Runs on a worker thread for each request a server socket receives; the
// iterator stands at the frames after the event id.
typedef std::function<void(const client_connection&, message_iterator&)> server_function;

// Runs on a worker thread once for each peer of a server socket whose
// connection has closed, with the peer's routing identity (what
// client_connection::get_identity gave its requests).
typedef std::function<void(const std::string& identity)> departure_function;

// A bound server socket: its index (for unbind) and the endpoint it really
// listens on ("tcp://127.0.0.1:41234" for "tcp://127.0.0.1:*").
struct server_binding {
  uint64_t index;
  std::string endpoint;
};

class connection_manager {
 public:
  // How a request ended, as its completion callback is told.
  enum status {
    REPLY_RECEIVED = 2,   // the iterator holds the reply's frames after the event id
    DEADLINE_PASSED = 3,  // no frames follow
    TERMINATED = 4,       // the connection or the manager closed first; no frames
    SEND_FAILED = 5,      // the request could not be queued on its connection; no frames
  };

  // Starts `nthreads` (at least 1) workers and the broker; returns when all
  // run. Raises zmq::error_t when the broker's wake-up descriptor cannot be
  // made, and the thread library's error when a thread cannot be started,
  // with no thread left.
  connection_manager(zmq::context_t* context, int nthreads);
  // Completes every pending call with TERMINATED on the workers, stops all
  // threads and closes every socket of the manager. No call may be made
  // through it concurrently, and
  // it must not be destroyed from one of its own workers (a completion or a
  // handler). Connections, channels and reply handles may outlive it: their
  // calls then end at once with TERMINATED and their replies go nowhere.
  virtual ~connection_manager();

  // Opens a DEALER connection to the endpoint. It closes when the last copy
  // of the returned connection is gone. Raises zmq::error_t when the
  // endpoint is malformed or unsupported; an unreachable peer is connected
  // in the background (calls wait for it until their deadline).
  virtual connection connect(const std::string& endpoint);
  // Binds a ROUTER socket and runs `function` for every request it receives.
  // Raises zmq::error_t when the endpoint cannot be bound.
  virtual server_binding bind(const std::string& endpoint, server_function function);
  // The same, and `departed` runs for every peer whose connection closes.
  virtual server_binding bind(const std::string& endpoint, server_function function, departure_function departed);
  // Ends every call still waiting for its reply with TERMINATED, now; the
  // manager goes on (calls made afterwards are sent as usual). For a program
  // that ends and will not wait for an instrument's answers.
  virtual void fail_pending_calls();
  // The same, and returns once they have ended (at once when the manager
  // has stopped): a call made afterwards is not among them.
  virtual void fail_pending_calls_and_wait();
  // Runs the closure once on a worker thread (on this thread when the
  // manager is stopping and no worker is left to take it).
  virtual void add_closure(closure* closure);
  // Blocks until terminate() is called.
  virtual void run();
  virtual void terminate();
  // Closes a bound server socket; when it returns no further request of
  // that socket is handed to a worker.
  virtual void unbind(uint64_t index);

 private:
  void stop_threads();

  std::shared_ptr<internal::manager_core> core_;
  std::thread broker_;
  std::vector<std::thread> workers_;
  sync_event terminated_;
};

typedef std::function<void(connection_manager::status, message_iterator&)> client_request_callback;

// One connection of a manager. Copies share it; the broker closes its
// socket, completing its pending calls with TERMINATED, when the last copy
// goes.
class connection {
 public:
  connection();

  connection_manager* get_manager() const { return manager_; }
  uint64_t get_id() const { return id_; }

  // Hands the request frames (header, payload) to the broker and returns at
  // once; the callback later runs once on a worker thread. When the manager
  // has stopped, it runs at once on this thread with TERMINATED.
  void send_request(message_vector& request, int64_t deadline_ms, client_request_callback callback) const;

 private:
  friend class connection_manager;
  friend void internal::send_call(const connection& connection, zmq::message_t* frames, size_t count,
                                  int64_t due, internal::call_target* target);
  connection(connection_manager* manager, uint64_t id, std::shared_ptr<internal::connection_lease> lease);

  connection_manager* manager_;
  uint64_t id_;
  std::shared_ptr<internal::connection_lease> lease_;
};

}  // namespace rpcline
