// Listeners that change the registry while they are called, removal from
// other threads, and listeners that call back into the instrument: requests,
// checkpoints that pump the loop, and a session that ends under them.
#include <future>

#include "API/Message/EventMessages.rpc.h"
#include "ProductMessages.rpc.h"
#include "client/Client/event_channel_fixture.h"
#include "rpcline/rpc.h"

namespace clientevents {
namespace {

class ReentrancyTest : public EventChannelTest {};

TEST_F(ReentrancyTest, ListenersRemovedDuringADeliveryAreSkippedAndCompactedAfterIt) {
  Recorder* a = MakeRecorder("a");
  Recorder* b = MakeRecorder("b");
  Recorder* c = MakeRecorder("c");
  std::size_t slots_during = 0;
  a->during = [&](const pm::ServerPublishMessage&) {
    channel_->RemoveServerMessageListener(5, a);  // itself
    channel_->RemoveServerMessageListener(5, c);  // one not yet called
    slots_during = channel_->GetServerMessageListenerSlotCount(5);
  };
  b->during = [&](const pm::ServerPublishMessage& message) {
    if (message.object_value_changed().value_as_text() == "3") channel_->RemoveServerMessageListener(5, b);
  };
  for (Recorder* r : {a, b, c}) channel_->AddServerMessageListener(5, r);

  Publish(ValueChanged(5, "1"));
  ASSERT_TRUE(channel_->Checkpoint(2000));
  EXPECT_EQ(slots_during, 3u);  // emptied, not erased, while the delivery runs
  EXPECT_EQ(channel_->GetServerMessageListenerSlotCount(5), 1u);

  Publish(ValueChanged(5, "2"));
  Publish(ValueChanged(5, "3"));
  Publish(ValueChanged(5, "4"));
  ASSERT_TRUE(channel_->Checkpoint(2000));
  EXPECT_EQ(Log(), (std::vector<std::string>{"a:5:41", "b:5:41", "b:5:41", "b:5:41"}));
  EXPECT_EQ(channel_->GetServerMessageListenerSlotCount(5), 0u);

  // Registered again after its own removal, it is held once.
  channel_->AddServerMessageListener(5, b);
  EXPECT_EQ(channel_->GetServerMessageListenerSlotCount(5), 1u);
}

TEST_F(ReentrancyTest, AListenerAddedDuringADeliveryHearsTheNextNotification) {
  Recorder* a = MakeRecorder("a");
  Recorder* late = MakeRecorder("late");
  a->during = [&](const pm::ServerPublishMessage&) { channel_->AddServerMessageListener(5, late); };
  channel_->AddServerMessageListener(5, a);

  Publish(ValueChanged(5, "1"));
  Publish(ValueChanged(5, "2"));
  ASSERT_TRUE(channel_->Checkpoint(2000));
  ASSERT_EQ(late->Count(), 1u);
  EXPECT_EQ(late->Received()[0].object_value_changed().value_as_text(), "2");
  EXPECT_EQ(a->Count(), 2u);
}

TEST_F(ReentrancyTest, RemovalFromAnotherThreadWaitsUntilTheCallHasEnded) {
  auto listener = std::make_unique<Recorder>("slow", log_, log_mutex_);
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<bool> entered{false}, finished{false};
  listener->during = [&](const pm::ServerPublishMessage&) {
    entered = true;
    opened.wait_for(5s);
    finished = true;
  };
  channel_->AddServerMessageListener(6, listener.get());
  Publish(ValueChanged(6, "hold"));
  ASSERT_TRUE(Eventually([&] { return entered.load(); }));

  auto removal = std::async(std::launch::async, [&] {
    channel_->RemoveServerMessageListener(6, listener.get());
    const bool call_ended = finished.load();
    listener.reset();  // safe now: no call of it can be running
    return call_ended;
  });
  EXPECT_EQ(removal.wait_for(200ms), std::future_status::timeout);
  gate.set_value();
  EXPECT_TRUE(removal.get());

  Publish(ValueChanged(6, "after"));
  ASSERT_TRUE(channel_->Checkpoint(2000));  // nobody is called for it
  EXPECT_EQ(channel_->GetServerMessageListenerSlotCount(6), 0u);
}

TEST_F(ReentrancyTest, ACheckpointFromAListenerPumpsTheLoop) {
  Recorder* first = MakeRecorder("first");
  Recorder* other = MakeRecorder("other");
  Recorder* second = MakeRecorder("second");
  bool reached = false;
  std::size_t other_saw_before = 0;
  first->during = [&](const pm::ServerPublishMessage&) {
    reached = channel_->Checkpoint(3000);
    other_saw_before = other->Count();
  };
  channel_->AddServerMessageListener(10, first);
  channel_->AddServerMessageListener(10, second);
  channel_->AddServerMessageListener(11, other);

  Publish(ValueChanged(10, "go"));
  Publish(ValueChanged(11, "published before the checkpoint"));
  ASSERT_TRUE(Eventually([&] { return second->Count() == 1; }));
  EXPECT_TRUE(reached);
  EXPECT_EQ(other_saw_before, 1u);
  // The nested pass delivered to `other` inside first's call; `second` came after.
  EXPECT_EQ(Log(), (std::vector<std::string>{"first:10:41", "other:11:41", "second:10:41"}));
  EXPECT_TRUE(channel_->IsSessionOpen());
}

TEST_F(ReentrancyTest, ACheckpointFromAListenerTimesOut) {
  AnswerCheckpointsWith(999999);  // its notification never comes
  Recorder* listener = MakeRecorder("listener");
  std::atomic<int> result{-1};
  std::atomic<long> took{0};
  listener->during = [&](const pm::ServerPublishMessage&) {
    const auto start = Clock::now();
    result = channel_->Checkpoint(400) ? 1 : 0;
    took = MillisecondsSince(start);
  };
  channel_->AddServerMessageListener(10, listener);
  Publish(ValueChanged(10, "go"));
  ASSERT_TRUE(Eventually([&] { return result.load() != -1; }));
  EXPECT_EQ(result.load(), 0);
  EXPECT_GE(took.load(), 400);
  EXPECT_LT(took.load(), 3000);
  EXPECT_TRUE(channel_->IsSessionOpen());
}

TEST_F(ReentrancyTest, ADisconnectEndsAListenersCheckpointAtOnce) {
  AnswerCheckpointsWith(999999);  // its notification never comes
  Recorder* listener = MakeRecorder("listener");
  std::atomic<int> result{-1};
  listener->during = [&](const pm::ServerPublishMessage&) { result = channel_->Checkpoint(4000) ? 1 : 0; };
  channel_->AddServerMessageListener(10, listener);
  const std::size_t before = CheckpointRequests();
  Publish(ValueChanged(10, "go"));
  ASSERT_TRUE(emulator_->hooks().WaitForRequests("ClientService", "Checkpoint", before + 1, 3000ms));
  std::this_thread::sleep_for(100ms);  // the listener now pumps the loop

  const auto start = Clock::now();
  channel_->Disconnect();
  EXPECT_LT(MillisecondsSince(start), 2500);  // not the checkpoint's 4000 ms
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(RemoveRequests(), 1u);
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
    result = channel_->Checkpoint(5000) ? 1 : 0;
    // Emptied registry: adding and removing do nothing and touch nothing.
    channel_->AddServerMessageListener(10, other);
    channel_->RemoveServerMessageListener(10, second);
  };
  channel_->AddServerMessageListener(10, first);
  channel_->AddServerMessageListener(10, second);

