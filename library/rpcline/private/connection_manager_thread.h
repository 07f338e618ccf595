#pragma once
// Internals of the connection manager: the state shared with connections,
// workers and server replies; the broker thread.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>
#include <zmq.hpp>

#include "private/backlog.h"
#include "private/command.h"
#include "private/event_id.h"
#include "private/pending_calls.h"
#include "private/reactor.h"
#include "rpcline/connection_manager.h"
#include "rpcline/sync_event.h"
#include "rpcline/zmq_utils.h"

namespace rpcline {
namespace internal {

// Limits of the server half, per client connection.
// Requests waiting for a worker; beyond either limit a request is answered
// at once with an error.
constexpr size_t kMaxWaitingRequests = 1024;
constexpr size_t kMaxWaitingBytes = size_t{64} << 20;
// Replies handed to ZeroMQ and not yet written to the peer's connection:
// above this the peer's waiting requests are held back until it reads.
constexpr int64_t kMaxUnreadReplyBytes = int64_t{8} << 20;

// What the broker knows of one worker without asking it. Whoever gives the
// worker a command sets `busy` first (the broker, or the worker itself when
// it takes waiting work); the worker clears it when it has nothing to do.
struct worker_slot {
  std::atomic<int> busy{0};
  std::atomic<uint64_t> idle_since{0};
};

// State that outlives the manager object for as long as a connection or a
// server reply refers to it. Every command a thread sends goes through that
// thread's own DEALER socket, under `mutex` held shared and only while
// `alive`; stopping the manager clears `alive` under the exclusive lock, so
// no command can start after the broker was told to quit.
class manager_core : public std::enable_shared_from_this<manager_core> {
 public:
  manager_core(zmq::context_t* context, const void* owner);
  ~manager_core();

  zmq::context_t* const context;
  const std::string endpoint;
  std::shared_mutex mutex;
  bool alive = true;
  std::vector<std::unique_ptr<worker_slot>> worker_slots;
  std::atomic<uint64_t> idle_clock{0};
  // Set while the broker is stopping: workers then say when they are free.
  std::atomic<bool> want_idle_reports{false};
  backlog work{kMaxUnreadReplyBytes};

  // The calling thread's frontend socket, created on first use. Call with
  // `mutex` held shared and `alive` set.
  zmq::socket_t& frontend_socket();
  // Closes the frontend sockets of every thread (the manager has stopped).
  void close_frontend_sockets();

  struct frontend_slot;
  void forget(const std::shared_ptr<frontend_slot>& slot);

 private:
  manager_core(zmq::context_t* context, const void* owner, uint64_t serial);

  const uint64_t serial_;
  std::mutex slots_mutex_;
  std::vector<std::shared_ptr<frontend_slot>> slots_;
};

// Closes its connection when the last copy of the connection goes.
class connection_lease {
 public:
  connection_lease(std::shared_ptr<manager_core> core, uint64_t id) : core_(std::move(core)), id_(id) {}
  ~connection_lease();
  manager_core* core() const { return core_.get(); }

 private:
  std::shared_ptr<manager_core> core_;
  uint64_t id_;
};

// Hands a call to the broker of the connection (on this thread's frontend
// socket): the header and payload frames, the time it is due (kNoDeadline
// for none) and where it completes. When the manager has stopped the call
// completes at once, on this thread, with TERMINATED.
void send_call(const connection& connection, zmq::message_t* frames, size_t count, int64_t due,
               call_target* target);

// Start-up results of the worker threads, collected by the constructor.
class worker_startup {
 public:
  void report(int error);
  // Waits for `count` reports; returns the first error, or 0.
  int wait(int count);
  int succeeded() const { return succeeded_; }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int reported_ = 0;
  int succeeded_ = 0;
  int first_error_ = 0;
};

void worker_thread(std::shared_ptr<manager_core> core, zmq::context_t* context, std::string frontend_endpoint,
                   size_t index, worker_startup* startup);

// The broker: lives on the broker thread's stack; nothing in it is locked.
class connection_manager_thread {
 public:
  // The broker thread's body. Takes the frontend socket.
  static void run(zmq::context_t* context, int nthreads, sync_event* ready, zmq::socket_t* frontend,
                  std::shared_ptr<manager_core> core);

