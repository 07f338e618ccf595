#include "private/connection_manager_thread.h"

#include <google/protobuf/stubs/logging.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace rpcline {
namespace internal {

namespace {

// Messages handled per readable socket in one pass, so that one busy socket
// cannot starve the others.
constexpr int kBatch = 64;
// Server requests that may wait for a free worker; beyond that they are
// dropped and their callers' deadlines decide.
constexpr size_t kMaxWaitingRequests = 10000;
constexpr int kServerReplyQueue = 100000;

uint64_t event_id_seed(const void* generator) {
  const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(generator));
  return ((address & 0xFFFFFFFFULL) << 32) + static_cast<uint64_t>(::getpid());
}

int64_t due_time(int64_t start, int64_t deadline) {
  int64_t due;
  if (__builtin_add_overflow(start, deadline, &due)) return deadline > 0 ? INT64_MAX : INT64_MIN;
  return due;
}

zmq::message_t uint64_message(uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  return zmq::message_t(bytes, sizeof bytes);
}

// Sends a routing identity on a ROUTER socket that reports unroutable
// peers: false when the peer is gone or cannot take a message now.
bool send_identity(zmq::socket_t& socket, const void* data, size_t size) {
  zmq::message_t identity(data, size);
  for (;;) {
    if (zmq_msg_send(identity.handle(), socket.handle(), ZMQ_SNDMORE | ZMQ_DONTWAIT) >= 0) return true;
    const int err = zmq_errno();
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EHOSTUNREACH) return false;
    throw zmq::error_t(err);
  }
}

bool is_uint64(const zmq::message_t& frame) { return frame.size() == 8; }

// With IPv6 enabled an IPv4 address is bound as its mapped IPv6 form; report
// it as the IPv4 endpoint that every peer can connect to.
std::string plain_endpoint(const std::string& endpoint) {
  const std::string mapped = "tcp://[::ffff:";
  if (endpoint.compare(0, mapped.size(), mapped) != 0) return endpoint;
  const size_t close = endpoint.find(']', mapped.size());
  if (close == std::string::npos) return endpoint;
  const std::string address = endpoint.substr(mapped.size(), close - mapped.size());
  if (address.find_first_not_of("0123456789.") != std::string::npos) return endpoint;
  return "tcp://" + address + endpoint.substr(close + 1);
}

}  // namespace

void connection_manager_thread::run(zmq::context_t* context, int nthreads, sync_event* ready,
                                    zmq::socket_t* frontend, std::shared_ptr<manager_core> core) {
  pthread_setname_np(pthread_self(), "rpcline-broker");
  connection_manager_thread broker(context, frontend, std::move(core));
  broker.wait_for_workers(nthreads);
  ready->signal();
  broker.loop();
}

connection_manager_thread::connection_manager_thread(zmq::context_t* context, zmq::socket_t* frontend,
                                                     std::shared_ptr<manager_core> core)
    : context_(context), frontend_(frontend), core_(std::move(core)), event_ids_(event_id_seed(&event_ids_)) {
  reactor_.add_socket(frontend_, new method_closure_1<connection_manager_thread, zmq::socket_t*>(
                                     this, &connection_manager_thread::handle_frontend, false, frontend_));
}

connection_manager_thread::~connection_manager_thread() {
  // Normally empty by now: every call was completed before the workers were
  // told to leave. Whatever remains completes here rather than never.
  for (auto& p : pending_) {
    work_item item{kInvokeClientCallback, {}};
    item.args.push_back(std::move(p.second.wrapper));
    item.args.push_back(uint64_message(connection_manager::TERMINATED));
    run_inline(item);
  }
  pending_.clear();
  while (!backlog_.empty()) {
    run_inline(backlog_.front());
    backlog_.pop_front();
  }
}

