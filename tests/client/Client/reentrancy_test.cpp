// Listeners that change the registry while they are called, removal from
// other threads, and listeners that call back into the instrument: requests,
// checkpoints that pump the loop, and a session that ends under them.
#include <future>

#include "Oskavel/Event/RemoteEventManager.h"
#include "client/Client/client_fixture.h"

namespace clienttest {
namespace {

class ReentrancyTest : public ClientTest {};

TEST_F(ReentrancyTest, ListenersRemovedDuringADeliveryAreSkippedAndCompactedAfterIt) {
  Recorder* a = MakeRecorder("a");
  Recorder* b = MakeRecorder("b");
  Recorder* c = MakeRecorder("c");
  std::size_t slots_during = 0;
  a->during = [&](const pm::ServerPublishMessage&) {
    client_->RemoveServerMessageListener(5, a);  // itself
    client_->RemoveServerMessageListener(5, c);  // one not yet called
    slots_during = client_->GetServerMessageListenerSlotCount(5);
  };
  b->during = [&](const pm::ServerPublishMessage& message) {
    if (message.object_value_changed().value_as_text() == "3") client_->RemoveServerMessageListener(5, b);
  };
  for (Recorder* r : {a, b, c}) client_->AddServerMessageListener(5, r);

  Publish(ValueChanged(5, "1"));
  ASSERT_TRUE(client_->Checkpoint(2000));
  EXPECT_EQ(slots_during, 3u);  // emptied, not erased, while the delivery runs
  EXPECT_EQ(client_->GetServerMessageListenerSlotCount(5), 1u);

  Publish(ValueChanged(5, "2"));
  Publish(ValueChanged(5, "3"));
  Publish(ValueChanged(5, "4"));
  ASSERT_TRUE(client_->Checkpoint(2000));
  EXPECT_EQ(Log(), (std::vector<std::string>{"a:5:41", "b:5:41", "b:5:41", "b:5:41"}));
  EXPECT_EQ(client_->GetServerMessageListenerSlotCount(5), 0u);

  // Registered again after its own removal, it is held once.
  client_->AddServerMessageListener(5, b);
  EXPECT_EQ(client_->GetServerMessageListenerSlotCount(5), 1u);
}

TEST_F(ReentrancyTest, AListenerAddedDuringADeliveryHearsTheNextNotification) {
  Recorder* a = MakeRecorder("a");
  Recorder* late = MakeRecorder("late");
  a->during = [&](const pm::ServerPublishMessage&) { client_->AddServerMessageListener(5, late); };
  client_->AddServerMessageListener(5, a);

  Publish(ValueChanged(5, "1"));
  Publish(ValueChanged(5, "2"));
  ASSERT_TRUE(client_->Checkpoint(2000));
  ASSERT_EQ(late->Count(), 1u);
  EXPECT_EQ(late->Received()[0].object_value_changed().value_as_text(), "2");
  EXPECT_EQ(a->Count(), 2u);
}

TEST_F(ReentrancyTest, RemovalFromAnotherThreadWaitsUntilTheCallHasEnded) {
  auto listener = std::make_unique<Recorder>("slow", log_, log_mutex_);
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::promise<void> entered;
  std::atomic<bool> finished{false};
  listener->during = [&](const pm::ServerPublishMessage&) {
    entered.set_value();
    opened.wait_for(5s);
    finished = true;
  };
  client_->AddServerMessageListener(6, listener.get());
  Publish(ValueChanged(6, "hold"));
  ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);

  auto removal = std::async(std::launch::async, [&] {
    client_->RemoveServerMessageListener(6, listener.get());
    const bool call_ended = finished.load();
    listener.reset();  // safe now: no call of it can be running
    return call_ended;
  });
  EXPECT_EQ(removal.wait_for(200ms), std::future_status::timeout);
  gate.set_value();
  EXPECT_TRUE(removal.get());

