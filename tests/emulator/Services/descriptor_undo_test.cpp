// The parameter-descriptor and undo services over the wire: descriptors named
// by digests, value texts (database selectors named from the sound library),
// and undo and redo with their status on the notification channel.
#include "API/Message/ParameterDescriptorMessages.rpc.h"
#include "API/Message/UndoMessages.rpc.h"
#include "support/services_fixture.h"

namespace servicestest {
namespace {

// Drives both services through their stubs and compares each answer with the notifications that
// the same change sets off. The tests take descriptor and undo manager ids from the digest of an
// object's path, and a change runs inside Effects, which hands back what was published meanwhile
// so that order and content can both be checked. The stubs are made anew for each test, after the
// base fixture has set itself up.
class DescriptorUndoTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    descriptors_ = MakeStub<pm::ParameterDescriptorService_Stub>();
    undo_ = MakeStub<pm::UndoService_Stub>();
  }

  // Checks the result itself, so a caller that expects a refusal passes the code and ignores the
  // returned text. The check is an EXPECT because a gtest ASSERT cannot be used in a function that
  // returns a value.
  std::string Text(std::int64_t descriptor, const pm::Value& value, pm::QueryResult expected = pm::RESULT_OK) {
    pm::ConvertValueToTextRequest request;
    request.set_value_descriptor_id(descriptor);
    *request.mutable_value() = value;
    pm::ConvertValueToTextResponse response;
    descriptors_->ConvertValueToText(request, &response, kDeadline);
    EXPECT_EQ(response.result(), expected);
    return response.text();
  }

  // Expects the manager to exist: an unknown id fails the check in here, not in the calling test.
  pm::UndoStatus Status(std::int64_t manager) {
    pm::GetStatusRequest request;
    request.set_undo_manager_id(manager);
    pm::GetStatusResponse response;
    undo_->GetStatus(request, &response, kDeadline);
    EXPECT_EQ(response.result(), pm::RESULT_OK);
    return response.status();
  }

  std::unique_ptr<pm::ParameterDescriptorService_Stub> descriptors_;
  std::unique_ptr<pm::UndoService_Stub> undo_;
};

TEST_F(DescriptorUndoTest, DescriptorsOfDigestsAreServedAndConvertValuesToTexts) {
  const auto tune = Digest("|System Preferences|Audio|Master Tune");
  pm::GetParameterDescriptorDigestRequest request;
  request.set_value_descriptor_id(tune.value_descriptor_id());
  pm::GetParameterDescriptorDigestResponse descriptor;
  descriptors_->GetDigest(request, &descriptor, kDeadline);
  ASSERT_EQ(descriptor.result(), pm::RESULT_OK);
  EXPECT_EQ(descriptor.value_descriptor().name(), "Master Tune");
  EXPECT_EQ(descriptor.value_descriptor().type(), pm::ParameterDescriptor::NUMERIC_FLOAT);
  EXPECT_EQ(descriptor.value_descriptor().unit_text(), "Hz");

  // The text the service gives is the one value notifications carry.
  const auto notes = Effects([&] { SetValue("|System Preferences|Audio|Master Tune", Float(443.5f)); });
  // Stops the test here if the count is off, since notes[0] is read next.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(Text(tune.value_descriptor_id(), Float(443.5f)), notes[0].object_value_changed().value_as_text());
  // The literal pins the format as well; the comparison above would also hold if service and
  // notification shared the same wrong text.
  EXPECT_EQ(Text(tune.value_descriptor_id(), Float(443.5f)), "443.5");

  // Database selectors take their texts from the sound library's rows.
  const auto select = Digest("|vornalith|Set List Select").value_descriptor_id();
  // A selector's value is the row id as an integer, and its text is the name of that row.
  EXPECT_EQ(Text(select, Int64(RowOf("Factory Set List"))), "Factory Set List");
  const auto performance = Digest("|Current Performance|Select").value_descriptor_id();
  EXPECT_EQ(Text(performance, Int64(RowOf("Crystal Keys"))), "Crystal Keys");

  // Unknown descriptors are refused.
  request.set_value_descriptor_id(12345);
  // The response still holds the successful answer from above, so the refusal has to overwrite its
  // result.
  descriptors_->GetDigest(request, &descriptor, kDeadline);
  EXPECT_EQ(descriptor.result(), pm::RESULT_NO_OBJECT);
  Text(12345, Int(1), pm::RESULT_NO_OBJECT);
}

