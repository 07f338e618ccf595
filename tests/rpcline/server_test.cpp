// The server half with generated service classes, called through the
// generated stubs, raw channel calls and a raw DEALER socket.
#include <gtest/gtest.h>

#include <google/protobuf/stubs/common.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/hex.h"
#include "rpcline/application.h"
#include "rpcline/server.h"
#include "rpcline_test.rpc.h"
#include "test_support.h"

namespace {

using rpcline_test::done_flag;
using rpcline_test::raw_peer;
using testsupport::Hex;
using rpclinetest::sub::PreventActivityRequest;
using rpclinetest::sub::PreventActivityResponse;
using rpclinetest::sub::ProductService;
using rpclinetest::sub::ProductService_Stub;
using rpclinetest::sub::RebootRequest;
using rpclinetest::sub::RebootResponse;
using rpclinetest::sub::ShowPopupMessageRequest;
using rpclinetest::sub::ShowPopupMessageResponse;
using rpclinetest::sub::CounterService;
using rpclinetest::sub::CounterService_Stub;
using rpclinetest::sub::EchoRequest;
using rpclinetest::sub::EchoResponse;
using rpclinetest::sub::EchoService;
using rpclinetest::sub::EchoService_Stub;
namespace status = rpcline::status;

// Covers three outcomes of a handler: ShowPopupMessage replies at once, PreventActivity replies or
// throws depending on the request, and Reboot falls through to the generated base class. It keeps
// no state, so the fixture's one instance can be called from several threads at the same time.
class product_impl : public ProductService {
 public:
  // Answers with the request's time as result, to pair answers with calls.
  void ShowPopupMessage(const ShowPopupMessageRequest& request,
                        rpcline::reply_handle<ShowPopupMessageResponse> reply) override {
    ShowPopupMessageResponse response;
    response.set_result(request.time_ms());
    reply.send(response);
  }
  void PreventActivity(const PreventActivityRequest& request,
                       rpcline::reply_handle<PreventActivityResponse> reply) override {
    // The exception leaves the handler before anything was sent, so the caller is expected to get
    // the "sent no reply" error with code 0, and the server must go on serving.
    if (request.prevent()) throw std::runtime_error("handler failed");
    reply.send(PreventActivityResponse());
  }
  // Reboot keeps its default.
};

// Echo answers inside the handler. Later parks its reply handle in kept_, from where a test thread
// fetches it with take() and answers after the handler has returned.
class echo_impl : public EchoService {
 public:
  void Echo(const EchoRequest& request, rpcline::reply_handle<EchoResponse> reply) override {
    EchoResponse response;
    response.set_text(request.text());
    // Without a nested message in the request, nested() yields the default instance, so value
    // becomes 0.
    response.set_value(request.nested().value());
    reply.send(response);
  }
  // The request's text picks the outcome: "drop" returns with the handle unused, which the caller
  // sees as an error reply; "abandon" gives up the reply, so that the caller hears nothing until
  // its deadline; any other text keeps the call open.
  void Later(const EchoRequest& request, rpcline::reply_handle<EchoResponse> reply) override {
    if (request.text() == "drop") return;
    if (request.text() == "abandon") {
      reply.abandon();
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // This copy outlives the handler. Without it the last handle would go when Later returns, and
    // the call would end as in the "drop" case.
    kept_.push_back(reply);
    cond_.notify_all();
  }

  // Waits for a kept handle and takes it.
  bool take(rpcline::reply_handle<EchoResponse>* handle) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before waiting, so a handle parked before take() was called is
    // found too. After 20 seconds without one the result is false, and the test fails instead of
    // hanging.
    if (!cond_.wait_for(lock, std::chrono::seconds(20), [this] { return !kept_.empty(); })) return false;
    *handle = kept_.front();
    // Handles leave in the order in which they were parked, oldest first.
    kept_.erase(kept_.begin());
    return true;
  }

