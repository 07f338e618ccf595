/*
 * Mirrors one instrument object: a digest fills the local cache, plain getters answer from it, and
 * edits go out as requests. HandleServerMessage brings the outcome back, updating the cache and
 * calling the listeners. The child list is guarded by children_mutex_, the other cached state by
 * mutex_. Requests, listener calls and the dropping of child references happen with neither held,
 * because they may block or lead back into this object. The last Release takes the object off the
 * client and queues it for deletion.
 */
#include "Oskavel/Object/RemoteObject.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "API/Message/ObjectMessages.rpc.h"
#include "API/Message/ServerMessages.pb.h"
#include "Oskavel/Client/Client.h"
#include "Oskavel/Client/StubCall.h"
#include "Oskavel/Notification/ChildList.h"
#include "Oskavel/Parameter/RemoteParameterDescriptor.h"
#include "Oskavel/Parameter/SharedParameterInstances.h"
#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Undo/RemoteUndoManager.h"
#include "Oskavel/Uuid/UuidBytes.h"

namespace Oskavel {

namespace pm = UldaProtocolMessage;

namespace {

// The protocol's change type for a value, delete or rearrange request:
// kinds 1 and 2 are internal changes, every other kind a user's action.
pm::ObjectChangeType EditChangeType(ValueChangeKind kind) {
  return kind == 1 || kind == 2 ? pm::OBJECT_CHANGED_INTERNALLY : pm::OBJECT_CHANGED_BY_USER_ACTION;
}

// CreateChild counts only kind 2 as internal.
pm::ObjectChangeType CreateChangeType(ValueChangeKind kind) {
  // Kind 1 therefore goes out as a user's action here, while EditChangeType and CopyChangeType
  // send it as internal.
  return kind == 2 ? pm::OBJECT_CHANGED_INTERNALLY : pm::OBJECT_CHANGED_BY_USER_ACTION;
}

// CopyFromDatabase counts every kind but 0 as internal.
pm::ObjectChangeType CopyChangeType(ValueChangeKind kind) {
  // A kind outside 0 to 2, say 3, goes out as internal here but as a user's action from the other
  // two helpers, so the three can't be merged.
  return kind == 0 ? pm::OBJECT_CHANGED_BY_USER_ACTION : pm::OBJECT_CHANGED_INTERNALLY;
}

pm::Value ToProtocol(const VariantValue& value) {
  pm::Value message;
  value.ToMessage(&message);
  return message;
}

// A path component made of digits (or none) as the number after it, in
// decimal; any length, without overflow.
std::string NextNumber(const std::string& digits) {
  // Leading zeros go first: "099" becomes "99" and then "100", and "0" becomes an empty text and
  // then "1". The loop carries from the right, so "129" turns its 9 into 0, its 2 into 3, and
  // returns "130".
  std::string number = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
  for (auto it = number.rbegin(); it != number.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return number;
    }
    *it = '0';
  }
  // Reached when every digit was a 9 and has become 0, or when no digit was left; the carry
  // becomes a new first digit.
  return "1" + number;
}

// True for an empty text too, which NextNumber then turns into "1". The characters are taken as
// unsigned because isdigit is undefined for the negative values a plain char may have for bytes
// above 127.
bool IsAllDigits(const std::string& text) {
  for (const unsigned char c : text) {
    if (!std::isdigit(c)) return false;
  }
  return true;
}

// Leaves percent_complete alone: the protocol keeps it outside the lane, and
// GetPatchWaveSequenceLaneStatus fills it for the master lane.
void CopyLane(const pm::GetPatchWaveSequenceLaneStatusResponse::LaneStatus& from,
              PatchWaveSequenceLaneStatus::Lane* to) {
  to->num_steps = from.num_steps();
  to->current_step = from.current_step();
  to->start_step = from.start_step();
  to->end_step = from.end_step();
  to->loop_start_step = from.loop_start_step();
  to->loop_end_step = from.loop_end_step();
}

// Callers hold mutex_ during the call but use the pointer after releasing it, so the text must
// outlive a later Set; a plain std::string member would not do. Before the first Set the result is
// an empty text, not null.
const char* TextOf(const RetainedSnapshots<std::string>& snapshot) {
  const std::string* text = snapshot.Get();
  return text ? text->c_str() : "";
}

}  // namespace

RemoteObject::RemoteObject(Client* client) : client_(client) {}

// The constructors from an id and from a path both end in Bind, which waits for the instrument's
// answer. When it fails, the object still exists but IsValid is false, so the maker has to ask.
RemoteObject::RemoteObject(Client* client, const ObjectId& id) : client_(client) {
  pm::ObjectPath path;
  path.set_id(id);
  Bind(path);
}

RemoteObject::RemoteObject(Client* client, const std::string& path) : client_(client) {
  pm::ObjectPath object_path;
  object_path.set_path(path);
  Bind(object_path);
}

// With the digest at hand no GetDigest request is needed, though ApplyDigest may still have to ask
// for the descriptor or the undo manager.
RemoteObject::RemoteObject(Client* client, const Digest& digest) : client_(client) { ApplyDigest(digest); }

// Cuts the links that lead back here. The object leaves the descriptor's listener list first, so
// that no ParameterDescriptorChanged reaches members being destroyed; then the children lose their
// parent pointers, which are uncounted and would dangle if a child outlives this object through
// another reference.
RemoteObject::~RemoteObject() {
  std::shared_ptr<RemoteParameterDescriptor> descriptor;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    descriptor = descriptor_;
  }
  // Called on a copy with mutex_ free, because ParameterDescriptorChanged takes that mutex and may
  // be running on another thread just now.
  if (descriptor) descriptor->RemoveListener(this);
  std::vector<ChildEntry> children;
  {
    std::lock_guard<std::mutex> lock(children_mutex_);
    children.swap(children_);
  }
  for (auto& entry : children) {
    // A child may have been given to another parent since; only a pointer that still names this
    // object is cleared.
    if (entry.child && entry.child->GetParent() == this) entry.child->SetParent(nullptr);
  }
  // A parent's entry holds a reference, so no parent still lists an object
  // whose last reference went; the parent pointer is merely dropped.
  SetParent(nullptr);
  // The children's references go with `children`; on the "Client" thread
  // they queue those children for the same deletion pass.
}

// Sends one request under the client's short deadline, waits for the answer and tells whether it
// succeeded; without a client it fails at once. The response is meaningful only when the result is
// true. Call it with no mutex held, since the thread may wait here and message handling needs the
// same mutexes.
template <typename Request, typename Response>
bool RemoteObject::Call(void (pm::ObjectService_Stub::*method)(const Request&, Response*, std::int32_t),
                        const Request& request, Response* response) {
  if (client_ == nullptr) return false;
  return CallStubOk(client_->object_service(), method, request, response, client_->short_deadline());
}

