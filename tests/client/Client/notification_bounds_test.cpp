// What the instrument publishes is untrusted: frames beyond the size or
// nesting limits are dropped and the loop goes on, a flood waits in bounded
// memory, and a burst neither loses its order nor hides what follows it.
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include <google/protobuf/descriptor.h>

#include "Oskavel/Notification/NotificationParsing.h"
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "client/Client/own_channel_fixture.h"
#include "support/process_memory.h"

namespace clienttest {
namespace {

using Oskavel::Client;

// The deepest chain of nested messages below `type`; -1 when the schema
// nests it in itself.
int NestingDepth(const google::protobuf::Descriptor* type, std::set<const google::protobuf::Descriptor*>* open) {
  // The set holds only the types on the chain now being walked, so a failed insert means that the
  // type contains itself, directly or through others. Returning here keeps the recursion finite.
  if (!open->insert(type).second) return -1;
  int deepest = 0;
  for (int i = 0; i < type->field_count(); ++i) {
    const auto* field = type->field(i);
    if (field->message_type() == nullptr) continue;
    const int below = NestingDepth(field->message_type(), open);
    if (below < 0) return -1;
    // The extra one counts the field's own message. A type with only scalar fields gives 0, so a
    // message holding such a type gives 1.
    deepest = std::max(deepest, below + 1);
  }
  // Leaving the chain takes the type out again. Without this, a type used by two sibling fields
  // would be mistaken for one nested in itself.
  open->erase(type);
  return deepest;
}

TEST(NotificationLimits, EveryNotificationOfTheSchemaNestsWellBelowTheLimit) {
  std::set<const google::protobuf::Descriptor*> open;
  const int depth = NestingDepth(pm::ServerPublishMessage::descriptor(), &open);
  // A result of -1 must stop the test here, because -4 would pass the comparison below.
  ASSERT_GE(depth, 1) << "the notification schema nests a message in itself";
  EXPECT_LE(depth * 4, Oskavel::kNotificationRecursionLimit);
}

// A frame the loop must take or drop, and then go on.
struct LimitCase {
  const char* name;
  // A function and not a string, so that the frames of many megabytes are built when their case
  // runs and not when the suite is registered.
  std::function<std::string()> frame;
  bool delivered;
};

// GoogleTest finds this by argument lookup and prints the case by its name. Without it, a failure
// would show the raw bytes of the struct.
void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

constexpr Oskavel::ObjectId kWatched = 5;
constexpr int kObjectInfoChangedField = 43;

std::string TextOfSize(std::size_t frame_size) {
  // The frame: object_id (2 bytes), the value-changed field's tag and length,
  // the text's tag and length, then the text.
  std::string text;
  // Starts with a text as long as the whole frame and drops one character at a time until the
  // message fits. The tags and lengths take only a few bytes, so few messages are built even for
  // the largest frame.
  for (std::size_t text_size = frame_size; text_size > 0; --text_size) {
    text.assign(text_size, 't');
    if (ValueChanged(kWatched, text).ByteSizeLong() <= frame_size) break;
  }
  return text;
}

std::vector<LimitCase> LimitCases() {
  // A complete message with a value the listener would get. Bytes appended to a serialized message
  // read as more fields of the same message, so only the appended part decides whether the frame
  // is taken. In the last case each byte is 15 << 3 | 3 = 123, a tag that opens a group, and
  // nothing closes the thousand groups.
  const std::string value = ValueChanged(kWatched, "value").SerializeAsString();
  return {
      {"TenMegabyteText", [] { return ValueChanged(kWatched, std::string(10 << 20, 'n')).SerializeAsString(); },
       true},
      {"ExactlyTheLargestFrame",
       [] {
         const auto message = ValueChanged(kWatched, TextOfSize(Oskavel::kMaxNotificationBytes));
         // Dropping characters one by one could stop short of the limit, so this checks that the
         // frame lies exactly on it.
         EXPECT_EQ(message.ByteSizeLong(), static_cast<std::size_t>(Oskavel::kMaxNotificationBytes));
         return message.SerializeAsString();
       },
       true},
      {"GroupsNestedWithinTheLimit", [value] { return value + NestedGroups(20); }, true},
      {"GroupsNestedBeyondTheLimit", [value] { return value + NestedGroups(50); }, false},
      {"AMillionNestedGroups", [value] { return value + NestedGroups(1000000); }, false},
      {"AnInfoOf200000NestedLevels",
       [] {
         pm::ServerPublishMessage head;
         head.set_object_id(kWatched);
         // Here the groups sit inside two length-delimited fields, so they are reached only by a
         // parser that goes into those fields.
         return head.SerializeAsString() +
                LengthDelimited(kObjectInfoChangedField, LengthDelimited(1, NestedGroups(200000)));
       },
       false},
      {"AGroupThatNeverEnds", [value] { return value + std::string(1000, static_cast<char>(15 << 3 | 3)); }, false},
  };
}

class NotificationLimitTest : public OwnChannelTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(NotificationLimitTest, TakesOrDropsTheFrameAndGoesOn) {
  Recorder* watched = MakeRecorder("watched");
  client_->AddServerMessageListener(kWatched, watched);
  const std::string frame = GetParam().frame();
  ASSERT_TRUE(Send(frame));