void connection_manager_thread::wait_for_workers(int nthreads) {
  for (int i = 0; i < nthreads; ++i) {
    message_iterator iter(*frontend_);
    const std::string identity = message_to_string(iter.next());
    GOOGLE_CHECK_EQ(0, iter.next().size());
    const char command = *iter.next().data<char>();
    GOOGLE_CHECK_EQ(kReady, command) << "Got unexpected command " << static_cast<int>(command);
    const size_t index = read_uint64(iter.next());
    worker_slot* slot = core_->worker_slots.at(index).get();
    // The worker that reported ready last counts as the one idle last.
    slot->idle_since.store(core_->idle_clock.fetch_add(1) + 1);
    workers_.push_back(worker{identity, slot, false});
  }
}

void connection_manager_thread::handle_frontend(zmq::socket_t* socket) {
  // While quitting, everything that reached the socket is handled before
  // the workers are told to leave.
  bool drained = false;
  for (int n = 0; quitting_ || n < kBatch; ++n) {
    if (!handle_frontend_message()) {
      drained = true;
      break;
    }
  }
  if (!drained) reactor_.mark_ready(socket);
  if (quitting_ && !pending_failed_) {
    pending_failed_ = true;
    fail_pending(0, true);
    try_finish_quit();
  }
}

bool connection_manager_thread::handle_frontend_message() {
  message_iterator iter(*frontend_);
  if (!iter.try_first()) return false;
  zmq::message_t sender(std::move(iter.current()));
  if (!iter.has_more()) return true;
  GOOGLE_CHECK_EQ(0, iter.next().size());
  if (!iter.has_more()) return true;
  zmq::message_t& command_frame = iter.next();
  if (command_frame.size() == 0) return true;
  switch (*command_frame.data<char>()) {
    case kRequest:
      handle_request(iter);
      break;
    case kConnect:
      handle_connect(sender, iter);
      break;
    case kDisconnect:
      handle_disconnect(iter);
      break;
    case kBind:
      handle_bind(sender, iter);
      break;
    case kUnbind:
      handle_unbind(sender, iter);
      break;
    case kReply:
      handle_reply(iter);
      break;
    case kQuit:
      begin_quit();
      break;
    case kRunClosure:
      handle_run_closure(iter);
      break;
    case kWorkerDone:
      handle_worker_done(sender);
      break;
    case kReady:
      GOOGLE_CHECK(false);
      break;
    default:
      break;
  }
  return true;
}

void connection_manager_thread::handle_request(message_iterator& iter) {
  if (!iter.has_more() || !is_uint64(iter.next())) return;
  const uint64_t connection_id = read_uint64(iter.current());
  if (!iter.has_more()) return;
  zmq::message_t wrapper(std::move(iter.next()));
  if (wrapper.size() != sizeof(remote_response_wrapper)) return;

  auto conn = connections_.find(connection_id);
  if (quitting_ || conn == connections_.end()) {
    complete(std::move(wrapper), connection_manager::TERMINATED, nullptr);
    return;
  }

  uint64_t event_id;
  do {
    event_id = event_ids_.next();
  } while (pending_.count(event_id) != 0);

  // The connection's queue may be full (a peer that does not read, or one
  // that is not there): the call then fails at once instead of blocking
  // the broker and with it every other call.
  zmq::socket_t& socket = *conn->second;
  bool sent = false;
  try {
    sent = send_empty_message(socket, ZMQ_SNDMORE | ZMQ_DONTWAIT) &&
           send_uint64(socket, event_id, (iter.has_more() ? ZMQ_SNDMORE : 0) | ZMQ_DONTWAIT) &&
           forward_messages(iter, socket, ZMQ_DONTWAIT);
  } catch (const zmq::error_t&) {
    sent = false;
  }
  reactor_.mark_ready(&socket);
  if (!sent) {
    complete(std::move(wrapper), connection_manager::SEND_FAILED, nullptr);
    return;
  }

  const auto& request = object_in<remote_response_wrapper>(wrapper);
  const int64_t deadline_ms = request.deadline_ms;
  const int64_t start_time = request.start_time;
  pending_call call{std::move(wrapper), connection_id, false, reactor::timer()};
  if (deadline_ms != -1) {
    call.has_timer = true;
    call.timer = reactor_.run_closure_at(
        due_time(start_time, deadline_ms),
        new method_closure_1<connection_manager_thread, uint64_t>(this, &connection_manager_thread::handle_timeout,
                                                                  true, event_id));
  }
  pending_.emplace(event_id, std::move(call));
}

