// Starting and stopping the transport: threads, sockets and files come and
// go with their managers; connections close with their channels.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "rpcline_test.rpc.h"
#include "rpcline/application.h"
#include "rpcline/connection_manager.h"
#include "rpcline/server.h"
#include "test_support.h"

namespace {

using rpclinetest::sub::ProductService;
using rpclinetest::sub::ProductService_Stub;
using rpclinetest::sub::ShowPopupMessageRequest;
using rpclinetest::sub::ShowPopupMessageResponse;
namespace status = rpcline::status;

// Echoes the request's number from inside the handler and keeps no state, so each caller can tell
// its own answer by the value and one instance can serve a whole round of calls.
class popup_echo : public ProductService {
 public:
  void ShowPopupMessage(const ShowPopupMessageRequest& request,
                        rpcline::reply_handle<ShowPopupMessageResponse> reply) override {
    ShowPopupMessageResponse response;
    response.set_result(request.time_ms());
    reply.send(response);
  }
};

// Blocks until the reply arrives or 20 seconds pass. A call that fails raises from the stub, so a
// returned number always came from a completed call.
int popup(ProductService_Stub& stub, int value) {
  ShowPopupMessageRequest request;
  request.set_time_ms(value);
  ShowPopupMessageResponse response;
  stub.ShowPopupMessage(request, &response, 20000);
  return response.result();
}

// A thread that makes one call and then waits, alive, until released.
class lingering_caller {
 public:
  // Returns only once the call has finished. The thread touches the stub only before that point,
  // so it may outlive the stub and its application.
  explicit lingering_caller(ProductService_Stub* stub) {
    // Started in the body, not the initializer list: thread_ is declared before the mutex,
    // condition and flags the thread uses, and these must be constructed first.
    thread_ = std::thread([this, stub] {
      // The result is written before called_ is set under the mutex. The constructor waits for
      // that flag, so result() can read without a lock.
      result_ = popup(*stub, 5);
      std::unique_lock<std::mutex> lock(mutex_);
      called_ = true;
      cond_.notify_all();
      cond_.wait(lock, [this] { return released_; });
    });
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return called_; });
  }
  ~lingering_caller() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the lock, which the inner block gives up before the join. Joining while holding
      // it would deadlock, as the thread needs the mutex to return from its wait.
      released_ = true;
      cond_.notify_all();
    }
    thread_.join();
  }
  int result() const { return result_; }

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cond_;
  bool called_ = false;
  bool released_ = false;
  int result_ = 0;
};

TEST(Lifecycle, RepeatedManagersLeaveNoThreadOrFileBehind) {
  const int threads_before = rpcline_test::thread_count();
  const int files_before = rpcline_test::open_file_count();
  for (int round = 0; round < 15; ++round) {
    // Declaration order matters here: the service outlives the server that points to it, and the
    // pending call, its response and the lingering thread all outlive the client application in
    // the inner block.
    popup_echo service;
    rpcline::rpc pending;  // left unanswered: ends when the client stops
    ShowPopupMessageResponse pending_response;
    rpcline::application server_app;
    std::unique_ptr<lingering_caller> lingering;
    {
      rpcline::server server(server_app.get_connection_manager());
      server.register_service(&service);
      const std::string endpoint = server.bind("tcp://127.0.0.1:*");
      const rpcline_test::unused_endpoint nobody;  // outlives the client's calls
      rpcline::application client_app;
      ProductService_Stub stub(client_app.create_rpc_channel(endpoint));
      EXPECT_EQ(round, popup(stub, round));
      // A thread that used the client and outlives it: its socket must not
      // keep the client's context from terminating.
      lingering.reset(new lingering_caller(&stub));
      EXPECT_EQ(5, lingering->result());
      ShowPopupMessageRequest never;
      ProductService_Stub silent(client_app.create_rpc_channel(nobody));
      // With no closure given, the end of this call shows only through pending.wait() below.
      silent.ShowPopupMessageAsync(never, &pending_response, &pending, nullptr);
    }
    // The client application has been destroyed by now, so the wait returns because stopping ended
    // the call, not because of an answer.
    pending.wait();
    EXPECT_EQ(status::TERMINATED, pending.get_status());
    // Releases and joins the thread only after the client has gone. The join also takes it out of
    // the thread count compared after the last round.
    lingering.reset();
  }
  EXPECT_EQ(threads_before, rpcline_test::thread_count());
  EXPECT_EQ(files_before, rpcline_test::open_file_count());
}