  // Sent after the frame on the same channel, so once the marker is received the loop is done with
  // the frame, and a frame not seen by then was dropped.
  ASSERT_TRUE(Send(ValueChanged(kWatched, "marker")));
  ASSERT_TRUE(Eventually(
      [&] {
        for (const auto& m : watched->Received()) {
          if (m.object_value_changed().value_as_text() == "marker") return true;
        }
        return false;
      },
      30000ms))
      << "the loop did not go on";
  EXPECT_TRUE(client_->IsConnected());

  const auto received = watched->Received();
  // A taken frame leaves its own text in front of the marker, while a dropped one leaves the
  // marker first. This works because no case uses "marker" as its text.
  const bool took_frame = !received.empty() && received.front().object_value_changed().value_as_text() != "marker";
  EXPECT_EQ(took_frame, GetParam().delivered);
  if (took_frame) {
    pm::ServerPublishMessage sent;
    ASSERT_TRUE(sent.ParseFromString(frame));
    // Comparing sizes shows that a text was not cut short, without printing ten megabytes when it
    // was.
    EXPECT_EQ(received.front().object_value_changed().value_as_text().size(),
              sent.object_value_changed().value_as_text().size());
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, NotificationLimitTest, ::testing::ValuesIn(LimitCases()),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// With the heartbeat on: the test's publisher pings every 20 ms.
class OversizedFrameTest : public OwnChannelTest {
 protected:
  void SetUp() override {
    OwnChannelTest::SetUp();
    // The second value is the number of empty polls that the test finds counted after the session
    // has ended.
    client_->set_event_loop_timing({150, 3});
  }
  // Pings until the client starts to close; false when it never does.
  bool PingUntilTheClientLeaves(std::chrono::milliseconds timeout) {
    pm::ServerPublishMessage ping;
    ping.mutable_server_ping();
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      // This wait is also the pause between two pings. The result of the send below is ignored,
      // since the client may already have dropped the connection.
      if (connection_.WaitFor("disconnecting", 1, 20ms)) return true;
      Send(ping.SerializeAsString(), 100);
    }
    return false;
  }
};

TEST_F(OversizedFrameTest, AFrameBeyondTheLargestEndsTheSessionAsSilenceDoes) {
  Recorder* watched = MakeRecorder("watched");
  client_->AddServerMessageListener(kWatched, watched);
  // Pings arrive: the session lives.
  EXPECT_FALSE(PingUntilTheClientLeaves(1000ms));
  // The text without the "x" fills the largest frame exactly, so one more character puts the frame
  // over the limit. The assertion only says that the sending socket took it.
  ASSERT_TRUE(Send(ValueChanged(kWatched, TextOfSize(Oskavel::kMaxNotificationBytes) + "x")));
  // The notification connection is gone: the pings no longer arrive.
  EXPECT_TRUE(PingUntilTheClientLeaves(30000ms));
  ASSERT_TRUE(connection_.WaitFor("disconnected"));
  EXPECT_EQ(watched->Count(), 0u);
  EXPECT_EQ(RemoveRequestsOf(*emulator_), 0u);
  EXPECT_EQ(client_->GetEmptyPollCount(), 3);
}

// A sound-changed notification of a million one-row ranges (about 8 MB).
std::string MillionRangeSoundsChanged() {
  pm::ServerPublishMessage message;
  message.set_object_id(1);
  auto* ranges = message.mutable_sound_library_sound_changed()->mutable_id_range();
  ranges->Reserve(2000000);
  for (std::int64_t k = 0; k < 1000000; ++k) {
    // Ids of four bytes on the wire, as in a large library.
    ranges->Add((std::int64_t{1} << 21) + 2 * k);
    ranges->Add((std::int64_t{1} << 21) + 2 * k + 1);
  }
  return message.SerializeAsString();
}

class SoundsChangedCounter : public Oskavel::SoundLibraryBase::Listener {
 public:
  void SoundsChanged(Oskavel::SoundLibraryBase*, const Oskavel::SoundLibraryBase::RowIdSet& row_ids) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps just the number of ranges, half the number of boundaries, so that the counter hardly
    // adds to the memory being measured.
    ranges_.push_back(row_ids.Boundaries().size() / 2);
  }
  std::vector<std::size_t> Ranges() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ranges_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::size_t> ranges_;
};

using NotificationFloodTest = OwnChannelTest;

TEST_F(NotificationFloodTest, LargeNotificationsWaitInBoundedMemoryWhileTheLoopIsBusy) {
  const std::string frame = MillionRangeSoundsChanged();
  // The frames must be large for the test to mean anything: 64 of them come to about 512 MB, which
  // an unbounded queue would show clearly.
  ASSERT_GT(frame.size(), 7u << 20);
  ASSERT_LE(frame.size(), static_cast<std::size_t>(Oskavel::kMaxNotificationBytes));

  SoundsChangedCounter counter;
  auto library = client_->sound_library();
  ASSERT_NE(library, nullptr);
  library->AddListener(&counter);

  // The first notification holds the "Client" thread until the test lets go.
  std::mutex hold_mutex;
  std::condition_variable hold_changed;
  bool held = false;
  bool released = false;
  Recorder* holder = MakeRecorder("holder");
  holder->during = [&](const pm::ServerPublishMessage&) {
    std::unique_lock<std::mutex> lock(hold_mutex);
    // Only the first notification blocks. Later ones find the flag set and pass straight through
    // once the thread is let go.
    if (held) return;
    held = true;
    hold_changed.notify_all();
    hold_changed.wait(lock, [&] { return released; });
  };
  client_->AddServerMessageListener(1, holder);

  // Measured after the frame was built, so the test's own copy does not count as growth.
  const std::int64_t before = testsupport::ResidentBytes();
  ASSERT_GT(before, 0);
  ASSERT_TRUE(Send(frame));
  {
    std::unique_lock<std::mutex> lock(hold_mutex);
    // Until the thread is known to be held, the loop could still be consuming frames, and the
    // queue would not fill.
    ASSERT_TRUE(hold_changed.wait_for(lock, 30s, [&] { return held; }));
  }
  // As fast as the socket takes them, until it takes no more for a while.
  constexpr int kOffered = 64;
  int sent = 0;
  while (sent < kOffered && Send(frame, 1000)) ++sent;
  EXPECT_LT(sent, kOffered) << "the client never stopped taking frames";
  // Allows 64 MiB beyond the queue's own limit for memory that is not queued frames.
  EXPECT_TRUE(testsupport::GrewLessThan(before, Client::kMaxQueuedNotificationBytes + (64 << 20)))
      << sent << " frames of " << frame.size() << " bytes taken, "
      << (testsupport::ResidentBytes() - before) << " bytes more resident";

  {
    std::lock_guard<std::mutex> lock(hold_mutex);
    // Changed under the mutex, so that the waiting listener cannot miss the change between its
    // check and its sleep.
    released = true;
  }
  hold_changed.notify_all();
  // Every frame that was taken is handled whole, then the client leaves.
  ASSERT_TRUE(Eventually([&] { return holder->Count() == static_cast<std::size_t>(sent) + 1; }, 120000ms));
  const auto ranges = counter.Ranges();
  // The one extra is the frame that held the thread, sent before the counting began.
  ASSERT_EQ(ranges.size(), static_cast<std::size_t>(sent) + 1);
  for (std::size_t r : ranges) EXPECT_EQ(r, 1000000u);
  library->RemoveListener(&counter);
  client_->Disconnect();
  EXPECT_EQ(connection_.CountOf("disconnected"), 1u);
}

TEST_F(NotificationFloodTest, ABurstIsDeliveredInOrderBeforeTheCheckpointAndTheQuittingNoticeAfterIt) {
  constexpr int kBurst = 20000;
  constexpr std::uint32_t kCheckpointId = 4242;
  Recorder* watched = MakeRecorder("watched");
  client_->AddServerMessageListener(kWatched, watched);
  AnswerCheckpointsWith(kCheckpointId);

  std::atomic<bool> reached{false};
  std::atomic<std::size_t> delivered_at_checkpoint{0};
  std::thread waiter([&] {
    reached = client_->Checkpoint(120000);
    // Read as soon as the checkpoint returns, so it shows what had been delivered by then and not
    // what came later.
    delivered_at_checkpoint = watched->Count();
  });
  // The burst starts only once the request has arrived, so the checkpoint is pending while all the
  // values are delivered.
  ASSERT_TRUE(emulator_->hooks().WaitForRequests("ClientService", "Checkpoint", 1, 5000ms));
  for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(Send(ValueChanged(kWatched, std::to_string(i))));
  ASSERT_TRUE(Send(CheckpointReached(kCheckpointId)));
  waiter.join();
  EXPECT_TRUE(reached);
  // Fewer would mean that the checkpoint overtook values sent before it.
  EXPECT_EQ(delivered_at_checkpoint.load(), static_cast<std::size_t>(kBurst));

  const auto received = watched->Received();
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kBurst));
  for (int i = 0; i < kBurst; ++i) {
    ASSERT_EQ(received[static_cast<std::size_t>(i)].object_value_changed().value_as_text(), std::to_string(i));
  }

  for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(Send(ValueChanged(kWatched, "late")));
  ASSERT_TRUE(Send(Quitting()));
  ASSERT_TRUE(connection_.WaitFor("disconnected", 1, 120000ms));
  // Both bursts, 40000 values, must be there: the quitting notice may not cut off values that were
  // sent before it.
  EXPECT_EQ(watched->Count(), static_cast<std::size_t>(2 * kBurst));
  // The session was ended by the instrument's own notice, so the client sends no request to be
  // removed.
  EXPECT_EQ(RemoveRequestsOf(*emulator_), 0u);
}

}  // namespace
}  // namespace clienttest
