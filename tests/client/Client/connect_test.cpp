// Connecting: the host text, name resolution, identification and
// registration as a table of cases against the emulator; what a failed
// connect leaves (nothing); a connect over an open session; the small
// direct requests of a session.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

#include "API/Message/FileSystemMessages.rpc.h"
#include "API/Message/ObjectMessages.rpc.h"
#include "Oskavel/Session/SetDateTime.h"
#include "client/Client/client_fixture.h"

namespace clienttest {
namespace {

using Oskavel::Client;

// A loopback port nothing listens on (taken from the kernel, then let go).
int UnusedPort() {
  // The socket is bound but never put into the listening state, so a TCP connect to its number is
  // refused rather than accepted.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to pick a free port at bind; getsockname below reads back which one it
  // chose.
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // In and out: getsockname takes the buffer's size from it and writes the real length back, so it
  // has to be a variable.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// One row of the table below. It stays an aggregate so that rows can be written as brace lists,
// and a row that leaves out the last value gets true for it.
struct ConnectCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // Bends the emulator; returns the host and port to connect to.
  std::function<std::pair<std::string, int>(emulator::Emulator&)> arrange;
  // What Connect itself returns. A refusal is kNotConnected in every row, whatever its cause; the
  // finer reason is read from last_identify_result, as the tests further down do.
  Client::ConnectResult expected;
  // Whether the instrument heard of the client at all.
  bool reaches_instrument = true;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ConnectCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ConnectCase& c, std::ostream* out) { *out << c.name; }

// For rows where only the host text varies: the emulator is left as it is and its real port is
// used. The text is captured by value because the returned function runs long after this call has
// ended.
std::function<std::pair<std::string, int>(emulator::Emulator&)> Host(std::string host) {
  return [host](emulator::Emulator& e) { return std::make_pair(host, e.rpc_port()); };
}

// Built on EmulatorTest and not on ClientTest, whose SetUp already connects: here the emulator
// must be bent before the client's first connect.
class ConnectTableTest : public testsupport::EmulatorTest, public ::testing::WithParamInterface<ConnectCase> {
 protected:
  void SetUp() override {
    client_ = std::make_unique<TestClient>();
    // Registered before the first connect, so that a "connected" event, wanted or not, cannot be
    // missed.
    client_->AddConnectionListener(&connection_);
    // Short, for the case of a silent instrument, yet long enough for a
    // connect under the sanitizers' slowness.
    client_->set_short_deadline(1000);
  }

