// The product client: the process-wide pointer, the API it asks for, the
// object-service helpers, and the product service (pop-ups, the panel
// lock, restart) against the emulator.
#include <future>

#include <gtest/gtest.h>

#include "API/Message/ObjectMessages.pb.h"
#include "ProductMessages.rpc.h"
#include "Vornal8/MainLib/VornalithClient.h"
#include "support/emulator_fixture.h"

namespace {

namespace pm = UldaProtocolMessage;
using Oskavel::Client;
using Oskavel::OskavelClient;
using Oskavel::Vornal8::VornalithClient;
using namespace std::chrono_literals;

// The index goes into the path as plain text with no range check, so -1 gives "Tracks|-1" and not
// an error.
TEST(VornalithClientPaths, TrackProgramPaths) {
  EXPECT_EQ(OskavelClient::MakeTrackProgramPath(0), "|Current Performance|Tracks|0|Program");
  EXPECT_EQ(OskavelClient::MakeTrackProgramPath(12), "|Current Performance|Tracks|12|Program");
  EXPECT_EQ(OskavelClient::MakeTrackProgramPath(-1), "|Current Performance|Tracks|-1|Program");
}

// Construction sets the process-wide pointer and destruction clears it; the inner block ends the
// client's life before the last check. The first check also needs every earlier client in this
// program to be gone.
TEST(VornalithClientInstance, IsTheClientWhileItLives) {
  EXPECT_EQ(OskavelClient::Instance(), nullptr);
  {
    VornalithClient client;
    EXPECT_EQ(OskavelClient::Instance(), &client);
    EXPECT_EQ(client.GetAPIName(), "Oskavel Development");
    EXPECT_EQ(client.GetAPIVersion(), 1);
    // The stub tests false until a Connect has made one, which is the state the three calls below
    // must cope with.
    EXPECT_FALSE(client.product_service());
    // Nothing to call before the first session, and no error either.
    client.ShowPopupMessage("Transferring data", -1);
    client.PreventActivity(true);
    client.Reboot();
  }
  EXPECT_EQ(OskavelClient::Instance(), nullptr);
}

// Gives each test a fresh client that is already connected, so the bodies start in an open
// session. The emulator has to be running by the time SetUp connects to its port.
class VornalithClientTest : public testsupport::EmulatorTest {
 protected:
  void SetUp() override {
    client_ = std::make_unique<VornalithClient>();
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs on an
    // unconnected client.
    ASSERT_EQ(Connect(), Client::kConnected);
  }
  // Returns the result instead of checking it, so that a test can connect the same client a second
  // time and judge the outcome itself.
  Client::ConnectResult Connect() {
    return client_->Connect("Vornalith Mirevant", "127.0.0.1", emulator_->rpc_port(), "");
  }
  // Makes the emulator leave one product method unanswered, so that a call to it can only end by
  // its deadline.
  void Silence(const std::string& method) {
    emulator::MethodBehaviour silent;
    silent.silent = true;
    emulator_->hooks().SetBehaviour("ProductService", method, silent);
  }

