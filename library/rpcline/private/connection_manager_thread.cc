#include "private/connection_manager_thread.h"

#include <google/protobuf/stubs/logging.h>
#include <pthread.h>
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
// What ZeroMQ itself may queue for one peer of a server socket; the reply
// bytes bound what the broker hands it long before that.
constexpr int kServerReplyQueue = 100000;
// Counted per reply on top of its bytes, so that many empty replies add up.
constexpr int64_t kReplyOverhead = 64;

uint64_t event_id_seed(const void* generator) {
  const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(generator));
  return ((address & 0xFFFFFFFFULL) << 32) + static_cast<uint64_t>(::getpid());
}

// Sends a routing identity on a ROUTER socket that reports unroutable peers.
// EHOSTUNREACH: the peer is gone; EAGAIN: it cannot take a message now.
int send_identity(zmq::socket_t& socket, const void* data, size_t size) {
  zmq::message_t identity(data, size);
  for (;;) {
    if (zmq_msg_send(identity.handle(), socket.handle(), ZMQ_SNDMORE | ZMQ_DONTWAIT) >= 0) return 0;
    const int err = zmq_errno();
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EHOSTUNREACH) return err;
    throw zmq::error_t(err);
  }
}

bool frame_equals(const zmq::message_t& frame, const std::string& bytes) {
  return frame.size() == bytes.size() && std::equal(bytes.begin(), bytes.end(), frame.data<char>());
}

