#pragma once
// The instrument's object service: every rpc takes its request, fills its
// response and hands back the notifications it caused, in the order in which
// they are to be published (publish them, then reply). An object named by an
// id or a path that does not exist gives RESULT_NO_OBJECT; a bad index,
// count or value gives RESULT_WRONG_PARAMETER.
//
// Not served here (the service's default answer stands): WriteToDatabase,
// CopyFromDatabase, GetProgramFromPool, GetPerformanceFromPool.
#include "API/Message/ObjectMessages.pb.h"
#include "emulator/Base/DataFolder.h"
#include "emulator/Base/NotificationBuilders.h"
#include "emulator/ObjectTree/ObjectTree.h"
#include "emulator/Undo/UndoEngine.h"

namespace emulator {

class ObjectServiceEngine {
 public:
  // files may be null; WriteToFile and ReadFromFile then answer
  // RESULT_NOT_IMPLEMENTED.
  ObjectServiceEngine(ObjectTree& tree, const ParameterDescriptorEngine& descriptors, UndoEngine& undo,
                      const DataFolder* files);

  Notifications GetID(const UldaProtocolMessage::GetIDRequest& request,
                      UldaProtocolMessage::GetIDResponse* response) const;
  Notifications GetName(const UldaProtocolMessage::GetNameRequest& request,
                        UldaProtocolMessage::GetNameResponse* response) const;
  Notifications IsEnabled(const UldaProtocolMessage::IsEnabledRequest& request,
                          UldaProtocolMessage::IsEnabledResponse* response) const;
  Notifications GetFullPath(const UldaProtocolMessage::GetFullPathRequest& request,
                            UldaProtocolMessage::GetFullPathResponse* response) const;
  Notifications GetDigest(const UldaProtocolMessage::GetDigestRequest& request,
                          UldaProtocolMessage::GetDigestResponse* response) const;
  // One digest per entry, in order; an entry that names nothing gets a
  // digest with RESULT_NO_OBJECT and object id 0.
  Notifications GetMultipleDigests(const UldaProtocolMessage::GetMultipleDigestsRequest& request,
                                   UldaProtocolMessage::GetMultipleDigestsResponse* response) const;
  Notifications GetNumChildren(const UldaProtocolMessage::GetNumChildrenRequest& request,
                               UldaProtocolMessage::GetNumChildrenResponse* response) const;
  Notifications GetChildObject(const UldaProtocolMessage::GetChildRequest& request,
                               UldaProtocolMessage::GetChildResponse* response) const;
  Notifications HasDynamicChildren(const UldaProtocolMessage::HasDynamicChildrenRequest& request,
                                   UldaProtocolMessage::HasDynamicChildrenResponse* response) const;
  // Deleted objects first (each subtree from its leaves up), then the
  // parent's child-list notification, then the renames of the children
  // that moved.
  Notifications DeleteChildObject(const UldaProtocolMessage::DeleteChildRequest& request,
                                  UldaProtocolMessage::DeleteChildResponse* response);
  Notifications RearrangeChildObject(const UldaProtocolMessage::RearrangeChildRequest& request,
                                     UldaProtocolMessage::RearrangeChildResponse* response);
  Notifications CreateChildObject(const UldaProtocolMessage::CreateChildRequest& request,
                                  UldaProtocolMessage::CreateChildResponse* response);
  Notifications CanCreateChildObject(const UldaProtocolMessage::CanCreateChildRequest& request,
                                     UldaProtocolMessage::CanCreateChildResponse* response) const;
  Notifications CanCreateType(const UldaProtocolMessage::CanCreateTypeRequest& request,
                              UldaProtocolMessage::CanCreateTypeResponse* response) const;
  Notifications HasValue(const UldaProtocolMessage::HasValueRequest& request,
                         UldaProtocolMessage::HasValueResponse* response) const;
  Notifications GetParameterDescriptor(const UldaProtocolMessage::GetParameterDescriptorRequest& request,
                                       UldaProtocolMessage::GetParameterDescriptorResponse* response) const;
  Notifications GetValue(const UldaProtocolMessage::GetValueRequest& request,
                         UldaProtocolMessage::GetValueResponse* response) const;
  // Publishes the value notification even when the value stays the same,
  // then the changes that follow from it, then the undo status when a
  // user's change was recorded.
  Notifications SetValue(const UldaProtocolMessage::SetValueRequest& request,
                         UldaProtocolMessage::SetValueResponse* response);
  // As SetValue, with the value moved by steps of its descriptor.
  Notifications SetValueByRelativeSteps(const UldaProtocolMessage::SetValueByRelativeStepsRequest& request,
                                        UldaProtocolMessage::SetValueByRelativeStepsResponse* response);
  // Whether the value would be taken; nothing changes and nothing is published.
  Notifications SuggestValue(const UldaProtocolMessage::SuggestValueRequest& request,
                             UldaProtocolMessage::SuggestValueResponse* response) const;
  // Replaces a storable object's metadata; publishes object_info_changed.
  Notifications SetObjectInfo(const UldaProtocolMessage::SetObjectInfoRequest& request,
                              UldaProtocolMessage::SetObjectInfoResponse* response);
  // The digest as text.
  Notifications DebugString(const UldaProtocolMessage::DebugStringRequest& request,
                            UldaProtocolMessage::DebugStringResponse* response) const;
  // The digests of the objects below (and including) the object whose values
  // can be modulated.
  Notifications CollectModulationTargets(const UldaProtocolMessage::CollectModulationTargetsRequest& request,
                                         UldaProtocolMessage::CollectModulationTargetsResponse* response) const;
  // Six value lanes, the master lane and the timing lane of a patch.
  Notifications GetPatchWaveSequenceLaneStatus(
      const UldaProtocolMessage::GetPatchWaveSequenceLaneStatusRequest& request,
      UldaProtocolMessage::GetPatchWaveSequenceLaneStatusResponse* response) const;
  // The object's buffer as a file below the data folder's Files/.
  Notifications WriteToFile(const UldaProtocolMessage::WriteToFileRequest& request,
                            UldaProtocolMessage::WriteToFileResponse* response);
  Notifications ReadFromFile(const UldaProtocolMessage::ReadFromFileRequest& request,
                             UldaProtocolMessage::ReadFromFileResponse* response);
  Notifications WriteToBuffer(const UldaProtocolMessage::WriteToBufferRequest& request,
                              UldaProtocolMessage::WriteToBufferResponse* response) const;
  Notifications ReadFromBuffer(const UldaProtocolMessage::ReadFromBufferRequest& request,
                               UldaProtocolMessage::ReadFromBufferResponse* response);
  Notifications HasDefaultSettings(const UldaProtocolMessage::HasDefaultSettingsRequest& request,
                                   UldaProtocolMessage::HasDefaultSettingsResponse* response) const;
  Notifications WriteAsDefaults(const UldaProtocolMessage::WriteAsDefaultsRequest& request,
                                UldaProtocolMessage::WriteAsDefaultsResponse* response);
  Notifications RecallDefaultSettings(const UldaProtocolMessage::RecallDefaultSettingsRequest& request,
                                      UldaProtocolMessage::RecallDefaultSettingsResponse* response);

  static constexpr int kMaxDigestsPerRequest = 1024;

 private:
  // Records a user's change of an undoable value from before to what the
  // object holds now with the object's undo manager, when it has one.
  void RecordValueChange(ObjectId id, const Value& before, Notifications& out);
  // Records the change of a whole object's settings from before to after
  // with the object's undo manager, when it has one.
  void RecordBufferChange(ObjectId id, const std::string& description, std::string before, Notifications& out);

  ObjectTree& tree_;
  const ParameterDescriptorEngine& descriptors_;
  UndoEngine& undo_;
  const DataFolder* files_;
};

}  // namespace emulator
