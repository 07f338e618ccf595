// How a session ends: the instrument's heartbeat running out or its quitting
// notice end it quietly (the server is not told), a local disconnect tells
// the server once.
#include "client/Client/event_channel_fixture.h"
#include "support/hex.h"

namespace clientevents {
namespace {

using testsupport::Hex;

class SessionEndTest : public EventChannelTest {
 protected:
  void ExpectEndedQuietly() {
    EXPECT_EQ(delegate_.Events(), (std::vector<std::string>{"closing quietly", "closed quietly"}));
    EXPECT_FALSE(channel_->IsSessionOpen());
    EXPECT_EQ(channel_->GetClientId(), -1);
    EXPECT_EQ(RemoveRequests(), 0u);
    EXPECT_EQ(emulator_->session().clients().count(client_id_), 1u);
    // Nothing is left to end: a disconnect now sends nothing either.
    channel_->Disconnect();
    EXPECT_EQ(RemoveRequests(), 0u);
  }
};

TEST_F(SessionEndTest, ThreeSilentPassesEndTheSessionQuietly) {
  Recorder* listener = MakeRecorder("listener");
  channel_->AddServerMessageListener(4, listener);
  const auto start = Clock::now();
  emulator_->SetPinging(false);
  ASSERT_TRUE(Eventually([&] { return delegate_.closed.load(); }, 10000ms));
  // Three whole waits after the last ping, which came at most one ping
  // interval before the pings stopped.
  EXPECT_GE(MillisecondsSince(start), 2000);
  EXPECT_EQ(channel_->GetServerMessageListenerSlotCount(4), 0u);
  ExpectEndedQuietly();
}

struct Revival {
  const char* name;
  std::string frame;
};

void PrintTo(const Revival& revival, std::ostream* out) { *out << revival.name; }

class HeartbeatRevivalTest : public SessionEndTest, public ::testing::WithParamInterface<Revival> {};

TEST_P(HeartbeatRevivalTest, AFrameAfterTwoSilentPassesRestartsTheCount) {
  emulator_->SetPinging(false);
  ASSERT_TRUE(Eventually([&] { return channel_->GetEmptyPollCount() == 2; }, 6000ms));
  emulator_->publisher().PublishRaw(GetParam().frame);
  ASSERT_TRUE(Eventually([&] { return channel_->GetEmptyPollCount() == 0; }, 900ms));
  ASSERT_TRUE(Eventually([&] { return channel_->GetEmptyPollCount() == 1; }, 3000ms));
  // Three silent passes, but not three in a row.
  EXPECT_TRUE(channel_->IsSessionOpen());
  EXPECT_FALSE(delegate_.closed.load());
  ASSERT_TRUE(Eventually([&] { return delegate_.closed.load(); }, 6000ms));
  ExpectEndedQuietly();
}

INSTANTIATE_TEST_SUITE_P(Frames, HeartbeatRevivalTest,
                         ::testing::Values(Revival{"Ping", Hex("5A 00")}, Revival{"Unparsable", Hex("FF FF")},
                                           Revival{"Empty", std::string()}),
                         [](const ::testing::TestParamInfo<Revival>& info) { return std::string(info.param.name); });

TEST_F(SessionEndTest, ServerQuittingEndsTheSessionAtOnce) {
  Recorder* listener = MakeRecorder("listener");
  channel_->AddServerMessageListener(77, listener);
  // The pings go on, so nothing but the notice can end the session.
  Publish(Quitting(77));
  ASSERT_TRUE(Eventually([&] { return delegate_.closed.load(); }, 5000ms));
  EXPECT_EQ(listener->Count(), 0u);
  ExpectEndedQuietly();
}

TEST_F(SessionEndTest, ALocalDisconnectTellsTheServerOnce) {
  channel_->Disconnect();
  const auto removes = emulator_->hooks().Requests("ClientService", "Remove");
  ASSERT_EQ(removes.size(), 1u);
  pm::ClientRemoveRequest sent;
  ASSERT_TRUE(sent.ParseFromString(removes[0].request));
  EXPECT_EQ(sent.client_id(), client_id_);
  EXPECT_EQ(emulator_->session().clients().count(client_id_), 0u);
  EXPECT_EQ(delegate_.Events(), (std::vector<std::string>{"closing", "closed"}));
  EXPECT_EQ(channel_->GetClientId(), -1);
  EXPECT_FALSE(channel_->IsSessionOpen());

  channel_->Disconnect();
  EXPECT_EQ(RemoveRequests(), 1u);
}

TEST_F(SessionEndTest, ALeaveThatIsNotAnsweredTakesHalfASecond) {
  emulator::MethodBehaviour silent;
  silent.silent = true;
  emulator_->hooks().SetBehaviour("ClientService", "Remove", silent);
  const auto start = Clock::now();
  channel_->Disconnect();
  const long took = MillisecondsSince(start);
  EXPECT_GE(took, 450);
  EXPECT_LT(took, 3000);  // well below the 5000 ms of other requests
  EXPECT_EQ(RemoveRequests(), 1u);
  EXPECT_TRUE(delegate_.Saw("closed"));
}

}  // namespace
}  // namespace clientevents