std::string source_key(char kind, uint64_t index, const void* identity, size_t size) {
  std::string key(1 + 8 + size, '\0');
  key[0] = kind;
  std::memcpy(&key[1], &index, 8);
  if (size != 0) std::memcpy(&key[9], identity, size);
  return key;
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

// The last frame of a reply as ZeroMQ holds it until it is written: its
// release takes the reply's bytes off the peer's account.
struct counted_frame {
  zmq::message_t frame;
  std::shared_ptr<reply_account> account;
  int64_t bytes;
};

void release_counted(void*, void* hint) {
  auto* counted = static_cast<counted_frame*>(hint);
  counted->account->bytes.fetch_sub(counted->bytes, std::memory_order_relaxed);
  delete counted;
}

zmq::message_t counted(zmq::message_t&& frame, const std::shared_ptr<reply_account>& account, int64_t bytes) {
  auto* holder = new counted_frame{std::move(frame), account, bytes};
  account->bytes.fetch_add(bytes, std::memory_order_relaxed);
  try {
    return zmq::message_t(holder->frame.data(), holder->frame.size(), release_counted, holder);
  } catch (...) {
    release_counted(nullptr, holder);
    throw;
  }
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
  pending_.for_each([this](uint32_t slot) {
    call_target* target = pending_.erase(slot);
    message_iterator no_frames;
    target->complete(target, connection_manager::TERMINATED, no_frames);
  });
  for (work_item& item : core_->work.take_all()) run_inline(item);
}

void connection_manager_thread::wait_for_workers(int nthreads) {
  for (int i = 0; i < nthreads; ++i) {
    message_iterator iter(*frontend_);
    const std::string identity = message_to_string(iter.next());
    command_frame command;
    GOOGLE_CHECK(iter.has_more() && read_command(iter.next(), &command));
    GOOGLE_CHECK_EQ(kReady, command.command) << "Got unexpected command " << static_cast<int>(command.command);
    worker_slot* slot = core_->worker_slots.at(command.a).get();
    // The worker that reported ready last counts as the one free last.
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
  }
  // Server requests are not served once stopping; completions and closures are.
  if (quitting_) core_->work.drop_prefix("s");
  dispatch();
  if (quitting_) try_finish_quit();
}

bool connection_manager_thread::handle_frontend_message() {
  message_iterator iter(*frontend_);
  if (!iter.try_first()) return false;
  zmq::message_t sender(std::move(iter.current()));
  command_frame command;
  if (!iter.has_more() || !read_command(iter.next(), &command)) return true;
  switch (command.command) {
    case kCall:
      handle_call(command, iter);
      break;
    case kConnect:
      handle_connect(sender, iter);
      break;
    case kDisconnect:
      handle_disconnect(command);
      break;
    case kBind:
      handle_bind(sender, iter);
      break;
    case kUnbind:
      handle_unbind(sender, command);
      break;
    case kReply:
      handle_reply(command, iter);
      break;
    case kQuit:
      quitting_ = true;
      core_->want_idle_reports.store(true);
      break;
    case kRunClosure:
      handle_run_closure(command);
      break;
    case kWorkerIdle:
      break;  // dispatch() follows the batch
    case kHeldBack:
      schedule_held_check();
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

void connection_manager_thread::handle_call(const command_frame& command, message_iterator& iter) {
  call_target* target = word_pointer<call_target>(command.c);
  if (target == nullptr) return;
  const uint64_t connection_id = command.a;
  auto conn = connections_.find(connection_id);
  if (quitting_ || conn == connections_.end()) {
    complete(target, connection_id, connection_manager::TERMINATED, nullptr);
    return;
  }

  uint64_t event_id;
  do {
    event_id = event_ids_.next();
  } while (pending_.contains(event_id));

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
    complete(target, connection_id, connection_manager::SEND_FAILED, nullptr);
    return;
  }

  const int64_t due = command.b;
  if (due != pending_calls::kNoDeadline && due <= clock_now_ms()) {
    // Due already (a deadline of 0): sent, and over at once.
    complete(target, connection_id, connection_manager::DEADLINE_PASSED, nullptr);
    return;
  }
  pending_.insert(event_id, target, connection_id, due);
  if (due != pending_calls::kNoDeadline && (!deadline_timer_armed_ || due < deadline_timer_at_)) {
    arm_deadline_timer();
  }
}

void connection_manager_thread::arm_deadline_timer() {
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
  const int64_t now = clock_now_ms();
  for (;;) {
    const uint32_t slot = pending_.earliest();
    if (slot == pending_calls::kNone || pending_.at(slot).due > now) break;
    const uint64_t connection = pending_.at(slot).connection;
    call_target* target = pending_.erase(slot);
    complete(target, connection, connection_manager::DEADLINE_PASSED, nullptr);
  }
  arm_deadline_timer();
  dispatch();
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
    const uint32_t slot = pending_.find(read_uint64(id_frame));
    // Unknown, answered, timed out, or sent on another connection: dropped.
    if (slot == pending_calls::kNone || pending_.at(slot).connection != id) continue;
    call_target* target = pending_.erase(slot);
    complete(target, id, connection_manager::REPLY_RECEIVED, &iter);
  }
  dispatch();
}

void connection_manager_thread::complete(call_target* target, uint64_t connection,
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

  work_item item;
  item.command = make_command(kInvokeClientCallback, 0, 0, pointer_word(target));
  item.command.status = static_cast<char>(status);
  if (core_->work.waiting() == 0 && !quitting_ && open_free_worker()) {
    const bool more = reply != nullptr && reply->has_more();
    send_command(*frontend_, item.command, (more ? ZMQ_SNDMORE : 0) | ZMQ_DONTWAIT);
    if (more) forward_messages(*reply, *frontend_, ZMQ_DONTWAIT);
    return;
  }
  while (reply != nullptr && reply->has_more()) item.push(std::move(reply->next()));
  keep(source_key('c', connection, nullptr, 0), nullptr, std::move(item), false);
}

void connection_manager_thread::fail_pending(uint64_t connection, bool all) {
  std::vector<uint32_t> slots;
  pending_.for_each([&](uint32_t slot) {
    if (all || pending_.at(slot).connection == connection) slots.push_back(slot);
  });
  for (uint32_t slot : slots) {
    const uint64_t id = pending_.at(slot).connection;
    call_target* target = pending_.erase(slot);
    complete(target, id, connection_manager::TERMINATED, nullptr);
  }
  if (deadline_timer_armed_ && pending_.next_due() != deadline_timer_at_) arm_deadline_timer();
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
  answer(sender, make_command(kConnect, id, error), nullptr);
}

void connection_manager_thread::handle_disconnect(const command_frame& command) {
  const uint64_t id = command.a;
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
      socket->set(zmq::sockopt::sndhwm, kServerReplyQueue);
      // A reply to a peer that has gone fails, and tells the broker to drop
      // what that peer left waiting.
      socket->set(zmq::sockopt::router_mandatory, 1);
      socket->bind(endpoint);
      bound = plain_endpoint(socket->get(zmq::sockopt::last_endpoint));
    } catch (const zmq::error_t& e) {
      error = e.num();
    }
    std::unique_ptr<zmq::socket_t> monitor;
    if (error == 0) {
      // Connection events tell when a peer has gone.
      const std::string monitor_endpoint = core_->endpoint + ".monitor." + std::to_string(next_server_index_);
      try {
        if (zmq_socket_monitor(socket->handle(), monitor_endpoint.c_str(),
                               ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_DISCONNECTED) != 0) {
          throw zmq::error_t();
        }
        monitor.reset(new zmq::socket_t(*context_, ZMQ_PAIR));
        monitor->set(zmq::sockopt::linger, 0);
        monitor->connect(monitor_endpoint);
      } catch (const zmq::error_t& e) {
        error = e.num();
      }
    }
    if (error == 0) {
      index = next_server_index_++;
      servers_[index] = server_socket{socket.get(), function, monitor.get(), {}};
      reactor_.add_socket(socket.release(), new method_closure_1<connection_manager_thread, uint64_t>(
                                                this, &connection_manager_thread::handle_server, false, index));
      reactor_.add_socket(monitor.release(), new method_closure_1<connection_manager_thread, uint64_t>(
                                                 this, &connection_manager_thread::handle_monitor, false, index));
    }
  }
  message_vector frames;
  frames.push_back(bound);
  answer(sender, make_command(kBind, index, error), &frames);
}

