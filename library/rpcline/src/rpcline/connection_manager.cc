/*
 * Carries calls and replies between application threads, one broker thread and the workers. Setup
 * and teardown reach the broker as commands; calls and replies first try to write to the socket on
 * the calling thread, under its record's lock, and otherwise become commands too. Completions,
 * requests and closures travel as work items, which worker_thread takes and run_item runs. The
 * manager, its threads and the reply handles share one manager_core, so a handle used after the
 * manager's end meets a refused push instead of freed memory.
 */
#include "rpcline/connection_manager.h"

#include <google/protobuf/stubs/common.h>
#include <google/protobuf/stubs/logging.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iostream>
#include <limits>
#include <system_error>

#include "private/connection_manager_thread.h"

namespace rpcline {
namespace internal {

namespace {

// Replies at least this large are counted against their peer until ZeroMQ
// has written them; smaller ones are bounded by the socket's queue.
constexpr size_t kCountedReplyBytes = 1024;
// Counted per reply on top of its bytes.
constexpr int64_t kReplyOverhead = 64;

// The last frame of a reply as ZeroMQ holds it until it is written: its
// release takes the reply's bytes off the peer's account.
struct counted_frame : pooled<counted_frame> {
  counted_frame(zmq::message_t&& f, std::shared_ptr<peer_state> p, int64_t b)
      : frame(std::move(f)), peer(std::move(p)), bytes(b) {}
  // Owns the bytes that the message sent in its place points at, so it must live until
  // release_counted runs.
  zmq::message_t frame;
  // Keeps the account in memory for as long as ZeroMQ holds the frame.
  std::shared_ptr<peer_state> peer;
  // The exact amount that send_reply added, so that the subtraction cancels it.
  int64_t bytes;
};

// ZeroMQ calls this when it lets go of the message, possibly on an I/O thread, which is why the
// account is atomic. The data pointer is ignored because the holder's frame owns the bytes.
void release_counted(void*, void* hint) {
  auto* counted = static_cast<counted_frame*>(hint);
  counted->peer->unread.fetch_sub(counted->bytes, std::memory_order_relaxed);
  delete counted;
}

}  // namespace

// Sends the routing frame by which a ROUTER socket picks the peer. EAGAIN and EHOSTUNREACH are
// returned, as no part of the message has gone yet and the caller can drop it whole; other errors
// are raised.
int send_identity(zmq::socket_t& socket, const void* data, size_t size) {
  zmq::message_t identity(data, size);
  for (;;) {
    if (zmq_msg_send(identity.handle(), socket.handle(), ZMQ_SNDMORE | ZMQ_DONTWAIT) >= 0) return 0;
    const int err = zmq_errno();
    // A signal broke in before the message was taken; it is still intact and can be sent again.
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EHOSTUNREACH) return err;
    throw zmq::error_t(err);
  }
}

// Writes identity, empty delimiter, event id and payload as one multipart message. ZeroMQ sockets
// are not thread-safe, so the caller must have the socket to itself, as reply_frames does through
// the record's lock. A nonzero result means that the identity frame was refused.
int send_reply(zmq::socket_t& socket, work_item& reply) {
  const size_t total = reply.total();
  // Frame 0 is the identity and frame 1 the event id; without both there is nowhere to send.
  if (total < 2) return 0;
  const int sent = send_identity(socket, reply.frames[0].data(), reply.frames[0].size());
  if (sent != 0) return sent;
  try {
    send_empty_message(socket, ZMQ_SNDMORE | ZMQ_DONTWAIT);
    zmq::message_t& last = reply.frame(total - 1);
    // With reply.bytes at 1024, the peer is charged 1024 + 64 = 1088; at 1023 it is charged
    // nothing.
    if (reply.peer && reply.bytes >= kCountedReplyBytes) {
      // The frames are counted against the peer until ZeroMQ has written
      // the last of them.
      const int64_t bytes = static_cast<int64_t>(reply.bytes) + kReplyOverhead;
      auto* holder = new counted_frame(std::move(last), reply.peer, bytes);
      // Added before the message exists, because its release can run as soon as it is sent and
      // must find the amount there.
      holder->peer->unread.fetch_add(bytes, std::memory_order_relaxed);
      try {
        // Refers to the held bytes without copying them. From here on, destroying the message runs
        // release_counted, whether it was sent or not.
        zmq::message_t counted(holder->frame.data(), holder->frame.size(), release_counted, holder);
        last = std::move(counted);
      } catch (...) {
        // No message took over the holder, so the charge is undone by hand.
        release_counted(nullptr, holder);
        throw;
      }
    }
    // Starts at 1 because the identity has gone. The last frame lacks ZMQ_SNDMORE, which completes
    // the message: with a total of 3, frame 1 carries the flag and frame 2 does not.
    for (size_t i = 1; i < total; ++i) {
      send_message(socket, reply.frame(i), (i + 1 < total ? ZMQ_SNDMORE : 0) | ZMQ_DONTWAIT);
    }
  } catch (const zmq::error_t&) {
  }
  return 0;
}

// Runs on whichever thread drops the last share of the lease. The result of the push is ignored,
// as a stopped manager has no connection left to close.
connection_lease::~connection_lease() {
  core_->commands.push(broker_command{broker_command::kDisconnect, id_, 0, 0, nullptr}, broker_queue::kNow);
}

namespace {

// Turns a relative deadline into an absolute time: start 1000 and deadline 250 give 1250, while -1
// means none. If the sum overflows, a positive deadline becomes the latest real one and a negative
// one the earliest time there is, already past.
int64_t due_time(int64_t start, int64_t deadline_ms) {
  if (deadline_ms == -1) return pending_calls::kNoDeadline;
  int64_t due;
  if (__builtin_add_overflow(start, deadline_ms, &due)) {
    return deadline_ms > 0 ? pending_calls::kNoDeadline - 1 : std::numeric_limits<int64_t>::min();
  }
  // A real deadline is kept below kNoDeadline, or it would be taken for no deadline at all.
  return std::min(due, pending_calls::kNoDeadline - 1);
}

// A call made through connection::send_request: its callback and frames,
// on the heap until it has run.
struct callback_target : call_target {
  client_request_callback callback;
  // out_frames points into this vector, so it must not grow while the call is under way.
  std::vector<zmq::message_t> request;