// The id to put into a request, or 0 when the object is invalid or has no client. One test for 0
// thus covers both cases, and a caller that passed it may use client_ without another check.
ObjectId RemoteObject::RequestId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return client_ != nullptr ? id_ : 0;
}

// Fetches the digest for an id or a path and applies it. An id of 0, an empty path, no client and
// a failed request all end in Invalidate, so after Bind the object either has fresh state or is
// invalid.
void RemoteObject::Bind(const pm::ObjectPath& path) {
  const bool names_something =
      (path.object_path_type_case() == pm::ObjectPath::kId && path.id() != 0) ||
      (path.object_path_type_case() == pm::ObjectPath::kPath && !path.path().empty());
  if (names_something && client_ != nullptr) {
    pm::GetDigestRequest request;
    *request.mutable_object_path() = path;
    pm::GetDigestResponse response;
    if (CallStubOk(client_->object_service(), &pm::ObjectService_Stub::GetDigest, request, &response,
                   client_->short_deadline())) {
      ApplyDigest(response);
      return;
    }
  }
  Invalidate();
}

// Replaces the mirrored state in three stages: gather what may need a request, exchange the fields
// in one step under both locks, then do the calls to other objects with the locks released. The
// listeners are not told; a caller that replaces children during the object's life has to do that,
// as RefetchChildren does. A digest with object id 0 only invalidates.
void RemoteObject::ApplyDigest(const Digest& digest) {
  if (digest.object_id() == 0) {
    Invalidate();
    return;
  }
  // Obtained before any lock: both may send a request.
  std::shared_ptr<RemoteParameterDescriptor> descriptor;
  VariantValue value;
  // The value arrives in the instrument's form and is converted by the descriptor named beside it.
  // Without one, `value` stays default-made and replaces the cached value below.
  if (digest.has_value()) {
    descriptor = RemoteParameterDescriptor::GetOrCreate(client_, digest.value_descriptor_id());
    value = descriptor->FromServerValue(VariantValue::FromProtocol(digest.value()));
  }
  std::shared_ptr<UndoManagerBase> undo_manager;
  if (digest.undo_manager_id() != 0 && client_ != nullptr) {
    undo_manager = RemoteUndoManager::Get(client_, digest.undo_manager_id());
  }
  std::vector<std::int32_t> database_types(digest.database_type().begin(), digest.database_type().end());
  // The end mark that lets GetDatabaseTypes hand out a bare pointer: types 3 and 7 are stored as
  // 3, 7, 0, and an empty list as a single 0.
  database_types.push_back(0);
  Poco::UUID copied_from;
  UuidFromBytes(digest.copied_from_database_uuid(), &copied_from);

  std::vector<ChildEntry> old_children;
  ObjectId old_registration = 0;
  {
    // Both mutexes are held together here, children_mutex_ first. Code that needs both must take
    // them in this order, or two threads can block each other.
    std::lock_guard<std::mutex> children_lock(children_mutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    id_ = digest.object_id();
    old_children.swap(children_);
    children_.reserve(static_cast<std::size_t>(digest.child_id_size()));
    // Children enter as bare ids with no object behind them; GetChild makes one when it is first
    // asked for. Binding an object thus doesn't load the tree below it.
    for (const ObjectId child : digest.child_id()) children_.push_back(ChildEntry{nullptr, child});
    parent_ids_.assign(digest.parent_id().begin(), digest.parent_id().end());
    if (undo_manager) {
      undo_manager_ = undo_manager;
      // GetUndoManager hands out a plain pointer, so a manager stays referenced here even after a
      // later digest names another one.
      undo_managers_kept_.push_back(std::move(undo_manager));
    }
    value_editable_ = digest.value_editable();
    is_storable_ = digest.is_storable();
    storage_type_name_.Set(digest.storage_type_name());
    child_storage_type_name_.Set(digest.child_storage_type_name());
    storage_version_ = digest.storage_version();
    database_types_.Set(database_types);
    database_row_id_ = digest.database_row_id();
    copied_from_database_row_id_ = digest.copied_from_database_row_id();
    copied_from_database_uuid_ = copied_from;
    if (digest.has_object_info()) object_info_.Set(digest.object_info());
    name_.Set(digest.name());
    // A text made for another value is no text of this one.
    if (!value.Equals(cached_value_)) {
      // Besides dropping the stored text, the raised number keeps ConvertValueToText from storing
      // a text it is still making for the old value.
      ++value_generation_;
      value_text_.reset();
    }
    cached_value_ = value;
    full_path_ = digest.full_path();
    // The registration follows the id. If the object was registered under another id, that one is
    // noted for removal outside the lock; with the same id old_registration stays 0 and nothing is
    // removed.
    if (registered_id_ != id_) {
      old_registration = registered_id_;
      registered_id_ = id_;
    }
  }
  for (auto& entry : old_children) {
    if (entry.child && entry.child->GetParent() == this) entry.child->SetParent(nullptr);
  }
  // Without a value the descriptor stays as it was.
  if (descriptor) UseDescriptor(std::move(descriptor));
  // Done with the mutexes released: once registered, the object may receive a message on another
  // thread at once, and its handling takes these mutexes.
  if (client_ != nullptr) {
    if (old_registration != 0) client_->RemoveServerMessageListener(old_registration, this);
    client_->AddServerMessageListener(digest.object_id(), this);
  }
  // The old children's references go here, with no lock held.
}

// Exchanges the descriptor and moves this object's listening from the old one to the new. The
// exchange happens under the lock, the listener calls after it, because a descriptor reports
// changes through ParameterDescriptorChanged, which takes mutex_ itself.
void RemoteObject::UseDescriptor(std::shared_ptr<RemoteParameterDescriptor> descriptor) {
  std::shared_ptr<RemoteParameterDescriptor> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = descriptor_;
    if (old != descriptor) {
      descriptor_ = descriptor;
      // GetParameterDescriptor hands out a plain pointer, so a replaced descriptor is kept alive
      // here for callers still using it. The search prevents a second entry when the object goes
      // back to a descriptor it had before.
      if (std::find(descriptors_kept_.begin(), descriptors_kept_.end(), descriptor) == descriptors_kept_.end()) {
        descriptors_kept_.push_back(descriptor);
      }
      // The value is the same but reads differently under another descriptor, so its text goes,
      // along with any text now being made with the old one.
      ++value_generation_;
      value_text_.reset();
    }
  }
  if (old && old != descriptor) old->RemoveListener(this);
  if (descriptor) descriptor->AddListener(this);
}