TEST(Lifecycle, ReconnectingManyTimesDoesNotExhaustSockets) {
  popup_echo service;
  rpcline::application server_app;
  rpcline::server server(server_app.get_connection_manager());
  server.register_service(&service);
  const std::string endpoint = server.bind("tcp://127.0.0.1:*");
  rpcline::application client_app;  // at most 1023 sockets in its context
  int files_after_first = 0;
  // More rounds than the context has sockets: if each closed channel kept its socket, connecting
  // would fail before the loop ended.
  for (int i = 0; i < 1300; ++i) {
    ProductService_Stub stub(client_app.create_rpc_channel(endpoint));
    // The expected value changes from round to round, so a reply left from an earlier one would
    // show: round 8 expects 8, round 9 expects 0, round 1299 expects 3.
    ASSERT_EQ(i % 9, popup(stub, i % 9)) << "round " << i;
    // The baseline is taken with both applications running and one connection open, so only growth
    // across later rounds counts.
    if (i == 0) files_after_first = rpcline_test::open_file_count();
  }
  // Sockets are released asynchronously by ZeroMQ's I/O threads, later on a
  // loaded machine: wait for them to go. A leak would leave hundreds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rpcline_test::open_file_count() > files_after_first + 8 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LE(rpcline_test::open_file_count(), files_after_first + 8);
}

TEST(Lifecycle, AManagerThatCannotStartRaisesAndLeavesNoThread) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers open descriptors of their own to check memory, and take
  // every object for broken while none can be opened.
  GTEST_SKIP() << "needs a process that may run out of descriptors";
#endif
  const int threads_before = rpcline_test::thread_count();
  {
    // Declared outside the try block, so the context is destroyed after the limit is restored, yet
    // before threads are counted again.
    zmq::context_t context;
    // No descriptor can be opened: the broker has no wake-up.
    rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    rlimit none = limit;
    // Only the soft limit drops. The hard limit stays, which lets an unprivileged process raise
    // the soft one again; descriptors already open keep working.
    none.rlim_cur = 0;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &none));
    bool raised = false;
    try {
      rpcline::connection_manager manager(&context, 3);
    } catch (const zmq::error_t& e) {
      raised = e.num() == EMFILE;
    }
    // Restored before the outcome is checked, because the limit holds for the whole process and
    // later tests need descriptors.
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
    EXPECT_TRUE(raised);
  }
  EXPECT_EQ(threads_before, rpcline_test::thread_count());
}

TEST(Lifecycle, BadEndpointsRaiseAndTheManagerGoesOn) {
  rpcline::application app;
  for (const char* endpoint : {"tcp://no port here", "bogus://x", ""}) {
    SCOPED_TRACE(endpoint);
    EXPECT_THROW(app.create_rpc_channel(endpoint), zmq::error_t);
  }
  // An address part can be at most 255, so 256 cannot be bound.
  EXPECT_THROW(app.get_connection_manager()->bind("tcp://256.1.1.1:1", nullptr), zmq::error_t);

  popup_echo service;
  rpcline::server server(app.get_connection_manager());
  server.register_service(&service);
  // The refused second registration leaves the first in place: the call below is still answered.
  EXPECT_THROW(server.register_service(&service), std::invalid_argument);
  // The same manager now binds and connects, which shows that neither half was harmed by the
  // failures above.
  ProductService_Stub stub(app.create_rpc_channel(server.bind("tcp://127.0.0.1:*")));
  EXPECT_EQ(4, popup(stub, 4));
}

