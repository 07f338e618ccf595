// The hand-offs between callers, the broker and the workers: a call sent by
// its own thread, a reply taken by the thread waiting for it, a reply sent by
// the worker that made it. Each call ends exactly once, with its own reply
// or its deadline, and none waits for news that a hand-off swallowed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rpcline/application.h"
#include "rpcline/server.h"
#include "rpcline_test.rpc.h"
#include "test_support.h"

namespace {

using rpcline_test::counter;
using rpcline_test::raw_peer;
using rpclinetest::sub::EchoRequest;
using rpclinetest::sub::EchoResponse;
using rpclinetest::sub::EchoService;
using rpclinetest::sub::EchoService_Stub;
using rpclinetest::sub::ProductService_Stub;
using rpclinetest::sub::ShowPopupMessageRequest;
using rpclinetest::sub::ShowPopupMessageResponse;
namespace status = rpcline::status;

// Echo answers at once; Later keeps its reply handle for the test.
class handoff_echo_impl : public EchoService {
 public:
  void Echo(const EchoRequest& request, rpcline::reply_handle<EchoResponse> reply) override {
    EchoResponse response;
    response.set_text(request.text());
    response.set_value(request.nested().value());
    reply.send(response);
  }
  void Later(const EchoRequest&, rpcline::reply_handle<EchoResponse> reply) override {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.push_back(reply);
    kept_count_.add();
  }
  rpcline::reply_handle<EchoResponse> take_kept() {
    EXPECT_TRUE(kept_count_.wait_for_count(1));
    std::lock_guard<std::mutex> lock(mutex_);
    rpcline::reply_handle<EchoResponse> handle = kept_.front();
    kept_.erase(kept_.begin());
    return handle;
  }

 private:
  std::mutex mutex_;
  std::vector<rpcline::reply_handle<EchoResponse>> kept_;
  counter kept_count_;
};

std::string echo_request_bytes(const std::string& text) {
  EchoRequest request;
  request.set_text(text);
  return request.SerializeAsString();
}

std::string header_bytes(const std::string& method) {
  rpcline::rpc_request_header header;
  header.set_service("EchoService");
  header.set_method(method);
  return header.SerializeAsString();
}

TEST(Handoff, AReplyForAPeerThatHasGoneReachesNobodyElse) {
  handoff_echo_impl service;
  rpcline::application::options one_worker;
  one_worker.connection_manager_threads = 1;
  rpcline::application server_app(one_worker);
  rpcline::server server(server_app.get_connection_manager());
  server.register_service(&service);
  const std::string endpoint = server.bind("tcp://127.0.0.1:*");

  {
    std::unique_ptr<raw_peer> leaving(new raw_peer(ZMQ_DEALER));
    leaving->connect(endpoint);
    leaving->send({"", rpcline_test::le64(1), header_bytes("Later"), echo_request_bytes("kept")});
    rpcline::reply_handle<EchoResponse> handle = service.take_kept();
    // The peer goes; its reply comes afterwards, while another peer talks.
    raw_peer staying(ZMQ_DEALER);
    staying.connect(endpoint);
    staying.send({"", rpcline_test::le64(2), header_bytes("Echo"), echo_request_bytes("first")});
    std::vector<std::string> reply = staying.receive();
    ASSERT_EQ(4u, reply.size());
    EXPECT_EQ(rpcline_test::le64(2), reply[1]);
    leaving.reset();
    EchoResponse late;
    late.set_text("late");
    handle.send(late);
    // Whatever the server made of the late reply, the next message the
    // staying peer gets is the answer to its own next request.
    staying.send({"", rpcline_test::le64(3), header_bytes("Echo"), echo_request_bytes("second")});
    reply = staying.receive();
    ASSERT_EQ(4u, reply.size());
    EXPECT_EQ(rpcline_test::le64(3), reply[1]);
    EchoResponse second;
    ASSERT_TRUE(second.ParseFromString(reply[3]));
    EXPECT_EQ("second", second.text());
  }
  // And the server goes on serving stubs.
  rpcline::application client_app;
  EchoService_Stub stub(client_app.create_rpc_channel(endpoint));
  EchoRequest request;
  request.set_text("after");
  EchoResponse response;
  stub.Echo(request, &response, 20000);
  EXPECT_EQ("after", response.text());
}

// A raw server that answers each request with the request's time_ms as the
// result, after a delay that cycles through 0 to 3 ms.
class delayed_answerer {
 public:
  delayed_answerer() : endpoint_(router_.bind()), thread_([this] { serve(); }) {}
  ~delayed_answerer() {
    stop_ = true;
    thread_.join();
  }
  const std::string& endpoint() const { return endpoint_; }

 private:
  void serve() {
    for (int n = 0; !stop_; ++n) {
      const std::vector<std::string> request = router_.receive(50);
      if (request.size() != 5) continue;
      ShowPopupMessageRequest parsed;
      parsed.ParseFromString(request[4]);
      ShowPopupMessageResponse response;
      response.set_result(parsed.time_ms());
      std::this_thread::sleep_for(std::chrono::microseconds(1000 * (n % 4)));
      router_.send({request[0], "", request[2], "", response.SerializeAsString()});
    }
  }