TEST_F(DescriptorUndoTest, UndoAndRedoPublishTheRestoredValueThenTheStatus) {
  const std::string transpose = "|System Preferences|Audio|Transpose";
  const std::int64_t object = Id(transpose);
  const std::int64_t manager = Digest(transpose).undo_manager_id();
  // Every later call addresses the manager by this id, so going on with zero would prove nothing.
  ASSERT_NE(manager, 0);
  EXPECT_FALSE(Status(manager).can_undo());

  auto notes = Effects([&] { SetValue(transpose, Int(4), pm::OBJECT_CHANGED_BY_USER_ACTION); });
  // Compares kind and object id pairwise and in order: first the value from the parameter, then
  // the undo status from its manager.
  EXPECT_EQ(Kinds(notes), (std::vector<std::pair<Case, std::int64_t>>{{Notification::kObjectValueChanged, object},
                                                                       {Notification::kUndoStatusChanged, manager}}));
  auto status = Status(manager);
  EXPECT_TRUE(status.can_undo());
  EXPECT_EQ(status.undo_description(), "Change Transpose");
  // Compares the messages field by field, so the status a client asks for is the one it was sent.
  EXPECT_TRUE(MessageDifferencer::Equals(status, notes[1].undo_status_changed().status()));

  pm::UndoRequest undo;
  undo.set_undo_manager_id(manager);
  pm::UndoResponse undone;
  notes = Effects([&] { undo_->Undo(undo, &undone, kDeadline); });
  ASSERT_EQ(undone.result(), pm::RESULT_OK);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].object_id(), object);
  // The user's change went from 0 to 4, so undoing it publishes 0.
  EXPECT_EQ(notes[0].object_value_changed().value().int_value(), 0);
  EXPECT_EQ(notes[1].object_id(), manager);
  // There was just one step: undoing it leaves nothing to undo and one step to redo.
  EXPECT_FALSE(notes[1].undo_status_changed().status().can_undo());
  EXPECT_TRUE(notes[1].undo_status_changed().status().can_redo());

  pm::RedoRequest redo;
  redo.set_undo_manager_id(manager);
  pm::RedoResponse redone;
  notes = Effects([&] { undo_->Redo(redo, &redone, kDeadline); });
  ASSERT_EQ(redone.result(), pm::RESULT_OK);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].object_value_changed().value().int_value(), 4);
  EXPECT_TRUE(notes[1].undo_status_changed().status().can_undo());
  // Reads the value back, so the redo must have changed the parameter and not just announced 4.
  EXPECT_EQ(ValueOf(transpose).int_value(), 4);

  // Nothing to redo, or no such manager: refused, nothing published.
  EXPECT_TRUE(Effects([&] { undo_->Redo(redo, &redone, kDeadline); }).empty());
  // The redo above used up the single undone step, so the same request now fails although its
  // manager exists.
  EXPECT_EQ(redone.result(), pm::RESULT_GENERIC_FAILURE);
  // An id with no manager behind it gets a different code from a manager that has nothing to redo.
  redo.set_undo_manager_id(manager + 1000);
  EXPECT_TRUE(Effects([&] { undo_->Redo(redo, &redone, kDeadline); }).empty());
  EXPECT_EQ(redone.result(), pm::RESULT_NO_OBJECT);
}

}  // namespace
}  // namespace servicestest
