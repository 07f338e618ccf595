// The object service over the wire: digests by path and id, value changes
// and their order on the notification channel, global-settings buffers,
// child edits, and the rpcs that keep the default answer.
#include <algorithm>
#include <functional>
#include <tuple>
#include <thread>

#include "API/Message/ParameterDescriptorMessages.rpc.h"
#include "Oskavel/Notification/ChildList.h"
#include "rpcline/application.h"
#include "rpcline/server.h"
#include "support/services_fixture.h"

namespace servicestest {
namespace {

const std::string kTune = "|System Preferences|Audio|Master Tune";
const std::string kTranspose = "|System Preferences|Audio|Transpose";
const std::string kBrightness = "|System Preferences|Display|Brightness";
const std::string kStartup = "|vornalith|Startup Mode";

class ObjectServiceTest : public ServicesTest {};

TEST_F(ObjectServiceTest, DigestsByPathAndByIdDescribeTheSameObjects) {
  const struct {
    const char* path;
    const char* name;
    pm::Value::ValueTypeCase value;
  } cases[] = {
      {"|", "", pm::Value::VALUE_TYPE_NOT_SET},
      {"|System Preferences", "System Preferences", pm::Value::VALUE_TYPE_NOT_SET},
      {"|vornalith", "vornalith", pm::Value::VALUE_TYPE_NOT_SET},
      {"|vornalith|Set List Select", "Set List Select", pm::Value::kInt64Value},
      {"|Current Performance|Select", "Select", pm::Value::kInt64Value},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto by_path = Digest(c.path);
    ASSERT_EQ(by_path.result(), pm::RESULT_OK);
    EXPECT_NE(by_path.object_id(), 0);
    EXPECT_EQ(by_path.name(), c.name);
    EXPECT_EQ(by_path.full_path(), c.path);
    EXPECT_EQ(by_path.value().value_type_case(), c.value);

    pm::GetDigestRequest request;
    request.mutable_object_path()->set_id(by_path.object_id());
    pm::GetDigestResponse by_id;
    objects_->GetDigest(request, &by_id, kDeadline);
    EXPECT_TRUE(MessageDifferencer::Equals(by_path, by_id));

    pm::GetIDRequest lookup;
    lookup.set_object_path(c.path);
    pm::GetIDResponse id;
    objects_->GetID(lookup, &id, kDeadline);
    EXPECT_EQ(id.object_id(), by_path.object_id());
  }
  // Both global-settings objects are storable; the root lists them.
  EXPECT_TRUE(Digest("|System Preferences").is_storable());
  EXPECT_TRUE(Digest("|vornalith").is_storable());
  const auto root = Digest("|");
  EXPECT_NE(std::find(root.child_id().begin(), root.child_id().end(), Id("|vornalith")), root.child_id().end());

  for (const char* missing : {"|vornalith|No Such Object", "vornalith", ""}) {
    SCOPED_TRACE(missing);
    const auto digest = Digest(missing);
    EXPECT_EQ(digest.result(), pm::RESULT_NO_OBJECT);
    EXPECT_EQ(digest.object_id(), 0);
  }
}

TEST_F(ObjectServiceTest, SetValuePublishesTheValueBeforeItsReplyEvenWhenItDoesNotChange) {
  const std::int64_t tune = Id(kTune);
  for (float value : {442.0f, 442.0f}) {
    const auto notes = Effects([&] { ASSERT_EQ(SetValue(kTune, Float(value)), pm::RESULT_OK); });
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].object_id(), tune);
    EXPECT_EQ(notes[0].object_value_changed().value().float_value(), value);
    EXPECT_FALSE(notes[0].object_value_changed().value_as_text().empty());
  }
  // A user's change is recorded: its undo status follows the value.
  const auto notes = Effects([&] { SetValue(kTune, Float(500.0f), pm::OBJECT_CHANGED_BY_USER_ACTION); });
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].object_value_changed().value().float_value(), 466.0f);  // clamped into the range
  EXPECT_EQ(notes[1].object_id(), Digest(kTune).undo_manager_id());
  EXPECT_TRUE(notes[1].undo_status_changed().status().can_undo());

  // A refused value publishes nothing.
  EXPECT_TRUE(Effects([&] { EXPECT_EQ(SetValue(kTune, Int(3)), pm::RESULT_WRONG_PARAMETER); }).empty());
}