// Makes the object name nothing on the instrument: RequestId now gives 0 and requests stop. Name,
// value, descriptor and children stay, so whoever still holds the object can read its last known
// state. The registration stays too; ending that is Unregister's part.
void RemoteObject::Invalidate() {
  std::lock_guard<std::mutex> lock(mutex_);
  id_ = 0;
  value_editable_ = false;
  is_storable_ = false;
  storage_version_ = 0;
}

// Takes the object off the client. The registered id is read and cleared in one locked step, so
// when a deletion message is followed later by the last Release, the listener is removed once;
// ForgetObject is called both times.
void RemoteObject::Unregister() {
  if (client_ == nullptr) return;
  ObjectId registered = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    registered = registered_id_;
    registered_id_ = 0;
  }
  if (registered != 0) client_->RemoveServerMessageListener(registered, this);
  client_->ForgetObject(this);
}

// Fetches the object's state again under its current id. RemoveChildren comes first because it
// tells the parent hooks and the listeners, whereas ApplyDigest exchanges the list silently. If
// the request fails, the object ends up invalid and without children.
void RemoteObject::Rebind() {
  RemoveChildren(0, GetNumChildren(), kValueChangedByUserAction);
  pm::ObjectPath path;
  path.set_id(RequestId());
  Bind(path);
}

// The position among the parent ids that the digest brought, or -1 when the id is not one of them.
std::int32_t RemoteObject::IndexOfParentId(const ObjectId& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = std::find(parent_ids_.begin(), parent_ids_.end(), id);
  return found == parent_ids_.end() ? -1 : static_cast<std::int32_t>(found - parent_ids_.begin());
}

std::vector<ObjectId> RemoteObject::GetParentIds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return parent_ids_;
}

// Changes the local text only: no request is sent and no listener told, and the next digest
// overwrites it.
void RemoteObject::SetFullPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  full_path_ = path;
}

// Unlike GetParameterDescriptor this gives a counted pointer, and null rather than the default
// descriptor when the object has none.
std::shared_ptr<RemoteParameterDescriptor> RemoteObject::GetRemoteParameterDescriptor() {
  std::lock_guard<std::mutex> lock(mutex_);
  return descriptor_;
}

// --- storage ---------------------------------------------------------------

const char* RemoteObject::GetStorageTypeName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return TextOf(storage_type_name_);
}

std::int32_t RemoteObject::GetStorageVersion() {
  std::lock_guard<std::mutex> lock(mutex_);
  return storage_version_;
}

// Gives the message type's shared default instance, never null, while no info has arrived. Since
// the pointer is used after the lock is released, new info must go in through object_info_.Set and
// not by editing the message in place.
const pm::ObjectInfo* RemoteObject::GetObjectInfo() {
  std::lock_guard<std::mutex> lock(mutex_);
  const pm::ObjectInfo* info = object_info_.Get();
  return info ? info : &pm::ObjectInfo::default_instance();
}

// Sends the info but leaves the cached copy alone; that changes when a kObjectInfoChanged message
// arrives, so GetObjectInfo may still give the old info right after this call.
void RemoteObject::SetObjectInfo(const pm::ObjectInfo& info) {
  pm::SetObjectInfoRequest request;
  request.mutable_object_path()->set_id(RequestId());
  if (request.object_path().id() == 0) return;
  *request.mutable_object_info() = info;
  pm::SetObjectInfoResponse response;
  Call(&pm::ObjectService_Stub::SetObjectInfo, request, &response);
}

bool RemoteObject::IsStorable() {
  std::lock_guard<std::mutex> lock(mutex_);
  return is_storable_;
}

// Hands stored content to the instrument and changes nothing locally; new values and children come
// back as messages. It differs from ReadFromBufferUndoable only in the flag that asks for an undo
// step.
bool RemoteObject::ReadFromBuffer(const std::string& buffer) {
  pm::ReadFromBufferRequest request;
  request.mutable_object_path()->set_id(RequestId());
  if (request.object_path().id() == 0) return false;
  request.set_buffer(buffer);
  request.set_should_be_undoable(false);
  pm::ReadFromBufferResponse response;
  return Call(&pm::ObjectService_Stub::ReadFromBuffer, request, &response);
}

bool RemoteObject::ReadFromBufferUndoable(const std::string& buffer) {
  pm::ReadFromBufferRequest request;
  request.mutable_object_path()->set_id(RequestId());
  if (request.object_path().id() == 0) return false;
  request.set_buffer(buffer);
  request.set_should_be_undoable(true);
  pm::ReadFromBufferResponse response;
  return Call(&pm::ObjectService_Stub::ReadFromBuffer, request, &response);
}

// The caller's buffer is written only after a successful answer and keeps its content otherwise.
bool RemoteObject::WriteToBuffer(std::string* buffer) {
  pm::WriteToBufferRequest request;
  request.mutable_object_path()->set_id(RequestId());
  if (request.object_path().id() == 0) return false;
  pm::WriteToBufferResponse response;
  if (!Call(&pm::ObjectService_Stub::WriteToBuffer, request, &response)) return false;
  *buffer = response.buffer();
  return true;
}

// Fetches the whole content before touching the stream, so a failed request writes nothing rather
// than a partial record.
void RemoteObject::WriteToStream(CodedStreamOutput& stream) {
  std::string buffer;
  if (WriteToBuffer(&buffer)) stream.WriteBytes(buffer);
}

// Restores without an undo step, since it goes through ReadFromBuffer. False means either that the
// stream held no complete record, in which case nothing was sent, or that the request failed.
bool RemoteObject::ReadFromStream(CodedStreamInput& stream) {
  // The stream checks the count against what it holds before it reads or
  // reserves anything for it.
  std::string buffer;
  if (!stream.ReadBytes(&buffer)) return false;
  return ReadFromBuffer(buffer);
}

std::string RemoteObject::DebugString() {
  pm::DebugStringRequest request;
  request.mutable_object_path()->set_id(RequestId());
  if (request.object_path().id() == 0) return std::string();
  pm::DebugStringResponse response;
  return Call(&pm::ObjectService_Stub::DebugString, request, &response) ? response.debug_string() : std::string();
}

bool RemoteObject::HasDefaultSettings() {
  pm::HasDefaultSettingsRequest request;
  request.mutable_object_path()->set_id(RequestId());
  if (request.object_path().id() == 0) return false;
  pm::HasDefaultSettingsResponse response;
  return Call(&pm::ObjectService_Stub::HasDefaultSettings, request, &response) && response.has_default_settings();
}

