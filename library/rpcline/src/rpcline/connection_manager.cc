#include "rpcline/connection_manager.h"

#include <google/protobuf/stubs/common.h>
#include <google/protobuf/stubs/logging.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <limits>
#include <system_error>

#include "private/connection_manager_thread.h"

namespace rpcline {
namespace internal {

namespace {

std::atomic<uint64_t> next_manager_serial{1};

std::string frontend_endpoint(const void* owner, uint64_t serial) {
  // The address alone could repeat once a manager is gone and its inproc
  // endpoint is still being released; the serial cannot.
  char text[96];
  std::snprintf(text, sizeof text, "inproc://%p-%llu.cm.frontend", owner, static_cast<unsigned long long>(serial));
  return text;
}

// Frontend sockets of the running thread, one per manager it has used. They
// close when the thread ends or when their manager stops, whichever comes
// first.
struct thread_frontends {
  struct entry {
    uint64_t serial;
    std::weak_ptr<manager_core> core;
    std::shared_ptr<manager_core::frontend_slot> slot;
  };
  std::vector<entry> entries;

  ~thread_frontends();
};

thread_local thread_frontends this_thread_frontends;

}  // namespace

struct manager_core::frontend_slot {
  std::mutex mutex;
  std::unique_ptr<zmq::socket_t> socket;
};

namespace {

void release(thread_frontends::entry& e) {
  if (auto core = e.core.lock()) core->forget(e.slot);
  std::lock_guard<std::mutex> lock(e.slot->mutex);
  e.slot->socket.reset();
}

thread_frontends::~thread_frontends() {
  for (entry& e : entries) release(e);
}

}  // namespace

manager_core::manager_core(zmq::context_t* context, const void* owner)
    : manager_core(context, owner, next_manager_serial.fetch_add(1)) {}

manager_core::manager_core(zmq::context_t* context, const void* owner, uint64_t serial)
    : context(context), endpoint(frontend_endpoint(owner, serial)), serial_(serial) {}

manager_core::~manager_core() = default;

zmq::socket_t& manager_core::frontend_socket() {
  std::vector<thread_frontends::entry>& entries = this_thread_frontends.entries;
  for (thread_frontends::entry& e : entries) {
    if (e.serial == serial_) return *e.slot->socket;
  }
  // Drop what is left of managers that have stopped.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](thread_frontends::entry& e) {
                                 if (e.core.expired()) return true;
                                 std::lock_guard<std::mutex> lock(e.slot->mutex);
                                 return e.slot->socket == nullptr;
                               }),
                entries.end());

  auto slot = std::make_shared<frontend_slot>();
  slot->socket.reset(new zmq::socket_t(*context, ZMQ_DEALER));
  slot->socket->set(zmq::sockopt::linger, 0);
  slot->socket->connect(endpoint);
  {
    std::lock_guard<std::mutex> lock(slots_mutex_);
    slots_.push_back(slot);
  }
  entries.push_back(thread_frontends::entry{serial_, shared_from_this(), slot});
  return *slot->socket;
}

void manager_core::forget(const std::shared_ptr<frontend_slot>& slot) {
  std::lock_guard<std::mutex> lock(slots_mutex_);
  slots_.erase(std::remove(slots_.begin(), slots_.end(), slot), slots_.end());
}

void manager_core::close_frontend_sockets() {
  std::vector<std::shared_ptr<frontend_slot>> slots;
  {
    std::lock_guard<std::mutex> lock(slots_mutex_);
    slots.swap(slots_);
  }
  for (auto& slot : slots) {
    std::lock_guard<std::mutex> lock(slot->mutex);
    slot->socket.reset();
  }
}

connection_lease::~connection_lease() {
  try {
    std::shared_lock<std::shared_mutex> lock(core_->mutex);
    if (!core_->alive) return;
    send_command(core_->frontend_socket(), make_command(kDisconnect, id_), 0);
  } catch (...) {
    // Without a socket the connection stays open until the manager stops.
  }
}