  // Declared before the client so that it is destroyed after it: the client's destructor
  // disconnects, and that can still call this listener.
  ConnectionRecorder connection_;
  std::unique_ptr<TestClient> client_;
};

TEST_P(ConnectTableTest, ConnectsOrLeavesNothingBehind) {
  // The emulator already runs here; arrange changes its behaviour and must finish before Connect
  // sends the first request.
  const auto [host, port] = GetParam().arrange(*emulator_);
  const Client::ConnectResult result = client_->Connect("Vornalith Mirevant", host, port, "");
  EXPECT_EQ(result, GetParam().expected);
  // Identification stands for contact in general. Cases refused later, at registration, have
  // passed it too and so also count as having reached the instrument.
  const std::size_t identified = emulator_->hooks().Requests("ClientService", "IdentifyServer").size();
  EXPECT_EQ(identified > 0, GetParam().reaches_instrument);
  // Branches on the actual result and not on the expected one, so even a case that ends the wrong
  // way is checked for a state that fits its result.
  if (result == Client::kConnected) {
    EXPECT_GT(client_->client_id(), 0);
    EXPECT_TRUE(client_->IsConnected());
    EXPECT_TRUE(client_->IsRunning());
    EXPECT_TRUE(client_->sound_library());
    EXPECT_TRUE(client_->mixer_feedback());
    EXPECT_EQ(connection_.Events(), std::vector<std::string>{"connected"});
    EXPECT_EQ(client_->product_name_code(), "q47200");
    EXPECT_EQ(client_->product_version(), "1.0.3");
    // The notification channel carries.
    bool subscribed = false;
    // A publisher drops what it sends before a subscription has arrived, so the first checkpoints
    // may be lost although the connect succeeded. Hence up to 20 tries, ending with the first that
    // comes back.
    for (int attempt = 0; attempt < 20 && !subscribed; ++attempt) subscribed = client_->Checkpoint(500);
    EXPECT_TRUE(subscribed);
    EXPECT_EQ(emulator_->session().clients().at(client_->client_id()), "Vornalith Mirevant");
  } else {
    // -1 is the id of a client without a session; a registered one has an id above 0.
    EXPECT_EQ(client_->client_id(), -1);
    EXPECT_FALSE(client_->IsConnected());
    EXPECT_FALSE(client_->IsRunning());
    EXPECT_FALSE(client_->sound_library());
    EXPECT_FALSE(client_->mixer_feedback());
    EXPECT_TRUE(connection_.Events().empty());
    EXPECT_FALSE(client_->Checkpoint(100));
    client_->Disconnect();  // nothing to end
    // Holds for AddAnswersFailure as well: the id 5 that came with the failure was never taken as
    // a registration, so there is nothing to remove.
    EXPECT_EQ(emulator_->hooks().Requests("ClientService", "Remove").size(), 0u);
  }
}

// Builds the table before any test's emulator exists. Each row therefore carries a function that
// is applied later, in the test body, to that test's own emulator.
std::vector<ConnectCase> ConnectCases() {
  // Generic because each row passes a lambda of its own type. The change is captured by value,
  // since this helper's locals are gone when the row runs.
  auto bend_identity = [](auto change) {
    return [change](emulator::Emulator& e) {
      // Starts from the emulator's own identity and changes one field, so that field alone can be
      // the reason for the refusal.
      emulator::Identity identity = e.session().identity();
      change(identity);
      e.session().set_identity(identity);
      return std::make_pair(std::string("127.0.0.1"), e.rpc_port());
    };
  };
  // Result and id are set apart to show that both count: success with id 0 is refused, and so is a
  // failure that carries the usable-looking id 5.
  auto answer_add = [](pm::QueryResult result, std::int32_t id) {
    return [result, id](emulator::Emulator& e) {
      e.session().set_add_override(emulator::AddOverride{result, id});
      return std::make_pair(std::string("127.0.0.1"), e.rpc_port());
    };
  };
  // Rows that end in false must be refused without any request reaching the emulator, even where
  // its real port is given. The overlong host has 254 characters, one more than the 253 a DNS name
  // may have in text form. 65535 is the highest TCP port, so no port follows it.
  return {
      {"Address", Host("127.0.0.1"), Client::kConnected},
      {"Name", Host("localhost"), Client::kConnected},
      {"NameWithTrailingDot", Host("localhost."), Client::kConnected},
      // The IPv6 loopback address stands as "localhost" in both endpoints.
      {"Ipv6Loopback", Host("::1"), Client::kConnected},
      {"OtherApiName", bend_identity([](emulator::Identity& i) { i.api_name = "Oskavel Development 2"; }),
       Client::kNotConnected},
      {"OtherApiVersion", bend_identity([](emulator::Identity& i) { i.api_version = 2; }), Client::kNotConnected},
      {"AddAnswersIdZero", answer_add(pm::RESULT_OK, 0), Client::kNotConnected},
      {"AddAnswersFailure", answer_add(pm::RESULT_GENERIC_FAILURE, 5), Client::kNotConnected},
      {"SilentInstrument",
       [](emulator::Emulator& e) {
         // The request arrives but gets no reply, so this case still reaches the instrument; the
         // short deadline from SetUp is what ends the connect.
         emulator::MethodBehaviour silent;
         silent.silent = true;
         e.hooks().SetBehaviour("ClientService", "IdentifyServer", silent);
         return std::make_pair(std::string("127.0.0.1"), e.rpc_port());
       },
       Client::kNotConnected},
      {"IdentificationFails",
       [](emulator::Emulator& e) {
         // Unlike the silent case, an answer does come back, but it is an error, so the connect
         // need not wait for the deadline.
         emulator::MethodBehaviour fail;
         fail.fail_code = 7;
         e.hooks().SetBehaviour("ClientService", "IdentifyServer", fail);
         return std::make_pair(std::string("127.0.0.1"), e.rpc_port());
       },
       Client::kNotConnected},
      // An empty label is refused by the resolver itself: no query leaves.
      {"Unresolvable", Host("no..such.host"), Client::kNotConnected, false},
      {"NothingListens", [](emulator::Emulator&) { return std::make_pair(std::string("127.0.0.1"), UnusedPort()); },
       Client::kNotConnected, false},
      {"EmptyHost", Host(""), Client::kNotConnected, false},
      {"OnlyADot", Host("."), Client::kNotConnected, false},
      // "source;host" would make ZeroMQ connect from one address to another.
      {"SourceAddressInHost", Host("127.0.0.1;127.0.0.1"), Client::kNotConnected, false},
      {"WildcardHost", Host("*"), Client::kNotConnected, false},
      {"HostWithPort", Host("127.0.0.1:1"), Client::kNotConnected, false},
      {"HostWithSpace", Host("local host"), Client::kNotConnected, false},
      {"OverlongHost", Host(std::string(254, 'a')), Client::kNotConnected, false},
      {"PortZero", [](emulator::Emulator&) { return std::make_pair(std::string("127.0.0.1"), 0); },
       Client::kNotConnected, false},
      {"PortWithoutSuccessor", [](emulator::Emulator&) { return std::make_pair(std::string("127.0.0.1"), 65535); },
       Client::kNotConnected, false},
  };
}

// The generator names tests after their row, as in
// Cases/ConnectTableTest.ConnectsOrLeavesNothingBehind/Address; without it they would be numbered,
// and the numbers would shift when a row is inserted.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectTableTest, ::testing::ValuesIn(ConnectCases()),
                         [](const ::testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

class IdentifyTest : public ClientTest {};

TEST_F(IdentifyTest, TheProductIsComparedOnlyWhenOneIsExpected) {
  EXPECT_EQ(client_->IdentifyServer(""), Client::kConnected);
  EXPECT_EQ(client_->IdentifyServer("vornalith"), Client::kConnected);
  // The expected text begins with the real product name, so a comparison of the common beginning
  // alone would wrongly accept it.
  EXPECT_EQ(client_->IdentifyServer("vornalith X"), Client::kProductMismatch);
  // The identity changes while the session stays open. The calls below see it because each
  // IdentifyServer asks the instrument again.
  emulator::Identity other = emulator_->session().identity();
  other.product_name = "other";
  other.product_code = "x1";
  other.firmware_version = "9.9.9";
  emulator_->session().set_identity(other);
  EXPECT_EQ(client_->IdentifyServer("vornalith"), Client::kProductMismatch);
  // Kept although the product differs.
  EXPECT_EQ(client_->product_name(), "other");
  EXPECT_EQ(client_->product_name_code(), "x1");
  EXPECT_EQ(client_->product_version(), "9.9.9");
  // No product is expected in the next call, yet it fails: the API version is compared in any
  // case, here 7 against the client's 1.
  other.api_version = 7;
  emulator_->session().set_identity(other);
  EXPECT_EQ(client_->IdentifyServer(""), Client::kApiMismatch);

  client_->Disconnect();
  EXPECT_EQ(client_->Connect("Vornalith Mirevant", "127.0.0.1", emulator_->rpc_port(), "vornalith"),
            Client::kNotConnected);
}

TEST_F(IdentifyTest, AnotherProductMakesTheConnectFail) {
  client_->Disconnect();
  // Drops the events of the fixture's own session, so that an empty list below means the refused
  // connect announced nothing.
  connection_.Clear();
  EXPECT_EQ(client_->Connect("Vornalith Mirevant", "127.0.0.1", emulator_->rpc_port(), "vornalith 2"),
            Client::kNotConnected);
  // Connect reports only that there is no session; the reason is kept here until the next
  // identification replaces it, as the successful connect below shows.
  EXPECT_EQ(client_->last_identify_result(), Client::kProductMismatch);
  EXPECT_EQ(client_->product_name(), "vornalith");
  EXPECT_TRUE(connection_.Events().empty());
  EXPECT_EQ(client_->Connect("Vornalith Mirevant", "127.0.0.1", emulator_->rpc_port(), "vornalith"),
            Client::kConnected);
  EXPECT_EQ(client_->last_identify_result(), Client::kConnected);
}

class SessionTest : public ClientTest {};

TEST_F(SessionTest, AConnectOverAnOpenSessionLeavesItFirst) {
  const std::int32_t first = client_->client_id();
  // Holding the old stub and library keeps them alive, so the new ones cannot be given the same
  // addresses and the comparisons below mean something.
  const auto first_stub = client_->client_service();
  const auto first_library = client_->sound_library();
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(connection_.Events(),
            (std::vector<std::string>{"connected", "disconnecting", "disconnected", "connected"}));
  const auto removes = emulator_->hooks().Requests("ClientService", "Remove");
  // Exactly one removal, and it must carry the first id: the old session is closed, not the one
  // that has just been opened.
  ASSERT_EQ(removes.size(), 1u);
  pm::ClientRemoveRequest sent;
  ASSERT_TRUE(sent.ParseFromString(removes[0].request));
  EXPECT_EQ(sent.client_id(), first);
  EXPECT_NE(client_->client_id(), first);
  EXPECT_EQ(emulator_->session().clients().size(), 1u);

  // New stubs and services; the old ones live on with whoever holds them.
  EXPECT_NE(client_->client_service(), first_stub);
  EXPECT_NE(client_->sound_library(), first_library);
  pm::ClientIdentifyServerResponse identity;
  // The old stub still gets an answer after its session has ended, so code that holds one may
  // finish its calls.
  first_stub->IdentifyServer(pm::ClientIdentifyServerRequest(), &identity, 2000);
  EXPECT_EQ(identity.api_name(), "Oskavel Development");
}

TEST_F(SessionTest, ConnectionListenersHearEachStepOnceWithNoLockHeld) {
  ConnectionRecorder failing;
  // Recorder notes the event before it runs this function, so "disconnecting" is in the list
  // although the call then throws. The throw must neither stop the disconnect nor keep
  // "disconnected" from either listener.
  failing.on_disconnecting = [](Oskavel::Client*) { throw std::runtime_error("a listener's own fault"); };
  client_->AddConnectionListener(&failing);
  client_->AddConnectionListener(&failing);  // once is enough
  client_->Disconnect();
  EXPECT_EQ(connection_.Events(), (std::vector<std::string>{"connected", "disconnecting", "disconnected"}));
  EXPECT_EQ(failing.Events(), (std::vector<std::string>{"disconnecting", "disconnected"}));
  // The recorder tries the lock from another thread, since the mutex is recursive and the calling
  // thread could take it again even while holding it.
  EXPECT_TRUE(connection_.cache_free_when_disconnected.load());

  // The listener is a local that dies before the fixture's client, so it must be removed before
  // the test ends. The count staying at 2 after the next connect shows that it was.
  client_->RemoveConnectionListener(&failing);
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(failing.Events().size(), 2u);
}

TEST_F(SessionTest, AConnectedListenerThatDisconnectsLeavesNoSessionOpen) {
  client_->Disconnect();
  connection_.Clear();
  // The fixture's own session has already sent a removal, so the checks below count from here.
  const std::size_t removes_before = RemoveRequests();
  ConnectionRecorder leaver;
  // Disconnects from within the callback, while Connect is still on its way: neither call may wait
  // for the other.
  leaver.on_connected = [](Oskavel::Client* client) { client->Disconnect(); };
  client_->AddConnectionListener(&leaver);
  // The session opened; its listener closed it before Connect returned.
  EXPECT_EQ(client_->Connect("Vornalith Mirevant", "127.0.0.1", emulator_->rpc_port(), ""),
            Oskavel::Client::kConnected);
  EXPECT_EQ(leaver.Events(), (std::vector<std::string>{"connected", "disconnecting", "disconnected"}));
  EXPECT_FALSE(client_->IsConnected());
  EXPECT_EQ(client_->client_id(), -1);
  EXPECT_EQ(RemoveRequests(), removes_before + 1);
  EXPECT_TRUE(emulator_->session().clients().empty());
  // Nothing is open: no request can reach the instrument as this session,
  // and nothing is left to close.
  EXPECT_FALSE(client_->Checkpoint(200));
  EXPECT_EQ(client_->sound_library(), nullptr);
  client_->Disconnect();
  EXPECT_EQ(RemoveRequests(), removes_before + 1);
  EXPECT_EQ(leaver.CountOf("disconnected"), 1u);
  // The session's thread may still be finishing when a disconnect made from inside a callback
  // returns, so its end is waited for and not asserted at once.
  ASSERT_TRUE(Eventually([&] { return !client_->IsRunning(); }));
  // Must come before the next connect, which this listener would otherwise close at once.
  client_->RemoveConnectionListener(&leaver);

  // And the next session opens as any other.
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_TRUE(client_->IsConnected());
}

TEST_F(SessionTest, RemovingAConnectionListenerWaitsForItsRunningCall) {
  // Its owner deletes a listener as soon as the removal returns: the removal
  // must not return while another thread is still inside the listener.
  ConnectionRecorder slow;
  // The first tells the test that the callback has begun, the second holds it there. Each can be
  // set only once, so the callback must run only once.
  std::promise<void> entered, release;
  std::atomic<bool> finished{false};
  slow.on_disconnecting = [&](Oskavel::Client*) {
    entered.set_value();
    release.get_future().wait();
    finished = true;
  };
  client_->AddConnectionListener(&slow);
  // On a thread of its own, because the callback blocks the disconnect until the test releases it.
  auto disconnect = std::async(std::launch::async, [&] { client_->Disconnect(); });
  entered.get_future().wait();

  // Reads the flag right after the removal returns: it is true only if the removal outlasted the
  // running call.
  auto removal = std::async(std::launch::async, [&] {
    client_->RemoveConnectionListener(&slow);
    return finished.load();
  });
  // Still blocked after 100 ms, while the callback is held; only the release below lets both
  // threads finish.
  EXPECT_EQ(removal.wait_for(100ms), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(removal.get());
  disconnect.get();
  // Removed before the next step of the same disconnect: not told of it.
  EXPECT_EQ(slow.Events(), std::vector<std::string>{"disconnecting"});
  EXPECT_EQ(connection_.Events(), (std::vector<std::string>{"connected", "disconnecting", "disconnected"}));
}

TEST_F(SessionTest, DirectRequests) {
  // The date and time: now, in UTC, the month counted from 0.
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  // The clock may tick during the call, so the request is compared with those for the second
  // before and the second after it.
  client_->SetDateTime();
  const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
  const auto sent = emulator_->session().date_times();
  ASSERT_EQ(sent.size(), 1u);
  pm::SetDateTimeRequest at_before, at_after;
  Oskavel::FillSetDateTimeRequest(before, &at_before);
  Oskavel::FillSetDateTimeRequest(after, &at_after);
  EXPECT_TRUE(sent[0].SerializeAsString() == at_before.SerializeAsString() ||
              sent[0].SerializeAsString() == at_after.SerializeAsString());

  // Ids by path; 0 for what is not there.
  EXPECT_NE(client_->GetID("|Current Performance|Select"), 0);
  EXPECT_EQ(client_->GetID("|No Such Object"), 0);
  EXPECT_FALSE(client_->GetProgramFromPool(1));
  EXPECT_FALSE(client_->GetPerformanceFromPool(1));
  const auto pool = emulator_->hooks().Requests("ObjectService", "GetProgramFromPool");
  // The request did go out, so the empty result above came from the instrument's answer and not
  // from a call skipped on the client.
  ASSERT_EQ(pool.size(), 1u);
  pm::GetProgramFromPoolRequest pool_request;
  ASSERT_TRUE(pool_request.ParseFromString(pool[0].request));
  EXPECT_EQ(pool_request.pool_id(), 1);

  EXPECT_TRUE(client_->WriteGlobalSettings());
  // A failed call is turned into the method's plain "no": false here, and 0 for GetID below. A
  // caller of GetID therefore cannot tell a failed request from a path that does not exist, since
  // the same path gave a valid id above.
  emulator::MethodBehaviour fail;
  fail.fail_code = 3;
  emulator_->hooks().SetBehaviour("FileSystemService", "WriteGlobalSettings", fail);
  EXPECT_FALSE(client_->WriteGlobalSettings());
  emulator_->hooks().SetBehaviour("ObjectService", "GetID", fail);
  EXPECT_EQ(client_->GetID("|Current Performance|Select"), 0);
  // Back to normal answers before the quit and the disconnect, which are to run undisturbed.
  emulator_->hooks().ClearBehaviours();

  client_->QuitServer();
  EXPECT_TRUE(emulator_->session().quit_requested());

  client_->Disconnect();
  // Two such requests were already recorded above, so the check compares with this count and not
  // with zero.
  const std::size_t written = Requests("FileSystemService", "WriteGlobalSettings");
  EXPECT_FALSE(client_->WriteGlobalSettings());  // not connected: nothing sent
  EXPECT_EQ(Requests("FileSystemService", "WriteGlobalSettings"), written);
}

TEST_F(SessionTest, RequestsThatAreNotAnsweredEndAtTheShortDeadline) {
  client_->set_short_deadline(200);
  // Only these two methods go silent; the removal at the end of the test is still answered and
  // does not add a wait.
  for (const char* method : {"SetDateTime", "Quit"}) Silence("ClientService", method);
  const auto start = Clock::now();
  client_->SetDateTime();
  client_->QuitServer();
  // With the default deadline of 5000 the two calls would take about ten seconds, so staying under
  // two shows that the shorter one is in force.
  EXPECT_LT(MillisecondsSince(start), 2000);
  // Two waits of the deadline; the transport counts whole milliseconds, so
  // each may end up to a millisecond early on this clock.
  EXPECT_GE(MillisecondsSince(start), 400 - 2);
}

// No emulator is running here at all: each call has to cope with the missing session by itself,
// and those without a result simply return.
TEST(ClientWithoutSession, DoesNothingAndSendsNothing) {
  TestClient client;
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(client.client_id(), -1);
  EXPECT_EQ(client.short_deadline(), 5000);
  EXPECT_EQ(client.long_deadline(), 300000u);
  EXPECT_FALSE(client.client_service());
  EXPECT_FALSE(client.Checkpoint(100));
  EXPECT_EQ(client.GetID("|"), 0);
  EXPECT_FALSE(client.WriteGlobalSettings());
  client.SetDateTime();
  client.QuitServer();
  client.Disconnect();
  EXPECT_FALSE(client.IsRunning());
  EXPECT_EQ(client.GetName(), "Client");
}

TEST(ClientWithoutSession, APlainClientSpeaksNoApi) {
  // The base class and not TestClient: its API name is empty and its version 0, which cannot match
  // what the emulator announces.
  Oskavel::Client client;
  EXPECT_EQ(client.GetAPIName(), "");
  EXPECT_EQ(client.GetAPIVersion(), 0);
  emulator::Emulator instrument(testsupport::TestEmulatorOptions());
  instrument.Start();
  EXPECT_EQ(client.Connect("Vornalith Mirevant", "127.0.0.1", instrument.rpc_port(), ""), Client::kNotConnected);
  // Refused, and said why; nothing keeps a connection to it open.
  EXPECT_EQ(client.last_identify_result(), Client::kApiMismatch);
  EXPECT_FALSE(client.client_service());
  // The refused connect left no stub, so there is nobody to ask: the answer is now kNotConnected
  // and no longer the mismatch.
  EXPECT_EQ(client.IdentifyServer(""), Client::kNotConnected);
}

}  // namespace
}  // namespace clienttest