bool RemoteObject::WriteAsDefaults() {
  pm::WriteAsDefaultsRequest request;
  request.mutable_object_path()->set_id(RequestId());
  if (request.object_path().id() == 0) return false;
  pm::WriteAsDefaultsResponse response;
  return Call(&pm::ObjectService_Stub::WriteAsDefaults, request, &response);
}

// True means that there were default settings to recall, not merely that the request went through;
// a failed call and an object without defaults both give false.
bool RemoteObject::RecallDefaultSettings() {
  pm::RecallDefaultSettingsRequest request;
  request.mutable_object_path()->set_id(RequestId());
  if (request.object_path().id() == 0) return false;
  request.set_should_be_undoable(false);
  pm::RecallDefaultSettingsResponse response;
  return Call(&pm::ObjectService_Stub::RecallDefaultSettings, request, &response) &&
         response.had_default_settings();
}

bool RemoteObject::RecallDefaultSettingsUndoable() {
  pm::RecallDefaultSettingsRequest request;
  request.mutable_object_path()->set_id(RequestId());
  if (request.object_path().id() == 0) return false;
  request.set_should_be_undoable(true);
  pm::RecallDefaultSettingsResponse response;
  return Call(&pm::ObjectService_Stub::RecallDefaultSettings, request, &response) &&
         response.had_default_settings();
}

// --- identity --------------------------------------------------------------

bool RemoteObject::IsValid() {
  std::lock_guard<std::mutex> lock(mutex_);
  return id_ != 0 && client_ != nullptr;
}

ObjectId RemoteObject::GetID() {
  std::lock_guard<std::mutex> lock(mutex_);
  return id_;
}

// Changes the local text only, with no request and no notification; a null name becomes an empty
// one. A rename reported by the instrument goes through SetNameAndNotify instead.
void RemoteObject::SetName(const char* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  name_.Set(name ? name : "");
}

const char* RemoteObject::GetName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return TextOf(name_);
}

std::string RemoteObject::GetFullPath() {
  std::lock_guard<std::mutex> lock(mutex_);
  return full_path_;
}

// Turns the part of the path below the ancestor into display text. With ancestor "A" and path
// "A|Program|Object|0|Level", the rest is "Program|Object|0|Level"; "Object" is left out, "0" is
// shown as 1, and the result is "Program: 1: Level". Only the lengths of the two paths are
// compared, so the ancestor must really lie on this object's path.
std::string RemoteObject::GetDisplayPathRelativeTo(Object* ancestor) {
  const std::string base = ancestor ? ancestor->GetFullPath() : std::string();
  const std::string path = GetFullPath();
  // Covers the ancestor being this object itself, and keeps the substr below within the path.
  if (base.size() >= path.size()) return std::string();
  // The extra 1 skips the separator after the ancestor's path; without an ancestor it skips the
  // first character of the full path.
  const std::string rest = path.substr(base.size() + 1);
  std::string shown;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = rest.find('|', begin);
    const std::string component = rest.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (component != "Object" && component != "Filter Matrix") {
      // Numbers count from 0 in the path but from 1 on display. An empty component also passes the
      // digit test and is shown as 1.
      shown += IsAllDigits(component) ? NextNumber(component) : component;
      shown += ": ";
    }
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  // Takes off the ": " after the last component. If all components were left out, the text is
  // empty and stays so.
  if (shown.size() >= 2) shown.resize(shown.size() - 2);
  return shown;
}

// Null until a digest has been applied; after that even an object without types has a list,
// holding just the end mark.
const std::int32_t* RemoteObject::GetDatabaseTypes() {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto* types = database_types_.Get();
  return types ? types->data() : nullptr;
}

// The UUID is kept only as bytes inside the object info, so it follows each new info without a
// second field to keep in step. Without info the result is Poco's null UUID.
Poco::UUID RemoteObject::GetUuid() {
  std::lock_guard<std::mutex> lock(mutex_);
  Poco::UUID uuid;
  if (const pm::ObjectInfo* info = object_info_.Get()) UuidFromBytes(info->uuid(), &uuid);
  return uuid;
}

std::int64_t RemoteObject::GetDatabaseRowId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return database_row_id_;
}

Poco::UUID RemoteObject::GetCopiedFromDatabaseUuid() {
  std::lock_guard<std::mutex> lock(mutex_);
  return copied_from_database_uuid_;
}

std::int64_t RemoteObject::GetCopiedFromDatabaseRowId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return copied_from_database_row_id_;
}

// Returns the row id from the instrument's answer, or 0 when nothing was sent or the call failed.
// A null new_uuid leaves that field unset in the request. The cached database identity is not
// touched here; a kObjectDatabaseIdChanged message updates it.
std::int64_t RemoteObject::WriteToDatabase(std::int64_t row_id, const Poco::UUID* new_uuid) {
  pm::WriteToDatabaseRequest request;
  request.mutable_object_path()->set_id(RequestId());
  if (request.object_path().id() == 0) return 0;
  request.set_database_row_id(row_id);
  if (new_uuid != nullptr) UuidToBytes(*new_uuid, request.mutable_new_uuid());
  pm::WriteToDatabaseResponse response;
  return Call(&pm::ObjectService_Stub::WriteToDatabase, request, &response) ? response.database_row_id() : 0;
}

bool RemoteObject::CopyFromDatabase(std::int64_t row_id, ValueChangeKind kind) {
  pm::CopyFromDatabaseRequest request;
  request.mutable_object_path()->set_id(RequestId());
  if (request.object_path().id() == 0) return false;
  request.set_database_row_id(row_id);
  request.set_change_type(CopyChangeType(kind));
  pm::CopyFromDatabaseResponse response;
  if (!Call(&pm::ObjectService_Stub::CopyFromDatabase, request, &response)) return false;
  // The info in the answer is cached at once, but no listener is told of it here.
  if (response.has_object_info()) {
    std::lock_guard<std::mutex> lock(mutex_);
    object_info_.Set(response.object_info());
  }
  return true;
}

// For an alias the cached value is the id of the object it stands for, and the client looks that
// up. Any other object gives itself. An alias whose value is 0, or which has no client, gives an
// empty reference, so test the result.
ObjectRef RemoteObject::ResolveAlias() {
  ObjectId target = 0;
  bool alias = false;
  {
    // Descriptor and value are read in one locked step, so that the id belongs to the type that
    // was tested.
    std::lock_guard<std::mutex> lock(mutex_);
    alias = descriptor_ && descriptor_->GetType() == ParameterDescriptor::kObjectAlias;
    target = cached_value_.AsInt64();
  }
  if (!alias) return ObjectRef(this);
  // Looked up with no lock held: the lookup may be a request.
  return client_ != nullptr && target != 0 ? client_->GetObjectById(target) : ObjectRef();
}

