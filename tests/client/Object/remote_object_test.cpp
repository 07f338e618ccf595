// Remote objects against the emulator: digests applied, lazy children,
// value edits with the pending-value rule, the notifications of every case,
// child lists kept in step (out-of-range notifications included), buffers
// and streams, flags, lane status, and requests of invalid objects.
#include <gtest/gtest.h>

#include <functional>

#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/ParameterDescriptorMessages.pb.h"
#include "Oskavel/Object/RemoteObject.h"
#include "Oskavel/Parameter/RemoteParameterDescriptor.h"
#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Undo/RemoteUndoManager.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "support/remote_object_fixture.h"

namespace clienttest {
namespace {

using Oskavel::Object;
using Oskavel::ObjectRef;
using Oskavel::RemoteObject;
using Oskavel::VariantValue;

const std::string kTranspose = "|System Preferences|Audio|Transpose";
const std::string kTracks = "|Current Performance|Tracks";

pm::ServerPublishMessage Notification(std::int64_t id) {
  pm::ServerPublishMessage message;
  message.set_object_id(id);
  return message;
}

class RemoteObjectsTest : public RemoteObjectTest {};

TEST_F(RemoteObjectsTest, ADigestFillsTheObjectAndChildrenAreMadeOnFirstUse) {
  const ObjectRef prefs = Get("|System Preferences");
  ASSERT_TRUE(prefs);
  EXPECT_TRUE(prefs->IsValid());
  EXPECT_STREQ(prefs->GetName(), "System Preferences");
  EXPECT_EQ(prefs->GetFullPath(), "|System Preferences");
  EXPECT_TRUE(prefs->IsStorable());
  EXPECT_STREQ(prefs->GetStorageTypeName(), "SystemPreferences");
  EXPECT_EQ(prefs->GetStorageVersion(), 1);
  EXPECT_FALSE(prefs->GetUuid().isNull());  // from the digest's metadata
  EXPECT_EQ(prefs->GetObjectInfo()->name(), "System Preferences");
  ASSERT_NE(prefs->GetDatabaseTypes(), nullptr);
  EXPECT_EQ(prefs->GetDatabaseTypes()[0], 0);
  EXPECT_FALSE(prefs->HasValue());
  EXPECT_EQ(prefs->GetParameterDescriptor()->GetName(), "Dummy");
  // The undo manager the instrument names, shared with everybody who asks for it.
  const auto undo = Oskavel::RemoteUndoManager::Get(
      client_.get(), emulator_->instrument().tree().UndoManagerOf(IdOf("|System Preferences")).value());
  EXPECT_EQ(prefs->GetUndoManager(), undo.get());
  EXPECT_EQ(Get("|System Preferences|Audio")->GetUndoManager(), undo.get());  // the same manager covers it

  // Children are known by id; an object is made for one on first access.
  const ObjectRef audio = Get("|System Preferences|Audio");
  ClearLog();
  ASSERT_EQ(audio->GetNumChildren(), 3);
  EXPECT_EQ(audio->GetChildPointer(1), nullptr);
  EXPECT_TRUE(emulator_->hooks().Requests("ObjectService", "GetDigest").empty());
  Object* level = audio->GetChild(1);
  ASSERT_NE(level, nullptr);
  EXPECT_STREQ(level->GetName(), "Transpose");
  EXPECT_EQ(level->GetParent(), audio.get());
  EXPECT_EQ(audio->GetChild(1), level);
  EXPECT_EQ(audio->GetChildPointer(1), level);
  EXPECT_EQ(emulator_->hooks().Requests("ObjectService", "GetDigest").size(), 1u);
  for (std::int32_t outside : {-1, 3}) EXPECT_EQ(audio->GetChild(outside), nullptr) << outside;
  EXPECT_EQ(audio->GetChildByName("Output Level"), audio->GetChild(2));
  // The directory hands out the same object for the child's path.
  EXPECT_EQ(client_->GetObjectByPath(kTranspose).get(), level);

  // A value with its descriptor; the text of the cached value is kept.
  ASSERT_TRUE(level->HasValue());
  EXPECT_EQ(level->GetValue(), VariantValue::MakeInt(0));
  EXPECT_EQ(level->GetParameterDescriptor()->GetName(), "Transpose");
  EXPECT_EQ(level->GetMinValue(), VariantValue::MakeInt(-12));
  EXPECT_EQ(level->GetUnitText(), "st");
  ClearLog();
  EXPECT_EQ(level->GetValueText(true), "0 st");
  EXPECT_EQ(level->ConvertValueToText(VariantValue::MakeInt(0)), "0");
  EXPECT_EQ(emulator_->hooks().Requests("ParameterDescriptorService", "ConvertValueToText").size(), 1u);
  EXPECT_EQ(level->ConvertValueToText(VariantValue::MakeInt(-5)), "-5");  // not the cached value: asked
  EXPECT_EQ(emulator_->hooks().Requests("ParameterDescriptorService", "ConvertValueToText").size(), 2u);
}

TEST_F(RemoteObjectsTest, DisplayPathsNumberFromOneAndSkipGroupingComponents) {
  auto object_at = [&](std::int64_t id, const std::string& path) {
    pm::GetDigestResponse digest;
    digest.set_object_id(id);
    digest.set_full_path(path);
    return ObjectRef(new RemoteObject(client_.get(), digest));
  };
  const struct {
    std::string path, ancestor, shown;
  } cases[] = {
      {"|A|B|0|Filter Matrix|C|3", "|A", "B: 1: C: 4"},
      {"|A||Object|9", "|A", "1: 10"},
      {"|A|99999999999999999999", "|A", "100000000000000000000"},
      {"|A|B", "|A|B", ""},
      {"|A", "|A|B", ""},
  };
  std::int64_t id = 900000;
  for (const auto& c : cases) {
    const ObjectRef object = object_at(++id, c.path);
    const ObjectRef ancestor = object_at(++id, c.ancestor);
    EXPECT_EQ(object->GetDisplayPathRelativeTo(ancestor.get()), c.shown) << c.path << " from " << c.ancestor;
  }
}

TEST_F(RemoteObjectsTest, AValueIsSentOnceUntilTheInstrumentAnswersWithItsOwn) {
  const ObjectRef transpose = Get(kTranspose);
  ObjectRecorder recorder;
  transpose->AddListener(&recorder);
  // The instrument takes the requests but changes nothing: the notifications
  // come from the test.
  Answer("ObjectService", "SetValue", pm::SetValueResponse());
  auto sent = [&] {
    std::vector<std::int32_t> values;
    for (const auto& r : Sent<pm::SetValueRequest>("ObjectService", "SetValue")) values.push_back(r.value().int_value());
    return values;
  };
  transpose->SetValue(VariantValue::MakeInt(0), 2);  // the cached value
  transpose->SetValue(VariantValue::MakeInt(3), 2);
  transpose->SetValue(VariantValue::MakeInt(3), 2);  // pending already
  transpose->SetValue(VariantValue::MakeInt(4), 0);
  EXPECT_EQ(sent(), (std::vector<std::int32_t>{3, 4}));
  const auto requests = Sent<pm::SetValueRequest>("ObjectService", "SetValue");
  EXPECT_EQ(requests[0].change_type(), pm::OBJECT_CHANGED_INTERNALLY);
  EXPECT_EQ(requests[1].change_type(), pm::OBJECT_CHANGED_BY_USER_ACTION);
  EXPECT_EQ(requests[0].object_path().id(), transpose->GetID());
  EXPECT_EQ(transpose->GetValue(), VariantValue::MakeInt(0));  // the cache waits for the instrument

  // The instrument's value, with its text: no text is asked for.
  auto changed = Notification(transpose->GetID());
  changed.mutable_object_value_changed()->mutable_value()->set_int_value(3);
  changed.mutable_object_value_changed()->set_value_as_text("+3");
  Publish(changed);
  Sync();
  EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"value about to change", "value changed 3"}));
  EXPECT_EQ(transpose->GetValue(), VariantValue::MakeInt(3));
  ClearLog();
  EXPECT_EQ(transpose->GetValueText(false), "+3");
  EXPECT_TRUE(emulator_->hooks().Requests("ParameterDescriptorService", "ConvertValueToText").empty());

  // The notification ended the pending state: the notified value is not
  // sent, the value pending before it is.
  transpose->SetValue(VariantValue::MakeInt(3), 2);
  transpose->SetValue(VariantValue::MakeInt(4), 2);
  EXPECT_EQ(sent(), (std::vector<std::int32_t>{4}));

  // A descriptor change makes the text afresh.
  Publish([&] {
    auto m = Notification(static_cast<RemoteObject&>(*transpose).GetRemoteParameterDescriptor()->GetDescriptorId());
    m.mutable_parameter_descriptor_changed();
    return m;
  }());
  Sync();
  EXPECT_EQ(transpose->GetValueText(false), "3");
  transpose->RemoveListener(&recorder);
}