void connection_manager_thread::handle_connection(uint64_t id) {
  auto conn = connections_.find(id);
  if (conn == connections_.end()) return;
  zmq::socket_t& socket = *conn->second;
  for (int n = 0;; ++n) {
    if (n == kBatch) {
      reactor_.mark_ready(&socket);
      break;
    }
    message_iterator iter(socket);
    if (!iter.try_first()) break;
    if (iter.current().size() != 0 || !iter.has_more()) continue;
    zmq::message_t& id_frame = iter.next();
    if (id_frame.size() < 8) continue;
    auto p = pending_.find(read_uint64(id_frame));
    // Unknown, answered, timed out, or sent on another connection: dropped.
    if (p == pending_.end() || p->second.connection != id) continue;
    if (p->second.has_timer) reactor_.cancel(p->second.timer);
    zmq::message_t wrapper(std::move(p->second.wrapper));
    pending_.erase(p);
    complete(std::move(wrapper), connection_manager::REPLY_RECEIVED, &iter);
  }
}

void connection_manager_thread::handle_timeout(uint64_t event_id) {
  auto p = pending_.find(event_id);
  if (p == pending_.end()) return;
  zmq::message_t wrapper(std::move(p->second.wrapper));
  pending_.erase(p);
  complete(std::move(wrapper), connection_manager::DEADLINE_PASSED, nullptr);
}

void connection_manager_thread::complete(zmq::message_t wrapper, connection_manager::status status,
                                         message_iterator* reply) {
  if (backlog_.empty() && open_worker_command(kInvokeClientCallback)) {
    const bool more = reply != nullptr && reply->has_more();
    send_message(*frontend_, wrapper, ZMQ_SNDMORE | ZMQ_DONTWAIT);
    send_uint64(*frontend_, status, (more ? ZMQ_SNDMORE : 0) | ZMQ_DONTWAIT);
    if (more) forward_messages(*reply, *frontend_, ZMQ_DONTWAIT);
    return;
  }
  work_item item{kInvokeClientCallback, {}};
  item.args.push_back(std::move(wrapper));
  item.args.push_back(uint64_message(status));
  while (reply != nullptr && reply->has_more()) item.args.push_back(std::move(reply->next()));
  keep_for_worker(std::move(item));
}

void connection_manager_thread::fail_pending(uint64_t connection, bool all) {
  std::vector<uint64_t> ids;
  for (const auto& p : pending_) {
    if (all || p.second.connection == connection) ids.push_back(p.first);
  }
  for (uint64_t event_id : ids) {
    auto p = pending_.find(event_id);
    if (p->second.has_timer) reactor_.cancel(p->second.timer);
    zmq::message_t wrapper(std::move(p->second.wrapper));
    pending_.erase(p);
    complete(std::move(wrapper), connection_manager::TERMINATED, nullptr);
  }
}

void connection_manager_thread::handle_connect(const zmq::message_t& sender, message_iterator& iter) {
  const std::string endpoint = iter.has_more() ? message_to_string(iter.next()) : std::string();
  uint64_t id = UINT64_MAX;
  int error = 0;
  if (quitting_) {
    error = ETERM;
  } else {
    std::unique_ptr<zmq::socket_t> socket;
    try {
      socket.reset(new zmq::socket_t(*context_, ZMQ_DEALER));
      socket->set(zmq::sockopt::linger, 0);
      socket->set(zmq::sockopt::ipv6, 1);
      socket->connect(endpoint);
    } catch (const zmq::error_t& e) {
      error = e.num();
    }
    if (error == 0) {
      id = next_connection_id_++;
      connections_[id] = socket.get();
      reactor_.add_socket(socket.release(), new method_closure_1<connection_manager_thread, uint64_t>(
                                                this, &connection_manager_thread::handle_connection, false, id));
    }
  }
  message_vector answer_frames;
  answer_frames.push_back(uint64_message(id));
  answer_frames.push_back(uint64_message(static_cast<uint64_t>(error)));
  answer(sender, answer_frames);
}