 private:
  // Guards kept_, which handlers fill on the server's side while a test thread empties it.
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<rpcline::reply_handle<EchoResponse>> kept_;
};

// Its request type is a message nested in another one, so the generated code has to name and parse
// EchoRequest::Nested correctly.
class counter_impl : public CounterService {
 public:
  void Next(const EchoRequest::Nested& request, rpcline::reply_handle<EchoResponse> reply) override {
    EchoResponse response;
    response.set_value(request.value() + 1);
    reply.send(response);
  }
};

// Runs a real server and a real client in one process, joined by a loopback TCP connection. Each
// side has its own application, so a call travels from a stub through the client's channel to the
// server, into a handler and back through its reply handle.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_app_.reset(new rpcline::application());
    // The server works on the connection manager of server_app_, so that application has to exist
    // first and be destroyed last.
    server_.reset(new rpcline::server(server_app_->get_connection_manager()));
    // The services are members of the fixture and are passed by address: they must outlive the
    // server, and it must not delete them.
    server_->register_service(&product_);
    server_->register_service(&echo_);
    server_->register_service(&counter_);
    // The * lets the system pick a free port. The clients need the returned string, which holds
    // the real port, and not the one passed in.
    endpoint_ = server_->bind("tcp://127.0.0.1:*");
    client_app_.reset(new rpcline::application());
    // Each stub takes over its own channel, so the two stubs talk over separate connections.
    product_stub_.reset(new ProductService_Stub(client_app_->create_rpc_channel(endpoint_)));
    echo_stub_.reset(new EchoService_Stub(client_app_->create_rpc_channel(endpoint_)));
  }
  void TearDown() override {
    // Users go before what they use: stubs with their channels, then the client's application,
    // then the server, then the application it runs on. The services are still alive at that
    // point, so a handler running late finds its object.
    product_stub_.reset();
    echo_stub_.reset();
    client_app_.reset();
    server_.reset();
    server_app_.reset();
  }

  // Declared ahead of the server, and therefore destroyed after it even if TearDown did not run.
  product_impl product_;
  echo_impl echo_;
  counter_impl counter_;
  std::unique_ptr<rpcline::application> server_app_;
  std::unique_ptr<rpcline::server> server_;
  std::string endpoint_;
  std::unique_ptr<rpcline::application> client_app_;
  std::unique_ptr<ProductService_Stub> product_stub_;
  std::unique_ptr<EchoService_Stub> echo_stub_;

  // A call of a minute's deadline on a thread of its own; *status gets 0 on
  // success or the error's status.
  std::thread CallLater(std::atomic<int>* status) {
    // The thread uses both the fixture's stub and the caller's status, so it must be joined before
    // either of them goes away.
    return std::thread([this, status] {
      EchoRequest request;
      request.set_text("keep");
      EchoResponse response;
      try {
        // The text "keep" makes the handler park the call. This line returns or throws only once
        // somebody replies, the pending calls are failed or the minute is over.
        echo_stub_->Later(request, &response, 60000);
        *status = 0;
      } catch (const rpcline::rpc_error& e) {
        *status = e.get_status();
      }
    });
  }
};

