// The "Client" thread: one notification at a time from the SUB socket,
// delivered by object id; the heartbeat watch; checkpoints.
#include <algorithm>
#include <cerrno>
#include <chrono>

#include "API/Message/ClientMessages.rpc.h"
#include "API/Message/ServerMessages.pb.h"
#include "Oskavel/Client/Client.h"
#include "Oskavel/Client/ClientInternals.h"
#include "Oskavel/Client/StubCall.h"
#include "Oskavel/Notification/NotificationParsing.h"
#include "Oskavel/Thread/HighResolutionClock.h"
#include "Oskavel/Thread/PlatformThread.h"

namespace Oskavel {

namespace pm = UldaProtocolMessage;

bool Client::IsClientThread() const {
  const std::uint32_t id = GetThreadId();
  return id != 0 && id == platform::CurrentThreadId();
}

void Client::Run() {
  {
    // Nothing is read until the listeners have heard Connected, so no close
    // of this session can come before it. A close claimed meanwhile (a
    // Connected listener that disconnects) lets the thread go at once.
    std::unique_lock<std::mutex> lock(state_mutex_);
    while (state_ == SessionState::kOpening && !ShouldStop()) {
      state_changed_.wait_for(lock, std::chrono::milliseconds(poll_period_ms_.load()));
    }
  }
  while (!ShouldStop() && ProcessEvents(0, false, nullptr)) {
  }
  // Below every dispatch now: the services a quiet close retired may go.
  ReleaseRetiredServices();
}

bool Client::LoopMayGoOn() const { return state_ == SessionState::kOpen && !ShouldStop(); }

bool Client::CloseQuietlyFromLoop() {
  if (ClaimClose()) CloseSessionNow(true);
  return false;
}

bool Client::ProcessEvents(std::uint32_t awaited_checkpoint_id, bool await, bool* awaited_seen) {
  if (awaited_seen != nullptr) *awaited_seen = false;
  // A close (here, further up the stack, or claimed by a disconnecting
  // thread) may have taken the sockets: never touch them then.
  if (!LoopMayGoOn()) return false;

  zmq::pollitem_t items[2] = {{notification_socket_.handle(), 0, ZMQ_POLLIN, 0},
                              {wake_socket_.handle(), 0, ZMQ_POLLIN, 0}};
  if (zmq_poll(items, 2, poll_period_ms_.load()) < 0) {
    // An interrupted wait saw neither traffic nor a whole period of silence.
    if (zmq_errno() == EINTR) return true;
    return CloseQuietlyFromLoop();
  }
  // A local disconnect is under way; the byte is left where it is.
  if (items[1].revents & ZMQ_POLLIN) return false;
  if (!(items[0].revents & ZMQ_POLLIN)) {
    if (++empty_polls_ >= silent_polls_to_close_.load() && heartbeat_check_) return CloseQuietlyFromLoop();
    DeleteQueuedObjects();
    return true;
  }

  const int received = zmq_msg_recv(frame_.handle(), notification_socket_.handle(), ZMQ_DONTWAIT);
  if (received < 0) {
    const int error = zmq_errno();
    if (error != EAGAIN && error != EINTR) return CloseQuietlyFromLoop();
  }
  // Any frame, even one that does not parse, shows the instrument is there.
  empty_polls_ = 0;

  if (received >= 0) {
    pm::ServerPublishMessage message;
    // A frame that does not parse, or only beyond the limits, is dropped
    // without a word.
    const bool parsed = ParseNotification(frame_.data(), frame_.size(), &message);
    // The frame is not kept while the notification is handled: a large one
    // would otherwise stay in memory until the next arrives.
    frame_.rebuild();
    if (parsed) {
      switch (message.server_message_type_case()) {
        case pm::ServerPublishMessage::kServerQuitting:
          return CloseQuietlyFromLoop();
        case pm::ServerPublishMessage::kServerPing:
          break;
        case pm::ServerPublishMessage::kObjectRenamed:
          RenameCachedObject(message.object_id(), message.object_renamed().name());
          HandleObjectRenamed(message.object_id(), message.object_renamed().name());
          DispatchServerMessage(message);
          break;
        case pm::ServerPublishMessage::kObjectChildChanged:
          HandleObjectChildChanged(message.object_child_changed().old_child_object_id());
          DispatchServerMessage(message);
          break;
        case pm::ServerPublishMessage::kCheckpoint: {
          const std::uint32_t id = message.checkpoint().checkpoint_id();
          {
            std::lock_guard<std::mutex> lock(waiter_mutex_);
            for (auto& waiter : waiters_) {
              if (waiter->id == id) waiter->Signal();
            }
            // For a caller whose reply is still on its way.
            recent_checkpoints_.push_back(id);
            if (recent_checkpoints_.size() > kRememberedCheckpoints) recent_checkpoints_.pop_front();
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
  }
  // A listener may have ended the session (by a disconnect, or by a
  // checkpoint whose pumped pass met the end).
  if (!LoopMayGoOn()) return false;
  DeleteQueuedObjects();
  return true;
}

void Client::DispatchServerMessage(const pm::ServerPublishMessage& message) {
  const ObjectId id = message.object_id();
  if (message.server_message_type_case() == pm::ServerPublishMessage::kObjectDeleted) ForgetCachedObjectId(id);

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
    try {
      listener->HandleServerMessage(message);
    } catch (...) {
      // A listener's failure ends neither this delivery nor the thread.
    }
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

void Client::CompactServerMessageListeners(ObjectId id) {
  auto found = listeners_.find(id);
  if (found == listeners_.end()) return;
  auto& entries = found->second;
  entries.erase(std::remove(entries.begin(), entries.end(), nullptr), entries.end());
  if (entries.empty()) listeners_.erase(found);
}

void Client::AddServerMessageListener(const ObjectId& id, ServerMessageListener* listener) {
  if (listener == nullptr) return;
  std::lock_guard<std::mutex> lock(listener_mutex_);
  if (!registry_open_) return;
  auto& entries = listeners_[id];
  if (std::find(entries.begin(), entries.end(), listener) == entries.end()) entries.push_back(listener);
}

void Client::RemoveServerMessageListener(const ObjectId& id, ServerMessageListener* listener) {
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
  if (!IsClientThread()) {
    call_ended_.wait(lock, [&] {
      return std::find(calls_in_progress_.begin(), calls_in_progress_.end(), listener) == calls_in_progress_.end();
    });
  }
}

std::size_t Client::GetServerMessageListenerSlotCount(ObjectId id) const {
  std::lock_guard<std::mutex> lock(listener_mutex_);
  auto found = listeners_.find(id);
  return found == listeners_.end() ? 0 : found->second.size();
}

bool Client::Checkpoint(std::uint32_t timeout_ms) {
  {
    std::lock_guard<std::mutex> lock(in_flight_mutex_);
    ++checkpoints_in_flight_;
  }
  struct InFlight {
    Client* self;
    ~InFlight() {
      std::lock_guard<std::mutex> lock(self->in_flight_mutex_);
      if (--self->checkpoints_in_flight_ == 0) self->in_flight_done_.notify_all();
    }
  } in_flight{this};

  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (state_ != SessionState::kOpen && state_ != SessionState::kOpening) return false;
    generation = session_generation_;
  }
  // No lock is held across the request: the "Client" thread goes on
  // delivering meanwhile, and remembers the checkpoint ids it handles for a
  // reply that comes after its notification.
  pm::CheckpointResponse response;
  if (!CallStubOk(client_service(), &pm::ClientService_Stub::Checkpoint, pm::CheckpointRequest(), &response,
                  short_deadline())) {
    return false;
  }
  auto waiter = std::make_shared<Waiter>(response.checkpoint_id());
  {
    std::lock_guard<std::mutex> lock(waiter_mutex_);
    {
      // A close claims the session before it cancels the waiters under the
      // waiter lock: a waiter added while the session is still this one is
      // either signalled or cancelled.
      std::lock_guard<std::mutex> state(state_mutex_);
      if ((state_ != SessionState::kOpen && state_ != SessionState::kOpening) || session_generation_ != generation) {
        return false;
      }
    }
    if (std::find(recent_checkpoints_.begin(), recent_checkpoints_.end(), waiter->id) != recent_checkpoints_.end()) {
      return true;
    }
    waiters_.push_back(waiter);
  }

  bool reached = false;
  if (IsClientThread()) {
    // Called from a listener: nobody else reads the notifications, so pump.
    const std::uint32_t start = GetMillisecondCounter();
    for (;;) {
      bool seen = false;
      const bool go_on = ProcessEvents(waiter->id, true, &seen);
      // A deeper checkpoint's pump may have handled ours.
      if (seen || waiter->IsSignalled()) {
        reached = true;
        break;
      }
      if (!go_on) break;  // the loop must stop: a disconnect or the end of the session
      if (static_cast<std::uint32_t>(GetMillisecondCounter() - start) > timeout_ms) break;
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
