// How a session ends: the instrument's heartbeat running out or its quitting
// notice end it quietly on the "Client" thread (the server is not told); a
// local disconnect tells the server once. The heartbeat tests run with
// 150 ms polls and 20 ms pings, as the timing is injectable; one runs with
// the real periods.
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "client/Client/client_fixture.h"
#include "support/hex.h"

namespace clienttest {
namespace {

using testsupport::Hex;

class SessionEndTest : public ClientTest {
 protected:
  SessionEndTest() : ClientTest(FastPingOptions(), kFastTiming) {}

  void ExpectEndedQuietly(std::int32_t client_id) {
    ASSERT_TRUE(connection_.WaitFor("disconnected"));
    EXPECT_EQ(connection_.Events(), (std::vector<std::string>{"connected", "disconnecting", "disconnected"}));
    EXPECT_NE(connection_.ThreadOf("disconnecting"), platform::CurrentThreadId());
    EXPECT_EQ(connection_.ThreadOf("disconnecting"), connection_.ThreadOf("disconnected"));
    EXPECT_FALSE(client_->IsConnected());
    EXPECT_EQ(client_->client_id(), -1);
    EXPECT_EQ(RemoveRequests(), 0u);
    EXPECT_EQ(emulator_->session().clients().count(client_id), 1u);
    // Nothing is left to end: a disconnect now sends nothing either.
    client_->Disconnect();
    EXPECT_EQ(RemoveRequests(), 0u);
    EXPECT_EQ(connection_.CountOf("disconnected"), 1u);
  }
};

TEST_F(SessionEndTest, ThreeSilentPollsEndTheSessionQuietly) {
  Recorder* listener = MakeRecorder("listener");
  client_->AddServerMessageListener(4, listener);
  const std::int32_t id = client_->client_id();
  emulator_->SetPinging(false);
  ASSERT_TRUE(connection_.WaitFor("disconnecting", 1, 3000ms));
  // The close came on the third silent poll in a row, not on a later one.
  EXPECT_EQ(client_->GetEmptyPollCount(), kFastTiming.silent_polls_to_close);
  ExpectEndedQuietly(id);
  EXPECT_EQ(client_->GetServerMessageListenerSlotCount(4), 0u);
}

// A call waiting for an instrument that has gone ends with the session, not
// at its own deadline (an import's is five minutes).
TEST_F(SessionEndTest, ACallStillWaitingWhenTheHeartbeatRunsOutFailsThen) {
  emulator::MethodBehaviour held;
  held.gated = true;
  emulator_->hooks().SetBehaviour("SoundLibraryService", "ImportFromBuffer", held);
  // Long enough to tell the two apart, short enough that a failure ends.
  client_->set_long_deadline(120000);
  std::shared_ptr<Oskavel::RemoteSoundLibrary> library = client_->sound_library();
  ASSERT_NE(library, nullptr);
  std::promise<bool> imported;
  std::future<bool> result = imported.get_future();
  std::thread caller([&] {
    Oskavel::SoundLibraryBase::ImportResult ignored;
    imported.set_value(library->ImportFromBuffer("buffer", {}, &ignored));
  });
  ASSERT_TRUE(emulator_->hooks().WaitForGate("SoundLibraryService", "ImportFromBuffer", 1, 30000ms));
  emulator_->SetPinging(false);
  ASSERT_TRUE(connection_.WaitFor("disconnected", 1, 30000ms));
  const bool ended = result.wait_for(60s) == std::future_status::ready;
  emulator_->hooks().OpenGate("SoundLibraryService", "ImportFromBuffer");
  caller.join();
  ASSERT_TRUE(ended) << "the call waited for its deadline";
  EXPECT_FALSE(result.get());
}

// The count of silent polls that ends a session is the one set, exactly.
class SilentPollCountTest : public ClientTest, public ::testing::WithParamInterface<int> {
 protected:
  SilentPollCountTest() : ClientTest(FastPingOptions(), {100, GetParam()}) {}
};

TEST_P(SilentPollCountTest, TheSessionEndsOnExactlyThatPoll) {
  emulator_->SetPinging(false);
  ASSERT_TRUE(connection_.WaitFor("disconnected", 1, 5000ms));
  // The count stops where the loop closed the session.
  EXPECT_EQ(client_->GetEmptyPollCount(), GetParam());
  EXPECT_EQ(RemoveRequests(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Limits, SilentPollCountTest, ::testing::Values(1, 2, 3, 5));

struct Revival {
  const char* name;
  std::string frame;
};

void PrintTo(const Revival& revival, std::ostream* out) { *out << revival.name; }

class HeartbeatRevivalTest : public SessionEndTest, public ::testing::WithParamInterface<Revival> {};

TEST_P(HeartbeatRevivalTest, AFrameAfterTwoSilentPollsRestartsTheCount) {
  const std::int32_t id = client_->client_id();
  emulator_->SetPinging(false);
  ASSERT_TRUE(Eventually([&] { return client_->GetEmptyPollCount() == 2; }, 3000ms));
  emulator_->publisher().PublishRaw(GetParam().frame);
  ASSERT_TRUE(Eventually([&] { return client_->GetEmptyPollCount() == 0; }, 3000ms));
  ASSERT_TRUE(Eventually([&] { return client_->GetEmptyPollCount() == 1; }, 3000ms));
  // Three silent polls, but not three in a row.
  EXPECT_TRUE(client_->IsConnected());
  EXPECT_EQ(connection_.CountOf("disconnecting"), 0u);
  ExpectEndedQuietly(id);
}

INSTANTIATE_TEST_SUITE_P(Frames, HeartbeatRevivalTest,
                         ::testing::Values(Revival{"Ping", Hex("5A 00")}, Revival{"Unparsable", Hex("FF FF")},
                                           Revival{"Empty", std::string()}),
                         [](const ::testing::TestParamInfo<Revival>& info) { return std::string(info.param.name); });

TEST_F(SessionEndTest, ServerQuittingEndsTheSessionAtOnce) {
  Recorder* listener = MakeRecorder("listener");
  client_->AddServerMessageListener(77, listener);
  const std::int32_t id = client_->client_id();
  // The pings go on, so nothing but the notice can end the session.
  Publish(Quitting(77));
  ExpectEndedQuietly(id);
  EXPECT_EQ(listener->Count(), 0u);
}

TEST_F(SessionEndTest, ALocalDisconnectTellsTheServerOnce) {
  const std::int32_t id = client_->client_id();
  client_->Disconnect();
  const auto removes = emulator_->hooks().Requests("ClientService", "Remove");
  ASSERT_EQ(removes.size(), 1u);
  pm::ClientRemoveRequest sent;
  ASSERT_TRUE(sent.ParseFromString(removes[0].request));
  EXPECT_EQ(sent.client_id(), id);
  EXPECT_EQ(emulator_->session().clients().count(id), 0u);
  EXPECT_EQ(connection_.Events(), (std::vector<std::string>{"connected", "disconnecting", "disconnected"}));
  EXPECT_EQ(connection_.ThreadOf("disconnected"), platform::CurrentThreadId());
  EXPECT_EQ(client_->client_id(), -1);
  EXPECT_FALSE(client_->IsConnected());
  EXPECT_FALSE(client_->IsRunning());

  client_->Disconnect();
  EXPECT_EQ(RemoveRequests(), 1u);
}

TEST_F(SessionEndTest, ALeaveThatIsNotAnsweredTakesHalfASecond) {
  Silence("ClientService", "Remove");
  const auto start = Clock::now();
  client_->Disconnect();
  const long took = MillisecondsSince(start);
  EXPECT_GE(took, Oskavel::Client::kLeaveDeadlineMs - 50);
  EXPECT_LT(took, 3000);  // well below the 5000 ms of other requests
  EXPECT_EQ(RemoveRequests(), 1u);
  EXPECT_EQ(connection_.CountOf("disconnected"), 1u);
}

// With the instrument's and the client's real periods: pings every 500 ms
// (the emulator's default), polls of 1000 ms.
class RealHeartbeatTest : public ClientTest {
 protected:
  RealHeartbeatTest() : ClientTest(testsupport::TestEmulatorOptions(), Oskavel::Client::EventLoopTiming{}) {}
};

TEST_F(RealHeartbeatTest, ASilentInstrumentIsLeftAboutThreeSecondsLater) {
  EXPECT_EQ(client_->event_loop_timing().poll_period_ms, 1000);
  EXPECT_EQ(client_->event_loop_timing().silent_polls_to_close, 3);
  const auto start = Clock::now();
  emulator_->SetPinging(false);
  ASSERT_TRUE(connection_.WaitFor("disconnected", 1, 6000ms));
  const long took = MillisecondsSince(start);
  EXPECT_GE(took, 2500);
  EXPECT_LT(took, 4500);
  EXPECT_EQ(connection_.CountOf("disconnecting"), 1u);
  EXPECT_EQ(connection_.CountOf("disconnected"), 1u);
}

}  // namespace
}  // namespace clienttest