// --- children --------------------------------------------------------------

std::int32_t RemoteObject::GetNumChildren() {
  std::lock_guard<std::mutex> lock(children_mutex_);
  return static_cast<std::int32_t>(children_.size());
}

// Makes a listed child on first use: find its id under the lock, ask the client with the lock
// released, then lock again and enter the result. The entry keeps the reference, and the caller
// gets a borrowed pointer. Null can mean an index outside the list, a failed lookup or a list that
// changed during the lookup.
Object* RemoteObject::GetChild(std::int32_t index) {
  ObjectId id = 0;
  {
    std::lock_guard<std::mutex> lock(children_mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= children_.size()) return nullptr;
    const ChildEntry& entry = children_[static_cast<std::size_t>(index)];
    if (entry.child) return entry.child.get();
    id = entry.id;
  }
  if (client_ == nullptr || id == 0) return nullptr;
  ObjectRef child = client_->GetObjectById(id);
  if (!child) return nullptr;
  ObjectRef surplus;  // declared first: released after the lock
  std::lock_guard<std::mutex> lock(children_mutex_);
  if (static_cast<std::size_t>(index) >= children_.size() || children_[static_cast<std::size_t>(index)].id != id) {
    surplus = std::move(child);  // the list changed meanwhile: the index names another child now
    return nullptr;
  }
  ChildEntry& entry = children_[static_cast<std::size_t>(index)];
  if (entry.child) {
    surplus = std::move(child);  // another thread got there first
  } else {
    // The parent is set while the lock is still held, so a thread that finds this child in the
    // list also finds its parent set.
    child->SetParent(this);
    entry.child = std::move(child);
  }
  return entry.child.get();
}

bool RemoteObject::HasDynamicChildren() {
  pm::HasDynamicChildrenRequest request;
  request.mutable_object_path()->set_id(RequestId());
  if (request.object_path().id() == 0) return false;
  pm::HasDynamicChildrenResponse response;
  // The flag of an answer that failed means nothing.
  return Call(&pm::ObjectService_Stub::HasDynamicChildren, request, &response) && response.has_dynamic_children();
}

bool RemoteObject::CanCreateChild() {
  pm::CanCreateChildRequest request;
  request.mutable_object_path()->set_id(RequestId());
  if (request.object_path().id() == 0) return false;
  pm::CanCreateChildResponse response;
  return Call(&pm::ObjectService_Stub::CanCreateChildObject, request, &response) && response.can_create_child();
}

const char* RemoteObject::GetChildStorageTypeName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return TextOf(child_storage_type_name_);
}

bool RemoteObject::CanCreateType(const std::string& storage_type_name) {
  pm::CanCreateTypeRequest request;
  request.mutable_object_path()->set_id(RequestId());
  if (request.object_path().id() == 0) return false;
  request.set_storage_type_name(storage_type_name);
  pm::CanCreateTypeResponse response;
  return Call(&pm::ObjectService_Stub::CanCreateType, request, &response) && response.can_create_type();
}

// Enters the new ids from the answer at once, so the children are listed when the call returns,
// without waiting for the instrument's message.
std::int32_t RemoteObject::CreateChild(std::int32_t start, std::int32_t count, ValueChangeKind kind) {
  pm::CreateChildRequest request;
  request.mutable_object_path()->set_id(RequestId());
  if (request.object_path().id() == 0) return 0;
  request.set_change_type(CreateChangeType(kind));
  request.set_start_index(start);
  request.set_num_objects(count);
  pm::CreateChildResponse response;
  if (!Call(&pm::ObjectService_Stub::CreateChildObject, request, &response)) return 0;
  // The instrument's child-added notification may have come first: ids the
  // list holds already are not entered, nor told, twice.
  const std::vector<ObjectId> ids(response.child_object_id().begin(), response.child_object_id().end());
  NotifyInsertedRuns(InsertChildIds(response.start_index(), ids));
  // Counts what the instrument created, even when the message had already entered some or all of
  // these ids. 0 stands for a failed call as well.
  return static_cast<std::int32_t>(ids.size());
}

// Only asks the instrument. The local entries stay until its kObjectChildDeleted message leads to
// RemoveChildren, so after a true result the list may still have its old length.
bool RemoteObject::DeleteChild(std::int32_t start, std::int32_t count, ValueChangeKind kind) {
  pm::DeleteChildRequest request;
  request.mutable_object_path()->set_id(RequestId());
  if (request.object_path().id() == 0) return false;
  request.set_start_index(start);
  request.set_num_objects(count);
  request.set_change_type(EditChangeType(kind));
  pm::DeleteChildResponse response;
  return Call(&pm::ObjectService_Stub::DeleteChildObject, request, &response);
}

// The local order doesn't change here but in ChildrenRearranged, when the instrument reports the
// new order.
void RemoteObject::RearrangeChildren(const std::vector<std::int32_t>& new_order, ValueChangeKind kind) {
  pm::RearrangeChildRequest request;
  request.mutable_object_path()->set_id(RequestId());
  if (request.object_path().id() == 0) return;
  for (const std::int32_t index : new_order) request.add_index(index);
  request.set_change_type(EditChangeType(kind));
  pm::RearrangeChildResponse response;
  Call(&pm::ObjectService_Stub::RearrangeChildObject, request, &response);
}

// Enters a run of ids under one lock and returns one position for each, in the same order. With
// start 5 and three ids the places asked for are 5, 6 and 7; the index moves on even for an id
// that is already listed. It tells nobody: pass the result to NotifyInsertedRuns once the lock is
// released.
std::vector<std::int32_t> RemoteObject::InsertChildIds(std::int32_t start, const std::vector<ObjectId>& ids) {
  std::vector<std::int32_t> positions;
  positions.reserve(ids.size());
  std::lock_guard<std::mutex> lock(children_mutex_);
  std::int64_t index = start;  // wide: start + k never overflows
  for (const ObjectId id : ids) {
    positions.push_back(static_cast<std::int32_t>(Oskavel::InsertChildId(children_, index++, id)));
  }
  return positions;
}

std::int32_t RemoteObject::InsertChildId(std::int32_t index, ObjectId id) {
  std::lock_guard<std::mutex> lock(children_mutex_);
  return static_cast<std::int32_t>(Oskavel::InsertChildId(children_, index, id));
}

