// The client half against a raw ROUTER socket that plays the server frame by
// frame: request layout, every reply case, deadlines, and completion on the
// worker threads.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/stubs/common.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "support/hex.h"
#include "rpcline_test.rpc.h"
#include "rpcline/application.h"
#include "private/event_id.h"
#include "test_support.h"

namespace {

using rpcline_test::done_flag;
using rpcline_test::le64;
using rpcline_test::raw_peer;
using testsupport::Hex;
using rpclinetest::sub::PreventActivityRequest;
using rpclinetest::sub::PreventActivityResponse;
using rpclinetest::sub::ProductService_Stub;
using rpclinetest::sub::RebootRequest;
using rpclinetest::sub::RebootResponse;
using rpclinetest::sub::ShowPopupMessageRequest;
using rpclinetest::sub::ShowPopupMessageResponse;
namespace status = rpcline::status;

// Takes the status as a plain int so that a test can also put a number into the header that the
// enum does not define, such as 99.
std::string header_bytes(int status_value, int32_t application_error, const std::string& error) {
  rpcline::rpc_response_header header;
  header.set_status(static_cast<rpcline::rpc_response_header::status_code>(status_value));
  header.set_application_error(application_error);
  header.set_error(error);
  return header.SerializeAsString();
}

// One asynchronous ShowPopupMessage call with everything it needs.
struct popup_call {
  // The pending call keeps pointers to these members, so the object must stay in place until done
  // has run.
  rpcline::rpc rpc;
  ShowPopupMessageResponse response;
  done_flag done;
};

// The client is the real one; the server is a ROUTER socket which the test reads and writes by
// hand. That gives control over the exact bytes, the order and the absence of replies.
class WireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint_ = router_.bind();
    app_.reset(new rpcline::application());
    stub_.reset(new ProductService_Stub(app_->create_rpc_channel(endpoint_)));
  }
  void TearDown() override {
    // The stub's channel closes before its manager stops. Tests that have already reset one of the
    // two lose nothing, as resetting an empty pointer does nothing.
    stub_.reset();
    app_.reset();
  }

  // Starts a call and returns the request frames the server received.
  std::vector<std::string> start(popup_call& call, int64_t deadline_ms = 20000) {
    // These fixed values reappear as bytes in the frame test, so a change here must be made there
    // too.
    ShowPopupMessageRequest request;
    request.set_text("Transferring data");
    request.set_time_ms(-1);
    call.rpc.set_deadline_ms(deadline_ms);
    stub_->ShowPopupMessageAsync(request, &call.response, &call.rpc, &call.done);
    // Five frames on success, starting with the peer's identity. The vector is empty if nothing
    // arrives in time, so callers check the size before they index it.
    return router_.receive();
  }

  // A ROUTER puts the sender's identity in front of what it receives and uses the first frame of
  // what it sends to pick the connection, hence request[0] at the start of the replies.
  raw_peer router_{ZMQ_ROUTER};
  std::string endpoint_;
  std::unique_ptr<rpcline::application> app_;
  std::unique_ptr<ProductService_Stub> stub_;
};

