// Round trip of a synchronous stub call through the server half, the same
// frames through a raw ZeroMQ DEALER/ROUTER echo, and asynchronous calls per
// second with many calls in flight; all on loopback in one run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <zmq.hpp>

#include "ProductMessages.rpc.h"
#include "rpcline/application.h"
#include "rpcline/server.h"

namespace {

using UldaProtocolMessage::Vornal8::ProductService;
using UldaProtocolMessage::Vornal8::ProductService_Stub;
using UldaProtocolMessage::Vornal8::ShowPopupMessageRequest;
using UldaProtocolMessage::Vornal8::ShowPopupMessageResponse;

class popup_service : public ProductService {
 public:
  void ShowPopupMessage(const ShowPopupMessageRequest& request,
                        rpcline::reply_handle<ShowPopupMessageResponse> reply) override {
    ShowPopupMessageResponse response;
    response.set_result(static_cast<UldaProtocolMessage::QueryResult>(request.time_ms() & 7));
    reply.send(response);
  }
};

// A server application and a client application, as the librarian and the
// instrument would be.
struct rpc_setup {
  popup_service service;
  rpcline::application server_app;
  rpcline::server server{server_app.get_connection_manager()};
  std::string endpoint;
  rpcline::application client_app;
  std::unique_ptr<ProductService_Stub> stub;

  rpc_setup() {
    server.register_service(&service);
    endpoint = server.bind("tcp://127.0.0.1:*");
    stub.reset(new ProductService_Stub(client_app.create_rpc_channel(endpoint)));
  }
  ~rpc_setup() {
    stub.reset();
    server.close();
  }
};

ShowPopupMessageRequest popup_request() {
  ShowPopupMessageRequest request;
  request.set_text("Transferring data");
  request.set_time_ms(-1);
  return request;
}

void BM_SyncCall(benchmark::State& state) {
  rpc_setup setup;
  const ShowPopupMessageRequest request = popup_request();
  ShowPopupMessageResponse response;
  for (int i = 0; i < 200; ++i) setup.stub->ShowPopupMessage(request, &response, 5000);  // warm up
  for (auto _ : state) {
    setup.stub->ShowPopupMessage(request, &response, 5000);
    benchmark::DoNotOptimize(response.result());
  }
}
BENCHMARK(BM_SyncCall)->UseRealTime()->MinTime(2.0);

// A thread that owns a ROUTER socket and sends every message back as it came.
class raw_echo_server {
 public:
  raw_echo_server() : router_(context_, ZMQ_ROUTER), stop_pull_(context_, ZMQ_PAIR) {
    router_.set(zmq::sockopt::linger, 0);
    router_.bind("tcp://127.0.0.1:*");
    endpoint_ = router_.get(zmq::sockopt::last_endpoint);
    stop_pull_.bind("inproc://raw-echo-stop");
    thread_ = std::thread([this] { echo(); });
  }
  ~raw_echo_server() {
    zmq::socket_t stop_push(context_, ZMQ_PAIR);
    stop_push.connect("inproc://raw-echo-stop");
    stop_push.send(zmq::message_t(), zmq::send_flags::none);
    thread_.join();
  }
  const std::string& endpoint() const { return endpoint_; }
  zmq::context_t& context() { return context_; }

