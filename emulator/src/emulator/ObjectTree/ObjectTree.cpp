/*
 * Holds every object as a node in one map keyed by id; parents and children refer to each other by
 * id, and full paths are built from names on demand. Methods that outside callers use lock mutex_
 * and then work through helpers ending in Locked, which expect the lock to be held. Every later
 * change of a value goes through AssignLocked, which clips, stores, notifies and then runs the
 * object's reaction. Settings travel as a buffer that is decoded completely before any of it is
 * applied. Notifications are appended to the caller's list in the order in which things happen.
 */
#include "emulator/ObjectTree/ObjectTree.h"

#include <algorithm>

#include "Oskavel/Parameter/ValueReading.h"
#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"

namespace emulator {
namespace {

using UldaProtocolMessage::RESULT_FILE_CONTENT_ERROR;
using UldaProtocolMessage::RESULT_FILE_VERSION_ERROR;
using UldaProtocolMessage::RESULT_MEMORY_ERROR;
using UldaProtocolMessage::RESULT_NO_OBJECT;
using UldaProtocolMessage::RESULT_NOT_IMPLEMENTED;
using UldaProtocolMessage::RESULT_OK;
using UldaProtocolMessage::RESULT_WRONG_PARAMETER;

// Reactions may set values whose reactions set further values; a short
// chain is all the instrument needs, and the bound keeps a cycle finite.
constexpr int kMaxReactionDepth = 4;
// The largest single entry DecodeLocked accepts, 65536 bytes; a longer one makes the whole buffer
// a content error.
constexpr std::size_t kMaxBufferEntryBytes = 64 * 1024;

// The lanes of every wave sequence: six value lanes of these lengths, and a
// master and a timing lane of 16 steps. No note plays here, so every lane
// stands at its first step.
constexpr std::int32_t kValueLaneSteps[] = {16, 12, 8, 8, 4, 4};
constexpr std::int32_t kMasterLaneSteps = 16;
constexpr std::int32_t kTimingLaneSteps = 16;

// Step positions count from 0, so a lane of 16 steps ends at 15, and its loop covers the whole
// lane.
void FillLane(std::int32_t steps, UldaProtocolMessage::GetPatchWaveSequenceLaneStatusResponse::LaneStatus* lane) {
  lane->set_num_steps(steps);
  lane->set_current_step(0);
  lane->set_start_step(0);
  lane->set_end_step(steps - 1);
  lane->set_loop_start_step(0);
  lane->set_loop_end_step(steps - 1);
}

// A storable object's metadata from the start: its name and a UUID of its
// own, made from its id so that it stays the same from one start to the next.
UldaProtocolMessage::ObjectInfo InitialObjectInfo(ObjectId id, const std::string& name) {
  // Sixteen bytes in all: four letters, six fixed bytes and six from the id. The 0x40 and 0x80
  // land on bytes 6 and 8, where a UUID keeps its version and variant. The fixed part is a brace
  // list because a plain string literal would end at its first zero byte.
  std::string uuid = "Vorn";
  uuid += std::string{'\x00', '\x00', '\x40', '\x00', static_cast<char>(0x80), '\x00'};
  // The low 48 bits of the id, highest byte first: id 0x0102 ends the UUID with 00 00 00 00 01 02.
  for (int shift = 40; shift >= 0; shift -= 8) uuid += static_cast<char>((id >> shift) & 0xff);
  UldaProtocolMessage::ObjectInfo info;
  info.set_uuid(uuid);
  info.set_name(name);
  return info;
}

// Counts the nodes one instance of the template will add, itself included: a template with two
// childless children gives 3. CreateChildren and ReplaceChild use it to test the object limit
// before they add anything.
std::size_t TemplateSize(const ObjectTemplate& t) {
  std::size_t n = 1;
  for (const auto& child : t.children) n += TemplateSize(child);
  return n;
}

}  // namespace

// For use inside a reaction, which runs while the tree is already locked, so it reads the node
// directly. Gives nothing both for an unknown id and for an object without a value.
std::optional<Value> ObjectTree::Mutator::Get(ObjectId id) const {
  const Node* node = tree_.NodeLocked(id);
  if (!node || node->definition.descriptor == 0) return std::nullopt;
  return node->definition.value;
}

// An unchanged value is neither published nor passed on to a further reaction, which lets a chain
// settle. The result is dropped, so a value that Clip refuses leaves the target as it was. Unlike
// SetValue, this also reaches values that a user may not edit.
void ObjectTree::Mutator::Set(ObjectId id, const Value& value) {
  tree_.AssignLocked(id, value, false, out_, depth_, nullptr);
}

// The root is the one node not made by AddObjectLocked, since it has no parent to be added to.
// Object ids are drawn from the descriptor engine's id source.
ObjectTree::ObjectTree(const ParameterDescriptorEngine& descriptors)
    : descriptors_(descriptors), ids_(descriptors.ids()) {
  Node root;
  root.id = ids_->Next();
  root_ = root.id;
  nodes_.emplace(root.id, std::move(root));
}

// Expects mutex_ to be held. An unknown id gives null, which callers turn into RESULT_NO_OBJECT.
const ObjectTree::Node* ObjectTree::NodeLocked(ObjectId id) const {
  const auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

ObjectTree::Node* ObjectTree::NodeLocked(ObjectId id) {
  const auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

// SIZE_MAX lies beyond any child count, so the object is appended as the last child.
ObjectId ObjectTree::AddObject(ObjectId parent, ObjectDefinition definition) {
  std::lock_guard lock(mutex_);
  return AddObjectLocked(parent, std::move(definition), SIZE_MAX);
}

// Returns 0 when the parent does not exist, before an id is drawn. Publishes nothing; callers that
// add objects at run time announce them themselves. A position at or past the end appends.
ObjectId ObjectTree::AddObjectLocked(ObjectId parent_id, ObjectDefinition definition, std::size_t position) {
  Node* parent = NodeLocked(parent_id);
  if (!parent) return 0;
  Node node;
  node.id = ids_->Next();
  node.parent = parent_id;
  node.name = definition.name;
  if (definition.is_storable) node.object_info = InitialObjectInfo(node.id, definition.name);
  // An object without an undo manager of its own takes its parent's as it stands now, so parents
  // must be added with the right one before their children.
  node.undo_manager = definition.undo_manager.value_or(parent->undo_manager);
  if (definition.descriptor != 0) {
    Value clipped;
    // A value that Clip refuses is kept as it was given.
    if (descriptors_.Clip(definition.descriptor, definition.value, &clipped) == RESULT_OK) definition.value = clipped;
  }
  // Taken after clipping, so RecallDefaultSettings brings back the value the object really started
  // with. It must also come before the definition is moved away on the next step.
  node.factory_default = definition.value;
  node.definition = std::move(definition);
  // Copied out because node is moved into the map before the id is returned.
  const ObjectId id = node.id;
  auto& children = parent->children;
  children.insert(position >= children.size() ? children.end() : children.begin() + static_cast<std::ptrdiff_t>(position),
                  id);
  nodes_.emplace(id, std::move(node));
  return id;
}

// Builds the template's object and then its descendants, parents first, because each child needs
// its parent's id. Only the top object takes the given name; those below keep their template names
// and order.
ObjectId ObjectTree::InstantiateLocked(ObjectId parent, const ObjectTemplate& t, std::size_t position,
                                       const std::string& name) {
  ObjectDefinition definition = t.definition;
  definition.name = name;
  const ObjectId id = AddObjectLocked(parent, std::move(definition), position);
  for (const auto& child : t.children) InstantiateLocked(id, child, SIZE_MAX, child.definition.name);
  return id;
}

// Makes the object a parent whose children can be created, deleted and rearranged at run time; its
// present children stay as they are. An unknown parent is ignored.
void ObjectTree::SetDynamicChildren(ObjectId parent, DynamicChildren dynamic) {
  std::lock_guard lock(mutex_);
  if (Node* node = NodeLocked(parent)) {
    // Read before dynamic is moved from on the next line.
    node->definition.child_storage_type_name = dynamic.child.definition.storage_type_name;
    node->dynamic = std::make_shared<const DynamicChildren>(std::move(dynamic));
  }
}

// Replaces any earlier reaction. It first runs at the next assignment that publishes, not now.
void ObjectTree::SetValueReaction(ObjectId id, ValueReaction reaction) {
  std::lock_guard lock(mutex_);
  if (Node* node = NodeLocked(id)) node->reaction = std::move(reaction);
}

ObjectId ObjectTree::FindByPath(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return FindByPathLocked(path);
}

// Walks down from the root one name at a time and returns 0 as soon as a component is empty or
// unknown. "|a|b" looks up a below the root, then b below a. Among siblings with the same name the
// first wins.
ObjectId ObjectTree::FindByPathLocked(std::string_view path) const {
  if (path.empty() || path[0] != '|') return 0;
  ObjectId at = root_;
  // Hiding the root affects only the path "|" itself; paths through it still resolve.
  if (path.size() == 1) return root_hidden_ ? 0 : at;
  std::size_t begin = 1;
  // The test is <= so that a trailing bar is noticed: for "|a|" begin reaches 3, the size, the
  // component is empty and the result is 0. For "|a|b" begin ends at 5, past the size of 4, and
  // the loop stops.
  while (begin <= path.size()) {
    const std::size_t end = std::min(path.find('|', begin), path.size());
    const std::string_view component = path.substr(begin, end - begin);
    if (component.empty()) return 0;
    const Node* node = NodeLocked(at);
    ObjectId next = 0;
    for (ObjectId child : node->children) {
      if (NodeLocked(child)->name == component) {
        next = child;
        break;
      }
    }
    if (next == 0) return 0;
    at = next;
    begin = end + 1;
  }
  return at;
}

// Turns either form of address into an id, with 0 for an unknown object or an address that is not
// set. The lock is released on return, so the methods that take the id look it up again.
ObjectId ObjectTree::Find(const UldaProtocolMessage::ObjectPath& path) const {
  switch (path.object_path_type_case()) {
    case UldaProtocolMessage::ObjectPath::kId:
      return Exists(path.id()) ? path.id() : 0;
    case UldaProtocolMessage::ObjectPath::kPath:
      return FindByPath(path.path());
    default:
      return 0;
  }
}

// A hidden root counts as missing here, although NodeLocked still finds it for the tree's own
// walks.
bool ObjectTree::Exists(ObjectId id) const {
  std::lock_guard lock(mutex_);
  return id != 0 && NodeLocked(id) != nullptr && !(root_hidden_ && id == root_);
}

void ObjectTree::SetRootHidden(bool hidden) {
  std::lock_guard lock(mutex_);
  root_hidden_ = hidden;
}

// Collects the names from the object upwards and joins them in reverse: b, then a, gives "|a|b".
// The root is "|", and an unknown id gives an empty string.
std::string ObjectTree::FullPathLocked(ObjectId id) const {
  if (id == root_) return "|";
  std::vector<const std::string*> names;
  for (const Node* node = NodeLocked(id); node && node->id != root_; node = NodeLocked(node->parent)) {
    names.push_back(&node->name);
  }
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) path += "|" + **it;
  return path;
}

// Even for a missing object the digest is filled in, with the error and id 0, so a caller that
// collects several can keep it as an entry.
QueryResult ObjectTree::FillDigest(ObjectId id, UldaProtocolMessage::GetDigestResponse* digest) const {
  std::lock_guard lock(mutex_);
  const Node* node = NodeLocked(id);
  if (!node) {
    digest->set_result(RESULT_NO_OBJECT);
    digest->set_object_id(0);
    return RESULT_NO_OBJECT;
  }
  FillDigestLocked(*node, digest);
  return RESULT_OK;
}

void ObjectTree::FillDigestLocked(const Node& node, UldaProtocolMessage::GetDigestResponse* digest) const {
  const ObjectDefinition& s = node.definition;
  digest->set_result(RESULT_OK);
  digest->set_object_id(node.id);
  digest->set_name(node.name);
  // Descriptor 0 marks an object without a value; its three value fields then stay unset.
  if (s.descriptor != 0) {
    *digest->mutable_value() = s.value;
    digest->set_value_editable(s.value_editable);
    digest->set_value_descriptor_id(s.descriptor);
  }
  digest->set_enabled(s.enabled);
  for (ObjectId child : node.children) digest->add_child_id(child);
  digest->set_undo_manager_id(node.undo_manager);
  digest->set_is_storable(s.is_storable);
  digest->set_storage_type_name(s.storage_type_name);
  digest->set_storage_version(s.storage_version);
  digest->set_child_storage_type_name(s.child_storage_type_name);
  for (std::int32_t type : s.database_types) digest->add_database_type(type);
  // The instrument's own objects are no database entries: row ids 0 and no
  // copied-from UUID.
  digest->set_database_row_id(0);
  if (node.object_info) *digest->mutable_object_info() = *node.object_info;
  // Ancestors nearest first; the root has no path component, so it is not
  // listed.
  for (const Node* p = NodeLocked(node.parent); p && p->id != root_; p = NodeLocked(p->parent)) {
    digest->add_parent_id(p->id);
  }
  digest->set_copied_from_database_row_id(0);
  digest->set_full_path(FullPathLocked(node.id));
}

QueryResult ObjectTree::CollectModulationTargets(
    ObjectId id, google::protobuf::RepeatedPtrField<UldaProtocolMessage::GetDigestResponse>* digests) const {
  std::lock_guard lock(mutex_);
  const Node* node = NodeLocked(id);
  if (!node) return RESULT_NO_OBJECT;
  CollectModulationTargetsLocked(*node, digests);
  return RESULT_OK;
}

// Visits the object first and then its children in list order. An object that is no target itself
// is still searched below.
void ObjectTree::CollectModulationTargetsLocked(
    const Node& node, google::protobuf::RepeatedPtrField<UldaProtocolMessage::GetDigestResponse>* digests) const {
  if (node.definition.descriptor != 0) {
    const auto definition = descriptors_.Find(node.definition.descriptor);
    if (definition && definition->record.can_modulate()) FillDigestLocked(node, digests->Add());
  }
  for (ObjectId child : node.children) CollectModulationTargetsLocked(*NodeLocked(child), digests);
}

// The object is only checked, never read for its lanes: these come from the constants above and
// are alike for every patch. With find_newest the id is ignored.
QueryResult ObjectTree::WaveSequenceLaneStatus(
    ObjectId id, bool find_newest, UldaProtocolMessage::GetPatchWaveSequenceLaneStatusResponse* status) const {
  std::lock_guard lock(mutex_);
  const Node* patch = nullptr;
  if (find_newest) {
    // The map is ordered by id, so walking it backwards finds the object with the highest id
    // first.
    for (auto it = nodes_.rbegin(); it != nodes_.rend() && !patch; ++it) {
      if (it->second.definition.has_wave_sequence) patch = &it->second;
    }
    if (!patch) return RESULT_NO_OBJECT;
  } else {
    patch = NodeLocked(id);
    if (!patch) return RESULT_NO_OBJECT;
    if (!patch->definition.has_wave_sequence) return RESULT_WRONG_PARAMETER;
  }
  for (std::int32_t steps : kValueLaneSteps) FillLane(steps, status->add_value_lane_status());
  FillLane(kMasterLaneSteps, status->mutable_master_lane_status());
  FillLane(kTimingLaneSteps, status->mutable_timing_lane_status());
  status->set_master_duration_percent_complete(0.0f);
  return RESULT_OK;
}

// An empty optional means that the object does not exist, which keeps it apart from an object with
// an empty name. The getters below answer in the same way.
std::optional<std::string> ObjectTree::Name(ObjectId id) const {
  std::lock_guard lock(mutex_);
  const Node* node = NodeLocked(id);
  return node ? std::optional<std::string>(node->name) : std::nullopt;
}

std::optional<std::string> ObjectTree::FullPath(ObjectId id) const {
  std::lock_guard lock(mutex_);
  return NodeLocked(id) ? std::optional<std::string>(FullPathLocked(id)) : std::nullopt;
}

std::optional<std::vector<ObjectId>> ObjectTree::Children(ObjectId id) const {
  std::lock_guard lock(mutex_);
  const Node* node = NodeLocked(id);
  return node ? std::optional<std::vector<ObjectId>>(node->children) : std::nullopt;
}

// Gives nothing for an object without a value too; DescriptorOf tells the two cases apart, with 0
// for such an object and nothing for an unknown id.
std::optional<Value> ObjectTree::GetValue(ObjectId id) const {
  std::lock_guard lock(mutex_);
  const Node* node = NodeLocked(id);
  if (!node || node->definition.descriptor == 0) return std::nullopt;
  return node->definition.value;
}

std::optional<DescriptorId> ObjectTree::DescriptorOf(ObjectId id) const {
  std::lock_guard lock(mutex_);
  const Node* node = NodeLocked(id);
  return node ? std::optional<DescriptorId>(node->definition.descriptor) : std::nullopt;
}

std::optional<bool> ObjectTree::IsEnabled(ObjectId id) const {
  std::lock_guard lock(mutex_);
  const Node* node = NodeLocked(id);
  return node ? std::optional<bool>(node->definition.enabled) : std::nullopt;
}

std::optional<UndoManagerId> ObjectTree::UndoManagerOf(ObjectId id) const {
  std::lock_guard lock(mutex_);
  const Node* node = NodeLocked(id);
  return node ? std::optional<UndoManagerId>(node->undo_manager) : std::nullopt;
}

std::string ObjectTree::DescribeForUndo(ObjectId id) const {
  std::lock_guard lock(mutex_);
  const Node* node = NodeLocked(id);
  return node ? node->name : std::string();
}

// Finds the database selectors whose current value is one of the affected rows. The callback is
// called with mutex_ held.
std::vector<DescriptorId> ObjectTree::SelectorsShowingRows(
    const std::function<bool(std::int64_t row_id)>& affected) const {
  std::lock_guard lock(mutex_);
  std::vector<DescriptorId> found;
  for (const auto& [id, node] : nodes_) {
    const DescriptorId descriptor = node.definition.descriptor;
    if (descriptor == 0 || !node.definition.value.has_int_64_value()) continue;
    const std::int64_t row = node.definition.value.int_64_value();
    // Row 0 is passed over without asking the callback.
    if (row == 0 || !affected(row)) continue;
    const auto definition = descriptors_.Find(descriptor);
    if (definition && definition->record.type() == UldaProtocolMessage::ParameterDescriptor::DATABASE_SELECTOR) {
      found.push_back(descriptor);
    }
  }
  // Several objects may share a descriptor, and unique drops only neighbouring duplicates, hence
  // the sort: 7, 3, 7 becomes 3, 7, 7 and then 3, 7.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// The common path for changing a value. If the object is missing, has no value or Clip refuses the
// new one, nothing is stored, published or written to previous. Whether a user may edit the value
// is not tested here but by the callers that act for a user.
QueryResult ObjectTree::AssignLocked(ObjectId id, const Value& value, bool always_notify, Notifications& out,
                                     int depth, Value* previous) {
  Node* node = NodeLocked(id);
  if (!node) return RESULT_NO_OBJECT;
  if (node->definition.descriptor == 0) return RESULT_WRONG_PARAMETER;
  Value clipped;
  const QueryResult result = descriptors_.Clip(node->definition.descriptor, value, &clipped);
  if (result != RESULT_OK) return result;
  // Must come before the new value is stored; undo needs what was there.
  if (previous) *previous = node->definition.value;
  // Compared after clipping: if the limit is 127 and the object holds 127, a request for 200 that
  // is clipped to 127 counts as unchanged.
  const bool changed = !Oskavel::ValuesEqual(node->definition.value, clipped);
  node->definition.value = clipped;
  if (!changed && !always_notify) return RESULT_OK;
  // Published before the reaction runs, so that the cause stands ahead of its effects in the list.
  out.push_back(MakeValueChanged(id, clipped, descriptors_.Text(node->definition.descriptor, clipped)));
  // The first assignment has depth 0 and each reaction's own assignments one more, so reactions
  // run at depths 0 to 3. An assignment at depth 4 is still stored and published but sets off
  // nothing further.
  if (node->reaction && depth < kMaxReactionDepth) {
    const ValueReaction reaction = node->reaction;  // the reaction may touch other nodes
    Mutator mutator(*this, out, depth + 1);
    reaction(mutator, clipped);
  }
  return RESULT_OK;
}

// A user's change: the value must be editable, and the notification goes out even when nothing
// changed. previous receives the old value only on success.
QueryResult ObjectTree::SetValue(ObjectId id, const Value& value, Notifications* out, Value* previous) {
  std::lock_guard lock(mutex_);
  const Node* node = NodeLocked(id);
  if (!node) return RESULT_NO_OBJECT;
  if (node->definition.descriptor == 0 || !node->definition.value_editable) return RESULT_WRONG_PARAMETER;
  return AssignLocked(id, value, true, *out, 0, previous);
}

// Puts a value back without asking whether a user may edit it. It publishes and runs the reaction
// just as SetValue does.
QueryResult ObjectTree::RestoreValue(ObjectId id, const Value& value, Notifications* out) {
  std::lock_guard lock(mutex_);
  return AssignLocked(id, value, true, *out, 0, nullptr);
}

// Reading the old value and storing the moved one happen under one lock, so two step requests at
// once both count.
QueryResult ObjectTree::SetValueByRelativeSteps(ObjectId id, std::int32_t steps, bool coarse, Notifications* out,
                                                Value* previous) {
  std::lock_guard lock(mutex_);
  const Node* node = NodeLocked(id);
  if (!node) return RESULT_NO_OBJECT;
  if (node->definition.descriptor == 0 || !node->definition.value_editable) return RESULT_WRONG_PARAMETER;
  Value moved;
  const QueryResult result =
      descriptors_.OffsetBySteps(node->definition.descriptor, node->definition.value, steps, coarse, &moved);
  if (result != RESULT_OK) return result;
  return AssignLocked(id, moved, true, *out, 0, previous);
}

// Applies the same tests in the same order as SetValue and throws the clipped value away, so both
// answer alike.
QueryResult ObjectTree::CheckValue(ObjectId id, const Value& value) const {
  std::lock_guard lock(mutex_);
  const Node* node = NodeLocked(id);
  if (!node) return RESULT_NO_OBJECT;
  if (node->definition.descriptor == 0 || !node->definition.value_editable) return RESULT_WRONG_PARAMETER;
  Value clipped;
  return descriptors_.Clip(node->definition.descriptor, value, &clipped);
}

QueryResult ObjectTree::SetObjectInfo(ObjectId id, const UldaProtocolMessage::ObjectInfo& info, Notifications* out) {
  std::lock_guard lock(mutex_);
  Node* node = NodeLocked(id);
  if (!node) return RESULT_NO_OBJECT;
  // Metadata is created only for storable objects, in AddObjectLocked, so its absence means the
  // object is not storable.
  if (!node->object_info) return RESULT_WRONG_PARAMETER;
  // Replaces the metadata as a whole, UUID included. The node's own name, and with it its path,
  // does not follow a name given here.
  node->object_info = info;
  out->push_back(MakeObjectInfoChanged(id, info));
  return RESULT_OK;
}

bool ObjectTree::HasDynamicChildren(ObjectId id) const {
  std::lock_guard lock(mutex_);
  const Node* node = NodeLocked(id);
  return node && node->dynamic;
}

// True when one more child fits below the maximum. CreateChildren also tests the limit on all
// objects, so it can still fail.
bool ObjectTree::CanCreateChild(ObjectId id) const {
  std::lock_guard lock(mutex_);
  const Node* node = NodeLocked(id);
  return node && node->dynamic && node->children.size() < static_cast<std::size_t>(node->dynamic->max_children);
}

// A parent has a single child template, so just that one type can be created.
bool ObjectTree::CanCreateType(ObjectId id, const std::string& storage_type_name) const {
  std::lock_guard lock(mutex_);
  const Node* node = NodeLocked(id);
  return node && node->dynamic && node->children.size() < static_cast<std::size_t>(node->dynamic->max_children) &&
         node->dynamic->child.definition.storage_type_name == storage_type_name;
}

// Names each child after its position and publishes only the names that change. When child 1 of 0,
// 1, 2, 3 has been deleted, 2 becomes 1 and 3 becomes 2, while 0 stays silent. Callers publish the
// change of the list first.
void ObjectTree::RenumberLocked(Node& parent, Notifications& out) {
  for (std::size_t i = 0; i < parent.children.size(); ++i) {
    Node* child = NodeLocked(parent.children[i]);
    const std::string name = std::to_string(i);
    if (child->name != name) {
      child->name = name;
      out.push_back(MakeObjectRenamed(child->id, name));
    }
  }
}

// Inserts count new children so that the first stands at start. All tests come before the first
// node is added, so a refused request leaves the tree unchanged.
QueryResult ObjectTree::CreateChildren(ObjectId parent_id, std::int32_t start, std::int32_t count,
                                       std::vector<ObjectId>* created, Notifications* out) {
  std::lock_guard lock(mutex_);
  Node* parent = NodeLocked(parent_id);
  if (!parent) return RESULT_NO_OBJECT;
  if (!parent->dynamic) return RESULT_WRONG_PARAMETER;
  const auto size = static_cast<std::int64_t>(parent->children.size());
  // start may equal the size, which appends: with 3 children, 3 is accepted and 4 refused. size is
  // 64 bits wide, so adding count cannot overflow.
  if (count < 1 || start < 0 || start > size || size + count > parent->dynamic->max_children) {
    return RESULT_WRONG_PARAMETER;
  }
  const auto dynamic = parent->dynamic;  // keeps the template alive while nodes are added
  // Descendants count too: two children from a template of 3 nodes need room for 6.
  if (nodes_.size() + TemplateSize(dynamic->child) * static_cast<std::size_t>(count) > kMaxObjects) {
    return RESULT_MEMORY_ERROR;
  }
  std::vector<ObjectId> ids;
  for (std::int32_t k = 0; k < count; ++k) {
    // The position also serves as the name. Creating 2 at 1 among children 0 and 1 makes new
    // children named 1 and 2 and pushes the old 1 to position 3.
    const auto position = static_cast<std::size_t>(start) + static_cast<std::size_t>(k);
    ids.push_back(InstantiateLocked(parent_id, dynamic->child, position, std::to_string(position)));
  }
  out->push_back(MakeChildAdded(parent_id, start, ids));
  // The new children already carry their final names, so only older children that were pushed
  // along are published as renamed.
  RenumberLocked(*NodeLocked(parent_id), *out);
  *created = std::move(ids);
  return RESULT_OK;
}

// Removes and reports the leaves first and the object itself last. It does not touch the child
// list of the object's parent; the caller must take the id out there, or later walks would meet an
// id without a node.
void ObjectTree::EraseSubtreeLocked(ObjectId id, Notifications& out) {
  const std::vector<ObjectId> children = NodeLocked(id)->children;
  for (ObjectId child : children) EraseSubtreeLocked(child, out);
  out.push_back(MakeObjectDeleted(id));
  nodes_.erase(id);
}

QueryResult ObjectTree::DeleteChildren(ObjectId parent_id, std::int32_t start, std::int32_t count,
                                       Notifications* out) {
  std::lock_guard lock(mutex_);
  Node* parent = NodeLocked(parent_id);
  if (!parent) return RESULT_NO_OBJECT;
  if (!parent->dynamic) return RESULT_WRONG_PARAMETER;
  const auto size = static_cast<std::int64_t>(parent->children.size());
  // The sum is made in 64 bits so that a large start and count cannot overflow. With 4 children
  // and a minimum of 2, deleting 3 is refused because only 1 would remain.
  if (count < 1 || start < 0 || std::int64_t{start} + count > size || size - count < parent->dynamic->min_children) {
    return RESULT_WRONG_PARAMETER;
  }
  const auto first = parent->children.begin() + start;
  // The ids are copied out because the erase on the next line removes them from the list and
  // invalidates first.
  const std::vector<ObjectId> doomed(first, first + count);
  parent->children.erase(first, first + count);
  for (ObjectId id : doomed) EraseSubtreeLocked(id, *out);
  out->push_back(MakeChildRemoved(parent_id, start, count));
  RenumberLocked(*NodeLocked(parent_id), *out);
  return RESULT_OK;
}

// index[i] is the new position of the child now at i: for A, B, C the index 2, 0, 1 gives B, C, A.
QueryResult ObjectTree::RearrangeChildren(ObjectId parent_id, const std::vector<std::int32_t>& index,
                                          Notifications* out) {
  std::lock_guard lock(mutex_);
  Node* parent = NodeLocked(parent_id);
  if (!parent) return RESULT_NO_OBJECT;
  if (!parent->dynamic || index.size() != parent->children.size()) return RESULT_WRONG_PARAMETER;
  // 0 is no object's id, so it marks a place that is still free.
  std::vector<ObjectId> arranged(index.size(), 0);
  for (std::size_t i = 0; i < index.size(); ++i) {
    const std::int32_t to = index[i];
    // With as many entries as children, refusing places out of range or already taken leaves only
    // complete permutations. The real list is untouched until all entries have passed.
    if (to < 0 || static_cast<std::size_t>(to) >= arranged.size() || arranged[static_cast<std::size_t>(to)] != 0) {
      return RESULT_WRONG_PARAMETER;
    }
    arranged[static_cast<std::size_t>(to)] = parent->children[i];
  }
  parent->children = std::move(arranged);
  out->push_back(MakeChildRearranged(parent_id, index));
  RenumberLocked(*parent, *out);
  return RESULT_OK;
}

// Exchanges one child for a new instance of the template. The number of children stays the same,
// so the minimum and maximum need no test.
QueryResult ObjectTree::ReplaceChild(ObjectId parent_id, std::int32_t index, ObjectId* fresh, Notifications* out) {
  std::lock_guard lock(mutex_);
  Node* parent = NodeLocked(parent_id);
  if (!parent) return RESULT_NO_OBJECT;
  if (!parent->dynamic) return RESULT_WRONG_PARAMETER;
  if (index < 0 || static_cast<std::size_t>(index) >= parent->children.size()) return RESULT_WRONG_PARAMETER;
  const auto dynamic = parent->dynamic;  // keeps the template alive while nodes are added
  // Both children exist for a moment, so there must be room for the new one before the old one
  // leaves.
  if (nodes_.size() + TemplateSize(dynamic->child) > kMaxObjects) return RESULT_MEMORY_ERROR;
  const auto position = static_cast<std::size_t>(index);
  const ObjectId old_child = parent->children[position];
  const std::string name = NodeLocked(old_child)->name;
  // The fresh child goes in before the old one, which then leaves.
  const ObjectId id = InstantiateLocked(parent_id, dynamic->child, position, name);
  // The insertion pushed the old child one place on: replacing B in A, B, C gives A, N, B, C, and
  // index 2 is erased. The new child takes over the old name, so nothing needs renumbering.
  parent->children.erase(parent->children.begin() + static_cast<std::ptrdiff_t>(position) + 1);
  EraseSubtreeLocked(old_child, *out);
  out->push_back(MakeChildChanged(parent_id, index, id, old_child));
  *fresh = id;
  return RESULT_OK;
}

// Collects the settings below the object, not the object itself, parents before their children.
// The pointers lead into nodes_ and are good only while the lock is held and no node is removed.
void ObjectTree::CollectSettingsLocked(const Node& node, std::vector<const Node*>& out) const {
  for (ObjectId id : node.children) {
    const Node* child = NodeLocked(id);
    if (child->definition.is_storable) continue;  // a storable child keeps its own settings
    if (child->definition.is_setting && child->definition.descriptor != 0) out.push_back(child);
    CollectSettingsLocked(*child, out);
  }
}

bool ObjectTree::HasDefaultSettingsLocked(const Node& node) const {
  if (!node.definition.is_storable) return false;
  std::vector<const Node*> settings;
  CollectSettingsLocked(node, settings);
  return !settings.empty();
}

// Writes a header with the storage type, version and number of settings, then one SetValueRequest
// per setting. DecodeLocked reads the same layout, so the two must change together.
std::string ObjectTree::EncodeLocked(const Node& node) const {
  std::vector<const Node*> settings;
  CollectSettingsLocked(node, settings);
  auto info = Oskavel::InitFileInfo();
  Oskavel::AddPayloadInfo(info, node.definition.storage_type_name, node.definition.storage_version,
                          static_cast<int>(settings.size()));
  std::string bytes;
  Oskavel::CodedStreamOutput out;
  out.OpenString(&bytes);
  Oskavel::WriteFileHeader(info, out);
  const std::string base = FullPathLocked(node.id);
  for (const Node* setting : settings) {
    UldaProtocolMessage::SetValueRequest entry;
    // The object's own path is cut off the front: below "|Part|0" the setting "|Part|0|Level" is
    // stored as "|Level". A buffer can therefore be read into another object of the same storage
    // type.
    entry.mutable_object_path()->set_path(FullPathLocked(setting->id).substr(base.size()));
    *entry.mutable_value() = setting->definition.value;
    out.WriteMessage(entry);
  }
  out.Close();
  return bytes;
}

// Checks the whole buffer and only gathers what is to be set; the tree is not changed, and on
// failure assignments stays as it was. Settings that this object lacks are skipped, but a
// malformed entry or a refused value fails the whole buffer.
QueryResult ObjectTree::DecodeLocked(const Node& node, std::string_view buffer, Assignments* assignments) const {
  if (buffer.size() > kMaxBufferBytes) return RESULT_FILE_CONTENT_ERROR;
  Oskavel::CodedStreamInput in;
  UldaProtocolMessage::FileInfo info;
  if (!in.OpenBuffer(buffer) || !Oskavel::ReadFileHeader(&info, in) || info.payload_info_size() < 1) {
    return RESULT_FILE_CONTENT_ERROR;
  }
  const auto& payload = info.payload_info(0);
  if (payload.type() != node.definition.storage_type_name || payload.version() < 0) return RESULT_FILE_CONTENT_ERROR;
  // Equal and older versions are accepted: an object at version 2 reads 0, 1 and 2, and answers a
  // version error to 3.
  if (payload.version() > node.definition.storage_version) return RESULT_FILE_VERSION_ERROR;
  // The sign is tested before the cast, which would turn a negative count into a huge one.
  if (payload.num_items() < 0 || static_cast<std::uint32_t>(payload.num_items()) > kMaxBufferItems) {
    return RESULT_FILE_CONTENT_ERROR;
  }
  const std::string base = FullPathLocked(node.id);
  Assignments found;
  for (std::int32_t i = 0; i < payload.num_items(); ++i) {
    std::string record;
    UldaProtocolMessage::SetValueRequest entry;
    if (!in.ReadBytes(&record) || record.size() > kMaxBufferEntryBytes || !entry.ParseFromString(record)) {
      return RESULT_FILE_CONTENT_ERROR;
    }
    // Entries must name their setting by path, as EncodeLocked writes them; an id is refused.
    if (entry.object_path().object_path_type_case() != UldaProtocolMessage::ObjectPath::kPath) {
      return RESULT_FILE_CONTENT_ERROR;
    }
    const std::string& relative = entry.object_path().path();
    // The shortest usable path is a bar and one character. An empty one would name the object
    // itself.
    if (relative.size() < 2 || relative[0] != '|') return RESULT_FILE_CONTENT_ERROR;
    const Node* target = NodeLocked(FindByPathLocked(base + relative));
    if (!target || !target->definition.is_setting || target->definition.descriptor == 0) continue;  // not on this instrument
    // Only settings that this object stores, not those of a storable descendant.
    const Node* owner = NodeLocked(target->parent);
    while (owner && !owner->definition.is_storable) owner = NodeLocked(owner->parent);
    // Matches CollectSettingsLocked, which stops at storable children, so reading sets no more
    // than writing would have stored.
    if (owner != &node) continue;
    Value clipped;
    if (descriptors_.Clip(target->definition.descriptor, entry.value(), &clipped) != RESULT_OK) {
      return RESULT_FILE_CONTENT_ERROR;
    }
    found.emplace_back(target->id, clipped);
  }
  *assignments = std::move(found);
  return RESULT_OK;
}

// Sets the values in order and publishes only those that change. Reactions run after each one, so
// a later entry replaces whatever an earlier entry's reaction put into its setting.
void ObjectTree::ApplyLocked(const Assignments& assignments, Notifications& out) {
  for (const auto& [id, value] : assignments) AssignLocked(id, value, false, out, 0, nullptr);
}

// A storable object without settings still gives a valid buffer, with a count of 0.
QueryResult ObjectTree::WriteToBuffer(ObjectId id, std::string* buffer) const {
  std::lock_guard lock(mutex_);
  const Node* node = NodeLocked(id);
  if (!node) return RESULT_NO_OBJECT;
  if (!node->definition.is_storable) return RESULT_NOT_IMPLEMENTED;
  *buffer = EncodeLocked(*node);
  return RESULT_OK;
}

QueryResult ObjectTree::ReadFromBuffer(ObjectId id, std::string_view buffer, Notifications* out) {
  std::lock_guard lock(mutex_);
  const Node* node = NodeLocked(id);
  if (!node) return RESULT_NO_OBJECT;
  if (!node->definition.is_storable) return RESULT_NOT_IMPLEMENTED;
  Assignments assignments;
  const QueryResult result = DecodeLocked(*node, buffer, &assignments);
  // Applied only once the whole buffer has been decoded, so a failed read changes nothing and
  // publishes nothing.
  if (result == RESULT_OK) ApplyLocked(assignments, *out);
  return result;
}

bool ObjectTree::HasDefaultSettings(ObjectId id) const {
  std::lock_guard lock(mutex_);
  const Node* node = NodeLocked(id);
  return node && HasDefaultSettingsLocked(*node);
}

// Keeps the current settings in encoded form on the node, replacing earlier ones, for
// RecallDefaultSettings to decode. No value changes, so there is nothing to publish.
QueryResult ObjectTree::WriteAsDefaults(ObjectId id) {
  std::lock_guard lock(mutex_);
  Node* node = NodeLocked(id);
  if (!node) return RESULT_NO_OBJECT;
  if (!HasDefaultSettingsLocked(*node)) return RESULT_NOT_IMPLEMENTED;
  node->written_defaults = EncodeLocked(*node);
  return RESULT_OK;
}

// An object without settings gives RESULT_OK with had_defaults false and stays unchanged. For an
// unknown id had_defaults is not written.
QueryResult ObjectTree::RecallDefaultSettings(ObjectId id, bool* had_defaults, Notifications* out) {
  std::lock_guard lock(mutex_);
  const Node* node = NodeLocked(id);
  if (!node) return RESULT_NO_OBJECT;
  *had_defaults = HasDefaultSettingsLocked(*node);
  if (!*had_defaults) return RESULT_OK;
  Assignments assignments;
  // Defaults written by WriteAsDefaults take precedence; without them each setting returns to the
  // value it was created with.
  if (node->written_defaults) {
    const QueryResult result = DecodeLocked(*node, *node->written_defaults, &assignments);
    if (result != RESULT_OK) return result;
  } else {
    std::vector<const Node*> settings;
    CollectSettingsLocked(*node, settings);
    for (const Node* setting : settings) assignments.emplace_back(setting->id, setting->factory_default);
  }
  ApplyLocked(assignments, *out);
  return RESULT_OK;
}

// Takes one record per storable global settings object, in order of id. Objects are named by path,
// which is how RestoreGlobalSettings finds them again.
std::vector<GlobalSettingsRecord> ObjectTree::CaptureGlobalSettings() const {
  std::lock_guard lock(mutex_);
  std::vector<GlobalSettingsRecord> records;
  for (const auto& [id, node] : nodes_) {
    if (!node.definition.is_global_settings || !node.definition.is_storable) continue;
    // An empty defaults string stands for an object whose defaults were never written.
    records.push_back({FullPathLocked(id), EncodeLocked(node), node.written_defaults.value_or(std::string())});
  }
  return records;
}

// Restores each record on its own: one that fails is passed over and the rest still apply, with
// false returned at the end.
bool ObjectTree::RestoreGlobalSettings(const std::vector<GlobalSettingsRecord>& records) {
  std::lock_guard lock(mutex_);
  bool all = true;
  for (const auto& record : records) {
    Node* node = NodeLocked(FindByPathLocked(record.path));
    Assignments assignments;
    if (!node || !node->definition.is_global_settings || DecodeLocked(*node, record.settings, &assignments) != RESULT_OK) {
      all = false;
      continue;
    }
    Notifications nobody;  // nobody is connected yet
    ApplyLocked(assignments, nobody);
    if (!record.defaults.empty()) {
      Assignments check;
      // Decoded only as a test, and the assignments are discarded; the bytes are kept for a later
      // recall. If they fail, the settings applied above stay in place and the earlier defaults
      // remain.
      if (DecodeLocked(*node, record.defaults, &check) == RESULT_OK) {
        node->written_defaults = record.defaults;
      } else {
        all = false;
      }
    }
  }
  return all;
}

}  // namespace emulator
