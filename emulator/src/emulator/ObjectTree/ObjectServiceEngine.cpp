/*
 * Answers object requests by resolving the requested path to an object id, handing the work to the
 * object tree and turning its outcome into a result code. Id 0 stands for no object; it is often
 * passed on unchecked, and the tree's empty optional or error result then decides the answer. Read
 * requests return no notifications, while changes return what the tree reported, for the caller to
 * publish. Value changes by the user, and buffer loads and default recalls that ask for it, also
 * get an undo step, whose notifications follow those of the change.
 */
#include "emulator/ObjectTree/ObjectServiceEngine.h"

#include "Oskavel/Storage/AtomicFile.h"
#include "emulator/Base/WholeFile.h"

namespace emulator {
namespace {

using UldaProtocolMessage::OBJECT_CHANGED_BY_USER_ACTION;
using UldaProtocolMessage::RESULT_FILE_IO_ERROR;
using UldaProtocolMessage::RESULT_NO_OBJECT;
using UldaProtocolMessage::RESULT_NOT_IMPLEMENTED;
using UldaProtocolMessage::RESULT_OK;
using UldaProtocolMessage::RESULT_WRONG_PARAMETER;

}  // namespace

// files may be null: WriteToFile and ReadFromFile then answer RESULT_NOT_IMPLEMENTED, and the
// other requests work without it.
ObjectServiceEngine::ObjectServiceEngine(ObjectTree& tree, const ParameterDescriptorEngine& descriptors,
                                         UndoEngine& undo, const DataFolder* files)
    : tree_(tree), descriptors_(descriptors), undo_(undo), files_(files) {}

// The id doubles as the success flag: an unknown path gives 0, which is sent along with
// RESULT_NO_OBJECT.
Notifications ObjectServiceEngine::GetID(const UldaProtocolMessage::GetIDRequest& request,
                                         UldaProtocolMessage::GetIDResponse* response) const {
  const ObjectId id = tree_.FindByPath(request.object_path());
  response->set_result(id ? RESULT_OK : RESULT_NO_OBJECT);
  response->set_object_id(id);
  return {};
}

Notifications ObjectServiceEngine::GetName(const UldaProtocolMessage::GetNameRequest& request,
                                           UldaProtocolMessage::GetNameResponse* response) const {
  const auto name = tree_.Name(tree_.Find(request.object_path()));
  response->set_result(name ? RESULT_OK : RESULT_NO_OBJECT);
  if (name) response->set_name(*name);
  return {};
}

// A missing object is also reported as not enabled, so only the result tells it from an object
// that exists and is disabled.
Notifications ObjectServiceEngine::IsEnabled(const UldaProtocolMessage::IsEnabledRequest& request,
                                             UldaProtocolMessage::IsEnabledResponse* response) const {
  const auto enabled = tree_.IsEnabled(tree_.Find(request.object_path()));
  response->set_result(enabled ? RESULT_OK : RESULT_NO_OBJECT);
  response->set_enabled(enabled.value_or(false));
  return {};
}

Notifications ObjectServiceEngine::GetFullPath(const UldaProtocolMessage::GetFullPathRequest& request,
                                               UldaProtocolMessage::GetFullPathResponse* response) const {
  const auto path = tree_.FullPath(tree_.Find(request.object_path()));
  response->set_result(path ? RESULT_OK : RESULT_NO_OBJECT);
  if (path) response->set_full_path(*path);
  return {};
}

// FillDigest sets the result in the response itself, so nothing is set here.
Notifications ObjectServiceEngine::GetDigest(const UldaProtocolMessage::GetDigestRequest& request,
                                             UldaProtocolMessage::GetDigestResponse* response) const {
  tree_.FillDigest(tree_.Find(request.object_path()), response);
  return {};
}

Notifications ObjectServiceEngine::GetMultipleDigests(const UldaProtocolMessage::GetMultipleDigestsRequest& request,
                                                      UldaProtocolMessage::GetMultipleDigestsResponse* response) const {
  // Checked before any digest is built: a request over the limit is refused as a whole, not cut
  // short.
  if (request.object_path_size() > kMaxDigestsPerRequest) {
    response->set_result(RESULT_WRONG_PARAMETER);
    return {};
  }
  // This result covers the request only. Each path gets its own digest entry in request order,
  // also when it names no object, so that clients can match answers to paths by position.
  response->set_result(RESULT_OK);
  for (const auto& path : request.object_path()) tree_.FillDigest(tree_.Find(path), response->add_digest());
  return {};
}

Notifications ObjectServiceEngine::GetNumChildren(const UldaProtocolMessage::GetNumChildrenRequest& request,
                                                  UldaProtocolMessage::GetNumChildrenResponse* response) const {
  const auto children = tree_.Children(tree_.Find(request.object_path()));
  response->set_result(children ? RESULT_OK : RESULT_NO_OBJECT);
  if (children) response->set_num_children(static_cast<std::int32_t>(children->size()));
  return {};
}

Notifications ObjectServiceEngine::GetChildObject(const UldaProtocolMessage::GetChildRequest& request,
                                                  UldaProtocolMessage::GetChildResponse* response) const {
  const auto children = tree_.Children(tree_.Find(request.object_path()));
  // No list means no object, whereas an object without children has an empty list, for which every
  // index is a wrong parameter. With four children, 0 to 3 are accepted and -1 and 4 are refused.
  // The sign is tested first because the comparison with size() is unsigned.
  if (!children) {
    response->set_result(RESULT_NO_OBJECT);
  } else if (request.child_index() < 0 || static_cast<std::size_t>(request.child_index()) >= children->size()) {
    response->set_result(RESULT_WRONG_PARAMETER);
  } else {
    response->set_result(RESULT_OK);
    response->set_object_id((*children)[static_cast<std::size_t>(request.child_index())]);
  }
  return {};
}

Notifications ObjectServiceEngine::HasDynamicChildren(const UldaProtocolMessage::HasDynamicChildrenRequest& request,
                                                      UldaProtocolMessage::HasDynamicChildrenResponse* response) const {
  const ObjectId id = tree_.Find(request.object_path());
  response->set_result(id ? RESULT_OK : RESULT_NO_OBJECT);
  response->set_has_dynamic_children(tree_.HasDynamicChildren(id));
  return {};
}

// The tree checks the range and adds its notifications to out. They are returned whatever the
// result is, so the caller publishes exactly what the tree reported.
Notifications ObjectServiceEngine::DeleteChildObject(const UldaProtocolMessage::DeleteChildRequest& request,
                                                     UldaProtocolMessage::DeleteChildResponse* response) {
  Notifications out;
  response->set_result(
      tree_.DeleteChildren(tree_.Find(request.object_path()), request.start_index(), request.num_objects(), &out));
  return out;
}

Notifications ObjectServiceEngine::RearrangeChildObject(const UldaProtocolMessage::RearrangeChildRequest& request,
                                                        UldaProtocolMessage::RearrangeChildResponse* response) {
  Notifications out;
  // The tree takes a plain vector, so the repeated field is copied. Whether it is a valid order is
  // for the tree to judge, and its result goes back unchanged.
  const std::vector<std::int32_t> index(request.index().begin(), request.index().end());
  response->set_result(tree_.RearrangeChildren(tree_.Find(request.object_path()), index, &out));
  return out;
}

Notifications ObjectServiceEngine::CreateChildObject(const UldaProtocolMessage::CreateChildRequest& request,
                                                     UldaProtocolMessage::CreateChildResponse* response) {
  Notifications out;
  std::vector<ObjectId> created;
  const QueryResult result = tree_.CreateChildren(tree_.Find(request.object_path()), request.start_index(),
                                                  request.num_objects(), &created, &out);
  response->set_result(result);
  // The start index and the new ids are filled in only on success; after a failure the client gets
  // the result alone.
  if (result == RESULT_OK) {
    response->set_start_index(request.start_index());
    for (ObjectId id : created) response->add_child_object_id(id);
  }
  return out;
}

Notifications ObjectServiceEngine::CanCreateChildObject(const UldaProtocolMessage::CanCreateChildRequest& request,
                                                        UldaProtocolMessage::CanCreateChildResponse* response) const {
  const ObjectId id = tree_.Find(request.object_path());
  response->set_result(id ? RESULT_OK : RESULT_NO_OBJECT);
  response->set_can_create_child(tree_.CanCreateChild(id));
  return {};
}

Notifications ObjectServiceEngine::CanCreateType(const UldaProtocolMessage::CanCreateTypeRequest& request,
                                                 UldaProtocolMessage::CanCreateTypeResponse* response) const {
  const ObjectId id = tree_.Find(request.object_path());
  response->set_result(id ? RESULT_OK : RESULT_NO_OBJECT);
  response->set_can_create_type(tree_.CanCreateType(id, request.storage_type_name()));
  return {};
}

// The descriptor has three outcomes: none when there is no object, 0 for an object without a
// value, and any other id for an object with one. The first gives RESULT_NO_OBJECT, the second
// RESULT_OK with has_value false.
Notifications ObjectServiceEngine::HasValue(const UldaProtocolMessage::HasValueRequest& request,
                                            UldaProtocolMessage::HasValueResponse* response) const {
  const auto descriptor = tree_.DescriptorOf(tree_.Find(request.object_path()));
  response->set_result(descriptor ? RESULT_OK : RESULT_NO_OBJECT);
  response->set_has_value(descriptor.value_or(0) != 0);
  return {};
}

Notifications ObjectServiceEngine::GetParameterDescriptor(
    const UldaProtocolMessage::GetParameterDescriptorRequest& request,
    UldaProtocolMessage::GetParameterDescriptorResponse* response) const {
  const auto descriptor = tree_.DescriptorOf(tree_.Find(request.object_path()));
  response->set_result(descriptor ? RESULT_OK : RESULT_NO_OBJECT);
  // 0 is sent both for a missing object and for one without a value; the result tells them apart.
  response->set_value_descriptor_id(descriptor.value_or(0));
  return {};
}

Notifications ObjectServiceEngine::GetValue(const UldaProtocolMessage::GetValueRequest& request,
                                            UldaProtocolMessage::GetValueResponse* response) const {
  const ObjectId id = tree_.Find(request.object_path());
  const auto value = tree_.GetValue(id);
  if (value) {
    response->set_result(RESULT_OK);
    *response->mutable_value() = *value;
  } else {
    // An empty value has two causes. A nonzero id means that the object exists but has no value to
    // give, which is a wrong parameter; id 0 means that the path named nothing.
    response->set_result(id ? RESULT_WRONG_PARAMETER : RESULT_NO_OBJECT);
  }
  return {};
}

// The tree hands back the replaced value in the same call that sets the new one, so the undo step
// gets exactly what this change overwrote. Reading it in a separate call beforehand could miss a
// change made in between.
Notifications ObjectServiceEngine::SetValue(const UldaProtocolMessage::SetValueRequest& request,
                                            UldaProtocolMessage::SetValueResponse* response) {
  Notifications out;
  const ObjectId id = tree_.Find(request.object_path());
  Value before;
  const QueryResult result = tree_.SetValue(id, request.value(), &out, &before);
  response->set_result(result);
  // Changes of another type take effect and are published just the same, but leave no undo step.
  if (result == RESULT_OK && request.change_type() == OBJECT_CHANGED_BY_USER_ACTION) RecordValueChange(id, before, out);
  return out;
}

// The undo step holds the values before and after, not the number of steps. If three steps take a
// value from 64 to 67, undo restores 64 and redo sets 67 rather than stepping again.
Notifications ObjectServiceEngine::SetValueByRelativeSteps(
    const UldaProtocolMessage::SetValueByRelativeStepsRequest& request,
    UldaProtocolMessage::SetValueByRelativeStepsResponse* response) {
  Notifications out;
  const ObjectId id = tree_.Find(request.object_path());
  Value before;
  const QueryResult result = tree_.SetValueByRelativeSteps(id, request.step(), request.coarse_change(), &out, &before);
  response->set_result(result);
  if (result == RESULT_OK && request.change_type() == OBJECT_CHANGED_BY_USER_ACTION) RecordValueChange(id, before, out);
  return out;
}

// Only asks the tree whether it would take the value; nothing is set, so there is nothing to
// publish or undo.
Notifications ObjectServiceEngine::SuggestValue(const UldaProtocolMessage::SuggestValueRequest& request,
                                                UldaProtocolMessage::SuggestValueResponse* response) const {
  response->set_result(tree_.CheckValue(tree_.Find(request.object_path()), request.value()));
  return {};
}

Notifications ObjectServiceEngine::SetObjectInfo(const UldaProtocolMessage::SetObjectInfoRequest& request,
                                                 UldaProtocolMessage::SetObjectInfoResponse* response) {
  Notifications out;
  response->set_result(tree_.SetObjectInfo(tree_.Find(request.object_path()), request.object_info(), &out));
  return out;
}

Notifications ObjectServiceEngine::DebugString(const UldaProtocolMessage::DebugStringRequest& request,
                                               UldaProtocolMessage::DebugStringResponse* response) const {
  // A local digest, as the response has room only for its text; it is rendered only if the object
  // was found and filled in.
  UldaProtocolMessage::GetDigestResponse digest;
  const QueryResult result = tree_.FillDigest(tree_.Find(request.object_path()), &digest);
  response->set_result(result);
  if (result == RESULT_OK) response->set_debug_string(digest.DebugString());
  return {};
}

Notifications ObjectServiceEngine::CollectModulationTargets(
    const UldaProtocolMessage::CollectModulationTargetsRequest& request,
    UldaProtocolMessage::CollectModulationTargetsResponse* response) const {
  // The tree adds the digests straight to the response's own list, which saves a copy.
  response->set_result(tree_.CollectModulationTargets(tree_.Find(request.object_path()), response->mutable_digest()));
  return {};
}

Notifications ObjectServiceEngine::GetPatchWaveSequenceLaneStatus(
    const UldaProtocolMessage::GetPatchWaveSequenceLaneStatusRequest& request,
    UldaProtocolMessage::GetPatchWaveSequenceLaneStatusResponse* response) const {
  // Collected in a local so that a failed query leaves no half-filled status in the response.
  UldaProtocolMessage::GetPatchWaveSequenceLaneStatusResponse status;
  const QueryResult result =
      tree_.WaveSequenceLaneStatus(tree_.Find(request.patch_path()), request.find_newest(), &status);
  if (result == RESULT_OK) *response = std::move(status);
  // Must come after the assignment above, which replaces the whole response and would overwrite a
  // result set earlier.
  response->set_result(result);
  return {};
}

// Call this after the change has succeeded: the new value is read back from the tree, so only the
// old one is passed in. Reading it back also records what the tree really holds, should that
// differ from what was requested.
void ObjectServiceEngine::RecordValueChange(ObjectId id, const Value& before, Notifications& out) {
  // A user's change of an undoable parameter is recorded with the object's
  // undo manager.
  const UndoManagerId manager = tree_.UndoManagerOf(id).value_or(0);
  const auto definition = descriptors_.Find(tree_.DescriptorOf(id).value_or(0));
  const auto after = tree_.GetValue(id);
  // Nothing is recorded for an object without an undo manager, with a descriptor that is unknown
  // or does not allow undo, or without a value. The change itself stands in all these cases.
  if (manager == 0 || !definition || !definition->record.allow_undo() || !after) return;
  // The steps capture the tree's address and the object's id, not this engine or the request,
  // because they run long after this call has returned. The tree must therefore still exist
  // whenever a step is run.
  ObjectTree* tree = &tree_;
  UndoEngine::Step step;
  // Like any other operation, a step returns its notifications instead of publishing them, so
  // whoever runs the undo has to pass them on.
  step.undo = [tree, id, before] {
    Notifications n;
    tree->RestoreValue(id, before, &n);
    return n;
  };
  // The step keeps both values alive, so its size counts both.
  step.bytes = before.ByteSizeLong() + after->ByteSizeLong();
  step.redo = [tree, id, value = *after] {
    Notifications n;
    tree->RestoreValue(id, value, &n);
    return n;
  };
  // Appended last: subscribers hear of the new value before they hear of the changed undo status.
  Append(out, undo_.Record(manager, "Change " + tree_.DescribeForUndo(id), std::move(step)));
}

// The counterpart of RecordValueChange for whole objects. The caller must have taken before ahead
// of the change; the state after it is serialised here, so this has to run before anything else
// alters the object.
void ObjectServiceEngine::RecordBufferChange(ObjectId id, const std::string& description, std::string before,
                                             Notifications& out) {
  const UndoManagerId manager = tree_.UndoManagerOf(id).value_or(0);
  std::string after;
  // The manager is tested first, so an object without one is not serialised for nothing. If the
  // object cannot be serialised, no step is recorded.
  if (manager == 0 || tree_.WriteToBuffer(id, &after) != RESULT_OK) return;
  ObjectTree* tree = &tree_;
  UndoEngine::Step step;
  // Must be computed before the two captures below move the buffers away, after which their sizes
  // mean nothing. Buffers of 1000 and 1200 bytes count as 2200.
  step.bytes = before.size() + after.size();
  // The buffers are moved into the steps, as they may be large and are not needed here again.
  step.undo = [tree, id, before = std::move(before)] {
    Notifications n;
    tree->ReadFromBuffer(id, before, &n);
    return n;
  };
  step.redo = [tree, id, after = std::move(after)] {
    Notifications n;
    tree->ReadFromBuffer(id, after, &n);
    return n;
  };
  Append(out, undo_.Record(manager, description, std::move(step)));
}

Notifications ObjectServiceEngine::WriteToFile(const UldaProtocolMessage::WriteToFileRequest& request,
                                               UldaProtocolMessage::WriteToFileResponse* response) {
  if (!files_) {
    response->set_result(RESULT_NOT_IMPLEMENTED);
    return {};
  }
  std::string buffer;
  // Serialised before the path is looked at: if the object is missing or cannot be stored, the
  // client gets that error and no file is touched.
  const QueryResult result = tree_.WriteToBuffer(tree_.Find(request.object_path()), &buffer);
  if (result != RESULT_OK) {
    response->set_result(result);
    return {};
  }
  const auto file = files_->ResolvePeerPath(request.file_path(), true);
  // The files root is a folder, so a path that resolves to it cannot name a file to write, even
  // though it resolves.
  if (!file || *file == files_->files_root()) {
    response->set_result(RESULT_WRONG_PARAMETER);
    return {};
  }
  const bool written = Oskavel::ReplaceFileWithBytes(file->string(), buffer, false, Oskavel::LinkAtTarget::kReplace);
  response->set_result(written ? RESULT_OK : RESULT_FILE_IO_ERROR);
  return {};
}

Notifications ObjectServiceEngine::ReadFromFile(const UldaProtocolMessage::ReadFromFileRequest& request,
                                                UldaProtocolMessage::ReadFromFileResponse* response) {
  Notifications out;
  if (!files_) {
    response->set_result(RESULT_NOT_IMPLEMENTED);
    return out;
  }
  // The object is checked before the disk is read, so a wrong object path is reported as such even
  // when the file is missing too.
  const ObjectId id = tree_.Find(request.object_path());
  if (!id) {
    response->set_result(RESULT_NO_OBJECT);
    return out;
  }
  const auto file = files_->ResolvePeerPath(request.file_path(), false);
  if (!file || *file == files_->files_root()) {
    response->set_result(RESULT_WRONG_PARAMETER);
    return out;
  }
  // A stored object is never larger than a buffer may be; a larger file is
  // not one.
  const auto bytes = ReadWholeFile(*file, ObjectTree::kMaxBufferBytes);
  // A file that cannot be read and one over the size limit both end here, and the object keeps its
  // state.
  if (!bytes) {
    response->set_result(RESULT_FILE_IO_ERROR);
    return out;
  }
  // The tree decides whether the bytes fit this object, just as for a buffer sent by a client.
  response->set_result(tree_.ReadFromBuffer(id, *bytes, &out));
  return out;
}

Notifications ObjectServiceEngine::WriteToBuffer(const UldaProtocolMessage::WriteToBufferRequest& request,
                                                 UldaProtocolMessage::WriteToBufferResponse* response) const {
  std::string buffer;
  const QueryResult result = tree_.WriteToBuffer(tree_.Find(request.object_path()), &buffer);
  response->set_result(result);
  // Moved rather than copied, since a buffer may be large. After a failure the field stays unset.
  if (result == RESULT_OK) response->set_buffer(std::move(buffer));
  return {};
}

Notifications ObjectServiceEngine::ReadFromBuffer(const UldaProtocolMessage::ReadFromBufferRequest& request,
                                                  UldaProtocolMessage::ReadFromBufferResponse* response) {
  Notifications out;
  const ObjectId id = tree_.Find(request.object_path());
  std::string before;
  // Has to happen before the load, which overwrites the state that undo must bring back. It is
  // skipped when no undo is wanted, to save serialising the object. The result is not looked at:
  // for a missing object the load below fails as well, and before is then dropped.
  if (request.should_be_undoable()) tree_.WriteToBuffer(id, &before);
  const QueryResult result = tree_.ReadFromBuffer(id, request.buffer(), &out);
  response->set_result(result);
  // A failed load records nothing, so the undo history holds only loads that took place.
  if (result == RESULT_OK && request.should_be_undoable()) {
    RecordBufferChange(id, "Load " + tree_.DescribeForUndo(id), std::move(before), out);
  }
  return out;
}

Notifications ObjectServiceEngine::HasDefaultSettings(const UldaProtocolMessage::HasDefaultSettingsRequest& request,
                                                      UldaProtocolMessage::HasDefaultSettingsResponse* response) const {
  const ObjectId id = tree_.Find(request.object_path());
  response->set_result(id ? RESULT_OK : RESULT_NO_OBJECT);
  response->set_has_default_settings(tree_.HasDefaultSettings(id));
  return {};
}

// Stores the object's present settings for a later RecallDefaultSettings; the object itself does
// not change, so there are no notifications.
Notifications ObjectServiceEngine::WriteAsDefaults(const UldaProtocolMessage::WriteAsDefaultsRequest& request,
                                                   UldaProtocolMessage::WriteAsDefaultsResponse* response) {
  response->set_result(tree_.WriteAsDefaults(tree_.Find(request.object_path())));
  return {};
}

Notifications ObjectServiceEngine::RecallDefaultSettings(
    const UldaProtocolMessage::RecallDefaultSettingsRequest& request,
    UldaProtocolMessage::RecallDefaultSettingsResponse* response) {
  Notifications out;
  const ObjectId id = tree_.Find(request.object_path());
  std::string before;
  // Taken before the recall for the same reason as in ReadFromBuffer, though it is not yet known
  // whether there are any defaults.
  if (request.should_be_undoable()) tree_.WriteToBuffer(id, &before);
  bool had = false;
  const QueryResult result = tree_.RecallDefaultSettings(id, &had, &out);
  response->set_result(result);
  // RESULT_OK with this flag false means that the object exists but has no stored defaults. After
  // an error it is false whatever the tree left in had.
  response->set_had_default_settings(result == RESULT_OK && had);
  // A recall that found no defaults gets no undo step; otherwise the user would have an entry that
  // undoes nothing.
  if (result == RESULT_OK && had && request.should_be_undoable()) {
    RecordBufferChange(id, "Recall Defaults", std::move(before), out);
  }
  return out;
}

}  // namespace emulator