TEST_F(WireTest, RequestFramesAreDelimiterEventIdHeaderAndPayload) {
  popup_call first;
  PreventActivityRequest request;  // all defaults: a 0-byte payload
  PreventActivityResponse response;
  first.rpc.set_deadline_ms(20000);
  stub_->PreventActivityAsync(request, &response, &first.rpc, &first.done);
  const std::vector<std::string> frames = router_.receive();
  ASSERT_EQ(5u, frames.size());  // identity, delimiter, event id, header, payload
  EXPECT_EQ("", frames[1]);
  ASSERT_EQ(8u, frames[2].size());
  // 1A 0E announces field 3 with 14 bytes, the length of "ProductService"; 22 0F announces field 4
  // with 15 bytes, the length of "PreventActivity".
  EXPECT_EQ(Hex("1A 0E") + "ProductService" + Hex("22 0F") + "PreventActivity", frames[3]);
  EXPECT_EQ("", frames[4]);  // present, and empty

  popup_call second;
  const std::vector<std::string> next = start(second);
  ASSERT_EQ(5u, next.size());
  EXPECT_EQ(Hex("1A 0E") + "ProductService" + Hex("22 10") + "ShowPopupMessage", next[3]);
  // 0A 11 announces field 1 with 17 bytes of text. The -1 in field 2 is sign-extended to 64 bits,
  // and so takes ten varint bytes after the tag 10.
  EXPECT_EQ(Hex("0A 11") + "Transferring data" + Hex("10 FF FF FF FF FF FF FF FF FF 01"), next[4]);
  const uint64_t id1 = rpcline_test::from_le64(frames[2]);
  const uint64_t id2 = rpcline_test::from_le64(next[2]);
  // Event ids form a sequence in which the next is twice the last, modulo kModulus: an id of 5
  // would be followed by 10 while that is below the modulus.
  EXPECT_EQ((id1 * 2) % rpcline::internal::event_id_generator::kModulus, id2);

  // Replies in the other order still find their calls.
  router_.send({next[0], "", next[2], "", Hex("08 00")});
  router_.send({frames[0], "", frames[2], "", Hex("08 01")});
  ASSERT_TRUE(second.done.wait());
  ASSERT_TRUE(first.done.wait());
  EXPECT_EQ(status::OK, second.rpc.get_status());
  EXPECT_EQ(status::OK, first.rpc.get_status());
  EXPECT_EQ(1, response.result());
}

// One reply to send and the outcome the call must report for it.
struct reply_case {
  const char* name;
  std::vector<std::string> after_event_id;  // the reply's frames after the event id
  rpcline::status_code status;
  int32_t application_error;
  std::string error;
  int result;  // of the response, for OK
};

TEST_F(WireTest, EveryReplyCaseEndsTheCallAndTheConnectionGoesOn) {
  const std::string ok = "";  // a header with status OK serializes to nothing
  // A status other than OK arrives as APPLICATION_ERROR with the server's code and text, even 5 or
  // 99, so DEADLINE_EXCEEDED is left to the client's own timer. With status OK the code is
  // ignored: -3 is reported as 0. A reply that the client cannot use gives -4, be it a missing or
  // broken header, bad UTF-8 in the error text, or a missing or broken payload such as 08, a tag
  // without its value.
  const std::vector<reply_case> cases = {
      {"ok", {ok, Hex("08 01")}, status::OK, 0, "", 1},
      {"error reply", {header_bytes(4, -5, "Method Reboot() not implemented.")}, status::APPLICATION_ERROR, -5,
       "Method Reboot() not implemented.", 0},
      {"server's deadline status", {header_bytes(5, 7, "late")}, status::APPLICATION_ERROR, 7, "late", 0},
      {"status outside the enum", {header_bytes(99, -2, "")}, status::APPLICATION_ERROR, -2, "", 0},
      {"ok with an error code", {header_bytes(0, -3, ""), Hex("08 02")}, status::OK, 0, "", 2},
      {"no header", {}, status::APPLICATION_ERROR, -4, "", 0},
      {"unparsable header", {Hex("FF FF")}, status::APPLICATION_ERROR, -4, "", 0},
      {"error text not UTF-8", {header_bytes(4, -1, "") + Hex("1A 02 C3 28")}, status::APPLICATION_ERROR, -4, "", 0},
      {"ok without payload", {ok}, status::APPLICATION_ERROR, -4, "", 0},
      {"unparsable payload", {ok, Hex("08")}, status::APPLICATION_ERROR, -4, "", 0},
      {"extra frames", {ok, Hex("08 03"), "extra", ""}, status::OK, 0, "", 3},
  };
  for (const reply_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object per row, because a call object serves only one call. The connection stays the
    // same, so a bad reply that broke it would fail the next row.
    popup_call call;
    const std::vector<std::string> request = start(call);
    ASSERT_EQ(5u, request.size());
    std::vector<std::string> reply = {request[0], "", request[2]};
    // For the row without a header nothing is added, and the reply ends after the event id.
    reply.insert(reply.end(), c.after_event_id.begin(), c.after_event_id.end());
    router_.send(reply);
    ASSERT_TRUE(call.done.wait());
    EXPECT_EQ(c.status, call.rpc.get_status()) << call.rpc.to_string();
    EXPECT_EQ(c.application_error, call.rpc.get_application_error_code());
    EXPECT_EQ(c.error, call.rpc.get_error_message());
    if (c.status == status::OK) {
      EXPECT_EQ(c.result, call.response.result());
    }
    EXPECT_EQ(1, call.done.runs());
  }
}

