#pragma once
// The instrument's object tree: objects keyed by 64-bit id and by "|" path
// ("|" alone is the root), with names, values described by parameter
// descriptors, ordered children, undo managers and stored forms.
//
// Every edit hands back the notifications it causes, in causal order: a
// changed object's own notification before its parent's child-list
// notification, and a value's notification before those of the values that
// follow from it. The tree is safe to use from several threads; one lock
// guards it, and hooks (value reactions, the descriptors' row-name resolver)
// run with that lock held and must not call back into the tree, except that
// a value reaction reads and sets values through the Mutator it is given.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "API/Message/ObjectMessages.pb.h"
#include "emulator/Base/NotificationBuilders.h"
#include "emulator/ObjectTree/ParameterDescriptorEngine.h"

namespace emulator {

using UndoManagerId = std::int64_t;

// Object ids start here; 1 is the sound library's notification id and 0 is
// no object. Objects and descriptors draw from one id space, and ids are
// never reused, so a stale id names nothing.
inline constexpr ObjectId kFirstObjectId = IdSpace::kFirstId;

struct ObjectDefinition {
  std::string name;
  // An object has a value exactly when it has a descriptor.
  DescriptorId descriptor = 0;
  Value value;
  bool value_editable = true;
  bool enabled = true;
  // A setting is part of the stored form and the defaults of its nearest
  // storable ancestor; its initial value is its factory default.
  bool is_setting = false;
  bool is_storable = false;
  std::string storage_type_name;
  std::int32_t storage_version = 0;
  std::string child_storage_type_name;
  // A storable object whose settings the file system stores as the
  // instrument's global settings.
  bool is_global_settings = false;
  std::vector<std::int32_t> database_types;
  // The undo manager that records changes of this object; unset takes the
  // parent's.
  std::optional<UndoManagerId> undo_manager;
  // A patch: it plays a wave sequence whose lanes can be asked for.
  bool has_wave_sequence = false;
};

// What a created child is made of: the child itself and its subtree.
struct ObjectTemplate {
  ObjectDefinition definition;
  std::vector<ObjectTemplate> children;
};

// An object whose children can be created, deleted and rearranged on
// request. Its children are numbered: child i is named by the decimal
// number i, so a child that moves is renamed.
struct DynamicChildren {
  std::int32_t min_children = 0;
  std::int32_t max_children = 0;
  ObjectTemplate child;  // child.definition.name is replaced by the number
};

// The stored global settings of one object, as the file system keeps them.
struct GlobalSettingsRecord {
  std::string path;
  std::string settings;  // the object's buffer
  std::string defaults;  // defaults written with WriteAsDefaults, or empty
};

class ObjectTree {
 public:
  // Sets further values as the consequence of a value change, under the
  // tree's lock. Values set through it notify only when they change.
  class Mutator {
   public:
    std::optional<Value> Get(ObjectId id) const;
    void Set(ObjectId id, const Value& value);

   private:
    friend class ObjectTree;
    Mutator(ObjectTree& tree, Notifications& out, int depth) : tree_(tree), out_(out), depth_(depth) {}
    ObjectTree& tree_;
    Notifications& out_;
    int depth_;
  };
  using ValueReaction = std::function<void(Mutator&, const Value& new_value)>;

  explicit ObjectTree(const ParameterDescriptorEngine& descriptors);
  ObjectTree(const ObjectTree&) = delete;
  ObjectTree& operator=(const ObjectTree&) = delete;

  // Building, before the tree is served.
  ObjectId root() const { return root_; }
  ObjectId AddObject(ObjectId parent, ObjectDefinition definition);
  void SetDynamicChildren(ObjectId parent, DynamicChildren dynamic);
  void SetValueReaction(ObjectId id, ValueReaction reaction);

  // Lookups. A path is "|" for the root or "|" followed by the names of the
  // objects from the root down, each preceded by "|"; 0 when nothing is
  // there. An ObjectPath with neither member, or with id 0, names nothing.
  ObjectId FindByPath(std::string_view path) const;
  ObjectId Find(const UldaProtocolMessage::ObjectPath& path) const;
  bool Exists(ObjectId id) const;