  Publish(ValueChanged(6, "after"));
  ASSERT_TRUE(client_->Checkpoint(2000));  // nobody is called for it
  EXPECT_EQ(client_->GetServerMessageListenerSlotCount(6), 0u);
}

TEST_F(ReentrancyTest, ACheckpointFromAListenerPumpsTheLoop) {
  Recorder* first = MakeRecorder("first");
  Recorder* other = MakeRecorder("other");
  Recorder* second = MakeRecorder("second");
  bool reached = false;
  std::size_t other_saw_before = 0;
  // The checkpoint is asked for only once the second notification is out,
  // so that it is published before the checkpoint's.
  std::promise<void> second_published;
  std::shared_future<void> second_out = second_published.get_future().share();
  first->during = [&, second_out](const pm::ServerPublishMessage&) {
    second_out.wait();
    reached = client_->Checkpoint(3000);
    other_saw_before = other->Count();
  };
  client_->AddServerMessageListener(10, first);
  client_->AddServerMessageListener(10, second);
  client_->AddServerMessageListener(11, other);

  Publish(ValueChanged(10, "go"));
  Publish(ValueChanged(11, "published before the checkpoint"));
  second_published.set_value();
  ASSERT_TRUE(Eventually([&] { return second->Count() == 1; }));
  EXPECT_TRUE(reached);
  EXPECT_EQ(other_saw_before, 1u);
  // The nested pass delivered to `other` inside first's call; `second` came after.
  EXPECT_EQ(Log(), (std::vector<std::string>{"first:10:41", "other:11:41", "second:10:41"}));
  EXPECT_TRUE(client_->IsConnected());
}

TEST_F(ReentrancyTest, ACheckpointFromAListenerTimesOut) {
  AnswerCheckpointsWith(999999);  // its notification never comes
  Recorder* listener = MakeRecorder("listener");
  std::promise<std::pair<bool, long>> outcome;
  listener->during = [&](const pm::ServerPublishMessage&) {
    const auto start = Clock::now();
    const bool reached = client_->Checkpoint(400);
    outcome.set_value({reached, MillisecondsSince(start)});
  };
  client_->AddServerMessageListener(10, listener);
  Publish(ValueChanged(10, "go"));
  auto result = outcome.get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  const auto [reached, took] = result.get();
  EXPECT_FALSE(reached);
  EXPECT_GE(took, 400);
  EXPECT_LT(took, 3000);
  EXPECT_TRUE(client_->IsConnected());
}

TEST_F(ReentrancyTest, ADisconnectEndsAListenersCheckpointAtOnce) {
  AnswerCheckpointsWith(999999);  // its notification never comes
  Recorder* listener = MakeRecorder("listener");
  std::atomic<int> result{-1};
  listener->during = [&](const pm::ServerPublishMessage&) { result = client_->Checkpoint(4000) ? 1 : 0; };
  client_->AddServerMessageListener(10, listener);
  const std::size_t before = CheckpointRequests();
  Publish(ValueChanged(10, "go"));
  ASSERT_TRUE(emulator_->hooks().WaitForRequests("ClientService", "Checkpoint", before + 1, 3000ms));

  const auto start = Clock::now();
  client_->Disconnect();
  EXPECT_LT(MillisecondsSince(start), 2500);  // not the checkpoint's 4000 ms
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(RemoveRequests(), 1u);
}

TEST_F(ReentrancyTest, AListenerMayDisconnect) {
  Recorder* listener = MakeRecorder("listener");
  Recorder* second = MakeRecorder("second");
  listener->during = [&](const pm::ServerPublishMessage&) { client_->Disconnect(); };
  client_->AddServerMessageListener(10, listener);
  client_->AddServerMessageListener(10, second);
  Publish(ValueChanged(10, "leave"));
  ASSERT_TRUE(connection_.WaitFor("disconnected"));
  EXPECT_EQ(connection_.Events(), (std::vector<std::string>{"connected", "disconnecting", "disconnected"}));
  ASSERT_TRUE(Eventually([&] { return !client_->IsRunning(); }));
  EXPECT_EQ(second->Count(), 0u);  // its registration ended with the session
  EXPECT_EQ(RemoveRequests(), 1u);
  client_->Disconnect();
  EXPECT_EQ(RemoveRequests(), 1u);
  ASSERT_NO_FATAL_FAILURE(Connect());
}

TEST_F(ReentrancyTest, ASessionEndInsideAPumpedPassLeavesTheOuterDeliveryAlone) {
  // The checkpoint's reply is late and its notification never comes; the
  // server's quitting notice arrives while the listener's checkpoint pumps.
  AnswerCheckpointsWith(4242, 300);
  Recorder* first = MakeRecorder("first");
  Recorder* second = MakeRecorder("second");
  Recorder* other = MakeRecorder("other");
  std::atomic<int> result{-1};
  first->during = [&](const pm::ServerPublishMessage&) {
    result = client_->Checkpoint(5000) ? 1 : 0;
    // Emptied registry: adding and removing do nothing and touch nothing.
    client_->AddServerMessageListener(10, other);
    client_->RemoveServerMessageListener(10, second);
  };
  client_->AddServerMessageListener(10, first);
  client_->AddServerMessageListener(10, second);

  Publish(ValueChanged(10, "go"));
  Publish(Quitting());
  ASSERT_TRUE(connection_.WaitFor("disconnected"));
  ASSERT_TRUE(Eventually([&] { return result.load() != -1; }));
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(second->Count(), 0u);  // its registration ended with the session
  EXPECT_EQ(other->Count(), 0u);
  EXPECT_EQ(connection_.Events(), (std::vector<std::string>{"connected", "disconnecting", "disconnected"}));
  EXPECT_EQ(RemoveRequests(), 0u);
  client_->Disconnect();
  EXPECT_EQ(RemoveRequests(), 0u);

  // The client serves a new session afterwards.
  emulator_->hooks().ClearBehaviours();
  ASSERT_NO_FATAL_FAILURE(Connect());
}

TEST_F(ReentrancyTest, ListenersMayCallTheInstrument) {
  Recorder* listener = MakeRecorder("listener");
  listener->during = [&](const pm::ServerPublishMessage&) {
    client_->event_manager()->NoteOn(1, 60, 100);
    client_->SetDateTime();
  };
  client_->AddServerMessageListener(12, listener);
  Publish(ValueChanged(12, "start"));
  ASSERT_TRUE(client_->Checkpoint(5000));

  const auto played = emulator_->session().events();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].kind, emulator::PlayedEvent::kNoteOn);
  EXPECT_EQ(played[0].note, 60);
  EXPECT_EQ(emulator_->session().date_times().size(), 1u);
}

}  // namespace
}  // namespace clienttest