void connection_manager_thread::handle_disconnect(message_iterator& iter) {
  if (!iter.has_more() || !is_uint64(iter.next())) return;
  const uint64_t id = read_uint64(iter.current());
  auto conn = connections_.find(id);
  if (conn == connections_.end()) return;
  fail_pending(id, false);
  reactor_.remove_socket(conn->second);
  connections_.erase(conn);
}

void connection_manager_thread::handle_bind(const zmq::message_t& sender, message_iterator& iter) {
  const std::string endpoint = iter.has_more() ? message_to_string(iter.next()) : std::string();
  std::shared_ptr<const server_function> function;
  if (iter.has_more()) {
    zmq::message_t& frame = iter.next();
    if (frame.size() == sizeof(function)) function = object_in<std::shared_ptr<const server_function>>(frame);
  }
  uint64_t index = UINT64_MAX;
  int error = 0;
  std::string bound;
  if (quitting_) {
    error = ETERM;
  } else if (!function || !*function) {
    error = EINVAL;
  } else {
    std::unique_ptr<zmq::socket_t> socket;
    try {
      socket.reset(new zmq::socket_t(*context_, ZMQ_ROUTER));
      socket->set(zmq::sockopt::linger, 0);
      socket->set(zmq::sockopt::ipv6, 1);
      // A ROUTER socket drops a reply its peer's queue has no room for; a
      // deep queue keeps a briefly slow client from losing replies.
      socket->set(zmq::sockopt::sndhwm, kServerReplyQueue);
      socket->bind(endpoint);
      bound = plain_endpoint(socket->get(zmq::sockopt::last_endpoint));
    } catch (const zmq::error_t& e) {
      error = e.num();
    }
    if (error == 0) {
      index = next_server_index_++;
      servers_[index] = server_socket{socket.get(), function};
      reactor_.add_socket(socket.release(), new method_closure_1<connection_manager_thread, uint64_t>(
                                                this, &connection_manager_thread::handle_server, false, index));
    }
  }
  message_vector answer_frames;
  answer_frames.push_back(uint64_message(index));
  answer_frames.push_back(uint64_message(static_cast<uint64_t>(error)));
  answer_frames.push_back(bound);
  answer(sender, answer_frames);
}

void connection_manager_thread::handle_unbind(const zmq::message_t& sender, message_iterator& iter) {
  if (iter.has_more() && is_uint64(iter.next())) {
    auto server = servers_.find(read_uint64(iter.current()));
    if (server != servers_.end()) {
      reactor_.remove_socket(server->second.socket);
      servers_.erase(server);
    }
  }
  message_vector no_frames;
  answer(sender, no_frames);
}