// Sends one call to each registered service and one to a method without an implementation, all
// through generated stubs.
TEST_F(ServerTest, GeneratedStubsReachTheirHandlers) {
  // A position of 0 means that the endpoint starts with this prefix. Together with the port check
  // it shows that bind() replaced the wildcard by a usable port.
  EXPECT_EQ(0u, endpoint_.find("tcp://127.0.0.1:"));
  EXPECT_GT(rpcline::endpoint_port(endpoint_), 0);

  ShowPopupMessageRequest popup;
  popup.set_time_ms(3);
  ShowPopupMessageResponse popup_response;
  product_stub_->ShowPopupMessage(popup, &popup_response, 20000);
  EXPECT_EQ(3, popup_response.result());

  EchoRequest echo;
  echo.set_text("hello");
  echo.mutable_nested()->set_value(41);
  EchoResponse echo_response;
  echo_stub_->Echo(echo, &echo_response, 20000);
  EXPECT_EQ("hello", echo_response.text());
  EXPECT_EQ(41, echo_response.value());

  // A third service behind the same endpoint: the service name in the request, not the connection,
  // selects the handler.
  CounterService_Stub counter_stub(client_app_->create_rpc_channel(endpoint_));
  EchoRequest::Nested nested;
  nested.set_value(9);
  // The response object still holds 41 from the Echo call. Reading 10 (9 + 1) afterwards shows
  // that the new reply replaced the old content.
  counter_stub.Next(nested, &echo_response, 20000);
  EXPECT_EQ(10, echo_response.value());

  RebootRequest reboot;
  RebootResponse reboot_response;
  try {
    // product_impl does not override Reboot, so the generated default answers with code -5, and
    // the stub turns that reply into an exception.
    product_stub_->Reboot(reboot, &reboot_response, 20000);
    ADD_FAILURE() << "no error";
  } catch (const rpcline::rpc_error& e) {
    EXPECT_STREQ("status: APPLICATION_ERROR(-5): Method Reboot() not implemented.", e.what());
  }
}

// One raw call with its expected outcome. The response bytes are compared only where the status is
// OK.
struct raw_case {
  const char* service;
  const char* method;
  std::string request;
  rpcline::status_code status;
  int32_t application_error;
  std::string response;  // for OK
};

// Uses call_method0 because a generated stub cannot send an unknown method or a broken payload.
// The codes tell the stages apart: -2 for an unknown service, -3 for an unknown method, -4 for a
// request that does not parse, -5 for a method without implementation.
TEST_F(ServerTest, DispatchFailuresAreAnsweredWithTheirCodes) {
  std::unique_ptr<rpcline::rpc_channel> channel(client_app_->create_rpc_channel(endpoint_));
  // In the first row 10 05 is field 2 with value 5, and the handler returns it as field 1, 08 05.
  // FF is a varint that breaks off; 0A 02 C3 28 is well-formed on the wire, but its two text bytes
  // are not valid UTF-8. The package-qualified service name is refused because services are found
  // by their short name.
  const std::vector<raw_case> cases = {
      {"ProductService", "ShowPopupMessage", Hex("10 05"), status::OK, 0, Hex("08 05")},
      {"NoSuchService", "Reboot", "", status::APPLICATION_ERROR, -2, ""},
      {"rpclinetest.sub.ProductService", "Reboot", "", status::APPLICATION_ERROR, -2, ""},
      {"ProductService", "NoSuchMethod", "", status::APPLICATION_ERROR, -3, ""},
      {"ProductService", "ShowPopupMessage", Hex("FF"), status::APPLICATION_ERROR, -4, ""},
      {"ProductService", "ShowPopupMessage", Hex("0A 02 C3 28"), status::APPLICATION_ERROR, -4, ""},
      {"ProductService", "Reboot", "", status::APPLICATION_ERROR, -5, ""},
  };
  for (const raw_case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + "." + c.method);
    rpcline::rpc call;
    // Bounds the wait() below: a lost reply shows up as a wrong status instead of a hanging test.
    call.set_deadline_ms(20000);
    std::string response;
    // With a null closure nothing is run on completion, and wait() is what tells that the call
    // ended. Until then response and call must stay alive, since the channel writes to them.
    channel->call_method0(c.service, c.method, c.request, &response, &call, nullptr);
    call.wait();
    EXPECT_EQ(c.status, call.get_status()) << call.to_string();
    EXPECT_EQ(c.application_error, call.get_application_error_code());
    if (c.status == status::OK) {
      EXPECT_EQ(c.response, response);
    }
    if (c.application_error == -5) {
      EXPECT_EQ("Method Reboot() not implemented.", call.get_error_message());
    }
  }
}

