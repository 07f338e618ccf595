// The client's directory of remote objects: lookups by path and id, batch
// lookups, and the three indexes (by id, by path, by ancestor id) that the
// event loop keeps in step with renames, replaced children and deletions.
//
// Lock order: the object-cache lock, then an object's own lock (the
// directory reads ids, paths and ancestors of the objects it holds). No
// request is sent and no listener called with the object-cache lock held.
// A reference is taken under the lock and only while the object's count is
// above 0 (RemoteObject::TryAddRef), so an object whose last reference went
// on another thread is never handed out again.
#include <algorithm>
#include <map>
#include <utility>

#include "API/Message/ObjectMessages.rpc.h"
#include "Oskavel/Client/Client.h"
#include "Oskavel/Client/StubCall.h"
#include "Oskavel/Object/RemoteObject.h"
#include "Oskavel/Parameter/ParameterDescriptorRemappingSet.h"
#include "Oskavel/Parameter/RemoteParameterDescriptor.h"

namespace Oskavel {

namespace pm = UldaProtocolMessage;

namespace {

// The cache key of a path: the root for the empty path.
std::string PathKey(const std::string& path) { return path.empty() ? std::string("|") : path; }

// A reference already counted by TryAddRef.
ObjectRef Adopt(RemoteObject* object) { return ObjectRef(object, false); }

}  // namespace

ObjectRef Client::GetObject(const std::string& path) {
  const ObjectId id = GetID(path);
  if (id == 0) return ObjectRef();
  return GetObjectById(id);
}

ObjectRef Client::FindCachedObjectById(ObjectId id) {
  std::lock_guard<std::recursive_mutex> lock(object_cache_mutex_);
  auto found = id_cache_.find(id);
  if (found == id_cache_.end()) return ObjectRef();
  RemoteObject* object = found->second;
  if (!object->IsValid()) {
    ForgetObjectLocked(object);
    return ObjectRef();
  }
  return object->TryAddRef() ? Adopt(object) : ObjectRef();
}

ObjectRef Client::FindCachedObjectByPath(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(object_cache_mutex_);
  auto found = path_cache_.find(PathKey(path));
  if (found == path_cache_.end()) return ObjectRef();
  RemoteObject* object = found->second;
  if (!object->IsValid()) {
    ForgetObjectLocked(object);
    return ObjectRef();
  }
  return object->TryAddRef() ? Adopt(object) : ObjectRef();
}

void Client::RegisterObject(const std::string& path, RemoteObject* object) {
  if (object == nullptr || !object->IsValid()) return;
  std::lock_guard<std::recursive_mutex> lock(object_cache_mutex_);
  RegisterObjectLocked(path, object);
}

void Client::RegisterObjectLocked(const std::string& path, RemoteObject* object) {
  // Entered afresh: what the object was entered under before goes first.
  ForgetObjectLocked(object);
  Registration registration;
  registration.id = object->GetID();
  registration.parent_ids = object->GetParentIds();
  id_cache_[registration.id] = object;
  const std::string key = PathKey(path);
  RemovePathEntryLocked(key);
  path_cache_[key] = object;
  registration.path = key;
  for (const ObjectId ancestor : registration.parent_ids) ancestor_index_.emplace(ancestor, object);
  registrations_[object] = std::move(registration);
}

void Client::RemovePathEntryLocked(const std::string& path) {
  auto found = path_cache_.find(path);
  if (found == path_cache_.end()) return;
  auto registration = registrations_.find(found->second);
  if (registration != registrations_.end()) registration->second.path.clear();
  path_cache_.erase(found);
}

void Client::ForgetObject(RemoteObject* object) {
  std::lock_guard<std::recursive_mutex> lock(object_cache_mutex_);
  ForgetObjectLocked(object);
}

void Client::ForgetObjectLocked(RemoteObject* object) {
  auto found = registrations_.find(object);
  if (found == registrations_.end()) return;
  const Registration& registration = found->second;
  if (!registration.path.empty()) {
    auto path = path_cache_.find(registration.path);
    if (path != path_cache_.end() && path->second == object) path_cache_.erase(path);
  }
  // The id may name a newer object by now; only this one's entry goes.
  auto id = id_cache_.find(registration.id);
  if (id != id_cache_.end() && id->second == object) id_cache_.erase(id);
  for (const ObjectId ancestor : registration.parent_ids) {
    auto range = ancestor_index_.equal_range(ancestor);
    for (auto it = range.first; it != range.second;) {
      it = it->second == object ? ancestor_index_.erase(it) : std::next(it);
    }
  }
  registrations_.erase(found);
}

std::uint64_t Client::OpenSessionGeneration() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return state_ == SessionState::kOpen || state_ == SessionState::kOpening ? session_generation_ : 0;
}