void connection_manager_thread::handle_server(uint64_t index) {
  auto server = servers_.find(index);
  if (server == servers_.end()) return;
  zmq::socket_t& socket = *server->second.socket;
  const std::shared_ptr<const server_function> function = server->second.function;
  for (int n = 0;; ++n) {
    if (n == kBatch) {
      reactor_.mark_ready(&socket);
      break;
    }
    message_iterator iter(socket);
    if (!iter.try_first()) break;
    if (quitting_) continue;  // the workers are leaving; the caller's deadline decides
    if (backlog_.empty() && open_worker_command(kHandleRequest)) {
      send_object(*frontend_, function, ZMQ_SNDMORE | ZMQ_DONTWAIT);
      send_uint64(*frontend_, index, ZMQ_SNDMORE | ZMQ_DONTWAIT);
      send_message(*frontend_, iter.current(), (iter.has_more() ? ZMQ_SNDMORE : 0) | ZMQ_DONTWAIT);
      forward_messages(iter, *frontend_, ZMQ_DONTWAIT);
      continue;
    }
    if (backlog_.size() >= kMaxWaitingRequests) continue;
    work_item item{kHandleRequest, {}};
    item.args.push_back(object_message(function));
    item.args.push_back(uint64_message(index));
    item.args.push_back(std::move(iter.current()));
    while (iter.has_more()) item.args.push_back(std::move(iter.next()));
    if (can_wait_for_worker()) {
      backlog_.push_back(std::move(item));
      schedule_retry();
    }
  }
}

void connection_manager_thread::handle_reply(message_iterator& iter) {
  if (!iter.has_more() || !is_uint64(iter.next())) return;
  auto server = servers_.find(read_uint64(iter.current()));
  if (server == servers_.end()) return;  // unbound meanwhile
  try {
    // A ROUTER socket drops what it cannot route; it never blocks here.
    forward_messages(iter, *server->second.socket, ZMQ_DONTWAIT);
  } catch (const zmq::error_t&) {
  }
  reactor_.mark_ready(server->second.socket);
}

void connection_manager_thread::handle_run_closure(message_iterator& iter) {
  if (!iter.has_more()) return;
  work_item item{kRunClosure, {}};
  item.args.push_back(std::move(iter.next()));
  if (item.args[0].size() != sizeof(void*)) return;
  if (backlog_.empty() && send_work(item)) return;
  keep_for_worker(std::move(item));
}

void connection_manager_thread::handle_worker_done(const zmq::message_t& sender) {
  const int w = find_worker(sender);
  if (w < 0) return;
  workers_.erase(workers_.begin() + w);
  current_worker_ = 0;
  if (workers_.empty()) reactor_.set_should_quit();
}

void connection_manager_thread::begin_quit() { quitting_ = true; }

void connection_manager_thread::try_finish_quit() {
  if (!pending_failed_) return;
  if (!backlog_.empty()) {
    schedule_retry();
    return;
  }
  reactor_.mark_ready(frontend_);
  for (worker& w : workers_) {
    if (w.told_to_quit) continue;
    // Queued behind everything already sent to that worker.
    if (!send_identity(*frontend_, w.identity.data(), w.identity.size())) {
      schedule_retry();
      continue;
    }
    send_empty_message(*frontend_, ZMQ_SNDMORE | ZMQ_DONTWAIT);
    send_char(*frontend_, kWorkerQuit, ZMQ_DONTWAIT);
    w.told_to_quit = true;
  }
}

void connection_manager_thread::schedule_retry() {
  if (retry_scheduled_) return;
  retry_scheduled_ = true;
  reactor_.run_closure_at(clock_now_ms() + 1, new method_closure_1<connection_manager_thread, int>(
                                                  this, &connection_manager_thread::retry, true, 0));
}

void connection_manager_thread::retry(int) {
  retry_scheduled_ = false;
  flush_backlog();
  if (quitting_) try_finish_quit();
  if (!backlog_.empty()) schedule_retry();
}

