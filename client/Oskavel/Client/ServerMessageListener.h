#pragma once
// Receiver of the instrument's notifications for one object id.
namespace UldaProtocolMessage {
class ServerPublishMessage;
}

namespace Oskavel {

class ServerMessageListener {
 public:
  virtual ~ServerMessageListener() = default;
  // Called on the "Client" thread for every notification published under an
  // id the listener is registered for. A listener tests the case itself and
  // ignores the ones that are not its own. It must not let an exception
  // escape, and must not wait for a thread that is removing it.
  virtual void HandleServerMessage(const UldaProtocolMessage::ServerPublishMessage& message) = 0;
};

}  // namespace Oskavel
