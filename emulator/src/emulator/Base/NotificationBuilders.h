#pragma once
// Builders of the object, descriptor and undo notifications.
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/Base/Notification.h"

namespace emulator {

Notification MakeValueChanged(ObjectId id, const UldaProtocolMessage::Value& value, const std::string& text);
Notification MakeObjectDeleted(ObjectId id);
Notification MakeObjectRenamed(ObjectId id, const std::string& name);
Notification MakeChildAdded(ObjectId parent, std::int32_t start, const std::vector<ObjectId>& ids);
Notification MakeChildRemoved(ObjectId parent, std::int32_t start, std::int32_t count);
Notification MakeChildRearranged(ObjectId parent, const std::vector<std::int32_t>& index);
// The child at `index` is another object now: `new_child` took `old_child`'s place.
Notification MakeChildChanged(ObjectId parent, std::int32_t index, ObjectId new_child, ObjectId old_child);
Notification MakeObjectInfoChanged(ObjectId id, const UldaProtocolMessage::ObjectInfo& info);
// Published under the descriptor's id.
Notification MakeDescriptorChanged(std::int64_t descriptor_id);
Notification MakeUndoStatusChanged(std::int64_t undo_manager_id, const UldaProtocolMessage::UndoStatus& status);

}  // namespace emulator