bool connection_manager_thread::open_worker_command(char command) {
  const size_t n = workers_.size();
  if (n == 0) return false;
  uint64_t tried = 0;  // bit per worker; the client has 3
  auto untried = [&](size_t w) { return w >= 64 || (tried & (uint64_t{1} << w)) == 0; };
  auto mark = [&](size_t w) {
    if (w < 64) tried |= uint64_t{1} << w;
  };
  // The idle worker that became idle last...
  for (;;) {
    size_t best = n;
    uint64_t best_since = 0;
    for (size_t w = 0; w < n; ++w) {
      if (workers_[w].told_to_quit || !untried(w)) continue;
      if (workers_[w].slot->outstanding.load(std::memory_order_acquire) != 0) continue;
      const uint64_t since = workers_[w].slot->idle_since.load(std::memory_order_relaxed);
      if (best == n || since > best_since) {
        best = w;
        best_since = since;
      }
    }
    if (best == n) break;
    if (try_open(best, command)) return true;
    mark(best);
  }
  // ...else the least busy one, in turn among equals.
  for (;;) {
    size_t best = n;
    int best_load = 0;
    for (size_t k = 0; k < n; ++k) {
      const size_t w = (current_worker_ + k) % n;
      if (workers_[w].told_to_quit || !untried(w)) continue;
      const int load = workers_[w].slot->outstanding.load(std::memory_order_relaxed);
      if (best == n || load < best_load) {
        best = w;
        best_load = load;
      }
    }
    if (best == n) return false;
    if (try_open(best, command)) {
      current_worker_ = (best + 1) % n;
      return true;
    }
    mark(best);
    if (best >= 64) return false;  // cannot remember it: give up for now
  }
}

bool connection_manager_thread::try_open(size_t w, char command) {
  reactor_.mark_ready(frontend_);
  if (!send_identity(*frontend_, workers_[w].identity.data(), workers_[w].identity.size())) return false;
  workers_[w].slot->outstanding.fetch_add(1, std::memory_order_acq_rel);
  send_empty_message(*frontend_, ZMQ_SNDMORE | ZMQ_DONTWAIT);
  send_char(*frontend_, command, ZMQ_SNDMORE | ZMQ_DONTWAIT);
  return true;
}

int connection_manager_thread::find_worker(const zmq::message_t& identity) const {
  for (size_t w = 0; w < workers_.size(); ++w) {
    const std::string& id = workers_[w].identity;
    if (id.size() == identity.size() && std::equal(id.begin(), id.end(), static_cast<const char*>(identity.data()))) {
      return static_cast<int>(w);
    }
  }
  return -1;
}

bool connection_manager_thread::send_work(work_item& item) {
  if (!open_worker_command(item.command)) return false;
  send_message_vector(*frontend_, item.args, ZMQ_DONTWAIT);
  return true;
}

void connection_manager_thread::flush_backlog() {
  while (!backlog_.empty() && send_work(backlog_.front())) backlog_.pop_front();
}

bool connection_manager_thread::can_wait_for_worker() const {
  return std::any_of(workers_.begin(), workers_.end(), [](const worker& w) { return !w.told_to_quit; });
}

void connection_manager_thread::keep_for_worker(work_item item) {
  if (can_wait_for_worker()) {
    backlog_.push_back(std::move(item));
    schedule_retry();
  } else {
    run_inline(item);
  }
}

void connection_manager_thread::run_inline(work_item& item) {
  // Only when no worker is left to take the work.
  switch (item.command) {
    case kInvokeClientCallback: {
      auto status = static_cast<connection_manager::status>(read_uint64(item.args[1]));
      if (status == connection_manager::REPLY_RECEIVED) status = connection_manager::TERMINATED;
      message_iterator no_frames;
      object_in<remote_response_wrapper>(item.args[0]).callback(status, no_frames);
      break;
    }
    case kRunClosure:
      static_cast<closure*>(read_pointer(item.args[0]))->run();
      break;
    default:
      break;  // a server request: nobody is left to serve it
  }
}

void connection_manager_thread::answer(const zmq::message_t& sender, message_vector& frames) {
  reactor_.mark_ready(frontend_);
  if (!send_identity(*frontend_, sender.data(), sender.size())) return;  // the caller is gone
  send_empty_message(*frontend_, (frames.empty() ? 0 : ZMQ_SNDMORE) | ZMQ_DONTWAIT);
  send_message_vector(*frontend_, frames, ZMQ_DONTWAIT);
}

}  // namespace internal
}  // namespace rpcline