TEST_F(RemoteObjectsTest, NotificationsUpdateTheCacheAndTellTheListeners) {
  const ObjectRef prefs = Get("|System Preferences");
  const ObjectRef transpose = Get(kTranspose);
  ObjectRecorder recorder;
  prefs->AddListener(&recorder);
  const std::int64_t id = prefs->GetID();
  const char* old_name = prefs->GetName();

  auto renamed = Notification(id);
  renamed.mutable_object_renamed()->set_name("System Preferences");  // the same name
  Publish(renamed);
  renamed.mutable_object_renamed()->set_name("Preferences");
  Publish(renamed);
  auto enablement = Notification(id);
  enablement.mutable_object_enablement_changed()->set_enabled(false);
  Publish(enablement);
  auto info = Notification(id);
  info.mutable_object_info_changed()->mutable_info()->set_name("Studio");
  Publish(info);
  std::string uuid;
  Oskavel::UuidToBytes(Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), &uuid);
  auto database = Notification(id);
  database.mutable_object_database_id_changed()->set_uuid(uuid);
  database.mutable_object_database_id_changed()->set_row_id(77);
  database.mutable_object_database_id_changed()->set_copied_from_uuid(uuid.substr(0, 15));  // no UUID
  database.mutable_object_database_id_changed()->set_copied_from_row_id(5);
  Publish(database);
  Sync();
  EXPECT_EQ(recorder.Take(),
            (std::vector<std::string>{"renamed Preferences", "enablement", "info", "database id"}));
  EXPECT_STREQ(prefs->GetName(), "Preferences");
  EXPECT_STREQ(old_name, "System Preferences");  // a text handed out stays as it was
  EXPECT_EQ(prefs->GetFullPath(), "|Preferences");
  EXPECT_EQ(prefs->GetObjectInfo()->name(), "Studio");
  EXPECT_EQ(prefs->GetUuid(), Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
  EXPECT_EQ(prefs->GetDatabaseRowId(), 77);
  EXPECT_TRUE(prefs->GetCopiedFromDatabaseUuid().isNull());
  EXPECT_EQ(prefs->GetCopiedFromDatabaseRowId(), 5);

  // Another descriptor for the value: the listeners hear it, the cached
  // value stays, the text is made afresh through the new descriptor.
  ObjectRecorder value_recorder;
  transpose->AddListener(&value_recorder);
  const std::int64_t level_descriptor =
      *emulator_->instrument().tree().DescriptorOf(IdOf("|System Preferences|Audio|Output Level"));
  auto reassigned = Notification(transpose->GetID());
  reassigned.mutable_object_value_descriptor_reassigned()->set_value_descriptor_id(level_descriptor);
  Publish(reassigned);
  Sync();
  EXPECT_EQ(value_recorder.Take(), (std::vector<std::string>{"descriptor reassigned"}));
  EXPECT_EQ(transpose->GetParameterDescriptor()->GetName(), "Output Level");
  EXPECT_EQ(transpose->GetValue(), VariantValue::MakeInt(0));

  // Deleted: invalid, without listeners, out of the directory; edits of an
  // invalid object send nothing.
  auto deleted = Notification(transpose->GetID());
  deleted.mutable_object_deleted();
  Publish(deleted);
  Sync();
  EXPECT_EQ(value_recorder.Take(), (std::vector<std::string>{"deleted"}));
  EXPECT_FALSE(transpose->IsValid());
  ClearLog();
  transpose->SetValue(VariantValue::MakeInt(9), 2);
  transpose->SetValueByRelativeSteps(1, false, 2);
  std::string buffer;
  EXPECT_FALSE(transpose->WriteToBuffer(&buffer));
  EXPECT_FALSE(transpose->HasDefaultSettings());
  EXPECT_EQ(transpose->DebugString(), "");
  EXPECT_FALSE(transpose->CanCreateType("Track"));
  EXPECT_TRUE(emulator_->hooks().Requests().empty()) << "an invalid object sent a request";
  const ObjectRef again = client_->GetObjectByPath(kTranspose);
  ASSERT_TRUE(again);
  EXPECT_NE(again.get(), transpose.get());
  prefs->RemoveListener(&recorder);
}

