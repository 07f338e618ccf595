#pragma once
// Internals of the connection manager: the command protocol between callers,
// the broker and the workers; the state shared with connections and server
// replies; the broker thread.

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

#include "rpcline/connection_manager.h"
#include "private/event_id.h"
#include "private/reactor.h"
#include "rpcline/sync_event.h"
#include "rpcline/zmq_utils.h"

namespace rpcline {
namespace internal {

// Command bytes on the manager's in-process frontend socket.
enum command : char {
  kRequest = 0x01,     // caller: connection id, wrapper, request frames
  kConnect = 0x02,     // caller: endpoint; answer: id, error number
  kBind = 0x03,        // caller: endpoint, server function; answer: index, error number, endpoint
  kReply = 0x04,       // caller: server socket index, frames to send
  kDisconnect = 0x05,  // caller: connection id
  kUnbind = 0x06,      // caller: server socket index; answer: empty
  kQuit = 0x0F,
  kRunClosure = 0x11,            // closure pointer
  kHandleRequest = 0x12,         // broker to worker: server function, socket index, request frames
  kInvokeClientCallback = 0x13,  // broker to worker: wrapper, status, reply frames
  kWorkerQuit = 0x1F,
  kReady = 0x21,       // worker: its index among the manager's worker slots
  kWorkerDone = 0x22,
};

// What the broker knows of one worker without asking it: the commands sent
// to it and not yet finished, and when it last became idle. The worker
// updates both when it finishes a command, so no message is needed to tell
// the broker that a worker is free.
struct worker_slot {
  std::atomic<int> outstanding{0};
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

  // A worker finished a command.
  void worker_finished(size_t index);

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

  struct pending_call {
    zmq::message_t wrapper;  // object frame holding the remote_response_wrapper
    uint64_t connection;
    bool has_timer;
    reactor::timer timer;
  };
  struct server_socket {
    zmq::socket_t* socket;
    std::shared_ptr<const server_function> function;
  };
  struct work_item {
    char command;
    message_vector args;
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
  void handle_request(message_iterator& iter);
  void handle_connect(const zmq::message_t& sender, message_iterator& iter);
  void handle_disconnect(message_iterator& iter);
  void handle_bind(const zmq::message_t& sender, message_iterator& iter);
  void handle_unbind(const zmq::message_t& sender, message_iterator& iter);
  void handle_reply(message_iterator& iter);
  void handle_run_closure(message_iterator& iter);
  void handle_worker_done(const zmq::message_t& sender);
  void begin_quit();

  void handle_connection(uint64_t id);
  void handle_server(uint64_t index);
  void handle_timeout(uint64_t event_id);

  // Completion of one call, on a worker; `reply` holds the frames after the
  // event id for REPLY_RECEIVED, null otherwise.
  void complete(zmq::message_t wrapper, connection_manager::status status, message_iterator* reply);
  void fail_pending(uint64_t connection, bool all);

  // Sends identity, delimiter and command to a worker that takes them now;
  // the caller then sends the arguments. False when none does.
  bool open_worker_command(char command);
  bool try_open(size_t worker, char command);
  int find_worker(const zmq::message_t& identity) const;
  bool send_work(work_item& item);
  void flush_backlog();
  bool can_wait_for_worker() const;
  void keep_for_worker(work_item item);
  void run_inline(work_item& item);
  void try_finish_quit();
  // While work waits for a worker, or workers for their quit command, both
  // are retried every millisecond.
  void schedule_retry();
  void retry(int);
  void answer(const zmq::message_t& sender, message_vector& frames);

  zmq::context_t* context_;
  zmq::socket_t* frontend_;  // owned by the reactor
  std::shared_ptr<manager_core> core_;
  reactor reactor_;
  event_id_generator event_ids_;
  std::unordered_map<uint64_t, pending_call> pending_;
  std::map<uint64_t, zmq::socket_t*> connections_;  // owned by the reactor
  uint64_t next_connection_id_ = 0;
  std::map<uint64_t, server_socket> servers_;
  uint64_t next_server_index_ = 0;

  std::vector<worker> workers_;  // in the order they reported ready
  size_t current_worker_ = 0;
  std::deque<work_item> backlog_;  // work no worker could take yet
  bool retry_scheduled_ = false;

  bool quitting_ = false;
  bool pending_failed_ = false;
};

}  // namespace internal
}  // namespace rpcline
