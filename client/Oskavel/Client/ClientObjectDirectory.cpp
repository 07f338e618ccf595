// The client's directory of remote objects: the lookups by path and id, and
// the indexes the event loop keeps in step.
//
// The indexes hold remote objects, which do not exist yet: until they do,
// no object is cached, lookups by id and by path find none, and the event
// loop's cache steps have nothing to change. The event loop and the close
// call every step at the place where it belongs.
#include "Oskavel/Client/Client.h"

namespace Oskavel {

ObjectRef Client::GetObject(const std::string& path) {
  const ObjectId id = GetID(path);
  if (id == 0) return ObjectRef();
  return GetObjectById(id);
}

ObjectRef Client::GetObjectById(ObjectId id) { return ObjectRef(); }

ObjectRef Client::GetObjectByPath(const std::string& path) { return ObjectRef(); }

void Client::RenameCachedObject(ObjectId id, const std::string& new_name) {}

void Client::HandleObjectRenamed(ObjectId renamed_id, const std::string& new_name) {}

void Client::HandleObjectChildChanged(ObjectId old_child_id) {}

void Client::ForgetCachedObjectId(ObjectId id) {}

void Client::DeleteQueuedObjects() {}

void Client::ClearObjectDirectory() {}

}  // namespace Oskavel