TEST_F(RemoteObjectsTest, ChildEditsReachTheListenersAsTheyWereApplied) {
  const ObjectRef tracks = Get(kTracks);
  ObjectRecorder recorder;
  tracks->AddListener(&recorder);
  ASSERT_EQ(tracks->GetNumChildren(), 4);
  EXPECT_TRUE(tracks->HasDynamicChildren());
  EXPECT_TRUE(tracks->CanCreateChild());
  EXPECT_TRUE(tracks->CanCreateType("Track"));
  EXPECT_FALSE(tracks->CanCreateType("Program"));
  EXPECT_FALSE(Get("|System Preferences|Audio")->HasDynamicChildren());

  auto ids = [&] {
    std::vector<std::int64_t> list;
    for (std::int32_t i = 0; i < tracks->GetNumChildren(); ++i) {
      Object* child = tracks->GetChild(i);
      list.push_back(child ? child->GetID() : 0);
    }
    return list;
  };
  auto instrument_ids = [&] { return emulator_->instrument().tree().Children(IdOf(kTracks)).value(); };

  // Created: told once, where the children went, whichever of the answer
  // and the notification came first.
  EXPECT_EQ(tracks->CreateChild(1, 2, 2), 2);
  EXPECT_EQ(Sent<pm::CreateChildRequest>("ObjectService", "CreateChildObject").back().change_type(),
            pm::OBJECT_CHANGED_INTERNALLY);
  Sync();
  EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"added 1+2"}));
  EXPECT_EQ(ids(), instrument_ids());

  // Deleted and rearranged through the instrument's notifications.
  EXPECT_TRUE(tracks->DeleteChild(0, 1, 1));
  Sync();
  EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"removed 0+1"}));
  Object* first = tracks->GetChild(0);
  tracks->RearrangeChildren({1, 0, 2, 3, 4}, 1);
  Sync();
  EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"rearranged 1 0 2 3 4"}));
  EXPECT_EQ(tracks->GetChildPointer(1), first);
  EXPECT_EQ(ids(), instrument_ids());

  // Added beyond the end with an id the list holds: the new id is appended
  // and the listeners hear one child at the end.
  const auto before = ids();
  auto added = Notification(tracks->GetID());
  added.mutable_object_child_added()->set_start_index(40);
  added.mutable_object_child_added()->add_child_object_id(before[2]);
  added.mutable_object_child_added()->add_child_object_id(IdOf("|vornalith"));
  Publish(added);
  // Removed past the end: up to the end, and told so.
  auto removed = Notification(tracks->GetID());
  removed.mutable_object_child_deleted()->set_start_index(5);
  removed.mutable_object_child_deleted()->set_num_objects(10);
  Publish(removed);
  // Removed from the end of the list: nothing happens, nobody is told.
  removed.mutable_object_child_deleted()->set_start_index(5);
  Publish(removed);
  Sync();
  EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"added 5+1", "removed 5+1"}));
  EXPECT_EQ(ids(), before);

  // Indexes outside the list: ignored, and the list is fetched again.
  const struct {
    const char* what;
    std::function<void(pm::ServerPublishMessage&)> fill;
  } outside[] = {
      {"changed", [&](pm::ServerPublishMessage& m) {
         m.mutable_object_child_changed()->set_child_index(99);
         m.mutable_object_child_changed()->set_new_child_object_id(IdOf("|vornalith"));
       }},
      {"rearranged short", [](pm::ServerPublishMessage& m) { m.mutable_object_child_rearranged()->add_index(0); }},
      {"rearranged outside", [](pm::ServerPublishMessage& m) {
         for (int i : {0, 1, 2, 3, 7}) m.mutable_object_child_rearranged()->add_index(i);
       }},
      {"rearranged twice", [](pm::ServerPublishMessage& m) {
         for (int i : {0, 1, 1, 3, 4}) m.mutable_object_child_rearranged()->add_index(i);
       }},
  };
  for (const auto& o : outside) {
    SCOPED_TRACE(o.what);
    auto m = Notification(tracks->GetID());
    o.fill(m);
    Publish(m);
    Sync();
    EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"removed 0+5", "added 0+5"}));
    EXPECT_EQ(ids(), instrument_ids());
  }
  tracks->RemoveListener(&recorder);
}

