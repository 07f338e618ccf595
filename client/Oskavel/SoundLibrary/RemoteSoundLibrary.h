#pragma once
// The instrument's sound library as the client reaches it: one per session,
// made by the client when a session opens and dropped when it closes. It
// listens under ServerNotificationObjectId for the library's notifications.
#include "Oskavel/Client/ServerMessageListener.h"

namespace Oskavel {

class Client;

class RemoteSoundLibrary : public ServerMessageListener {
 public:
  // Registers with the client (not owned), which outlives the library.
  explicit RemoteSoundLibrary(Client* client);
  // Unregisters; from another thread it waits for a delivery in progress.
  ~RemoteSoundLibrary() override;
  RemoteSoundLibrary(const RemoteSoundLibrary&) = delete;
  RemoteSoundLibrary& operator=(const RemoteSoundLibrary&) = delete;

  void HandleServerMessage(const UldaProtocolMessage::ServerPublishMessage& message) override;

 private:
  Client* client_;
};

}  // namespace Oskavel
