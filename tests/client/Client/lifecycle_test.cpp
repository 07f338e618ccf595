// The life of sessions: many of them in a row leave no thread, socket or
// file descriptor behind; a quiet close and a disconnect that race close the
// session once; a close whose sockets fail still tells its listeners; the
// services of a session outlive it for whoever holds them.
#include <dirent.h>

#include <future>

#include "Oskavel/Mixer/RemotePerformanceMixerFeedback.h"
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "client/Client/client_fixture.h"

namespace clienttest {
namespace {

using Oskavel::Client;

std::size_t EntriesIn(const char* folder) {
  std::size_t count = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

std::size_t OpenDescriptors() { return EntriesIn("/proc/self/fd"); }
std::size_t Threads() { return EntriesIn("/proc/self/task"); }

class LifecycleTest : public testsupport::EmulatorTest {
 protected:
  LifecycleTest() : EmulatorTest(FastPingOptions()) {}

  Client::ConnectResult ConnectTo(TestClient& client) {
    return client.Connect("Vornalith Mirevant", "127.0.0.1", emulator_->rpc_port(), "");
  }
};

TEST_F(LifecycleTest, AThousandSessionsLeaveNothingBehind) {
  constexpr int kSessions = 1000;
  constexpr int kWarmUp = 20;
  // A thread of the transport (in this process: the client's and the
  // emulator's, a broker and three workers each) makes its own in-process
  // socket, with its descriptor, the first time it sends: after the warm-up
  // that may still happen a few times, never once per session.
  constexpr std::size_t kLateFirstUses = 8;
  ConnectionRecorder connection;
  TestClient client;
  client.AddConnectionListener(&connection);
  // The first sessions make what lives as long as the client and the
  // emulator (the transports' threads, the messaging contexts' own).
  for (int i = 0; i < kWarmUp; ++i) {
    ASSERT_EQ(ConnectTo(client), Client::kConnected);
    client.Disconnect();
  }
  const std::size_t descriptors = OpenDescriptors();
  const std::size_t threads = Threads();

  for (int i = 0; i < kSessions; ++i) {
    ASSERT_EQ(ConnectTo(client), Client::kConnected) << "session " << i;
    ASSERT_TRUE(client.IsRunning());
    client.Disconnect();
    ASSERT_FALSE(client.IsRunning());
  }
  EXPECT_EQ(connection.CountOf("connected"), static_cast<std::size_t>(kSessions + kWarmUp));
  EXPECT_EQ(connection.CountOf("disconnected"), static_cast<std::size_t>(kSessions + kWarmUp));
  EXPECT_EQ(RemoveRequestsOf(*emulator_), static_cast<std::size_t>(kSessions + kWarmUp));
  EXPECT_TRUE(emulator_->session().clients().empty());
  // Closed connections may take a moment to give their descriptors back.
  EXPECT_TRUE(Eventually([&] { return OpenDescriptors() <= descriptors + kLateFirstUses; }, 3000ms))
      << OpenDescriptors() << " descriptors open, " << descriptors << " before";
  EXPECT_EQ(Threads(), threads);

  // Failed connects leave nothing either.
  emulator::Identity other = emulator_->session().identity();
  other.api_version = 2;
  emulator_->session().set_identity(other);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(ConnectTo(client), Client::kNotConnected);
  EXPECT_TRUE(Eventually([&] { return OpenDescriptors() <= descriptors + kLateFirstUses; }, 3000ms))
      << OpenDescriptors() << " descriptors open, " << descriptors << " before";
  EXPECT_EQ(Threads(), threads);
}

TEST_F(LifecycleTest, AQuietCloseRacingADisconnectClosesTheSessionOnce) {
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    ConnectionRecorder connection;
    TestClient client;
    client.AddConnectionListener(&connection);
    ASSERT_EQ(ConnectTo(client), Client::kConnected);
    bool subscribed = false;
    for (int attempt = 0; attempt < 20 && !subscribed; ++attempt) subscribed = client.Checkpoint(500);
    ASSERT_TRUE(subscribed);
    const std::size_t removes = RemoveRequestsOf(*emulator_);

    // The instrument quits while the client leaves.
    auto quit = std::async(std::launch::async, [&] { emulator_->publisher().Publish(Quitting()); });
    client.Disconnect();
    quit.get();

    ASSERT_TRUE(connection.WaitFor("disconnected"));
    EXPECT_EQ(connection.Events(), (std::vector<std::string>{"connected", "disconnecting", "disconnected"}))
        << "round " << round;
    EXPECT_LE(RemoveRequestsOf(*emulator_) - removes, 1u);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.IsRunning());
    client.Disconnect();
    EXPECT_EQ(connection.CountOf("disconnected"), 1u);
  }
}

TEST_F(LifecycleTest, ACloseWhoseSocketsFailStillTellsItsListeners) {
  // The client's own sockets live in a context of the test's own, which is
  // shut down under them: every ZeroMQ call on them fails (the wake, the
  // unsubscribe, the disconnect and unbind).
  zmq::context_t context;
  ConnectionRecorder connection;
  auto client = std::make_unique<TestClient>(context);
  client->AddConnectionListener(&connection);
  ASSERT_EQ(ConnectTo(*client), Client::kConnected);

  // Hold the "Client" thread inside a listener, so that the close is the
  // disconnecting thread's own, with the instrument told (or trying to).
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  Recorder holder("holder", std::make_shared<std::vector<std::string>>(), std::make_shared<std::mutex>());
  holder.during = [&](const pm::ServerPublishMessage&) {
    entered.set_value();
    released.wait();
  };
  client->AddServerMessageListener(9, &holder);
  bool subscribed = false;
  for (int attempt = 0; attempt < 20 && !subscribed; ++attempt) subscribed = client->Checkpoint(500);
  ASSERT_TRUE(subscribed);
  emulator_->publisher().Publish(ValueChanged(9, "hold"));
  ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);