TEST(Lifecycle, ConnectionIdsCountUpAndConcurrentConnectsGetTheirOwn) {
  rpcline::application app;
  rpcline::connection_manager* manager = app.get_connection_manager();
  const rpcline_test::unused_endpoint endpoint;
  const rpcline::connection first = manager->connect(endpoint);
  const rpcline::connection second = manager->connect(endpoint);
  EXPECT_EQ(0u, first.get_id());
  EXPECT_EQ(1u, second.get_id());
  EXPECT_EQ(manager, first.get_manager());

  std::vector<uint64_t> ids(8);
  std::vector<std::thread> threads;
  // Holds every connection open until the ids are compared. Each thread writes only its own
  // element and neither vector is resized, so no lock is needed.
  std::vector<rpcline::connection> kept(8);
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value, since the loop changes it while threads are starting.
    threads.emplace_back([&, t] {
      kept[t] = manager->connect(endpoint);
      ids[t] = kept[t].get_id();
    });
  }
  for (std::thread& t : threads) t.join();
  // std::unique drops only neighbouring duplicates, so the ids are sorted first. With 2, 3, 3 it
  // would return a position before the end.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids.end(), std::unique(ids.begin(), ids.end()));
}

TEST(Lifecycle, ClosuresRunOnceOnAWorker) {
  rpcline_test::done_flag done;
  {
    rpcline::application app;
    app.get_connection_manager()->add_closure(&done);
    ASSERT_TRUE(done.wait());
    EXPECT_NE(std::this_thread::get_id(), done.thread());
  }
  // Counted after the application is destroyed, so a second run during shutdown would be seen too.
  EXPECT_EQ(1, done.runs());
}

TEST(Lifecycle, AClosureThatThrowsLeavesItsWorkerServing) {
  rpcline_test::done_flag done;
  {
    rpcline::application::options one_worker;
    // With a single worker, the second closure must run on the thread where the first one threw;
    // another worker could hide its loss.
    one_worker.connection_manager_threads = 1;
    rpcline::application app(one_worker);
    app.get_connection_manager()->add_closure(rpcline::new_callback([] { throw std::runtime_error("a caller's mistake"); }));
    app.get_connection_manager()->add_closure(&done);
    ASSERT_TRUE(done.wait());
  }
  EXPECT_EQ(1, done.runs());
}

TEST(Lifecycle, RunReturnsAfterTerminate) {
  rpcline::application app;
  std::thread runner([&] { app.run(); });
  // This may happen before the runner has entered run(), so the join also needs run() to return
  // when terminate came first.
  app.terminate();
  runner.join();
  rpcline::application other;
  other.terminate();  // and destruction without run
}

TEST(Lifecycle, AGivenContextOutlivesTheApplication) {
  zmq::context_t context;
  {
    rpcline::application::options options;
    options.zeromq_context = &context;
    rpcline::application app(options);
    EXPECT_EQ(&context, app.get_context());
  }
  // Opening a socket fails on a terminated context, so this shows that the application left the
  // given one running.
  zmq::socket_t still_usable(context, ZMQ_DEALER);
  still_usable.set(zmq::sockopt::linger, 0);
}

}  // namespace

namespace {

// A given context shut down before the application goes: destruction ends
// the broker and workers without an exception escaping (which would end the
// process).
TEST(Lifecycle, AContextShutDownFirstLetsTheApplicationGoQuietly) {
  zmq::context_t context;
  {
    rpcline::application::options options;
    options.zeromq_context = &context;
    rpcline::application app(options);
    // From here on, blocking operations on the context's sockets fail with ETERM, while the
    // context object itself stays valid until after the application's destructor.
    context.shutdown();
  }
  SUCCEED() << "the application was destroyed without terminating the process";
}

}  // namespace