TEST_F(WireTest, RepliesThatMatchNoCallAreDropped) {
  popup_call call;
  const std::vector<std::string> request = start(call);
  ASSERT_EQ(5u, request.size());
  const std::string& peer = request[0];
  const std::string& id = request[2];
  // The four wrong replies carry 5 and the right one carries 2, so the result shows which was
  // taken. They share one connection, which keeps their order, so the wrong ones have been handled
  // by the time the call completes.
  router_.send({peer, "", le64(rpcline_test::from_le64(id) + 1), "", Hex("08 05")});  // unknown id
  router_.send({peer, "", id.substr(0, 4), "", Hex("08 05")});                      // short id frame
  router_.send({peer, "x", id, "", Hex("08 05")});                                  // no delimiter
  router_.send({peer, ""});                                                          // nothing after it
  router_.send({peer, "", id, "", Hex("08 02")});                                   // the real one
  ASSERT_TRUE(call.done.wait());
  EXPECT_EQ(status::OK, call.rpc.get_status());
  EXPECT_EQ(2, call.response.result());

  // The id is no longer pending. The next call's reply follows on the same connection, so once
  // that call is done this one has been dealt with, and the old result and run count can be
  // checked.
  router_.send({peer, "", id, "", Hex("08 04")});  // answered already
  popup_call next;
  const std::vector<std::string> again = start(next);
  ASSERT_EQ(5u, again.size());
  router_.send({again[0], "", again[2], "", Hex("08 06")});
  ASSERT_TRUE(next.done.wait());
  EXPECT_EQ(6, next.response.result());
  EXPECT_EQ(2, call.response.result());
  EXPECT_EQ(1, call.done.runs());
}

TEST_F(WireTest, DeadlineEndsTheCallAndALateReplyIsDropped) {
  popup_call call;
  const auto started = std::chrono::steady_clock::now();
  const std::vector<std::string> request = start(call, 100);
  ASSERT_EQ(5u, request.size());
  ASSERT_TRUE(call.done.wait());
  // The clock was started before the call, so the time measured includes the whole deadline of 100
  // ms; the check allows for ending up to 10 ms early.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(90));
  EXPECT_EQ(status::DEADLINE_EXCEEDED, call.rpc.get_status());
  EXPECT_EQ("status: DEADLINE_EXCEEDED", call.rpc.to_string());
  // The client ended the call itself, so there is no code from a server to report.
  EXPECT_EQ(0, call.rpc.get_application_error_code());

  router_.send({request[0], "", request[2], "", Hex("08 01")});  // too late
  popup_call next;
  const std::vector<std::string> again = start(next);
  ASSERT_EQ(5u, again.size());
  router_.send({again[0], "", again[2], "", Hex("08 07")});
  ASSERT_TRUE(next.done.wait());
  EXPECT_EQ(status::OK, next.rpc.get_status());
  EXPECT_EQ(7, next.response.result());
  // The late reply was sent ahead of the one to next, so it has been handled by now and must have
  // left the finished call unchanged.
  EXPECT_EQ(status::DEADLINE_EXCEEDED, call.rpc.get_status());
  EXPECT_EQ(1, call.done.runs());
}