ObjectRef Client::RegisterOrAdopt(const std::string& path, ObjectRef made, std::uint64_t session) {
  auto* object = static_cast<RemoteObject*>(made.get());
  std::lock_guard<std::recursive_mutex> lock(object_cache_mutex_);
  // A close empties the directory under this lock once the session is no
  // longer open: an object of an ended session is not entered after it.
  if (session == 0 || OpenSessionGeneration() != session) return ObjectRef();
  // Another thread may have made the same object meanwhile: one object per
  // id, so the one in the directory is handed out and ours goes.
  auto found = id_cache_.find(object->GetID());
  if (found != id_cache_.end() && found->second != object && found->second->IsValid() &&
      found->second->TryAddRef()) {
    return Adopt(found->second);
  }
  RegisterObjectLocked(path, object);
  return made;
}

ObjectRef Client::GetObjectByPath(const std::string& path) {
  const std::uint64_t session = OpenSessionGeneration();
  if (session == 0) return ObjectRef();
  if (ObjectRef cached = FindCachedObjectByPath(path)) return cached;
  ObjectRef made(new RemoteObject(this, path));
  // An object that did not bind goes through the deferred deletion.
  if (!made->IsValid()) return ObjectRef();
  const std::string full_path = made->GetFullPath();
  return RegisterOrAdopt(full_path, std::move(made), session);
}

ObjectRef Client::GetObjectById(ObjectId id) {
  const std::uint64_t session = OpenSessionGeneration();
  if (id == 0 || session == 0) return ObjectRef();
  if (ObjectRef cached = FindCachedObjectById(id)) return cached;
  ObjectRef made(new RemoteObject(this, id));
  if (!made->IsValid()) return ObjectRef();
  const std::string full_path = made->GetFullPath();
  return RegisterOrAdopt(full_path, std::move(made), session);
}

template <typename Digests>
std::vector<std::shared_ptr<RemoteParameterDescriptor>> Client::LoadDescriptorsOf(const Digests& digests) {
  std::vector<std::int64_t> ids;
  for (const auto& digest : digests) {
    if (digest.result() == pm::RESULT_OK && digest.object_id() != 0 && digest.has_value() &&
        digest.value_descriptor_id() != 0) {
      ids.push_back(digest.value_descriptor_id());
    }
  }
  std::vector<std::shared_ptr<RemoteParameterDescriptor>> loaded;
  // One descriptor is loaded as well by the object that needs it.
  if (ids.size() >= 2) RemoteParameterDescriptor::GetOrCreateMultiple(this, ids, &loaded);
  return loaded;
}

bool Client::GetMultipleObjects(const std::vector<std::string>& paths, std::vector<ObjectRef>* out) {
  if (paths.empty()) return true;
  if (paths.size() == 1) {
    out->push_back(GetObjectByPath(paths.front()));
    return out->back() != nullptr;
  }
  const std::size_t base = out->size();
  out->resize(base + paths.size());
  const std::uint64_t session = OpenSessionGeneration();
  // Each distinct uncached path once, with every position that asked for it.
  pm::GetMultipleDigestsRequest request;
  std::vector<std::vector<std::size_t>> groups;
  std::map<std::string, std::size_t> group_of;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (ObjectRef cached = session != 0 ? FindCachedObjectByPath(paths[i]) : ObjectRef()) {
      (*out)[base + i] = std::move(cached);
      continue;
    }
    auto [group, added] = group_of.emplace(paths[i], groups.size());
    if (added) {
      request.add_object_path()->set_path(paths[i]);
      groups.emplace_back();
    }
    groups[group->second].push_back(i);
  }
  if (groups.empty()) return true;
  if (session == 0) return false;

  pm::GetMultipleDigestsResponse response;
  if (!CallStubOk(object_service(), &pm::ObjectService_Stub::GetMultipleDigests, request, &response,
                  short_deadline())) {
    return false;
  }
  // Digest i answers path i: a reply of another length cannot be matched up.
  if (response.digest_size() != request.object_path_size()) return false;
  const auto descriptors = LoadDescriptorsOf(response.digest());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& digest = response.digest(static_cast<int>(g));
    if (digest.result() != pm::RESULT_OK) continue;  // no object at that path
    ObjectRef made(new RemoteObject(this, digest));
    if (!made->IsValid()) continue;
    const ObjectRef object = RegisterOrAdopt(paths[groups[g].front()], std::move(made), session);
    for (const std::size_t position : groups[g]) (*out)[base + position] = object;
  }
  return true;
}

bool Client::CollectModulationTargets(ObjectId id, std::vector<ObjectRef>* out) {
  if (id == 0 || !IsConnected()) return false;
  pm::CollectModulationTargetsRequest request;
  request.mutable_object_path()->set_id(id);
  pm::CollectModulationTargetsResponse response;
  if (!CallStubOk(object_service(), &pm::ObjectService_Stub::CollectModulationTargets, request, &response,
                  short_deadline())) {
    return false;
  }
  const auto descriptors = LoadDescriptorsOf(response.digest());
  for (const auto& digest : response.digest()) {
    if (digest.result() != pm::RESULT_OK) continue;
    ObjectRef target = FindCachedObjectById(digest.object_id());
    if (!target) {
      // Not entered in the directory: the targets are the caller's own.
      target = ObjectRef(new RemoteObject(this, digest));
      if (!target->IsValid()) continue;
    }
    out->push_back(std::move(target));
  }
  return true;
}

