#include "rpcline/connection_manager.h"

#include <google/protobuf/stubs/common.h>
#include <google/protobuf/stubs/logging.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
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
    zmq::socket_t& socket = core_->frontend_socket();
    send_empty_message(socket, ZMQ_SNDMORE);
    send_char(socket, kDisconnect, ZMQ_SNDMORE);
    send_uint64(socket, id_, 0);
  } catch (...) {
    // Without a socket the connection stays open until the manager stops.
  }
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

void manager_core::worker_finished(size_t index) {
  worker_slot& slot = *worker_slots[index];
  if (slot.outstanding.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    slot.idle_since.store(idle_clock.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
}

void worker_thread(std::shared_ptr<manager_core> core, zmq::context_t* context, std::string frontend_endpoint,
                   size_t index, worker_startup* startup) {
  pthread_setname_np(pthread_self(), "rpcline-worker");
  std::unique_ptr<zmq::socket_t> socket;
  try {
    socket.reset(new zmq::socket_t(*context, ZMQ_DEALER));
    socket->set(zmq::sockopt::linger, 0);
    socket->connect(frontend_endpoint);
    send_empty_message(*socket, ZMQ_SNDMORE);
    send_char(*socket, kReady, ZMQ_SNDMORE);
    send_uint64(*socket, index, 0);
  } catch (const zmq::error_t& e) {
    socket.reset();
    startup->report(e.num());
    return;
  }
  startup->report(0);  // the last use of `startup`

  bool quit = false;
  while (!quit) {
    try {
      message_iterator iter(*socket);
      GOOGLE_CHECK_EQ(0, iter.next().size());
      const char command = iter.has_more() && iter.next().size() > 0 ? *iter.current().data<char>() : 0;
      switch (command) {
        case kRunClosure: {
          if (!iter.has_more()) break;
          auto* done = static_cast<closure*>(read_pointer(iter.next()));
          done->run();
          break;
        }
        case kInvokeClientCallback: {
          if (!iter.has_more()) break;
          zmq::message_t wrapper(std::move(iter.next()));
          if (!iter.has_more()) break;
          const auto status = static_cast<connection_manager::status>(read_uint64(iter.next()));
          object_in<remote_response_wrapper>(wrapper).callback(status, iter);
          break;
        }
        case kHandleRequest: {
          if (!iter.has_more()) break;
          zmq::message_t function(std::move(iter.next()));
          if (!iter.has_more()) break;
          const uint64_t socket_index = read_uint64(iter.next());
          if (!iter.has_more()) break;
          std::string identity = message_to_string(iter.next());
          if (!iter.has_more() || iter.next().size() != 0 || !iter.has_more()) break;
          std::string event_id = message_to_string(iter.next());
          client_connection sender(core, socket_index, std::move(identity), std::move(event_id));
          (*object_in<std::shared_ptr<const server_function>>(function))(sender, iter);
          break;
        }
        case kWorkerQuit:
          quit = true;
          break;
        default:
          break;
      }
    } catch (const google::protobuf::FatalException&) {
      throw;  // a broken invariant stays fatal
    } catch (const zmq::error_t& e) {
      if (e.num() == ETERM) return;  // the context is going: nobody is left to talk to
      std::cerr << "rpcline: a completion raised an exception: " << e.what() << std::endl;
    } catch (const std::exception& e) {
      // A closure or callback that throws must not take the worker, and
      // with it every later completion, down.
      std::cerr << "rpcline: a completion raised an exception: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "rpcline: a completion raised an exception" << std::endl;
    }
    if (!quit) core->worker_finished(index);
  }
  send_empty_message(*socket, ZMQ_SNDMORE);
  send_char(*socket, kWorkerDone, 0);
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
  send_empty_message(socket, ZMQ_SNDMORE);
  send_char(socket, internal::kReply, ZMQ_SNDMORE);
  send_uint64(socket, socket_index_, ZMQ_SNDMORE);
  send_string(socket, identity_, ZMQ_SNDMORE);
  send_empty_message(socket, ZMQ_SNDMORE);
  send_string(socket, event_id_, frames.empty() ? 0 : ZMQ_SNDMORE);
  send_message_vector(socket, frames, 0);
  return true;
}

connection::connection() : manager_(nullptr), id_(0) {}

connection::connection(connection_manager* manager, uint64_t id, std::shared_ptr<internal::connection_lease> lease)
    : manager_(manager), id_(id), lease_(std::move(lease)) {}

void connection::send_request(message_vector& request, int64_t deadline_ms, client_request_callback callback) const {
  const int64_t start_time = clock_now_ms();
  if (lease_) {
    internal::manager_core* core = lease_->core();
    std::shared_lock<std::shared_mutex> lock(core->mutex);
    if (core->alive) {
      zmq::socket_t& socket = core->frontend_socket();
      zmq::message_t wrapper = object_message(remote_response_wrapper{deadline_ms, start_time, std::move(callback)});
      send_empty_message(socket, ZMQ_SNDMORE);
      send_char(socket, internal::kRequest, ZMQ_SNDMORE);
      send_uint64(socket, id_, ZMQ_SNDMORE);
      send_message(socket, wrapper, request.empty() ? 0 : ZMQ_SNDMORE);
      send_message_vector(socket, request, 0);
      return;
    }
  }
  message_iterator no_frames;
  callback(connection_manager::TERMINATED, no_frames);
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
    send_empty_message(frontend, ZMQ_SNDMORE);
    send_char(frontend, internal::kWorkerQuit, 0);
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
  send_empty_message(*control_, ZMQ_SNDMORE);
  send_char(*control_, internal::kQuit, 0);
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
    send_empty_message(socket, ZMQ_SNDMORE);
    send_char(socket, internal::kConnect, ZMQ_SNDMORE);
    send_string(socket, endpoint, 0);
    message_iterator iter(socket);
    iter.next();
    id = read_uint64(iter.next());
    error = read_uint64(iter.next());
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
    send_empty_message(socket, ZMQ_SNDMORE);
    send_char(socket, internal::kBind, ZMQ_SNDMORE);
    send_string(socket, endpoint, ZMQ_SNDMORE);
    send_object(socket, std::make_shared<const server_function>(std::move(function)), 0);
    message_iterator iter(socket);
    iter.next();
    binding.index = read_uint64(iter.next());
    error = read_uint64(iter.next());
    binding.endpoint = message_to_string(iter.next());
  }
  if (error != 0) throw zmq::error_t(static_cast<int>(error));
  return binding;
}

void connection_manager::unbind(uint64_t index) {
  std::shared_lock<std::shared_mutex> lock(core_->mutex);
  if (!core_->alive) return;
  zmq::socket_t& socket = core_->frontend_socket();
  send_empty_message(socket, ZMQ_SNDMORE);
  send_char(socket, internal::kUnbind, ZMQ_SNDMORE);
  send_uint64(socket, index, 0);
  message_iterator iter(socket);
  iter.next();
}

void connection_manager::add_closure(closure* closure) {
  {
    std::shared_lock<std::shared_mutex> lock(core_->mutex);
    if (core_->alive) {
      zmq::socket_t& socket = core_->frontend_socket();
      send_empty_message(socket, ZMQ_SNDMORE);
      send_char(socket, internal::kRunClosure, ZMQ_SNDMORE);
      send_pointer(socket, closure, 0);
      return;
    }
  }
  closure->run();  // no worker is left to run it
}

void connection_manager::run() { terminated_.wait(); }

void connection_manager::terminate() { terminated_.signal(); }

}  // namespace rpcline