std::string request_header(const std::string& service, const std::string& method) {
  rpcline::rpc_request_header header;
  header.set_service(service);
  header.set_method(method);
  return header.SerializeAsString();
}

// A failed parse is recorded as a test failure, but the header is still returned, so the caller's
// own checks run as well. Empty bytes parse to a header of defaults.
rpcline::rpc_response_header parse_header(const std::string& bytes) {
  rpcline::rpc_response_header header;
  EXPECT_TRUE(header.ParseFromString(bytes));
  return header;
}

// A DEALER socket adds no delimiter of its own, so the empty first frame is written by hand, and
// replies arrive without an identity frame. That allows messages which the real client would never
// send.
TEST_F(ServerTest, MalformedRequestsAreAnsweredOrDroppedNeverFatal) {
  raw_peer dealer(ZMQ_DEALER);
  dealer.connect(endpoint_);
  const std::string popup = request_header("ProductService", "ShowPopupMessage");

  // Answered in the reply layout; the event id comes back unchanged.
  dealer.send({"", "id1", Hex("FF FF"), ""});
  std::vector<std::string> reply = dealer.receive();
  // An error reply consists of delimiter, event id and header; a payload frame follows only on
  // success.
  ASSERT_EQ(3u, reply.size());
  EXPECT_EQ("", reply[0]);
  EXPECT_EQ("id1", reply[1]);
  EXPECT_EQ(-1, parse_header(reply[2]).application_error());
  EXPECT_EQ(rpcline::rpc_response_header::APPLICATION_ERROR, parse_header(reply[2]).status());

  // A missing header gets the same code, -1, as one that does not parse.
  dealer.send({"", "id2"});  // no header at all
  reply = dealer.receive();
  ASSERT_EQ(3u, reply.size());
  EXPECT_EQ("id2", reply[1]);
  EXPECT_EQ(-1, parse_header(reply[2]).application_error());

  // The header is good here, so the failure counts as a bad request, -4, and not as a bad header,
  // -1.
  dealer.send({"", "id3", popup});  // no request message
  reply = dealer.receive();
  ASSERT_EQ(3u, reply.size());
  EXPECT_EQ(-4, parse_header(reply[2]).application_error());

  // Not answerable: dropped; the next good request is the next reply.
  dealer.send({"not empty", "id4", popup, ""});
  // A delimiter alone carries no event id, so there is nothing a reply could be addressed with.
  dealer.send({""});
  // The frame after the payload is ignored. The value 2 in 10 02 comes back as 08 02.
  dealer.send({"", "12345678", popup, Hex("10 02"), "extra"});
  reply = dealer.receive();
  // A reply to one of the two dropped messages would have been an error of three frames, or would
  // have carried another id, and so would fail these checks.
  ASSERT_EQ(4u, reply.size());
  EXPECT_EQ("", reply[0]);
  EXPECT_EQ("12345678", reply[1]);
  EXPECT_EQ("", reply[2]);  // status OK: an empty header
  EXPECT_EQ(Hex("08 02"), reply[3]);
}

TEST_F(ServerTest, AKeptHandleRepliesLaterFromAnotherThread) {
  // The synchronous stub blocks until the reply arrives, so the call needs a thread of its own. ok
  // stays false both on an error and on a wrong text.
  std::atomic<bool> ok{false};
  std::thread caller([&] {
    EchoRequest request;
    request.set_text("keep");
    EchoResponse response;
    try {
      echo_stub_->Later(request, &response, 20000);
      ok = response.text() == "late answer";
    } catch (const rpcline::rpc_error&) {
    }
  });
  // An empty handle, only there for take() to assign to.
  rpcline::reply_handle<EchoResponse> handle(nullptr);
  ASSERT_TRUE(echo_.take(&handle));
  // The thread works on a copy of the handle; the checks after the joins use the original to show
  // that copies share one reply state.
  std::thread replier([handle]() mutable {
    EchoResponse response;
    response.set_text("late answer");
    EXPECT_TRUE(handle.send(response));
  });
  replier.join();
  caller.join();
  EXPECT_TRUE(ok.load());
  EXPECT_TRUE(handle.replied());
  EXPECT_FALSE(handle.send_error(-1, "twice"));  // the first reply won
}

