/*
 * Turns child-list notifications into edits of a plain id list, using the templates of the header,
 * and holds the range check that removals share.
 */
#include "Oskavel/Notification/ChildList.h"

#include <algorithm>

#include "API/Message/ServerMessages.pb.h"

namespace Oskavel {

// With 5 children, start 3 and count 10 give {3, 2}. The count is limited by what remains after
// start, so start + count is never computed and cannot overflow.
std::optional<ChildRange> ChildRemovalRange(std::size_t num_children, std::int32_t start, std::int32_t count) {
  if (count < 1 || start < 0 || static_cast<std::size_t>(start) >= num_children) return std::nullopt;
  const std::size_t first = static_cast<std::size_t>(start);
  return ChildRange{first, std::min(static_cast<std::size_t>(count), num_children - first)};
}

bool ApplyChildListNotification(std::vector<ObjectId>& children,
                                const UldaProtocolMessage::ServerPublishMessage& message) {
  using Message = UldaProtocolMessage::ServerPublishMessage;
  switch (message.server_message_type_case()) {
    case Message::kObjectChildAdded: {
      const auto& added = message.object_child_added();
      // Reported as taken even when the list already held the ids and did not change.
      InsertChildIds(children, added.start_index(), added.child_object_id());
      return true;
    }
    case Message::kObjectChildDeleted: {
      const auto& removed = message.object_child_deleted();
      return !RemoveChildEntries(children, removed.start_index(), removed.num_objects()).empty();
    }
    case Message::kObjectChildRearranged:
      RearrangeChildren(children, message.object_child_rearranged().index());
      return true;
    case Message::kObjectChildChanged: {
      const auto& changed = message.object_child_changed();
      // This range check must precede the indexing below. An entry that already holds the id still
      // counts as changed.
      if (ClassifyChildChange(children, changed.child_index(), changed.new_child_object_id()) ==
          ChildChangeKind::kOutOfRange) {
        return false;
      }
      children[static_cast<std::size_t>(changed.child_index())] = changed.new_child_object_id();
      return true;
    }
    default:
      return false;
  }
}

}  // namespace Oskavel
