/*
 * Keeps the latest list of feedback object ids and passes it on to the listeners. The client
 * delivers server messages to HandleServerMessage between construction and destruction; the mutex
 * guards the stored list against readers on other threads.
 */
#include "Oskavel/Mixer/RemotePerformanceMixerFeedback.h"

#include "API/Message/ServerMessages.pb.h"
#include "Oskavel/Client/Client.h"

namespace Oskavel {

namespace pm = UldaProtocolMessage;

RemotePerformanceMixerFeedback::RemotePerformanceMixerFeedback(Client* client) : client_(client) {
  client_->AddServerMessageListener(ServerNotificationObjectId, this);
}

RemotePerformanceMixerFeedback::~RemotePerformanceMixerFeedback() {
  // Unregistering comes first, so that no delivery from another thread still uses the members
  // while they are destroyed.
  client_->RemoveServerMessageListener(ServerNotificationObjectId, this);
  listeners_.RemoveAll();
}

void RemotePerformanceMixerFeedback::HandleServerMessage(const pm::ServerPublishMessage& message) {
  if (message.server_message_type_case() != pm::ServerPublishMessage::kPerformanceMixerFeedback) return;
  const auto& ids = message.performance_mixer_feedback().feedback_object_id();
  std::vector<std::int64_t> received(ids.begin(), ids.end());
  {
    // Held only for the store: a listener can then call GetFeedbackObjectIds from its callback
    // without deadlocking on this mutex.
    std::lock_guard<std::mutex> lock(ids_mutex_);
    feedback_object_ids_ = received;
  }
  // Each listener gets a copy of its own.
  listeners_.Call(&Listener::FeedbackObjectsChanged, received);
}

std::vector<std::int64_t> RemotePerformanceMixerFeedback::GetFeedbackObjectIds() const {
  std::lock_guard<std::mutex> lock(ids_mutex_);
  return feedback_object_ids_;
}

}  // namespace Oskavel
