// The transport under load: work goes only to free workers and is served in
// turn per connection; waiting requests and unread replies are bounded per
// peer; a peer that has gone is not served; deadlines of 0 end at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "private/connection_manager_thread.h"
#include "rpcline/application.h"
#include "rpcline/server.h"
#include "rpcline_test.rpc.h"
#include "support/hex.h"
#include "test_support.h"

namespace {

using rpcline_test::done_flag;
using rpcline_test::raw_peer;
using rpclinetest::sub::EchoRequest;
using rpclinetest::sub::EchoResponse;
using rpclinetest::sub::EchoService;
using rpclinetest::sub::EchoService_Stub;
using rpclinetest::sub::ProductService_Stub;
using rpclinetest::sub::ShowPopupMessageRequest;
using rpclinetest::sub::ShowPopupMessageResponse;
using testsupport::Hex;
namespace status = rpcline::status;

// Opens once; every handler that waits on it is released together.
class gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cond_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool open_ = false;
};

// Echo: the text "hold:<name>" holds its worker until the gate of that name
// opens; "big:<n>" answers with n bytes. Every call is logged, in the order
// the handlers start, by its text.
class echo_service : public EchoService {
 public:
  void Echo(const EchoRequest& request, rpcline::reply_handle<EchoResponse> reply) override {
    const std::string& text = request.text();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      started_.push_back(text);
      cond_.notify_all();
    }
    EchoResponse response;
    if (text.compare(0, 5, "hold:") == 0) {
      gate_named(text.substr(5)).wait();
    } else if (text.compare(0, 4, "big:") == 0) {
      response.set_text(std::string(std::stoul(text.substr(4)), 'x'));
    } else {
      response.set_text(text);
    }
    reply.send(response);
  }
  void Later(const EchoRequest&, rpcline::reply_handle<EchoResponse>) override {}

  gate& gate_named(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::unique_ptr<gate>& g = gates_[name];
    if (!g) g.reset(new gate);
    return *g;
  }
  // Waits until `n` handlers have started.
  bool wait_started(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::seconds(20), [&] { return started_.size() >= n; });
  }
  std::vector<std::string> started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }
  size_t started_with(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& text : started()) n += text.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<std::string> started_;
  std::map<std::string, std::unique_ptr<gate>> gates_;
};

// A server with `workers` worker threads and a client application.
class LoadTest : public ::testing::Test {
 protected:
  void serve(int workers) {
    rpcline::application::options options;
    options.connection_manager_threads = workers;
    server_app_.reset(new rpcline::application(options));
    server_.reset(new rpcline::server(server_app_->get_connection_manager()));
    server_->register_service(&echo_);
    endpoint_ = server_->bind("tcp://127.0.0.1:*");
  }
  void TearDown() override {
    client_app_.reset();
    server_.reset();
    server_app_.reset();
  }
  std::unique_ptr<EchoService_Stub> stub() {
    return std::unique_ptr<EchoService_Stub>(new EchoService_Stub(client_app_->create_rpc_channel(endpoint_)));
  }

  echo_service echo_;
  std::unique_ptr<rpcline::application> server_app_;
  std::unique_ptr<rpcline::server> server_;
  std::string endpoint_;
  std::unique_ptr<rpcline::application> client_app_{new rpcline::application()};
};

// One asynchronous Echo call with everything it needs.
struct echo_call {
  EchoRequest request;
  EchoResponse response;
  rpcline::rpc rpc;
  done_flag done;

  void start(EchoService_Stub& stub, const std::string& text) {
    request.set_text(text);
    rpc.set_deadline_ms(30000);
    stub.EchoAsync(request, &response, &rpc, &done);
  }
};

std::string load_request_header(const std::string& service, const std::string& method) {
  rpcline::rpc_request_header header;
  header.set_service(service);
  header.set_method(method);
  return header.SerializeAsString();
}

std::string echo_payload(const std::string& text) {
  EchoRequest request;
  request.set_text(text);
  return request.SerializeAsString();
}

