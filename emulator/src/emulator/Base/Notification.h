#pragma once
// The notifications an operation of the instrument causes, in the order in
// which they are to be published. Engines hand them back to their caller
// instead of publishing them, so that the service layer publishes first and
// replies afterwards: a client that sees the reply and then asks for a
// checkpoint is sure to have been sent every notification before it.
#include <cstdint>
#include <vector>

#include "API/Message/ServerMessages.pb.h"

namespace emulator {

using ObjectId = std::int64_t;
using Notification = UldaProtocolMessage::ServerPublishMessage;
using Notifications = std::vector<Notification>;

// Sound-library and mixer notifications are addressed to this id.
constexpr ObjectId kSoundLibraryObjectId = 1;

inline void Append(Notifications& to, Notifications&& from) {
  for (auto& n : from) to.push_back(std::move(n));
}

}  // namespace emulator