TEST_F(ObjectServiceTest, ConcurrentChangesArePublishedInTheOrderTheyWereMade) {
  // Several clients add and remove tracks and set one value at once. A
  // client that applies the notifications in the order they arrive must end
  // up with the instrument's child list and value.
  const std::string tracks_path = "|Current Performance|Tracks";
  const std::int64_t tracks = Id(tracks_path);
  const auto start = Digest(tracks_path);
  constexpr int kClients = 8, kRounds = 150;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([this, c, tracks] {
      auto stub = MakeStub<pm::ObjectService_Stub>();
      for (int i = 0; i < kRounds; ++i) {
        if ((c + i) % 2 == 0) {
          pm::CreateChildRequest create;
          create.mutable_object_path()->set_id(tracks);
          create.set_num_objects(1);
          pm::CreateChildResponse created;
          stub->CreateChildObject(create, &created, kDeadline);
        } else {
          pm::DeleteChildRequest erase;
          erase.mutable_object_path()->set_id(tracks);
          erase.set_num_objects(1);
          pm::DeleteChildResponse erased;
          stub->DeleteChildObject(erase, &erased, kDeadline);
        }
        pm::SetValueRequest set;
        set.mutable_object_path()->set_path(kTranspose);
        *set.mutable_value() = Int((c * kRounds + i) % 25 - 12);
        set.set_change_type(pm::OBJECT_CHANGED_INTERNALLY);
        pm::SetValueResponse response;
        stub->SetValue(set, &response, kDeadline);
        EXPECT_EQ(response.result(), pm::RESULT_OK);
      }
    });
  }
  for (auto& t : clients) t.join();
  const auto notes = Published();

  std::vector<std::int64_t> mirror(start.child_id().begin(), start.child_id().end());
  std::optional<std::int32_t> last_value;
  const std::int64_t transpose = Id(kTranspose);
  for (const auto& n : notes) {
    if (n.object_id() == tracks) {
      EXPECT_TRUE(Oskavel::ApplyChildListNotification(mirror, n));
    }
    if (n.object_id() == transpose) last_value = n.object_value_changed().value().int_value();
  }
  const auto end = Digest(tracks_path);
  EXPECT_EQ(mirror, std::vector<std::int64_t>(end.child_id().begin(), end.child_id().end()));
  ASSERT_TRUE(last_value.has_value());
  EXPECT_EQ(*last_value, ValueOf(kTranspose).int_value());
}

TEST_F(ObjectServiceTest, GlobalSettingsBuffersRoundTripAndDefaultsAreRecalled) {
  for (const auto& [object, setting, changed] :
       {std::tuple<std::string, std::string, pm::Value>{"|System Preferences", kTranspose, Int(7)},
        std::tuple<std::string, std::string, pm::Value>{"|vornalith", kStartup, Int(2)}}) {
    SCOPED_TRACE(object);
    const auto original = ValueOf(setting);
    pm::WriteToBufferRequest write;
    write.mutable_object_path()->set_path(object);
    pm::WriteToBufferResponse buffer;
    objects_->WriteToBuffer(write, &buffer, kDeadline);
    ASSERT_EQ(buffer.result(), pm::RESULT_OK);
    ASSERT_FALSE(buffer.buffer().empty());

    ASSERT_EQ(SetValue(setting, changed), pm::RESULT_OK);
    Published();
    pm::ReadFromBufferRequest read;
    read.mutable_object_path()->set_path(object);
    read.set_buffer(buffer.buffer());
    pm::ReadFromBufferResponse loaded;
    const auto notes = Effects([&] { objects_->ReadFromBuffer(read, &loaded, kDeadline); });
    ASSERT_EQ(loaded.result(), pm::RESULT_OK);
    EXPECT_TRUE(MessageDifferencer::Equals(ValueOf(setting), original));
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes[0].object_id(), Id(setting));
    EXPECT_TRUE(MessageDifferencer::Equals(notes[0].object_value_changed().value(), original));

    // A damaged buffer is refused and changes nothing.
    read.set_buffer(buffer.buffer().substr(0, buffer.buffer().size() / 2));
    EXPECT_TRUE(Effects([&] { objects_->ReadFromBuffer(read, &loaded, kDeadline); }).empty());
    EXPECT_NE(loaded.result(), pm::RESULT_OK);
  }

  ASSERT_EQ(SetValue(kBrightness, Int(10)), pm::RESULT_OK);
  Published();
  pm::RecallDefaultSettingsRequest recall;
  recall.mutable_object_path()->set_path("|System Preferences");
  pm::RecallDefaultSettingsResponse recalled;
  const auto notes = Effects([&] { objects_->RecallDefaultSettings(recall, &recalled, kDeadline); });
  EXPECT_EQ(recalled.result(), pm::RESULT_OK);
  EXPECT_EQ(ValueOf(kBrightness).int_value(), 80);
  const auto brightness = std::find_if(notes.begin(), notes.end(), [&](const Notification& n) {
    return n.object_id() == Id(kBrightness) && n.has_object_value_changed();
  });
  ASSERT_NE(brightness, notes.end());
  EXPECT_EQ(brightness->object_value_changed().value().int_value(), 80);
}