TEST_F(LoadTest, ASlowCallDoesNotHoldBackCallsAFreeWorkerCouldTake) {
  serve(2);
  auto stub_ = stub();
  echo_call slow, shorter;
  slow.start(*stub_, "hold:slow");
  shorter.start(*stub_, "hold:shorter");
  ASSERT_TRUE(echo_.wait_started(2));  // both workers busy
  std::vector<std::unique_ptr<echo_call>> quick;
  for (int i = 0; i < 6; ++i) {
    quick.emplace_back(new echo_call);
    quick.back()->start(*stub_, "quick " + std::to_string(i));
  }
  // One worker becomes free: it takes every quick call while the slow one
  // still holds the other.
  echo_.gate_named("shorter").open();
  for (auto& call : quick) {
    ASSERT_TRUE(call->done.wait());
    EXPECT_EQ(status::OK, call->rpc.get_status());
  }
  EXPECT_EQ(0, slow.done.runs());
  echo_.gate_named("slow").open();
  ASSERT_TRUE(slow.done.wait());
  ASSERT_TRUE(shorter.done.wait());
}

TEST_F(LoadTest, ConnectionsAreServedInTurn) {
  serve(1);
  auto holder = stub();
  auto first = stub();
  auto second = stub();
  echo_call hold;
  hold.start(*holder, "hold:worker");
  ASSERT_TRUE(echo_.wait_started(1));
  std::vector<std::unique_ptr<echo_call>> calls;
  for (int i = 0; i < 40; ++i) {
    calls.emplace_back(new echo_call);
    calls.back()->start(*first, "first " + std::to_string(i));
  }
  for (int i = 0; i < 4; ++i) {
    calls.emplace_back(new echo_call);
    calls.back()->start(*second, "second " + std::to_string(i));
  }
  // Nothing shows when the requests have reached the server's broker; give
  // them ample time, also on a loaded machine (they wait for the one worker
  // either way).
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  echo_.gate_named("worker").open();
  // The held call's completion must run before `hold` goes out of scope.
  ASSERT_TRUE(hold.done.wait());
  for (auto& call : calls) ASSERT_TRUE(call->done.wait());

  const std::vector<std::string> order = echo_.started();
  ASSERT_EQ(45u, order.size());
  // Turns alternate: the second connection's four calls are among the first
  // ten after the held one, not behind the first connection's forty.
  size_t last_second = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i].compare(0, 6, "second") == 0) last_second = i;
  }
  EXPECT_LE(last_second, 10u);
  // Each connection's own calls keep their order.
  int next_first = 0;
  for (const std::string& text : order) {
    if (text.compare(0, 5, "first") == 0) {
      EXPECT_EQ("first " + std::to_string(next_first++), text);
    }
  }
}

TEST_F(LoadTest, RequestsBeyondAConnectionsLimitAreAnsweredWithAnError) {
  serve(1);
  auto holder = stub();
  echo_call hold;
  hold.start(*holder, "hold:worker");
  ASSERT_TRUE(echo_.wait_started(1));

  raw_peer flooder(ZMQ_DEALER);
  flooder.connect(endpoint_);
  const std::string header = load_request_header("EchoService", "Echo");
  const size_t limit = rpcline::internal::kMaxWaitingRequests;
  const size_t total = limit + 5;
  for (size_t i = 0; i < total; ++i) flooder.send({"", rpcline_test::le64(i), header, echo_payload("flood")});
  // The excess is answered at once, while everything else waits.
  for (int refused = 0; refused < 5; ++refused) {
    const std::vector<std::string> reply = flooder.receive();
    ASSERT_EQ(3u, reply.size());
    rpcline::rpc_response_header answer;
    ASSERT_TRUE(answer.ParseFromString(reply[2]));
    EXPECT_EQ(rpcline::rpc_response_header::APPLICATION_ERROR, answer.status());
    EXPECT_EQ("Too many requests waiting on this connection.", answer.error());
    EXPECT_GE(rpcline_test::from_le64(reply[1]), limit);  // the last ones
  }
  // Another connection is not refused: its call waits its turn.
  auto other = stub();
  echo_call own;
  own.start(*other, "other");
  echo_.gate_named("worker").open();
  ASSERT_TRUE(hold.done.wait());
  ASSERT_TRUE(own.done.wait());
  EXPECT_EQ(status::OK, own.rpc.get_status()) << own.rpc.to_string();
  for (size_t served = 0; served < limit; ++served) {
    const std::vector<std::string> reply = flooder.receive();
    ASSERT_EQ(4u, reply.size()) << served;
    EXPECT_EQ("", reply[2]);  // OK
  }
}