  const std::size_t removes = RemoveRequestsOf(*emulator_);
  context.shutdown();
  auto disconnect = std::async(std::launch::async, [&] { client->Disconnect(); });
  EXPECT_EQ(disconnect.wait_for(100ms), std::future_status::timeout);  // it waits for the thread
  release.set_value();
  ASSERT_EQ(disconnect.wait_for(5s), std::future_status::ready);
  disconnect.get();  // nothing escapes

  EXPECT_EQ(connection.Events(), (std::vector<std::string>{"connected", "disconnecting", "disconnected"}));
  EXPECT_FALSE(client->IsConnected());
  EXPECT_EQ(client->client_id(), -1);
  EXPECT_EQ(client->GetServerMessageListenerSlotCount(9), 0u);
  // The close went on past the failed unsubscribe: the instrument was told.
  EXPECT_EQ(RemoveRequestsOf(*emulator_), removes + 1);
  client.reset();
}

TEST_F(LifecycleTest, AFailingPollClosesQuietlyAndTellsTheListeners) {
  zmq::context_t context;
  ConnectionRecorder connection;
  auto client = std::make_unique<TestClient>(context);
  client->AddConnectionListener(&connection);
  ASSERT_EQ(ConnectTo(*client), Client::kConnected);
  context.shutdown();
  ASSERT_TRUE(connection.WaitFor("disconnected"));
  EXPECT_EQ(connection.Events(), (std::vector<std::string>{"connected", "disconnecting", "disconnected"}));
  EXPECT_NE(connection.ThreadOf("disconnected"), platform::CurrentThreadId());
  EXPECT_EQ(RemoveRequestsOf(*emulator_), 0u);
  client.reset();
}

TEST_F(LifecycleTest, TheServicesOfASessionOutliveItForTheirHolders) {
  TestClient client;
  ASSERT_EQ(ConnectTo(client), Client::kConnected);
  std::shared_ptr<Oskavel::RemoteSoundLibrary> library = client.sound_library();
  std::shared_ptr<Oskavel::RemotePerformanceMixerFeedback> mixer = client.mixer_feedback();
  ASSERT_TRUE(library);
  ASSERT_TRUE(mixer);
  EXPECT_EQ(client.GetServerMessageListenerSlotCount(Oskavel::ServerNotificationObjectId), 2u);
  std::weak_ptr<Oskavel::RemoteSoundLibrary> library_seen = library;

  client.Disconnect();
  EXPECT_FALSE(client.sound_library());
  EXPECT_FALSE(client.mixer_feedback());
  EXPECT_EQ(client.GetServerMessageListenerSlotCount(Oskavel::ServerNotificationObjectId), 0u);
  // Still usable by their holders; they go with the last holder.
  EXPECT_TRUE(mixer->GetFeedbackObjectIds().empty());
  library.reset();
  EXPECT_TRUE(library_seen.expired());
  mixer.reset();
}

TEST_F(LifecycleTest, DestroyingAConnectedClientLeavesTheInstrument) {
  ConnectionRecorder connection;
  {
    TestClient client;
    client.AddConnectionListener(&connection);
    ASSERT_EQ(ConnectTo(client), Client::kConnected);
  }
  EXPECT_EQ(connection.Events(), (std::vector<std::string>{"connected", "disconnecting", "disconnected"}));
  EXPECT_EQ(RemoveRequestsOf(*emulator_), 1u);
  EXPECT_TRUE(emulator_->session().clients().empty());
}

}  // namespace
}  // namespace clienttest