TEST_F(RemoteObjectsTest, AChangedChildIsReplacedOrRefreshed) {
  const ObjectRef tracks = Get(kTracks);
  ObjectRecorder recorder;
  tracks->AddListener(&recorder);
  Object* old_track = tracks->GetChild(2);
  ASSERT_NE(old_track, nullptr);
  const ObjectRef kept(old_track);
  const std::int64_t old_id = old_track->GetID();

  // The instrument puts a new track in its place: the listeners receive the
  // old child, which is invalid by then.
  ASSERT_EQ(emulator_->InitTrackOnPanel(2), pm::RESULT_OK);
  Sync();
  EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"child changed 2 0"}));
  EXPECT_EQ(recorder.last_child(), old_track);
  EXPECT_FALSE(kept->IsValid());
  EXPECT_FALSE(client_->FindCachedObjectById(old_id));
  EXPECT_EQ(kept->GetParent(), nullptr);
  Object* fresh = tracks->GetChildPointer(2);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->GetID(), IdOf(kTracks + "|2"));
  EXPECT_EQ(fresh->GetParent(), tracks.get());

  // Changed to the id it holds: the child is refreshed and reported itself.
  ObjectRecorder child_recorder;
  fresh->AddListener(&child_recorder);
  ASSERT_EQ(fresh->GetNumChildren(), 4);
  auto same = Notification(tracks->GetID());
  same.mutable_object_child_changed()->set_child_index(2);
  same.mutable_object_child_changed()->set_new_child_object_id(fresh->GetID());
  same.mutable_object_child_changed()->set_old_child_object_id(fresh->GetID());
  Publish(same);
  Sync();
  EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"child changed 2 " + std::to_string(fresh->GetID())}));
  EXPECT_EQ(recorder.last_child(), fresh);
  EXPECT_EQ(child_recorder.Take(), (std::vector<std::string>{"removed 0+4"}));
  EXPECT_EQ(fresh->GetNumChildren(), 4);  // fetched again
  fresh->RemoveListener(&child_recorder);
  tracks->RemoveListener(&recorder);
}