// Three ways for a handler to end without replying. Dropping the handle and throwing both give an
// error reply with code 0, whereas abandon() sends nothing at all.
TEST_F(ServerTest, ACallLeftWithoutReplyIsAnsweredWithAnError) {
  EchoRequest request;
  EchoResponse response;
  request.set_text("drop");
  try {
    echo_stub_->Later(request, &response, 20000);
    ADD_FAILURE() << "no error";
  } catch (const rpcline::rpc_error& e) {
    EXPECT_STREQ("status: APPLICATION_ERROR(0): Method Later() sent no reply.", e.what());
  }
  PreventActivityRequest prevent;
  prevent.set_prevent(true);  // the handler throws
  PreventActivityResponse prevent_response;
  try {
    product_stub_->PreventActivity(prevent, &prevent_response, 20000);
    ADD_FAILURE() << "no error";
  } catch (const rpcline::rpc_error& e) {
    EXPECT_STREQ("status: APPLICATION_ERROR(0): Method PreventActivity() sent no reply.", e.what());
  }
  request.set_text("abandon");  // answered by nothing: the deadline decides
  try {
    // No reply will ever come, so the full deadline is spent waiting; 200 ms keeps the test short.
    echo_stub_->Later(request, &response, 200);
    ADD_FAILURE() << "no error";
  } catch (const rpcline::rpc_error& e) {
    EXPECT_EQ(status::DEADLINE_EXCEEDED, e.get_status());
  }
  prevent.set_prevent(false);
  product_stub_->PreventActivity(prevent, &prevent_response, 20000);  // still serving
}

// Sends 8 * 150 = 1200 calls from eight threads, so that a reply handed to the wrong call would be
// noticed.
TEST_F(ServerTest, ManyCallersOnManyThreadsEachGetTheirOwnAnswer) {
  const int threads = 8;
  const int calls = 150;
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t) {
    callers.emplace_back([&, t] {
      // Half share the fixture's stub, half have their own connection.
      std::unique_ptr<ProductService_Stub> own;
      // Odd threads open their own channel; even ones call through product_stub_ at the same time,
      // which tests one stub under concurrent use.
      if (t % 2 == 1) own.reset(new ProductService_Stub(client_app_->create_rpc_channel(endpoint_)));
      ProductService_Stub& stub = own ? *own : *product_stub_;
      for (int i = 0; i < calls; ++i) {
        ShowPopupMessageRequest request;
        // Unique per call, because i stays below 1000: call 7 of thread 3 sends 3007 and must get
        // 3007 back.
        request.set_time_ms(t * 1000 + i);
        ShowPopupMessageResponse response;
        try {
          stub.ShowPopupMessage(request, &response, 20000);
          if (response.result() != t * 1000 + i) ++wrong;
        } catch (const rpcline::rpc_error&) {
          ++failed;
        }
      }
    });
  }
  // The threads refer to local variables of this function, so they are joined before the totals
  // are read and before it returns.
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(0, failed.load());
}