// Joins neighbouring positions into as few notifications as possible and passes over negative
// ones, which stand for ids not entered. Positions 2, 3, -1, 7 give NotifyChildrenAdded(2, 2) and
// then NotifyChildrenAdded(7, 1).
void RemoteObject::NotifyInsertedRuns(const std::vector<std::int32_t>& positions) {
  std::size_t i = 0;
  while (i < positions.size()) {
    if (positions[i] < 0) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < positions.size() && positions[end] == positions[end - 1] + 1) ++end;
    NotifyChildrenAdded(positions[i], static_cast<std::int32_t>(end - i));
    i = end;
  }
}

// Looks the child at this index up again by its id and puts the result into the entry, whether or
// not one was there. As in GetChild, the lookup runs unlocked and the entry is checked again
// afterwards; if it now has another id, nothing changes.
void RemoteObject::RefreshChild(std::int32_t index) {
  ObjectId id = 0;
  {
    std::lock_guard<std::mutex> lock(children_mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= children_.size()) return;
    id = children_[static_cast<std::size_t>(index)].id;
  }
  ObjectRef child = client_ != nullptr ? client_->GetObjectById(id) : ObjectRef();
  ObjectRef old;  // declared first: released after the lock
  std::lock_guard<std::mutex> lock(children_mutex_);
  if (static_cast<std::size_t>(index) >= children_.size() || children_[static_cast<std::size_t>(index)].id != id) {
    old = std::move(child);
    return;
  }
  ChildEntry& entry = children_[static_cast<std::size_t>(index)];
  // The lookup may give the same object again; `old` keeps its reference alive while the entry is
  // refilled. After a failed lookup the entry is left empty, and GetChild tries again when next
  // asked.
  old = std::move(entry.child);
  if (child) child->SetParent(this);
  entry.child = std::move(child);
}

// Unlike GetChild it sends no request: null also stands for a child that is listed but has not
// been made yet.
Object* RemoteObject::GetChildPointer(std::int32_t index) {
  std::lock_guard<std::mutex> lock(children_mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= children_.size()) return nullptr;
  return children_[static_cast<std::size_t>(index)].child.get();
}

// Changes the cache and tells nobody; the parent hooks and listeners are the business of
// RemoveChildren.
void RemoteObject::RemoveChildEntries(std::int32_t start, std::int32_t count, ValueChangeKind) {
  std::vector<ChildEntry> removed;
  {
    std::lock_guard<std::mutex> lock(children_mutex_);
    removed = Oskavel::RemoveChildEntries(children_, start, count);
  }
  for (auto& entry : removed) {
    if (entry.child && entry.child->GetParent() == this) entry.child->SetParent(nullptr);
  }
  // The references go with `removed`, with no lock held; a child whose last
  // reference this was is queued for deletion.
}

// The way out when the instrument's message doesn't fit the local list. Listeners hear all old
// children removed and then all new ones added as a single run, so they need no special case for
// it. After a failed fetch the list is empty and no addition is told.
void RemoteObject::RefetchChildren() {
  Rebind();
  const std::int32_t count = GetNumChildren();
  if (count > 0) NotifyChildrenAdded(0, count);
}

// --- reference count -------------------------------------------------------

void RemoteObject::AddRef() { ref_count_.fetch_add(1, std::memory_order_relaxed); }

// Takes a reference through a pointer that isn't itself counted, and only while somebody else
// still holds one. AddRef can't serve there, as it would also raise a count of 0. The released_
// flag is tested too, because the count can rise again after the object was queued. A failed
// exchange reloads `count`, so both tests are repeated.
bool RemoteObject::TryAddRef() {
  std::int32_t count = ref_count_.load(std::memory_order_relaxed);
  do {
    if (count <= 0 || released_.load(std::memory_order_acquire)) return false;
  } while (!ref_count_.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel));
  return true;
}

void RemoteObject::Release() {
  // The acquire and release order lets the thread that brings the count to 0 see everything other
  // threads wrote before dropping their references.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Queued once: a count that reaches 0 again after new references does
  // not queue the object a second time.
  if (released_.exchange(true, std::memory_order_acq_rel)) return;
  // Off the client before it is queued, so that the object is no longer registered for messages
  // while it waits for deletion.
  Unregister();
  if (client_ != nullptr) {
    client_->QueueObjectForDeletion(this);
  } else {
    delete this;  // no client, no thread to hand it to, and nobody can reach it
  }
}

std::int32_t RemoteObject::GetRefCount() { return ref_count_.load(std::memory_order_relaxed); }

// --- value -----------------------------------------------------------------

ParameterDescriptor* RemoteObject::GetParameterDescriptor() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (descriptor_) return descriptor_.get();
  // The result is never null, so HasValue, not a null test, tells whether the object has a value.
  return &GetDefaultParameterDescriptor();
}

bool RemoteObject::HasValue() {
  std::lock_guard<std::mutex> lock(mutex_);
  return descriptor_ != nullptr;
}

// Gives the last value that was cached, not one still on its way: after SetValue the old value is
// returned until the cache is updated.
VariantValue RemoteObject::GetValue() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cached_value_;
}

// Sends a value without changing the cache, and skips repeats. Say 5 is cached and nothing is
// pending: setting 7 sends it and notes it as pending, a second 7 is skipped, and 5 is then sent
// although the cache still says 5, because it differs from the pending 7. ValueChanged ends the
// pending state.
void RemoteObject::SetValue(const VariantValue& value, ValueChangeKind kind) {
  std::shared_ptr<RemoteParameterDescriptor> descriptor;
  pm::SetValueRequest request;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (id_ == 0 || client_ == nullptr) return;
    // What was sent last, or what the instrument said, is not sent again.
    if (no_value_pending_ ? value.Equals(cached_value_) : value.Equals(pending_value_)) return;
    // Noted in the same locked step as the comparison, so two threads setting the same value send
    // it once. It also has to precede the request, because the notification that clears the
    // pending state may arrive before Call returns.
    pending_value_ = value;
    no_value_pending_ = false;
    // The counted copy keeps the descriptor alive for the conversion, which runs after the lock is
    // released.
    descriptor = descriptor_;
    request.mutable_object_path()->set_id(id_);
  }
  *request.mutable_value() = ToProtocol(descriptor ? descriptor->ToServerValue(value) : value);
  request.set_change_type(EditChangeType(kind));
  pm::SetValueResponse response;
  Call(&pm::ObjectService_Stub::SetValue, request, &response);  // the notification tells the outcome
}