  static void run(call_target* target, int status, message_iterator& reply) {
    // Ownership is taken before the callback runs, so the target is freed even if the callback
    // throws.
    std::unique_ptr<callback_target> self(static_cast<callback_target*>(target));
    self->callback(static_cast<connection_manager::status>(status), reply);
  }
};

// Completes the call on the current thread. The target may free itself in doing so, as
// callback_target does, and must not be used afterwards.
void terminate_call(call_target* target) {
  message_iterator no_frames;
  target->complete(target, connection_manager::TERMINATED, no_frames);
}

// A call that its caller will wait for, sent on the caller's thread when
// nobody else uses the socket. False when it must go through the broker.
bool send_directly(connection_lease& lease, uint64_t connection_id, zmq::message_t* frames, size_t count,
                   int64_t due, call_target* target) {
  socket_record& record = lease.socket();
  // Never waits: if another thread has the socket, the queued road is taken instead.
  std::unique_lock<std::mutex> lock(record.lock, std::try_to_lock);
  if (!lock.owns_lock() || record.socket == nullptr) return false;
  // Calls made earlier and still with the broker leave first.
  if (record.queued.load(std::memory_order_acquire) != 0) return false;
  // Once the registration below is accepted, another thread may complete the target, so this
  // function does not touch it again.
  manager_core* core = lease.core();
  const uint64_t event_id = core->next_event_id();
  // Known to the broker before its reply can come; the broker wakes for it
  // only when it would otherwise sleep past the deadline.
  if (!core->commands.push(broker_command{broker_command::kRegister, connection_id, event_id, due, target}, due)) {
    return false;  // stopped: the queued road completes it
  }
  zmq::socket_t& socket = *record.socket;
  bool sent = false;
  bool readable = false;
  try {
    // The delimiter and the event id go before the caller's frames. With a count of 0 the event id
    // is itself the last frame and carries no ZMQ_SNDMORE.
    sent = send_empty_message(socket, ZMQ_SNDMORE | ZMQ_DONTWAIT) &&
           send_uint64(socket, event_id, (count != 0 ? ZMQ_SNDMORE : 0) | ZMQ_DONTWAIT);
    // Stops at the first refused frame, so sent stays true only if the whole message was taken.
    for (size_t i = 0; sent && i < count; ++i) {
      sent = send_message(socket, frames[i], (i + 1 < count ? ZMQ_SNDMORE : 0) | ZMQ_DONTWAIT);
    }
    // Sending may have taken in the socket's news of a reply, which the
    // broker's poll then never sees.
    readable = (socket.get(zmq::sockopt::events) & ZMQ_POLLIN) != 0;
  } catch (const zmq::error_t&) {
  }
  // Released before the pushes, so that a thread they wake does not find the lock still held.
  lock.unlock();
  // The call is already registered, so a failed send has to be ended through the broker.
  if (!sent) core->commands.push(broker_command{broker_command::kCancel, connection_id, event_id, 0, nullptr},
                                 broker_queue::kNow);
  // The leading number tells the two uses of kLook apart: 0 goes with a connection id, 1 in
  // reply_frames with a server index.
  if (readable) core->commands.push(broker_command{broker_command::kLook, 0, connection_id, 0, nullptr},
                                    broker_queue::kNow);
  // True even after a failed send: the broker knows the call by now, and queueing it as well would
  // complete the target twice.
  return true;
}

}  // namespace

// Tries the direct road first, then the broker. send_directly returns false only before it has
// touched a frame, so the frames are still whole for the queue.
void send_call(const connection& connection, zmq::message_t* frames, size_t count, int64_t due,
               call_target* target) {
  connection_lease* lease = connection.lease_.get();
  // A default-constructed connection has no lease; its calls end at once.
  if (lease == nullptr) {
    terminate_call(target);
    return;
  }
  if (target->direct.load(std::memory_order_relaxed) == call_target::kIdle &&
      send_directly(*lease, connection.id_, frames, count, due, target)) {
    return;
  }
  // The frames wait with the call until the broker sends them.
  if (target->out_frames == nullptr) {
    // The caller's array may be gone by the time the broker sends, so the frames move into the
    // target. It has two places, so a caller that leaves out_frames null may pass at most two
    // frames.
    for (size_t i = 0; i < count && i < 2; ++i) target->direct_frames[i] = std::move(frames[i]);
    target->out_frames = target->direct_frames;
    target->out_count = std::min<size_t>(count, 2);
  }
  // Raised before the push, so that a later direct call sees it and cannot overtake this one.
  lease->socket().queued.fetch_add(1, std::memory_order_acq_rel);
  if (!lease->core()->commands.push(broker_command{broker_command::kCall, connection.id_, 0, due, target},
                                    broker_queue::kNow)) {
    // The push was refused, so the count is taken back and the call ends here on the caller's
    // thread.
    lease->socket().queued.fetch_sub(1, std::memory_order_acq_rel);
    target->out_frames = nullptr;
    target->out_count = 0;
    terminate_call(target);
  }
}

namespace {

void report_failure(const std::exception& e) {
  // A closure or callback that throws must not take the worker, and with it
  // every later completion, down.
  std::cerr << "rpcline: a completion raised an exception: " << e.what() << std::endl;
}

// Copies by length, so zero bytes inside a routing identity survive.
std::string frame_text(const zmq::message_t& frame) {
  return std::string(static_cast<const char*>(frame.data()), frame.size());
}

// Runs one item on a worker; true for the worker to leave.
bool run_item(const std::shared_ptr<manager_core>& core, work_item& item) {
  switch (item.what) {
    case work_item::kClosure:
      // A one-shot closure is gone after this, and item.task with it.
      item.task->run();
      break;
    case work_item::kCompletion: {
      // The iterator works on the item's own frames, which are freed with the item once the
      // callback has returned.
      message_iterator iter(item.frames, item.count);
      item.target->complete(item.target, item.status, iter);
      break;
    }
    case work_item::kRequest: {
      if (item.total() < 2) break;
      // Holds copies of the identity and event id, so a handler may keep the sender and reply
      // after the item is gone.
      client_connection sender(core, item.peer->server_index, frame_text(item.frames[0]), frame_text(item.frames[1]),
                               item.peer);
      std::vector<zmq::message_t> rest;
      zmq::message_t* frames = item.frames + 2;
      size_t count = item.count - 2;
      // Frames beyond the fixed array are in item.more, and the iterator needs one contiguous run,
      // so they are then gathered into a vector. With 3 frames and an empty more, the handler
      // simply gets 1 frame, starting at item.frames + 2.
      if (!item.more.empty()) {
        for (size_t i = 2; i < item.total(); ++i) rest.push_back(std::move(item.frame(i)));
        frames = rest.data();
        count = rest.size();
      }
      message_iterator iter(frames, count);
      (*item.function)(sender, iter);
      break;
    }
    case work_item::kQuit:
      return true;
  }
  return false;
}

}  // namespace

// Takes and runs items until a kQuit arrives. The core is held by value, so the queue outlives the
// loop.
void worker_thread(std::shared_ptr<manager_core> core, size_t index) {
  pthread_setname_np(pthread_self(), "rpcline-worker");
  for (;;) {
    // Frees the item and its frames on each way out of the pass, exceptions included.
    std::unique_ptr<work_item> item(core->work.take(index));
    try {
      if (run_item(core, *item)) return;
    } catch (const google::protobuf::FatalException&) {
      // Caught ahead of std::exception, from which it derives. Leaving the thread function this
      // way ends the process.
      throw;  // a broken invariant stays fatal
    } catch (const std::exception& e) {
      report_failure(e);
    } catch (...) {
      report_failure(std::runtime_error("unknown exception"));
    }
  }
}

// Replies on this thread when the peer is known and its socket is free, and through the broker
// otherwise. True means that the reply was handed on, not that it arrived.
bool reply_frames(const client_connection& sender, zmq::message_t* frames, size_t count) {
  const std::shared_ptr<manager_core>& core = sender.core_;
  if (!core) return false;
  // Puts the frames in the order send_reply expects. It moves the caller's frames out, so it can
  // run once per call; its two uses lie on separate paths.
  auto build = [&](work_item& reply) {
    reply.peer = sender.peer_;
    reply.push(zmq::message_t(sender.identity_.data(), sender.identity_.size()));
    reply.push(zmq::message_t(sender.event_id_.data(), sender.event_id_.size()));
    for (size_t i = 0; i < count; ++i) reply.push(std::move(frames[i]));
  };
  if (sender.peer_) {
    socket_record& record = *sender.peer_->server;
    std::unique_lock<std::mutex> lock(record.lock, std::try_to_lock);
    if (lock.owns_lock()) {
      if (record.socket == nullptr) return false;  // unbound, or the manager stopped
      work_item reply;
      build(reply);
      bool readable = false;
      int sent = 0;
      try {
        sent = send_reply(*record.socket, reply);
        // Sending may have taken in the socket's news of a request, which
        // the broker's poll then never sees.
        readable = (record.socket->get(zmq::sockopt::events) & ZMQ_POLLIN) != 0;
      } catch (const zmq::error_t&) {
      }
      lock.unlock();
      const uint64_t index = sender.peer_->server_index;
      // ZeroMQ no longer has a route to this identity, which the broker is told together with the
      // peer's key.
      if (sent == EHOSTUNREACH) {
        core->commands.push(broker_command{broker_command::kPeerGone, index, sender.peer_->key, 0, nullptr},
                            broker_queue::kNow);
      }
      if (readable) core->commands.push(broker_command{broker_command::kLook, 1, index, 0, nullptr}, broker_queue::kNow);
      return true;
    }
  }
  // The broker is reading the socket (or the peer is not known): it sends the reply.
  std::unique_ptr<work_item> reply(new work_item);
  build(*reply);
  if (!core->commands.push(broker_command{broker_command::kReply, sender.socket_index_, 0, 0, reply.get()},
                           broker_queue::kNow)) {
    // The queue refused the command, so the reply is still owned here and is freed.
    return false;
  }
  // The command carried a bare pointer, and the broker may already be using it; this merely gives
  // up ownership.
  reply.release();
  return true;
}

}  // namespace internal

