#pragma once
// Internals of the connection manager: the state that callers, workers and
// the broker share, and the broker thread.
//
// Callers, workers and the broker meet in memory: commands for the broker
// wait in one queue, drained in batches, and the broker is woken (through an
// eventfd in its poll) only when it sleeps and a command cannot wait for its
// next pass. Work for the workers goes through the scheduler (scheduler.h).
// Each network socket has a lock: the broker holds it while it reads, and a
// synchronous caller or a worker that finds it free sends its request or
// reply itself instead of handing it to the broker.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>
#include <zmq.hpp>

#include "private/event_id.h"
#include "private/limits.h"
#include "private/pending_calls.h"
#include "private/reactor.h"
#include "private/scheduler.h"
#include "rpcline/connection_manager.h"
#include "rpcline/sync_event.h"
#include "rpcline/zmq_utils.h"

namespace rpcline {
namespace internal {

// A network socket of the broker and the lock under which it is used.
struct socket_record {
  std::mutex lock;
  zmq::socket_t* socket = nullptr;  // null once the broker has closed it (under the lock)
  // Calls handed to the broker for this connection and not sent yet: a
  // caller sends on its own only when none is, so that calls leave in the
  // order they were made.
  std::atomic<size_t> queued{0};
};

// One peer of a server socket: its waiting requests, the bytes of its
// replies that ZeroMQ has not written yet, and the socket its replies go to.
struct peer_state {
  std::atomic<int64_t> unread{0};
  work_source source;  // under the scheduler's lock
  std::shared_ptr<socket_record> server;
  uint64_t server_index = 0;
  uint64_t key = 0;
  int fd = -1;
  uint64_t accepted = 0;
};

// The broker's side of one client connection.
struct connection_state {
  std::shared_ptr<socket_record> socket;
  work_source completions;  // under the scheduler's lock
};

// A command for the broker. `p` points at what the command carries.
struct broker_command {
  enum kind : uint8_t {
    kCall,        // p = call_target (its frames to send), a = connection, due
    kRegister,    // p = call_target already sent by its caller, a = connection, b = event id, due
    kCancel,      // a = connection, b = event id: the caller could not send it
    kReply,       // p = work_item with the peer identity, the event id and the reply frames; a = server index
    kConnect,     // p = setup_request
    kDisconnect,  // a = connection
    kBind,        // p = setup_request
    kUnbind,      // p = setup_request
    kLook,        // a = 0 for a connection, 1 for a server socket; b = its id: it may have input
    kPeerGone,    // a = server index, b = peer key
    kFailPending, // every call waiting for its reply ends now, TERMINATED
    kQuit,
    kNothing,     // wakes the broker (it then looks at held peers), or a command handled early
  };
  kind what;
  uint64_t a;
  uint64_t b;
  int64_t due;
  void* p;
};

// Connect, bind and unbind: the caller waits for the broker's answer.
struct setup_request {
  std::string endpoint;
  std::shared_ptr<const server_function> function;
  std::shared_ptr<const departure_function> departed;  // may be null
  uint64_t id = UINT64_MAX;  // the connection id, or the server index (in and out)
  int error = 0;
  std::string bound;
  std::shared_ptr<socket_record> socket;  // of a new connection
  sync_event done;
};

// The broker's commands, and its wake-up.
class broker_queue {
 public:
  static constexpr int64_t kAwake = INT64_MIN;
  static constexpr int64_t kNow = INT64_MIN + 1;  // a command that must not wait

  // Raises zmq::error_t when the wake-up descriptor cannot be made.
  broker_queue();
  ~broker_queue();
  broker_queue(const broker_queue&) = delete;
  broker_queue& operator=(const broker_queue&) = delete;

  // Adds a command; false once closed. Wakes the broker when it sleeps past
  // `wake_by` (a clock_now_ms() time; kNow for at once).
  bool push(const broker_command& command, int64_t wake_by);
  // Refuses every later command; the ones queued are still taken.
  void close();

  // Broker only.
  int fd() const { return fd_; }
  void take(std::vector<broker_command>* out);
  // Announces a sleep until `until` (INT64_MAX: no time-out); false when
  // commands wait, and the broker must not sleep.
  bool sleep_until(int64_t until);
  void woke();
  void clear_wakeup();

 private:
  std::mutex mutex_;
  std::vector<broker_command> items_;
  bool closed_ = false;
  std::atomic<size_t> count_{0};
  std::atomic<int64_t> asleep_until_{kAwake};
  int fd_;
};

// State that outlives the manager object for as long as a connection, a
// reply handle or a worker refers to it.
class manager_core {
 public:
  manager_core(zmq::context_t* context, size_t workers);

  zmq::context_t* const context;
  broker_queue commands;
  scheduler work;
  std::atomic<uint64_t> event_state;
  work_source closures;  // under the scheduler's lock

  uint64_t next_event_id() {
    uint64_t state = event_state.load(std::memory_order_relaxed);
    uint64_t next;
    do {
      next = event_id_generator::advance(state);
    } while (!event_state.compare_exchange_weak(state, next, std::memory_order_relaxed));
    return next;
  }
};

// Closes its connection when the last copy of the connection goes.
class connection_lease {
 public:
  connection_lease(std::shared_ptr<manager_core> core, uint64_t id, std::shared_ptr<socket_record> socket)
      : core_(std::move(core)), id_(id), socket_(std::move(socket)) {}
  ~connection_lease();
  manager_core* core() const { return core_.get(); }
  socket_record& socket() const { return *socket_; }