TEST_F(ServerTest, ManyAsynchronousCallsInFlightAllComplete) {
  const int total = 800;  // below the connection's queue limit of 1000
  rpcline_test::counter completed;
  std::atomic<int> wrong{0};
  // What one asynchronous call refers to until it completes. The request is kept as well, to
  // compare the echoed text with it.
  struct call {
    rpcline::rpc rpc;
    EchoRequest request;
    EchoResponse response;
  };
  // Sized once and never grown, so the pointers given to the pending calls stay valid.
  std::vector<call> calls(total);
  for (int i = 0; i < total; ++i) {
    call* c = &calls[i];
    c->request.set_text(std::to_string(i));
    c->rpc.set_deadline_ms(60000);
    echo_stub_->EchoAsync(c->request, &c->response, &c->rpc, rpcline::new_callback([c, &completed, &wrong] {
      if (c->rpc.get_status() != status::OK || c->response.text() != c->request.text()) {
        ++wrong;
        ADD_FAILURE() << c->rpc.to_string();
      }
      // Must come last: once the count reaches the total, the test reads wrong and may return,
      // destroying what this callback refers to.
      completed.add();
    }));
  }
  ASSERT_TRUE(completed.wait_for_count(total, 60000));
  EXPECT_EQ(0, wrong.load());
}

// Records what a service class sends on its channel, and its deletion.
class recording_channel : public rpcline::server_call_channel {
 public:
  // The log belongs to the test and must outlive the channel, whose destructor still writes to it.
  explicit recording_channel(std::string* log) : log_(log) {}
  // The marker is appended on deletion, so its place in the log shows that the channel was deleted
  // after the error was sent, and how often.
  ~recording_channel() override { *log_ += "|deleted"; }
  void send_response(const google::protobuf::Message&) override { *log_ += "response"; }
  void send_error(int32_t code, const std::string& text) override { *log_ += std::to_string(code) + " " + text; }
  void send_frames(const std::vector<std::string>&) override { *log_ += "frames"; }
  const std::string& method_name() const override { return name_; }

 private:
  std::string* log_;
  std::string name_ = "Reboot";
};

// Calls the generated service class directly, without a server or a connection.
TEST(ServiceClass, DispatchesByIndexAndRefusesForeignMethods) {
  product_impl product;
  const google::protobuf::ServiceDescriptor* descriptor = ProductService::descriptor();
  ASSERT_NE(nullptr, descriptor);
  EXPECT_EQ("ProductService", descriptor->name());
  EXPECT_EQ(descriptor, product.GetDescriptor());
  EXPECT_EQ(descriptor, ProductService_Stub::descriptor());
  // Addresses are compared, not contents: the prototypes must be the default instances themselves.
  // Methods are numbered as declared, with PreventActivity at 1 and Reboot at 2.
  EXPECT_EQ(&PreventActivityRequest::default_instance(), &product.GetRequestPrototype(descriptor->method(1)));
  EXPECT_EQ(&RebootResponse::default_instance(), &product.GetResponsePrototype(descriptor->method(2)));

  std::string log;
  // call_method takes over the channel; the test never deletes it and instead looks for the marker
  // in the log.
  product.call_method(descriptor->method(2), RebootRequest(), new recording_channel(&log));
  EXPECT_EQ("-5 Method Reboot() not implemented.|deleted", log);

  // Index 0 exists in ProductService too, so a look at the index alone would accept this method.
  // The refusal has to come from the service it belongs to.
  const google::protobuf::MethodDescriptor* foreign = EchoService::descriptor()->method(0);
  // One entry point per pass, because the expected exception ends the try block.
  for (int op = 0; op < 3; ++op) {
    SCOPED_TRACE(op);
    try {
      std::string unused;
      if (op == 0) product.call_method(foreign, EchoRequest(), new recording_channel(&unused));
      if (op == 1) product.GetRequestPrototype(foreign);
      if (op == 2) product.GetResponsePrototype(foreign);
      ADD_FAILURE() << "no fatal error";
    } catch (const google::protobuf::FatalException& e) {
      EXPECT_EQ("Bad method index; this should never happen.", e.message());
    }
  }
}

