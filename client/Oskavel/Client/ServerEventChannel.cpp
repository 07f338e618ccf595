#include "Oskavel/Client/ServerEventChannel.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "API/Message/ClientMessages.pb.h"
#include "API/Message/ClientMessages.rpc.h"
#include "API/Message/ServerMessages.pb.h"
#include "rpcline/rpc.h"

namespace Oskavel {

namespace pm = UldaProtocolMessage;

namespace {

// The server pings every SERVER_HEARTBEAT_INTERVAL_MS; one wait is as long.
constexpr long kPollMs = pm::SERVER_HEARTBEAT_INTERVAL_MS;
constexpr int kSilentPassesToEnd = 3;
constexpr std::int32_t kRemoveDeadlineMs = 500;

ServerEventDelegate& NoDelegate() {
  static ServerEventDelegate none;
  return none;
}

// 32-bit milliseconds; differences stay right across the wrap-around.
std::uint32_t MillisecondCounter() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

// One waiting checkpoint call. Shared between the waiting thread and the
// list, so a session end may drop it from the list while the call still
// looks at it.
struct ServerEventChannel::Waiter {
  explicit Waiter(std::uint32_t checkpoint_id) : id(checkpoint_id) {}

  void Signal() {
    std::lock_guard<std::mutex> lock(mutex);
    signalled = true;
    changed.notify_all();
  }
  void Cancel() {
    std::lock_guard<std::mutex> lock(mutex);
    cancelled = true;
    changed.notify_all();
  }
  bool IsSignalled() {
    std::lock_guard<std::mutex> lock(mutex);
    return signalled;
  }
  // True when signalled within the time; false on time-out or cancel.
  bool Wait(std::uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return signalled || cancelled; });
    return signalled;
  }

  const std::uint32_t id;
  std::mutex mutex;
  std::condition_variable changed;
  bool signalled = false;
  bool cancelled = false;
};

ServerEventChannel::ServerEventChannel(zmq::context_t& context, ServerEventDelegate* delegate)
    : context_(context), delegate_(delegate != nullptr ? delegate : &NoDelegate()) {}

ServerEventChannel::~ServerEventChannel() {
  {
    std::lock_guard<std::mutex> lock(control_mutex_);
    try {
      EndSession();
    } catch (const zmq::error_t&) {
      // Nothing to report to from here; the sockets go with the object.
    }
    if (thread_.joinable()) thread_.join();
  }
  // A checkpoint caller on another thread may still be leaving.
  std::unique_lock<std::mutex> lock(in_flight_mutex_);
  in_flight_done_.wait(lock, [this] { return checkpoints_in_flight_ == 0; });
}

void ServerEventChannel::SetClientService(pm::ClientService_Stub* client_service) {
  client_service_.store(client_service);
}

void ServerEventChannel::SetShortDeadline(std::int32_t deadline_ms) { short_deadline_ms_.store(deadline_ms); }

bool ServerEventChannel::OnClientThread() const {
  return client_thread_id_.load() == std::this_thread::get_id();
}

bool ServerEventChannel::Connect(const std::string& publish_endpoint) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  EndSession();
  if (thread_.joinable()) thread_.join();
  CloseSockets();
  publish_endpoint_.clear();

  subscriber_ = zmq::socket_t(context_, zmq::socket_type::sub);
  wake_ = zmq::socket_t(context_, zmq::socket_type::pair);
  // No limit: nothing is dropped while the "Client" thread is busy.
  subscriber_.set(zmq::sockopt::rcvhwm, 0);
  empty_polls_ = 0;
  char endpoint[128];
  std::snprintf(endpoint, sizeof endpoint, "inproc://%p:0", static_cast<void*>(this));
  wake_endpoint_ = endpoint;
  wake_.bind(wake_endpoint_);
  subscriber_.set(zmq::sockopt::linger, 0);
  wake_.set(zmq::sockopt::linger, 0);
  subscriber_.set(zmq::sockopt::ipv6, 1);
  try {
    subscriber_.connect(publish_endpoint);
  } catch (const zmq::error_t&) {
    CloseSockets();
    return false;
  }
  publish_endpoint_ = publish_endpoint;
  subscriber_.set(zmq::sockopt::subscribe, "");
  return true;
}