  std::unique_ptr<VornalithClient> client_;
};

TEST_F(VornalithClientTest, TheProductServiceReachesTheInstrument) {
  client_->PreventActivity(true);
  EXPECT_TRUE(emulator_->session().activity_prevented());
  client_->ShowPopupMessage("Transferring data", -1);
  EXPECT_EQ(emulator_->session().popup_text(), "Transferring data");
  // The time is read from the recorded request: the bytes are parsed again to show that -1
  // travelled unchanged.
  const auto shown = emulator_->hooks().Requests("ProductService", "ShowPopupMessage");
  ASSERT_EQ(shown.size(), 1u);
  pm::Vornal8::ShowPopupMessageRequest popup;
  ASSERT_TRUE(popup.ParseFromString(shown[0].request));
  EXPECT_EQ(popup.time_ms(), -1);
  // An empty text is sent like any other and leaves the session with no pop-up text, which is how
  // a pop-up is taken down.
  client_->ShowPopupMessage("", -1);
  client_->PreventActivity(false);
  EXPECT_EQ(emulator_->session().popup_text(), "");
  EXPECT_FALSE(emulator_->session().activity_prevented());

  // The emulator does not restart: the refusal is dropped.
  client_->Reboot();
  EXPECT_EQ(emulator_->hooks().Requests("ProductService", "Reboot").size(), 1u);
  // A refused restart must not be taken for a lost connection: the session stays open.
  EXPECT_TRUE(client_->IsConnected());
}

TEST_F(VornalithClientTest, AnInstrumentThatDoesNotAnswerHoldsACallForTheShortDeadlineOnly) {
  client_->set_short_deadline(200);
  Silence("ShowPopupMessage");
  Silence("PreventActivity");
  const auto start = std::chrono::steady_clock::now();
  client_->ShowPopupMessage("Transferring data", -1);
  client_->PreventActivity(true);
  const auto took = std::chrono::steady_clock::now() - start;
  // Two calls of 200 ms each wait about 400 ms in turn; 370 leaves a little room for timer
  // rounding. The upper limit shows that no longer deadline was used.
  EXPECT_GE(took, 370ms);
  EXPECT_LT(took, 3s);
}

TEST_F(VornalithClientTest, EachSessionHasItsOwnProductStub) {
  const auto first = client_->product_service();
  ASSERT_TRUE(first);
  client_->Disconnect();
  EXPECT_EQ(client_->product_service(), first);  // kept across the close
  ASSERT_EQ(Connect(), Client::kConnected);
  // The next Connect replaces the stub, not the close before it. A stub taken before a reconnect
  // therefore belongs to the old session and has to be fetched again.
  EXPECT_NE(client_->product_service(), first);
}

TEST_F(VornalithClientTest, ObjectServiceHelpers) {
  EXPECT_NE(client_->GetTrackProgramId(0), 0);
  EXPECT_EQ(client_->GetTrackProgramId(0), client_->GetID("|Current Performance|Tracks|0|Program"));
  // An id of 0 means that no object was found, so a track past the end needs no separate error.
  EXPECT_EQ(client_->GetTrackProgramId(99), 0);

  // Only the file path travels; the object is the instrument's choice.
  client_->WriteObjectToFile(nullptr, "/Performances/Saved.vnperf");
  client_->ReadObjectFromFile(nullptr, "/Performances/Saved.vnperf");
  const auto written = emulator_->hooks().Requests("ObjectService", "WriteToFile");
  ASSERT_EQ(written.size(), 1u);
  pm::WriteToFileRequest request;
  ASSERT_TRUE(request.ParseFromString(written[0].request));
  EXPECT_EQ(request.file_path(), "/Performances/Saved.vnperf");
  // A null object leaves the field unset rather than empty, and has_object_path() can tell the two
  // apart.
  EXPECT_FALSE(request.has_object_path());
  EXPECT_EQ(emulator_->hooks().Requests("ObjectService", "ReadFromFile").size(), 1u);

  // From here on the emulator fails each write, and the helper has to turn that into a false
  // return.
  emulator::MethodBehaviour fail;
  fail.fail_code = 3;
  emulator_->hooks().SetBehaviour("ObjectService", "WriteToFile", fail);
  EXPECT_FALSE(client_->WriteObjectToFile(nullptr, "/Performances/Saved.vnperf"));
}

// The handler makes a blocking call on the thread that delivers the messages. The promise is
// fulfilled only after that call returns, so a call that stuck there would show up as a timeout
// below.
TEST_F(VornalithClientTest, AListenerOnTheClientThreadMayUseTheProductService) {
  std::promise<void> done;
  struct PopupListener : Oskavel::ServerMessageListener {
    VornalithClient* client;
    // A local struct cannot use the variables of the function around it, so the client and the
    // promise are handed in as pointers.
    std::promise<void>* done;
    void HandleServerMessage(const pm::ServerPublishMessage&) override {
      client->ShowPopupMessage("from the client thread", 1000);
      done->set_value();
    }
  } listener;
  listener.client = client_.get();
  listener.done = &done;
  client_->AddServerMessageListener(44, &listener);
  bool subscribed = false;
  // Publishing has to wait until the subscription is in place, or the message could pass before
  // anyone listens. The loop stops at the first success and gives up after 20 tries.
  for (int attempt = 0; attempt < 20 && !subscribed; ++attempt) subscribed = client_->Checkpoint(500);
  ASSERT_TRUE(subscribed);
  pm::ServerPublishMessage message;
  message.set_object_id(44);
  // Calling the mutable accessor is enough to mark this part as present; the message needs no
  // further content.
  message.mutable_object_deleted();
  emulator_->publisher().Publish(message);
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(emulator_->session().popup_text(), "from the client thread");
  // The listener and the promise live on this stack frame while the client lives on in the
  // fixture, so the client must forget the listener before the test returns.
  client_->RemoveServerMessageListener(44, &listener);
}

}  // namespace