  // A test control: while hidden, the root itself ("|" or its id) names
  // nothing, as on an instrument that lacks it; the objects below it are
  // still found by their paths and ids.
  void SetRootHidden(bool hidden);

  // RESULT_OK and the complete digest, or RESULT_NO_OBJECT and object id 0.
  // A storable object carries its metadata (object_info) from the start.
  QueryResult FillDigest(ObjectId id, UldaProtocolMessage::GetDigestResponse* digest) const;
  // The digests of the object and its descendants, depth first, whose
  // values can be modulated.
  QueryResult CollectModulationTargets(
      ObjectId id, google::protobuf::RepeatedPtrField<UldaProtocolMessage::GetDigestResponse>* digests) const;
  // Where the lanes of a patch's wave sequence stand; with find_newest the
  // patch made last, whatever `id` names. RESULT_WRONG_PARAMETER for an
  // object that plays none.
  QueryResult WaveSequenceLaneStatus(ObjectId id, bool find_newest,
                                     UldaProtocolMessage::GetPatchWaveSequenceLaneStatusResponse* status) const;
  std::optional<std::string> Name(ObjectId id) const;
  std::optional<std::string> FullPath(ObjectId id) const;
  std::optional<std::vector<ObjectId>> Children(ObjectId id) const;
  std::optional<Value> GetValue(ObjectId id) const;
  std::optional<DescriptorId> DescriptorOf(ObjectId id) const;  // 0 without a value
  std::optional<bool> IsEnabled(ObjectId id) const;
  std::optional<UndoManagerId> UndoManagerOf(ObjectId id) const;  // 0 for none
  std::string DescribeForUndo(ObjectId id) const;                 // the object's name
  // The descriptors of the row selectors (database selectors) that have a
  // row selected for which `affected` holds, each once, in id order.
  std::vector<DescriptorId> SelectorsShowingRows(const std::function<bool(std::int64_t row_id)>& affected) const;

  // Sets a value as a peer asks: the value must be of the descriptor's kind
  // and the object's value editable (RESULT_WRONG_PARAMETER otherwise);
  // numbers are clamped into the range. Publishes the value notification
  // even when the value stays the same, then what follows from it.
  QueryResult SetValue(ObjectId id, const Value& value, Notifications* out, Value* previous = nullptr);
  // The same for an internal change (undo, redo): no editability check.
  QueryResult RestoreValue(ObjectId id, const Value& value, Notifications* out);
  // Moves an editable value by steps of its descriptor (see
  // ParameterDescriptorEngine::OffsetBySteps) and publishes it as SetValue does.
  QueryResult SetValueByRelativeSteps(ObjectId id, std::int32_t steps, bool coarse, Notifications* out,
                                      Value* previous = nullptr);
  // Whether SetValue would take the value; nothing changes.
  QueryResult CheckValue(ObjectId id, const Value& value) const;
  // Replaces a storable object's metadata and publishes it; other objects
  // carry none (RESULT_WRONG_PARAMETER).
  QueryResult SetObjectInfo(ObjectId id, const UldaProtocolMessage::ObjectInfo& info, Notifications* out);

  bool HasDynamicChildren(ObjectId id) const;
  bool CanCreateChild(ObjectId id) const;
  bool CanCreateType(ObjectId id, const std::string& storage_type_name) const;
  // Positions and counts must lie inside the list and its limits
  // (RESULT_WRONG_PARAMETER otherwise); nothing changes on failure.
  QueryResult CreateChildren(ObjectId parent, std::int32_t start, std::int32_t count, std::vector<ObjectId>* created,
                             Notifications* out);
  QueryResult DeleteChildren(ObjectId parent, std::int32_t start, std::int32_t count, Notifications* out);
  // index[i] is the new position of the child at position i; it must be a
  // permutation of the positions.
  QueryResult RearrangeChildren(ObjectId parent, const std::vector<std::int32_t>& index, Notifications* out);
  // Puts a fresh child, made from the template, in place of the dynamic
  // child at `index` (same name, new id, factory values): the old subtree's
  // deletions, then the parent's child-changed notification naming both ids.
  QueryResult ReplaceChild(ObjectId parent, std::int32_t index, ObjectId* fresh, Notifications* out);

