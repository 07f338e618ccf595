#pragma once
// The client's mirror of one object of the instrument's tree, bound to it by
// id or path: it caches what the instrument's digest says (name, path, value
// with its descriptor, children by id, metadata, database identity, storage
// facts), forwards edits as requests, and follows the instrument's
// notifications for its id. Remote state is a cache: what an edit changes
// arrives as a notification.
//
// Made and cached by the client's object directory (Client::GetObjectById,
// GetObjectByPath, GetMultipleObjects); everybody else holds it through
// ObjectRef. When the last reference goes the object leaves the directory
// and the client's registry at once and is deleted later on the "Client"
// thread, never by the thread that released it.
//
// Threads: requests from any thread; notifications on the "Client" thread.
// One lock per object guards its cached state and another its child list
// (taken first when both are needed); neither is held across a request or
// while a listener runs. Texts and metadata handed out as pointers
// (GetName, GetStorageTypeName, GetChildStorageTypeName, GetObjectInfo,
// GetDatabaseTypes) stay valid, and unchanged, for the object's life: a
// rename makes a new text and keeps the old one. The descriptor and undo
// manager handed out stay alive for the object's life as well.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/util/message_differencer.h>

#include "Oskavel/Client/ServerMessageListener.h"
#include "Oskavel/Object/Object.h"
#include "Oskavel/Util/RetainedSnapshots.h"
#include "Storage/ObjectInfo.pb.h"

namespace UldaProtocolMessage {
class GetDigestResponse;
class ObjectPath;
class ObjectService_Stub;
}  // namespace UldaProtocolMessage

namespace Oskavel {

class Client;
class RemoteParameterDescriptor;

class RemoteObject : public Object, public ServerMessageListener, public ParameterDescriptor::Listener {
 public:
  using Digest = UldaProtocolMessage::GetDigestResponse;

  // An object bound to nothing.
  explicit RemoteObject(Client* client);
  // Bound by id or path (ObjectService.GetDigest), or from a digest at hand.
  RemoteObject(Client* client, const ObjectId& id);
  RemoteObject(Client* client, const std::string& path);
  RemoteObject(Client* client, const Digest& digest);
  // On the "Client" thread: stops listening to the descriptor, unhooks the
  // children, leaves the parent's list; then the listeners hear ObjectDeleted.
  ~RemoteObject() override;

  // Fetches the digest of an id or a path and applies it; an id of 0, an
  // empty path, or a failed request leaves the object invalid.
  void Bind(const UldaProtocolMessage::ObjectPath& path);
  // Takes what the digest says (a digest for id 0 invalidates). The
  // descriptor and the undo manager it names are obtained first, so the
  // object's locks are never held across their requests.
  void ApplyDigest(const Digest& digest);
  void Invalidate();
  // Leaves the client's registry and directory.
  void Unregister();
  // Drops the child list (the listeners hear the removal) and binds again by
  // id: a fresh digest.
  void Rebind();
  std::int32_t IndexOfParentId(const ObjectId& id);
  // The ancestors' ids, nearest first, as the last digest gave them.
  std::vector<ObjectId> GetParentIds();
  // The directory rewrites the cached path when an ancestor is renamed.
  void SetFullPath(const std::string& path);
  // The value descriptor, kept alive by the caller; none without a value.
  std::shared_ptr<RemoteParameterDescriptor> GetRemoteParameterDescriptor();

  // Child-list edits. InsertChildIds reports where the ids went in (a
  // position per id, or -1 for an id the list already held).
  std::vector<std::int32_t> InsertChildIds(std::int32_t start, const std::vector<ObjectId>& ids);
  std::int32_t InsertChildId(std::int32_t index, ObjectId id);
  void RefreshChild(std::int32_t index);

  // StorableObjectBase
  const char* GetStorageTypeName() override;
  std::int32_t GetStorageVersion() override;
  const UldaProtocolMessage::ObjectInfo* GetObjectInfo() override;
  void SetObjectInfo(const UldaProtocolMessage::ObjectInfo& info) override;
  bool IsStorable() override;
  bool ReadFromBuffer(const std::string& buffer) override;
  bool WriteToBuffer(std::string* buffer) override;
  // A 32-bit little-endian byte count, then the object's buffer; nothing
  // when the buffer cannot be had.
  void WriteToStream(CodedStreamOutput& stream) override;
  // The count is checked against what the stream holds before anything is
  // read or allocated for it.
  bool ReadFromStream(CodedStreamInput& stream) override;
  std::string DebugString() override;
  bool HasDefaultSettings() override;
  bool WriteAsDefaults() override;
  bool RecallDefaultSettings() override;

