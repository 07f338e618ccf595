#pragma once
// The instrument's performance mixer feedback: each feedback notification
// names the objects whose values the mixer shows, and this passes the list on
// to its listeners. One exists per session (the client makes it when a
// session opens and drops it when it closes), so listeners register again
// after each connect.
#include <cstdint>
#include <mutex>
#include <vector>

#include "Oskavel/Client/ServerMessageListener.h"
#include "Oskavel/Util/ListenerList.h"

namespace Oskavel {

class Client;

class RemotePerformanceMixerFeedback : public ServerMessageListener {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    // On the "Client" thread, with a list made for this call.
    virtual void FeedbackObjectsChanged(std::vector<std::int64_t> ids) {}
  };

  // Registers with the client (not owned) under ServerNotificationObjectId.
  explicit RemotePerformanceMixerFeedback(Client* client);
  // Unregisters; from another thread it waits for a delivery in progress.
  ~RemotePerformanceMixerFeedback() override;
  RemotePerformanceMixerFeedback(const RemotePerformanceMixerFeedback&) = delete;
  RemotePerformanceMixerFeedback& operator=(const RemotePerformanceMixerFeedback&) = delete;

  // Only performance_mixer_feedback: the ids replace the last ones, all of
  // them in order, and every listener hears them.
  void HandleServerMessage(const UldaProtocolMessage::ServerPublishMessage& message) override;

  void AddListener(Listener* listener) { listeners_.Add(listener); }
  // Waits until no other thread is calling the listener.
  void RemoveListener(Listener* listener) { listeners_.Remove(listener); }

  // The ids of the last feedback notification; none before the first.
  std::vector<std::int64_t> GetFeedbackObjectIds() const;

 private:
  Client* client_;
  ListenerList<Listener> listeners_;
  mutable std::mutex ids_mutex_;
  std::vector<std::int64_t> feedback_object_ids_;
};

}  // namespace Oskavel
