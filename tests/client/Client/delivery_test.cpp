// Delivery of notifications by object id over the emulator's real
// notification channel: order, exact ids, frames that do not parse, the
// cases the client keeps to itself, listeners that fail, and registrations
// that last one session.
#include "client/Client/client_fixture.h"
#include "support/hex.h"

namespace clienttest {
namespace {

using testsupport::Hex;

class DeliveryTest : public ClientTest {};

TEST_F(DeliveryTest, DeliversByExactIdInRegistrationOrder) {
  Recorder* a = MakeRecorder("a");
  Recorder* b = MakeRecorder("b");
  Recorder* c = MakeRecorder("c");
  Recorder* none = MakeRecorder("none");
  client_->AddServerMessageListener(5, a);
  client_->AddServerMessageListener(5, b);
  client_->AddServerMessageListener(5, a);  // once is enough
  client_->AddServerMessageListener(6, c);
  client_->AddServerMessageListener(0, none);
  EXPECT_EQ(client_->GetServerMessageListenerSlotCount(5), 2u);

  Publish(ValueChanged(5, "five"));
  Publish(ValueChanged(6, "six"));
  Publish(ValueChanged(7, "nobody"));
  pm::ServerPublishMessage library;
  library.set_object_id(2);  // the library's notifications go to id 1 only
  library.mutable_sound_library_sound_added()->add_id_range(3);
  Publish(library);
  Publish(ValueChanged(5, "again"));
  ASSERT_TRUE(client_->Checkpoint(2000));

  EXPECT_EQ(Log(), (std::vector<std::string>{"a:5:41", "b:5:41", "c:6:41", "a:5:41", "b:5:41"}));
  ASSERT_EQ(a->Count(), 2u);
  EXPECT_EQ(a->Received()[0].object_value_changed().value_as_text(), "five");
  EXPECT_EQ(a->Received()[1].object_value_changed().value_as_text(), "again");
}

TEST_F(DeliveryTest, FramesThatDoNotParseAreDroppedAndTheRestDelivered) {
  Recorder* five = MakeRecorder("five");
  Recorder* zero = MakeRecorder("zero");
  client_->AddServerMessageListener(5, five);
  client_->AddServerMessageListener(0, zero);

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
  ASSERT_TRUE(client_->Checkpoint(2000));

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
  EXPECT_TRUE(client_->IsConnected());
}

TEST_F(DeliveryTest, RenamesChildChangesAndDeletionsAreDeliveredAfterTheCacheSteps) {
  Recorder* listener = MakeRecorder("listener");
  client_->AddServerMessageListener(7, listener);
  pm::ServerPublishMessage rename;
  rename.set_object_id(7);
  rename.mutable_object_renamed()->set_name("Lead 2");
  pm::ServerPublishMessage child;
  child.set_object_id(7);
  child.mutable_object_child_changed()->set_child_index(1);
  child.mutable_object_child_changed()->set_old_child_object_id(99);
  pm::ServerPublishMessage gone;
  gone.set_object_id(7);
  gone.mutable_object_deleted();
  Publish(rename);
  Publish(child);
  Publish(gone);
  ASSERT_TRUE(client_->Checkpoint(2000));
  EXPECT_EQ(Log(), (std::vector<std::string>{"listener:7:22", "listener:7:60", "listener:7:20"}));
}

TEST_F(DeliveryTest, AListenerThatThrowsEndsNeitherTheDeliveryNorTheThread) {
  Recorder* thrower = MakeRecorder("thrower");
  Recorder* after = MakeRecorder("after");
  thrower->during = [](const pm::ServerPublishMessage&) { throw std::runtime_error("a listener's own fault"); };
  client_->AddServerMessageListener(5, thrower);
  client_->AddServerMessageListener(5, after);

  Publish(ValueChanged(5, "1"));
  Publish(ValueChanged(5, "2"));
  ASSERT_TRUE(client_->Checkpoint(2000));
  EXPECT_EQ(Log(), (std::vector<std::string>{"thrower:5:41", "after:5:41", "thrower:5:41", "after:5:41"}));
  EXPECT_TRUE(client_->IsConnected());
  EXPECT_TRUE(client_->IsRunning());
}

TEST_F(DeliveryTest, RegistrationsLastOneSession) {
  Recorder* early = MakeRecorder("early");
  client_->AddServerMessageListener(3, early);
  client_->Disconnect();
  EXPECT_EQ(client_->GetServerMessageListenerSlotCount(3), 0u);
  client_->AddServerMessageListener(3, early);  // no session: no effect
  EXPECT_EQ(client_->GetServerMessageListenerSlotCount(3), 0u);
  EXPECT_FALSE(client_->Checkpoint(300));

  // A new session starts with an empty registry.
  ASSERT_NO_FATAL_FAILURE(Connect());
  client_->AddServerMessageListener(3, early);
  Publish(ValueChanged(3, "second session"));
  ASSERT_TRUE(client_->Checkpoint(2000));
  EXPECT_EQ(early->Count(), 1u);
}

}  // namespace
}  // namespace clienttest
