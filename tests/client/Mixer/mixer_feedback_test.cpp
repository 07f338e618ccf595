// The mixer feedback hands the ids of each feedback notification to its
// listeners, each a list of its own; the instrument names the current
// tracks' volume and mute objects whenever the performance changes.
#include "API/Message/ObjectMessages.rpc.h"
#include "API/Message/SoundLibraryMessages.rpc.h"
#include "Oskavel/Mixer/RemotePerformanceMixerFeedback.h"
#include "client/Client/client_fixture.h"

namespace clienttest {
namespace {

using Ids = std::vector<std::int64_t>;

// Keeps each list it receives, in order of arrival. The mutex lets the callback and the test's
// reads happen on different threads.
class FeedbackRecorder : public Oskavel::RemotePerformanceMixerFeedback::Listener {
 public:
  void FeedbackObjectsChanged(std::vector<std::int64_t> ids) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lists_.push_back(std::move(ids));
  }
  // Returns a copy made under the lock, so the caller can compare it while further notifications
  // come in.
  std::vector<Ids> Lists() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lists_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Ids> lists_;
};

// mutable_performance_mixer_feedback marks the field as present even when no id is added, so
// Feedback({}) is a real notification with an empty list and not a message without content.
pm::ServerPublishMessage Feedback(const Ids& ids) {
  pm::ServerPublishMessage message;
  message.set_object_id(Oskavel::ServerNotificationObjectId);
  auto* feedback = message.mutable_performance_mixer_feedback();
  for (auto id : ids) feedback->add_feedback_object_id(id);
  return message;
}

class MixerFeedbackTest : public ClientTest {};

TEST_F(MixerFeedbackTest, EveryListenerGetsTheIdsInOrder) {
  auto mixer = client_->mixer_feedback();
  ASSERT_TRUE(mixer);
  FeedbackRecorder first, second;
  mixer->AddListener(&first);
  mixer->AddListener(&second);

  // The 5 appears twice and out of order, so sorting the ids or dropping duplicates would show.
  Publish(Feedback({5, 9, 5}));
  pm::ServerPublishMessage other = Feedback({});
  other.mutable_sound_library_sound_added()->add_id_range(3);  // not feedback: nothing changes
  Publish(other);
  Publish(Feedback({7}));
  pm::ServerPublishMessage elsewhere = Feedback({8});
  elsewhere.set_object_id(2);  // feedback comes under id 1 only
  Publish(elsewhere);
  // The checks that follow rely on everything published so far having been handled, so the
  // checkpoint has to come first.
  ASSERT_TRUE(client_->Checkpoint(2000));
  // The getter holds only the latest list: 7 has replaced 5, 9, 5, and the 8 sent under the other
  // object id has left no trace.
  EXPECT_EQ(mixer->GetFeedbackObjectIds(), (Ids{7}));
  Publish(Feedback({}));
  ASSERT_TRUE(client_->Checkpoint(2000));

  // Five messages were published and three lists arrive. The empty one counts as a list of its own
  // and also clears what the getter returns.
  const std::vector<Ids> expected{{5, 9, 5}, {7}, {}};
  EXPECT_EQ(first.Lists(), expected);
  EXPECT_EQ(second.Lists(), expected);
  EXPECT_TRUE(mixer->GetFeedbackObjectIds().empty());
  // The mixer was given the addresses of local recorders, so they are taken off before they go out
  // of scope.
  mixer->RemoveListener(&first);
  mixer->RemoveListener(&second);
}

TEST_F(MixerFeedbackTest, APerformanceChangeNamesTheTracksVolumeAndMute) {
  auto mixer = client_->mixer_feedback();
  FeedbackRecorder listener;
  mixer->AddListener(&listener);

  pm::GetIdsMatchingDataTypesRequest request;
  request.add_data_type(UldaProtocolMessage::SoundDatabase::DATA_TYPE_PERFORMANCE);
  pm::GetIdsMatchingDataTypesResponse performances;
  client_->sound_library_service()->GetIdsMatchingDataTypes(request, &performances, 5000);
  // Stops the test here if the library has no performance, because the first id is read next.
  ASSERT_GE(performances.row_id_sparse_set_size(), 1);
  pm::Value row;
  row.set_int_64_value(performances.row_id_sparse_set(0));
  // The selection is made on the emulated instrument's panel and not through the client, so the
  // client learns of it only from the instrument.
  ASSERT_EQ(emulator_->SetValueOnPanel("|Current Performance|Select", row), pm::RESULT_OK);
  ASSERT_TRUE(client_->Checkpoint(2000));

  // The expected order is volume, then mute, track by track: eight ids for the four tracks.
  Ids expected;
  for (int track = 0; track < 4; ++track) {
    const std::string base = "|Current Performance|Tracks|" + std::to_string(track);
    expected.push_back(client_->GetID(base + "|Volume"));
    expected.push_back(client_->GetID(base + "|Mute"));
  }
  // One change gives one list with all the ids, not a list for each track. The assertion also
  // protects the index in the next line.
  ASSERT_EQ(listener.Lists().size(), 1u);
  EXPECT_EQ(listener.Lists()[0], expected);
  // Guards the comparison above, which would also succeed if both sides held 0 in place of real
  // ids.
  EXPECT_EQ(std::count(expected.begin(), expected.end(), 0), 0);
  mixer->RemoveListener(&listener);
}

TEST_F(MixerFeedbackTest, ListenersRegisterAgainAfterEachConnect) {
  auto first = client_->mixer_feedback();
  FeedbackRecorder listener;
  first->AddListener(&listener);
  // Connect contains fatal assertions of its own; without this wrapper the test would carry on
  // after a failed connect.
  ASSERT_NO_FATAL_FAILURE(Connect());
  auto second = client_->mixer_feedback();
  EXPECT_NE(first, second);
  // Nothing has been registered with the second object, so this feedback could reach the recorder
  // only through the first one.
  Publish(Feedback({1, 2}));
  ASSERT_TRUE(client_->Checkpoint(2000));
  EXPECT_TRUE(listener.Lists().empty());  // the old one hears nothing more
  first->RemoveListener(&listener);
}

}  // namespace
}  // namespace clienttest