 private:
  std::shared_ptr<manager_core> core_;
  uint64_t id_;
  std::shared_ptr<socket_record> socket_;
};

// Hands a call to its connection: the header and payload frames, the time
// it is due (pending_calls::kNoDeadline for none) and where it completes. A
// call that a thread will wait for goes out on this thread when the socket
// is free. When the manager has stopped the call completes at once, on this
// thread, with TERMINATED.
void send_call(const connection& connection, zmq::message_t* frames, size_t count, int64_t due,
               call_target* target);

void worker_thread(std::shared_ptr<manager_core> core, size_t index);

// Sends a routing identity on a ROUTER socket that reports unroutable peers:
// 0, EHOSTUNREACH (the peer is gone) or EAGAIN (it cannot take a message).
int send_identity(zmq::socket_t& socket, const void* data, size_t size);
// Sends a reply on a server socket, with its lock held: the item's frames
// are the peer's identity, the event id and the reply frames. A large last
// frame counts against the peer's unread bytes (item.peer) until ZeroMQ has
// written it. Returns what send_identity returned.
int send_reply(zmq::socket_t& socket, work_item& reply);

// The broker: lives on the broker thread's stack; nothing in it is locked.
class connection_manager_thread {
 public:
  // The broker thread's body.
  static void run(std::shared_ptr<manager_core> core, sync_event* ready);

 private:
  explicit connection_manager_thread(std::shared_ptr<manager_core> core);
  ~connection_manager_thread();

  struct server_socket {
    std::shared_ptr<socket_record> record;
    std::shared_ptr<const server_function> function;
    std::shared_ptr<const departure_function> departed;  // may be null
    zmq::socket_t* monitor;  // the socket's connection events; owned by the reactor
    // Connections accepted so far per descriptor, so that a descriptor the
    // system hands out again is not taken for the connection that had it.
    std::unordered_map<int, uint64_t> accepted;
    // Its peers by key (peer_key()).
    std::unordered_map<uint64_t, std::shared_ptr<peer_state>> peers;
    // The identities seen on each open connection (by descriptor, with the
    // acceptance they belong to), told to `departed` when it closes; kept
    // apart from `peers`, which forgets idle peers.
    struct connection_peers {
      uint64_t accepted = 0;
      std::vector<std::string> identities;
    };
    std::unordered_map<int, connection_peers> identities;
    size_t sweep_at = 64;
  };

  int loop();
  void handle_commands();
  void handle_command(const broker_command& command);
  void handle_wakeup(int);
  bool before_sleep(int64_t until);
  // Registrations that came after a reply was read (their callers sent
  // meanwhile); the rest waits for the next pass.
  void take_registrations();

  void handle_call(call_target* target, uint64_t connection, int64_t due);
  void handle_register(call_target* target, uint64_t connection, uint64_t event_id, int64_t due);
  void handle_cancel(uint64_t connection, uint64_t event_id);
  void handle_connect(setup_request* request);
  void handle_disconnect(uint64_t id);
  void handle_bind(setup_request* request);
  void handle_unbind(setup_request* request);
  void handle_reply(uint64_t index, work_item* item);
  void handle_peer_gone(uint64_t index, uint64_t key);
  void start_quit();

  void handle_connection(uint64_t id);
  void handle_server(uint64_t index);
  void handle_monitor(uint64_t index);
  void handle_deadlines(int);
  void arm_deadline_timer();
  void check_held(int);
  void schedule_held_check();

  // Completes one call: straight to a thread waiting for it, else on a
  // worker. `reply` holds the frames after the event id for REPLY_RECEIVED.
  void complete(call_target* target, const std::shared_ptr<connection_state>* connection,
                connection_manager::status status, message_iterator* reply);
  void fail_pending(uint64_t connection, bool all);
  void answer_refused(server_socket& server, zmq::message_t& identity, zmq::message_t& event_id);
  // The peer of a request: its identity, and a frame of it that came over
  // the wire (which names the connection).
  std::shared_ptr<peer_state>& peer_of(uint64_t index, server_socket& server, const zmq::message_t& identity,
                                       const zmq::message_t& wire_frame);
  void drop_peer(server_socket& server, uint64_t key);

  std::shared_ptr<manager_core> core_;
  reactor reactor_;
  pending_calls pending_;
  std::vector<broker_command> commands_;  // taken, not yet handled
  size_t next_command_ = 0;
  bool deadline_timer_armed_ = false;
  int64_t deadline_timer_at_ = 0;
  reactor::timer deadline_timer_;
  std::map<uint64_t, std::shared_ptr<connection_state>> connections_;
  uint64_t next_connection_id_ = 0;
  std::map<uint64_t, server_socket> servers_;
  std::vector<std::shared_ptr<const server_function>> unbound_functions_;  // a worker may still run one
  uint64_t next_server_index_ = 0;
  bool check_held_scheduled_ = false;
  bool quitting_ = false;
};

// A key for a peer's routing identity: the identities that ZeroMQ makes (and
// any other of up to 7 bytes) map one to one; longer ones by a hash, whose
// rare collision only makes two peers share their turn and limits.
uint64_t peer_key(const void* identity, size_t size);

}  // namespace internal
}  // namespace rpcline