 private:
  void echo() {
    zmq::pollitem_t items[] = {{router_.handle(), 0, ZMQ_POLLIN, 0}, {stop_pull_.handle(), 0, ZMQ_POLLIN, 0}};
    for (;;) {
      zmq::poll(items, 2, std::chrono::milliseconds(-1));
      if (items[1].revents != 0) return;
      std::vector<zmq::message_t> frames;
      do {
        frames.emplace_back();
        (void)router_.recv(frames.back());
      } while (frames.back().more());
      for (size_t i = 0; i < frames.size(); ++i) {
        router_.send(frames[i], i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
      }
    }
  }

  zmq::context_t context_{1};
  zmq::socket_t router_;
  zmq::socket_t stop_pull_;
  std::string endpoint_;
  std::thread thread_;
};

// The frames of a ShowPopupMessage request (delimiter, event id, header,
// payload) through a raw DEALER socket to the echo: the floor of any round
// trip. With its own context the DEALER has its own I/O thread, as the two
// ends of a real connection (two processes) have; with the echo's context
// one I/O thread serves both ends of the TCP connection.
void raw_echo_round_trips(benchmark::State& state, bool shared_context) {
  raw_echo_server server;
  zmq::context_t own_context(1);
  zmq::socket_t dealer(shared_context ? server.context() : own_context, ZMQ_DEALER);
  dealer.set(zmq::sockopt::linger, 0);
  dealer.connect(server.endpoint());
  rpcline::rpc_request_header header;
  header.set_service("ProductService");
  header.set_method("ShowPopupMessage");
  const std::string header_bytes = header.SerializeAsString();
  const std::string payload = popup_request().SerializeAsString();
  uint64_t event_id = 1;
  auto round_trip = [&] {
    dealer.send(zmq::message_t(), zmq::send_flags::sndmore);
    dealer.send(zmq::message_t(&event_id, 8), zmq::send_flags::sndmore);
    dealer.send(zmq::buffer(header_bytes), zmq::send_flags::sndmore);
    dealer.send(zmq::buffer(payload), zmq::send_flags::none);
    ++event_id;
    zmq::message_t frame;
    do {
      (void)dealer.recv(frame);
    } while (frame.more());
  };
  for (int i = 0; i < 200; ++i) round_trip();  // warm up
  for (auto _ : state) round_trip();
}

void BM_RawEcho(benchmark::State& state) { raw_echo_round_trips(state, false); }
BENCHMARK(BM_RawEcho)->UseRealTime()->MinTime(2.0);

void BM_RawEchoOneContext(benchmark::State& state) { raw_echo_round_trips(state, true); }
BENCHMARK(BM_RawEchoOneContext)->UseRealTime()->MinTime(2.0);

// The client half alone: a synchronous stub call answered by the raw echo
// (the echoed request header reads as a reply header with status OK).
void BM_SyncCallToRawEcho(benchmark::State& state) {
  raw_echo_server server;
  rpcline::application client_app;
  ProductService_Stub stub(client_app.create_rpc_channel(server.endpoint()));
  const ShowPopupMessageRequest request = popup_request();
  ShowPopupMessageResponse response;
  for (int i = 0; i < 200; ++i) stub.ShowPopupMessage(request, &response, 5000);  // warm up
  for (auto _ : state) stub.ShowPopupMessage(request, &response, 5000);
}
BENCHMARK(BM_SyncCallToRawEcho)->UseRealTime()->MinTime(2.0);

// Keeps up to `in_flight` asynchronous calls outstanding.
class flight_control {
 public:
  explicit flight_control(int limit) : limit_(limit) {}
  void take() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return out_ < limit_; });
    ++out_;
  }
  void give_back(bool ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    --out_;
    if (!ok) ++failures_;
    cond_.notify_all();
  }
  void wait_all() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return out_ == 0; });
  }
  int failures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int limit_;
  int out_ = 0;
  int failures_ = 0;
};

struct async_call {
  rpcline::rpc rpc;
  ShowPopupMessageResponse response;
};

void BM_AsyncCalls(benchmark::State& state) {
  rpc_setup setup;
  const ShowPopupMessageRequest request = popup_request();
  flight_control flights(static_cast<int>(state.range(0)));
  const int batch = 20000;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) {
      flights.take();
      auto* call = new async_call;
      call->rpc.set_deadline_ms(30000);
      setup.stub->ShowPopupMessageAsync(request, &call->response, &call->rpc,
                                        rpcline::new_callback([call, &flights] {
                                          const bool ok = call->rpc.get_status() == rpcline::status::OK;
                                          delete call;  // nobody else waits on the call
                                          flights.give_back(ok);
                                        }));
    }
    flights.wait_all();
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.counters["failed"] = flights.failures();
}
BENCHMARK(BM_AsyncCalls)->Arg(64)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
