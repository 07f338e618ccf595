// The product client goes with the other shutdown-time objects: deleting
// them all leaves the instrument (ClientService.Remove) and clears the
// process-wide pointer. Its own program, as DeleteAll ends the messaging
// context for good.
#include <gtest/gtest.h>

#include "Oskavel/Thread/DeletedAtShutdown.h"
#include "Vornal8/MainLib/VornalithClient.h"
#include "support/emulator_fixture.h"

namespace {

using Oskavel::Client;
using Oskavel::OskavelClient;

class VornalithClientShutdownTest : public testsupport::EmulatorTest {};

TEST_F(VornalithClientShutdownTest, DeleteAllLeavesTheInstrumentAndClearsTheInstance) {
  auto* client = new Oskavel::Vornal8::VornalithClient();
  ASSERT_EQ(client->Connect("Vornalith Mirevant", "127.0.0.1", emulator_->rpc_port(), ""), Client::kConnected);
  const std::int32_t id = client->client_id();
  EXPECT_EQ(OskavelClient::Instance(), client);

  Oskavel::DeletedAtShutdown::DeleteAll();
  EXPECT_EQ(OskavelClient::Instance(), nullptr);
  const auto removes = emulator_->hooks().Requests("ClientService", "Remove");
  ASSERT_EQ(removes.size(), 1u);
  EXPECT_EQ(emulator_->session().clients().count(id), 0u);
}

}  // namespace