void connection_manager_thread::handle_unbind(const zmq::message_t& sender, const command_frame& command) {
  auto server = servers_.find(command.a);
  if (server != servers_.end()) {
    zmq_socket_monitor(server->second.socket->handle(), nullptr, 0);
    reactor_.remove_socket(server->second.monitor);
    reactor_.remove_socket(server->second.socket);
    unbound_functions_.push_back(server->second.function);
    // Its peers' waiting requests go with it.
    core_->work.drop_prefix(source_key('s', command.a, nullptr, 0));
    servers_.erase(server);
  }
  answer(sender, make_command(kUnbind), nullptr);
}

void connection_manager_thread::handle_server(uint64_t index) {
  auto server = servers_.find(index);
  if (server == servers_.end()) return;
  zmq::socket_t& socket = *server->second.socket;
  const server_function* function = server->second.function.get();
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

    std::string key;
    std::shared_ptr<reply_account> replies = peer_of(index, identity, &key).replies;
    work_item item;
    item.command = make_command(kHandleRequest, index, 0, pointer_word(function));
    if (core_->work.waiting() == 0 && replies->bytes.load(std::memory_order_relaxed) <= kMaxUnreadReplyBytes &&
        open_free_worker()) {
      send_command(*frontend_, item.command, ZMQ_SNDMORE | ZMQ_DONTWAIT);
      send_message(*frontend_, identity, ZMQ_SNDMORE | ZMQ_DONTWAIT);
      send_message(*frontend_, event_id, (iter.has_more() ? ZMQ_SNDMORE : 0) | ZMQ_DONTWAIT);
      forward_messages(iter, *frontend_, ZMQ_DONTWAIT);
      continue;
    }
    item.push(zmq::message_t(identity.data(), identity.size()));
    item.push(zmq::message_t(event_id.data(), event_id.size()));
    while (iter.has_more()) item.push(std::move(iter.next()));
    if (!keep(key, replies, std::move(item), true)) answer_refused(index, identity, event_id);
  }
  dispatch();
}

void connection_manager_thread::answer_refused(uint64_t index, zmq::message_t& identity, zmq::message_t& event_id) {
  auto server = servers_.find(index);
  if (server == servers_.end()) return;
  zmq::socket_t& socket = *server->second.socket;
  if (send_identity(socket, identity.data(), identity.size()) != 0) return;
  send_empty_message(socket, ZMQ_SNDMORE | ZMQ_DONTWAIT);
  send_message(socket, event_id, ZMQ_SNDMORE | ZMQ_DONTWAIT);
  send_string(socket, refused_header(), ZMQ_DONTWAIT);
  reactor_.mark_ready(&socket);
}

