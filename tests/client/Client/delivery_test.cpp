// Delivery of notifications by object id over the real notification channel
// of the emulator: order, exact ids, frames that do not parse, the cases the
// channel keeps to itself, and the cache steps before delivery.
#include "support/hex.h"
#include "client/Client/event_channel_fixture.h"

namespace clientevents {
namespace {

using testsupport::Hex;

class DeliveryTest : public EventChannelTest {};

TEST_F(DeliveryTest, DeliversByExactIdInRegistrationOrder) {
  Recorder* a = MakeRecorder("a");
  Recorder* b = MakeRecorder("b");
  Recorder* c = MakeRecorder("c");
  Recorder* none = MakeRecorder("none");
  channel_->AddServerMessageListener(5, a);
  channel_->AddServerMessageListener(5, b);
  channel_->AddServerMessageListener(5, a);  // once is enough
  channel_->AddServerMessageListener(6, c);
  channel_->AddServerMessageListener(0, none);
  EXPECT_EQ(channel_->GetServerMessageListenerSlotCount(5), 2u);

  Publish(ValueChanged(5, "five"));
  Publish(ValueChanged(6, "six"));
  Publish(ValueChanged(7, "nobody"));
  pm::ServerPublishMessage library;
  library.set_object_id(2);  // the library's notifications go to id 1 only
  library.mutable_sound_library_sound_added()->add_id_range(3);
  Publish(library);
  Publish(ValueChanged(5, "again"));
  ASSERT_TRUE(channel_->Checkpoint(2000));

  EXPECT_EQ(Log(), (std::vector<std::string>{"a:5:41", "b:5:41", "c:6:41", "a:5:41", "b:5:41"}));
  ASSERT_EQ(a->Count(), 2u);
  EXPECT_EQ(a->Received()[0].object_value_changed().value_as_text(), "five");
  EXPECT_EQ(a->Received()[1].object_value_changed().value_as_text(), "again");
}

TEST_F(DeliveryTest, FramesThatDoNotParseAreDroppedAndTheRestDelivered) {
  Recorder* five = MakeRecorder("five");
  Recorder* zero = MakeRecorder("zero");
  channel_->AddServerMessageListener(5, five);
  channel_->AddServerMessageListener(0, zero);

  auto& publisher = emulator_->publisher();
  publisher.PublishRaw(Hex("FF FF"));                    // truncated tag
  publisher.PublishRaw(Hex("08 05 B2 01 03 0A 01 FF"));  // rename of 5 to a name that is not UTF-8
  publisher.PublishRaw(Hex("08 05 0A"));                 // length-delimited field cut short
  publisher.PublishRaw(std::string());                   // object 0, no case
  publisher.PublishRaw(Hex("08 05 BA 3E 00"));           // a member (999) this side does not know
  publisher.PublishRaw(Hex("08 05 A2 01 00 AA 01 02 08 01"));  // deleted, then enablement: the last wins
  Publish(CheckpointReached(777777, 5));  // nobody waits for it, and it is never delivered
  pm::ServerPublishMessage ping;
  ping.set_object_id(5);
  ping.mutable_server_ping();
  Publish(ping);
  Publish(ValueChanged(5, "end"));
  ASSERT_TRUE(channel_->Checkpoint(2000));

  const auto at_five = five->Received();
  ASSERT_EQ(at_five.size(), 3u);
  EXPECT_EQ(at_five[0].server_message_type_case(), pm::ServerPublishMessage::SERVER_MESSAGE_TYPE_NOT_SET);
  EXPECT_EQ(at_five[0].GetReflection()->GetUnknownFields(at_five[0]).field_count(), 1);
  EXPECT_EQ(at_five[1].server_message_type_case(), pm::ServerPublishMessage::kObjectEnablementChanged);
  EXPECT_TRUE(at_five[1].object_enablement_changed().enabled());
  EXPECT_EQ(at_five[2].object_value_changed().value_as_text(), "end");

  const auto at_zero = zero->Received();
  ASSERT_EQ(at_zero.size(), 1u);
  EXPECT_EQ(at_zero[0].server_message_type_case(), pm::ServerPublishMessage::SERVER_MESSAGE_TYPE_NOT_SET);
  EXPECT_EQ(at_zero[0].ByteSizeLong(), 0u);

  EXPECT_FALSE(delegate_.Saw("forget 5"));  // the overridden deletion never happened
  EXPECT_TRUE(channel_->IsSessionOpen());
}

TEST_F(DeliveryTest, CachesAreKeptInStepBeforeTheListenersHear) {
  Recorder* renamed = MakeRecorder("renamed");
  Recorder* parent = MakeRecorder("parent");
  Recorder* deleted = MakeRecorder("deleted");
  bool rename_first = false, child_first = false, delete_first = false;
  renamed->during = [&](const pm::ServerPublishMessage&) { rename_first = delegate_.Saw("rename 7 Lead 2"); };
  parent->during = [&](const pm::ServerPublishMessage&) { child_first = delegate_.Saw("child 99"); };
  deleted->during = [&](const pm::ServerPublishMessage&) { delete_first = delegate_.Saw("forget 9"); };
  channel_->AddServerMessageListener(7, renamed);
  channel_->AddServerMessageListener(8, parent);
  channel_->AddServerMessageListener(9, deleted);

  pm::ServerPublishMessage rename;
  rename.set_object_id(7);
  rename.mutable_object_renamed()->set_name("Lead 2");
  pm::ServerPublishMessage child;
  child.set_object_id(8);
  child.mutable_object_child_changed()->set_child_index(1);
  child.mutable_object_child_changed()->set_new_child_object_id(100);
  child.mutable_object_child_changed()->set_old_child_object_id(99);
  pm::ServerPublishMessage gone;
  gone.set_object_id(9);
  gone.mutable_object_deleted();
  pm::ServerPublishMessage gone_unheard = gone;
  gone_unheard.set_object_id(10);
  const int passes_before = delegate_.delete_queued_calls.load();
  Publish(rename);
  Publish(child);
  Publish(gone);
  Publish(gone_unheard);
  ASSERT_TRUE(channel_->Checkpoint(2000));

  EXPECT_EQ(renamed->Count(), 1u);
  EXPECT_EQ(parent->Count(), 1u);
  EXPECT_EQ(deleted->Count(), 1u);
  EXPECT_TRUE(rename_first);
  EXPECT_TRUE(child_first);
  EXPECT_TRUE(delete_first);
  EXPECT_TRUE(delegate_.Saw("forget 10"));  // also without anyone listening
  // Released objects are deleted after the passes that handled these.
  EXPECT_GE(delegate_.delete_queued_calls.load() - passes_before, 4);
}

TEST_F(DeliveryTest, RegistrationsLastOneSession) {
  Recorder* early = MakeRecorder("early");
  channel_->AddServerMessageListener(3, early);
  channel_->Disconnect();
  EXPECT_EQ(channel_->GetServerMessageListenerSlotCount(3), 0u);
  channel_->AddServerMessageListener(3, early);  // no session: no effect
  EXPECT_EQ(channel_->GetServerMessageListenerSlotCount(3), 0u);
  EXPECT_FALSE(channel_->Checkpoint(300));

  // A new session on the same channel starts with an empty registry.
  ASSERT_TRUE(channel_->Connect(emulator_->notification_endpoint()));
  channel_->AddServerMessageListener(3, early);  // not started yet: no effect
  EXPECT_EQ(channel_->GetServerMessageListenerSlotCount(3), 0u);
  channel_->Start(client_id_);
  channel_->AddServerMessageListener(3, early);
  bool subscribed = false;
  for (int attempt = 0; attempt < 20 && !subscribed; ++attempt) subscribed = channel_->Checkpoint(500);
  ASSERT_TRUE(subscribed);
  Publish(ValueChanged(3, "second session"));
  ASSERT_TRUE(channel_->Checkpoint(2000));
  EXPECT_EQ(early->Count(), 1u);
}

TEST(EventChannelConnect, AMalformedEndpointIsRefused) {
  zmq::context_t context;
  Oskavel::ServerEventChannel channel(context);
  EXPECT_FALSE(channel.Connect("tcp://no port here"));
  EXPECT_FALSE(channel.IsSessionOpen());
  channel.Disconnect();  // nothing to end
}

}  // namespace
}  // namespace clientevents