TEST_F(LoadTest, WhatAConnectionThatHasGoneLeftWaitingIsNotCarriedOut) {
  serve(1);
  auto holder = stub();
  echo_call hold;
  hold.start(*holder, "hold:worker");
  ASSERT_TRUE(echo_.wait_started(1));
  {
    raw_peer leaver(ZMQ_DEALER);
    leaver.connect(endpoint_);
    const std::string header = load_request_header("EchoService", "Echo");
    for (int i = 0; i < 20; ++i) leaver.send({"", rpcline_test::le64(i), header, echo_payload("gone")});
    // Nothing shows when the requests have reached the server; they wait
    // for the one worker either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }  // the connection closes
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // and the server's side of it
  echo_.gate_named("worker").open();
  ASSERT_TRUE(hold.done.wait());
  // Calls of a live connection are served in turn with whatever waits: had
  // the twenty stayed, they would all have run by the last of these.
  for (int i = 0; i < 25; ++i) {
    EchoRequest request;
    request.set_text("live");
    EchoResponse response;
    holder->Echo(request, &response, 20000);
  }
  // The first may run before the server learns (from its reply) that the
  // peer has gone; the rest are dropped.
  EXPECT_LE(echo_.started_with("gone"), 1u);
}

TEST_F(LoadTest, RepliesAPeerDoesNotReadAreBoundedInBytes) {
  serve(3);
  zmq::context_t context(1);
  zmq::socket_t reader(context, ZMQ_DEALER);
  reader.set(zmq::sockopt::linger, 0);
  reader.set(zmq::sockopt::rcvhwm, 1);
  reader.set(zmq::sockopt::rcvbuf, 65536);
  reader.connect(endpoint_);
  const std::string header = load_request_header("EchoService", "Echo");
  const size_t reply_size = 512 * 1024;
  const int total = 100;  // 50 MB of replies
  for (int i = 0; i < total; ++i) {
    reader.send(zmq::buffer(std::string()), zmq::send_flags::sndmore);
    reader.send(zmq::buffer(rpcline_test::le64(i)), zmq::send_flags::sndmore);
    reader.send(zmq::buffer(header), zmq::send_flags::sndmore);
    reader.send(zmq::buffer(echo_payload("big:" + std::to_string(reply_size))), zmq::send_flags::none);
  }
  // Until the server stops serving the peer that does not read.
  size_t served = 0;
  for (int stable = 0; stable < 5;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t now = echo_.started_with("big:");
    stable = now == served ? stable + 1 : 0;
    served = now;
  }
  // What the limit lets through, what the kernel's buffers take, and what
  // the workers had in hand; far from all.
  const size_t bound = rpcline::internal::kMaxUnreadReplyBytes / reply_size + (16u << 20) / reply_size + 3;
  EXPECT_LE(served, bound);
  EXPECT_LT(served, static_cast<size_t>(total));
  // Reading, the peer is served again to the end.
  for (int i = 0; i < total; ++i) {
    zmq::message_t frame;
    size_t frames = 0;
    do {
      ASSERT_TRUE(reader.recv(frame));
      ++frames;
    } while (frame.more());
    EXPECT_EQ(4u, frames);
  }
  EXPECT_EQ(static_cast<size_t>(total), echo_.started_with("big:"));
}

TEST(Deadlines, ADeadlineOfZeroWithoutReplyEndsAtOnce) {
  raw_peer silent(ZMQ_ROUTER);
  const std::string endpoint = silent.bind();
  rpcline::application app;
  ProductService_Stub stub(app.create_rpc_channel(endpoint));
  ShowPopupMessageRequest request;
  ShowPopupMessageResponse response;
  const auto started = std::chrono::steady_clock::now();
  try {
    stub.ShowPopupMessage(request, &response, 0);
    ADD_FAILURE() << "answered";
  } catch (const rpcline::rpc_error& e) {
    EXPECT_EQ(status::DEADLINE_EXCEEDED, e.get_status());
  }
  // Without the deadline the call would wait for good.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5000));
  EXPECT_EQ(5u, silent.receive().size());  // the request still went out

  // The same through a closure, on a worker.
  rpcline::rpc call;
  done_flag done;
  call.set_deadline_ms(0);
  stub.ShowPopupMessageAsync(request, &response, &call, &done);
  ASSERT_TRUE(done.wait(500));
  EXPECT_EQ(status::DEADLINE_EXCEEDED, call.get_status());
  EXPECT_NE(std::this_thread::get_id(), done.thread());
}

}  // namespace