void ServerEventChannel::Start(std::int32_t client_id) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  if (subscriber_.handle() == nullptr || thread_.joinable()) return;
  client_id_ = client_id;
  empty_polls_ = 0;
  close_claimed_ = false;
  {
    std::lock_guard<std::mutex> registry(listener_mutex_);
    listeners_.clear();
    pending_compaction_.clear();
    dispatch_depth_ = 0;
    session_open_ = true;
  }
  thread_ = std::thread([this] { Run(); });
}

void ServerEventChannel::Disconnect() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  EndSession();
}

void ServerEventChannel::EndSession() {
  if (!thread_.joinable()) {
    // Connected but never started: there is no session to end.
    CloseSockets();
    return;
  }
  if (session_open_ && !close_claimed_) {
    // The wake byte ends the wait at once; it is never read. The sockets the
    // thread polls are left alone until it has gone.
    zmq::socket_t poke(context_, zmq::socket_type::pair);
    poke.set(zmq::sockopt::linger, 0);
    poke.connect(wake_endpoint_);
    const char byte = 0;
    while (zmq_send(poke.handle(), &byte, 1, ZMQ_DONTWAIT) < 0) {
      const int error = zmq_errno();
      if (error == EAGAIN) break;  // no peer: the thread is leaving anyway
      if (error != EINTR) throw zmq::error_t();
    }
    thread_.join();
    CloseSession(false);  // nothing when the thread ended the session meanwhile
  } else {
    thread_.join();
  }
  CloseSockets();
}

void ServerEventChannel::CloseSockets() {
  // Failures of disconnect and unbind do not matter: the sockets close next.
  // The endpoint texts stay: a disconnecting thread may still read the wake
  // endpoint while the "Client" thread closes its sockets after a quiet end.
  if (subscriber_.handle() != nullptr) {
    if (!publish_endpoint_.empty()) zmq_disconnect(subscriber_.handle(), publish_endpoint_.c_str());
    subscriber_.close();
  }
  if (wake_.handle() != nullptr) {
    if (!wake_endpoint_.empty()) zmq_unbind(wake_.handle(), wake_endpoint_.c_str());
    wake_.close();
  }
}

void ServerEventChannel::CloseSession(bool quiet) {
  if (close_claimed_.exchange(true)) return;
  delegate_->SessionClosing(quiet);
  if (!quiet) {
    subscriber_.set(zmq::sockopt::unsubscribe, "");
    if (auto* service = client_service_.load()) {
      pm::ClientRemoveRequest request;
      request.set_client_id(client_id_);
      pm::ClientRemoveResponse response;
      try {
        service->Remove(request, &response, kRemoveDeadlineMs);
      } catch (const rpcline::rpc_error&) {
        // Leaving goes on whatever the server says.
      }
    }
  }
  client_id_ = -1;
  // A quiet end runs on the "Client" thread, perhaps deep inside a pass that
  // a listener's checkpoint pumps; the thread closes its sockets itself once
  // it has left the loop. Otherwise the thread has gone already.
  if (!OnClientThread()) CloseSockets();
  {
    std::lock_guard<std::mutex> lock(listener_mutex_);
    listeners_.clear();
    pending_compaction_.clear();
    dispatch_depth_ = 0;
    ++registry_generation_;
    session_open_ = false;
  }
  {
    std::lock_guard<std::mutex> lock(waiter_mutex_);
    for (auto& waiter : waiters_) waiter->Cancel();
    waiters_.clear();
  }
  delegate_->SessionClosed(quiet);
}

void ServerEventChannel::Run() {
  client_thread_id_ = std::this_thread::get_id();
  pthread_setname_np(pthread_self(), "Client");
  while (ProcessEvents()) {
  }
  client_thread_id_ = std::thread::id();
  // A quiet end left the sockets to this thread; nothing uses them any more.
  if (close_claimed_) CloseSockets();
}

