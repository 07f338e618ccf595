// Checkpoints order the two channels: when one returns true, every
// notification published before it has reached its listeners. No lock is
// held across the request, so a late reply holds up nothing else.
#include <future>

#include "client/Client/client_fixture.h"

namespace clienttest {
namespace {

class CheckpointTest : public ClientTest {
 protected:
  // Runs a checkpoint on another thread once the emulator has got its
  // request, does `meanwhile`, and returns the checkpoint's result.
  bool CheckpointWhile(std::uint32_t timeout_ms, const std::function<void()>& meanwhile, long* took_ms = nullptr) {
    const std::size_t before = CheckpointRequests();
    const auto start = Clock::now();
    auto result = std::async(std::launch::async, [&] { return client_->Checkpoint(timeout_ms); });
    EXPECT_TRUE(emulator_->hooks().WaitForRequests("ClientService", "Checkpoint", before + 1, 3000ms));
    meanwhile();
    const bool reached = result.get();
    if (took_ms != nullptr) *took_ms = MillisecondsSince(start);
    return reached;
  }
};

TEST_F(CheckpointTest, NotificationsPublishedBeforeItHaveBeenDelivered) {
  // The emulator publishes the checkpoint before it replies, so the
  // notification often overtakes the reply; it must never be lost.
  constexpr int kThreads = 3;
  constexpr int kRounds = 20;
  std::vector<Recorder*> listeners;
  for (int t = 0; t < kThreads; ++t) {
    listeners.push_back(MakeRecorder("t" + std::to_string(t)));
    client_->AddServerMessageListener(20 + t, listeners.back());
  }
  std::vector<std::future<int>> runs;
  for (int t = 0; t < kThreads; ++t) {
    runs.push_back(std::async(std::launch::async, [&, t] {
      int good = 0;
      for (int round = 0; round < kRounds; ++round) {
        Publish(ValueChanged(20 + t, std::to_string(round)));
        if (!client_->Checkpoint(2000)) continue;
        const auto seen = listeners[t]->Received();
        if (!seen.empty() && seen.back().object_value_changed().value_as_text() == std::to_string(round)) ++good;
      }
      return good;
    }));
  }
  for (auto& run : runs) EXPECT_EQ(run.get(), kRounds);
}

TEST_F(CheckpointTest, ANotificationThatOvertakesItsReplyIsStillMatched) {
  Recorder* listener = MakeRecorder("listener");
  client_->AddServerMessageListener(5, listener);
  // The reply comes 300 ms after the request; the notification at once, and
  // the "Client" thread handles it before anyone waits for its id.
  AnswerCheckpointsWith(4242, 300);
  long took = 0;
  const bool reached = CheckpointWhile(30000, [&] {
    Publish(ValueChanged(5, "caused by the request"));
    Publish(CheckpointReached(4242));
  }, &took);
  EXPECT_TRUE(reached);
  EXPECT_LT(took, 15000);  // matched when the reply came, not timed out
  EXPECT_EQ(listener->Count(), 1u);
}

TEST_F(CheckpointTest, OnlyTheLatestHandledIdsAreRemembered) {
  // Checkpoint notifications nobody asked for (a flooding or confused
  // instrument): the client keeps only the latest few of them.
  constexpr std::uint32_t kFlood = 10000;
  for (std::uint32_t id = 1; id <= kFlood; ++id) Publish(CheckpointReached(id));
  ASSERT_TRUE(client_->Checkpoint(5000));  // after all of them

  // A reply naming the newest is matched as soon as it comes (the time-out
  // only bounds a wait that never ends); one naming the oldest was forgotten
  // long ago and waits in vain.
  AnswerCheckpointsWith(kFlood);
  EXPECT_TRUE(client_->Checkpoint(20000));
  AnswerCheckpointsWith(1);
  EXPECT_FALSE(client_->Checkpoint(1000));
  AnswerCheckpointsWith(kFlood - static_cast<std::uint32_t>(Oskavel::Client::kRememberedCheckpoints) - 100);
  EXPECT_FALSE(client_->Checkpoint(1000));
}

TEST_F(CheckpointTest, ALateReplyDelaysNoOtherNotification) {
  Recorder* listener = MakeRecorder("listener");
  std::promise<void> delivered;
  listener->during = [&](const pm::ServerPublishMessage&) { delivered.set_value(); };
  client_->AddServerMessageListener(8, listener);
  // This thread's checkpoint is answered only when the test opens the gate,
  // after the notification came: a notification that waited for the reply
  // never comes (the request's own deadline is longer than the wait for it).
  client_->set_short_deadline(60000);
  AnswerCheckpointsWith(4242, 0, true);
  const bool reached = CheckpointWhile(60000, [&] {
    EXPECT_TRUE(emulator_->hooks().WaitForGate("ClientService", "Checkpoint", 1, 20000ms));
    // Another caller's checkpoint comes by first: the "Client" thread takes
    // the waiter lock for it.
    Publish(CheckpointReached(4100));
    Publish(ValueChanged(8, "unrelated"));
    auto arrival = delivered.get_future();
    EXPECT_EQ(arrival.wait_for(20s), std::future_status::ready) << "the notification waited for the late reply";
    emulator_->hooks().OpenGate("ClientService", "Checkpoint");
    Publish(CheckpointReached(4242));
  });
  EXPECT_TRUE(reached);
}

TEST_F(CheckpointTest, OnlyTheAwaitedIdEndsTheWait) {
  AnswerCheckpointsWith(4242, 100);
  long took = 0;
  EXPECT_FALSE(CheckpointWhile(800, [&] { Publish(CheckpointReached(4243)); }, &took));
  EXPECT_GE(took, 700);

  EXPECT_TRUE(CheckpointWhile(3000, [&] {
    Publish(CheckpointReached(4241));
    Publish(CheckpointReached(4242, 99));  // the envelope's id plays no part
  }));
}

struct Refusal {
  const char* name;
  std::function<void(emulator::Hooks&)> arrange;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class CheckpointRefusalTest : public CheckpointTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CheckpointRefusalTest, EndsFalseWithoutWaiting) {
  GetParam().arrange(emulator_->hooks());
  client_->set_short_deadline(300);
  const auto start = Clock::now();
  EXPECT_FALSE(client_->Checkpoint(5000));
  EXPECT_LT(MillisecondsSince(start), 2500);
  EXPECT_TRUE(client_->IsConnected());
}

pm::CheckpointResponse Refused() {
  pm::CheckpointResponse response;
  response.set_result(pm::RESULT_GENERIC_FAILURE);
  response.set_checkpoint_id(4242);
  return response;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CheckpointRefusalTest,
    ::testing::Values(Refusal{"ApplicationError",
                              [](emulator::Hooks& hooks) {
                                emulator::MethodBehaviour fail;
                                fail.fail_code = 7;
                                fail.fail_text = "busy";
                                hooks.SetBehaviour("ClientService", "Checkpoint", fail);
                              }},
                      Refusal{"ResultNotOk",
                              [](emulator::Hooks& hooks) {
                                emulator::MethodBehaviour refuse;
                                refuse.raw_reply = std::vector<std::string>{std::string(), Refused().SerializeAsString()};
                                hooks.SetBehaviour("ClientService", "Checkpoint", refuse);
                              }},
                      Refusal{"NoAnswer",
                              [](emulator::Hooks& hooks) {
                                emulator::MethodBehaviour silent;
                                silent.silent = true;
                                hooks.SetBehaviour("ClientService", "Checkpoint", silent);
                              }}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(CheckpointTest, AWaitEndsFalseWhenTheServerQuits) {
  AnswerCheckpointsWith(4242);  // its notification never comes
  long took = 0;
  EXPECT_FALSE(CheckpointWhile(10000, [&] { Publish(Quitting()); }, &took));
  EXPECT_LT(took, 5000);
  EXPECT_TRUE(connection_.WaitFor("disconnected"));
  EXPECT_FALSE(client_->Checkpoint(300));  // after the end: no waiting either
}

TEST_F(CheckpointTest, AWaitEndsFalseWhenTheClientDisconnects) {
  AnswerCheckpointsWith(4242);
  long took = 0;
  EXPECT_FALSE(CheckpointWhile(10000, [&] { client_->Disconnect(); }, &took));
  EXPECT_LT(took, 5000);
}

TEST_F(CheckpointTest, AWaitEndsFalseWhenTheClientGoesAway) {
  AnswerCheckpointsWith(4242);
  long took = 0;
  EXPECT_FALSE(CheckpointWhile(10000, [&] {
    client_.reset();  // waits for the checkpoint call to leave
  }, &took));
  EXPECT_LT(took, 5000);
}

}  // namespace
}  // namespace clienttest
