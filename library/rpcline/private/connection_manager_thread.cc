#include "private/connection_manager_thread.h"

#include <google/protobuf/stubs/logging.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "proto/rpcline.pb.h"

namespace rpcline {
namespace internal {

namespace {

// Messages handled per readable socket in one pass, so that one busy socket
// cannot starve the others.
constexpr int kBatch = 64;
// A peer that is not reading its replies is looked at again this often.
constexpr int kHeldCheckMs = 5;
// Replies ZeroMQ itself may queue for one peer of a server socket: bounds
// the small replies, which are not counted in bytes (a few MiB at most);
// the counted bytes bound the large ones long before that.
constexpr int kServerReplyQueue = 10000;

uint64_t event_id_seed(const void* generator) {
  const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(generator));
  return ((address & 0xFFFFFFFFULL) << 32) + static_cast<uint64_t>(::getpid());
}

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

const std::string& refused_header() {
  static const std::string header = [] {
    rpc_response_header h;
    h.set_status(rpc_response_header::APPLICATION_ERROR);
    h.set_application_error(rpc_response_header::NO_ERROR);
    h.set_error("Too many requests waiting on this connection.");
    return h.SerializeAsString();
  }();
  return header;
}

}  // namespace

uint64_t peer_key(const void* identity, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(identity);
  if (size <= 7) {
    uint64_t key = static_cast<uint64_t>(size) << 56;
    for (size_t i = 0; i < size; ++i) key |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return key;
  }
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ULL;
  return hash | (uint64_t{0xFF} << 56);
}

// --- broker_queue

broker_queue::broker_queue() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) throw zmq::error_t(errno);
  items_.reserve(256);
}

broker_queue::~broker_queue() { ::close(fd_); }

bool broker_queue::push(const broker_command& command, int64_t wake_by) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    items_.push_back(command);
    count_.fetch_add(1, std::memory_order_seq_cst);
  }
  const int64_t until = asleep_until_.load(std::memory_order_seq_cst);
  if (until != kAwake && wake_by < until && asleep_until_.exchange(kAwake, std::memory_order_seq_cst) != kAwake) {
    const uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  return true;
}

void broker_queue::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
}

void broker_queue::take(std::vector<broker_command>* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (items_.empty()) return;
  if (out->empty()) {
    out->swap(items_);
  } else {
    out->insert(out->end(), items_.begin(), items_.end());
    items_.clear();
  }
  count_.store(0, std::memory_order_seq_cst);
}

bool broker_queue::sleep_until(int64_t until) {
  asleep_until_.store(until == kAwake ? kAwake + 2 : until, std::memory_order_seq_cst);
  if (count_.load(std::memory_order_seq_cst) != 0) {
    asleep_until_.store(kAwake, std::memory_order_seq_cst);
    return false;
  }
  return true;
}

void broker_queue::woke() { asleep_until_.store(kAwake, std::memory_order_seq_cst); }

