#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"

#include "Oskavel/Client/Client.h"

namespace Oskavel {

RemoteSoundLibrary::RemoteSoundLibrary(Client* client) : client_(client) {
  client_->AddServerMessageListener(ServerNotificationObjectId, this);
}

RemoteSoundLibrary::~RemoteSoundLibrary() { client_->RemoveServerMessageListener(ServerNotificationObjectId, this); }

void RemoteSoundLibrary::HandleServerMessage(const UldaProtocolMessage::ServerPublishMessage& message) {}

}  // namespace Oskavel