// Leaves peer_ empty, which sends the replies through the broker.
client_connection::client_connection(std::shared_ptr<internal::manager_core> core, uint64_t socket_index,
                                     std::string identity, std::string event_id)
    : core_(std::move(core)),
      socket_index_(socket_index),
      identity_(std::move(identity)),
      event_id_(std::move(event_id)) {}

client_connection::client_connection(std::shared_ptr<internal::manager_core> core, uint64_t socket_index,
                                     std::string identity, std::string event_id,
                                     std::shared_ptr<internal::peer_state> peer)
    : core_(std::move(core)),
      socket_index_(socket_index),
      identity_(std::move(identity)),
      event_id_(std::move(event_id)),
      peer_(std::move(peer)) {}

// The caller's frames are used up even when the result is false.
bool client_connection::reply(message_vector& frames) const {
  std::vector<zmq::message_t> moved;
  moved.reserve(frames.size());
  for (zmq::message_t& frame : frames) moved.push_back(std::move(frame));
  frames.clear();
  return internal::reply_frames(*this, moved.data(), moved.size());
}

connection::connection() : manager_(nullptr), id_(0) {}

connection::connection(connection_manager* manager, uint64_t id, std::shared_ptr<internal::connection_lease> lease)
    : manager_(manager), id_(id), lease_(std::move(lease)) {}