TEST_F(RemoteObjectsTest, BuffersStreamsFlagsAndLaneStatus) {
  const ObjectRef prefs = Get("|System Preferences");
  std::string buffer;
  ASSERT_TRUE(prefs->WriteToBuffer(&buffer));
  EXPECT_FALSE(buffer.empty());
  EXPECT_TRUE(prefs->HasDefaultSettings());
  EXPECT_NE(prefs->DebugString().find("System Preferences"), std::string::npos);

  // Through a stream: a count, then the bytes; and back.
  std::string bytes;
  {
    Oskavel::CodedStreamOutput out;
    out.OpenString(&bytes);
    prefs->WriteToStream(out);
    ASSERT_TRUE(out.Close());
  }
  ASSERT_EQ(bytes.size(), 4 + buffer.size());
  EXPECT_EQ(bytes.substr(4), buffer);
  {
    Oskavel::CodedStreamInput in;
    ASSERT_TRUE(in.OpenBuffer(bytes));
    EXPECT_TRUE(prefs->ReadFromStream(in));
  }
  // A count beyond what the stream holds: refused before anything is read
  // or sent.
  ClearLog();
  std::string damaged = bytes;
  damaged[3] = '\x7f';
  {
    Oskavel::CodedStreamInput in;
    ASSERT_TRUE(in.OpenBuffer(damaged));
    EXPECT_FALSE(prefs->ReadFromStream(in));
  }
  {
    const std::string cut = bytes.substr(0, 10);  // the stream ends early
    Oskavel::CodedStreamInput in;
    ASSERT_TRUE(in.OpenBuffer(cut));
    EXPECT_FALSE(prefs->ReadFromStream(in));
  }
  EXPECT_TRUE(emulator_->hooks().Requests("ObjectService", "ReadFromBuffer").empty());

  // A buffer the instrument does not give writes nothing.
  Fail("ObjectService", "WriteToBuffer");
  std::string nothing;
  {
    Oskavel::CodedStreamOutput out;
    out.OpenString(&nothing);
    prefs->WriteToStream(out);
    out.Close();
  }
  EXPECT_TRUE(nothing.empty());

  // Flags of answers that failed are false, whatever the answer carries.
  pm::HasDynamicChildrenResponse dynamic;
  dynamic.set_result(pm::RESULT_NO_OBJECT);
  dynamic.set_has_dynamic_children(true);
  Answer("ObjectService", "HasDynamicChildren", dynamic);
  pm::CanCreateChildResponse can_create;
  can_create.set_result(pm::RESULT_GENERIC_FAILURE);
  can_create.set_can_create_child(true);
  Answer("ObjectService", "CanCreateChildObject", can_create);
  pm::CanCreateTypeResponse can_type;
  can_type.set_result(pm::RESULT_WRONG_PARAMETER);
  can_type.set_can_create_type(true);
  Answer("ObjectService", "CanCreateType", can_type);
  const ObjectRef tracks = Get(kTracks);
  EXPECT_FALSE(tracks->HasDynamicChildren());
  EXPECT_FALSE(tracks->CanCreateChild());
  EXPECT_FALSE(tracks->CanCreateType("Track"));
  Restore();

  // Lane status: the instrument's six lanes, or zero where it sent none.
  Object* track = tracks->GetChild(0);
  ASSERT_NE(track, nullptr);
  Oskavel::PatchWaveSequenceLaneStatus status;
  status.value_lanes[4].percent_complete = 0.5f;
  ASSERT_TRUE(track->GetPatchWaveSequenceLaneStatus(&status, true));
  EXPECT_EQ(status.value_lanes[0].num_steps, 16);
  EXPECT_EQ(status.value_lanes[5].end_step, 3);
  EXPECT_EQ(status.master_lane.num_steps, 16);
  EXPECT_EQ(status.timing_lane.loop_end_step, 15);
  EXPECT_EQ(status.value_lanes[4].percent_complete, 0.5f);  // only the master lane's is filled
  EXPECT_FALSE(Sent<pm::GetPatchWaveSequenceLaneStatusRequest>("ObjectService", "GetPatchWaveSequenceLaneStatus")
                   .back()
                   .find_newest());
  pm::GetPatchWaveSequenceLaneStatusResponse two_lanes;
  two_lanes.add_value_lane_status()->set_num_steps(3);
  two_lanes.add_value_lane_status()->set_num_steps(5);
  two_lanes.set_master_duration_percent_complete(50.0f);
  Answer("ObjectService", "GetPatchWaveSequenceLaneStatus", two_lanes);
  ASSERT_TRUE(track->GetPatchWaveSequenceLaneStatus(&status, false));
  EXPECT_EQ(status.value_lanes[1].num_steps, 5);
  for (int lane = 2; lane < 6; ++lane) EXPECT_EQ(status.value_lanes[static_cast<std::size_t>(lane)].num_steps, 0);
  EXPECT_EQ(status.master_lane.num_steps, 0);
  EXPECT_EQ(status.master_lane.percent_complete, 50.0f);
  Restore();
  // An object that plays no wave sequence: false, the record untouched.
  status.value_lanes[1].num_steps = 42;
  EXPECT_FALSE(Get("|Current Performance")->GetPatchWaveSequenceLaneStatus(&status, false));
  EXPECT_EQ(status.value_lanes[1].num_steps, 42);
}

