#pragma once
// Receiver of the instrument's notifications for one object id.
#include <cstdint>

namespace UldaProtocolMessage {
class ServerPublishMessage;
}

namespace Oskavel {

// Id of an object of the instrument; 0 is no object.
using ObjectId = std::int64_t;

// The id under which the instrument publishes what concerns the whole
// library (sounds added, removed or changed, collections, the mixer
// feedback); the sound library and the mixer feedback listen under it.
inline constexpr ObjectId ServerNotificationObjectId = 1;

class ServerMessageListener {
 public:
  virtual ~ServerMessageListener() = default;
  // Called on the "Client" thread for every notification published under an
  // id the listener is registered for, with no lock of the client held. A
  // listener tests the case itself and ignores the ones that are not its
  // own. An exception it lets escape is dropped; the next listener is called
  // all the same. It must not wait for a thread that is removing it.
  virtual void HandleServerMessage(const UldaProtocolMessage::ServerPublishMessage& message) = 0;
};

}  // namespace Oskavel