namespace {

int64_t due_time(int64_t start, int64_t deadline_ms) {
  if (deadline_ms == -1) return pending_calls::kNoDeadline;
  int64_t due;
  if (__builtin_add_overflow(start, deadline_ms, &due)) {
    return deadline_ms > 0 ? pending_calls::kNoDeadline - 1 : std::numeric_limits<int64_t>::min();
  }
  return std::min(due, pending_calls::kNoDeadline - 1);
}

// A call made through connection::send_request: its callback, on the heap
// until it has run.
struct callback_target : call_target {
  client_request_callback callback;

  static void run(call_target* target, int status, message_iterator& reply) {
    std::unique_ptr<callback_target> self(static_cast<callback_target*>(target));
    self->callback(static_cast<connection_manager::status>(status), reply);
  }
};

}  // namespace

void send_call(const connection& connection, zmq::message_t* frames, size_t count, int64_t due,
               call_target* target) {
  if (connection.lease_) {
    manager_core* core = connection.lease_->core();
    std::shared_lock<std::shared_mutex> lock(core->mutex);
    if (core->alive) {
      zmq::socket_t& socket = core->frontend_socket();
      send_command(socket, make_command(kCall, connection.id_, due, pointer_word(target)), count != 0 ? ZMQ_SNDMORE : 0);
      for (size_t i = 0; i < count; ++i) send_message(socket, frames[i], i + 1 < count ? ZMQ_SNDMORE : 0);
      return;
    }
  }
  message_iterator no_frames;
  target->complete(target, connection_manager::TERMINATED, no_frames);
}

void worker_startup::report(int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++reported_;
  if (error == 0) {
    ++succeeded_;
  } else if (first_error_ == 0) {
    first_error_ = error;
  }
  cond_.notify_all();
}

int worker_startup::wait(int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  cond_.wait(lock, [&] { return reported_ >= count; });
  return first_error_;
}

namespace {

void report_failure(const std::exception& e) {
  // A closure or callback that throws must not take the worker, and with it
  // every later completion, down.
  std::cerr << "rpcline: a completion raised an exception: " << e.what() << std::endl;
}

// Runs one command on a worker; true for the command to leave.
bool run_command(const std::shared_ptr<manager_core>& core, const command_frame& command, message_iterator& iter) {
  switch (command.command) {
    case kRunClosure:
      word_pointer<closure>(command.c)->run();
      break;
    case kInvokeClientCallback: {
      call_target* target = word_pointer<call_target>(command.c);
      target->complete(target, command.status, iter);
      break;
    }
    case kHandleRequest: {
      if (!iter.has_more()) break;
      std::string identity = message_to_string(iter.next());
      if (!iter.has_more()) break;
      std::string event_id = message_to_string(iter.next());
      client_connection sender(core, command.a, std::move(identity), std::move(event_id));
      (*word_pointer<const server_function>(command.c))(sender, iter);
      break;
    }
    case kWorkerQuit:
      return true;
    default:
      break;
  }
  return false;
}

// Waiting work taken from the backlog.
void run_item(const std::shared_ptr<manager_core>& core, work_item& item) {
  thread_local std::vector<zmq::message_t> frames;
  frames.clear();
  for (size_t i = 0; i < item.total(); ++i) frames.push_back(std::move(item.frame(i)));
  try {
    message_iterator iter(frames.data(), frames.size());
    run_command(core, item.command, iter);
  } catch (const google::protobuf::FatalException&) {
    throw;
  } catch (const std::exception& e) {
    report_failure(e);
  } catch (...) {
    report_failure(std::runtime_error("unknown exception"));
  }
}

}  // namespace

