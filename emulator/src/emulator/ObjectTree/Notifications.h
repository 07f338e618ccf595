#pragma once
// The notifications an operation of the instrument causes, in the order in
// which they are to be published. Every engine operation hands them back to
// its caller instead of publishing them itself, so that the service layer can
// publish them first and reply afterwards.
#include <cstdint>
#include <string>
#include <vector>

#include "API/Message/ServerMessages.pb.h"

namespace emulator {

using ObjectId = std::int64_t;
using Notification = UldaProtocolMessage::ServerPublishMessage;
using Notifications = std::vector<Notification>;

inline void Append(Notifications& to, Notifications&& from) {
  for (auto& n : from) to.push_back(std::move(n));
}

Notification MakeValueChanged(ObjectId id, const UldaProtocolMessage::Value& value, const std::string& text);
Notification MakeObjectDeleted(ObjectId id);
Notification MakeObjectRenamed(ObjectId id, const std::string& name);
Notification MakeChildAdded(ObjectId parent, std::int32_t start, const std::vector<ObjectId>& ids);
Notification MakeChildRemoved(ObjectId parent, std::int32_t start, std::int32_t count);
Notification MakeChildRearranged(ObjectId parent, const std::vector<std::int32_t>& index);
Notification MakeUndoStatusChanged(std::int64_t undo_manager_id, const UldaProtocolMessage::UndoStatus& status);

}  // namespace emulator