TEST_F(ServerTest, StubsSendTheServiceNameTheyWereGiven) {
  // The second argument replaces the service name in the requests, so ProductService calls are
  // addressed to EchoService. A code of -3 rather than -2 shows that this service was found and
  // only the method was missing.
  ProductService_Stub renamed(client_app_->create_rpc_channel(endpoint_), "EchoService");
  RebootRequest request;
  RebootResponse response;
  try {
    renamed.Reboot(request, &response, 20000);
    ADD_FAILURE() << "no error";
  } catch (const rpcline::rpc_error& e) {
    EXPECT_EQ(-3, e.get_application_error_code());  // EchoService has no Reboot
  }

  // A stub that does not own its channel leaves it usable.
  std::unique_ptr<rpcline::rpc_channel> channel = client_app_->create_rpc_channel(endpoint_);
  { ProductService_Stub borrowing(channel.get()); }
  rpcline::rpc call;
  std::string raw;
  call.set_deadline_ms(20000);
  // The borrowing stub is already destroyed here. It was given a raw pointer, so it must have left
  // the channel open.
  channel->call_method0("ProductService", "ShowPopupMessage", Hex("10 04"), &raw, &call, nullptr);
  call.wait();
  EXPECT_EQ(status::OK, call.get_status());
  EXPECT_EQ(Hex("08 04"), raw);
}

TEST_F(ServerTest, OneManagerServesAndCalls) {
  // The channel comes from the application that also runs the server, so one manager has to carry
  // the request and the reply in both directions without blocking itself.
  ProductService_Stub self(server_app_->create_rpc_channel(endpoint_));
  ShowPopupMessageRequest request;
  request.set_time_ms(8);
  ShowPopupMessageResponse response;
  self.ShowPopupMessage(request, &response, 20000);
  EXPECT_EQ(8, response.result());
}

TEST_F(ServerTest, AClosedServerAnswersNothingAndLateRepliesAreHarmless) {
  std::thread caller([&] {
    EchoRequest request;
    request.set_text("keep");
    EchoResponse response;
    // The parked call gets no reply once the server is closed, so its deadline of one second ends
    // it.
    EXPECT_THROW(echo_stub_->Later(request, &response, 1000), rpcline::rpc_error);
  });
  rpcline::reply_handle<EchoResponse> handle(nullptr);
  // Waits until the request has reached the handler; closing earlier could leave no handle to
  // reply with.
  ASSERT_TRUE(echo_.take(&handle));
  server_->close();
  EchoResponse response;
  handle.send(response);  // goes nowhere
  caller.join();

  ShowPopupMessageRequest request;
  ShowPopupMessageResponse popup_response;
  try {
    // Calling a closed server is not reported as an error of its own; the call just stays
    // unanswered until its deadline.
    product_stub_->ShowPopupMessage(request, &popup_response, 200);
    ADD_FAILURE() << "answered";
  } catch (const rpcline::rpc_error& e) {
    EXPECT_EQ(status::DEADLINE_EXCEEDED, e.get_status());
  }
}

}  // namespace

namespace {

// Remembers the peers its handler saw and the peers the server says left.
class peer_echo : public EchoService {
 public:
  void Echo(const EchoRequest& request, rpcline::reply_handle<EchoResponse> reply) override {
    {
      // The peer is noted before the reply goes out, so once a synchronous Echo has returned,
      // seen() is sure to contain it.
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(reply.peer());
    }
    EchoResponse response;
    response.set_text(request.text());
    reply.send(response);
  }
  void Departed(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    departed_.push_back(peer);
    changed_.notify_all();
  }
  // The count covers departures since the start, not since this call: WaitDeparted(2) returns at
  // once if two are already noted. False means that ten seconds passed first.
  bool WaitDeparted(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return departed_.size() >= count; });
  }
  // Returns a copy made under the lock, so the test can inspect it while handlers go on adding.
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  std::vector<std::string> departed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return departed_;
  }

 private:
  // Guards both lists, which are written from the server's side and read by the test.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
  std::vector<std::string> departed_;
};

}  // namespace