bool ServerEventChannel::ProcessEvents(std::uint32_t awaited_checkpoint_id, bool await, bool* awaited_seen) {
  if (awaited_seen != nullptr) *awaited_seen = false;
  if (close_claimed_) return false;

  zmq::pollitem_t items[2] = {{subscriber_.handle(), 0, ZMQ_POLLIN, 0}, {wake_.handle(), 0, ZMQ_POLLIN, 0}};
  if (zmq_poll(items, 2, kPollMs) < 0) {
    // An interrupted wait saw neither traffic nor a full period of silence.
    if (zmq_errno() == EINTR) return true;
    CloseSession(true);
    return false;
  }
  if (items[1].revents & ZMQ_POLLIN) return false;  // a local disconnect is under way
  if (!(items[0].revents & ZMQ_POLLIN)) {
    if (++empty_polls_ >= kSilentPassesToEnd && heartbeat_check_) {
      CloseSession(true);
      return false;
    }
    delegate_->DeleteQueuedObjects();
    return true;
  }

  const int received = zmq_msg_recv(frame_.handle(), subscriber_.handle(), ZMQ_DONTWAIT);
  if (received < 0) {
    const int error = zmq_errno();
    if (error != EAGAIN && error != EINTR) {
      CloseSession(true);
      return false;
    }
  }
  // Any frame, even one that does not parse, shows the server is alive.
  empty_polls_ = 0;

  if (received >= 0) {
    pm::ServerPublishMessage message;
    if (message.ParseFromArray(frame_.data(), static_cast<int>(frame_.size()))) {
      switch (message.server_message_type_case()) {
        case pm::ServerPublishMessage::kServerQuitting:
          CloseSession(true);
          return false;
        case pm::ServerPublishMessage::kServerPing:
          break;
        case pm::ServerPublishMessage::kObjectRenamed:
          delegate_->ObjectRenamed(message.object_id(), message.object_renamed().name());
          DispatchServerMessage(message);
          break;
        case pm::ServerPublishMessage::kObjectChildChanged:
          delegate_->ObjectChildChanged(message.object_child_changed().old_child_object_id());
          DispatchServerMessage(message);
          break;
        case pm::ServerPublishMessage::kCheckpoint: {
          const std::uint32_t id = message.checkpoint().checkpoint_id();
          {
            std::lock_guard<std::mutex> lock(waiter_mutex_);
            for (auto& waiter : waiters_) {
              if (waiter->id == id) waiter->Signal();
            }
          }
          if (await && id == awaited_checkpoint_id) {
            if (awaited_seen != nullptr) *awaited_seen = true;
            return true;
          }
          break;
        }
        default:  // every other case, none set, or one this side does not know
          DispatchServerMessage(message);
          break;
      }
    }
    // A frame that does not parse is dropped without a word.
  }
  // A listener's checkpoint may have pumped a pass that ended the session.
  if (close_claimed_) return false;
  delegate_->DeleteQueuedObjects();
  return true;
}

void ServerEventChannel::DispatchServerMessage(const pm::ServerPublishMessage& message) {
  const ObjectId id = message.object_id();
  if (message.server_message_type_case() == pm::ServerPublishMessage::kObjectDeleted) {
    delegate_->ForgetObjectId(id);
  }

  std::unique_lock<std::mutex> lock(listener_mutex_);
  auto found = listeners_.find(id);
  if (found == listeners_.end()) return;
  ++dispatch_depth_;
  const std::uint64_t generation = registry_generation_;
  // Listeners added from here on wait for the next notification.
  const std::size_t count = found->second.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Read afresh: the vector may have grown, and entries may have been
    // emptied, while the lock was released. It is not erased meanwhile.
    ServerMessageListener* listener = listeners_.find(id)->second[i];
    if (listener == nullptr) continue;
    calls_in_progress_.push_back(listener);
    lock.unlock();
    listener->HandleServerMessage(message);
    lock.lock();
    calls_in_progress_.erase(std::find(calls_in_progress_.rbegin(), calls_in_progress_.rend(), listener).base() - 1);
    call_ended_.notify_all();
    // The session ended inside the call: the registry is not ours to walk.
    if (registry_generation_ != generation) return;
  }
  if (--dispatch_depth_ == 0) {
    for (ObjectId pending : pending_compaction_) CompactServerMessageListeners(pending);
    pending_compaction_.clear();
  }
}