void worker_thread(std::shared_ptr<manager_core> core, zmq::context_t* context, std::string frontend_endpoint,
                   size_t index, worker_startup* startup) {
  pthread_setname_np(pthread_self(), "rpcline-worker");
  std::unique_ptr<zmq::socket_t> socket;
  try {
    socket.reset(new zmq::socket_t(*context, ZMQ_DEALER));
    socket->set(zmq::sockopt::linger, 0);
    socket->connect(frontend_endpoint);
    send_command(*socket, make_command(kReady, index), 0);
  } catch (const zmq::error_t& e) {
    socket.reset();
    startup->report(e.num());
    return;
  }
  startup->report(0);  // the last use of `startup`
  worker_slot& slot = *core->worker_slots[index];

  bool quit = false;
  while (!quit) {
    try {
      message_iterator iter(*socket);
      command_frame command;
      if (!read_command(iter.next(), &command)) command.command = 0;
      quit = run_command(core, command, iter);
    } catch (const google::protobuf::FatalException&) {
      throw;  // a broken invariant stays fatal
    } catch (const zmq::error_t& e) {
      if (e.num() == ETERM) return;  // the context is going: nobody is left to talk to
      report_failure(e);
    } catch (const std::exception& e) {
      report_failure(e);
    } catch (...) {
      report_failure(std::runtime_error("unknown exception"));
    }
    if (quit) break;
    // Waiting work is taken here, while still marked busy, so the broker
    // sends this worker nothing meanwhile.
    for (;;) {
      work_item item;
      bool newly_held = false;
      if (core->work.waiting() != 0 && core->work.pop(&item, &newly_held)) {
        if (newly_held) send_command(*socket, make_command(kHeldBack, index), 0);
        run_item(core, item);
        continue;
      }
      if (newly_held) send_command(*socket, make_command(kHeldBack, index), 0);
      slot.idle_since.store(core->idle_clock.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      slot.busy.store(0);
      // Work that came while this looked: the broker sees this worker free
      // (and sends it a command), or this sees the work; whichever claims
      // `busy` first goes on.
      int expected = 0;
      if (core->work.waiting() != 0 && slot.busy.compare_exchange_strong(expected, 1)) continue;
      break;
    }
    if (core->want_idle_reports.load()) send_command(*socket, make_command(kWorkerIdle, index), 0);
  }
  send_command(*socket, make_command(kWorkerDone, index), 0);
}

}  // namespace internal

client_connection::client_connection(std::shared_ptr<internal::manager_core> core, uint64_t socket_index,
                                     std::string identity, std::string event_id)
    : core_(std::move(core)),
      socket_index_(socket_index),
      identity_(std::move(identity)),
      event_id_(std::move(event_id)) {}

bool client_connection::reply(message_vector& frames) const {
  std::shared_lock<std::shared_mutex> lock(core_->mutex);
  if (!core_->alive) return false;
  zmq::socket_t& socket = core_->frontend_socket();
  internal::send_command(socket, internal::make_command(internal::kReply, socket_index_), ZMQ_SNDMORE);
  send_string(socket, identity_, ZMQ_SNDMORE);
  send_string(socket, event_id_, frames.empty() ? 0 : ZMQ_SNDMORE);
  send_message_vector(socket, frames, 0);
  return true;
}

connection::connection() : manager_(nullptr), id_(0) {}

connection::connection(connection_manager* manager, uint64_t id, std::shared_ptr<internal::connection_lease> lease)
    : manager_(manager), id_(id), lease_(std::move(lease)) {}

void connection::send_request(message_vector& request, int64_t deadline_ms, client_request_callback callback) const {
  auto* target = new internal::callback_target;
  target->complete = &internal::callback_target::run;
  target->callback = std::move(callback);
  std::vector<zmq::message_t> frames;
  for (zmq::message_t& frame : request) frames.push_back(std::move(frame));
  request.clear();
  internal::send_call(*this, frames.data(), frames.size(), internal::due_time(clock_now_ms(), deadline_ms), target);
}

connection_manager::connection_manager(zmq::context_t* context, int nthreads) {
  GOOGLE_CHECK_GE(nthreads, 1);
  core_ = std::make_shared<internal::manager_core>(context, this);

  std::unique_ptr<zmq::socket_t> frontend(new zmq::socket_t(*context, ZMQ_ROUTER));
  frontend->set(zmq::sockopt::linger, 0);
  // Sends to a worker that cannot take a message fail instead of blocking
  // the broker or vanishing.
  frontend->set(zmq::sockopt::router_mandatory, 1);
  frontend->bind(core_->endpoint);
  control_.reset(new zmq::socket_t(*context, ZMQ_DEALER));
  control_->set(zmq::sockopt::linger, 0);
  control_->connect(core_->endpoint);

  for (int i = 0; i < nthreads; ++i) core_->worker_slots.emplace_back(new internal::worker_slot);
  internal::worker_startup startup;
  int started = 0;
  try {
    for (; started < nthreads; ++started) {
      workers_.emplace_back(internal::worker_thread, core_, context, core_->endpoint, static_cast<size_t>(started),
                            &startup);
    }
  } catch (...) {
    startup.wait(started);
    stop_started_workers(*frontend, startup.succeeded());
    throw;
  }
  if (const int error = startup.wait(nthreads)) {
    stop_started_workers(*frontend, startup.succeeded());
    throw zmq::error_t(error);
  }

  sync_event ready;
  try {
    broker_ = std::thread(internal::connection_manager_thread::run, context, nthreads, &ready, frontend.get(), core_);
  } catch (...) {
    stop_started_workers(*frontend, nthreads);
    throw;
  }
  frontend.release();  // the broker's from now on
  ready.wait();
}