TEST_F(RemoteObjectsTest, AnObjectThatLostItsBindingLeavesTheRegistryWhenReleased) {
  ObjectRef select = Get("|vornalith|Set List Select");
  auto& remote = static_cast<RemoteObject&>(*select);
  const std::int64_t id = remote.GetID();
  EXPECT_EQ(client_->GetServerMessageListenerSlotCount(id), 1u);
  // A fresh digest that cannot be had leaves the object invalid (id 0).
  Fail("ObjectService", "GetDigest");
  remote.Rebind();
  Restore();
  EXPECT_FALSE(remote.IsValid());
  EXPECT_EQ(remote.GetID(), 0);
  // Released, it leaves the registration it made under its former id, and
  // notifications for that id find nobody once it is deleted.
  select.reset();
  EXPECT_EQ(client_->GetServerMessageListenerSlotCount(id), 0u);
  Sync();
  Publish(ValueChanged(id, "late"));
  Sync();
  EXPECT_TRUE(client_->GetObjectById(id));
}

TEST_F(RemoteObjectsTest, ModulationTargetsAreTheInstrumentsInItsOrder) {
  const ObjectRef performance = Get("|Current Performance");
  std::vector<ObjectRef> targets;
  ASSERT_TRUE(performance->CollectModulationTargets(&targets));
  ASSERT_EQ(targets.size(), 4u);
  for (int track = 0; track < 4; ++track) {
    EXPECT_EQ(targets[static_cast<std::size_t>(track)]->GetFullPath(),
              kTracks + "|" + std::to_string(track) + "|Volume");
  }
  // A cached object is handed out as it is.
  const ObjectRef volume = Get(kTracks + "|1|Volume");
  targets.clear();
  ASSERT_TRUE(performance->CollectModulationTargets(&targets));
  EXPECT_EQ(targets[1].get(), volume.get());
  Fail("ObjectService", "CollectModulationTargets");
  targets.clear();
  EXPECT_FALSE(performance->CollectModulationTargets(&targets));
  EXPECT_TRUE(targets.empty());
}

}  // namespace
}  // namespace clienttest