void connection_manager_thread::handle_reply(const command_frame& command, message_iterator& iter) {
  auto server = servers_.find(command.a);
  if (server == servers_.end()) return;  // unbound meanwhile
  if (!iter.has_more()) return;
  zmq::message_t identity(std::move(iter.next()));
  if (!iter.has_more()) return;
  zmq::message_t event_id(std::move(iter.next()));
  zmq::socket_t& socket = *server->second.socket;
  reactor_.mark_ready(&socket);

  const int sent = send_identity(socket, identity.data(), identity.size());
  if (sent == EHOSTUNREACH) {
    // The peer has gone: nothing it left waiting is carried out.
    const std::string key = source_key('s', command.a, identity.data(), identity.size());
    core_->work.drop(key);
    peers_.erase(key);
    return;
  }
  if (sent != 0) return;  // ZeroMQ's own queue for the peer is full: dropped
  std::string key;
  const std::shared_ptr<reply_account> replies = peer_of(command.a, identity, &key).replies;
  try {
    send_empty_message(socket, ZMQ_SNDMORE | ZMQ_DONTWAIT);
    // The frames are counted against the peer until ZeroMQ has written the
    // last of them.
    work_item frames;
    frames.push(std::move(event_id));
    while (iter.has_more()) frames.push(std::move(iter.next()));
    const size_t total = frames.count + frames.more.size();
    zmq::message_t& last = total > frames.count ? frames.more.back() : frames.frames[total - 1];
    last = counted(std::move(last), replies, static_cast<int64_t>(frames.bytes) + kReplyOverhead);
    for (size_t i = 0; i < total; ++i) {
      zmq::message_t& frame = i < frames.count ? frames.frames[i] : frames.more[i - frames.count];
      send_message(socket, frame, (i + 1 < total ? ZMQ_SNDMORE : 0) | ZMQ_DONTWAIT);
    }
  } catch (const zmq::error_t&) {
  }
}

void connection_manager_thread::handle_run_closure(const command_frame& command) {
  if (command.c == 0) return;
  work_item item;
  item.command = make_command(kRunClosure, 0, 0, command.c);
  if (core_->work.waiting() == 0 && !quitting_ && open_free_worker()) {
    send_command(*frontend_, item.command, ZMQ_DONTWAIT);
    return;
  }
  keep("x", nullptr, std::move(item), false);
}

void connection_manager_thread::handle_worker_done(const zmq::message_t& sender) {
  for (size_t w = 0; w < workers_.size(); ++w) {
    if (!frame_equals(sender, workers_[w].identity)) continue;
    workers_.erase(workers_.begin() + static_cast<long>(w));
    if (workers_.empty()) reactor_.set_should_quit();
    return;
  }
}

connection_manager_thread::peer& connection_manager_thread::peer_of(uint64_t index, const zmq::message_t& identity,
                                                                  std::string* key) {
  *key = source_key('s', index, identity.data(), identity.size());
  auto it = peers_.find(*key);
  if (it != peers_.end()) return it->second;
  if (peers_.size() >= sweep_at_) {
    // Peers come and go with their connections; forget those with nothing
    // unread, nothing waiting and no reply on its way.
    for (auto p = peers_.begin(); p != peers_.end();) {
      if (p->second.replies.use_count() == 1 && p->second.replies->bytes.load() == 0 && !core_->work.has(p->first)) {
        p = peers_.erase(p);
      } else {
        ++p;
      }
    }
    sweep_at_ = std::max<size_t>(64, peers_.size() * 2);
  }
  peer made{std::make_shared<reply_account>(), index, -1, 0};
  auto server = servers_.find(index);
  const int fd = zmq_msg_get(const_cast<zmq_msg_t*>(identity.handle()), ZMQ_SRCFD);
  if (server != servers_.end() && fd >= 0) {
    // The connection's acceptance is reported before its first request
    // arrives; take it in before telling this connection from an earlier
    // one on the same descriptor.
    handle_monitor(index);
    made.fd = fd;
    made.accepted = server->second.accepted[fd];
  }
  return peers_.emplace(*key, std::move(made)).first->second;
}

void connection_manager_thread::handle_monitor(uint64_t index) {
  auto server = servers_.find(index);
  if (server == servers_.end()) return;
  for (int n = 0;; ++n) {
    if (n == kBatch) {
      reactor_.mark_ready(server->second.monitor);
      break;
    }
    message_iterator iter(*server->second.monitor);
    if (!iter.try_first()) break;
    const zmq::message_t& event = iter.current();
    if (event.size() < 6) continue;
    uint16_t kind;
    int32_t fd;
    std::memcpy(&kind, event.data(), 2);
    std::memcpy(&fd, static_cast<const char*>(event.data()) + 2, 4);
    if (kind == ZMQ_EVENT_ACCEPTED) {
      ++server->second.accepted[fd];
    } else if (kind == ZMQ_EVENT_DISCONNECTED) {
      // The peer has gone: nothing it left waiting is carried out.
      const uint64_t accepted = server->second.accepted[fd];
      for (auto p = peers_.begin(); p != peers_.end();) {
        if (p->second.server == index && p->second.fd == fd && p->second.accepted == accepted) {
          core_->work.drop(p->first);
          p = peers_.erase(p);
        } else {
          ++p;
        }
      }
    }
  }
}