// The instrument works out the resulting value, so there is nothing to compare or to note as
// pending: two equal steps are two changes, and both are sent.
void RemoteObject::SetValueByRelativeSteps(std::int32_t steps, bool coarse, ValueChangeKind kind) {
  pm::SetValueByRelativeStepsRequest request;
  request.mutable_object_path()->set_id(RequestId());
  if (request.object_path().id() == 0) return;
  request.set_step(steps);
  request.set_coarse_change(coarse);
  request.set_change_type(EditChangeType(kind));
  pm::SetValueByRelativeStepsResponse response;
  Call(&pm::ObjectService_Stub::SetValueByRelativeSteps, request, &response);
}

// Built like SetValue but without its memory: repeats are sent, no change kind goes along, and the
// pending value stays as it was, so a suggestion never causes a later SetValue to be skipped.
void RemoteObject::SuggestValue(const VariantValue& value) {
  std::shared_ptr<RemoteParameterDescriptor> descriptor;
  pm::SuggestValueRequest request;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (id_ == 0 || client_ == nullptr) return;
    descriptor = descriptor_;
    request.mutable_object_path()->set_id(id_);
  }
  *request.mutable_value() = ToProtocol(descriptor ? descriptor->ToServerValue(value) : value);
  pm::SuggestValueResponse response;
  Call(&pm::ObjectService_Stub::SuggestValue, request, &response);
}

bool RemoteObject::IsValueEditable() {
  std::lock_guard<std::mutex> lock(mutex_);
  return value_editable_;
}

bool RemoteObject::CollectModulationTargets(std::vector<ObjectRef>* targets) {
  const ObjectId id = RequestId();
  if (id == 0) return false;
  return client_->CollectModulationTargets(id, targets);
}

bool RemoteObject::GetPatchWaveSequenceLaneStatus(PatchWaveSequenceLaneStatus* status, bool) {
  pm::GetPatchWaveSequenceLaneStatusRequest request;
  request.mutable_patch_path()->set_id(RequestId());
  if (request.patch_path().id() == 0) return false;
  request.set_find_newest(false);
  pm::GetPatchWaveSequenceLaneStatusResponse response;
  // The caller's status is written only after a successful answer.
  if (!Call(&pm::ObjectService_Stub::GetPatchWaveSequenceLaneStatus, request, &response)) return false;
  // Lanes the instrument did not send read as zero.
  const auto zero = pm::GetPatchWaveSequenceLaneStatusResponse::LaneStatus::default_instance();
  // Runs over our fixed number of lanes, not the response's: extra lanes in the answer are
  // ignored, and missing ones overwrite whatever the caller's struct held before.
  for (int i = 0; i < PatchWaveSequenceLaneStatus::kNumValueLanes; ++i) {
    CopyLane(i < response.value_lane_status_size() ? response.value_lane_status(i) : zero,
             &status->value_lanes[static_cast<std::size_t>(i)]);
  }
  CopyLane(response.master_lane_status(), &status->master_lane);
  status->master_lane.percent_complete = response.master_duration_percent_complete();
  CopyLane(response.timing_lane_status(), &status->timing_lane);
  return true;
}

// Keeps one text, that of the cached value, because converting may cost a request; other values
// are converted each time. The text may also come from the instrument itself, since ValueChanged
// stores the one sent with the value.
std::string RemoteObject::ConvertValueToText(const VariantValue& value) {
  std::shared_ptr<RemoteParameterDescriptor> descriptor;
  VariantValue cached;
  std::uint64_t generation = 0;
  std::optional<std::string> text;
  {
    // All four are copied in one locked step, so that the text, the value and the generation
    // belong together.
    std::lock_guard<std::mutex> lock(mutex_);
    descriptor = descriptor_;
    cached = cached_value_;
    generation = value_generation_;
    text = value_text_;
  }
  const ParameterDescriptor& converter =
      descriptor ? static_cast<const ParameterDescriptor&>(*descriptor) : GetDefaultParameterDescriptor();
  // A descriptor with a string list is asked directly every time, and its texts are neither taken
  // from the stored one nor stored.
  if (!value.Equals(cached) || (descriptor && descriptor->HasStringList())) {
    return converter.ConvertValueToText(value);
  }
  if (text) return *text;
  // Made with no lock held (it may be a request), kept only when neither the
  // value nor the descriptor changed meanwhile.
  std::string made = converter.ConvertValueToText(value);
  // If the generation was 4 at the start and SetCachedValue has raised it to 5, the text made here
  // is still right for the caller's value and is returned, but it is not stored for the new one.
  std::lock_guard<std::mutex> lock(mutex_);
  if (value_generation_ == generation && !value_text_) value_text_ = made;
  return made;
}

UndoManagerBase* RemoteObject::GetUndoManager() {
  std::lock_guard<std::mutex> lock(mutex_);
  return undo_manager_.get();
}

// The order lets listeners see both sides: during the first notification GetValue still gives the
// old value, during the second the new one.
void RemoteObject::SetCachedValueAndNotify(const VariantValue& value, ValueChangeKind kind) {
  NotifyValueAboutToChange(value);
  SetCachedValue(value);
  NotifyValueChanged(kind);
}

void RemoteObject::SetCachedValue(const VariantValue& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  cached_value_ = value;
  // The text of the old value is no text of this one.
  ++value_generation_;
  value_text_.reset();
}

// For a change in how the value reads while the value itself stays. Raising the generation matters
// as much as the reset, since a conversion already under way would otherwise store its outdated
// text afterwards.
void RemoteObject::ClearValueText() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++value_generation_;
  value_text_.reset();
}

// Arrives from the descriptor that UseDescriptor subscribed to, possibly on another thread; the
// next ConvertValueToText makes the text anew.
void RemoteObject::ParameterDescriptorChanged(ParameterDescriptor*) { ClearValueText(); }

// --- notifications ---------------------------------------------------------