void broker_queue::clear_wakeup() {
  uint64_t value;
  while (::read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

// --- manager_core

manager_core::manager_core(zmq::context_t* context, size_t workers)
    : context(context), work(workers, kMaxUnreadReplyBytes), event_state(0) {
  event_state.store(event_id_generator::usable_seed(event_id_seed(&event_state)));
  // A worker that finds a peer held back wakes the broker, which then looks
  // at held peers until they read.
  work.on_held_notice = [this] {
    commands.push(broker_command{broker_command::kNothing, 0, 0, 0, nullptr}, broker_queue::kNow);
  };
}

// --- the broker

void connection_manager_thread::run(std::shared_ptr<manager_core> core, sync_event* ready) {
  pthread_setname_np(pthread_self(), "rpcline-broker");
  connection_manager_thread broker(std::move(core));
  ready->signal();
  broker.loop();
}

connection_manager_thread::connection_manager_thread(std::shared_ptr<manager_core> core) : core_(std::move(core)) {
  commands_.reserve(256);
  reactor_.add_fd(core_->commands.fd(), new method_closure_1<connection_manager_thread, int>(
                                            this, &connection_manager_thread::handle_wakeup, false, 0));
  reactor_.set_sleep_hooks([this](int64_t until) { return before_sleep(until); },
                           [this] {
                             core_->commands.woke();
                             handle_commands();
                           });
}

connection_manager_thread::~connection_manager_thread() {
  // Sockets close under their locks: a caller or worker may be about to use one.
  for (auto& c : connections_) {
    std::lock_guard<std::mutex> lock(c.second->socket->lock);
    reactor_.remove_socket(c.second->socket->socket);
    c.second->socket->socket = nullptr;
  }
  for (auto& s : servers_) {
    std::lock_guard<std::mutex> lock(s.second.record->lock);
    zmq_socket_monitor(s.second.record->socket->handle(), nullptr, 0);
    reactor_.remove_socket(s.second.monitor);
    reactor_.remove_socket(s.second.record->socket);
    s.second.record->socket = nullptr;
  }
}

int connection_manager_thread::loop() {
  const int result = reactor_.loop();
  // Also when the context was shut down under the broker: every call ends,
  // then the workers.
  core_->commands.close();
  handle_commands();
  if (!quitting_) start_quit();
  return result;
}

void connection_manager_thread::handle_wakeup(int) { core_->commands.clear_wakeup(); }

bool connection_manager_thread::before_sleep(int64_t until) {
  if (next_command_ < commands_.size()) return false;
  if (core_->work.take_held_notice()) {
    schedule_held_check();
    return false;
  }
  return core_->commands.sleep_until(until);
}

void connection_manager_thread::handle_commands() {
  // Commands queued by a command (none so far) or left by take_registrations.
  for (int round = 0; round < 4; ++round) {
    core_->commands.take(&commands_);
    if (next_command_ >= commands_.size()) break;
    while (next_command_ < commands_.size()) {
      const broker_command command = commands_[next_command_++];
      handle_command(command);
    }
  }
  if (next_command_ >= commands_.size()) {
    commands_.clear();
    next_command_ = 0;
  }
  if (core_->work.take_held_notice()) schedule_held_check();
}

void connection_manager_thread::take_registrations() {
  const size_t before = commands_.size();
  core_->commands.take(&commands_);
  for (size_t i = std::max(before, next_command_); i < commands_.size(); ++i) {
    broker_command& command = commands_[i];
    if (command.what != broker_command::kRegister) continue;
    // Handled here; what follows it (a cancel, a disconnect) keeps its place.
    handle_register(static_cast<call_target*>(command.p), command.a, command.b, command.due);
    command.what = broker_command::kNothing;
  }
}

void connection_manager_thread::handle_command(const broker_command& command) {
  switch (command.what) {
    case broker_command::kCall:
      handle_call(static_cast<call_target*>(command.p), command.a, command.due);
      break;
    case broker_command::kRegister:
      handle_register(static_cast<call_target*>(command.p), command.a, command.b, command.due);
      break;
    case broker_command::kCancel:
      handle_cancel(command.a, command.b);
      break;
    case broker_command::kReply:
      handle_reply(command.a, static_cast<work_item*>(command.p));
      break;
    case broker_command::kConnect:
      handle_connect(static_cast<setup_request*>(command.p));
      break;
    case broker_command::kDisconnect:
      handle_disconnect(command.a);
      break;
    case broker_command::kBind:
      handle_bind(static_cast<setup_request*>(command.p));
      break;
    case broker_command::kUnbind:
      handle_unbind(static_cast<setup_request*>(command.p));
      break;
    case broker_command::kLook:
      if (command.a == 0) {
        auto conn = connections_.find(command.b);
        if (conn != connections_.end()) reactor_.mark_ready(conn->second->socket->socket);
      } else if (command.a == 1) {
        auto server = servers_.find(command.b);
        if (server != servers_.end()) reactor_.mark_ready(server->second.record->socket);
      }
      break;
    case broker_command::kPeerGone:
      handle_peer_gone(command.a, command.b);
      break;
    case broker_command::kFailPending:
      // Calls their callers sent themselves are pending too.
      take_registrations();
      fail_pending(0, true);
      if (command.p != nullptr) static_cast<setup_request*>(command.p)->done.signal();
      break;
    case broker_command::kQuit:
      if (!quitting_) start_quit();
      break;
    case broker_command::kNothing:
      break;
  }
}

void connection_manager_thread::start_quit() {
  quitting_ = true;
  // Every call ends; requests nobody is left to serve are dropped, along
  // with their peers' records.
  fail_pending(0, true);
  for (auto& s : servers_) {
    for (auto& p : s.second.peers) core_->work.drop(&p.second->source);
    s.second.peers.clear();
  }
  core_->work.stop();
  reactor_.set_should_quit();
}

// --- client calls

void connection_manager_thread::handle_call(call_target* target, uint64_t connection, int64_t due) {
  auto conn = connections_.find(connection);
  if (quitting_ || conn == connections_.end()) {
    // Its connection is closed: nobody sends on it any more.
    complete(target, nullptr, connection_manager::TERMINATED, nullptr);
    return;
  }
  uint64_t event_id;
  do {
    event_id = core_->next_event_id();
  } while (pending_.contains(event_id));

  // The connection's queue may be full (a peer that does not read, or one
  // that is not there): the call then fails at once instead of blocking
  // the broker and with it every other call.
  socket_record& record = *conn->second->socket;
  bool sent = false;
  {
    std::lock_guard<std::mutex> lock(record.lock);
    zmq::socket_t& socket = *record.socket;
    try {
      sent = send_empty_message(socket, ZMQ_SNDMORE | ZMQ_DONTWAIT) &&
             send_uint64(socket, event_id, (target->out_count != 0 ? ZMQ_SNDMORE : 0) | ZMQ_DONTWAIT);
      for (size_t i = 0; sent && i < target->out_count; ++i) {
        sent = send_message(socket, target->out_frames[i], (i + 1 < target->out_count ? ZMQ_SNDMORE : 0) | ZMQ_DONTWAIT);
      }
    } catch (const zmq::error_t&) {
      sent = false;
    }
    record.queued.fetch_sub(1, std::memory_order_release);
  }
  for (size_t i = 0; i < target->out_count; ++i) target->out_frames[i].rebuild();
  target->out_count = 0;
  reactor_.mark_ready(record.socket);
  if (!sent) {
    complete(target, &conn->second, connection_manager::SEND_FAILED, nullptr);
    return;
  }
  handle_register(target, connection, event_id, due);
}

void connection_manager_thread::handle_register(call_target* target, uint64_t connection, uint64_t event_id,
                                                int64_t due) {
  auto conn = connections_.find(connection);
  if (quitting_ || conn == connections_.end()) {
    complete(target, nullptr, connection_manager::TERMINATED, nullptr);
    return;
  }
  if (due != pending_calls::kNoDeadline && due <= clock_now_ms()) {
    // Due already (a deadline of 0): sent, and over at once.
    complete(target, &conn->second, connection_manager::DEADLINE_PASSED, nullptr);
    return;
  }
  if (pending_.contains(event_id)) {
    // Another call in flight has the same id (only after the generator's
    // whole cycle): the reply could not be told apart.
    complete(target, &conn->second, connection_manager::SEND_FAILED, nullptr);
    return;
  }
  pending_.insert(event_id, target, connection, due);
  if (due != pending_calls::kNoDeadline && (!deadline_timer_armed_ || due < deadline_timer_at_)) {
    arm_deadline_timer();
  }
}

void connection_manager_thread::handle_cancel(uint64_t connection, uint64_t event_id) {
  const uint32_t slot = pending_.find(event_id);
  if (slot == pending_calls::kNone || pending_.at(slot).connection != connection) return;
  call_target* target = pending_.erase(slot);
  auto conn = connections_.find(connection);
  complete(target, conn != connections_.end() ? &conn->second : nullptr, connection_manager::SEND_FAILED, nullptr);
}

void connection_manager_thread::arm_deadline_timer() {
  // A timer whose calls were all answered is left to run out: a call that
  // comes meanwhile with a later deadline need not wake the broker.
  if (deadline_timer_armed_) reactor_.cancel(deadline_timer_);
  deadline_timer_armed_ = false;
  const int64_t due = pending_.next_due();
  if (due == pending_calls::kNoDeadline) return;
  deadline_timer_ = reactor_.run_closure_at(due, new method_closure_1<connection_manager_thread, int>(
                                                     this, &connection_manager_thread::handle_deadlines, true, 0));
  deadline_timer_armed_ = true;
  deadline_timer_at_ = due;
}

void connection_manager_thread::handle_deadlines(int) {
  deadline_timer_armed_ = false;  // the reactor has let go of it
  // Calls sent meanwhile by their callers may be due too.
  take_registrations();
  const int64_t now = clock_now_ms();
  for (;;) {
    const uint32_t slot = pending_.earliest();
    if (slot == pending_calls::kNone || pending_.at(slot).due > now) break;
    const uint64_t connection = pending_.at(slot).connection;
    call_target* target = pending_.erase(slot);
    auto conn = connections_.find(connection);
    complete(target, conn != connections_.end() ? &conn->second : nullptr, connection_manager::DEADLINE_PASSED,
             nullptr);
  }
  arm_deadline_timer();
}

void connection_manager_thread::handle_connection(uint64_t id) {
  if (quitting_) return;
  auto conn = connections_.find(id);
  if (conn == connections_.end()) return;
  const std::shared_ptr<connection_state> state = conn->second;
  socket_record& record = *state->socket;
  std::unique_lock<std::mutex> lock(record.lock);
  zmq::socket_t& socket = *record.socket;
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
    const uint64_t event_id = read_uint64(id_frame);
    uint32_t slot = pending_.find(event_id);
    if (slot == pending_calls::kNone) {
      // Its caller may have sent it after this pass took the commands.
      take_registrations();
      slot = pending_.find(event_id);
    }
    // Unknown, answered, timed out, or sent on another connection: dropped.
    if (slot == pending_calls::kNone || pending_.at(slot).connection != id) continue;
    call_target* target = pending_.erase(slot);
    complete(target, &state, connection_manager::REPLY_RECEIVED, &iter);
  }
}

void connection_manager_thread::complete(call_target* target, const std::shared_ptr<connection_state>* connection,
                                         connection_manager::status status, message_iterator* reply) {
  // A thread waiting for a call without closure gets the frames itself.
  for (int state = target->direct.load(std::memory_order_acquire);;) {
    if (state == call_target::kWaiting) {
      if (!target->direct.compare_exchange_weak(state, call_target::kDelivering, std::memory_order_acq_rel)) continue;
      target->direct_status = status;
      int count = 0;
      while (reply != nullptr && reply->has_more()) {
        zmq::message_t& frame = reply->next();
        if (count < 2) target->direct_frames[count++] = std::move(frame);
      }
      target->direct_frame_count = count;
      target->direct.store(call_target::kDelivered, std::memory_order_release);
      // From here on the call may be gone; the wake-up only names its address.
      wake_all(&target->direct);
      return;
    }
    if (state == call_target::kIdle) {
      if (!target->direct.compare_exchange_weak(state, call_target::kTaken, std::memory_order_acq_rel)) continue;
    }
    break;
  }

  work_item* item = new work_item;
  item->what = work_item::kCompletion;
  item->status = status;
  item->target = target;
  while (reply != nullptr && reply->has_more()) item->push(std::move(reply->next()));
  work_source* source = &core_->closures;
  if (connection != nullptr) {
    source = &(*connection)->completions;
    item->owner = *connection;
  }
  if (core_->work.submit(item, source)) return;
  // No worker is left: the call ends here, without its reply.
  std::unique_ptr<work_item> own(item);
  message_iterator no_frames;
  target->complete(target, status == connection_manager::REPLY_RECEIVED ? connection_manager::TERMINATED : status,
                   no_frames);
}

void connection_manager_thread::fail_pending(uint64_t connection, bool all) {
  std::vector<uint32_t> slots;
  pending_.for_each([&](uint32_t slot) {
    if (all || pending_.at(slot).connection == connection) slots.push_back(slot);
  });
  for (uint32_t slot : slots) {
    const uint64_t id = pending_.at(slot).connection;
    call_target* target = pending_.erase(slot);
    auto conn = connections_.find(id);
    complete(target, conn != connections_.end() ? &conn->second : nullptr, connection_manager::TERMINATED, nullptr);
  }
  if (deadline_timer_armed_ && pending_.next_due() != deadline_timer_at_) arm_deadline_timer();
}

void connection_manager_thread::handle_connect(setup_request* request) {
  if (quitting_) {
    request->error = ETERM;
  } else {
    std::unique_ptr<zmq::socket_t> socket;
    try {
      socket.reset(new zmq::socket_t(*core_->context, ZMQ_DEALER));
      socket->set(zmq::sockopt::linger, 0);
      socket->set(zmq::sockopt::ipv6, 1);
      socket->set(zmq::sockopt::maxmsgsize, kMaxMessageBytes);
      socket->connect(request->endpoint);
    } catch (const zmq::error_t& e) {
      request->error = e.num();
    }
    if (request->error == 0) {
      const uint64_t id = next_connection_id_++;
      auto state = std::make_shared<connection_state>();
      state->socket = std::make_shared<socket_record>();
      state->socket->socket = socket.get();
      connections_[id] = state;
      reactor_.add_socket(socket.release(), new method_closure_1<connection_manager_thread, uint64_t>(
                                                this, &connection_manager_thread::handle_connection, false, id));
      request->id = id;
      request->socket = state->socket;
    }
  }
  request->done.signal();  // the request is the caller's again
}

void connection_manager_thread::handle_disconnect(uint64_t id) {
  auto conn = connections_.find(id);
  if (conn == connections_.end()) return;
  fail_pending(id, false);
  // The record may go with the connection: held here until its lock is
  // released.
  const std::shared_ptr<socket_record> record = conn->second->socket;
  {
    std::lock_guard<std::mutex> lock(record->lock);
    reactor_.remove_socket(record->socket);
    record->socket = nullptr;
  }
  connections_.erase(conn);
}

// --- the server half

void connection_manager_thread::handle_bind(setup_request* request) {
  std::string bound;
  if (quitting_) {
    request->error = ETERM;
  } else if (!request->function || !*request->function) {
    request->error = EINVAL;
  } else {
    std::unique_ptr<zmq::socket_t> socket;
    try {
      socket.reset(new zmq::socket_t(*core_->context, ZMQ_ROUTER));
      socket->set(zmq::sockopt::linger, 0);
      socket->set(zmq::sockopt::ipv6, 1);
      socket->set(zmq::sockopt::sndhwm, kServerReplyQueue);
      socket->set(zmq::sockopt::maxmsgsize, kMaxMessageBytes);
      // A reply to a peer that has gone fails, and tells the broker to drop
      // what that peer left waiting.
      socket->set(zmq::sockopt::router_mandatory, 1);
      socket->bind(request->endpoint);
      bound = plain_endpoint(socket->get(zmq::sockopt::last_endpoint));
    } catch (const zmq::error_t& e) {
      request->error = e.num();
    }
    std::unique_ptr<zmq::socket_t> monitor;
    if (request->error == 0) {
      // Connection events tell when a peer has gone.
      char monitor_endpoint[96];
      std::snprintf(monitor_endpoint, sizeof monitor_endpoint, "inproc://%p.monitor.%llu",
                    static_cast<void*>(core_.get()), static_cast<unsigned long long>(next_server_index_));
      try {
        if (zmq_socket_monitor(socket->handle(), monitor_endpoint, ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_DISCONNECTED) != 0) {
          throw zmq::error_t();
        }
        monitor.reset(new zmq::socket_t(*core_->context, ZMQ_PAIR));
        monitor->set(zmq::sockopt::linger, 0);
        monitor->connect(monitor_endpoint);
      } catch (const zmq::error_t& e) {
        request->error = e.num();
      }
    }
    if (request->error == 0) {
      const uint64_t index = next_server_index_++;
      server_socket& server = servers_[index];
      server.record = std::make_shared<socket_record>();
      server.record->socket = socket.get();
      server.function = request->function;
      server.departed = request->departed;
      server.monitor = monitor.get();
      reactor_.add_socket(socket.release(), new method_closure_1<connection_manager_thread, uint64_t>(
                                                this, &connection_manager_thread::handle_server, false, index));
      reactor_.add_socket(monitor.release(), new method_closure_1<connection_manager_thread, uint64_t>(
                                                 this, &connection_manager_thread::handle_monitor, false, index));
      request->id = index;
      request->bound = bound;
    }
  }
  request->done.signal();
}

void connection_manager_thread::handle_unbind(setup_request* request) {
  auto server = servers_.find(request->id);
  if (server != servers_.end()) {
    server_socket& s = server->second;
    // Its peers' waiting requests go with it.
    for (auto& p : s.peers) core_->work.drop(&p.second->source);
    {
      std::lock_guard<std::mutex> lock(s.record->lock);
      zmq_socket_monitor(s.record->socket->handle(), nullptr, 0);
      reactor_.remove_socket(s.monitor);
      reactor_.remove_socket(s.record->socket);
      s.record->socket = nullptr;
    }
    unbound_functions_.push_back(s.function);
    servers_.erase(server);
  }
  request->done.signal();
}

void connection_manager_thread::handle_server(uint64_t index) {
  auto found = servers_.find(index);
  if (found == servers_.end()) return;
  server_socket& server = found->second;
  std::unique_lock<std::mutex> lock(server.record->lock);
  zmq::socket_t& socket = *server.record->socket;
  for (int n = 0;; ++n) {
    if (n == kBatch) {
      reactor_.mark_ready(&socket);
      break;
    }
    message_iterator iter(socket);
    if (!iter.try_first()) break;
    if (quitting_) continue;  // the workers are leaving; the caller's deadline decides
    zmq::message_t identity(std::move(iter.current()));
    // Without the delimiter and the event id a request cannot be answered.
    if (!iter.has_more() || iter.next().size() != 0 || !iter.has_more()) continue;
    zmq::message_t event_id(std::move(iter.next()));

    std::shared_ptr<peer_state>& peer = peer_of(index, server, identity, event_id);
    work_item* item = new work_item;
    item->what = work_item::kRequest;
    item->function = server.function.get();
    item->peer = peer;
    item->owner = peer;
    item->push(std::move(identity));
    item->push(std::move(event_id));
    while (iter.has_more()) item->push(std::move(iter.next()));
    if (core_->work.submit(item, &peer->source, kMaxWaitingRequests, kMaxWaitingBytes)) continue;
    std::unique_ptr<work_item> refused(item);
    answer_refused(server, refused->frames[0], refused->frames[1]);
  }
}

void connection_manager_thread::answer_refused(server_socket& server, zmq::message_t& identity,
                                               zmq::message_t& event_id) {
  // Called with the socket's lock held.
  zmq::socket_t& socket = *server.record->socket;
  if (send_identity(socket, identity.data(), identity.size()) != 0) return;
  send_empty_message(socket, ZMQ_SNDMORE | ZMQ_DONTWAIT);
  send_message(socket, event_id, ZMQ_SNDMORE | ZMQ_DONTWAIT);
  send_string(socket, refused_header(), ZMQ_DONTWAIT);
  reactor_.mark_ready(&socket);
}

void connection_manager_thread::handle_reply(uint64_t index, work_item* item) {
  std::unique_ptr<work_item> reply(item);
  auto server = servers_.find(index);
  if (server == servers_.end() || reply->total() < 2) return;  // unbound meanwhile
  socket_record& record = *server->second.record;
  std::lock_guard<std::mutex> lock(record.lock);
  const int sent = send_reply(*record.socket, *reply);
  reactor_.mark_ready(record.socket);
  if (sent == EHOSTUNREACH) {
    // The peer has gone: nothing it left waiting is carried out.
    drop_peer(server->second, peer_key(reply->frames[0].data(), reply->frames[0].size()));
  }
}

void connection_manager_thread::handle_peer_gone(uint64_t index, uint64_t key) {
  auto server = servers_.find(index);
  if (server != servers_.end()) drop_peer(server->second, key);
}

void connection_manager_thread::drop_peer(server_socket& server, uint64_t key) {
  auto peer = server.peers.find(key);
  if (peer == server.peers.end()) return;
  core_->work.drop(&peer->second->source);
  server.peers.erase(peer);
}

std::shared_ptr<peer_state>& connection_manager_thread::peer_of(uint64_t index, server_socket& server,
                                                                const zmq::message_t& identity,
                                                                const zmq::message_t& wire_frame) {
  const uint64_t key = peer_key(identity.data(), identity.size());
  auto it = server.peers.find(key);
  if (it != server.peers.end()) return it->second;
  if (server.peers.size() >= server.sweep_at) {
    // Peers come and go with their connections; forget those with nothing
    // unread and no request or reply on its way (waiting items hold their
    // peer too).
    for (auto p = server.peers.begin(); p != server.peers.end();) {
      if (p->second.use_count() == 1 && p->second->unread.load() == 0) {
        p = server.peers.erase(p);
      } else {
        ++p;
      }
    }
    server.sweep_at = std::max<size_t>(64, server.peers.size() * 2);
  }
  auto made = std::make_shared<peer_state>();
  made->source.unread = &made->unread;
  made->server = server.record;
  made->server_index = index;
  made->key = key;
  // The socket names the connection on the identity it prepends, except on
  // a message it took in ahead while polled; the frames that came over the
  // wire always carry it.
  int fd = zmq_msg_get(const_cast<zmq_msg_t*>(identity.handle()), ZMQ_SRCFD);
  if (fd < 0) fd = zmq_msg_get(const_cast<zmq_msg_t*>(wire_frame.handle()), ZMQ_SRCFD);
  if (fd >= 0) {
    // The connection's acceptance is reported before its first request
    // arrives; take it in before telling this connection from an earlier
    // one on the same descriptor.
    handle_monitor(index);
    made->fd = fd;
    made->accepted = server.accepted[fd];
    if (server.departed) {
      server_socket::connection_peers& seen = server.identities[fd];
      if (seen.accepted != made->accepted) seen = {made->accepted, {}};
      const std::string id(static_cast<const char*>(identity.data()), identity.size());
      // A connection carries one peer; a bound keeps a peer that changes
      // its identity often from growing the list.
      if (seen.identities.size() < 16 &&
          std::find(seen.identities.begin(), seen.identities.end(), id) == seen.identities.end()) {
        seen.identities.push_back(id);
      }
    }
  }
  return server.peers.emplace(key, std::move(made)).first->second;
}

void connection_manager_thread::handle_monitor(uint64_t index) {
  auto found = servers_.find(index);
  if (found == servers_.end()) return;
  server_socket& server = found->second;
  for (int n = 0;; ++n) {
    if (n == kBatch) {
      reactor_.mark_ready(server.monitor);
      break;
    }
    message_iterator iter(*server.monitor);
    if (!iter.try_first()) break;
    const zmq::message_t& event = iter.current();
    if (event.size() < 6) continue;
    uint16_t kind;
    int32_t fd;
    std::memcpy(&kind, event.data(), 2);
    std::memcpy(&fd, static_cast<const char*>(event.data()) + 2, 4);
    if (kind == ZMQ_EVENT_ACCEPTED) {
      ++server.accepted[fd];
    } else if (kind == ZMQ_EVENT_DISCONNECTED) {
      // The peer has gone: nothing it left waiting is carried out.
      const uint64_t accepted = server.accepted[fd];
      for (auto p = server.peers.begin(); p != server.peers.end();) {
        if (p->second->fd == fd && p->second->accepted == accepted) {
          core_->work.drop(&p->second->source);
          p = server.peers.erase(p);
        } else {
          ++p;
        }
      }
      // And the server's owner hears of it, on a worker.
      auto seen = server.identities.find(fd);
      if (seen != server.identities.end()) {
        if (server.departed && seen->second.accepted == accepted) {
          for (const std::string& identity : seen->second.identities) {
            std::shared_ptr<const departure_function> departed = server.departed;
            auto* item = new work_item;
            item->what = work_item::kClosure;
            item->task = new_callback(std::function<void()>([departed, identity] {
              try {
                (*departed)(identity);
              } catch (...) {
                // The owner's failure is its own; the worker goes on.
              }
            }));
            if (!core_->work.submit(item, &core_->closures)) {
              item->task->run();
              delete item;
            }
          }
        }
        server.identities.erase(seen);
      }
    }
  }
}

void connection_manager_thread::schedule_held_check() {
  if (check_held_scheduled_) return;
  check_held_scheduled_ = true;
  reactor_.run_closure_at(clock_now_ms() + kHeldCheckMs, new method_closure_1<connection_manager_thread, int>(
                                                             this, &connection_manager_thread::check_held, true, 0));
}

void connection_manager_thread::check_held(int) {
  check_held_scheduled_ = false;
  if (core_->work.release_held()) schedule_held_check();
}

}  // namespace internal
}  // namespace rpcline