void connection::send_request(message_vector& request, int64_t deadline_ms, client_request_callback callback) const {
  auto* target = new internal::callback_target;
  target->complete = &internal::callback_target::run;
  target->callback = std::move(callback);
  for (zmq::message_t& frame : request) target->request.push_back(std::move(frame));
  request.clear();
  // Set after the last push_back, since growth of the vector would move the frames.
  target->out_frames = target->request.data();
  target->out_count = target->request.size();
  // The target may have completed and freed itself by the time this returns.
  internal::send_call(*this, target->request.data(), target->request.size(),
                      internal::due_time(clock_now_ms(), deadline_ms), target);
}

connection_manager::connection_manager(zmq::context_t* context, int nthreads) {
  GOOGLE_CHECK_GE(nthreads, 1);
  core_ = std::make_shared<internal::manager_core>(context, static_cast<size_t>(nthreads));
  try {
    for (int i = 0; i < nthreads; ++i) workers_.emplace_back(internal::worker_thread, core_, static_cast<size_t>(i));
    // Lives on this stack while the broker holds its address, so the constructor must wait for the
    // signal before leaving the block.
    sync_event ready;
    broker_ = std::thread(internal::connection_manager_thread::run, core_, &ready);
    ready.wait();
  } catch (...) {
    // No broker: the workers are stopped directly.
    core_->commands.close();
    core_->work.stop();
    // The destructor does not run when a constructor throws, and destroying a thread that is still
    // joinable would end the program.
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    throw;
  }
}