  // Object
  bool IsValid() override;
  ObjectId GetID() override;
  void SetName(const char* name) override;
  const char* GetName() override;
  std::string GetFullPath() override;
  std::string GetDisplayPathRelativeTo(Object* ancestor) override;
  const std::int32_t* GetDatabaseTypes() override;
  Poco::UUID GetUuid() override;
  std::int64_t GetDatabaseRowId() override;
  Poco::UUID GetCopiedFromDatabaseUuid() override;
  std::int64_t GetCopiedFromDatabaseRowId() override;
  std::int64_t WriteToDatabase(std::int64_t row_id, const Poco::UUID* new_uuid) override;
  bool CopyFromDatabase(std::int64_t row_id, ValueChangeKind kind) override;
  ObjectRef ResolveAlias() override;
  std::int32_t GetNumChildren() override;
  // Materialises the child on first access (one digest request, made with
  // no lock held); null for an index outside the list, for a child the
  // instrument no longer has, and when the list changed meanwhile.
  Object* GetChild(std::int32_t index) override;
  bool HasDynamicChildren() override;
  bool CanCreateChild() override;
  const char* GetChildStorageTypeName() override;
  bool CanCreateType(const std::string& storage_type_name) override;
  std::int32_t CreateChild(std::int32_t start, std::int32_t count, ValueChangeKind kind) override;
  bool DeleteChild(std::int32_t start, std::int32_t count, ValueChangeKind kind) override;
  void RearrangeChildren(const std::vector<std::int32_t>& new_order, ValueChangeKind kind) override;
  void AddRef() override;
  // The last release leaves the registry and the directory and hands the
  // object to the "Client" thread for deletion, once.
  void Release() override;
  std::int32_t GetRefCount() override;
  // A reference for the directory: false, and none taken, once the count
  // has reached 0, so a released object is never revived.
  bool TryAddRef();
  ParameterDescriptor* GetParameterDescriptor() override;
  bool HasValue() override;
  VariantValue GetValue() override;
  void SetValue(const VariantValue& value, ValueChangeKind kind) override;
  void SetValueByRelativeSteps(std::int32_t steps, bool coarse, ValueChangeKind kind) override;
  void SuggestValue(const VariantValue& value) override;
  bool IsValueEditable() override;
  bool ReadFromBufferUndoable(const std::string& buffer) override;
  bool RecallDefaultSettingsUndoable() override;
  bool CollectModulationTargets(std::vector<ObjectRef>* targets) override;
  // Lanes the instrument does not send read as zero.
  bool GetPatchWaveSequenceLaneStatus(PatchWaveSequenceLaneStatus* status, bool find_newest) override;
  std::string ConvertValueToText(const VariantValue& value) override;
  UndoManagerBase* GetUndoManager() override;
  void SetCachedValueAndNotify(const VariantValue& value, ValueChangeKind kind) override;
  void SetCachedValue(const VariantValue& value) override;
  Object* GetChildPointer(std::int32_t index) override;
  void RemoveChildEntries(std::int32_t start, std::int32_t count, ValueChangeKind kind) override;

  // ServerMessageListener: the instrument's notifications for this id.
  void HandleServerMessage(const UldaProtocolMessage::ServerPublishMessage& message) override;
  // ParameterDescriptor::Listener: the value text is made afresh.
  void ParameterDescriptorChanged(ParameterDescriptor* descriptor) override;

 private:
  struct ChildEntry {
    ObjectRef child;
    ObjectId id = 0;
  };
  struct InfoEqual {
    bool operator()(const UldaProtocolMessage::ObjectInfo& a, const UldaProtocolMessage::ObjectInfo& b) const {
      return google::protobuf::util::MessageDifferencer::Equals(a, b);
    }
  };

  // The id to address a request with; 0 (and no request) while invalid.
  ObjectId RequestId();
  template <typename Request, typename Response>
  bool Call(void (UldaProtocolMessage::ObjectService_Stub::*method)(const Request&, Response*, std::int32_t),
            const Request& request, Response* response);
  // Listens to `descriptor` from now on, and no longer to the one before.
  void UseDescriptor(std::shared_ptr<RemoteParameterDescriptor> descriptor);
  // The children were reported in a way that does not fit the cached list:
  // the list is fetched again and the listeners told.
  void RefetchChildren();
  // Tells the listeners of children inserted at these positions, one
  // notification per run of neighbouring positions.
  void NotifyInsertedRuns(const std::vector<std::int32_t>& positions);
  void ValueChanged(const UldaProtocolMessage::ServerPublishMessage& message);
  void DescriptorReassigned(std::int64_t descriptor_id);
  void ChildChanged(std::int32_t index, ObjectId id);
  void ChildrenRearranged(const std::vector<std::int32_t>& index);
  void ClearValueText();

  Client* const client_;

  // Cached state, under mutex_.
  std::mutex mutex_;
  ObjectId id_ = 0;
  // The id this object is registered under with the client, 0 for none.
  ObjectId registered_id_ = 0;
  RetainedSnapshots<std::string> name_;
  std::string full_path_;
  bool is_storable_ = false;
  RetainedSnapshots<std::string> storage_type_name_;
  std::int32_t storage_version_ = 0;
  RetainedSnapshots<UldaProtocolMessage::ObjectInfo, InfoEqual> object_info_;
  std::int64_t database_row_id_ = 0;
  std::int64_t copied_from_database_row_id_ = 0;
  Poco::UUID copied_from_database_uuid_;
  RetainedSnapshots<std::string> child_storage_type_name_;
  // The text of the cached value; absent until made or received. The
  // generation counts changes of the value and its descriptor, so a text
  // made without the lock is kept only for the value it was made for.
  std::optional<std::string> value_text_;
  std::uint64_t value_generation_ = 0;
  std::shared_ptr<RemoteParameterDescriptor> descriptor_;
  // Every descriptor and undo manager this object has handed out stays
  // alive with it.
  std::vector<std::shared_ptr<RemoteParameterDescriptor>> descriptors_kept_;
  std::shared_ptr<UndoManagerBase> undo_manager_;
  std::vector<std::shared_ptr<UndoManagerBase>> undo_managers_kept_;
  VariantValue cached_value_;
  VariantValue pending_value_;
  bool no_value_pending_ = true;
  bool value_editable_ = false;
  RetainedSnapshots<std::vector<std::int32_t>> database_types_;
  std::vector<ObjectId> parent_ids_;

  // The child list, under children_mutex_.
  std::mutex children_mutex_;
  std::vector<ChildEntry> children_;

  std::atomic<std::int32_t> ref_count_{0};
  std::atomic<bool> released_{false};
};

}  // namespace Oskavel