void Client::RenameCachedObject(ObjectId id, const std::string& new_name) {
  std::lock_guard<std::recursive_mutex> lock(object_cache_mutex_);
  auto found = id_cache_.find(id);
  if (found == id_cache_.end()) return;
  RemoteObject* object = found->second;
  const std::string path = object->GetFullPath();
  const std::size_t last = path.rfind('|');
  if (last == std::string::npos) return;
  const std::string renamed = path.substr(0, last + 1) + new_name;
  object->SetFullPath(renamed);
  auto registration = registrations_.find(object);
  if (registration == registrations_.end()) return;
  if (!registration->second.path.empty()) path_cache_.erase(registration->second.path);
  RemovePathEntryLocked(renamed);
  path_cache_[renamed] = object;
  registration->second.path = renamed;
}

void Client::HandleObjectRenamed(ObjectId renamed_id, const std::string& new_name) {
  std::lock_guard<std::recursive_mutex> lock(object_cache_mutex_);
  struct Move {
    RemoteObject* object;
    std::string path;
  };
  std::vector<Move> moves;
  const auto range = ancestor_index_.equal_range(renamed_id);
  for (auto it = range.first; it != range.second; ++it) {
    RemoteObject* descendant = it->second;
    const auto& parents = registrations_[descendant].parent_ids;
    const auto at = std::find(parents.begin(), parents.end(), renamed_id);
    if (at == parents.end()) continue;
    const std::size_t k = static_cast<std::size_t>(at - parents.begin());
    // The "|" before the renamed object's name is number k + 1 counted from
    // the end (from 0), the one after it number k.
    const std::string path = descendant->GetFullPath();
    std::size_t after = std::string::npos, before = std::string::npos;
    std::size_t seen = 0;
    for (std::size_t i = path.size(); i-- > 0;) {
      if (path[i] != '|') continue;
      if (seen == k) after = i;
      if (seen == k + 1) {
        before = i;
        break;
      }
      ++seen;
    }
    if (after == std::string::npos || before == std::string::npos) continue;
    if (path.compare(before + 1, after - before - 1, new_name) == 0) continue;  // the same name
    moves.push_back({descendant, path.substr(0, before + 1) + new_name + path.substr(after)});
  }
  for (const Move& move : moves) {
    std::string& old_path = registrations_[move.object].path;
    if (!old_path.empty()) {
      path_cache_.erase(old_path);
      old_path.clear();
    }
  }
  for (const Move& move : moves) {
    // Refused when another object holds that path already.
    if (path_cache_.emplace(move.path, move.object).second) registrations_[move.object].path = move.path;
    move.object->SetFullPath(move.path);
  }
}

void Client::HandleObjectChildChanged(ObjectId old_child_id) {
  std::lock_guard<std::recursive_mutex> lock(object_cache_mutex_);
  std::vector<RemoteObject*> descendants;
  const auto range = ancestor_index_.equal_range(old_child_id);
  for (auto it = range.first; it != range.second; ++it) descendants.push_back(it->second);
  for (RemoteObject* object : descendants) ForgetObjectLocked(object);
}

void Client::ForgetCachedObjectId(ObjectId id) {
  std::lock_guard<std::recursive_mutex> lock(object_cache_mutex_);
  id_cache_.erase(id);
}

void Client::QueueObjectForDeletion(RemoteObject* object) {
  std::lock_guard<std::mutex> lock(deletion_mutex_);
  deletion_queue_.insert(object);
}

void Client::DeleteQueuedObjects() {
  for (;;) {
    RemoteObject* object = nullptr;
    {
      std::lock_guard<std::mutex> lock(deletion_mutex_);
      if (deletion_queue_.empty()) return;
      object = *deletion_queue_.begin();
      // Out of the queue before it is deleted: its address may be a new
      // object's, queued in turn, by the time this pass goes on.
      deletion_queue_.erase(deletion_queue_.begin());
    }
    delete object;
  }
}

void Client::ClearObjectDirectory() {
  {
    std::lock_guard<std::recursive_mutex> lock(object_cache_mutex_);
    id_cache_.clear();
    ancestor_index_.clear();
    path_cache_.clear();
    registrations_.clear();
  }
  // Released objects are deleted rather than dropped from the queue, so
  // none is lost; the thread that reads notifications has ended by now.
  DeleteQueuedObjects();
  RemoteParameterDescriptor::ForgetClient(this);
}

std::shared_ptr<ParameterDescriptorRemapping> Client::FindRemapping(const std::string& name) const {
  for (const auto& set : remapping_sets_) {
    if (auto found = set->FindByName(name)) return found;
  }
  return nullptr;
}

}  // namespace Oskavel
