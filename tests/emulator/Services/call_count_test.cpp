// The hooks count every call of a method, logged or not, and a behaviour
// can wait for a number of calls before it holds.
#include <gtest/gtest.h>

#include "API/Message/SoundLibraryMessages.rpc.h"
#include "emulator/Services/Hooks.h"
#include "support/emulator_fixture.h"

namespace {

namespace pm = UldaProtocolMessage;
namespace sdb = UldaProtocolMessage::SoundDatabase;

emulator::EmulatorOptions WithoutLog() {
  emulator::EmulatorOptions options = testsupport::TestEmulatorOptions();
  options.log_requests = false;
  return options;
}

class CallCountTest : public testsupport::EmulatorTest {
 protected:
  CallCountTest() : EmulatorTest(WithoutLog()) {}
};

TEST_F(CallCountTest, CallsAreCountedAndABehaviourCanWaitItsTurn) {
  auto library = MakeStub<pm::SoundLibraryService_Stub>();
  pm::GetIdsMatchingDataTypesRequest types;
  types.add_data_type(sdb::DATA_TYPE_PROGRAM);
  auto call = [&] {
    pm::GetIdsMatchingDataTypesResponse response;
    library->GetIdsMatchingDataTypes(types, &response, 5000);
    return response.result();
  };
  auto& hooks = emulator_->hooks();
  EXPECT_EQ(hooks.CallCount("SoundLibraryService", "GetIdsMatchingDataTypes"), 0u);
  EXPECT_EQ(call(), pm::RESULT_OK);
  EXPECT_EQ(call(), pm::RESULT_OK);
  EXPECT_EQ(hooks.CallCount("SoundLibraryService", "GetIdsMatchingDataTypes"), 2u);
  EXPECT_TRUE(hooks.Requests().empty());  // counted, not logged

  // The next two calls answer as usual, the ones after fail.
  emulator::MethodBehaviour failing;
  failing.edit.result = pm::RESULT_GENERIC_FAILURE;
  failing.after_calls = 2;
  hooks.SetBehaviour("SoundLibraryService", "GetIdsMatchingDataTypes", failing);
  EXPECT_EQ(call(), pm::RESULT_OK);
  EXPECT_EQ(call(), pm::RESULT_OK);
  EXPECT_EQ(call(), pm::RESULT_GENERIC_FAILURE);
  EXPECT_EQ(call(), pm::RESULT_GENERIC_FAILURE);
  EXPECT_EQ(hooks.CallCount("SoundLibraryService", "GetIdsMatchingDataTypes"), 6u);
  EXPECT_EQ(hooks.CallCount("SoundLibraryService", "ExportToBuffer"), 0u);
}

}  // namespace