TEST_F(WireTest, SynchronousCallsRaiseTheCallsOutcome) {
  // The synchronous stub blocks the test's thread, so the server's part runs on another one.
  // During the test only that thread uses router_, since a ZeroMQ socket must not be shared
  // between threads.
  std::thread server([this] {
    std::vector<std::string> request = router_.receive();
    // A request of the wrong shape gets no reply; the call then runs into its deadline, and the
    // checks on the error fail.
    if (request.size() == 5) {
      router_.send({request[0], "", request[2], header_bytes(4, -5, "Method Reboot() not implemented.")});
    }
    router_.receive();  // the second call is never answered
  });
  RebootRequest request;
  RebootResponse response;
  try {
    stub_->Reboot(request, &response, 20000);
    ADD_FAILURE() << "no error";
  } catch (const rpcline::rpc_error& e) {
    EXPECT_STREQ("status: APPLICATION_ERROR(-5): Method Reboot() not implemented.", e.what());
    EXPECT_EQ(status::APPLICATION_ERROR, e.get_status());
    EXPECT_EQ(-5, e.get_application_error_code());
    EXPECT_EQ("Method Reboot() not implemented.", e.get_error_message());
  }
  try {
    stub_->Reboot(request, &response, 150);
    ADD_FAILURE() << "no error";
  } catch (const rpcline::rpc_error& e) {
    EXPECT_STREQ("status: DEADLINE_EXCEEDED", e.what());
  }
  // The thread uses the fixture's socket and must have ended before the fixture is destroyed.
  server.join();
}

TEST_F(WireTest, CompletionsRunOnWorkerThreadsThatDoNotWaitForEachOther) {
  // The first completion blocks its worker until the second has run on another.
  std::atomic<bool> release{false};
  popup_call first;
  ShowPopupMessageRequest request;
  first.rpc.set_deadline_ms(20000);
  stub_->ShowPopupMessageAsync(request, &first.response, &first.rpc, rpcline::new_callback([&release, &first] {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    first.done.run();
  }));
  const std::vector<std::string> r1 = router_.receive();
  ASSERT_EQ(5u, r1.size());
  // An empty header means status OK, and an empty payload is a valid response of defaults, so this
  // reply is a success.
  router_.send({r1[0], "", r1[2], "", ""});

  popup_call second;
  const std::vector<std::string> r2 = start(second);
  ASSERT_EQ(5u, r2.size());
  router_.send({r2[0], "", r2[2], "", ""});
  // The result is only stored here and asserted after the release. Had an assertion ended the test
  // before that, the first worker would have gone on looping over variables that no longer exist.
  const bool second_done = second.done.wait();
  release = true;
  ASSERT_TRUE(second_done);
  ASSERT_TRUE(first.done.wait());
  EXPECT_NE(std::this_thread::get_id(), first.done.thread());
  EXPECT_NE(std::this_thread::get_id(), second.done.thread());
  // The first worker was still blocked when the second completion ran, so the two must have used
  // different threads.
  EXPECT_NE(first.done.thread(), second.done.thread());
}

TEST_F(WireTest, ACallObjectServesOneCallOnly) {
  popup_call call;
  const std::vector<std::string> request = start(call);
  ASSERT_EQ(5u, request.size());
  ShowPopupMessageRequest again;
  try {
    // The call object is still in use by the first call. The check on its status throws before
    // anything is sent, and the closure must not run for the refused call.
    stub_->ShowPopupMessageAsync(again, &call.response, &call.rpc, &call.done);
    ADD_FAILURE() << "sent twice";
  } catch (const google::protobuf::FatalException& e) {
    EXPECT_EQ("CHECK failed: (rpc_->get_status()) == (status::INACTIVE): ", e.message());
  }
  // The refused attempt must not have disturbed the first call, which is still pending and now
  // completes normally, with its closure run once.
  router_.send({request[0], "", request[2], "", Hex("08 01")});
  ASSERT_TRUE(call.done.wait());
  EXPECT_EQ(status::OK, call.rpc.get_status());
  EXPECT_EQ(1, call.done.runs());
}