connection_manager::~connection_manager() { stop_threads(); }

void connection_manager::stop_threads() {
  // Pushed before the close, after which the queue would refuse it.
  core_->commands.push(internal::broker_command{internal::broker_command::kQuit, 0, 0, 0, nullptr},
                       internal::broker_queue::kNow);
  core_->commands.close();
  // The broker goes first: the workers get no stop from here, and must still run the completions
  // it hands out on its way down.
  broker_.join();
  for (std::thread& worker : workers_) worker.join();
}

// The request sits on this stack and the broker fills it in, so the call blocks until done is
// signalled. Errors come back as numbers and are raised here, on the caller's thread.
connection connection_manager::connect(const std::string& endpoint) {
  internal::setup_request request;
  request.endpoint = endpoint;
  if (!core_->commands.push(internal::broker_command{internal::broker_command::kConnect, 0, 0, 0, &request},
                            internal::broker_queue::kNow)) {
    throw zmq::error_t(ETERM);
  }
  request.done.wait();
  if (request.error != 0) throw zmq::error_t(request.error);
  return connection(this, request.id,
                    std::make_shared<internal::connection_lease>(core_, request.id, std::move(request.socket)));
}

server_binding connection_manager::bind(const std::string& endpoint, server_function function) {
  return bind(endpoint, std::move(function), nullptr);
}

server_binding connection_manager::bind(const std::string& endpoint, server_function function,
                                        departure_function departed) {
  internal::setup_request request;
  request.endpoint = endpoint;
  request.function = std::make_shared<const server_function>(std::move(function));
  // An empty function leaves the pointer null, which marks that nobody wants to hear of
  // departures.
  if (departed) request.departed = std::make_shared<const departure_function>(std::move(departed));
  if (!core_->commands.push(internal::broker_command{internal::broker_command::kBind, 0, 0, 0, &request},
                            internal::broker_queue::kNow)) {
    throw zmq::error_t(ETERM);
  }
  request.done.wait();
  if (request.error != 0) throw zmq::error_t(request.error);
  return server_binding{request.id, request.bound};
}

void connection_manager::unbind(uint64_t index) {
  internal::setup_request request;
  request.id = index;
  if (!core_->commands.push(internal::broker_command{internal::broker_command::kUnbind, 0, 0, 0, &request},
                            internal::broker_queue::kNow)) {
    // A stopped manager has already closed its sockets, so there is nothing to wait for.
    return;
  }
  request.done.wait();
}

void connection_manager::fail_pending_calls() {
  // The null pointer says that no one waits; fail_pending_calls_and_wait passes a request for the
  // broker to signal.
  core_->commands.push(internal::broker_command{internal::broker_command::kFailPending, 0, 0, 0, nullptr},
                       internal::broker_queue::kNow);
}

void connection_manager::fail_pending_calls_and_wait() {
  internal::setup_request request;
  if (!core_->commands.push(internal::broker_command{internal::broker_command::kFailPending, 0, 0, 0, &request},
                            internal::broker_queue::kNow)) {
    return;
  }
  request.done.wait();
}

void connection_manager::add_closure(closure* closure) {
  auto* item = new internal::work_item;
  item->what = internal::work_item::kClosure;
  item->task = closure;
  // Once accepted, the item belongs to the queue and the closure may already have run, so neither
  // is touched again.
  if (core_->work.submit(item, &core_->closures)) return;
  delete item;
  closure->run();  // no worker is left to run it
}

void connection_manager::run() { terminated_.wait(); }

// Merely releases run(); the threads go on until the destructor.
void connection_manager::terminate() { terminated_.signal(); }

}  // namespace rpcline