  // Stored form of a storable object: an object file ("Ulda", a FileInfo
  // naming the storage type, version and item count, then one SetValueRequest
  // record per setting, addressed by its path below the object).
  QueryResult WriteToBuffer(ObjectId id, std::string* buffer) const;
  // Checks the whole buffer before anything changes; a damaged, short or
  // foreign buffer changes nothing. Settings the buffer does not know keep
  // their values; entries for objects this instrument does not have are
  // skipped.
  QueryResult ReadFromBuffer(ObjectId id, std::string_view buffer, Notifications* out);
  bool HasDefaultSettings(ObjectId id) const;
  QueryResult WriteAsDefaults(ObjectId id);
  // had_defaults tells whether the object has defaults to recall.
  QueryResult RecallDefaultSettings(ObjectId id, bool* had_defaults, Notifications* out);

  std::vector<GlobalSettingsRecord> CaptureGlobalSettings() const;
  // Takes stored settings at start-up, without notifications. A record that
  // does not fit is skipped; false when any was.
  bool RestoreGlobalSettings(const std::vector<GlobalSettingsRecord>& records);

  static constexpr std::size_t kMaxObjects = 100000;
  static constexpr std::size_t kMaxBufferBytes = 1 << 20;
  static constexpr std::uint32_t kMaxBufferItems = 4096;

 private:
  struct Node {
    ObjectId id = 0;
    ObjectId parent = 0;
    std::string name;
    std::vector<ObjectId> children;
    ObjectDefinition definition;
    UndoManagerId undo_manager = 0;
    Value factory_default;
    std::optional<std::string> written_defaults;
    ValueReaction reaction;
    std::shared_ptr<const DynamicChildren> dynamic;
    std::optional<UldaProtocolMessage::ObjectInfo> object_info;  // storable objects only
  };
  using Assignments = std::vector<std::pair<ObjectId, Value>>;

  const Node* NodeLocked(ObjectId id) const;
  Node* NodeLocked(ObjectId id);
  ObjectId AddObjectLocked(ObjectId parent, ObjectDefinition definition, std::size_t position);
  ObjectId InstantiateLocked(ObjectId parent, const ObjectTemplate& t, std::size_t position, const std::string& name);
  ObjectId FindByPathLocked(std::string_view path) const;
  std::string FullPathLocked(ObjectId id) const;
  void FillDigestLocked(const Node& node, UldaProtocolMessage::GetDigestResponse* digest) const;
  void CollectModulationTargetsLocked(
      const Node& node, google::protobuf::RepeatedPtrField<UldaProtocolMessage::GetDigestResponse>* digests) const;
  QueryResult AssignLocked(ObjectId id, const Value& value, bool always_notify, Notifications& out, int depth,
                           Value* previous);
  void RenumberLocked(Node& parent, Notifications& out);
  void EraseSubtreeLocked(ObjectId id, Notifications& out);
  void CollectSettingsLocked(const Node& node, std::vector<const Node*>& out) const;
  std::string EncodeLocked(const Node& node) const;
  QueryResult DecodeLocked(const Node& node, std::string_view buffer, Assignments* assignments) const;
  void ApplyLocked(const Assignments& assignments, Notifications& out);
  bool HasDefaultSettingsLocked(const Node& node) const;

  const ParameterDescriptorEngine& descriptors_;
  const std::shared_ptr<IdSpace> ids_;  // shared with the descriptors
  mutable std::mutex mutex_;
  std::map<ObjectId, Node> nodes_;
  ObjectId root_ = 0;
  bool root_hidden_ = false;
};

}  // namespace emulator