TEST_F(WireTest, ChannelsToOneEndpointAreSeparateConnections) {
  ProductService_Stub other(app_->create_rpc_channel(endpoint_));
  popup_call a;
  popup_call b;
  const std::vector<std::string> ra = start(a);
  ShowPopupMessageRequest request;
  b.rpc.set_deadline_ms(20000);
  other.ShowPopupMessageAsync(request, &b.response, &b.rpc, &b.done);
  const std::vector<std::string> rb = router_.receive();
  ASSERT_EQ(5u, ra.size());
  ASSERT_EQ(5u, rb.size());
  EXPECT_NE(ra[0], rb[0]);  // two peers
  // The identity in the first frame decides which connection gets the reply. The replies go out in
  // the reverse order of the calls, and the results 1 and 2 show that both found their own call.
  router_.send({rb[0], "", rb[2], "", Hex("08 02")});
  router_.send({ra[0], "", ra[2], "", Hex("08 01")});
  ASSERT_TRUE(a.done.wait());
  ASSERT_TRUE(b.done.wait());
  EXPECT_EQ(1, a.response.result());
  EXPECT_EQ(2, b.response.result());
  // A reply is taken only from the connection its request left on: one
  // carrying c's event id on b's connection is dropped. The reply to d,
  // sent after it on that connection, shows that it has been handled.
  popup_call c;
  const std::vector<std::string> rc = start(c);
  ASSERT_EQ(5u, rc.size());
  popup_call d;
  d.rpc.set_deadline_ms(20000);
  other.ShowPopupMessageAsync(request, &d.response, &d.rpc, &d.done);
  const std::vector<std::string> rd = router_.receive();
  ASSERT_EQ(5u, rd.size());
  router_.send({rb[0], "", rc[2], "", Hex("08 03")});
  router_.send({rd[0], "", rd[2], "", Hex("08 05")});
  ASSERT_TRUE(d.done.wait());
  EXPECT_EQ(5, d.response.result());
  // Had the misdirected reply been accepted, c would have completed with 3 before d did.
  EXPECT_EQ(0, c.done.runs());
  EXPECT_EQ(status::ACTIVE, c.rpc.get_status());
  // The same event id on the right connection still completes c, so the dropped reply did not use
  // up the pending entry.
  router_.send({rc[0], "", rc[2], "", Hex("08 04")});
  ASSERT_TRUE(c.done.wait());
  EXPECT_EQ(4, c.response.result());
}

TEST_F(WireTest, ClosingTheChannelCompletesItsPendingCalls) {
  popup_call never_answered;
  // A deadline of -1 means none. Once start() has returned, the request has reached the server, so
  // the call is waiting for its reply and not for sending.
  ASSERT_EQ(5u, start(never_answered, -1).size());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(0, never_answered.done.runs());  // no deadline: still pending
  stub_.reset();
  ASSERT_TRUE(never_answered.done.wait());
  EXPECT_EQ(status::TERMINATED, never_answered.rpc.get_status());
  // The completion runs on a worker even though this thread closed the channel, so a closure
  // cannot count on running inside reset().
  EXPECT_NE(std::this_thread::get_id(), never_answered.done.thread());
}