void ServerEventChannel::CompactServerMessageListeners(ObjectId id) {
  auto found = listeners_.find(id);
  if (found == listeners_.end()) return;
  auto& entries = found->second;
  entries.erase(std::remove(entries.begin(), entries.end(), nullptr), entries.end());
  if (entries.empty()) listeners_.erase(found);
}

void ServerEventChannel::AddServerMessageListener(ObjectId id, ServerMessageListener* listener) {
  if (listener == nullptr) return;
  std::lock_guard<std::mutex> lock(listener_mutex_);
  if (!session_open_) return;
  auto& entries = listeners_[id];
  if (std::find(entries.begin(), entries.end(), listener) == entries.end()) entries.push_back(listener);
}

void ServerEventChannel::RemoveServerMessageListener(ObjectId id, ServerMessageListener* listener) {
  if (listener == nullptr) return;
  std::unique_lock<std::mutex> lock(listener_mutex_);
  auto found = listeners_.find(id);
  if (found != listeners_.end()) {
    auto& entries = found->second;
    auto entry = std::find(entries.begin(), entries.end(), listener);
    if (entry != entries.end()) {
      if (dispatch_depth_ < 1) {
        entries.erase(entry);
        if (entries.empty()) listeners_.erase(found);
      } else {
        *entry = nullptr;
        pending_compaction_.insert(id);
      }
    }
  }
  // The caller may delete the listener once this returns: from another
  // thread, wait for a call of it that is still running. On the "Client"
  // thread that call is up the caller's own stack.
  if (!OnClientThread()) {
    call_ended_.wait(lock, [&] {
      return std::find(calls_in_progress_.begin(), calls_in_progress_.end(), listener) == calls_in_progress_.end();
    });
  }
}

std::size_t ServerEventChannel::GetServerMessageListenerSlotCount(ObjectId id) const {
  std::lock_guard<std::mutex> lock(listener_mutex_);
  auto found = listeners_.find(id);
  return found == listeners_.end() ? 0 : found->second.size();
}

bool ServerEventChannel::Checkpoint(std::uint32_t timeout_ms) {
  pm::ClientService_Stub* service = client_service_.load();
  if (service == nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(in_flight_mutex_);
    ++checkpoints_in_flight_;
  }
  struct InFlight {
    ServerEventChannel* self;
    ~InFlight() {
      std::lock_guard<std::mutex> lock(self->in_flight_mutex_);
      if (--self->checkpoints_in_flight_ == 0) self->in_flight_done_.notify_all();
    }
  } in_flight{this};

  std::shared_ptr<Waiter> waiter;
  {
    // The request goes out with the waiter lock held: the "Client" thread
    // cannot handle the answering notification, which the server may publish
    // before its reply arrives here, until the waiter is in the list.
    std::lock_guard<std::mutex> lock(waiter_mutex_);
    pm::CheckpointResponse response;
    try {
      service->Checkpoint(pm::CheckpointRequest(), &response, short_deadline_ms_.load());
    } catch (const rpcline::rpc_error&) {
      return false;
    }
    if (response.result() != pm::RESULT_OK) return false;
    // Ended meanwhile: nobody would wake the waiter.
    if (!session_open_ || close_claimed_) return false;
    waiter = std::make_shared<Waiter>(response.checkpoint_id());
    waiters_.push_back(waiter);
  }

  bool reached = false;
  if (OnClientThread()) {
    // Called from a listener: nobody else reads the notifications, so pump.
    const std::uint32_t start = MillisecondCounter();
    for (;;) {
      if (!session_open_ || close_claimed_) break;
      bool seen = false;
      const bool go_on = ProcessEvents(waiter->id, true, &seen);
      // A deeper checkpoint's pump may have handled ours.
      if (seen || waiter->IsSignalled()) {
        reached = true;
        break;
      }
      if (!go_on) break;  // the loop must stop: a disconnect or the end of the session
      if (static_cast<std::uint32_t>(MillisecondCounter() - start) > timeout_ms) break;
    }
  } else {
    reached = waiter->Wait(timeout_ms);
  }

  std::lock_guard<std::mutex> lock(waiter_mutex_);
  auto entry = std::find(waiters_.begin(), waiters_.end(), waiter);
  if (entry != waiters_.end()) waiters_.erase(entry);
  return reached;
}

}  // namespace Oskavel
