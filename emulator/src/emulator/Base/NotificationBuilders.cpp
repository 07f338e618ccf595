/*
 * Each builder fills one publishable message: the id it is addressed to, then the one body that
 * tells what happened. Nothing is sent or stored here; the message is returned by value, so the
 * caller decides when it is published and in which order. Arguments are copied in as given,
 * without any check of ids, indices or counts.
 */
#include "emulator/Base/NotificationBuilders.h"

namespace emulator {

Notification MakeValueChanged(ObjectId id, const UldaProtocolMessage::Value& value, const std::string& text) {
  Notification n;
  n.set_object_id(id);
  auto* body = n.mutable_object_value_changed();
  *body->mutable_value() = value;
  // The text travels beside the typed value and is not derived from it here, so the caller must
  // pass a pair that agrees.
  body->set_value_as_text(text);
  return n;
}

Notification MakeObjectDeleted(ObjectId id) {
  Notification n;
  n.set_object_id(id);
  // The call is needed although its result is dropped: it marks the empty body as present, and
  // without it the message would carry an id and no event.
  n.mutable_object_deleted();
  return n;
}

Notification MakeObjectRenamed(ObjectId id, const std::string& name) {
  Notification n;
  n.set_object_id(id);
  n.mutable_object_renamed()->set_name(name);
  return n;
}

Notification MakeChildAdded(ObjectId parent, std::int32_t start, const std::vector<ObjectId>& ids) {
  Notification n;
  n.set_object_id(parent);
  auto* body = n.mutable_object_child_added();
  body->set_start_index(start);
  // Vector order is kept, and only the first index is sent: start 2 with three ids yields
  // start_index 2 and three entries. An empty vector still yields a present body.
  for (ObjectId id : ids) body->add_child_object_id(id);
  return n;
}

Notification MakeChildRemoved(ObjectId parent, std::int32_t start, std::int32_t count) {
  Notification n;
  n.set_object_id(parent);
  auto* body = n.mutable_object_child_deleted();
  body->set_start_index(start);
  // Removal is told as a start and a count, without the removed ids.
  body->set_num_objects(count);
  return n;
}

Notification MakeChildRearranged(ObjectId parent, const std::vector<std::int32_t>& index) {
  Notification n;
  n.set_object_id(parent);
  auto* body = n.mutable_object_child_rearranged();
  for (std::int32_t i : index) body->add_index(i);
  return n;
}

Notification MakeChildChanged(ObjectId parent, std::int32_t index, ObjectId new_child, ObjectId old_child) {
  Notification n;
  n.set_object_id(parent);
  auto* body = n.mutable_object_child_changed();
  body->set_child_index(index);
  body->set_new_child_object_id(new_child);
  body->set_old_child_object_id(old_child);
  return n;
}

Notification MakeObjectInfoChanged(ObjectId id, const UldaProtocolMessage::ObjectInfo& info) {
  Notification n;
  n.set_object_id(id);
  *n.mutable_object_info_changed()->mutable_info() = info;
  return n;
}

Notification MakeDescriptorChanged(std::int64_t descriptor_id) {
  Notification n;
  n.set_object_id(descriptor_id);
  n.mutable_parameter_descriptor_changed();
  return n;
}

Notification MakeUndoStatusChanged(std::int64_t undo_manager_id, const UldaProtocolMessage::UndoStatus& status) {
  Notification n;
  n.set_object_id(undo_manager_id);
  *n.mutable_undo_status_changed()->mutable_status() = status;
  return n;
}

}  // namespace emulator