TEST_F(WireTest, StoppingTheManagerCompletesEveryPendingCall) {
  // Held by pointer so that the calls keep their addresses while the vector grows.
  std::vector<std::unique_ptr<popup_call>> calls;
  for (int i = 0; i < 20; ++i) {
    calls.emplace_back(new popup_call);
    // Even calls have no deadline and odd ones have 60 seconds; stopping the manager must end both
    // kinds.
    ASSERT_EQ(5u, start(*calls.back(), i % 2 == 0 ? -1 : 60000).size());
  }
  std::atomic<bool> raised{false};
  std::thread waiter([&] {
    try {
      RebootRequest request;
      RebootResponse response;
      // Blocks without a deadline and gets no reply, so only the stopping manager can release this
      // thread.
      stub_->Reboot(request, &response, -1);
    } catch (const rpcline::rpc_error& e) {
      raised = e.get_status() == status::TERMINATED;
    }
  });
  ASSERT_EQ(5u, router_.receive().size());  // the waiter's call is out
  // Returns only after the pending calls have completed: the checks below read the run counts
  // without waiting first.
  app_.reset();
  waiter.join();
  EXPECT_TRUE(raised.load());
  for (auto& call : calls) {
    EXPECT_EQ(1, call->done.runs());
    EXPECT_EQ(status::TERMINATED, call->rpc.get_status());
    EXPECT_NE(std::this_thread::get_id(), call->done.thread());  // on a worker
  }
  // A call through a channel that outlived its manager ends at once.
  popup_call after;
  ShowPopupMessageRequest request;
  stub_->ShowPopupMessageAsync(request, &after.response, &after.rpc, &after.done);
  // Checked without waiting: with the manager gone, the closure has already run when the
  // asynchronous call returns.
  EXPECT_EQ(1, after.done.runs());
  EXPECT_EQ(status::TERMINATED, after.rpc.get_status());
}

TEST_F(WireTest, AFullConnectionQueueFailsCallsWithoutStallingOthers) {
  const rpcline_test::unused_endpoint nobody;
  std::unique_ptr<ProductService_Stub> dead(new ProductService_Stub(app_->create_rpc_channel(nobody)));
  // More than the connection's queue takes, so part of the calls must be refused while the rest
  // are queued for a server that never answers.
  const int total = 1500;
  rpcline_test::counter completed;
  std::atomic<int> cancelled{0};
  // Both vectors get their full size at once, so the pointers handed to the calls stay valid.
  std::vector<rpcline::rpc> rpcs(total);
  std::vector<ShowPopupMessageResponse> responses(total);
  ShowPopupMessageRequest request;
  for (int i = 0; i < total; ++i) {
    rpcline::rpc* rpc = &rpcs[i];
    dead->ShowPopupMessageAsync(request, &responses[i], rpc, rpcline::new_callback([rpc, &completed, &cancelled] {
      // Counted before completed.add(), so cancelled already includes a call by the time completed
      // does.
      if (rpc->get_status() == status::CANCELLED) ++cancelled;
      completed.add();
    }));
  }
  // The broker goes on serving the live connection meanwhile.
  popup_call live;
  const std::vector<std::string> r = start(live);
  ASSERT_EQ(5u, r.size());
  router_.send({r[0], "", r[2], "", Hex("08 01")});
  ASSERT_TRUE(live.done.wait());
  EXPECT_EQ(status::OK, live.rpc.get_status());

  ASSERT_TRUE(completed.wait_for_count(1));
  EXPECT_GE(cancelled.load(), 1);
  // Only refused calls are counted here. Were the total reached, nothing would have been queued,
  // and closing the connection below would have no calls to end.
  EXPECT_LT(cancelled.load(), total);  // the queue took the first ones
  dead.reset();  // closes the connection: the queued calls end
  ASSERT_TRUE(completed.wait_for_count(total));
  // Gives a closure that runs a second time the chance to push the count above the total.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(total, completed.count());  // each exactly once
  for (const rpcline::rpc& rpc : rpcs) {
    // CANCELLED marks the calls refused by the full queue, TERMINATED those that were still queued
    // when the connection closed.
    EXPECT_TRUE(rpc.get_status() == status::CANCELLED || rpc.get_status() == status::TERMINATED);
  }
}

}  // namespace