void RemoteObject::HandleServerMessage(const pm::ServerPublishMessage& message) {
  // A last release during the handling only queues the object.
  const ObjectRef self(this);
  switch (message.server_message_type_case()) {
    case pm::ServerPublishMessage::kObjectDeleted:
      // When the listeners hear of the deletion, IsValid is already false and requests made
      // through this object are no longer sent. The object itself lives on until its last
      // reference goes.
      Unregister();
      Invalidate();
      NotifyDeleted();
      break;
    case pm::ServerPublishMessage::kObjectEnablementChanged:
      // Enablement isn't cached here, so the notice is simply passed on.
      NotifyEnablementChanged();
      break;
    case pm::ServerPublishMessage::kObjectRenamed:
      SetNameAndNotify(message.object_renamed().name().c_str());
      break;
    case pm::ServerPublishMessage::kObjectValueChanged:
      ValueChanged(message);
      break;
    case pm::ServerPublishMessage::kObjectValueDescriptorReassigned:
      DescriptorReassigned(message.object_value_descriptor_reassigned().value_descriptor_id());
      break;
    case pm::ServerPublishMessage::kObjectInfoChanged: {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto& changed = message.object_info_changed();
        // A message without info replaces the old one by an empty info instead of keeping it.
        object_info_.Set(changed.has_info() ? changed.info() : pm::ObjectInfo());
      }
      NotifyInfoChanged();
      break;
    }
    case pm::ServerPublishMessage::kObjectDatabaseIdChanged: {
      const auto& changed = message.object_database_id_changed();
      Poco::UUID copied_from;
      UuidFromBytes(changed.copied_from_uuid(), &copied_from);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The message brings only a new UUID, so the rest of the info is carried over. The change
        // is made on a copy because callers of GetObjectInfo may still be reading the present one.
        pm::ObjectInfo info = object_info_.Get() ? *object_info_.Get() : pm::ObjectInfo();
        info.set_uuid(changed.uuid());
        object_info_.Set(info);
        database_row_id_ = changed.row_id();
        copied_from_database_uuid_ = copied_from;
        copied_from_database_row_id_ = changed.copied_from_row_id();
      }
      NotifyDatabaseIdChanged();
      break;
    }
    case pm::ServerPublishMessage::kObjectChildChanged:
      ChildChanged(message.object_child_changed().child_index(), message.object_child_changed().new_child_object_id());
      break;
    case pm::ServerPublishMessage::kObjectChildAdded: {
      const auto& added = message.object_child_added();
      // The listeners hear where the ids went in, not where they were asked for.
      NotifyInsertedRuns(InsertChildIds(added.start_index(), {added.child_object_id().begin(),
                                                               added.child_object_id().end()}));
      break;
    }
    case pm::ServerPublishMessage::kObjectChildDeleted:
      // A start outside the list, as for children that are already gone, changes nothing and tells
      // nobody.
      RemoveChildren(message.object_child_deleted().start_index(), message.object_child_deleted().num_objects(),
                     kValueChangedByUserAction);
      break;
    case pm::ServerPublishMessage::kObjectChildRearranged: {
      const auto& index = message.object_child_rearranged().index();
      ChildrenRearranged({index.begin(), index.end()});
      break;
    }
    default:
      break;
  }
}

void RemoteObject::ValueChanged(const pm::ServerPublishMessage& message) {
  std::shared_ptr<RemoteParameterDescriptor> descriptor = GetRemoteParameterDescriptor();
  // Without a descriptor the object has no value that could be converted, and the message is
  // dropped.
  if (!descriptor) return;
  const auto& changed = message.object_value_changed();
  const VariantValue value = descriptor->FromServerValue(VariantValue::FromProtocol(changed.value()));
  {
    // The text is the new value's before anybody hears of the change.
    std::lock_guard<std::mutex> lock(mutex_);
    // The instrument sends the finished text with the value, which spares ConvertValueToText a
    // conversion when a listener asks for it.
    ++value_generation_;
    value_text_ = changed.value_as_text();
  }
  NotifyValueAboutToChange(value);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cached_value_ = value;
  }
  NotifyValueChanged(kValueChangedByApplication);
  // Whatever value it carries: from now on new values are compared with the
  // instrument's.
  std::lock_guard<std::mutex> lock(mutex_);
  no_value_pending_ = true;
}

// UseDescriptor drops the text only when the descriptor is a different one; clearing it here also
// covers a message that names the present descriptor again.
void RemoteObject::DescriptorReassigned(std::int64_t descriptor_id) {
  ClearValueText();
  // The cached value is not converted: the instrument follows with a value
  // notification when the value changes.
  UseDescriptor(RemoteParameterDescriptor::GetOrCreate(client_, descriptor_id));
  NotifyValueDescriptorReassigned();
}

// The index and id decide between three paths: an index outside our list fetches everything again,
// the id already listed there refreshes that child, and another id replaces the entry. When the
// client can't supply the child, the last two leave the list unchanged and tell nobody.
void RemoteObject::ChildChanged(std::int32_t index, ObjectId id) {
  ChildChangeKind kind;
  {
    std::lock_guard<std::mutex> lock(children_mutex_);
    kind = ClassifyChildChange(children_, index, id);
  }
  if (kind == ChildChangeKind::kOutOfRange) {
    // The instrument's list and ours disagree: ours is fetched again.
    RefetchChildren();
    return;
  }
  ObjectRef child = client_ != nullptr ? client_->GetObjectById(id) : ObjectRef();
  if (!child) return;
  if (kind == ChildChangeKind::kSameChild) {
    // The same child with new content: its children and digest afresh. A
    // child that was not materialised stays so.
    if (auto* remote = dynamic_cast<RemoteObject*>(child.get())) remote->Rebind();
    NotifyChildChanged(index, child.get());
    return;
  }
  ObjectRef old;
  {
    std::lock_guard<std::mutex> lock(children_mutex_);
    // The lock was free during the lookup, so the index is tested again. Only the range matters
    // now, because the entry is overwritten whichever id it holds.
    if (ClassifyChildChange(children_, index, id) == ChildChangeKind::kOutOfRange) return;
    ChildEntry& entry = children_[static_cast<std::size_t>(index)];
    old = std::move(entry.child);
    child->SetParent(this);
    entry.id = id;
    entry.child = child;
  }
  if (old && old->GetParent() == this) old->SetParent(nullptr);
  // The listeners receive the child that was replaced (none when it had not
  // been materialised).
  NotifyChildChanged(index, old.get());
}

// Test and rearrangement share one lock, so the list can't change between them. For three children
// the order 2, 0, 1 is a permutation, while 0, 0, 1 is not and leads to a full fetch. The
// listeners hear of the order only after the list has it.
void RemoteObject::ChildrenRearranged(const std::vector<std::int32_t>& index) {
  bool fits = false;
  {
    std::lock_guard<std::mutex> lock(children_mutex_);
    fits = IsChildPermutation(children_.size(), index);
    if (fits) Oskavel::RearrangeChildren(children_, index);
  }
  if (!fits) {
    // Not a rearrangement of the list we hold: ours is fetched again.
    RefetchChildren();
    return;
  }
  NotifyChildrenRearranged(index);
}

}  // namespace Oskavel