// A peer whose connection closes is told to the server's owner once, with
// the identity its requests carried; the peers still connected are not.
TEST(ServerDepartures, APeerWhoseConnectionClosesIsToldOnce) {
  // Declared before the server, so it outlives the server and the callback that refers to it.
  peer_echo echo;
  rpcline::application server_app;
  rpcline::server server(server_app.get_connection_manager());
  server.register_service(&echo);
  // Set before bind(), when no peer can have connected yet, so no departure goes unreported.
  server.set_peer_departed([&echo](const std::string& peer) { echo.Departed(peer); });
  const std::string endpoint = server.bind("tcp://127.0.0.1:*");

  rpcline::application client_app;
  auto staying = std::make_unique<EchoService_Stub>(client_app.create_rpc_channel(endpoint));
  auto leaving = std::make_unique<EchoService_Stub>(client_app.create_rpc_channel(endpoint));
  EchoRequest request;
  EchoResponse response;
  request.set_text("staying");
  // The two calls run one after the other, which fixes the order: seen[0] is the staying peer and
  // seen[1] the leaving one.
  staying->Echo(request, &response, 20000);
  request.set_text("leaving");
  leaving->Echo(request, &response, 20000);
  const std::vector<std::string> seen = echo.seen();
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_NE(seen[0], seen[1]);

  leaving.reset();  // its connection closes with its channel
  ASSERT_TRUE(echo.WaitDeparted(1));
  EXPECT_EQ(echo.departed(), std::vector<std::string>{seen[1]});
  // The one that stays is served as before, and not told of.
  request.set_text("still here");
  staying->Echo(request, &response, 20000);
  EXPECT_EQ(response.text(), "still here");
  EXPECT_EQ(echo.departed().size(), 1u);
  staying.reset();
  ASSERT_TRUE(echo.WaitDeparted(2));
  EXPECT_EQ(echo.departed()[1], seen[0]);
  server.close();
}

// A program that ends fails the calls still waiting for their answers (on
// every thread) at once; a call made afterwards goes as usual.
TEST_F(ServerTest, FailingThePendingCallsEndsThoseWaitingAndNotLaterOnes) {
  // This local variable hides the namespace alias status, which is why the expected value below is
  // written out as rpcline::status::TERMINATED.
  std::atomic<int> status{-1};
  std::thread caller = CallLater(&status);
  rpcline::reply_handle<EchoResponse> handle(nullptr);
  ASSERT_TRUE(echo_.take(&handle));  // the call is with the server, unanswered
  client_app_->fail_pending_calls();
  caller.join();  // long before its 60 s deadline
  EXPECT_EQ(status.load(), rpcline::status::TERMINATED);

  EchoRequest request;
  request.set_text("after");
  EchoResponse response;
  // Goes over the same stub and connection as the call that was just failed, so failing calls must
  // not close the channel.
  echo_stub_->Echo(request, &response, 20000);
  EXPECT_EQ(response.text(), "after");
  // The late reply of the ended call goes nowhere.
  EchoResponse late;
  late.set_text("late");
  handle.send(late);
}

// A session that closes fails its calls and waits until they have ended: a
// call made the moment it returns (the next session's first) goes as usual.
TEST_F(ServerTest, FailingThePendingCallsAndWaitingLeavesTheNextCallAlone) {
  std::atomic<int> status{-1};
  std::thread caller = CallLater(&status);
  rpcline::reply_handle<EchoResponse> handle(nullptr);
  ASSERT_TRUE(echo_.take(&handle));
  // Unlike in the test above, the caller is not joined before the next call is made. Only the
  // waiting done in here keeps that call from being failed along with the old one.
  client_app_->fail_pending_calls_and_wait();
  EchoRequest request;
  request.set_text("next");
  EchoResponse response;
  echo_stub_->Echo(request, &response, 20000);
  EXPECT_EQ(response.text(), "next");
  // Joined only now, so the new call was made without relying on the old caller's thread having
  // finished.
  caller.join();
  EXPECT_EQ(status.load(), rpcline::status::TERMINATED);
  EchoResponse late;
  late.set_text("late");
  handle.send(late);
}