 private:
  connection_manager_thread(zmq::context_t* context, zmq::socket_t* frontend, std::shared_ptr<manager_core> core);
  ~connection_manager_thread();

  struct server_socket {
    zmq::socket_t* socket;
    std::shared_ptr<const server_function> function;
    zmq::socket_t* monitor;  // the socket's connection events; owned by the reactor
    // Connections accepted so far per descriptor, so that a descriptor the
    // system hands out again is not taken for the connection that had it.
    std::unordered_map<int, uint64_t> accepted;
  };
  // One peer of a server socket: its unread replies, and the connection its
  // requests came on.
  struct peer {
    std::shared_ptr<reply_account> replies;
    uint64_t server;
    int fd;
    uint64_t accepted;
  };

  struct worker {
    std::string identity;
    worker_slot* slot;
    bool told_to_quit;
  };

  void wait_for_workers(int nthreads);
  int loop() { return reactor_.loop(); }

  void handle_frontend(zmq::socket_t* socket);
  bool handle_frontend_message();
  void handle_call(const command_frame& command, message_iterator& iter);
  void handle_connect(const zmq::message_t& sender, message_iterator& iter);
  void handle_disconnect(const command_frame& command);
  void handle_bind(const zmq::message_t& sender, message_iterator& iter);
  void handle_unbind(const zmq::message_t& sender, const command_frame& command);
  void handle_reply(const command_frame& command, message_iterator& iter);
  void handle_run_closure(const command_frame& command);
  void handle_worker_done(const zmq::message_t& sender);

  void handle_connection(uint64_t id);
  void handle_server(uint64_t index);
  void handle_deadlines(int);
  void arm_deadline_timer();

  // Completes one call: straight to a thread waiting for it, else on a
  // worker. `reply` holds the frames after the event id for REPLY_RECEIVED.
  void complete(call_target* target, uint64_t connection, connection_manager::status status,
                message_iterator* reply);
  void fail_pending(uint64_t connection, bool all);

  // Keeps the item for the next free worker, after the other sources' turns
  // (or, when no worker is left, runs it here). False when the source's
  // limits refuse it.
  bool keep(const std::string& key, const std::shared_ptr<reply_account>& replies, work_item&& item,
            bool limited);
  // Hands waiting work to free workers.
  void dispatch();
  void check_held(int);
  void schedule_held_check();
  // The peer that sent `identity` on server socket `index`.
  peer& peer_of(uint64_t index, const zmq::message_t& identity, std::string* key);
  void handle_monitor(uint64_t index);
  void answer_refused(uint64_t index, zmq::message_t& identity, zmq::message_t& event_id);

  // Claims a free worker (the one free last) and sends its identity; the
  // caller sends the command and its frames. False when none is free.
  bool open_free_worker();
  bool any_worker_left() const;
  void run_inline(work_item& item);
  void try_finish_quit();
  void answer(const zmq::message_t& sender, const command_frame& command, message_vector* frames);

  zmq::context_t* context_;
  zmq::socket_t* frontend_;  // owned by the reactor
  std::shared_ptr<manager_core> core_;
  reactor reactor_;
  event_id_generator event_ids_;
  pending_calls pending_;
  bool deadline_timer_armed_ = false;
  int64_t deadline_timer_at_ = 0;
  reactor::timer deadline_timer_;
  std::map<uint64_t, zmq::socket_t*> connections_;  // owned by the reactor
  uint64_t next_connection_id_ = 0;
  std::map<uint64_t, server_socket> servers_;
  std::vector<std::shared_ptr<const server_function>> unbound_functions_;  // a worker may still run one
  uint64_t next_server_index_ = 0;

  std::vector<worker> workers_;  // in the order they reported ready
  // Unread reply bytes per peer of a server socket, by source key.
  std::unordered_map<std::string, peer> peers_;
  size_t sweep_at_ = 64;
  bool check_held_scheduled_ = false;

  bool quitting_ = false;
  bool pending_failed_ = false;
};

}  // namespace internal
}  // namespace rpcline