TEST_F(ObjectServiceTest, ChildEditsPublishTheObjectsThenTheParentsChildList) {
  const std::string tracks_path = "|Current Performance|Tracks";
  const std::int64_t tracks = Id(tracks_path);
  const auto before = Digest(tracks_path);
  ASSERT_EQ(before.child_id_size(), 4);
  const auto first = Digest(tracks_path + "|0");

  pm::DeleteChildRequest erase;
  erase.mutable_object_path()->set_id(tracks);
  erase.set_start_index(0);
  erase.set_num_objects(1);
  pm::DeleteChildResponse erased;
  auto notes = Effects([&] { objects_->DeleteChildObject(erase, &erased, kDeadline); });
  ASSERT_EQ(erased.result(), pm::RESULT_OK);
  // The track's children, the track, the list, then the three tracks
  // renamed, then the mixer that shows the tracks left.
  std::vector<std::pair<Case, std::int64_t>> expected;
  for (auto child : first.child_id()) expected.emplace_back(Notification::kObjectDeleted, child);
  expected.emplace_back(Notification::kObjectDeleted, first.object_id());
  expected.emplace_back(Notification::kObjectChildDeleted, tracks);
  for (int i = 1; i < 4; ++i) expected.emplace_back(Notification::kObjectRenamed, before.child_id(i));
  expected.emplace_back(Notification::kPerformanceMixerFeedback, 1);
  EXPECT_EQ(Kinds(notes), expected);
  EXPECT_EQ(Digest(tracks_path).child_id_size(), 3);

  pm::CreateChildRequest create;
  create.mutable_object_path()->set_id(tracks);
  create.set_start_index(3);
  create.set_num_objects(2);
  pm::CreateChildResponse created;
  notes = Effects([&] { objects_->CreateChildObject(create, &created, kDeadline); });
  ASSERT_EQ(created.result(), pm::RESULT_OK);
  ASSERT_EQ(created.child_object_id_size(), 2);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].object_id(), tracks);
  EXPECT_EQ(notes[0].object_child_added().start_index(), 3);
  EXPECT_EQ(notes[0].object_child_added().child_object_id_size(), 2);
  EXPECT_EQ(Id(tracks_path + "|4"), created.child_object_id(1));
  // The mixer shows the new tracks' volume and mute too.
  EXPECT_EQ(notes[1].performance_mixer_feedback().feedback_object_id_size(), 2 * 5);

  // Beyond eight tracks nothing is created and nothing published.
  create.set_num_objects(4);
  EXPECT_TRUE(Effects([&] { objects_->CreateChildObject(create, &created, kDeadline); }).empty());
  EXPECT_EQ(created.result(), pm::RESULT_WRONG_PARAMETER);
}

TEST_F(ObjectServiceTest, RpcsTheInstrumentDoesNotServeAnswerWithTheDefaultError) {
  auto expect_default = [](const std::string& rpc, const std::function<void()>& call) {
    SCOPED_TRACE(rpc);
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const rpcline::rpc_error& e) {
      EXPECT_EQ(e.get_status(), rpcline::status::APPLICATION_ERROR);
      EXPECT_EQ(e.get_application_error_code(), -5);
      EXPECT_EQ(std::string(e.what()), "status: APPLICATION_ERROR(-5): Method " + rpc + "() not implemented.");
    }
  };
  expect_default("WriteToDatabase", [&] {
    pm::WriteToDatabaseResponse response;
    objects_->WriteToDatabase(pm::WriteToDatabaseRequest(), &response, kDeadline);
  });
  expect_default("CopyFromDatabase", [&] {
    pm::CopyFromDatabaseResponse response;
    objects_->CopyFromDatabase(pm::CopyFromDatabaseRequest(), &response, kDeadline);
  });

  // The instrument serves GetName; a server that keeps every default handler
  // answers it with the same error.
  pm::GetNameRequest name_request;
  name_request.mutable_object_path()->set_path("|vornalith");
  pm::GetNameResponse name;
  objects_->GetName(name_request, &name, kDeadline);
  EXPECT_EQ(name.name(), "vornalith");

  rpcline::application app;
  rpcline::server bare_server(app.get_connection_manager());
  pm::ObjectService bare;
  bare_server.register_service(&bare);
  const std::string endpoint = bare_server.bind("tcp://127.0.0.1:*");
  pm::ObjectService_Stub bare_stub(client_.create_rpc_channel(endpoint));
  expect_default("GetName", [&] { bare_stub.GetName(name_request, &name, kDeadline); });
  bare_server.close();
}

}  // namespace
}  // namespace servicestest