bool connection_manager_thread::keep(const std::string& key, const std::shared_ptr<reply_account>& replies,
                                     work_item&& item, bool limited) {
  if (!any_worker_left()) {
    run_inline(item);
    return true;
  }
  const bool kept = limited ? core_->work.push(key, replies, std::move(item), kMaxWaitingRequests, kMaxWaitingBytes)
                            : core_->work.push(key, replies, std::move(item), SIZE_MAX, SIZE_MAX);
  if (kept) dispatch();
  return kept;
}

void connection_manager_thread::dispatch() {
  // Workers that finish take waiting work themselves; this serves the ones
  // that were free already.
  while (core_->work.waiting() != 0) {
    if (!open_free_worker()) break;
    work_item item;
    bool newly_held = false;
    const bool got = core_->work.pop(&item, &newly_held);
    if (newly_held) schedule_held_check();
    if (!got) {
      // Claimed, but a worker that finished took the work first. The
      // identity went out alone: give the worker nothing to do.
      send_command(*frontend_, make_command(0), ZMQ_DONTWAIT);
      break;
    }
    item.send(*frontend_, ZMQ_DONTWAIT);
  }
  if (core_->work.held() != 0) schedule_held_check();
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
  dispatch();
}

bool connection_manager_thread::open_free_worker() {
  for (;;) {
    int best = -1;
    uint64_t best_since = 0;
    for (size_t w = 0; w < workers_.size(); ++w) {
      if (workers_[w].told_to_quit || workers_[w].slot->busy.load() != 0) continue;
      const uint64_t since = workers_[w].slot->idle_since.load(std::memory_order_relaxed);
      if (best < 0 || since > best_since) {
        best = static_cast<int>(w);
        best_since = since;
      }
    }
    if (best < 0) return false;
    int expected = 0;
    // A worker that finished may claim itself for waiting work meanwhile.
    if (!workers_[best].slot->busy.compare_exchange_strong(expected, 1)) continue;
    reactor_.mark_ready(frontend_);
    // A claimed worker always takes its one command.
    send_identity(*frontend_, workers_[best].identity.data(), workers_[best].identity.size());
    return true;
  }
}

bool connection_manager_thread::any_worker_left() const {
  return std::any_of(workers_.begin(), workers_.end(), [](const worker& w) { return !w.told_to_quit; });
}

void connection_manager_thread::run_inline(work_item& item) {
  // Only when no worker is left to take the work.
  switch (item.command.command) {
    case kInvokeClientCallback: {
      auto status = static_cast<connection_manager::status>(item.command.status);
      if (status == connection_manager::REPLY_RECEIVED) status = connection_manager::TERMINATED;
      message_iterator no_frames;
      call_target* target = word_pointer<call_target>(item.command.c);
      target->complete(target, status, no_frames);
      break;
    }
    case kRunClosure:
      word_pointer<closure>(item.command.c)->run();
      break;
    default:
      break;  // a server request: nobody is left to serve it
  }
}

void connection_manager_thread::try_finish_quit() {
  if (!pending_failed_ || core_->work.waiting() != 0) return;
  for (worker& w : workers_) {
    if (w.told_to_quit) continue;
    int expected = 0;
    // Each takes its quit command once it is free; a busy one says when.
    if (!w.slot->busy.compare_exchange_strong(expected, 1)) continue;
    reactor_.mark_ready(frontend_);
    if (send_identity(*frontend_, w.identity.data(), w.identity.size()) != 0) continue;
    send_command(*frontend_, make_command(kWorkerQuit), ZMQ_DONTWAIT);
    w.told_to_quit = true;
  }
}

void connection_manager_thread::answer(const zmq::message_t& sender, const command_frame& command,
                                       message_vector* frames) {
  reactor_.mark_ready(frontend_);
  if (send_identity(*frontend_, sender.data(), sender.size()) != 0) return;  // the caller is gone
  const bool more = frames != nullptr && !frames->empty();
  send_command(*frontend_, command, (more ? ZMQ_SNDMORE : 0) | ZMQ_DONTWAIT);
  if (more) send_message_vector(*frontend_, *frames, ZMQ_DONTWAIT);
}

}  // namespace internal
}  // namespace rpcline