  Publish(ValueChanged(10, "go"));
  Publish(Quitting());
  ASSERT_TRUE(Eventually([&] { return delegate_.closed.load(); }));
  ASSERT_TRUE(Eventually([&] { return result.load() != -1; }));
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(second->Count(), 0u);  // its registration ended with the session
  EXPECT_EQ(other->Count(), 0u);
  EXPECT_EQ(delegate_.Events(), (std::vector<std::string>{"closing quietly", "closed quietly"}));
  EXPECT_EQ(RemoveRequests(), 0u);
  channel_->Disconnect();
  EXPECT_EQ(RemoveRequests(), 0u);

  // The channel serves a new session afterwards.
  ASSERT_TRUE(channel_->Connect(emulator_->notification_endpoint()));
  channel_->Start(client_id_);
  bool subscribed = false;
  for (int attempt = 0; attempt < 20 && !subscribed; ++attempt) {
    emulator_->hooks().ClearBehaviours();
    subscribed = channel_->Checkpoint(500);
  }
  EXPECT_TRUE(subscribed);
}

TEST_F(ReentrancyTest, ListenersMayCallTheProductAndEventServices) {
  auto product = MakeStub<pm::Vornal8::ProductService_Stub>();
  auto events = MakeStub<pm::EventService_Stub>();
  Recorder* listener = MakeRecorder("listener");
  std::vector<std::string> failures;
  listener->during = [&](const pm::ServerPublishMessage&) {
    try {
      pm::Vornal8::PreventActivityRequest prevent;
      prevent.set_prevent(true);
      pm::Vornal8::PreventActivityResponse prevented;
      product->PreventActivity(prevent, &prevented, 2000);
      pm::Vornal8::ShowPopupMessageRequest popup;
      popup.set_text("Transferring data");
      popup.set_time_ms(-1);
      pm::Vornal8::ShowPopupMessageResponse shown;
      product->ShowPopupMessage(popup, &shown, 2000);
      pm::NoteOnRequest note;
      note.set_channel(1);
      note.set_note(60);
      note.set_velocity(100);
      pm::NoteOnResponse played;
      events->NoteOn(note, &played, 2000);
      if (played.result() != pm::RESULT_OK) failures.push_back("NoteOn result");
    } catch (const rpcline::rpc_error& e) {
      failures.push_back(e.what());
    }
  };
  channel_->AddServerMessageListener(12, listener);
  Publish(ValueChanged(12, "start"));
  ASSERT_TRUE(channel_->Checkpoint(5000));

  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_TRUE(emulator_->session().activity_prevented());
  EXPECT_EQ(emulator_->session().popup_text(), "Transferring data");
  const auto played = emulator_->session().events();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].kind, emulator::PlayedEvent::kNoteOn);
  EXPECT_EQ(played[0].note, 60);
}

}  // namespace
}  // namespace clientevents