void connection_manager::stop_started_workers(zmq::socket_t& frontend, int started) {
  // The workers that came up have announced themselves; tell each to leave.
  for (int i = 0; i < started; ++i) {
    message_iterator iter(frontend);
    zmq::message_t identity(std::move(iter.next()));
    send_message(frontend, identity, ZMQ_SNDMORE);
    internal::send_command(frontend, internal::make_command(internal::kWorkerQuit), 0);
  }
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  control_.reset();
}

connection_manager::~connection_manager() {
  {
    std::unique_lock<std::shared_mutex> lock(core_->mutex);
    core_->alive = false;
  }
  try {
    internal::send_command(*control_, internal::make_command(internal::kQuit), 0);
  } catch (const zmq::error_t&) {
    // A context shut down under us has already ended the broker's loop
    // (it stops on ETERM); a destructor must not throw.
  }
  broker_.join();
  for (std::thread& worker : workers_) worker.join();
  control_.reset();
  core_->close_frontend_sockets();
}

connection connection_manager::connect(const std::string& endpoint) {
  uint64_t id;
  uint64_t error;
  {
    std::shared_lock<std::shared_mutex> lock(core_->mutex);
    if (!core_->alive) throw zmq::error_t(ETERM);
    zmq::socket_t& socket = core_->frontend_socket();
    internal::send_command(socket, internal::make_command(internal::kConnect), ZMQ_SNDMORE);
    send_string(socket, endpoint, 0);
    message_iterator iter(socket);
    internal::command_frame answer;
    GOOGLE_CHECK(internal::read_command(iter.next(), &answer));
    id = answer.a;
    error = static_cast<uint64_t>(answer.b);
  }
  if (error != 0) throw zmq::error_t(static_cast<int>(error));
  return connection(this, id, std::make_shared<internal::connection_lease>(core_, id));
}

server_binding connection_manager::bind(const std::string& endpoint, server_function function) {
  server_binding binding;
  uint64_t error;
  {
    std::shared_lock<std::shared_mutex> lock(core_->mutex);
    if (!core_->alive) throw zmq::error_t(ETERM);
    zmq::socket_t& socket = core_->frontend_socket();
    internal::send_command(socket, internal::make_command(internal::kBind), ZMQ_SNDMORE);
    send_string(socket, endpoint, ZMQ_SNDMORE);
    send_object(socket, std::make_shared<const server_function>(std::move(function)), 0);
    message_iterator iter(socket);
    internal::command_frame answer;
    GOOGLE_CHECK(internal::read_command(iter.next(), &answer));
    binding.index = answer.a;
    error = static_cast<uint64_t>(answer.b);
    binding.endpoint = iter.has_more() ? message_to_string(iter.next()) : std::string();
  }
  if (error != 0) throw zmq::error_t(static_cast<int>(error));
  return binding;
}

void connection_manager::unbind(uint64_t index) {
  std::shared_lock<std::shared_mutex> lock(core_->mutex);
  if (!core_->alive) return;
  zmq::socket_t& socket = core_->frontend_socket();
  internal::send_command(socket, internal::make_command(internal::kUnbind, index), 0);
  message_iterator iter(socket);
  iter.next();
}

void connection_manager::add_closure(closure* closure) {
  {
    std::shared_lock<std::shared_mutex> lock(core_->mutex);
    if (core_->alive) {
      internal::send_command(core_->frontend_socket(),
                             internal::make_command(internal::kRunClosure, 0, 0, internal::pointer_word(closure)), 0);
      return;
    }
  }
  closure->run();  // no worker is left to run it
}

void connection_manager::run() { terminated_.wait(); }

void connection_manager::terminate() { terminated_.signal(); }

}  // namespace rpcline