  raw_peer router_{ZMQ_ROUTER};
  std::string endpoint_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Handoff, RepliesRacingTheirDeadlinesEndEachCallOnceWithItsOwnOutcome) {
  delayed_answerer server;
  rpcline::application app;
  ProductService_Stub shared(app.create_rpc_channel(server.endpoint()));
  std::atomic<int> answered{0};
  std::atomic<int> expired{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      ProductService_Stub own(app.create_rpc_channel(server.endpoint()));
      for (int i = 0; i < 150; ++i) {
        const int id = t * 1000 + i;
        ShowPopupMessageRequest request;
        request.set_time_ms(id);
        ShowPopupMessageResponse response;
        try {
          (i % 2 == 0 ? own : shared).ShowPopupMessage(request, &response, 2);
          ++answered;
          if (response.result() != id) ++wrong;
        } catch (const rpcline::rpc_error& e) {
          if (e.get_status() == status::DEADLINE_EXCEEDED) {
            ++expired;
          } else {
            ++wrong;
          }
        }
      }
    });
  }
  // Calls with closures race the same way, completing on the workers.
  const int async_total = 300;
  std::vector<std::unique_ptr<rpcline::rpc>> calls;
  std::vector<std::unique_ptr<ShowPopupMessageResponse>> responses;
  std::vector<std::atomic<int>> runs(async_total);
  counter completed;
  for (int i = 0; i < async_total; ++i) {
    calls.emplace_back(new rpcline::rpc);
    responses.emplace_back(new ShowPopupMessageResponse);
    calls.back()->set_deadline_ms(2);
    ShowPopupMessageRequest request;
    request.set_time_ms(100000 + i);
    rpcline::rpc* call = calls.back().get();
    ShowPopupMessageResponse* response = responses.back().get();
    std::atomic<int>* run = &runs[i];
    shared.ShowPopupMessageAsync(request, response, call,
                                 rpcline::new_callback([call, response, run, i, &wrong, &completed] {
                                   run->fetch_add(1);
                                   const bool ok = call->get_status() == status::OK &&
                                                   response->result() == 100000 + i;
                                   if (!ok && call->get_status() != status::DEADLINE_EXCEEDED) ++wrong;
                                   completed.add();
                                 }));
  }
  for (std::thread& caller : callers) caller.join();
  ASSERT_TRUE(completed.wait_for_count(async_total));
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(600, answered.load() + expired.load());
  for (const std::atomic<int>& run : runs) EXPECT_EQ(1, run.load());
  // The connection is none the worse: a call with time to spare is answered.
  ShowPopupMessageRequest request;
  request.set_time_ms(-7);
  ShowPopupMessageResponse response;
  shared.ShowPopupMessage(request, &response, 20000);
  EXPECT_EQ(-7, response.result());
}

TEST(Handoff, CallsLeaveInTheOrderTheyWereMade) {
  // Calls with closures go through the broker; a call that its thread waits
  // for may go out on that thread. It must not overtake the earlier ones.
  raw_peer router(ZMQ_ROUTER);
  const std::string endpoint = router.bind();
  rpcline::application app;
  ProductService_Stub stub(app.create_rpc_channel(endpoint));
  const int queued = 500;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::vector<int> order;
    std::thread server([&] {
      for (int i = 0; i <= queued; ++i) {
        const std::vector<std::string> frames = router.receive();
        if (frames.size() != 5) return;
        ShowPopupMessageRequest request;
        request.ParseFromString(frames[4]);
        order.push_back(request.time_ms());
        router.send({frames[0], "", frames[2], "", ""});
      }
    });
    std::vector<std::unique_ptr<rpcline::rpc>> calls;
    std::vector<std::unique_ptr<ShowPopupMessageResponse>> responses;
    counter completed;
    for (int i = 0; i < queued; ++i) {
      calls.emplace_back(new rpcline::rpc);
      responses.emplace_back(new ShowPopupMessageResponse);
      calls.back()->set_deadline_ms(30000);
      ShowPopupMessageRequest request;
      request.set_time_ms(i);
      stub.ShowPopupMessageAsync(request, responses.back().get(), calls.back().get(),
                                 rpcline::new_callback([&completed] { completed.add(); }));
    }
    ShowPopupMessageRequest request;
    request.set_time_ms(queued);
    ShowPopupMessageResponse response;
    try {
      stub.ShowPopupMessage(request, &response, 30000);
    } catch (const rpcline::rpc_error& e) {
      ADD_FAILURE() << e.what();
    }
    server.join();
    ASSERT_TRUE(completed.wait_for_count(queued));
    std::vector<int> expected;
    for (int i = 0; i <= queued; ++i) expected.push_back(i);
    EXPECT_EQ(expected, order);
  }
}

TEST(Handoff, NoCallWaitsForNewsThatASendOnTheSameSocketTookIn) {
  // One worker: its replies, sent by itself, cross the requests arriving on
  // the same server socket; callers that share a connection send on it
  // while its replies arrive. A swallowed readiness would leave a call
  // waiting until its deadline.
  handoff_echo_impl service;
  rpcline::application::options one_worker;
  one_worker.connection_manager_threads = 1;
  rpcline::application server_app(one_worker);
  rpcline::server server(server_app.get_connection_manager());
  server.register_service(&service);
  const std::string endpoint = server.bind("tcp://127.0.0.1:*");
  rpcline::application client_app;
  EchoService_Stub shared(client_app.create_rpc_channel(endpoint));
  std::atomic<int> failed{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&, t] {
      std::unique_ptr<EchoService_Stub> own;
      if (t % 2 == 0) own.reset(new EchoService_Stub(client_app.create_rpc_channel(endpoint)));
      EchoService_Stub& stub = own ? *own : shared;
      for (int i = 0; i < 300; ++i) {
        EchoRequest request;
        request.set_text(std::to_string(t) + ":" + std::to_string(i));
        EchoResponse response;
        try {
          stub.Echo(request, &response, 30000);
          if (response.text() != request.text()) ++failed;
        } catch (const rpcline::rpc_error& e) {
          ADD_FAILURE() << e.what();
          ++failed;
        }
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(0, failed.load());
}

}  // namespace
